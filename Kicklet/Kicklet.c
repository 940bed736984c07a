/* Kicklet: hands its command line to the desktop's open action and exits with 0.
 *
 * One source, two builds. The Windows build is the "Autokick.exe" written onto
 * every MP3 disc: a GUI-subsystem program without a window that passes its whole
 * command line, unsplit and unchanged, to ShellExecuteA. The Linux build joins its
 * arguments with single blanks and opens the text with xdg-open, started directly
 * (never through a shell) so the text can never become a command.
 *
 * Plain C: the Windows build uses Debian's MinGW-w64 C cross compiler. */

#ifdef _WIN32

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showState)
{
    (void)instance;
    (void)previous;
    (void)showState;
    /* No owner, no verb (the file type's default action), no parameters, no
     * working folder. A failure (no playlist, no player) is deliberately silent. */
    ShellExecuteA(NULL, NULL, commandLine, NULL, NULL, SW_SHOWNORMAL);
    return 0;
}

#else

#include <errno.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>

extern char **environ;

int main(int argc, char **argv)
{
    size_t length = 0;
    for (int i = 1; i < argc; ++i)
        length += strlen(argv[i]) + 1;
    if (length <= 1)
        return 0; /* nothing to open: the shell call would fail silently */

    /* "./" keeps a text that starts with "-" from being read as an option. */
    char *text = malloc(length + 2);
    if (text == NULL)
        return 0;
    char *end = text;
    if (argv[1][0] == '-') {
        memcpy(end, "./", 2);
        end += 2;
    }
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            *end++ = ' ';
        size_t n = strlen(argv[i]);
        memcpy(end, argv[i], n);
        end += n;
    }
    *end = '\0';

    char opener[] = "xdg-open";
    char *args[] = {opener, text, NULL};
    pid_t child;
    if (posix_spawnp(&child, opener, NULL, NULL, args, environ) == 0) {
        int status;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    free(text);
    return 0;
}

#endif
