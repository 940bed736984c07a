// Unit PeltaMain: the exported functions of the C interface, and what the
// library does when it is loaded into and unloaded from a host.
#include "PeltaMain.h"

#include "Basic.h"
#include "Common.h"
#include "Conversion.h"
#include "Errors.h"
#include "FFBasic.h"
#include "FFSave.h"
#include "FF_GIF.h"
#include "FF_MPG.h"
#include "FF_OGG.h"
#include "PalOpt.h"
#include "SndBasic.h"
#include "SrcExports.h"
#include "UniIO.h"
#include "predict.h"
#include "Preferences.h"
#include "Translator.h"
#include "winutils.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstddef>
#include <filesystem>
#include <string>

// A host drives a whole conversion through these exports: it allocates a job, fills it with
// setters and callbacks, and calls PeltaConvert. ConvertBody settles the output settings and hands
// the conversion engine a set of trampolines, which pass each source block, picture, sound and
// progress report to the host's callbacks. The trampolines find the job through currentJob, and
// the palette work area is process-wide too, so one conversion can run at a time. The PeltaSrc
// exports have an effect only while a source callback runs. For 8-bit output the source is run
// twice, first to count colours and then to write.
static_assert(PELTA_K_AUTO == pelta::K_AUTO);
static_assert(PELTA_K_AUTO_FLOAT == pelta::K_AUTO_FLOAT);

// Hosts compiled separately read these records by fixed offsets. The checks stop the build when a
// field is added, widened or moved, before a host could read shifted values.
static_assert(sizeof(PeltaErrorRec) == 12);
static_assert(offsetof(PeltaErrorRec, detail1) == 4 && offsetof(PeltaErrorRec, detail2) == 8);

static_assert(sizeof(PeltaFileInfoRec) == 756);
static_assert(offsetof(PeltaFileInfoRec, formatName) == 264);
static_assert(offsetof(PeltaFileInfoRec, fileSize) == 392);
static_assert(offsetof(PeltaFileInfoRec, videoCodec) == 408);
static_assert(offsetof(PeltaFileInfoRec, frames) == 536);
static_assert(offsetof(PeltaFileInfoRec, videoSeconds) == 540);
static_assert(offsetof(PeltaFileInfoRec, framesPerSecond) == 556);
static_assert(offsetof(PeltaFileInfoRec, width) == 564);
static_assert(offsetof(PeltaFileInfoRec, bitsPerPixel) == 576);
static_assert(offsetof(PeltaFileInfoRec, audioCodec) == 588);
static_assert(offsetof(PeltaFileInfoRec, sampleFrames) == 716);
static_assert(offsetof(PeltaFileInfoRec, audioSeconds) == 720);
static_assert(offsetof(PeltaFileInfoRec, samplesPerSecond) == 736);
static_assert(offsetof(PeltaFileInfoRec, blockAlign) == 752);

// The last field starts at 208 and the size is 212, so the record ends right after its four bytes,
// without padding.
static_assert(sizeof(PeltaCodecInfo) == 212);
static_assert(offsetof(PeltaCodecInfo, codecName) == 20);
static_assert(offsetof(PeltaCodecInfo, qualityApplies) == 148);
static_assert(offsetof(PeltaCodecInfo, byteRateHighest) == 192);
static_assert(offsetof(PeltaCodecInfo, keyFrameHighest) == 208);

namespace pelta {

namespace {

// Unload, in the order the units finish: frames still open are reported, the
// translation table, the preference texts and the GIF scan cache go, the unload report lists and
// releases every block and file still registered while the trace can still take
// it, and last the units' own state is released (a host may unload the library
// and load it again).
void PeltaUnload() {
    MonFinalize();
    SrcHoldersRelease();
    TranRelease();
    PrefsRelease();
    GIFFreeCache();
    MemReport();
    UiHooksRelease();
    ErrorsRelease();
    BasicRelease();
}

// The destructor of this static object is the hook for unloading: it runs when the library is
// unloaded or the process ends. Statics defined further down in this file, such as gVideoSrcName,
// are destroyed before it, so PeltaUnload must not use them.
struct LibraryLifetime {
    ~LibraryLifetime() { PeltaUnload(); }
} gLifetime;

}  // namespace

}  // namespace pelta

