// The control files of a two-track disc of each program, byte for byte
// against tables worked out from the field lists, and the file set's folders,
// items and temporary files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include "ReelTestSupport.h"
#include "Reelmaster_vcdfiles.h"
#include "Reelmaster_vcdtrack.h"

namespace {

using namespace reeltest;

// A file's expected bytes: a fill and the bytes that differ from it.
struct Golden {
    size_t size;
    uint8_t fill;
    // Pairs of offset and bytes. Expand copies them in order without a bounds check, so a run has
    // to end within `size`, and where two overlap the later one wins.
    std::vector<std::pair<size_t, std::vector<uint8_t>>> runs;
};

// The length comes from strlen, so the terminating zero is not part of the expected bytes.
std::vector<uint8_t> Text(const char* text) { return std::vector<uint8_t>(text, text + std::strlen(text)); }

std::vector<uint8_t> Expand(const Golden& golden) {
    std::vector<uint8_t> bytes(golden.size, golden.fill);
    for (const auto& [offset, run] : golden.runs) std::copy(run.begin(), run.end(), bytes.begin() + long(offset));
    return bytes;
}

// Two rows: 5000 sectors of PAL with a player time of 1:30:15, then 200 of
// NTSC whose time came from the sectors. Track 2 starts at 750 (900 with the
// 150 sectors: 00:12:00), track 3 at 750 + 5000 + 225 = 5975 (6125: 01:21:50).
MpegTrackList TwoTracks(const fs::path& first, const fs::path& second) {
    // The sector counts are made up and need not match the clips behind the paths. Row b leaves
    // `data` unset, which is why its playing time in kTracks is zero.
    MpegTrackList list;
    MpegAnalysis a;
    a.path = first.string();
    a.standard = 1;
    a.sectors = 5000;
    a.data = PackPlayingTime({1, 30, 15});
    MpegAnalysis b;
    b.path = second.string();
    b.standard = 0;
    b.sectors = 200;
    list.rows = {a, b};
    list.sectorTotal = 5200;
    list.fileCount = 2;
    return list;
}

// Four bytes an entry: the track number, then minute, second and frame, all in BCD. It must stay
// above kEntriesMaster and kEntriesBasic, which copy it while the file's globals are initialized
// in order of definition.
const std::vector<uint8_t> kEntries = {0x02, 0x00, 0x12, 0x00, 0x03, 0x01, 0x21, 0x50};

// Byte 30 is the first of the PAL flags: row 0 is PAL and sets bit 0, row 1 is NTSC and leaves bit
// 1 clear, giving 0x01. Bytes 44 to 47 hold 40 in big-endian order, the size of kPsd.
Golden InfoGolden(bool master) {
    return {2048,
            0,
            {{0, Text(master ? "SUPERVCD" : "VIDEO_CD")},
             {8, {uint8_t(master ? 0x01 : 0x02), 0x00}},
             {10, std::vector<uint8_t>(16, 0x20)},
             {26, {0x00, 0x01, 0x00, 0x01}},
             {30, {0x01}},
             {43, {uint8_t(master ? 0x00 : 0x80), 0x00, 0x00, 0x00, 0x28, 0x00, 0x02, 0x00, 0x08, 0x00, 0x04}}}};
}
// Bytes 10 and 11 are the number of entries, and the entries follow from byte 12.
Golden EntriesGolden(bool master, const char* magic = "ENTRYVCD") {
    return {2048, 0, {{0, Text(magic)}, {8, {uint8_t(master ? 0x01 : 0x02), 0x00, 0x00, 0x02}}, {12, kEntries}}};
}
// After a leading zero word come the entries 0, 2 and 4. They count in steps of 8 bytes, so they
// name the lists at 0, 16 and 32 of kPsd. Unused entries keep the 0xFFFF of the fill.
const Golden kLot = {65536, 0xFF, {{0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x04}}}};
// Two 16-byte play lists and an 8-byte end list make 40 bytes. In the first list the previous
// offset is 0xFFFF for none, next is 2 (byte 16) and return is 4 (byte 32, the end list); its last
// word is track 2. The second list points back to 0, has 4 for both next and return, and plays
// track 3.
const Golden kPsd = {40,
                     0,
                     {{0, {0x10, 0x01, 0x00, 0x01, 0xFF, 0xFF, 0x00, 0x02, 0x00, 0x04, 0x00, 0x00, 0x05, 0x00, 0x00, 0x02}},
                      {16, {0x10, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x04, 0x00, 0x04, 0x00, 0x00, 0x05, 0x00, 0x00, 0x03}},
                      {32, {0x1F}}}};
