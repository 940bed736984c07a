// Tunedisk as a user runs it: the real main window (offscreen, message boxes
// answered by a script) on the virtual bus. A tree of MP3 files made here is
// dropped onto the window, then Make ISO Image, Start in the recording modes,
// Record From ISO Image, copies and a bridge run; the images and the recorded
// discs are read back by isoinfo, pycdlib and xorriso.
#include <gtest/gtest.h>

// Before any Qt header: the cache ring has a member named like a Qt keyword.
#include "Lib_recstate.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QGroupBox>
#include <QListView>
#include <QMenu>
#include <QStyle>
#include <QToolBar>
#include <QElapsedTimer>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "BusTestSupport.h"
#include "ClippedTextSupport.h"
#include "E2eTestSupport.h"
#include "CdDrive.h"
#include "IsoCheckSupport.h"
#include "Lib_aspi_read.h"
#include "Lib_formconfig.h"
#include "Lib_recordjob.h"
#include "Lib_vandrel_dll.h"
#include "Lib_writetable.h"
#include "QtAppSeams.h"
#include "Registry.h"
#include "ShellOpen.h"
#include "Stringtable.h"
#include "FormTestSupport.h"
#include "Tunedisk_discinfo.h"
#include "Tunedisk_iso9660.h"
#include "Tunedisk_m3ueditor.h"
#include "Tunedisk_main.h"
#include "Tunedisk_msg.h"
#include "Tunedisk_option.h"
#include "Tunedisk_play.h"
#include "Tunedisk_progress.h"
#include "Tunedisk_property_file.h"
#include "Tunedisk_verify.h"
#include "Vazovipress_logo.h"
#include "Vazovipress_selectdevice.h"

// The preview player's media service keeps the sound server's context when no
// server answers (as on a machine without an audio device).
extern "C" const char* __lsan_default_suppressions() { return "leak:libpulse.so\n"; }

namespace {


namespace fs = std::filesystem;
using isocheck::Quote;
using isocheck::ReadBytes;
using isocheck::Run;
using e2etest::DropUrls;
using e2etest::ModalAnswers;
using e2etest::ScriptedBoxes;

// A recorder the support library knows, with a CD-R of `capacity` blocks.
std::string RecorderJson(const std::string& file, int capacity = 0, const std::string& more = "") {
    const std::string cap = capacity ? R"(, "capacity": )" + std::to_string(capacity) : "";
    return R"({"target": 1, "lun": 0, "kind": "cd-recorder", "vendor": "VANDREL", "product": "CD-RW VR-4816",
              "spinUpMs": 0)" + more + R"(, "medium": {"type": "cd-r", "file": ")" + file + "\"" + cap + "}}";
}
std::string OneRecorder(int capacity = 0, const std::string& more = "") {
    return R"({"adapters": [{"name": "Recording", "devices": [)" + RecorderJson("disc.cdr", capacity, more) + "]}]}";
}
const char* kBridge = R"({"adapters": [{"name": "Bridge", "devices": [
  {"target": 3, "kind": "bridge", "luns": [
    {"lun": 0, "slot": 5, "vendor": "VANDREL", "product": "CD-RW VR-4816", "spinUpMs": 0,
     "medium": {"type": "cd-r", "file": "lun0.cdr"}},
    {"lun": 1, "slot": 2, "vendor": "VANDREL", "product": "CD-RW VR-4816", "spinUpMs": 0,
     "medium": {"type": "cd-r", "file": "lun1.cdr"}},
    {"lun": 2, "slot": 7, "vendor": "VANDREL", "product": "CD-RW VR-4816", "spinUpMs": 0,
     "medium": {"type": "cd-r", "file": "lun2.cdr"}}]}]}]})";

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

uint32_t Le32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

// The recording dates of the records in the root folders of both trees: the
// three files of an MP3 disc are staged for each job, so their dates are the
// job's.
std::vector<bool> RootRecordDates(const std::string& image) {
    std::vector<bool> mask(image.size(), false);
    for (size_t descriptor = 16 * 2048; descriptor + 2048 <= image.size(); descriptor += 2048) {
        const uint8_t type = uint8_t(image[descriptor]);
        if (type == 255) break;
        if (type != 1 && type != 2) continue;
        const size_t extent = size_t(Le32(image, descriptor + 156 + 2)) * 2048;
        const size_t length = Le32(image, descriptor + 156 + 10);
        for (size_t at = extent; at < extent + length && at < image.size();) {
            const uint8_t size = uint8_t(image[at]);
            if (size == 0) {
                at = (at / 2048 + 1) * 2048;
                continue;
            }
            for (size_t i = 18; i < 25 && at + i < mask.size(); ++i) mask[at + i] = true;
            at += size;
        }
    }
    return mask;
}

// A disc's exported data track holds the image byte for byte (the dates of the
// root records apart, see above), followed only by the zeros of the run-out.
void ExpectSameBytes(const std::string& disc, const std::string& image) {
    const std::string a = ReadBytes(disc), b = ReadBytes(image);
    ASSERT_GE(a.size(), b.size()) << disc;
    EXPECT_LE(a.size() - b.size(), size_t(2 * 2048)) << disc;
    EXPECT_EQ(a.find_first_not_of('\0', b.size()), std::string::npos) << "the run-out is not zeros";
    const std::vector<bool> dates = RootRecordDates(b);
    size_t first = b.size();
    for (size_t i = 0; i < b.size() && first == b.size(); ++i)
        if (a[i] != b[i] && !dates[i]) first = i;
    EXPECT_EQ(first, b.size()) << disc << " differs from " << image << " at byte " << first;
}

struct JobOptions {
    PassChoice pass = PassChoice::Record;
    ModeChoice mode = ModeChoice::SessionAtOnce;
    bool closeSession = false;
    bool closeDisc = true;
    int copies = 1;
};

class TunediskProgram : public formtest::TunediskForms {
protected:
    void Start(const std::string& json) {
        bus_ = std::make_unique<bustest::BoundBus>(json);
        dir_ = fs::path(bus_.get()->folder());
        e2etest::InstallProgramSeams<TForm_Main>(*bus_, registry_, boxes_);
        SetMessagePump([this] {
            QApplication::processEvents();
            if (abortWhen_ && abortWhen_()) {
                abortWhen_ = nullptr;
                form_->Form_Progress->BTN_Abort->click();
            }
        });
        form_ = std::make_unique<TForm_Main>();
        form_->SetSaveFileChooser([this] { return saveAs_; });
        form_->SetOpenFileChooser([this] { return openPath_; });
        e2etest::ShowUntilStarted(*form_, boxes_);
        if (HasFatalFailure()) return;
        form_->Form_Option->Label_TempFile->setText(QString::fromStdString((dir_ / "temp").string() + "/"));
        fs::create_directories(dir_ / "temp");
    }

    void TearDown() override {
        if (form_) {
            form_->close();
            form_.reset();
        }
        e2etest::RemoveProgramSeams<TForm_Main>();
        bus_.reset();
    }

    // The MP3 tree, dropped onto the folder tree.
    void DropTree() {
        WriteMp3(dir_ / "music" / "intro.mp3", 20);
        WriteMp3(dir_ / "music" / "Album" / "song1.mp3", 31);
        WriteMp3(dir_ / "music" / "Album" / "song2.mp3", 7);
        WriteMp3(dir_ / "music" / "Album" / "Live" / "song3.mp3", 12);
        std::ofstream(dir_ / "music" / "notes.txt") << "not music";
        const QPoint point = form_->TreeView_Folder->viewport()->mapTo(form_.get(), QPoint(5, 60));
        DropUrls(*form_, {dir_ / "music" / "intro.mp3", dir_ / "music" / "Album", dir_ / "music" / "notes.txt"}, point);
        ASSERT_EQ(form_->GetCompilation().Files().size(), 4u);
        Tick();
    }

