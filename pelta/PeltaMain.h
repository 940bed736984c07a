/* libpelta-2.8.0: the C interface of the media library.
 *
 * Every export is a plain C function exported by name (the library's version
 * script lists them; nothing else is exported). Hosts on this platform link by
 * name; the ordinals below are kept as the interface's documented numbering.
 * No exception ever leaves an export: failures are reported through the
 * last-error record (PeltaGetLastError).
 *
 * Records without pointers keep their documented byte layout. Records with
 * pointers have one explicit 64-bit layout, defined here, with the documented
 * field order. All integers are little-endian; booleans are 32-bit (the library
 * writes -1 for true and reads any non-zero value as true).
 */
#ifndef PELTA_MAIN_H
#define PELTA_MAIN_H

#include <stddef.h>
#include <stdint.h>

/* Handles: the library's records, opaque to hosts. */
#ifdef __cplusplus
namespace pelta {
struct PeltaRec;
struct Qimg;
struct SndRec;
}  // namespace pelta
typedef pelta::PeltaRec PeltaJob;
typedef pelta::Qimg PeltaImg;
typedef pelta::SndRec PeltaSnd;
#else
typedef struct PeltaRec PeltaJob;
typedef struct Qimg PeltaImg;
typedef struct SndRec PeltaSnd;
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* "Automatic, unset, query only or not found" in integer arguments and results;
 * in double arguments the same number as a double. */
#define PELTA_K_AUTO (-1357902468)
#define PELTA_K_AUTO_FLOAT (-1357902468.0)

/* Last-error codes (PeltaErrorRec.code). */
enum {
    PELTA_ERR_OK = 0,
    PELTA_ERR_INVALID_OUTPUT = 1,
    PELTA_ERR_ABORTED = 2,
    PELTA_ERR_NO_INPUT = 3,
    PELTA_ERR_UNEXPECTED = 999,
    PELTA_ERR_LIBRARY = 1000 /* detail1 and detail2 hold the error group and code */
};

#pragma pack(push, 4)

/* The last-error record (12 bytes). */
typedef struct PeltaErrorRec {
    int32_t code;    /*  0 */
    int32_t detail1; /*  4: error group */
    int32_t detail2; /*  8: error code within the group */
} PeltaErrorRec;

/* What a file holds (756 bytes, zero-filled before it is written; texts are
 * zero-terminated and cut so that the zero fits). */
typedef struct PeltaFileInfoRec {
    char fileName[264];         /*   0 */
    char formatName[128];       /* 264 */
    double fileSize;            /* 392: bytes (a sequence: all its files) */
    int32_t hasVideo;           /* 400 */
    int32_t videoReadable;      /* 404 */
    char videoCodec[128];       /* 408 */
    int32_t frames;             /* 536 */
    double videoSeconds;        /* 540 */
    double videoBytes;          /* 548: width x height x bytes per pixel x frames */
    double framesPerSecond;     /* 556 */
    int32_t width;              /* 564 */
    int32_t height;             /* 568 */
    int32_t bytesPerPixel;      /* 572 */
    int32_t bitsPerPixel;       /* 576 */
    int32_t hasAudio;           /* 580 */
    int32_t audioReadable;      /* 584 */
    char audioCodec[128];       /* 588 */
    int32_t sampleFrames;       /* 716 */
    double audioSeconds;        /* 720 */
    double audioBytes;          /* 728: sample frames x block align */
    double samplesPerSecond;    /* 736 */
    int32_t channels;           /* 744 */
    int32_t bitsPerSample;      /* 748 */
    int32_t blockAlign;         /* 752 */
} PeltaFileInfoRec;

/* One codec of an output format (212 bytes, zero-filled before it is written). */
typedef struct PeltaCodecInfo {
    int32_t fileFmtID;          /*   0 */
    int32_t codecFlag;          /*   4 */
    int32_t codecValue;         /*   8: value for PeltaSetCodec */
    int32_t codecLowest;        /*  12 */
    int32_t codecHighest;       /*  16 */
    char codecName[128];        /*  20 */
    int32_t qualityApplies;     /* 148 */
    int32_t qualityDefault;     /* 152 */
    int32_t qualityLowest;      /* 156 */
    int32_t qualityHighest;     /* 160 */
    int32_t bitRateApplies;     /* 164 */
    int32_t bitRateDefault;     /* 168: kbit/s */
    int32_t bitRateLowest;      /* 172 */
    int32_t bitRateHighest;     /* 176 */
    int32_t byteRateApplies;    /* 180 */
    int32_t byteRateDefault;    /* 184: kilobytes per second */
    int32_t byteRateLowest;     /* 188 */
    int32_t byteRateHighest;    /* 192 */
    int32_t keyFramesApply;     /* 196 */
    int32_t keyFrameDefault;    /* 200 */
    int32_t keyFrameLowest;     /* 204 */
    int32_t keyFrameHighest;    /* 208 */
} PeltaCodecInfo;

