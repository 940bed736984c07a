// Drive control against emulated drives: readiness, the partner LUN, tray and
// lock, and the bounds of every wait the drive decides.
#include <gtest/gtest.h>

#include <functional>

#include "DriveTestBus.h"
#include "Lib_aspi_read.h"

namespace {

using drivetest::DriveTestBus;

// Target 1 has four empty LUNs, enough for two partner pairs, and target 2 holds a blank CD-R. The
// tests reach them all through adapter 0.
const char* kDrives = R"([
  {"target": 1, "lun": 0, "kind": "cd-recorder", "vendor": "VANDREL", "product": "CD-RW VR-4816", "revision": "1.00",
   "medium": {"type": "none"}},
  {"target": 1, "lun": 1, "kind": "cd-recorder", "vendor": "VANDREL", "product": "CD-RW VR-4816", "revision": "1.00",
   "medium": {"type": "none"}},
  {"target": 1, "lun": 2, "kind": "cd-recorder", "vendor": "VANDREL", "product": "CD-RW VR-4816", "revision": "1.00",
   "medium": {"type": "none"}},
  {"target": 1, "lun": 3, "kind": "cd-recorder", "vendor": "VANDREL", "product": "CD-RW VR-4816", "revision": "1.00",
   "medium": {"type": "none"}},
  {"target": 2, "lun": 0, "kind": "cd-recorder", "vendor": "VANDREL", "product": "CD-RW VR-4816", "revision": "1.00",
   "medium": {"type": "cd-r"}}
])";

// The three bytes are sense key, additional code and qualifier. The error box prints them in this
// order as "02h / 3Ah / 00h".
constexpr vbus::Sense kNoMedium{0x02, 0x3A, 0x00};
constexpr vbus::Sense kBecomingReady{0x02, 0x04, 0x01};
// An illegal request, which waiting cannot cure; LoadDisc gives up on it after one command, while
// it repeats on kBecomingReady.
constexpr vbus::Sense kCannotLoad{0x05, 0x24, 0x00};

class DriveCommands : public DriveTestBus {
protected:
    // The base class has to be set up before the bus starts. The pump counts its calls, which
    // shows whether a long wait lets window messages run.
    void SetUp() override {
        DriveTestBus::SetUp();
        StartBus(kDrives);
        SetMessagePump([this] { ++pumps_; });
    }
    // The pump captures this fixture, so it is removed before the rest is torn down.
    void TearDown() override {
        SetMessagePump(nullptr);
        DriveTestBus::TearDown();
    }
    int pumps_ = 0;
};

TEST_F(DriveCommands, TestUnitReadyOnAnEmptyDriveTriesThreeTimes) {
    const uint64_t start = nowMs();
    EXPECT_EQ(TestUnitReady(0, 1, 0, 0), 0);
    // At least 150 ms pass on the seam's clock over the three tries, so they do not follow each
    // other at once.
    EXPECT_GE(nowMs() - start, 150u);
    EXPECT_EQ(Log(0x00).size(), 3u);
    EXPECT_TRUE(boxes_->shown().empty());

    bus().clearLog();
    // The last argument decides whether the failure is shown: 0 above gave no box, 1 gives exactly
    // one after the third try.
    EXPECT_EQ(TestUnitReady(0, 1, 0, 1), 0);
    EXPECT_EQ(Log(0x00).size(), 3u);
    const auto shown = boxes_->shown();
    ASSERT_EQ(shown.size(), 1u);
    // rfind with position 0 tests for a prefix; whatever text follows the code is left open.
    EXPECT_EQ(shown[0].text.rfind("TestUnitReady\n\nError Code = 02h / 3Ah / 00h\n\n", 0), 0u) << shown[0].text;
    EXPECT_EQ(shown[0].title, "Error");
}

TEST_F(DriveCommands, TestUnitReadyWithADiscAnswersAtOnce) {
    EXPECT_EQ(TestUnitReady(0, 2, 0, 1), 1);
    EXPECT_EQ(Log(0x00).size(), 1u);
    // A drive that becomes ready on the third try is ready.
    bus().clearLog();
    // Refuses the first two commands, so the third one is accepted and no box appears.
    Fail(0x00, 1, kBecomingReady, 2);
    EXPECT_EQ(TestUnitReady(0, 2, 0, 1), 1);
    EXPECT_EQ(Log(0x00).size(), 3u);
    EXPECT_TRUE(boxes_->shown().empty());
}

TEST_F(DriveCommands, PartnerLunIsTheOtherOfItsPair) {
    // LUNs pair up as 0 with 1 and 2 with 3, so the partner differs in the lowest bit: 2 gives 3,
    // and 3 gives 2.
    const struct {
        int lun, partner;
    } cases[] = {{0, 1}, {1, 0}, {2, 3}, {3, 2}};
    for (const auto& c : cases) {
        bus().clearLog();
        EXPECT_EQ(TestPartnerLun(0, 1, c.lun), 0);
        const auto log = Log(0x00);
        // An empty log would let the loop below pass without checking anything.
        ASSERT_FALSE(log.empty());
        for (const auto& entry : log) EXPECT_EQ(entry.lun, c.partner) << "LUN " << c.lun;
    }
    EXPECT_TRUE(boxes_->shown().empty());
}

