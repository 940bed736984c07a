#include "Lib_cachereader.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "AppSeams.h"
#include "Lib_aspi_read.h"
#include "Lib_global.h"
#include "Lib_recstate.h"
#include "Lib_thread.h"
#include "Lib_writetable.h"
#include "Stringtable.h"
#include "TimeSeam.h"

namespace {

constexpr int kMsgError = 1;
constexpr int kMsgReadFileError = 195;

// Mode 2 sectors as the writer sends them: 8 bytes of sub-header room, the user
// data, and zeros to the end.
constexpr int kMode2TaoSectorBytes = 2332;
constexpr int kMode2SaoSectorBytes = 2336;
constexpr int kMode2UserDataOffset = 8;
// A Mode 2 Form 1 sector of a 2352-byte image: sync, header and sub-header
// before its user data.
constexpr int kRawSectorBytes = 2352;
constexpr int kRawUserDataOffset = 24;

// The tries of the wait for an opened file (tests change it between runs).
std::atomic<int> gWaitTries{kOpenAheadWaitTries};

bool JobAborted() { return JobRunFlag.load() != 1 || ThreadStopRequested(); }

}  // namespace

void ReportReadError() {
    JobRunFlag.store(0);
    PostToUiThread([] { MessageBoxToFront(GetMessageText(kMsgReadFileError), GetMessageText(kMsgError), MB_OK | MB_ICONSTOP); });
}

// Takes the handle at the ring's read index, waiting for the open-ahead thread
// up to kOpenAheadWaitTries x 1 ms; an abort ends the wait silently.
Take TakeOpenedFile(int& handle) {
    RecordingStateRecord& rs = RecordingState;
    const int cell = rs.openAheadReadIndex.load(std::memory_order_relaxed);
    for (int tries = 0;; ++tries) {
        handle = rs.openAheadRing[cell].load(std::memory_order_acquire);
        if (handle > 0) {
            rs.openAheadRing[cell].store(-1, std::memory_order_release);
            rs.openAheadReadIndex.store((cell + 1) % kOpenAheadRingSize, std::memory_order_relaxed);
            return Take::Handle;
        }
        if (JobAborted()) return Take::Aborted;
        if (tries >= gWaitTries.load(std::memory_order_relaxed)) return Take::TimedOut;
        sleepMs(1);
    }
}

namespace {

void CloseCurrentFile() {
    RecordingStateRecord& rs = RecordingState;
    const int handle = rs.currentHandle.load(std::memory_order_relaxed);
    if (handle > 0) ::close(handle);
    rs.currentHandle.store(-1, std::memory_order_release);
    rs.currentFileLeft = 0;
}

// Starts the entry at the write-table position: a pack entry takes its byte
// count, an ordinary one its handle from the ring. false when the run cannot go
// on (reported already, or aborted).
bool StartEntry(const WriteTableEntry& entry, int position) {
    RecordingStateRecord& rs = RecordingState;
    if (entry.packFlag != 0) {
        PackPendingBytes = entry.packedBytes;
    } else {
        int handle = -1;
        switch (TakeOpenedFile(handle)) {
        case Take::Aborted: return false;
        case Take::TimedOut: ReportReadError(); return false;
        case Take::Handle: break;
        }
        rs.currentHandle.store(handle, std::memory_order_release);
        rs.currentFileLeft = int64_t(entry.expectedSize);
    }
    if (rs.sourceKind.load() == SOURCE_COMPILATION && position >= WriteTableHeaderCount)
        rs.currentFileNumber.store(position - WriteTableHeaderCount, std::memory_order_relaxed);
    return true;
}

// Reads the current ordinary file's next bytes into the blocks from `block` on
// (room for `blocks` blocks). Returns the bytes placed, or -1 on a read error.
int64_t ReadFileBlocks(uint8_t* block, int blocks) {
    RecordingStateRecord& rs = RecordingState;
    const int handle = rs.currentHandle.load(std::memory_order_relaxed);
    if (rs.sourceKind.load() == SOURCE_IMAGE_FILE && rs.imageLayout.load() == IMAGE_LAYOUT_2352) {
        // One source sector gives one 2048-byte block.
        if (rs.currentFileLeft <= 0) return 0;
        const int64_t want = std::min<int64_t>(kRawSectorBytes, rs.currentFileLeft);
        uint8_t sector[kRawSectorBytes];
        const int64_t got = ReadFull(handle, sector, size_t(want));
        if (got != want) return -1;
        rs.currentFileLeft -= got;
        const int64_t data = std::clamp<int64_t>(got - kRawUserDataOffset, 0, kUserBlockBytes);
        std::memcpy(block, sector + kRawUserDataOffset, size_t(data));
        std::memset(block + data, 0, size_t(kUserBlockBytes - data));
        return kUserBlockBytes;
    }
    const int64_t want = std::min<int64_t>(int64_t(blocks) * kUserBlockBytes, rs.currentFileLeft);
    const int64_t got = ReadFull(handle, block, size_t(want));
    // A file that has become shorter since the write table was made ends early:
    // its missing bytes would shift every later file on the disc.
    if (got != want) return -1;
    rs.currentFileLeft -= got;
    return got;
}

// Fills n blocks of 2048 bytes at target from the write table. false when the
// fill did not complete (read error reported, or aborted).
bool FillBlocks(uint8_t* target, int n) {
    RecordingStateRecord& rs = RecordingState;
    int k = 0;
    while (k < n) {
        int position = rs.writeTablePosition.load(std::memory_order_relaxed);
        if (rs.currentHandle.load(std::memory_order_relaxed) <= 0 && PackPendingBytes == 0) {
            if (position < 0 || size_t(position) >= WriteTable.size()) {
                // The table ends before the image's sectors do.
                ReportReadError();
                return false;
            }
            if (!StartEntry(WriteTable[size_t(position)], position)) return false;
        }
        const WriteTableEntry& entry = WriteTable[size_t(position)];
        uint8_t* block = target + size_t(k) * kUserBlockBytes;
        int64_t bytes;
        if (entry.packFlag != 0) {
            bytes = std::min<int64_t>(PackPendingBytes, int64_t(n - k) * kUserBlockBytes);
            if (int64_t(ReadPackBytes(PackFileHandle, block, size_t(bytes))) != bytes) bytes = -1;
            else PackPendingBytes -= uint32_t(bytes);
        } else {
            bytes = ReadFileBlocks(block, n - k);
        }
        if (bytes < 0) {
            ReportReadError();
            return false;
        }
        k += int(bytes / kUserBlockBytes);
        if (const int64_t tail = bytes % kUserBlockBytes; tail != 0) {
            // Files are padded to whole blocks; the next one starts on a fresh block.
            std::memset(block + bytes, 0, size_t(kUserBlockBytes - tail));
            ++k;
        }
        if (entry.packFlag != 0) {
            if (PackPendingBytes == 0) rs.writeTablePosition.store(position + 1, std::memory_order_relaxed);
        } else if (rs.currentFileLeft <= 0) {
            CloseCurrentFile();
            rs.writeTablePosition.store(++position, std::memory_order_relaxed);
            if (rs.sourceKind.load() == SOURCE_IMAGE_FILE)
                rs.currentFileNumber.store(position, std::memory_order_relaxed);
        }
    }
    return true;
}

}  // namespace

