// The writing and closing operations in real use against emulated recorders:
// a track-at-once and a session-at-once track on a CD-R, and one track written
// to two of three recorders behind a multi-drive bridge, each read back from the
// emulated discs and compared byte for byte with what was sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BridgeTarget.h"
#include "BusTestSupport.h"
#include "Lib_aspi_brimlet.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_aspi_write.h"

namespace {

// Writes seeded patterns to emulated recorders and checks the outcome through the discs, the
// message boxes, the command log and the failure marks. WriteAll runs the send-and-poll exchange
// for whatever send function it is given, so the single recorder and the bridge share it; ReadBack
// and ExportedIso then fetch the data by two separate routes. Write parameters must be set before
// data goes out, and a track at once is flushed and closed afterwards. The bridge tests also
// depend on queue state outside the fixture (LUN list, buffer wait, mark sink), which is reset
// around each test.
std::vector<uint8_t> Pattern(int blocks, uint32_t seed) {
    std::vector<uint8_t> v(size_t(blocks) * 2048);
    // 2048 is a multiple of 256, so i * 31 alone would make every block identical. The i >> 11
    // term shifts each block against the one before, so swapped neighbours show up: with seed 1,
    // block 0 begins with 13 and block 1 with 20.
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i * 31 + (i >> 11) * 7 + seed * 13 + (i >> 17));
    return v;
}

// Writes `blocks` blocks of 2048 bytes from `address` in pieces of 25, with one
// command in flight as a writer thread keeps it: send, judge until it is no
// longer pending, send the same piece again after a long-write answer. Returns 1
// or the failed status.
template <typename Send>
uint8_t WriteAll(Send send, int address, std::vector<uint8_t>& data) {
    const int blocks = int(data.size() / 2048);
    for (int done = 0; done < blocks;) {
        // The last piece takes what is left: 310 blocks go out as 12 pieces of 25 and one of 10.
        const int n = std::min(25, blocks - done);
        uint8_t* piece = data.data() + size_t(done) * 2048;
        uint8_t status = send(address + done, n, piece, 0);
        // Judging repeats the address, count and buffer of the send. If the command is still
        // pending after 100000 polls, the loop gives up and the pending status is returned below
        // as a failure.
        for (int polls = 0; status == REQUEST_PENDING && polls < 100000; ++polls) {
            sleepMs(1);
            status = send(address + done, n, piece, 1);
        }
        // done is not advanced here, so the next round sends the same piece from the same address
        // instead of skipping it.
        if (status == REQUEST_LONG_WRITE) {
            sleepMs(1);
            continue;
        }
        if (status != REQUEST_DONE) return status;
        done += n;
    }
    return REQUEST_DONE;
}

// Reads in pieces of 20, so the piece borders differ from those of the writing. A failed read
// gives an empty vector, which cannot equal the data sent, so callers need no separate status.
std::vector<uint8_t> ReadBack(int adapter, int target, int lun, int address, int blocks) {
    std::vector<uint8_t> out(size_t(blocks) * 2048);
    for (int done = 0; done < blocks; done += 20) {
        const int n = std::min(20, blocks - done);
        if (ReadDiskSector(adapter, target, lun, 2048, uint32_t(address + done), n, out.data() + size_t(done) * 2048) != 0)
            return {};
    }
    return out;
}

std::vector<uint8_t> Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The disc's first data track as the emulator exports it for other tools.
std::vector<uint8_t> ExportedIso(vbus::Bus& bus, int adapter, int target, int lun, const std::string& path) {
    // The lock covers both the lookup and the export, because the drive and disc pointers lead
    // into objects the bus owns.
    std::lock_guard<std::mutex> lock(bus.mutex());
    std::string error;
    const vbus::CdDrive* drive = bus.drive(adapter, target, lun);
    if (!drive || !drive->disc() || !drive->disc()->exportIso(path, &error)) {
        // A fatal ASSERT cannot be used in a function that returns a value, so the failure is
        // recorded and an empty image returned. The error text stays empty when the drive or its
        // disc is absent.
        ADD_FAILURE() << "export: " << error;
        return {};
    }
    return Slurp(path);
}