// A command that the drive refuses `refusals` times (0: always) with `sense`.
struct RepeatCase {
    const char* name;
    std::function<int()> operation;
    uint8_t opcode;
    vbus::Sense sense;
    uint32_t refusals;
    int result;
    size_t commands;  // 0: repeated until the bound
};

// The number of commands is the refusals plus the accepted one: 3 refusals make 4 loads, 5 make 6
// locks. A lock with 0x81 repeats until its time limit, with 0x01 it stops after two tries. An
// eject refused because removal is prevented is repeated too, although its sense key is 5 as in
// kCannotLoad.
TEST_F(DriveCommands, RepeatedCommandsStopWhenAcceptedRefusedForGoodOrAfterTheirBound) {
    const RepeatCase cases[] = {
        {"load accepted after refusals", [] { return LoadDisc(0, 2, 0, 1); }, 0x1B, kBecomingReady, 3, 0, 4},
        {"load on a drive that cannot load", [] { return LoadDisc(0, 2, 0, 0); }, 0x1B, kCannotLoad, 0, -1, 1},
        {"load refused for ever", [] { return LoadDisc(0, 2, 0, 1); }, 0x1B, kBecomingReady, 0, -1, 0},
        {"eject refused for ever", [] { return EjectDisc(0, 2, 0, 1); }, 0x1B, vbus::Sense{0x05, 0x53, 0x02}, 0, -1,
         0},
        {"lock until accepted", [] { return PreventAllowRemoval(0, 2, 0, 0x81); }, 0x1E, kBecomingReady, 5, 0, 6},
        {"lock until accepted, refused for ever", [] { return PreventAllowRemoval(0, 2, 0, 0x81); }, 0x1E,
         kBecomingReady, 0, -1, 0},
        {"lock twice at most", [] { return PreventAllowRemoval(0, 2, 0, 0x01); }, 0x1E, kBecomingReady, 0, -1, 2},
        {"unlock on the second try", [] { return PreventAllowRemoval(0, 2, 0, 0x00); }, 0x1E, kBecomingReady, 1, 0,
         2},
    };
    for (const RepeatCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A rule with 0 refusals does not run out, so it would spoil the next case if it stayed.
        bus().clearFaults();
        bus().clearLog();
        Fail(c.opcode, 1, c.sense, c.refusals);
        pumps_ = 0;
        const uint64_t start = nowMs();
        EXPECT_EQ(c.operation(), c.result);
        const uint64_t waited = nowMs() - start;
        const auto log = Log(c.opcode);
        if (c.commands) {
            EXPECT_EQ(log.size(), c.commands);
            EXPECT_LT(waited, kTrayWaitLimitMs);
        } else {
            // Bounded in the time seam, with window messages let run meanwhile.
            EXPECT_GE(waited, kTrayWaitLimitMs);
            // The limit is checked between tries, so the wait may end somewhat later; one second
            // is the tolerance.
            EXPECT_LT(waited, kTrayWaitLimitMs + 1000);
            EXPECT_GT(log.size(), 10u);
            EXPECT_GT(pumps_, 10);
        }
    }
    EXPECT_TRUE(boxes_->shown().empty());
}

// The high bit in 0x81 asks for repetition and must not reach the drive. The test then follows the
// lock: a locked tray stays shut and EjectDisc returns -1 until the removal is allowed again.
TEST_F(DriveCommands, LockCarriesOnlyThePreventBit) {
    EXPECT_EQ(PreventAllowRemoval(0, 2, 0, 0x81), 0);
    ASSERT_EQ(Log(0x1E).size(), 1u);
    EXPECT_EQ(Log(0x1E)[0].cdb[4], 0x01);
    EXPECT_TRUE(bus().drive(0, 2, 0)->removalPrevented());
    EXPECT_EQ(EjectDisc(0, 2, 0, 1), -1);
    EXPECT_FALSE(bus().drive(0, 2, 0)->trayOpen());
    EXPECT_EQ(PreventAllowRemoval(0, 2, 0, 0x00), 0);
    EXPECT_EQ(EjectDisc(0, 2, 0, 1), 0);
    EXPECT_TRUE(bus().drive(0, 2, 0)->trayOpen());
    const auto eject = Log(0x1B).back();
    // Bit 0 of byte 1 asks the drive to answer at once. In byte 4, 0x02 opens the tray, and 0x03
    // further below closes it and starts the disc.
    EXPECT_EQ(eject.cdb[1] & 0x01, 0x01);
    EXPECT_EQ(eject.cdb[4], 0x02);
    EXPECT_EQ(LoadDisc(0, 2, 0, 0), 0);
    EXPECT_FALSE(bus().drive(0, 2, 0)->trayOpen());
    EXPECT_EQ(Log(0x1B).back().cdb[4], 0x03);
}

