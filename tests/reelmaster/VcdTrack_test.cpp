// Track sizes, addresses and write tables of a video disc, and the sizing of
// its directories with the 14-byte CD-XA field in every record.
#include <gtest/gtest.h>

#include "Lib_writetable.h"
#include "Reelmaster_vcdtrack.h"
#include "Tunedisk_iso9660.h"

namespace {

MpegTrackList Rows(std::initializer_list<int64_t> sectors) {
    MpegTrackList list;
    int k = 0;
    for (int64_t n : sectors) {
        MpegAnalysis row;
        row.path = "/m/" + std::to_string(++k) + ".mpg";
        row.sectors = n;
        row.offset = 24 * k;
        row.sectorSize = k % 2 ? 2324 : 2352;
        list.rows.push_back(row);
    }
    return list;
}

TEST(VcdTracks, SizesAndStarts) {
    struct Case {
        MpegTrackList tracks;
        int64_t total;
        std::vector<int64_t> starts;
    };
    const Case cases[] = {
        {Rows({}), 0, {}},
        // one row: N + 73 (the volume then holds N + 823 sectors)
        {Rows({1000}), 1073, {750}},
        // two rows: N1 + N2 + 298; the second starts 750 + N1 + 225
        {Rows({1000, 40}), 1338, {750, 1975}},
        {Rows({1, 2, 3}), 6 + 3 * 73 + 2 * 152, {750, 976, 1203}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SizeVcdTracks(c.tracks), c.total);
        EXPECT_EQ(VcdTrackStarts(c.tracks), c.starts);
        EXPECT_TRUE(VcdLayoutFits(c.tracks));
    }
}

TEST(VcdTracks, LayoutEndsBy99_59_74) {
    // The last sector may be LBA 449849 (449999 frames with the 150 added).
    const int64_t fits = kVcdLayoutSectorLimit - 750 - 73;
    EXPECT_EQ(kVcdLayoutSectorLimit, 449850);
    EXPECT_TRUE(VcdLayoutFits(Rows({fits})));
    EXPECT_FALSE(VcdLayoutFits(Rows({fits + 1})));
    EXPECT_FALSE(VcdLayoutFits(Rows({fits / 2, fits / 2})));
    EXPECT_FALSE(VcdLayoutFits(Rows({-1})));
    EXPECT_FALSE(VcdLayoutFits(Rows({INT64_MAX / 2, INT64_MAX / 2})));
    uint8_t msf[3];
    PutBcdMsf(msf, 449849);
    EXPECT_EQ(msf[0], 0x99);
    EXPECT_EQ(msf[1], 0x59);
    EXPECT_EQ(msf[2], 0x74);
}

TEST(VcdWriteTables, DataTrackAndMpegTracks) {
    VcdWriteTable table;
    EXPECT_EQ(table.trackLength.load(), -1);
    VcdTempFiles temp;
    temp.frontMargin = "/t/1_front_margin.$$$";
    temp.rearMargin = "/t/1_rear_margin.$$$";
    const MpegTrackList tracks = Rows({1000, 40});
    std::vector<std::string> writeList;
    for (int i = 0; i < 13; ++i) writeList.push_back("/t/piece" + std::to_string(i));

    // The data track: one piece of 25 sectors at a time per write-list file.
    ASSERT_TRUE(BuildVcdWriteTable(table, VcdWriteDataTrack, 0, writeList, tracks, temp));
    EXPECT_EQ(table.pieceCount.load(), 13);
    EXPECT_EQ(table.trackLength.load(), 598);
    for (int i = 0; i < 13; ++i) {
        const VcdWritePiece& piece = table.pieces[size_t(i)];
        EXPECT_EQ(piece.path, writeList[size_t(i)]);
        EXPECT_EQ(piece.kind, VcdPieceFile);
        EXPECT_EQ(piece.offset, 0);
        EXPECT_EQ(piece.sectorSize, 0);
        EXPECT_EQ(piece.sectorCount, 25);
    }

    // Each MPEG row: front margin, the file from its offset, rear margin; no
    // trace of the table before.
    for (int row : {1, 0}) {
        ASSERT_TRUE(BuildVcdWriteTable(table, VcdWriteMpegTrack, row, writeList, tracks, temp));
        const MpegAnalysis& mpeg = tracks.rows[size_t(row)];
        EXPECT_EQ(table.pieceCount.load(), 3);
        EXPECT_EQ(table.trackLength.load(), mpeg.sectors + 73);
        const VcdWritePiece expected[3] = {{temp.frontMargin, VcdPieceFrontMargin, 0, 0, 30},
                                           {mpeg.path, VcdPieceFile, mpeg.offset, mpeg.sectorSize, mpeg.sectors},
                                           {temp.rearMargin, VcdPieceRearMargin, 0, 0, 43}};
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(table.pieces[i].path, expected[i].path);
            EXPECT_EQ(table.pieces[i].kind, expected[i].kind);
            EXPECT_EQ(table.pieces[i].offset, expected[i].offset);
            EXPECT_EQ(table.pieces[i].sectorSize, expected[i].sectorSize);
            EXPECT_EQ(table.pieces[i].sectorCount, expected[i].sectorCount);
        }
        for (size_t i = 3; i < kVcdWriteTablePieces; ++i) EXPECT_TRUE(table.pieces[i].path.empty()) << i;
    }

