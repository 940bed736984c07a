/*
 * Reads and writes MPEG movies over two codec libraries, one for scanning, decoding, audio and one
 * kind of video encoding, the other an encoder that fetches its pictures through a hook. A reader
 * is scanned first, and the scan's findings in gLastScan fill the record that the load and seek
 * calls use. A writer opens no file until its first picture or sound: the first stream goes
 * straight to the output name, a second one to a temporary file, and closing multiplexes the two.
 * Failures travel through the Mon error frames, whose cleanups remove unfinished files.
 */
#include "FF_MPG.h"

#include "Errors.h"
#include "FFBasic.h"
#include "mpeg.h"
#include "mpeg2enc.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace pelta {

namespace {

// ScanAdapterProc copies whole records between the two types with memcpy, so a field added to one
// has to be added at the same place in the other.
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
    // The host is shown the library's percent times scale plus offset. With scale 0.4, 50 percent
    // of the first pass shows as 20, and of a later pass, where offset is 40, as 60.
    double scale = 1.0;
    double offset = 0.0;
    // The first nonzero pass number seen; 0 means that none has come yet.
    int32_t firstPass = 0;
    // Once set it stays set, so Scan can tell a host's stop from a codec call that merely failed.
    bool aborted = false;
};

// The host is called without a null check: the callers install this procedure only when they were
// given a host procedure.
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
    // The library gets its own percent back, not the rescaled one, and data must point to the
    // adapter again because the next call finds its state there.
    record->percent = percent;
    record->data = state;
}

// What the last scan found, for the reader opened after it.
struct LastScan {
    int32_t width = 0, height = 0, bitsPerPixel = 0, frames = 0, rateCode = 0, mpeg2 = 0, audio = 0;
};
// Each scan that gets past its video pass overwrites this, so it has to be read directly after the
// scan it belongs to, as MpgOpen does. A scan stopped during the video pass leaves the earlier
// values.
LastScan gLastScan;

// Codes outside the table are moved to its nearest end, so 12 reads entry 8 and -1 reads entry 0.
double TableRate(int32_t code) { return FmtSettings.mpegFrameRates[std::clamp(code, 0, 8)]; }

