/* A host of the C interface, in C and linked against the shared library only:
 * one quick conversion.
 *   quick_host output pictures sounds [resX resY fps]
 * pictures and sounds: names or patterns ("" for none); a size or rate of
 * "auto" is PELTA_K_AUTO. Output: "code=N text=..." with the last error's text. */
#include "pelta.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int32_t IntArg(int argc, char** argv, int i) {
    return i < argc && strcmp(argv[i], "auto") != 0 ? (int32_t)atoi(argv[i]) : PELTA_K_AUTO;
}

int main(int argc, char** argv) {
    PeltaErrorRec error;
    char text[PELTA_ERROR_BUFFER];
    int32_t code;
    double fps;
    if (argc < 4) {
        fprintf(stderr, "usage: quick_host output pictures sounds [resX resY fps]\n");
        return 2;
    }
    fps = argc > 6 && strcmp(argv[6], "auto") != 0 ? atof(argv[6]) : PELTA_K_AUTO_FLOAT;
    code = PeltaQuickConvert(argv[1], argv[2], argv[3], IntArg(argc, argv, 4), IntArg(argc, argv, 5), fps);
    PeltaGetLastError(&error);
    PeltaMakeErrorStr(&error, text);
    printf("code=%d last=%d text=%s\n", (int)code, (int)error.code, text);
    return 0;
}
