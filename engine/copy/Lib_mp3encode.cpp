/*
 * Encodes a range of CD audio sectors to MP3 through an encoder library loaded at run time.
 * EncodeTrackToMp3 binds the library, opens a stream, and moves the data through three cache
 * slots: disc bytes in slot 0, the encoder's output for one chunk in slot 1, and output waiting to
 * be written in slot 2. A failure sets jobState to RIP_FAILED, which makes the later steps skip
 * themselves, so that closing the stream and unloading the library happen on one common path. The
 * binding is a single global, so only one encode can run at a time.
 */
#include "Lib_mp3encode.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "AppSeams.h"
#include "Bytes.h"

using bytes::getLe16;
using bytes::getLe32;
using bytes::putLe16;
using bytes::putLe32;
#include "Lib_global.h"
#include "Lib_recstate.h"
#include "Lib_wavrip.h"
#include "Mp3EncInterface.h"
#include "Paths.h"
#include "Stringtable.h"

namespace {

constexpr int kMsgError = 1;
constexpr int kEncodeBlockSectors = 23;
// Slot 2 collects encoded bytes up to this much before a write.
constexpr uint32_t kCollectBytes = kEncodeBlockSectors * kCddaSectorBytes;  // 54096
// Slot 0 holds up to (chunk - 1) + 54096 bytes; larger chunks do not fit.
constexpr uint32_t kLargestChunkBytes = kCacheSlotBytes - kCollectBytes + 1;

// The binding: user-interface thread only.
struct Binding {
    void* module = nullptr;
    beInitStreamFn init = nullptr;
    beEncodeChunkFn encode = nullptr;
    beDeinitStreamFn deinit = nullptr;
    beCloseStreamFn close = nullptr;
    beVersionFn version = nullptr;
};
Binding gBinding;
std::mutex gFolderMutex;
std::string gTestFolder;  // guarded by gFolderMutex

// A folder set for tests wins over the executable's; the inner block releases the lock before
// ExecutableFolder is called.
std::string ProgramFolder() {
    {
        std::lock_guard<std::mutex> lock(gFolderMutex);
        if (!gTestFolder.empty()) return gTestFolder;
    }
    return ExecutableFolder();
}

// Each left/right pair becomes their mean, in place: sample i is written from
// pair i, which lies at or after it.
void MixDownToMono(int16_t* samples, uint32_t pairs) {
    for (uint32_t i = 0; i < pairs; ++i) {
        const int16_t left = int16_t(getLe16(reinterpret_cast<const uint8_t*>(samples + 2 * i)));
        const int16_t right = int16_t(getLe16(reinterpret_cast<const uint8_t*>(samples + 2 * i + 1)));
        putLe16(reinterpret_cast<uint8_t*>(samples + i), uint16_t(int16_t((int32_t(left) + int32_t(right)) >> 1)));
    }
}

// Gives null for a name the library lacks; Mp3EncoderBinding checks all five pointers at its end.
template <typename Fn>
Fn Resolve(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(gBinding.module, name));
}

}  // namespace

const char* EncoderLibraryName(uint16_t bitRate) { return bitRate < 128 ? "Lame_Enc.so" : "BladeEnc.so"; }

void SetEncoderFolderForTests(const std::string& folder) {
    std::lock_guard<std::mutex> lock(gFolderMutex);
    gTestFolder = folder;
}

// Drops an earlier binding, then takes the first of two places from which the library loads: the
// program folder, then the library/mp3 folder two levels up. When a function is missing it returns
// false with the module still loaded, so the caller has to call UnloadEncoder then too.
bool Mp3EncoderBinding(uint16_t bitRate) {
    UnloadEncoder();
    const std::string name = EncoderLibraryName(bitRate);
    const std::string folder = ProgramFolder();
    for (const std::string& path : {ResolveProgramPath(name, folder), ResolveProgramPath("../../library/mp3/" + name, folder)}) {
        gBinding.module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (gBinding.module) break;
    }
    if (!gBinding.module) return false;
    gBinding.init = Resolve<beInitStreamFn>("beInitStream");
    gBinding.encode = Resolve<beEncodeChunkFn>("beEncodeChunk");
    gBinding.deinit = Resolve<beDeinitStreamFn>("beDeinitStream");
    gBinding.close = Resolve<beCloseStreamFn>("beCloseStream");
    gBinding.version = Resolve<beVersionFn>("beVersion");
    return gBinding.init && gBinding.encode && gBinding.deinit && gBinding.close && gBinding.version;
}

// The function pointers are void once the library is closed, so the whole binding is reset with
// it. Calling it with nothing loaded does no harm.
void UnloadEncoder() {
    if (gBinding.module) ::dlclose(gBinding.module);
    gBinding = Binding{};
}

// Writes the fields byte by byte in little-endian order, since the bit rate lies at the odd offset
// 9. A rate of 44100 becomes 44 AC 00 00 at offset 4; bytes not set here stay zero.
void FillMp3EncoderConfig(uint8_t* config, uint32_t sampleRate, uint8_t mode, uint16_t bitRate) {
    std::memset(config, 0, kMp3ConfigBytes);
    putLe32(config, kMp3ConfigFormat);
    putLe32(config + 4, sampleRate);
    config[8] = mode;
    putLe16(config + 9, bitRate);
}

