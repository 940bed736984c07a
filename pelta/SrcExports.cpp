// Unit SrcExports.
#include "SrcExports.h"

#include "Common.h"
#include "Errors.h"
#include "PeltaMain.h"

#include <cstring>

namespace pelta {

// PeltaSrcSetImg and PeltaSrcSetPixels both fill this one holder and hand out its address, so
// describing the next image replaces the pixels of the one before it.
Qimg gImg;
SndRec gSnd;

void SrcHoldersRelease() {
    // No monitor frame here: the error a conversion recorded must survive.
    MemFree(gImg.pixels);
    // The record is reset right after its block is freed, so that it no longer describes pixels
    // that are gone.
    ImgInit(gImg);
    MemFree(gSnd.samples);
    SndInit(gSnd);
}

// Bits are rounded up to whole bytes for each sample: 1000 frames of 2 channels at 12 bits take
// 1000 * 2 * ((12 + 7) / 8) = 4000 bytes, the same as at 16 bits.
int64_t HostSampleBytes(int32_t frames, int32_t channels, int32_t bits) {
    // Casting the first factor makes the whole product 64-bit: 600000000 frames of 2 channels at
    // 16 bits give 2400000000, which an int32 could not hold.
    const int64_t bytes = int64_t(frames) * channels * ((int64_t(bits) + 7) / 8);
    // Each factor is tested by itself, because two negative ones would multiply to a positive
    // size.
    if (frames < 0 || channels < 0 || bits < 0 || bytes > kMemMaxBlockSize)
        MonFail(kMonGroupMemory, kMemInvalidRequest, __LINE__);
    return bytes;
}

void SndSetFromHost(SndRec& sound, const void* samples, int32_t frames, int32_t rate, int32_t channels, int32_t bits,
                    const std::string& tag) {
    // The size is worked out before the sound is touched, so a refused request leaves the sound as
    // it was.
    const int64_t bytes = HostSampleBytes(frames, channels, bits);
    // No frames: an empty sound of that format (a tracked block is never empty).
    if (bytes == 0)
        SndFree(sound);
    else
        _sndalloc_(sound, bytes, __LINE__, tag);
    SndMakeFormat(sound.format, rate, channels, bits);
    sound.frames = frames;
    // With zero bytes there is no block to copy into, hence the test. memmove also allows the
    // host's samples to overlap the destination.
    if (bytes > 0) std::memmove(sound.samples.get(), samples, size_t(bytes));
}

namespace {

// A memory-source export: its body runs only while a source callback
// describes a block.
template <class Body>
void MemorySourceExport(const char* name, PeltaRec* job, std::initializer_list<ExportArg> args, Body&& body) {
    PlainExport(name, args, [&] {
        // Without a job, or with a job that has no block being described, nothing happens and the
        // holders keep their contents. The arguments are passed to PlainExport in either case.
        if (job && job->srcBlock) body(*job->srcBlock);
    });
}

}  // namespace

}  // namespace pelta

using namespace pelta;

extern "C" {

void PeltaSrcSetImg(PeltaJob* mData, PeltaImg* mImg) {
    MemorySourceExport("PeltaMain.PeltaSrcSetImg", mData, {{"mData", LogFunc(mData)}, {"mImg", LogImg(mImg)}},
                       [&](SrcBlock& block) {
                           // The host's picture is copied, so the block does not depend on the
                           // host keeping its handle. The block is filled in only after the copy,
                           // so a copy that fails leaves it undescribed.
                           ImgCopy(HandleOf(mImg, "mImg"), gImg);
                           block.data = &gImg;
                           block.kind = kSrcMemory;
                       });
}

void PeltaSrcSetPixels(PeltaJob* mData, const void* pixPtr, const void* palPtr, int32_t resX, int32_t resY,
                       int32_t bpp) {
    MemorySourceExport("PeltaMain.PeltaSrcSetPixels", mData,
                       {{"mData", LogFunc(mData)},
                        {"pixPtr", LogFunc(pixPtr)},
                        {"palPtr", LogFunc(palPtr)},
                        {"resX", LogInt(resX)},
                        {"resY", LogInt(resY)},
                        {"bpp", LogInt(bpp)}},
                       [&](SrcBlock& block) {
                           const int64_t bytes = ImgByteSize(resX, resY, bpp);
                           // A negative size marks a request that cannot be met. It has to be
                           // caught here, since the casts to size_t below would turn it into a
                           // huge length.
                           if (bytes < 0) MonFail(kMonGroupMemory, kMemInvalidRequest, __LINE__);
                           _imgalloc_(gImg, resX, resY, bpp, __LINE__, "PeltaMain.PeltaSrcSetPixels.gImg");
                           if (pixPtr) {
                               std::memcpy(gImg.Data(), pixPtr, size_t(bytes));
                               if (palPtr) std::memcpy(gImg.palette, palPtr, kPaletteBytes);
                           } else {
                               // Without pixels the block becomes a picture of zero bytes. At 8
                               // bits every pixel then points at palette entry 0, so the palette
                               // is set too: the host's if given, otherwise all zeros.
                               std::memset(gImg.Data(), 0, size_t(bytes));
                               if (bpp == 8) {
                                   if (palPtr)
                                       std::memcpy(gImg.palette, palPtr, kPaletteBytes);
                                   else
                                       std::memset(gImg.palette, 0, kPaletteBytes);
                               }
                           }
                           block.data = &gImg;
                           block.kind = kSrcMemory;
                       });
}

void PeltaSrcSetSamples(PeltaJob* mData, const void* sndPtr, int32_t numOfSamples, int32_t sampleRate, int32_t channels,
                        int32_t bits) {
    MemorySourceExport("PeltaMain.PeltaSrcSetSamples", mData,
                       {{"mData", LogFunc(mData)},
                        {"sndPtr", LogFunc(sndPtr)},
                        {"numOfSamples", LogInt(numOfSamples)},
                        {"sampleRate", LogInt(sampleRate)},
                        {"channels", LogInt(channels)},
                        {"bits", LogInt(bits)}},
                       [&](SrcBlock& block) {
                           if (!sndPtr) {
                               block.kind = kSrcSilence;
                               // 22050 samples at a rate of 44100 give 0.5 seconds of silence. A
                               // zero or negative rate cannot be divided by and gives one second
                               // instead.
                               block.lenSeconds = sampleRate > 0 ? double(numOfSamples) / sampleRate : 1.0;
                               return;
                           }
                           // The kind comes first: a block whose samples could not be
                           // stored has kind memory and no data; the loop reads nothing.
                           block.kind = kSrcMemory;
                           SndSetFromHost(gSnd, sndPtr, numOfSamples, sampleRate, channels, bits,
                                          "PeltaMain.PeltaSrcSetSamples.gSnd");
                           // The data pointer is set last, when the samples are complete.
                           block.data = &gSnd;
                       });
}

}  // extern "C"
