// Recording passes end to end against an emulated recorder: a prepared write
// table of staged files, the pass driver with its reader, open-ahead and writer
// threads, and the disc read back byte for byte afterwards.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "../engine/BusTestSupport.h"
#include "AppSeams.h"
#include "CdDrive.h"
#include "Lib_aspi_brimlet.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_aspi_write.h"
#include "Lib_cachereader.h"
#include "Lib_cuesheet.h"
#include "Lib_record.h"
#include "Lib_recstate.h"
#include "Lib_writemachine.h"
#include "Lib_writetable.h"
#include "ReaderRunFixture.h"
#include "Stringtable.h"

namespace {

const char* kRecorder = R"({"adapters": [{"name": "Recording", "devices": [
  {"target": 1, "lun": 0, "kind": "cd-recorder", "vendor": "VANDREL", "product": "CD-RW VR-4816",
   "spinUpMs": 0, "medium": {"type": "cd-r", "file": "disc.cdr"}}]}]})";


// What the pass asked of the windows, in order.
class LoggingView : public RecordPassView {
public:
    void SetPhaseMessage(int id) override { log.push_back("phase " + std::to_string(id)); }
    void SetPassMessage(int id) override { log.push_back("pass " + std::to_string(id)); }
    void SetWriteTimer(bool sao, bool on) override {
        log.push_back(std::string(sao ? "sao" : "tao") + " timer " + (on ? "on" : "off"));
    }
    void ApplyWriteSpeed(int, int, int) override { log.push_back("speed"); }
    bool Saw(const std::string& entry) const { return std::find(log.begin(), log.end(), entry) != log.end(); }
    std::vector<std::string> log;
};

enum class Kind { Sao, Tao };

class RecordPass : public ::testing::Test {
protected:
    RecordPass() : bus_(kRecorder) {}
    void SetUp() override {
        readertest::InstallReaderMessages(bus_.folder());
        ASSERT_EQ(TestUnitReady(0, 1, 0, 0), 1);
        SetWriterTarget(0, 1, 0, 0, "VANDREL", "CD-RW VR-4816");
        ClearQueueLunList();
        ASSERT_EQ(AllocateCache(6), 0);
        SetRecordPassView(&view_);
        SetOpenAheadWaitTriesForTests(2'000'000);
        RecordingState.readerGate.store(0);
        RecordingState.writerGate.store(0);
    }
    void TearDown() override {
        SetRecordPassView(nullptr);
        SetMessagePump(nullptr);
        // The job's end closes what an aborted pass left in the open-ahead ring.
        EndRecordingRun();
        EXPECT_EQ(OpenSources(), 0) << "a source file stayed open";
        FreeCache();
        WriteTable.clear();
        JobRunFlag.store(0);
        SetOpenAheadWaitTriesForTests(0);
    }