// MpgInfo without its own frame: false when the host stopped the scan.
bool Scan(const std::string& name, MediaInfo& info, MpgScanProc progress, void* data) {
    // Starting from a default record means that whatever is not found below keeps its default,
    // with the flags for video and audio unset.
    info = MediaInfo{};
    info.fileSize = FileSizeEx(name);
    mpeg::MOSLErrorFuncSet(error_handler_);
    ScanAdapter adapter;
    adapter.host = progress;
    adapter.hostData = data;
    const int type = mpeg::mpg_get_type(name.c_str());
    // A multiplexed file is also scanned for its audio, so the video passes get only part of the
    // host's range.
    if (type == mpeg::kTypeMultiplexed) adapter.scale = 0.4;
    const mpeg::ProgressProc proc = progress ? ScanAdapterProc : nullptr;

    int width = 0, height = 0, frames = 0, code = 0, bitRate = 0, mpeg2 = 0, audio = 0, result = 0;
    // The quiet frame lets a codec error come back here to be tested with MonNoError, so a file
    // without usable video still gets its audio scan.
    MonProcQuiet("FF_MPG.GetMPEGInfo", [&] {
        result = mpeg::GetMPEGInfo(name.c_str(), &width, &height, &frames, &code, &bitRate, &mpeg2, &audio, proc,
                                   &adapter);
    });
    if (adapter.aborted) return false;
    const bool video = result && MonNoError() && width >= 1 && height >= 1 && frames >= 1;
    gLastScan = LastScan{};
    if (video) {
        // The rate changes from bits to bytes per second: 1150000 becomes 143750. At 8000 or less
        // the field keeps its default, and the audio rate below is then not added either.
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
    // Only a file whose video was accepted and that reported no audio skips the audio scan.
    // Without video the scan always goes on, since the file may hold sound alone.
    if (video && !audio) return true;

    if (type == mpeg::kTypeMultiplexed) {
        // While the pass number leaves offset alone, 50 percent of the audio scan shows as 85.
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
        // A rate of 0 kbps clears the total, as a sum without the sound would be too low.
        // Otherwise 224 kbps adds 28000 bytes per second to a video rate already found.
        if (a.kbps == 0)
            info.dataRate = 0;
        else if (info.dataRate > 0)
            info.dataRate += a.kbps * 1000 / 8;
        SndMakeFormat(info.pcmWaveFormat, a.sampleRate, a.channels, a.bitsPerSample);
        info.fileWaveFormat = info.pcmWaveFormat;
        info.sampleFrames = a.totalFrames;
        info.hasAudio = -1;
        // The layer is clamped before it is used as an index, so an unexpected number cannot read
        // outside the array; layer 2 without the LSF flag gives "MPEG-1, Layer-II".
        static const char* const kLayers[3] = {"-I", "-II", "-III (MP3)"};
        info.audioCodec = std::string(a.lsf ? "MPEG-2 LSF, " : "MPEG-1, ") + "Layer" +
                          kLayers[std::clamp(a.layer, 1, 3) - 1];
        // Layer 1 sound is reported as present but not as readable, and MpgOpen therefore does not
        // open it.
        if (a.totalFrames >= 1 && (a.layer == 2 || a.layer == 3)) info.audioReadable = -1;
    }
    // True means only that the host did not stop the scan; whether anything was found has to be
    // read from the flags in info.
    return true;
}

constexpr double kMaxVideoBitRate = 104857200;

// The writer whose window the MPEG-2 encoder's picture hook serves.
MpgFile* gEncodingWriter = nullptr;

// A new empty file beside the output, made exclusively: prefix, thread,
// counter and a random part. Movie code 8 when none can be made.
std::string MakeTempBeside(const std::string& output, const char* prefix, int32_t& counter) {
    // The directory part is kept, so "out/a.mpg" gives a name under "out/". Being in the same
    // directory lets MpgMultiPlex finish with a plain rename.
    const size_t slash = output.rfind('/');
    std::string name = (slash == std::string::npos ? std::string() : output.substr(0, slash + 1)) + prefix +
                       std::to_string(::gettid()) + "-" + std::to_string(counter++) + "-XXXXXX.$$$";
    // mkstemps writes the random part into the name itself, so it needs a writable copy with a
    // terminating zero.
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    // The 4 is the length of the ".$$$" suffix that follows the six X characters. The file stays
    // behind empty after the close, which keeps the name taken until the encoder opens it.
    const int fd = ::mkstemps(buffer.data(), 4);
    if (fd < 0) MonFail(kMonGroupMovie, kMovieCreateFault, __LINE__);
    ::close(fd);
    return buffer.data();
}

// The process's file mode mask, read without changing it (umask() would change
// it for every thread for a moment); 022 when it cannot be read.
mode_t CurrentUmask() {
    std::FILE* status = std::fopen("/proc/self/status", "re");
    unsigned mask = 022;
    if (status) {
        char line[256];
        // The value is read as octal: with a mask of 0022 MpgMultiPlex gives its result mode 0644.
        // If no line matches, the default stays.
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
        std::fclose(status);
    }
    return mode_t(mask);
}

// An empty name stands for a stream that never got a file. The result of unlink is ignored, so
// removing a name twice does no harm.
void RemoveFile(const std::string& name) {
    if (!name.empty()) ::unlink(name.c_str());
}

// The output name is the first stream's file; a file already there goes first.
std::string StreamFileName(MpgFile& file, bool otherOpen, const char* prefix, int32_t& counter) {
    // A movie with one stream is thus complete under its own name without multiplexing. The second
    // stream must not touch outputName, because the first is being written there.
    if (otherOpen) return MakeTempBeside(file.outputName, prefix, counter);
    RemoveFile(file.outputName);
    return file.outputName;
}

void FreeSlots(MpgFile& file) {
    for (MpgFrameSlot& slot : file.slots) {
        ImgFree(slot.image);
        // Picture numbers are not negative, so -1 keeps GetImgPtr_ from matching an emptied slot.
        slot.number = -1;
    }
    file.slotsFilled = 0;
}

// Copies a prepared picture into a slot of the window.
void FillSlot(MpgFile& file, int32_t slot, const Qimg& image, int32_t number) {
    // The slot needs its own copy of the pixels: the encoder may ask for the picture during a
    // later save, when the caller's image and the FFInit record are no longer available.
    MpgFrameSlot& s = file.slots[slot];
    _imgalloc_(s.image, image.width, image.height, image.bitsPerPixel, __LINE__, "FF_MPG.MpgImgSave.slot");
    if (!MemIsTracked(s.image.pixels)) MonAbort();
    std::memcpy(s.image.Data(), image.Data(), size_t(image.size));
    s.number = number;
}

// Starts the video stream at the first picture.
void OpenVideoWriter(MpgFile& file, const Qimg& image) {
    mpeg::MOSLErrorFuncSet(error_handler_);
    mpeg2enc::EncErrorFuncSet(error_handler_);
    // The hook receives only a picture number and no file, so the writer it serves is kept in
    // gEncodingWriter, set before the encoder is created.
    mpeg2enc::EncImageFuncSet(GetImgPtr_);
    gEncodingWriter = &file;
    // Codecs 2 to 4 use the encoder that fetches pictures from the slots; for other codecs each
    // picture is handed over directly in MpgImgSave.
    file.encoderPath = file.codec >= 2 && file.codec <= 4 ? -1 : 0;
    file.videoName = StreamFileName(file, file.audioWriterOpen, "mpv-", FmtSettings.mpegVideoTempCount);
    const double rate = FmtSettings.mpegVideoBitRate;
    if (file.encoderPath) {
        mpeg2enc::EncParams params;
        params.width = image.width;
        params.height = image.height;
        params.frameRateCode = file.frameRateCode;
        params.codec = file.codec;
        params.bitRate = int32_t(rate);
        if (!mpeg2enc::CreateMPEG(&file.encoder, file.videoName.c_str(), &params))
            MonFail(kMonGroupMovie, kMovieCreateFault, __LINE__);
    } else {
        file.videoWriter =
            mpeg::mpg_video_create(file.videoName.c_str(), image.width, image.height, file.frameRate, file.codec);
        if (!file.videoWriter) MonFail(kMonGroupMovie, kMovieCreateFault, __LINE__);
        // The bit rate is passed on only when it differs from the one assumed for the codec: with
        // codec 1 a setting of 1150000 makes no call.
        const double libraryDefault = file.codec == 1 ? 1150000 : 1700000;
        if (rate != libraryDefault) mpeg::mpg_video_set_bitrate(file.videoWriter, int32_t(rate));
    }
    file.width = image.width;
    file.height = image.height;
    file.bytesPerPixel = kMpgBits / 8;
    file.bitsPerPixel = kMpgBits;
    // This is set last, because the cleanup in MpgImgSave takes an unset flag as the sign that
    // videoName is a leftover to remove.
    file.videoWriterOpen = -1;
}

// Runs one finishing step of a writer in a quiet frame; the first failure of
// the steps is kept in failure.
struct Failure {
    // Group 0 means that no step has failed so far.
    int32_t group = 0, code = 0;
    std::string text;
};
template <class Step>
void FinishStep(const char* name, Failure& failure, Step&& step) {
    // An error does not leave this function, so the remaining handles still get closed;
    // CloseWriters raises the kept one at its end.
    MonProcQuiet(name, std::forward<Step>(step));
    if (!MonNoError() && failure.group == 0)
        failure = Failure{MonGetErrorGroup(), MonGetErrorCode(), MonLastErrorText()};
}

// Finishes both streams and packs them; the record's writer handles are gone
// afterwards whatever happens. A stream that could not be finished leaves no
// output and no temporary file behind.
void CloseWriters(MpgFile& file) {
    Failure failure;
    if (file.encoder) {
        // The window's pictures are encoded; the first failure ends the loop.
        FinishStep("FF_MPG.MpgClose.flush", failure, [&] {
            // Saving encodes one picture for each one that arrives after the window is full, so
            // exactly slotsFilled are still due. With a window of S slots and N > S pictures, N -
            // S were encoded while saving and S follow here.
            for (int32_t i = 0; i < file.slotsFilled; ++i)
                if (!mpeg2enc::PutMPEGFrame(file.encoder)) {
                    // When the hook or the codec has already raised an error, that more exact one
                    // is kept.
                    if (MonNoError()) MonError(kMonGroupMovie, kMovieWriteFault, __LINE__);
                    MonAbort();
                }
        });
        // The handle leaves the record before it is closed, so a failing close cannot lead to a
        // second one.
        mpeg2enc::Encoder* encoder = std::exchange(file.encoder, nullptr);
        FinishStep("FF_MPG.CloseMPEGEnc", failure, [&] {
            if (!mpeg2enc::CloseMPEGEnc(encoder)) MonFail(kMonGroupMovie, kMovieWriteFault, __LINE__);
        });
        // The slots are freed only after the encoder is closed, as it reads its pictures from
        // them.
        FreeSlots(file);
    } else if (file.videoWriter) {
        mpeg::VideoWriter* writer = std::exchange(file.videoWriter, nullptr);
        FinishStep("FF_MPG.mpg_video_close", failure, [&] {
            if (!mpeg::mpg_video_close(writer)) MonFail(kMonGroupMovie, kMovieWriteFault, __LINE__);
        });
    }
    if (gEncodingWriter == &file) gEncodingWriter = nullptr;
    if (file.audioWriter) {
        mpeg::AudioWriter* writer = std::exchange(file.audioWriter, nullptr);
        FinishStep("FF_MPG.mpgenc_audio_close", failure, [&] {
            if (!mpeg::mpgenc_audio_close(writer)) MonFail(kMonGroupMovie, kMovieWriteFault, __LINE__);
        });
    }
    // One failed stream discards both, along with the output, because half a movie must not look
    // finished. The error is raised from the saved copy after the files are gone.
    if (failure.group != 0) {
        RemoveFile(file.videoName);
        RemoveFile(file.audioName);
        RemoveFile(file.outputName);
        MonErrorEx(failure.group, failure.code, failure.text.c_str(), __LINE__);
    }
    // With both streams open, one of the two names is outputName itself, and MpgMultiPlex has to
    // cope with that. With one stream the output is already complete.
    if (file.videoWriterOpen && file.audioWriterOpen)
        MpgMultiPlex(file.outputName, file.videoName, file.audioName, file.codec, true);
}

void CloseReaders(MpgFile& file) {
    if (file.video) mpeg::CloseMPEG(file.video);
    if (file.audio) mpeg::mpg_audio_close(file.audio);
    // Cleared handles make a second call harmless, and also a call on a record that never opened
    // anything.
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
            // This has to follow the call, since Scan resets info when it starts.
            info.scanCancelled = -1;
            MonAbort();
        }
    });
}

