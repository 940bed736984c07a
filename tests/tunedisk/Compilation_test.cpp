#include "Tunedisk_compilation.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "AppSeams.h"
#include "Lib_global.h"
#include "TunediskTestSupport.h"

namespace fs = std::filesystem;

namespace {

class TunediskMessages : public ::testing::Environment {
public:
    void SetUp() override { UseTunediskMessages(); }
};
const auto* const kMessages = ::testing::AddGlobalTestEnvironment(new TunediskMessages);

// `text` against `pattern`, where "#" is one digit, "+" one or more digits and
// every other character stands for itself.
bool Fits(std::string_view text, std::string_view pattern) {
    size_t t = 0;
    for (char p : pattern) {
        auto digit = [&] { return t < text.size() && text[t] >= '0' && text[t] <= '9'; };
        if (p == '#' || p == '+') {
            if (!digit()) return false;
            ++t;
            while (p == '+' && digit()) ++t;
        } else if (t >= text.size() || text[t++] != p) {
            return false;
        }
    }
    return t == text.size();
}

// ---- the sorted file list -----------------------------------------------------------

std::unique_ptr<CompilationFile> Row(FolderKey key, const std::string& name, uint64_t size = 1, uint32_t discPos = 0) {
    auto file = std::make_unique<CompilationFile>();
    file->key = key;
    file->caption = name;
    file->size = size;
    file->sectors = SectorsOfSize(size);
    file->discPos = discPos;
    return file;
}

std::vector<std::string> Rows(const Compilation& c) {
    std::vector<std::string> rows;
    for (const auto& f : c.Files()) rows.push_back(std::to_string(f->key) + ":" + f->caption);
    return rows;
}

struct OrderCase {
    const char* what;
    std::vector<std::pair<FolderKey, std::string>> inserted;
    std::vector<std::string> expected;
};

const OrderCase kOrderCases[] = {
    {"keys first, compared unsigned",
     {{11, "a"}, {10, "z"}, {0xFFFFFFF0u, "b"}, {0, "c"}, {10, "b"}},
     {"0:c", "10:b", "10:z", "11:a", "4294967280:b"}},
    {"case does not order", {{10, "b.mp3"}, {10, "A.mp3"}, {10, "C.mp3"}}, {"10:A.mp3", "10:b.mp3", "10:C.mp3"}},
    {"tilde after the end, before every other character",
     {{10, "AB"}, {10, "A1"}, {10, "A~1"}, {10, "A"}},
     {"10:A", "10:A~1", "10:A1", "10:AB"}},
    {"a prefix first unless the longer name goes on with a byte of 0x80 or above",
     {{10, "Song"}, {10, "Song\xC3\xA9"}, {10, "Song 2"}},
     {"10:Song\xC3\xA9", "10:Song", "10:Song 2"}},
    {"blank and digits before letters", {{10, "b"}, {10, "1"}, {10, " x"}}, {"10: x", "10:1", "10:b"}},
};

TEST(CompilationOrder, InsertsKeepKeyThenNameOrder) {
    for (const auto& c : kOrderCases) {
        SCOPED_TRACE(c.what);
        Compilation compilation;
        compilation.NewCompilation();
        for (const auto& [key, name] : c.inserted) compilation.InsertFile(Row(key, name));
        EXPECT_EQ(Rows(compilation), c.expected);
    }
}

// Rows added out of order wait aside until the list is read; whatever is asked
// in between, the list ends as one insertion at a time would have left it.
TEST(CompilationOrder, AddsOutOfOrderEndAsSingleInsertsWould) {
    std::vector<std::pair<FolderKey, std::string>> rows;
    for (int i = 0; i < 3000; ++i) {
        std::string name = "track " + std::to_string(i % 1000) + (i % 3 == 0 ? ".MP3" : ".mp3");
        if (i % 7 == 0) name = "\xC3\xA9" + name;  // sorts below the end of a name
        rows.emplace_back(FolderKey(10 + i % 4), name);
    }
    rows.emplace_back(11, "~");
    std::shuffle(rows.begin(), rows.end(), std::mt19937(52));

    Compilation batch, single;
    batch.NewCompilation();
    single.NewCompilation();
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& [key, name] = rows[i];
        batch.InsertFile(Row(key, name, 3000));
        single.InsertFile(Row(key, name, 3000));
        single.Files();  // each row in its place at once
        // Rows waiting aside are found, renamed, moved and deleted like the others.
        if (i % 500 == 17) {
            ASSERT_NE(batch.FindFile(key, name), nullptr);
            EXPECT_EQ(batch.FindFile(key, name), batch.FindFile(key, UpperCaseName(name)));
            for (Compilation* c : {&batch, &single}) c->DeleteFile(c->FindFile(key, name));
        }
        if (i % 500 == 99) {
            for (Compilation* c : {&batch, &single}) c->SetFileCaption(c->FindFile(key, name), "renamed " + name);
        }
        if (i % 500 == 250) {
            for (Compilation* c : {&batch, &single}) c->SetFileKey(c->FindFile(key, name), 14);
        }
    }
    EXPECT_EQ(batch.TotalSectors(), single.TotalSectors());
    EXPECT_EQ(batch.UpdateStatusBar(false).files, single.UpdateStatusBar(false).files);
    EXPECT_EQ(batch.CountFolderFiles(12).files, single.CountFolderFiles(12).files);
    EXPECT_EQ(Rows(batch), Rows(single));
    // Files of one name in two cases keep the order they came in.
    Compilation cases;
    cases.NewCompilation();
    for (const char* name : {"b", "a", "A", "B", "a"}) cases.InsertFile(Row(10, name));
    EXPECT_EQ(Rows(cases), (std::vector<std::string>{"10:a", "10:A", "10:a", "10:b", "10:B"}));
}

