/*
 * Checks the ISO 9660 and Joliet output from the smallest parts upwards: dates, text, single
 * records, volume descriptors and then whole folder trees. The expected values are written out by
 * hand as bytes, offsets and sector numbers, so the code under test is not measured against
 * itself. The tree tests fill a Compilation and take an IsoVolume through a fixed order: Prepare,
 * the sizes, SetCounters with the start sectors, WritePathTables and then WriteDirectories. Time
 * zone and JobRunFlag are process-wide state, so tests that depend on them set them first.
 */
#include "Tunedisk_iso9660.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "Bytes.h"
#include "Lib_writetable.h"
#include "TunediskTestSupport.h"

namespace {

std::string Text(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// A both-endian field: the little-endian half, then the same value big-endian.
void ExpectBoth32(const uint8_t* p, uint32_t value) {
    // 300 is stored as 2C 01 00 00 00 00 01 2C, so a writer that fills one half only, or swaps the
    // halves, fails here.
    EXPECT_EQ(bytes::getLe32(p), value);
    EXPECT_EQ(bytes::getBe32(p + 4), value);
}
void ExpectBoth16(const uint8_t* p, uint16_t value) {
    EXPECT_EQ(bytes::getLe16(p), value);
    EXPECT_EQ(bytes::getBe16(p + 2), value);
}

// ---- dates ------------------------------------------------------------------------

struct DateCase {
    const char* zone;
    std::time_t instant;
    const char* digits;  // the descriptor date's 16 digits
    // Years since 1900: 126 stands for 2026.
    uint8_t recordYear;
    // Offset from UTC in quarter hours, positive to the east: 8 is two hours ahead, -20 five hours
    // behind, 23 is 5:45.
    int8_t zoneByte;
};

// The digits are local time, the instants UTC: 10:00 UTC in July reads 12:00 under CEST with zone
// byte 8. POSIX zone strings count hours west of Greenwich as positive, which is why "CET-1" lies
// east.
const DateCase kDateCases[] = {
    // Daylight saving counts: the offset the clock really had.
    {"CET-1CEST,M3.5.0,M10.5.0/3", Utc(2026, 7, 1, 10, 0, 0), "2026070112000000", 126, 8},
    {"CET-1CEST,M3.5.0,M10.5.0/3", Utc(2026, 1, 15, 10, 0, 0), "2026011511000000", 126, 4},
    {"EST5EDT,M3.2.0,M11.1.0", Utc(2026, 7, 1, 10, 0, 0), "2026070106000000", 126, -16},
    {"EST5EDT,M3.2.0,M11.1.0", Utc(2026, 12, 1, 10, 0, 0), "2026120105000000", 126, -20},
    {"UTC0", Utc(2026, 3, 4, 5, 6, 7), "2026030405060700", 126, 0},
    {"<+0545>-5:45", Utc(2026, 3, 4, 0, 0, 0), "2026030405450000", 126, 23},
    // Years outside what a record's year byte holds are clamped, not wrapped.
    {"UTC0", Utc(1850, 6, 1, 0, 0, 0), "1900060100000000", 0, 0},
    {"UTC0", Utc(2200, 6, 1, 0, 0, 0), "2155060100000000", 255, 0},
};

TEST(Iso9660Dates, DescriptorAndRecordDatesCarryTheRealOffset) {
    for (const DateCase& c : kDateCases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.digits);
        ScopedZone zone(c.zone);
        // The zone has to be in force before this call, which works out the local time and its
        // offset.
        RecordingTime t = RecordingTimeAt(c.instant, 0);

        // 17 bytes for the date and 8 more as a guard: they keep the 0xAA filling unless the
        // writer runs past its field.
        uint8_t field[17 + 8];
        std::memset(field, 0xAA, sizeof field);
        PutDescriptorDate(field, t);
        EXPECT_EQ(Text(field, 16), c.digits);
        // Read back as signed, since an offset west of Greenwich is negative: -16 is stored as
        // 0xF0.
        EXPECT_EQ(int8_t(field[16]), c.zoneByte);
        for (size_t i = 17; i < sizeof field; ++i) EXPECT_EQ(field[i], 0xAA) << "written past the field at " << i;

        uint8_t record[7 + 4];
        std::memset(record, 0xAA, sizeof record);
        PutRecordDate(record, t);
        EXPECT_EQ(record[0], c.recordYear);
        EXPECT_EQ(int8_t(record[6]), c.zoneByte);
        for (size_t i = 7; i < sizeof record; ++i) EXPECT_EQ(record[i], 0xAA);
    }
}

TEST(Iso9660Dates, HundredthsAndFileDatesTakeTheOffsetOfTheirOwnMoment) {
    ScopedZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    RecordingTime t = RecordingTimeAt(Utc(2026, 7, 1, 10, 0, 0), 987654321);
    // 987,654,321 ns is 98.7 hundredths; the fraction is cut, not rounded up to 99.
    EXPECT_EQ(t.hundredths, 98);
    // A file stamped in winter keeps the winter offset whatever the season of the build.
    EXPECT_EQ(LocalZoneOf(2026, 1, 10, 12, 0, 0, 99), 4);
    // Both calls run under one zone setting, so the difference comes from the date passed in: one
    // hour ahead in January, two in August.
    EXPECT_EQ(LocalZoneOf(2026, 8, 10, 12, 0, 0, 99), 8);
}

// ---- text -------------------------------------------------------------------------

TEST(Iso9660Text, Utf16BigEndianAndCharacterSafeCuts) {
    // The length is given because the text contains zero bytes. The literal is split before the 1,
    // as "\01" would be read as a single octal escape.
    EXPECT_EQ(ToUtf16Be("A;1"), std::string("\0A\0;\0" "1", 6));
    EXPECT_EQ(ToUtf16Be("\xC3\xA9"), std::string("\0\xE9", 2));                     // é
    // 0x1F600 - 0x10000 = 0xF600. Its upper ten bits, 0x3D, are added to 0xD800 and its lower ten,
    // 0x200, to 0xDC00, giving D83D DE00.
    EXPECT_EQ(ToUtf16Be("\xF0\x9F\x98\x80"), std::string("\xD8\x3D\xDE\x00", 4));   // U+1F600, a surrogate pair
    // Only the bad byte turns into an underscore; the letter after it survives.
    EXPECT_EQ(ToUtf16Be("a\xFF" "b"), std::string("\0a\0_\0b", 6));                // a byte that is not UTF-8

    std::string pair = ToUtf16Be("ab\xF0\x9F\x98\x80");
    // The limit counts 16-bit units. Three units would end between the two surrogates, so the cut
    // falls back to two units, 4 bytes.
    EXPECT_EQ(CutUtf16Be(pair, 3), pair.substr(0, 4));  // never half a pair
    EXPECT_EQ(CutUtf16Be(pair, 4), pair);
    // Here the limit counts bytes. The last character occupies the third and fourth, so a limit of
    // 3 drops it whole.
    EXPECT_EQ(CutUtf8("ab\xC3\xA9", 3), "ab");
    EXPECT_EQ(CutUtf8("ab\xC3\xA9", 4), "ab\xC3\xA9");
}

// ---- records ----------------------------------------------------------------------

TEST(Iso9660Records, DirectoryAndPathTableRecordsPadTheOppositeWay) {
    struct Case {
        size_t n, directory, pathTable;
    };
    // A directory record is 33 bytes plus the name, a path table record 8 plus the name, both
    // rounded up to even. Names of even length therefore need the pad byte in the first and names
    // of odd length in the second: 12 gives 45 -> 46 but 20, 13 gives 46 but 21 -> 22.
    for (Case c : {Case{1, 34, 10}, Case{2, 36, 10}, Case{12, 46, 20}, Case{13, 46, 22}, Case{221, 254, 230}}) {
        EXPECT_EQ(DirectoryRecordLength(c.n), c.directory) << c.n;
        EXPECT_EQ(PathTableRecordLength(c.n), c.pathTable) << c.n;
    }

    // Year since 1900, month, day, hour, minute, second and the offset in quarter hours.
    uint8_t date[7] = {126, 3, 4, 5, 6, 7, 4};
    uint8_t record[64];
    std::memset(record, 0xEE, sizeof record);
    PutDirectoryRecord(record, 0x01020304, 61201, date, IsoFlagHidden, "AB.MP3;1");
    EXPECT_EQ(record[0], 42);  // 33 + 8 + 1
    // The four bytes of this extent all differ, so a wrong byte order cannot pass unnoticed.
    EXPECT_EQ(bytes::getLe32(record + 2), 0x01020304u);
    EXPECT_EQ(bytes::getBe32(record + 6), 0x01020304u);
    EXPECT_EQ(bytes::getLe32(record + 10), 61201u);
    EXPECT_EQ(bytes::getBe32(record + 14), 61201u);
    EXPECT_EQ(Text(record + 18, 7), Text(date, 7));
    EXPECT_EQ(record[25], 1);
    EXPECT_EQ(bytes::getLe16(record + 28), 1);
    EXPECT_EQ(bytes::getBe16(record + 30), 1);
    EXPECT_EQ(record[32], 8);
    EXPECT_EQ(Text(record + 33, 8), "AB.MP3;1");
    EXPECT_EQ(record[41], 0);     // pad byte
    EXPECT_EQ(record[42], 0xEE);  // nothing beyond the record

    // The same fields are written for the little-endian and the big-endian table; the layout is
    // equal and only the byte order of the numbers changes.
    uint8_t l[16], m[16];
    PutPathTableRecord(l, false, "ABC", 0x11223344, 0x0102);
    PutPathTableRecord(m, true, "ABC", 0x11223344, 0x0102);
    EXPECT_EQ(l[0], 3);
    EXPECT_EQ(bytes::getLe32(l + 2), 0x11223344u);
    EXPECT_EQ(bytes::getLe16(l + 6), 0x0102);
    EXPECT_EQ(bytes::getBe32(m + 2), 0x11223344u);
    EXPECT_EQ(bytes::getBe16(m + 6), 0x0102);
    // 8 + 3 = 11 bytes, so a zero pads the record to 12.
    EXPECT_EQ(Text(l + 8, 4), std::string("ABC\0", 4));
}

// ---- volume descriptors -------------------------------------------------------

TEST(Iso9660Descriptors, PrimaryJolietAndTerminatorFields) {
    ScopedZone zone("UTC0");
    RecordingTime t = RecordingTimeAt(Utc(2026, 3, 4, 5, 6, 7), 0);
    uint8_t root[kRootRecordSize];
    BuildRootRecord(root, 24, 2048, t);
    EXPECT_EQ(root[0], 34);
    EXPECT_EQ(root[25], IsoFlagDirectory);
    // The root's name is a single zero byte, the identifier a directory uses for itself, which
    // makes the record 33 + 1 = 34 bytes.
    EXPECT_EQ(root[32], 1);
    EXPECT_EQ(root[33], 0);

    // A label longer than both fields, ending in a character of two bytes at the cut.
    std::string label = std::string(31, 'L') + "\xC3\xA9" + "tail";
    // A path table of 2049 bytes is one byte more than a sector, so it takes two, and the
    // big-endian copy has to start two sectors after the little-endian one.
    VolumeFields fields{label, 300, 18, 2049, root, t, "VANDREL TUNEDISK"};
    std::vector<uint8_t> pvd(2048), svd(2048), end(2048);
    BuildPrimaryDescriptor(pvd.data(), fields);
    // The same fields serve the Joliet descriptor with a table of its own. Ten bytes fit in one
    // sector, so the big-endian copy is expected at 22 + 1 = 23.
    fields.lPathTable = 22;
    fields.pathTableSize = 10;
    BuildJolietDescriptor(svd.data(), fields);
    BuildTerminator(end.data());

    EXPECT_EQ(pvd[0], 1);
    EXPECT_EQ(Text(&pvd[1], 5), "CD001");
    EXPECT_EQ(Text(&pvd[8], 32), std::string(32, ' '));
    EXPECT_EQ(Text(&pvd[40], 32), std::string(31, 'L') + " ");  // cut before the split character
    ExpectBoth32(&pvd[80], 300u);    // volume space size
    ExpectBoth16(&pvd[120], 1);      // volume set size
    ExpectBoth16(&pvd[124], 1);      // volume sequence number
    ExpectBoth16(&pvd[128], 2048);   // logical block size
    ExpectBoth32(&pvd[132], 2049u);  // path table size
    EXPECT_EQ(bytes::getLe32(&pvd[140]), 18u);
    EXPECT_EQ(bytes::getBe32(&pvd[148]), 20u);  // 18 + ceil(2049 / 2048)
    EXPECT_EQ(Text(&pvd[156], 34), Text(root, 34));
    EXPECT_EQ(Text(&pvd[574], 20), "VANDREL TUNEDISK    ");
    EXPECT_EQ(Text(&pvd[813], 16), "2026030405060700");
    // Creation and modification both take the one recording time.
    EXPECT_EQ(Text(&pvd[830], 16), "2026030405060700");
    EXPECT_EQ(Text(&pvd[847], 34), std::string(34, '\0'));
    EXPECT_EQ(pvd[881], 1);

    EXPECT_EQ(svd[0], 2);
    // Unused text is filled with zeros here, where the primary descriptor has spaces.
    EXPECT_EQ(Text(&svd[8], 32), std::string(32, '\0'));
    // 32 bytes hold 16 UTF-16 characters, so only half as much of the label fits as in the primary
    // descriptor.
    EXPECT_EQ(Text(&svd[40], 32), ToUtf16Be(std::string(16, 'L')));
    // The escape sequence that marks the names as UCS-2 level 3; readers recognise a Joliet
    // descriptor by it.
    EXPECT_EQ(Text(&svd[88], 3), "%/E");
    ExpectBoth32(&svd[80], 300u);
    ExpectBoth16(&svd[128], 2048);
    EXPECT_EQ(bytes::getLe32(&svd[140]), 22u);
    EXPECT_EQ(bytes::getBe32(&svd[148]), 23u);
    // 16 characters take 32 bytes, and the two bytes after them show the zero filling.
    EXPECT_EQ(Text(&svd[574], 34), ToUtf16Be("VANDREL TUNEDISK") + std::string(2, '\0'));
    EXPECT_EQ(Text(&svd[190], 128), std::string(128, '\0'));

    EXPECT_EQ(end[0], 255);
    EXPECT_EQ(Text(&end[1], 6), std::string("CD001\1", 6));
    EXPECT_EQ(Text(&end[7], 2041), std::string(2041, '\0'));
}

// ---- the trees of a compilation ---------------------------------------------------

std::unique_ptr<CompilationFile> Row(FolderKey key, const std::string& name, uint64_t size, uint32_t discPos = 0,
                                     int attribute = 0) {
    auto file = std::make_unique<CompilationFile>();
    file->key = key;
    file->caption = name;
    file->iso = name;
    // The path leads nowhere, so these tests work from the size and date fields alone and no file
    // content is needed.
    file->pathName = "/nonexistent/" + name;
    file->size = size;
    file->sectors = SectorsOfSize(size);
    // Nonzero marks a file already on the disc at that sector; 0 means that the build still has to
    // place it.
    file->discPos = discPos;
    file->attribute = attribute;
    file->date = "2026/01/02";
    file->time = "03:04:06";
    return file;
}

class IsoTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseTunediskMessages();
        JobRunFlag = 1;
        c_.NewCompilation();
        c_.SetNameMode(NameModeIso9660);
    }
    CompilationFolder* Folder(CompilationFolder* parent, const std::string& name) {
        return c_.AddFolderNode(parent, name);
    }
    Compilation c_;
};