// The last six bytes are the starts of the two tracks, 00:12:00 and 01:21:50, the same addresses
// as in kEntries but without track numbers.
const Golden kSearch = {2048,
                        0,
                        {{0, Text("SEARCHSV")},
                         {8, {0x01, 0x00, 0x00, 0x02, 0x01, 0x00, 0x12, 0x00, 0x01, 0x21, 0x50}}}};
const Golden kScanData = {8, 0, {{0, Text("SCAN_VCD")}}};
// Byte 10 is the track count. The first time is the 1:30:15 of row 0 in BCD, and the second is
// zero because row 1 has no player time.
const Golden kTracks = {2048, 0, {{0, Text("TRACKSVD")}, {8, {0x01, 0x00, 0x02, 0x01, 0x30, 0x15, 0x00, 0x00, 0x00}}}};

struct Item {
    const char* folder;
    const char* name;
    int type;
    const Golden* golden;  // nullptr for the AVSEQ entries
};

struct ProgramCase {
    const char* name;
    VideoDiscProgram program;
    std::vector<const char*> folders;  // in creation order
    std::vector<Item> items;
    // Pointers to members, so that one loop can check a different set of paths for each program.
    std::vector<std::string VcdTempFiles::*> made;  // the temporary files the program makes
};
// GoogleTest finds this by argument-dependent lookup and prints the program's name for a parameter
// instead of its raw bytes.
void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

// The items of the program cases keep pointers to these, so they have to be objects that live as
// long as the tests and not temporaries.
const Golden kInfoMaster = InfoGolden(true), kInfoBasic = InfoGolden(false);
const Golden kEntriesMaster = EntriesGolden(true), kEntriesBasic = EntriesGolden(false);

class VcdFileSetTest : public ::testing::TestWithParam<ProgramCase> {
protected:
    // The folder is named by the program alone, so both tests of a program use the same one. The
    // failure test ends by requiring it to be empty, so whatever a test builds there has to be
    // removed again.
    void SetUp() override {
        location_ = WorkFolder() / ("location-" + std::string(GetParam().name));
        fs::create_directories(location_);
        compilation_.NewCompilation();
    }
    fs::path location_;
    Compilation compilation_;
    VcdTempFiles temp_;
};

