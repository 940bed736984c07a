// Sound files for the Soundpress tests: a scratch folder per test program, the
// outside tools that make and measure fixtures, and byte-built files.
#pragma once

#include "Soundpress_msg.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace soundtest {

using Bytes = std::vector<uint8_t>;

inline const std::string& ScratchDir() {
    static const std::string dir = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/soundpress-test-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    return dir;
}

inline std::string Scratch(const std::string& name) { return ScratchDir() + "/" + name; }

// Runs a tool without a shell; its standard output is returned, its exit status
// checked by the caller through `status`.
inline std::string RunTool(const std::vector<std::string>& args, int* status = nullptr) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) out.append(buffer, size_t(n));
    ::close(pipeFds[0]);
    int waitStatus = -1;
    if (rc == 0) ::waitpid(pid, &waitStatus, 0);
    if (status) *status = rc == 0 && WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
    return out;
}

// Runs a tool that makes a fixture and fails the test when it does not succeed.
inline void MakeWith(const std::vector<std::string>& args) {
    int status = -1;
    RunTool(args, &status);
    ASSERT_EQ(status, 0) << args[0] << " failed";
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline void Append(Bytes& b, const std::string& text) { b.insert(b.end(), text.begin(), text.end()); }
inline void AppendLe(Bytes& b, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

class CatalogueEnvironment : public ::testing::Environment {
public:
    // Soundpress's catalogue, prepared from the built English language file
    // once: a second installation would empty the prepared texts.
    void SetUp() override {
        static const bool installed = [] {
            InitSoundpressMessages();
            LanguageFileSearch search;
            search.workingFolder = "/nonexistent-working-folder";
            search.executableFolder = std::string(VANDREL_BIN_DIR) + "/";
            PrepareMessageCatalogue(SoundpressMessageCatalogue, search);
            return true;
        }();
        (void)installed;
    }
    void TearDown() override {
        static const bool removed = (RunTool({"rm", "-rf", ScratchDir()}), true);
        (void)removed;
    }
};

}  // namespace soundtest
