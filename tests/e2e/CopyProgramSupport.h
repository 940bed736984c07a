// The CD copy programs as a user runs them (Vazovipress, Sectorclone,
// Trackclone): the real main window (offscreen, boxes answered by a script)
// on an in-process virtual bus in virtual time, with a reader at 0:1 holding a
// pressed disc; the pressed discs made once from files; what the copies are
// checked with (the tracks cd-info lists, the layout a reader sees).
#pragma once

#include <gtest/gtest.h>

// Before any Qt header: the cache ring has a member named like a Qt keyword.
#include "Lib_recstate.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "BusTestSupport.h"
#include "CdDrive.h"
#include "CopyBusSupport.h"
#include "Disc.h"
#include "E2eTestSupport.h"
#include "Lib_aspi_read.h"
#include "Lib_copysource.h"
#include "Registry.h"
#include "Stringtable.h"
#include "TimeSeam.h"

namespace copyprogram {

namespace fs = std::filesystem;

// The kinds of the tracks cd-info lists for a cue sheet, in order: 'a' audio,
// 'd' data; with cd-info's whole output.
inline std::string CdInfoTrackKinds(const std::string& cueFile, std::string* output = nullptr) {
    const std::string out =
        copytest::RunTool("cd-info --no-header --no-analyze --cue-file '" + cueFile + "' 2>&1");
    if (output) *output = out;
    std::string kinds;
    // The track lines: "  1: 00:02:00  000000 data  ..." or "... audio ...".
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon > 4 || line.find("leadout") != std::string::npos) continue;
        if (line.find(" audio ") != std::string::npos) kinds += 'a';
        else if (line.find(" data ") != std::string::npos) kinds += 'd';
    }
    return kinds;
}

// The disc of the drive at 0:target:lun as a reader sees it once loaded
// again: its layout (ReadTocRecord's result in `result`).
inline DiscLayoutRecord ReadLayoutOf(int target, int lun, int* result) {
    LoadDisc(0, target, lun, 0);
    for (int i = 0; i < 20 && TestUnitReady(0, target, lun, 0) != 1; ++i) sleepMs(100);
    DiscLayoutRecord layout{};
    *result = ReadTocRecord(DiscRecorder{0, target, lun, 0, 0}, layout);
    return layout;
}

// The "defects" key of a disc whose `unreadable` sectors cannot be read.
inline std::string UnreadableSectors(const std::vector<int>& unreadable) {
    if (unreadable.empty()) return "";
    std::string defects = R"(, "defects": {"unreadable": [)";
    for (size_t i = 0; i < unreadable.size(); ++i) defects += (i ? "," : "") + std::to_string(unreadable[i]);
    return defects + "]}";
}