    // One tick of the disc-presence poll.
    void Tick() { form_->Timer_ObjectReadyTimer(); }

    // Start with these options; the bridge selection and the report are accepted.
    void RunStart(const JobOptions& o) {
        Tick();
        ASSERT_TRUE(form_->BTN_Start->isEnabled());
        ModalAnswers modal([&](QWidget* w) {
            TForm_Option* f = form_->Form_Option;
            if (w == f) {
                EXPECT_EQ(formcheck::ClippedTexts(*f), std::vector<std::string>{});
                (o.pass == PassChoice::Test ? f->Radio_Test : o.pass == PassChoice::TestRecord ? f->Radio_TestRecord
                                                                                                : f->Radio_Record)
                    ->click();
                (o.mode == ModeChoice::TrackAtOnce ? f->Radio_TAO
                 : o.mode == ModeChoice::SessionAtOnce ? f->Radio_SAO : f->Radio_DAO)
                    ->click();
                f->CheckBox_CloseSession->setChecked(o.closeSession);
                f->CheckBox_CloseDisc->setChecked(o.closeDisc);
                f->Edit_Copies->setValue(o.copies);
                f->BTN_Start->click();
            } else if (w == form_->Form_M3UEditor) {
                form_->Form_M3UEditor->BTN_OK->click();
            } else if (w == form_->Form_SelectDevice) {
                form_->Form_SelectDevice->BTN_Ok->click();
            }
        });
        form_->BTN_Start->click();
    }

    vbus::CdDrive* Drive(int target = 1, int lun = 0) { return (**bus_).drive(0, target, lun); }
    vbus::DiscStatus Status(int target = 1, int lun = 0) {
        std::lock_guard<std::mutex> lock((**bus_).mutex());
        return Drive(target, lun)->disc()->status();
    }
    std::string ExportIso(const std::string& name, int target = 1, int lun = 0) {
        std::lock_guard<std::mutex> lock((**bus_).mutex());
        std::string error;
        const fs::path path = dir_ / name;
        const vbus::Disc* disc = Drive(target, lun)->disc();
        if (!disc || !disc->exportIso(path.string(), &error)) {
            ADD_FAILURE() << "export: " << error;
            return {};
        }
        return path.string();
    }
    void InsertBlank(const std::string& file, int target = 1, int lun = 0) {
        std::lock_guard<std::mutex> lock((**bus_).mutex());
        vbus::MediumConfig medium;
        medium.type = vbus::MediumType::CdR;
        medium.file = (dir_ / file).string();
        std::string error;
        ASSERT_TRUE(Drive(target, lun)->insert(medium, &error)) << error;
    }

    // The expected image of the dropped tree: every file with its ISO and Joliet
    // path, and the three files of the MP3 disc.
    isocheck::Expectation Expected(uint64_t volumeSize) {
        const fs::path m = dir_ / "music";
        const std::string playlist = "\\intro.mp3\r\n\\Album\\song1.mp3\r\n\\Album\\song2.mp3\r\n"
                                     "\\Album\\Live\\song3.mp3\r\n";
        std::ofstream(dir_ / "expected.m3u", std::ios::binary) << playlist;
        std::ofstream(dir_ / "expected.inf", std::ios::binary)
            << "[AutoRun]\r\nICON=Autokick.exe\r\nOPEN=Autokick.exe playmp3.m3u\r\n";
        isocheck::Expectation e;
        e.volumeId = form_->GetCompilation().Root()->text;
        e.volumeSize = volumeSize;
        e.joliet = true;
        const auto file = [&](const std::string& iso, const std::string& joliet, const fs::path& source) {
            e.files.push_back({iso, joliet, source.string(), fs::file_size(source)});
        };
        file("/INTRO.MP3;1", "/intro.mp3", m / "intro.mp3");
        file("/ALBUM/SONG1.MP3;1", "/Album/song1.mp3", m / "Album" / "song1.mp3");
        file("/ALBUM/SONG2.MP3;1", "/Album/song2.mp3", m / "Album" / "song2.mp3");
        file("/ALBUM/LIVE/SONG3.MP3;1", "/Album/Live/song3.mp3", m / "Album" / "Live" / "song3.mp3");
        file("/PLAYMP3.M3U;1", "/playmp3.m3u", dir_ / "expected.m3u");
        file("/AUTORUN.INF;1", "/autorun.inf", dir_ / "expected.inf");
        file("/AUTOKICK.EXE;1", "/Autokick.exe", KICKLET_WINDOWS_EXE);
        e.isoFolders = {"/ALBUM", "/ALBUM/LIVE"};
        e.jolietFolders = {"/Album", "/Album/Live"};
        return e;
    }
    void CheckImage(const std::string& image) {
        const uint64_t sectors = fs::file_size(image) / 2048;
        const isocheck::Expectation e = Expected(sectors);
        isocheck::CheckIsoinfoDescriptors(image, e);
        isocheck::CheckIsoinfoListing(image, e, true);
        isocheck::CheckPycdlib(image, e);
        isocheck::CheckXorrisoExtraction(image, e, dir_ / "extracted");
    }

    // Make ISO Image into `name`.
    std::string MakeImage(const std::string& name) {
        saveAs_ = (dir_ / name).string();
        Tick();
        EXPECT_TRUE(form_->BTN_MakeISO->isEnabled());
        // The playlist keeps the compilation's order.
        ModalAnswers modal([&](QWidget* w) {
            if (w == form_->Form_M3UEditor) form_->Form_M3UEditor->BTN_OK->click();
        });
        form_->BTN_MakeISO->click();
        return saveAs_;
    }

    std::unique_ptr<bustest::BoundBus> bus_;
    fs::path dir_;
    ScriptedBoxes boxes_;
    std::unique_ptr<TForm_Main> form_;
    std::string saveAs_, openPath_;
    std::function<bool()> abortWhen_;
    MemoryRegistryStore registry_;
};

TEST_F(TunediskProgram, StartsWithTheRecorderAndAnEmptyCompilation) {
    Start(OneRecorder());
    EXPECT_EQ(form_->windowTitle().toStdString(), kTunediskTitle);
    EXPECT_EQ(form_->Combo_Object->count(), 1);
    EXPECT_TRUE(form_->DropAccepted());
    EXPECT_EQ(form_->GetCompilation().Files().size(), 0u);
    EXPECT_FALSE(form_->Form_Logo->isVisible());
    Tick();
    EXPECT_FALSE(form_->BTN_Start->isEnabled()) << "nothing to record yet";
    EXPECT_TRUE(boxes_.shown.empty()) << ::testing::PrintToString(boxes_.Texts());
    EXPECT_EQ(formcheck::ClippedTexts(*form_), std::vector<std::string>{});
}

