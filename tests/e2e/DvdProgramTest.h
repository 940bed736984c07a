// The DVD programs built on Tunestack's window as a user runs them: the real
// main window (offscreen, boxes answered by a script) on an in-process virtual
// bus with one emulated DVD writer, in virtual time; discs are exported as
// ".iso" files for the peers to read.
#pragma once

#include <gtest/gtest.h>

// Before any Qt header: the cache ring has a member named like a Qt keyword.
#include "Lib_recstate.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>
#include <QTreeWidget>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "BusTestSupport.h"
#include "ClippedTextSupport.h"
#include "DvdDrive.h"
#include "E2eTestSupport.h"
#include "IsoCheckSupport.h"
#include "Lib_vandrel_dll.h"
#include "QtAppSeams.h"
#include "Registry.h"
#include "Stringtable.h"
#include "Tunedisk_iso9660.h"
#include "TunediskTestSupport.h"
#include "Tunestack_main.h"
#include "Tunestack_option.h"

namespace e2etest {

// A DVD writer holding a blank `medium` (of `capacity` blocks when given).
inline std::string DvdWriterBus(const std::string& medium, int capacity = 0) {
    const std::string cap = capacity ? R"(, "capacity": )" + std::to_string(capacity) : "";
    return R"({"adapters": [{"name": "Dvd", "devices": [{"target": 1, "kind": "dvd-recorder",
      "vendor": "VANDREL", "product": "DVD-RW VD-1612", "spinUpMs": 0, "formatMs": 300, "closeMs": 150,
      "medium": {"type": ")" + medium + R"(", "file": "disc0.dvd")" + cap + "}}]}]}";
}

// Form: the program's TForm_Main (a tunestack::TForm_Main).
template <class Form>
class DvdProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "dvd_e2e_tests";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) app_ = new QApplication(argc, argv);
        MarkUiThread();
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }

    void Start(const std::string& json) {
        bus_ = std::make_unique<bustest::BoundBus>(json);
        dir_ = std::filesystem::path(bus_->folder());
        e2etest::InstallProgramSeams<::TForm_Main>(*bus_, registry_, boxes_);
        form_ = std::make_unique<Form>();
        form_->SetSaveFileChooser([this] { return saveAs_; });
        form_->SetOpenFileChooser([this] { return openPath_; });
        e2etest::ShowUntilStarted(*form_, boxes_);
        if (::testing::Test::HasFatalFailure()) return;
        std::filesystem::create_directories(dir_ / "temp");
        form_->Form_Option->Label_TempFile->setText(QString::fromStdString((dir_ / "temp").string() + "/"));
    }

    void TearDown() override {
        if (form_) {
            form_->close();
            form_.reset();
        }
        e2etest::RemoveProgramSeams<::TForm_Main>();
        bus_.reset();
    }

    void Tick() { form_->Timer_ObjectReadyTimer(); }

    // Files dropped onto a folder node of the tree.
    void DropOnFolder(const std::vector<std::filesystem::path>& paths, FolderKey key) {
        QTreeWidgetItem* item = form_->FolderItem(key);
        ASSERT_NE(item, nullptr);
        const QPoint at = form_->TreeView_Folder->visualItemRect(item).center();
        DropUrls(*form_, paths, form_->TreeView_Folder->viewport()->mapTo(form_.get(), at));
    }

    // Start with "Record directly" and one copy.
    void RunStart() {
        Tick();
        ASSERT_TRUE(form_->BTN_Start->isEnabled());
        ModalAnswers modal([&](QWidget* w) {
            if (w != form_->Form_Option) return;
            tunestack::TForm_Option& f = form_->Option();
            EXPECT_EQ(formcheck::ClippedTexts(f), std::vector<std::string>{});
            f.Radio_Record->click();
            f.Edit_Copies->setValue(1);
            f.BTN_Start->click();
        });
        form_->BTN_Start->click();
    }

    vbus::DvdDrive* Drive(int target = 1, int lun = 0) { return (**bus_).dvdDrive(0, target, lun); }
    // The recorded disc as an ".iso" file; "" (and a failure) when there is none.
    std::string ExportIso(const std::string& name, int target = 1, int lun = 0) {
        std::lock_guard<std::mutex> lock((**bus_).mutex());
        std::string error;
        const std::filesystem::path path = dir_ / name;
        const vbus::DvdMedium* medium = Drive(target, lun)->medium();
        if (!medium || !medium->exportIso(path.string(), &error)) {
            ADD_FAILURE() << "export: " << error;
            return {};
        }
        return path.string();
    }

    // A blank disc of `type` kept in `file` put into the writer.
    void InsertBlank(vbus::MediumType type, const std::string& file, int target = 1, int lun = 0) {
        std::lock_guard<std::mutex> lock((**bus_).mutex());
        vbus::MediumConfig medium;
        medium.type = type;
        medium.file = (dir_ / file).string();
        std::string error;
        ASSERT_TRUE(Drive(target, lun)->insert(medium, &error)) << error;
    }

    static inline QApplication* app_ = nullptr;
    std::unique_ptr<bustest::BoundBus> bus_;
    std::filesystem::path dir_;
    ScriptedBoxes boxes_;
    std::unique_ptr<Form> form_;
    std::string saveAs_, openPath_;
    MemoryRegistryStore registry_;
};

}  // namespace e2etest
