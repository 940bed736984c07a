/*
 * Checks how Windows-style relative paths, the executable's folder and the temporary folder become
 * POSIX paths, and how a file name reaches the desktop opener. Path and argument rules run as
 * tables through one loop, while the other tests use the real environment, file system and a
 * started program. TMPDIR and the opener set through SetDesktopOpenerForTests are process-wide and
 * outlive a test, so the tests that change them reset them at their end.
 */
#include "Paths.h"
#include "ShellOpen.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

TEST(ProgramPaths, WindowsRelativeFoldersResolveAgainstABase) {
    struct Case {
        const char* path;
        const char* base;
        const char* expected;
    };
    // A base without its final slash works like one with it, and a separator at the end of the
    // input is kept in the result. A path that starts with a separator ignores the base.
    const Case cases[] = {
        {".\\StringTable\\", "/opt/vandrel/bin/", "/opt/vandrel/bin/StringTable/"},
        {"..\\StringTable\\", "/opt/vandrel/bin/", "/opt/vandrel/StringTable/"},
        {"..\\LOGO\\", "/opt/vandrel/bin", "/opt/vandrel/LOGO/"},
        {"..\\..\\library\\mp3\\", "/opt/vandrel/bin/", "/opt/library/mp3/"},
        {"..\\LOGO\\logo_e.jpg", "/opt/vandrel/bin/", "/opt/vandrel/LOGO/logo_e.jpg"},
        {"0901.txt", "/opt/vandrel/bin/", "/opt/vandrel/bin/0901.txt"},
        {"..\\..\\..\\..\\x", "/a/b/", "/x"},  // cannot climb above the root
        {"\\abs\\file", "/opt/", "/abs/file"},
        {"/abs/file", "/opt/", "/abs/file"},
        {".\\", "/opt/vandrel/bin/", "/opt/vandrel/bin/"},
        {"..\\StringTable\\", "", "../StringTable/"},  // no base: stays relative to the working folder
    };
    for (const Case& c : cases) EXPECT_EQ(ResolveProgramPath(c.path, c.base), c.expected) << c.path << " on " << c.base;
}

TEST(ProgramPaths, ExecutableFolderIsThisTestsFolder) {
    std::string folder = ExecutableFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_TRUE(fs::exists(folder + ExecutableFileName()));
    EXPECT_EQ(ExecutableFileName(), "platform_tests");
    // With no second argument the base is the executable's folder, not the working folder.
    EXPECT_EQ(ResolveProgramPath(".\\StringTable\\"), folder + "StringTable/");
}

TEST(ProgramPaths, TempFolderFollowsTmpdir) {
    const char* saved = std::getenv("TMPDIR");
    // The text is copied because the pointer from getenv may no longer be valid after setenv.
    std::string keep = saved ? saved : "";
    setenv("TMPDIR", "/var/tmp/mine", 1);
    EXPECT_EQ(TempFolder(), "/var/tmp/mine/");
    setenv("TMPDIR", "", 1);
    EXPECT_EQ(TempFolder(), "/tmp/");
    unsetenv("TMPDIR");
    EXPECT_EQ(TempFolder(), "/tmp/");
    if (saved) setenv("TMPDIR", keep.c_str(), 1);
}

TEST(DesktopOpen, FileIsOneArgumentAndNeverAnOption) {
    struct Case {
        const char* file;
        const char* argument;
    };
    // A leading dash gets "./" in front so that the opener reads a file name, not an option.
    // Spaces and shell characters stay unquoted, since the name travels as one argument.
    const Case cases[] = {
        {"playmp3.m3u", "playmp3.m3u"},
        {"-rf x.m3u", "./-rf x.m3u"},
        {"a b; rm -rf ~ $(x) `y`.m3u", "a b; rm -rf ~ $(x) `y`.m3u"},
        {"/media/cd/list.m3u", "/media/cd/list.m3u"},
    };
    for (const Case& c : cases) {
        auto args = DesktopOpenArguments(c.file);
        ASSERT_EQ(args.size(), 2u);
        EXPECT_EQ(args[0], "xdg-open");
        EXPECT_EQ(args[1], c.argument);
    }
}

TEST(DesktopOpen, StartsTheOpenerWithoutAShell) {
    std::string pattern = (fs::temp_directory_path() / "vopen-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    fs::path dir = pattern;
    // A stand-in opener that records how many arguments it got and the first one.
    fs::path opener = dir / "opener";
    fs::path record = dir / "record";
    // The script writes a ".part" file and then renames it, so the wait below cannot see a
    // half-written record.
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n%s' \"$#\" \"$1\" > \"" << record.string() << ".part\"\nmv \""
                          << record.string() << ".part\" \"" << record.string() << "\"\n";
    fs::permissions(opener, fs::perms::owner_all);
    SetDesktopOpenerForTests(opener.string());

    // If a shell ever parsed this name, the part after the semicolon would create "injected".
    const std::string file = "song list; touch " + (dir / "injected").string() + ".m3u";
    ASSERT_EQ(OpenWithDesktop(file), 0);
    // The opener runs on its own, so its record is awaited for up to 500 x 10 ms = 5 s.
    for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(record);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), "1\n" + file);
    EXPECT_FALSE(fs::exists(dir / "injected"));

    // An opener that cannot be started must show up as a nonzero result.
    SetDesktopOpenerForTests((dir / "missing").string());
    EXPECT_NE(OpenWithDesktop("x"), 0);
    SetDesktopOpenerForTests("");
    fs::remove_all(dir);
}
