#include "FF_MPG.h"

#include "Errors.h"
#include "FFBasic.h"
#include "mpeg.h"

#include <algorithm>
#include <cstring>

namespace pelta {

namespace {

static_assert(sizeof(MpgScanRec) == sizeof(mpeg::ScanRecord) &&
                  offsetof(MpgScanRec, pass) == offsetof(mpeg::ScanRecord, pass) &&
                  offsetof(MpgScanRec, percent) == offsetof(mpeg::ScanRecord, percent) &&
                  offsetof(MpgScanRec, abort) == offsetof(mpeg::ScanRecord, abort) &&
                  offsetof(MpgScanRec, data) == offsetof(mpeg::ScanRecord, data),
              "the host's scan record and the codec library's are one layout");
static_assert(sizeof(MpgAudioInfo) == sizeof(mpeg::AudioInfo), "the audio information record");

constexpr int32_t kMpgBits = 24;
constexpr int32_t kMpgSoundBits = 16;

// Between the codec library's scan passes and the host's scan procedure: the
// host sees one progress from 0 to 100 over every pass of the scan.
struct ScanAdapter {
    MpgScanProc host = nullptr;
    void* hostData = nullptr;
    double scale = 1.0;
    double offset = 0.0;
    int32_t firstPass = 0;
    bool aborted = false;
};

void ScanAdapterProc(mpeg::ScanRecord* record) {
    auto* state = static_cast<ScanAdapter*>(record->data);
    if (record->pass != 0) {
        if (state->firstPass == 0)
            state->firstPass = record->pass;
        else if (record->pass != state->firstPass)
            state->offset = 40.0;
    }
    MpgScanRec copy;
    std::memcpy(&copy, record, sizeof copy);
    copy.percent = record->percent * state->scale + state->offset;
    copy.data = state->hostData;
    state->host(&copy);
    if (copy.abort) state->aborted = true;
    // The host's answer goes back to the library, abort request included.
    const double percent = record->percent;
    std::memcpy(record, &copy, sizeof copy);
    record->percent = percent;
    record->data = state;
}

// What the last scan found, for the reader opened after it.
struct LastScan {
    int32_t width = 0, height = 0, bitsPerPixel = 0, frames = 0, rateCode = 0, mpeg2 = 0, audio = 0;
};
LastScan gLastScan;

double TableRate(int32_t code) { return FmtSettings.mpegFrameRates[std::clamp(code, 0, 8)]; }

// MpgInfo without its own frame: false when the host stopped the scan.
bool Scan(const std::string& name, MediaInfo& info, MpgScanProc progress, void* data) {
    info = MediaInfo{};
    info.fileSize = FileSizeEx(name);
    mpeg::MOSLErrorFuncSet(error_handler_);
    ScanAdapter adapter;
    adapter.host = progress;
    adapter.hostData = data;
    const int type = mpeg::mpg_get_type(name.c_str());
    if (type == mpeg::kTypeMultiplexed) adapter.scale = 0.4;
    const mpeg::ProgressProc proc = progress ? ScanAdapterProc : nullptr;

    int width = 0, height = 0, frames = 0, code = 0, bitRate = 0, mpeg2 = 0, audio = 0, result = 0;
    MonProcQuiet("FF_MPG.GetMPEGInfo", [&] {
        result = mpeg::GetMPEGInfo(name.c_str(), &width, &height, &frames, &code, &bitRate, &mpeg2, &audio, proc,
                                   &adapter);
    });
    if (adapter.aborted) return false;
    const bool video = result && MonNoError() && width >= 1 && height >= 1 && frames >= 1;
    gLastScan = LastScan{};
    if (video) {
        if (bitRate > 8000) info.dataRate = bitRate / 8;
        info.width = width;
        info.height = height;
        info.bitsPerPixel = kMpgBits;
        info.bytesPerPixel = kMpgBits / 8;
        info.frames = frames;
        info.fps = TableRate(code);
        info.hasVideo = -1;
        info.videoReadable = -1;
        info.videoCodec = mpeg2 ? "MPEG-2" : "MPEG-1";
        gLastScan = LastScan{width, height, kMpgBits, frames, code, mpeg2, audio};
    }
    if (video && !audio) return true;

    if (type == mpeg::kTypeMultiplexed) {
        adapter.offset = 80.0;
        adapter.scale = 0.1;
    }
    mpeg::AudioInfo a{};
    int ok = 0;
    MonProcQuiet("FF_MPG.mpg_audio_info",
                 [&] { ok = mpeg::mpg_audio_info(name.c_str(), &a, proc, &adapter); });
    if (adapter.aborted) return false;
    const bool sound = ok && MonNoError();
    if (sound) {
        if (a.kbps == 0)
            info.dataRate = 0;
        else if (info.dataRate > 0)
            info.dataRate += a.kbps * 1000 / 8;
        SndMakeFormat(info.pcmWaveFormat, a.sampleRate, a.channels, a.bitsPerSample);
        info.fileWaveFormat = info.pcmWaveFormat;
        info.sampleFrames = a.totalFrames;
        info.hasAudio = -1;
        static const char* const kLayers[3] = {"-I", "-II", "-III (MP3)"};
        info.audioCodec = std::string(a.lsf ? "MPEG-2 LSF, " : "MPEG-1, ") + "Layer" +
                          kLayers[std::clamp(a.layer, 1, 3) - 1];
        if (a.totalFrames >= 1 && (a.layer == 2 || a.layer == 3)) info.audioReadable = -1;
    }
    return true;
}

void CloseReaders(MpgFile& file) {
    if (file.video) mpeg::CloseMPEG(file.video);
    if (file.audio) mpeg::mpg_audio_close(file.audio);
    file.video = nullptr;
    file.audio = nullptr;
    file.videoOpen = 0;
    file.audioOpen = 0;
}

}  // namespace

void error_handler_(const char* message) { MonErrorMsg(kMonGroupCodec, message ? message : "", __LINE__); }

void MpgInfo(const std::string& name, MediaInfo& info, MpgScanProc progress, void* data) {
    MonProc("FF_MPG.MpgInfo", [&] {
        if (!Scan(name, info, progress, data)) {
            info.scanCancelled = -1;
            MonAbort();
        }
    });
}

void MpgOpen(MpgFile& file, const std::string& name, int32_t third, MpgScanProc progress, void* data) {
    MonProc("FF_MPG.MpgOpen", [&] {
        file = MpgFile{};
        MonSetCleanup([&file] { CloseReaders(file); });
        mpeg::MOSLErrorFuncSet(error_handler_);
        MediaInfo info;
        if (!Scan(name, info, progress, data)) MonFail(kMonGroupMovie, kMovieOpenFault, __LINE__);
        // A file with nothing this reader can deliver is not opened.
        if (!info.videoReadable && !info.audioReadable) MonFail(kMonGroupMovie, kMovieOpenFault, __LINE__);
        file.hasVideo = info.videoReadable;
        file.hasAudio = info.audioReadable;
        // The readers hand the host their progress as it comes.
        ScanAdapter adapter;
        adapter.host = progress;
        adapter.hostData = data;
        const mpeg::ProgressProc proc = progress ? ScanAdapterProc : nullptr;
        if (file.hasVideo) {
            file.width = gLastScan.width;
            file.height = gLastScan.height;
            file.bitsPerPixel = gLastScan.bitsPerPixel;
            file.bytesPerPixel = (file.bitsPerPixel + 7) / 8;
            file.frameCount = gLastScan.frames;
            file.frameRateCode = gLastScan.rateCode;
            file.frameRate = TableRate(gLastScan.rateCode);
            file.mpeg2 = gLastScan.mpeg2 ? 2 : 0;
            file.third = third;
            if (!mpeg::OpenMPEG(&file.video, name.c_str(), 0, proc, &adapter))
                MonFail(kMonGroupMovie, kMovieOpenFault, __LINE__);
            file.videoOpen = -1;
        }
        if (file.hasAudio) {
            mpeg::AudioInfo a{};
            if (!mpeg::mpg_audio_info(name.c_str(), &a, proc, &adapter))
                MonFail(kMonGroupMovie, kMovieOpenFault, __LINE__);
            file.audio = mpeg::mpg_audio_open(name.c_str(), proc, &adapter);
            if (!file.audio) MonFail(kMonGroupMovie, kMovieOpenFault, __LINE__);
            file.audioInfo = MpgAudioInfo{a.totalFrames, a.sampleRate, a.channels, a.bitsPerSample, a.blockAlign,
                                          a.layer, a.lsf, a.kbps, a.unused};
            SndMakeFormat(file.soundFormat, a.sampleRate, a.channels, a.bitsPerSample);
            file.audioOpen = -1;
        }
    });
}

void MpgClose(MpgFile& file) {
    MonProc("FF_MPG.MpgClose", [&] {
        CloseReaders(file);
        file = MpgFile{};
    });
}

void MpgImgLoad(MpgFile& file, Qimg& image, int32_t n, int32_t flags) {
    MonProc("FF_MPG.MpgImgLoad", [&] {
        if (n < 0 || n > file.frameCount) MonFail(kMonGroupMovie, kMovieInvalidFormat, __LINE__);
        if (!file.videoOpen) MonFail(kMonGroupMovie, kMovieInvalidFormat, __LINE__);
        if (ImgByteSize(file.width, file.height, kMpgBits) < 0) MonFail(kMonGroupMemory, kMemInvalidRequest, __LINE__);
        _imgalloc_(image, file.width, file.height, kMpgBits, __LINE__, "FF_MPG.MpgImgLoad.ih");
        if (!MemIsTracked(image.pixels)) MonAbort();
        // The end flag tells whether the last seek or decode found its frame.
        if (n == 0 || n == file.current + 1) {
            file.endFlag = mpeg::GetMPEGFrame(file.video, image.Data()) ? 0 : -1;
            file.current += 1;
            return;
        }
        if ((flags & kMpgContinue) && n == file.current) MonAbort();
        if (!mpeg::SeekMPEG(file.video, n - 1)) {
            file.endFlag = -1;
            return;
        }
        file.current = n;
        file.endFlag = mpeg::GetMPEGFrame(file.video, image.Data()) ? 0 : -1;
    });
}

void MpgImgRewind(MpgFile&) {
    MonProc("FF_MPG.MpgImgRewind", [] {});
}

void MpgSndSeek(MpgFile& file, int32_t frame) {
    MonProc("FF_MPG.MpgSndSeek", [&] {
        if (!file.audioOpen || !mpeg::mpg_audio_seek(file.audio, frame))
            MonFail(kMonGroupMovie, kMovieEndReached, __LINE__);
        file.audioPosition = frame;
    });
}

void MpgSndLoad(MpgFile& file, SndRec& sound, int32_t start, int32_t flags, int32_t count) {
    MonProc("FF_MPG.MpgSndLoad", [&] {
        sound.frames = 0;
        if (!file.audioOpen || count <= 0) MonAbort();
        if (!(flags & kMpgContinue) || start != file.audioPosition) MpgSndSeek(file, start);
        const int64_t bytes = int64_t(count) * file.soundFormat.blockAlign;
        if (bytes <= 0 || bytes > kMemMaxBlockSize) MonFail(kMonGroupMemory, kMemInvalidRequest, __LINE__);
        _sndalloc_(sound, bytes, __LINE__, "FF_MPG.MpgSndLoad.snd");
        const int32_t got = mpeg::mpg_audio_read(file.audio, sound.samples.get(), count);
        sound.frames = std::max(got, 0);
        file.audioPosition += sound.frames;
        sound.format = file.soundFormat;
    });
}

int32_t MpgFrameRateCode(double rate) {
    rate = std::max(rate, 24.0);
    int32_t code = 1;
    for (int32_t c = 1; c <= 8; ++c)
        if (FmtSettings.mpegFrameRates[c - 1] < rate) code = c;
    return code;
}

double MpgLegalFps(double rate) { return FmtSettings.mpegFrameRates[MpgFrameRateCode(rate)]; }

bool MpaLegalFormat(const WaveFormat& source, WaveFormat& out, bool stereo) {
    out = source;
    const int32_t* rates = FmtSettings.mpaSampleRates;
    out.samplesPerSec = uint32_t(rates[0]);
    if (uint32_t(rates[0]) < source.samplesPerSec) out.samplesPerSec = uint32_t(rates[1]);
    if (uint32_t(rates[1]) < source.samplesPerSec) out.samplesPerSec = uint32_t(rates[2]);
    out.bitsPerSample = kMpgSoundBits;
    if (stereo) out.channels = 2;
    return SndCheckFormat(out);
}

}  // namespace pelta