void MpgOpen(MpgFile& file, const std::string& name, int32_t third, MpgScanProc progress, void* data) {
    MonProc("FF_MPG.MpgOpen", [&] {
        // Handles still held by the record are overwritten here, not closed, so a record in use
        // has to go through MpgClose first.
        file = MpgFile{};
        // Set before the first reader is opened, so that a failure in the audio part also closes
        // the video reader.
        MonSetCleanup([&file] { CloseReaders(file); });
        mpeg::MOSLErrorFuncSet(error_handler_);
        MediaInfo info;
        // A scan stopped by the host ends in the same open error as a file that cannot be read.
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
            // Rounds up to whole bytes: 24 bits give (24 + 7) / 8 = 3.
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
            // Both open flags are set only after their reader is ready; the load and seek calls
            // test them before they use a handle.
            file.audioOpen = -1;
        }
    });
}

void MpgClose(MpgFile& file) {
    MonProc("FF_MPG.MpgClose", [&] {
        // The record is cleared however the close ends.
        MonSetCleanup([&file] {
            FreeSlots(file);
            file = MpgFile{};
        });
        if (file.writer)
            CloseWriters(file);
        else
            CloseReaders(file);
        FreeSlots(file);
        file = MpgFile{};
    });
}

void MpgCreate(MpgFile& file, const std::string& name, double& rate, int32_t count) {
    MonProc("FF_MPG.MpgCreate", [&] {
        FreeSlots(file);
        file = MpgFile{};
        // Only the record is prepared here. The name is not touched until the first picture or
        // sound is saved, so a movie that never gets one leaves an existing file alone.
        file.writer = -1;
        file.outputName = name;
        // Without expected pictures no frame rate is chosen, and the caller's rate stays as it
        // was.
        if (count <= 0) return;
        file.frameCount = count;
        file.codec = FmtSettings.mpegCodec;
        file.frameRateCode = MpgFrameRateCode(rate);
        file.frameRate = FmtSettings.mpegFrameRates[file.frameRateCode];
        // The caller gets back the table rate that will really be written, which may differ from
        // the one asked for.
        rate = file.frameRate;
        file.lastSlot = 0;
        file.slotsFilled = 0;
    });
}

