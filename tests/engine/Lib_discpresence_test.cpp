// The disc-presence poll and the destination group's handlers in virtual time
// against an emulated recorder: discs taken out and put in, the state re-read
// only when readiness changes, the job buttons and the options form's modes.
#include "Lib_discpresence.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "DiscLayoutSupport.h"
#include "DriveTestBus.h"
#include "Lib_devicescan.h"
#include "Lib_vandrel_dll.h"

namespace {

using layouttest::IsoSession;
using layouttest::RecordTrack;

// The target and lun must match device entry 0, which SetUp fills in by hand.
const char* kRecorder =
    R"([{"target": 1, "lun": 0, "kind": "cd-recorder", "spinUpMs": 0, "medium": {"type": "cd-r", "file": "disc.cdr"}}])";

// Plays the form for the handlers: the queries answer from fields that a test sets, and the
// commands leave their last value or a count behind.
class PresenceView : public DiscPresenceView {
public:
    void StopPollTimer() override { running = false; }
    void StartPollTimer() override { running = true; }
    void UpdateStatusBar() override { ++statusUpdates; }
    void SetBusyCursor(bool busy) override {
        if (busy) ++busyTimes;
        cursorBusy = busy;
    }
    bool CompilationHasFiles() const override { return hasFiles; }
    bool IsBusy() const override { return busy; }
    bool SessionImported() const override { return imported; }
    void ShowHints(bool show) override { hints = show; }
    void SetEnabled(PresenceControl control, bool enabled) override { enabledOf[control] = enabled; }
    void CheckTrackAtOnce() override { ++trackAtOnceChecks; }
    void ShowDiscInfo(const DiscInfoTree& tree, const std::string& caption) override {
        shownTrees.push_back(tree);
        captions.push_back(caption);
        // Takes down the timer's state at the moment the form is shown, since the handler has
        // started the timer again by the time a test can look.
        runningWhileShown = running;
    }
    std::string DestinationText(int index) const override { return "[0,1,0]  entry " + std::to_string(index); }

    // Gives false for a disabled control and also for one that was never touched. A test that must
    // tell these apart has to look into enabledOf itself.
    bool enabled(PresenceControl c) const {
        auto it = enabledOf.find(c);
        return it != enabledOf.end() && it->second;
    }

    bool running = false, cursorBusy = false, hasFiles = false, imported = false, hints = false, busy = false;
    // Starts as true so that a test expecting false fails if ShowDiscInfo was never called.
    bool runningWhileShown = true;
    int statusUpdates = 0, busyTimes = 0, trackAtOnceChecks = 0;
    std::map<PresenceControl, bool> enabledOf;
    std::vector<DiscInfoTree> shownTrees;
    std::vector<std::string> captions;
};

// Keeps only the free space text; the session button and its menu are ignored because no test here
// looks at them.
class StateView : public DiscStateView {
public:
    void SetDiscSpaceText(const std::string& text) override { spaceText = text; }
    void SetSessionButton(bool, bool) override {}
    void ClearSessionMenu() override {}
    void AddSessionMenuItem(const std::string&, int) override {}
    std::string spaceText;
};

class DiscPresence : public drivetest::DriveTestBus {
protected:
    void SetUp() override {
        DriveTestBus::SetUp();
        layouttest::UseCatalogue();
        StartBus(kRecorder);
        SetDiscPresenceView(&view_);
        SetDiscStateView(&state_);
        // The speed filler serves as the counter of disc reads: the poll reaches it when it reads
        // the disc state again, not on every tick.
        SetWriteSpeedFiller([this] { ++stateReads_; });
        DeviceTable = DeviceTableRecord{};
        DeviceEntry& e = DeviceTable.entries[0];
        e.adapter = 0, e.target = 1, e.lun = 0;
        e.writerKind = WRITER_KIND_CDRW;
        e.interfaceClass = INTERFACE_ATAPI;
        e.testWrite = 1;
        e.description = "Vandrel virtual CD-RW";
        DeviceTable.count = 1;
        // Comes last because it selects entry 0, which must be filled in by then, along with the
        // views and the filler. It also makes the next tick read the disc.
        ObjectChange(0);
    }
    // The views and the filler's captured this point into the fixture, while the registrations are
    // global. They have to be withdrawn before the members are destroyed, and the device table is
    // emptied so that the next test starts without a writer.
    void TearDown() override {
        SetDiscPresenceView(nullptr);
        SetDiscStateView(nullptr);
        SetWriteSpeedFiller(nullptr);
        DeviceTable = DeviceTableRecord{};
        SelectWriter(-1);
        CurrentWriter.index.store(-1);
        DriveTestBus::TearDown();
    }
    // One second of the poll's timer, then its tick.
    void Tick() {
        sleepMs(1000);
        ObjectReadyTick();
        EXPECT_TRUE(view_.running);
        EXPECT_FALSE(view_.cursorBusy);
    }
    // Changes the disc behind the program's back, so only the next tick can notice. The bus mutex
    // guards the drive during the change. An empty file name goes with MediumType::None, which
    // takes the disc out.
    void SwapDisc(vbus::MediumType type, const std::string& file) {
        std::lock_guard<std::mutex> lock(bus().mutex());
        vbus::MediumConfig medium;
        medium.type = type;
        medium.file = file.empty() ? "" : Scratch(file);
        std::string error;
        ASSERT_TRUE(bus().drive(0, 1, 0)->insert(medium, &error)) << error;
    }