TEST_P(VcdFileSetTest, BuildsTheFilesOfATwoTrackDisc) {
    const ProgramCase& c = GetParam();
    fs::path first = MakeTargetClip("pal-vcd"), second = MakeTargetClip("ntsc-vcd");
    const MpegTrackList tracks = TwoTracks(first, second);
    VcdFileSetOptions options;
    options.tempLocation = location_.string();
    ASSERT_TRUE(BuildVcdFileSet(c.program, compilation_, tracks, options, temp_));

    // Folders under the root, keys in creation order, state index 48.
    const CompilationFolder* root = compilation_.Root();
    ASSERT_EQ(root->children.size(), c.folders.size());
    for (size_t i = 0; i < c.folders.size(); ++i) {
        const CompilationFolder* folder = Compilation::FindFolder(root, c.folders[i]);
        ASSERT_NE(folder, nullptr) << c.folders[i];
        EXPECT_EQ(folder->key, root->key + 1 + i) << c.folders[i];
        EXPECT_EQ(folder->stateIndex, 48);
    }

    // Items and bytes.
    EXPECT_EQ(compilation_.Files().size(), c.items.size());
    for (const Item& item : c.items) {
        const CompilationFolder* folder = Compilation::FindFolder(root, item.folder);
        ASSERT_NE(folder, nullptr);
        const CompilationFile* file = compilation_.FindFile(folder->key, item.name);
        ASSERT_NE(file, nullptr) << item.name;
        EXPECT_EQ(file->vcdFileType, item.type) << item.name;
        EXPECT_EQ(AllFileColumnTexts(*file).back(), std::to_string(item.type));
        EXPECT_EQ(file->iso, item.name);
        EXPECT_EQ(file->joliet, "0");
        EXPECT_EQ(file->discPos, 0u);
        // The AVSEQ entries have no expected bytes; they point to the clips themselves and are
        // checked in the loop further down.
        if (!item.golden) continue;
        std::vector<uint8_t> expected = Expand(*item.golden);
        EXPECT_EQ(ReadFile(file->pathName), expected) << item.name;
        EXPECT_EQ(file->size, expected.size());
        // Sizes are rounded up to whole sectors: the 8 bytes of SCANDATA.DAT take 1, the 65536 of
        // LOT take exactly 32.
        EXPECT_EQ(file->sectors, (expected.size() + 2047) / 2048);
    }
    const CompilationFolder* video = Compilation::FindFolder(root, "MPEGAV");
    const char* pattern = c.program == VideoDiscProgram::Reelmaster ? "AVSEQ%02d.MPG" : "AVSEQ%02d.DAT";
    for (int k = 1; k <= 2; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, pattern, k);
        const CompilationFile* file = compilation_.FindFile(video->key, name);
        ASSERT_NE(file, nullptr) << name;
        EXPECT_EQ(file->pathName, tracks.rows[size_t(k - 1)].path);
        // The sector count is the made-up one from the row, while the size is read from the real
        // file, so the two need not agree.
        EXPECT_EQ(file->sectors, uint32_t(tracks.rows[size_t(k - 1)].sectors));
        EXPECT_EQ(file->size, fs::file_size(tracks.rows[size_t(k - 1)].path));
        EXPECT_EQ(file->vcdFileType, VcdAvseq);
    }

    // The temporary files live in the run's own folder below the location.
    ASSERT_FALSE(temp_.folder.empty());
    EXPECT_EQ(fs::path(temp_.folder).parent_path(), location_);
    struct stat st {};
    ASSERT_EQ(::stat(temp_.folder.c_str(), &st), 0);
    // The mask drops the file type bits; what remains must give access to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (std::string VcdTempFiles::*member : c.made) {
        const std::string& path = temp_.*member;
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(fs::path(path).parent_path(), fs::path(temp_.folder));
    }
    EXPECT_EQ(ReadFile(temp_.frontMargin), std::vector<uint8_t>(30 * 2324, 0));
    EXPECT_EQ(ReadFile(temp_.rearMargin), std::vector<uint8_t>(43 * 2324, 0));
    EXPECT_TRUE(temp_.frontMargin.ends_with("_front_margin.$$$"));
    EXPECT_TRUE(temp_.rearMargin.ends_with("_rear_margin.$$$"));
    EXPECT_TRUE(temp_.info.ends_with("_info_vcd.$$$"));

    // Removal leaves nothing behind.
    std::string folder = temp_.folder;
    temp_.Remove();
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(temp_.info.empty());
}