    // Descriptors of the process open on a staged source file.
    int OpenSources() {
        int count = 0;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
            count += !ec && target.find(bus_.folder() + "/src") == 0;
        }
        return count;
    }

    // A write table of files with these sizes; returns the image's bytes.
    std::vector<uint8_t> Stage(const std::vector<size_t>& sizes) {
        WriteTable.clear();
        WriteTableHeaderCount = 0;
        std::vector<uint8_t> image;
        for (size_t size : sizes) {
            const std::string path = bus_.folder() + "/src" + std::to_string(staged_++) + ".bin";
            std::vector<uint8_t> bytes = readertest::FileBytes(size, uint32_t(staged_ * 7 + 1));
            readertest::WriteFile(path, bytes);
            WriteTableEntry entry;
            entry.path = path;
            entry.expectedSize = size;
            WriteTable.push_back(entry);
            image.insert(image.end(), bytes.begin(), bytes.end());
            image.resize((image.size() + 2047) / 2048 * 2048, 0);
        }
        RecordingStateRecord& rs = RecordingState;
        rs.totalSectors.store(int(image.size() / 2048));
        rs.dataMode.store(1);
        rs.dataBlockType.store(8);
        rs.sourceKind.store(SOURCE_COMPILATION);
        rs.underrunProtection.store(0);
        rs.sectorsRead.store(0);
        return image;
    }

    // One pass as the job runs it. Session at once sends the cue sheet first
    // (multiSession 0 closes the disc) unless told not to.
    void Pass(Kind kind, uint8_t test, int imageStart, bool cueSheet = true) {
        JobRunFlag.store(1);
        if (kind == Kind::Sao) {
            RecordingState.writeType.store(RUN_SESSION_AT_ONCE);
            if (cueSheet) SendCueSheetAndParameters(0, 1, 0, test, 0);
            if (JobRunFlag.load() == 1) RecordSessionAtOnce(test, imageStart);
        } else {
            RecordingState.writeType.store(RUN_TRACK_AT_ONCE);
            RecordTrackAtOnce(test, imageStart);
        }
    }
    // The job's closing of a track-at-once session (the disc stays appendable).
    void CloseSessionKeepOpen() {
        ASSERT_EQ(SetWriteParams(0, 1, 0, 1, 0, 0, 1, 0, 150), 0);
        ASSERT_EQ(CloseSession(0, 1, 0, 1), 0);
        ASSERT_EQ(WaitDiscReady(0, 1, 0), 0);
    }
    int NextWritable() {
        int start = -1;
        EXPECT_EQ(ReadTrackInfo(0, 1, 0, 0xFF, &start, nullptr, nullptr, nullptr), 0);
        return start;
    }
    std::vector<uint8_t> ReadBack(int address, size_t bytes) {
        const int blocks = int(bytes / 2048);
        std::vector<uint8_t> out(bytes);
        for (int done = 0; done < blocks; done += 20) {
            const int n = std::min(20, blocks - done);
            if (ReadDiskSector(0, 1, 0, 2048, uint32_t(address + done), n, out.data() + size_t(done) * 2048) != 0)
                return {};
        }
        return out;
    }
    vbus::DiscStatus Status() {
        std::lock_guard<std::mutex> lock(bus_->mutex());
        return bus_->drive(0, 1, 0)->disc()->status();
    }
    int Tracks() {
        int count = 0, start[8] = {};
        if (ReadToc(0, 1, 0, 0, 0, &count, start, nullptr, 8) != 0) return 0;
        return count;
    }
    std::vector<std::string> Boxes() {
        std::vector<std::string> texts;
        for (const MessageBoxRequest& r : boxes_->shown()) texts.push_back(r.title + ": " + r.text);
        return texts;
    }
    // Every worker thread of the pass is gone and idle.
    void ExpectThreadsEnded() {
        RecordingStateRecord& rs = RecordingState;
        EXPECT_EQ(rs.idleReadSao.load(), 1);
        EXPECT_EQ(rs.idleReadTao.load(), 1);
        EXPECT_EQ(rs.idleCopySao.load(), 1);
        EXPECT_EQ(rs.idleCopyTao.load(), 1);
        EXPECT_EQ(rs.idleOpenAhead.load(), 1);
        EXPECT_EQ(rs.readerGate.load(), 0);
        EXPECT_EQ(rs.writerGate.load(), 0);
        if (JobRunFlag.load() == 1) {
            EXPECT_EQ(OpenSources(), 0) << "a complete pass left a source file open";
        }
    }

    bustest::BoundBus bus_;
    ScopedMessageBoxRecorder boxes_;
    LoggingView view_;
    int staged_ = 0;
};

// Sizes around block and slot edges and more files than the open-ahead ring holds.
std::vector<size_t> MixedSizes() {
    std::vector<size_t> sizes = {0, 1, 2048, 61200, 61201, 700000, 2047};
    for (size_t i = 0; i < 24; ++i) sizes.push_back(i * 1531 + 5);
    return sizes;
}