// Only the front is compared, since an image may be longer than the pattern: the session-at-once
// track carries 2 more blocks. The size test must come first, or std::equal would run past the end
// of a short image.
bool StartsWith(const std::vector<uint8_t>& whole, const std::vector<uint8_t>& part) {
    return whole.size() >= part.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// ---- one recorder ----

const char* kRecorder = R"({"adapters": [{"name": "Recording", "devices": [
  {"target": 1, "lun": 0, "kind": "cd-recorder", "spinUpMs": 0, "medium": {"type": "cd-r", "file": "disc.cdr"}}]}]})";

// Adapter 0, target 1 is the recorder of these tests. TestUnitReady answers 1 for ready, whereas
// the setup and closing calls below report success with 0.
class SingleRecorder : public ::testing::Test {
protected:
    SingleRecorder() : bus_(kRecorder) {}
    void SetUp() override { ASSERT_EQ(TestUnitReady(0, 1, 0, 0), 1); }

    bustest::BoundBus bus_;
    ScopedMessageBoxRecorder boxes_;
};

TEST_F(SingleRecorder, TrackAtOnceReadsBackByteForByte) {
    PrepareDiscForWrite(0, 1, 0);
    // The fourth argument selects the write type: 1 here for track at once, 2 in the
    // session-at-once test.
    ASSERT_EQ(SetWriteParams(0, 1, 0, 1, 0, 8, 1, 0, 150), 0);
    int nextWritable = -1;
    // Track number 0xFF asks for the track still to be written. Its next writable address is where
    // the data has to start, and on this unwritten disc that is 0.
    ASSERT_EQ(ReadTrackInfo(0, 1, 0, 0xFF, nullptr, &nextWritable, nullptr, nullptr), 0);
    EXPECT_EQ(nextWritable, 0);

    std::vector<uint8_t> data = Pattern(310, 1);
    const auto send = [](int address, int count, uint8_t* buffer, uint8_t judge) {
        return WriteDisc(0, 1, 0, 2048, address, count, buffer, judge, judge ? 0 : 1);
    };
    ASSERT_EQ(WriteAll(send, nextWritable, data), REQUEST_DONE);
    EXPECT_EQ(SynchronizeCache(0, 1, 0), 0);
    EXPECT_EQ(CloseTrack(0, 1, 0, 1, 1, 1), 0);
    // The track's closing has to be over before the session can be closed, and the session's
    // before the table of contents is read.
    ASSERT_EQ(WaitDiscReady(0, 1, 0), 0);
    EXPECT_EQ(CloseSession(0, 1, 0, 1), 0);
    ASSERT_EQ(WaitDiscReady(0, 1, 0), 0);
    EXPECT_TRUE(boxes_->shown().empty());

    int count = 0, start[4] = {};
    ASSERT_EQ(ReadToc(0, 1, 0, 0, 0, &count, start, nullptr, 4), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(start[0], 0);
    EXPECT_EQ(ReadBack(0, 1, 0, 0, 310), data);
    EXPECT_TRUE(StartsWith(ExportedIso(*bus_, 0, 1, 0, bus_.folder() + "/tao.iso"), data));
    // The marker went out first, as an INQUIRY carrying "VANDREL_1".
    const auto inquiries = bus_->logOf(0x12);
    ASSERT_FALSE(inquiries.empty());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(inquiries[0].dataInSent.data()), 9), "VANDREL_1");
}

// Builds one 8-byte cue sheet line. Disc time starts 150 blocks before address 0, hence the
// offset: -150 becomes 00:00:00, 0 becomes 00:02:00 and 322 becomes 472 frames, or 00:06:22.
// LbaToMsf therefore gets no negative number from these entries.
std::vector<uint8_t> CueEntry(int ctlAdr, int track, int index, int form, int lba) {
    int m = 0, s = 0, f = 0;
    LbaToMsf(lba + 150, m, s, f);
    return {uint8_t(ctlAdr), uint8_t(track), uint8_t(index), uint8_t(form), 0, uint8_t(m), uint8_t(s), uint8_t(f)};
}