// The window-level handlers: Explorer opens the desktop's file manager on the
// home folder; the hidden vendor-type label toggles only with all three
// modifier keys and the right button.
TEST_F(TunediskProgram, ExplorerAndTheHiddenLabel) {
    Start(OneRecorder());
    const fs::path opener = dir_ / "opener.sh";
    const std::string opened = (dir_ / "opened").string();
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s' \"$1\" > " << opened << ".new && mv " << opened << ".new " << opened
                          << "\n";
    fs::permissions(opener, fs::perms::owner_all);
    SetDesktopOpenerForTests(opener.string());
    form_->BTN_Explorer->click();
    QElapsedTimer waited;
    waited.start();
    while (!fs::exists(dir_ / "opened") && waited.elapsed() < 10000) QApplication::processEvents();
    SetDesktopOpenerForTests("");
    EXPECT_EQ(ReadBytes(dir_ / "opened"), QDir::homePath().toStdString());

    const Qt::KeyboardModifiers all = Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier;
    form_->Image_ObjectMouseDown(Qt::LeftButton, all);
    form_->Image_ObjectMouseDown(Qt::RightButton, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_TRUE(form_->Label_VendorType->isHidden());
    form_->Image_ObjectMouseDown(Qt::RightButton, all);
    EXPECT_FALSE(form_->Label_VendorType->isHidden());
    form_->Image_ObjectMouseDown(Qt::RightButton, all);
    EXPECT_TRUE(form_->Label_VendorType->isHidden());

    // The progress window follows the main window into and out of the minimized state.
    form_->Form_Progress->ShowWindow();
    form_->setWindowState(Qt::WindowMinimized);
    EXPECT_FALSE(form_->Form_Progress->isVisible());
    form_->setWindowState(Qt::WindowNoState);
    EXPECT_TRUE(form_->Form_Progress->isVisible());
    form_->Form_Progress->CloseWindow();
}

// Explorer without a file manager (no opener, or an opener that finds none):
// a box says so, then the files and folders chosen in a file dialog are added
// as a drop onto the selected folder adds them. An opener that works asks nothing.
TEST_F(TunediskProgram, ExplorerWithoutAFileManagerAddsTheChosenFiles) {
    Start(OneRecorder());
    WriteMp3(dir_ / "pick" / "one.mp3", 5);
    WriteMp3(dir_ / "pick" / "Album" / "two.mp3", 5);
    std::ofstream(dir_ / "none.sh") << "#!/bin/sh\nexit 3\n";
    std::ofstream(dir_ / "works.sh") << "#!/bin/sh\nexit 0\n";
    for (const char* script : {"none.sh", "works.sh"}) fs::permissions(dir_ / script, fs::perms::owner_all);
    const struct {
        const char* opener;
        bool fallsBack;
    } cases[] = {{"missing.sh", true}, {"none.sh", true}, {"works.sh", false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.opener);
        boxes_.answer = [](const MessageBoxRequest&) { return IDYES; };
        form_->SpeedButton_NewClick();
        boxes_.answer = nullptr;
        boxes_.shown.clear();
        int asked = 0;
        form_->SetExplorerChooser([&] {
            ++asked;
            return std::vector<std::string>{(dir_ / "pick" / "one.mp3").string(), (dir_ / "pick" / "Album").string()};
        });
        SetDesktopOpenerForTests((dir_ / k.opener).string());
        form_->BTN_Explorer->click();
        SetDesktopOpenerForTests("");
        EXPECT_EQ(asked, k.fallsBack ? 1 : 0);
        EXPECT_EQ(boxes_.shown.size(), k.fallsBack ? 1u : 0u);
        if (!k.fallsBack) continue;
        EXPECT_NE(boxes_.Texts()[0].find("No file manager could be started."), std::string::npos);
        std::vector<std::string> files;
        for (const auto& f : form_->GetCompilation().Files())
            files.push_back(Compilation::GetFolderPath(form_->GetCompilation().FindFolderNode(f->key)) + f->caption);
        EXPECT_EQ(files, (std::vector<std::string>{"\\one.mp3", "\\Album\\two.mp3"}));
    }
}

// Without a host adapter the program says so and closes; the window placement
// is not saved.
TEST_F(TunediskProgram, AFailedStartUpClosesTheProgram) {
    bus_ = std::make_unique<bustest::BoundBus>(OneRecorder());
    dir_ = fs::path(bus_->folder());
    SetRegistry(&registry_);
    InstallQtAppSeams();
    SetMessageBoxService(&boxes_);
    TForm_Main::SetAspiLoader([] { return 0; });
    form_ = std::make_unique<TForm_Main>();
    form_->show();
    QElapsedTimer waited;
    waited.start();
    while (form_->isVisible() && waited.elapsed() < 10000) QApplication::processEvents();
    EXPECT_FALSE(form_->isVisible());
    EXPECT_FALSE(form_->StartupComplete());
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{Msg(6)});
    EXPECT_FALSE(ReadFormPlacement("e2e_tests").has_value());
}

TEST_F(TunediskProgram, MakeIsoImageGivesAnImageThePeersRead) {
    Start(OneRecorder());
    DropTree();
    const std::string image = MakeImage("made.iso");
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{Msg(233)});
    CheckImage(image);
    EXPECT_EQ(ReadBytes(dir_ / "extracted" / "autorun.inf"),
              "[AutoRun]\r\nICON=Autokick.exe\r\nOPEN=Autokick.exe playmp3.m3u\r\n");
    // The extras left the compilation and the temporary folder again.
    EXPECT_EQ(form_->GetCompilation().Files().size(), 4u);
    EXPECT_TRUE(fs::is_empty(dir_ / "temp"));
}

// The progress window's file field: the image's path while Make ISO Image
// writes it, then never again; during Start only the files being read.
TEST_F(TunediskProgram, TheFileFieldShowsOnlyTheFileBeingRead) {
    Start(OneRecorder());
    DropTree();
    const std::string image = MakeImage("made.iso");
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{Msg(233)});
    const auto field = [this] { return form_->Form_Progress->StatusText(ProgressStatusBar::FileName, 0); };
    EXPECT_EQ(field(), "");
    std::set<std::string> seen;
    abortWhen_ = [&] {
        seen.insert(field());
        return false;
    };
    boxes_.shown.clear();
    RunStart({PassChoice::Record, ModeChoice::TrackAtOnce, false, true, 1});
    abortWhen_ = nullptr;
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{Msg(kMsgJobDone)});
    // A source file, a staged extra, or nothing.
    const auto under = [](const std::string& text, const fs::path& folder) {
        return text.rfind(folder.string() + "/", 0) == 0;
    };
    for (const std::string& text : seen)
        EXPECT_TRUE(text.empty() || under(text, dir_ / "music") || under(text, dir_ / "temp") ||
                    text == KICKLET_WINDOWS_EXE)
            << text;
    EXPECT_EQ(field(), "");
}

// Start in each recording mode onto a blank CD-R: the disc's data track is the
// image Make ISO Image writes, byte for byte, closed or appendable as chosen.
TEST_F(TunediskProgram, StartRecordsTheCompilationInEachMode) {
    struct Case {
        const char* what;
        JobOptions options;
        vbus::DiscStatus status;
    };
    const Case cases[] = {
        {"session at once, close disc", {PassChoice::Record, ModeChoice::DiscAtOnce, false, false, 1},
         vbus::DiscStatus::Complete},
        {"session at once, multisession", {PassChoice::Record, ModeChoice::SessionAtOnce, false, false, 1},
         vbus::DiscStatus::Appendable},
        {"track at once, close session", {PassChoice::Record, ModeChoice::TrackAtOnce, true, false, 1},
         vbus::DiscStatus::Appendable},
        {"track at once, close disc", {PassChoice::Record, ModeChoice::TrackAtOnce, false, true, 1},
         vbus::DiscStatus::Complete},
        {"test then record", {PassChoice::TestRecord, ModeChoice::DiscAtOnce, false, false, 1},
         vbus::DiscStatus::Complete},
    };
    Start(OneRecorder());
    DropTree();
    const std::string image = MakeImage("made.iso");
    CheckImage(image);
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        InsertBlank("blank" + std::to_string(n++) + ".cdr");
        form_->BTN_Object_Load->click();
        boxes_.shown.clear();
        RunStart(k.options);
        EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{Msg(kMsgJobDone)});
        EXPECT_EQ(Status(), k.status);
        const std::string disc = ExportIso("disc" + std::to_string(n) + ".iso");
        ExpectSameBytes(disc, image);
        EXPECT_EQ(form_->GetCompilation().Files().size(), 4u);
        EXPECT_TRUE(fs::is_empty(dir_ / "temp")) << "the staged files are gone";
        EXPECT_FALSE(form_->Busy());
        EXPECT_TRUE(form_->DropAccepted());
    }
}