TEST_F(IsoTreeTest, FolderSequenceListsByLevelThenDepthFirst) {
    CompilationFolder* root = c_.Root();
    CompilationFolder* b = Folder(root, "B");
    CompilationFolder* a = Folder(root, "A");
    Folder(a, "A2");
    CompilationFolder* a1 = Folder(a, "A1");
    Folder(a1, "A1X");
    Folder(b, "B1");

    FolderSequence sequence = BuildFolderSequence(root);
    std::vector<std::string> names;
    for (const auto& e : sequence) names.push_back(e.name + "/" + std::to_string(e.level) + "/" + std::to_string(e.subCounter));
    // Siblings come out by name although B and A2 were added first. The last number is the place
    // among the siblings, counted from 0.
    EXPECT_EQ(names, (std::vector<std::string>{root->text + "/1/0", "A/2/0", "B/2/1", "A1/3/0", "A2/3/1", "B1/3/0",
                                                "A1X/4/0"}));
    // The root is entered as its own parent.
    EXPECT_EQ(sequence[0].mapParentData, root->key);
    EXPECT_EQ(sequence[3].mapParentData, a->key);

    IsoVolume volume(c_, false);
    ASSERT_EQ(volume.Prepare(), IsoBuildError::None);
    // Start sectors of the ISO directories, the Joliet directories and the file data. Joliet is
    // off here, so its value stays 0.
    volume.SetCounters(100, 0, 200);
    std::vector<uint8_t> l, m, jl, jm;
    volume.WritePathTables(l, m, jl, jm);
    // Parent numbers: A and B under 1, A1 and A2 under A (2), B1 under B (3), A1X under A1 (4).
    std::vector<uint32_t> parents;
    for (const auto& row : volume.Rows()) parents.push_back(row.parentNumber);
    // A parent number is the 1-based position of the parent's row. Listing level by level puts a
    // parent ahead of its children, so its number is known by the time they are written.
    EXPECT_EQ(parents, (std::vector<uint32_t>{1, 1, 1, 2, 2, 3, 4}));
    EXPECT_TRUE(jl.empty());
    EXPECT_EQ(l.size(), 6 * 10u + 12);  // names of one and two letters take 10 bytes, A1X 12
    EXPECT_EQ(volume.SizePathTables().iso, l.size());
}

