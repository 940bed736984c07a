// The recording job without a window: RunRecordJob with a view written here and
// Tunedisk's compilation source, against emulated recorders on the virtual bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../engine/BusTestSupport.h"
#include "CdDrive.h"
#include "Disc.h"
#include "DvdDrive.h"
#include "IsoCheckSupport.h"
#include "Lib_disclayout.h"
#include "AppSeams.h"
#include "Lib_aspi_read.h"
#include "Lib_aspi_write.h"
#include "Lib_discerase.h"
#include "Lib_devicescan.h"
#include "Lib_discpresence.h"
#include "Lib_dvddevicescan.h"
#include "Lib_dvddiscinfo_qt.h"
#include "Lib_dvdrecordjob.h"
#include "Lib_recordjob.h"
#include "Lib_recstate.h"
#include "Lib_vandrel_dll.h"
#include "Lib_writemachine.h"
#include "Lib_writetable.h"
#include "Stringtable.h"
#include "TunediskTestSupport.h"
#include "Tunedisk_discops.h"
#include "Tunedisk_jobsource.h"
#include "Tunedisk_sessionimport.h"

namespace {

namespace fs = std::filesystem;

// What the job asked of the windows, in order.
class LoggingJobView : public RecordJobView {
public:
    // Each pair of texts stands for the two states of one control, so a test can compare the whole
    // log as a sequence or ask for a single text with Saw.
    void SetStartEnabled(bool on) override { Log(on ? "start on" : "start off"); }
    void SetPollTimer(bool on) override { Log(on ? "poll on" : "poll off"); }
    void SetHourglass(bool on) override { Log(on ? "hourglass" : "cursor"); }
    void SetAcceptDrops(bool on) override { Log(on ? "drops on" : "drops off"); }
    bool Mode1Checked() const override { return true; }
    bool OverburnChecked() const override { return false; }
    // The call is logged before the answer, so a cancelled dialog shows up in the log too. An
    // empty options field plays the part of Cancel; otherwise the preset choices overwrite c as a
    // whole.
    bool ShowOptions(OptionChoices& c) override {
        Log("options");
        if (!options) return false;
        c = *options;
        return true;
    }
    void ShowWaitText(const std::string&) override { Log("wait"); }
    void CloseWait() override {}
    void SetBridgeRows(const std::vector<SelectDeviceRow>& r) override { rows = r; }
    bool ShowBridgeSelection() override { return true; }
    std::vector<SelectDeviceRow> BridgeRows() const override { return rows; }
    // remove_if moves the checked rows to the front in their old order and erase cuts off the
    // rest, so row numbers used afterwards count only the rows that were kept.
    void DeleteUncheckedBridgeRows() override {
        rows.erase(std::remove_if(rows.begin(), rows.end(), [](const SelectDeviceRow& r) { return !r.checked; }),
                   rows.end());
    }
    // The index must name a row that is in the list at that moment, that is, after the unchecked
    // rows were deleted.
    void SetBridgeRowResult(int i, const std::string& text) override { rows[size_t(i)].result = text; }
    void ShowBridgeReport() override { Log("report"); }
    void SetAbortEnabled(bool) override {}
    // The hook runs inside the job's own call, before the job goes on, so a test can change the
    // emulated drive at an exact point of the recording. An id of 0 does not reach the hook.
    void SetPhaseMessage(int id) override {
        if (id && onPhase) onPhase(id);
    }
    void SetFileNameText(const std::string&) override {}
    // An empty text leaves the last real one in place, so the value can still be checked after the
    // job has cleared the field.
    void SetFirstTrackText(const std::string& text) override { firstTrack = text.empty() ? firstTrack : text; }
    void SetCopies(const std::string&, int, int) override {}
    void SetCopiesVisible(bool) override {}
    void ShowProgress() override { Log("progress shown"); }
    void CloseProgress() override { Log("progress closed"); }

    void Log(const std::string& what) { log.push_back(what); }
    // Finds the text at any position; a test that cares about order compares log itself or looks
    // at its last entry.
    bool Saw(const std::string& what) const { return std::find(log.begin(), log.end(), what) != log.end(); }

    std::optional<OptionChoices> options;
    std::function<void(int)> onPhase;
    std::vector<SelectDeviceRow> rows;
    std::vector<std::string> log;
    std::string firstTrack;
};

// The product goes between quotes, but the medium is pasted in as it is, so it must be a complete
// JSON object with its braces. The device sits on the first adapter at target 1, which is where
// Status() looks for it.
std::string BusJson(const std::string& product, const std::string& medium) {
    return R"({"adapters": [{"name": "Recording", "devices": [{"target": 1, "kind": "cd-recorder",
      "vendor": "VANDREL", "product": ")" + product + R"(", "spinUpMs": 0, "medium": )" + medium + "}]}]}";
}
const char* kBlank = R"({"type": "cd-r", "file": "disc.cdr"})";

