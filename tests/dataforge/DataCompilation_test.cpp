// The data form of the compilation: every file of any type, empty folders kept
// and shown at once, the date-and-time root; and the import of an earlier
// session that takes over files of every type.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "AppSeams.h"
#include "DataforgeTestSupport.h"
#include "IsoCheckSupport.h"
#include "TunediskTestSupport.h"
#include "Tunedisk_sessionimport.h"

namespace {

namespace fs = std::filesystem;

// Lays out a small folder tree on disk for each test, puts it into compilations and compares the
// folders and files that come out. SetUp creates the compilation before attaching the observer, so
// the recorded names come only from what a test does afterwards. Tree() flattens the result into
// one sorted list of paths. The drop and import tests also give their input to a compilation with
// the Tunedisk profile, to show that it keeps only the MP3 file.
class DataCompilation : public ::testing::Test {
protected:
    void SetUp() override {
        UseDataforgeMessages();
        MarkUiThread();
        // mkdtemp overwrites the six X characters in place, so this must be a writable array; dir_
        // is taken from it only after the call.
        char pattern[] = "/tmp/datacompilation-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        isocheck::WriteFixtureFile(dir_ / "src" / "song.mp3", 500, 1);
        isocheck::WriteFixtureFile(dir_ / "src" / "notes.txt", 10, 2);
        isocheck::WriteFixtureFile(dir_ / "src" / "noext", 3, 3);
        isocheck::WriteFixtureFile(dir_ / "src" / "Data" / "table.csv", 40, 4);
        // Absent from the tree the first test expects: dropping the folder has to leave this file
        // out.
        isocheck::WriteFixtureFile(dir_ / "src" / ".dotfile", 4, 5);
        fs::create_directories(dir_ / "src" / "Hollow" / "Inner" / "Deepest");
        fs::create_directories(dir_ / "src" / "Hollow" / "Side");
        c_.NewCompilation();
        c_.SetObserver(&observer_);
    }
    void TearDown() override {
        c_.SetObserver(nullptr);
        fs::remove_all(dir_);
    }
    // Every folder below the root ("\A\B\") and every file ("\A\x.txt").
    std::vector<std::string> Tree() const {
        std::vector<std::string> out;
        // An explicit stack replaces recursion; the visiting order is irrelevant because the list
        // is sorted at the end.
        std::vector<const CompilationFolder*> stack{c_.Root()};
        while (!stack.empty()) {
            const CompilationFolder* f = stack.back();
            stack.pop_back();
            if (f->parent) out.push_back(Compilation::GetFolderPath(f));
            for (const auto& child : f->children) stack.push_back(child.get());
        }
        // A file's key is that of its folder. The folder path already ends in a backslash, so
        // "\src\Data\" and "table.csv" join without a separator.
        for (const auto& file : c_.Files())
            out.push_back(Compilation::GetFolderPath(c_.FindFolderNode(file->key)) + file->caption);
        std::sort(out.begin(), out.end());
        return out;
    }

    // Stores bare folder names, not paths, so the test looks for "Inner" rather than
    // "\src\Hollow\Inner\".
    struct Visible : CompilationObserver {
        std::vector<std::string> shown;
        void FolderMadeVisible(CompilationFolder& folder) override { shown.push_back(folder.text); }
    } observer_;
    fs::path dir_;
    Compilation c_{DataforgeProfile()};
};

TEST_F(DataCompilation, EveryFileAndEveryFolderEvenEmpty) {
    c_.AddDataSourceItem(c_.Root(), (dir_ / "src").string(), false);
    EXPECT_EQ(Tree(), (std::vector<std::string>{"\\src\\", "\\src\\Data\\", "\\src\\Data\\table.csv",
                                                "\\src\\Hollow\\", "\\src\\Hollow\\Inner\\",
                                                "\\src\\Hollow\\Inner\\Deepest\\", "\\src\\Hollow\\Side\\",
                                                "\\src\\noext", "\\src\\notes.txt", "\\src\\song.mp3"}));
    for (const char* name : {"Hollow", "Inner", "Deepest", "Side"})
        EXPECT_NE(std::find(observer_.shown.begin(), observer_.shown.end(), name), observer_.shown.end()) << name;

    // The MP3 form of the same drop keeps only the MP3 file and drops the empty folders.
    Compilation mp3(TunediskProfile());
    mp3.NewCompilation();
    mp3.AddSourceItem(mp3.Root(), (dir_ / "src").string(), true);
    ASSERT_EQ(mp3.Files().size(), 1u);
    ASSERT_EQ(mp3.Root()->children.size(), 1u);
    // Data disappears along with Hollow, since its only file is a CSV; src stays because it holds
    // song.mp3.
    EXPECT_TRUE(mp3.Root()->children[0]->children.empty());
}

TEST_F(DataCompilation, RootIsNamedByDateAndTime) {
    // Fixes the time zone so the expected digits don't depend on the machine's setting.
    ScopedZone zone("UTC0");
    EXPECT_EQ(DataforgeProfile().rootName(Utc(2006, 2, 1, 9, 5, 7)), "20060201_090507");
    EXPECT_EQ(DataforgeProfile().rootName(Utc(2005, 5, 6, 14, 25, 30)), "20050506_142530");
}

TEST_F(DataCompilation, ImportedSessionKeepsFilesOfEveryType) {
    // A folder argument contributes its contents, so table.csv lands in the image's root. Joliet
    // (-J) preserves the lower-case names compared below.
    const isocheck::CommandResult g = isocheck::Run("genisoimage -quiet -no-pad -J -o " +
                                                    isocheck::Quote((dir_ / "s.iso").string()) + " " +
                                                    isocheck::Quote((dir_ / "src" / "Data").string()) + " " +
                                                    isocheck::Quote((dir_ / "src" / "notes.txt").string()) + " " +
                                                    isocheck::Quote((dir_ / "src" / "song.mp3").string()));
    ASSERT_EQ(g.status, 0) << g.output;
    const std::string image = isocheck::ReadBytes(dir_ / "s.iso");
    // Serves 2048-byte sectors from memory and refuses one that would run past the end: a
    // 4096-byte image has sectors 0 and 1, while 2 returns false. The image is captured by
    // reference and must outlive the reader.
    const SectorReader reader = [&image](uint32_t lba, uint8_t* sector) {
        if (uint64_t(lba + 1) * 2048 > image.size()) return false;
        std::memcpy(sector, image.data() + size_t(lba) * 2048, 2048);
        return true;
    };
    Compilation data(DataforgeProfile()), mp3(TunediskProfile());
    for (Compilation* c : {&data, &mp3}) c->NewCompilation();
    ASSERT_EQ(ImportDataSessionTree(reader, 0, 2, data), ImportError::None);
    ASSERT_EQ(ImportSessionTree(reader, 0, 2, mp3), ImportError::None);
    std::vector<std::string> names;
    for (const auto& f : data.Files()) {
        names.push_back(f->caption);
        // An ISO image begins with its system area, so no file's data can start at position zero.
        EXPECT_NE(f->discPos, 0u) << f->caption;
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"notes.txt", "song.mp3", "table.csv"}));
    ASSERT_EQ(mp3.Files().size(), 1u);
    EXPECT_EQ(mp3.Files()[0]->caption, "song.mp3");
}

}  // namespace
