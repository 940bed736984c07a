// The cue sheet of a copied session, byte for byte: a disc whose every track
// follows a gap (a Mode 1 track with its run-out trimmed, audio tracks after
// gaps, a Mode 2 track in a second session), in a record pass at the source's
// own addresses and numbers and in a test pass moved to the recorder's next
// writable address and numbered from 1; and a record of more than 99 tracks
// refused.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "Lib_cdcopy.h"
#include "Lib_disclayout.h"

namespace {

using Entry = std::array<uint8_t, 8>;

// Session 1: Mode 1 at 0 (last 999, its run-out trimmed), audio at 1150
// (last 1999), audio at 2200 (last 2899), lead-out at LBA 3000. Session 2:
// Mode 2 at 14400 (last 15399), lead-out at LBA 15400.
DiscLayoutRecord GappedDisc() {
    DiscLayoutRecord r;
    InitLayoutRecord(r);
    r.sessionCount = 2;
    r.trackCount = 4;
    r.sessionFirstTrack[0] = 1, r.sessionLastTrack[0] = 3, r.sessionLeadOut[0] = 3000 + 150;
    r.sessionFirstTrack[1] = 4, r.sessionLastTrack[1] = 4, r.sessionLeadOut[1] = 15400 + 150;
    const int modes[] = {1, 0, 0, 2}, starts[] = {0, 1150, 2200, 14400}, lasts[] = {999, 1999, 2899, 15399};
    for (int i = 0; i < 4; ++i) {
        r.trackMode[i] = modes[i];
        r.trackStart[i] = starts[i];
        r.trackLastReadable[i] = lasts[i];
    }
    r.trackStart[4] = 15400;
    return r;
}

std::vector<Entry> Entries(const uint8_t* cue, int count) {
    std::vector<Entry> out(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) std::memcpy(out[size_t(i)].data(), cue + i * 8, 8);
    return out;
}

struct CueCase {
    const char* name;
    int session;
    bool testPass;
    int nextWritable;
    int offset;
    int firstNumber;
    std::vector<Entry> entries;
};
void PrintTo(const CueCase& c, std::ostream* os) { *os << c.name; }

class CopyCueSheet : public ::testing::TestWithParam<CueCase> {};

TEST_P(CopyCueSheet, IsTheSessionsLayout) {
    const CueCase& c = GetParam();
    uint8_t cue[kCopyCueBufferBytes];
    std::memset(cue, 0xEE, sizeof cue);
    int offset = -1, firstNumber = -1;
    const int n = LayoutCopyCueSheet(GappedDisc(), c.session, c.testPass, c.nextWritable, cue, &offset, &firstNumber);
    ASSERT_EQ(n, int(c.entries.size()));
    EXPECT_EQ(Entries(cue, n), c.entries);
    EXPECT_EQ(offset, c.offset);
    EXPECT_EQ(firstNumber, c.firstNumber);
    for (size_t i = size_t(n) * 8; i < sizeof cue; ++i) ASSERT_EQ(cue[i], 0) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Passes, CopyCueSheet,
    ::testing::Values(
        // Lead-in in the first track's mode (Mode 1: 41, 14); every track after
        // a gap gets its index 0 at the sector after the previous track's end;
        // the lead-out in the last track's mode (audio: 01, 01).
        CueCase{"FirstSessionRecorded", 0, false, 0, 0, 1,
                {{0x41, 0x00, 0x00, 0x14, 0, 0, 0, 0},
                 {0x41, 0x01, 0x00, 0x10, 0, 0, 0, 0},
                 {0x41, 0x01, 0x01, 0x10, 0, 0, 2, 0},
                 {0x01, 0x02, 0x00, 0x00, 0, 0, 15, 25},
                 {0x01, 0x02, 0x01, 0x00, 0, 0, 17, 25},
                 {0x01, 0x03, 0x00, 0x00, 0, 0, 28, 50},
                 {0x01, 0x03, 0x01, 0x00, 0, 0, 31, 25},
                 {0x01, 0xAA, 0x01, 0x01, 0, 0, 42, 0}}},
        // The second session at the source's own addresses, track 4.
        CueCase{"SecondSessionRecorded", 1, false, 14400, 0, 4,
                {{0x41, 0x00, 0x00, 0x24, 0, 0, 0, 0},
                 {0x41, 0x04, 0x00, 0x20, 0, 3, 12, 0},
                 {0x41, 0x04, 0x01, 0x20, 0, 3, 14, 0},
                 {0x41, 0xAA, 0x01, 0x24, 0, 3, 27, 25}}},
        // A test pass puts the second session at the blank disc's start as track 1.
        CueCase{"SecondSessionTested", 1, true, 0, 14400, 1,
                {{0x41, 0x00, 0x00, 0x24, 0, 0, 0, 0},
                 {0x41, 0x01, 0x00, 0x20, 0, 0, 0, 0},
                 {0x41, 0x01, 0x01, 0x20, 0, 0, 2, 0},
                 {0x41, 0xAA, 0x01, 0x24, 0, 0, 15, 25}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A session of 99 tracks, each after a gap, fills the buffer to its last
// entry; a record claiming 100 tracks is refused before anything is written.
TEST(CopyCueSheetLimits, NinetyNineGappedTracksFitAndMoreAreRefused) {
    DiscLayoutRecord r;
    InitLayoutRecord(r);
    r.sessionCount = 1;
    r.trackCount = 99;
    r.sessionFirstTrack[0] = 1, r.sessionLastTrack[0] = 99;
    for (int i = 0; i < 99; ++i) {
        r.trackMode[i] = 0;
        r.trackStart[i] = i * 400;
        r.trackLastReadable[i] = i * 400 + 299;
    }
    r.trackStart[99] = 99 * 400;
    r.sessionLeadOut[0] = 99 * 400 + 150;
    std::vector<uint8_t> cue(kCopyCueBufferBytes + 8, 0xEE);
    EXPECT_EQ(LayoutCopyCueSheet(r, 0, false, 0, cue.data(), nullptr, nullptr), kCopyCueMaxEntries);
    EXPECT_EQ(cue[kCopyCueBufferBytes - 8 + 1], 0xAA) << "the lead-out is the buffer's last entry";
    EXPECT_EQ(cue[kCopyCueBufferBytes], 0xEE) << "nothing written past the buffer";

    r.trackCount = 100;
    EXPECT_EQ(LayoutCopyCueSheet(r, 0, false, 0, cue.data(), nullptr, nullptr), -1);
    EXPECT_EQ(LayoutCopyCueSheet(GappedDisc(), 2, false, 0, cue.data(), nullptr, nullptr), -1) << "no third session";
}

// A test pass moves the session to the recorder's next writable address: the
// last address of a CD does, an address past 100 minutes (up to the largest a
// drive can send) lays out nothing.
TEST(CopyCueSheetLimits, ANextWritableAddressOutsideTheCdIsRefused) {
    std::vector<uint8_t> cue(kCopyCueBufferBytes, 0);
    int offset = 0, firstNumber = 0;
    EXPECT_GT(LayoutCopyCueSheet(GappedDisc(), 1, true, 449999, cue.data(), &offset, &firstNumber), 0);
    for (const int nextWritable : {450000, 0x7FFFFFFF, -1}) {
        SCOPED_TRACE(nextWritable);
        EXPECT_EQ(LayoutCopyCueSheet(GappedDisc(), 1, true, nextWritable, cue.data(), &offset, &firstNumber), -1);
    }
}

}  // namespace
