/* The message hooks of the picture codecs, and libtiff's handlers. */
#include "img.h"

#include <stdarg.h>
#include <stdio.h>
#include <tiffio.h>

/* Messages from the picture codecs go to two process-wide hooks, with libtiff's printf-style ones
   first formatted into one string; while a hook is null its messages are dropped. */
static ExternMsgProc errorProc;
static ExternMsgProc warningProc;

void ExternErrorSet(ExternMsgProc proc) { errorProc = proc; }
void ExternWarningSet(ExternMsgProc proc) { warningProc = proc; }

void ExternError(const char* message) {
    if (errorProc) errorProc(message);
}

void ExternWarning(const char* message) {
    if (warningProc) warningProc(message);
}

static void TiffMessage(ExternMsgProc proc, const char* module, const char* format, va_list args) {
    if (!proc) return;
    char text[512];
    int n = 0;
    if (module) n = snprintf(text, sizeof text, "%s: ", module);
    /* snprintf returns the length it wanted, so a module name of 510 characters gives 512;
       starting over at 0 drops the prefix and keeps the write below inside text. */
    if (n < 0 || n >= (int)sizeof text) n = 0;
    vsnprintf(text + n, sizeof text - (size_t)n, format, args);
    proc(text);
}

static void TiffError(const char* module, const char* format, va_list args) {
    TiffMessage(errorProc, module, format, args);
}

static void TiffWarning(const char* module, const char* format, va_list args) {
    TiffMessage(warningProc, module, format, args);
}

void img_tiff_hooks(void) {
    /* The handlers look up the hooks at each message, so hooks may be set before or after this
       call. */
    TIFFSetErrorHandler(TiffError);
    TIFFSetWarningHandler(TiffWarning);
}