void MpgImgSave(MpgFile& file, Qimg& image) {
    MonProc("FF_MPG.MpgImgSave", [&] {
        if (!file.writer) MonAbort();
        FFWriteRec rec;
        // A stream that could not be started leaves no file.
        MonSetCleanup([&rec, &file] {
            FFDone(rec);
            if (!file.videoWriterOpen) RemoveFile(std::exchange(file.videoName, std::string()));
        });
        FFInit(kFmtMpeg, rec, &image, 16);
        // This may be a converted picture owned by rec, so it is used only until FFDone.
        const Qimg& picture = *rec.image;
        if (!file.videoWriterOpen) OpenVideoWriter(file, picture);
        // The encoders take one picture size for the whole stream.
        if (picture.width != file.width || picture.height != file.height || picture.bitsPerPixel != kMpgBits)
            MonFail(kMonGroupMovie, kMovieWriteFault, __LINE__);
        const int32_t number = file.current;
        if (file.encoderPath) {
            // Until the window is full, pictures are only stored and counted; the encoder can then
            // fetch several of them by number, in the order it needs.
            if (file.slotsFilled < kMpgSlots) {
                FillSlot(file, file.slotsFilled, picture, number);
                file.slotsFilled += 1;
                file.knownFrames += 1;
                mpeg2enc::SetNumFramesMPEG(file.encoder, file.knownFrames);
            } else {
                // The count is raised before encoding, so the encoder already knows that the
                // stream goes on after the pictures in the window.
                file.knownFrames += 1;
                mpeg2enc::SetNumFramesMPEG(file.encoder, file.knownFrames);
                if (!mpeg2enc::PutMPEGFrame(file.encoder)) {
                    if (MonNoError()) MonError(kMonGroupMovie, kMovieWriteFault, __LINE__);
                    MonAbort();
                }
                // PutMPEGFrame made the hook set lastSlot to the slot it served last, and the new
                // picture replaces that one. If number 4 in slot 4 was asked for last, the new
                // picture goes into slot 4.
                FillSlot(file, file.lastSlot, picture, number);
            }
        } else if (!mpeg::mpg_video_write(file.videoWriter, picture.Data())) {
            MonFail(kMonGroupMovie, kMovieWriteFault, __LINE__);
        }
        // Counted only once the picture is stored or written, so a failed save does not use up a
        // number.
        file.current += 1;
        // The cleanup is dropped first so that FFDone does not run twice for the same record.
        MonSetCleanup(nullptr);
        FFDone(rec);
    });
}

