// The writing and closing operations: the judgement of a write's outcome, the
// command blocks sent, the retries and boxes, against the virtual bus.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "AppSeams.h"
#include "BusTestSupport.h"
#include "CdDrive.h"
#include "Lib_aspi.h"
#include "Lib_aspi_write.h"
#include "Lib_sense.h"

namespace {

// ---- the judgement, on requests as a provider leaves them ----

struct JudgeCase {
    const char* name;
    // The three status fields are copied unchanged into the request block. The table sets them
    // independently of the sense bytes, so a row can combine a transport failure with sense data
    // left from before.
    uint8_t status, hostStatus, targetStatus;
    // These land in sense bytes 2, 12 and 13, where fixed-format sense keeps the key, the
    // additional code and its qualifier.
    uint8_t key, asc, ascq;
    // Passed on as the second argument of the judgement. Sense 2/04/08 means "send again" only
    // when this is true; with false the same sense is a failure with a box.
    bool longWriteCase;
    uint8_t expected;
    bool box;
};

// Neighbouring rows differ in one input to pin down which one decides. Zero sense counts as done
// only with target status 2: the same zero sense with target status 0 or 8 stays an error. A host
// status of 0x11 outranks the sense, so even 2/04/08 is then no long write.
const JudgeCase kJudgeCases[] = {
    {"pending passes", REQUEST_PENDING, 0, 0, 0, 0, 0, true, REQUEST_PENDING, false},
    {"done passes", REQUEST_DONE, 0, 0, 0, 0, 0, true, REQUEST_DONE, false},
    {"check condition, no sense: done", ASPI_STATUS_ERROR, 0, 2, 0, 0, 0, true, REQUEST_DONE, false},
    {"continued write, no sense: done", ASPI_STATUS_ERROR, 0, 2, 0, 0, 0, false, REQUEST_DONE, false},
    {"long write: send again", ASPI_STATUS_ERROR, 0, 2, 2, 0x04, 0x08, true, REQUEST_LONG_WRITE, false},
    {"long write on the continued write fails", ASPI_STATUS_ERROR, 0, 2, 2, 0x04, 0x08, false, ASPI_STATUS_ERROR,
     true},
    {"other not-ready fails", ASPI_STATUS_ERROR, 0, 2, 2, 0x04, 0x07, true, ASPI_STATUS_ERROR, true},
    {"loss of streaming fails", ASPI_STATUS_ERROR, 0, 2, 3, 0x0C, 0x09, true, ASPI_STATUS_ERROR, true},
    {"transport failure is not done", ASPI_STATUS_ERROR, 0x11, 0, 0, 0, 0, true, ASPI_STATUS_ERROR, true},
    {"transport failure with stale long-write sense", ASPI_STATUS_ERROR, 0x11, 2, 2, 0x04, 0x08, true,
     ASPI_STATUS_ERROR, true},
    {"busy is not done", ASPI_STATUS_ERROR, 0, 8, 0, 0, 0, true, ASPI_STATUS_ERROR, true},
    {"failed with good target status is not done", ASPI_STATUS_ERROR, 0, 0, 0, 0, 0, true, ASPI_STATUS_ERROR,
     true},
    {"timed out is not done", REQUEST_TIMED_OUT, 0, 0, 0, 0, 0, true, REQUEST_TIMED_OUT, true},
    {"no such device", ASPI_STATUS_NO_DEVICE, 0, 0, 0, 0, 0, true, ASPI_STATUS_NO_DEVICE, true},
};

TEST(WriteJudgement, Table) {
    for (const JudgeCase& c : kJudgeCases) {
        // A fresh zeroed block for each row, so no sense or status carries over from the row
        // before.
        ScsiRequestBlock srb{};
        srb.status = c.status;
        srb.hostStatus = c.hostStatus;
        srb.targetStatus = c.targetStatus;
        // 0x70 marks fixed-format sense for a current error. It is set in every row, so the rows
        // without a sense key still carry a well-formed header and differ only in the key and
        // codes.
        srb.sense[0] = 0x70;
        srb.sense[2] = c.key;
        srb.sense[12] = c.asc;
        srb.sense[13] = c.ascq;
        const WriteJudgement j = JudgeWriteRequest(srb, c.longWriteCase);
        EXPECT_EQ(j.status, c.expected) << c.name;
        EXPECT_EQ(j.showBox, c.box) << c.name;
    }
}

// ---- the operations against an emulated recorder ----

const char* kBus = R"({"adapters": [{"name": "Write Bus", "devices": [
  {"target": 2, "lun": 0, "kind": "cd-recorder", "vendor": "TALLOWIN", "product": "CDRW-4816", "revision": "1.0",
   "medium": {"type": "cd-r"}}]}]})";

