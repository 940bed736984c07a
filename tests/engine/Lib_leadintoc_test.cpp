// The lead-in table of contents and cue sheet of a raw copy, built from a
// source layout without a drive: the pointer order of the lead-in, every
// pointer three times, the B0/C0 pointers, cue entries per recorder class,
// gaps, and the relocation of a test pass.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Lib_leadintoc.h"

namespace {

// A source of sessions given as lists of (mode, start, last readable) tracks
// with their lead-outs (absolute frames).
struct SourceTrack {
    int mode, start, last;
};
DiscLayoutRecord Source(const std::vector<std::vector<SourceTrack>>& sessions, const std::vector<int>& leadOuts,
                        bool appendable = false) {
    DiscLayoutRecord r;
    InitLayoutRecord(r, kRmgImageName);
    int n = 0;
    for (size_t s = 0; s < sessions.size(); ++s) {
        r.sessionFirstTrack[s] = n + 1;
        for (const SourceTrack& t : sessions[s]) {
            r.trackMode[n] = t.mode;
            r.trackStart[n] = t.start;
            r.trackLastReadable[n] = t.last;
            ++n;
        }
        r.sessionLastTrack[s] = n;
        r.sessionLeadOut[s] = leadOuts[s];
    }
    r.sessionCount = int(sessions.size());
    r.trackCount = n;
    r.appendable = appendable ? 1 : 0;
    return r;
}

// Ten audio tracks of 1000 blocks each, back to back.
DiscLayoutRecord TenAudioTracks() {
    std::vector<SourceTrack> tracks;
    for (int i = 0; i < 10; ++i) tracks.push_back({0, i * 1000, i * 1000 + 999});
    return Source({tracks}, {10000 + 150});
}

std::vector<uint8_t> Points(const QRingSpanRecord& span) {
    std::vector<uint8_t> out;
    for (int i = 0; i < span.count; ++i) out.push_back(LeadInQRing[span.first + i].bytes[2]);
    return out;
}

std::vector<std::vector<uint8_t>> CueEntries() {
    std::vector<std::vector<uint8_t>> out;
    for (int at = 0; at < RawCueSheetLength; at += 8) out.emplace_back(RawCueSheet + at, RawCueSheet + at + 8);
    return out;
}

RawSessionInputs Inputs(int vendorType, int session = 0, bool test = false) {
    RawSessionInputs in;
    in.vendorType = vendorType;
    in.session = session;
    in.testPass = test;
    in.atipLeadIn = 438516;  // 97:26:66
    in.leadInStart = 438516;
    in.nextWritable = 0;
    in.freeBlocks = 359847;
    return in;
}

TEST(LeadInToc, TenAudioTracksGiveSeventyEightEntriesInTheStandardOrder) {
    const DiscLayoutRecord source = TenAudioTracks();
    ASSERT_TRUE(BuildRawSessionTables(source, Inputs(2)));
    const QRingSpanRecord& span = QRingSpan[0];
    EXPECT_EQ(span.first, 0);
    EXPECT_EQ(span.next, 0);
    ASSERT_EQ(span.count, 78);

    std::vector<uint8_t> expected;
    for (uint8_t p : {0xA0, 0xB0, 0xA1, 0xC0, 0xA2, 0xB0}) expected.insert(expected.end(), 3, p);
    for (int t = 1; t <= 10; ++t) {
        expected.insert(expected.end(), 3, uint8_t((t / 10) << 4 | (t % 10)));
        expected.insert(expected.end(), 3, t % 2 == 1 ? 0xC0 : 0xB0);
    }
    EXPECT_EQ(Points(span), expected);

    // A0 first track 1, CD-DA; A1 last track 10; A2 the lead-out at 02:15:25.
    const SubQEntry& a0 = LeadInQRing[0];
    EXPECT_EQ(std::vector<uint8_t>(a0.bytes, a0.bytes + 10),
              (std::vector<uint8_t>{0x01, 0, 0xA0, 0, 0, 0, 0, 0x01, 0x00, 0}));
    EXPECT_EQ(LeadInQRing[6].bytes[7], 0x10);
    EXPECT_EQ(std::vector<uint8_t>(LeadInQRing[12].bytes + 7, LeadInQRing[12].bytes + 10),
              (std::vector<uint8_t>{0x02, 0x15, 0x25}));
    // Track 2 starts at 1000 + 150 frames: 00:15:25.
    const SubQEntry& t2 = LeadInQRing[24];
    EXPECT_EQ(std::vector<uint8_t>(t2.bytes, t2.bytes + 10),
              (std::vector<uint8_t>{0x01, 0, 0x02, 0, 0, 0, 0, 0x00, 0x15, 0x25}));
    // B0: no next area, two mode-5 pointers, the last lead-out the disc allows.
    const SubQEntry& b0 = B0Entries[0];
    EXPECT_EQ(std::vector<uint8_t>(b0.bytes, b0.bytes + 7), (std::vector<uint8_t>{0x45, 0, 0xB0, 0xFF, 0xFF, 0xFF, 2}));
    EXPECT_EQ(std::vector<uint8_t>(b0.bytes + 7, b0.bytes + 10), (std::vector<uint8_t>{0x79, 0x59, 0x74}));
    EXPECT_EQ(std::vector<uint8_t>(C0Entry.bytes, C0Entry.bytes + 10),
              (std::vector<uint8_t>{0x45, 0, 0xC0, 0x80, 0, 0, 0, 0x97, 0x26, 0x66}));
}

TEST(LeadInToc, CueSheetsFollowTheRecorderClass) {
    const DiscLayoutRecord source = TenAudioTracks();
    const struct {
        int vendorType;
        std::vector<uint8_t> leadIn;
    } classes[] = {
        {1, {0x01, 0, 0, 0x01, 0, 0, 0, 0}},
        {3, {0x01, 0, 0, 0x41, 0, 97, 26, 66}},
        {9, {0x01, 0, 0, 0x41, 0, 97, 26, 66}},
    };
    for (const auto& c : classes) {
        SCOPED_TRACE(c.vendorType);
        ASSERT_TRUE(BuildRawSessionTables(source, Inputs(c.vendorType)));
        const auto cue = CueEntries();
        // Lead-in, the pause of track 1, ten index entries (no other gaps), lead-out.
        ASSERT_EQ(cue.size(), 13u);
        EXPECT_EQ(cue[0], c.leadIn);
        EXPECT_EQ(cue[1], (std::vector<uint8_t>{0x01, 1, 0, 0x00, 0, 0, 0, 0}));
        EXPECT_EQ(cue[2], (std::vector<uint8_t>{0x01, 1, 1, 0x00, 0, 0, 2, 0}));
        EXPECT_EQ(cue[11], (std::vector<uint8_t>{0x01, 10, 1, 0x00, 0, 2, 2, 0}));
        EXPECT_EQ(cue[12], (std::vector<uint8_t>{0x01, 0xAA, 1, 0x01, 0, 2, 15, 25}));
    }
}

TEST(LeadInToc, AGapBeforeAnAudioTrackGetsItsPauseEntry) {
    // A Mode 1 track, then an audio track 150 blocks after its end.
    const DiscLayoutRecord source = Source({{{1, 0, 4999}, {0, 5150, 7149}}}, {7150 + 150});
    ASSERT_TRUE(BuildRawSessionTables(source, Inputs(1)));
    const auto cue = CueEntries();
    ASSERT_EQ(cue.size(), 6u);
    EXPECT_EQ(cue[1], (std::vector<uint8_t>{0x41, 1, 0, 0x00, 0, 0, 0, 0}));
    EXPECT_EQ(cue[2], (std::vector<uint8_t>{0x41, 1, 1, 0x00, 0, 0, 2, 0}));
    // The pause starts right after the data track's absolute end (4999 + 150).
    EXPECT_EQ(cue[3], (std::vector<uint8_t>{0x01, 2, 0, 0x00, 0, 1, 8, 50}));
    EXPECT_EQ(cue[4], (std::vector<uint8_t>{0x01, 2, 1, 0x00, 0, 1, 10, 50}));
    EXPECT_EQ(cue[5], (std::vector<uint8_t>{0x01, 0xAA, 1, 0x01, 0, 1, 37, 25}));
}

TEST(LeadInToc, ATestPassMovesASecondSessionToTheNextWritableTrack) {
    // Session 1: track 1 at 0; session 2: tracks 2 and 3 from 20000.
    const DiscLayoutRecord source =
        Source({{{1, 0, 9999}}, {{1, 20000, 20999}, {1, 21000, 21999}}}, {10150, 22150}, true);
    ASSERT_TRUE(BuildRawSessionTables(source, Inputs(1, 0)));
    RawSessionInputs in = Inputs(1, 1, true);
    in.nextWritable = 15000;
    ASSERT_TRUE(BuildRawSessionTables(source, in));
    EXPECT_EQ(CopyAddressShift, 5000);
    const auto cue = CueEntries();
    ASSERT_GE(cue.size(), 5u);
    // Renumbered from 1 and moved by the shift: index 1 of track 1 at 15000 + 150.
    EXPECT_EQ(cue[1][1], 1);
    EXPECT_EQ(cue[1][2], 0);
    EXPECT_EQ(cue[2], (std::vector<uint8_t>{0x41, 1, 1, 0x00, 0, 3, 22, 0}));
    EXPECT_EQ(cue[3][1], 2);
    // A0 and A1 keep the source numbers; the pointers are renumbered and moved.
    const QRingSpanRecord& span = QRingSpan[1];
    EXPECT_EQ(span.first, 0);
    EXPECT_EQ(LeadInQRing[0].bytes[7], 0x02);
    int pointers = 0;
    for (int i = 0; i < span.count; ++i) {
        const SubQEntry& e = LeadInQRing[i];
        if (e.bytes[2] == 0x01) {
            ++pointers;
            EXPECT_EQ(std::vector<uint8_t>(e.bytes + 7, e.bytes + 10), (std::vector<uint8_t>{0x03, 0x22, 0x00}));
        }
        if (e.bytes[2] == 0xA1) {
            EXPECT_EQ(e.bytes[7], 0x03);
        }
    }
    EXPECT_EQ(pointers, 3);
}

TEST(LeadInToc, LaterSessionsOfARawCopyAppendBehindTheFirst) {
    const DiscLayoutRecord source =
        Source({{{0, 0, 999}, {0, 1000, 1999}}, {{1, 13400, 14399}}}, {2150, 14550}, true);
    ASSERT_TRUE(BuildRawSessionTables(source, Inputs(2, 0)));
    const int firstCount = QRingSpan[0].count;
    // The first session's B0 names the next session's start; the disc stays
    // open, so the last one names where a further session may start: behind
    // its lead-out (2250 frames) and a lead-in (4500), at 04:44:00.
    EXPECT_EQ(std::vector<uint8_t>(B0Entries[0].bytes + 3, B0Entries[0].bytes + 7),
              (std::vector<uint8_t>{0x02, 0x58, 0x50, 2}));
    EXPECT_EQ(std::vector<uint8_t>(B0Entries[1].bytes + 3, B0Entries[1].bytes + 7),
              (std::vector<uint8_t>{0x04, 0x44, 0x00, 1}));
    ASSERT_TRUE(BuildLeadInToc(source, 1));
    const QRingSpanRecord& span = QRingSpan[1];
    EXPECT_EQ(span.first, firstCount);
    EXPECT_EQ(span.next, span.first);
    // A0 B0 A1 B0 A2 B0, then the track pointer and B0: no C0 in a later session.
    std::vector<uint8_t> expected;
    for (uint8_t p : {0xA0, 0xB0, 0xA1, 0xB0, 0xA2, 0xB0, 0x03, 0xB0}) expected.insert(expected.end(), 3, p);
    EXPECT_EQ(Points(span), expected);
    // Session 1 is a data session on an audio disc: the kind of track 1 decides A0's control.
    EXPECT_EQ(LeadInQRing[span.first].bytes[0], 0x01);
    EXPECT_EQ(LeadInQRing[span.first].bytes[7], 0x03);
    EXPECT_EQ(LeadInQRing[span.first + 18].bytes[0], 0x41);
}

TEST(LeadInToc, NinetyNineSessionsFitTheRing) {
    std::vector<std::vector<SourceTrack>> sessions;
    std::vector<int> leadOuts;
    for (int s = 0; s < 99; ++s) {
        sessions.push_back({{1, s * 3000, s * 3000 + 299}});
        leadOuts.push_back(s * 3000 + 450);
    }
    const DiscLayoutRecord source = Source(sessions, leadOuts, true);
    ASSERT_TRUE(BuildRawSessionTables(source, Inputs(2, 0)));
    for (int s = 1; s < 99; ++s) ASSERT_TRUE(BuildLeadInToc(source, s)) << s;
    // 24 entries a session: six pointer triples and one track with its B0 or C0.
    const int used = QRingSpan[98].first + QRingSpan[98].count;
    EXPECT_EQ(used, 99 * 24);
    EXPECT_LE(used, kLeadInQRingSize);
    EXPECT_FALSE(BuildLeadInToc(source, 99));
}

TEST(LeadInToc, StagingHoldsScrambledEmptyBodiesAtTheUnitStride) {
    std::vector<uint8_t> staging(61200, 0xEE);
    PrepareRawStaging(staging.data(), 2448);
    std::vector<uint8_t> body(2340, 0);
    ScrambleSector(body.data(), 2340);
    for (int i = 0; i < 25; ++i) {
        const uint8_t* block = staging.data() + i * 2448;
        EXPECT_EQ(std::vector<uint8_t>(block, block + 12), std::vector<uint8_t>(12, 0)) << i;
        EXPECT_EQ(std::vector<uint8_t>(block + 12, block + 2352), body) << i;
        EXPECT_EQ(std::vector<uint8_t>(block + 2352, block + 2448), std::vector<uint8_t>(96, 0)) << i;
    }
}

}  // namespace
