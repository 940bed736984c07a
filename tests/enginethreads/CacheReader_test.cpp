#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ReaderRunFixture.h"

namespace readertest {
namespace {

constexpr size_t kMiB = 1024 * 1024;

// Sizes around the block and slot edges, a few megabytes, and enough small
// files that the open-ahead ring (20 handles) wraps several times.
std::vector<size_t> MixedSizes() {
    std::vector<size_t> sizes = {0, 1, 2048, 61200, 61201, 3 * kMiB + 5, 2047, 2049, 51200, 0, 2 * kMiB};
    for (size_t i = 0; i < 30; ++i) sizes.push_back(i * 977 + 3);
    sizes.push_back(4 * kMiB);
    return sizes;
}

struct FillCase {
    const char* name;
    RunSettings settings;
};
void PrintTo(const FillCase& c, std::ostream* os) { *os << c.name; }

class ReaderFill : public ReaderRun, public ::testing::WithParamInterface<FillCase> {};

// The bytes the writer gets are the staged files back to back, each padded to
// whole blocks, in the writer's sector layout, whatever the ring length.
TEST_P(ReaderFill, RingCarriesTheFilesInOrder) {
    ScopedMessageBoxRecorder boxes;
    WriteTableHeaderCount = 2;
    for (size_t size : MixedSizes()) AddFile(size);
    Start(GetParam().settings);
    Drain();
    StopThreads();
    EXPECT_EQ(ShownTexts(*boxes), std::vector<std::string>{});
    EXPECT_EQ(JobRunFlag.load(), 1);
    ASSERT_EQ(drained_.size(), expected_.size());
    EXPECT_TRUE(drained_ == expected_) << "the ring's bytes differ from the files";
    EXPECT_GT(slotsTaken_, GetParam().settings.slots) << "the ring never wrapped";
    RecordingStateRecord& rs = RecordingState;
    EXPECT_EQ(rs.sectorsRead.load(), int(expected_.size() / kUserBlockBytes));
    EXPECT_EQ(rs.readerState.load(), READER_WRITER_STARTED);
    EXPECT_EQ(rs.writeTablePosition.load(), int(WriteTable.size()));
    EXPECT_EQ(rs.currentFileNumber.load(), int(WriteTable.size()) - 1 - WriteTableHeaderCount);
    EXPECT_EQ(rs.currentHandle.load(), -1);
    EndRecordingRun();
    EXPECT_EQ(DescriptorCountSettledAt(descriptorsBefore_), descriptorsBefore_) << "a source file stayed open";
}

INSTANTIATE_TEST_SUITE_P(Layouts, ReaderFill,
                         ::testing::Values(FillCase{"SaoMode1", {Mode::Sao, false, 4}},
                                           FillCase{"TaoMode1", {Mode::Tao, false, 3}},
                                           FillCase{"SaoMode2", {Mode::Sao, true, 5}},
                                           FillCase{"TaoMode2", {Mode::Tao, true, 2}},
                                           FillCase{"SaoMode1LongRing", {Mode::Sao, false, 150}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Pack entries between ordinary files: each packed file starts on a fresh block,
// and a slot holds several of them.
TEST_F(ReaderRun, PackEntriesAndOrdinaryFilesShareSlots) {
    ScopedMessageBoxRecorder boxes;
    AddFile(5000);
    std::vector<size_t> packed;
    for (size_t i = 0; i < 40; ++i) packed.push_back(i * 613 % 6000 + (i % 3 == 0 ? 0 : 1));
    AddPackedFiles(packed);
    AddFile(70000);
    Start({Mode::Sao, false, 3});
    Drain();
    StopThreads();
    EXPECT_EQ(ShownTexts(*boxes), std::vector<std::string>{});
    EXPECT_TRUE(drained_ == expected_);
}

// A table of pack entries only: the open-ahead thread opens nothing and the
// reader never waits for a handle.
TEST_F(ReaderRun, OnlyPackEntriesUseNoRingCell) {
    AddPackedFiles({100, 2048, 4096, 5000, 1});
    Start({Mode::Tao, false, 2});
    Drain();
    StopThreads();
    EXPECT_TRUE(drained_ == expected_);
    for (auto& cell : RecordingState.openAheadRing) EXPECT_EQ(cell.load(), -1);
    EXPECT_EQ(RecordingState.openAheadWriteIndex.load(), 0);
}

// An image of 2352-byte Mode 2 Form 1 sectors gives one block per sector: the
// user data from byte 24.
TEST_F(ReaderRun, RawImageGivesTheUserDataOfEverySector) {
    const int sectors = 60;
    std::vector<uint8_t> image;
    for (int s = 0; s < sectors; ++s) {
        std::vector<uint8_t> raw = FileBytes(2352, uint32_t(s + 77));
        image.insert(image.end(), raw.begin(), raw.end());
        expected_.insert(expected_.end(), raw.begin() + 24, raw.begin() + 24 + 2048);
    }
    const std::string path = folder_ + "/image.bin";
    WriteFile(path, image);
    WriteTableEntry entry;
    entry.path = path;
    entry.expectedSize = image.size();
    WriteTable.push_back(entry);
    RecordingState.sourceKind.store(SOURCE_IMAGE_FILE);
    RecordingState.imageLayout.store(IMAGE_LAYOUT_2352);
    Start({Mode::Sao, true, 2});
    Drain();
    StopThreads();
    RecordingState.sourceKind.store(SOURCE_COMPILATION);
    RecordingState.imageLayout.store(IMAGE_LAYOUT_2048);
    EXPECT_TRUE(drained_ == expected_);
    EXPECT_EQ(RecordingState.currentFileNumber.load(), 1) << "files finished";
}

// A file changed after the write table was made. One that grew gives only the
// bytes staged, so later files keep their place; one that shrank or vanished is
// one "Read file error !", and only completely filled slots reach the writer.
struct ChangeCase {
    const char* name;
    enum { Grow, Shrink, Remove } change;
    bool expectError;
    bool defaultWait;  // the production wait for a handle, as the error path uses it
};
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class ReaderSourceChange : public ReaderRun, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ReaderSourceChange, OnlyStagedBytesOrOneReadError) {
    const ChangeCase& c = GetParam();
    ScopedMessageBoxRecorder boxes;
    // More than a ring of files follows the changed one: the open-ahead thread
    // must not wrap round to its cell.
    std::string changed;
    for (int i = 0; i < 50; ++i) {
        const std::string path = AddFile(size_t(i) * 3001 + 100);
        if (i == 24) changed = path;
    }
    // The staged bytes that come before the changed file.
    size_t before = 0;
    for (int i = 0; i < 24; ++i) before += (size_t(i) * 3001 + 100 + 2047) / 2048 * 2048;
    if (c.change == ChangeCase::Grow) {
        FILE* f = std::fopen(changed.c_str(), "ab");
        std::fputs("bytes added after staging", f);
        std::fclose(f);
    } else if (c.change == ChangeCase::Shrink) {
        ASSERT_EQ(::truncate(changed.c_str(), 3000), 0);
    } else {
        ASSERT_EQ(::unlink(changed.c_str()), 0);
    }
    if (c.defaultWait) SetOpenAheadWaitTriesForTests(0);
    Start({Mode::Sao, false, 3});
    Drain();
    StopThreads();
    if (!c.expectError) {
        EXPECT_EQ(ShownTexts(*boxes), std::vector<std::string>{});
        EXPECT_TRUE(drained_ == expected_);
    } else {
        EXPECT_EQ(ShownTexts(*boxes), std::vector<std::string>{"Error: Read file error !"});
        EXPECT_EQ(boxes->shown()[0].flags, unsigned(MB_OK | MB_ICONSTOP));
        EXPECT_EQ(JobRunFlag.load(), 0);
        // Slots published before the error are whole and correct; nothing of the
        // changed file's slot was.
        EXPECT_LE(drained_.size(), before);
        EXPECT_EQ(drained_.size() % (size_t(kSectorsPerSlot) * kUserBlockBytes), 0u);
        EXPECT_TRUE(std::equal(drained_.begin(), drained_.end(), expected_.begin()));
    }
    EndRecordingRun();
    EXPECT_EQ(DescriptorCountSettledAt(descriptorsBefore_), descriptorsBefore_) << "a source file stayed open";
}

INSTANTIATE_TEST_SUITE_P(Changes, ReaderSourceChange,
                         ::testing::Values(ChangeCase{"Grown", ChangeCase::Grow, false, false},
                                           ChangeCase{"Shrunk", ChangeCase::Shrink, true, false},
                                           ChangeCase{"Removed", ChangeCase::Remove, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// An abort at several moments: every thread becomes idle and is stopped and
// joined, no box is shown, and no source file stays open once the run ends.
struct AbortCase {
    const char* name;
    Mode mode;
    enum { BeforeStart, AfterFirstSlots, RingFull, WaitingForFile } moment;
};
void PrintTo(const AbortCase& c, std::ostream* os) { *os << c.name; }

class ReaderAbort : public ReaderRun, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(ReaderAbort, EveryThreadEndsAndJoins) {
    const AbortCase& c = GetParam();
    ScopedMessageBoxRecorder boxes;
    std::string missing;
    for (int i = 0; i < 45; ++i) {
        const std::string path = AddFile(size_t(i % 7) * 20000 + 10);
        if (i == 30) missing = path;
    }
    RecordingStateRecord& rs = RecordingState;
    auto waitFor = [](auto cond) {
        for (long i = 0; i < 20'000'000 && !cond(); ++i) sleepMs(1);
        return cond();
    };
    switch (c.moment) {
    case AbortCase::BeforeStart:
        Start({c.mode, false, 3});
        JobRunFlag.store(0);
        break;
    case AbortCase::AfterFirstSlots:
        Start({c.mode, false, 3});
        Drain(3 * kSectorsPerSlot);
        JobRunFlag.store(0);
        break;
    case AbortCase::RingFull:
        // Nobody drains: the reader fills the ring, the open-ahead thread fills
        // its 20 cells and waits for a free one.
        Start({c.mode, false, 2});
        ASSERT_TRUE(waitFor([&] { return rs.readerState.load() == READER_WRITER_STARTED; }));
        ASSERT_TRUE(waitFor([&] {
            for (auto& cell : rs.openAheadRing)
                if (cell.load() <= 0) return false;
            return true;
        }));
        JobRunFlag.store(0);
        break;
    case AbortCase::WaitingForFile:
        // The open of a vanished file fails; the reader waits on its cell.
        ASSERT_EQ(::unlink(missing.c_str()), 0);
        Start({c.mode, false, 150});
        ASSERT_TRUE(waitFor([&] { return rs.writeTablePosition.load() == 30 && rs.currentHandle.load() == -1; }));
        for (int i = 0; i < 50; ++i) sleepMs(1);
        JobRunFlag.store(0);
        break;
    }
    StopThreads();
    EXPECT_EQ(openAhead_, nullptr);
    EXPECT_EQ(ShownTexts(*boxes), std::vector<std::string>{}) << "an abort is no read error";
    EndRecordingRun();
    EXPECT_EQ(DescriptorCountSettledAt(descriptorsBefore_), descriptorsBefore_) << "a source file stayed open";
}

INSTANTIATE_TEST_SUITE_P(Moments, ReaderAbort,
                         ::testing::Values(AbortCase{"SaoBeforeStart", Mode::Sao, AbortCase::BeforeStart},
                                           AbortCase{"TaoBeforeStart", Mode::Tao, AbortCase::BeforeStart},
                                           AbortCase{"SaoAfterFirstSlots", Mode::Sao, AbortCase::AfterFirstSlots},
                                           AbortCase{"TaoAfterFirstSlots", Mode::Tao, AbortCase::AfterFirstSlots},
                                           AbortCase{"SaoRingFull", Mode::Sao, AbortCase::RingFull},
                                           AbortCase{"TaoRingFull", Mode::Tao, AbortCase::RingFull},
                                           AbortCase{"SaoWaitingForFile", Mode::Sao, AbortCase::WaitingForFile},
                                           AbortCase{"TaoWaitingForFile", Mode::Tao, AbortCase::WaitingForFile}),
                         [](const auto& info) { return std::string(info.param.name); });

// The reader's pre-fill: the writer gate stays shut until the ring is full (or
// every sector is read), and the run's start time is taken then.
TEST_F(ReaderRun, WriterStartsOnlyWhenTheRingIsFull) {
    for (int i = 0; i < 5; ++i) AddFile(200000);
    Start({Mode::Sao, false, 4});
    RecordingStateRecord& rs = RecordingState;
    for (long i = 0; i < 20'000'000 && rs.writerGate.load() == 0; ++i) sleepMs(1);
    ASSERT_EQ(rs.writerGate.load(), 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(CacheRing.counts[i].load(), kSectorsPerSlot) << i;
    EXPECT_EQ(rs.filledSlots.load(), 4);
    EXPECT_EQ(rs.readerState.load(), READER_WRITER_STARTED);
    EXPECT_GT(rs.startTime.load(), 0);
    Drain();
    StopThreads();
    EXPECT_TRUE(drained_ == expected_);
}

}  // namespace
}  // namespace readertest