TEST_F(TunediskProgram, RecordFromIsoImageOntoASecondDisc) {
    Start(OneRecorder());
    DropTree();
    const std::string image = MakeImage("made.iso");
    boxes_.shown.clear();
    InsertBlank("second.cdr");
    form_->BTN_Object_Load->click();
    openPath_ = image;
    ModalAnswers modal([&](QWidget* w) {
        if (w == form_->Form_Option) {
            form_->Form_Option->Radio_Record->click();
            form_->Form_Option->Radio_DAO->click();
            form_->Form_Option->BTN_Start->click();
        }
    });
    Tick();
    ASSERT_TRUE(form_->BTN_FromISO->isEnabled());
    form_->BTN_FromISO->click();
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{Msg(kMsgJobDone)});
    EXPECT_EQ(Status(), vbus::DiscStatus::Complete);
    ExpectSameBytes(ExportIso("second.iso"), image);
    EXPECT_TRUE(fs::exists(image)) << "the image file is never deleted";
}

// Three copies: after copies 1 and 2 the user is asked for another disc; a disc
// that is not blank is ejected again with its own question.
TEST_F(TunediskProgram, ThreeCopiesAskForTheNextBlankDisc) {
    Start(OneRecorder());
    DropTree();
    const std::string image = MakeImage("made.iso");
    boxes_.shown.clear();
    int swaps = 0;
    boxes_.answer = [&](const MessageBoxRequest& r) {
        if (r.text == Msg(kMsgInsertNewDisc)) {
            // The first time the user puts the written disc back in.
            if (swaps++ > 0) InsertBlank("copy" + std::to_string(swaps) + ".cdr");
            return IDYES;
        }
        if (r.text == Msg(kMsgDiscNotEmpty)) {
            InsertBlank("copy-after-refusal.cdr");
            return IDYES;
        }
        return IDOK;
    };
    RunStart({PassChoice::Record, ModeChoice::DiscAtOnce, false, false, 3});
    EXPECT_EQ(boxes_.Texts(), (std::vector<std::string>{Msg(kMsgInsertNewDisc), Msg(kMsgDiscNotEmpty),
                                                        Msg(kMsgInsertNewDisc), Msg(kMsgJobDone)}));
    for (const char* file : {"disc.cdr", "copy-after-refusal.cdr", "copy2.cdr"}) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(fs::exists(dir_ / file));
    }
    ExpectSameBytes(ExportIso("third.iso"), image);
    EXPECT_EQ(form_->Form_Progress->CopiesDone(), 3);
}

// Abort confirmed in the test pass, in the record pass and between them: the
// job ends with message 170 and no later pass runs.
TEST_F(TunediskProgram, AbortEndsTheJobWherePressed) {
    struct Case {
        const char* what;
        std::function<bool()> when;
        vbus::DiscStatus status;
    };
    const auto phase = [this](int panel) { return form_->Form_Progress->StatusText(ProgressStatusBar::Phase, panel); };
    const Case cases[] = {
        {"in the test pass",
         [&] { return phase(0) == Msg(160) && RecordingState.sectorsRead.load() > 0; }, vbus::DiscStatus::Blank},
        {"between the test and the record pass", [&] { return phase(1) == Msg(2002); }, vbus::DiscStatus::Blank},
        {"in the record pass",
         [&] { return phase(0) == Msg(161) && RecordingState.sectorsRead.load() > 0; }, vbus::DiscStatus::Blank},
    };
    Start(OneRecorder());
    DropTree();
    // A pass of some thousands of sectors, so that it is still running when the
    // message loop next looks at the abort point, however busy the machine is.
    WriteMp3(dir_ / "long" / "long.mp3", 40000);
    DropUrls(*form_, {dir_ / "long" / "long.mp3"}, form_->TreeView_Folder->viewport()->mapTo(form_.get(), QPoint(5, 5)));
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        InsertBlank("abort" + std::to_string(n++) + ".cdr");
        form_->BTN_Object_Load->click();
        boxes_.shown.clear();
        boxes_.answer = [](const MessageBoxRequest& r) { return r.text == Msg(176) ? IDYES : IDOK; };
        abortWhen_ = k.when;
        RunStart({PassChoice::TestRecord, ModeChoice::DiscAtOnce, false, false, 1});
        EXPECT_FALSE(abortWhen_) << "the abort point was never reached";
        abortWhen_ = nullptr;
        const std::vector<std::string> texts = boxes_.Texts();
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.front(), Msg(176));
        EXPECT_EQ(texts.back(), Msg(kMsgJobFailed));
        EXPECT_EQ(boxes_.shown.back().flags & 0xF0, unsigned(MB_ICONSTOP));
        // Session at once writes nothing lasting unless the record pass ends.
        if (k.status == vbus::DiscStatus::Blank) {
            EXPECT_NE(Status(), vbus::DiscStatus::Complete);
        }
        EXPECT_TRUE(fs::is_empty(dir_ / "temp"));
    }
}

TEST_F(TunediskProgram, AnImageOverTheDiscIsRefusedUnlessOverburnIsAllowed) {
    Start(OneRecorder(400, R"(, "overburnBlocks": 2000)"));
    DropTree();
    WriteMp3(dir_ / "big" / "long.mp3", 2000);  // about 400 sectors more
    DropUrls(*form_, {dir_ / "big" / "long.mp3"}, form_->TreeView_Folder->viewport()->mapTo(form_.get(), QPoint(5, 5)));

    boxes_.shown.clear();
    RunStart({PassChoice::Record, ModeChoice::DiscAtOnce, false, false, 1});
    EXPECT_EQ(boxes_.Texts(), (std::vector<std::string>{Msg(244), Msg(kMsgJobFailed)}));
    EXPECT_EQ(Status(), vbus::DiscStatus::Blank);

    boxes_.shown.clear();
    form_->BTN_Object_Load->click();
    form_->Form_DiscInfo->CheckBox_Overburn->setChecked(true);
    RunStart({PassChoice::Record, ModeChoice::DiscAtOnce, false, false, 1});
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{Msg(kMsgJobDone)});
    EXPECT_EQ(Status(), vbus::DiscStatus::Complete);
}

// Closing is refused while a job runs, with the program's title and message 189.
TEST_F(TunediskProgram, ClosingDuringAJobIsRefused) {
    Start(OneRecorder());
    DropTree();
    bool tried = false;
    abortWhen_ = [&] {
        if (!tried && RecordingState.sectorsRead.load() > 0) {
            tried = true;
            EXPECT_FALSE(form_->close());
            EXPECT_TRUE(form_->isVisible());
            // A second long handler does nothing while the job runs.
            form_->BTN_MakeISOClick();
        }
        return false;
    };
    saveAs_ = (dir_ / "never.iso").string();
    boxes_.shown.clear();
    RunStart({PassChoice::Record, ModeChoice::DiscAtOnce, false, false, 1});
    abortWhen_ = nullptr;
    EXPECT_TRUE(tried);
    EXPECT_EQ(boxes_.Texts(), (std::vector<std::string>{std::string(kTunediskTitle) + Msg(189), Msg(kMsgJobDone)}));
    EXPECT_FALSE(fs::exists(dir_ / "never.iso"));
    EXPECT_TRUE(form_->close());
    form_.reset();
}

