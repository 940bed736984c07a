/*
 * Tests the life of the recording cache and of the state shared by its reader and writer. The slot
 * count is derived from physical memory, AllocateCache builds the ring and its side buffers,
 * ResetCacheForRun prepares them for a run, and EndRecordingRun closes the files a run leaves
 * open. All of them work on the globals CacheRing and RecordingState, so the tests that allocate
 * also call FreeCache before they end.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "Lib_recstate.h"
#include "SystemInfo.h"

namespace {

TEST(CacheSlotCount, AThirdOfPhysicalMemoryClampedToTheTable) {
    struct Case {
        uint64_t bytes;
        int slots;
    };
    const uint64_t MiB = 1024 * 1024;
    // The count is the memory size divided by 183600, rounded down and then clamped: 64 MiB gives
    // 365.5, so 365, and 183599 bytes beyond 1024 whole units still give 1024. Cut to 32 bits, 4
    // GiB + 64 MiB would look like 64 MiB and give 365 instead of the upper bound.
    const Case cases[] = {
        {64 * MiB, 365},             // 67108864 / 183600
        {16 * MiB, kFixedCacheSlots},  // clamped up
        {512 * MiB, kCacheSlotRoom},   // clamped down
        {183600ull * 150, 150},
        {183600ull * 1024 + 183599, 1024},
        {183600ull * 500, 500},
        // Beyond 4 GiB the size must not wrap: 4 GiB + 64 MiB is no small machine.
        {4096 * MiB + 64 * MiB, kCacheSlotRoom},
        {uint64_t(1) << 40, kCacheSlotRoom},
        {0, kFixedCacheSlots},
    };
    for (const Case& c : cases) EXPECT_EQ(CacheSlotCountFor(c.bytes), c.slots) << c.bytes;
    SetPhysicalMemoryForTests(64 * MiB);
    EXPECT_EQ(CacheSlotCount(), 365);
    // Takes the override away again, so that later tests do not inherit the 64 MiB machine.
    SetPhysicalMemoryForTests(std::nullopt);
}

// Every allocation is attempted even after one failed, and FreeCache frees what
// was set (the sanitizer build reports anything left behind).
TEST(AllocateCache, FailureOfAnyBufferLeavesTheOthersForFreeCache) {
    const int slots = 6;
    // Indices: slots 0..5, then the count bytes, the zero buffer, the staging buffer.
    for (int failing = 0; failing < slots + 3; ++failing) {
        FailCacheAllocationForTests(failing);
        EXPECT_EQ(AllocateCache(slots), -1) << failing;
        int set = 0;
        for (int i = 0; i < slots; ++i) set += CacheRing.slots[i] != nullptr;
        // When a slot fails, exactly that one is missing; when a later buffer fails, all six slots
        // are set.
        EXPECT_EQ(set, failing < slots ? slots - 1 : slots) << failing;
        EXPECT_EQ(CacheRing.counts == nullptr, failing == slots) << failing;
        EXPECT_EQ(CacheRing.zeroBuffer == nullptr, failing == slots + 1) << failing;
        EXPECT_EQ(CacheRing.stagingBuffer == nullptr, failing == slots + 2) << failing;
        FreeCache();
        EXPECT_EQ(CacheRing.slots[0], nullptr);
        EXPECT_EQ(CacheRing.counts, nullptr);
    }
    // The loop's indices start at 0, so -1 matches no allocation and ends the forced failures for
    // the tests that follow.
    FailCacheAllocationForTests(-1);
}

TEST(AllocateCache, RingOfTheGivenLengthBoundedByTheTable) {
    ASSERT_EQ(AllocateCache(), 0);
    EXPECT_EQ(CacheRing.slotCount, kFixedCacheSlots);
    for (int i = 0; i < kCacheSlotBytes; ++i) ASSERT_EQ(CacheRing.zeroBuffer[i], 0) << i;
    EXPECT_EQ(CacheRing.slots[kFixedCacheSlots - 1] != nullptr, true);
    EXPECT_EQ(CacheRing.slots[kFixedCacheSlots], nullptr);
    // A request beyond the table is cut down to kCacheSlotRoom and still succeeds; it is not
    // treated as an error.
    ASSERT_EQ(AllocateCache(5000), 0);
    EXPECT_EQ(CacheRing.slotCount, kCacheSlotRoom);
    EXPECT_NE(CacheRing.slots[kCacheSlotRoom - 1], nullptr);
    FreeCache();
    EXPECT_EQ(CacheRing.slotCount, 0);
}

TEST(ResetCacheForRun, FreesEverySlotAndOpensTheReader) {
    ASSERT_EQ(AllocateCache(4), 0);
    RecordingStateRecord& rs = RecordingState;
    // Every field gets a value other than the one expected after the reset, so a field the reset
    // forgets shows up. The count bytes exist only once AllocateCache has run.
    for (int i = 0; i < 4; ++i) CacheRing.counts[i].store(uint8_t(i + 1));
    rs.readerIndex.store(3);
    rs.writerIndex.store(2);
    rs.filledSlots.store(3);
    rs.readerState.store(READER_WRITER_STARTED);
    rs.readerGate.store(0);
    rs.writeStatus.store(229);
    rs.writeFinished.store(1);
    ResetCacheForRun();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(CacheRing.counts[i].load(), 0);
    EXPECT_EQ(rs.readerIndex.load(), 0);
    EXPECT_EQ(rs.writerIndex.load(), 0);
    EXPECT_EQ(rs.filledSlots.load(), 0);
    EXPECT_EQ(rs.readerState.load(), READER_FILLING);
    EXPECT_EQ(rs.readerGate.load(), 1);
    EXPECT_EQ(rs.writeStatus.load(), 1);
    EXPECT_EQ(rs.writeFinished.load(), 0);
    FreeCache();
}

// F_GETFD changes nothing and fails on a descriptor that is not open.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(EndRecordingRun, ClosesTheCurrentFileAndEveryHandleLeftInTheRing) {
    RecordingStateRecord& rs = RecordingState;
    const int current = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int ahead1 = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int ahead2 = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GT(current, 0);
    rs.currentHandle.store(current);
    // Two cells far apart, with an already empty one between them, show that the whole ring is
    // searched and that -1 is passed over.
    rs.openAheadRing[4].store(ahead1);
    rs.openAheadRing[19].store(ahead2);
    rs.openAheadRing[7].store(-1);
    rs.totalSectors.store(1234);
    EndRecordingRun();
    // Nothing may be opened between the end of the run and these checks: the system hands out
    // freed descriptor numbers again, and a reused one would look as if it had never been closed.
    EXPECT_FALSE(IsOpen(current));
    EXPECT_FALSE(IsOpen(ahead1));
    EXPECT_FALSE(IsOpen(ahead2));
    EXPECT_EQ(rs.currentHandle.load(), -1);
    for (auto& cell : rs.openAheadRing) EXPECT_EQ(cell.load(), -1);
    EXPECT_EQ(rs.totalSectors.load(), -1);
}

}  // namespace
