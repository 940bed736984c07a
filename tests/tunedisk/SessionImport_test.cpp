// The session import on images genisoimage made: the trees it rebuilds, and
// damaged trees (outside input) that end the import with an error and no crash.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "IsoCheckSupport.h"
#include "Lib_disclayout.h"
#include "TunediskTestSupport.h"
#include "Tunedisk_sessionimport.h"

namespace {

namespace fs = std::filesystem;

// Each test starts from an image built afresh in SetUp from the same four files. The bytes stay in
// image_, so a test can damage a copy while the sources remain on disk for comparison.
class SessionImport : public ::testing::Test {
protected:
    void SetUp() override {
        UseTunediskMessages();
        // The process id keeps parallel runs apart. Removing the folder first matters because a
        // crashed run with the same id could leave files that genisoimage would then put in the
        // image.
        dir_ = fs::temp_directory_path() / ("sessionimport-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        isocheck::WriteFixtureFile(dir_ / "src/top.mp3", 5000, 1);
        isocheck::WriteFixtureFile(dir_ / "src/Album/Song Two.mp3", 300, 2);
        isocheck::WriteFixtureFile(dir_ / "src/Album/notes.txt", 10, 3);
        isocheck::WriteFixtureFile(dir_ / "src/Empty/Deeper/deep.MP3", 20, 4);
        // The -J option adds a Joliet tree beside the ISO 9660 one, so a single image serves both
        // kinds of import.
        const isocheck::CommandResult g = isocheck::Run("genisoimage -quiet -no-pad -J -o " +
                                                        isocheck::Quote((dir_ / "s.iso").string()) + " " +
                                                        isocheck::Quote((dir_ / "src").string()));
        ASSERT_EQ(g.status, 0) << g.output;
        image_ = isocheck::ReadBytes(dir_ / "s.iso");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The returned reader refers to image and does not copy it, so the string must outlive the
    // reader. The default for unreadable is a sector number no image here reaches, which means
    // that nothing fails on purpose.
    SectorReader Reader(const std::string& image, uint32_t unreadable = UINT32_MAX) {
        return [&image, unreadable](uint32_t lba, uint8_t* sector) {
            // The offset is computed in 64 bits: a sector number taken from a damaged field could
            // overflow 32 bits when multiplied by 2048 and wrap back into the image.
            const uint64_t at = uint64_t(lba) * 2048;
            if (lba == unreadable || at + 2048 > image.size()) return false;
            std::memcpy(sector, image.data() + at, 2048);
            return true;
        };
    }
    // The field is copied out because it may be unaligned, as the root extent at byte 158 of the
    // descriptor is. The result is right on a little-endian host only.
    uint32_t Le32At(const std::string& image, size_t at) {
        uint32_t v = 0;
        std::memcpy(&v, image.data() + at, 4);
        return v;
    }
    // The paths of the rebuilt compilation's files ("Album/Song Two.mp3").
    static std::vector<std::string> Paths(const Compilation& c) {
        std::vector<std::string> out;
        for (const auto& f : c.Files()) {
            // Dropping the first character leaves a root file with its bare caption and gives
            // "Album\Song Two.mp3" for one in a folder.
            std::string folder = Compilation::GetFolderPath(c.FindFolderNode(f->key));
            out.push_back(folder.substr(1) + f->caption);
        }
        return out;
    }

    fs::path dir_;
    std::string image_;
};

// Kind 2 must give the Joliet names and kind 1 the upper-case ISO 9660 names. Album/notes.txt is
// in the image but in neither list, so the import has to leave it out.
TEST_F(SessionImport, RebuildsTheTreeWithOldExtents) {
    struct Case {
        int kind;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {2, {"top.mp3", "Album\\Song Two.mp3", "Empty\\Deeper\\deep.MP3"}},
        {1, {"TOP.MP3", "ALBUM\\SONG_TWO.MP3", "EMPTY\\DEEPER\\DEEP.MP3"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.kind);
        Compilation c;
        c.NewCompilation();
        ASSERT_EQ(ImportSessionTree(Reader(image_), 0, k.kind, c), ImportError::None);
        std::vector<std::string> paths = Paths(c), want = k.paths;
        // Both lists are sorted because the order in which the import adds files is not part of
        // what is tested.
        std::sort(paths.begin(), paths.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(paths, want);
        for (const auto& f : c.Files()) {
            // The old extent holds the source's bytes.
            const std::string name = f->caption == "TOP.MP3" || f->caption == "top.mp3" ? "top.mp3" : "";
            // Contents are compared for the top file only; the other files keep an empty name here
            // and skip this block.
            if (!name.empty()) {
                EXPECT_EQ(f->size, 5000u);
                EXPECT_TRUE(image_.substr(size_t(f->discPos) * 2048, 5000) == isocheck::ReadBytes(dir_ / "src/top.mp3"));
            }
            EXPECT_EQ(f->pathName, "0");
            EXPECT_EQ(f->date.size(), 10u);
            EXPECT_EQ(f->time.size(), 8u);
        }
        // Imported files already lie on the disc, so they add nothing to the sectors still to be
        // written.
        EXPECT_EQ(c.TotalSectors(), 0u);
    }
}

// Damaged discs: each damage ends the import with its error.
TEST_F(SessionImport, DamagedTreesAreRefused) {
    // Sector 16 holds the primary volume descriptor. Its byte 140 gives the sector of the
    // little-endian path table, and the root's directory record starts at byte 156 with its extent
    // 2 bytes in.
    const size_t pvd = 16 * 2048;
    const uint32_t pathTable = Le32At(image_, pvd + 140);
    const uint32_t rootDir = Le32At(image_, pvd + 156 + 2);
    // The second path table record (after the root's 10 bytes).
    const size_t second = size_t(pathTable) * 2048 + 10;
    struct Case {
        const char* what;
        int kind;
        std::function<void(std::string&)> damage;
        uint32_t unreadable;
        ImportError want;
    };
    // The root directory opens with two records of 34 bytes, for itself and its parent, so 34 + 34
    // reaches the first real entry. Its length byte becomes 20, less than the 33 bytes before a
    // name, or its name length at byte 32 becomes 200.
    const Case cases[] = {
        {"parent number of its own", 1, [&](std::string& i) { i[second + 6] = 2, i[second + 7] = 0; }, UINT32_MAX,
         ImportError::BadPathTable},
        {"parent number 0", 1, [&](std::string& i) { i[second + 6] = 0, i[second + 7] = 0; }, UINT32_MAX,
         ImportError::BadPathTable},
        {"path table size beyond the bound", 1, [&](std::string& i) { std::memset(&i[pvd + 132], 0x7F, 4); },
         UINT32_MAX, ImportError::BadPathTable},
        {"zero name length in the path table", 1, [&](std::string& i) { i[second] = 0; }, UINT32_MAX,
         ImportError::BadPathTable},
        {"root directory size beyond the bound", 1, [&](std::string& i) { std::memset(&i[rootDir * 2048 + 10], 0x7F, 4); },
         UINT32_MAX, ImportError::BadDirectory},
        {"record shorter than its head", 1, [&](std::string& i) { i[rootDir * 2048 + 34 + 34] = 20; }, UINT32_MAX,
         ImportError::BadDirectory},
        {"name longer than its record", 1, [&](std::string& i) { i[rootDir * 2048 + 34 + 34 + 32] = char(200); },
         UINT32_MAX, ImportError::BadDirectory},
        {"unreadable path table", 1, [](std::string&) {}, pathTable, ImportError::Unreadable},
        {"unreadable directory", 1, [](std::string&) {}, rootDir, ImportError::Unreadable},
        {"type 2 without Joliet escapes", 2, [&](std::string& i) { std::memset(&i[17 * 2048 + 88], 0, 32); },
         UINT32_MAX, ImportError::NoDescriptor},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Every case damages its own copy, so one case's damage cannot cause the next one's error.
        std::string image = image_;
        k.damage(image);
        Compilation c;
        c.NewCompilation();
        uint32_t failed = 0;
        EXPECT_EQ(ImportSessionTree(Reader(image, k.unreadable), 0, k.kind, c, &failed), k.want);
        if (k.want == ImportError::Unreadable) EXPECT_EQ(failed, k.unreadable);
    }
    // On the undamaged image sector 16 is the primary descriptor and sector 17 the Joliet one,
    // which shows that the last case fails through its cleared escapes alone.
    EXPECT_FALSE(IsJolietDescriptor(reinterpret_cast<const uint8_t*>(image_.data()) + 16 * 2048));
    EXPECT_TRUE(IsJolietDescriptor(reinterpret_cast<const uint8_t*>(image_.data()) + 17 * 2048));
}

// A cleaned name must not be able to leave its folder: the dot names become empty, and separators
// and control characters become _.
TEST_F(SessionImport, NamesFromTheDiscAreCleaned) {
    EXPECT_EQ(CleanDiscName(".."), "");
    EXPECT_EQ(CleanDiscName("."), "");
    EXPECT_EQ(CleanDiscName(""), "");
    EXPECT_EQ(CleanDiscName("a/b.mp3"), "a_b.mp3");
    EXPECT_EQ(CleanDiscName(std::string("a\x01", 2) + ".mp3"), "a_.mp3");
    // Two-byte names are decoded before cleaning, so ".." written as 00 2E 00 2E must be caught as
    // well.
    const uint8_t ucs2[] = {0, '.', 0, '.'};
    EXPECT_EQ(CleanDiscName(DiscNameText(ucs2, 4, 2)), "");
    const uint8_t slash[] = {0, 'x', 0, '/', 0, 'y'};
    EXPECT_EQ(CleanDiscName(DiscNameText(slash, 6, 2)), "x_y");
}

}  // namespace