TEST_F(IsoTreeTest, AnEmptyRootIsTwoRecordsInOneSector) {
    c_.SetNameMode(NameModeJoliet);
    IsoVolume volume(c_, true);
    ASSERT_EQ(volume.Prepare(), IsoBuildError::None);
    EXPECT_EQ(volume.SizePathTables().iso, 10u);
    EXPECT_EQ(volume.SizePathTables().joliet, 10u);
    EXPECT_EQ(volume.SizeDirectories(c_.Root(), true).iso, 1u);
    EXPECT_EQ(volume.SizeFiles(), 0u);
    volume.SetCounters(23, 24, 25);
    std::vector<uint8_t> l, m, jl, jm, iso, joliet;
    volume.WritePathTables(l, m, jl, jm);
    ASSERT_TRUE(volume.WriteDirectories(iso, joliet, [](const CompilationFile&, uint32_t) { return true; }));
    ASSERT_EQ(iso.size(), 2048u);
    ASSERT_EQ(joliet.size(), 2048u);
    // Both records are 34 bytes long. The 23 bytes from offset 2 cover extent, size and date, and
    // they match because the root's parent is the root itself.
    EXPECT_EQ(Text(iso.data() + 2, 32 - 2 - 7), Text(iso.data() + 36, 32 - 2 - 7));  // ".." repeats "."
    ExpectBoth32(iso.data() + 2, 23u);
    ExpectBoth32(joliet.data() + 2, 24u);
    ExpectBoth32(iso.data() + 10, 2048u);
    ExpectBoth16(iso.data() + 28, 1);
    EXPECT_EQ(iso[34 + 33], 1);  // ".." name byte
    EXPECT_EQ(Text(iso.data() + 68, 2048 - 68), std::string(2048 - 68, '\0'));
    // Name length 1, no extended attributes, extent 0x17 = 23, parent 1, the zero byte as name and
    // one pad byte.
    EXPECT_EQ(Text(l.data(), 10), std::string("\1\0\x17\0\0\0\1\0\0\0", 10));
}

