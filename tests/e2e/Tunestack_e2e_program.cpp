// Tunestack as a user runs it: the real main window (offscreen, message boxes
// answered by a script) on the virtual bus with an emulated DVD writer. A tree
// of MP3 files made here is dropped onto the window and recorded, bridged with
// UDF, onto a DVD-R and a DVD+RW, in copies, from the image Make ISO Image
// writes, and refused when it does not fit; rewritable discs are erased from
// the disc information form. Discs are exported and read by isoinfo, udfinfo
// and 7-Zip.
#include <gtest/gtest.h>

// Before any Qt header: the cache ring has a member named like a Qt keyword.
#include "Lib_recstate.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "BusTestSupport.h"
#include "ClippedTextSupport.h"
#include "DvdDrive.h"
#include "DvdProgramTest.h"
#include "E2eTestSupport.h"
#include "IsoCheckSupport.h"
#include "Lib_dvdrecordjob.h"
#include "Lib_recordjob.h"
#include "Lib_vandrel_dll.h"
#include "Lib_aspi_read.h"
#include "Vazovipress_selectdevice.h"
#include "QtAppSeams.h"
#include "Registry.h"
#include "Stringtable.h"
#include "Tunedisk_m3ueditor.h"
#include "Tunestack_discinfo.h"
#include "Tunestack_main.h"
#include "Tunestack_msg.h"
#include "Tunestack_option.h"

// The preview player's media service keeps the sound server's context when no
// server answers (as on a machine without an audio device).
extern "C" const char* __lsan_default_suppressions() { return "leak:libpulse.so\n"; }

namespace {

namespace fs = std::filesystem;
using e2etest::DropUrls;
using e2etest::ModalAnswers;
using e2etest::ScriptedBoxes;
using isocheck::Quote;
using isocheck::ReadBytes;

const char* kDvdBridge = R"({"adapters": [{"name": "Bridge", "devices": [
  {"target": 3, "kind": "bridge", "luns": [
    {"lun": 0, "slot": 5, "kind": "dvd-recorder", "vendor": "VANDREL", "product": "DVD-RW VD-1612", "spinUpMs": 0,
     "medium": {"type": "dvd-r", "file": "lun0.dvd"}},
    {"lun": 1, "slot": 2, "kind": "dvd-recorder", "vendor": "VANDREL", "product": "DVD-RW VD-1612", "spinUpMs": 0,
     "medium": {"type": "dvd-r", "file": "lun1.dvd"}},
    {"lun": 2, "slot": 7, "kind": "dvd-recorder", "vendor": "VANDREL", "product": "DVD-RW VD-1612", "spinUpMs": 0,
     "medium": {"type": "dvd-r", "file": "lun2.dvd"}}]}]}]})";

constexpr int kMsgEraseQuestion = 1013;
constexpr int kMsgErased = 1014;

// An MP3 file: MPEG-1 Layer III frame headers (128 kbit/s, 44.1 kHz, 417-byte
// frames) with zero payload.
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

std::string Msg(int id) { return GetMessageText(id); }

std::vector<std::string> Texts(std::initializer_list<int> ids) {
    std::vector<std::string> out;
    for (int id : ids) out.push_back(Msg(id));
    return out;
}

class TunestackProgram : public e2etest::DvdProgramTest<tunestack::TForm_Main> {
protected:
    static void SetUpTestSuite() {
        DvdProgramTest::SetUpTestSuite();
        UseProgramMessages(InitTunestackMessages, TunestackMessageCatalogue());
    }

    // The MP3 tree (and a text file, which an MP3 disc leaves out) dropped
    // onto the folder tree, with the UDF bridge.
    void DropTree(int songFrames = 31) {
        const fs::path m = dir_ / "music";
        WriteMp3(m / "intro.mp3", 20);
        WriteMp3(m / "Album" / "song1.mp3", songFrames);
        WriteMp3(m / "Album" / "Live" / "song3.mp3", 12);
        std::ofstream(m / "notes.txt") << "not music";
        const QPoint point = form_->TreeView_Folder->viewport()->mapTo(form_.get(), QPoint(5, 5));
        DropUrls(*form_, {m / "intro.mp3", m / "Album", m / "notes.txt"}, point);
        ASSERT_EQ(form_->GetCompilation().Files().size(), 3u);
        form_->CheckBox_UDF->click();
        ASSERT_TRUE(form_->Builder().Settings().udf);
        Tick();
    }