struct InsertIndexCase {
    FolderKey key;
    const char* name;
    int expected;
};

TEST(CompilationOrder, FindInsertIndexAndFolderWalk) {
    Compilation c;
    c.NewCompilation();
    for (auto [key, name] : std::vector<std::pair<FolderKey, const char*>>{
             {10, "b"}, {10, "d"}, {11, "a"}, {11, "c"}, {11, "e"}, {13, "m"}})
        c.InsertFile(Row(key, name));

    const InsertIndexCase cases[] = {
        {9, "zzz", 0}, {10, "a", 0}, {10, "c", 1}, {10, "z", 2}, {11, "0", 2}, {11, "B", 3}, {11, "d", 4},
        {11, "~", 2},  {12, "a", 5}, {13, "a", 5}, {13, "n", 6}, {14, "", 6},
    };
    for (const auto& k : cases)
        EXPECT_EQ(FindInsertIndex(c.Files(), k.key, k.name), k.expected) << k.key << " " << k.name;

    // The walk of one folder: every file of the key, in name order, and nothing else.
    const std::pair<FolderKey, std::vector<std::string>> walks[] = {
        {10, {"b", "d"}}, {11, {"a", "c", "e"}}, {12, {}}, {13, {"m"}}, {9, {}}, {14, {}}};
    for (const auto& [key, names] : walks) {
        std::vector<std::string> seen;
        for (int i = FindFirstOfFolder(c.Files(), key); i >= 0; i = NextOfFolder(c.Files(), i, key))
            seen.push_back(c.Files()[size_t(i)]->caption);
        EXPECT_EQ(seen, names) << key;
    }
    // Every run length finds its first row, whatever the list's length.
    for (int n = 1; n <= 40; ++n) {
        Compilation list;
        list.NewCompilation();
        for (int i = 0; i < n; ++i) list.InsertFile(Row(i < n / 3 ? 10 : 12, "f" + std::to_string(100 + i)));
        int first = FindFirstOfFolder(list.Files(), 12);
        EXPECT_EQ(first, n / 3) << n;
        EXPECT_EQ(FindFirstOfFolder(list.Files(), 11), -1);
    }

    EXPECT_EQ(c.FindFile(11, "C")->caption, "c");
    EXPECT_EQ(c.FindFile(12, "c"), nullptr);
    EXPECT_EQ(c.FindFile(11, "cc"), nullptr);
}

// ---- the model's operations ---------------------------------------------------------

TEST(CompilationModel, NewCompilationHasOnlyTheRoot) {
    Compilation c;
    std::time_t before = std::time(nullptr);
    c.NewCompilation();
    std::time_t after = std::time(nullptr);
    ASSERT_NE(c.Root(), nullptr);
    EXPECT_EQ(c.Root()->key, 10u);
    EXPECT_EQ(c.Root()->imageIndex, 0);
    EXPECT_EQ(c.Root()->selectedIndex, 0);
    ASSERT_TRUE(Fits(c.Root()->text, "Tunedisk_+")) << c.Root()->text;
    long seconds = std::stol(c.Root()->text.substr(9));
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
    EXPECT_EQ(c.NextFolderKey(), 11u);

    StatusBarState s = c.UpdateStatusBar(false);
    EXPECT_EQ(s.folders, "Folders: 0");
    EXPECT_EQ(s.files, "Files: 0");
    EXPECT_EQ(s.size, "0.00MB");
    EXPECT_EQ(s.namingRadiosEnabled, true);
    EXPECT_FALSE(s.bootableEnabled.has_value());
    EXPECT_EQ(c.ShowFolderPath(c.Root()), "Path: \\");
}

