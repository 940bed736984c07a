// Whole-program runs as a new user makes them: the bus a new user has (the
// default bus file the disc tool makes, discs put in with the disc tool),
// either bound in process in virtual time or read from its file by the
// program's own ASPI loader and the provider library of the build in real
// time (real threads, the real clock); the job under a deadline that names
// what the windows show and presses Abort; the discs exported by the disc tool
// for outside tools to check.
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "BusTestSupport.h"
#include "E2eTestSupport.h"
#include "Lib_aspi.h"
#include "Lib_cachereader.h"
#include "TimeSeam.h"

namespace e2etest {

// How a run keeps time: the bus bound in process with the engine in virtual
// time, or the program's own provider on the bus file with the real clock.
enum class Clock { Virtual, Real };

inline const char* ClockName(Clock clock) { return clock == Clock::Real ? "RealTime" : "VirtualTime"; }
inline void PrintTo(Clock clock, std::ostream* out) { *out << ClockName(clock); }

struct ProgramOutput {
    int status = -1;     // the exit status; -1 when it did not exit normally
    std::string output;  // standard output and error together
};

// Runs a program (argv[0] a path) with `env` added to the test's environment;
// no shell, so paths need no quoting.
inline ProgramOutput RunProgram(const std::vector<std::string>& argv,
                                const std::vector<std::pair<std::string, std::string>>& env = {}) {
    ProgramOutput result;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return result;
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Later entries win for getenv in the child: the added ones come last.
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, size_t(n));
    ::close(pipeFds[0]);
    if (spawned != 0) {
        result.output += "cannot start " + argv[0];
        return result;
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}

// Runs a tool found on PATH through the shell's search (`sh -c 'exec "$@"'`).
inline ProgramOutput RunTool(const std::vector<std::string>& argv) {
    std::vector<std::string> shell = {"/bin/sh", "-c", "exec \"$@\"", "sh"};
    shell.insert(shell.end(), argv.begin(), argv.end());
    return RunProgram(shell);
}

// The texts of every visible window, for a failure message: title, labels,
// group captions, status panels and gauges.
inline std::string WindowTexts() {
    std::ostringstream out;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        out << "[" << top->objectName().toStdString() << "] " << top->windowTitle().toStdString() << "\n";
        for (QWidget* w : top->findChildren<QWidget*>()) {
            if (!w->isVisibleTo(top)) continue;
            std::string text;
            if (auto* label = qobject_cast<QLabel*>(w)) text = label->text().toStdString();
            else if (auto* group = qobject_cast<QGroupBox*>(w)) text = group->title().toStdString();
            else if (auto* combo = qobject_cast<QComboBox*>(w)) text = combo->currentText().toStdString();
            else if (auto* bar = qobject_cast<QProgressBar*>(w))
                text = std::to_string(bar->value()) + " of " + std::to_string(bar->maximum());
            else if (auto* status = qobject_cast<QStatusBar*>(w)) text = status->currentMessage().toStdString();
            if (!text.empty()) out << "  " << w->objectName().toStdString() << ": " << text << "\n";
        }
    }
    return out.str();
}

// Presses the first visible, enabled "BTN_Abort" of any window.
inline bool PressAbort() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        for (QPushButton* b : top->findChildren<QPushButton*>(QStringLiteral("BTN_Abort"))) {
            if (b->isVisibleTo(top) && b->isEnabled()) {
                b->click();
                return true;
            }
        }
    }
    return false;
}

// Whether the provider library in `folder` is loaded into this process.
inline bool ProviderLoaded(const std::string& folder) {
    std::ifstream maps("/proc/self/maps");
    const std::string provider = folder + "/libVandrelASPI.so";
    for (std::string line; std::getline(maps, line);)
        if (line.size() >= provider.size() && line.compare(line.size() - provider.size(), provider.size(), provider) == 0)
            return true;
    return false;
}

// Lets the windows run until `done` holds, at most `ms`; whether it held.
inline bool RunUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() >= ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// A job that must end within `seconds`: past that the test fails naming what
// the windows show (the step the job is in) and Abort is pressed (a box asking
// to abort is answered by the test's script). A job that still has not ended
// a minute later stops the test program with the same texts, so that a job
// that ignores Abort cannot hold the test until the test runner's limit.
class JobDeadline {
public:
    JobDeadline(std::string job, int seconds) : job_(std::move(job)), seconds_(seconds) {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Expire(); });
        timer_.start(seconds_ * 1000);
        watchdog_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (ended_cv_.wait_for(lock, std::chrono::seconds(seconds_ + kGraceSeconds), [this] { return ended_; }))
                return;
            std::fprintf(stderr, "%s: not ended %d s after its deadline of %d s, Abort or not; stopped.\n%s\n",
                         job_.c_str(), kGraceSeconds, seconds_, shown_.c_str());
            std::fflush(stderr);
            std::_Exit(3);
        });
    }
    ~JobDeadline() {
        timer_.stop();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ended_ = true;
        }
        ended_cv_.notify_all();
        watchdog_.join();
    }
    JobDeadline(const JobDeadline&) = delete;
    JobDeadline& operator=(const JobDeadline&) = delete;

    bool Expired() const { return expired_; }

