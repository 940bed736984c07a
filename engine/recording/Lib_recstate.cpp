/*
 * Owns the memory and shared state of one recording run: a ring of equally sized slots with a
 * count per slot, a zeroed buffer, a staging buffer, and the indexes, flags and file handles in
 * RecordingState. AllocateCache has to succeed before the slots can be used; the two reset
 * functions then put the ring and the reader at their starting values. EndRecordingRun closes the
 * files still open but keeps the buffers, which stay until FreeCache or the next AllocateCache.
 */
#include "Lib_recstate.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "SystemInfo.h"

CacheRingRecord CacheRing;
RecordingStateRecord RecordingState;

namespace {
// The allocation index that fails (tests); -1 none. User-interface thread only.
int gFailAllocation = -1;

// Takes its size from CacheRing.slotBytes, so that field must be set before the first call.
// Returns null instead of throwing when memory runs out.
uint8_t* AllocateBuffer(int index) {
    if (index == gFailAllocation) return nullptr;
    return new (std::nothrow) uint8_t[size_t(CacheRing.slotBytes)];
}

// Closes a handle of the file layer (handles are above 0) and empties its variable
// afterwards, so that no reader of the variable sees a handle already closed.
void CloseAndEmpty(std::atomic<int>& variable) {
    const int handle = variable.load(std::memory_order_acquire);
    if (handle > 0) ::close(handle);
    variable.store(-1, std::memory_order_release);
}
}  // namespace

RecordingStateRecord::RecordingStateRecord() {
    for (auto& cell : openAheadRing) cell.store(-1, std::memory_order_relaxed);
}

int CacheSlotCountFor(uint64_t physicalBytes) {
    // A third of physical memory in slots; 64-bit, so machines above 4 GiB are
    // not cut down to what a 32-bit size could say.
    const uint64_t slots = physicalBytes / 3 / uint64_t(kCacheSlotBytes);
    // The lower bound also covers a memory size of 0, which gives 0 slots before the clamp. The
    // upper bound keeps the result within the slot array.
    return int(std::clamp<uint64_t>(slots, kFixedCacheSlots, kCacheSlotRoom));
}

int CacheSlotCount() { return CacheSlotCountFor(PhysicalMemoryBytes()); }

int AllocateCache(int slotCount, int slotBytes) {
    FreeCache();
    slotCount = std::clamp(slotCount, 1, kCacheSlotRoom);
    CacheRing.slotCount = slotCount;
    const bool dvd = slotBytes == kDvdCacheSlotBytes;
    // Any size other than the DVD one falls back to the standard slot, so slotBytes and
    // sectorsPerSlot always match.
    CacheRing.slotBytes = dvd ? kDvdCacheSlotBytes : kCacheSlotBytes;
    CacheRing.sectorsPerSlot = dvd ? kDvdSectorsPerSlot : kSectorsPerSlot;
    bool failed = false;
    int index = 0;
    for (int i = 0; i < slotCount; ++i, ++index) {
        CacheRing.slots[i] = AllocateBuffer(index);
        failed |= CacheRing.slots[i] == nullptr;
    }
    // The index advances even when this allocation is made to fail. With 4 slots, the slots are 0
    // to 3, the counts 4, the zero buffer 5 and the staging buffer 6.
    if (index++ != gFailAllocation) {
        CacheRing.counts = new (std::nothrow) std::atomic<uint8_t>[size_t(slotCount)];
        if (CacheRing.counts)
            for (int i = 0; i < slotCount; ++i) CacheRing.counts[i].store(0, std::memory_order_relaxed);
    }
    failed |= CacheRing.counts == nullptr;
    CacheRing.zeroBuffer = AllocateBuffer(index++);
    if (CacheRing.zeroBuffer) std::memset(CacheRing.zeroBuffer, 0, size_t(CacheRing.slotBytes));
    failed |= CacheRing.zeroBuffer == nullptr;
    CacheRing.stagingBuffer = AllocateBuffer(index++);
    failed |= CacheRing.stagingBuffer == nullptr;
    // After -1 the buffers that were obtained remain in CacheRing until FreeCache runs.
    return failed ? -1 : 0;
}

void FreeCache() {
    // Walks the whole array, not just slotCount entries; unused ones are null, which delete[]
    // accepts.
    for (CacheSlot& slot : CacheRing.slots) {
        delete[] slot;
        slot = nullptr;
    }
    delete[] CacheRing.counts;
    CacheRing.counts = nullptr;
    delete[] CacheRing.zeroBuffer;
    CacheRing.zeroBuffer = nullptr;
    delete[] CacheRing.stagingBuffer;
    CacheRing.stagingBuffer = nullptr;
    CacheRing.slotCount = 0;
}

void FailCacheAllocationForTests(int index) { gFailAllocation = index; }

void ResetCacheForRun() {
    RecordingState.readerIndex.store(0);
    RecordingState.writerIndex.store(0);
    if (CacheRing.counts)
        for (int i = 0; i < CacheRing.slotCount; ++i) CacheRing.counts[i].store(0, std::memory_order_release);
    RecordingState.filledSlots.store(0, std::memory_order_relaxed);
    RecordingState.readerState.store(READER_FILLING);
    RecordingState.readerGate.store(1);
    RecordingState.writeStatus.store(1);
    RecordingState.writeFinished.store(0);
}

void ResetReaderForRun() {
    RecordingState.sectorsRead.store(0, std::memory_order_relaxed);
    RecordingState.writeTablePosition.store(0);
    RecordingState.currentFileNumber.store(0, std::memory_order_relaxed);
    RecordingState.readFinished.store(0);
    // Closes a file left open by an earlier run; the open-ahead handles are left to
    // EndRecordingRun.
    CloseAndEmpty(RecordingState.currentHandle);
    RecordingState.currentFileLeft = 0;
}

void EndRecordingRun() {
    RecordingState.totalSectors.store(-1);
    CloseAndEmpty(RecordingState.currentHandle);
    RecordingState.currentFileLeft = 0;
    for (auto& cell : RecordingState.openAheadRing) CloseAndEmpty(cell);
}
