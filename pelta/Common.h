// Unit Common: the conversion job behind the mData handle, the records handed
// between the conversion loop, the source exports and the per-frame hooks, the
// last-error record, and the protocol every export follows on entry and exit.
#pragma once

#include "Basic.h"
#include "Errors.h"
#include "FFSave.h"
#include "ImgBasic.h"
#include "MMSystem.h"
#include "PeltaMain.h"
#include "SndBasic.h"
#include "predict.h"

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <stdexcept>
#include <string>

namespace pelta {

struct PeltaRec;
struct MpgScanRec;
struct UniInfoRec;

// Host callbacks: the types of the C interface (PeltaMain.h).

// Kinds of a source block.
enum : int32_t {
    kSrcSilence = 0,
    kSrcFile = 1,
    kSrcProbed = 2,
    kSrcMemory = 3,
    kSrcSkip = 4,
};

// One block of source material, described by a source callback.
struct SrcBlock {
    void* data = nullptr;  // 1: file name, 2: UniInfoRec, 3: Qimg or SndRec
    int32_t kind = K_AUTO;
    int32_t blockNum = 0;
    int32_t start = K_AUTO;  // video from 1, audio from 0
    int32_t len = K_AUTO;
    double startSeconds = K_AUTO_FLOAT;
    double lenSeconds = K_AUTO_FLOAT;
    int32_t repeat = 1;
    double fps = K_AUTO_FLOAT;
    int32_t direction = 1;
    int32_t seqLimit = 1;
    int32_t seqDash = 0;
    int32_t finished = 0;
};

struct VideoFuncRec {
    int32_t curFrame = 0;
    Qimg* input = nullptr;
    Qimg* work = nullptr;
    Qimg* result = nullptr;  // nullptr: nothing is written
};

struct AudioFuncRec {
    SndRec* input = nullptr;
    SndRec* work = nullptr;
    SndRec* result = nullptr;
};

struct ProgressRec {
    int32_t doneFrames = 0;
    double videoSeconds = 0;
    int32_t doneSamples = 0;
    double audioSeconds = 0;
};

// Job status.
enum : int32_t {
    kStatusIdle = 0,
    kStatusPreparing = 1,
    kStatusPalette = 2,
    kStatusWriting = 3,
};

// The conversion job.
struct PeltaRec {
    int32_t expectedFrames = 1;
    int32_t videoFmtID = K_AUTO;
    std::string videoName;
    int32_t resX = 320, resY = 240;
    int32_t keepSourceSize = -1;
    int32_t bpp = 24;
    int32_t ditheringType = 0;
    double fps = 30.0;
    int32_t keepDuration = 0;
    int32_t previewDirection = 1;
    int32_t forceCompatibility = 0;
    FFSaveRec videoSave;
    int32_t audioFmtID = K_AUTO;
    std::string audioName;
    WaveFormat waveFormat;
    FFSaveRec audioSave;
    int32_t truncateAudio = 0;
    PeltaVideoSourceFunc videoSource = nullptr;
    PeltaVideoFunc videoFunc = nullptr;
    PeltaAudioSourceFunc audioSource = nullptr;
    PeltaAudioFunc audioFunc = nullptr;
    PeltaProgressFunc progress = nullptr;
    PeltaErrorFunc error = nullptr;
    int32_t callingSource = 0;
    SrcBlock* srcBlock = nullptr;
    void* curCall = nullptr;
    int32_t curFrame = 0;
    int32_t curSample = 0;
    int32_t palettePass = 0;
    int32_t abortFlag = 0;
    int32_t status = kStatusIdle;
    PredictRec videoPredictor;
    int32_t doneFrames = 0;
    double videoSeconds = 0;
    PredictRec audioPredictor;
    int32_t doneSamples = 0;
    double audioSeconds = 0;
};

void ResetPeltaRec(PeltaRec& job);
// Each value becomes the nearest multiple of 16, at least 16.
void MakeCompatibleRes(int32_t& resX, int32_t& resY);

// The last-error record of the library.
extern PeltaErrorRec PeltaLastError;
// Code, with the monitor's error group and code as details.
void SetLastErrorRec(int32_t code);
// Per-call logging of the exports (off when the library is loaded).
extern bool PeltaLogCalls;

// Value formats of the per-call log.
std::string LogInt(int64_t value);
std::string LogFunc(const void* fn);
std::string LogFloat(double value);
std::string LogBool(int32_t value);
std::string LogColor(uint32_t colour);
std::string LogImg(const Qimg* image);
std::string LogSnd(const SndRec* sound);

// One logged argument: its interface name and its value in log format.
struct ExportArg {
    const char* name;
    std::string value;
};

// Copies a UniInfoRec into the host's file-information record (zero-filled
// first; texts cut so that their zero fits).
void FillFileInfo(const UniInfoRec& info, PeltaFileInfoRec& out);

// The body of an export: trace name pushed, last-error record reset, the call
// and its arguments logged, the work done in a protected block; an escaping
// failure gives fail (code 999 when no library error is recorded); on every
// exit the recorded group and code go into the record (code 1000 when one is
// recorded); then the trace name is popped. resultText logs the result.
extern std::recursive_mutex PeltaExportLock;
void ExportEnter(const char* name, std::initializer_list<ExportArg> args);
void ExportFailed(const char* message);
void ExportLeave();
void ExportLogResult(const std::string& value);
// One more line of the per-call log (nothing when logging is off).
void ExportLogLine(const std::string& line);

// An export without a result.
template <class Body>
void PlainExport(const char* name, std::initializer_list<ExportArg> args, Body&& body) {
    PeltaExport<int>(name, 0, args, [&] {
        body();
        return 0;
    });
}

// A text argument in the per-call log ("NULL" for none).
std::string LogName(const char* text);
// A name as the library keeps it: cut to 255 characters; nullptr counts as empty.
std::string ShortName(const char* text);

// The record behind a handle; a null handle is a contained failure of the
// export (code 999), not a crash.
template <class T>
T& HandleOf(T* handle, const char* name) {
    if (!handle) throw std::invalid_argument(std::string(name) + " not allocated");
    return *handle;
}

// The write-table identifier of the name's extension; K_AUTO when none.
int32_t _PeltaGetFileSaveID(const std::string& name);
// Probes a file for a host: seqDetect 0 the file alone, 2 numbered sequences
// with "-" as a sign, any other value numbered sequences; the host's scan
// callback sees the probe's progress. False when no format took the file.
bool HostFileProbe(const std::string& name, int32_t seqDetect, PeltaScanFunc scanCallback, void* scanData,
                   UniInfoRec& probe);

template <class R, class Body>
R PeltaExport(const char* name, R fail, std::initializer_list<ExportArg> args, Body&& body,
              std::string (*resultText)(R) = nullptr) {
    // One export at a time; a host callback may call exports again.
    std::lock_guard<std::recursive_mutex> lock(PeltaExportLock);
    TraceScope trace(name);
    ExportEnter(name, args);
    // Called from inside a host callback, the export runs in a quiet frame of
    // its own: its failure stays with it instead of failing (and cleaning up)
    // the frame of the library routine that called the host.
    const bool framed = MonDepth() > 0;
    if (framed) MonEnterQuiet();
    R result = fail;
    try {
        result = body();
    } catch (const std::exception& e) {
        result = fail;
        ExportFailed(e.what());
    } catch (...) {
        result = fail;
        ExportFailed("");
    }
    if (framed) MonLeave();
    if (resultText && PeltaLogCalls) ExportLogResult(resultText(result));
    ExportLeave();
    return result;
}

}  // namespace pelta
