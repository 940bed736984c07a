// The layout of a session-at-once audio copy: the destination tables and the
// all-audio cue sheet byte for byte, and the set-up that sends it with the
// write parameters of each recorder class to an emulated recorder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BusTestSupport.h"
#include "Bytes.h"
#include "CdDrive.h"
#include "DiscLayoutSupport.h"
#include "DriveTestBus.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_audiocopy.h"
#include "Lib_copysource.h"
#include "Lib_recstate.h"
#include "Lib_vandrel_dll.h"
#include "Lib_writemachine.h"
#include "Lib_writetable.h"
#include "Stringtable.h"

namespace {

// A source whose tracks follow each other with 150-sector gaps.
DiscLayoutRecord SourceOf(const std::vector<int>& lengths) {
    DiscLayoutRecord record;
    InitLayoutRecord(record);
    record.trackCount = int32_t(lengths.size());
    int lba = 0;
    for (size_t i = 0; i < lengths.size(); ++i) {
        record.trackMode[i] = 0;
        record.trackStart[i] = lba;
        record.trackLastReadable[i] = lba + lengths[i] - 1;
        // The step skips the 150-sector gap as well, so lengths 1000, 2000 and 500 start at 0,
        // 1150 and 3300. The last readable sector set above stops before the gap, at 999, 3149 and
        // 3799.
        lba += lengths[i] + 150;
    }
    return record;
}

// One copy job and its expected layout. The checked list holds source track numbers counted from
// 1, while starts and ends have an entry for every source track, copied or not; an unchecked track
// is expected as 0 in both.
struct LayoutCase {
    const char* name;
    std::vector<int> lengths;
    std::vector<int> checked;
    int firstNewTrack, nextWritable;
    std::vector<uint8_t> cue;
    std::vector<int> starts, ends;  // per source track, 1 ..
    int firstCopied;
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

// Cue times are minute, second and frame at 75 frames a second, and an index 1 entry lies 150
// frames past its destination sector. With 1000, 2000 and 500 sectors copied from 0, the source
// gaps vanish: track 2 starts at sector 1000, so its entry says 1150 = 15 * 75 + 25, and the
// lead-out says 3500 + 150 = 3650 = 48 * 75 + 50. In the last case the new track is number 5 on
// the disc though it is source track 2, and its pause entry carries 20000 itself, without the 150.
const LayoutCase kLayoutCases[] = {
    {"BlankDiscThreeTracks", {1000, 2000, 500}, {1, 2, 3}, 1, 0,
     {0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,   // lead-in
      0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,   // pregap at W
      0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00,
      0x01, 0x02, 0x01, 0x00, 0x00, 0x00, 0x0F, 0x19,   // 00:15:25
      0x01, 0x03, 0x01, 0x00, 0x00, 0x00, 0x2A, 0x00,   // 00:42:00
      0x01, 0xAA, 0x01, 0x01, 0x00, 0x00, 0x30, 0x32},  // 00:48:50
     {0, 1000, 3000}, {999, 2999, 3499}, 1},
    {"UncheckedTrackLeavesNoGap", {1000, 2000, 500}, {1, 3}, 1, 0,
     {0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
      0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00,
      0x01, 0x02, 0x01, 0x00, 0x00, 0x00, 0x0F, 0x19,
      0x01, 0xAA, 0x01, 0x01, 0x00, 0x00, 0x16, 0x00},  // 1650 = 00:22:00
     {0, 0, 1000}, {999, 0, 1499}, 1},
    {"FourTracksOnTheDisc", {4500, 300}, {2}, 5, 20000,
     {0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
      0x01, 0x05, 0x00, 0x00, 0x00, 0x04, 0x1A, 0x32,   // 20000 = 04:26:50
      0x01, 0x05, 0x01, 0x00, 0x00, 0x04, 0x1C, 0x32,   // 20150 = 04:28:50
      0x01, 0xAA, 0x01, 0x01, 0x00, 0x04, 0x20, 0x32},  // 20450 = 04:32:50
     {0, 20000}, {0, 20299}, 2},
};

class AudioCopyLayoutCases : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(AudioCopyLayoutCases, TablesAndCueSheet) {
    const LayoutCase& c = GetParam();
    // The 0xEE filling makes the later check of the tail meaningful: bytes past the last entry are
    // zero because the layout cleared the whole buffer, not because the vector began that way.
    std::vector<uint8_t> cue(kAudioCopyCueBufferBytes, 0xEE);
    AudioCopyLayoutRecord layout;
    const int entries = LayoutAudioCopy(SourceOf(c.lengths), c.checked, c.firstNewTrack, c.nextWritable, cue.data(),
                                        layout);
    // Each entry takes 8 bytes. A wrong count has to end the test here, since the next lines take
    // the expected length as the part of the buffer in use.
    ASSERT_EQ(size_t(entries) * 8, c.cue.size());
    EXPECT_EQ(std::vector<uint8_t>(cue.begin(), cue.begin() + long(c.cue.size())), c.cue);
    for (size_t i = c.cue.size(); i < cue.size(); ++i) ASSERT_EQ(cue[i], 0) << i;
    EXPECT_EQ(layout.copiedTrackCount, int(c.checked.size()));
    EXPECT_EQ(layout.firstCopiedTrack, c.firstCopied);
    for (size_t t = 0; t < c.starts.size(); ++t) {
        // The destination tables are indexed by source track number from 1, so the expected value
        // t belongs to table entry t + 1.
        EXPECT_EQ(layout.destinationStart[t + 1], c.starts[t]) << "track " << t + 1;
        EXPECT_EQ(layout.destinationEnd[t + 1], c.ends[t]) << "track " << t + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AudioCopyLayoutCases, ::testing::ValuesIn(kLayoutCases),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// Copy permission (0x20) and pre-emphasis (0x10) of each source track reach its
// entries; the first pause takes the first copied track's, the lead-out the last one's.
TEST(AudioCopyLayoutControl, EntriesCarryTheSourceTracksBits) {
    // The control value moves into the high four bits of an entry's first byte, above a constant
    // 1: 0x03 gives 0x31, 0x02 gives 0x21 and 0x00 gives 0x01.
    DiscLayoutRecord source = SourceOf({1000, 2000, 500});
    ASSERT_TRUE(SetLayoutTrackControl(source, 1, 0x03));  // copy permitted, pre-emphasis
    ASSERT_TRUE(SetLayoutTrackControl(source, 2, 0x00));
    ASSERT_TRUE(SetLayoutTrackControl(source, 3, 0x02));  // copy permitted
    std::vector<uint8_t> cue(kAudioCopyCueBufferBytes);
    AudioCopyLayoutRecord layout;
    // Two checked tracks make five entries: lead-in, first pause, one per track, lead-out. Leaving
    // out track 1 shows that its 0x03 does not leak into the lead-in or the pause, which follow
    // track 2.
    ASSERT_EQ(LayoutAudioCopy(source, {2, 3}, 1, 0, cue.data(), layout), 5);
    const uint8_t expected[] = {0x01, 0x01, 0x01, 0x21, 0x21};  // lead-in, pause, track 2, track 3, lead-out
    for (int i = 0; i < 5; ++i) EXPECT_EQ(cue[size_t(i) * 8], expected[i]) << "entry " << i;
    // The same source with the other pair: lead-in and pause now take 0x31 from track 1, and the
    // lead-out takes 0x01 from track 2 instead of the bits of the unchecked track 3.
    ASSERT_EQ(LayoutAudioCopy(source, {1, 2}, 1, 0, cue.data(), layout), 5);
    const uint8_t first[] = {0x31, 0x31, 0x31, 0x01, 0x01};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(cue[size_t(i) * 8], first[i]) << "entry " << i;
}

// Lead-in, pause and lead-out are laid out even without a track, hence three entries, and -1 marks
// that there is no first copied track.
TEST(AudioCopyLayoutNone, NothingCheckedGivesAnEmptySession) {
    std::vector<uint8_t> cue(kAudioCopyCueBufferBytes);
    AudioCopyLayoutRecord layout;
    EXPECT_EQ(LayoutAudioCopy(SourceOf({1000}), {}, 1, 0, cue.data(), layout), 3);
    EXPECT_EQ(layout.copiedTrackCount, 0);
    EXPECT_EQ(layout.firstCopiedTrack, -1);
}

// ---- the set-up against an emulated recorder ----

const char* kRecorder = R"({"adapters": [{"name": "Setup", "devices": [
  {"target": 1, "lun": 0, "kind": "cd-recorder", "spinUpMs": 0, "medium": {"type": "cd-r", "file": "disc.cdr"}}]}]})";