// Two of three recorders behind the bridge: each takes the same image.
TEST_F(TunediskProgram, BridgeRecordsTheSameDiscOnTheChosenRecorders) {
    Start(kBridge);
    ASSERT_EQ(form_->Combo_Object->count(), 3);
    DropTree();
    const std::string image = MakeImage("made.iso");
    {
        // LUN 2 has no disc: its row is not checked.
        std::lock_guard<std::mutex> lock((**bus_).mutex());
        vbus::MediumConfig none;
        std::string error;
        ASSERT_TRUE((**bus_).drive(0, 3, 2)->insert(none, &error)) << error;
    }
    boxes_.shown.clear();
    RunStart({PassChoice::Record, ModeChoice::DiscAtOnce, false, false, 1});
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{});
    const std::vector<SelectDeviceRow> rows = form_->Form_SelectDevice->Rows();
    ASSERT_EQ(rows.size(), 2u);
    for (const SelectDeviceRow& row : rows) EXPECT_EQ(row.result, Msg(kMsgRecorderOk)) << row.caption;
    for (int lun : {0, 1}) {
        SCOPED_TRACE(lun);
        EXPECT_EQ(Status(3, lun), vbus::DiscStatus::Complete);
        ExpectSameBytes(ExportIso("lun" + std::to_string(lun) + ".iso", 3, lun), image);
    }

    // A blank disc beside a written one: the discs differ, nothing is written.
    InsertBlank("again.cdr", 3, 0);
    form_->BTN_Object_Load->click();
    LoadDisc(0, 3, 1, 0);  // the user pushes the other tray in
    boxes_.shown.clear();
    RunStart({PassChoice::Record, ModeChoice::DiscAtOnce, false, false, 1});
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{Msg(kMsgSameDiscs)});
    for (const SelectDeviceRow& row : form_->Form_SelectDevice->Rows())
        EXPECT_EQ(row.result, Msg(kMsgRecorderFailed)) << row.caption;
    EXPECT_EQ(Status(3, 0), vbus::DiscStatus::Blank);
}

// The main window holding a compilation, as a picture for a person to look at.
TEST_F(TunediskProgram, ScreenshotOfTheMainWindow) {
    Start(OneRecorder());
    DropTree();
    form_->resize(820, 600);
    QApplication::processEvents();
    fs::create_directories(VANDREL_ARTIFACT_DIR);
    const std::string path = std::string(VANDREL_ARTIFACT_DIR) + "/tunedisk-main.png";
    ASSERT_TRUE(form_->grab().save(QString::fromStdString(path)));
    // Every button's caption fits its button.
    for (QAbstractButton* b : form_->findChildren<QAbstractButton*>()) {
        if (!b->isVisible() || b->text().isEmpty()) continue;
        EXPECT_GE(b->width(), b->sizeHint().width()) << b->objectName().toStdString();
    }
}

// ---- the compilation editor ----

// The Joliet tree of an image as isoinfo -J -l lists it (folders end in "/",
// files without their version).
std::set<std::string> JolietPaths(const std::string& image) {
    const isocheck::CommandResult l = Run("isoinfo -J -l -i " + Quote(image));
    EXPECT_EQ(l.status, 0) << l.output;
    std::set<std::string> paths;
    for (const isocheck::IsoinfoEntry& e : isocheck::ParseIsoinfoListing(l.output)) {
        const std::string path = e.path.substr(0, e.path.rfind(";1") == e.path.size() - 2 ? e.path.size() - 2 : e.path.size());
        paths.insert(path + (e.directory ? "/" : ""));
    }
    return paths;
}

// The name editor open on a pane (closed editors wait for deletion hidden).
QLineEdit* OpenEditor(QAbstractItemView* pane) {
    for (QLineEdit* editor : pane->viewport()->findChildren<QLineEdit*>())
        if (editor->isVisible()) return editor;
    return nullptr;
}

