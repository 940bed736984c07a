#include <QProcess>
#include <QProcessEnvironment>
#include <map>
#include <sys/socket.h>
#include <sys/un.h>

#include <QTabWidget>

#include "Launchdeck_instance.h"
#include "Launchdeck_main.h"
#include "LaunchdeckTestSupport.h"

using namespace launchtest;

namespace {

// Runs the built launcher with the socket folder of the test; waits for it to
// end while this process answers on its socket. The exit code, or -1.
int runSecondLauncher(const fs::path& runtime, const QStringList& arguments = {}) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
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

TEST_F(InstanceTest, TwoLauncherProcessesGiveOneRunningLauncher) {
    fs::path runtime = root_ / "runtime";
    fs::create_directories(runtime);
    QProcess first;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    first.setProcessEnvironment(env);
    first.start(VANDREL_BIN_DIR "/Launchdeck", {});
    ASSERT_TRUE(first.waitForStarted(10000));
    QElapsedTimer limit;
    limit.start();
    while (!fs::exists(runtime / "vandrel-launchdeck") && limit.elapsed() < 30000) QThread::msleep(20);
    ASSERT_TRUE(fs::exists(runtime / "vandrel-launchdeck"));

    EXPECT_EQ(runSecondLauncher(runtime), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
    first.terminate();
    if (!first.waitForFinished(10000)) {
        first.kill();
        first.waitForFinished();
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

// Under a real X server: two starts give one window, at the top right corner.
TEST_F(InstanceTest, TwoStartsUnderXGiveOneWindowAtTheTopRight) {
    if (QProcess::execute("sh", {"-c", "command -v xvfb-run && command -v xdotool"}) != 0)
        GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    fs::path runtime = root_ / "runtime";
    fs::create_directories(runtime);
    QProcess run;
    run.start("xvfb-run", {"-a", "-s", "-screen 0 1024x768x24", VANDREL_SOURCE_DIR "/tests/launchdeck/two_starts_x11.sh",
                           VANDREL_BIN_DIR "/Launchdeck", QString::fromStdString(runtime.string())});
    ASSERT_TRUE(run.waitForFinished(120000));
    const QString out = QString::fromLocal8Bit(run.readAllStandardOutput());
    SCOPED_TRACE(out.toStdString() + QString::fromLocal8Bit(run.readAllStandardError()).toStdString());
    std::map<std::string, int> facts;
    for (const QString& line : out.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        bool ok = false;
        if (eq > 0) {
            int value = line.mid(eq + 1).toInt(&ok);
            if (ok) facts[line.left(eq).toStdString()] = value;
        }
    }
    EXPECT_EQ(facts.count("second") ? facts["second"] : -1, 0);
    EXPECT_EQ(facts.count("windows") ? facts["windows"] : -1, 1);
    ASSERT_TRUE(facts.count("X") && facts.count("WIDTH"));
    EXPECT_EQ(facts["X"] + facts["WIDTH"], 1024);
    EXPECT_EQ(facts["Y"], 0);
}