    // Anything else only clears the table.
    for (auto [kind, row] : {std::pair<int, int>{VcdWriteMpegTrack, 2}, {VcdWriteMpegTrack, -1}, {7, 0}}) {
        EXPECT_FALSE(BuildVcdWriteTable(table, kind, row, writeList, tracks, temp));
        EXPECT_EQ(table.pieceCount.load(), 0);
        EXPECT_TRUE(table.pieces[0].path.empty());
    }
    std::vector<std::string> tooLong(kVcdWriteTablePieces + 1, "/t/x");
    EXPECT_FALSE(BuildVcdWriteTable(table, VcdWriteDataTrack, 0, tooLong, tracks, temp));
    EXPECT_EQ(table.pieceCount.load(), 0);
}

// Directory sectors with the CD-XA field: "." and ".." take 48 bytes each and
// every other record 14 more than in a data disc; no record straddles a sector.
TEST(VcdDirectories, SizingCountsTheXaField) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        uint64_t sectors;
    };
    // A record of a 12-character name: 33 + 12 + 1 pad + 14 = 60 bytes.
    // 96 + 32 x 60 = 2016: one sector; 33 records would need 2076: two.
    auto names = [](int count) {
        std::vector<std::string> all;
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "AVSEQ%02d.MP", i);
            all.push_back(name);  // 10 bytes, with ";1" 12
        }
        return all;
    };
    const Case cases[] = {{"empty", {}, 1}, {"32 records", names(32), 1}, {"33 records", names(33), 2}};
    for (const Case& c : cases) {
        Compilation compilation;
        compilation.NewCompilation();
        CompilationFolder* folder = compilation.AddFolderNode(compilation.Root(), "MPEGAV");
        for (const std::string& name : c.files) {
            auto file = std::make_unique<CompilationFile>();
            file->caption = name;
            file->iso = name;
            file->key = folder->key;
            file->size = 2048;
            file->sectors = 1;
            compilation.InsertFile(std::move(file));
        }
        JobRunFlag = 1;
        IsoVolume volume(compilation, false);
        volume.SetSystemUseBytes(14);
        ASSERT_EQ(volume.Prepare(), IsoBuildError::None);
        EXPECT_EQ(volume.SizeDirectories(folder, false).iso, c.sectors) << c.name;
        // The root: ".", ".." and the folder record (33 + 6 + 1 + 14 = 54): 150 bytes.
        EXPECT_EQ(volume.SizeDirectories(compilation.Root(), true).iso, 1 + c.sectors) << c.name;
    }
    EXPECT_EQ(DirectoryBytes({54}, 96), 150u);
    // A record that does not fit the rest of the sector starts the next one.
    EXPECT_EQ(DirectoryBytes({1900, 100}, 96), 2048u + 100u);
    EXPECT_EQ(DirectoryBytes({1952}, 96), 2048u);
}

}  // namespace
