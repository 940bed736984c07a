// Reelmaster and Reelbasic as a user runs them: the real main window
// (offscreen, message boxes answered by a script) on the virtual bus. MPEG
// files made here by ffmpeg are added through the add-file handler, the list
// is edited and played, then Make Image, Start onto an emulated CD-R and
// Record From Image; the recorded discs are read back by vcd-info and cd-info.
#include <gtest/gtest.h>

// Before any Qt header: the cache ring has a member named like a Qt keyword.
#include "Lib_recstate.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QListView>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>

#include <filesystem>
#include <functional>
#include <mutex>
#include <set>

#include "BusTestSupport.h"
#include "ClippedTextSupport.h"
#include "E2eTestSupport.h"
#include "CdDrive.h"
#include "Lib_formconfig.h"
#include "Lib_recordjob.h"
#include "Lib_vandrel_dll.h"
#include "QtAppSeams.h"
#include "Reelbasic_msg.h"
#include "ReelTestSupport.h"
#include "Reelmaster_main.h"
#include "Reelmaster_msg.h"
#include "Reelmaster_option.h"
#include "Reelmaster_progress.h"
#include "Registry.h"
#include "Stringtable.h"
#include "Tunedisk_discinfo.h"
#include "Vazovipress_selectdevice.h"

namespace {

using e2etest::ModalAnswers;
using e2etest::ScriptedBoxes;

namespace fs = std::filesystem;
using isocheck::Quote;
using reelmaster::TForm_Main;

// Target 3 carries two recorders, lun 0 and lun 1, with a CD-R file apiece. The bridge test passes
// these same numbers to Export, so a change of target or lun here has to be made there too.
const char* kBridge = R"({"adapters": [{"name": "Bridge", "devices": [
  {"target": 3, "kind": "bridge", "luns": [
    {"lun": 0, "slot": 5, "vendor": "VANDREL", "product": "CD-RW VR-4816", "spinUpMs": 0, "closeTrack": "number",
     "medium": {"type": "cd-r", "file": "lun0.cdr"}},
    {"lun": 1, "slot": 2, "vendor": "VANDREL", "product": "CD-RW VR-4816", "spinUpMs": 0, "closeTrack": "number",
     "medium": {"type": "cd-r", "file": "lun1.cdr"}}]}]}]})";

// The recorder sits at adapter 0, target 1, lun 0. Export's default arguments and the fixed
// drive(0, 1, 0) in NewBlankDisc and in the pass kind test rely on that place.
const char* kOneRecorder = R"({"adapters": [{"name": "Recording", "devices": [{"target": 1, "kind": "cd-recorder",
  "vendor": "VANDREL", "product": "CD-RW VR-4816", "spinUpMs": 0, "closeTrack": "number",
  "medium": {"type": "cd-r", "file": "disc.cdr"}}]}]})";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The program's name, its variant and the clips it records (ffmpeg targets).
struct ProgramCase {
    // Ends the test's name and starts the names of the saved pictures, so it must keep to letters,
    // digits and underscores, which gtest demands of parameter names.
    const char* name;
    VideoDiscProgram program;
    const char* clips[2];
    int seconds;  // of each clip
    const char* detected;  // what vcd-info says of the disc
    // The disc title expected in Edit_CDTitle when the window opens and again after New.
    const char* label;
};
// gtest finds this by argument lookup when it prints the parameter; without it a failure would
// show the struct as raw bytes.
void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }
const ProgramCase kPrograms[] = {
    {"Reelmaster", VideoDiscProgram::Reelmaster, {"pal-svcd", "ntsc-svcd"}, 2, "SVCD detected", "NewSVCD"},
    {"Reelbasic", VideoDiscProgram::Reelbasic, {"pal-vcd", "ntsc-vcd"}, 4, "VCD 2.0 detected", "NewVCD"},
};

// Each test calls Start itself, because the bus description differs from test to test, and must
// check HasFatalFailure after it. From then on the tests set the fields that the choosers read,
// click the window's buttons, and compare boxes_, the list and the exported disc.
class VideoProgram : public ::testing::TestWithParam<ProgramCase> {
protected:
    static void SetUpTestSuite() {
        // Static because QApplication keeps a reference to argc and uses argv for as long as it
        // lives, well after this function has returned.
        static int argc = 1;
        static char name[] = "reelmaster_e2e_tests";
        static char* argv[] = {name, nullptr};
        // Qt allows one application object per process. If one exists already, app_ stays null and
        // the delete in TearDownTestSuite does nothing.
        if (!QApplication::instance()) app_ = new QApplication(argc, argv);
        MarkUiThread();
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }

    // The order counts: the seams take the bus, so the bus comes first, and they are in place
    // before the form is built. TearDown undoes this in reverse.
    void Start(const std::string& json) {
        const ProgramCase& c = GetParam();
        reeltest::UseCatalogue(c.program == VideoDiscProgram::Reelmaster ? ReelmasterMessageCatalogue
                                                                          : ReelbasicMessageCatalogue());
        bus_ = std::make_unique<bustest::BoundBus>(json);
        dir_ = fs::path(bus_->folder());
        e2etest::InstallProgramSeams<TForm_Main>(*bus_, registry_, boxes_);
        form_ = std::make_unique<TForm_Main>(c.program);
        // The choosers read the fixture's fields when the program calls them, not now, so a test
        // sets chosen_, openPath_ or saveAs_ just before the click that needs it.
        form_->SetOpenFilesChooser([this] { return chosen_; });
        form_->SetOpenFileChooser([this] { return openPath_; });
        form_->SetSaveFileChooser([this] { return saveAs_; });
        form_->SetPlayer([this](const std::string& path) { played_.push_back(path); });
        e2etest::ShowUntilStarted(*form_, boxes_);
        // A failed ASSERT leaves only the function it stands in, so this check stops Start, and
        // the tests repeat it to stop themselves.
        if (HasFatalFailure()) return;
        fs::create_directories(dir_ / "temp");
        // The label's text is what the form reports as tempLocation, closing slash included;
        // CheckOptionWindow compares the two as plain text.
        form_->Form_Option->Label_TempFile->setText(QString::fromStdString((dir_ / "temp").string() + "/"));
    }

    void TearDown() override {
        // The form is null when Start ended before building it. It goes first, while the seams and
        // the bus it works with still exist; the bus goes last.
        if (form_) {
            form_->close();
            form_.reset();
        }
        e2etest::RemoveProgramSeams<TForm_Main>();
        bus_.reset();
    }

    // Runs the timer's handler at once instead of waiting for the timer. Tests call it before they
    // read which buttons are enabled, and three times after closing the tray.
    void Tick() { form_->Timer_ObjectReadyTimer(); }
    // Run by WholeProgram before anything is recorded. It leaves Record directly chosen, Close
    // Disc set and Reelmaster's extra radios back on their defaults, because the recordings that
    // follow use the same form.
    void CheckOptionWindow();

