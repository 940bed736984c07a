// The DVD read ring with its reader thread: runs of 31 sectors into 63488-byte
// slots without markers, from a ".dvm" image across its parts or from a DVD
// reader on the virtual bus holding a pressed disc, with and without error
// skipping; a missing part; the keep-alive read while the ring stays full.
// The test's own thread takes the writer's place and drains the ring.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "../engine/BusTestSupport.h"
#include "Bytes.h"
#include "Lib_dvdread.h"
#include "Lib_thread.h"
#include "ReaderRunFixture.h"

namespace {

namespace fs = std::filesystem;

// Part 0 holds the header and 3 runs; every later part 3 runs.
constexpr uint64_t kSmallLimit = 200000;
constexpr uint8_t kRead10 = 0x28;

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class DvdReadRing : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gFolder = new bustest::ScratchFolder;
        const std::string tree = gFolder->path() + "/tree";
        fs::create_directories(tree);
        std::ofstream(tree + "/a.bin") << std::string(300000, 'a');
        gIso = gFolder->path() + "/pressed.iso";
        gIsoOk = std::system(("genisoimage -quiet -udf -o '" + gIso + "' '" + tree + "'").c_str()) == 0;
    }
    static void TearDownTestSuite() {
        delete gFolder;
        gFolder = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(gIsoOk) << "genisoimage makes the pressed disc";
        DvmWriter::SetPartLimitForTests(kSmallLimit);
        readertest::InstallReaderMessages(gFolder->path());
    }
    void TearDown() override {
        if (reader_) StopAndDelete(reader_);
        CopyRingState.source.store(nullptr);
        JobRunFlag.store(0);
        FreeCache();
        bus_.reset();
        DvmWriter::SetPartLimitForTests(0);
    }
    // A DVD reader at target 1 with the pressed disc and these unreadable ranges.
    void StartReaderBus(const std::string& unreadable = "") {
        bus_ = std::make_unique<bustest::BoundBus>(
            R"({"adapters": [{"name": "Dvd", "devices": [{"target": 1, "kind": "dvd-reader", "spinUpMs": 0,
              "medium": {"type": "dvd-rom", "image": ")" +
            gIso + "\"" + (unreadable.empty() ? "" : ", \"unreadable\": " + unreadable) + "}}]}]}");
        TestUnitReady(0, 1, 0, 0);  // takes the unit attention of the new disc
    }
    // Starts the reader thread over `source` for sectors 0 .. total - 1.
    void StartRing(RingSource& source, int slots, int total) {
        useVirtualTime();
        ASSERT_EQ(AllocateCache(slots, kDvdCacheSlotBytes), 0);
        ResetCopyRingForRun(0);
        CopyRingState.source.store(&source);
        JobRunFlag.store(1);
        total_ = total;
        PublishDvdReadRange(0, total - 1);
        reader_ = std::make_unique<WorkerThread>(RingReadSaoLoop(FillDvdReadRing), 0, true);
        reader_->SetHigherPriority();
        reader_->Resume();
    }
    // The writer's side: from the writer gate on, takes the slots in order
    // until every sector is taken or the job stops.
    void Drain() {
        RecordingStateRecord& rs = RecordingState;
        for (long waits = 0; rs.writerGate.load() == 0 && JobRunFlag.load() == 1; ++waits) {
            ASSERT_LT(waits, 20'000'000) << "the writer was never started";
            sleepMs(1);
        }
        int taken = 0;
        for (long idle = 0; taken < total_;) {
            const int index = rs.writerIndex.load();
            const uint8_t count = CacheRing.counts[index].load(std::memory_order_acquire);
            if (count == 0) {
                if (JobRunFlag.load() != 1 && rs.idleReadSao.load() == 1) break;
                ASSERT_LT(++idle, 20'000'000) << "the reader stopped filling";
                sleepMs(1);
                continue;
            }
            idle = 0;
            ASSERT_EQ(count, std::min(kDvdSectorsPerSlot, total_ - taken)) << "slot " << index;
            const uint8_t* slot = CacheRing.slots[index];
            drained_.insert(drained_.end(), slot, slot + size_t(count) * kDvdSectorBytes);
            CacheRing.counts[index].store(0, std::memory_order_release);
            rs.filledSlots.fetch_sub(1, std::memory_order_relaxed);
            rs.writerIndex.store((index + 1) % CacheRing.slotCount);
            taken += count;
        }
    }
    // Waits until the reader has stopped (all read, or the job cleared).
    void WaitReaderIdle() {
        for (long waits = 0; RecordingState.idleReadSao.load() == 0 || (JobRunFlag.load() == 1 && CopyRingState.allRead.load() == 0);
             ++waits) {
            ASSERT_LT(waits, 20'000'000);
            sleepMs(1);
        }
    }

    static bustest::ScratchFolder* gFolder;
    static std::string gIso;
    static bool gIsoOk;
    std::unique_ptr<bustest::BoundBus> bus_;
    std::unique_ptr<WorkerThread> reader_;
    std::vector<uint8_t> drained_;
    int total_ = 0;
    ScopedMessageBoxRecorder boxes_;
};
bustest::ScratchFolder* DvdReadRing::gFolder = nullptr;
std::string DvdReadRing::gIso;
bool DvdReadRing::gIsoOk = false;

