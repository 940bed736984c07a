#include <QProcess>
#include <QProcessEnvironment>
#include <functional>
#include <map>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include <QTabWidget>

#include "Launchdeck_instance.h"
#include "Launchdeck_main.h"
#include "LaunchdeckTestSupport.h"

using namespace launchtest;

namespace {

// The launcher's environment with its socket in `runtime` as XDG_RUNTIME_DIR;
// with an empty `runtime`, without XDG_RUNTIME_DIR and with `temp` as TMPDIR.
QProcessEnvironment launcherEnvironment(const fs::path& runtime, const fs::path& temp = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (runtime.empty()) {
        env.remove("XDG_RUNTIME_DIR");
        env.insert("TMPDIR", QString::fromStdString(temp.string()));
    } else {
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
    }
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

// Sets (or, with nullptr, removes) an environment variable of this process
// for the life of the object.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        had_ = std::getenv(name) != nullptr;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedVariable() {
        if (had_) setenv(name_.c_str(), old_.c_str(), 1);
        else unsetenv(name_.c_str());
    }

private:
    std::string name_, old_;
    bool had_ = false;
};

int runSecondLauncher(const QProcessEnvironment& env, const QStringList& arguments);

// Runs the built launcher with the socket folder of the test; waits for it to
// end while this process answers on its socket. The exit code, or -1.
int runSecondLauncher(const fs::path& runtime, const QStringList& arguments = {}) {
    return runSecondLauncher(launcherEnvironment(runtime), arguments);
}

int runSecondLauncher(const QProcessEnvironment& env, const QStringList& arguments) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(VANDREL_BIN_DIR "/Launchdeck", arguments);
    if (!process.waitForStarted(10000)) return -1;
    QElapsedTimer limit;
    limit.start();
    while (process.state() != QProcess::NotRunning && limit.elapsed() < 30000) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        process.waitForFinished(10);
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

}  // namespace

class InstanceTest : public LaunchdeckTest {};

TEST_F(InstanceTest, ASecondStartShowsTheFirstWindowAndEndsWithZero) {
    fs::path runtime = root_ / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms(0700));
    SingleInstance first(QString::fromStdString((runtime / "vandrel-launchdeck").string()));
    ASSERT_TRUE(first.listen());
    launchdeck::TForm_Main form;
    first.setShowRequested([&form] { form.RestoreToFront(); });
    form.show();
    form.hide();

    EXPECT_EQ(runSecondLauncher(runtime, {"/dvd"}), 0);
    QApplication::processEvents();
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.PageControl->currentWidget(), form.Page_CD) << "the first keeps its page";

    // Once more, after a minimise.
    form.showMinimized();
    EXPECT_EQ(runSecondLauncher(runtime), 0);
    QApplication::processEvents();
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.isMinimized());
}