// Encodes sectors first to last, both included, into the open file from its start; the caller
// keeps the handle. A jobState that is already RIP_FAILED on entry leaves the file untouched.
void EncodeTrackToMp3(const DiscRecorder& source, int handle, int first, int last, uint32_t sampleRate, uint8_t mode,
                      uint16_t bitRate, std::atomic<int32_t>& jobState, const std::function<void(int)>& progress,
                      const RipReadOptions& options) {
    const SectorReadFormat format = TrackReadFormat(0);
    if (!Mp3EncoderBinding(bitRate)) jobState.store(RIP_FAILED);
    if (jobState.load() != RIP_FAILED) {
        Mp3EncVersion version;
        gBinding.version(&version);
    }

    // Stays 0 until init opens a stream, which tells the end of the function whether there is one
    // to close.
    uintptr_t stream = 0;
    uint32_t samplesPerChunk = 0, minOutput = 0;
    // The disc's bytes a chunk of the encoder's samples takes: a mono stream
    // takes one sample of each stereo pair.
    const bool mono = mode == MP3_MODE_MONO;
    const uint32_t discBytesPerSample = mono ? 4 : 2;
    if (jobState.load() != RIP_FAILED) {
        uint8_t config[kMp3ConfigBytes];
        FillMp3EncoderConfig(config, sampleRate, mode, bitRate);
        // An encoder that asks for more than the slots hold is refused. The
        // chunk's bytes are counted in 64 bits: a sample count of 2^31 would
        // wrap to a chunk of 0 bytes, which the loop below would encode for ever.
        if (gBinding.init(config, &samplesPerChunk, &minOutput, &stream) != 0 || samplesPerChunk == 0 ||
            uint64_t(samplesPerChunk) * discBytesPerSample > kLargestChunkBytes || minOutput > uint32_t(kCacheSlotBytes))
            jobState.store(RIP_FAILED);
    }

    if (jobState.load() != RIP_FAILED) {
        uint8_t* held = CacheRing.slots[0];
        uint8_t* piece = CacheRing.slots[1];
        uint8_t* collected = CacheRing.slots[2];
        if (::lseek(handle, 0, SEEK_SET) != 0) jobState.store(RIP_FAILED);
        int block = kEncodeBlockSectors;
        int position = first;
        uint32_t chunk = samplesPerChunk * discBytesPerSample;
        uint32_t heldBytes = 0, readOffset = 0, collectedBytes = 0;
        bool lastChunk = false;
        while (!lastChunk && jobState.load() != RIP_FAILED) {
            // Moves the unread rest to the front and reads a block behind it. With chunks of 4608
            // bytes, the first 54096 give 11 chunks and leave 3408, and the next read makes that
            // 57504.
            if (heldBytes < chunk) {
                std::memmove(held, held + readOffset, heldBytes);
                // Shortens the final read: for sectors 0 to 49 the blocks are 23, 23 and 4. After
                // that block becomes 0 and nothing more is read.
                if (position + block - 1 > last) block = last - position + 1;
                if (block > 0) {
                    if (!ReadRipBlock(source, format, position, block, held + heldBytes, options)) {
                        MessageBoxToFront(GetMessageText(kMsgReadSourceError), GetMessageText(kMsgError),
                                          MB_OK | MB_ICONSTOP);
                        jobState.store(RIP_FAILED);
                        break;
                    }
                    heldBytes += uint32_t(block) * kCddaSectorBytes;
                    position += block;
                    if (progress) progress(position - 1);
                }
                readOffset = 0;
            }
            // Less than a chunk after the refill makes this the last pass, with chunk cut to what
            // is left; that may be 0 bytes when the data divides evenly.
            if (heldBytes < chunk) {
                lastChunk = true;
                chunk = heldBytes;
            }
            uint32_t bytes = 0;
            int16_t* samples = reinterpret_cast<int16_t*>(held + readOffset);
            if (mono) MixDownToMono(samples, chunk / 4);
            // The count is in samples, not bytes: 4608 disc bytes are 2304 samples in stereo, both
            // channels counted, and 1152 in mono.
            if (gBinding.encode(stream, chunk / discBytesPerSample, samples, piece, &bytes) !=
                    0 ||
                bytes > uint32_t(kCacheSlotBytes)) {
                jobState.store(RIP_FAILED);
                break;
            }
            readOffset += chunk;
            heldBytes -= chunk;
            // Writes before the limit would be passed: with 54000 bytes collected, a piece of 418
            // sends out the 54000 and starts again at 418. A piece above the limit still fits, as
            // the slot is then empty and the piece was checked against its size.
            if (collectedBytes + bytes > kCollectBytes) {
                if (!WriteFull(handle, collected, collectedBytes)) {
                    jobState.store(RIP_FAILED);
                    break;
                }
                collectedBytes = 0;
            }
            std::memcpy(collected + collectedBytes, piece, bytes);
            collectedBytes += bytes;
            ProcessMessages();
        }
        if (jobState.load() != RIP_FAILED && collectedBytes > 0 && !WriteFull(handle, collected, collectedBytes))
            jobState.store(RIP_FAILED);
        if (jobState.load() != RIP_FAILED) {
            // The encoder hands over its remaining output here, so it is written after the
            // collected bytes.
            uint32_t bytes = 0;
            if (gBinding.deinit(stream, piece, &bytes) == 0 && bytes <= uint32_t(kCacheSlotBytes) &&
                !WriteFull(handle, piece, bytes))
                jobState.store(RIP_FAILED);
        }
    }
    // Comes before the unload because the close function lives in the library; it also runs after
    // a failure.
    if (stream != 0) gBinding.close(stream);
    UnloadEncoder();
}
