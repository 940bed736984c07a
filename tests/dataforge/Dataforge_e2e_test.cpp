// Dataforge as a user runs it: the real main window (offscreen, message boxes
// answered by a script) on the virtual bus. A data tree of any file types and
// an empty folder is dropped, made bootable from a FAT diskette image, recorded
// onto an emulated CD-R, written as an image in both sector forms and recorded
// again from the image; discs and images are read back by isoinfo, pycdlib,
// xorriso and geteltorito.
#include <gtest/gtest.h>

// Before any Qt header: the cache ring has a member named like a Qt keyword.
#include "Lib_recstate.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "BusTestSupport.h"
#include "CdDrive.h"
#include "Dataforge_main.h"
#include "DataforgeTestSupport.h"
#include "E2eTestSupport.h"
#include "IsoCheckSupport.h"
#include "ClippedTextSupport.h"
#include "Lib_recordjob.h"
#include "Lib_vandrel_dll.h"
#include "QtAppSeams.h"
#include "Registry.h"
#include "Tunedisk_imagefile.h"
#include "Tunedisk_iso9660.h"
#include "Tunedisk_option.h"
#include "Tunedisk_progress.h"
#include "Vazovipress_selectdevice.h"

namespace {

namespace fs = std::filesystem;
using e2etest::DropUrls;
using e2etest::ModalAnswers;
using e2etest::ScriptedBoxes;
using isocheck::Quote;
using isocheck::ReadBytes;


const char* kOneRecorder = R"({"adapters": [{"name": "Recording", "devices": [
  {"target": 1, "lun": 0, "kind": "cd-recorder", "vendor": "VANDREL", "product": "CD-RW VR-4816", "spinUpMs": 0,
   "medium": {"type": "cd-r", "file": "disc.cdr"}}]}]})";

std::string Msg(int id) { return GetMessageText(id); }