    // Start, with the playlist confirmed and the options answered.
    void RunStart(PassChoice pass, int copies = 1) {
        Tick();
        ASSERT_TRUE(form_->BTN_Start->isEnabled());
        ModalAnswers modal([&](QWidget* w) {
            if (w == form_->Form_M3UEditor) form_->Form_M3UEditor->BTN_OK->click();
            if (w == form_->Form_SelectDevice) form_->Form_SelectDevice->BTN_Ok->click();
            if (w != form_->Form_Option) return;
            tunestack::TForm_Option& f = form_->Option();
            if (!grabAs_.empty()) Grab(f, grabAs_);
            // The whole speed text ("8x (11040 KB/Sec)") and every other text fit.
            EXPECT_EQ(formcheck::ClippedTexts(f), std::vector<std::string>{});
            shownPasses_ = {f.Radio_Test->isEnabled(), f.Radio_TestRecord->isEnabled(), f.Radio_Record->isChecked()};
            (pass == PassChoice::Test ? f.Radio_Test : pass == PassChoice::TestRecord ? f.Radio_TestRecord
                                                                                       : f.Radio_Record)
                ->click();
            f.Edit_Copies->setValue(copies);
            f.BTN_Start->click();
        });
        form_->BTN_Start->click();
    }

    // The peers read the disc: the Joliet tree with the playlist, the autorun
    // file and Autokick beside the songs, the UDF bridge, and 7-Zip.
    void CheckDisc(const std::string& path) {
        ASSERT_FALSE(path.empty());
        const isocheck::CommandResult joliet = isocheck::Run("isoinfo -J -f -i " + Quote(path));
        ASSERT_EQ(joliet.status, 0) << joliet.output;
        for (const char* name : {"/intro.mp3", "/Album/song1.mp3", "/Album/Live/song3.mp3", "/playmp3.m3u",
                                 "/autorun.inf", "/Autokick.exe"})
            EXPECT_NE(joliet.output.find(name), std::string::npos) << name << " missing in\n" << joliet.output;
        EXPECT_EQ(joliet.output.find("notes.txt"), std::string::npos);
        const isocheck::CommandResult volume = isocheck::Run("isoinfo -d -i " + Quote(path));
        EXPECT_NE(volume.output.find("Volume id: " + form_->GetCompilation().Root()->text), std::string::npos)
            << volume.output;
        const isocheck::CommandResult udf = isocheck::Run("udfinfo " + Quote(path) + " 2>&1");
        EXPECT_EQ(udf.status, 0) << udf.output;
        const isocheck::CommandResult seven = isocheck::Run("7zz l " + Quote(path) + " 2>&1");
        EXPECT_EQ(seven.status, 0) << seven.output;
        EXPECT_NE(seven.output.find("song3.mp3"), std::string::npos) << seven.output;
        const isocheck::CommandResult test = isocheck::Run("7zz t " + Quote(path) + " 2>&1");
        EXPECT_EQ(test.status, 0) << test.output;
        // The song comes back byte for byte through the UDF side.
        const fs::path out = dir_ / ("x-" + fs::path(path).stem().string());
        const isocheck::CommandResult x = isocheck::Run("7zz x -y -o" + Quote(out.string()) + " " + Quote(path) + " 2>&1");
        ASSERT_EQ(x.status, 0) << x.output;
        EXPECT_EQ(ReadBytes(out / "Album" / "Live" / "song3.mp3"), ReadBytes(dir_ / "music" / "Album" / "Live" / "song3.mp3"));
    }

    // A window as a picture for a person to look at.
    static void Grab(QWidget& w, const std::string& name) {
        fs::create_directories(VANDREL_ARTIFACT_DIR);
        EXPECT_TRUE(w.grab().save(QString::fromStdString(std::string(VANDREL_ARTIFACT_DIR) + "/" + name)));
    }

    std::string grabAs_;  // the options form's picture at the next Start
    std::vector<bool> shownPasses_;  // Test enabled, Test then record enabled, Record checked
};

