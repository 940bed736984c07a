#include "ShellOpen.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <thread>

extern char** environ;

namespace {

std::mutex gOpenerMutex;
std::string gOpener = "xdg-open";  // guarded by gOpenerMutex

}  // namespace

void SetDesktopOpenerForTests(const std::string& program) {
    std::lock_guard<std::mutex> lock(gOpenerMutex);
    gOpener = program.empty() ? "xdg-open" : program;
}

std::vector<std::string> DesktopOpenArguments(const std::string& file) {
    std::lock_guard<std::mutex> lock(gOpenerMutex);
    return {gOpener, !file.empty() && file[0] == '-' ? "./" + file : file};
}

int OpenWithDesktop(const std::string& file) {
    std::vector<std::string> args = DesktopOpenArguments(file);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (rc != 0) return rc;
    // The opener hands the file to the desktop and ends; reap it so that no
    // zombie stays behind in a long-running program.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return 0;
}