private:
    static constexpr int kGraceSeconds = 60;

    void Expire() {
        expired_ = true;
        const std::string shown = WindowTexts();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            shown_ = shown;
        }
        ADD_FAILURE() << job_ << " has not ended within " << seconds_ << " s; the windows show:\n" << shown;
        if (!PressAbort()) ADD_FAILURE() << "no Abort button to press";
    }

    std::string job_;
    int seconds_;
    QTimer timer_;
    bool expired_ = false;
    std::mutex mutex_;
    std::condition_variable ended_cv_;
    bool ended_ = false;   // guarded by mutex_: written by the destructor, read by the watchdog
    std::string shown_;    // guarded by mutex_: written by Expire, read by the watchdog
    std::thread watchdog_;
};

// The drives of the default bus: a CD recorder holding a blank CD-R, a DVD
// recorder holding a blank DVD-R, and an empty DVD reader.
inline const char* const kCdRecorder = "0:0:0";
inline const char* const kDvdRecorder = "0:1:0";
inline const char* const kReader = "0:2:0";

// The bus of a new user in a scratch folder: the default bus file, made by
// the disc tool, with discs put in and taken out by the disc tool.
class ProgramBus {
public:
    explicit ProgramBus(Clock clock) : clock_(clock), path_(scratch_.path() + "/bus.json") { Tool({"list"}); }
    // The bus file `path` that another process made and uses, in real time:
    // a program of this process shares it as a program started on its own
    // does (the scratch folder holds only its provider).
    explicit ProgramBus(const std::string& path) : clock_(Clock::Real), path_(path) {}
    ~ProgramBus() { Release(); }
    ProgramBus(const ProgramBus&) = delete;
    ProgramBus& operator=(const ProgramBus&) = delete;

    Clock clock() const { return clock_; }
    const std::string& path() const { return path_; }
    // The folder of the provider library the last program installed in real
    // time loads.
    const std::string& providerFolder() const { return provider_; }
    const std::string& folder() const { return scratch_.path(); }
    std::string Path(const std::string& name) const { return scratch_.path() + "/" + name; }

    // The disc tool on this bus: its output; a failure unless it ends with 0.
    std::string Tool(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {std::string(VANDREL_BIN_DIR) + "/VandrelDisc"};
        argv.insert(argv.end(), args.begin(), args.end());
        const ProgramOutput r = RunProgram(argv, {{"VANDREL_BUS", path_}, {"VANDREL_REAL_DRIVES", "0"}});
        std::string line;
        for (const std::string& a : args) line += " " + a;
        EXPECT_EQ(r.status, 0) << "VandrelDisc" << line << "\n" << r.output;
        return r.output;
    }
    // A disc exported by the disc tool into the scratch folder (iso, bincue
    // or toc; the name's .bin beside a .cue or .toc): its path.
    std::string Export(const std::string& address, const std::string& format, const std::string& name) {
        Tool({"export", address, format, Path(name)});
        return Path(name);
    }

    // A key of the device at adapter 0, `target` set in the bus file before the
    // program starts (a drive of another kind than the default bus has).
    void SetDeviceKey(int target, const std::string& key, const nlohmann::json& value) {
        std::ifstream in(path_);
        nlohmann::json bus = nlohmann::json::parse(in, nullptr, false);
        in.close();
        ASSERT_FALSE(bus.is_discarded()) << path_;
        bool found = false;
        for (nlohmann::json& device : bus["adapters"][0]["devices"])
            if (device.value("target", -1) == target) device[key] = value, found = true;
        ASSERT_TRUE(found) << "no device at target " << target << " in " << path_;
        std::ofstream(path_) << bus.dump(2) << "\n";
    }