void MpgSndSave(MpgFile& file, const SndRec& sound) {
    MonProc("FF_MPG.MpgSndSave", [&] {
        if (!file.writer) MonAbort();
        // A stream that could not be started leaves no file.
        MonSetCleanup([&file] {
            if (!file.audioWriterOpen) RemoveFile(std::exchange(file.audioName, std::string()));
        });
        if (!file.audioWriterOpen) {
            mpeg::MOSLErrorFuncSet(error_handler_);
            // The encoder takes 16-bit samples.
            if (sound.format.bitsPerSample != kMpgSoundBits) MonFail(kMonGroupMovie, kMovieCreateFault, __LINE__);
            file.audioName = StreamFileName(file, file.videoWriterOpen, "mpa-", FmtSettings.mpegAudioTempCount);
            file.audioWriter = mpeg::mpgenc_audio_create(file.audioName.c_str(), int32_t(sound.format.samplesPerSec),
                                                         sound.format.channels);
            if (!file.audioWriter) MonFail(kMonGroupMovie, kMovieCreateFault, __LINE__);
            // The setting is in kilobits and the encoder takes bits: 224 becomes 224000.
            mpeg::mpgenc_audio_set_bitrate(file.audioWriter, FmtSettings.mpaBitRate * 1000);
            // The first sound's format becomes the reference for the check below, which later
            // sounds have to pass.
            file.soundFormat = sound.format;
            file.audioWriterOpen = -1;
        }
        // Every sound of the stream has its first sound's format, and holds
        // the samples it counts.
        if (sound.format.samplesPerSec != file.soundFormat.samplesPerSec ||
            sound.format.channels != file.soundFormat.channels ||
            sound.format.bitsPerSample != file.soundFormat.bitsPerSample || sound.frames < 0 ||
            int64_t(sound.frames) * file.soundFormat.blockAlign > sound.allocated)
            MonFail(kMonGroupMovie, kMovieWriteFault, __LINE__);
        // A sound without samples is accepted: it can open the stream but writes nothing to it.
        if (sound.frames > 0 && !mpeg::mpgenc_audio_write(file.audioWriter, sound.samples.get(), sound.frames))
            MonFail(kMonGroupMovie, kMovieWriteFault, __LINE__);
        file.audioPosition += sound.frames;
    });
}