// What the set-up should do for one recorder class. Write type 2 is session-at-once, which goes
// with a cue sheet here; type 3 is raw, for which no cue sheet is sent.
struct ClassCase {
    const char* name;
    int vendorType;
    uint8_t writeType;  // of the page sent
    bool cueSheet;
    uint8_t armed;
};
void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.name; }

const ClassCase kClassCases[] = {
    {"Ordinary", VENDOR_TYPE_ORDINARY, 2, true, 0},
    {"Class1", VENDOR_TYPE_SAO_REWRITE, 2, true, 0},
    {"Class2RawWithoutCueSheet", VENDOR_TYPE_TAO_ONLY, 3, false, 0},
    {"Class4", VENDOR_TYPE_RELOAD_WRITE12, 2, true, 0},
    {"Class6ArmsTheVendorWrite", VENDOR_TYPE_RAW96, 2, true, 1},
    {"Class7RawWithoutCueSheet", VENDOR_TYPE_TAO_ONLY_7, 3, false, 0},
};

// Runs the set-up once per recorder class. The copy works on global state, so SetUp fills the
// source, the checked tracks and the flags, and TearDown puts them back to an empty state for the
// next test.
class AudioCopySetup : public ::testing::TestWithParam<ClassCase> {
protected:
    AudioCopySetup() : bus_(kRecorder) {}
    void SetUp() override {
        layouttest::UseRows({{1, "Error"},
                             {2002, "Waiting destination ..."},
                             {30102, "The disc's next writable address cannot be read !"}});
        ASSERT_EQ(TestUnitReady(0, 1, 0, 0), 1);
        SetWriterTarget(0, 1, 0, GetParam().vendorType, "VANDREL", "CD-RW VR-4816");
        CopySource.record = SourceOf({1000, 2000, 500});
        SetAudioCopyCheckedTracks({1, 2, 3});
        // Both flags start at 0, so a vendor write found armed after the call was armed by the
        // set-up itself and not left by an earlier class.
        RecordingState.underrunProtection.store(0);
        RecordingState.vendorWriteArmed.store(0);
        JobRunFlag.store(1);
        // Clearing the log comes last, so that the commands counted in the test are those of the
        // set-up and not the readiness check above.
        bus_->clearLog();
    }
    void TearDown() override {
        JobRunFlag.store(0);
        SetAudioCopyCheckedTracks({});
        CopySource.record = DiscLayoutRecord{};
    }