    // The window's seams on this bus (Window: the program's main window class):
    // in virtual time the bus file's bus bound in process; in real time the
    // program's own loader, which loads the provider library of the build and
    // reads the bus file named by VANDREL_BUS.
    template <class Window>
    void Install(RegistryStore& registry, MessageBoxService& boxes) {
        if (clock_ == Clock::Virtual) {
            std::ifstream in(path_);
            std::stringstream json;
            json << in.rdbuf();
            bound_ = std::make_unique<bustest::BoundBus>(json.str(), scratch_.path());
            // A virtual millisecond passes at each yield of the reader: the
            // wait for the open-ahead thread gets yields enough for a loaded
            // machine's scheduler.
            SetOpenAheadWaitTriesForTests(2'000'000);
            const int adapters = (**bound_).adapterCount();
            InstallWindowSeams<Window>([adapters] { return adapters; }, scratch_.path(), registry, boxes);
            return;
        }
        useRealTime();
        MarkUiThread();
        ::setenv("VANDREL_BUS", path_.c_str(), 1);
        ::setenv("VANDREL_REAL_DRIVES", "0", 1);
        // A private copy of the build's provider library for each program,
        // loaded from a folder of its own: a provider once loaded stays in the
        // process with the bus it read (its drives, their trays), so each
        // program starts on a fresh one on the bus file, as a program started
        // on its own does, even when the programs share one process.
        provider_ = scratch_.path() + "/provider-" + std::to_string(++providers_);
        std::filesystem::create_directories(provider_);
        std::filesystem::copy_file(std::string(VANDREL_BIN_DIR) + "/libVandrelASPI.so",
                                   provider_ + "/libVandrelASPI.so");
        SetAspiLibraryFolder(provider_);
        InstallWindowSeams<Window>({}, scratch_.path(), registry, boxes);
    }
    // Undoes Install once the window is gone; the discs' files are then final.
    template <class Window>
    void Remove() {
        RemoveProgramSeams<Window>();
        Release();
    }

private:
    void Release() {
        if (bound_) SetOpenAheadWaitTriesForTests(0);
        bound_.reset();
        if (clock_ == Clock::Real) {
            FreeAspiLibrary();
            ::unsetenv("VANDREL_BUS");
            SetAspiLibraryFolder("");
        }
    }

    Clock clock_;
    bustest::ScratchFolder scratch_;
    std::string path_;
    std::unique_ptr<bustest::BoundBus> bound_;
    std::string provider_;
    int providers_ = 0;  // the programs installed in real time so far
};


// A program's default job as a new user runs it, once in virtual time and
// once in real time (the test's parameter). Form is the program's main
// window; the boxes answer every question Yes (Abort's question too) and every
// other box OK unless a test says otherwise.
template <class Form>
class ProgramRunTest : public ::testing::TestWithParam<Clock> {
protected:
    // The application of the test program (`name` its argv[0]) when there is
    // none yet; the user-interface thread marked.
    static void StartApplication(const char* name) {
        static std::string program = name;
        static int argc = 1;
        static char* argv[] = {program.data(), nullptr};
        if (!QApplication::instance()) app_.reset(new QApplication(argc, argv));
        MarkUiThread();
    }
    // The application and the program's catalogue, whose first use reports
    // the rows no language file beside the test translates.
    static void StartSuite(const char* name, void (*initMessages)()) {
        StartApplication(name);
        initMessages();
        ScopedMessageBoxRecorder first;
        GetMessageText(1);
    }
    static void TearDownTestSuite() { app_.reset(); }

    void SetUp() override {
        bus_ = std::make_unique<ProgramBus>(GetParam());
        boxes_.answer = [](const MessageBoxRequest& r) { return (r.flags & 0x0F) == MB_YESNO ? IDYES : IDOK; };
    }
    void TearDown() override {
        if (form_) CloseWindow();
        bus_.reset();
    }

    // A shell command run in the bus's folder (sources made by tools).
    void Make(const std::string& command) {
        const ProgramOutput made = RunProgram({"/bin/sh", "-c", "cd \"$0\" && " + command, bus_->folder()});
        ASSERT_EQ(made.status, 0) << command << "\n" << made.output;
    }

    // The window made on the bus (`beforeShow` runs before it is shown) and
    // shown until its start-up has ended (at most a minute).
    void StartWindow(const std::function<void(Form&)>& beforeShow = {}) {
        bus_->Install<Form>(registry_, boxes_);
        form_ = MakeForm();
        if (beforeShow) beforeShow(*form_);
        form_->show();
        ASSERT_TRUE(RunUntil([this] { return form_->StartupComplete(); }, 60000))
            << ::testing::PrintToString(boxes_.Texts());
        if (GetParam() == Clock::Real) {
            ASSERT_TRUE(ProviderLoaded(bus_->providerFolder())) << "the program runs on the provider library";
        }
    }
    // The window as the program makes it.
    virtual std::unique_ptr<Form> MakeForm() {
        if constexpr (std::is_default_constructible_v<Form>) return std::make_unique<Form>();
        else return nullptr;
    }
    // Waits (at most a minute) until `ready` holds, as a user waits for the
    // window to show a disc; a failure names `what`.
    void WaitUntil(const std::function<bool()>& ready, const std::string& what) {
        ASSERT_TRUE(RunUntil(ready, 60000)) << what << " within a minute; the windows show:\n" << WindowTexts();
    }
    // Every modal window that comes up is given to `answer` (the forms a job
    // asks with, taken as they open).
    void AnswerModals(std::function<void(QWidget*)> answer) { modal_ = std::make_unique<ModalAnswers>(std::move(answer)); }

