#include "Launchdeck_programs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "AppSeams.h"
#include "Lib_global.h"
#include "Paths.h"
#include "Stringtable.h"

extern char** environ;

const SuiteProgram SuiteProgramList[kSuiteProgramCount] = {
    {LaunchPage::CD, 0, "Vazovipress", 11, "Vazovipress", "../Vazovipress", 8},
    {LaunchPage::CD, 1, "Sectorclone", 12, "Sectorclone", "../Sectorclone", 9},
    {LaunchPage::CD, 2, "Soundpress", 14, "Soundpress", "../Soundpress", 10},
    {LaunchPage::CD, 3, "Trackclone", 13, "Trackclone", "../Trackclone", 11},
    {LaunchPage::CD, 4, "Dataforge", 15, "Dataforge", "../Dataforge", 12},
    {LaunchPage::CD, 5, "Tunedisk", 19, "Tunedisk", "../Tunedisk", 13},
    {LaunchPage::CD, 6, "Reelbasic", 20, "Reelbasic", "../Reelbasic", 14},
    {LaunchPage::CD, 7, "Reelmaster", 31, "Reelmaster", "../Reelmaster", 22},
    {LaunchPage::DVD, 0, "Dupestack", 21, "Dupestack", "../Dupestack", 15},
    {LaunchPage::DVD, 1, "Dataloom", 22, "Dataloom", "../Dataloom", 16},
    {LaunchPage::DVD, 2, "Tunestack", 23, "Tunestack", "../Tunestack", 17},
    {LaunchPage::DVD, 3, "Moviestack", 24, "Moviestack", "../Moviestack", 18},
    {LaunchPage::Tools, 0, "Wipebasic", 28, "Wipebasic", "../Wipebasic", 19},
    {LaunchPage::Tools, 1, "Wipestack", 29, "Wipestack", "../Wipestack", 20},
    {LaunchPage::Tools, 2, "Trackshrink", 30, "Trackshrink", "../Trackshrink", 21},
};

namespace {

std::string& launchFolderOverride() {
    static std::string folder;
    return folder;
}

// Reads the whole of an int from the pipe, retrying interrupted reads; false at
// the end of the pipe.
bool readInt(int fd, int& value) {
    size_t got = 0;
    auto* p = reinterpret_cast<char*>(&value);
    while (got < sizeof value) {
        ssize_t n = read(fd, p + got, sizeof value - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += size_t(n);
    }
    return true;
}

// In the child between fork and execve: every descriptor above 2 but `keep`
// (the pipe that reports a failed execve, closed by the execve itself) is
// closed, so the program gets only the standard three and nothing the launcher
// inherited from whoever started it or holds without close-on-exec. Only calls
// that are safe after fork in a threaded process.
void CloseInheritedDescriptors(int keep) {
    // (A launcher started with a standard descriptor closed may get the pipe
    // among the three; it is kept there.)
    bool closed = keep <= 3 || ::close_range(3, unsigned(keep) - 1, 0) == 0;
    closed = closed && ::close_range(unsigned(keep < 3 ? 2 : keep) + 1, ~0U, 0) == 0;
    if (closed) return;
    // Kernels before 5.9: each possible descriptor up to the limit.
    struct rlimit limit {};
    rlim_t last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : 65536;
    if (last > (rlim_t(1) << 20)) last = rlim_t(1) << 20;
    for (rlim_t fd = 3; fd < last; ++fd)
        if (int(fd) != keep) ::close(int(fd));
}

}  // namespace

std::string LaunchFolder() {
    if (!launchFolderOverride().empty()) return launchFolderOverride();
    std::string folder = ExecutableFolder();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

void SetLaunchFolderForTests(const std::string& folder) { launchFolderOverride() = folder; }

int StartDetached(const std::string& absolutePath) {
    if (absolutePath.empty() || absolutePath[0] != '/') return ENOENT;
    // A folder is not a program (execve would say EACCES anyway).
    struct stat st {};
    if (stat(absolutePath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return EACCES;

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return errno;
    // Double fork: the intermediate child ends at once, so the program is
    // adopted by init and never becomes our zombie. The grandchild reports an
    // exec failure through the pipe; a successful exec closes it.
    pid_t child = fork();
    if (child < 0) {
        int e = errno;
        close(fds[0]);
        close(fds[1]);
        return e;
    }
    if (child == 0) {
        close(fds[0]);
        setsid();
        pid_t grandchild = fork();
        if (grandchild < 0) {
            int e = errno;
            (void)!write(fds[1], &e, sizeof e);
            _exit(1);
        }
        if (grandchild == 0) {
            CloseInheritedDescriptors(fds[1]);
            char* argv[] = {const_cast<char*>(absolutePath.c_str()), nullptr};
            execve(absolutePath.c_str(), argv, environ);
            int e = errno;
            (void)!write(fds[1], &e, sizeof e);
            _exit(127);
        }
        _exit(0);
    }
    close(fds[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    if (!readInt(fds[0], error)) error = 0;
    close(fds[0]);
    return error;
}

int LaunchErrorMessageId(int error) {
    switch (error) {
        case ENOMEM:
        case EAGAIN:
        case EMFILE:
        case ENFILE:
            return 101;
        default:
            return 102;
    }
}

void LaunchProgram(const std::string& file, const std::string& folder) {
    const std::string base = LaunchFolder();
    int first = StartDetached(base + "/" + file);
    if (first == 0) return;
    int second = StartDetached(base + "/" + folder + "/" + file);
    if (second == 0) return;
    std::string text = GetMessageText(LaunchErrorMessageId(first));
    if (LaunchErrorMessageId(first) == 102) {
        size_t at = text.find("%s");
        if (at != std::string::npos) text.replace(at, 2, file);
    }
    MessageBoxToFront(text, GetMessageText(1), MB_OK | MB_ICONSTOP);
}