    // Disc Info on the recorded disc: one closed session of three Mode 2 tracks.
    void CheckDiscInfo() {
        // click() does nothing on a disabled button; the handler below would then not run, and the
        // checks after it would fail for a misleading reason.
        ASSERT_TRUE(form_->BTN_Object_DiscInfo->isEnabled());
        std::string tracks;
        std::vector<std::string> lines;
        // The click further down does not return while the form is open, so this handler has to
        // read the form and then close it. Other windows are ignored.
        ModalAnswers modal([&](QWidget* w) {
            TForm_DiscInfo* f = form_->Form_DiscInfo;
            if (w != f) return;
            tracks = f->Label_TotalTracks->text().toStdString();
            // A std::function, since a plain lambda cannot call itself by name. It takes an item
            // before its children and keeps the text of column 0.
            std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) {
                lines.push_back(item->text(0).toStdString());
                for (int i = 0; i < item->childCount(); ++i) walk(item->child(i));
            };
            for (int i = 0; i < f->TreeView_Info->topLevelItemCount(); ++i) walk(f->TreeView_Info->topLevelItem(i));
            EXPECT_FALSE(f->BTN_CloseSession->isEnabled()) << "the session is closed";
            f->BTN_Close->click();
        });
        form_->BTN_Object_DiscInfo->click();
        EXPECT_TRUE(Contains(tracks, "3")) << tracks;
        // Message 113 marks a Mode 2 line in the tree: one data track and two clips give 3.
        const auto mode2 = std::count_if(lines.begin(), lines.end(),
                                         [](const std::string& l) { return Contains(l, GetMessageText(113)); });
        EXPECT_EQ(mode2, 3) << ::testing::PrintToString(lines);
    }

    // Start (or Record From Image) with a pass kind ("Record directly" unless
    // told) and Close Disc.
    void PressWithOptions(QToolButton* button, QRadioButton* reelmaster::TForm_Option::*pass =
                                                   &reelmaster::TForm_Option::Radio_Record) {
        // Brings the button's state up to date with the disc now in the recorder; a blank just
        // inserted would otherwise not be seen yet.
        Tick();
        ASSERT_TRUE(button->isEnabled());
        // The handler goes by which window is open, not by a fixed sequence. The pass is a pointer
        // to member, so a caller can name a radio such as Radio_Test and it is looked up on the
        // form here.
        ModalAnswers modal([this, pass](QWidget* w) {
            if (w == form_->Form_Option) {
                EXPECT_EQ(formcheck::ClippedTexts(*form_->Form_Option), std::vector<std::string>{});
                (form_->Form_Option->*pass)->click();
                form_->Form_Option->BTN_Start->click();
            } else if (w == form_->Form_SelectDevice) {
                form_->Form_SelectDevice->BTN_Ok->click();
            }
        });
        // Returns when the run is over: callers read boxes_ and export the disc straight
        // afterwards. The handler above must stay in scope until then.
        button->click();
    }

    // Reads the disc from the virtual drive itself, not through the program, and holds the bus
    // mutex while it does. The path is returned even if the export fails; the failure is recorded
    // and CheckDisc then reports on the file.
    fs::path Export(const std::string& name, int target = 1, int lun = 0) {
        const fs::path cue = dir_ / (name + ".cue");
        std::lock_guard<std::mutex> lock((**bus_).mutex());
        std::string error;
        EXPECT_TRUE((**bus_).drive(0, target, lun)->disc()->exportBinCue(cue.string(), &error)) << error;
        return cue;
    }
    // Puts the medium straight into the drive of kOneRecorder, so it does not fit the bridge bus.
    // The lock ends with this function, before CloseTray lets the program use the drive. Give each
    // disc a file name of its own, or it would share the file of an earlier one.
    void NewBlankDisc(const std::string& file) {
        std::lock_guard<std::mutex> lock((**bus_).mutex());
        vbus::MediumConfig medium;
        medium.type = vbus::MediumType::CdR;
        medium.file = (dir_ / file).string();
        std::string error;
        ASSERT_TRUE((**bus_).drive(0, 1, 0)->insert(medium, &error)) << error;
    }
    // Loads through the window's own button, so the program sends the command and not the test.
    void CloseTray() { form_->BTN_Object_Load->click(); }
    // vcd-info and cd-info accept the disc: the MPEG tracks after the data track.
    void CheckDisc(const fs::path& cue, int lastTrack = 3) {
        // The error stream is joined to the output so that the search for "** ERROR" below covers
        // both.
        const isocheck::CommandResult info = reeltest::Run("vcd-info -B -c " + Quote(cue.string()) + " 2>&1");
        ASSERT_EQ(info.status, 0) << info.output;
        EXPECT_TRUE(Contains(info.output, GetParam().detected)) << info.output;
        EXPECT_FALSE(Contains(info.output, "** ERROR")) << info.output;
        const isocheck::CommandResult toc =
            reeltest::Run("cd-info --no-header --no-device-info --cue-file " + Quote(cue.string()) + " 2>&1");
        ASSERT_EQ(toc.status, 0) << toc.output;
        // The track count includes the data track: two clips end at track 3, one clip at track 2.
        // The leading blanks keep "  3: " from matching a line for track 13.
        EXPECT_TRUE(Contains(toc.output, "  " + std::to_string(lastTrack) + ": ")) << toc.output;
    }
    // Reads the list's model in row order: column 0 is the track number, column 1 the file's path.
    // An empty list gives an empty vector.
    std::vector<std::string> Column(int column) const {
        std::vector<std::string> out;
        const QAbstractItemModel* m = form_->ListView_Mpeg->model();
        for (int r = 0; r < m->rowCount(); ++r) out.push_back(m->index(r, column).data().toString().toStdString());
        return out;
    }

    static inline QApplication* app_ = nullptr;
    std::unique_ptr<bustest::BoundBus> bus_;
    fs::path dir_;
    // Collects the message boxes in shown. Tests clear it before a step, so that Texts() then
    // holds that step's boxes alone.
    ScriptedBoxes boxes_;
    MemoryRegistryStore registry_;
    std::unique_ptr<TForm_Main> form_;
    std::vector<std::string> chosen_;
    std::vector<std::string> played_;
    std::string openPath_, saveAs_;
};

