/*
 * Checks the Kicklet program by running it and by inspecting its Windows image. On Linux each test
 * gets a scratch folder with a stub xdg-open at the front of PATH; the stub writes the arguments
 * it received to a record file, which the test then compares with the expected text. The Windows
 * tests don't start the executable: they compare its bytes with the embedded copy and run objdump
 * and 7-Zip over it to look for headers, imports and resources. Child processes go through one
 * spawn helper that returns the exit code together with the captured output.
 */
#include "Tunedisk_kicklet.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct RunResult {
    // Stays -1 when the pipe or the spawn fails, and is also -1 when a signal ended the program,
    // so a check against 0 covers those cases too.
    int exitCode = -1;
    std::string output;  // stdout and stderr
};

// Runs a program directly (no shell) with the given environment and working folder.
RunResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& cwd) {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both streams go into the one pipe, so error text appears in the output in the order it was
    // written.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid;
    // posix_spawn doesn't search PATH, so the first argument must be a path to the program. It
    // returns an error number, and pid holds a value only when that number is 0.
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own write end, or the read loop below would never see end of file.
    close(fds[1]);
    RunResult result;
    char buffer[4096];
    ssize_t n;
    // Drain the pipe before waiting: a child that fills it blocks until someone reads, and waitpid
    // would then never return.
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        result.output.append(buffer, size_t(n));
    close(fds[0]);
    if (rc != 0)
        return result;
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A file that is missing or can't be opened gives an empty string, not an error.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A scratch folder with a stub xdg-open that writes its argument count and each
// argument in brackets to the file named by $STUB_RECORD.
class KickletLinux : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/kicklet-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::create_directory(dir_ / "stub");
        fs::create_directory(dir_ / "work");
        std::ofstream stub(dir_ / "stub" / "xdg-open");
        // The count comes first, so one argument "a b" (1, [a b]) differs from two arguments (2,
        // [a], [b]).
        stub << "#!/bin/sh\n"
                "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > \"$STUB_RECORD\"\n";
        // Closing flushes the script and releases it; Linux refuses to execute a file that is
        // still open for writing.
        stub.close();
        fs::permissions(dir_ / "stub" / "xdg-open", fs::perms::owner_all);
    }
    void TearDown() override { fs::remove_all(dir_); }

    RunResult RunKicklet(const std::vector<std::string>& args, const std::string& path) {
        std::vector<std::string> argv{std::string(VANDREL_BIN_DIR) + "/Kicklet"};
        argv.insert(argv.end(), args.begin(), args.end());
        // The child inherits nothing from the test's environment, so the given path alone decides
        // which xdg-open can be found.
        return RunProgram(argv, {"PATH=" + path, "STUB_RECORD=" + (dir_ / "record").string()}, dir_ / "work");
    }
    std::string StubPath() const { return (dir_ / "stub").string() + ":/usr/bin:/bin"; }

    fs::path dir_;
};

struct OpenCase {
    const char* what;
    std::vector<std::string> args;
    const char* record;  // nullptr: xdg-open must not run
};

// Empty arguments still take their separator: a, b, empty, c joins to "a b  c" with two blanks. A
// leading dash gains "./", so -h arrives as ./-h.
const OpenCase kOpenCases[] = {
    {"playlist", {"playmp3.m3u"}, "1\n[playmp3.m3u]\n"},
    {"words joined by single blanks", {"a", "b", "", "c"}, "1\n[a b  c]\n"},
    {"three words", {"a", "b", "c"}, "1\n[a b c]\n"},
    {"blank inside one argument kept", {"My Music/list.m3u"}, "1\n[My Music/list.m3u]\n"},
    {"quotes kept", {"\"x y\""}, "1\n[\"x y\"]\n"},
    {"shell text stays one literal argument", {"x; touch pwned"}, "1\n[x; touch pwned]\n"},
    {"substitution stays literal", {"$(touch pwned)", "`touch pwned`"}, "1\n[$(touch pwned) `touch pwned`]\n"},
    {"leading dash is not an option", {"-h"}, "1\n[./-h]\n"},
    {"nothing", {}, nullptr},
    {"one empty argument", {""}, nullptr},
};

TEST_F(KickletLinux, OpensTheJoinedTextWithXdgOpenAndExitsZero) {
    for (const auto& c : kOpenCases) {
        SCOPED_TRACE(c.what);
        // A record left by the previous case would break the check that xdg-open did not run.
        fs::remove(dir_ / "record");
        RunResult r = RunKicklet(c.args, StubPath());
        EXPECT_EQ(r.exitCode, 0) << r.output;
        if (c.record) {
            EXPECT_EQ(ReadFile(dir_ / "record"), c.record);
        } else {
            EXPECT_FALSE(fs::exists(dir_ / "record"));
        }
        // Had a shell interpreted the text, touch would have created this file in the working
        // folder.
        EXPECT_FALSE(fs::exists(dir_ / "work" / "pwned"));
        EXPECT_FALSE(fs::exists(dir_ / "stub" / "pwned"));
    }
}