// Tests call Start themselves instead of relying on SetUp, because each chooses its own bus
// description. Tests that loop over cases call Start and TearDown once per case, and GoogleTest
// calls TearDown once more at the end, so TearDown has to work on a fixture that is already torn
// down.
class RecordJob : public ::testing::Test {
protected:
    // A failed ASSERT in here returns from Start only, not from the test that called it. The order
    // matters: the folder comes from the bus, and the scan needs both the bus and the loaded
    // support library set up before it.
    void Start(const std::string& json) {
        UseTunediskMessages();
        bus_ = std::make_unique<bustest::BoundBus>(json);
        dir_ = bus_->folder();
        // The second path names a file that this fixture does not create.
        SetSupportLibraryPlacesForTests(std::string(VANDREL_BIN_DIR) + "/", dir_ + "/none.so");
        ASSERT_EQ(LoadSupportLibrary(), 1);
        // The device table is global and outlives a test. Emptying it first means that the count
        // of 1 checked below can only come from this scan.
        DeviceTable.count = 0;
        ASSERT_EQ(ScanDevices((**bus_).adapterCount()), 1);
        ASSERT_EQ(DeviceTable.count, 1);
        // Success is 0 here, while the library load and the scan above report 1.
        ASSERT_EQ(AllocateCache(8), 0);
        fs::create_directories(dir_ + "/music/Album");
        fs::create_directories(dir_ + "/temp");
        // The content is 5000 equal bytes and no real MP3 data; these tests go by the file names
        // and sizes.
        for (const char* name : {"music/one.mp3", "music/Album/two.mp3"})
            std::ofstream(dir_ + "/" + name, std::ios::binary) << std::string(5000, '\x5A');
        compilation_.NewCompilation();
        // One file at the root and one folder holding another give two files in all, the number
        // the tests expect to find again after a job.
        compilation_.AddSourceItem(compilation_.Root(), dir_ + "/music/one.mp3", true);
        compilation_.AddSourceItem(compilation_.Root(), dir_ + "/music/Album", true);
    }
    // Puts the global state back for the next test. The bus goes last, after everything that was
    // set up on top of it. Without the reset, the next Start would construct a new bus while the
    // old one still exists, since the assignment destroys the old object only afterwards.
    void TearDown() override {
        FreeCache();
        FreeSupportLibrary();
        SetSupportLibraryPlacesForTests("", "");
        DeviceTable.count = 0;
        SelectWriter(-1);
        bus_.reset();
    }
    // Each run gets a new source, while the view, the compilation and the builder are shared.
    // State that one job leaves in them is therefore seen by the next, which the multi-session
    // test depends on.
    void Run() {
        CompilationJobSource source(compilation_, builder_, dir_ + "/temp/", {});
        RunRecordJob(view_, source);
    }
    // Texts come in the order the boxes were shown, so comparing the whole vector also proves that
    // no further box appeared.
    std::vector<std::string> Boxes() {
        std::vector<std::string> out;
        for (const MessageBoxRequest& r : boxes_->shown()) out.push_back(r.text);
        return out;
    }
    // The bus mutex is held while the drive is read. The disc is used without a null check, so
    // call this only in tests that have a medium; a disc the job has just ejected still counts.
    vbus::DiscStatus Status() {
        std::lock_guard<std::mutex> lock((**bus_).mutex());
        return (**bus_).drive(0, 1, 0)->disc()->status();
    }

    std::unique_ptr<bustest::BoundBus> bus_;
    std::string dir_;
    ScopedMessageBoxRecorder boxes_;
    LoggingJobView view_;
    Compilation compilation_;
    ProgressDisplay progress_;
    // The builder keeps company with the compilation and the progress display, which are declared
    // ahead of it so that they are constructed before it and destroyed after it.
    ImageBuilder builder_{compilation_, progress_};
};

// Closing the disc follows from the write type: type 1 (track at once) gives closeDisc true, type
// 2 gives false, and closeSession is false for both. Choices(1, 0, 0, 1) therefore still closes
// the disc, and a test that wants an appendable one must change the flags afterwards.
OptionChoices Choices(int writeType, uint8_t test, uint8_t testThenRecord, uint8_t multiSession = 0) {
    OptionChoices c;
    c.copies = 1;
    c.testFlag = test;
    c.testThenRecord = testThenRecord;
    c.writeType = writeType;
    c.multiSession = multiSession;
    c.closeSession = false;
    c.closeDisc = writeType == 1;
    return c;
}

// With no options set the view answers Cancel.
TEST_F(RecordJob, CancelledOptionsEndBeforeAnythingIsStaged) {
    Start(BusJson("CD-RW VR-4816", kBlank));
    Run();
    // The exact sequence shows that the start button and the poll timer are given back in the
    // reverse order of being taken, and that no hourglass or progress window came in between.
    EXPECT_EQ(view_.log, (std::vector<std::string>{"start off", "poll off", "options", "poll on", "start on"}));
    // The result tells three endings apart: -1 for a cancelled job, 0 for a failed one and 1 for a
    // finished one.
    EXPECT_EQ(LastRecordJobResult(), -1);
    EXPECT_TRUE(Boxes().empty());
}

// The options are filled in so that the job gets past the dialog and stops at the missing disc,
// before any progress window opens.
TEST_F(RecordJob, NoDiscIsNotReady) {
    Start(BusJson("CD-RW VR-4816", R"({"type": "none"})"));
    view_.options = Choices(2, 0, 0);
    Run();
    EXPECT_EQ(Boxes(), std::vector<std::string>{GetMessageText(kMsgNotReady)});
    EXPECT_FALSE(view_.Saw("progress shown"));
    EXPECT_EQ(view_.log.back(), "start on");
}