TEST_F(TunestackProgram, StartsAsTheMp3DvdProgram) {
    Start(e2etest::DvdWriterBus("dvd-r"));
    EXPECT_EQ(form_->windowTitle().toStdString(), "Tallowin - Vandrel Vurizi (+DVD) - Tunestack");
    EXPECT_EQ(formcheck::ClippedTexts(*form_), std::vector<std::string>{});
    const std::string root = form_->GetCompilation().Root()->text;
    EXPECT_EQ(root.rfind("Tunestack_", 0), 0u) << root;
    EXPECT_TRUE(root.size() > 10 && std::all_of(root.begin() + 10, root.end(), [](char c) { return c >= '0' && c <= '9'; }))
        << root;
    EXPECT_TRUE(form_->CheckBox_UDF->isVisibleTo(form_.get()));
    EXPECT_FALSE(form_->CheckBox_UDF->isChecked());
    EXPECT_FALSE(form_->Panel_Mode->isVisibleTo(form_.get()));
    EXPECT_FALSE(form_->SpeedButton_Session->isVisibleTo(form_.get()));
    EXPECT_TRUE(form_->Image_DVD->isVisibleTo(form_.get()));
    EXPECT_EQ(form_->Combo_Object->count(), 1);
    EXPECT_NE(form_->Form_M3UEditor, nullptr);
    EXPECT_TRUE(boxes_.shown.empty()) << ::testing::PrintToString(boxes_.Texts());

    // The copies box takes digits only, Backspace not; Test only disables it.
    tunestack::TForm_Option& f = form_->Option();
    f.Radio_Record->click();
    ASSERT_TRUE(f.Edit_Copies->isEnabled());
    f.Edit_Copies->setValue(12);
    QTest::keyClick(f.Edit_Copies, Qt::Key_End);
    for (Qt::Key key : {Qt::Key_Backspace, Qt::Key_A, Qt::Key_Minus, Qt::Key_3}) QTest::keyClick(f.Edit_Copies, key);
    f.Edit_Copies->interpretText();
    EXPECT_EQ(f.Edit_Copies->value(), 123);
    f.Radio_Test->click();
    EXPECT_FALSE(f.Edit_Copies->isEnabled());
    EXPECT_FALSE(f.Label_Copies->isEnabled());
}

struct MediumCase {
    const char* name;
    const char* medium;
    PassChoice pass;
    std::vector<bool> passes;  // what the options form offered
};
void PrintTo(const MediumCase& c, std::ostream* os) { *os << c.name; }

class TunestackRecording : public TunestackProgram, public ::testing::WithParamInterface<MediumCase> {};

// The tree recorded with the UDF bridge; the options offer a test pass only
// where the medium allows one.
TEST_P(TunestackRecording, RecordsTheTreeWithTheUdfBridge) {
    const MediumCase& c = GetParam();
    Start(e2etest::DvdWriterBus(c.medium));
    DropTree();
    if (std::string(c.medium) == "dvd-r") {
        form_->resize(820, 600);
        QApplication::processEvents();
        Grab(*form_, "tunestack-main.png");
        grabAs_ = "tunestack-option.png";
    }
    RunStart(c.pass);
    EXPECT_EQ(boxes_.Texts(), Texts({kMsgJobDone}));
    EXPECT_EQ(shownPasses_, c.passes);
    const std::string disc = ExportIso(std::string(c.name) + ".iso");
    CheckDisc(disc);
    EXPECT_EQ(isocheck::ApplicationIdOf(disc), "VANDREL TUNESTACK");
    // The extras left the compilation and the staging is gone.
    EXPECT_EQ(form_->GetCompilation().Files().size(), 3u);
    EXPECT_TRUE(fs::is_empty(dir_ / "temp"));
}

INSTANTIATE_TEST_SUITE_P(Media, TunestackRecording,
                         ::testing::Values(MediumCase{"dvd_r", "dvd-r", PassChoice::TestRecord, {true, true, false}},
                                           MediumCase{"dvd_plus_rw", "dvd+rw", PassChoice::Record, {false, false, true}}),
                         [](const ::testing::TestParamInfo<MediumCase>& info) { return std::string(info.param.name); });

// A compilation larger than the disc is refused before anything is written.
TEST_F(TunestackProgram, RefusesACompilationOverTheDiscCapacity) {
    Start(e2etest::DvdWriterBus("dvd-r", 1024));
    DropTree(6000);  // about 2.4 MB of songs on a 2 MB disc
    (**bus_).clearLog();
    RunStart(PassChoice::Record);
    EXPECT_EQ(boxes_.Texts(), Texts({kMsgOverDiscSpace, kMsgJobFailed}));
    EXPECT_TRUE((**bus_).logOf(0x2A).empty()) << "nothing is written";
    EXPECT_EQ(form_->GetCompilation().Files().size(), 3u);
    EXPECT_TRUE(fs::is_empty(dir_ / "temp"));
}

