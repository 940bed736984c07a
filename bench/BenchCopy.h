// What the benchmarks that time their work beside an outside command share: a
// command started without a shell (cp of one file to another among them) and
// the seconds since a point in time.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

// The command's exit status; -1 when it could not start or did not exit.
inline int runCommand(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The best wall time of runs of a command in seconds; -1 when a run fails.
inline double bestRunSeconds(const std::vector<std::string>& args, int runs) {
    double best = -1;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        if (runCommand(args) != 0) return -1;
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (best < 0 || t < best) best = t;
    }
    return best;
}

inline bool runCp(const std::string& from, const std::string& to) { return runCommand({"cp", from, to}) == 0; }

inline double seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

}  // namespace bench