TEST(CompilationModel, FoldersKeysPathsAndCounts) {
    Compilation c;
    c.NewCompilation();
    CompilationFolder* a = c.AddFolderNode(c.Root(), "A");
    CompilationFolder* b = c.AddFolderNode(a, "B");
    CompilationFolder* z = c.AddFolderNode(c.Root(), "z");
    CompilationFolder* m = c.AddFolderNode(c.Root(), "m");
    EXPECT_EQ(a->key, 11u);
    EXPECT_EQ(b->key, 12u);
    EXPECT_EQ(a->imageIndex, 2);
    EXPECT_EQ(a->selectedIndex, 1);
    ASSERT_EQ(c.Root()->children.size(), 3u);
    EXPECT_EQ(c.Root()->children[0].get(), a);
    EXPECT_EQ(c.Root()->children[1].get(), m);
    EXPECT_EQ(c.Root()->children[2].get(), z);
    EXPECT_EQ(Compilation::GetFolderPath(b), "\\A\\B\\");
    EXPECT_EQ(Compilation::FindFolder(c.Root(), "M"), m);
    EXPECT_EQ(Compilation::FindFolder(c.Root(), "B"), nullptr);
    EXPECT_EQ(c.FindFolderNode(12), b);
    EXPECT_EQ(c.FindFolderNode(99), nullptr);

    c.InsertFile(Row(a->key, "x.mp3", 3'000'000'000ull));
    c.InsertFile(Row(b->key, "y.mp3", 2'000'000'000ull));
    c.InsertFile(Row(c.Root()->key, "r.mp3", 10));
    CompilationFolder* folder = nullptr;
    CompilationFile* file = nullptr;
    EXPECT_TRUE(c.FolderItemExists(c.Root(), "a", &folder, &file));
    EXPECT_EQ(folder, a);
    EXPECT_EQ(file, nullptr);
    EXPECT_TRUE(c.FolderItemExists(a, "X.MP3", &folder, &file));
    EXPECT_EQ(folder, nullptr);
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(c.FolderItemExists(a, "B.mp3"));

    // Sums are 64-bit: 5 GB does not wrap.
    SubtreeCount all = c.CountSubtree(c.Root());
    EXPECT_EQ(all.folders, 4u);
    EXPECT_EQ(all.files, 3u);
    EXPECT_EQ(all.bytes, 5'000'000'010ull);
    EXPECT_EQ(c.CountFolderFiles(a->key).bytes, 3'000'000'000ull);

    // Deleting A takes B and both files; the root's file stays.
    c.DeleteFolderNode(a);
    EXPECT_EQ(Rows(c), std::vector<std::string>{"10:r.mp3"});
    EXPECT_EQ(c.TotalSectors(), 1u);
    EXPECT_EQ(c.FindFolderNode(12), nullptr);
    // Keys are never handed out again.
    EXPECT_EQ(c.AddFolderNode(c.Root(), "new")->key, 15u);
}

TEST(CompilationModel, SectorsTotalAndEstimate) {
    Compilation c;
    c.NewCompilation();
    EXPECT_EQ(SectorsOfSize(1), 1u);
    EXPECT_EQ(SectorsOfSize(2048), 1u);
    EXPECT_EQ(SectorsOfSize(2049), 2u);
    EXPECT_EQ(SectorsOfSize(0), 0u);

    CompilationFile* f = c.InsertFile(Row(10, "one.mp3", 2048));
    StatusBarState s = c.UpdateStatusBar(false);
    EXPECT_EQ(s.size, "0.38MB");  // (1 + 193) x 2048 bytes
    EXPECT_EQ(s.files, "Files: 1");
    EXPECT_EQ(s.namingRadiosEnabled, false);
    EXPECT_FALSE(c.UpdateStatusBar(true).namingRadiosEnabled.has_value());

    // A file from an earlier session neither counts nor leaves the total.
    CompilationFile* old = c.InsertFile(Row(10, "old.mp3", 1 << 20, 5000));
    EXPECT_EQ(c.TotalSectors(), 1u);
    c.DeleteFile(old);
    EXPECT_EQ(c.TotalSectors(), 1u);
    c.DeleteFile(f);
    EXPECT_EQ(c.TotalSectors(), 0u);
    EXPECT_EQ(c.UpdateStatusBar(false).size, "0.00MB");

    for (int i = 0; i < 1234; ++i) c.AddFolderNode(c.Root(), "d" + std::to_string(i));
    EXPECT_EQ(c.UpdateStatusBar(false).folders, "Folders: 1,234");
}

TEST(CompilationModel, DeletingTheRootStartsAgainAndClosingLeavesTheList) {
    Compilation c;
    c.NewCompilation();
    CompilationFolder* a = c.AddFolderNode(c.Root(), "A");
    c.InsertFile(Row(a->key, "a.mp3", 5000));
    c.SetRebuilt(true);
    c.DeleteFolderNode(c.Root());
    ASSERT_NE(c.Root(), nullptr);
    EXPECT_EQ(c.Root()->key, 10u);
    EXPECT_TRUE(c.Root()->children.empty());
    EXPECT_TRUE(c.Files().empty());
    EXPECT_EQ(c.TotalSectors(), 0u);
    EXPECT_FALSE(c.Rebuilt());

    CompilationFolder* b = c.AddFolderNode(c.Root(), "B");
    c.InsertFile(Row(b->key, "b.mp3", 5000));
    c.SetClosing(true);
    c.DeleteFolderNode(b);
    EXPECT_EQ(c.Files().size(), 1u);
    EXPECT_EQ(c.TotalSectors(), 3u);
}

TEST(CompilationModel, RenamesAndMovesKeepTheOrder) {
    Compilation c;
    c.NewCompilation();
    CompilationFolder* a = c.AddFolderNode(c.Root(), "A");
    CompilationFolder* b = c.AddFolderNode(c.Root(), "B");
    CompilationFile* x = c.InsertFile(Row(10, "x"));
    c.InsertFile(Row(10, "y"));
    c.SetFileCaption(x, "z");
    EXPECT_EQ(Rows(c), (std::vector<std::string>{"10:y", "10:z"}));
    c.SetFileKey(x, b->key);
    EXPECT_EQ(Rows(c), (std::vector<std::string>{"10:y", "12:z"}));
    c.SetFolderText(a, "C");
    EXPECT_EQ(c.Root()->children[0].get(), b);
    c.MoveFolderNode(c.Root(), b);  // the root never moves
    c.MoveFolderNode(b, b);         // nor a folder into itself
    c.MoveFolderNode(a, b);
    ASSERT_EQ(b->children.size(), 1u);
    EXPECT_EQ(b->children[0].get(), a);
    c.MoveFolderNode(b, a);  // nor below itself
    EXPECT_EQ(b->parent, c.Root());
}

TEST(CompilationModel, ProfilesOfTheOtherPrograms) {
    Compilation stack(TunestackProfile());
    stack.NewCompilation();
    EXPECT_TRUE(Fits(stack.Root()->text, "Tunestack_+"));

    Compilation data(DataforgeProfile());
    data.NewCompilation();
    EXPECT_TRUE(Fits(data.Root()->text, "########_######"));
    EXPECT_EQ(data.UpdateStatusBar(false).bootableEnabled, false);  // Joliet naming
    data.SetNameMode(NameModeIso9660);
    EXPECT_EQ(data.UpdateStatusBar(false).bootableEnabled, true);
    data.SetRebuilt(true);
    EXPECT_EQ(data.UpdateStatusBar(false).bootableEnabled, false);

    Compilation movie(MoviestackProfile());
    movie.NewCompilation();
    EXPECT_EQ(movie.Root()->text, "Moviestack_New");
    ASSERT_EQ(movie.Root()->children.size(), 2u);
    EXPECT_EQ(movie.Root()->children[0]->text, "AUDIO_TS");
    EXPECT_EQ(movie.Root()->children[1]->text, "VIDEO_TS");
    EXPECT_EQ(movie.UpdateStatusBar(false).namingRadiosEnabled, true);
    CompilationFolder* video = movie.Root()->children[1].get();
    movie.DeleteFolderNode(video);
    movie.MoveFolderNode(video, movie.Root()->children[0].get());
    EXPECT_EQ(movie.Root()->children.size(), 2u);
    EXPECT_EQ(video->parent, movie.Root());
    movie.AddFolderNode(movie.Root(), "extra");
    EXPECT_EQ(movie.UpdateStatusBar(false).namingRadiosEnabled, false);
}

// A mirror of the file list and folder tree kept only from the notifications, as
// the main window's controls will be.
class Mirror : public CompilationObserver {
public:
    explicit Mirror(const Compilation& c) : c_(c) {}
    void CompilationCleared() override {
        rows.clear();
        folders.clear();
    }
    void FolderInserted(CompilationFolder& f) override { folders.push_back(f.key); }
    void FolderRemoving(CompilationFolder& f) override { std::erase(folders, f.key); }
    void FileInserted(size_t index) override {
        rows.insert(rows.begin() + long(index), std::to_string(c_.Files()[index]->key) + ":" + c_.Files()[index]->caption);
    }
    void FileRemoving(size_t index) override { rows.erase(rows.begin() + long(index)); }
    void SourcePathShown(const std::string& path) override { shown.push_back(path); }

    std::vector<std::string> rows;
    std::vector<FolderKey> folders;
    std::vector<std::string> shown;

private:
    const Compilation& c_;
};

// ---- adding from the file system ---------------------------------------------------

class AddSourceItemTest : public ::testing::Test {
protected:
    void SetUp() override {
        MarkUiThread();
        char pattern[] = "/tmp/compilation-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        c_.NewCompilation();
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string File(const std::string& relative, uint64_t size = 100) {
        fs::path p = dir_ / relative;
        fs::create_directories(p.parent_path());
        int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, off_t(size)), 0);  // sparse: big files cost no space
        ::close(fd);
        return p.string();
    }
    std::string Folder(const std::string& relative) {
        fs::create_directories(dir_ / relative);
        return (dir_ / relative).string();
    }
    std::string Path(const std::string& relative) const { return (dir_ / relative).string(); }

    // Every file as "folder path + name", in list order.
    std::vector<std::string> Tree() const {
        std::vector<std::string> out;
        for (const auto& f : c_.Files())
            out.push_back(Compilation::GetFolderPath(c_.FindFolderNode(f->key)) + f->caption);
        return out;
    }

    fs::path dir_;
    Compilation c_;
};

TEST_F(AddSourceItemTest, FolderWithMp3FilterHiddenAndEmptyFolders) {
    File("music/b.mp3", 2049);
    File("music/A.MP3", 1);
    File("music/cover.jpg");
    File("music/.hidden.mp3");
    Folder("music/.git");
    File("music/.git/x.mp3");
    Folder("music/empty");
    File("music/only-text/readme.txt");
    File("music/sub/deeper/z.mp3");
    File("music/Recycled/r.mp3");  // only the recycle folder at a file system's root is left out
    Mirror mirror(c_);
    c_.SetObserver(&mirror);

    c_.AddSourceItem(c_.Root(), Path("music"), true);

    EXPECT_EQ(Tree(), (std::vector<std::string>{"\\music\\A.MP3", "\\music\\b.mp3", "\\music\\Recycled\\r.mp3",
                                                "\\music\\sub\\deeper\\z.mp3"}));
    CompilationFolder* music = Compilation::FindFolder(c_.Root(), "music");
    ASSERT_NE(music, nullptr);
    ASSERT_EQ(music->children.size(), 2u);  // no "empty", no "only-text", no ".git"
    EXPECT_EQ(music->children[0]->text, "Recycled");
    EXPECT_EQ(music->children[1]->text, "sub");
    EXPECT_EQ(c_.TotalSectors(), 5u);  // 1 + 2 + 1 + 1

    const CompilationFile* b = c_.FindFile(music->key, "B.MP3");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(AllFileColumnTexts(*b)[1], Path("music/b.mp3"));
    EXPECT_EQ(b->sectors, 2u);
    EXPECT_EQ(b->size, 2049u);
    EXPECT_EQ(b->iso, "B.MP3");
    EXPECT_EQ(b->joliet, "0");
    EXPECT_EQ(b->type, "MP3 File");
    EXPECT_EQ(b->discPos, 0u);
    EXPECT_EQ(b->attribute, 0);
    EXPECT_TRUE(Fits(b->date, "####/##/##"));
    EXPECT_TRUE(Fits(b->time, "##:##:##"));
    EXPECT_EQ((b->time.back() - '0') % 2, 0);  // stamps keep seconds in steps of two

    // The mirror saw exactly the model.
    std::vector<std::string> rows;
    for (const auto& f : c_.Files()) rows.push_back(std::to_string(f->key) + ":" + f->caption);
    EXPECT_EQ(mirror.rows, rows);
    std::vector<FolderKey> keys;
    for (FolderKey k = 0; k < c_.NextFolderKey(); ++k)
        if (c_.FindFolderNode(k) && k != c_.Root()->key) keys.push_back(k);
    std::sort(mirror.folders.begin(), mirror.folders.end());
    EXPECT_EQ(mirror.folders, keys);  // music, Recycled, sub, deeper: the rest came and went
    EXPECT_FALSE(mirror.shown.empty());
    c_.SetObserver(nullptr);

    // A hidden file dropped on its own is taken, with the hidden bit.
    c_.AddSourceItem(c_.Root(), Path("music/.hidden.mp3"), true);
    ASSERT_NE(c_.FindFile(10, ".hidden.mp3"), nullptr);
    EXPECT_EQ(c_.FindFile(10, ".hidden.mp3")->attribute, 2);
    EXPECT_EQ(AllFileColumnTexts(*c_.FindFile(10, ".hidden.mp3"))[10], "2");

    // Without the filter every file comes.
    Compilation all(DataforgeProfile());
    all.NewCompilation();
    all.AddSourceItem(all.Root(), Path("music/only-text"), false);
    ASSERT_EQ(all.Files().size(), 1u);
    EXPECT_EQ(all.Files()[0]->type, "TXT File");
}

TEST_F(AddSourceItemTest, NothingToTakeLeavesNothing) {
    File("texts/a.txt");
    Folder("texts/empty");
    c_.AddSourceItem(c_.Root(), Path("texts"), true);
    c_.AddSourceItem(c_.Root(), Path("does-not-exist"), true);
    c_.AddSourceItem(c_.Root(), Path("texts/a.txt"), true);
    ::mkfifo(Path("pipe.mp3").c_str(), 0600);
    c_.AddSourceItem(c_.Root(), Path("pipe.mp3"), true);  // never a pipe: recording it would hang
    EXPECT_TRUE(c_.Root()->children.empty());
    EXPECT_TRUE(c_.Files().empty());
    EXPECT_EQ(c_.NextFolderKey(), 14u);  // three nodes made and dropped; keys are not reused
}

TEST_F(AddSourceItemTest, SymlinkLoopIsNotFollowed) {
    File("loop/a.mp3");
    File("loop/inner/b.mp3");
    fs::create_directory_symlink("..", Path("loop/inner/up"));
    fs::create_directory_symlink(".", Path("loop/self"));
    File("elsewhere/c.mp3");
    fs::create_directory_symlink(Path("elsewhere"), Path("loop/link"));  // no loop: followed

    c_.AddSourceItem(c_.Root(), Path("loop"), true);
    EXPECT_EQ(Tree(), (std::vector<std::string>{"\\loop\\a.mp3", "\\loop\\inner\\b.mp3", "\\loop\\link\\c.mp3"}));
}

// Links in a folder dropped onto a data compilation, which keeps empty
// folders: a link that leads nowhere is a file that cannot be read (never an
// empty folder); a link to a folder elsewhere is followed; a link back to the
// folder that holds the dropped one ("loop -> ..") or to the dropped folder
// itself is a cycle and not followed.
TEST_F(AddSourceItemTest, LinksInADroppedFolder) {
    File("drop/a.txt");
    Folder("drop/empty");
    File("other/c.txt");
    fs::create_symlink(Path("gone"), Path("drop/dangling"));
    fs::create_directory_symlink("..", Path("drop/loop"));
    fs::create_directory_symlink(Path("drop"), Path("drop/empty/back"));
    fs::create_directory_symlink(Path("other"), Path("drop/link"));
    File("outside.txt");

    Compilation data(DataforgeProfile());
    data.NewCompilation();
    data.AddDataSourceItem(data.Root(), Path("drop"), false);
    std::vector<std::string> files;
    for (const auto& f : data.Files())
        files.push_back(Compilation::GetFolderPath(data.FindFolderNode(f->key)) + f->caption);
    EXPECT_EQ(files, (std::vector<std::string>{"\\drop\\a.txt", "\\drop\\link\\c.txt"}));
    CompilationFolder* drop = Compilation::FindFolder(data.Root(), "drop");
    ASSERT_NE(drop, nullptr);
    std::vector<std::string> folders;
    for (const auto& child : drop->children) folders.push_back(child->text);
    EXPECT_EQ(folders, (std::vector<std::string>{"empty", "link"}));
    CompilationFolder* empty = Compilation::FindFolder(drop, "empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->children.empty()) << "the link back to the dropped folder is not followed";
}

TEST_F(AddSourceItemTest, NamesFromTheFileSystemAreMadeSafe) {
    std::string longName(70, 'x');
    File("src/" + longName + ".mp3");
    File("src/a:b*c?.mp3");
    File("src/semi;colon\x01.mp3");
    File("src/bad\xFF\xFEname.mp3");
    std::string wide;
    for (int i = 0; i < 40; ++i) wide += "\xF0\x9F\x8E\xB5";  // U+1F3B5, two UTF-16 units each
    File("src/" + wide + ".mp3");

    c_.AddSourceItem(c_.Root(), Path("src"), true);
    CompilationFolder* src = Compilation::FindFolder(c_.Root(), "src");
    ASSERT_NE(src, nullptr);
    std::vector<std::string> names;
    for (int i = FindFirstOfFolder(c_.Files(), src->key); i >= 0; i = NextOfFolder(c_.Files(), i, src->key))
        names.push_back(c_.Files()[size_t(i)]->caption);

    std::string cutWide;
    for (int i = 0; i < 30; ++i) cutWide += "\xF0\x9F\x8E\xB5";  // 60 units + ".mp3"
    // Bytes of 0x80 and above sort first.
    std::vector<std::string> expected{cutWide + ".mp3", "a_b_c_.mp3", "bad__name.mp3", "semi_colon_.mp3",
                                      std::string(60, 'x') + ".mp3"};
    EXPECT_EQ(names, expected);
    // The source keeps its own bytes.
    const CompilationFile* bad = c_.FindFile(src->key, "bad__name.mp3");
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(bad->pathName, Path("src/bad\xFF\xFEname.mp3"));
}

TEST_F(AddSourceItemTest, CutNamesAreCheckedForClashesAgain) {
    ScopedMessageBoxRecorder boxes;
    boxes->script({IDNO});
    File("two/" + std::string(70, 'y') + "1.mp3");
    File("two/" + std::string(70, 'y') + "2.mp3");
    c_.AddSourceItem(c_.Root(), Path("two"), true);
    // Both cut to the same 64-unit name: the second is a clash and asks.
    ASSERT_EQ(boxes->shown().size(), 1u);
    EXPECT_EQ(c_.Files().size(), 1u);
    EXPECT_EQ(c_.Files()[0]->pathName, Path("two/" + std::string(70, 'y') + "1.mp3"));
}

TEST_F(AddSourceItemTest, IsoNamingUsesUniqueShortNames) {
    c_.SetNameMode(NameModeIso9660);
    File("My Album/Long Song 2.mp3");
    File("My Album/Long Song 1.mp3");
    File("My Album/song.mp3");
    File("My Album/.secret.mp3");  // hidden: not taken, but its short name is reserved all the same
    c_.AddSourceItem(c_.Root(), Path("My Album"), true);
    EXPECT_EQ(Tree(), (std::vector<std::string>{"\\MY_ALB~1\\LONG_S~1.MP3", "\\MY_ALB~1\\LONG_S~2.MP3",
                                                "\\MY_ALB~1\\SONG.MP3"}));
    // A file dropped on its own gets the same name as from its folder.
    c_.AddSourceItem(c_.Root(), Path("My Album/Long Song 2.mp3"), true);
    ASSERT_NE(c_.FindFile(10, "LONG_S~2.MP3"), nullptr);
    EXPECT_EQ(c_.FindFile(10, "LONG_S~2.MP3")->iso, "LONG_S~2.MP3");
}

TEST_F(AddSourceItemTest, ClashWithTheOtherKindIsSkipped) {
    File("one/song.mp3");
    Folder("two/song.mp3");
    File("two/song.mp3/inner.mp3");
    File("three/sub");  // a file named like a folder
    File("four/sub/x.mp3");

    ScopedMessageBoxRecorder boxes;
    c_.AddSourceItem(c_.Root(), Path("one/song.mp3"), true);
    c_.AddSourceItem(c_.Root(), Path("two/song.mp3"), true);  // a folder where a file is
    EXPECT_EQ(Tree(), std::vector<std::string>{"\\song.mp3"});
    EXPECT_TRUE(c_.Root()->children.empty());

    Compilation data(DataforgeProfile());
    data.NewCompilation();
    data.AddSourceItem(data.Root(), Path("four/sub"), false);
    data.AddSourceItem(data.Root(), Path("three/sub"), false);  // a file where a folder is
    ASSERT_EQ(data.Files().size(), 1u);
    EXPECT_EQ(data.Files()[0]->caption, "x.mp3");
    EXPECT_TRUE(boxes->shown().empty());
}

struct ReplaceCase {
    const char* what;
    std::vector<int> answers;  // scripted answers to the questions, in order
    size_t questions;          // questions asked for the three clashes
    std::vector<const char*> winners;  // the source folder of a.mp3, b.mp3, c.mp3 afterwards
};

const ReplaceCase kReplaceCases[] = {
    {"yes, no, yes", {6, 7, 6}, 3, {"new", "old", "new"}},
    {"no to all stops asking", {9}, 1, {"old", "old", "old"}},
    {"yes to all stops asking", {7, 10}, 2, {"old", "new", "new"}},
    {"any other close is no", {2, 6, 0}, 3, {"old", "new", "old"}},
};

TEST_F(AddSourceItemTest, ReplaceAnswers) {
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) {
        File(std::string("old/") + name, 100);
        File(std::string("new/") + name, 5000);
    }
    for (const auto& r : kReplaceCases) {
        SCOPED_TRACE(r.what);
        c_.NewCompilation();
        c_.AddSourceItem(c_.Root(), Path("old"), true);
        CompilationFolder* target = Compilation::FindFolder(c_.Root(), "old");
        ASSERT_NE(target, nullptr);
        ScopedMessageBoxRecorder boxes;
        boxes->script(r.answers);
        c_.SetReplaceAnswer(ReplaceNone);
        // Drop the new files one by one into the old folder, as one drop.
        for (const char* name : {"a.mp3", "b.mp3", "c.mp3"})
            c_.AddSourceItem(target, Path(std::string("new/") + name), true);
        EXPECT_EQ(boxes->shown().size(), r.questions);
        uint64_t sectors = 0;
        for (size_t i = 0; i < 3; ++i) {
            const char* name = i == 0 ? "a.mp3" : i == 1 ? "b.mp3" : "c.mp3";
            const CompilationFile* f = c_.FindFile(target->key, name);
            ASSERT_NE(f, nullptr) << name;
            EXPECT_EQ(f->pathName, Path(std::string(r.winners[i]) + "/" + name)) << name;
            sectors += f->sectors;
        }
        EXPECT_EQ(c_.Files().size(), 3u);
        EXPECT_EQ(c_.TotalSectors(), sectors);
    }
}

TEST_F(AddSourceItemTest, QuestionShowsBothFiles) {
    File("old/a.mp3", 1234567);
    File("new/a.mp3", 1000);
    c_.AddSourceItem(c_.Root(), Path("old/a.mp3"), true);
    ReplaceQuestion asked;
    c_.SetReplaceDialog([&](const ReplaceQuestion& q) {
        asked = q;
        return 10;
    });
    c_.AddSourceItem(c_.Root(), Path("new/a.mp3"), true);
    EXPECT_EQ(c_.ReplaceAnswer(), 10);
    EXPECT_TRUE(Fits(asked.existingText, "a.mp3\n1,234,567 Bytes\n####/##/##  ##:##:##\nFrom: " + Path("old/a.mp3")))
        << asked.existingText;
    EXPECT_TRUE(Fits(asked.newText, "a.mp3\n1,000 Bytes\n####/##/##  ##:##:##\nFrom: " + Path("new/a.mp3")))
        << asked.newText;
    EXPECT_EQ(asked.newIconPath, Path("new/a.mp3"));
    EXPECT_EQ(c_.Files()[0]->size, 1000u);

    // A file from an earlier session shows where it is.
    auto recorded = std::make_unique<CompilationFile>();
    recorded->caption = "r.mp3";
    recorded->key = 10;
    recorded->size = 10;
    recorded->discPos = 4000;
    c_.InsertFile(std::move(recorded));
    File("new/r.mp3");
    c_.SetReplaceAnswer(ReplaceNone);
    c_.AddSourceItem(c_.Root(), Path("new/r.mp3"), true);
    EXPECT_TRUE(asked.existingText.ends_with("From: (Recorded file)")) << asked.existingText;
    EXPECT_TRUE(asked.existingIconPath.empty());
}

TEST_F(AddSourceItemTest, FilesTooLargeForTheBuildAreRefused) {
    File("small/big.mp3", 1000);
    File("big/big.mp3", uint64_t(1) << 31);
    File("big/almost.mp3", (uint64_t(1) << 31) - 1);
    File("huge/huge.mp3", uint64_t(1) << 32);
    c_.AddSourceItem(c_.Root(), Path("small/big.mp3"), true);

    ScopedMessageBoxRecorder boxes;
    boxes->script({ReplaceYes});
    // A 2 GiB replacement is refused before the question: the old file stays.
    c_.AddSourceItem(c_.Root(), Path("big/big.mp3"), true);
    ASSERT_EQ(boxes->shown().size(), 1u);
    EXPECT_EQ(boxes->shown()[0].title, "Error");
    EXPECT_NE(boxes->shown()[0].text.find(Path("big/big.mp3")), std::string::npos);
    ASSERT_EQ(c_.Files().size(), 1u);
    EXPECT_EQ(c_.Files()[0]->size, 1000u);

    c_.AddSourceItem(c_.Root(), Path("big/almost.mp3"), true);
    ASSERT_NE(c_.FindFile(10, "almost.mp3"), nullptr);
    EXPECT_EQ(c_.FindFile(10, "almost.mp3")->sectors, 1u << 20);

    // The DVD builds take up to 4 GiB - 1.
    Compilation dvd(TunestackProfile());
    dvd.NewCompilation();
    boxes->clear();
    dvd.AddSourceItem(dvd.Root(), Path("big/big.mp3"), true);
    dvd.AddSourceItem(dvd.Root(), Path("huge/huge.mp3"), true);
    EXPECT_EQ(dvd.Files().size(), 1u);
    EXPECT_EQ(dvd.TotalSectors(), 1u << 20);
    EXPECT_EQ(boxes->shown().size(), 1u);
}

// The DVD form of adding: the item's last column is "0" until the UDF layout
// fills it, sectors counted from the 64-bit size, MP3 files only when asked.
TEST_F(AddSourceItemTest, DvdItemsCarryTheUdfColumn) {
    File("dvd/a.mp3", 2049);
    File("dvd/b.txt", 10);
    File("dvd/sub/c.MP3", (uint64_t(1) << 32) - 1);
    struct Case {
        const char* name;
        bool dvdAdd;
        bool mp3Only;
        std::vector<std::string> tree;
        const char* udfColumn;
    } cases[] = {
        {"CD form", false, true, {"\\dvd\\a.mp3", "\\dvd\\sub\\c.MP3"}, ""},
        {"DVD form, MP3 only", true, true, {"\\dvd\\a.mp3", "\\dvd\\sub\\c.MP3"}, "0"},
        {"DVD form, every file", true, false, {"\\dvd\\a.mp3", "\\dvd\\b.txt", "\\dvd\\sub\\c.MP3"}, "0"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Compilation dvd(TunestackProfile());
        dvd.NewCompilation();
        if (k.dvdAdd)
            dvd.AddDvdSourceItem(dvd.Root(), Path("dvd"), k.mp3Only);
        else
            dvd.AddSourceItem(dvd.Root(), Path("dvd"), k.mp3Only);
        std::vector<std::string> tree;
        for (const auto& f : dvd.Files()) {
            tree.push_back(Compilation::GetFolderPath(dvd.FindFolderNode(f->key)) + f->caption);
            EXPECT_EQ(AllFileColumnTexts(*f).back(), k.udfColumn) << f->caption;
        }
        EXPECT_EQ(tree, k.tree);
        EXPECT_EQ(dvd.TotalSectors(), (k.mp3Only ? 0u : 1u) + 2u + (1u << 21)) << "2049 bytes take 2 sectors";
    }
}

TEST(CompilationNames, JolietNameAndRecycleFolder) {
    EXPECT_EQ(JolietNameOf("plain name.mp3"), "plain name.mp3");
    EXPECT_EQ(JolietNameOf("a\\b/c:d*e?f\"g<h>i|j;k\x7F"), "a_b_c_d_e_f_g_h_i_j_k_");
    EXPECT_EQ(JolietNameOf(std::string(64, 'a')), std::string(64, 'a'));
    EXPECT_EQ(JolietNameOf(std::string(65, 'a')), std::string(64, 'a'));
    EXPECT_EQ(JolietNameOf(std::string(80, 'a') + ".verylongextension"), std::string(64, 'a'));
    EXPECT_EQ(JolietNameOf("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(JolietNameOf("\xED\xA0\x80x"), "___x");  // an encoded surrogate is not UTF-8
    EXPECT_EQ(JolietNameOf("\xC0\xAFx"), "__x");        // nor an overlong "/"

    EXPECT_TRUE(IsRecycleFolder("/Recycled"));
    EXPECT_TRUE(IsRecycleFolder("/RECYCLED"));
    EXPECT_FALSE(IsRecycleFolder("/usr/share/doc/Recycled"));
    EXPECT_FALSE(IsRecycleFolder("/Recycled2"));
}

}  // namespace