TEST_F(RecordJob, RecordsTheCompilationAndCleansUp) {
    struct Case {
        const char* what;
        OptionChoices options;
        // A test run writes nothing, so that case expects the disc to be still blank, while
        // test-then-record must end with a complete one.
        vbus::DiscStatus status;
    };
    const Case cases[] = {
        {"disc at once", Choices(2, 0, 0), vbus::DiscStatus::Complete},
        {"test only", Choices(2, 1, 0), vbus::DiscStatus::Blank},
        {"track at once, close disc", Choices(1, 1, 1), vbus::DiscStatus::Complete},
    };
    // GoogleTest constructs the fixture once for the whole loop, so each case sets up its own bus
    // with a blank disc and tears it down again.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Start(BusJson("CD-RW VR-4816", kBlank));
        // The box recorder and the view are members that TearDown leaves alone; without clearing
        // them the boxes and log entries of the previous case would be counted again.
        boxes_->clear();
        view_.log.clear();
        view_.options = k.options;
        Run();
        EXPECT_EQ(Boxes(), std::vector<std::string>{GetMessageText(kMsgJobDone)});
        EXPECT_EQ(LastRecordJobResult(), 1);
        EXPECT_EQ(Status(), k.status);
        // Two MP3 files and the three files of an MP3 disc.
        EXPECT_EQ(view_.firstTrack, GetMessageText(6301) + "5");
        EXPECT_TRUE(view_.Saw("progress closed"));
        // A job that got as far as recording ends by giving the cursor back, unlike the one
        // without a disc, whose last entry is the start button.
        EXPECT_EQ(view_.log.back(), "cursor");
        // Five files went to the disc, but the three extras belong to the job and not to the
        // user's compilation, which is back at two.
        EXPECT_EQ(compilation_.Files().size(), 2u) << "the extras left the compilation";
        EXPECT_TRUE(fs::is_empty(dir_ + "/temp"));
        // The recording state is global, so a value left over here would be seen by the next job;
        // -1 is what it must hold between jobs.
        EXPECT_EQ(RecordingState.totalSectors.load(), -1);
        TearDown();
    }
}

// Classes 2 and 7 write sessions only raw: session at once is refused with the
// catalogue's text, and the job ends with message 170.
TEST_F(RecordJob, SessionAtOnceIsRefusedForRawOnlyRecorders) {
    // Only the product name differs from the other tests, and it alone makes the job refuse the
    // same choices that succeed on the VR-4816.
    Start(BusJson("CD-RW VR-CLASS2", kBlank));
    view_.options = Choices(2, 0, 0);
    Run();
    EXPECT_EQ(Boxes(), (std::vector<std::string>{GetMessageText(kMsgRawSessionRefused), GetMessageText(kMsgJobFailed)}));
    // rfind with position 0 matches only at the start of the text. The comparison above takes both
    // sides from the same lookup, so it would also pass with a wrong or empty entry; this line
    // pins the wording.
    EXPECT_EQ(GetMessageText(kMsgRawSessionRefused).rfind("Session at once is not possible", 0), 0u);
    // The refusal comes before anything is written.
    EXPECT_EQ(Status(), vbus::DiscStatus::Blank);
}

}  // namespace

// A recorder that never answers again after CLOSE SESSION: the wait ends at its
// bound with a box naming it, and the job ends with message 170.
TEST_F(RecordJob, TheWaitAfterCloseSessionIsBounded) {
    Start(BusJson("CD-RW VR-4816", kBlank));
    view_.options = Choices(1, 0, 0);
    view_.options->closeDisc = false;
    view_.options->closeSession = true;
    // The fault is added only when phase message 175 appears. A rule in place from the start would
    // hit the first READ DISC INFORMATION (0x51) of the job, whichever step sent it, and the
    // recording might not get as far as the wait.
    view_.onPhase = [this](int id) {
        if (id != 175) return;
        vbus::FaultRule notReady = vbus::FaultRule::failNth(0x51, 1, vbus::Sense{2, 0x04, 0x01});
        // A count of 0 keeps the rule in force without end, so the drive goes on answering "not
        // ready, becoming ready" to this command until the job gives up.
        notReady.count = 0;
        (**bus_).addFault(notReady);
    };
    // The limit is a global override. It is shortened for this one run and set back to 0 right
    // after it, so that other tests do not inherit it.
    SetCloseSessionWaitLimitForTests(2000);
    Run();
    SetCloseSessionWaitLimitForTests(0);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{GetMessageText(kMsgCloseSessionTimeout), GetMessageText(kMsgJobFailed)}));
    EXPECT_EQ(LastRecordJobResult(), 0);
}

