// Unit StatusExports.
#include "StatusExports.h"

#include "Common.h"
#include "ErrorExports.h"
#include "Errors.h"
#include "FF_AVI.h"
#include "FF_BAY.h"
#include "FF_MPG.h"
#include "FF_TIF.h"
#include "ListExports.h"
#include "MiscProcs.h"
#include "Translator.h"
#include "predict.h"
#include "winutils.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace pelta {

namespace {

PeltaRec& Job(PeltaRec* job) { return HandleOf(job, "mData"); }

// These two format a result for PeltaExport's log with the same helpers that format the arguments.
std::string ResultDouble(double value) { return LogFloat(value); }
std::string ResultInt(int32_t value) { return LogInt(value); }

// The exports that keep the last-error record of an earlier call: only an
// unexpected failure touches it (code 999).
template <class R, class Body>
R KeepingExport(const char* name, R fail, Body&& body) {
    // The mutex is recursive, so a thread that already holds it, as during a quick conversion, can
    // enter another export without blocking itself.
    std::lock_guard<std::recursive_mutex> lock(PeltaExportLock);
    TraceScope trace(name);
    try {
        return body();
    } catch (...) {
        // Just the code is replaced; the other fields of the record keep their values.
        PeltaLastError.code = PELTA_ERR_UNEXPECTED;
        return fail;
    }
}

// The log and locale exports: no protocol, and nothing escapes.
template <class Body>
void QuietExport(const char* name, Body&& body) {
    // Since exceptions end here, a body that has a result to give writes it to a variable of its
    // caller, which keeps its initial value when the body fails. PeltaMpgMultiplex works this way.
    std::lock_guard<std::recursive_mutex> lock(PeltaExportLock);
    TraceScope trace(name);
    try {
        body();
    } catch (...) {
    }
}

// Longest time text: hours are limited so that they fit 32 bits.
constexpr double kMaxTimeSeconds = 4294967295.0 * 3600.0;

void CopyText(const std::string& text, char* buffer, int32_t size) {
    // A size below 1 must stop here: as a size_t, size - 1 would wrap to a huge length.
    if (!buffer || size < 1) return;
    // One byte is kept for the terminator, so a buffer of 6 bytes receives at most 5 characters
    // and the text is cut, not refused.
    const size_t n = std::min(text.size(), size_t(size) - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
}

// The FOURCC of a text's first four characters, a blank for each missing one.
uint32_t FourCCOfText(const char* text) {
    // The first character goes into the lowest byte. "AB" gives 0x41, 0x42 and two blanks of 0x20,
    // that is 0x20204241. A null text gives four blanks.
    uint32_t fourcc = 0;
    bool ended = !text;
    for (int i = 0; i < 4; ++i) {
        // Once the terminator is met, ended stays true and the bytes behind it are not read.
        if (!ended && !text[i]) ended = true;
        const uint8_t c = ended ? ' ' : uint8_t(text[i]);
        fourcc |= uint32_t(c) << (8 * i);
    }
    return fourcc;
}

}  // namespace

std::string PeltaTimeText(double seconds) {
    // Written as a negated comparison so that an undefined value (NaN), which compares false with
    // everything, also becomes 0.
    if (!(seconds > 0)) seconds = 0;
    seconds = std::min(seconds, kMaxTimeSeconds);
    return SecToStr(kSecHours | kSecMinutes | kSecSeconds | kSecNoMillis, seconds);
}

std::string PeltaLogFilePath(const std::string& name, const std::string& appDir) {
    // A slash anywhere counts as a folder, so a relative path such as "logs/a.txt" is returned
    // unchanged too.
    if (name.find('/') != std::string::npos) return name;
    // The name is appended directly, so appDir has to end with a slash; the state folder below
    // gets its slash added.
    if (!appDir.empty() && ::access(appDir.c_str(), W_OK) == 0) return appDir + name;
    return TraceStateFolder() + "/" + name;
}

}  // namespace pelta

using namespace pelta;