// Each test gets its own bus, box recorder and data buffer. The recorder sits at target 2, lun 0,
// which is why the calls below begin with 0, 2, 0.
class WriteOps : public ::testing::Test {
protected:
    WriteOps() : bus_(kBus) {}

    // By default only the first matching command is refused. A count of 0 refuses every one from
    // the nth on, which the tests of retries need.
    void Fail(uint8_t opcode, vbus::Sense sense, uint32_t nth = 1, uint32_t count = 1) {
        vbus::FaultRule rule = vbus::FaultRule::failNth(opcode, nth, sense);
        rule.count = count;
        bus_->addFault(rule);
    }
    void FailZeroSense(uint8_t opcode) {
        vbus::FaultRule rule;
        rule.opcode = opcode;
        rule.action = vbus::FaultRule::Action::ZeroSense;
        bus_->addFault(rule);
    }

    bustest::BoundBus bus_;
    ScopedMessageBoxRecorder boxes_;
    std::vector<uint8_t> data_ = std::vector<uint8_t>(2048 * 2, 0x5A);
};

// The three write forms, each answered by the recorder in one of the ways the
// judgement tells apart.
struct SendCase {
    const char* name;
    uint8_t opcode;
    int form;  // 0 WriteDisc, 1 WriteDisc12, 2 WriteContinue
    int answer;  // 0 long write, 1 zero sense, 2 loss of streaming
    uint8_t expected;
    // Compared with the box text up to its first line break, so the sense lines below it are not
    // checked here.
    const char* box;  // first line of the box, or nullptr
};

// The same long-write answer gives a silent REQUEST_LONG_WRITE for the two addressed writes but an
// error with a box for the continued write. A refused WRITE(12) carries the same "WriteDisc"
// heading as a WRITE(10).
const SendCase kSendCases[] = {
    {"WRITE(10) long write", 0x2A, 0, 0, REQUEST_LONG_WRITE, nullptr},
    {"WRITE(10) zero sense", 0x2A, 0, 1, REQUEST_DONE, nullptr},
    {"WRITE(10) refused", 0x2A, 0, 2, ASPI_STATUS_ERROR, "WriteDisc - (-150)"},
    {"WRITE(12) long write", 0xAA, 1, 0, REQUEST_LONG_WRITE, nullptr},
    {"WRITE(12) refused", 0xAA, 1, 2, ASPI_STATUS_ERROR, "WriteDisc - (-150)"},
    {"continued write long write", 0xE1, 2, 0, ASPI_STATUS_ERROR, "WriteContinue"},
    {"continued write zero sense", 0xE1, 2, 1, REQUEST_DONE, nullptr},
};

