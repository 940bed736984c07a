// Drive settings that play older drives: READ TOC reading its format only from
// CDB[9], and MODE SENSE(10) answered with a 4-byte header.
#include <fstream>

#include "DriveFixture.h"

using namespace vbustest;

namespace {

class DriveQuirks : public ::testing::Test {
protected:
    void SetUp() override { useVirtualTime(); }
    void TearDown() override { useRealTime(); }
    ScratchDir scratch;
};

TEST_F(DriveQuirks, TocFormatOnlyFromCdb9) {
    std::vector<uint8_t> bin = patternBlocks(300, 2048, 5);
    std::ofstream(scratch.file("one.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bin.data()), std::streamsize(bin.size()));
    std::ofstream(scratch.file("one.cue")) << "FILE \"one.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n";
    DriveBus b(R"([{"target": 1, "kind": "cd-reader", "spinUpMs": 0, "tocFormatInCdb9": true,
                   "medium": {"type": "cd-rom", "image": "one.cue"}}])",
               scratch.path());
    // Format 2 in CDB[2] is not seen: the answer is the plain table (track 1 and the lead-out).
    Reply plain = b.in(cdbOf({0x43, 0x02, 0x02, 0, 0, 0, 1, 0x08, 0x00, 0}), 2048);
    ASSERT_TRUE(plain.good());
    EXPECT_EQ(bytes::getBe16(plain.data.data()), 2 + 2 * 8);
    // Format 2 in CDB[9] bits 7-6: the full table (A0, A1, A2 and track 1).
    Reply full = b.in(cdbOf({0x43, 0x02, 0x00, 0, 0, 0, 1, 0x08, 0x00, 0x80}), 2048);
    ASSERT_TRUE(full.good());
    EXPECT_EQ(bytes::getBe16(full.data.data()), 2 + 4 * 11);
    EXPECT_EQ(full.data[4 + 3], 0xA0);
}

TEST_F(DriveQuirks, ModeSense10WithAFourByteHeader) {
    DriveBus b(R"([{"target": 1, "kind": "cd-recorder", "modeSense10ShortHeader": true, "medium": {"type": "none"}}])",
               scratch.path());
    Reply r = b.in(cdbOf({0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0, 248, 0}), 248);
    ASSERT_TRUE(r.good());
    const uint8_t pageLength = r.data[5];
    EXPECT_EQ(r.data[4], 0x2A);
    EXPECT_EQ(r.data[0], pageLength + 8);  // the 8-byte form's mode data length
    EXPECT_EQ(r.data[3], 0);
    // MODE SENSE(6) keeps its own header.
    Reply six = b.in(cdbOf({0x1A, 0x08, 0x2A, 0, 248, 0}), 248);
    ASSERT_TRUE(six.good());
    EXPECT_EQ(six.data[0], pageLength + 2 + 3);
}

}  // namespace
