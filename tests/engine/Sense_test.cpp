/*
 * Checks the sense text table first, then the lookup that reads it, then the message box built
 * from a failed request. Row order ties these together: SenseText takes the first row that fits,
 * so a specific row must stand above a wider one that would fit too. The table tests therefore pin
 * the order of sections and codes and the closing row, and the later tests show what that order
 * gives for sample codes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "AppSeams.h"
#include "Lib_sense.h"

namespace {

// Key 11 has two runs with key 14 between them, so sections are kept as a list; a count per key
// would merge 7 and 3 into 10. The runs add up to 484 rows, and the closing row makes 485.
TEST(SenseTextTable, SectionsComeInOrderWithTheirCounts) {
    // Runs of rows with the same key, top to bottom; the general section is key
    // 255 with real codes, the catch-all the single row after it.
    const std::vector<std::pair<int, int>> expected = {
        {0, 13}, {1, 31}, {2, 35}, {3, 81}, {4, 30}, {5, 78}, {6, 40}, {7, 7},
        {8, 1},  {10, 1}, {11, 7}, {14, 1}, {11, 3}, {255, 156},
    };
    std::vector<std::pair<int, int>> runs;
    // Stops before the closing row, which also has key 255 and would make the last run 157.
    for (size_t i = 0; i + 1 < SENSE_TEXT_ROWS; ++i) {
        const int key = SenseTextTable[i].key;
        if (!runs.empty() && runs.back().first == key) ++runs.back().second;
        else runs.emplace_back(key, 1);
    }
    EXPECT_EQ(runs, expected);

    const SenseTextRow& last = SenseTextTable[SENSE_TEXT_ROWS - 1];
    EXPECT_EQ(last.key, 255);
    EXPECT_EQ(last.asc, 255);
    EXPECT_EQ(last.ascq, 255);
    EXPECT_STREQ(last.text, "Unknown error");
}

TEST(SenseTextTable, EverySectionAscendsAndTheGeneralOneSpansItsCodes) {
    const SenseTextRow* previous = nullptr;
    for (size_t i = 0; i + 1 < SENSE_TEXT_ROWS; ++i) {
        const SenseTextRow& row = SenseTextTable[i];
        SCOPED_TRACE(i);
        ASSERT_NE(row.text, nullptr);
        EXPECT_GT(std::strlen(row.text), 0u);
        // Strict order within a run also rules out duplicates there, and puts a row with ascq 255
        // after the specific rows of its asc. The order starts afresh when the key changes.
        if (previous && previous->key == row.key) {
            EXPECT_LT(std::tie(previous->asc, previous->ascq), std::tie(row.asc, row.ascq));
        }
        previous = &row;
    }
    // With 485 rows this is index 328: the closing row and the 156 general rows come off the end.
    const size_t firstGeneral = SENSE_TEXT_ROWS - 1 - 156;
    const SenseTextRow& first = SenseTextTable[firstGeneral];
    const SenseTextRow& last = SenseTextTable[SENSE_TEXT_ROWS - 2];
    EXPECT_EQ(std::tie(first.key, first.asc, first.ascq), std::make_tuple(255, 0x00, 0x01));
    EXPECT_STREQ(first.text, "FileMark detected");
    EXPECT_EQ(std::tie(last.key, last.asc, last.ascq), std::make_tuple(255, 0x71, 0x00));
    EXPECT_STREQ(last.text, "DECOMPRESSION EXCEPTION LONG ALGORITHM ID");
    // 255 in a row fits any code, so a general row holding it would answer for codes that must
    // reach the closing row.
    for (size_t i = firstGeneral; i + 1 < SENSE_TEXT_ROWS; ++i) {
        EXPECT_NE(SenseTextTable[i].asc, 255) << i;
        EXPECT_NE(SenseTextTable[i].ascq, 255) << i;
    }
}

TEST(SenseTextTable, OnlyTheNineDriveCodesReachPast0x7F) {
    const std::set<std::tuple<int, int, int>> expected = {
        {3, 0xCA, 0x00}, {5, 0xC1, 0x01}, {5, 0xC6, 0x01}, {5, 0xC9, 0x00}, {5, 0xCD, 0x00},
        {5, 0xD0, 0x00}, {5, 0xD0, 0x01}, {5, 0xD0, 0x02}, {11, 0xBF, 255},
    };
    std::set<std::tuple<int, int, int>> high;
    for (const SenseTextRow& row : SenseTextTable) {
        // 255 is the wildcard, not a drive code: 5/01/255 is passed over, while 11/BF/255 is
        // collected through its asc.
        const bool highAsc = row.asc >= 0x80 && row.asc != 255;
        const bool highAscq = row.ascq >= 0x80 && row.ascq != 255;
        if (highAsc || highAscq) high.emplace(row.key, row.asc, row.ascq);
    }
    EXPECT_EQ(high, expected);
}

struct ListedRow {
    int key, asc, ascq;
    const char* text;
};

// The rows that tell how the table is used, with their exact texts.
const ListedRow kListedRows[] = {
    {0, 0x00, 0x00, "No additional sense information"},
    {2, 0x04, 0x08, "Logical unit not ready - Long write in progress"},
    {3, 0x0C, 0x09, "Write error - Loss of streaming"},
    {3, 0xCA, 0x00,
     "Power calibration error\n(the power calibration failed. This may be due to a hardware failure or the wrong "
     "Write Once(WO) media being loaded.)"},
    {5, 0x01, 255,
     "Recovery needed\n(The writer detected that an error during writing that may be recoverable by issuing the "
     "recover command.)"},
    {5, 0x10, 0x02, "Buffer under run\n(The write operation was terminated because the data buffer has emptied.)"},
    {5, 0x24, 0x00, "Invalid field in command packet\n(Invalid field in CDB.)"},
    {5, 0xC1, 0x01, "Invalid track number\n(The track number specified in the command descriptor block is invalid.)"},
    {5, 0xD0, 0x00, "PMA area is full\n(The Program Memory Area (PMA) is full.)"},
    {6, 0x28, 0x00, "Not ready to ready transition, medium may have changed"},
    {11, 0xBF, 255, "Loss of streaming"},
    {255, 255, 255, "Unknown error"},
};

TEST(SenseTextTable, HoldsTheListedRows) {
    for (const ListedRow& listed : kListedRows) {
        SCOPED_TRACE(listed.text);
        int found = 0;
        for (const SenseTextRow& row : SenseTextTable) {
            if (row.key == listed.key && row.asc == listed.asc && row.ascq == listed.ascq) {
                ++found;
                EXPECT_STREQ(row.text, listed.text);
            }
        }
        // Zero would mean a lost row, two a lower row that no lookup can reach.
        EXPECT_EQ(found, 1);
    }
}

// A row fits when each of its fields equals the value asked for or is 255. So 5/01/07 has no exact
// row and takes 5/01/255, and 15/FE/FE passes every section down to the closing row.
TEST(SenseText, LookupsTakeTheFirstMatchingRow) {
    struct Case {
        int key, asc, ascq;
        const char* expected;
    };
    const Case cases[] = {
        {2, 0x04, 0x08, "Logical unit not ready - Long write in progress"},
        // The key's own row wins over the general one.
        {3, 0xCA, 0x00,
         "Power calibration error\n(the power calibration failed. This may be due to a hardware failure or the wrong "
         "Write Once(WO) media being loaded.)"},
        {5, 0x01, 0x07,
         "Recovery needed\n(The writer detected that an error during writing that may be recoverable by issuing the "
         "recover command.)"},
        {5, 0x01, 0x00,
         "Recovery needed\n(The writer detected that an error during writing that may be recoverable by issuing the "
         "recover command.)"},
        // No key-9 row and no general 00/00 row.
        {9, 0x00, 0x00, "Unknown error"},
        {0, 0x00, 0x00, "No additional sense information"},
        {11, 0xBF, 0x42, "Loss of streaming"},
        // A drive code under another key has no row of its own.
        {4, 0xCA, 0x00, "Unknown error"},
        // Falls through the key sections to the general one.
        {1, 0x04, 0x08, "LOGICAL UNIT NOT READY, LONG WRITE IN PROGRESS"},
        {9, 0x00, 0x01, "FileMark detected"},
        {15, 0x71, 0x00, "DECOMPRESSION EXCEPTION LONG ALGORITHM ID"},
        {6, 0x28, 0x00, "Not ready to ready transition, medium may have changed"},
        {15, 0xFE, 0xFE, "Unknown error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << "/" << std::hex << c.asc << "/" << c.ascq);
        EXPECT_STREQ(SenseText(c.key, c.asc, c.ascq), c.expected);
    }
}

// Builds fixed-format sense data: 0x70 marks a current error, and the 10 in byte 7 announces bytes
// 8 to 17, which take in asc and ascq at 12 and 13.
ScsiRequestBlock FailedRequest(uint8_t senseByte2, uint8_t asc, uint8_t ascq) {
    ScsiRequestBlock srb;
    PrepareScsiRequest(srb, 0, 1, 0, ASPI_FLAG_DATA_OUT, nullptr, 0, 10);
    srb.status = ASPI_STATUS_ERROR;
    srb.sense[0] = 0x70;
    srb.sense[2] = senseByte2;
    srb.sense[7] = 10;
    srb.sense[12] = asc;
    srb.sense[13] = ascq;
    return srb;
}

// 0xE5 masked with 0x0F gives key 5. 3/CA/0F ends at the closing row because key 3 lists CA only
// with ascq 00. A missing operation name and an empty one both drop the heading with its blank
// line.
TEST(ShowScsiError, ShowsTheOperationTheCodesAndTheText) {
    MarkUiThread();
    ScopedMessageBoxRecorder boxes;
    // The high nibble of sense byte 2 carries flags, not the key.
    ScsiRequestBlock srb = FailedRequest(0xE5, 0x24, 0x00);
    const ScsiRequestBlock before = srb;
    ShowScsiError(srb, "ModeSelect10");
    ShowScsiError(FailedRequest(0x03, 0xCA, 0x0F));
    ShowScsiError(FailedRequest(0x0B, 0xBF, 0x0A), "");

    const auto shown = boxes->shown();
    // Must be fatal, as the lines below index three boxes.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].text,
              "ModeSelect10\n\nError Code = 05h / 24h / 00h\n\nInvalid field in command packet\n(Invalid field in CDB.)");
    EXPECT_EQ(shown[1].text, "Error Code = 03h / CAh / 0Fh\n\nUnknown error");
    EXPECT_EQ(shown[2].text, "Error Code = 0Bh / BFh / 0Ah\n\nLoss of streaming");
    for (const auto& box : shown) {
        EXPECT_EQ(box.title, "Error");
        EXPECT_EQ(box.flags, unsigned(MB_OK | MB_ICONSTOP));
        EXPECT_TRUE(box.toFront);
    }
    // Showing an error must leave the caller's request as it was, byte for byte.
    EXPECT_EQ(std::memcmp(&srb, &before, sizeof srb), 0);
}

}  // namespace