// With a runtime folder the socket is there; without one, in a folder of the
// temporary folder that only this user may enter, never at a name of its own
// in the shared temporary folder.
TEST_F(InstanceTest, TwoLauncherProcessesGiveOneRunningLauncher) {
    const fs::path temp = root_ / "tmp";
    const std::string privateFolder = "vandrel-launchdeck-" + std::to_string(getuid());
    const struct {
        const char* what;
        fs::path runtime;
        fs::path socket;
    } cases[] = {
        {"runtime folder", root_ / "runtime", root_ / "runtime" / "vandrel-launchdeck"},
        {"no runtime folder", {}, temp / privateFolder / "vandrel-launchdeck"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(temp);
        fs::create_directories(temp);
        if (!c.runtime.empty()) fs::create_directories(c.runtime);
        const QProcessEnvironment env = launcherEnvironment(c.runtime, temp);
        QProcess first;
        first.setProcessEnvironment(env);
        first.start(VANDREL_BIN_DIR "/Launchdeck", {});
        ASSERT_TRUE(first.waitForStarted(10000));
        QElapsedTimer limit;
        limit.start();
        while (!fs::exists(c.socket) && limit.elapsed() < 30000) QThread::msleep(20);
        EXPECT_TRUE(fs::is_socket(c.socket));

        EXPECT_EQ(runSecondLauncher(env, {}), 0);
        EXPECT_EQ(first.state(), QProcess::Running);
        first.terminate();
        if (!first.waitForFinished(10000)) {
            first.kill();
            first.waitForFinished();
        }
        if (c.runtime.empty()) {
            // The shared folder holds the private folder and nothing else of the
            // launcher's (Qt keeps a private runtime folder of its own there).
            std::vector<std::string> names;
            for (const auto& entry : fs::directory_iterator(temp)) {
                const std::string name = entry.path().filename().string();
                if (name.find("launchdeck") != std::string::npos) names.push_back(name);
                EXPECT_FALSE(fs::is_socket(entry.symlink_status())) << name;
            }
            EXPECT_EQ(names, std::vector<std::string>{privateFolder});
            struct stat st {};
            ASSERT_EQ(::lstat((temp / privateFolder).c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            EXPECT_EQ(st.st_uid, getuid());
        }
    }
}

// The private folder is made when missing and used only when it is a folder of
// this user's that nobody else may enter; whatever else stands at its name is
// left alone and the launcher has no socket.
TEST_F(InstanceTest, WithoutARuntimeFolderTheSocketFolderIsCheckedBeforeUse) {
    const fs::path temp = root_ / "tmp";
    const fs::path folder = temp / ("vandrel-launchdeck-" + std::to_string(getuid()));
    const auto makeFolder = [](const fs::path& path, fs::perms mode) {
        fs::create_directories(path);
        fs::permissions(path, mode);
    };
    const struct {
        const char* what;
        std::function<void(const fs::path& folder)> arrange;
        bool usable;
    } cases[] = {
        {"missing", [](const fs::path&) {}, true},
        {"private", [&](const fs::path& f) { makeFolder(f, fs::perms(0700)); }, true},
        {"open to others", [&](const fs::path& f) { makeFolder(f, fs::perms(0755)); }, false},
        {"writable by all", [&](const fs::path& f) { makeFolder(f, fs::perms(01777)); }, false},
        {"a link to a private folder",
         [&](const fs::path& f) {
             makeFolder(f.parent_path() / "elsewhere", fs::perms(0700));
             fs::create_directory_symlink(f.parent_path() / "elsewhere", f);
         },
         false},
        {"a file", [](const fs::path& f) { std::ofstream(f) << "x"; }, false},
        {"another user's",
         [&](const fs::path& f) {
             makeFolder(f, fs::perms(0700));
             if (getuid() == 0) {
                 ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
             }
         },
         false},
    };
    ScopedVariable noRuntime("XDG_RUNTIME_DIR", nullptr);
    ScopedVariable tmpdir("TMPDIR", temp.c_str());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "another user's" && getuid() != 0) continue;  // only root can give a folder away
        fs::remove_all(temp);
        fs::create_directories(temp);
        c.arrange(folder);
        const std::string path = LaunchdeckSocketPath().toStdString();
        if (!c.usable) {
            EXPECT_EQ(path, "");
            SingleInstance none{QString::fromStdString(path)};
            EXPECT_FALSE(none.askRunningToShow(100));
            EXPECT_FALSE(none.listen());
            continue;
        }
        EXPECT_EQ(path, (folder / "vandrel-launchdeck").string());
        struct stat st {};
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(st.st_uid, getuid());
    }
}

TEST_F(InstanceTest, AStaleSocketIsReplaced) {
    fs::path runtime = root_ / "runtime";
    fs::create_directories(runtime);
    const std::string path = (runtime / "vandrel-launchdeck").string();
    // A socket left by a launcher that ended without removing it.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
    ASSERT_TRUE(fs::exists(path));

    SingleInstance late(QString::fromStdString(path));
    EXPECT_FALSE(late.askRunningToShow(500));
    ASSERT_TRUE(late.listen());
    bool shown = false;
    late.setShowRequested([&shown] { shown = true; });
    EXPECT_EQ(runSecondLauncher(runtime), 0);
    EXPECT_TRUE(shown);
}

namespace {

// Runs a script of this folder under xvfb-run (a 1024 x 768 screen) with the
// built launcher, the runtime folder and `more` as its arguments; the facts it
// printed as NAME=number lines, and its whole output in `out`.
std::map<std::string, int> runUnderX(const char* script, const fs::path& runtime, const QStringList& more,
                                     std::string& out) {
    QProcess run;
    // The first display number tried differs between test processes, so that
    // two X tests run side by side do not race for one.
    const QString display = QString::number(100 + getpid() % 800);
    run.start("xvfb-run", QStringList{"-a", "-n", display, "-s", "-screen 0 1024x768x24",
                                      QString(VANDREL_SOURCE_DIR "/tests/launchdeck/") + script,
                                      VANDREL_BIN_DIR "/Launchdeck", QString::fromStdString(runtime.string())} +
                              more);
    std::map<std::string, int> facts;
    if (!run.waitForFinished(180000)) {
        run.kill();
        run.waitForFinished();
        out = "the script did not end";
        return facts;
    }
    const QString text = QString::fromLocal8Bit(run.readAllStandardOutput());
    out = text.toStdString() + QString::fromLocal8Bit(run.readAllStandardError()).toStdString();
    for (const QString& line : text.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        bool ok = false;
        if (eq > 0) {
            int value = line.mid(eq + 1).toInt(&ok);
            if (ok) facts[line.left(eq).toStdString()] = value;
        }
    }
    return facts;
}

}  // namespace

// Under a real X server: two starts give one window, at the top right corner.
TEST_F(InstanceTest, TwoStartsUnderXGiveOneWindowAtTheTopRight) {
    if (QProcess::execute("sh", {"-c", "command -v xvfb-run && command -v xdotool"}) != 0)
        GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    fs::path runtime = root_ / "runtime";
    fs::create_directories(runtime);
    std::string out;
    std::map<std::string, int> facts = runUnderX("two_starts_x11.sh", runtime, {}, out);
    SCOPED_TRACE(out);
    EXPECT_EQ(facts.count("second") ? facts["second"] : -1, 0);
    EXPECT_EQ(facts.count("windows") ? facts["windows"] : -1, 1);
    ASSERT_TRUE(facts.count("X") && facts.count("WIDTH"));
    EXPECT_EQ(facts["X"] + facts["WIDTH"], 1024);
    EXPECT_EQ(facts["Y"], 0);
}

// Under a real X server with a system tray host (trayer): the launcher's icon
// sits in the tray whether the host or the launcher started first, and a right
// click on it opens the tray menu where the click was.
TEST_F(InstanceTest, UnderATrayHostARightClickOnTheIconOpensTheTrayMenu) {
    if (QProcess::execute("sh", {"-c", "command -v xvfb-run && command -v xdotool && command -v xwininfo"}) != 0)
        GTEST_SKIP() << "xvfb-run, xdotool or xwininfo is not installed";
    if (QProcess::execute("sh", {"-c", "command -v trayer"}) != 0)
        GTEST_SKIP() << "no tray host can start: trayer is not installed (scripts/install-deps installs it)";
    for (const char* order : {"host-first", "launcher-first"}) {
        SCOPED_TRACE(order);
        const fs::path runtime = root_ / "runtime" / order;
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms(0700));
        std::string out;
        std::map<std::string, int> facts = runUnderX("tray_menu_x11.sh", runtime, {order}, out);
        SCOPED_TRACE(out);
        ASSERT_TRUE(facts.count("host")) << "the X server did not run the script";
        if (facts["host"] != 1) GTEST_SKIP() << "the tray host (trayer) did not start";
        EXPECT_EQ(facts["embedded"], 1) << "the icon is not in the tray";
        EXPECT_EQ(facts["before"], 0) << "a menu was open before the click";
        EXPECT_EQ(facts["menus"], 1) << "the right click opened no menu";
        ASSERT_TRUE(facts.count("MENUX") && facts.count("CLICKX"));
        EXPECT_EQ(facts["MENUX"], facts["CLICKX"]);
        EXPECT_EQ(facts["MENUY"], facts["CLICKY"]);
    }
}
