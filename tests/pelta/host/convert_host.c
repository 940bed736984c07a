/* A host of the C interface, in C and linked against the shared library only:
 * converts one sound file to 44100 Hz, 2 channels, 16-bit WAV the way the audio
 * disc program does (the file list and its totals, the file's own length and
 * format, then the conversion with its callbacks), and prints what it saw.
 *   convert_host source output.wav [abort-at-progress-call]
 * Output, one line each:
 *   "code=N progress=P lastStatus=S errors=E errorPath=..."
 *   "files=F samples=S format=RATE/CHANNELS/BITS scans=C"
 *   "fileFrames=N fileFormat=RATE/CHANNELS/BITS"   (0/0/0 when it cannot be opened)
 *   "errorText=..."                                (the last-error record's text) */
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
static int scanCalls;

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

static void Scan(PeltaScanRec* scan) {
    (void)scan;
    scanCalls += 1;
}

int main(int argc, char** argv) {
    PeltaJob* job;
    PeltaList* list;
    PeltaFile* file;
    PeltaSnd* snd;
    PeltaFileInfoRec info;
    PeltaErrorRec error;
    static char name[PELTA_NAME_BUFFER];
    static char errorText[PELTA_ERROR_BUFFER];
    int32_t files, samples, rate = 0, channels = 0, bits = 0, code;
    if (argc < 3) {
        fprintf(stderr, "usage: convert_host source output.wav [abort-at]\n");
        return 2;
    }
    source = argv[1];
    abortAt = argc > 3 ? atoi(argv[3]) : 0;

    /* The sound files of the disc, and what they add up to. */
    list = PeltaListAlloc();
    if (!list) return 3;
    files = PeltaListAdd(list, source, 16, Scan, NULL);
    if (files > 0 && PeltaListGetName(list, 0, name)) source = name;
    samples = PeltaListGetSampleCount(list);
    PeltaListGetAudioFormat(list, &rate, &channels, &bits);
    PeltaListFree(list);

    /* The file's own length and format. */
    memset(&info, 0, sizeof info);
    snd = PeltaSndAlloc();
    file = PeltaFileOpen(source, 0, &info, NULL, NULL);
    PeltaFileClose(file);
    PeltaSndFree(snd);

    job = PeltaAlloc();
    if (!job) return 3;
    PeltaAssignAudioSource(job, AudioSource);
    PeltaAssignProgress(job, Progress);
    PeltaAssignError(job, Error);
    PeltaSetOutputFile(job, NULL, argv[2]);
    PeltaSetAudioFormat(job, 44100, 2, 16);
    code = PeltaConvert(job);
    PeltaGetLastError(&error);
    PeltaMakeErrorStr(&error, errorText);
    PeltaFree(job);
    printf("code=%d progress=%d lastStatus=%d errors=%d errorPath=%s\n", (int)code, progressCalls, lastStatus,
           errorCalls, errorPath);
    printf("files=%d samples=%d format=%d/%d/%d scans=%d\n", (int)files, (int)samples, (int)rate, (int)channels,
           (int)bits, scanCalls);
    printf("fileFrames=%d fileFormat=%d/%d/%d\n", (int)info.sampleFrames, (int)info.samplesPerSecond,
           (int)info.channels, (int)info.bitsPerSample);
    printf("errorText=%s\n", errorText);
    return 0;
}
