/* A host with its own FFmpeg log handler that loads the library at run time:
 *   log_host library movie
 * sets its handler, loads the library, opens the movie through it, unloads it
 * and logs one line of its own. Output: "loaded=N unloaded=M", the lines its
 * handler received while the library was loaded and after it was unloaded. */
#include "pelta.h"

#include <libavutil/log.h>

#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>

static int lines;

static void HostLog(void* object, int level, const char* format, va_list arguments) {
    (void)object;
    (void)format;
    (void)arguments;
    if (level <= AV_LOG_ERROR) lines += 1;
}

int main(int argc, char** argv) {
    void* library;
    PeltaFile* (*open)(const char*, int32_t, PeltaFileInfoRec*, PeltaScanFunc, void*);
    void (*close)(PeltaFile*);
    PeltaFileInfoRec info;
    PeltaFile* file;
    int loaded;
    if (argc < 3) {
        fprintf(stderr, "usage: log_host library movie\n");
        return 2;
    }
    av_log_set_callback(HostLog);
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    *(void**)&open = dlsym(library, "PeltaFileOpen");
    *(void**)&close = dlsym(library, "PeltaFileClose");
    if (!open || !close) return 2;
    file = open(argv[2], 0, &info, NULL, NULL);
    if (file) close(file);
    av_log(NULL, AV_LOG_ERROR, "a line of the host while the library is loaded\n");
    loaded = lines;
    if (dlclose(library) != 0) return 2;
    av_log(NULL, AV_LOG_ERROR, "a line of the host after the library was unloaded\n");
    printf("loaded=%d unloaded=%d\n", loaded, lines - loaded);
    return 0;
}
