/*
 * Checks the playlist, the autorun file and the executable that are put beside the music on an MP3
 * disc. The writers are first run alone, for their exact bytes, for refusing a path that is
 * already taken and for leaving nothing behind after a short write. Mp3DiscExtras is then run as a
 * whole: Add writes the files into a new staging folder and enters them in the compilation's root,
 * and Remove or the destructor takes both away again. The fixture gives each test its own folder
 * under /tmp and an empty compilation.
 */
#include "Tunedisk_extras.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "AppSeams.h"
#include "Tunedisk_kicklet.h"
#include "TunediskTestSupport.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps CR LF pairs as they are for the byte comparisons. A file that can't be opened
// gives an empty string, not an error, so a caller that needs the file must check for that.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class ExtrasTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseTunediskMessages();
        MarkUiThread();
        char pattern[] = "/tmp/extras-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        c_.NewCompilation();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Creates the folders on the way and returns the full path, so a test can build a tree file by
    // file. An existing file of that name is overwritten.
    std::string File(const std::string& relative, const std::string& content = "mp3") {
        fs::path p = dir_ / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }
    std::string Path(const std::string& relative) const { return (dir_ / relative).string(); }

    fs::path dir_;
    Compilation c_;
};

TEST_F(ExtrasTest, PlaylistOfASmallTree) {
    File("disc/x.mp3");
    File("disc/A/B/y.mp3");
    File("disc/A/a.mp3");
    File("disc/A/z.mp3");
    File("disc/C/c.mp3");
    // C is added before A, yet A comes first in the list below, so the order is the compilation's
    // and not that of adding. A folder's own files come before those of its subfolders: \A\z.mp3
    // stands before \A\B\y.mp3.
    for (const char* item : {"x.mp3", "C", "A"}) c_.AddSourceItem(c_.Root(), Path(std::string("disc/") + item), true);

    std::vector<std::string> entries = PlaylistEntries(c_);
    EXPECT_EQ(entries, (std::vector<std::string>{"\\x.mp3", "\\A\\a.mp3", "\\A\\z.mp3", "\\A\\B\\y.mp3",
                                                 "\\C\\c.mp3"}));
    ASSERT_EQ(WritePlaylistFile(Path("playmp3.m3u"), entries), 1);
    EXPECT_EQ(ReadFile(Path("playmp3.m3u")),
              "\\x.mp3\r\n\\A\\a.mp3\r\n\\A\\z.mp3\r\n\\A\\B\\y.mp3\r\n\\C\\c.mp3\r\n");

    // The editor's order is the file's order.
    ASSERT_EQ(WritePlaylistFile(Path("reordered.m3u"), {"\\C\\c.mp3", "\\x.mp3"}), 1);
    EXPECT_EQ(ReadFile(Path("reordered.m3u")), "\\C\\c.mp3\r\n\\x.mp3\r\n");

    // An empty compilation gives an empty file.
    Compilation empty;
    empty.NewCompilation();
    EXPECT_TRUE(PlaylistEntries(empty).empty());
    ASSERT_EQ(WritePlaylistFile(Path("empty.m3u"), PlaylistEntries(empty)), 1);
    EXPECT_TRUE(fs::exists(Path("empty.m3u")));
    EXPECT_EQ(fs::file_size(Path("empty.m3u")), 0u);
}

TEST_F(ExtrasTest, AutorunAndAutokickBytes) {
    ASSERT_EQ(WriteAutorunFile(Path("autorun.inf")), 1);
    std::string autorun = ReadFile(Path("autorun.inf"));
    EXPECT_EQ(autorun, "[AutoRun]\r\nICON=Autokick.exe\r\nOPEN=Autokick.exe playmp3.m3u\r\n");
    // With CR LF the three lines take 11, 19 and 31 bytes, 61 in all.
    EXPECT_EQ(autorun.size(), 61u);

    ASSERT_EQ(WriteAutokickFile(Path("Autokick.exe")), 1);
    std::string built = ReadFile(KICKLET_WINDOWS_EXE);
    // Without this check a missing executable would read as empty and could match an empty output.
    ASSERT_FALSE(built.empty());
    EXPECT_EQ(ReadFile(Path("Autokick.exe")), built);
    EXPECT_EQ(KickletImageSize(), built.size());
}

TEST_F(ExtrasTest, WritersNeverWriteThroughALinkOrOverAFile) {
    std::string victim = File("victim.txt", "keep me");
    // A writer that followed the link would replace the victim's text, so the name must be refused
    // even though it is not a regular file itself.
    fs::create_symlink(victim, Path("autorun.inf"));
    File("playmp3.m3u", "old");
    EXPECT_EQ(WriteAutorunFile(Path("autorun.inf")), 0);
    EXPECT_EQ(WritePlaylistFile(Path("playmp3.m3u"), {"\\x.mp3"}), 0);
    EXPECT_EQ(WriteAutokickFile(Path("missing-folder/Autokick.exe")), 0);
    EXPECT_EQ(ReadFile(victim), "keep me");
    EXPECT_EQ(ReadFile(Path("playmp3.m3u")), "old");
    EXPECT_TRUE(fs::is_symlink(Path("autorun.inf")));
}