TEST_F(SingleRecorder, SessionAtOnceReadsBackByteForByte) {
    const int blocks = 320, runOut = 2;
    std::vector<uint8_t> cue;
    // The four lines run in disc order: lead-in, pregap of track 1, its data from address 0, and
    // the lead-out. The lead-out stands at 322, behind the run-out blocks, so exactly that many
    // blocks must follow address 0.
    for (auto e : {CueEntry(0x41, 0, 0, 0x14, -150), CueEntry(0x41, 1, 0, 0x10, -150), CueEntry(0x41, 1, 1, 0x10, 0),
                   CueEntry(0x41, 0xAA, 1, 0x14, blocks + runOut)})
        cue.insert(cue.end(), e.begin(), e.end());

    ASSERT_EQ(SetWriteParams(0, 1, 0, 2, 0, 8, 0, 0, 150), 0);
    ASSERT_EQ(SendCueSheet(0, 1, 0, cue.data(), uint32_t(cue.size())), 0);
    const auto send = [](int address, int count, uint8_t* buffer, uint8_t judge) {
        return WriteDisc(0, 1, 0, 2048, address, count, buffer, judge, judge ? 0 : 1);
    };
    // Session at once leaves no gaps for the recorder to fill, so the pregap and the tail are sent
    // as zeros. The three writes join without a hole: -150 to -1, 0 to 319, then 320 and 321.
    std::vector<uint8_t> pregap(150 * 2048, 0), tail(runOut * 2048, 0);
    std::vector<uint8_t> data = Pattern(blocks, 2);
    ASSERT_EQ(WriteAll(send, -150, pregap), REQUEST_DONE);
    ASSERT_EQ(WriteAll(send, 0, data), REQUEST_DONE);
    ASSERT_EQ(WriteAll(send, blocks, tail), REQUEST_DONE);
    // No track or session is closed here: the cue sheet already described the whole session, and
    // the table of contents is read after the flush alone.
    EXPECT_EQ(SynchronizeCache(0, 1, 0), 0);
    EXPECT_TRUE(boxes_->shown().empty());

    // The pregap went out at -150, in two's complement.
    const auto writes = bus_->logOf(0x2A);
    ASSERT_FALSE(writes.empty());
    // The address sits in bytes 2 to 5, high byte first: 2^32 - 150 is 0xFFFFFF6A.
    EXPECT_EQ(std::vector<uint8_t>(writes[0].cdb.begin() + 2, writes[0].cdb.begin() + 6),
              (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0x6A}));
    int count = 0, start[4] = {};
    ASSERT_EQ(ReadToc(0, 1, 0, 0, 0, &count, start, nullptr, 4), 0);
    EXPECT_EQ(count, 1);
    // The entry after the last track is the lead-out, so one track fills two places of the array:
    // 320 + 2 = 322.
    EXPECT_EQ(start[1], blocks + runOut);
    EXPECT_EQ(ReadBack(0, 1, 0, 0, blocks), data);
    EXPECT_TRUE(StartsWith(ExportedIso(*bus_, 0, 1, 0, bus_.folder() + "/sao.iso"), data));
}

TEST_F(SingleRecorder, WriteRefusedByTheRecorderStopsWithTheBox) {
    ASSERT_EQ(SetWriteParams(0, 1, 0, 1, 0, 8, 1, 0, 150), 0);
    std::vector<uint8_t> data = Pattern(50, 3);
    const auto send = [](int address, int count, uint8_t* buffer, uint8_t judge) {
        return WriteDisc(0, 1, 0, 2048, address, count, buffer, judge, judge ? 0 : 1);
    };
    // Not the next writable address: the recorder refuses it.
    EXPECT_EQ(WriteAll(send, 100, data), ASPI_STATUS_ERROR);
    // WriteAll returns at the first failed piece, so the second 25 blocks are not sent and cannot
    // raise another box. Only the first line of the text is compared; the number in it is the
    // refused address.
    ASSERT_EQ(boxes_->shown().size(), 1u);
    EXPECT_EQ(boxes_->shown()[0].text.substr(0, boxes_->shown()[0].text.find('\n')), "WriteDisc - (100)");
}

// ---- several recorders behind a bridge ----

const char* kBridge = R"({"adapters": [{"name": "Bridge", "devices": [
  {"target": 3, "kind": "bridge", "luns": [
    {"lun": 0, "slot": 5, "spinUpMs": 0, "medium": {"type": "cd-r", "file": "lun0.cdr"}},
    {"lun": 1, "slot": 2, "spinUpMs": 0, "medium": {"type": "cd-r", "file": "lun1.cdr"}},
    {"lun": 2, "slot": 7, "spinUpMs": 0, "medium": {"type": "cd-r", "file": "lun2.cdr"}}]}]}]})";