    // As a member the bus is bound, and virtual time switched on, before SetUp runs, and it is
    // released after TearDown.
    bustest::BoundBus bus_;
    ScopedMessageBoxRecorder boxes_;
};

TEST_P(AudioCopySetup, ParametersAndCueSheetPerClass) {
    const ClassCase& c = GetParam();
    BuildAudioCopyCueSheet(0, 1, 0, 1, 0);
    // The run flag set in SetUp must survive and no box may appear; together they show that the
    // set-up went through without reporting an error.
    EXPECT_EQ(JobRunFlag.load(), 1);
    EXPECT_TRUE(boxes_->shown().empty());
    EXPECT_EQ(AudioCopyLayout.copiedTrackCount, 3);
    EXPECT_EQ(AudioCopyLayout.destinationStart[3], 3000);
    EXPECT_EQ(AudioCopyLayout.destinationEnd[3], 3499);
    // 0x5D is SEND CUE SHEET. Three tracks give six entries of 8 bytes, and the second byte of the
    // sixth is 0xAA, the lead-out's track number.
    const auto cues = bus_->logOf(0x5D);
    if (c.cueSheet) {
        ASSERT_EQ(cues.size(), 1u);
        ASSERT_EQ(cues[0].dataOut.size(), size_t(6 * 8));
        EXPECT_EQ(0, std::memcmp(cues[0].dataOut.data(), AudioCopyCueBuffer(), cues[0].dataOut.size()));
        EXPECT_EQ(cues[0].dataOut[5 * 8 + 1], 0xAA);
    } else {
        EXPECT_TRUE(cues.empty());
    }
    // 0x55 is MODE SELECT(10), which every class must send exactly once, with or without a cue
    // sheet.
    const auto selects = bus_->logOf(0x55);
    ASSERT_EQ(selects.size(), 1u);
    const auto& page = selects[0].dataOut;
    // The page follows an 8-byte header and any block descriptors, whose length stands big-endian
    // in header bytes 6 and 7. The size check below keeps the reads of page bytes 2 and 3 inside
    // the data.
    const size_t at = 8 + bytes::getBe16(&page[6]);
    ASSERT_GE(page.size(), at + 16);
    EXPECT_EQ(page[at + 2] & 0x0F, c.writeType);
    EXPECT_EQ(page[at + 2] & 0x10, 0x10);  // test write
    EXPECT_EQ(page[at + 3] >> 6, 0);       // no multisession
    EXPECT_EQ(RecordingState.vendorWriteArmed.load(), c.armed);
}

INSTANTIATE_TEST_SUITE_P(Classes, AudioCopySetup, ::testing::ValuesIn(kClassCases),
                         [](const ::testing::TestParamInfo<ClassCase>& info) { return std::string(info.param.name); });

}  // namespace
