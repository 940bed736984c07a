/* A host of the C interface, in C and linked against the shared library only:
 * converts one sound file to 44100 Hz, 2 channels, 16-bit WAV the way the audio
 * disc program does, and prints what its callbacks saw.
 *   convert_host source output.wav [abort-at-progress-call]
 * Output: "code=N progress=P lastStatus=S errors=E errorPath=..." */
#include "pelta.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char* source;
static int progressCalls;
static int lastStatus = -1;
static int abortAt;
static int errorCalls;
static char errorPath[512];

static void AudioSource(PeltaJob* job, int32_t blockNum) {
    if (blockNum == 0)
        PeltaSrcSetFile(job, source);
    else
        PeltaSrcFinished(job);
}

static void Progress(PeltaJob* job, int32_t status, int32_t doneFrames, int32_t doneSamples) {
    (void)doneFrames;
    (void)doneSamples;
    progressCalls += 1;
    lastStatus = status;
    if (abortAt && progressCalls == abortAt) PeltaAbort(job);
}

static void Error(PeltaJob* job, const char* path, int32_t* action) {
    (void)job;
    (void)action;
    errorCalls += 1;
    snprintf(errorPath, sizeof errorPath, "%s", path);
}

int main(int argc, char** argv) {
    PeltaJob* job;
    int32_t code;
    if (argc < 3) {
        fprintf(stderr, "usage: convert_host source output.wav [abort-at]\n");
        return 2;
    }
    source = argv[1];
    abortAt = argc > 3 ? atoi(argv[3]) : 0;
    job = PeltaAlloc();
    if (!job) return 3;
    PeltaAssignAudioSource(job, AudioSource);
    PeltaAssignProgress(job, Progress);
    PeltaAssignError(job, Error);
    PeltaSetOutputFile(job, NULL, argv[2]);
    PeltaSetAudioFormat(job, 44100, 2, 16);
    code = PeltaConvert(job);
    PeltaFree(job);
    printf("code=%d progress=%d lastStatus=%d errors=%d errorPath=%s\n", (int)code, progressCalls, lastStatus,
           errorCalls, errorPath);
    return 0;
}