    PresenceView view_;
    StateView state_;
    int stateReads_ = 0;
};

TEST_F(DiscPresence, PollNoticesRemovalAndInsertionOnce) {
    // Start needs both files and a disc. With files present from the beginning, the changes of
    // Start below come from the disc alone.
    view_.hasFiles = true;
    Tick();
    EXPECT_EQ(stateReads_, 1) << "the first tick after a change of drive reads the disc";
    EXPECT_EQ(DiscReadyState.load(), 1);
    EXPECT_EQ(view_.busyTimes, 1);
    EXPECT_TRUE(view_.enabled(PresenceControl::BTN_Object_DiscInfo));
    EXPECT_TRUE(view_.enabled(PresenceControl::BTN_Start));
    EXPECT_TRUE(view_.enabled(PresenceControl::BTN_FromISO)) << "a blank disc";
    EXPECT_EQ(state_.spaceText.rfind("Disc Free Space: ", 0), 0u);

    Tick();
    Tick();
    EXPECT_EQ(stateReads_, 1) << "nothing changed";

    ObjectEject();
    EXPECT_TRUE(bus().drive(0, 1, 0)->trayOpen());
    Tick();
    // Removal is a change of readiness too, so it costs one more read; the tick after it costs
    // none.
    EXPECT_EQ(stateReads_, 2);
    EXPECT_EQ(DiscReadyState.load(), 0);
    EXPECT_EQ(state_.spaceText, "No Disc");
    EXPECT_FALSE(view_.enabled(PresenceControl::BTN_Object_DiscInfo));
    EXPECT_FALSE(view_.enabled(PresenceControl::BTN_Start));
    EXPECT_FALSE(view_.enabled(PresenceControl::BTN_FromISO));
    EXPECT_TRUE(view_.enabled(PresenceControl::BTN_MakeISO)) << "an image needs no disc";
    Tick();
    EXPECT_EQ(stateReads_, 2);

    // The disc goes in while the tray is still open, and ObjectLoad then shuts it. The state is
    // read again only at the following tick.
    SwapDisc(vbus::MediumType::CdR, "second.cdr");
    ObjectLoad();
    EXPECT_FALSE(bus().drive(0, 1, 0)->trayOpen());
    Tick();
    EXPECT_EQ(stateReads_, 3);
    EXPECT_EQ(DiscReadyState.load(), 1);
    EXPECT_TRUE(view_.enabled(PresenceControl::BTN_Start));
    Tick();
    EXPECT_EQ(stateReads_, 3);
    // The status bar is refreshed on every tick, changed disc or not: 1 + 2 + 1 + 1 + 1 + 1 = 7
    // ticks up to here.
    EXPECT_EQ(view_.statusUpdates, 7);

    // A disc taken away while the tray stays shut.
    SwapDisc(vbus::MediumType::None, "");
    Tick();
    EXPECT_EQ(stateReads_, 4);
    EXPECT_FALSE(view_.enabled(PresenceControl::BTN_Start));
    // A missing disc is an ordinary finding for the poll, so it must never raise a message box.
    EXPECT_TRUE(boxes_->shown().empty());
}

// With a blank disc in the drive, Start follows hasFiles, Make Image needs files and no imported
// session, and the hints show while the list is empty. The disc stays the same over the four
// ticks, so the buttons must be updated even when no read takes place.
TEST_F(DiscPresence, JobButtonsFollowTheCompilationAndTheDisc) {
    struct Case {
        bool hasFiles, imported;
        bool start, makeImage, hints;
    } cases[] = {
        {false, false, false, false, true},
        {true, false, true, true, false},
        {true, true, true, false, false},
        {false, true, false, false, true},
    };
    for (const Case& c : cases) {
        view_.hasFiles = c.hasFiles;
        view_.imported = c.imported;
        Tick();
        EXPECT_EQ(view_.enabled(PresenceControl::BTN_Start), c.start) << c.hasFiles << c.imported;
        EXPECT_EQ(view_.enabled(PresenceControl::BTN_MakeISO), c.makeImage) << c.hasFiles << c.imported;
        EXPECT_EQ(view_.hints, c.hints);
    }
}

TEST_F(DiscPresence, OpenSessionOrTrackAtOnceRecorderAllowsTrackAtOnceOnly) {
    Tick();
    EXPECT_TRUE(view_.enabled(PresenceControl::Radio_SAO));
    EXPECT_TRUE(view_.enabled(PresenceControl::Radio_DAO));
    EXPECT_EQ(view_.trackAtOnceChecks, 0);

    ASSERT_EQ(RecordTrack(1, 1, IsoSession(300, "OPEN", ""), 2048, 8, false), 0);
    // Readiness is still 1 after the recording, so without this the poll would see no change and
    // keep the old state of the disc.
    DiscReadyState.store(kForceDiscRead);  // as after a job
    Tick();
    EXPECT_EQ(DiscState.openSession, 1);
    EXPECT_FALSE(view_.enabled(PresenceControl::Radio_SAO));
    EXPECT_FALSE(view_.enabled(PresenceControl::Radio_DAO));
    EXPECT_EQ(view_.trackAtOnceChecks, 1);
    EXPECT_FALSE(view_.enabled(PresenceControl::BTN_FromISO)) << "not blank";

    // Blank discs with no open session leave the vendor type as the only reason for the
    // restriction. ObjectChange makes the next tick read the new disc, and the counter is cleared
    // so that the 1 below belongs to that tick.
    for (int vendorType : {VENDOR_TYPE_TAO_ONLY, VENDOR_TYPE_TAO_ONLY_7}) {
        SwapDisc(vbus::MediumType::CdR, "blank" + std::to_string(vendorType) + ".cdr");
        DeviceTable.entries[0].vendorType = vendorType;
        ObjectChange(0);
        view_.trackAtOnceChecks = 0;
        Tick();
        EXPECT_EQ(DiscState.openSession, 0);
        EXPECT_FALSE(view_.enabled(PresenceControl::Radio_SAO)) << vendorType;
        EXPECT_FALSE(view_.enabled(PresenceControl::Radio_DAO)) << vendorType;
        EXPECT_EQ(view_.trackAtOnceChecks, 1);
    }
}

// The movie programs' form of the poll: Start needs a blank disc, Make Image
// only a file in the list; their own image buttons; no hints.
TEST_F(DiscPresence, MovieProgramsPollForm) {
    // The recorded case has to stay last, because the disc cannot become blank again for a later
    // row. Start needs files and a blank disc, FromImage just the blank disc.
    struct Case {
        bool hasFiles, recorded;
        bool start, makeImage, fromImage;
    } cases[] = {
        {true, false, true, true, true},
        {false, false, false, false, true},
        {true, true, false, true, false},
    };
    for (const Case& c : cases) {
        // The ready state is not reset after this recording, yet the next tick must already treat
        // the disc as no longer blank.
        if (c.recorded) {
            ASSERT_EQ(RecordTrack(1, 1, IsoSession(300, "USED", ""), 2048, 8, true), 0);
        }
        view_.hasFiles = c.hasFiles;
        view_.hints = false;
        // Tick() cannot be used here, since it calls the poll in its default form.
        sleepMs(1000);
        ObjectReadyTick(PollForm::MpegList);
        EXPECT_EQ(view_.enabled(PresenceControl::BTN_Start), c.start) << c.hasFiles << c.recorded;
        EXPECT_EQ(view_.enabled(PresenceControl::BTN_MakeImage), c.makeImage) << c.hasFiles << c.recorded;
        EXPECT_EQ(view_.enabled(PresenceControl::BTN_FromImage), c.fromImage) << c.hasFiles << c.recorded;
        EXPECT_FALSE(view_.hints);
        // Looks for the entry itself, because enabled() would also give false for a button that
        // was disabled.
        EXPECT_EQ(view_.enabledOf.count(PresenceControl::BTN_MakeISO), 0u);
        EXPECT_TRUE(view_.running);
    }

    // While a job runs the tick does nothing and leaves the timer stopped.
    view_.busy = true;
    // With the log emptied first, a single command sent to the drive during the busy tick would
    // show up. The timer is set running so that its stop can be seen.
    bus().clearLog();
    view_.running = true;
    ObjectReadyTick(PollForm::MpegList);
    EXPECT_FALSE(view_.running);
    EXPECT_TRUE(bus().log().empty());
}

// Without a selected writer the poll sends nothing to the bus, but Tick() still requires the timer
// to run on, so that a writer chosen later is noticed.
TEST_F(DiscPresence, NoWriterMeansNoDiscReads) {
    SelectWriter(-1);
    CurrentWriter.index.store(-1);
    bus().clearLog();
    Tick();
    EXPECT_EQ(stateReads_, 0);
    EXPECT_TRUE(bus().log().empty());
    EXPECT_FALSE(view_.enabled(PresenceControl::BTN_Object_DiscInfo));
}

TEST_F(DiscPresence, DiscInfoShowsTheTreeWithThePollStopped) {
    ASSERT_EQ(RecordTrack(1, 1, IsoSession(700, "ONE", ""), 2048, 8, true), 0);
    ASSERT_GT(RecordTrack(1, 2, IsoSession(400, "TWO", ""), 2048, 8, true), 0);
    view_.running = true;
    ObjectDiscInfo();
    ASSERT_EQ(view_.shownTrees.size(), 1u);
    EXPECT_EQ(view_.captions[0], "[0,1,0]  entry 0");
    EXPECT_FALSE(view_.runningWhileShown);
    EXPECT_TRUE(view_.running);
    EXPECT_EQ(view_.shownTrees[0].sessionsLabel, "[Sessions]  2");
    // Looking at the disc must not leave the drive locked, or the user could not take the disc out
    // afterwards.
    EXPECT_FALSE(bus().drive(0, 1, 0)->removalPrevented());

    // Without a disc: the box of the failed readiness check, no form.
    SwapDisc(vbus::MediumType::None, "");
    // The failing path has to start the timer again as well; otherwise one attempt without a disc
    // would end the polling.
    ObjectDiscInfo();
    EXPECT_EQ(view_.shownTrees.size(), 1u);
    EXPECT_EQ(boxes_->shown().size(), 1u);
    EXPECT_TRUE(view_.running);
}

TEST_F(DiscPresence, DriveInfoBoxDescribesTheRecorder) {
    ObjectDriveInfo();
    const auto shown = boxes_->shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Drive Info");
    EXPECT_EQ(shown[0].flags, MB_OK | MB_ICONINFORMATION);
    // The box opens with the description from the device entry, not with the view's
    // DestinationText that captions the disc form.
    EXPECT_EQ(shown[0].text.rfind("Vandrel virtual CD-RW\nMax Read : 40x\nMax Write : 40x", 0), 0u) << shown[0].text;
    EXPECT_TRUE(view_.running);
    EXPECT_FALSE(view_.cursorBusy);
}

}  // namespace
