/*
 * Starts the desktop's opener as a child process and reaps it once it ends. Both entry points
 * spawn it the same way, with the program name read under a mutex. They differ in who waits: one
 * passes the pid to a detached thread at once, the other polls it for a limited time and passes it
 * on only if the opener still runs.
 */
#include "ShellOpen.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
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

namespace {

int SpawnOpener(const std::string& file, pid_t* pid) {
    // argv holds pointers into the strings of args, so args has to stay alive and unchanged until
    // the spawn returns.
    std::vector<std::string> args = DesktopOpenArguments(file);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return posix_spawnp(pid, argv[0], nullptr, nullptr, argv.data(), environ);
}

// The opener hands the file to the desktop and ends; reap it so that no
// zombie stays behind in a long-running program.
void ReapInBackground(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace

int OpenWithDesktop(const std::string& file) {
    pid_t pid = 0;
    const int rc = SpawnOpener(file, &pid);
    if (rc != 0) return rc;
    ReapInBackground(pid);
    return 0;
}

int OpenWithDesktopWaiting(const std::string& file, int waitMs) {
    pid_t pid = 0;
    const int rc = SpawnOpener(file, &pid);
    if (rc != 0) return rc;
    constexpr int kPollMs = 20;
    // A waitMs of 50 polls at 0, 20 and 40 ms and gives up after about 60; a negative one does not
    // poll at all.
    for (int waited = 0; waited <= waitMs; waited += kPollMs) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
        // The child's status cannot be had here, so the start alone counts as success.
        if (done < 0 && errno != EINTR) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    ReapInBackground(pid);
    return 0;
}