// Multi-session: session 1 is recorded (by the job, or from an image that
// genisoimage made), imported from the disc, files are added and session 2
// is recorded. The whole disc, read by isoinfo and xorriso at session 2,
// holds the old files at their old extents and the new ones, each equal to
// its source.
TEST_F(RecordJob, ImportedSessionIsCarriedIntoTheNextSession) {
    struct Case {
        const char* what;
        // Whether session 1 comes from genisoimage instead of from the job under test, which shows
        // that the import does not depend on the program's own image layout.
        bool foreign;
    };
    for (const Case& k : {Case{"our first session", false}, Case{"genisoimage first session", true}}) {
        SCOPED_TRACE(k.what);
        Start(BusJson("CD-RW VR-4816", kBlank));
        // These replace the two files that Start wrote, now with different sizes. In 2048-byte
        // sectors they take 35 (70000 bytes), 2 (3000), 1 (100), 44 (90000) and 1 (10), so files
        // of one sector and of many are both covered.
        isocheck::WriteFixtureFile(dir_ + "/music/one.mp3", 70000, 1);
        isocheck::WriteFixtureFile(dir_ + "/music/Album/two.mp3", 3000, 2);
        // The compilation does not take this file, but genisoimage does. In the foreign case it
        // really is on the disc in session 1, and the import has to leave it out.
        isocheck::WriteFixtureFile(dir_ + "/music/Album/notes.txt", 100, 3);
        isocheck::WriteFixtureFile(dir_ + "/new/three.mp3", 90000, 4);
        isocheck::WriteFixtureFile(dir_ + "/new/four.mp3", 10, 5);
        // Choices sets closeDisc for write type 1, which would end the disc after session 1.
        // Closing only the session leaves room for a second one. The view keeps these choices, so
        // they apply to both sessions.
        OptionChoices appendable = Choices(1, 0, 0, 1);
        appendable.closeDisc = false;
        appendable.closeSession = true;
        view_.options = appendable;
        if (k.foreign) {
            const std::string image = dir_ + "/first.iso";
            isocheck::CommandResult g = isocheck::Run("genisoimage -quiet -J -r -V FOREIGN -o " + isocheck::Quote(image) +
                                                      " " + isocheck::Quote(dir_ + "/music"));
            ASSERT_EQ(g.status, 0) << g.output;
            // The finished image is recorded as it is; the compilation takes no part in the first
            // session of this case.
            ImageFileJobSource source(builder_, image);
            RunRecordJob(view_, source);
        } else {
            // Start added the files while they were still 5000 bytes long, so the compilation is
            // built again from the rewritten ones.
            compilation_.NewCompilation();
            compilation_.AddSourceItem(compilation_.Root(), dir_ + "/music/one.mp3", true);
            compilation_.AddSourceItem(compilation_.Root(), dir_ + "/music/Album", true);
            Run();
        }
        ASSERT_EQ(LastRecordJobResult(), 1) << testing::PrintToString(Boxes());
        ASSERT_EQ(Status(), vbus::DiscStatus::Appendable);

        const DeviceEntry& e = DeviceTable.entries[0];
        LoadDisc(e.adapter, e.target, e.lun, 0);  // the job ejected it
        // The disc has to be loaded and ready before the label and the directories can be read
        // from it.
        ASSERT_EQ(TestUnitReady(e.adapter, e.target, e.lun, 0), 1);
        std::string label;
        int kind = 0;
        ASSERT_EQ(ReadSessionVolumeLabel(DiscRecorder{e.adapter, e.target, e.lun}, 0, label, kind), 1);
        // Both first sessions carry Joliet names, and the kind found here is handed on to the
        // import below.
        EXPECT_EQ(kind, VOLUME_LABEL_JOLIET);
        // Emptied first, so that what Files() lists afterwards can only have come from the disc.
        compilation_.NewCompilation();
        ASSERT_EQ(ImportSessionFromRecorder(e.adapter, e.target, e.lun, 0, kind, compilation_), ImportError::None);
        compilation_.SetRebuilt(true);
        std::vector<std::string> imported;
        for (const auto& f : compilation_.Files()) {
            imported.push_back(f->caption);
            // A position other than 0 marks a file whose data is already on the disc.
            EXPECT_NE(f->discPos, 0u) << f->caption;
        }
        EXPECT_EQ(imported, (std::vector<std::string>{"one.mp3", "two.mp3"}));
        // Imported files add nothing to what has to be recorded; if they did, the 35 and 2 sectors
        // of the two files would be counted here.
        EXPECT_EQ(compilation_.TotalSectors(), 0u);
        // The new file goes into the folder that came from the disc, so session 2 must list an old
        // and a new file in the same directory.
        CompilationFolder* album = Compilation::FindFolder(compilation_.Root(), "Album");
        ASSERT_NE(album, nullptr);
        compilation_.AddSourceItem(compilation_.Root(), dir_ + "/new/three.mp3", true);
        compilation_.AddSourceItem(album, dir_ + "/new/four.mp3", true);
        boxes_->clear();
        Run();
        ASSERT_EQ(LastRecordJobResult(), 1) << testing::PrintToString(Boxes());

        // The disc as 2048-byte blocks from sector 0, and session 2 alone.
        int32_t second = -1;
        {
            std::lock_guard<std::mutex> lock((**bus_).mutex());
            const vbus::Disc* disc = (**bus_).drive(0, 1, 0)->disc();
            for (const vbus::Track& t : disc->tracks())
                if (t.session == 2 && second < 0) second = t.start;
            ASSERT_GT(second, 0);
            // Both streams end with this block, which flushes and closes the files before isoinfo
            // and xorriso open them.
            std::ofstream whole(dir_ + "/disc.iso", std::ios::binary), tail(dir_ + "/session2.iso", std::ios::binary);
            std::vector<uint8_t> raw(2352);
            for (int32_t lba = 0; lba < disc->readableEnd(); ++lba) {
                // A sector that cannot be read, such as one in the gap between the sessions, is
                // written as zeros. Skipping it would shift everything behind it, and block n of
                // disc.iso must stay sector n of the disc.
                char user[2048] = {};
                vbus::SectorKind sk{};
                // In a raw 2352-byte sector the user data follows 12 sync and 4 header bytes in
                // mode 1, hence 16; in the other kind an 8-byte subheader comes on top, hence 24.
                if (disc->readRaw(lba, raw.data(), &sk) == vbus::Disc::Read::Ok)
                    std::memcpy(user, raw.data() + (sk == vbus::SectorKind::Mode1 ? 16 : 24), sizeof user);
                whole.write(user, sizeof user);
                if (lba >= second) tail.write(user, sizeof user);
            }
        }
        // Block 0 of session2.iso is sector "second" of the disc, while the extents inside it
        // count from the start of the disc. The -N option tells isoinfo that offset, so it can
        // find the directories in the cut-off file.
        isocheck::CommandResult l = isocheck::Run("isoinfo -J -l -N " + std::to_string(second) + " -i " +
                                                  isocheck::Quote(dir_ + "/session2.iso"));
        ASSERT_EQ(l.status, 0) << l.output;
        for (const char* name : {"one.mp3", "two.mp3", "three.mp3", "four.mp3"})
            EXPECT_NE(l.output.find(name), std::string::npos) << name << "\n" << l.output;
        EXPECT_EQ(l.output.find("notes.txt"), std::string::npos) << l.output;

        const fs::path out = dir_ + "/extracted";
        // This needs the whole disc: the directory tree is loaded from session 2, but the data of
        // the old files still lies in session 1.
        isocheck::CommandResult x =
            isocheck::Run("xorriso -abort_on FAILURE -osirrox on -indev " + isocheck::Quote(dir_ + "/disc.iso") +
                          " -load sbsector " + std::to_string(second) + " -extract / " + isocheck::Quote(out.string()));
        // Done before the status is checked, because a failing ASSERT leaves the test at once and
        // the extracted tree must be removable even then.
        isocheck::MakeRemovable(out);
        ASSERT_EQ(x.status, 0) << x.output;
        const std::pair<const char*, const char*> files[] = {{"one.mp3", "music/one.mp3"},
                                                             {"Album/two.mp3", "music/Album/two.mp3"},
                                                             {"three.mp3", "new/three.mp3"},
                                                             {"Album/four.mp3", "new/four.mp3"}};
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing up to 90000 bytes; the file
        // name is message enough.
        for (const auto& [onDisc, source] : files)
            EXPECT_TRUE(isocheck::ReadBytes(out / onDisc) == isocheck::ReadBytes(dir_ + "/" + source)) << onDisc;
        TearDown();
    }
}

