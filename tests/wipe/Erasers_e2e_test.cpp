// Wipebasic and Wipestack as a user runs them: the real windows (offscreen,
// boxes answered by a script) on the virtual bus in virtual time. A rewritable
// disc is recorded by Tunedisk or Tunestack, erased quick or complete through
// the eraser's window, read back blank or formatted by READ DISC INFORMATION,
// and recorded again; a failure injected at each step of the erase ends with
// its message and never with "Blank Disc completely !".
#include <gtest/gtest.h>

// Before any Qt header: the cache ring has a member named like a Qt keyword.
#include "Lib_recstate.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BusTestSupport.h"
#include "Bytes.h"
#include "CdDrive.h"
#include "Disc.h"
#include "DvdDrive.h"
#include "DvdMedium.h"
#include "E2eTestSupport.h"
#include "IsoCheckSupport.h"
#include "Lib_aspi.h"
#include "Lib_aspi_dvd.h"
#include "Lib_aspi_read.h"
#include "Lib_dvderase.h"
#include "Lib_recordjob.h"
#include "Registry.h"
#include "Stringtable.h"
#include "Tunedisk_m3ueditor.h"
#include "Tunedisk_main.h"
#include "Tunedisk_msg.h"
#include "Tunedisk_option.h"
#include "Tunestack_main.h"
#include "Tunestack_msg.h"
#include "Tunestack_option.h"
#include "Vazovipress_selectdevice.h"
#include "WipeTestSupport.h"
#include "Wipebasic_main.h"
#include "Wipebasic_msg.h"
#include "Wipestack_main.h"
#include "Wipestack_msg.h"

// The preview player's media service keeps the sound server's context when no
// server answers (as on a machine without an audio device).
extern "C" const char* __lsan_default_suppressions() { return "leak:libpulse.so\n"; }

namespace {

namespace fs = std::filesystem;
using e2etest::DropUrls;
using e2etest::ModalAnswers;
using e2etest::ScriptedBoxes;
using isocheck::Quote;

// The last START STOP UNIT the bus saw ejects the disc: LoEj set, Start clear.
void ExpectEjected(const vbus::Bus& bus) {
    const std::vector<vbus::LogEntry> stops = bus.logOf(0x1B);
    ASSERT_FALSE(stops.empty()) << "no START STOP UNIT";
    // Byte 4 is read next, so a command block shorter than five bytes has to stop the check here.
    ASSERT_GE(stops.back().cdb.size(), 5u);
    EXPECT_EQ(stops.back().cdb[4] & 0x03, 0x02) << "the last START STOP UNIT does not eject";
}

// These ids are used in the tests of both erasers. Msg turns them into text through the messages
// in use, so one id can be compared against either program's window.
constexpr int kMsgNotErasable = 1015;
constexpr int kMsgQuestion = 1013;
constexpr int kMsgErased = 1014;
constexpr int kMsgInProgress = 1017;
// The disc is small enough to erase and read back completely, yet well above the 310 blocks of a
// quick DVD-RAM erase, so quick and complete give different counts. It is no multiple of 31: 645
// full chunks make 19995 blocks and the last chunk has 5.
constexpr int kDvdCapacity = 20000;

// The three bytes are the sense key, the additional sense code and its qualifier.
const vbus::Sense kIllegal{0x05, 0x24, 0x00};
const vbus::Sense kWriteError{0x03, 0x0C, 0x00};
const vbus::Sense kNotReady{0x02, 0x04, 0x01};

// The lookup happens at the call, so the text belongs to the messages in use at that moment. A
// test that changes programs has to call wipetest::UseMessages before it compares texts.
std::string Msg(int id) { return GetMessageText(id); }

// Only target 1 takes the medium asked for, and it is the drive the tests erase. Target 2 stays
// the same in each bus: a recorder that writes no CD-RW, there for the eraser to leave out of its
// list.
std::string CdBus(const std::string& medium) {
    return R"({"adapters": [{"name": "Recording", "devices": [
      {"target": 1, "kind": "cd-recorder", "vendor": "VANDREL", "product": "CD-RW VR-4816", "spinUpMs": 0,
       "medium": {"type": ")" + medium + R"(", "file": "disc.cd"}},
      {"target": 2, "kind": "cd-recorder", "vendor": "VANDREL", "product": "CD-RW VR-4816", "spinUpMs": 0,
       "writesCdRw": false, "medium": {"type": "cd-r", "file": "other.cd"}}]}]})";
}

// The text in more is spliced in between two JSON members, so when it is not empty it must end
// with a comma, as in "bufe": "off", "justLink": true, and then the medium.
std::string DvdBus(const std::string& medium, const std::string& more = "") {
    return R"({"adapters": [{"name": "Dvd", "devices": [{"target": 1, "kind": "dvd-recorder",
      "vendor": "VANDREL", "product": "DVD-RW VD-1612", "spinUpMs": 0, "formatMs": 300, "closeMs": 150,)" + more + R"(
      "medium": {"type": ")" + medium + R"(", "file": "disc.dvd", "capacity": )" + std::to_string(kDvdCapacity) +
           "}}]}]}";
}

