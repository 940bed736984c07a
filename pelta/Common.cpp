// Unit Common.
#include "Common.h"

#include "ConForm.h"
#include "FF_MPG.h"
#include "UniIO.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace pelta {

PeltaErrorRec PeltaLastError{};
bool PeltaLogCalls = false;
std::recursive_mutex PeltaExportLock;

// The fresh record goes in first because it resets every field; the format, save and predictor
// parts need more than their default values and are set up by their own routines afterwards. In
// the reverse order the assignment would wipe them.
void ResetPeltaRec(PeltaRec& job) {
    job = PeltaRec{};
    SndMakeFormat(job.waveFormat, 44100, 2, 16);
    FFSaveInit(job.videoSave, kSaveVideo);
    FFSaveInit(job.audioSave, kSaveAudio);
    Predict_Init(job.videoPredictor);
    Predict_Init(job.audioPredictor);
}

void MakeCompatibleRes(int32_t& resX, int32_t& resY) {
    const auto round = [](int32_t v) {
        // Adding 8 before the division rounds to the nearer multiple, halves upwards: 119 gives
        // 112 and 120 gives 128. The sum is formed in 64 bits, so a value near INT32_MAX cannot
        // overflow, and zero or negative values, K_AUTO included, end at 16.
        return int32_t(std::clamp<int64_t>((int64_t(v) + 8) / 16 * 16, 16, INT32_MAX / 16 * 16));
    };
    resX = round(resX);
    resY = round(resY);
}

void SetLastErrorRec(int32_t code) {
    PeltaLastError.code = code;
    PeltaLastError.detail1 = MonGetErrorGroup();
    PeltaLastError.detail2 = MonGetErrorCode();
}

std::string LogInt(int64_t value) { return value == K_AUTO ? "K_AUTO" : std::to_string(value); }

std::string LogFunc(const void* fn) {
    if (!fn) return "NULL";
    // A callback argument can carry K_AUTO in place of an address, so the pointer is compared as a
    // signed number.
    const auto v = reinterpret_cast<intptr_t>(fn);
    return v == K_AUTO ? "K_AUTO" : std::to_string(v);
}

std::string LogFloat(double value) {
    if (std::fabs(value - K_AUTO_FLOAT) < 0.0001) return "K_AUTO";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", value);
    return buf;
}

std::string LogBool(int32_t value) { return value ? "TRUE" : "FALSE"; }

std::string LogColor(uint32_t colour) {
    int32_t r, g, b;
    SplitRGB(colour, r, g, b);
    return "R(" + std::to_string(r) + ") G(" + std::to_string(g) + ") B(" + std::to_string(b) + ")";
}

std::string LogImg(const Qimg* image) {
    if (!image || !ImgIsAllocated(*image)) return "not allocated";
    return std::to_string(image->width) + "x" + std::to_string(image->height) + "x" +
           std::to_string(image->bitsPerPixel);
}

std::string LogSnd(const SndRec* sound) {
    if (!sound || !sound->samples) return "not allocated";
    return std::to_string(sound->format.samplesPerSec) + "x" + std::to_string(sound->format.channels) + "x" +
           std::to_string(sound->format.bitsPerSample) + "|" + std::to_string(sound->frames);
}

namespace {

// Copies at most N - 1 bytes and then the zero, so a 256-byte field holds 255 bytes of text. Bytes
// after the zero keep what they held.
template <size_t N>
void PutText(char (&field)[N], const std::string& text) {
    const size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    field[n] = 0;
}

}  // namespace

void FillFileInfo(const UniInfoRec& info, PeltaFileInfoRec& out) {
    // PutText does not clear the rest of a text field, so the whole record is zeroed before
    // anything is copied.
    std::memset(&out, 0, sizeof out);
    PutText(out.fileName, info.name);
    PutText(out.formatName, info.description);
    out.fileSize = info.fileSize;
    out.hasVideo = info.hasVideo;
    out.videoReadable = info.videoReadable;
    PutText(out.videoCodec, info.videoCodec);
    out.frames = info.frames;
    out.videoSeconds = info.videoSeconds;
    out.videoBytes = info.videoBytes;
    out.framesPerSecond = info.fps;
    out.width = info.width;
    out.height = info.height;
    out.bytesPerPixel = info.bytesPerPixel;
    out.bitsPerPixel = info.bitsPerPixel;
    out.hasAudio = info.hasAudio;
    out.audioReadable = info.audioReadable;
    PutText(out.audioCodec, info.audioCodec);
    out.sampleFrames = info.sampleFrames;
    out.audioSeconds = info.audioSeconds;
    out.audioBytes = info.audioBytes;
    out.samplesPerSecond = info.sampleRate;
    out.channels = info.channels;
    out.bitsPerSample = info.bitsPerSample;
    out.blockAlign = info.blockAlign;
}