bool MpgMultiPlex(const std::string& output, const std::string& video, const std::string& audio, int32_t codec,
                  bool deleteSources) {
    bool result = true;
    MonProc("FF_MPG.MpgMultiPlex", [&] {
        mpeg::MOSLErrorFuncSet(error_handler_);
        // The output name can also be one of the two sources, so the result is built in a separate
        // file and moved there at the end.
        const std::string temp = MakeTempBeside(output, "mplex-", FmtSettings.multiplexTempCount);
        const auto removeSources = [&] {
            if (!deleteSources) return;
            RemoveFile(video);
            RemoveFile(audio);
        };
        // A failed multiplex (the codec library's error hook raises too) leaves no output.
        MonSetCleanup([&, temp] {
            // The cleanup can run after the body has been left, so it holds its own copy of temp;
            // result lives outside the body.
            result = false;
            removeSources();
            RemoveFile(temp);
            RemoveFile(output);
        });
        // The result gets the mode a newly created output would have.
        ::chmod(temp.c_str(), 0666 & ~CurrentUmask());
        if (!mpeg::mpg_mplex(temp.c_str(), video.c_str(), audio.c_str(), 0, codec))
            MonFail(kMonGroupMovie, kMovieCreateFault, __LINE__);
        // The sources go before the rename. If one of them is the output name, removing it
        // afterwards would delete the finished movie.
        removeSources();
        if (std::rename(temp.c_str(), output.c_str()) != 0) MonFail(kMonGroupMovie, kMovieCreateFault, __LINE__);
        MonSetCleanup(nullptr);
    });
    return result;
}

void GetImgPtr_(int32_t number, const uint8_t** pixels) {
    *pixels = nullptr;
    if (MpgFile* file = gEncodingWriter)
        for (int32_t i = 0; i < kMpgSlots; ++i)
            if (file->slots[i].number == number && ImgIsAllocated(file->slots[i].image)) {
                // MpgImgSave reuses this slot for its next picture, so the last request before
                // PutMPEGFrame returns decides which picture is given up.
                file->lastSlot = i;
                *pixels = file->slots[i].image.Data();
                return;
            }
    // No slot holds the number; the encoder sees a null pointer and the error is left for the
    // caller of PutMPEGFrame.
    MonError(kMonGroupMovie, kMovieCompressFault, __LINE__);
}

int32_t MpgBitRate(int32_t kbps) {
    if (kbps != K_AUTO)
        FmtSettings.mpegVideoBitRate = std::clamp(double(kbps) * 1000, 0.0, kMaxVideoBitRate);
    // The setting is kept in bits per second and reported in kilobits: asking for 200000 stores
    // the limit of 104857200 and returns 104857.
    return int32_t(std::lround(FmtSettings.mpegVideoBitRate / 1000));
}

int32_t MpaBitRate(int32_t kbps) { return FmtSettingInt(FmtSettings.mpaBitRate, kbps, 32, 384); }

// MpgCreate copies the value into the record, so a change affects writers created later, not one
// already in use.
void MpgSetCodec(int32_t codec) { FmtSettings.mpegCodec = codec; }