// Writes a constant-rate MP3 of the given number of frames with empty payloads. The frame length
// must agree with the header, or a reader stepping from frame to frame misses the next sync bytes:
// 144 * 128000 / 44100 gives 417 bytes without padding. 20 frames make a file of 8340 bytes.
void WriteMp3(const fs::path& path, int frames) {
    fs::create_directories(path.parent_path());
    std::string bytes;
    for (int i = 0; i < frames; ++i) {
        std::string frame(417, '\0');
        frame[0] = char(0xFF);
        frame[1] = char(0xFB);
        frame[2] = char(0x90);
        frame[3] = char(0x64);
        bytes += frame;
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

// The nth command with this opcode is the first to fail, and count says how many fail. A count of
// 0 means the failure does not end by itself, which is how the tests make a drive that never gets
// ready again; clearFaults ends it.
vbus::FaultRule Rule(uint8_t opcode, uint32_t nth, vbus::Sense sense, uint32_t count = 1) {
    vbus::FaultRule rule = vbus::FaultRule::failNth(opcode, nth, sense);
    rule.count = count;
    return rule;
}

// READ DISC INFORMATION of the disc in target t: the disc status (0 blank, 1
// appendable, 2 complete, 3 random access) and byte 7; -1 when it fails.
struct DiscInformation {
    // The default is none of the disc states, so a failed command cannot pass for a blank disc,
    // whose status is 0.
    int status = -1;
    int erasable = 0;
    int formatBits = 0;
};
// Asks adapter 0, LUN 0. The command is built by hand, so the answer comes from the drive and not
// from anything an eraser remembers about the disc.
DiscInformation ReadDiscInformation(int t) {
    ScsiCommand command(0, t, 0, ASPI_FLAG_DATA_IN, 34, 10);
    command.Cdb()[0] = 0x51;
    // The allocation length in bytes 7 and 8 is big-endian and has to match the 34 bytes the
    // command was given for its data.
    bytes::putBe16(command.Cdb() + 7, 34);
    if (command.Execute(0) != REQUEST_DONE) return {};
    const uint8_t* d = command.Data();
    // Bit 4 of byte 2 says that the disc is erasable. The low two bits of byte 7 hold the
    // background format state, where 3 means that the format is complete.
    return {d[2] & 0x03, (d[2] & 0x10) ? 1 : 0, d[7] & 0x03};
}

// Whether blocks [first, first + count) of the DVD read back as zeros.
bool ReadsZeros(int first, int count) {
    // Room for the largest read below, 31 blocks of 2048 bytes; each pass reuses it.
    std::vector<uint8_t> buffer(size_t(31) * 2048);
    for (int at = first; at < first + count; at += 31) {
        // The last read takes only what is left: for 20000 blocks from 0 it starts at 19995 and
        // asks for 5, so nothing past the range is read.
        const int n = std::min(31, first + count - at);
        // A read that fails gives the same false as a block with data in it, so a true result
        // means that the whole range was readable.
        if (ReadDiskSector(0, 1, 0, 2048, uint32_t(at), n, buffer.data()) != 0) return false;
        for (size_t i = 0; i < size_t(n) * 2048; ++i)
            if (buffer[i]) return false;
    }
    return true;
}

// One look at the progress bar. The maximum is kept beside the position because the bar can grow
// while the drive stays busy.
struct Sample {
    int maximum;
    int position;
};

// The steps build on each other: StartBus first, then OpenEraser, Erase, LoadAndCloseEraser for
// the disc the erase ejected, and CloseEraser before another program records. The host adapter,
// target and LUN are 0, 1, 0 throughout the helpers.
class Erasers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // QApplication keeps references to argc and argv, so they must live as long as it does.
        // Locals of this function would be gone before the first window is shown.
        static int argc = 1;
        static char name[] = "wipe_e2e_tests";
        static char* argv[] = {name, nullptr};
        // A process may have only one QApplication. The parameterised suites derive from this
        // fixture and come through here again, each after the previous suite has deleted its own.
        if (!QApplication::instance()) app_ = new QApplication(argc, argv);
        MarkUiThread();
    }
    static void TearDownTestSuite() {
        // When the application was not created here app_ is null and the delete does nothing.
        // Setting it to null afterwards keeps a later suite from deleting it twice.
        delete app_;
        app_ = nullptr;
    }

    void StartBus(const std::string& json) {
        bus_ = std::make_unique<bustest::BoundBus>(json);
        dir_ = fs::path(bus_->folder());
        e2etest::InstallProgramSeams<::TForm_Main>(*bus_, registry_, boxes_);
        // The count is copied into the loader, so the loader does not reach into the bus when a
        // window calls it.
        const int adapters = (**bus_).adapterCount();
        wipebasic::TForm_Main::SetAspiLoader([adapters] { return adapters; });
        // Events are handled before the hook runs, so the hook sees the windows as they stand
        // after this pass. The hook is looked up at each pass, which lets a test set or clear it
        // while an erase is running.
        SetMessagePump([this] {
            QApplication::processEvents();
            if (onPump_) onPump_();
        });
    }

    void TearDown() override {
        // The hooks capture locals of the test body by reference, and those are gone by now.
        // Closing the window may run the pump again, so the hook has to be cleared first.
        onPump_ = nullptr;
        if (eraser_) {
            eraser_->close();
            eraser_.reset();
        }
        // The limit is not part of the fixture and would carry over into the next test.
        SetEraseWaitLimitForTests(0);
        wipebasic::TForm_Main::SetAspiLoader(nullptr);
        e2etest::RemoveProgramSeams<::TForm_Main>();
        // The bus goes last, after the window and the seams that were installed on it.
        bus_.reset();
    }

    // The eraser's window, started.
    template <class Form>
    void OpenEraser(bool dvd) {
        // The messages are set before the form is built, so that any text it takes during
        // construction or startup is its own program's. The flag must agree with Form: true for
        // Wipestack, false for Wipebasic.
        if (dvd) wipetest::UseMessages(InitWipestackMessages, WipestackMessageCatalogue());
        else wipetest::UseMessages(InitWipebasicMessages, WipebasicMessageCatalogue);
        // The pointer is of Wipebasic's form type, so Form must be that class or derive from it.
        // This is what lets Erase and the close helpers drive both programs.
        eraser_ = std::make_unique<Form>();
        e2etest::ShowUntilStarted(*eraser_, boxes_);
    }

    // Erase Disc in `mode`, Yes to the question; the progress bar is refreshed
    // at every pass of the message pump while its timer runs.
    void Erase(EraseMode mode, const std::string& picture = "") {
        // The erase button stays disabled until a ready poll has found the drive. The poll is
        // called directly, so the test need not wait for the timer.
        eraser_->Timer_ObjectReadyTimer();
        // A failed ASSERT leaves only this helper; the calling test goes on and its own checks run
        // as well.
        ASSERT_TRUE(eraser_->BTN_EraseDisc->isEnabled());
        (mode == ERASE_QUICK ? eraser_->Radio_QuickErase : eraser_->Radio_FullErase)->click();
        // Only the boxes of this erase are wanted in the comparison, not those from startup or
        // from an earlier erase in the same test.
        boxes_.shown.clear();
        boxes_.answer = [](const MessageBoxRequest& box) { return box.text == Msg(kMsgQuestion) ? IDYES : IDOK; };
        samples_.clear();
        bool grabbed = picture.empty();
        // A test may have set a hook that injects a fault. It is kept and run first in each pass,
        // so the fault is in place before the bar is sampled.
        auto before = onPump_;
        // The hook refers to locals of this function, which is valid only because the old hook is
        // put back before the function returns. The old hook itself is held by value.
        onPump_ = [&, before] {
            if (before) before();
            if (!eraser_->Timer_Erase->isActive()) return;
            eraser_->Timer_EraseTimer();
            samples_.push_back({eraser_->Progress_Erase->maximum(), eraser_->Progress_Erase->value()});
            // Overwritten at each pass, so what stays is the last state while the timer ran: Exit
            // enabled, options enabled, progress visible, "in progress" in the status bar. A
            // proper run leaves false, false, true, true.
            controlsDuringErase_ = {eraser_->BTN_Exit->isEnabled(), eraser_->Group_Option->isEnabled(),
                                    eraser_->Group_Progress->isVisible(),
                                    eraser_->StatusBar->currentMessage().toStdString() == Msg(kMsgInProgress)};
            // The picture waits for the fourth sample so that it shows an erase under way, and is
            // taken once.
            if (!grabbed && samples_.size() > 3) {
                grabbed = true;
                Grab(*eraser_, picture);
            }
        };
        // The click returns only when the erase has ended; the hook above runs from the message
        // pump inside it. That is why the samples are complete on the next line.
        eraser_->BTN_EraseDisc->click();
        onPump_ = before;
        boxes_.answer = nullptr;
    }

    // A closing window frees the ASPI layer; the next one finds the bus bound again.
    void Rebind() {
        const vbus::EntryPoints entry = vbus::bindEntryPoints(**bus_);
        // Binding returns the number of adapters. A different number would mean that the next
        // program does not see this bus, and the rest of the test would have no footing.
        ASSERT_EQ(BindAspiProvider(entry.getSupportInfo, entry.sendCommand), int((**bus_).adapterCount()));
    }

    // The eraser loads the disc it ejected.
    void LoadAndCloseEraser() {
        eraser_->BTN_Object_Load->click();
        Settle();
    }

    void CloseEraser() {
        // The order matters: closing frees the ASPI layer, so binding again before the close would
        // be undone by it.
        eraser_->close();
        eraser_.reset();
        Rebind();
    }

    // Lets a drive finish what it does in the background.
    void Settle() { WaitDiscReadyLong(0, 1, 0); }

    void DropMusic(QMainWindow& form, QTreeWidget* tree) {
        const fs::path m = dir_ / "music";
        WriteMp3(m / "intro.mp3", 20);
        WriteMp3(m / "Album" / "song1.mp3", 31);
        // The drop is delivered to the form, so a point inside the tree has to be given in the
        // form's coordinates.
        const QPoint point = tree->viewport()->mapTo(&form, QPoint(5, 5));
        // One file and one folder are dropped, so the recording has to hold a song at the root and
        // another under /Album.
        DropUrls(form, {m / "intro.mp3", m / "Album"}, point);
    }

    // The peers read the exported disc: the songs are listed.
    void CheckIso(const std::string& path) {
        ASSERT_FALSE(path.empty());
        // The Joliet names are listed because they keep lower case and the full extension, which
        // the search below relies on. The search looks for substrings, so further files on the
        // disc do not matter.
        const isocheck::CommandResult joliet = isocheck::Run("isoinfo -J -f -i " + Quote(path));
        ASSERT_EQ(joliet.status, 0) << joliet.output;
        for (const char* name : {"/intro.mp3", "/Album/song1.mp3"})
            EXPECT_NE(joliet.output.find(name), std::string::npos) << name << " missing in\n" << joliet.output;
    }

    // Tunestack records the music onto the DVD and the disc reads back.
    void RecordWithTunestack(const std::string& name) {
        wipetest::UseMessages(InitTunestackMessages, TunestackMessageCatalogue());
        auto form = std::make_unique<tunestack::TForm_Main>();
        e2etest::ShowUntilStarted(*form, boxes_);
        // A failed ASSERT inside ShowUntilStarted does not end this function, so it has to be
        // asked for before the form is used.
        if (HasFatalFailure()) return;
        fs::create_directories(dir_ / "temp");
        form->Form_Option->Label_TempFile->setText(QString::fromStdString((dir_ / "temp").string() + "/"));
        DropMusic(*form, form->TreeView_Folder);
        form->Timer_ObjectReadyTimer();
        ASSERT_TRUE(form->BTN_Start->isEnabled()) << name;
        boxes_.shown.clear();
        {
            // The click on Start below does not return while a dialog is open, so the dialogs have
            // to be answered from this callback. The block ends the answering once the job is
            // over.
            ModalAnswers modal([&](QWidget* w) {
                if (w == form->Form_M3UEditor) form->Form_M3UEditor->BTN_OK->click();
                if (w == form->Form_SelectDevice) form->Form_SelectDevice->BTN_Ok->click();
                if (w != form->Form_Option) return;
                tunestack::TForm_Option& f = form->Option();
                f.Radio_Record->click();
                f.Edit_Copies->setValue(1);
                f.BTN_Start->click();
            });
            form->BTN_Start->click();
        }
        // Exactly one box is accepted, so a warning shown on the way to a successful job fails the
        // check too.
        EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{Msg(kMsgJobDone)}) << name;
        form->close();
        form.reset();
        Rebind();
        std::string exported;
        {
            // The export reads the medium directly and not through a drive command, so the bus
            // must be locked while it runs.
            std::lock_guard<std::mutex> lock((**bus_).mutex());
            std::string error;
            const vbus::DvdMedium* medium = (**bus_).dvdDrive(0, 1, 0)->medium();
            exported = (dir_ / (name + ".iso")).string();
            if (!medium || !medium->exportIso(exported, &error)) ADD_FAILURE() << "export: " << error;
        }
        CheckIso(exported);
        // The next program's ready poll and the direct reads need a loaded disc that has finished
        // its background work.
        LoadDisc(0, 1, 0, 0);
        Settle();
    }

    // Tunedisk records the music onto the CD and the disc reads back.
    void RecordWithTunedisk(const std::string& name) {
        wipetest::UseMessages(InitTunediskMessages, TunediskMessageCatalogue);
        auto form = std::make_unique<::TForm_Main>();
        e2etest::ShowUntilStarted(*form, boxes_);
        if (HasFatalFailure()) return;
        fs::create_directories(dir_ / "temp");
        form->Form_Option->Label_TempFile->setText(QString::fromStdString((dir_ / "temp").string() + "/"));
        DropMusic(*form, form->TreeView_Folder);
        form->Timer_ObjectReadyTimer();
        ASSERT_TRUE(form->BTN_Start->isEnabled()) << name;
        boxes_.shown.clear();
        {
            // As in RecordWithTunestack, the dialogs are answered from inside the click on Start.
            // The option dialog gets its choices before its own Start is pressed.
            ModalAnswers modal([&](QWidget* w) {
                TForm_Option* f = form->Form_Option;
                if (w == form->Form_M3UEditor) form->Form_M3UEditor->BTN_OK->click();
                if (w == form->Form_SelectDevice) form->Form_SelectDevice->BTN_Ok->click();
                if (w != f) return;
                f->Radio_Record->click();
                f->Radio_SAO->click();
                f->CheckBox_CloseSession->setChecked(false);
                // The disc is closed as a whole and takes no further data. The recording after the
                // erase can therefore succeed only if the erase really made the disc blank.
                f->CheckBox_CloseDisc->setChecked(true);
                f->Edit_Copies->setValue(1);
                f->BTN_Start->click();
            });
            form->BTN_Start->click();
        }
        EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{Msg(kMsgJobDone)}) << name;
        form->close();
        form.reset();
        Rebind();
        std::string exported;
        {
            // The disc is read past the command path here too, so the same lock is needed.
            std::lock_guard<std::mutex> lock((**bus_).mutex());
            std::string error;
            const vbus::Disc* disc = (**bus_).drive(0, 1, 0)->disc();
            exported = (dir_ / (name + ".iso")).string();
            if (!disc || !disc->exportIso(exported, &error)) ADD_FAILURE() << "export: " << error;
        }
        CheckIso(exported);
        LoadDisc(0, 1, 0, 0);
        Settle();
    }

    static void Grab(QWidget& w, const std::string& name) {
        fs::create_directories(VANDREL_ARTIFACT_DIR);
        EXPECT_TRUE(w.grab().save(QString::fromStdString(std::string(VANDREL_ARTIFACT_DIR) + "/" + name)));
    }

    // Builds the expected list in the order the boxes should appear. Comparing whole lists also
    // catches a missing, an additional or a misplaced box.
    std::vector<std::string> Texts(std::initializer_list<int> ids) {
        std::vector<std::string> out;
        for (int id : ids) out.push_back(Msg(id));
        return out;
    }

    static inline QApplication* app_ = nullptr;
    std::unique_ptr<bustest::BoundBus> bus_;
    fs::path dir_;
    ScriptedBoxes boxes_;
    MemoryRegistryStore registry_;
    std::unique_ptr<wipebasic::TForm_Main> eraser_;
    std::function<void()> onPump_;
    std::vector<Sample> samples_;
    // Filled by the hook in Erase, in the order Exit, options, progress group, status text.
    std::vector<bool> controlsDuringErase_;
};