// Two copies: the first disc is ejected, the question for the next one comes,
// and the second blank disc holds the same tree.
TEST_F(TunestackProgram, RecordsTwoCopiesOnTwoDiscs) {
    Start(e2etest::DvdWriterBus("dvd-r"));
    DropTree();
    std::string first;
    boxes_.answer = [&](const MessageBoxRequest& box) {
        if (box.text != Msg(kMsgInsertNewDisc)) return IDOK;
        first = ExportIso("first.iso");
        InsertBlank(vbus::MediumType::DvdR, "second.dvd");
        return IDYES;
    };
    RunStart(PassChoice::Record, 2);
    boxes_.answer = nullptr;
    EXPECT_EQ(boxes_.Texts(), Texts({kMsgInsertNewDisc, kMsgJobDone}));
    CheckDisc(first);
    CheckDisc(ExportIso("second.iso"));
}

// Make ISO Image writes the bridge image; Record From ISO Image puts it on a DVD+RW.
TEST_F(TunestackProgram, RecordsTheImageItMakes) {
    Start(e2etest::DvdWriterBus("dvd+rw"));
    DropTree();
    saveAs_ = (dir_ / "made.iso").string();
    ModalAnswers playlist([&](QWidget* w) {
        if (w == form_->Form_M3UEditor) form_->Form_M3UEditor->BTN_OK->click();
    });
    Tick();
    ASSERT_TRUE(form_->BTN_MakeISO->isEnabled());
    form_->BTN_MakeISO->click();
    EXPECT_EQ(boxes_.Texts(), Texts({233}));
    CheckDisc(saveAs_);

    boxes_.shown.clear();
    openPath_ = saveAs_;
    ModalAnswers modal([&](QWidget* w) {
        if (w == form_->Form_Option) form_->Option().BTN_Start->click();
    });
    Tick();
    ASSERT_TRUE(form_->BTN_FromISO->isEnabled());
    form_->BTN_FromISO->click();
    EXPECT_EQ(boxes_.Texts(), Texts({kMsgJobDone}));
    const std::string disc = ReadBytes(ExportIso("from-image.iso")), image = ReadBytes(saveAs_);
    ASSERT_GE(disc.size(), image.size());
    EXPECT_TRUE(disc.compare(0, image.size(), image) == 0);

    // The same image in raw 2352-byte CD sectors is no DVD image: refused, nothing written.
    std::string raw;
    for (size_t at = 0; at < image.size(); at += 2048) {
        std::string sector(24, '\0');  // sync, header of a Mode 2 sector, subheader
        sector.replace(1, 10, 10, char(0xFF));
        sector[15] = 2;
        raw += sector + image.substr(at, 2048) + std::string(280, '\0');
    }
    openPath_ = (dir_ / "raw.iso").string();
    std::ofstream(openPath_, std::ios::binary) << raw;
    boxes_.shown.clear();
    form_->BTN_Object_Load->click();  // the job ejected the disc
    Tick();
    ASSERT_TRUE(form_->BTN_FromISO->isEnabled());
    (**bus_).clearLog();
    form_->BTN_FromISO->click();
    EXPECT_EQ(boxes_.Texts(), Texts({235, kMsgJobFailed}));
    EXPECT_TRUE((**bus_).logOf(0x2A).empty()) << "nothing is written";
}

// Through a bridge: the recorders with a disc are chosen and each gets the
// tree; discs of different capacities are refused before anything is written.
TEST_F(TunestackProgram, RecordsThroughTheBridgeOntoTheChosenRecorders) {
    Start(kDvdBridge);
    ASSERT_EQ(form_->Combo_Object->count(), 3);
    DropTree();
    {
        // LUN 2 has no disc: its row is not checked.
        std::lock_guard<std::mutex> lock((**bus_).mutex());
        vbus::MediumConfig none;
        std::string error;
        ASSERT_TRUE(Drive(3, 2)->insert(none, &error)) << error;
    }
    RunStart(PassChoice::Record);
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{});
    const std::vector<SelectDeviceRow> rows = form_->Form_SelectDevice->Rows();
    ASSERT_EQ(rows.size(), 2u);
    for (const SelectDeviceRow& row : rows) EXPECT_EQ(row.result, Msg(kMsgRecorderOk)) << row.caption;
    for (int lun : {0, 1}) {
        SCOPED_TRACE(lun);
        CheckDisc(ExportIso("lun" + std::to_string(lun) + ".iso", 3, lun));
    }

    // A blank disc beside a written one (no free blocks): nothing is written.
    InsertBlank(vbus::MediumType::DvdR, "again.dvd", 3, 0);
    form_->BTN_Object_Load->click();
    LoadDisc(0, 3, 1, 0);  // the user pushes the other tray in
    boxes_.shown.clear();
    (**bus_).clearLog();
    RunStart(PassChoice::Record);
    EXPECT_EQ(boxes_.Texts(), Texts({kMsgSameDiscs}));
    for (const SelectDeviceRow& row : form_->Form_SelectDevice->Rows())
        EXPECT_EQ(row.result, Msg(kMsgRecorderFailed)) << row.caption;
    EXPECT_TRUE((**bus_).logOf(0x2A).empty()) << "nothing is written";
}