// Edits made as a user makes them on the dropped tree; each shows in the image
// Make ISO Image writes afterwards.
class TunediskEditor : public TunediskProgram {
protected:
    void SetUp() override {
        Start(OneRecorder());
        DropTree();
        boxes_.shown.clear();
    }
    QTreeWidget* Tree() { return form_->TreeView_Folder; }
    QTreeWidget* View() { return form_->ListView_File; }
    void Settle() {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // closed editors
    }
    CompilationFolder* Folder(std::initializer_list<const char*> path) {
        CompilationFolder* f = form_->GetCompilation().Root();
        for (const char* name : path) f = f ? Compilation::FindFolder(f, name) : nullptr;
        EXPECT_NE(f, nullptr);
        return f;
    }
    QTreeWidgetItem* Node(std::initializer_list<const char*> path) { return form_->FolderItem(Folder(path)->key); }
    QPoint At(QTreeWidget* w, QTreeWidgetItem* item) { return w->visualItemRect(item).center(); }
    QListView* Icons() { return form_->ListView_FileIcons; }
    // Where a row stands in the icon and list styles.
    QPoint AtIcon(QTreeWidgetItem* row) { return Icons()->visualRect(View()->indexFromItem(row)).center(); }
    // A click on a folder's node shows it in the view.
    void Open(std::initializer_list<const char*> path) {
        QTreeWidgetItem* node = Node(path);
        ASSERT_NE(node, nullptr);
        QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, {}, At(Tree(), node));
        Settle();
        ASSERT_EQ(Tree()->currentItem(), node);
    }
    QTreeWidgetItem* Row(const char* name) {
        QTreeWidgetItem* row = form_->RowNamed(QString::fromUtf8(name));
        EXPECT_NE(row, nullptr) << name;
        return row;
    }
    // A click on the first row, Ctrl+clicks on the others.
    void SelectRows(std::initializer_list<const char*> names) {
        Qt::KeyboardModifiers modifiers;
        for (const char* name : names) {
            QTest::mouseClick(View()->viewport(), Qt::LeftButton, modifiers, At(View(), Row(name)));
            modifiers = Qt::ControlModifier;
        }
    }
    // A drag inside the window, as the tree or the view starts it, over `target`
    // of `onto` and dropped there; whether the drag-over accepted it.
    bool Drag(const QString& origin, QTreeWidget* onto, QTreeWidgetItem* target) {
        return DragTo(origin, onto, At(onto, target));
    }
    bool DragTo(const QString& origin, QAbstractItemView* onto, QPoint point) {
        QMimeData data;
        data.setData(QString::fromLatin1(TForm_Main::kEditorDragFormat), origin.toUtf8());
        QDragEnterEvent enter(point, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(onto->viewport(), &enter);
        QDragMoveEvent move(point, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(onto->viewport(), &move);
        const bool accepted = move.isAccepted();
        QDropEvent drop(point, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(onto->viewport(), &drop);
        Settle();
        return accepted;
    }
    // F2 on the pane, the new text typed into the editor, Enter.
    void Rename(QAbstractItemView* pane, const QString& text) {
        QTest::keyClick(pane, Qt::Key_F2);
        Settle();
        auto* editor = OpenEditor(pane);
        ASSERT_NE(editor, nullptr);
        editor->selectAll();
        editor->insert(text);  // typed
        QTest::keyClick(editor, Qt::Key_Return);
        Settle();
    }
    std::set<std::string> Image() {
        boxes_.shown.clear();
        const std::string image = MakeImage("step" + std::to_string(++images_) + ".iso");
        EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{Msg(233)});
        lastImage_ = image;
        return JolietPaths(image);
    }
    int images_ = 0;
    std::string lastImage_;
};

bool Has(const std::set<std::string>& paths, const std::string& path) { return paths.count(path) == 1; }

// Files dropped onto a folder row go into that folder; the drop is accepted at
// once and the files are added after the drag has ended.
TEST_F(TunediskEditor, ADropOntoAFolderRowAddsIntoThatFolder) {
    WriteMp3(dir_ / "more" / "extra.mp3", 5);
    WriteMp3(dir_ / "more" / "bonus.mp3", 5);
    const QPoint point = View()->viewport()->mapTo(form_.get(), At(View(), Row("Album")));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString((dir_ / "more" / "extra.mp3").string()))});
    QDragEnterEvent enter(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form_.get(), &enter);
    QDropEvent drop(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form_.get(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(form_->GetCompilation().Files().size(), 4u) << "added while the drag protocol still runs";
    Settle();
    ASSERT_EQ(form_->GetCompilation().Files().size(), 5u);
    // Onto a file row: the folder shown.
    Open({"Album", "Live"});
    DropUrls(*form_, {dir_ / "more" / "bonus.mp3"}, View()->viewport()->mapTo(form_.get(), At(View(), Row("song3.mp3"))));
    const std::set<std::string> paths = Image();
    SCOPED_TRACE(::testing::PrintToString(paths));
    EXPECT_TRUE(Has(paths, "/Album/extra.mp3"));
    EXPECT_TRUE(Has(paths, "/Album/Live/bonus.mp3"));
    EXPECT_FALSE(Has(paths, "/extra.mp3"));
}

TEST_F(TunediskEditor, MovesByDragInsideTheWindow) {
    // Rows of the view onto a folder row: the file moves, the clash stays.
    WriteMp3(dir_ / "clash" / "song1.mp3", 3);
    DropUrls(*form_, {dir_ / "clash" / "song1.mp3"}, Tree()->viewport()->mapTo(form_.get(), At(Tree(), Node({}))));
    Open({});
    SelectRows({"song1.mp3", "intro.mp3"});
    EXPECT_TRUE(Drag("view", View(), Row("Album")));
    EXPECT_NE(form_->RowNamed("song1.mp3"), nullptr) << "Album holds a song1.mp3 already";
    EXPECT_EQ(form_->RowNamed("intro.mp3"), nullptr);

    // A folder of the tree onto another node, carrying its files.
    Open({"Album", "Live"});
    const QString live = QStringLiteral("tree:%1").arg(Folder({"Album", "Live"})->key);
    EXPECT_FALSE(Drag(live, Tree(), Node({"Album"}))) << "onto its own parent";
    EXPECT_TRUE(Drag(live, Tree(), Node({})));
    ASSERT_NE(Compilation::FindFolder(form_->GetCompilation().Root(), "Live"), nullptr);

    // A folder is never moved into itself or below itself.
    Open({"Album"});
    WriteMp3(dir_ / "deep" / "Inner" / "x.mp3", 2);
    DropUrls(*form_, {dir_ / "deep" / "Inner"}, Tree()->viewport()->mapTo(form_.get(), At(Tree(), Node({"Album"}))));
    const QString album = QStringLiteral("tree:%1").arg(Folder({"Album"})->key);
    EXPECT_FALSE(Drag(album, Tree(), Node({"Album", "Inner"})));
    EXPECT_FALSE(Drag(album, Tree(), Node({"Album"})));
    EXPECT_EQ(Folder({"Album"})->parent, form_->GetCompilation().Root());

    const std::set<std::string> paths = Image();
    SCOPED_TRACE(::testing::PrintToString(paths));
    EXPECT_TRUE(Has(paths, "/Album/intro.mp3"));
    EXPECT_FALSE(Has(paths, "/intro.mp3"));
    EXPECT_TRUE(Has(paths, "/song1.mp3"));
    EXPECT_TRUE(Has(paths, "/Album/song1.mp3"));
    EXPECT_TRUE(Has(paths, "/Live/song3.mp3"));
    EXPECT_FALSE(Has(paths, "/Album/Live/"));
    EXPECT_TRUE(Has(paths, "/Album/Inner/x.mp3"));
}

TEST_F(TunediskEditor, DeletionTakesWhatWasSelectedBeforeTheQuestion) {
    Open({"Album"});
    SelectRows({"song1.mp3"});
    // While the question is open the selection changes; the rows taken before it go.
    boxes_.answer = [this](const MessageBoxRequest& r) {
        if (r.text != Msg(228)) return IDOK;
        View()->selectAll();
        return IDYES;
    };
    QTest::keyClick(View(), Qt::Key_Delete);
    Settle();
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{Msg(228)});
    EXPECT_EQ(form_->RowNamed("song1.mp3"), nullptr);
    EXPECT_NE(form_->RowNamed("song2.mp3"), nullptr);
    EXPECT_NE(form_->RowNamed("Live"), nullptr);

    // No keeps everything.
    boxes_.answer = [](const MessageBoxRequest&) { return IDNO; };
    Open({"Album", "Live"});
    QTest::keyClick(Tree(), Qt::Key_Delete);
    EXPECT_NE(form_->FolderItem(Folder({"Album", "Live"})->key), nullptr);
    // The Delete button with the tree focused deletes the selected folder.
    boxes_.answer = [](const MessageBoxRequest& r) { return r.text == Msg(228) ? IDYES : IDOK; };
    Tree()->setFocus();
    form_->SpeedButton_Delete->click();
    Settle();
    EXPECT_EQ(Compilation::FindFolder(Folder({"Album"}), "Live"), nullptr);
    EXPECT_EQ(Tree()->currentItem(), Node({"Album"}));

    const std::set<std::string> paths = Image();
    SCOPED_TRACE(::testing::PrintToString(paths));
    EXPECT_FALSE(Has(paths, "/Album/song1.mp3"));
    EXPECT_TRUE(Has(paths, "/Album/song2.mp3"));
    EXPECT_FALSE(Has(paths, "/Album/Live/"));
    EXPECT_TRUE(Has(paths, "/intro.mp3"));
}

TEST_F(TunediskEditor, RenamesOfFilesFoldersAndTheLabel) {
    Open({});
    SelectRows({"intro.mp3"});
    Rename(View(), QStringLiteral("  Opening.mp3 "));
    EXPECT_NE(form_->RowNamed("Opening.mp3"), nullptr);
    // A clash in any case and a forbidden character are refused with their boxes.
    SelectRows({"Opening.mp3"});
    Rename(View(), QStringLiteral("ALBUM"));
    SelectRows({"Opening.mp3"});
    Rename(View(), QStringLiteral("a:b.mp3"));
    EXPECT_EQ(boxes_.Texts(), (std::vector<std::string>{Msg(227), Msg(238) + "\n\n\\ : * ?  < > |"}));
    EXPECT_NE(form_->RowNamed("Opening.mp3"), nullptr);
    // A change of case of the same file is allowed.
    SelectRows({"Opening.mp3"});
    Rename(View(), QStringLiteral("OPENING.mp3"));
    EXPECT_NE(form_->RowNamed("OPENING.mp3"), nullptr);

    Open({"Album"});
    Rename(Tree(), QString::fromUtf8("Best Of \xC3\xA9t\xC3\xA9"));
    Open({});
    Rename(Tree(), QStringLiteral("A volume label longer than sixteen"));
    EXPECT_EQ(form_->GetCompilation().Root()->text, "A volume label l");

    boxes_.shown.clear();
    const std::set<std::string> paths = Image();
    SCOPED_TRACE(::testing::PrintToString(paths));
    EXPECT_TRUE(Has(paths, "/OPENING.mp3"));
    EXPECT_FALSE(Has(paths, "/intro.mp3"));
    EXPECT_FALSE(Has(paths, "/Album/"));
    const isocheck::CommandResult d = isocheck::Run("isoinfo -d -i " + Quote(lastImage_));
    EXPECT_NE(QString::fromStdString(d.output).toUpper().indexOf(QStringLiteral("VOLUME ID: A VOLUME LABEL L\n")), -1)
        << d.output;
    // isoinfo shows names beyond ASCII in an 8-bit set: the folder is checked by its ASCII head.
    bool renamed = false;
    for (const std::string& p : paths) renamed |= p.rfind("/Best Of ", 0) == 0 && p.find("/song2.mp3") != std::string::npos;
    EXPECT_TRUE(renamed);
}