// ---- Wipebasic ----

TEST_F(Erasers, WipebasicStartsWithTheCdRwRecordersOnly) {
    StartBus(CdBus("cd-rw"));
    OpenEraser<wipebasic::TForm_Main>(false);
    EXPECT_EQ(eraser_->windowTitle().toStdString(), "Tallowin - Vandrel Vurizi (+DVD) - Wipebasic");
    ASSERT_EQ(eraser_->Combo_Object->count(), 1) << "the recorder that writes no CD-RW is left out";
    // The entry starts with adapter, target and LUN, so this also shows that target 1 is the one
    // kept.
    EXPECT_EQ(eraser_->Combo_Object->itemText(0).left(9).toStdString(), "[0,1,0]  ");
    EXPECT_EQ(eraser_->Group_Object->title().toStdString(), "CD-RW");
    EXPECT_TRUE(eraser_->Radio_QuickErase->isChecked());
    EXPECT_FALSE(eraser_->BTN_EraseDisc->isEnabled()) << "until the poll finds the drive ready";
    EXPECT_FALSE(eraser_->Group_Progress->isVisible());
    EXPECT_TRUE(boxes_.shown.empty()) << ::testing::PrintToString(boxes_.Texts());
    eraser_->Timer_ObjectReadyTimer();
    EXPECT_TRUE(eraser_->BTN_EraseDisc->isEnabled());
    QApplication::processEvents();
    Grab(*eraser_, "wipebasic-main.png");

    eraser_->BTN_Object_DriveInfo->click();
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].title, Msg(307));
    EXPECT_NE(boxes_.shown[0].text.find("CD-RW VR-4816"), std::string::npos) << boxes_.shown[0].text;

    // Answering No sends nothing.
    boxes_.shown.clear();
    (**bus_).clearLog();
    boxes_.answer = [](const MessageBoxRequest&) { return IDNO; };
    eraser_->BTN_EraseDisc->click();
    boxes_.answer = nullptr;
    EXPECT_EQ(boxes_.Texts(), Texts({kMsgQuestion}));
    EXPECT_TRUE((**bus_).logOf(0xA1).empty());
    EXPECT_TRUE((**bus_).logOf(0x1E).empty());
}