extern "C" {

double PeltaGetElapsedTime(PeltaJob* mData) {
    return PeltaExport<double>(
        "PeltaMain.PeltaGetElapsedTime", 0.0, {{"mData", LogFunc(mData)}},
        [&] {
            PeltaRec& job = Job(mData);
            // The job keeps picture time and sound time apart, and the elapsed time is their sum.
            return job.videoSeconds + job.audioSeconds;
        },
        ResultDouble);
}

double PeltaGetRemainingTime(PeltaJob* mData, int32_t totalFrames, int32_t totalSamples) {
    return PeltaExport<double>(
        "PeltaMain.PeltaGetRemainingTime", 0.0,
        {{"mData", LogFunc(mData)}, {"totalFrames", LogInt(totalFrames)}, {"totalSamples", LogInt(totalSamples)}},
        [&] {
            PeltaRec& job = Job(mData);
            // Pictures and sound are predicted separately, each from its own predictor, work done
            // and time spent, because a frame and a sample do not cost the same. The two estimates
            // are added before the granulating step, which is thus applied once.
            const double video =
                Predict_GetRemainingEx(job.videoPredictor, job.doneFrames, totalFrames, job.videoSeconds);
            const double audio =
                Predict_GetRemainingEx(job.audioPredictor, job.doneSamples, totalSamples, job.audioSeconds);
            return Predict_TimeGranulate(video + audio);
        },
        ResultDouble);
}

void PeltaMakeTimeStrEx(double seconds, char* timeStr, int32_t size) {
    PeltaExport<int>("PeltaMain.PeltaMakeTimeStr", 0, {}, [&] {
        // CopyText would skip a missing buffer silently; here it is raised as an error instead.
        if (!timeStr || size < 1) throw std::invalid_argument("no buffer");
        CopyText(PeltaTimeText(seconds), timeStr, size);
        // The log line is built from the buffer, so it shows the text as the host receives it, cut
        // if the buffer was short.
        ExportLogLine("  timeStr=" + std::string(timeStr));
        return 0;
    });
}

// There is no size argument, so the host's buffer must hold PELTA_TIME_BUFFER bytes.
void PeltaMakeTimeStr(double seconds, char* timeStr) { PeltaMakeTimeStrEx(seconds, timeStr, PELTA_TIME_BUFFER); }

int32_t PeltaGetStatus(PeltaJob* mData) {
    // Asking for the status does not replace the last error, so a host can query it between a
    // failed call and PeltaCheckError. A failure here returns 0.
    return KeepingExport<int32_t>("PeltaMain.PeltaGetStatus", 0, [&] {
        ExportLogLine("PeltaGetStatus");
        const int32_t status = Job(mData).status;
        ExportLogLine("  result=" + LogInt(status));
        return status;
    });
}

int32_t PeltaCheckError(void) {
    std::lock_guard<std::recursive_mutex> lock(PeltaExportLock);
    try {
        const PeltaErrorRec rec = PeltaLastError;
        // A message box appears for PELTA_ERR_LIBRARY alone; any other error code is reported just
        // by the return value of -1.
        if (rec.code == PELTA_ERR_LIBRARY) ErrorBox(PeltaErrorText(rec));
        PeltaLastError = rec;  // the box leaves the record as it was
        return rec.code != PELTA_ERR_OK ? -1 : 0;
    } catch (...) {
        // If showing the box fails, the answer is still taken from the record.
        return PeltaLastError.code != PELTA_ERR_OK ? -1 : 0;
    }
}

// A null filename answers 0 without calling the TIFF reader; otherwise the result is what
// TIFGetTag returns.
int32_t PeltaTiffGetTag(const char* filename, int32_t tagID, void* bufferPtr, int32_t bufferSize) {
    return PeltaExport<int32_t>(
        "PeltaMain.PeltaTiffGetTag", 0,
        {{"filename", LogName(filename)},
         {"tagID", LogInt(tagID)},
         {"bufferPtr", LogFunc(bufferPtr)},
         {"bufferSize", LogInt(bufferSize)}},
        [&] { return filename ? TIFGetTag(filename, tagID, bufferPtr, bufferSize) : 0; }, ResultInt);
}

// The range is passed on without a job handle, so it does not belong to one particular conversion.
void PeltaTiffSet16to8bitGrayRange(int32_t minValue, int32_t maxValue) {
    PlainExport("PeltaMain.PeltaTiffSet16to8bitGrayRange", {{"minValue", LogInt(minValue)}, {"maxValue", LogInt(maxValue)}},
                [&] { TIFSetGrayRange(minValue, maxValue); });
}

int32_t PeltaBayerGetHdr(const char* filename, void* bufferPtr, int32_t bufferSize) {
    return PeltaExport<int32_t>(
        "PeltaMain.PeltaBayerGetHdr", 0,
        {{"filename", LogName(filename)}, {"bufferPtr", LogFunc(bufferPtr)}, {"bufferSize", LogInt(bufferSize)}},
        [&] {
            if (!filename) return 0;
            // Without a buffer nothing is copied.
            return BayGetHdr(filename, static_cast<uint8_t*>(bufferPtr), bufferPtr ? bufferSize : 0);
        },
        ResultInt);
}

int32_t PeltaAviGetCustomInfo(const char* filename, const char* tagID, char* strPtr, int32_t strSize) {
    return PeltaExport<int32_t>(
        "PeltaMain.PeltaAviGetCustomInfo", 0,
        {{"filename", LogName(filename)},
         {"tagID", LogName(tagID)},
         {"strPtr", LogFunc(strPtr)},
         {"strSize", LogInt(strSize)}},
        [&] {
            if (!filename) return 0;
            std::string text;
            {
                // The file is closed on every path (the record releases it).
                AviFile af;
                AviOpen(af, filename);
                // A null tagID turns into a FOURCC of four blanks, and a tag shorter than four
                // characters is padded with blanks.
                AviGetCustomInfo(af, FourCCOfText(tagID), text);
                AviClose(af);
            }
            if (strPtr) {
                const size_t n = std::min(text.size(), size_t(std::max(strSize, 0)));
                std::memcpy(strPtr, text.data(), n);
                strPtr[n] = 0;
            }
            // This is the length of the whole text, not of the part copied, so a call with a null
            // strPtr can be used to ask for the length.
            return int32_t(std::min<size_t>(text.size(), INT32_MAX));
        },
        ResultInt);
}

int32_t PeltaMpgMultiplex(const char* output, const char* video, const char* audio, int32_t type) {
    // Stays 0 when a name is missing or when the body throws.
    int32_t result = 0;
    QuietExport("PeltaMain.PeltaMpgMultiplex", [&] {
        if (!output || !video || !audio) return;
        // The last-error record stays as it was: a failure only gives 0.
        MonProcQuiet("PeltaMain.PeltaMpgMultiplex", [&] { result = MpgMultiPlex(output, video, audio, type, false); });
        // The quiet frame records an error instead of passing it on, so the outcome has to be read
        // from the monitor. The error is then cleared, or it would still be there for a later
        // check.
        if (!MonNoError()) result = 0;
        MonClearError();
    });
    return result;
}

uint32_t PeltaMakeFourCC(const char* text) {
    return KeepingExport<uint32_t>("PeltaMain.PeltaMakeFourCC", 0, [&] {
        ExportLogLine("PeltaMakeFourCC");
        const uint32_t fourcc = FourCCOfText(text);
        ExportLogLine("  result=" + std::to_string(fourcc));
        return fourcc;
    });
}

void PeltaPixelReorder(const void* inData, int32_t inBpp, int32_t inOrg, void* outData, int32_t numPixels) {
    PeltaExport<int>("PeltaMain.PeltaPixelReorder", 0,
                     {{"inData", LogFunc(inData)},
                      {"inBpp", LogInt(inBpp)},
                      {"inOrg", LogInt(inOrg)},
                      {"outData", LogFunc(outData)},
                      {"numPixels", LogInt(numPixels)}},
                     [&] {
                         // Other depths, another inOrg or an empty run are ignored without an
                         // error and leave outData untouched. The null check comes after this, so
                         // zero pixels with null pointers are accepted.
                         if ((inBpp != 24 && inBpp != 32) || inOrg != 0 || numPixels <= 0) return 0;
                         if (!inData || !outData) throw std::invalid_argument("no pixels");
                         const size_t bytes = size_t(inBpp / 8);
                         const auto* in = static_cast<const uint8_t*>(inData);
                         auto* out = static_cast<uint8_t*>(outData);
                         // Pixel by pixel, so that the same buffer can be both.
                         for (int64_t i = 0; i < numPixels; ++i) {
                             const uint8_t* p = in + i * int64_t(bytes);
                             uint8_t* q = out + i * int64_t(bytes);
                             // All three bytes are read before the first is written; with inData
                             // equal to outData, q[0] would otherwise overwrite p[0] before it was
                             // used. Bytes 10, 20, 30 become 30, 20, 10, and a second call
                             // restores them.
                             const uint8_t first = p[0], second = p[1], third = p[2];
                             q[0] = third;
                             q[1] = second;
                             q[2] = first;
                             // At 32 bits the fourth byte keeps its place and value.
                             if (bytes == 4) q[3] = p[3];
                         }
                         return 0;
                     });
}

uint32_t PeltaRGB(int32_t r, int32_t g, int32_t b) {
    // Red ends up in the lowest byte: (255, 128, 1) gives 255 + 32768 + 65536 = 98559. Values
    // outside 0 to 255 are reduced to their low eight bits, so 300 counts as 44.
    return uint32_t(r & 255) + 256u * uint32_t(g & 255) + 65536u * uint32_t(b & 255);
}

void PeltaLogStart(const char* filename) {
    QuietExport("PeltaMain.PeltaLogStart", [&] {
        if (!filename || !*filename) return;
        // The file has to be chosen before the trace starts, so that the first lines go to it.
        TraceSetFile(PeltaLogFilePath(filename, GetAppDir()));
        TraceStart("Pelta 2.8.0");
        TraceMemoryInfo();
        // Starting a log switches the logging of calls off, so PeltaLogExtra takes effect only
        // when called after PeltaLogStart.
        PeltaLogCalls = false;
    });
}

void PeltaLogExtra(int32_t flag) {
    QuietExport("PeltaMain.PeltaLogExtra", [&] { PeltaLogCalls = flag != 0; });
}

void PeltaLogStop(void) {
    QuietExport("PeltaMain.PeltaLogStop", [&] {
        PeltaLogCalls = false;
        // The memory report is written before the reset, while the trace is still set up.
        TraceMemoryInfo();
        TraceReset();
    });
}

void PeltaLocaleClear(void) {
    QuietExport("PeltaMain.PeltaLocaleClear", [&] { TranClear(); });
}

void PeltaLocaleSet(const char* text, const char* translation) {
    QuietExport("PeltaMain.PeltaLocaleSet", [&] {
        // A null translation is passed as an empty one, which removes the entry; a null text is
        // ignored.
        if (text) TranSet(text, translation ? translation : "");
    });
}

}  // extern "C"