// The disc information form's operations on the emulated CD-RW: an open
// session is closed (the disc stays appendable), a refused close shows its
// failure instead of success, and the disc is erased.
class DiscOpsLog : public DiscOpsView {
public:
    void SetStatusText(const std::string& text) override { status.push_back(text); }
    // The order of the calls is kept: {false, true} means the controls were locked and given back,
    // {false} that they stayed locked.
    void SetOperationControlsEnabled(bool enabled) override { controls.push_back(enabled); }
    void EnableEraseControls() override { eraseEnabled = true; }
    void SetHourglass(bool) override {}
    std::vector<std::string> status;
    std::vector<bool> controls;
    bool eraseEnabled = false;
};

TEST_F(RecordJob, DiscInformationFormClosesAndErases) {
    // Leaves a disc with its session open, since neither the session nor the disc is closed. A
    // failed ASSERT inside returns from the lambda only.
    const auto recordOpen = [this] {
        Start(BusJson("CD-RW VR-4816", R"({"type": "cd-rw", "file": "disc.cdr"})"));
        OptionChoices open = Choices(1, 0, 0, 1);
        open.closeDisc = false;
        open.closeSession = false;
        view_.options = open;
        Run();
        ASSERT_EQ(LastRecordJobResult(), 1) << testing::PrintToString(Boxes());
        const DeviceEntry& e = DeviceTable.entries[0];
        LoadDisc(e.adapter, e.target, e.lun, 0);
        boxes_->clear();
    };
    // This is a reference to the table's first slot and not a copy. It is bound before the scan
    // and may be read only once recordOpen has filled the slot.
    const DeviceEntry& e = DeviceTable.entries[0];
    recordOpen();
    // Copies the address out of the slot, so it has to come after recordOpen.
    DiscRecorder recorder{e.adapter, e.target, e.lun};
    DiscOpsLog log;
    // No to the question: nothing happens.
    boxes_->script({IDNO});
    EXPECT_EQ(CloseSessionOrDisc(recorder, 1, log), 0);
    // The controls were not even locked, so the question is asked before the operation begins.
    EXPECT_TRUE(log.controls.empty());

    // A refused CLOSE SESSION: its failure, not success; the form stays usable.
    boxes_->clear();
    boxes_->script({IDYES});
    (**bus_).addFault(vbus::FaultRule::failNth(0x5B, 1, vbus::Sense{5, 0x24, 0x00}));
    EXPECT_EQ(CloseSessionOrDisc(recorder, 1, log), 0);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{GetMessageText(1011), GetMessageText(kMsgCloseCommandFailed)}));
    // Locked for the operation and given back after the failure, so the user can try again.
    EXPECT_EQ(log.controls, (std::vector<bool>{false, true}));

    // The fault was meant for the first CLOSE SESSION only, so the same request on the same open
    // session now goes through.
    boxes_->clear();
    boxes_->script({IDYES});
    EXPECT_EQ(CloseSessionOrDisc(recorder, 1, log), 1);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{GetMessageText(1011), GetMessageText(1012)}));
    EXPECT_EQ(Status(), vbus::DiscStatus::Appendable);

    LoadDisc(e.adapter, e.target, e.lun, 0);
    boxes_->clear();
    boxes_->script({IDYES});
    // Set to a value other than the expected one, so that kForceDiscRead at the end proves that
    // the erase asked for the disc to be read again.
    DiscReadyState.store(1);
    EXPECT_EQ(EraseDisc(recorder, log), 1);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{GetMessageText(1013), GetMessageText(1014)}));
    EXPECT_EQ(Status(), vbus::DiscStatus::Blank);
    EXPECT_TRUE(log.eraseEnabled);
    EXPECT_EQ(DiscReadyState.load(), kForceDiscRead);
}