TEST_F(Erasers, WipebasicWithoutACdRwRecorderEndsWithMessage6) {
    StartBus(R"({"adapters": [{"name": "Recording", "devices": [
      {"target": 2, "kind": "cd-recorder", "vendor": "VANDREL", "product": "CD-RW VR-4816", "spinUpMs": 0,
       "writesCdRw": false, "medium": {"type": "cd-r", "file": "other.cd"}}]}]})");
    wipetest::UseMessages(InitWipebasicMessages, WipebasicMessageCatalogue);
    auto form = std::make_unique<wipebasic::TForm_Main>();
    form->show();
    // The failure is shown from the event loop and not from show(). The loop stops at the first
    // box and gives up after 50 passes, so a missing message fails the test and does not hang it.
    for (int i = 0; i < 50 && boxes_.shown.empty(); ++i) QApplication::processEvents();
    EXPECT_EQ(boxes_.Texts(), Texts({6}));
    EXPECT_FALSE(form->StartupComplete());
    EXPECT_FALSE(form->isVisible());
}

class WipebasicErase : public Erasers, public ::testing::WithParamInterface<EraseMode> {};

// A CD-RW recorded by Tunedisk, erased, blank by its disc information, and
// recorded again.
TEST_P(WipebasicErase, ErasesTheRecordedCdRw) {
    const EraseMode mode = GetParam();
    StartBus(CdBus("cd-rw"));
    RecordWithTunedisk("before");
    // The failure value -1 is caught here as well. Without this check a recording that wrote
    // nothing would make the blank disc below look like a successful erase.
    ASSERT_GE(ReadDiscInformation(1).status, 1) << "the disc holds data";

    OpenEraser<wipebasic::TForm_Main>(false);
    (**bus_).clearLog();
    // Only the quick run takes the picture, so the complete run does not write over it.
    Erase(mode, mode == ERASE_QUICK ? "wipebasic-erasing.png" : "");
    EXPECT_EQ(boxes_.Texts(), Texts({kMsgQuestion, kMsgErased}));
    const std::vector<vbus::LogEntry> blanks = (**bus_).logOf(0xA1);
    ASSERT_EQ(blanks.size(), 1u);
    // Bit 4 asks the drive to return at once and go on blanking in the background, which is why
    // the eraser has to poll afterwards. The mode's number is used directly as the blanking type.
    EXPECT_EQ(blanks[0].cdb[1], uint8_t(0x10 | mode)) << "IMMED and the mode's blanking type";
    EXPECT_FALSE((**bus_).logOf(0x1B).empty()) << "ejected";
    ExpectEjected(**bus_);
    ASSERT_FALSE(samples_.empty());
    // The bar counts seconds and starts at the nominal length. Only the first sample is sure to
    // show it, because the maximum grows by 60 once the elapsed time reaches it.
    EXPECT_EQ(samples_.front().maximum, mode == ERASE_QUICK ? 30 : 300);
    EXPECT_EQ(controlsDuringErase_, (std::vector<bool>{false, false, true, true}));
    EXPECT_EQ(eraser_->Progress_Erase->value(), eraser_->Progress_Erase->maximum()) << "the bar ends full";
    EXPECT_FALSE(eraser_->Group_Progress->isVisible());
    EXPECT_TRUE(eraser_->BTN_Exit->isEnabled());
    EXPECT_FALSE(eraser_->BTN_EraseDisc->isEnabled()) << "until the poll finds a disc again";
    EXPECT_FALSE(eraser_->EraseRunning());

    LoadAndCloseEraser();
    const DiscInformation info = ReadDiscInformation(1);
    EXPECT_EQ(info.status, 0) << "blank";
    EXPECT_EQ(info.erasable, 1);
    CloseEraser();
    // Recording again is the final proof: the disc information could say blank for a disc that
    // still takes no data.
    RecordWithTunedisk("after");
}