// ---------------------------------------------------------------- quick conversion

namespace pelta {

namespace {

// The lists of the running quick conversion, read by its source callbacks.
PeltaList* gQcPictures = nullptr;
PeltaList* gQcSounds = nullptr;

// One file of the list a block: the name of number blockNum, or the end.
void QcSource(const char* name, PeltaJob* job, int32_t blockNum, PeltaList* list) {
    TraceScope trace(name);
    ExportLogLine(name);
    ExportLogLine("  blockNum=" + LogInt(blockNum));
    // Room for any name the list holds (a short scratch block would cut long paths).
    std::string file(PELTA_NAME_BUFFER, '\0');
    // The buffer starts as zero bytes, so if no name is written for this number, file[0] stays 0
    // and the source is reported as finished.
    PeltaListGetNameEx(list, blockNum, file.data(), PELTA_NAME_BUFFER);
    if (file[0])
        PeltaSrcSetFile(job, file.c_str());
    else
        PeltaSrcFinished(job);
}

void _QC_VideoSource(PeltaJob* job, int32_t blockNum) {
    QcSource("PeltaMain._QC_VideoSource", job, blockNum, gQcPictures);
}

void _QC_AudioSource(PeltaJob* job, int32_t blockNum) {
    QcSource("PeltaMain._QC_AudioSource", job, blockNum, gQcSounds);
}

// A source that fails stops the conversion, keeping what was written.
void _QC_Error(PeltaJob*, const char*, int32_t* action) {
    ExportLogLine("_QC_Error");
    // The action tells the running conversion to stop. The error set next is the one
    // PeltaQuickConvert picks up as its outcome after PeltaConvert returns.
    if (action) *action = 2;
    SetLastErrorRec(PELTA_ERR_NO_INPUT);
}

}  // namespace

}  // namespace pelta