TEST_F(KickletLinux, ExitsZeroWhenXdgOpenIsMissingOrFails) {
    fs::create_directory(dir_ / "empty");
    EXPECT_EQ(RunKicklet({"playmp3.m3u"}, (dir_ / "empty").string()).exitCode, 0);

    // Truncating keeps the file's mode, so the replacement script is still executable.
    std::ofstream failing(dir_ / "stub" / "xdg-open", std::ios::trunc);
    failing << "#!/bin/sh\nexit 4\n";
    failing.close();
    EXPECT_EQ(RunKicklet({"playmp3.m3u"}, StubPath()).exitCode, 0);
}

TEST(KickletWindows, EmbeddedImageIsTheWindowsBuild) {
    std::string built = ReadFile(KICKLET_WINDOWS_EXE);
    ASSERT_FALSE(built.empty());
    ASSERT_EQ(KickletImageSize(), built.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(KickletImage()), KickletImageSize()), built);
}

TEST(KickletWindows, GuiProgramThatImportsShellExecuteA) {
    RunResult r = RunProgram({KICKLET_OBJDUMP, "-p", KICKLET_WINDOWS_EXE}, {}, {});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("file format pei-i386"), std::string::npos);
    EXPECT_NE(r.output.find("(Windows GUI)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("DLL Name: SHELL32.dll"), std::string::npos);
    // The blank before and the newline after make the whole import name match, not part of a
    // longer one.
    EXPECT_NE(r.output.find(" ShellExecuteA\n"), std::string::npos);
}

TEST(KickletWindows, CarriesTheIconGroupAndVersionRecord) {
    RunResult list = RunProgram({KICKLET_7ZZ, "l", KICKLET_WINDOWS_EXE}, {}, {});
    ASSERT_EQ(list.exitCode, 0) << list.output;
    EXPECT_NE(list.output.find(".rsrc/GROUP_ICON/MAINICON"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find(".rsrc/ICON/1.ico"), std::string::npos);
    EXPECT_NE(list.output.find(".rsrc/version.txt"), std::string::npos);

    char pattern[] = "/tmp/kicklet-rsrc-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fs::path out = pattern;
    RunResult x = RunProgram({KICKLET_7ZZ, "x", "-y", "-o" + out.string(), KICKLET_WINDOWS_EXE, ".rsrc/*"}, {}, {});
    ASSERT_EQ(x.exitCode, 0) << x.output;

    // The icon as 7-Zip rebuilds it: one image of 32 x 32 in 16 colours, 4 bits a pixel.
    std::string icon = ReadFile(out / ".rsrc" / "ICON" / "1.ico");
    // 22 bytes are the icon directory (6) plus its single entry (16), and 40 are the bitmap
    // header. The highest byte read below is 37, so this check keeps every access in range.
    ASSERT_GE(icon.size(), 22u + 40u);
    auto u8 = [&](size_t at) { return uint8_t(icon[at]); };
    // Low byte first: bytes 04 00 give 4.
    auto le16 = [&](size_t at) { return unsigned(u8(at)) | unsigned(u8(at + 1)) << 8; };
    EXPECT_EQ(le16(4), 1u);      // one image
    EXPECT_EQ(u8(6), 32);        // width
    EXPECT_EQ(u8(7), 32);        // height
    EXPECT_EQ(u8(8), 16);        // colours
    EXPECT_EQ(le16(22 + 14), 4u);  // bits per pixel in the bitmap header

    // The version record, which 7-Zip writes as UTF-16 text: drop the zero bytes
    // and fold runs of blanks.
    std::string version;
    for (char ch : ReadFile(out / ".rsrc" / "version.txt")) {
        // Skipped zero bytes never reach version, so blanks separated only by them still count as
        // neighbours and fold into one.
        if (ch == '\0' || (ch == ' ' && !version.empty() && version.back() == ' '))
            continue;
        version += ch;
    }
    EXPECT_NE(version.find("\"FileDescription\", \"Executable (GUI)\""), std::string::npos) << version;
    EXPECT_NE(version.find("FILEVERSION 1,0,0,0"), std::string::npos) << version;
    EXPECT_NE(version.find("PRODUCTVERSION 1,0,0,0"), std::string::npos);
    fs::remove_all(out);
}

}  // namespace
