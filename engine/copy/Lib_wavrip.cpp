/*
 * Copies a range of audio sectors from a drive into a WAV file and formats the related display
 * texts. RipTrackToWave writes the header from the planned length, then alternates ReadRipBlock
 * and file writes until the range ends or the shared rip state reads RIP_FAILED. That state is the
 * only result of a rip: the loop never stores a success value, so the caller sets it beforehand
 * and checks it afterwards.
 */
#include "Lib_wavrip.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "AppSeams.h"
#include "Bytes.h"

using bytes::getLe16;
using bytes::getLe32;
using bytes::putLe16;
using bytes::putLe32;
#include "Lib_aspi.h"
#include "Lib_global.h"
#include "Lib_recstate.h"
#include "Stringtable.h"

namespace {
constexpr int kMsgError = 1;
// 25 sectors are 58,800 bytes, a third of a second of audio; a Cancel waits for at most one block.
constexpr int kRipBlockSectors = 25;
// Written by tests only, read by CloseRipFile on the user-interface thread.
std::atomic<int (*)(int)> gCloseForTests{nullptr};
}  // namespace

std::array<uint8_t, kWaveHeaderBytes> WaveFileHeader(uint32_t sectors) {
    std::array<uint8_t, kWaveHeaderBytes> h{};
    // 75 sectors give 176,400 data bytes and a RIFF size of 176,436. The 32-bit sizes hold up to
    // 1,826,091 sectors.
    const uint32_t data = sectors * uint32_t(kCddaSectorBytes);
    std::memcpy(&h[0], "RIFF", 4);
    putLe32(&h[4], data + 36);
    std::memcpy(&h[8], "WAVEfmt ", 8);
    putLe32(&h[16], 16);
    putLe16(&h[20], 1);
    putLe16(&h[22], 2);
    putLe32(&h[24], 44100);
    putLe32(&h[28], 176400);
    putLe16(&h[32], 4);
    putLe16(&h[34], 16);
    std::memcpy(&h[36], "data", 4);
    putLe32(&h[40], data);
    return h;
}

bool ReadRipBlock(const DiscRecorder& source, const SectorReadFormat& format, int lba, int count, uint8_t* place,
                  const RipReadOptions& options) {
    // The whole block is tried first; the slow pass by single sectors runs only after it fails.
    if (ReadSectorsRetry(source, format, uint32_t(lba), count, place, options.tries) == 1) return true;
    if (!options.errorSkip) return false;
    std::memset(place, 0, size_t(count) * kCddaSectorBytes);
    for (int i = 0; i < count; ++i) {
        uint8_t* sector = place + size_t(i) * kCddaSectorBytes;
        if (ReadSectorsRetry(source, format, uint32_t(lba + i), 1, sector, options.tries) == 1) continue;
        // Whatever a failed read left there becomes silence again.
        std::memset(sector, 0, kCddaSectorBytes);
        // Adds to the caller's count and never resets it, so one counter can span many blocks.
        if (options.replacedSectors) ++*options.replacedSectors;
    }
    return true;
}

void RipTrackToWave(const DiscRecorder& source, int handle, int first, int last, std::atomic<int32_t>& ripState,
                    const std::function<void(int)>& progress, const RipReadOptions& options) {
    const SectorReadFormat format = TrackReadFormat(0);
    const auto header = WaveFileHeader(uint32_t(last - first + 1));
    // Three writes, as the header's parts; a short one fails the rip but the
    // others are still made.
    if (::lseek(handle, 0, SEEK_SET) != 0) ripState.store(RIP_FAILED);
    for (auto [from, length] : {std::pair{0, 12}, std::pair{12, 24}, std::pair{36, 8}})
        if (!WriteFull(handle, header.data() + from, size_t(length))) ripState.store(RIP_FAILED);

    // Borrows the copy ring's first slot, so whatever it held is overwritten.
    uint8_t* slot = CacheRing.slots[0];
    int block = kRipBlockSectors;
    for (int position = first; position <= last && ripState.load() != RIP_FAILED; position += block) {
        // Shortens only the final block: 0..59 is read as 0-24, 25-49 and 50-59.
        if (position + block - 1 > last) block = last - position + 1;
        if (ReadRipBlock(source, format, position, block, slot, options)) {
            if (!WriteFull(handle, slot, size_t(block) * kCddaSectorBytes)) ripState.store(RIP_FAILED);
        } else {
            MessageBoxToFront(GetMessageText(kMsgReadSourceError), GetMessageText(kMsgError), MB_OK | MB_ICONSTOP);
            ripState.store(RIP_FAILED);
        }
        // Also called for the block that has just failed.
        if (progress) progress(position + block - 1);
        // A handler run here may store RIP_FAILED; the loop condition sees it before the next
        // read.
        ProcessMessages();
    }
}

bool CloseRipFile(int handle) {
    // Loaded once, so the null test and the call use the same pointer.
    int (*const closeFile)(int) = gCloseForTests.load();
    // Not retried after EINTR: Linux has released the descriptor by then, and
    // whether the data reached the file is unknown, so the file is not good.
    return (closeFile ? closeFile(handle) : ::close(handle)) == 0;
}

void SetRipFileCloseForTests(int (*closeFile)(int)) { gCloseForTests.store(closeFile); }

std::string TrackLengthText(int track, int first, int last) {
    int m = 0, s = 0, f = 0;
    // last - first is one less than the sector count, so + 3 gives the count plus two: 0..4499
    // passes 4502.
    LbaToMsf(last - first + 3, m, s, f);
    char text[160];
    std::snprintf(text, sizeof text, "%s %d (%02d:%02d:%02d M:S:F)", GetMessageText(kMsgTrack).c_str(), track, m, s, f);
    return text;
}

std::string MegabytesText(int64_t bytes) {
    char text[64];
    // The integer division drops a partial kilobyte: 1023 bytes show as 0.00 MB, 1,536,000 as 1.46
    // MB.
    std::snprintf(text, sizeof text, "%.02f MB", double(bytes / 1024) * (1.0 / 1024));
    return text;
}