// The steps build on one another: the image is made from the list before Start uses up the blank
// disc, and is recorded later onto a second one. Moving a step changes what the later ones find.
TEST_P(VideoProgram, WholeProgram) {
    const ProgramCase& c = GetParam();
    Start(kOneRecorder);
    if (HasFatalFailure()) return;
    EXPECT_EQ(form_->windowTitle().toStdString(), reelmaster::ProgramTitle(c.program));
    EXPECT_EQ(form_->Edit_CDTitle->text().toStdString(), c.label);
    EXPECT_EQ(form_->StatusText(1), "0.00MB");
    Tick();
    EXPECT_FALSE(form_->BTN_Start->isEnabled()) << "nothing to record yet";
    EXPECT_FALSE(form_->BTN_MakeImage->isEnabled());
    EXPECT_TRUE(form_->BTN_FromImage->isEnabled()) << "a blank disc is in the recorder";

    // Two clips and a file that is no MPEG file, through the add-file handler.
    const std::string a = reeltest::LongClip(c.clips[0], c.seconds).string(),
                      b = reeltest::LongClip(c.clips[1], c.seconds).string();
    // The name ends in .mpg but the content is 5000 letters, so the file must be refused for what
    // it holds.
    const std::string bad = (dir_ / "notes.mpg").string();
    reeltest::WriteFile(bad, std::vector<uint8_t>(5000, 'x'));
    // The bad file stands between the good ones to show that refusing it does not stop the adding:
    // b still comes in, and as track 2, not 3.
    chosen_ = {a, bad, b};
    form_->BTN_AddFile->click();
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{bad + "\n\n" + GetMessageText(196)});
    EXPECT_EQ(Column(0), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(Column(1), (std::vector<std::string>{a, b}));
    CheckOptionWindow();
    EXPECT_EQ(form_->SelectedRow(), 1) << "the last row added is selected";
    EXPECT_FALSE(form_->Panel_Import->isVisible());
    EXPECT_EQ(form_->StatusText(0), GetMessageText(5205) + " 2");
    EXPECT_EQ(form_->ListView_Mpeg->model()->headerData(2, Qt::Horizontal).toString().toStdString(),
              GetMessageText(251) + "(M:S)");

    // The window with its files, for a person to look at.
    fs::create_directories(VANDREL_ARTIFACT_DIR);
    const std::string shot = std::string(VANDREL_ARTIFACT_DIR) + "/" + c.name + "-main.png";
    ASSERT_TRUE(form_->grab().save(QString::fromStdString(shot)));
    EXPECT_EQ(formcheck::ClippedTexts(*form_), std::vector<std::string>{});

    // Down, then up again; the track numbers stay in order. Play opens the
    // selected file with the desktop's default action.
    form_->SelectRow(0);
    // From a, b with row 0 selected, Down gives b, a and the selection follows a to row 1. The
    // numbers belong to the places, so column 0 still reads 1, 2. Up later brings a back to row 0,
    // still selected, which is why Play opens a.
    form_->BTN_DownClick();
    EXPECT_EQ(Column(1), (std::vector<std::string>{b, a}));
    EXPECT_EQ(Column(0), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(form_->SelectedRow(), 1);
    form_->BTN_DownClick();
    EXPECT_EQ(Column(1), (std::vector<std::string>{b, a})) << "the last row does not move down";
    form_->BTN_UpClick();
    EXPECT_EQ(Column(1), (std::vector<std::string>{a, b}));
    form_->MediaPlayer_Play->click();
    EXPECT_EQ(played_, std::vector<std::string>{a});

    // Make Image: the whole disc in a .vmg file, nothing sent to the recorder.
    boxes_.shown.clear();
    // Given without an extension; the program has to add .vmg itself, as the check for disc.vmg
    // shows.
    saveAs_ = (dir_ / "disc").string();
    Tick();
    ASSERT_TRUE(form_->BTN_MakeImage->isEnabled());
    form_->BTN_MakeImage->click();
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{GetMessageText(kMsgImageDone)});
    const fs::path image = dir_ / "disc.vmg";
    ASSERT_TRUE(fs::exists(image));

    // Start onto the blank CD-R.
    boxes_.shown.clear();
    PressWithOptions(form_->BTN_Start);
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{GetMessageText(kMsgJobDone)});
    CheckDisc(Export("started"));
    EXPECT_EQ(Column(1), (std::vector<std::string>{a, b})) << "the list stays after a run";
    Tick();
    EXPECT_FALSE(form_->BTN_Start->isEnabled()) << "the disc is no longer blank";
    CloseTray();  // the recorder ejects the finished disc
    for (int i = 0; i < 3; ++i) Tick();
    CheckDiscInfo();

    // Record From Image onto a new blank CD-R.
    NewBlankDisc("second.cdr");
    CloseTray();
    boxes_.shown.clear();
    openPath_ = image.string();
    for (int i = 0; i < 3; ++i) Tick();
    PressWithOptions(form_->BTN_FromImage);
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{GetMessageText(kMsgJobDone)});
    CheckDisc(Export("from-image"));

    // Delete renumbers; New empties the list and resets the label.
    form_->SelectRow(0);
    // Removes a, so b moves from track 2 to track 1.
    form_->BTN_DeleteClick();
    EXPECT_EQ(Column(0), std::vector<std::string>{"1"});
    EXPECT_EQ(Column(1), std::vector<std::string>{b});
    // Changes the title first; otherwise the last check would pass even if New left the title
    // alone.
    form_->Edit_CDTitle->setText(QStringLiteral("OTHER"));
    form_->BTN_NewClick();
    EXPECT_TRUE(Column(0).empty());
    EXPECT_EQ(form_->Edit_CDTitle->text().toStdString(), c.label);
}