INSTANTIATE_TEST_SUITE_P(Modes, WipebasicErase, ::testing::Values(ERASE_QUICK, ERASE_COMPLETE),
                         [](const ::testing::TestParamInfo<EraseMode>& info) {
                             return std::string(info.param == ERASE_QUICK ? "quick" : "complete");
                         });

TEST_F(Erasers, WipebasicRefusesACdR) {
    StartBus(CdBus("cd-r"));
    OpenEraser<wipebasic::TForm_Main>(false);
    (**bus_).clearLog();
    Erase(ERASE_QUICK);
    // Not even the question appears, because the medium is refused before the user is asked.
    EXPECT_EQ(boxes_.Texts(), Texts({kMsgNotErasable}));
    for (uint8_t opcode : {uint8_t(0xA1), uint8_t(0x1E), uint8_t(0x12), uint8_t(0x1B)})
        EXPECT_TRUE((**bus_).logOf(opcode).empty()) << int(opcode);
}

// A refused BLANK shows its box, a drive not ready after the question only the
// TEST UNIT READY box, a recorder that never becomes ready again after BLANK
// the time-out message; the disc is ejected and 1014 never shown.
TEST_F(Erasers, WipebasicFailuresNeverReportSuccess) {
    StartBus(CdBus("cd-rw"));
    OpenEraser<wipebasic::TForm_Main>(false);
    (**bus_).addFault(Rule(0xA1, 1, kIllegal, 2));
    (**bus_).clearLog();
    Erase(ERASE_QUICK);
    ASSERT_EQ(boxes_.shown.size(), 2u) << ::testing::PrintToString(boxes_.Texts());
    EXPECT_NE(boxes_.shown[1].text.find("BlankCDRW"), std::string::npos) << boxes_.shown[1].text;
    EXPECT_FALSE(eraser_->LastEraseResult());
    EXPECT_FALSE((**bus_).logOf(0x1B).empty()) << "ejected";
    ExpectEjected(**bus_);
    LoadAndCloseEraser();

    // The drive stops being ready between the question and the erase: only the
    // TEST UNIT READY box, nothing sent.
    eraser_->Timer_ObjectReadyTimer();
    (**bus_).clearLog();
    boxes_.shown.clear();
    // The fault is added while the question is being answered. The poll that enabled the button
    // has passed by then, and the next TEST UNIT READY is the first to fail.
    boxes_.answer = [this](const MessageBoxRequest& box) {
        if (box.text != Msg(kMsgQuestion)) return IDOK;
        (**bus_).addFault(Rule(0x00, 1, kNotReady, 0));
        return IDYES;
    };
    // The button is clicked directly because Erase would replace the answer set above with its
    // own.
    eraser_->BTN_EraseDisc->click();
    boxes_.answer = nullptr;
    (**bus_).clearFaults();
    ASSERT_EQ(boxes_.shown.size(), 2u) << ::testing::PrintToString(boxes_.Texts());
    EXPECT_NE(boxes_.shown[1].text.find("TestUnitReady"), std::string::npos) << boxes_.shown[1].text;
    for (uint8_t opcode : {uint8_t(0xA1), uint8_t(0x1E), uint8_t(0x1B)})
        EXPECT_TRUE((**bus_).logOf(opcode).empty()) << int(opcode);

    // Ten minutes of virtual time are longer than the 300 seconds of a complete erase, so the bar
    // has to pass its nominal length before the wait gives up.
    SetEraseWaitLimitForTests(10u * 60u * 1000u);
    bool injected = false;
    onPump_ = [&] {
        // The drive turns busy only once BLANK is in the log. A fault added earlier would already
        // stop the erase at the ready check before it.
        if (!injected && !(**bus_).logOf(0xA1).empty()) {
            injected = true;
            (**bus_).addFault(Rule(0x00, 1, kNotReady, 0));
        }
    };
    (**bus_).clearLog();
    Erase(ERASE_COMPLETE);
    onPump_ = nullptr;
    (**bus_).clearFaults();
    EXPECT_EQ(boxes_.Texts(), Texts({kMsgQuestion, kMsgEraseNotFinished}));
    EXPECT_FALSE(eraser_->LastEraseResult());
    ASSERT_FALSE(samples_.empty());
    // At 300 elapsed seconds the maximum goes from 300 to 360, and it goes on growing in steps of
    // 60.
    EXPECT_GT(samples_.back().maximum, 300) << "the bar grew while the recorder stayed busy";
}