void ExportEnter(const char* name, std::initializer_list<ExportArg> args) {
    SetLastErrorRec(0);
    // An error an earlier call left recorded is not this call's.
    MonClearError();
    if (!PeltaLogCalls) return;
    TraceWriteLine(name);
    for (const ExportArg& a : args) TraceWriteLine(std::string("  ") + a.name + "=" + a.value);
}

void ExportFailed(const char* message) {
    // Code 999 is set only when the monitor holds no error. With a recorded error the code is left
    // alone, since ExportLeave replaces it by the library code anyway.
    if (MonNoError()) PeltaLastError.code = PELTA_ERR_UNEXPECTED;
    if (!PeltaLogCalls) return;
    std::string path;
    TraceCallPath(path);
    TraceWriteLine("ERROR IN: " + path);
    TraceWriteLine(std::string("MESSAGE: ") + message);
}

// Writes without testing PeltaLogCalls; PeltaExport makes that test before it calls.
void ExportLogResult(const std::string& value) { TraceWriteLine("  result=" + value); }

std::string LogName(const char* text) { return text ? text : "NULL"; }

std::string ShortName(const char* text) { return text ? std::string(text).substr(0, 255) : std::string(); }

void ExportLogLine(const std::string& line) {
    if (PeltaLogCalls) TraceWriteLine(line);
}

int32_t _PeltaGetFileSaveID(const std::string& name) {
    if (name.empty()) return K_AUTO;
    int32_t id = K_AUTO;
    MonProcQuiet("PeltaMain._PeltaGetFileSaveID", [&] { id = FmtIdOf(name, kFmtWrite); });
    if (!MonNoError()) {
        // The lookup error is dropped so that ExportLeave does not turn an export with an unknown
        // name into a library failure; K_AUTO alone tells the caller.
        MonClearError();
        return K_AUTO;
    }
    return id;
}

namespace {

// The host's scan callback of the running probe; the probe calls it through
// ScanTrampoline with the record in the host's layout.
PeltaScanFunc hostScan = nullptr;

// Copies the record into a local one in the host's layout and takes back only the abort flag, so
// changes the host makes to other fields are lost. HostFileProbe passes this function only
// together with a callback, so hostScan is set here.
void ScanTrampoline(MpgScanRec* rec) {
    PeltaScanRec host;
    host.name = rec->name;
    host.count = rec->count;
    host.pass = rec->pass;
    host.percent = rec->percent;
    host.finished = rec->finished;
    host.abort = rec->abort;
    host.kind = rec->kind;
    host.reserved = rec->reserved;
    host.data = rec->data;
    hostScan(&host);
    rec->abort = host.abort;
}

}  // namespace

bool HostFileProbe(const std::string& name, int32_t seqDetect, PeltaScanFunc scanCallback, void* scanData,
                   UniInfoRec& probe) {
    // A limit of one file keeps the probe to the named file; sequences have no practical limit.
    const int32_t limit = seqDetect == 0 ? 1 : INT32_MAX;
    // A scan callback may call an export that probes again. The outer callback is kept here and
    // put back after the inner probe, so the outer one goes on reporting to its own host function.
    PeltaScanFunc outer = hostScan;
    hostScan = scanCallback;
    const bool found =
        UniInfo(name, probe, limit, seqDetect == 2 ? -1 : 0, scanCallback ? ScanTrampoline : nullptr, scanData);
    hostScan = outer;
    return found;
}

void ExportLeave() {
    // The code set so far is kept while the details are read from the monitor again. A recorded
    // error then overrides it, so 999 survives only when the monitor is empty.
    const int32_t code = PeltaLastError.code;
    SetLastErrorRec(code);
    if (!MonNoError()) PeltaLastError.code = PELTA_ERR_LIBRARY;
}

}  // namespace pelta