// Start with two recorders behind the bridge: both take the same disc.
TEST_P(VideoProgram, BridgeRecordsBothRecorders) {
    const ProgramCase& c = GetParam();
    Start(kBridge);
    if (HasFatalFailure()) return;
    chosen_ = {reeltest::LongClip(c.clips[0], c.seconds).string()};
    form_->BTN_AddFile->click();
    ASSERT_EQ(Column(0), std::vector<std::string>{"1"});
    boxes_.shown.clear();
    PressWithOptions(form_->BTN_Start);
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{}) << "the bridge report stands for the done box";
    const std::vector<SelectDeviceRow> rows = form_->Form_SelectDevice->Rows();
    // Must stop the test here: with no rows the loop below would check nothing and pass.
    ASSERT_EQ(rows.size(), 2u);
    for (const SelectDeviceRow& row : rows) EXPECT_EQ(row.result, GetMessageText(kMsgRecorderOk)) << row.caption;
    for (int lun : {0, 1}) {
        SCOPED_TRACE(lun);
        // Both exports go to the same folder, so the lun is part of the name. One clip was added,
        // hence 2 as the last track.
        CheckDisc(Export("lun" + std::to_string(lun), 3, lun), 2);
    }
}

// Add File's own dialog lists the MPEG files its filter names (its patterns
// reach the dialog apart), not only folders; its picture is kept for a person.
TEST_P(VideoProgram, AddFileDialogListsTheMpegFiles) {
    const ProgramCase& c = GetParam();
    Start(kOneRecorder);
    if (HasFatalFailure()) return;
    const fs::path clips = dir_ / "clips";
    fs::create_directories(clips);
    const fs::path clip = reeltest::LongClip(c.clips[0], c.seconds);
    // One copy for each of the two extensions, so that a filter pattern lost on its way to the
    // dialog leaves a name missing. The text file must stay out of the list, while the folder must
    // appear.
    for (const char* name : {"holiday.mpg", "trip.mpeg"}) fs::copy_file(clip, clips / name);
    reeltest::WriteFile(clips / "notes.txt", std::vector<uint8_t>(10, 'x'));
    fs::create_directories(clips / "more");
    // The dialog opens where the last file was added from.
    chosen_ = {(clips / "holiday.mpg").string()};
    form_->BTN_AddFile->click();
    ASSERT_EQ(Column(0), std::vector<std::string>{"1"});

    // Without a chooser the program opens its real file dialog.
    form_->SetOpenFilesChooser(nullptr);
    std::set<std::string> listed;
    int polls = 0;
    ModalAnswers modal([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (!dialog) return;
        // Qt's own dialog gives its file list this object name; if it is not found, listed stays
        // empty and the comparison at the end fails.
        auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
        // The handler is called again and again while the dialog is open, so each call starts
        // afresh and keeps no names from a half-filled list.
        listed.clear();
        if (view && view->model()) {
            // The model covers the whole file system; the rows wanted are those below the folder
            // being shown.
            const QModelIndex root = view->rootIndex();
            for (int r = 0; r < view->model()->rowCount(root); ++r)
                listed.insert(view->model()->index(r, 0, root).data().toString().toStdString());
        }
        // The dialog fills its list in the background, so calls that find fewer than three names
        // just wait. The 2000th call goes on regardless, which ends in a failed comparison rather
        // than a test that hangs.
        if (listed.size() < 3 && ++polls < 2000) return;
        fs::create_directories(VANDREL_ARTIFACT_DIR);
        EXPECT_TRUE(dialog->grab().save(QString::fromStdString(std::string(VANDREL_ARTIFACT_DIR) + "/" + c.name +
                                                               "-addfile.png")));
        // Closes the dialog without choosing a file, so that the click below returns.
        dialog->reject();
    });
    form_->BTN_AddFile->click();
    EXPECT_EQ(listed, (std::set<std::string>{"holiday.mpg", "more", "trip.mpeg"}));
}