class DataforgeProgram : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "dataforge_tests";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) app_ = new QApplication(argc, argv);
        MarkUiThread();
        UseDataforgeMessages();
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }

    void Start() {
        bus_ = std::make_unique<bustest::BoundBus>(kOneRecorder);
        dir_ = fs::path(bus_->folder());
        e2etest::InstallProgramSeams<::TForm_Main>(*bus_, registry_, boxes_);
        ::setenv("VANDREL_FLOPPY", (dir_ / "floppy.img").c_str(), 1);
        form_ = std::make_unique<dataforge::TForm_Main>();
        form_->SetSaveFileChooser([this] { return saveAs_; });
        form_->SetOpenFileChooser([this] { return openPath_; });
        e2etest::ShowUntilStarted(*form_, boxes_);
        if (HasFatalFailure()) return;
        fs::create_directories(dir_ / "temp");
        form_->Form_Option->Label_TempFile->setText(QString::fromStdString((dir_ / "temp").string() + "/"));
    }

    void TearDown() override {
        if (form_) {
            form_->close();
            form_.reset();
        }
        ::unsetenv("VANDREL_FLOPPY");
        e2etest::RemoveProgramSeams<::TForm_Main>();
        bus_.reset();
    }

    void Tick() { form_->Timer_ObjectReadyTimer(); }

    // ISO 9660 naming, then a data tree of any types with an empty folder
    // dropped onto the folder tree.
    void DropTree() {
        form_->Radio_ISO9660->click();
        const fs::path d = dir_ / "data";
        isocheck::WriteFixtureFile(d / "README.TXT", 1000, 1);
        isocheck::WriteFixtureFile(d / "SETUP.EXE", 70000, 2);
        isocheck::WriteFixtureFile(d / "DOCS" / "MANUAL.PDF", 5000, 3);
        isocheck::WriteFixtureFile(d / "DOCS" / "SONG.MP3", 300, 4);
        fs::create_directories(d / "EMPTY");
        const QPoint point = form_->TreeView_Folder->viewport()->mapTo(form_.get(), QPoint(5, 5));
        DropUrls(*form_, {d / "README.TXT", d / "SETUP.EXE", d / "DOCS", d / "EMPTY"}, point);
        ASSERT_EQ(form_->GetCompilation().Files().size(), 4u);
        Tick();
    }

    // Checks Bootable with a 1.44 MB FAT diskette in the drive; with `reuse`
    // the boot files made before are taken again (No to message 248).
    void MakeBootable(bool reuse = false) {
        fs::remove(dir_ / "floppy.img");
        const isocheck::CommandResult r =
            isocheck::Run("mkfs.fat -C -n BOOTDISK " + Quote((dir_ / "floppy.img").string()) + " 1440");
        ASSERT_EQ(r.status, 0) << r.output;
        ASSERT_TRUE(form_->CheckBox_Bootable->isEnabled());
        boxes_.shown.clear();
        boxes_.answer = [](const MessageBoxRequest& box) { return box.text == Msg(248) ? IDNO : IDOK; };
        form_->CheckBox_Bootable->click();
        boxes_.answer = nullptr;
        EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{Msg(reuse ? 248 : 247)});
        ASSERT_TRUE(form_->CheckBox_Bootable->isChecked());
        EXPECT_EQ(BootableFlag, 1);
        boxes_.shown.clear();
    }

    std::string MakeImage(const std::string& name, bool mode1) {
        saveAs_ = (dir_ / name).string();
        (mode1 ? form_->Radio_Mode1 : form_->Radio_Mode2)->click();
        Tick();
        EXPECT_TRUE(form_->BTN_MakeISO->isEnabled());
        form_->BTN_MakeISO->click();
        return saveAs_;
    }

    void RunStart(bool closeDisc = true) {
        Tick();
        ASSERT_TRUE(form_->BTN_Start->isEnabled());
        ModalAnswers modal([&](QWidget* w) {
            TForm_Option* f = form_->Form_Option;
            if (w != f) return;
            EXPECT_EQ(formcheck::ClippedTexts(*f), std::vector<std::string>{});
            f->Radio_Record->click();
            f->Radio_SAO->click();
            f->CheckBox_CloseSession->setChecked(false);
            f->CheckBox_CloseDisc->setChecked(closeDisc);
            f->Edit_Copies->setValue(1);
            f->BTN_Start->click();
        });
        form_->BTN_Start->click();
    }

    vbus::CdDrive* Drive() { return (**bus_).drive(0, 1, 0); }
    std::string ExportIso(const std::string& name) {
        std::lock_guard<std::mutex> lock((**bus_).mutex());
        std::string error;
        const fs::path path = dir_ / name;
        const vbus::Disc* disc = Drive()->disc();
        if (!disc || !disc->exportIso(path.string(), &error)) {
            ADD_FAILURE() << "export: " << error;
            return {};
        }
        return path.string();
    }
    void InsertBlank(const std::string& file) {
        std::lock_guard<std::mutex> lock((**bus_).mutex());
        vbus::MediumConfig medium;
        medium.type = vbus::MediumType::CdR;
        medium.file = (dir_ / file).string();
        std::string error;
        ASSERT_TRUE(Drive()->insert(medium, &error)) << error;
    }

    // The image's tree for isoinfo, pycdlib and xorriso: every file of the
    // compilation, the boot files and the empty folder included.
    void CheckImage(const std::string& image) {
        const isocheck::Expectation e =
            isocheck::ExpectationOf(form_->GetCompilation(), {}, fs::file_size(image) / 2048);
        EXPECT_TRUE(e.isoFolders.count("/EMPTY"));
        isocheck::CheckIsoinfoDescriptors(image, e);
        isocheck::CheckIsoinfoListing(image, e, false);
        isocheck::CheckPycdlib(image, e);
        isocheck::CheckXorrisoExtraction(image, e, dir_ / ("extracted-" + fs::path(image).stem().string()));
    }
    // geteltorito gives the diskette back byte for byte.
    void CheckBootImage(const std::string& image) {
        const std::string out = (dir_ / "eltorito.img").string();
        const isocheck::CommandResult g = isocheck::Run("geteltorito -o " + Quote(out) + " " + Quote(image) + " 2>&1");
        ASSERT_EQ(g.status, 0) << g.output;
        EXPECT_EQ(ReadBytes(out), ReadBytes(dir_ / "floppy.img"));
    }
    // A disc's data track holds the image, then only the zeros of the run-out.
    void ExpectDiscHolds(const std::string& disc, const std::string& image) {
        const std::string a = ReadBytes(disc), b = ReadBytes(image);
        ASSERT_GE(a.size(), b.size());
        EXPECT_TRUE(a.compare(0, b.size(), b) == 0) << disc << " differs from " << image;
        EXPECT_EQ(a.find_first_not_of('\0', b.size()), std::string::npos);
    }

    static inline QApplication* app_ = nullptr;
    std::unique_ptr<bustest::BoundBus> bus_;
    fs::path dir_;
    ScriptedBoxes boxes_;
    std::unique_ptr<dataforge::TForm_Main> form_;
    std::string saveAs_, openPath_;
    MemoryRegistryStore registry_;
};