TEST_F(WriteOps, JudgedOutcomesOfTheThreeWrites) {
    for (const SendCase& c : kSendCases) {
        // All cases share one fixture, so faults and boxes are cleared first. Otherwise a rule for
        // 0x2A left by one case could answer the next one that sends 0x2A.
        bus_->clearFaults();
        boxes_->clear();
        if (c.answer == 0) Fail(c.opcode, vbus::Sense{0x02, 0x04, 0x08});
        if (c.answer == 1) FailZeroSense(c.opcode);
        if (c.answer == 2) Fail(c.opcode, vbus::Sense{0x03, 0x0C, 0x09});
        // With judge 0 the operation sends its command; with 1 it only judges the request it
        // already holds. The continued write takes no start address and gets its length in bytes:
        // 4096 for the same two blocks of 2048.
        auto send = [&](uint8_t judge) {
            if (c.form == 0) return WriteDisc(0, 2, 0, 2048, -150, 2, data_.data(), judge, 0);
            if (c.form == 1) return WriteDisc12(0, 2, 0, 2048, -150, 2, data_.data(), judge, 0);
            return WriteContinue(0, 2, 0, 4096, data_.data(), judge, 0);
        };
        EXPECT_EQ(send(0), c.expected) << c.name;
        const auto shown = boxes_->shown();
        if (c.box) {
            // An assertion rather than an expectation, because the next lines index the first box.
            ASSERT_EQ(shown.size(), 1u) << c.name;
            EXPECT_EQ(shown[0].text.substr(0, shown[0].text.find('\n')), c.box) << c.name;
            EXPECT_EQ(shown[0].title, "Error");
        } else {
            EXPECT_TRUE(shown.empty()) << c.name;
        }
        // The judged status stays in the operation's request: judging again
        // sends nothing and gives it again.
        const size_t sent = bus_->logOf(c.opcode).size();
        EXPECT_EQ(send(1), c.expected) << c.name;
        EXPECT_EQ(bus_->logOf(c.opcode).size(), sent) << c.name;
    }
}

TEST_F(WriteOps, RefusedWriteBoxNamesTheAddressAndTheSense) {
    Fail(0x2A, vbus::Sense{0x03, 0x0C, 0x09});
    EXPECT_EQ(WriteDisc(0, 2, 0, 2048, 1234, 1, data_.data(), 0, 0), ASPI_STATUS_ERROR);
    const auto shown = boxes_->shown();
    ASSERT_EQ(shown.size(), 1u);
    // The first line gives the operation and the start address in decimal, the second the key and
    // both codes in hexadecimal, the third the meaning of that sense.
    EXPECT_EQ(shown[0].text, "WriteDisc - (1234)\n\nError Code = 03h / 0Ch / 09h\n\nWrite error - Loss of streaming");
    EXPECT_EQ(shown[0].flags, unsigned(MB_OK | MB_ICONSTOP));
}

TEST_F(WriteOps, AsynchronousWriteIsPendingUntilJudged) {
    vbus::FaultRule slow;
    slow.opcode = 0x2A;
    slow.action = vbus::FaultRule::Action::Pending;
    slow.polls = 40;
    bus_->addFault(slow);
    // The last argument, 1, makes the call return while the command is still running. The buffer
    // must stay alive until the request is judged; here the fixture owns it.
    EXPECT_EQ(WriteDisc(0, 2, 0, 2048, 0, 2, data_.data(), 0, 1), REQUEST_PENDING);
    uint8_t status = REQUEST_PENDING;
    // The bound of 10000 rounds makes a request that never finishes fail the test instead of
    // hanging it.
    for (int i = 0; i < 10000 && status == REQUEST_PENDING; ++i) {
        sleepMs(1);
        // Judge is 1, so each round asks about the first request. If it sent again, the log below
        // would hold more than one WRITE(10).
        status = WriteDisc(0, 2, 0, 2048, 0, 2, data_.data(), 1, 0);
    }
    EXPECT_NE(status, REQUEST_PENDING);
    // One command went out, with the caller's buffer.
    const auto writes = bus_->logOf(0x2A);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].dataOut, data_);
}

// The command blocks as they reach the drive.
struct CdbCase {
    const char* name;
    uint8_t opcode;
    std::vector<uint8_t> cdb;
};

