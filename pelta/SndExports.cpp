// Unit SndExports: the sound handle of the C interface, a sound the host
// allocates through the library, fills from files or its own memory, converts
// and writes.
#include "Common.h"
#include "Errors.h"
#include "FileExports.h"
#include "PeltaMain.h"
#include "SndBasic.h"
#include "SrcExports.h"
#include "UniIO.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace pelta {

namespace {

std::string LogSndResult(SndRec* sound) {
    return LogFunc(sound);
}

// A transfer between a sound and a file: the last-error code is the result,
// read before another thread's export can change it.
template <class Body>
int32_t TransferExport(const char* name, std::initializer_list<ExportArg> args, Body&& body) {
    // The mutex is recursive, so this thread can take it again while the export runs. It is held
    // until the return value has been read.
    std::lock_guard<std::recursive_mutex> lock(PeltaExportLock);
    PlainExport(name, args, body);
    return PeltaLastError.code;
}

}  // namespace

}  // namespace pelta

using namespace pelta;

extern "C" {

// The handle is the SndRec itself. The host owns it from here on and gives it back through
// PeltaSndFree, which deletes it.
PeltaSnd* PeltaSndAlloc(void) {
    return PeltaExport<SndRec*>(
        "PeltaMain.PeltaSndAlloc", nullptr, {}, [] { return new SndRec; }, LogSndResult);
}

void PeltaSndFree(PeltaSnd* mSnd) {
    PlainExport("PeltaMain.PeltaSndFree", {{"mSnd", LogSnd(mSnd)}}, [&] {
        if (!mSnd) return;
        // The unique_ptr deletes the record when the body is left, even if SndFree leaves by an
        // exception. The samples are released first, while the record still exists.
        std::unique_ptr<SndRec> sound(mSnd);
        SndFree(*sound);
    });
}

int32_t PeltaSndLoad(PeltaSnd* mSnd, PeltaFile* mFile, int32_t startSample, int32_t numSamples) {
    return TransferExport(
        "PeltaMain.PeltaSndLoad",
        {{"mFile", LogFunc(mFile)}, {"startSample", LogInt(startSample)}, {"numSamples", LogInt(numSamples)}}, [&] {
            // Both handles are tested before the return, so one call can log both errors.
            if (!mFile) ExportLogLine("  ERROR: file not open");
            if (!mSnd) ExportLogLine("  ERROR: sound handle not allocated");
            if (!mFile || !mSnd) return;
            UniSndLoad(mFile->uni, *mSnd, startSample, numSamples, 0);
            // Logged after the load, because only then does the sound show what was read.
            ExportLogLine("  mSnd=" + LogSnd(mSnd));
        });
}

int32_t PeltaSndSave(PeltaSnd* mSnd, PeltaFile* mFile) {
    return TransferExport("PeltaMain.PeltaSndSave", {{"mSnd", LogSnd(mSnd)}, {"mFile", LogFunc(mFile)}}, [&] {
        if (!mFile) ExportLogLine("  ERROR: file not created");
        if (!mSnd) ExportLogLine("  ERROR: sound handle not allocated");
        if (!mFile || !mSnd) return;
        _PeltaFileCheckCreate(mFile);
        const SndRec* sound = mSnd;
        SndRec converted;
        // The file's format decides. A 22050 Hz mono sound for a 44100 Hz stereo file is converted
        // into a local record, while a matching one is written directly; the host's own sound
        // stays unchanged either way.
        if (SndFormatDiffers(mSnd->format, mFile->waveFormat)) {
            SndConvert(*mSnd, converted, mFile->waveFormat);
            sound = &converted;
        }
        UniSndSave(mFile->uni, *sound);
        SndFree(converted);
    });
}

void PeltaSndCopy(PeltaSnd* mSndDest, const PeltaSnd* mSndSrc) {
    PlainExport("PeltaMain.PeltaSndCopy", {{"mSndSrc", LogSnd(mSndSrc)}}, [&] {
        if (!mSndSrc) return;
        // Copies the frames and the format, not the whole allocated size. A source without frames
        // ends SndMove before it touches the destination, which then keeps its old content.
        SndMove(*mSndSrc, HandleOf(mSndDest, "mSndDest"), 0, mSndSrc->frames);
        ExportLogLine("  mSndDest=" + LogSnd(mSndDest));
    });
}

void PeltaSndResample(PeltaSnd* mSnd, int32_t sampleRate, int32_t channels, int32_t bits) {
    PlainExport("PeltaMain.PeltaSndResample",
                {{"mSnd", LogSnd(mSnd)},
                 {"sampleRate", LogInt(sampleRate)},
                 {"channels", LogInt(channels)},
                 {"bits", LogInt(bits)}},
                [&] {
                    if (!mSnd) return;
                    WaveFormat format;
                    SndMakeFormat(format, sampleRate, channels, bits);
                    // The source is a copy, so SndConvert can write straight into the host's
                    // record; both blocks exist for a while. An empty sound or an invalid target
                    // format ends SndConvert before it allocates, and the host's sound keeps its
                    // samples. After a conversion the block may have moved, so a pointer from
                    // PeltaSndGetInfo must be fetched again.
                    SndRec copy;
                    SndMove(*mSnd, copy, 0, mSnd->frames);
                    SndConvert(copy, *mSnd, format);
                    SndFree(copy);
                });
}

void PeltaSndGetInfo(const PeltaSnd* mSnd, int32_t* sampleRate, int32_t* channels, int32_t* bits, int32_t* totalBytes,
                     void** sndPtr) {
    PlainExport("PeltaMain.PeltaSndGetInfo", {{"mSnd", LogSnd(mSnd)}}, [&] {
        const SndRec& s = HandleOf(mSnd, "mSnd");
        // Results the host did not ask for (a null pointer) are skipped.
        if (sampleRate) *sampleRate = int32_t(s.format.samplesPerSec);
        if (channels) *channels = s.format.channels;
        if (bits) *bits = s.format.bitsPerSample;
        // This is the allocated size, which can exceed the samples in use: a conversion that
        // reserved 8400 bytes and produced 8000 reports 8400.
        if (totalBytes) *totalBytes = s.allocated;
        // Points into the library's own block, not to a copy, so it holds only until the sound is
        // resized or freed.
        if (sndPtr) *sndPtr = s.samples.get();
        ExportLogLine("  sampleRate=" + LogInt(s.format.samplesPerSec));
        ExportLogLine("  channels=" + LogInt(s.format.channels));
        ExportLogLine("  bits=" + LogInt(s.format.bitsPerSample));
        ExportLogLine("  totalBytes=" + LogInt(s.allocated));
        ExportLogLine("  sndPtr=" + LogFunc(s.samples.get()));
    });
}

void PeltaSndGetSamples(const PeltaSnd* mSnd, void* sndPtr) {
    PlainExport("PeltaMain.PeltaSndGetSamples", {{"mSnd", LogSnd(mSnd)}, {"sndPtr", LogFunc(sndPtr)}}, [&] {
        const SndRec& s = HandleOf(mSnd, "mSnd");
        const int64_t bytes = HostSampleBytes(s.frames, s.format.channels, s.format.bitsPerSample);
        // Never more than the sample block holds.
        const int64_t n = std::min<int64_t>(bytes, s.samples ? s.allocated : 0);
        // The size of the host's buffer is not passed in, so the buffer must have room for n
        // bytes. The memmove also allows a pointer into the sound's own block, such as one from
        // PeltaSndGetInfo.
        if (n > 0) std::memmove(sndPtr, s.samples.get(), size_t(n));
    });
}

void PeltaSndSetSamples(PeltaSnd* mSnd, int32_t numOfSamples, int32_t sampleRate, int32_t channels, int32_t bits,
                        const void* sndPtr) {
    PlainExport("PeltaMain.PeltaSndSetSamples",
                {{"mSnd", LogSnd(mSnd)},
                 {"sampleRate", LogInt(sampleRate)},
                 {"channels", LogInt(channels)},
                 {"bits", LogInt(bits)},
                 {"sndPtr", LogFunc(sndPtr)}},
                [&] {
                    // The new format comes wholly from the arguments, not from what the sound held
                    // before. The handle goes through HandleOf, as in PeltaSndGetInfo, with no
                    // early return of the kind PeltaSndResample has.
                    SndSetFromHost(HandleOf(mSnd, "mSnd"), sndPtr, numOfSamples, sampleRate, channels, bits,
                                   "PeltaMain.PeltaSndSetSamples.sndP^");
                });
}

}  // extern "C"