// Three recorders share target 3 and differ by LUN; their slots (5, 2, 7) deliberately do not
// follow LUN order, so a mix-up of the two numbers fails a test.
class BridgeRecording : public ::testing::Test {
protected:
    BridgeRecording() : bus_(kBridge) {}
    void SetUp() override {
        // The list and the buffer wait outlive a fixture, so leftovers of an earlier test must go
        // before the first command.
        ClearQueueLunList();
        ResetQueueBufferWait();
        // The sink receives a position in the LUN list, not a LUN.
        SetQueueMarkSink([this](int index) { marks_.push_back(index); });
        for (int lun = 0; lun < 3; ++lun) ASSERT_EQ(TestUnitReady(0, 3, lun, 0), 1);
    }
    void TearDown() override {
        // The sink captured this fixture, so it must be dropped before the fixture is destroyed.
        SetQueueMarkSink({});
        ClearQueueLunList();
    }

    // Chooses LUNs 0 and 2, as the selection form leaves them, and prepares them
    // for one track at once.
    void ChooseAndPrepare() {
        // A failed ASSERT in this helper leaves only the helper; the calling test continues.
        for (int lun = 0; lun < 3; ++lun) {
            char identifier[15];
            EXPECT_EQ(InquiryBridgeVpd(0, 3, lun, identifier, nullptr, nullptr), BRIDGE_MULTI_DRIVE);
        }
        ASSERT_EQ(GetQueueLunSlot(0, 3, 0), 5);
        ASSERT_EQ(GetQueueLunSlot(0, 3, 1), 2);
        ASSERT_EQ(GetQueueLunSlot(0, 3, 2), 7);
        // The order of adding fixes the list positions used by the marks and the failed mask: LUN
        // 0 becomes entry 0 and LUN 2 entry 1.
        ASSERT_TRUE(AddQueueLun(0, GetQueueLunSlot(0, 3, 0)));
        ASSERT_TRUE(AddQueueLun(2, GetQueueLunSlot(0, 3, 2)));
        ASSERT_EQ(QueueSelectDrives(0, 3, QueueLunList.slotMask.load()), 0);
        ASSERT_EQ(QueuePreventAllowRemoval(0, 3, 0x81), 0);
        // Marker and write parameters are addressed to one LUN at a time, unlike the data, which
        // is sent once for both.
        for (int lun : {0, 2}) {
            SendRecordingMarker(0, 3, lun, 1);
            ASSERT_EQ(SetWriteParams(0, 3, lun, 1, 0, 8, 1, 0, 150), 0);
        }
    }
    uint8_t WriteTrack(std::vector<uint8_t>& data) {
        const auto send = [](int address, int count, uint8_t* buffer, uint8_t judge) {
            // Waiting belongs to a new send only. A judging call concerns a write already under
            // way, while a piece repeated after a long-write answer passes through the wait again.
            if (!judge) WaitQueueBuffers(0, 3);
            return QueueWriteDisc(0, 3, 2048, address, count, buffer, judge);
        };
        return WriteAll(send, 0, data);
    }
    // Flush and close commands go out once for the chosen recorders, but readiness is asked of
    // each LUN. Return values are not checked, as this also runs after one recorder has failed;
    // the tests judge by the discs.
    void CloseTrackAndSession() {
        QueueSyncCache(0, 3);
        QueueCloseTrack(0, 3, 1, 1, 1);
        for (int lun : {0, 2}) WaitDiscReady(0, 3, lun);
        QueueCloseSession(0, 3, 1);
        for (int lun : {0, 2}) WaitDiscReady(0, 3, lun);
    }

    bustest::BoundBus bus_;
    ScopedMessageBoxRecorder boxes_;
    std::vector<int> marks_;
};