TEST_F(RecordPass, SessionAtOnceMode1ClosesTheDisc) {
    const std::vector<uint8_t> image = Stage(MixedSizes());
    Pass(Kind::Sao, 0, 0);
    EXPECT_EQ(JobRunFlag.load(), 1);
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
    ExpectThreadsEnded();
    EXPECT_EQ(Status(), vbus::DiscStatus::Complete);
    // The table of contents puts track 1 where the data went, and the data reads
    // back from there.
    int count = 0, start[8] = {};
    ASSERT_EQ(ReadToc(0, 1, 0, 0, 0, &count, start, nullptr, 8), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(start[0], 0);
    EXPECT_TRUE(ReadBack(start[0], image.size()) == image) << "the disc differs from the files";
    EXPECT_TRUE(view_.Saw("pass 161"));
    EXPECT_TRUE(view_.Saw("sao timer on")) << "the write timer starts when the writer does";
    // The write parameters are left in session-at-once form without test write.
    std::lock_guard<std::mutex> lock(bus_->mutex());
    const vbus::ModePages& pages = bus_->drive(0, 1, 0)->modePages();
    EXPECT_EQ(pages.writeType(), 2);
    EXPECT_FALSE(pages.testWrite());
}

// The driver writes only where the recorder's cue sheet put the track: a pass
// without a cue sheet of its own (none sent, or the one sent used by the pass
// before) fails with a box before anything is written.
TEST_F(RecordPass, SessionAtOnceNeedsItsOwnCueSheet) {
    Stage({700000});
    Pass(Kind::Sao, 1, kAnyImageStart);
    ASSERT_EQ(JobRunFlag.load(), 1);
    bus_->clearLog();
    Pass(Kind::Sao, 0, kAnyImageStart, false);
    EXPECT_EQ(JobRunFlag.load(), 0);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Error: The disc is not the one the data was prepared for !"});
    EXPECT_TRUE(bus_->logOf(0x2A).empty()) << "a write was sent";
    ExpectThreadsEnded();
    EXPECT_EQ(Status(), vbus::DiscStatus::Blank);
}

// Track at once: the first session is closed by the job, a second one follows
// at the disc's next writable address; both read back and the disc stays
// appendable.
TEST_F(RecordPass, TrackAtOnceThenASecondSession) {
    const std::vector<uint8_t> first = Stage(MixedSizes());
    Pass(Kind::Tao, 0, 0);
    ASSERT_EQ(JobRunFlag.load(), 1);
    ExpectThreadsEnded();
    EXPECT_TRUE(view_.Saw("speed"));
    CloseSessionKeepOpen();
    EXPECT_EQ(Status(), vbus::DiscStatus::Appendable);

    const int second = NextWritable();
    ASSERT_GT(second, int(first.size() / 2048));
    const std::vector<uint8_t> more = Stage({5000, 123456, 0, 2048 * 30 + 1});
    Pass(Kind::Tao, 0, second);
    ASSERT_EQ(JobRunFlag.load(), 1);
    CloseSessionKeepOpen();
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
    EXPECT_EQ(Status(), vbus::DiscStatus::Appendable);
    EXPECT_EQ(Tracks(), 2);
    EXPECT_TRUE(ReadBack(0, first.size()) == first);
    EXPECT_TRUE(ReadBack(second, more.size()) == more);
}

struct ModeCase {
    const char* name;
    Kind kind;
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }
class RecordPassModes : public RecordPass, public ::testing::WithParamInterface<ModeCase> {};

// A test pass goes through every step and leaves the disc blank.
TEST_P(RecordPassModes, TestOnlyLeavesTheDiscBlank) {
    Stage(MixedSizes());
    Pass(GetParam().kind, 1, 0);
    EXPECT_EQ(JobRunFlag.load(), 1);
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
    ExpectThreadsEnded();
    EXPECT_TRUE(view_.Saw("pass 160"));
    EXPECT_EQ(Status(), vbus::DiscStatus::Blank);
    EXPECT_EQ(IsDiscBlank(0, 1, 0), 1);
}

// Test then record: the record pass writes the same image onto the same disc.
TEST_P(RecordPassModes, TestThenRecord) {
    const std::vector<uint8_t> image = Stage(MixedSizes());
    Pass(GetParam().kind, 1, 0);
    ASSERT_EQ(JobRunFlag.load(), 1);
    ASSERT_EQ(Status(), vbus::DiscStatus::Blank);
    WaitDestinationReady(0, 1, 0);
    Pass(GetParam().kind, 0, 0);
    ASSERT_EQ(JobRunFlag.load(), 1);
    if (GetParam().kind == Kind::Tao) CloseSessionKeepOpen();
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
    EXPECT_EQ(Tracks(), 1);
    EXPECT_TRUE(ReadBack(0, image.size()) == image);
}

// A disc whose next writable address is not the one the image was built for
// (another copy onto a disc that already holds a session) fails the pass with
// a box, and nothing is written.
TEST_P(RecordPassModes, ADiscWithAnotherStartFailsWithABox) {
    Stage({100000, 5000});
    Pass(Kind::Tao, 0, 0);
    ASSERT_EQ(JobRunFlag.load(), 1);
    CloseSessionKeepOpen();
    const int tracks = Tracks();
    bus_->clearLog();

    // The check comes before anything is written, cue sheet or not.
    Stage({70000});
    Pass(GetParam().kind, 0, 0, false);
    EXPECT_EQ(JobRunFlag.load(), 0);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Error: The disc is not the one the data was prepared for !"});
    EXPECT_EQ(boxes_->shown()[0].flags, unsigned(MB_OK | MB_ICONSTOP));
    EXPECT_TRUE(bus_->logOf(0x2A).empty()) << "a write was sent";
    ExpectThreadsEnded();
    EXPECT_EQ(Tracks(), tracks);
    EXPECT_EQ(Status(), vbus::DiscStatus::Appendable);
}

// When the next writable address cannot be read at all, the pass fails with a
// box instead of writing at address 0.
TEST_P(RecordPassModes, AnUnreadableStartFailsWithABox) {
    Stage({100000});
    vbus::FaultRule noTrackInfo = vbus::FaultRule::failNth(0x52, 1, vbus::Sense{2, 0x04, 0x01});
    noTrackInfo.count = 0;
    bus_->addFault(noTrackInfo);
    Pass(GetParam().kind, 0, kAnyImageStart, false);
    EXPECT_EQ(JobRunFlag.load(), 0);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Error: The disc's next writable address cannot be read !"});
    EXPECT_TRUE(bus_->logOf(0x2A).empty()) << "a write was sent";
    bus_->clearFaults();
    EXPECT_EQ(Status(), vbus::DiscStatus::Blank);
}

// A source that is no regular file (a FIFO no one writes to) is not waited
// for: the reader reports it and the pass ends with every thread idle.
TEST_P(RecordPassModes, AFifoSourceFailsThePassWithoutHanging) {
    Stage({700000});
    const std::string fifo = bus_.folder() + "/src-fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    WriteTableEntry entry;
    entry.path = fifo;
    entry.expectedSize = 4096;
    WriteTable.push_back(entry);
    RecordingState.totalSectors.fetch_add(2);
    // The reader gives up on the FIFO after this many tries; the fixture's
    // generous count would keep the test busy for minutes.
    SetOpenAheadWaitTriesForTests(20'000);
    Pass(GetParam().kind, 0, kAnyImageStart);
    EXPECT_EQ(JobRunFlag.load(), 0);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Error: Read file error !"});
    ExpectThreadsEnded();
}

// Abort during the run: every thread ends and is joined, the recorder is
// synchronized, and no session-at-once disc is reloaded.
TEST_P(RecordPassModes, AbortEndsEveryThread) {
    Stage(MixedSizes());
    // The user presses Abort once the reader has filled its first slots.
    SetMessagePump([] {
        if (RecordingState.sectorsRead.load() > 0) JobRunFlag.store(0);
    });
    Pass(GetParam().kind, 0, 0);
    SetMessagePump(nullptr);
    EXPECT_EQ(JobRunFlag.load(), 0);
    ExpectThreadsEnded();
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
    EXPECT_FALSE(bus_->logOf(0x35).empty()) << "the recorder was not synchronized";
    // The cache is synchronized after the last write the pass sent, not before it.
    size_t lastWrite = 0, lastSync = 0;  // positions in the log, from 1
    const std::vector<vbus::LogEntry> log = bus_->log();
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].opcode == 0x2A) lastWrite = i + 1;
        if (log[i].opcode == 0x35) lastSync = i + 1;
    }
    EXPECT_GT(lastSync, lastWrite) << "a WRITE(10) after the last SYNCHRONIZE CACHE";
    EXPECT_TRUE(bus_->logOf(0x1B).empty()) << "the disc was ejected or reloaded";
}