extern "C" {

// Converts one picture or movie source and one sound source with settings taken from the files
// themselves. The nested calls may change the last-error record, so the outcome is gathered in a
// local variable and stored once at the end.
int32_t PeltaQuickConvert(const char* out, const char* vid, const char* aud, int32_t resX, int32_t resY, double fps) {
    std::lock_guard<std::recursive_mutex> lock(PeltaExportLock);
    TraceScope trace("PeltaMain.PeltaQuickConvert");
    ExportEnter("PeltaMain.PeltaQuickConvert", {{"out", LogName(out)},
                                                {"vid", LogName(vid)},
                                                {"aud", LogName(aud)},
                                                {"resX", LogInt(resX)},
                                                {"resY", LogInt(resY)},
                                                {"fps", LogFloat(fps)}});
    // The code the call returns is the one the record keeps, with its details.
    PeltaErrorRec outcome{0, 0, 0};
    bool failed = false;
    // Owns both lists for the length of the try block. Its destructor also runs when something
    // throws, and it clears the two globals so that they do not point at freed lists.
    struct Lists {
        PeltaList* pictures = PeltaListAlloc();
        PeltaList* sounds = PeltaListAlloc();
        ~Lists() {
            PeltaListFree(pictures);
            PeltaListFree(sounds);
            gQcPictures = gQcSounds = nullptr;
        }
    };
    try {
        Lists lists;
        // The source callbacks receive only a job and a block number, so the lists reach them
        // through these globals, which must be set before PeltaConvert runs.
        gQcPictures = lists.pictures;
        gQcSounds = lists.sounds;
        PeltaListAdd(lists.pictures, vid ? vid : "", 8, nullptr, nullptr);
        PeltaListAdd(lists.sounds, aud ? aud : "", 16, nullptr, nullptr);
        // When neither list found a file, no job is created and the call ends with
        // PELTA_ERR_NO_INPUT.
        if (PeltaListGetFileCount(lists.pictures) == 0 && PeltaListGetFileCount(lists.sounds) == 0) {
            outcome.code = PELTA_ERR_NO_INPUT;
        } else {
            int32_t maxX = 0, maxY = 0, bpp = 24;
            PeltaListGetMaxRes(lists.pictures, &maxX, &maxY, &bpp);
            double rate = PeltaListGetFrameRate(lists.pictures);
            // Lists without a usable frame rate, such as one with sound alone, are converted at 30
            // frames per second.
            if (rate <= 0) rate = 30.0;
            // Each automatic value is replaced by itself: a resX of 640 with an automatic resY
            // keeps 640 and takes the height from the list.
            if (resX == K_AUTO) resX = maxX;
            if (resY == K_AUTO) resY = maxY;
            // The rate is a floating-point number, so the automatic value is recognised within a
            // small tolerance.
            if (std::fabs(fps - K_AUTO_FLOAT) < 0.0001) fps = rate;
            int32_t sampleRate = 44100, channels = 2, bits = 16;
            PeltaListGetAudioFormat(lists.sounds, &sampleRate, &channels, &bits);
            PeltaJob* job = PeltaAlloc();
            if (!job) throw std::runtime_error("no job");
            PeltaSetFrameRate(job, fps);
            PeltaSetResolution(job, resX, resY);
            PeltaSetBpp(job, bpp);
            PeltaForceCompatibility(job, -1);
            PeltaSetAudioFormat(job, sampleRate, channels, bits);
            const bool video = vid && *vid, audio = aud && *aud;
            if (video) PeltaAssignVideoSource(job, _QC_VideoSource);
            if (audio) PeltaAssignAudioSource(job, _QC_AudioSource);
            PeltaAssignError(job, _QC_Error);
            // Pictures and sound are given the same output name when both are present; a part
            // without a source gets a null name.
            PeltaSetOutputFile(job, video ? out : nullptr, audio ? out : nullptr);
            PeltaConvert(job);
            // Copied at once, because freeing the job and then the lists could change the record.
            outcome = PeltaLastError;
            PeltaFree(job);
        }
    } catch (const std::exception& e) {
        failed = true;
        ExportFailed(e.what());
    } catch (...) {
        failed = true;
        ExportFailed("");
    }
    // After an exception the record has been dealt with by ExportFailed and must not be
    // overwritten by outcome, which is still 0 or incomplete.
    if (failed) {
        ExportLeave();
    } else {
        PeltaLastError = outcome;
    }
    if (PeltaLogCalls) ExportLogResult(LogInt(PeltaLastError.code));
    return PeltaLastError.code;
}

}  // extern "C"