TEST_F(DriveCommands, ReadyWaitOnAnEmptyDriveEndsAfterItsBound) {
    const uint64_t start = nowMs();
    EXPECT_EQ(WaitDiscReady(0, 1, 0), -1);
    const uint64_t waited = nowMs() - start;
    EXPECT_GE(waited, kReadyWaitLimitMs);
    EXPECT_LT(waited, kReadyWaitLimitMs + 1000);
    // Messages must keep running during the long wait, or the windows would freeze.
    EXPECT_GT(pumps_, 100);
    EXPECT_TRUE(boxes_->shown().empty());

    int cursor = 0;
    // Busy adds 1 and idle subtracts 10, so one call of each gives 1 - 10 = -9. A cursor that
    // stayed on would leave 1.
    SetWaitCursorHook([&cursor](bool busy) { cursor += busy ? 1 : -10; });
    EXPECT_EQ(WaitDiscReadyLong(0, 1, 0), -1);
    // The hook refers to a local variable and must be gone before the test returns.
    SetWaitCursorHook(nullptr);
    EXPECT_EQ(cursor, -9);  // shown, then taken away
}

// On failure ReadDiscInfo still overwrites its outputs, and blank becomes 1. Callers have to test
// for -1 first, or an empty drive looks like a blank disc. IsDiscErasable has no such third answer
// and returns 0.
TEST_F(DriveCommands, DiscStateOfAnEmptyDriveIsNoAnswer) {
    EXPECT_EQ(IsDiscBlank(0, 1, 0), -1);
    EXPECT_EQ(IsDiscErasable(0, 1, 0), 0);
    uint8_t erasable = 7, blank = 7;
    int leadIn = 7;
    EXPECT_EQ(ReadDiscInfo(0, 1, 0, &erasable, &blank, &leadIn), -1);
    EXPECT_EQ(erasable, 0);
    EXPECT_EQ(blank, 1);
    EXPECT_EQ(leadIn, 0);
}

TEST(TrackFormats, ReadFormatAndBlockTypeOfEachMode) {
    const struct {
        int mode;
        int size;
        uint8_t type, fields;
        int blockType;
    } cases[] = {{0, 2352, 1, 0x10, 0}, {1, 2048, 0, 0x10, 8}, {2, 2336, 0, 0x58, 13}};
    for (const auto& c : cases) {
        // The starting values match no expected result, so an output that was not written shows
        // up.
        int size = -1, blockType = -1;
        uint8_t type = 0xEE, fields = 0xEE;
        GetTrackReadFormat(c.mode, &size, &type, &fields);
        GetDataBlockType(c.mode, &blockType);
        EXPECT_EQ(size, c.size) << c.mode;
        EXPECT_EQ(type, c.type) << c.mode;
        EXPECT_EQ(fields, c.fields) << c.mode;
        EXPECT_EQ(blockType, c.blockType) << c.mode;
    }
    // Any other mode leaves the outputs as they were.
    int size = 99, blockType = 99;
    uint8_t type = 9, fields = 9;
    // Mode 3 lies just above the known modes and -1 just below them.
    GetTrackReadFormat(3, &size, &type, &fields);
    GetDataBlockType(-1, &blockType);
    EXPECT_EQ(size, 99);
    EXPECT_EQ(type, 9);
    EXPECT_EQ(fields, 9);
    EXPECT_EQ(blockType, 99);
}

// Most rows cover ten frames, such as 20 to 29, and exactly three do not. A new row with another
// span changes that count and needs the number here adapted.
TEST(AtipManufacturers, RowsSpanTheirRangesAndEndWithZeros) {
    int tenFrameRows = 0;
    for (size_t i = 0; i < ATIP_MANUFACTURER_ROWS; ++i) {
        const AtipManufacturerRow& r = AtipManufacturerTable[i];
        ASSERT_NE(r.name, nullptr);
        EXPECT_EQ(r.lowMinute, 97);
        EXPECT_EQ(r.highMinute, 97);
        EXPECT_EQ(r.lowSecond, r.highSecond);
        EXPECT_LE(r.lowFrame, r.highFrame);
        if (r.lowFrame % 10 == 0 && r.highFrame == r.lowFrame + 9) ++tenFrameRows;
    }
    EXPECT_EQ(tenFrameRows, int(ATIP_MANUFACTURER_ROWS) - 3);
    // The array has one row more than ATIP_MANUFACTURER_ROWS. Its null name marks the end, so a
    // search can stop there without knowing the count.
    const AtipManufacturerRow& end = AtipManufacturerTable[ATIP_MANUFACTURER_ROWS];
    EXPECT_EQ(end.lowMinute, 0);
    EXPECT_EQ(end.name, nullptr);
}

}  // namespace