// ---------------------------------------------------------------- exports

namespace pelta {

namespace {

// The job of the running conversion; the trampolines read it.
PeltaRec* currentJob = nullptr;
// Taken from the job when a conversion starts. A PeltaAssignProgress call made during the
// conversion therefore takes effect with the next one.
PeltaProgressFunc hostProgress = nullptr;
// File names given by PeltaSrcSetFile, kept to the end of the conversion.
std::string gVideoSrcName, gAudioSrcName;

void LogLine(const std::string& line) {
    if (PeltaLogCalls) TraceWriteLine(line);
}

std::string LogJob(const PeltaRec* job) { return LogFunc(job); }
std::string CodeText(int32_t code) { return LogInt(code); }

// The setters that store one value of the job as given.
template <class T>
void StoreExport(const char* name, PeltaRec* job, const char* arg, std::string value, T given, T PeltaRec::*field) {
    PlainExport(name, {{"mData", LogJob(job)}, {arg, std::move(value)}}, [&] { job->*field = given; });
}
// Function pointers are logged as addresses, hence the cast. A null pointer may be stored; it
// switches that callback off, since null is tested for before the callback is used.
template <class F>
void AssignExport(const char* name, PeltaRec* job, const char* arg, F given, F PeltaRec::*field) {
    StoreExport(name, job, arg, LogFunc(reinterpret_cast<const void*>(given)), given, field);
}

// A source export: writes fields of the block being described (nothing when
// no source callback runs).
template <class Body>
void SrcExport(const char* name, PeltaRec* job, const char* arg, std::string value, Body&& body) {
    PlainExport(name, {{"mData", LogJob(job)}, {arg, std::move(value)}}, [&] {
        if (job->srcBlock) body(*job->srcBlock);
    });
}

// Called at the start and end of a conversion and for each progress report of the engine. The last
// error is cleared first so that the host does not see an old one. The abort flag is tested after
// the callback, because that is where a host may call PeltaAbort, and also when no callback is
// set.
void CallUserProgress() {
    SetLastErrorRec(0);
    PeltaRec& job = *currentJob;
    if (hostProgress) {
        LogLine("    doneFrames=" + LogInt(job.doneFrames));
        LogLine("    doneSamples=" + LogInt(job.doneSamples));
        hostProgress(&job, job.status, job.doneFrames, job.doneSamples);
    }
    if (job.abortFlag) ConSetStop(2);
}

// Describes one source block: it is filled with defaults, the host's callback changes it through
// the PeltaSrc exports, and the outcome decides whether the source goes on. side is 1 for video
// and 2 for audio.
void SourceTrampoline(SrcBlock& block, int32_t side) {
    PeltaRec& job = *currentJob;
    if (job.abortFlag) {
        block.finished = -1;
        ConSetStop(2);
        return;
    }
    // From here on the PeltaSrc exports write into this block. The defaults are set before the
    // callback, so values of the previous block do not carry over.
    job.srcBlock = &block;
    block.data = nullptr;
    block.kind = K_AUTO;
    block.start = block.len = K_AUTO;
    block.startSeconds = block.lenSeconds = K_AUTO_FLOAT;
    block.repeat = 1;
    // A video block starts with the job's frame rate. PeltaSrcSetFile replaces it with
    // K_AUTO_FLOAT.
    block.fps = side == 1 ? job.fps : K_AUTO_FLOAT;
    block.direction = 1;
    block.seqLimit = 1;
    // PeltaSrcSetFile reads this to choose the holder of the file name.
    job.callingSource = side;
    PeltaAudioSourceFunc source = side == 1 ? job.videoSource : job.audioSource;
    if (side == 2) LogLine("    blockNum=" + LogInt(block.blockNum));
    if (source) source(&job, block.blockNum);
    if (side == 1) LogLine("    blockNum=" + LogInt(block.blockNum));
    // The block is described only while its callback runs.
    job.srcBlock = nullptr;
    // A skipped block keeps its number: after block 3 the callback is asked for 4, but after
    // skipping 3 it is asked for 3 again.
    if (block.kind != kSrcSkip) block.blockNum += 1;
    // A callback that names no source and does not skip leaves the kind at K_AUTO, which ends this
    // source.
    if (block.kind == K_AUTO) block.finished = -1;
}

void VideoSourceTrampoline(SrcBlock& block) { SourceTrampoline(block, 1); }
void AudioSourceTrampoline(SrcBlock& block) { SourceTrampoline(block, 2); }

// Takes a picture through resizing, the host's function, the size rules, depth conversion and the
// palette. Two buffers are used in turns: each step that makes a new picture writes to work and
// then swaps the pointers, so img is always the current one. A 24-bit picture that is resized and
// then mapped to a palette ends up in rec.input again.
void VideoFuncTrampoline(VideoFuncRec& rec) {
    SetLastErrorRec(0);
    PeltaRec& job = *currentJob;
    if (job.abortFlag) {
        ConSetStop(2);
        rec.result = nullptr;
        return;
    }
    Qimg* img = rec.input;
    Qimg* work = rec.work;
    // The destructor counts the frame on each way out below, also when the picture is dropped. The
    // host's function still sees the number before the increase, starting at 0. An aborted call
    // returns above and is not counted.
    struct CountFrame {
        PeltaRec& job;
        ~CountFrame() { job.curFrame += 1; }
    } count{job};
    // Done before the host's function so that it draws on a picture of the job's size.
    if (!job.keepSourceSize && (img->width != job.resX || img->height != job.resY)) {
        ImgResample(img, work, job.resX, job.resY);
        std::swap(img, work);
    }
    if (job.videoFunc) {
        job.curCall = &rec;
        job.callingSource = 1;
        job.videoFunc(&job, img, job.curFrame);
    }
    // The host's function may release the picture to drop the frame; nothing is then passed on.
    if (!ImgIsAllocated(*img)) {
        rec.result = nullptr;
        return;
    }
    // Tested again after the host's function, which may have changed the size, and because with
    // keepSourceSize no resizing was done above.
    if (job.forceCompatibility) {
        int32_t w = img->width, h = img->height;
        MakeCompatibleRes(w, h);
        if (w != img->width || h != img->height) {
            ImgResample(img, work, w, h);
            std::swap(img, work);
        }
    }
    // Depth 8 is left out because those pictures are made by the quantiser below, which needs the
    // full colours.
    if (job.bpp != 8 && img->bitsPerPixel != job.bpp) {
        ImgConvBpp(img, work, job.bpp);
        std::swap(img, work);
    }
    // Both passes go through the same steps up to here, so colours are counted on pictures
    // prepared just as those that are written. The first pass only counts; the second maps to the
    // finished palette. Changing a step for one status alone would make the palette fit other
    // pictures.
    if (job.status == kStatusPalette) {
        PalCountColors(*img);
    } else if (job.status == kStatusWriting && job.palettePass) {
        // Dithering types 1 and 2 are the light and heavy remap methods; other values fall back to
        // nearest colour.
        PalRemap(img, work, job.ditheringType == 1 || job.ditheringType == 2 ? job.ditheringType : 0);
        std::swap(img, work);
    }
    rec.result = img;
}

// Brings the sound to the job's format, lets the host's function change it and moves the sample
// position on.
void AudioFuncTrampoline(AudioFuncRec& rec) {
    SetLastErrorRec(0);
    PeltaRec& job = *currentJob;
    if (job.abortFlag) {
        ConSetStop(2);
        rec.result = nullptr;
        return;
    }
    SndRec* snd = rec.input;
    // Read before conversion and the host's function, both of which can change the number of
    // frames. The position therefore counts incoming frames: 1000 frames converted to 500 still
    // move it by 1000.
    const int32_t n = snd->frames;
    if (SndFormatDiffers(snd->format, job.waveFormat)) {
        SndConvert(*snd, *rec.work, job.waveFormat);
        snd = rec.work;
    }
    if (job.audioFunc) {
        job.curCall = &rec;
        job.callingSource = 2;
        job.audioFunc(&job, snd, job.curSample);
    }
    // An empty sound (a conversion of a few sample frames may give none, or the
    // host's function dropped them) writes nothing, and the pass still moves on.
    rec.result = snd;
    job.curSample += n;
    // Sets the last error anew after the host's function, from the library's own error state.
    SetLastErrorRec(MonNoError() ? 0 : PELTA_ERR_LIBRARY);
}

// The counters are copied into the job first, because CallUserProgress takes them from there and
// not from the record.
void ProgressTrampoline(ProgressRec& rec) {
    SetLastErrorRec(0);
    PeltaRec& job = *currentJob;
    job.doneFrames = rec.doneFrames;
    job.videoSeconds = rec.videoSeconds;
    job.doneSamples = rec.doneSamples;
    job.audioSeconds = rec.audioSeconds;
    CallUserProgress();
}

// action goes both ways: it is set to 1, which stands when the host has no error callback, and the
// callback may overwrite it.
void ErrorTrampoline(const std::string& path, int32_t& action) {
    PeltaRec& job = *currentJob;
    SetLastErrorRec(MonNoError() ? 0 : PELTA_ERR_LIBRARY);
    action = 1;
    if (job.error) {
        LogLine("    path=" + path);
        job.error(&job, path.c_str(), &action);
        LogLine("    action=" + LogInt(action));
    }
}

// Turns the host's wishes into settings the output can take and writes them back into the job,
// where the trampolines and ConvertBody read them. Size, frame rate and sound format are made
// legal first, since FFSavePrepare works from them. Failure is told through the last error code,
// which decides the result.
bool PrepareOutput(PeltaRec& job) {
    FFSaveSetFormat(job.videoSave, job.videoFmtID);
    FFSaveSetFormat(job.audioSave, job.audioFmtID);
    if (job.videoFmtID != K_AUTO) {
        if (job.forceCompatibility) MakeCompatibleRes(job.resX, job.resY);
        if (job.videoFmtID == kFmtMpeg) job.fps = MpgLegalFps(job.fps);
    }
    if (job.audioFmtID != K_AUTO) {
        // Starts as a copy so that formats without a rule of their own keep the job's sound format
        // unchanged.
        WaveFormat legal = job.waveFormat;
        if (job.audioFmtID == kFmtMpeg || job.audioFmtID == kFmtMpegAudio)
            MpaLegalFormat(job.waveFormat, legal, job.audioFmtID == kFmtMpeg);
        else if (job.audioFmtID == kFmtOgg)
            OggLegalFormat(job.waveFormat, legal);
        job.waveFormat = legal;
    } else if (job.videoFmtID != K_AUTO) {
        // Without a sound format the audio name is emptied, so ConStart gets no separate sound
        // file.
        job.audioName.clear();
    } else {
        // Neither name led to a format, so there is nothing to write. The rest still runs, but the
        // error code makes the result false.
        SetLastErrorRec(PELTA_ERR_INVALID_OUTPUT);
    }
    ConSetTruncateAudio(job.truncateAudio);
    WaveFormat waveOut = job.waveFormat;
    FFSavePrepare(job.videoSave, job.resX, job.resY, job.waveFormat, waveOut, job.audioSave, job.bpp);
    bool result = true;
    if (job.videoFmtID != K_AUTO && job.forceCompatibility) {
        // A prepared depth of 0 means that the codec refused these settings. The "cvid" codec is
        // then tried once, and only if that fails too is the output invalid. When a codec accepts,
        // the job takes over its depth, which may differ from the one asked for.
        if (job.videoSave.preparedBpp != 0) {
            job.bpp = job.videoSave.preparedBpp;
        } else {
            LogLine("    codec rejected for videoFF=" + LogInt(job.videoFmtID));
            FFSaveSetCodec(job.videoSave, int32_t(MakeFourCC('c', 'v', 'i', 'd')));
            FFSavePrepare(job.videoSave, job.resX, job.resY, job.waveFormat, waveOut, job.audioSave, job.bpp);
            if (job.videoSave.preparedBpp != 0)
                job.bpp = job.videoSave.preparedBpp;
            else
                SetLastErrorRec(PELTA_ERR_INVALID_OUTPUT);
        }
        // The codec may have settled on another size. The job must follow, as VideoFuncTrampoline
        // resizes to these values.
        if (job.videoSave.preparedWidth != job.resX) job.resX = job.videoSave.preparedWidth;
        if (job.videoSave.preparedHeight != job.resY) job.resY = job.videoSave.preparedHeight;
    }
    // Decided only now because the codec may have changed the depth: a job asked for 24 bits that
    // ends at 8 needs the palette pass, and the other way round does not.
    job.palettePass = job.bpp == 8 ? -1 : 0;
    return result && PeltaLastError.code == 0;
}

// Returns the code the output preparation set (0 or 1).
int32_t ConvertBody(PeltaRec& job) {
    // Declared outside the lambda so that it outlives it. It stays 0 when the host aborts before
    // preparation.
    int32_t prepared = 0;
    // Must be set before the first callback, since CallUserProgress and the trampolines read the
    // job from here.
    currentJob = &job;
    hostProgress = job.progress;
    // Cleared at the start, so an abort left from an earlier run does not stop this one.
    job.abortFlag = 0;
    job.status = kStatusPreparing;
    Predict_Init(job.videoPredictor);
    Predict_Init(job.audioPredictor);
    job.doneFrames = 0;
    job.videoSeconds = 0;
    job.doneSamples = 0;
    job.audioSeconds = 0;
    MonProcQuiet("PeltaMain.PeltaConvert", [&] {
        // Gives the host its first call while the status is still "preparing". An abort here ends
        // the conversion before any output is started.
        CallUserProgress();
        if (job.abortFlag) {
            ConDone();
            return;
        }
        const bool ready = PrepareOutput(job);
        // Saved at once, because the trampolines clear the last error while the passes run.
        prepared = PeltaLastError.code;
        if (ready) {
            // A side without a source gets null for both of its callbacks, so a video or audio
            // function alone has no effect.
            ConSetVideoSource(job.videoSource ? VideoSourceTrampoline : nullptr);
            ConSetVideoFunc(job.videoSource ? VideoFuncTrampoline : nullptr);
            ConSetAudioSource(job.audioSource ? AudioSourceTrampoline : nullptr);
            ConSetAudioFunc(job.audioSource ? AudioFuncTrampoline : nullptr);
            ConSetProgressError(ProgressTrampoline, ErrorTrampoline);
            ConSetFrameCount(job.expectedFrames);
            ConSetRate(job.keepDuration, job.fps);
            ConResult result;
            if (job.palettePass) {
                LogLine("  computing palette");
                // The histogram has to exist and be empty before the first picture is counted. It
                // then gathers colours over the whole pass, which gives one palette for the whole
                // movie.
                PalInit();
                PalClearVars();
                job.status = kStatusPalette;
                job.curFrame = 0;
                // Runs the source with empty output names; the status set above makes
                // VideoFuncTrampoline count colours.
                ConStart("", "", job.videoSave, result);
                // An aborted pass has seen only part of the pictures, so no palette is built from
                // it.
                if (!job.abortFlag) PalReduce(256);
            }
            if (!job.abortFlag) {
                LogLine("  writing to file");
                job.status = kStatusWriting;
                // The counters start again because the palette pass has already moved them, and
                // the host should see the same frame numbers in both passes.
                job.curFrame = 0;
                job.curSample = 0;
                // Withdraws a stop request still set from before, so that it cannot end the
                // writing pass.
                ConSetStop(0);
                ConStart(job.videoName, job.audioName, job.videoSave, result);
            }
            // Also reached after an abort, so the palette work area is given back either way.
            if (job.palettePass) PalDone();
            ConDone();
        }
    });
    // Set before the last progress call, so the host can tell from the status that the conversion
    // has ended.
    job.status = kStatusIdle;
    if (!MonNoError()) SetLastErrorRec(PELTA_ERR_LIBRARY);
    CallUserProgress();
    // The source blocks pointed into these strings, so they are emptied only after both passes are
    // over.
    gVideoSrcName.clear();
    gAudioSrcName.clear();
    SrcHoldersRelease();
    return prepared;
}

// Returns the extension with its dot, so "Movie.M2V" gives ".m2v". The cast is needed because
// tolower is undefined for negative values, which a plain char above 127 can have.
std::string LowerExt(const std::string& name) {
    std::string ext = std::filesystem::path(name).extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

}  // namespace

}  // namespace pelta

using namespace pelta;

extern "C" {

// The job belongs to the caller, who gives it back with PeltaFree.
PeltaJob* PeltaAlloc(void) {
    return PeltaExport<PeltaRec*>("PeltaMain.PeltaAlloc", nullptr, {}, [] {
        PeltaRec* job = new PeltaRec;
        ResetPeltaRec(*job);
        return job;
    });
}

void PeltaFree(PeltaJob* mData) {
    PlainExport("PeltaMain.PeltaFree", {{"mData", LogJob(mData)}}, [&] {
        // A null job is ignored. One whose status is not idle is kept, because the conversion
        // still works on it through currentJob.
        if (mData && mData->status == kStatusIdle) delete mData;
    });
}

void PeltaGetFileInfo(const char* filename, int32_t seqDetect, PeltaFileInfoRec* info, PeltaScanFunc scanCallback,
                      void* scanData) {
    PlainExport("PeltaMain.PeltaGetFileInfo",
                {{"filename", LogName(filename)}, {"seqDetect", LogInt(seqDetect)}, {"scanData", LogFunc(scanData)}},
                [&] {
                    UniInfoRec probe;
                    // The probe runs even when info is null, so a host can call this for the scan
                    // callback alone.
                    HostFileProbe(ShortName(filename), seqDetect, scanCallback, scanData, probe);
                    if (info) FillFileInfo(probe, *info);
                });
}

void PeltaSetOutputFile(PeltaJob* mData, const char* vid, const char* aud) {
    PlainExport("PeltaMain.PeltaSetOutputFile",
                {{"mData", LogJob(mData)}, {"vid", LogName(vid)}, {"aud", LogName(aud)}}, [&] {
                    PeltaRec& job = *mData;
                    job.videoName = ShortName(vid);
                    // The formats come from the names alone. One that leads to no format is stored
                    // as it is and judged later by PrepareOutput.
                    job.videoFmtID = _PeltaGetFileSaveID(job.videoName);
                    FFSaveSetFormat(job.videoSave, job.videoFmtID);
                    // Codec value 2 is the MPEG-2 entry of the codec list. It is chosen after the
                    // format is set and can still be replaced by a later PeltaSetCodec.
                    if (job.videoFmtID == kFmtMpeg && LowerExt(job.videoName) == ".m2v")
                        FFSaveSetCodec(job.videoSave, 2);
                    job.audioName = ShortName(aud);
                    job.audioFmtID = _PeltaGetFileSaveID(job.audioName);
                    FFSaveSetFormat(job.audioSave, job.audioFmtID);
                });
}

void PeltaSetFrameRate(PeltaJob* mData, double fps) {
    StoreExport("PeltaMain.PeltaSetFrameRate", mData, "fps", LogFloat(fps), fps, &PeltaRec::fps);
}

void PeltaSetKeepDuration(PeltaJob* mData, int32_t keepDuration) {
    StoreExport("PeltaMain.PeltaSetKeepDuration", mData,
                "keepDuration", LogBool(keepDuration), keepDuration, &PeltaRec::keepDuration);
}

void PeltaSetResolution(PeltaJob* mData, int32_t resX, int32_t resY) {
    PlainExport("PeltaMain.PeltaSetResolution",
                {{"mData", LogJob(mData)}, {"resX", LogInt(resX)}, {"resY", LogInt(resY)}}, [&] {
                    // The trampolines read the size for each picture, so a change during a
                    // conversion is ignored.
                    if (mData->status != kStatusIdle) return;
                    // Values outside 1 to 16000 are pulled to the nearest limit: 0 becomes 1 and
                    // 20000 becomes 16000.
                    mData->resX = std::clamp(resX, 1, 16000);
                    mData->resY = std::clamp(resY, 1, 16000);
                    // Without this VideoFuncTrampoline would skip the resizing and the new size
                    // would have no effect on pictures.
                    mData->keepSourceSize = 0;
                });
}

void PeltaSetBpp(PeltaJob* mData, int32_t bpp) {
    PlainExport("PeltaMain.PeltaSetBpp", {{"mData", LogJob(mData)}, {"bpp", LogInt(bpp)}}, [&] {
        // Other depths, or a call during a conversion, are ignored without an error: asking for 4
        // leaves the earlier depth.
        if (mData->status == kStatusIdle && (bpp == 8 || bpp == 15 || bpp == 16 || bpp == 24 || bpp == 32))
            mData->bpp = bpp;
    });
}

void PeltaSetDithering(PeltaJob* mData, int32_t ditheringType) {
    StoreExport("PeltaMain.PeltaSetDithering", mData,
                "ditheringType", LogInt(ditheringType), ditheringType, &PeltaRec::ditheringType);
}

void PeltaForceCompatibility(PeltaJob* mData, int32_t turnOn) {
    StoreExport("PeltaMain.PeltaForceCompatibility", mData,
                "turnOn", LogBool(turnOn), turnOn, &PeltaRec::forceCompatibility);
}

void PeltaSetAudioFormat(PeltaJob* mData, int32_t sampleRate, int32_t channels, int32_t bits) {
    PlainExport("PeltaMain.PeltaSetAudioFormat",
                {{"mData", LogJob(mData)},
                 {"sampleRate", LogInt(sampleRate)},
                 {"channels", LogInt(channels)},
                 {"bits", LogInt(bits)}},
                [&] { SndMakeFormat(mData->waveFormat, sampleRate, channels, bits); });
}

void PeltaTruncateAudioToVideo(PeltaJob* mData, int32_t truncateAudio) {
    StoreExport("PeltaMain.PeltaTruncateAudioToVideo", mData,
                "truncateAudio", LogBool(truncateAudio), truncateAudio, &PeltaRec::truncateAudio);
}

void PeltaAssignVideoSource(PeltaJob* mData, PeltaVideoSourceFunc funcPtr) {
    AssignExport("PeltaMain.PeltaAssignVideoSource", mData, "funcPtr", funcPtr, &PeltaRec::videoSource);
}

void PeltaAssignVideoFunc(PeltaJob* mData, PeltaVideoFunc funcName) {
    AssignExport("PeltaMain.PeltaAssignVideoFunc", mData, "funcName", funcName, &PeltaRec::videoFunc);
}

void PeltaAssignAudioSource(PeltaJob* mData, PeltaAudioSourceFunc funcPtr) {
    AssignExport("PeltaMain.PeltaAssignAudioSource", mData, "funcPtr", funcPtr, &PeltaRec::audioSource);
}

void PeltaAssignAudioFunc(PeltaJob* mData, PeltaAudioFunc funcName) {
    AssignExport("PeltaMain.PeltaAssignAudioFunc", mData, "funcName", funcName, &PeltaRec::audioFunc);
}

void PeltaAssignProgress(PeltaJob* mData, PeltaProgressFunc funcPtr) {
    AssignExport("PeltaMain.PeltaAssignProgress", mData, "funcPtr", funcPtr, &PeltaRec::progress);
}

void PeltaAssignError(PeltaJob* mData, PeltaErrorFunc funcPtr) {
    AssignExport("PeltaMain.PeltaAssignError", mData, "funcPtr", funcPtr, &PeltaRec::error);
}

int32_t PeltaConvert(PeltaJob* mData) {
    LogLine("===== PeltaConvert - Init =====");
    const int32_t code = PeltaExport<int32_t>(
        "PeltaMain.PeltaConvert", PELTA_ERR_UNEXPECTED, {{"mData", LogJob(mData)}},
        [&] {
            // The code is settled in steps: first what preparation reported, then a library error,
            // which replaces it, and an abort only when nothing else went wrong. The same value
            // goes into the last error, so both tell the host the same.
            int32_t result = ConvertBody(*mData);
            mData->status = kStatusIdle;
            if (!MonNoError()) result = PELTA_ERR_LIBRARY;
            if (result == 0 && mData->abortFlag) result = PELTA_ERR_ABORTED;
            PeltaLastError.code = result;
            return result;
        },
        CodeText);
    LogLine("===== PeltaConvert: Done =====");
    return code;
}

void PeltaAbort(PeltaJob* mData) {
    // Only raises a flag, which the trampolines and CallUserProgress test, so the conversion ends
    // at its next callback and not at once. Raised before PeltaConvert it has no effect, as
    // ConvertBody clears it.
    PlainExport("PeltaMain.PeltaAbort", {{"mData", LogJob(mData)}}, [&] { mData->abortFlag = -1; });
}

void PeltaSrcSetFile(PeltaJob* mData, const char* filename) {
    LogLine(std::string("PeltaSrcSetFile: ") + LogName(filename));
    PlainExport("PeltaMain.PeltaSrcSetFile", {{"mData", LogJob(mData)}, {"filename", LogName(filename)}}, [&] {
        SrcBlock* block = mData->srcBlock;
        if (!block) return;
        // The name is copied because the host's string may be gone after this call, while the
        // block keeps a bare pointer. Each side has one holder, so the pointer is good until the
        // next file of that side is set or the conversion ends.
        std::string& holder = mData->callingSource == 1 ? gVideoSrcName : gAudioSrcName;
        holder = filename ? filename : "";
        block->data = const_cast<char*>(holder.c_str());
        block->kind = kSrcFile;
        // Drops the job's frame rate that SourceTrampoline put in. PeltaSrcSetFrameRate must
        // therefore be called after this function; a rate set before it is lost.
        block->fps = K_AUTO_FLOAT;
    });
}

void PeltaSrcSetFrameRate(PeltaJob* mData, double fps) {
    SrcExport("PeltaMain.PeltaSrcSetFrameRate", mData, "fps", LogFloat(fps), [&](SrcBlock& b) { b.fps = fps; });
}

void PeltaSrcSetDirection(PeltaJob* mData, int32_t direction) {
    SrcExport("PeltaMain.PeltaSrcSetDirection", mData, "direction", LogInt(direction),
              [&](SrcBlock& b) { b.direction = direction; });
}

void PeltaSrcSetStart(PeltaJob* mData, int32_t quant) {
    // The host counts from 0 and the block from 1, so the first frame or sample 0 is stored as 1.
    // The length is a plain count and is not shifted.
    SrcExport("PeltaMain.PeltaSrcSetStart", mData, "quant", LogInt(quant), [&](SrcBlock& b) { b.start = quant + 1; });
}

void PeltaSrcSetLen(PeltaJob* mData, int32_t quants) {
    SrcExport("PeltaMain.PeltaSrcSetLen", mData, "quants", LogInt(quants), [&](SrcBlock& b) { b.len = quants; });
}

void PeltaSrcSetStartTime(PeltaJob* mData, double sec) {
    SrcExport("PeltaMain.PeltaSrcSetStartTime", mData, "sec", LogFloat(sec),
              [&](SrcBlock& b) { b.startSeconds = sec; });
}

void PeltaSrcSetLenTime(PeltaJob* mData, double sec) {
    SrcExport("PeltaMain.PeltaSrcSetLenTime", mData, "sec", LogFloat(sec), [&](SrcBlock& b) { b.lenSeconds = sec; });
}

void PeltaSrcSkip(PeltaJob* mData) {
    PlainExport("PeltaMain.PeltaSrcSkip", {}, [&] {
        // The kind tells SourceTrampoline to keep the block number. A PeltaSrcSetFile later in the
        // same callback would overwrite it and undo the skip.
        if (mData->srcBlock) mData->srcBlock->kind = kSrcSkip;
    });
}

void PeltaSrcFinished(PeltaJob* mData) {
    PlainExport("PeltaMain.PeltaSrcFinished", {{"mData", LogJob(mData)}}, [&] {
        // Only the flag is set; a source already named in this callback stays in the block.
        if (mData->srcBlock) mData->srcBlock->finished = -1;
    });
}

}  // extern "C"