void SetOpenAheadWaitTriesForTests(int tries) {
    gWaitTries.store(tries > 0 ? tries : kOpenAheadWaitTries, std::memory_order_relaxed);
}

void FillCacheSlot(int mode) {
    RecordingStateRecord& rs = RecordingState;
    if (rs.readerGate.load() == 0) {
        sleepMs(1);
        return;
    }
    rs.readerGate.store(0);
    const int total = rs.totalSectors.load();
    const int n = std::min(total - rs.sectorsRead.load(std::memory_order_relaxed), CacheRing.sectorsPerSlot);
    const int index = rs.readerIndex.load(std::memory_order_relaxed);
    if (CacheRing.counts[index].load(std::memory_order_acquire) != 0) {
        // The writer still owns the slot: the ring is full.
        int filling = READER_FILLING;
        rs.readerState.compare_exchange_strong(filling, READER_PREFILLED);
        sleepMs(1);
    } else if (n <= 0) {
        sleepMs(1);
    } else {
        const bool mode2 = rs.dataBlockType.load() == DATA_BLOCK_MODE2_XA;
        uint8_t* slot = CacheRing.slots[index];
        // A fill that did not complete is never published: the writer would
        // send whatever the slot held before.
        if (!FillBlocks(mode2 ? CacheRing.stagingBuffer : slot, n)) return;
        if (mode2) {
            const int sectorBytes = mode == RUN_SESSION_AT_ONCE ? kMode2SaoSectorBytes : kMode2TaoSectorBytes;
            std::memset(slot, 0, size_t(n) * size_t(sectorBytes));
            for (int j = 0; j < n; ++j)
                std::memcpy(slot + size_t(j) * size_t(sectorBytes) + kMode2UserDataOffset,
                            CacheRing.stagingBuffer + size_t(j) * kUserBlockBytes, kUserBlockBytes);
        }
        CacheRing.counts[index].store(uint8_t(n), std::memory_order_release);
        rs.readerIndex.store((index + 1) % CacheRing.slotCount, std::memory_order_relaxed);
        rs.filledSlots.fetch_add(1, std::memory_order_relaxed);
        rs.sectorsRead.store(rs.sectorsRead.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    }
    if (rs.sectorsRead.load(std::memory_order_relaxed) >= total) {
        int filling = READER_FILLING;
        rs.readerState.compare_exchange_strong(filling, READER_PREFILLED);
        if (mode == RUN_SESSION_AT_ONCE) rs.readFinished.store(1);
    }
    if (rs.sectorsRead.load(std::memory_order_relaxed) < total && JobRunFlag.load() == 1) rs.readerGate.store(1);
}

void StartWriterAtPrefill() {
    RecordingStateRecord& rs = RecordingState;
    if (rs.readerState.load() != READER_PREFILLED) return;
    rs.readerState.store(READER_WRITER_STARTED);
    rs.startTime.store(int64_t(nowMs() / 1000));
    rs.writerGate.store(1);
}