TEST_F(DataforgeProgram, StartsAsTheDataCdProgram) {
    Start();
    EXPECT_EQ(form_->windowTitle().toStdString(), "Tallowin - Vandrel Vurizi (+DVD) - Dataforge");
    EXPECT_EQ(formcheck::ClippedTexts(*form_), std::vector<std::string>{});
    const std::string root = form_->GetCompilation().Root()->text;
    EXPECT_TRUE(root.size() == 15 && root[8] == '_' &&
                std::all_of(root.begin(), root.end(), [](char c) { return c == '_' || (c >= '0' && c <= '9'); }))
        << root;
    EXPECT_TRUE(form_->MediaPlayer_Play->isHidden());
    EXPECT_EQ(form_->Form_M3UEditor, nullptr);
    EXPECT_EQ(form_->Form_Play, nullptr);
    EXPECT_EQ(form_->CheckBox_Bootable->text().toStdString(), "Bootable CD");
    EXPECT_EQ(form_->Radio_Mode1->text().toStdString(), "Mode 1: CDROM Data");
    // Joliet naming at start: Bootable waits for ISO 9660 naming.
    EXPECT_FALSE(form_->CheckBox_Bootable->isEnabled());
    form_->Radio_ISO9660->click();
    EXPECT_TRUE(form_->CheckBox_Bootable->isEnabled());
    form_->Radio_JOLIET->click();
    EXPECT_FALSE(form_->CheckBox_Bootable->isEnabled());
    EXPECT_TRUE(boxes_.shown.empty()) << ::testing::PrintToString(boxes_.Texts());
}