TEST_F(BridgeRecording, TwoOfThreeRecordersGetTheTrack) {
    ChooseAndPrepare();
    std::vector<uint8_t> data = Pattern(300, 4);
    ASSERT_EQ(WriteTrack(data), REQUEST_DONE);
    CloseTrackAndSession();
    EXPECT_TRUE(marks_.empty());

    // Every write went to LUN 0 of the bridge as the bridge's own command.
    for (const vbus::LogEntry& e : bus_->logOf(0xF0)) EXPECT_EQ(e.lun, 0);
    // No plain WRITE(10) was sent over the bus itself.
    EXPECT_EQ(bus_->logOf(0x2A).size(), 0u);

    for (int lun : {0, 2}) {
        EXPECT_EQ(ReadBack(0, 3, lun, 0, 300), data) << lun;
        EXPECT_TRUE(StartsWith(
            ExportedIso(*bus_, 0, 3, lun, bus_.folder() + "/lun" + std::to_string(lun) + ".iso"), data))
            << lun;
        EXPECT_EQ(IsDiscBlank(0, 3, lun), 0) << lun;
    }
    // The recorder left out holds nothing.
    EXPECT_EQ(IsDiscBlank(0, 3, 1), 1);
}

TEST_F(BridgeRecording, WriteErrorOnOneRecorderMarksItAndTheOtherCompletes) {
    ChooseAndPrepare();
    // The recorder behind the board still receives ordinary writes, so the fault is set on 0x2A
    // and not on the bridge's command. Counting starts at 1: the fourth piece of 25, blocks 75 to
    // 99, fails on LUN 2.
    vbus::FaultRule fault = vbus::FaultRule::failNth(0x2A, 4, vbus::Sense{0x03, 0x0C, 0x00});
    fault.lun = 2;
    {
        std::lock_guard<std::mutex> lock(bus_->mutex());
        vbus::bridgeAt(*bus_, 0, 3)->addRecorderFault(fault);
    }
    std::vector<uint8_t> data = Pattern(300, 5);
    // A write counts as done while at least one chosen recorder takes it; the failure shows only
    // in the marks.
    ASSERT_EQ(WriteTrack(data), REQUEST_DONE);
    CloseTrackAndSession();

    // The recorder on LUN 2 is entry 1 of the list.
    ASSERT_FALSE(marks_.empty());
    // all_of is true for an empty list, which is why the check above comes first. The same entry
    // may be marked more than once.
    EXPECT_TRUE(std::all_of(marks_.begin(), marks_.end(), [](int i) { return i == 1; }));
    // Bit n stands for list entry n, so entry 1 alone gives 2.
    EXPECT_EQ(QueueFailedMask(), 2);
    EXPECT_EQ(ReadBack(0, 3, 0, 0, 300), data);
    EXPECT_NE(ReadBack(0, 3, 2, 0, 300), data);
    EXPECT_EQ(IsDiscBlank(0, 3, 1), 1);
}