struct EraseCase {
    const char* name;
    const char* medium;
    uint8_t opcode;  // the erase command: BLANK, or FORMAT UNIT then CLOSE
    const char* discType;         // the disc information form's type label
    vbus::DvdStatus statusAfter;  // a blanked DVD-RW is blank, a formatted DVD+RW complete
};
void PrintTo(const EraseCase& c, std::ostream* os) { *os << c.name; }

class TunestackErase : public TunestackProgram, public ::testing::WithParamInterface<EraseCase> {};

// A recorded rewritable disc erased from the disc information form.
TEST_P(TunestackErase, ErasesTheRecordedDisc) {
    const EraseCase& c = GetParam();
    Start(e2etest::DvdWriterBus(c.medium));
    DropTree();
    RunStart(PassChoice::Record);
    ASSERT_EQ(boxes_.Texts(), Texts({kMsgJobDone}));
    form_->BTN_Object_Load->click();  // the job ejected the disc
    Tick();
    ASSERT_TRUE(form_->BTN_Object_DiscInfo->isEnabled());

    boxes_.shown.clear();
    boxes_.answer = [](const MessageBoxRequest& box) { return box.text == Msg(kMsgEraseQuestion) ? IDYES : IDOK; };
    bool eraseShown = false;
    ModalAnswers modal([&](QWidget* w) {
        tunestack::TForm_DiscInfo& f = form_->DiscInfo();
        if (w != &f || !f.BTN_Erase->isEnabled()) return;
        eraseShown = f.BTN_Erase->isVisible();
        if (std::string(GetParam().name) == "dvd_rw") Grab(f, "tunestack-discinfo.png");
        EXPECT_FALSE(f.BTN_CloseSession->isVisible());
        EXPECT_FALSE(f.CheckBox_Overburn->isVisible());
        EXPECT_FALSE(f.Label_DiscType->text().isEmpty());
        EXPECT_EQ(f.Label_DiscType->text().toStdString(), c.discType);
        f.BTN_Erase->click();
    });
    (**bus_).clearLog();
    form_->BTN_Object_DiscInfo->click();
    boxes_.answer = nullptr;
    EXPECT_TRUE(eraseShown);
    EXPECT_EQ(boxes_.Texts(), Texts({kMsgEraseQuestion, kMsgErased}));
    EXPECT_FALSE((**bus_).logOf(c.opcode).empty());
    EXPECT_EQ((**bus_).logOf(c.opcode).size(), 1u) << "one erase command";
    if (c.opcode == 0x04) EXPECT_FALSE((**bus_).logOf(0x5B).empty()) << "the format is closed";
    EXPECT_FALSE(form_->DiscInfo().isVisible());
    // The disc holds nothing of the recorded tree any more.
    std::lock_guard<std::mutex> lock((**bus_).mutex());
    const vbus::DvdMedium* medium = Drive()->medium();
    ASSERT_NE(medium, nullptr);
    EXPECT_EQ(medium->recordedEnd(), 0);
    EXPECT_EQ(medium->status(), c.statusAfter);
}

INSTANTIATE_TEST_SUITE_P(Media, TunestackErase,
                         ::testing::Values(EraseCase{"dvd_rw", "dvd-rw", 0xA1, "[DVD-RW]", vbus::DvdStatus::Blank},
                                           EraseCase{"dvd_plus_rw", "dvd+rw", 0x04, "[DVD+RW]",
                                                     vbus::DvdStatus::Complete}),
                         [](const ::testing::TestParamInfo<EraseCase>& info) { return std::string(info.param.name); });

}  // namespace