    // The click that starts the job and returns when it has ended, under a
    // deadline of `seconds`; a job past its deadline is a fatal failure.
    void RunJob(const std::string& job, const std::function<void()>& press, int seconds = kJobSeconds) {
        boxes_.shown.clear();
        JobDeadline deadline(job, seconds);
        press();
        ASSERT_FALSE(deadline.Expired()) << "the boxes: " << ::testing::PrintToString(boxes_.Texts());
    }
    // Start once the window offers it, the options form `optionForm` (the
    // window's member, made when it opens) given as it opens to `choose` and
    // started: the job under its deadline, ended with "Disc copy job
    // successfully !".
    template <class Option>
    void RunWithOptionForm(const std::string& job, Option* const& optionForm,
                           const std::function<void(Option&)>& choose = {}) {
        Form& f = *form_;
        WaitUntil([&f] { return f.BTN_Start->isEnabled(); }, "Start is offered");
        if (::testing::Test::HasFatalFailure()) return;
        AnswerModals([&optionForm, choose](QWidget* w) {
            if (!optionForm || w != optionForm) return;
            if (choose) choose(*optionForm);
            optionForm->BTN_Start->click();
        });
        RunJob(job, [&f] { f.BTN_Start->click(); });
        if (::testing::Test::HasFatalFailure()) return;
        ExpectLastBox(169);
    }
    // The job's last box is message `id`.
    void ExpectLastBox(int id) {
        ASSERT_FALSE(boxes_.shown.empty()) << "no box at the end of the job";
        EXPECT_EQ(boxes_.shown.back().text, GetMessageText(id)) << ::testing::PrintToString(boxes_.Texts());
    }
    // The window closed as a user closes it, and the bus let go: the discs'
    // files are final for the disc tool.
    void CloseWindow() {
        modal_.reset();
        form_->close();
        form_.reset();
        bus_->template Remove<Form>();
    }

    static constexpr int kJobSeconds = 120;
    static inline std::unique_ptr<QApplication> app_;
    std::unique_ptr<ProgramBus> bus_;
    ScriptedBoxes boxes_;
    MemoryRegistryStore registry_;
    std::unique_ptr<Form> form_;
    std::unique_ptr<ModalAnswers> modal_;
};

// The name of a run by its clock.
inline std::string ClockParamName(const ::testing::TestParamInfo<Clock>& info) { return ClockName(info.param); }

// Two files byte for byte (cmp); cmp's words on a difference.
inline void ExpectSameBytes(const std::string& want, const std::string& got) {
    const ProgramOutput r = RunTool({"cmp", want, got});
    std::error_code ec;
    EXPECT_EQ(r.status, 0) << "cmp " << want << " (" << std::filesystem::file_size(want, ec) << " bytes) " << got
                           << " (" << std::filesystem::file_size(got, ec) << " bytes): " << r.output;
}

// cd-info's track list of a .cue: the lines from "CD-ROM Track List" to the
// lead-out's.
inline std::string CdInfoTrackList(const std::string& cue) {
    const std::string out = RunTool({"cd-info", "--no-header", "--no-analyze", "--cue-file", cue}).output;
    const size_t from = out.find("CD-ROM Track List");
    const size_t leadOut = out.find("leadout", from == std::string::npos ? 0 : from);
    if (from == std::string::npos || leadOut == std::string::npos) return out;
    return out.substr(from, out.find('\n', leadOut) - from);
}

// The CD copied into the recorder and its source in the reader, both exported
// by the disc tool as .bin/.cue: the copy's .bin is the source's byte for byte
// (cmp) and cd-info lists the same tracks. cd-info's list of the copy.
inline std::string ExpectCdCopiedWhole(ProgramBus& bus) {
    const std::string source = bus.Export(kReader, "bincue", "source-export.cue");
    const std::string copy = bus.Export(kCdRecorder, "bincue", "copy-export.cue");
    const std::string listed = CdInfoTrackList(copy);
    EXPECT_EQ(listed, CdInfoTrackList(source));
    ExpectSameBytes(bus.Path("source-export.bin"), bus.Path("copy-export.bin"));
    return listed;
}

}  // namespace e2etest