// The judgement of one bridge write against the emulated board: what each
// recorder answered comes back through the board's queue status, matched by
// LUN (list entry 0 is LUN 2, entry 1 LUN 0, so a status read by place shows).
TEST_F(BridgeRecording, QueueStatusOfTheBoardDecidesTheJudgement) {
    const vbus::Sense refused{0x03, 0x0C, 0x00}, busy{0x02, 0x04, 0x08};
    // One write per case. A long-write answer comes back only when both are busy; if one took the
    // data, the busy one is marked as failed, since a repeat would no longer be at the next
    // writable address of the other.
    struct Case {
        const char* name;
        std::vector<std::pair<int, vbus::Sense>> faults;  // LUN and its answer to the write
        uint8_t expected;
        std::vector<int> marks;
        std::vector<uint8_t> keys;  // queue status keys of the list entries
    } cases[] = {
        {"both take it", {}, REQUEST_DONE, {}, {0, 0}},
        {"LUN 2 refuses", {{2, refused}}, REQUEST_DONE, {0}, {3, 0}},
        {"LUN 0 refuses", {{0, refused}}, REQUEST_DONE, {1}, {0, 3}},
        {"both refuse", {{0, refused}, {2, refused}}, ASPI_STATUS_ERROR, {0, 1}, {3, 3}},
        {"both busy with a long write", {{0, busy}, {2, busy}}, REQUEST_LONG_WRITE, {}, {2, 2}},
        {"LUN 0 busy, LUN 2 took it", {{0, busy}}, REQUEST_DONE, {1}, {0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        marks_.clear();
        ClearQueueLunList();
        ResetQueueBufferWait();
        // Added in reverse LUN order on purpose: entry 0 is LUN 2, entry 1 is LUN 0, and marks and
        // keys follow that order.
        ASSERT_TRUE(AddQueueLun(2, 7));
        ASSERT_TRUE(AddQueueLun(0, 5));
        ASSERT_EQ(QueueSelectDrives(0, 3, QueueLunList.slotMask.load()), 0);
        for (int lun : {0, 2}) ASSERT_EQ(SetWriteParams(0, 3, lun, 1, 0, 8, 1, 0, 150), 0);
        {
            std::lock_guard<std::mutex> lock(bus_->mutex());
            vbus::BridgeTarget* board = vbus::bridgeAt(*bus_, 0, 3);
            board->clearRecorderFaults();
            for (const auto& [lun, sense] : c.faults) {
                vbus::FaultRule fault = vbus::FaultRule::failNth(0x2A, 1, sense);
                fault.lun = lun;
                board->addRecorderFault(fault);
            }
        }
        // Both recorders at the same next writable address: the one that did
        // not take the case before catches up on its own.
        std::vector<uint8_t> data = Pattern(10, 9);
        int next0 = -1, next2 = -1;
        ASSERT_EQ(ReadTrackInfo(0, 3, 0, 0xFF, nullptr, &next0, nullptr, nullptr), 0);
        ASSERT_EQ(ReadTrackInfo(0, 3, 2, 0xFF, nullptr, &next2, nullptr, nullptr), 0);
        if (next0 != next2) {
            const int behind = next0 < next2 ? 0 : 2;
            // A case writes 10 blocks, so one refusal leaves the two exactly 10 apart. After "LUN
            // 2 refuses" LUN 0 stands at 20 and LUN 2 at 10; LUN 2 gets blocks 10 to 19 by itself
            // and the next case starts at 20 on both.
            ASSERT_EQ(std::abs(next0 - next2), 10);
            // With 0 as the last argument the write is expected to be finished on return, so there
            // is no polling.
            ASSERT_EQ(WriteDisc(0, 3, behind, 2048, std::min(next0, next2), 10, data.data(), 0, 0), REQUEST_DONE);
        }
        const int next = std::max(next0, next2);
        uint8_t status = QueueWriteDisc(0, 3, 2048, next, 10, data.data(), 0);
        while (status == REQUEST_PENDING) {
            sleepMs(1);
            // Judging needs neither count nor data here; the address stays the same.
            status = QueueWriteDisc(0, 3, 2048, next, 0, nullptr, 1);
        }
        EXPECT_EQ(status, c.expected);
        std::vector<int> marks = marks_;
        // The order in which entries are marked is not part of the expectation.
        std::sort(marks.begin(), marks.end());
        EXPECT_EQ(marks, c.marks);
        uint8_t lun[kQueueLunMax] = {}, key[kQueueLunMax] = {}, asc[kQueueLunMax] = {}, ascq[kQueueLunMax] = {};
        ASSERT_EQ(ReadQueueStatus(0, 3, lun, key, asc, ascq), 0);
        // Only two entries are in the list, so the rest of the key array is not compared.
        EXPECT_EQ(std::vector<uint8_t>(key, key + 2), c.keys);
        {
            std::lock_guard<std::mutex> lock(bus_->mutex());
            vbus::bridgeAt(*bus_, 0, 3)->clearRecorderFaults();
        }
    }
}

TEST_F(BridgeRecording, EveryRecorderFailingFailsTheWrite) {
    ChooseAndPrepare();
    for (int lun : {0, 2}) {
        // Both recorders fail on their second write, blocks 25 to 49, so the first piece still
        // succeeds.
        vbus::FaultRule fault = vbus::FaultRule::failNth(0x2A, 2, vbus::Sense{0x03, 0x0C, 0x00});
        fault.lun = lun;
        std::lock_guard<std::mutex> lock(bus_->mutex());
        vbus::bridgeAt(*bus_, 0, 3)->addRecorderFault(fault);
    }
    std::vector<uint8_t> data = Pattern(100, 6);
    // With no recorder left to take the piece the error reaches the caller and WriteAll stops.
    // Each entry must be marked exactly once.
    EXPECT_EQ(WriteTrack(data), ASPI_STATUS_ERROR);
    std::vector<int> sorted = marks_;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int>{0, 1}));
}

}  // namespace