TEST_F(WriteOps, CommandBlocks) {
    // Every command is refused so that each sends what its first try sends, and
    // those with two tries send both.
    for (uint8_t op : {0x2A, 0xAA, 0xE1, 0x5D, 0x35, 0x5B, 0xA1})
        Fail(op, vbus::Sense{0x05, 0x24, 0x00}, 1, 0);
    const uint8_t cue[16] = {0x41, 0x00, 0x00, 0x14};
    WriteDisc(0, 2, 0, 2352, -150, 2, data_.data(), 0, 0);
    WriteDisc12(0, 2, 0, 2048, 70000, 2, data_.data(), 0, 0);
    WriteContinue(0, 2, 0, 4096, data_.data(), 0, 0);
    SendCueSheet(0, 2, 0, cue, sizeof cue);
    SynchronizeCache(0, 2, 0);
    CloseTrack(0, 2, 0, 3, 1, 0);
    CloseSession(0, 2, 0, 1);
    BlankCDRW(0, 2, 0, 1);

    // Addresses are big-endian from byte 2: -150 is FF FF FF 6A in two's complement, and 70000 is
    // 00 01 11 70. The continued write carries a byte count instead, 4096 = 10 00 in bytes 8 and
    // 9. The eight calls give eleven commands, since the cache flush, the track close and the
    // blanking each try twice. The second try of the flush drops the 0x02 bit, that of the
    // blanking the 0x10 bit.
    const CdbCase expected[] = {
        {"WRITE(10)", 0x2A, {0x2A, 0, 0xFF, 0xFF, 0xFF, 0x6A, 0, 0, 2, 0}},
        {"WRITE(12)", 0xAA, {0xAA, 0, 0, 1, 0x11, 0x70, 0, 0, 0, 2, 0, 0}},
        {"continued write", 0xE1, {0xE1, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0}},
        {"SEND CUE SHEET", 0x5D, {0x5D, 0, 0, 0, 0, 0, 0, 0, 16, 0}},
        {"SYNCHRONIZE CACHE", 0x35, {0x35, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"SYNCHRONIZE CACHE again", 0x35, {0x35, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}},
        // Without the track-first flag the last track (0xFF) goes first.
        {"CLOSE TRACK", 0x5B, {0x5B, 0x01, 0x01, 0, 0, 0xFF, 0, 0, 0, 0}},
        {"CLOSE TRACK again", 0x5B, {0x5B, 0x01, 0x01, 0, 0, 0x03, 0, 0, 0, 0}},
        {"CLOSE SESSION", 0x5B, {0x5B, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0}},
        {"BLANK", 0xA1, {0xA1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"BLANK again", 0xA1, {0xA1, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    std::vector<std::vector<uint8_t>> sent;
    // TEST UNIT READY (0x00) and READ DISC INFORMATION (0x51) are left out, so the list lines up
    // with the expected commands one to one.
    for (const vbus::LogEntry& e : bus_->log())
        if (e.opcode != 0x00 && e.opcode != 0x51) sent.push_back(e.cdb);
    // The loop below indexes the expected table by position, so a difference in number has to stop
    // the test here.
    ASSERT_EQ(sent.size(), std::size(expected));
    for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i], expected[i].cdb) << expected[i].name;

    // Data out: the cue sheet as given; writes of block size x count.
    EXPECT_EQ(bus_->logOf(0x5D)[0].dataOut, std::vector<uint8_t>(cue, cue + sizeof cue));
    EXPECT_EQ(bus_->logOf(0x2A)[0].dataLength, 2352u * 2);
    EXPECT_EQ(bus_->logOf(0xE1)[0].dataLength, 4096u);
}

TEST_F(WriteOps, CloseTrackWithTheTrackFirstFlag) {
    // Refusing every CLOSE TRACK brings out both tries; a first success would leave the second one
    // unseen.
    Fail(0x5B, vbus::Sense{0x05, 0x24, 0x00}, 1, 0);
    CloseTrack(0, 2, 0, 7, 0, 1);
    const auto closes = bustest::CdbsOf(*bus_, 0x5B);
    ASSERT_EQ(closes.size(), 2u);
    // With the track-first flag the track number goes first.
    EXPECT_EQ(closes[0][5], 7);
    EXPECT_EQ(closes[1][5], 0xFF);
    EXPECT_EQ(closes[0][1], 0x00);  // no immediate bit
}

TEST_F(WriteOps, FailuresOfTheClosingCommandsAreSilentAndBlankShowsOneBox) {
    for (uint8_t op : {0x35, 0x5B, 0xA1, 0x5D}) Fail(op, vbus::Sense{0x05, 0x24, 0x00}, 1, 0);
    // The flush and the track close try twice each and the session close once, so five refused
    // tries should take at least 2500 ms.
    const uint64_t start = nowMs();
    EXPECT_EQ(SynchronizeCache(0, 2, 0), -1);
    EXPECT_EQ(CloseTrack(0, 2, 0, 1, 1, 1), -1);
    EXPECT_EQ(CloseSession(0, 2, 0, 1), -1);
    // 500 ms after each of the five tries.
    EXPECT_GE(nowMs() - start, 5u * 500u);
    // Checked before blanking starts, so the silence belongs to the three calls above.
    EXPECT_TRUE(boxes_->shown().empty());

    EXPECT_EQ(BlankCDRW(0, 2, 0, 0), -1);
    ASSERT_EQ(boxes_->shown().size(), 1u);
    // Eleven characters are the nine of the name and the two line breaks after it.
    EXPECT_EQ(boxes_->shown()[0].text.substr(0, 11), "BlankCDRW\n\n");

    EXPECT_EQ(SendCueSheet(0, 2, 0, data_.data(), 8), -1);
    // The recorder is not cleared in between, so the count includes the blanking box and the new
    // one is at index 1.
    ASSERT_EQ(boxes_->shown().size(), 2u);
    EXPECT_EQ(boxes_->shown()[1].text,
              "SendCueSheet\n\nError Code = 05h / 24h / 00h\n\n"
              "Invalid field in command packet\n(Invalid field in CDB.)");
}

TEST_F(WriteOps, RecordingMarkerTravelsInTheInquiryBuffer) {
    for (int n : {1, 0}) {
        // Without this the second round would find both inquiries in the log.
        bus_->clearLog();
        SendRecordingMarker(0, 2, 0, n);
        const auto inquiries = bus_->logOf(0x12);
        ASSERT_EQ(inquiries.size(), 1u);
        const vbus::LogEntry& e = inquiries[0];
        EXPECT_EQ(e.cdb, (std::vector<uint8_t>{0x12, 0, 0, 0, 56, 0}));
        EXPECT_EQ(e.dataLength, 56u);
        // This is the data-in buffer as it was handed over, before the reply. Ten bytes cover the
        // marker's eight letters and signs, its digit and the closing zero checked below.
        ASSERT_GE(e.dataInSent.size(), 10u);
        const std::string expected = "VANDREL_" + std::to_string(n);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.dataInSent.data()), expected.size()), expected);
        EXPECT_EQ(e.dataInSent[expected.size()], 0);
    }
}

TEST_F(WriteOps, PrepareDiscForWriteUnlocksRelocksAndMarks) {
    // Drive classes other than 3 and 4 only prepare the disc again.
    EXPECT_EQ(ReloadDisc(0, 2, 0, 6), 0);
    std::vector<std::vector<uint8_t>> sent;
    for (const vbus::LogEntry& e : bus_->log()) sent.push_back(e.cdb);
    ASSERT_EQ(sent.size(), 3u);
    // PREVENT ALLOW MEDIUM REMOVAL has its lock flag in byte 4: first 0 to unlock, then 1 to lock.
    // The order matters, since the drive must end up locked, as the last check confirms.
    EXPECT_EQ(sent[0], (std::vector<uint8_t>{0x1E, 0, 0, 0, 0, 0}));
    EXPECT_EQ(sent[1], (std::vector<uint8_t>{0x1E, 0, 0, 0, 1, 0}));
    EXPECT_EQ(sent[2][0], 0x12);
    EXPECT_TRUE(bus_->drive(0, 2, 0)->removalPrevented());
}

}  // namespace