namespace {

// Tunestack's job without a window: an MP3 tree in the DVD compilation, the
// extras added, the ISO 9660 / Joliet image bridged with UDF and recorded from
// address 0 by the DVD job; the exported disc read by isoinfo, udfinfo and 7-Zip.
class DvdRecordJobTest : public ::testing::TestWithParam<const char*> {
protected:
    // The test parameter becomes the medium type in the bus description, so the same job runs once
    // for each kind of DVD.
    void SetUp() override {
        UseTunediskMessages();
        bus_ = std::make_unique<bustest::BoundBus>(
            std::string(R"({"adapters": [{"name": "Dvd", "devices": [{"target": 1, "kind": "dvd-recorder",
              "vendor": "VANDREL", "product": "DVD-RW VD-1612", "spinUpMs": 0, "formatMs": 3000,
              "closeMs": 1500, "medium": {"type": ")") +
            GetParam() + R"(", "file": "disc.dvd"}}]}]})");
        dir_ = bus_->folder();
        ASSERT_EQ(ScanDvdDevices(1), 1);
        // The DVD job gets its own slot size for the cache, where the CD fixture takes the
        // default.
        ASSERT_EQ(AllocateCache(8, kDvdCacheSlotBytes), 0);
        isocheck::WriteFixtureFile(dir_ + "/music/one.mp3", 70000, 1);
        isocheck::WriteFixtureFile(dir_ + "/music/Album/two.mp3", 3000, 2);
        isocheck::WriteFixtureFile(dir_ + "/music/Album/notes.txt", 100, 3);
        fs::create_directories(dir_ + "/temp");
        compilation_.NewCompilation();
        // The folder itself is added and not just its contents, which is why the paths on the disc
        // begin with /music.
        compilation_.AddDvdSourceItem(compilation_.Root(), dir_ + "/music", true);
        // The settings are read, changed and written back, so that everything except udf keeps the
        // builder's own value.
        ImageBuildSettings settings = builder_.Settings();
        settings.udf = true;
        builder_.SetSettings(settings);
    }
    void TearDown() override {
        FreeCache();
        SelectDvdWriter(-1);
        DvdDeviceTable.count = 0;
        bus_.reset();
    }

    std::unique_ptr<bustest::BoundBus> bus_;
    std::string dir_;
    ScopedMessageBoxRecorder boxes_;
    LoggingJobView view_;
    Compilation compilation_{TunestackProfile()};
    ProgressDisplay progress_;
    ImageBuilder builder_{compilation_, progress_};
};

