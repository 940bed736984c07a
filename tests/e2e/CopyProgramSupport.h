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

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <initializer_list>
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
#include "Lib_aspi.h"
#include "Lib_aspi_read.h"
#include "Lib_copysource.h"
#include "Registry.h"
#include "AppSeams.h"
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

// A provider in front of the bus that answers the recorders' claims as the
// real-drive provider does: granted, or refused because the disc is mounted
// (naming the device). It counts the claims, the releases and the WRITEs.
class ClaimingProvider {
public:
    enum class Answer { Grant, RefuseMounted };
    explicit ClaimingProvider(bustest::BoundBus& bus) : bus_(bus) {
        const vbus::EntryPoints entry = vbus::bindEntryPoints(*bus_);
        forward_ = entry.sendCommand;
        current_ = this;
        BindAspiProvider(entry.getSupportInfo, &Send);
    }
    ~ClaimingProvider() {
        const vbus::EntryPoints entry = vbus::bindEntryPoints(*bus_);
        BindAspiProvider(entry.getSupportInfo, entry.sendCommand);
        current_ = nullptr;
    }
    Answer answer = Answer::Grant;
    // Written by the claims (user-interface thread) and by every command
    // (any thread); read by the test after the job.
    std::atomic<int> claims{0}, releases{0}, writes{0}, writesAtClaim{-1}, writesAtRelease{-1};

private:
    static uint32_t Send(void* request) {
        ClaimingProvider& self = *current_;
        auto* bytes = static_cast<uint8_t*>(request);
        if (bytes[0] == ASPI_CMD_CLAIM) {
            auto* c = static_cast<AspiClaimRequest*>(request);
            uint8_t status = ASPI_STATUS_DONE;
            if (c->flags & ASPI_CLAIM_FOR_JOB) {
                ++self.claims;
                self.writesAtClaim.store(self.writes.load());
                if (self.answer == Answer::RefuseMounted) {
                    c->error = EBUSY;
                    std::strcpy(c->device, "/dev/sr1");
                    status = ASPI_STATUS_ERROR;
                }
            } else {
                ++self.releases;
                self.writesAtRelease.store(self.writes.load());
            }
            std::atomic_ref<uint8_t>(c->status).store(status, std::memory_order_release);
            return status;
        }
        if (bytes[0] == ASPI_CMD_EXEC_SCSI) {
            const uint8_t op = static_cast<AspiExecRequest*>(request)->cdb[0];
            if (op == 0x2A || op == 0xAA) ++self.writes;
        }
        return self.forward_(request);
    }
    static inline ClaimingProvider* current_ = nullptr;
    bustest::BoundBus& bus_;
    SendASPI32CommandFn forward_ = nullptr;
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

    // Abort pressed (the script answering 176) at the first window message
    // after a pass on the recorder at 0:target ended, while the job waits for
    // the recorder before its next pass. Every pass ends on the recorder with
    // SYNCHRONIZE CACHE and, after waiting for it, its write parameters set
    // again; the next pass starts only after another wait.
    void AbortBetweenPasses(int target) {
        size_t syncs = 0, selectsAtSync = 0;
        abortWhen_ = [this, target, syncs, selectsAtSync]() mutable {
            const size_t nowSyncs = CommandsTo(target, {0x35}), nowSelects = CommandsTo(target, {0x55});
            if (nowSyncs > syncs) {
                syncs = nowSyncs;
                selectsAtSync = nowSelects;
                return false;
            }
            return syncs > 0 && nowSelects > selectsAtSync;
        };
        SetMessagePump([this, target] {
            QApplication::processEvents();
            if (!abortWhen_ || !abortWhen_()) return;
            abortWhen_ = nullptr;
            writesAtAbort_ = CommandsTo(target, {0x2A, 0xAA});
            form_->BTN_Abort->click();
        });
    }
    // The commands of these opcodes the recorder at 0:target received.
    size_t CommandsTo(int target, std::initializer_list<uint8_t> opcodes) const {
        size_t n = 0;
        for (uint8_t op : opcodes)
            for (const vbus::LogEntry& e : (**bus_).logOf(op)) n += e.target == target;
        return n;
    }
    // After a job aborted between its passes: Abort asked (176) and pressed,
    // the job's error message last, and no WRITE to the recorder after it.
    void ExpectAbortedBetweenPasses(int target) {
        EXPECT_FALSE(abortWhen_) << "the job never waited between two passes";
        EXPECT_EQ(form_->LastResult(), 0);
        const std::vector<std::string> texts = boxes_.Texts();
        EXPECT_NE(std::find(texts.begin(), texts.end(), GetMessageText(176)), texts.end())
            << ::testing::PrintToString(texts);
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.back(), GetMessageText(170)) << ::testing::PrintToString(texts);
        EXPECT_EQ(CommandsTo(target, {0x2A, 0xAA}), writesAtAbort_) << "written after the abort";
        EXPECT_FALSE(form_->Busy());
    }

    // The job claimed its recorder once and let it go at its end, whatever
    // its passes. Granted: every WRITE between the two. Refused (the disc
    // mounted): the box naming the device and the reason, message 170 last,
    // nothing written.
    void ExpectClaimedOnce(const ClaimingProvider& claims, bool refused) {
        EXPECT_EQ(claims.claims.load(), 1);
        EXPECT_EQ(claims.releases.load(), 1);
        const std::vector<std::string> texts = boxes_.Texts();
        ASSERT_FALSE(texts.empty());
        if (refused) {
            EXPECT_EQ(form_->LastResult(), 0);
            EXPECT_EQ(texts.back(), GetMessageText(170));
            const bool named = std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
                return t.find("/dev/sr1") != std::string::npos && t.find("mounted") != std::string::npos;
            });
            EXPECT_TRUE(named) << ::testing::PrintToString(texts);
            EXPECT_EQ(claims.writes.load(), 0) << "written without the claim";
        } else {
            EXPECT_EQ(form_->LastResult(), 1) << ::testing::PrintToString(texts);
            EXPECT_EQ(texts.back(), GetMessageText(169));
            EXPECT_GT(claims.writes.load(), 0);
            EXPECT_EQ(claims.writesAtClaim.load(), 0) << "written before the claim";
            EXPECT_EQ(claims.writesAtRelease.load(), claims.writes.load()) << "written after the release";
        }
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
    std::function<bool()> abortWhen_;
    size_t writesAtAbort_ = 0;
};

}  // namespace copyprogram