// Start records the bootable data tree; the disc is the image Make ISO Image
// writes, in both sector forms, and Record From ISO Image gives the same disc.
TEST_F(DataforgeProgram, RecordsABootableDataTreeAndItsImage) {
    Start();
    DropTree();
    MakeBootable();
    EXPECT_EQ(form_->GetCompilation().Files().size(), 6u);
    // The boot files are never shown in the folder view.
    EXPECT_EQ(form_->ListView_File->topLevelItemCount(), 4);
    form_->resize(820, 600);
    QApplication::processEvents();
    fs::create_directories(VANDREL_ARTIFACT_DIR);
    EXPECT_TRUE(form_->grab().save(QString::fromStdString(std::string(VANDREL_ARTIFACT_DIR) + "/dataforge-main.png")));
    const std::string image = MakeImage("made.iso", true);
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{Msg(233)});
    CheckImage(image);
    CheckBootImage(image);
    EXPECT_EQ(form_->Form_Progress->StatusText(ProgressStatusBar::FileName, 0), "");

    // The raw form holds the same user data.
    boxes_.shown.clear();
    const std::string raw = MakeImage("raw.iso", false);
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{Msg(233)});
    EXPECT_EQ(fs::file_size(raw) % kRawSectorSize, 0u);
    EXPECT_EQ(isocheck::StripRawSectors(ReadBytes(raw)), ReadBytes(image));

    boxes_.shown.clear();
    form_->Radio_Mode1->click();
    RunStart();
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{Msg(kMsgJobDone)});
    const std::string disc = ExportIso("disc.iso");
    ExpectDiscHolds(disc, image);
    EXPECT_EQ(isocheck::ApplicationIdOf(disc), "VANDREL DATAFORGE");
    CheckBootImage(disc);
    // The run's staging is gone; the boot files' private folder stays for reuse.
    std::vector<fs::path> temp;
    for (const auto& entry : fs::directory_iterator(dir_ / "temp")) temp.push_back(entry.path());
    EXPECT_EQ(temp, std::vector<fs::path>{fs::path(BootCatalogPath).parent_path()});

    // Record From ISO Image onto a second disc.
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
    ExpectDiscHolds(ExportIso("second.iso"), image);
    EXPECT_EQ(form_->Form_Progress->StatusText(ProgressStatusBar::FileName, 0), "");

    // Unchecking Bootable removes the two boot files and nothing else.
    form_->CheckBox_Bootable->click();
    EXPECT_EQ(BootableFlag, 0);
    EXPECT_EQ(form_->GetCompilation().Files().size(), 4u);
}

// Re-loading the session of an appendable disc takes over files of every type
// with their places on the disc; the rebuilt compilation is never bootable.
TEST_F(DataforgeProgram, ImportedSessionKeepsEveryFileAndIsNeverBootable) {
    Start();
    DropTree();
    RunStart(false);
    ASSERT_EQ(boxes_.Texts(), std::vector<std::string>{Msg(kMsgJobDone)});
    const std::string label = form_->GetCompilation().Root()->text;
    form_->BTN_Object_Load->click();  // the job ejected the disc
    Tick();
    boxes_.shown.clear();
    form_->SelectSessionClick(0);
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{Msg(240)});
    const Compilation& c = form_->GetCompilation();
    EXPECT_TRUE(c.Rebuilt());
    EXPECT_EQ(c.Root()->text, label);
    std::vector<std::string> names;
    for (const auto& f : c.Files()) {
        names.push_back(f->caption);
        EXPECT_NE(f->discPos, 0u) << f->caption;
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"MANUAL.PDF", "README.TXT", "SETUP.EXE", "SONG.MP3"}));
    // The next status-bar refresh keeps Bootable disabled, ISO 9660 naming or not.
    Tick();
    EXPECT_FALSE(form_->CheckBox_Bootable->isEnabled());
    form_->Radio_JOLIET->click();
    Tick();
    EXPECT_FALSE(form_->CheckBox_Bootable->isEnabled());
}

// A new compilation unchecks Bootable and drops the boot files, whether New
// starts it or deleting the root does.
TEST_F(DataforgeProgram, NewCompilationUnchecksBootable) {
    Start();
    const std::function<void()> ways[] = {
        [&] { form_->SpeedButton_New->click(); },
        [&] {
            form_->TreeView_Folder->setCurrentItem(form_->FolderItem(form_->GetCompilation().Root()->key));
            form_->TreeView_Folder->setFocus();
            form_->SpeedButton_DeleteClick();
        },
    };
    bool again = false;
    for (const auto& startNew : ways) {
        DropTree();
        MakeBootable(again);
        again = true;
        boxes_.answer = [](const MessageBoxRequest&) { return IDYES; };
        startNew();
        boxes_.answer = nullptr;
        EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{Msg(228)});
        EXPECT_FALSE(form_->CheckBox_Bootable->isChecked());
        EXPECT_EQ(BootableFlag, 0);
        EXPECT_TRUE(form_->GetCompilation().Files().empty());
        fs::remove_all(dir_ / "data");
    }
}

}  // namespace