TEST_P(DvdRecordJobTest, Mp3TreeRecordedAsBridgeImage) {
    OptionChoices record;
    record.testFlag = 0;
    record.testThenRecord = 0;
    record.writeType = RUN_SESSION_AT_ONCE;
    view_.options = record;
    // Taken before the job, because the extras are in the compilation only while it runs.
    const size_t filesBefore = compilation_.Files().size();
    CompilationJobSource source(compilation_, builder_, dir_ + "/temp/", {});
    RunDvdRecordJob(view_, source);

    // An ASSERT, since the next line reads the first box and must not do so with an empty list.
    ASSERT_EQ(boxes_->shown().size(), 1u);
    EXPECT_EQ(boxes_->shown()[0].text, GetMessageText(kMsgJobDone));
    EXPECT_EQ(compilation_.Files().size(), filesBefore) << "the extras leave the compilation again";
    EXPECT_TRUE(fs::is_empty(dir_ + "/temp")) << "the staged files are deleted";

    const std::string disc = dir_ + "/disc.iso";
    std::string error;
    {
        // The bus stays locked while the medium is copied out to a plain image; the tools below
        // then work on the file alone.
        std::lock_guard<std::mutex> lock((**bus_).mutex());
        ASSERT_NE((**bus_).dvdDrive(0, 1, 0)->medium(), nullptr);
        ASSERT_TRUE((**bus_).dvdDrive(0, 1, 0)->medium()->exportIso(disc, &error)) << error;
    }
    // With -f isoinfo prints full paths, so the folder of each file is checked as well as its
    // name. The playlist and autorun.inf are extras that the job added.
    const isocheck::CommandResult listing = isocheck::Run("isoinfo -J -f -i " + isocheck::Quote(disc));
    ASSERT_EQ(listing.status, 0) << listing.output;
    for (const char* name : {"/music/one.mp3", "/music/Album/two.mp3", "/playmp3.m3u", "/autorun.inf"})
        EXPECT_NE(listing.output.find(name), std::string::npos) << name << "\n" << listing.output;
    EXPECT_EQ(listing.output.find("notes.txt"), std::string::npos);
    const isocheck::CommandResult udf = isocheck::Run("udfinfo " + isocheck::Quote(disc));
    EXPECT_EQ(udf.status, 0) << udf.output;
    const fs::path out = dir_ + "/out";
    const isocheck::CommandResult x =
        isocheck::Run("7zz x -y -o" + isocheck::Quote(out.string()) + " " + isocheck::Quote(disc));
    ASSERT_EQ(x.status, 0) << x.output;
    EXPECT_TRUE(isocheck::ReadBytes(out / "music/one.mp3") == isocheck::ReadBytes(dir_ + "/music/one.mp3"));
    EXPECT_TRUE(isocheck::ReadBytes(out / "music/Album/two.mp3") ==
                isocheck::ReadBytes(dir_ + "/music/Album/two.mp3"));
}

INSTANTIATE_TEST_SUITE_P(Media, DvdRecordJobTest, ::testing::Values("dvd-r", "dvd+rw"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // GoogleTest allows only letters, digits and underscores in a test
                             // name. The character at index 3 is the sign: "dvd+rw" gives plus_rw
                             // and "dvd-r" gives minus_r.
                             return std::string(info.param[3] == '+' ? "plus_rw" : "minus_r");
                         });

// Erase Disc of the disc information boxes, CD and DVD: "Blank Disc completely !"
// and the disc ejected only when the erase succeeded; a command the drive
// refuses shows the drive's answer, a drive that never becomes ready again
// shows nothing of its own, and both end with the failure line, the disc left
// in the drive and the box open with its controls back.
struct DiscInfoEraseCase {
    const char* name;
    const char* medium;
    // Rules added to the bus before the erase starts; a case with any rule here is expected to
    // fail.
    std::vector<vbus::FaultRule> faults;
    // The drive accepts the erase and then reports not ready without end. This cannot be a plain
    // entry in faults, because it may begin only after the erase command was sent.
    bool neverReadyAfterErase;
    const char* refusal;  // what the drive's refusal box holds, or none
    size_t writes;        // WRITE(10) commands sent
};

// GoogleTest finds this overload by argument type and prints the case name; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const DiscInfoEraseCase& c, std::ostream* os) { *os << c.name; }

class DiscInfoErase : public ::testing::TestWithParam<DiscInfoEraseCase> {};

// Refuses count commands beginning with the nth of that opcode, counted from 1; a count of 0 has
// no end. RefuseFrom(0x2A, 2, ...) lets the first write pass and refuses the second, which is why
// that case expects 2 writes.
vbus::FaultRule RefuseFrom(uint8_t opcode, uint32_t nth, vbus::Sense sense, uint32_t count = 1) {
    vbus::FaultRule rule = vbus::FaultRule::failNth(opcode, nth, sense);
    rule.count = count;
    return rule;
}
// Illegal request, invalid field in the command block; the refusal boxes of the DVD cases show it
// as 05h / 24h / 00h.
const vbus::Sense kInvalidField{5, 0x24, 0x00};