TEST_P(VcdFileSetTest, FailureLeavesNoTemporaryFile) {
    const ProgramCase& c = GetParam();
    fs::path clip = MakeTargetClip("pal-vcd");
    MpegTrackList tracks = TwoTracks(clip, clip);
    VcdFileSetOptions options;

    // A location that cannot be written.
    options.tempLocation = (location_ / "missing").string();
    EXPECT_FALSE(BuildVcdFileSet(c.program, compilation_, tracks, options, temp_));
    EXPECT_TRUE(temp_.folder.empty());

    // A layout whose last sector would pass 99:59:74 is refused before anything is written.
    options.tempLocation = location_.string();
    compilation_.NewCompilation();
    // Track 3 starts at 750 + 5000 + 225 = 5975, and 73 more sectors are counted after its data.
    // The + 1 puts the sum one past the limit; taking it away again further down lands exactly on
    // the limit, which must be accepted.
    tracks.rows[1].sectors = kVcdLayoutSectorLimit - 750 - 5000 - 225 - 73 + 1;
    EXPECT_FALSE(BuildVcdFileSet(c.program, compilation_, tracks, options, temp_));
    EXPECT_TRUE(compilation_.Files().empty());
    tracks.rows[1].sectors -= 1;
    // Starting from an empty compilation keeps the entries of one attempt from colliding with or
    // hiding those of another.
    compilation_.NewCompilation();
    EXPECT_TRUE(BuildVcdFileSet(c.program, compilation_, tracks, options, temp_));
    temp_.Remove();
    EXPECT_TRUE(fs::is_empty(location_));
}