// ---- Wipestack ----

TEST_F(Erasers, WipestackStartsWithTheDvdWriters) {
    StartBus(DvdBus("dvd-rw"));
    OpenEraser<wipestack::TForm_Main>(true);
    EXPECT_EQ(eraser_->windowTitle().toStdString(), "Tallowin - Vandrel Vurizi (+DVD) - Wipestack");
    EXPECT_EQ(eraser_->Group_Object->title().toStdString(), "DVD-RAM / DVD-RW / DVD+RW");
    EXPECT_EQ(eraser_->Combo_Object->count(), 1);
    EXPECT_TRUE(boxes_.shown.empty()) << ::testing::PrintToString(boxes_.Texts());
    eraser_->Timer_ObjectReadyTimer();
    EXPECT_TRUE(eraser_->BTN_EraseDisc->isEnabled());
    QApplication::processEvents();
    Grab(*eraser_, "wipestack-main.png");
}

struct DvdCase {
    const char* name;
    const char* medium;
    EraseMode mode;
};

class WipestackErase : public Erasers, public ::testing::WithParamInterface<DvdCase> {};

// A DVD recorded by Tunestack, erased through Wipestack's window, blank or
// formatted and without its data, and recorded again.
TEST_P(WipestackErase, ErasesTheRecordedDvd) {
    const DvdCase& c = GetParam();
    const std::string medium = c.medium;
    StartBus(DvdBus(medium));
    RecordWithTunestack(std::string(c.name) + "-before");
    // This is the counterpart of the zero check after the erase: block 16 must hold data first, or
    // finding zeros later would prove nothing.
    ASSERT_FALSE(ReadsZeros(16, 1)) << "the recorded volume descriptor";

    OpenEraser<wipestack::TForm_Main>(true);
    (**bus_).clearLog();
    Erase(c.mode, std::string(c.name) == std::string("dvd_rw_quick") ? "wipestack-erasing.png" : "");
    EXPECT_EQ(boxes_.Texts(), Texts({kMsgQuestion, kMsgErased}));
    EXPECT_FALSE((**bus_).logOf(0x1B).empty()) << "ejected";
    ExpectEjected(**bus_);
    const std::vector<vbus::LogEntry> writes = (**bus_).logOf(0x2A);
    uint32_t written = 0;
    for (const vbus::LogEntry& w : writes) {
        // The address must equal the sum of all earlier lengths, so a gap, an overlap or a
        // repeated chunk fails here. With chunks of 31 the addresses run 0, 31, 62 and so on.
        EXPECT_EQ(bytes::getBe32(&w.cdb[2]), written) << "zeros from LBA 0 onward";
        written += bytes::getBe16(&w.cdb[7]);
    }
    if (medium == "dvd-ram") {
        // A quick erase clears only the first 310 blocks, ten writes of 31; a complete one covers
        // the capacity of the disc.
        EXPECT_EQ(written, c.mode == ERASE_QUICK ? 310u : uint32_t(kDvdCapacity));
    } else if (medium == "dvd+rw") {
        const std::vector<vbus::LogEntry> formats = (**bus_).logOf(0x04);
        ASSERT_EQ(formats.size(), 1u);
        // The format descriptor follows a four-byte header in the data sent, and it begins with
        // the block count.
        EXPECT_EQ(bytes::getBe32(&formats[0].dataOut[4]), uint32_t(kDvdCapacity));
        // For this medium the quick erase is the format alone; the complete erase writes zeros
        // over the whole disc as well.
        EXPECT_EQ(written, c.mode == ERASE_QUICK ? 0u : uint32_t(kDvdCapacity));
        const std::vector<vbus::LogEntry> closes = (**bus_).logOf(0x5B);
        ASSERT_FALSE(closes.empty());
        EXPECT_EQ(closes.back().cdb[2], 3) << "close function 3";
    } else {
        const std::vector<vbus::LogEntry> blanks = (**bus_).logOf(0xA1);
        ASSERT_EQ(blanks.size(), 1u);
        // The mask leaves the blanking type and drops the bit for returning at once.
        EXPECT_EQ(blanks[0].cdb[1] & 0x07, int(c.mode));
        EXPECT_TRUE(writes.empty());
        ASSERT_FALSE(samples_.empty());
        // The writer's 11080 KB/s: 5540 blocks a second.
        EXPECT_EQ(samples_.front().maximum, int((c.mode == ERASE_QUICK ? 0x30000 : 0x231280) / 5540));
    }

    LoadAndCloseEraser();
    const DiscInformation info = ReadDiscInformation(1);
    if (medium == "dvd-rw") {
        EXPECT_EQ(info.status, 0) << "blank";
    } else if (medium == "dvd+rw") {
        EXPECT_EQ(info.status, 2) << "formatted";
        EXPECT_EQ(info.formatBits, 3) << "format complete";
    } else {
        EXPECT_EQ(info.status, 3) << "random access";
    }
    // A DVD-RW is left blank, with no recorded blocks to read back. The others stay readable, so
    // the range that was written is checked for zeros.
    if (medium != "dvd-rw") {
        EXPECT_TRUE(ReadsZeros(0, c.mode == ERASE_QUICK ? 310 : kDvdCapacity));
    }
    CloseEraser();
    RecordWithTunestack(std::string(c.name) + "-after");
}