TEST_F(TunediskEditor, NewFoldersAreNumberedAndEditedAtOnce) {
    for (int i = 0; i < 3; ++i) {
        Open({});
        form_->SpeedButton_NewFolder->click();
        Settle();
        auto* editor = OpenEditor(Tree());
        ASSERT_NE(editor, nullptr) << "the new folder's name is edited at once";
        QTest::keyClick(editor, Qt::Key_Return);
        Settle();
    }
    const std::set<std::string> paths = Image();
    SCOPED_TRACE(::testing::PrintToString(paths));
    for (const char* p : {"/New folder/", "/New folder (1)/", "/New folder (2)/"}) EXPECT_TRUE(Has(paths, p)) << p;
}

// The View button cycles large icons, small icons, list and details; each style
// shows the folder's rows, and drops, moves and renames work in it as in details.
TEST_F(TunediskEditor, ViewStylesShowTheRowsAsIconsAndAList) {
    struct Style {
        TForm_Main::ViewStyle style;
        QListView::ViewMode mode;
        QListView::Flow flow;
        int icon;
    };
    const Style styles[] = {{TForm_Main::ViewStyle::BigIcon, QListView::IconMode, QListView::LeftToRight, 32},
                            {TForm_Main::ViewStyle::SmallIcon, QListView::ListMode, QListView::LeftToRight, 16},
                            {TForm_Main::ViewStyle::List, QListView::ListMode, QListView::TopToBottom, 16}};
    Open({});
    ASSERT_EQ(form_->GetViewStyle(), TForm_Main::ViewStyle::Detail);
    for (const Style& style : styles) {
        form_->SpeedButton_View->click();
        SCOPED_TRACE(int(style.style));
        EXPECT_EQ(form_->GetViewStyle(), style.style);
        EXPECT_TRUE(View()->isHidden());
        EXPECT_FALSE(Icons()->isHidden());
        EXPECT_EQ(Icons()->viewMode(), style.mode);
        EXPECT_EQ(Icons()->flow(), style.flow);
        EXPECT_TRUE(Icons()->isWrapping());
        EXPECT_EQ(Icons()->iconSize(), QSize(style.icon, style.icon));
        EXPECT_EQ(Icons()->model()->rowCount(), 2);  // Album and intro.mp3
        // Every row has a place of its own, in rows (icons) or in columns (list).
        const QRect album = Icons()->visualRect(View()->indexFromItem(Row("Album")));
        const QRect intro = Icons()->visualRect(View()->indexFromItem(Row("intro.mp3")));
        EXPECT_FALSE(album.intersects(intro));
        EXPECT_EQ(style.flow == QListView::LeftToRight ? album.top() == intro.top() : album.left() == intro.left(), true);
        fs::create_directories(VANDREL_ARTIFACT_DIR);
        const std::string shot = std::string(VANDREL_ARTIFACT_DIR) + "/tunedisk-view-" + std::to_string(int(style.style)) + ".png";
        EXPECT_TRUE(form_->grab().save(QString::fromStdString(shot)));
    }
    form_->SpeedButton_View->click();
    EXPECT_EQ(form_->GetViewStyle(), TForm_Main::ViewStyle::Detail);
    EXPECT_FALSE(View()->isHidden());
    EXPECT_FALSE(View()->isHeaderHidden());

    // In large icons: a file dropped on a folder's icon goes into that folder; a
    // row dragged onto a folder's icon moves there; F2 renames the selected icon.
    form_->ViewMenu_BigIcon->trigger();
    ASSERT_EQ(form_->GetViewStyle(), TForm_Main::ViewStyle::BigIcon);
    WriteMp3(dir_ / "more" / "extra.mp3", 5);
    DropUrls(*form_, {dir_ / "more" / "extra.mp3"}, Icons()->viewport()->mapTo(form_.get(), AtIcon(Row("Album"))));
    EXPECT_EQ(Tree()->currentItem(), Node({"Album"})) << "the drop shows its folder";
    Open({});
    QTest::mouseClick(Icons()->viewport(), Qt::LeftButton, {}, AtIcon(Row("intro.mp3")));
    ASSERT_EQ(View()->selectedItems(), QList<QTreeWidgetItem*>{Row("intro.mp3")});
    EXPECT_TRUE(DragTo(QStringLiteral("view"), Icons(), AtIcon(Row("Album"))));
    EXPECT_EQ(form_->RowNamed("intro.mp3"), nullptr);
    Open({"Album"});
    QTest::mouseClick(Icons()->viewport(), Qt::LeftButton, {}, AtIcon(Row("song2.mp3")));
    Rename(Icons(), QStringLiteral("Second.mp3"));
    EXPECT_NE(form_->RowNamed("Second.mp3"), nullptr);

    const std::set<std::string> paths = Image();
    SCOPED_TRACE(::testing::PrintToString(paths));
    EXPECT_TRUE(Has(paths, "/Album/extra.mp3"));
    EXPECT_TRUE(Has(paths, "/Album/intro.mp3"));
    EXPECT_FALSE(Has(paths, "/intro.mp3"));
    EXPECT_TRUE(Has(paths, "/Album/Second.mp3"));
    EXPECT_FALSE(Has(paths, "/Album/song2.mp3"));
}

// While a folder's name is edited the tree keeps its selection: Folder Up does
// nothing, and the name typed goes to the folder being edited.
TEST_F(TunediskEditor, AFolderBeingRenamedKeepsTheSelection) {
    Open({"Album", "Live"});
    QTest::keyClick(Tree(), Qt::Key_F2);
    Settle();
    QLineEdit* editor = OpenEditor(Tree());
    ASSERT_NE(editor, nullptr);
    form_->SpeedButton_FolderUp->click();
    Settle();
    EXPECT_EQ(Tree()->currentItem(), Node({"Album", "Live"}));
    ASSERT_EQ(OpenEditor(Tree()), editor) << "the edit goes on";
    editor->selectAll();
    editor->insert(QStringLiteral("Concert"));
    QTest::keyClick(editor, Qt::Key_Return);
    Settle();
    // Once the edit has ended the selection moves again.
    form_->SpeedButton_FolderUp->click();
    Settle();
    EXPECT_EQ(Tree()->currentItem(), Node({"Album"}));

    const std::set<std::string> paths = Image();
    SCOPED_TRACE(::testing::PrintToString(paths));
    EXPECT_TRUE(Has(paths, "/Album/Concert/song3.mp3"));
    EXPECT_FALSE(Has(paths, "/Album/Live/"));
    EXPECT_FALSE(Has(paths, "/Concert/"));
}