// The folders are listed in the order of their expected keys, so reordering them breaks the key
// check. LOT_X.VCD and PSD_X.VCD are compared with the same bytes as LOT.VCD and PSD.VCD.
INSTANTIATE_TEST_SUITE_P(
    Programs, VcdFileSetTest,
    ::testing::Values(
        ProgramCase{"Reelmaster",
                    VideoDiscProgram::Reelmaster,
                    {"SEGMENT", "SVCD", "EXT", "MPEGAV"},
                    {{"MPEGAV", "AVSEQ01.MPG", VcdAvseq, nullptr},
                     {"MPEGAV", "AVSEQ02.MPG", VcdAvseq, nullptr},
                     {"SVCD", "INFO.SVD", VcdInfo, &kInfoMaster},
                     {"SVCD", "ENTRIES.SVD", VcdEntries, &kEntriesMaster},
                     {"SVCD", "LOT.SVD", VcdLot, &kLot},
                     {"SVCD", "PSD.SVD", VcdPsd, &kPsd},
                     {"EXT", "SCANDATA.DAT", VcdScanData, &kScanData},
                     {"SVCD", "SEARCH.DAT", VcdSearch, &kSearch},
                     {"SVCD", "TRACKS.SVD", VcdTracks, &kTracks}},
                    {&VcdTempFiles::info, &VcdTempFiles::entries, &VcdTempFiles::lot, &VcdTempFiles::psd,
                     &VcdTempFiles::scanData, &VcdTempFiles::search, &VcdTempFiles::tracks,
                     &VcdTempFiles::frontMargin, &VcdTempFiles::rearMargin}},
        ProgramCase{"Reelbasic",
                    VideoDiscProgram::Reelbasic,
                    {"SEGMENT", "CDI", "CDDA", "KARAOKE", "VCD", "EXT", "MPEGAV"},
                    {{"MPEGAV", "AVSEQ01.DAT", VcdAvseq, nullptr},
                     {"MPEGAV", "AVSEQ02.DAT", VcdAvseq, nullptr},
                     {"VCD", "INFO.VCD", VcdInfo, &kInfoBasic},
                     {"VCD", "ENTRIES.VCD", VcdEntries, &kEntriesBasic},
                     {"VCD", "LOT.VCD", VcdLot, &kLot},
                     {"EXT", "LOT_X.VCD", VcdLotX, &kLot},
                     {"VCD", "PSD.VCD", VcdPsd, &kPsd},
                     {"EXT", "PSD_X.VCD", VcdPsdX, &kPsd}},
                    {&VcdTempFiles::info, &VcdTempFiles::entries, &VcdTempFiles::lot, &VcdTempFiles::psd,
                     &VcdTempFiles::frontMargin, &VcdTempFiles::rearMargin}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VcdFileSet, ReelmasterOptions) {
    Compilation compilation;
    compilation.NewCompilation();
    VcdTempFiles temp;
    fs::path clip = MakeTargetClip("pal-svcd");
    VcdFileSetOptions options;
    options.tempLocation = WorkFolder().string();
    // mpeg2Folder replaces the MPEGAV folder by MPEG2 rather than adding a second one, and
    // entryVcd set to false changes the magic of the entries file to ENTRYSVD.
    options.mpeg2Folder = true;
    options.entryVcd = false;
    ASSERT_TRUE(BuildVcdFileSet(VideoDiscProgram::Reelmaster, compilation, TwoTracks(clip, clip), options, temp));
    const CompilationFolder* video = Compilation::FindFolder(compilation.Root(), "MPEG2");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(Compilation::FindFolder(compilation.Root(), "MPEGAV"), nullptr);
    EXPECT_NE(compilation.FindFile(video->key, "AVSEQ02.MPG"), nullptr);
    EXPECT_EQ(ReadFile(temp.entries), Expand(EntriesGolden(true, "ENTRYSVD")));
    // Reelbasic knows no such choice.
    EXPECT_EQ(BuildVcdEntriesFile(VideoDiscProgram::Reelbasic, TwoTracks(clip, clip), false),
              Expand(EntriesGolden(false)));
}

TEST(VcdFileSet, EdgesOfTheTrackCount) {
    // One track: LOT entries 0 and 2; the list's next and return offsets both
    // name the end list; INFO bytes 52-53 hold 2.
    EXPECT_EQ(BuildVcdLotFile(1), Expand({65536, 0xFF, {{0, {0, 0, 0, 0, 0, 2}}}}));
    EXPECT_EQ(BuildVcdPsdFile(1),
              Expand({24, 0, {{0, {0x10, 1, 0, 1, 0xFF, 0xFF, 0, 2, 0, 2, 0, 0, 5, 0, 0, 2}}, {16, {0x1F}}}}));
    MpegTrackList one;
    one.rows.resize(1);
    one.rows[0].sectors = 10;
    std::vector<uint8_t> info = BuildVcdInfoFile(VideoDiscProgram::Reelbasic, one);
    EXPECT_EQ(info[52], 0);
    EXPECT_EQ(info[53], 2);

    // 98 PAL tracks: a PSD of 1576 bytes, PAL flags in bytes 30 to 42, the last entry track BCD 99.
    MpegTrackList full;
    full.rows.resize(98);
    for (MpegAnalysis& row : full.rows) {
        row.standard = 1;
        row.sectors = 10;
    }
    // 98 lists of 16 bytes and the 8-byte end list: 1568 + 8 = 1576.
    EXPECT_EQ(BuildVcdPsdFile(98).size(), 1576u);
    info = BuildVcdInfoFile(VideoDiscProgram::Reelmaster, full);
    // Eight rows share a byte, lowest bit first, so 96 rows fill bytes 30 to 41 and the remaining
    // two set bits 0 and 1 of byte 42. Byte 43 must stay untouched by them.
    for (size_t i = 30; i < 42; ++i) EXPECT_EQ(info[i], 0xFF) << i;
    EXPECT_EQ(info[42], 0x03);  // rows 96 and 97
    EXPECT_EQ(info[43], 0x00);
    std::vector<uint8_t> entries = BuildVcdEntriesFile(VideoDiscProgram::Reelmaster, full, true);
    // The last of 98 entries has index 97 and begins at byte 400. Rows are numbered from track 2,
    // so it is track 99.
    EXPECT_EQ(entries[12 + 4 * 97], 0x99);

    // BCD
    EXPECT_EQ(ToBcd(59), 0x59);
    EXPECT_EQ(ToBcd(0), 0x00);
    EXPECT_EQ(ToBcd(99), 0x99);
}

// With the data track as track 1, 98 rows reach track 99; one more would need track 100, which two
// BCD digits cannot hold. The empty folder name shows that the refusal leaves no temporary folder.
TEST(VcdFileSet, RefusesMoreThan98Tracks) {
    Compilation compilation;
    compilation.NewCompilation();
    VcdTempFiles temp;
    MpegTrackList many;
    many.rows.resize(99);
    VcdFileSetOptions options;
    options.tempLocation = WorkFolder().string();
    EXPECT_FALSE(BuildVcdFileSet(VideoDiscProgram::Reelbasic, compilation, many, options, temp));
    EXPECT_TRUE(temp.folder.empty());
}

}  // namespace
