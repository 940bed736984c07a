// The write-speed list of the options form, filled from emulated recorders, and
// the rule that a speed of 0 is never offered nor sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../RowTestName.h"
#include "Bytes.h"
#include "DriveTestBus.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_writespeed.h"

namespace {

using drivetest::DriveTestBus;

TEST(WriteSpeedText, FactorAndKilobytesAtSingleSpeed150) {
    EXPECT_EQ(WriteSpeedText(1), "1x (150 KB/Sec)");
    EXPECT_EQ(WriteSpeedText(8), "8x (1200 KB/Sec)");
    EXPECT_EQ(WriteSpeedText(48), "48x (7200 KB/Sec)");
}

// Overwrites the current (and, with `maximum`, the maximum) write speed of every
// capabilities page a drive sends, to play drives that report odd values.
drivetest::ReplyHook ReportWriteSpeed(int current, int maximum = -1) {
    // The hook changes replies after the drive has answered, so the code under test sees odd
    // speeds while the emulated drive keeps its real ones.
    return [current, maximum](AspiExecRequest& r) {
        if (r.status != 1 || !r.data) return;
        // 0x5A is MODE SENSE(10) and 0x1A is MODE SENSE(6). Both are covered because their headers
        // put the page at different offsets.
        const bool ten = r.cdb[0] == 0x5A;
        if (!ten && r.cdb[0] != 0x1A) return;
        // The top two bits of this byte select current, changeable or default values, so they are
        // masked off before comparing with the capabilities page, 0x2A.
        if ((r.cdb[2] & 0x3F) != 0x2A) return;
        auto* reply = static_cast<uint8_t*>(r.data);
        // The page follows the header and any block descriptors: 8 bytes plus a two-byte length in
        // the long form, 4 bytes plus a one-byte length in the short form.
        const size_t page = ten ? 8 + bytes::getBe16(reply + 6) : 4 + reply[3];
        // The last field written covers page bytes 28 and 29, so a shorter reply is left as it is.
        if (page + 30 > r.dataLength) return;
        // The page carries the current write speed twice, in an older and a newer field. Both are
        // set so that the result doesn't depend on which one is read.
        bytes::putBe16(reply + page + 20, uint16_t(current));
        bytes::putBe16(reply + page + 28, uint16_t(current));
        if (maximum >= 0) bytes::putBe16(reply + page + 18, uint16_t(maximum));
    };
}

struct SpeedCase {
    const char* name;
    const char* speeds;  // the drive's "speeds" list (KB/s)
    const char* medium;
    int reportedSpeed;   // -1: as the drive says; else every capabilities page says this
    std::vector<std::string> texts;
    std::vector<int> values;
    int selected;
};
// GoogleTest finds this by its name and prints the case's name in place of the raw bytes of the
// struct.
void PrintTo(const SpeedCase& c, std::ostream* os) { *os << c.name; }

class WriteSpeedList_ : public DriveTestBus, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(WriteSpeedList_, FromTheDrive) {
    const SpeedCase& c = GetParam();
    // The speeds text is already a JSON array and goes in unquoted, whereas the medium type is
    // placed inside quotes.
    StartBus(std::string(R"([{"target": 1, "kind": "cd-recorder", "vendor": "VANDREL", "product": "CD-RW VR-4816",
        "speeds": )") + c.speeds + R"(, "medium": {"type": ")" + c.medium + R"("}}])");
    if (c.reportedSpeed >= 0) SetReplyHook(ReportWriteSpeed(c.reportedSpeed));

    WriteSpeedList list;
    // Old contents show that filling replaces the list, which matters most for the cases that
    // expect it to end up empty.
    list.texts = {"stale"};
    list.speeds = {1};
    list.selected = 0;
    FillWriteSpeedList(0, 1, 0, list);
    EXPECT_EQ(list.texts, c.texts);
    EXPECT_EQ(list.speeds, c.values);
    EXPECT_EQ(list.selected, c.selected);
    ASSERT_EQ(list.texts.size(), list.speeds.size());

    // No SET CD SPEED ever asks for a write speed of 0.
    const auto sets = Log(0xBB);
    // This has to stop the test, because front() on an empty log is undefined.
    ASSERT_FALSE(sets.empty());
    // Bytes 4 and 5 of SET CD SPEED hold the write speed. 0xFFFF asks for the highest, so the
    // first command finds the drive's top speed.
    EXPECT_EQ(bytes::getBe16(sets.front().cdb.data() + 4), 0xFFFF);
    for (const auto& set : sets) EXPECT_NE(bytes::getBe16(set.cdb.data() + 4), 0) << c.name;
    EXPECT_TRUE(boxes_->shown().empty());
}