// Every pass kind records on a blank CD-R: a test pass leaves the disc blank,
// a test then the record pass and a record pass alone leave the same disc.
TEST_P(VideoProgram, EveryPassKindRecords) {
    const ProgramCase& c = GetParam();
    Start(kOneRecorder);
    if (HasFatalFailure()) return;
    chosen_ = {reeltest::LongClip(c.clips[0], c.seconds).string(), reeltest::LongClip(c.clips[1], c.seconds).string()};
    form_->BTN_AddFile->click();
    ASSERT_EQ(Column(0), (std::vector<std::string>{"1", "2"}));
    using Option = reelmaster::TForm_Option;
    struct PassCase {
        // Also names the blank's file and the export, which keeps the three discs apart.
        const char* name;
        QRadioButton* Option::*radio;
        bool records;
    } cases[] = {{"test", &Option::Radio_Test, false},
                 {"test-then-record", &Option::Radio_TestRecord, true},
                 {"record", &Option::Radio_Record, true}};
    for (const PassCase& k : cases) {
        SCOPED_TRACE(k.name);
        // Each pass gets a fresh blank, because a recording leaves a disc that Start refuses.
        NewBlankDisc(std::string(k.name) + ".cdr");
        CloseTray();
        for (int i = 0; i < 3; ++i) Tick();
        boxes_.shown.clear();
        PressWithOptions(form_->BTN_Start, k.radio);
        EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{GetMessageText(kMsgJobDone)});
        if (k.records) {
            CheckDisc(Export(k.name));
        } else {
            // A blank disc has no tracks for vcd-info to read, so the drive is asked for its
            // status directly, under the bus mutex.
            std::lock_guard<std::mutex> lock((**bus_).mutex());
            EXPECT_EQ((**bus_).drive(0, 1, 0)->disc()->status(), vbus::DiscStatus::Blank);
        }
    }
}