// The bus file up to the reader at 0:1 holding `image` (with `defects`); the
// recorders follow.
inline std::string ReaderDevice(const std::string& image, const std::string& defects) {
    return R"({"adapters": [{"name": "Bus", "devices": [
            {"target": 1, "lun": 0, "kind": "cd-reader", "spinUpMs": 0,
             "medium": {"type": "cd-rom", "image": ")" +
           image + "\"" + defects + "}},";
}

// The QApplication of a test binary's suites (`name` its argv[0]) when there
// is none yet (nullptr otherwise); the user-interface thread marked.
inline QApplication* StartTestApplication(const char* name) {
    static std::string program = name;
    static int argc = 1;
    static char* argv[] = {program.data(), nullptr};
    QApplication* made = QApplication::instance() ? nullptr : new QApplication(argc, argv);
    MarkUiThread();
    return made;
}

// A folder of pressed discs' files made by tools, kept for a whole suite.
class SourceFolder {
public:
    std::string Path(const std::string& name) const { return folder_.path() + "/" + name; }

protected:
    // A command run in the folder.
    void Make(const std::string& command) {
        const std::string line = "cd '" + folder_.path() + "' && " + command;
        ASSERT_EQ(std::system(line.c_str()), 0) << line;
    }
    // `sectors` of a tone of `pitch` Hz as raw CD audio (sox).
    void Tone(const std::string& file, int sectors, int pitch) {
        Make("sox -D -r 44100 -c 2 -n -b 16 -e signed-integer -L " + file + " synth " + std::to_string(sectors * 588) +
             "s sine " + std::to_string(pitch) + " gain -6");
    }
    // "audio.cue": the tones a1.raw and a2.raw as tracks 1 and 2.
    void AudioCue() {
        std::ofstream(Path("audio.cue")) << "FILE \"a1.raw\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                            "FILE \"a2.raw\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
    }
    // "mixed.cue": data.iso as track 1, then a1.raw after a two-second pregap
    // and a2.raw.
    void MixedCue() {
        std::ofstream(Path("mixed.cue")) << "FILE \"data.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                                            "FILE \"a1.raw\" BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n"
                                            "    INDEX 01 00:00:00\n"
                                            "FILE \"a2.raw\" BINARY\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n";
    }

private:
    bustest::ScratchFolder folder_;
};

// A copy program's window (Form, a TForm_CopyWizard) started on a bus; the
// suite's pressed discs (Sources, a SourceFolder) made once.
template <class Form, class Sources>
class CopyProgramTest : public ::testing::Test {
protected:
    // The application of the suite (`name` its argv[0]) and the program's
    // catalogue, whose first use reports the rows no language file beside the
    // test translates (the scripts' answers look texts up); then the discs.
    static void StartSuite(const char* name, void (*initMessages)()) {
        if (QApplication* made = StartTestApplication(name)) app_.reset(made);
        initMessages();
        {
            ScopedMessageBoxRecorder first;
            GetMessageText(1);
        }
        sources_ = std::make_unique<Sources>();
    }
    // The discs gone, then the application.
    static void TearDownTestSuite() {
        sources_.reset();
        app_.reset();
    }

    // The bus of `json`, the program's catalogue, its seams and the window
    // (`beforeShow` runs just before it is shown), started; its temporary
    // folder under the bus's.
    void StartWindow(const std::string& json, void (*initMessages)(), const std::function<void()>& beforeShow = {}) {
        bus_ = std::make_unique<bustest::BoundBus>(json);
        if (::testing::Test::HasFatalFailure()) return;
        dir_ = fs::path(bus_->folder());
        initMessages();
        e2etest::InstallProgramSeams<Form>(*bus_, registry_, boxes_);
        form_ = std::make_unique<Form>();
        form_->SetSaveFileChooser([this] { return saveAs_; });
        form_->SetOpenFileChooser([this] { return openPath_; });
        if (beforeShow) beforeShow();
        e2etest::ShowUntilStarted(*form_, boxes_);
        if (::testing::Test::HasFatalFailure()) return;
        fs::create_directories(dir_ / "temp");
        form_->Label_TempFile->setText(QString::fromStdString((dir_ / "temp").string() + "/"));
    }

    void TearDown() override {
        if (form_) {
            form_->close();
            form_.reset();
        }
        e2etest::RemoveProgramSeams<Form>();
        bus_.reset();
    }

    void PressStart() {
        ASSERT_TRUE(form_->BTN_Start->isEnabled());
        form_->BTN_Start->click();
    }

    // The job succeeded: message 169 last, the window idle on "Select Drive".
    void ExpectSuccess() {
        EXPECT_EQ(form_->LastResult(), 1) << ::testing::PrintToString(boxes_.Texts());
        ASSERT_FALSE(boxes_.shown.empty());
        EXPECT_EQ(boxes_.shown.back().text, GetMessageText(169));
        EXPECT_EQ(form_->CurrentPage(), Form::PAGE_DRIVE);
        EXPECT_FALSE(form_->Busy());
    }

    // Files left in the temporary folder.
    size_t TempFiles() const {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(dir_ / "temp")) (void)e, ++n;
        return n;
    }
    std::string P(const std::string& name) const { return (dir_ / name).string(); }

    // A window grabbed into the artifacts as `file`.png.
    static void SaveGrab(QWidget& w, const std::string& file) {
        fs::create_directories(VANDREL_ARTIFACT_DIR);
        w.grab().save(QString::fromStdString(std::string(VANDREL_ARTIFACT_DIR) + "/" + file + ".png"));
    }

    // A blank CD-R kept in `file` put into the recorder at 0:target:lun.
    void InsertBlankCdr(const std::string& file, int target = 2, int lun = 0) {
        std::lock_guard<std::mutex> lock((**bus_).mutex());
        vbus::MediumConfig medium;
        medium.type = vbus::MediumType::CdR;
        medium.file = (dir_ / file).string();
        std::string error;
        ASSERT_TRUE((**bus_).drive(0, target, lun)->insert(medium, &error)) << error;
    }

    static inline std::unique_ptr<QApplication> app_;
    static inline std::unique_ptr<Sources> sources_;
    std::unique_ptr<bustest::BoundBus> bus_;
    fs::path dir_;
    e2etest::ScriptedBoxes boxes_;
    MemoryRegistryStore registry_;
    std::unique_ptr<Form> form_;
    std::string saveAs_, openPath_;
};

}  // namespace copyprogram