TEST(Iso9660Sizing, ARecordNeverStraddlesASector) {
    // 68 + 44 x 45 = 2048: the 45th record of 44 bytes fills the sector exactly.
    std::vector<size_t> fills(45, 44);
    EXPECT_EQ(DirectoryBytes(fills), 2048u);
    // The sector is full, so even the shortest record opens a new one.
    fills.push_back(34);
    EXPECT_EQ(DirectoryBytes(fills), 2048u + 34);
    // One byte more than what remains moves the record to the next sector.
    std::vector<size_t> over(44, 44);
    // 68 + 44 x 44 = 2004 leaves 44 bytes. The unused rest counts towards the total, as the
    // directory is read sector by sector.
    over.push_back(45);
    EXPECT_EQ(DirectoryBytes(over), 2048u + 45);
}

TEST_F(IsoTreeTest, RecordsFilesHiddenFlagsAndTakenOverExtents) {
    CompilationFolder* root = c_.Root();
    CompilationFolder* hidden = Folder(root, "HID");
    // This state leads to flags 3 in the folder's record: directory (2) plus hidden (1).
    hidden->stateIndex = 2;
    c_.InsertFile(Row(10, "B.MP3", 1));
    // Attribute 2 is the hidden bit and shows up as flag 1. The 4096 bytes take two sectors.
    c_.InsertFile(Row(10, "A.MP3", 4096, 0, 2));
    c_.InsertFile(Row(10, "OLD.MP3", 5000, 77));  // recorded in an earlier session
    c_.InsertFile(Row(10, "ZERO.MP3", 0));
    c_.InsertFile(Row(0, "BOOT.BIN", 2048));      // key 0: first in the root

    IsoVolume volume(c_, false);
    ASSERT_EQ(volume.Prepare(), IsoBuildError::None);
    // B.MP3, A.MP3, BOOT.BIN and ZERO.MP3 in turn. OLD.MP3 adds nothing, as its data stays where
    // it was recorded.
    EXPECT_EQ(volume.SizeFiles(), 1u + 2 + 1 + 0);
    volume.SetCounters(30, 0, 40);
    // The build is set in May and the files are dated January, so the month tells which of the two
    // times a record carries.
    volume.SetRecordingTime(RecordingTimeAt(Utc(2026, 5, 6, 7, 8, 9)));
    std::vector<uint8_t> l, m, jl, jm, iso, joliet;
    volume.WritePathTables(l, m, jl, jm);
    std::vector<std::pair<std::string, uint32_t>> met;
    // The callback is given the files whose data has to be written, in disc order, which is why
    // OLD.MP3 is absent. Returning true lets the pass go on.
    ASSERT_TRUE(volume.WriteDirectories(iso, joliet, [&](const CompilationFile& f, uint32_t extent) {
        met.emplace_back(f.caption, extent);
        return true;
    }));
    // Each extent is the previous one plus that file's sectors: 40, 40 + 1, 41 + 2, 43 + 1. The
    // empty file gets the next free number without using it up.
    EXPECT_EQ(met, (std::vector<std::pair<std::string, uint32_t>>{
                       {"BOOT.BIN", 40}, {"A.MP3", 41}, {"B.MP3", 43}, {"ZERO.MP3", 44}}));

    // Records after "." and "..": the folder, then the files in list order.
    struct Expect {
        std::string name;
        uint32_t extent;
        uint8_t flags;
    };
    // The folder's extent is 31 because the root directory fills one sector, 30. The version
    // suffix ";1" goes on files, not on folders.
    std::vector<Expect> expected{{"HID", 31, 3},      {"BOOT.BIN;1", 40, 0}, {"A.MP3;1", 41, 1},
                                 {"B.MP3;1", 43, 0},  {"OLD.MP3;1", 77, 0},  {"ZERO.MP3;1", 44, 0}};
    size_t at = 68;
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.name);
        // Stops the walk before it reads past the end when records are missing.
        ASSERT_LT(at, iso.size());
        EXPECT_EQ(Text(iso.data() + at + 33, iso[at + 32]), e.name);
        ExpectBoth32(iso.data() + at + 2, e.extent);
        EXPECT_EQ(bytes::getBe32(iso.data() + at + 14), bytes::getLe32(iso.data() + at + 10));
        EXPECT_EQ(iso[at + 25], e.flags);
        EXPECT_EQ(iso[at + 18], 126);  // 2026
        EXPECT_EQ(iso[at + 19], e.flags & IsoFlagDirectory ? 5 : 1);  // the build's month, or the file's own
        // The first byte of a record is its length, so adding it leads to the next one.
        at += iso[at];
    }
}