// The option window: the video programs record track at once only; Start with
// both close boxes cleared asks message 250, and No keeps the window open;
// Record directly enables the copy count; Reelmaster's extra radios choose
// the MPEG folder and the ENTRIES identifier.
void VideoProgram::CheckOptionWindow() {
    const ProgramCase& c = GetParam();
    reelmaster::TForm_Option* f = form_->Form_Option;
    EXPECT_TRUE(f->Radio_TAO->isChecked());
    // isHidden is true only for a widget hidden in its own right. isVisible would be false for all
    // of them here, as the form is not open.
    EXPECT_TRUE(f->Radio_SAO->isHidden() && f->Radio_DAO->isHidden() && f->Radio_TAO->isHidden());
    EXPECT_TRUE(f->Radio_TestRecord->isChecked());
    EXPECT_FALSE(f->CheckBox_CloseSession->isChecked());
    EXPECT_TRUE(f->CheckBox_CloseDisc->isChecked());
    EXPECT_FALSE(f->Edit_Copies->isEnabled());
    f->Radio_Record->click();
    EXPECT_TRUE(f->Edit_Copies->isEnabled());
    EXPECT_EQ(f->Edit_Copies->value(), 1);

    // With Close Disc set there is no question, so the first case is accepted although the answer
    // on hand is No. With it cleared the question comes, and the answer decides: No gives false,
    // Yes gives true.
    struct Case {
        bool closeDisc;
        int answer;
        bool asked, accepted;
    } cases[] = {{true, IDNO, false, true}, {false, IDNO, true, false}, {false, IDYES, true, true}};
    for (const Case& k : cases) {
        boxes_.shown.clear();
        boxes_.answer = [&](const MessageBoxRequest&) { return k.answer; };
        f->CheckBox_CloseSession->setChecked(false);
        f->CheckBox_CloseDisc->setChecked(k.closeDisc);
        // Clears the result of the case before. The first case ends accepted, and the second,
        // which must not be, would otherwise still show that.
        f->setResult(QDialog::Rejected);
        f->BTN_StartClick();
        EXPECT_EQ(!boxes_.shown.empty(), k.asked) << k.closeDisc << " " << k.answer;
        if (k.asked) EXPECT_EQ(boxes_.Texts().front(), GetMessageText(250));
        EXPECT_EQ(f->result() == QDialog::Accepted, k.accepted) << k.closeDisc << " " << k.answer;
    }
    // The answer function refers to the loop's own variable, so it must not outlive the loop.
    boxes_.answer = nullptr;
    // The recordings that follow need a closed disc; CheckDiscInfo expects its session closed.
    f->CheckBox_CloseDisc->setChecked(true);

    // A copy taken before any radio is clicked, so it still holds the defaults after the switching
    // below.
    const VcdFileSetOptions defaults = form_->FileSetOptions();
    if (c.program == VideoDiscProgram::Reelmaster) {
        // These radios exist for Reelmaster alone; for the other program the pointer is null, so
        // the test stops here rather than use a missing one.
        ASSERT_TRUE(f->Radio_MPEG2 && f->Radio_ENTRYVCD);
        EXPECT_EQ(f->Radio_MPEG2->text().toStdString(), "MPEG2 (" + GetMessageText(445) + ")");
        EXPECT_TRUE(defaults.mpeg2Folder);
        EXPECT_TRUE(defaults.entryVcd);
        f->Radio_MPEGAV->click();
        f->Radio_ENTRYSVD->click();
        EXPECT_FALSE(form_->FileSetOptions().mpeg2Folder);
        EXPECT_FALSE(form_->FileSetOptions().entryVcd);
        f->Radio_MPEG2->click();
        f->Radio_ENTRYVCD->click();
    } else {
        EXPECT_EQ(f->Radio_MPEG2, nullptr);
        EXPECT_FALSE(defaults.mpeg2Folder);
        EXPECT_TRUE(defaults.entryVcd);
    }
    EXPECT_EQ(defaults.tempLocation, (dir_ / "temp").string() + "/");

    // The progress window's track gauge; the disc information tree cannot be edited.
    form_->SetTrackProgress("Tracks", 1, 3);
    EXPECT_EQ(form_->Form_Progress->Group_Track->title().toStdString(), "Tracks");
    EXPECT_EQ(form_->Form_Progress->PercentBar_Track->value(), 1);
    EXPECT_EQ(form_->Form_Progress->PercentBar_Track->maximum(), 3);
    // The tree given as parent owns the item and deletes it.
    auto* item = new QTreeWidgetItem(form_->Form_DiscInfo->TreeView_Info, QStringList{QStringLiteral("Session 01")});
    EXPECT_FALSE(item->flags() & Qt::ItemIsEditable);
}

// Runs the four tests once for each program, eight in all, under names that end in Reelmaster or
// Reelbasic.
INSTANTIATE_TEST_SUITE_P(Programs, VideoProgram, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<ProgramCase>& info) { return info.param.name; });

}  // namespace