INSTANTIATE_TEST_SUITE_P(Modes, RecordPassModes,
                         ::testing::Values(ModeCase{"SessionAtOnce", Kind::Sao}, ModeCase{"TrackAtOnce", Kind::Tao}),
                         [](const auto& info) { return std::string(info.param.name); });

// A record pass whose SYNCHRONIZE CACHE the recorder refuses has failed.
TEST_F(RecordPass, ARefusedSynchronizeFailsTheRecordPass) {
    Stage({700000});
    vbus::FaultRule refuse = vbus::FaultRule::failNth(0x35, 1, vbus::Sense{3, 0x0C, 0x00});
    refuse.count = 0;
    bus_->addFault(refuse);
    Pass(Kind::Sao, 0, 0);
    EXPECT_EQ(JobRunFlag.load(), 0);
    EXPECT_FALSE(bus_->logOf(0x2A).empty()) << "the pass failed before writing";
    EXPECT_FALSE(bus_->logOf(0x35).empty());
    ExpectThreadsEnded();
    bus_->clearFaults();
}

// Drive classes that settle their buffer after a session-at-once pass: class 1
// reads the buffer until it is empty before SYNCHRONIZE CACHE, class 6 after it.
TEST_F(RecordPass, BufferDrainAroundTheSynchronizeByClass) {
    struct Case {
        int vendorType;
        bool drainBefore;
        bool drainAfter;
    } cases[] = {{0, false, false}, {1, true, false}, {6, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("VendorType " + std::to_string(c.vendorType));
        {
            std::lock_guard<std::mutex> lock(bus_->mutex());
            std::string error;
            vbus::MediumConfig blank;
            blank.type = vbus::MediumType::CdR;
            blank.file = bus_.folder() + "/class" + std::to_string(c.vendorType) + ".cdr";
            ASSERT_TRUE(bus_->drive(0, 1, 0)->insert(blank, &error)) << error;
        }
        WaitDestinationReady(0, 1, 0);
        SetWriterTarget(0, 1, 0, c.vendorType, "VANDREL", "CD-RW VR-4816");
        const std::vector<uint8_t> image = Stage({700000, 5000});
        bus_->clearLog();
        Pass(Kind::Sao, 0, 0);
        ASSERT_EQ(JobRunFlag.load(), 1);
        EXPECT_TRUE(ReadBack(0, image.size()) == image);
        // READ BUFFER CAPACITY commands after the last write, before and after the synchronize.
        int before = 0, after = 0;
        bool written = false, synchronized = false;
        for (const vbus::LogEntry& e : bus_->log()) {
            if (e.opcode == 0x2A || e.opcode == 0xE1) written = true, synchronized = false, before = 0;
            if (e.opcode == 0x35) synchronized = true;
            if (e.opcode == 0x5C && written) ++(synchronized ? after : before);
        }
        EXPECT_EQ(before > 0, c.drainBefore);
        EXPECT_EQ(after > 0, c.drainAfter);
    }
    SetWriterTarget(0, 1, 0, 0, "VANDREL", "CD-RW VR-4816");
}

}  // namespace