TEST_F(IsoTreeTest, LimitsAreRefusedNotTruncated) {
    // A Joliet name of 109 characters and ";1" gives a record of 33 + 222 + 1 bytes.
    c_.SetNameMode(NameModeJoliet);
    // (109 + 2) x 2 = 222 bytes of name make 256 in all, which the single length byte cannot hold.
    c_.InsertFile(Row(10, std::string(109, 'x'), 1));
    {
        IsoVolume volume(c_, true);
        EXPECT_EQ(volume.Prepare(), IsoBuildError::BadRecord);
    }
    c_.NewCompilation();
    c_.InsertFile(Row(10, std::string(108, 'x'), 1));
    {
        IsoVolume volume(c_, true);
        EXPECT_EQ(volume.Prepare(), IsoBuildError::None);  // 33 + 220 + 1 = 254
    }
    // 2 to the power of 32 is one more than the record's 32-bit size field can express. The
    // 108-character file has just passed, so the refusal comes from this entry.
    c_.InsertFile(Row(10, "big", uint64_t(1) << 32));
    {
        IsoVolume volume(c_, true);
        EXPECT_EQ(volume.Prepare(), IsoBuildError::FileTooLarge);
    }
}

TEST_F(IsoTreeTest, MoreThan65535FoldersAreRefused) {
    char name[16];
    // 65,534 folders and the root make 65,535, the highest number a 16-bit parent field can hold.
    // One folder more has to be refused.
    for (int i = 1; i < 65535; ++i) {
        std::snprintf(name, sizeof name, "F%05d", i);
        Folder(c_.Root(), name);
    }
    {
        IsoVolume volume(c_, false);  // the root and 65,534 folders
        EXPECT_EQ(volume.Prepare(), IsoBuildError::None);
    }
    Folder(c_.Root(), "G");
    IsoVolume volume(c_, false);
    EXPECT_EQ(volume.Prepare(), IsoBuildError::TooManyFolders);
}

TEST_F(IsoTreeTest, AClearedRunFlagStopsThePasses) {
    Folder(c_.Root(), "A");
    // Cleared only after the tree is built, so Prepare is the first pass to meet it. SetUp raises
    // the flag again for the next test of this fixture.
    JobRunFlag = 0;
    IsoVolume volume(c_, false);
    EXPECT_EQ(volume.Prepare(), IsoBuildError::Aborted);
}

}  // namespace