// A folder change runs busy with the toolbars and the destination off and gives
// back exactly what it changed; rows get their icons as they are drawn; the drag
// cursor tells one row from several; Cut marks the folder or the rows.
TEST_F(TunediskEditor, FolderChangeIconsDragCursorAndCutMark) {
    // While busy the status bar leaves the naming radios as they are.
    form_->Radio_JOLIET->setEnabled(true);
    form_->ToolBar_Operation->setEnabled(false);
    Open({"Album"});
    EXPECT_TRUE(form_->Radio_JOLIET->isEnabled()) << "the folder change ran without the busy flag";
    EXPECT_FALSE(form_->Busy());
    EXPECT_TRUE(form_->ToolBar_Main->isEnabled());
    EXPECT_TRUE(form_->Group_Object->isEnabled());
    EXPECT_FALSE(form_->ToolBar_Operation->isEnabled()) << "given back as it was";
    EXPECT_TRUE(form_->DropAccepted());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    form_->ToolBar_Operation->setEnabled(true);

    // Icons: a file of an earlier session shows the disc; a row whose file went
    // away while the view was up is drawn without one.
    Compilation& c = form_->GetCompilation();
    auto old = std::make_unique<CompilationFile>();
    old->key = Folder({"Album"})->key;
    old->caption = "earlier.mp3";
    old->discPos = 400;
    c.InsertFile(std::move(old));
    Open({"Album", "Live"});
    Tree()->setCurrentItem(Node({"Album"}));  // the rows are made, not drawn yet
    EXPECT_TRUE(Row("song1.mp3")->icon(0).isNull()) << "looked up only when drawn";
    c.DeleteFile(c.FindFile(Folder({"Album"})->key, "song2.mp3"));
    (void)View()->grab();
    EXPECT_FALSE(Row("song1.mp3")->icon(0).isNull());
    EXPECT_TRUE(Row("song2.mp3")->icon(0).isNull());
    const QImage disc = form_->style()->standardIcon(QStyle::SP_DriveCDIcon).pixmap(16, 16).toImage();
    EXPECT_EQ(Row("earlier.mp3")->icon(0).pixmap(16, 16).toImage(), disc);

    SelectRows({"song1.mp3"});
    const QSize one = form_->ListView_FileStartDrag().size();
    SelectRows({"song1.mp3", "earlier.mp3"});
    const QSize several = form_->ListView_FileStartDrag().size();
    EXPECT_NE(one, several);
    EXPECT_GT(several.width(), one.width());

    // Cut: the rows selected in the view; then the folder, which clears nothing
    // but the marks of folders.
    View()->setFocus();
    form_->SpeedButton_CutClick();
    EXPECT_TRUE(TForm_Main::IsCut(Row("song1.mp3")));
    EXPECT_TRUE(TForm_Main::IsCut(Row("earlier.mp3")));
    EXPECT_FALSE(TForm_Main::IsCut(Row("Live")));
    Tree()->setFocus();
    form_->SpeedButton_CutClick();
    EXPECT_TRUE(TForm_Main::IsCut(Node({"Album"})));
    Open({"Album", "Live"});
    Tree()->setFocus();
    form_->SpeedButton_CutClick();
    EXPECT_FALSE(TForm_Main::IsCut(Node({"Album"})));
    EXPECT_TRUE(TForm_Main::IsCut(Node({"Album", "Live"})));
    EXPECT_TRUE(form_->SpeedButton_Cut->isHidden()) << "nothing pastes: Cut stays hidden";
}


// ISO 9660 naming: new folders are NEWDIR, NEWDIR1, NEWDIR2 and names are
// upper-cased and held to 8.3.
TEST_F(TunediskProgram, NewFoldersAndNamesUnderIso9660Naming) {
    Start(OneRecorder());
    form_->Radio_ISO9660->click();
    ASSERT_EQ(form_->GetCompilation().GetNameMode(), NameModeIso9660);
    QTreeWidget* tree = form_->TreeView_Folder;
    for (int i = 0; i < 3; ++i) {
        QTreeWidgetItem* root = form_->FolderItem(form_->GetCompilation().Root()->key);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(root).center());
        form_->SpeedButton_NewFolder->click();
        QApplication::processEvents();
        auto* editor = OpenEditor(tree);
        ASSERT_NE(editor, nullptr) << i << " " << tree->viewport()->findChildren<QLineEdit*>().size();
        editor->selectAll();
        editor->insert(i == 0 ? QStringLiteral("music") : i == 1 ? QStringLiteral("LONGNAME1") : QString());
        QTest::keyClick(editor, Qt::Key_Return);
        for (int k = 0; k < 3; ++k) QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the closed editor
    }
    std::vector<std::string> names;
    for (const auto& child : form_->GetCompilation().Root()->children) names.push_back(child->text);
    // The long name was refused and NEWDIR kept; the empty one was undone silently.
    EXPECT_EQ(names, (std::vector<std::string>{"MUSIC", "NEWDIR", "NEWDIR1"}));
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{Msg(237) + " 8."});
}

// ---- Property from the context menu, the preview, the Verify window ----

// Answers the next modal window that shows while it lives; caught() tells
// whether one came.
class ModalCatcher {
public:
    explicit ModalCatcher(std::function<void(QWidget*)> handle) : handle_(std::move(handle)) {
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible()) return;
            timer_.stop();
            caught_ = true;
            handle_(modal);
        });
        timer_.start();
    }
    bool caught() const { return caught_; }

private:
    std::function<void(QWidget*)> handle_;
    QTimer timer_;
    bool caught_ = false;
};

// The context menu's Property shows the dialog the toolbar button would: the
// folder the menu was opened on in the tree, the selected file in the view.
TEST_F(TunediskEditor, ContextMenuPropertyShowsTheDialogOfWhatItWasOpenedOn) {
    struct Case {
        const char* label;
        bool inView;
        const char* row;  // selected in the view (Album shown)
        const char* shown;
    } const cases[] = {{"tree node", false, nullptr, "Album"}, {"file row", true, "song2.mp3", "song2.mp3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Open({"Album"});
        QAbstractItemView* pane = c.inView ? static_cast<QAbstractItemView*>(View()) : Tree();
        QPoint at = At(Tree(), Node({"Album"}));
        if (c.row) {
            SelectRows({c.row});
            at = At(View(), Row(c.row));
        }
        emit pane->customContextMenuRequested(at);
        Settle();
        ASSERT_TRUE(form_->PopupMenu_Operation_Property->isVisible());
        EXPECT_TRUE(form_->PopupMenu_Operation_Property->isEnabled());
        form_->PopupMenu_Operation->hide();
        pane->setFocus();
        Settle();
        std::string dialog, name;
        ModalCatcher catcher([&](QWidget* modal) {
            dialog = modal->objectName().toStdString();
            if (auto* property = dynamic_cast<PropertyDialog*>(modal)) name = property->Label_ShowName->text().toStdString();
            QTest::keyClick(modal, Qt::Key_Escape);
        });
        form_->PopupMenu_Operation_Property->trigger();
        EXPECT_TRUE(catcher.caught());
        EXPECT_EQ(dialog, c.inView ? "Form_Property_File" : "Form_Property_Folder");
        EXPECT_EQ(name, c.shown);
        EXPECT_TRUE(form_->ToolBar_Operation->isEnabled());
    }
}

// A double click on an MP3 row plays it in the preview; on a folder row it
// opens the folder.
TEST_F(TunediskEditor, DoubleClickOnAnMp3RowPlaysItInThePreview) {
    Open({"Album"});
    SelectRows({"song1.mp3"});
    uint64_t length = 0;
    ModalCatcher catcher([&](QWidget* modal) {
        if (modal == form_->Form_Play) length = form_->Form_Play->LengthMs();
        QTest::keyClick(modal, Qt::Key_Escape);
    });
    emit View()->itemDoubleClicked(Row("song1.mp3"), 0);
    Settle();
    EXPECT_TRUE(catcher.caught());
    EXPECT_NEAR(double(length), 31 * 1152 * 1000.0 / 44100, 30.0);  // song1's 31 frames

    emit View()->itemDoubleClicked(Row("Live"), 0);
    Settle();
    EXPECT_EQ(Tree()->currentItem(), Node({"Album", "Live"}));
}

// Minimising the main window hides the Verify window with it; restoring
// shows it again.
TEST_F(TunediskEditor, TheVerifyWindowFollowsTheMainWindow) {
    form_->Form_Verify->ShowVerify(4);
    Settle();
    ASSERT_TRUE(form_->Form_Verify->isVisible());
    form_->showMinimized();
    Settle();
    EXPECT_FALSE(form_->Form_Verify->isVisible());
    form_->showNormal();
    Settle();
    EXPECT_TRUE(form_->Form_Verify->isVisible());
    form_->Form_Verify->CloseVerify();
    Settle();
    EXPECT_FALSE(form_->Form_Verify->isVisible());
}

}  // namespace