#pragma pack(pop)

/* Progress of a scan (GetFileInfo's scan callback); set abort to stop it. */
typedef struct PeltaScanRec {
    const char* name;  /*  0 */
    int32_t count;     /*  8 */
    int32_t pass;      /* 12 */
    double percent;    /* 16: of the whole scan, 0..100; -1 unknown */
    int32_t finished;  /* 24 */
    int32_t abort;     /* 28 */
    int32_t kind;      /* 32: 1 a numbered sequence */
    int32_t reserved;  /* 36 */
    void* data;        /* 40: the host's scan data */
} PeltaScanRec;

/* Job status (PeltaProgressFunc). */
enum { PELTA_STATUS_IDLE = 0, PELTA_STATUS_PREPARING = 1, PELTA_STATUS_PALETTE = 2, PELTA_STATUS_WRITING = 3 };

/* Host callbacks. A source callback describes the next block with the
 * PeltaSrc* exports (PeltaSrcFinished: no more blocks). The error callback may
 * set *action (1: skip the failing block). */
typedef void (*PeltaVideoSourceFunc)(PeltaJob* mData, int32_t blockNum);
typedef void (*PeltaAudioSourceFunc)(PeltaJob* mData, int32_t blockNum);
typedef void (*PeltaVideoFunc)(PeltaJob* mData, PeltaImg* mImg, int32_t curFrame);
typedef void (*PeltaAudioFunc)(PeltaJob* mData, PeltaSnd* mSnd, int32_t curSample);
typedef void (*PeltaProgressFunc)(PeltaJob* mData, int32_t status, int32_t doneFrames, int32_t doneSamples);
typedef void (*PeltaErrorFunc)(PeltaJob* mData, const char* path, int32_t* action);
typedef void (*PeltaScanFunc)(PeltaScanRec* scan);

/* Every export is safe to call from any thread: one lock serialises them. */

/* The conversion job. */
PeltaJob* PeltaAlloc(void);
void PeltaFree(PeltaJob* mData); /* not while it converts */
/* seqDetect 0: the file alone; 2: numbered sequences, "-" marks a negative
 * number; other values: numbered sequences. info is filled even on failure
 * (every flag 0). Only regular files are probed. */
void PeltaGetFileInfo(const char* filename, int32_t seqDetect, PeltaFileInfoRec* info, PeltaScanFunc scanCallback,
                      void* scanData);
/* Output names (NULL: none); the extension chooses the format. */
void PeltaSetOutputFile(PeltaJob* mData, const char* vid, const char* aud);
void PeltaSetFrameRate(PeltaJob* mData, double fps);
void PeltaSetKeepDuration(PeltaJob* mData, int32_t keepDuration);
void PeltaSetResolution(PeltaJob* mData, int32_t resX, int32_t resY); /* 1..16000 each */
void PeltaSetBpp(PeltaJob* mData, int32_t bpp);                      /* 8, 15, 16, 24 or 32 */
void PeltaSetDithering(PeltaJob* mData, int32_t ditheringType);
void PeltaForceCompatibility(PeltaJob* mData, int32_t turnOn);
void PeltaSetAudioFormat(PeltaJob* mData, int32_t sampleRate, int32_t channels, int32_t bits);
void PeltaTruncateAudioToVideo(PeltaJob* mData, int32_t truncateAudio);
void PeltaAssignVideoSource(PeltaJob* mData, PeltaVideoSourceFunc funcPtr);
void PeltaAssignVideoFunc(PeltaJob* mData, PeltaVideoFunc funcName);
void PeltaAssignAudioSource(PeltaJob* mData, PeltaAudioSourceFunc funcPtr);
void PeltaAssignAudioFunc(PeltaJob* mData, PeltaAudioFunc funcName);
void PeltaAssignProgress(PeltaJob* mData, PeltaProgressFunc funcPtr);
void PeltaAssignError(PeltaJob* mData, PeltaErrorFunc funcPtr);
/* Runs the job; returns the last-error code (0 done, 1 no usable output,
 * 2 aborted, 1000 a library error). */
int32_t PeltaConvert(PeltaJob* mData);
void PeltaAbort(PeltaJob* mData);