TEST_P(DiscInfoErase, SucceedsOrSaysWhyAndStaysOpen) {
    const DiscInfoEraseCase& c = GetParam();
    UseTunediskMessages();
    // The medium decides the drive kind, the product name and, further down, which of the two
    // erase functions is called.
    const bool cd = std::string(c.medium) == "cd-rw";
    bustest::BoundBus bus(std::string(R"({"adapters": [{"name": "Drives", "devices": [{"target": 1, "kind": ")") +
                          (cd ? "cd-recorder" : "dvd-recorder") + R"(", "vendor": "VANDREL", "product": ")" +
                          (cd ? "CD-RW VR-4816" : "DVD-RW VD-1612") + R"(", "spinUpMs": 0,
        "medium": {"type": ")" + c.medium + R"(", "file": "disc.bin"}}]}]})");
    for (const vbus::FaultRule& f : c.faults) bus->addFault(f);
    SetEraseWaitLimitForTests(10u * 60u * 1000u);
    bool injected = false;
    if (c.neverReadyAfterErase)
        SetMessagePump([&] {
            // The pump is called while the erase waits. It holds back until BLANK (0xA1) or FORMAT
            // UNIT (0x04) is in the bus log, because the drive must still seem ready up to then,
            // and the flag keeps the rule from being added twice.
            if (injected || (bus->logOf(0xA1).empty() && bus->logOf(0x04).empty())) return;
            injected = true;
            // From here on every TEST UNIT READY (0x00) fails, as the count of 0 sets no end.
            bus->addFault(RefuseFrom(0x00, 1, vbus::Sense{2, 0x04, 0x07}, 0));
        });
    ScopedMessageBoxRecorder boxes;
    boxes->script({IDYES});
    DiscOpsLog log;
    DiscReadyState.store(1);

    const int result = cd ? EraseDisc(DiscRecorder{0, 1, 0}, log) : EraseDvdFromDiscInfo(0, 1, 0, log);
    // The pump refers to local variables of this test. It is removed before the first ASSERT
    // below, which could return and leave it pointing at variables that are gone.
    SetMessagePump(nullptr);
    SetEraseWaitLimitForTests(0);
    bus->clearFaults();

    // The erase is expected to succeed only if nothing was set up to go wrong.
    const bool erased = !c.refusal && !c.neverReadyAfterErase && c.faults.empty();
    EXPECT_EQ(result, erased ? 1 : 0);
    std::vector<std::string> shown;
    for (const MessageBoxRequest& r : boxes->shown()) shown.push_back(r.text);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), GetMessageText(1013));
    EXPECT_EQ(shown.back(), GetMessageText(erased ? 1014 : kMsgEraseFailed));
    // Question, refusal and failure line make three boxes; a success or a drive that never gets
    // ready makes two.
    ASSERT_EQ(shown.size(), c.refusal ? 3u : 2u) << testing::PrintToString(shown);
    if (c.refusal) {
        EXPECT_NE(shown[1].find(c.refusal), std::string::npos) << shown[1];
    }
    // Only DVD-RAM is erased by writing over it: 10 writes when all goes well, and 2 when the
    // second is refused, so the erase stops at the first failure.
    EXPECT_EQ(bus->logOf(0x2A).size(), c.writes);
    // START STOP UNIT with LoEj and not Start: the disc ejected.
    bool ejected = false;
    // Both low bits set would mean loading the disc, so the mask keeps such a command from being
    // counted as an eject.
    for (const vbus::LogEntry& e : bus->logOf(0x1B)) ejected = ejected || (e.cdb[4] & 0x03) == 0x02;
    EXPECT_EQ(ejected, erased);
    const std::vector<vbus::LogEntry> locks = bus->logOf(0x1E);
    ASSERT_FALSE(locks.empty());
    // Only the last of these commands matters: the tray may be locked during the erase, but its
    // final state must be unlocked, after a failure too.
    EXPECT_EQ(locks.back().cdb[4] & 0x01, 0) << "the tray is unlocked";
    EXPECT_EQ(log.status.back(), "");
    EXPECT_EQ(log.controls, (erased ? std::vector<bool>{false} : std::vector<bool>{false, true}))
        << "after a failure the box's controls come back as it was shown";
    EXPECT_EQ(log.eraseEnabled, erased);
    // The disc is read again after a failure as well, since a refused or unfinished erase may
    // already have changed it.
    EXPECT_EQ(DiscReadyState.load(), kForceDiscRead);
}

// One plain success for each medium, then the ways it can fail. The CD case refuses BLANK twice,
// so a second attempt fails as well, while one refusal is enough for DVD-RW. DVD+RW is formatted
// instead, and its close is refused without end, so that no repeat can get through.
INSTANTIATE_TEST_SUITE_P(
    Media, DiscInfoErase,
    ::testing::Values(
        DiscInfoEraseCase{"cd_rw", "cd-rw", {}, false, nullptr, 0},
        DiscInfoEraseCase{"cd_rw_blank_refused", "cd-rw", {RefuseFrom(0xA1, 1, kInvalidField, 2)}, false,
                          "BlankCDRW", 0},
        DiscInfoEraseCase{"cd_rw_never_ready", "cd-rw", {}, true, nullptr, 0},
        DiscInfoEraseCase{"dvd_rw", "dvd-rw", {}, false, nullptr, 0},
        DiscInfoEraseCase{"dvd_rw_blank_refused", "dvd-rw", {RefuseFrom(0xA1, 1, kInvalidField)}, false,
                          "BlankDvd\n\nError Code = 05h / 24h / 00h", 0},
        DiscInfoEraseCase{"dvd_rw_never_ready", "dvd-rw", {}, true, nullptr, 0},
        DiscInfoEraseCase{"dvd_plus_rw", "dvd+rw", {}, false, nullptr, 0},
        DiscInfoEraseCase{"dvd_plus_rw_format_refused", "dvd+rw", {RefuseFrom(0x04, 1, kInvalidField)}, false,
                          "FormatDvdPlusRw\n\nError Code = 05h / 24h / 00h", 0},
        DiscInfoEraseCase{"dvd_plus_rw_close_refused", "dvd+rw", {RefuseFrom(0x5B, 1, kInvalidField, 0)}, false,
                          "CloseDvdSession", 0},
        DiscInfoEraseCase{"dvd_ram", "dvd-ram", {}, false, nullptr, 10},
        DiscInfoEraseCase{"dvd_ram_write_refused", "dvd-ram", {RefuseFrom(0x2A, 2, vbus::Sense{3, 0x0C, 0x00})},
                          false, "WriteDisc - (31)", 2}),
    [](const ::testing::TestParamInfo<DiscInfoEraseCase>& info) { return std::string(info.param.name); });

}  // namespace