void MpgImgLoad(MpgFile& file, Qimg& image, int32_t n, int32_t flags) {
    MonProc("FF_MPG.MpgImgLoad", [&] {
        // Frames count from 1 and 0 asks for the next one; 0 and frameCount are both allowed.
        if (n < 0 || n > file.frameCount) MonFail(kMonGroupMovie, kMovieInvalidFormat, __LINE__);
        if (!file.videoOpen) MonFail(kMonGroupMovie, kMovieInvalidFormat, __LINE__);
        if (ImgByteSize(file.width, file.height, kMpgBits) < 0) MonFail(kMonGroupMemory, kMemInvalidRequest, __LINE__);
        _imgalloc_(image, file.width, file.height, kMpgBits, __LINE__, "FF_MPG.MpgImgLoad.ih");
        if (!MemIsTracked(image.pixels)) MonAbort();
        // The end flag tells whether the last seek or decode found its frame.
        if (n == 0 || n == file.current + 1) {
            // The decoder already stands at this frame, so no seek is needed. A frame that cannot
            // be decoded sets endFlag and raises no error by itself, and the position moves on all
            // the same.
            file.endFlag = mpeg::GetMPEGFrame(file.video, image.Data()) ? 0 : -1;
            file.current += 1;
            return;
        }
        if ((flags & kMpgContinue) && n == file.current) MonAbort();
        // The library counts from 0, so frame 10 is sought as 9. When the seek fails, current
        // keeps its old value.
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
        // Without an open reader the seek is not attempted, and both cases give the end-reached
        // error. The position is updated only after a seek that worked.
        if (!file.audioOpen || !mpeg::mpg_audio_seek(file.audio, frame))
            MonFail(kMonGroupMovie, kMovieEndReached, __LINE__);
        file.audioPosition = frame;
    });
}

void MpgSndLoad(MpgFile& file, SndRec& sound, int32_t start, int32_t flags, int32_t count) {
    MonProc("FF_MPG.MpgSndLoad", [&] {
        // Cleared first, so a call that ends early hands back a sound with no samples.
        sound.frames = 0;
        if (!file.audioOpen || count <= 0) MonAbort();
        // Reading on without a seek needs both the flag and a start equal to the position after
        // the last read.
        if (!(flags & kMpgContinue) || start != file.audioPosition) MpgSndSeek(file, start);
        // Computed in 64 bits so that a large count is refused below and does not wrap; 1000
        // frames of 4 bytes give 4000.
        const int64_t bytes = int64_t(count) * file.soundFormat.blockAlign;
        if (bytes <= 0 || bytes > kMemMaxBlockSize) MonFail(kMonGroupMemory, kMemInvalidRequest, __LINE__);
        _sndalloc_(sound, bytes, __LINE__, "FF_MPG.MpgSndLoad.snd");
        const int32_t got = mpeg::mpg_audio_read(file.audio, sound.samples.get(), count);
        // A negative result counts as nothing read, and a short read near the end moves the
        // position only by what arrived.
        sound.frames = std::max(got, 0);
        file.audioPosition += sound.frames;
        sound.format = file.soundFormat;
    });
}

int32_t MpgFrameRateCode(double rate) {
    // Rates below 24 are treated as 24. The loop needs the table in ascending order and ends at
    // the first entry not below the rate: with entries 2 and 3 at 24 and 25, a rate of 24.5 gives
    // code 3. Rates above the table give 8.
    rate = std::max(rate, 24.0);
    int32_t code = 1;
    for (int32_t c = 1; c <= 8; ++c)
        if (FmtSettings.mpegFrameRates[c - 1] < rate) code = c;
    return code;
}

double MpgLegalFps(double rate) { return FmtSettings.mpegFrameRates[MpgFrameRateCode(rate)]; }

bool MpaLegalFormat(const WaveFormat& source, WaveFormat& out, bool stereo) {
    out = source;
    // With ascending rates this picks the lowest one that is not below the source, or else the
    // highest. For 32000, 44100 and 48000, a source of 22050 gives 32000 and 96000 gives 48000.
    // source is still read after out has changed, so the two must be separate records.
    const int32_t* rates = FmtSettings.mpaSampleRates;
    out.samplesPerSec = uint32_t(rates[0]);
    if (uint32_t(rates[0]) < source.samplesPerSec) out.samplesPerSec = uint32_t(rates[1]);
    if (uint32_t(rates[1]) < source.samplesPerSec) out.samplesPerSec = uint32_t(rates[2]);
    out.bitsPerSample = kMpgSoundBits;
    // Without the stereo request the source's channel count is kept, and SndCheckFormat has the
    // last word on the result.
    if (stereo) out.channels = 2;
    return SndCheckFormat(out);
}

}  // namespace pelta