INSTANTIATE_TEST_SUITE_P(Media, WipestackErase,
                         ::testing::Values(DvdCase{"dvd_ram_quick", "dvd-ram", ERASE_QUICK},
                                           DvdCase{"dvd_ram_complete", "dvd-ram", ERASE_COMPLETE},
                                           DvdCase{"dvd_rw_quick", "dvd-rw", ERASE_QUICK},
                                           DvdCase{"dvd_rw_complete", "dvd-rw", ERASE_COMPLETE},
                                           DvdCase{"dvd_plus_rw_quick", "dvd+rw", ERASE_QUICK},
                                           DvdCase{"dvd_plus_rw_complete", "dvd+rw", ERASE_COMPLETE}),
                         [](const ::testing::TestParamInfo<DvdCase>& info) { return std::string(info.param.name); });

// One way for an erase to fail. The faults are put on the bus just before the erase, and the
// expected second box is given by its number or by part of its text.
struct FailureCase {
    const char* name;
    const char* medium;
    EraseMode mode;
    std::vector<vbus::FaultRule> faults;
    // The box after the question: a catalogue message, or a text the box holds.
    int message;
    // Null when the message number is enough, just as a message of 0 leaves the comparison to this
    // text.
    const char* holds;
    // The drive must stop being ready only after the erase has started. An earlier fault would end
    // it at the first ready check, with a different box.
    bool neverReadyAfterStart = false;
    // A failed zero-write: the cache, the track and the session are closed after it all the same.
    bool closesAfterWrite = false;
};