/* Sources: called from inside a source callback only. */
void PeltaSrcSetFile(PeltaJob* mData, const char* filename);
void PeltaSrcSetFrameRate(PeltaJob* mData, double fps); /* after PeltaSrcSetFile */
void PeltaSrcSetDirection(PeltaJob* mData, int32_t direction); /* -1: backwards */
/* First frame (from 0) of a video block; an audio block starts at sample frame quant + 1. */
void PeltaSrcSetStart(PeltaJob* mData, int32_t quant);
void PeltaSrcSetLen(PeltaJob* mData, int32_t quants);
void PeltaSrcSetStartTime(PeltaJob* mData, double sec); /* where no start is given */
void PeltaSrcSetLenTime(PeltaJob* mData, double sec);   /* where no length is given */
void PeltaSrcSkip(PeltaJob* mData);                      /* no block this round; asked again */
void PeltaSrcFinished(PeltaJob* mData);

/* Memory sources, file handles, sound handles, file lists and the last error. */
#ifdef __cplusplus
}
namespace pelta {
struct UniFile;
struct FileList;
}  // namespace pelta
typedef pelta::UniFile PeltaFile;
typedef pelta::FileList PeltaList;
extern "C" {
#else
typedef struct UniFile PeltaFile;
typedef struct FileList PeltaList;
#endif

/* Buffer sizes the unsized text exports write at most (with the zero). */
#define PELTA_NAME_BUFFER 4096
#define PELTA_ERROR_BUFFER 4608

/* Sources from memory, copied into the library (called from inside a source
 * callback only; the sizes are checked before anything is copied). */
void PeltaSrcSetImg(PeltaJob* mData, PeltaImg* mImg);
/* Top-down rows of resX x resY pixels at bpp (8, 15, 16, 24, 32); palPtr: 768
 * bytes blue, green, red (NULL keeps the palette). pixPtr NULL: black. */
void PeltaSrcSetPixels(PeltaJob* mData, const void* pixPtr, const void* palPtr, int32_t resX, int32_t resY,
                       int32_t bpp);
/* Interleaved PCM; sndPtr NULL: numOfSamples / sampleRate seconds of silence. */
void PeltaSrcSetSamples(PeltaJob* mData, const void* sndPtr, int32_t numOfSamples, int32_t sampleRate,
                        int32_t channels, int32_t bits);

/* File handles. PeltaFileOpen: NULL when the file has neither readable video
 * nor readable audio (info is filled in every case; only regular files are
 * opened). PeltaFileCreate: the extension chooses the format; the file is made
 * by its first write. */
PeltaFile* PeltaFileOpen(const char* filename, int32_t seqDetect, PeltaFileInfoRec* info, PeltaScanFunc scanCallback,
                         void* scanData);
PeltaFile* PeltaFileCreate(const char* filename);
/* PELTA_K_AUTO keeps a value; refused once the file is written. */
void PeltaFileSetVideoParams(PeltaFile* mFile, int32_t resX, int32_t resY, int32_t bpp, double frameRate,
                             int32_t codec, int32_t quality, int32_t byteRate);
void PeltaFileSetAudioParams(PeltaFile* mFile, int32_t sampleRate, int32_t channels, int32_t bits, int32_t byteRate);
void PeltaFileClose(PeltaFile* mFile);

/* Sound handles: interleaved little-endian PCM, 8-bit samples unsigned. */
PeltaSnd* PeltaSndAlloc(void);
void PeltaSndFree(PeltaSnd* mSnd);
/* Sample frames count from 0; both return the last-error code. */
int32_t PeltaSndLoad(PeltaSnd* mSnd, PeltaFile* mFile, int32_t startSample, int32_t numSamples);
int32_t PeltaSndSave(PeltaSnd* mSnd, PeltaFile* mFile);
void PeltaSndCopy(PeltaSnd* mSndDest, const PeltaSnd* mSndSrc);
void PeltaSndResample(PeltaSnd* mSnd, int32_t sampleRate, int32_t channels, int32_t bits);
/* sndPtr: the library's samples, valid until the sound changes. */
void PeltaSndGetInfo(const PeltaSnd* mSnd, int32_t* sampleRate, int32_t* channels, int32_t* bits,
                     int32_t* totalBytes, void** sndPtr);
/* sndPtr holds frames x channels x ((bits + 7) / 8) bytes. */
void PeltaSndGetSamples(const PeltaSnd* mSnd, void* sndPtr);
void PeltaSndSetSamples(PeltaSnd* mSnd, int32_t numOfSamples, int32_t sampleRate, int32_t channels, int32_t bits,
                        const void* sndPtr);

/* File lists. fileSpec: names or patterns ("*", "?") separated by ";"; each
 * pattern's matches are sorted ignoring case. fileType 0x7FFFFFFF: every
 * regular file; a bit of 0x70000000: known extensions (0x70000000 all, else
 * those sharing the capability bits); otherwise probed: 0 every readable file,
 * else capability bits (1 still, 2 movie, 4 sound file, 8 pictures, 16 sound). */
#define PELTA_LIST_ANY_FILE 0x7FFFFFFF
#define PELTA_LIST_BY_NAME 0x70000000
PeltaList* PeltaListAlloc(void);
void PeltaListFree(PeltaList* mList);
int32_t PeltaListAdd(PeltaList* mList, const char* fileSpec, int32_t fileType, PeltaScanFunc scanCallback,
                     void* scanData);
/* Copies the full name with its zero (cut to fit size bytes); -1 when a name
 * was copied, 0 (and an empty text) for an index out of range. */
int32_t PeltaListGetNameEx(PeltaList* mList, int32_t fileIndex, char* filename, int32_t size);
/* filename: at least PELTA_NAME_BUFFER bytes. */
int32_t PeltaListGetName(PeltaList* mList, int32_t fileIndex, char* filename);
int32_t PeltaListGetFileCount(PeltaList* mList);
int32_t PeltaListGetFrameCount(PeltaList* mList);
void PeltaListGetMaxRes(PeltaList* mList, int32_t* resX, int32_t* resY, int32_t* bpp);
int32_t PeltaListGetSampleCount(PeltaList* mList);
void PeltaListGetAudioFormat(PeltaList* mList, int32_t* sampleRate, int32_t* channels, int32_t* bits);

/* The last error: a copy of the record, and its text (cut to fit size bytes;
 * the unsized form writes at most PELTA_ERROR_BUFFER bytes). */
void PeltaGetLastError(PeltaErrorRec* rec);
void PeltaMakeErrorStrEx(const PeltaErrorRec* rec, char* errStr, int32_t size);
void PeltaMakeErrorStr(const PeltaErrorRec* rec, char* errStr);

/* Exports of this platform without an ordinal (the sized text forms). */
#define PELTA_EXPORTS_WITHOUT_ORDINAL(X) \
    X(PeltaListGetNameEx) \
    X(PeltaMakeErrorStrEx) \
    X(PeltaMakeTimeStrEx)

/* Codecs of the output formats. A format's settings go to the job's audio save
 * options for a sound-only format, else to its video save options. */
int32_t PeltaCodecsInit(int32_t fileFmtID, int32_t resX, int32_t resY, int32_t bpp); /* codecs offered */
void PeltaCodecsGetInfo(int32_t fileFmtID, PeltaCodecInfo* info, int32_t codecNum);  /* codecNum from 1 */
void PeltaSetCodec(PeltaJob* mData, int32_t fileFmtID, int32_t codec);
int32_t PeltaHasCodecDlg(PeltaJob* mData, int32_t fileFmtID);
void PeltaSetQuality(PeltaJob* mData, int32_t fileFmtID, int32_t value);
void PeltaSetBitRate(PeltaJob* mData, int32_t fileFmtID, int32_t kbps);
void PeltaSetByteRate(PeltaJob* mData, int32_t fileFmtID, int32_t kbytes);
void PeltaSetKeyFrameRate(PeltaJob* mData, int32_t fileFmtID, int32_t keyFrameEvery);
/* The settings the next conversion writes frames of resX x resY at bpp with. */
void PeltaGetVideoFormat(PeltaJob* mData, int32_t fileFmtID, int32_t resX, int32_t resY, int32_t bpp, int32_t* codec,
                         int32_t* quality, int32_t* byteRate, int32_t* keyFrameRate);
void PeltaAviClearCustomInfo(PeltaJob* mData);
void PeltaAviAddCustomInfo(PeltaJob* mData, const char* tagID, const char* value);
/* The reading format of the file name's extension; PELTA_K_AUTO when none. */
int32_t PeltaGetFileFmtID(const char* filename);

/* Status, time, log, locale and utility exports. */
/* Buffer size the unsized time text export writes at most (with the zero). */
#define PELTA_TIME_BUFFER 32
double PeltaGetElapsedTime(PeltaJob* mData);
/* Feeds the job's predictors: ask regularly (from the progress callback).
 * Never 0.0 but on failure. */
double PeltaGetRemainingTime(PeltaJob* mData, int32_t totalFrames, int32_t totalSamples);
/* "hh:mm:ss" (at least two digits each; negative seconds count as 0), cut to
 * fit size bytes; the unsized form writes at most PELTA_TIME_BUFFER bytes. */
void PeltaMakeTimeStrEx(double seconds, char* timeStr, int32_t size);
void PeltaMakeTimeStr(double seconds, char* timeStr);
int32_t PeltaGetStatus(PeltaJob* mData); /* keeps the last-error record */
/* -1 when the last call failed (the record is kept); a library error is also
 * shown in an error box. */
int32_t PeltaCheckError(void);
int32_t PeltaTiffGetTag(const char* filename, int32_t tagID, void* bufferPtr, int32_t bufferSize);
void PeltaTiffSet16to8bitGrayRange(int32_t minValue, int32_t maxValue);
/* Copies at most 1024 bytes of a raw camera file's trailer (nothing without a buffer). */
int32_t PeltaBayerGetHdr(const char* filename, void* bufferPtr, int32_t bufferSize);
/* The text of an INFO tag of an AVI file (tagID: its four characters); at most
 * strSize characters and a zero are copied (strPtr: strSize + 1 bytes, NULL
 * only measures). Returns the text's full length, 0 when absent. */
int32_t PeltaAviGetCustomInfo(const char* filename, const char* tagID, char* strPtr, int32_t strSize);
/* Packs an MPEG video and audio stream into output (the streams stay);
 * non-zero on success, 0 with no output on failure. */
int32_t PeltaMpgMultiplex(const char* output, const char* video, const char* audio, int32_t type);
uint32_t PeltaMakeFourCC(const char* text); /* keeps the last-error record */
/* 24- or 32-bit pixels with inOrg 0: first and third byte exchanged; in place allowed. */
void PeltaPixelReorder(const void* inData, int32_t inBpp, int32_t inOrg, void* outData, int32_t numPixels);
uint32_t PeltaRGB(int32_t r, int32_t g, int32_t b);
/* The trace: a bare name goes to the host program's folder when that is
 * writable, else to $XDG_STATE_HOME/libpelta (~/.local/state/libpelta); the
 * file is made anew and never through a symbolic link. */
void PeltaLogStart(const char* filename);
void PeltaLogExtra(int32_t flag);
void PeltaLogStop(void);
void PeltaLocaleClear(void);
void PeltaLocaleSet(const char* text, const char* translation);

/* The library's dialogs (modal; true -1 when closed with OK). The options
 * dialog of a format edits the job's save options for it; the output settings
 * dialog edits the job's video output with a preview of the list's files (a
 * NULL list: none), changes only when enableChanges is set. */
int32_t PeltaCodecDlg(PeltaJob* mData, int32_t fileFmtID, int32_t resX, int32_t resY, int32_t bpp);
int32_t PeltaAviCodecConfigureDlg(PeltaJob* mData);
int32_t PeltaOutputDlg(PeltaJob* mData, PeltaList* mList, const char* caption, int32_t enableChanges);
/* Converts the pictures of vid into out, or the sounds of aud, or both into
 * one file (vid and aud: names or patterns as PeltaListAdd takes them);
 * PELTA_K_AUTO takes the pictures' largest size and their frame rate (30.0
 * without one). Returns the last-error code: 3 when there is nothing to convert. */
int32_t PeltaQuickConvert(const char* out, const char* vid, const char* aud, int32_t resX, int32_t resY, double fps);

/* Images: operations, handles, display and exchange, text styles. */
#ifdef __cplusplus
}
namespace pelta {
struct TextStyle;
}  // namespace pelta
typedef pelta::TextStyle PeltaText;
extern "C" {
#else
typedef struct TextStyle PeltaText;
#endif
/* A device context: the canvas handle of a host's QPainter (painter is a
 * QPainter*). The library draws on the painter's device as it stands. */
typedef struct PeltaCanvas {
    void* painter;
} PeltaCanvas;
/* Pixels exchanged with hosts are packed top-down rows (8 bits palette indexes,
 * 15 and 16 bits little-endian 5-5-5 and 5-6-5 words, 24 bits blue, green, red,
 * 32 bits blue, green, red and a fourth byte); palettes are 768 bytes of 256
 * entries blue, green, red; colours are 0x00BBGGRR. Bitmap handles
 * (PeltaImgToDIB) are bitmaps the library owns; packed-DIB handles
 * (PeltaImgToDIBWin3) are the addresses of their blocks. Each goes back through
 * its release export; handles the library did not make are refused. */
void PeltaImgGamma(PeltaImg* mImg, double R, double G, double B);
void PeltaImgBrightness(PeltaImg* mImg, int32_t R, int32_t G, int32_t B);
void PeltaImgContrast(PeltaImg* mImg, int32_t R, int32_t G, int32_t B);
void PeltaImgSaturation(PeltaImg* mImg, int32_t pct);
void PeltaImgWhiteBalance(PeltaImg* mImg, int32_t R, int32_t G, int32_t B);
void PeltaImgSoften(PeltaImg* mImg);
void PeltaImgSharpen(PeltaImg* mImg);
void PeltaImgFindEdges(PeltaImg* mImg);
void PeltaImgEdgeEnhance(PeltaImg* mImg);
void PeltaImgResize(PeltaImg* mImg, int32_t resX, int32_t resY);
void PeltaImgResample(PeltaImg* mImg, int32_t resX, int32_t resY);
void PeltaImgBorder(PeltaImg* mImg, int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t color);
/* Three tables of 256 bytes each. */
void PeltaImgRemap(PeltaImg* mImg, const uint8_t* redP, const uint8_t* greenP, const uint8_t* blueP);
void PeltaImgCrop(PeltaImg* mImg, int32_t newX, int32_t newY, int32_t resX, int32_t resY);
void PeltaImgRotate(PeltaImg* mImg, int32_t direction);
void PeltaImgFlipVertical(PeltaImg* mImg);
void PeltaImgFlipHorizontal(PeltaImg* mImg);
void PeltaImgInsert(PeltaImg* mImgDest, PeltaImg* mImgSrc, int32_t destX, int32_t destY);
void PeltaImgAverageClear(void);
void PeltaImgAverageAdd(PeltaImg* mImg);
void PeltaImgAverageGet(PeltaImg* mImg);
void PeltaImgDeinterlace(PeltaImg* mImg, int32_t keepEven, int32_t interpolate);
/* palPtr: 768 bytes; the image becomes 8 bits with that palette. */
void PeltaImgRemapToCustomPalette(PeltaImg* mImg, const uint8_t* palPtr, int32_t numColors);
void PeltaImgSkip(PeltaImg* mImg);
PeltaImg* PeltaImgAlloc(void);
void PeltaImgFree(PeltaImg* mImg);
/* Frames count from 0; these three return the last-error code (0 also when a
 * handle is missing: nothing is read or written then). */
int32_t PeltaImgLoad(PeltaImg* mImg, PeltaFile* mFile, int32_t frameNum);
int32_t PeltaImgLoadAlpha(PeltaImg* mImg, PeltaFile* mFile, int32_t frameNum);
int32_t PeltaImgSave(PeltaImg* mImg, PeltaFile* mFile);
int32_t PeltaImgLoadSingle(PeltaImg* mImg, const char* fileName, int32_t frameNum);
int32_t PeltaImgSaveSingle(PeltaImg* mImg, const char* fileName, int32_t codec);
void PeltaImgCopy(PeltaImg* mImgDest, PeltaImg* mImgSrc);
void PeltaImgRedim(PeltaImg* mImg, int32_t resX, int32_t resY, int32_t bpp);
void PeltaImgClear(PeltaImg* mImg, uint32_t color);
int32_t PeltaBayerLoad(PeltaImg* mImg, const char* filename, int32_t resX, int32_t resY, int32_t colorType,
                       int32_t pixelOrder);
/* pixPtr: resX x resY sensor bytes. */
void PeltaBayerToImg(PeltaImg* mImg, const uint8_t* pixPtr, int32_t resX, int32_t resY, int32_t colorType,
                     int32_t pixelOrder);
void PeltaClearCanvas(PeltaCanvas* dc, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color);
void PeltaImgShow(PeltaImg* mImg, PeltaCanvas* dc, int32_t x, int32_t y);
void PeltaImgShowInRect(PeltaImg* mImg, PeltaCanvas* dc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t enlarge);
/* Any result pointer may be NULL. The addresses belong to the image: the pixels
 * until it is refilled, resized or freed, the palette until it is freed. */
void PeltaImgGetInfo(PeltaImg* mImg, int32_t* resX, int32_t* resY, int32_t* bpp, int32_t* totalBytes,
                     uint8_t** pixPtr, uint8_t** palPtr);
/* pixPtr: room for width x height x bytes per pixel; palPtr: 768 bytes. */
void PeltaImgGetPixels(PeltaImg* mImg, uint8_t* pixPtr, uint8_t* palPtr);
void PeltaImgSetPixels(PeltaImg* mImg, int32_t resX, int32_t resY, int32_t bpp, const uint8_t* pixPtr,
                       const uint8_t* palPtr);
void PeltaImgGetPixelRGB(PeltaImg* mImg, int32_t x, int32_t y, int32_t* r, int32_t* g, int32_t* b);
void* PeltaImgToDIB(PeltaImg* mImg);
int32_t PeltaReleaseDIB(void* DIBhandle);
void* PeltaImgToDIBWin3(PeltaImg* mImg);
int32_t PeltaReleaseDIBWin3(void* DIBhandle);
void PeltaDIBToImg(PeltaImg* mImg, void* DIBhandle);
void PeltaSrcSetDIB(PeltaJob* mData, void* DIBhandle);
PeltaText* PeltaTextAlloc(void);
void PeltaTextFree(PeltaText* mText);
void PeltaTextSetFont(PeltaText* mText, const char* fontName, int32_t height, int32_t style);
void PeltaTextSetColor(PeltaText* mText, uint32_t foreColor, uint32_t shadowColor, uint32_t backColor, int32_t transp);
void PeltaTextShadow(PeltaText* mText, int32_t shadowMode, int32_t Xoffset, int32_t Yoffset);
void PeltaTextGetExtents(PeltaText* mText, const char* textStr, int32_t* resX, int32_t* resY);
void PeltaTextOut(PeltaImg* mImg, PeltaText* mText, int32_t x, int32_t y, const char* textStr);

/* The exports and their ordinals, as X(ordinal, name). The version script
 * (libpelta.map) lists the exports the library provides; each of them is in
 * this table. */
#define PELTA_EXPORT_ORDINALS(X) \
    X(1, PeltaLocaleSet) \
    X(2, PeltaLocaleClear) \
    X(3, PeltaLogStop) \
    X(4, PeltaLogExtra) \
    X(5, PeltaLogStart) \
    X(6, PeltaRGB) \
    X(7, PeltaPixelReorder) \
    X(8, PeltaMakeFourCC) \
    X(9, PeltaMpgMultiplex) \
    X(10, PeltaAviGetCustomInfo) \
    X(11, PeltaBayerGetHdr) \
    X(12, PeltaTiffSet16to8bitGrayRange) \
    X(13, PeltaTiffGetTag) \
    X(14, PeltaCheckError) \
    X(15, PeltaMakeErrorStr) \
    X(16, PeltaGetLastError) \
    X(17, PeltaGetStatus) \
    X(18, PeltaMakeTimeStr) \
    X(19, PeltaGetRemainingTime) \
    X(20, PeltaGetElapsedTime) \
    X(21, PeltaListGetAudioFormat) \
    X(22, PeltaListGetSampleCount) \
    X(23, PeltaListGetMaxRes) \
    X(24, PeltaListGetFrameCount) \
    X(25, PeltaListGetFileCount) \
    X(26, PeltaListGetName) \
    X(27, PeltaListAdd) \
    X(28, PeltaListFree) \
    X(29, PeltaListAlloc) \
    X(30, PeltaTextOut) \
    X(31, PeltaTextGetExtents) \
    X(32, PeltaTextShadow) \
    X(33, PeltaTextSetColor) \
    X(34, PeltaTextSetFont) \
    X(35, PeltaTextFree) \
    X(36, PeltaTextAlloc) \
    X(37, PeltaSndSetSamples) \
    X(38, PeltaSndGetSamples) \
    X(39, PeltaSndGetInfo) \
    X(40, PeltaSndResample) \
    X(41, PeltaSndCopy) \
    X(42, PeltaSndSave) \
    X(43, PeltaSndLoad) \
    X(44, PeltaSndFree) \
    X(45, PeltaSndAlloc) \
    X(46, PeltaBayerToImg) \
    X(47, PeltaBayerLoad) \
    X(48, PeltaDIBToImg) \
    X(49, PeltaReleaseDIBWin3) \
    X(50, PeltaImgToDIBWin3) \
    X(51, PeltaReleaseDIB) \
    X(52, PeltaImgToDIB) \
    X(53, PeltaImgGetPixelRGB) \
    X(54, PeltaImgSetPixels) \
    X(55, PeltaImgGetPixels) \
    X(56, PeltaImgGetInfo) \
    X(57, PeltaImgShowInRect) \
    X(58, PeltaImgShow) \
    X(59, PeltaClearCanvas) \
    X(60, PeltaImgClear) \
    X(61, PeltaImgRedim) \
    X(62, PeltaImgCopy) \
    X(63, PeltaImgSaveSingle) \
    X(64, PeltaImgLoadSingle) \
    X(65, PeltaImgSave) \
    X(66, PeltaImgLoadAlpha) \
    X(67, PeltaImgLoad) \
    X(68, PeltaImgFree) \
    X(69, PeltaImgAlloc) \
    X(70, PeltaFileClose) \
    X(71, PeltaFileSetAudioParams) \
    X(72, PeltaFileSetVideoParams) \
    X(73, PeltaFileCreate) \
    X(74, PeltaFileOpen) \
    X(75, PeltaImgSkip) \
    X(76, PeltaImgRemapToCustomPalette) \
    X(77, PeltaImgDeinterlace) \
    X(78, PeltaImgAverageGet) \
    X(79, PeltaImgAverageAdd) \
    X(80, PeltaImgAverageClear) \
    X(81, PeltaImgInsert) \
    X(82, PeltaImgFlipHorizontal) \
    X(83, PeltaImgFlipVertical) \
    X(84, PeltaImgRotate) \
    X(85, PeltaImgCrop) \
    X(86, PeltaImgRemap) \
    X(87, PeltaImgBorder) \
    X(88, PeltaImgResample) \
    X(89, PeltaImgResize) \
    X(90, PeltaImgEdgeEnhance) \
    X(91, PeltaImgFindEdges) \
    X(92, PeltaImgSharpen) \
    X(93, PeltaImgSoften) \
    X(94, PeltaImgWhiteBalance) \
    X(95, PeltaImgSaturation) \
    X(96, PeltaImgContrast) \
    X(97, PeltaImgBrightness) \
    X(98, PeltaImgGamma) \
    X(99, PeltaSrcFinished) \
    X(100, PeltaSrcSkip) \
    X(101, PeltaSrcSetLenTime) \
    X(102, PeltaSrcSetStartTime) \
    X(103, PeltaSrcSetLen) \
    X(104, PeltaSrcSetStart) \
    X(105, PeltaSrcSetDirection) \
    X(106, PeltaSrcSetFrameRate) \
    X(107, PeltaSrcSetSamples) \
    X(108, PeltaSrcSetPixels) \
    X(109, PeltaSrcSetDIB) \
    X(110, PeltaSrcSetImg) \
    X(111, PeltaSrcSetFile) \
    X(112, PeltaAssignError) \
    X(113, PeltaAssignProgress) \
    X(114, PeltaAssignAudioFunc) \
    X(115, PeltaAssignAudioSource) \
    X(116, PeltaAssignVideoFunc) \
    X(117, PeltaAssignVideoSource) \
    X(118, PeltaTruncateAudioToVideo) \
    X(119, PeltaGetVideoFormat) \
    X(120, PeltaOutputDlg) \
    X(121, PeltaSetKeyFrameRate) \
    X(122, PeltaSetByteRate) \
    X(123, PeltaSetBitRate) \
    X(124, PeltaSetQuality) \
    X(125, PeltaAviCodecConfigureDlg) \
    X(126, PeltaHasCodecDlg) \
    X(127, PeltaCodecDlg) \
    X(128, PeltaSetCodec) \
    X(129, PeltaGetFileFmtID) \
    X(130, PeltaCodecsGetInfo) \
    X(131, PeltaCodecsInit) \
    X(132, PeltaAviAddCustomInfo) \
    X(133, PeltaAviClearCustomInfo) \
    X(134, PeltaSetAudioFormat) \
    X(135, PeltaForceCompatibility) \
    X(136, PeltaSetDithering) \
    X(137, PeltaSetBpp) \
    X(138, PeltaSetResolution) \
    X(139, PeltaSetKeepDuration) \
    X(140, PeltaSetFrameRate) \
    X(141, PeltaSetOutputFile) \
    X(142, PeltaGetFileInfo) \
    X(143, PeltaAbort) \
    X(144, PeltaConvert) \
    X(145, PeltaFree) \
    X(146, PeltaAlloc) \
    X(147, PeltaQuickConvert)

/* PELTA_ORD_<name>: the ordinal of each export. */
#define PELTA_ORDINAL_ENUM(n, name) PELTA_ORD_##name = n,
enum { PELTA_EXPORT_ORDINALS(PELTA_ORDINAL_ENUM) PELTA_ORD_COUNT = 147 };
#undef PELTA_ORDINAL_ENUM

#ifdef __cplusplus
}
#endif

#endif /* PELTA_MAIN_H */