// A write cut short (here by a file-size limit, as a full disc would) leaves no
// file behind. Run in a child so the limit stays there.
TEST_F(ExtrasTest, ShortWriteLeavesNoFile) {
    struct Writer {
        const char* name;
        int (*write)(const std::string&);
    };
    const Writer writers[] = {
        {"Autokick.exe", WriteAutokickFile},
        {"autorun.inf", WriteAutorunFile},
        {"playmp3.m3u", [](const std::string& p) { return WritePlaylistFile(p, {"\\a long entry.mp3", "\\b.mp3"}); }},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.name);
        std::string path = Path(w.name);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Going past the limit raises SIGXFSZ, which would kill the child. Ignored, it lets
            // the write fail with an error that the writer has to handle.
            signal(SIGXFSZ, SIG_IGN);
            // Ten bytes are fewer than any of the three outputs needs: the playlist takes 19 + 8 =
            // 27 and the autorun file 61.
            rlimit limit{10, 10};
            setrlimit(RLIMIT_FSIZE, &limit);
            // _exit ends the child at once, without running the test program's exit handlers or
            // flushing its copied buffers. Status 0 means that the writer returned 0, its failure
            // value.
            _exit(w.write(path) == 0 ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the writer reported success";
        EXPECT_FALSE(fs::exists(path));
    }
}

TEST_F(ExtrasTest, AddedToTheRootAndTakenOutAgain) {
    File("music/song.mp3");
    c_.AddSourceItem(c_.Root(), Path("music/song.mp3"), true);
    const uint64_t before = c_.TotalSectors();
    fs::create_directory(Path("tmp"));
    // Declared outside the block because the folder is looked for again after the destructor has
    // run.
    std::string stagingFolder;
    {
        Mp3DiscExtras extras(c_);
        ASSERT_TRUE(extras.Add(Path("tmp"), PlaylistEntries(c_)));
        stagingFolder = extras.StagingFolder();
        EXPECT_EQ(fs::path(stagingFolder).parent_path(), fs::path(Path("tmp")));
        EXPECT_EQ(fs::status(stagingFolder).permissions() & fs::perms::all, fs::perms::owner_all);

        std::vector<std::string> names;
        for (const auto& f : c_.Files()) names.push_back(f->caption);
        // Sorted among the root's files by name.
        EXPECT_EQ(names, (std::vector<std::string>{"Autokick.exe", "autorun.inf", "playmp3.m3u", "song.mp3"}));
        const CompilationFile* playlist = c_.FindFile(c_.Root()->key, "playmp3.m3u");
        ASSERT_NE(playlist, nullptr);
        EXPECT_EQ(playlist->pathName, stagingFolder + "/playmp3.m3u");
        EXPECT_EQ(ReadFile(playlist->pathName), "\\song.mp3\r\n");
        const CompilationFile* autokick = c_.FindFile(c_.Root()->key, "Autokick.exe");
        ASSERT_NE(autokick, nullptr);
        EXPECT_EQ(autokick->size, KickletImageSize());
        EXPECT_EQ(ReadFile(autokick->pathName), ReadFile(KICKLET_WINDOWS_EXE));
        // The playlist's 11 bytes and the autorun file's 61 round up to one sector each; the
        // executable takes as many as its size needs.
        EXPECT_EQ(c_.TotalSectors(), before + 1 + 1 + SectorsOfSize(KickletImageSize()));
    }
    // The job is over: the items, the files and the folder are gone; the user's file stays.
    ASSERT_EQ(c_.Files().size(), 1u);
    EXPECT_EQ(c_.Files()[0]->caption, "song.mp3");
    EXPECT_EQ(c_.TotalSectors(), before);
    EXPECT_FALSE(fs::exists(stagingFolder));
}

TEST_F(ExtrasTest, IsoNamingAndAKeptClash) {
    // A root file of an earlier session named like the autorun file: the user keeps it.
    auto old = std::make_unique<CompilationFile>();
    old->caption = "AUTORUN.INF";
    old->key = c_.Root()->key;
    old->size = 50;
    old->sectors = 1;
    // A disc position other than 0 marks data that is already on the disc, and the number lets the
    // checks below recognise this very entry.
    old->discPos = 3000;
    c_.InsertFile(std::move(old));
    c_.SetNameMode(NameModeIso9660);
    fs::create_directory(Path("tmp"));

    ScopedMessageBoxRecorder boxes;
    // One answer is enough, since only the autorun file meets an existing name. The names clash
    // although they differ in case.
    boxes->script({ReplaceNo});
    Mp3DiscExtras extras(c_);
    ASSERT_TRUE(extras.Add(Path("tmp"), {}));
    EXPECT_EQ(boxes->shown().size(), 1u);
    std::vector<std::string> names;
    for (const auto& f : c_.Files()) names.push_back(f->caption);
    EXPECT_EQ(names, (std::vector<std::string>{"AUTOKICK.EXE", "AUTORUN.INF", "PLAYMP3.M3U"}));
    EXPECT_EQ(c_.FindFile(c_.Root()->key, "autorun.inf")->discPos, 3000u);

    // Called by hand here, so the destructor at the end of the test finds the extras already taken
    // out.
    extras.Remove();
    ASSERT_EQ(c_.Files().size(), 1u);
    EXPECT_EQ(c_.Files()[0]->discPos, 3000u);  // the earlier session's file is not ours to remove
    EXPECT_TRUE(fs::is_empty(Path("tmp")));
}

TEST_F(ExtrasTest, NoStagingFolderNoExtras) {
    // The parent folder doesn't exist, so no staging folder can be made below it. Add has to fail
    // before it enters anything in the compilation.
    Mp3DiscExtras extras(c_);
    EXPECT_FALSE(extras.Add(Path("no/such/folder"), {}));
    EXPECT_TRUE(c_.Files().empty());
}

}  // namespace
