/*
 * Checks the launcher's program table, the mapping from errno values to message numbers, and the
 * starting of programs as real processes. The process tests put small shell scripts into the
 * fixture's temporary folder, call LaunchProgram or StartDetached, and judge the result by the
 * marker files the scripts write and the message boxes a recorder catches. The fixture sets the
 * launch folder to root_/bin, so "../Name" leads to root_/Name. Tests that change the current
 * folder or open a descriptor undo it, since later tests may run in the same process.
 */
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

#include "LaunchdeckTestSupport.h"
#include "Stringtable.h"

using namespace launchtest;

TEST(SuiteProgramListTest, FifteenProgramsOnThreePagesWithTheirOwnFoldersAndCaptions) {
    // This test has no fixture to prepare the messages, so it does so itself before GetMessageText
    // reads the captions below.
    InitLaunchdeckMessages();
    int perPage[3] = {};
    std::set<std::pair<int, int>> places;
    std::set<int> images;
    for (const SuiteProgram& p : SuiteProgramList) {
        SCOPED_TRACE(p.name);
        ++perPage[int(p.page)];
        // insert reports false for a duplicate, so a page and place used twice fails here.
        EXPECT_TRUE(places.insert({int(p.page), p.place}).second) << "two buttons in one place";
        EXPECT_TRUE(images.insert(p.image).second);
        // 8 to 22 are fifteen values, so fifteen different images in that range use each number
        // once.
        EXPECT_GE(p.image, 8);
        EXPECT_LE(p.image, 22);
        EXPECT_EQ(std::string(p.file), p.name);
        EXPECT_EQ(std::string(p.folder), std::string("../") + p.file);
        EXPECT_EQ(GetMessageText(p.captionId), p.name);
    }
    EXPECT_EQ(perPage[0], 8);
    EXPECT_EQ(perPage[1], 4);
    EXPECT_EQ(perPage[2], 3);
    // Places are unique, so finding 0 to 7 among the 8 entries of the first page rules out both a
    // gap and a place beyond 7.
    for (int page = 0; page < 3; ++page)
        for (int place = 0; place < perPage[page]; ++place) EXPECT_TRUE(places.count({page, place}));
}

TEST(LaunchErrorTest, ResourceErrorsGive101AndEveryOtherFailure102) {
    // The first row holds shortages of memory, processes or descriptors; the second holds failures
    // tied to the file or the right to run it.
    struct Case {
        int error;
        int id;
    } cases[] = {{ENOMEM, 101}, {EAGAIN, 101}, {EMFILE, 101}, {ENFILE, 101},
                 {ENOENT, 102}, {ENOTDIR, 102}, {EACCES, 102}, {EPERM, 102}, {ENOEXEC, 102}, {ETXTBSY, 102}};
    for (const Case& c : cases) EXPECT_EQ(LaunchErrorMessageId(c.error), c.id) << c.error;
}

class LaunchProgramTest : public LaunchdeckTest {};

TEST_F(LaunchProgramTest, StartsFromTheLaunchFolderThenTheSiblingFolderWithoutABox) {
    // Made before the first launch, so that the final check covers both starts.
    ScopedMessageBoxRecorder boxes;
    writeStandIn(root_ / "bin" / "Tunedisk", "Tunedisk");
    LaunchProgram("Tunedisk", "../Tunedisk");
    EXPECT_TRUE(markerAppears("Tunedisk"));

    // Only in the sibling folder named after the program.
    writeStandIn(root_ / "Vazovipress" / "Vazovipress", "Vazovipress");
    // bin has no Vazovipress, so this start has to fall through to the sibling folder.
    LaunchProgram("Vazovipress", "../Vazovipress");
    EXPECT_TRUE(markerAppears("Vazovipress"));
    EXPECT_TRUE(boxes->shown().empty());
}