// GoogleTest calls this to print the parameter, so a failing case shows its name and not its raw
// bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class WipestackFailure : public Erasers, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(WipestackFailure, EndsWithItsMessageAndNever1014) {
    const FailureCase& c = GetParam();
    StartBus(DvdBus(c.medium));
    if (std::string(c.medium) == "dvd+rw") {
        // A DVD+RW is formatted before the erase can be tried on it.
        ASSERT_EQ(FormatDvdPlusRw(0, 1, 0, kDvdCapacity), 0);
        // The format goes on in the background after the command has returned, so the drive must
        // be waited for before the window polls it.
        Settle();
    }
    OpenEraser<wipestack::TForm_Main>(true);
    SetEraseWaitLimitForTests(10u * 60u * 1000u);
    // Added only now, so the preparing format above is not the command that gets refused: the
    // first FORMAT UNIT the rule meets is the eraser's own.
    for (const vbus::FaultRule& f : c.faults) (**bus_).addFault(f);
    bool injected = false;
    if (c.neverReadyAfterStart)
        onPump_ = [&] {
            // An active erase timer is the sign that the erase is under way. The flag keeps the
            // rule from being added again at each pass.
            if (!injected && eraser_->Timer_Erase->isActive()) {
                injected = true;
                (**bus_).addFault(Rule(0x00, 1, kNotReady, 0));
            }
        };
    Erase(c.mode);
    onPump_ = nullptr;
    (**bus_).clearFaults();
    // Two boxes and no more: the question and the failure. A second error box or the success
    // message would make it three.
    ASSERT_EQ(boxes_.shown.size(), 2u) << ::testing::PrintToString(boxes_.Texts());
    EXPECT_EQ(boxes_.shown[0].text, Msg(kMsgQuestion));
    if (c.message) {
        EXPECT_EQ(boxes_.shown[1].text, Msg(c.message));
    }
    if (c.holds) {
        EXPECT_NE(boxes_.shown[1].text.find(c.holds), std::string::npos) << boxes_.shown[1].text;
    }
    EXPECT_FALSE(eraser_->LastEraseResult());
    EXPECT_FALSE(eraser_->EraseRunning());
    EXPECT_TRUE(eraser_->BTN_Exit->isEnabled());
    EXPECT_FALSE((**bus_).logOf(0x1B).empty()) << "ejected";
    ExpectEjected(**bus_);
    if (c.closesAfterWrite) {
        // After the last (failed) write: SYNCHRONIZE CACHE, CLOSE TRACK (tried
        // again when refused) and the medium's session close, in this order.
        std::vector<std::pair<int, int>> after;  // opcode, close function
        bool written = false;
        for (const vbus::LogEntry& e : (**bus_).log()) {
            if (e.opcode == 0x2A) {
                written = true;
                // Each write empties the list, so at the end it holds only what followed the last
                // write. Closing steps between writes do not count.
                after.clear();
            } else if (written && (e.opcode == 0x35 || e.opcode == 0x5B)) {
                const std::pair<int, int> step{e.opcode, e.opcode == 0x5B ? e.cdb[2] & 0x07 : 0};
                // A step equal to the one before it is dropped, so a CLOSE TRACK tried three times
                // counts once, while the order of different steps is kept.
                if (after.empty() || after.back() != step) after.push_back(step);
            }
        }
        // The close function that ends the session depends on the medium. A DVD-RAM run should
        // give cache, close 1, close 6, and a DVD+RW run cache, close 1, close 3.
        const int sessionClose = std::string(c.medium) == "dvd+rw" ? 3 : 6;
        EXPECT_EQ(after, (std::vector<std::pair<int, int>>{{0x35, 0}, {0x5B, 1}, {0x5B, sessionClose}}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, WipestackFailure,
    ::testing::Values(
        FailureCase{"blank_refused", "dvd-rw", ERASE_QUICK, {Rule(0xA1, 1, kIllegal)}, kMsgBlankRefused, nullptr},
        FailureCase{"format_refused", "dvd+rw", ERASE_QUICK, {Rule(0x04, 1, kIllegal)}, kMsgFormatRefused, nullptr},
        FailureCase{"close_refused", "dvd+rw", ERASE_QUICK, {Rule(0x5B, 1, kIllegal)}, kMsgCloseRefused, nullptr},
        FailureCase{"write_failed", "dvd-ram", ERASE_COMPLETE, {Rule(0x2A, 3, kWriteError)}, 0, "WriteDisc - (62)",
                    false, true},
        FailureCase{"plus_rw_write_failed", "dvd+rw", ERASE_COMPLETE, {Rule(0x2A, 3, kWriteError)}, 0,
                    "WriteDisc - (62)", false, true},
        FailureCase{"never_ready", "dvd-rw", ERASE_COMPLETE, {}, kMsgEraseNotFinished, nullptr, true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(Erasers, WipestackRefusesADvdR) {
    StartBus(DvdBus("dvd-r"));
    OpenEraser<wipestack::TForm_Main>(true);
    (**bus_).clearLog();
    Erase(ERASE_QUICK);
    EXPECT_EQ(boxes_.Texts(), Texts({kMsgNotErasable}));
    // Besides the erase commands, the list holds 0x1E, which locks the tray, and 0x12, so the
    // refusal must come before the drive is prepared in any way.
    for (uint8_t opcode : {uint8_t(0xA1), uint8_t(0x04), uint8_t(0x2A), uint8_t(0x1E), uint8_t(0x12)})
        EXPECT_TRUE((**bus_).logOf(opcode).empty()) << int(opcode);
}

// A writer without buffer-underrun-free writing but with the second scheme has
// that scheme switched on before the erase; it stays on.
TEST_F(Erasers, WipestackSwitchesTheSecondUnderrunSchemeOn) {
    StartBus(DvdBus("dvd-rw", R"("bufe": "off", "justLink": true,)"));
    OpenEraser<wipestack::TForm_Main>(true);
    (**bus_).clearLog();
    Erase(ERASE_QUICK);
    EXPECT_EQ(boxes_.Texts(), Texts({kMsgQuestion, kMsgErased}));
    bool switchedOn = false;
    // The data of MODE SELECT has an 8-byte header and then pages: the code is in the low six bits
    // of the first byte, the length in the second. A page therefore takes 2 bytes more than its
    // length says; one with length 6 at offset 8 is followed by the next at 16. Bit 0 of byte 3 in
    // page 0x30 is the switch looked for.
    for (const vbus::LogEntry& e : (**bus_).logOf(0x55))
        for (size_t at = 8; at + 3 < e.dataOut.size(); at += 2u + e.dataOut[at + 1])
            if ((e.dataOut[at] & 0x3F) == 0x30 && (e.dataOut[at + 3] & 0x01)) switchedOn = true;
    EXPECT_TRUE(switchedOn);
    const std::vector<vbus::LogEntry> blanks = (**bus_).logOf(0xA1);
    ASSERT_EQ(blanks.size(), 1u);
}

// Closing is refused while an erase runs; Exit and Esc are disabled then.
TEST_F(Erasers, ClosingWaitsForTheErase) {
    StartBus(DvdBus("dvd-rw"));
    OpenEraser<wipestack::TForm_Main>(true);
    bool tried = false;
    std::vector<std::string> during;
    onPump_ = [&] {
        // Waits for the erase to be running and then tries once. Before that the window would
        // simply close and the test would lose it.
        if (tried || !eraser_->EraseRunning()) return;
        // Set before the close, because the refusal shows a box and the pump may come back into
        // this hook while it is open.
        tried = true;
        EXPECT_FALSE(eraser_->close());
        EXPECT_FALSE(eraser_->BTN_Exit->isEnabled());
        // The texts are copied at this moment: the question and the refusal. The box that reports
        // success comes later and must not be among them.
        during = boxes_.Texts();
    };
    Erase(ERASE_QUICK);
    onPump_ = nullptr;
    ASSERT_TRUE(tried);
    ASSERT_EQ(during.size(), 2u);
    EXPECT_EQ(during[1], std::string(wipestack::kWipestackTitle) + Msg(189));
    // The refused close must not disturb the erase, which still ends with its normal message.
    EXPECT_EQ(boxes_.Texts().back(), Msg(kMsgErased));
    EXPECT_TRUE(eraser_->isVisible());
}

}  // namespace