// The text counts 150 KB/s per factor while the values sent count about 176.4: 4x reads 600 but
// goes out as 706 (4 * 176.4 = 705.6).
const std::vector<std::string> kStandardTexts = {"4x (600 KB/Sec)",   "8x (1200 KB/Sec)",  "16x (2400 KB/Sec)",
                                                 "24x (3600 KB/Sec)", "32x (4800 KB/Sec)", "40x (6000 KB/Sec)"};

// In the cases with entries, the selected index is that of the fastest speed. In the list with
// 529, which is 3x, that entry is dropped, so 706 ends up at index 2.
INSTANTIATE_TEST_SUITE_P(
    Recorders, WriteSpeedList_,
    ::testing::Values(
        SpeedCase{"six speeds, the drive rounds down", "[706, 1411, 2822, 4234, 5645, 7056]", "cd-r", -1,
                  kStandardTexts, {706, 1411, 2822, 4234, 5645, 7056}, 5},
        SpeedCase{"8x only: factors that read back as 8x are left out", "[1411]", "cd-r", -1,
                  {"8x (1200 KB/Sec)"}, {1411}, 0},
        SpeedCase{"1x and 2x are offered, odd factors are not", "[176, 353, 529, 706]", "cd-r", -1,
                  {"1x (150 KB/Sec)", "2x (300 KB/Sec)", "4x (600 KB/Sec)"}, {176, 353, 706}, 2},
        SpeedCase{"no disc: the one current speed", "[706, 1411, 2822, 4234, 5645, 7056]", "none", -1,
                  {"40x (6000 KB/Sec)"}, {7056}, 0},
        SpeedCase{"below 1x with a disc: nothing", "[100]", "cd-r", -1, {}, {}, -1},
        SpeedCase{"below 1x without a disc: no 0x entry", "[100]", "none", -1, {}, {}, -1},
        SpeedCase{"reports 0 with a disc: nothing", "[706, 1411]", "cd-r", 0, {}, {}, -1},
        SpeedCase{"reports 0 without a disc: no 0x entry", "[706, 1411]", "none", 0, {}, {}, -1}),
    [](const ::testing::TestParamInfo<SpeedCase>& info) { return RowTestName(info.param.name); });

class WriteSpeeds : public DriveTestBus {};

TEST_F(WriteSpeeds, FastestReadBackUsesTheCapabilitiesMaximum) {
    // A drive without a disc that reports 0xFFFF as its current write speed: its
    // maximum comes from the capabilities page; no entry matches 0xFFFF.
    StartBus(R"([{"target": 1, "kind": "cd-recorder", "medium": {"type": "none"}}])");
    // 2822 is 16 * 176.4 rounded down, hence the single 16x entry.
    SetReplyHook(ReportWriteSpeed(0xFFFF, 2822));
    WriteSpeedList list;
    FillWriteSpeedList(0, 1, 0, list);
    EXPECT_EQ(list.texts, std::vector<std::string>{"16x (2400 KB/Sec)"});
    EXPECT_EQ(list.speeds, std::vector<int>{2822});
    EXPECT_EQ(list.selected, -1);
}

TEST_F(WriteSpeeds, SendingTheChosenSpeedNeverSendsZero) {
    StartBus(R"([{"target": 1, "kind": "cd-recorder", "medium": {"type": "cd-r"}}])");
    EXPECT_EQ(SendWriteSpeed(0, 1, 0, 0), -1);
    EXPECT_EQ(SendWriteSpeed(0, 1, 0, -5), -1);
    // 0x10000 doesn't fit the 16-bit field and would be cut to 0, the very value that must not be
    // sent.
    EXPECT_EQ(SendWriteSpeed(0, 1, 0, 0x10000), -1);
    EXPECT_TRUE(Log(0xBB).empty());
    EXPECT_EQ(SendWriteSpeed(0, 1, 0, 1411), 0);
    const auto sets = Log(0xBB);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(bytes::getBe16(sets[0].cdb.data() + 2), 0xFFFF);
    EXPECT_EQ(bytes::getBe16(sets[0].cdb.data() + 4), 1411);
    int current = 0;
    // Reading the speed back shows that the drive took it, beyond the command merely having been
    // logged. The null pointer skips the read speed.
    ASSERT_EQ(GetCurrentSpeeds(0, 1, 0, nullptr, &current), 0);
    EXPECT_EQ(current, 1411);

    WriteSpeedList list;
    // A list that was not filled has no selection and answers 0, which SendWriteSpeed refuses, so
    // passing it on sends no command.
    EXPECT_EQ(list.SelectedSpeed(), 0);
    EXPECT_EQ(list.SelectedText(), "");
}

}  // namespace