TEST_F(LaunchProgramTest, AProgramThatCannotStartGivesMessage102WithTheBareFileName) {
    struct Case {
        const char* what;
        std::function<void(LaunchProgramTest&)> arrange;
    } cases[] = {
        {"missing everywhere", [](LaunchProgramTest&) {}},
        {"not executable in both places",
         [](LaunchProgramTest& t) {
             // The false gives mode 0644: the file is found but may not be executed. Both places
             // get one, so that neither can rescue the start.
             t.writeStandIn(t.root_ / "bin" / "Vazovipress", "Vazovipress", false);
             t.writeStandIn(t.root_ / "Vazovipress" / "Vazovipress", "Vazovipress", false);
         }},
        {"a folder of that name",
         [](LaunchProgramTest& t) { fs::create_directories(t.root_ / "bin" / "Vazovipress"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous case; its plain files would otherwise stand where the last case
        // needs a folder of the same name.
        fs::remove_all(root_ / "bin");
        fs::remove_all(root_ / "Vazovipress");
        fs::create_directories(root_ / "bin");
        c.arrange(*this);
        // A new recorder for each case lets the count of one start from nothing.
        ScopedMessageBoxRecorder boxes;
        LaunchProgram("Vazovipress", "../Vazovipress");
        auto shown = boxes->shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, "The specified file ('Vazovipress') can't be executed.");
        EXPECT_EQ(shown[0].title, "Error");
        EXPECT_EQ(shown[0].flags, unsigned(MB_OK | MB_ICONSTOP));
        EXPECT_FALSE(markerExists("Vazovipress"));
    }
}

TEST_F(LaunchProgramTest, NeverLooksInTheCurrentFolderOrThePath) {
    fs::path elsewhere = root_ / "elsewhere";
    writeStandIn(elsewhere / "Wipebasic", "Wipebasic");
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    const char* oldPath = getenv("PATH");
    // Copied because the pointer from getenv may go stale once setenv changes the variable.
    std::string savedPath = oldPath ? oldPath : "";
    ASSERT_EQ(chdir(elsewhere.c_str()), 0);
    setenv("PATH", elsewhere.c_str(), 1);

    ScopedMessageBoxRecorder boxes;
    LaunchProgram("Wipebasic", "../Wipebasic");

    // Put back before the ASSERT on the boxes, which leaves the function on failure and would
    // strand the process in a folder that TearDown deletes.
    ASSERT_EQ(chdir(old), 0);
    setenv("PATH", savedPath.c_str(), 1);
    ASSERT_EQ(boxes->shown().size(), 1u);
    EXPECT_EQ(boxes->shown()[0].text, "The specified file ('Wipebasic') can't be executed.");
    EXPECT_FALSE(markerExists("Wipebasic"));
}

TEST_F(LaunchProgramTest, StartDetachedNeedsAnAbsolutePathAndLeavesNoChild) {
    writeStandIn(root_ / "bin" / "Dupestack", "Dupestack");
    // Each relative name is tried from the folder it would resolve in.
    const struct {
        const char* name;
        fs::path from;
    } relative[] = {{"Dupestack", root_ / "bin"}, {"bin/Dupestack", root_}, {"./Dupestack", root_ / "bin"}};
    const fs::path old = fs::current_path();
    for (const auto& r : relative) {
        SCOPED_TRACE(r.name);
        fs::current_path(r.from);
        // Proves that the name resolves from here, so the ENOENT below means the relative path was
        // refused, not that the file is missing.
        ASSERT_TRUE(fs::exists(r.name));
        EXPECT_EQ(StartDetached(r.name), ENOENT);
        fs::current_path(old);
    }
    EXPECT_FALSE(markerExists("Dupestack"));
    EXPECT_EQ(StartDetached((root_ / "bin" / "Dupestack").string()), 0);
    EXPECT_TRUE(markerAppears("Dupestack"));
    // The program was handed to init: this process has no child left to reap.
    errno = 0;
    // With WNOHANG a child that is still running would give 0 and an ended one its pid; -1 with
    // ECHILD rules out both.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// What the launcher inherited from whoever started it, or holds open without
// close-on-exec, stays with it: a started program has only the standard three
// descriptors the launcher has (and what its own shell opens).
TEST_F(LaunchProgramTest, TheProgramGetsNoDescriptorOfTheLauncher) {
    constexpr int kHeld = 200;  // far above what the stand-in's shell uses
    const int opened = ::open((root_ / "held").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(opened, 0);
    ASSERT_EQ(::dup2(opened, kHeld), kHeld);
    ::close(opened);
    // dup2 does not copy the close-on-exec flag. If it were set, exec itself would close
    // descriptor 200 and the test would prove nothing about the launcher.
    ASSERT_EQ(::fcntl(kHeld, F_GETFD) & FD_CLOEXEC, 0);

    const fs::path program = root_ / "bin" / "Tunestack";
    // The shell lists its own descriptors into fds.part and then renames it. markerAppears only
    // looks for the name, so fds must not exist before it is complete.
    std::ofstream(program) << "#!/bin/sh\nls /proc/$$/fd > '" << (markers_ / "fds.part").string() << "' && mv '"
                           << (markers_ / "fds.part").string() << "' '" << (markers_ / "fds").string() << "'\n";
    fs::permissions(program, fs::perms(0755));
    LaunchProgram("Tunestack", "../Tunestack");
    ::close(kHeld);
    ASSERT_TRUE(markerAppears("fds"));

    std::ifstream listing(markers_ / "fds");
    std::set<int> held;
    for (int fd; listing >> fd;) held.insert(fd);
    // An empty set would let the next check pass without evidence.
    ASSERT_FALSE(held.empty()) << "the stand-in listed nothing";
    EXPECT_FALSE(held.count(kHeld)) << "the launcher's descriptor reached the program";
}
