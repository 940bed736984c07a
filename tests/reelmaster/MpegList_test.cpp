// The track list's editing: the 98-row limit with message 198, deletion with
// renumbering, moves, the status bar's texts, and Reelbasic's catalogue.
#include <gtest/gtest.h>

#include "AppSeams.h"
#include "Reelbasic_msg.h"
#include "ReelTestSupport.h"
#include "Reelmaster_mpeglist.h"
#include "Reelmaster_msg.h"
#include "Stringtable.h"

namespace {

using namespace reeltest;

// A list of `count` rows of 100, 200, ... sectors, captioned as added.
MpegTrackList ListOf(int count) {
    // Rows are pushed directly, so the list's two running totals are kept up by hand here;
    // ListOf(3) has a sectorTotal of 100 + 200 + 300 = 600 and a fileCount of 3.
    MpegTrackList list;
    for (int i = 0; i < count; ++i) {
        MpegAnalysis row;
        row.caption = std::to_string(i + 1);
        // The number in the path stays with the row for good, while the caption is rewritten by
        // edits, so comparing the two shows which row ended up where.
        row.path = "/clips/" + std::to_string(i + 1) + ".mpg";
        row.sectors = 100 * (i + 1);
        list.sectorTotal += row.sectors;
        ++list.fileCount;
        list.rows.push_back(row);
    }
    return list;
}

std::vector<std::string> Captions(const MpegTrackList& list) {
    std::vector<std::string> out;
    for (const MpegAnalysis& row : list.rows) out.push_back(row.caption);
    return out;
}
std::vector<std::string> Paths(const MpegTrackList& list) {
    std::vector<std::string> out;
    // Drops the seven characters of "/clips/", so "/clips/3.mpg" gives "3.mpg"; substr throws on a
    // path shorter than that, so this suits only rows from ListOf.
    for (const MpegAnalysis& row : list.rows) out.push_back(row.path.substr(7));
    return out;
}

std::vector<std::string> Texts(const RecordingMessageBoxService& boxes) {
    std::vector<std::string> out;
    for (const MessageBoxRequest& r : boxes.shown()) out.push_back(r.text);
    return out;
}

TEST(MpegList, AddingStopsAtTheLimitWithOneBox) {
    // The catalogue has to be prepared before the expected texts are looked up with GetMessageText
    // below.
    UseCatalogue(ReelmasterMessageCatalogue);
    ScopedMessageBoxRecorder boxes;
    const std::string clip = MakeTargetClip("pal-svcd").string();
    const std::string bad = (WorkFolder() / "not-mpeg.txt").string();
    // 5000 bytes of 'x' hold no MPEG start code, so the import must reject the file by its
    // content.
    WriteFile(bad, std::vector<uint8_t>(5000, 'x'));
    MpegImportMonitor monitor;
    MpegTrackList list;
    // 95 rows, then 10 files of which the first is invalid: 3 more fit.
    EXPECT_EQ(AddMpegFiles(VideoDiscProgram::Reelmaster, list, std::vector<std::string>(95, clip), monitor), 95);
    std::vector<std::string> chosen(10, clip);
    chosen[0] = bad;
    // The result counts rows added, not files tried: the bad file takes no place, three of the
    // nine good ones bring 95 to 98, and the other six are left out.
    EXPECT_EQ(AddMpegFiles(VideoDiscProgram::Reelmaster, list, chosen, monitor), 3);
    EXPECT_EQ(list.rows.size(), 98u);
    EXPECT_EQ(list.fileCount, 98);
    EXPECT_EQ(list.rows.back().caption, "98");
    // Asserted rather than expected, because the lines below index both boxes. The six files left
    // over share a single limit message, which comes after the one for the bad file.
    ASSERT_EQ(boxes->shown().size(), 2u) << ::testing::PrintToString(Texts(*boxes));
    EXPECT_EQ(boxes->shown()[0].text, bad + "\n\n" + GetMessageText(196));
    EXPECT_EQ(boxes->shown()[1].text, GetMessageText(kMsgTooManyTracks));
    EXPECT_EQ(boxes->shown()[1].flags, unsigned(MB_OK | MB_ICONSTOP));
    // A full list refuses at once.
    EXPECT_EQ(AddMpegFiles(VideoDiscProgram::Reelmaster, list, {clip}, monitor), 0);
    EXPECT_EQ(boxes->shown().size(), 3u);
}

TEST(MpegList, DeleteRenumbersAndSelects) {
    struct Case {
        // `selected` is the row to select afterwards: the same index when a later row moves up
        // into it, the new last row when the last was deleted (4 gives 3), and -1 when the list is
        // empty or the row does not exist.
        int rows, deleted, selected;
        std::vector<std::string> paths;
    } cases[] = {
        {5, 2, 2, {"1.mpg", "2.mpg", "4.mpg", "5.mpg"}},
        {5, 4, 3, {"1.mpg", "2.mpg", "3.mpg", "4.mpg"}},
        {5, 0, 0, {"2.mpg", "3.mpg", "4.mpg", "5.mpg"}},
        {1, 0, -1, {}},
        {3, 3, -1, {"1.mpg", "2.mpg", "3.mpg"}},  // no such row: nothing changes
    };
    for (const Case& c : cases) {
        MpegTrackList list = ListOf(c.rows);
        const int64_t total = list.sectorTotal;
        // Row i holds 100 * (i + 1) sectors, so deleting row 2 of 5 takes 300 from 1500 and leaves
        // 1200; an index past the end takes nothing.
        const int64_t gone = c.deleted < c.rows ? 100 * (c.deleted + 1) : 0;
        EXPECT_EQ(DeleteMpegRow(list, c.deleted), c.selected) << c.rows << "/" << c.deleted;
        EXPECT_EQ(Paths(list), c.paths);
        std::vector<std::string> numbers;
        for (size_t i = 0; i < c.paths.size(); ++i) numbers.push_back(std::to_string(i + 1));
        EXPECT_EQ(Captions(list), numbers);
        EXPECT_EQ(list.sectorTotal, list.rows.empty() ? 0 : total - gone);
        EXPECT_EQ(list.fileCount, int(c.paths.size()));
    }
}

TEST(MpegList, MovesKeepTheTrackNumbersInOrder) {
    struct Case {
        int row, delta;
        bool moved;
        std::vector<std::string> paths;
    } cases[] = {
        {0, -1, false, {"1.mpg", "2.mpg", "3.mpg"}},
        {2, +1, false, {"1.mpg", "2.mpg", "3.mpg"}},
        {0, +1, true, {"2.mpg", "1.mpg", "3.mpg"}},
        {2, -1, true, {"1.mpg", "3.mpg", "2.mpg"}},
        {-1, +1, false, {"1.mpg", "2.mpg", "3.mpg"}},
    };
    for (const Case& c : cases) {
        MpegTrackList list = ListOf(3);
        EXPECT_EQ(MoveMpegRow(list, c.row, c.delta), c.moved) << c.row << " " << c.delta;
        EXPECT_EQ(Paths(list), c.paths);
        // Captions belong to the position and not to the file, so they read 1, 2, 3 even where the
        // paths have changed places.
        EXPECT_EQ(Captions(list), (std::vector<std::string>{"1", "2", "3"}));
        EXPECT_EQ(list.sectorTotal, 600);
    }
}

TEST(MpegList, StatusBarTexts) {
    UseCatalogue(ReelmasterMessageCatalogue);
    EXPECT_EQ(MpegSizeText(MpegTrackList{}), "0.00MB");
    EXPECT_EQ(MpegFilesText(MpegTrackList{}), GetMessageText(5205) + " 0");
    MpegTrackList one = ListOf(1);
    // Sets the row and the list's total together, so that they still agree.
    one.rows[0].sectors = one.sectorTotal = 1000;
    char expected[32];
    // 1823 sectors of 2048 bytes are 3,733,504 bytes, which prints as "3.56MB". The extra 823
    // sectors count only once there is a track, as the empty list above shows 0.00MB.
    std::snprintf(expected, sizeof expected, "%.2fMB", (1000 + 823) * 2048.0 / 1048576.0);
    EXPECT_EQ(MpegSizeText(one), expected);
    EXPECT_EQ(MpegFilesText(ListOf(3)), "Files: 3");  // message 5205
    ClearMpegList(one);
    EXPECT_TRUE(one.rows.empty());
    EXPECT_EQ(one.sectorTotal, 0);
    EXPECT_EQ(one.fileCount, 0);
}

// Reelbasic's catalogue is Reelmaster's without 445 and with its own filter.
TEST(MpegList, ReelbasicCatalogue) {
    // Reelmaster's catalogue is the running one here; Reelbasic's is only prepared and is read
    // through LookupMessage, which takes the catalogue as an argument.
    UseCatalogue(ReelmasterMessageCatalogue);
    MessageCatalogue& basic = ReelbasicMessageCatalogue();
    PrepareCatalogue(basic);
    EXPECT_EQ(basic.count(), ReelmasterMessageCatalogue.count() - 1);
    EXPECT_EQ(LookupMessage(basic, 194), "mpeg File (*.mpeg;*.mpg;*.mpe;*.dat)|*.mpeg;*.mpg;*.mpe;*.dat");
    for (int i = 0; i < basic.count(); ++i) EXPECT_NE(basic.rows()[i].id, 445);
    EXPECT_EQ(LookupMessage(basic, 198), LookupMessage(ReelmasterMessageCatalogue, 198));
    // The closing row with id -1 is included in count(), so it sits at count() - 1 and not one
    // past it.
    EXPECT_EQ(basic.rows()[basic.count() - 1].id, -1);
}

}  // namespace
