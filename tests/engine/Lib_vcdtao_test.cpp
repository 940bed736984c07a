// What differs between the programs that record track by track: the
// disc-state reading without session import and the figures of the write
// timers, each by the program's row of the variant table.
#include "Lib_vcdtao.h"

#include <gtest/gtest.h>

#include <string>

#include "DiscLayoutSupport.h"
#include "DriveTestBus.h"
#include "Lib_devicescan.h"
#include "Lib_disclayout.h"
#include "Lib_recstate.h"
#include "Lib_vandrel_dll.h"

namespace {

// The target and lun must match the device table entry built in SetUp, otherwise the selected
// writer would address no drive on the bus.
const char* kRecorder =
    R"([{"target": 1, "lun": 0, "kind": "cd-recorder", "spinUpMs": 0, "medium": {"type": "cd-r", "file": "disc.cdr"}}])";

// Keeps the last text shown and counts every session-menu call in one number, so a single
// comparison with 0 covers all three methods.
class StateView : public DiscStateView {
public:
    void SetDiscSpaceText(const std::string& text) override { spaceText = text; }
    void SetSessionButton(bool, bool) override { ++sessionCalls; }
    void ClearSessionMenu() override { ++sessionCalls; }
    void AddSessionMenuItem(const std::string&, int) override { ++sessionCalls; }
    std::string spaceText;
    int sessionCalls = 0;
};

class NoImportState : public drivetest::DriveTestBus {
protected:
    void SetUp() override {
        DriveTestBus::SetUp();
        layouttest::UseCatalogue();
        StartBus(kRecorder);
        // The view and the filler both refer to this fixture, so TearDown unregisters them before
        // the object goes away.
        SetDiscStateView(&view_);
        SetWriteSpeedFiller([this] { ++speedFills_; });
        DeviceTable = DeviceTableRecord{};
        DeviceEntry& e = DeviceTable.entries[0];
        e.adapter = 0, e.target = 1, e.lun = 0;
        e.writerKind = WRITER_KIND_CDRW;
        e.interfaceClass = INTERFACE_ATAPI;
        // The entry has to be in the table and counted before SelectWriter(0) picks it by index.
        DeviceTable.count = 1;
        SelectWriter(0);
    }
    void TearDown() override {
        // The program, view, filler and device table outlast a test, so each is put back for
        // whatever runs next in the process.
        SetTaoProgram(TaoProgram::Reelmaster);
        SetDiscStateView(nullptr);
        SetWriteSpeedFiller(nullptr);
        DeviceTable = DeviceTableRecord{};
        SelectWriter(-1);
        DriveTestBus::TearDown();
    }
    StateView view_;
    int speedFills_ = 0;
};

TEST_F(NoImportState, EachProgramReadsTheDiscItsWay) {
    struct Case {
        TaoProgram program;
        std::string space;  // after "Disc Free Space: "
        size_t preventCommands;
    };
    // A blank CD-R of the bus: 359847 free blocks, 79:57:72.
    const Case cases[] = {
        {TaoProgram::Reelmaster, "702.83MB   79:57:72 (M:S:F)", 2},
        {TaoProgram::Trackclone, "79:57:72 (M:S:F)", 0},
        {TaoProgram::Soundpress, "79:57:72 (M:S:F)", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.program));
        SetTaoProgram(c.program);
        // The log keeps growing over the loop, so the commands of one case are counted as a
        // difference. 0x1E is PREVENT ALLOW MEDIUM REMOVAL.
        const size_t before = Log(0x1E).size();
        const int fills = speedFills_;
        EXPECT_EQ(ReadDiscStateNoImport(), 1);
        // 359847 blocks of 2048 bytes are 702.83 MB, and as frames they are 4797 seconds and 72
        // frames, 79:57:72.
        EXPECT_EQ(view_.spaceText, "Disc Free Space: " + c.space);
        EXPECT_EQ(Log(0x1E).size() - before, c.preventCommands);
        EXPECT_EQ(view_.sessionCalls, 0) << "no session menu";
        EXPECT_EQ(speedFills_, fills + 1);
    }
    {
        // The inner block releases the bus mutex before the next disc-state reading uses the same
        // bus. Inserting a default medium leaves the drive empty.
        std::lock_guard<std::mutex> lock(bus().mutex());
        std::string error;
        ASSERT_TRUE(bus().drive(0, 1, 0)->insert(vbus::MediumConfig{}, &error)) << error;
    }
    EXPECT_EQ(ReadDiscStateNoImport(), 0);
    EXPECT_EQ(view_.spaceText, "No Disc");
    // Three fills come from the loop and one from the reading without a disc.
    EXPECT_EQ(speedFills_, 4) << "the speeds are filled in every case";
}

// The timers' figures: the track-at-once "Wr:[" count carries the program's
// offset, the session-at-once one follows the gauge, and no remaining time is
// given before the first unit is written.
TEST(WriteTimers, FiguresByProgram) {
    // Virtual time makes the elapsed seconds exact, so the remaining times can be compared without
    // a tolerance.
    useVirtualTime();
    RecordingStateRecord& rs = RecordingState;
    rs.dataStart.store(750);
    rs.filledSlots.store(7);
    // The start time is kept in whole seconds. Moving the clock on by 10000 ms therefore gives an
    // elapsed time of exactly 10, whatever fraction of a second it began with.
    rs.startTime.store(int64_t(nowMs() / 1000));
    sleepMs(10'000);
    struct Case {
        TaoProgram program;
        int next;
        int64_t written;
        int64_t remaining;
    };
    const Case cases[] = {
        {TaoProgram::Reelmaster, 750, 2, -1},
        {TaoProgram::Reelmaster, 850, 102, 30},  // 100 of 400 in 10 s
        {TaoProgram::Trackclone, 850, 100, 30},
        {TaoProgram::Vazovipress, 850, 100, 30},
        {TaoProgram::Soundpress, 850, 102, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.program));
        SetTaoProgram(c.program);
        rs.nextAddress.store(c.next);
        // The range 750 to 1149 is inclusive, 400 units. At 850, 100 units took 10 seconds, so the
        // other 300 need 30. The program's offset of 2 enters the written count but not this
        // estimate.
        const WriteTimerFigures f = Timer_Write_TAOTimer(750, 1149);
        EXPECT_EQ(f.cachePosition, 7);
        EXPECT_EQ(f.written, c.written);
        EXPECT_EQ(f.elapsed, 10);
        EXPECT_EQ(f.remaining, c.remaining);
        EXPECT_EQ(f.gaugePosition, c.next);
        EXPECT_EQ(f.speedCounter, c.next);
    }
    // The gauge at 300 is 200 units past the start of 100, and the 200 left of 400 need another 10
    // seconds. nextAddress still holds 850 here, so the figures can't come from it.
    const WriteTimerFigures sao = Timer_Write_SAOTimer(100, 499, 300);
    EXPECT_EQ(sao.written, 200);
    EXPECT_EQ(sao.remaining, 10);
    EXPECT_EQ(sao.speedCounter, 300);
    SetTaoProgram(TaoProgram::Reelmaster);
    useRealTime();
}

}  // namespace