TEST_F(DvdReadRing, AnImageIsReadAcrossItsPartsAndAMissingPartStopsTheJob) {
    // The pressed disc as an image of several parts, each ending on a run.
    const std::vector<uint8_t> disc = ReadAll(gIso);
    const int total = int(disc.size() / kDvdSectorBytes);
    const std::string image = gFolder->path() + "/disc.dvm";
    DvmHeader header;
    InitDvmHeader(header);
    header.SetSectorCount(uint32_t(total));
    {
        DvmWriter writer;
        ASSERT_EQ(writer.Create(image, header, false), DvmWriter::Status::Ok);
        for (int at = 0; at < total; at += kDvmRunSectors)
            ASSERT_EQ(writer.WriteRun(&disc[size_t(at) * kDvdSectorBytes], std::min(kDvmRunSectors, total - at)),
                      DvmWriter::Status::Ok);
        ASSERT_GE(writer.ExtraParts(), 2);
    }
    for (bool partMissing : {false, true}) {
        SCOPED_TRACE(partMissing ? "part 2 missing" : "every part");
        if (partMissing) fs::remove(DvmPartName(image, 2));
        boxes_->clear();
        drained_.clear();
        DvmReader reader;
        ASSERT_TRUE(reader.Open(image));
        DvmRingSource source(reader);
        StartRing(source, 3, total);
        Drain();
        WaitReaderIdle();
        StopAndDelete(reader_);
        if (!partMissing) {
            EXPECT_EQ(JobRunFlag.load(), 1);
            EXPECT_TRUE(drained_ == disc);
            EXPECT_GE(reader.Part(), 2);
            EXPECT_TRUE(boxes_->shown().empty());
        } else {
            EXPECT_EQ(JobRunFlag.load(), 0);
            EXPECT_EQ(drained_.size(), size_t(6 * kDvdCacheSlotBytes));  // parts 0 and 1
            ASSERT_EQ(boxes_->shown().size(), 1u);
            EXPECT_EQ(boxes_->shown()[0].text, "Read source disc data error !");
        }
        FreeCache();
    }
}

struct DriveCase {
    const char* name;
    bool errorSkip;
    bool completes;
};

TEST_F(DvdReadRing, ADriveWithAnUnreadableSectorIsSkippedOrStopsTheJob) {
    std::vector<uint8_t> disc = ReadAll(gIso);
    const int total = int(disc.size() / kDvdSectorBytes);
    constexpr int kBad = 200;
    ASSERT_LT(kBad, total);
    std::fill_n(disc.begin() + kBad * kDvdSectorBytes, kDvdSectorBytes, uint8_t(0));
    const DriveCase cases[] = {{"error skip", true, true}, {"no skip", false, false}};
    for (const DriveCase& c : cases) {
        SCOPED_TRACE(c.name);
        StartReaderBus("[[200, 200]]");
        boxes_->clear();
        drained_.clear();
        DvdDriveRingSource source({0, 1, 0}, c.errorSkip);
        StartRing(source, 4, total);
        Drain();
        WaitReaderIdle();
        StopAndDelete(reader_);
        if (c.completes) {
            EXPECT_EQ(JobRunFlag.load(), 1);
            EXPECT_TRUE(drained_ == disc);
            EXPECT_TRUE(boxes_->shown().empty());
        } else {
            EXPECT_EQ(JobRunFlag.load(), 0);
            EXPECT_EQ(drained_.size(), size_t(kBad / kDvdSectorsPerSlot) * kDvdCacheSlotBytes);
            ASSERT_EQ(boxes_->shown().size(), 1u);
            EXPECT_EQ(boxes_->shown()[0].text, "Read source disc data error !");
        }
        FreeCache();
        bus_.reset();
    }
}

TEST_F(DvdReadRing, AFullRingKeepsTheDriveBusyWithoutTouchingASlot) {
    StartReaderBus();
    const std::vector<uint8_t> disc = ReadAll(gIso);
    const int total = int(disc.size() / kDvdSectorBytes);
    DvdDriveRingSource source({0, 1, 0}, false);
    StartRing(source, 3, total);
    // Nobody drains: the ring fills, the writer is started, and the reader
    // gives the drive a one-sector read at the next sector now and then.
    auto keepAlives = [&] {
        int n = 0;
        for (const vbus::LogEntry& e : (*bus_)->logOf(kRead10))
            n += e.cdb[8] == 1 && bytes::getBe32(&e.cdb[2]) == uint32_t(3 * kDvdSectorsPerSlot);
        return n;
    };
    for (long waits = 0; keepAlives() < 2; ++waits) {
        ASSERT_LT(waits, 2'000'000) << "no keep-alive read";
        sleepMs(1);
    }
    EXPECT_EQ(RecordingState.writerGate.load(), 1);
    Drain();
    WaitReaderIdle();
    EXPECT_TRUE(drained_ == disc);
}

}  // namespace
