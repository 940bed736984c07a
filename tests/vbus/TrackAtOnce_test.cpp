// Track-at-once recording on a blank CD-R, checked against what MMC says the
// track information, disc information and tables of contents must report, and
// read back through READ(10) and READ CD.
#include "DriveFixture.h"

using namespace vbustest;
using vbus::Sense;
namespace cd = vbus::cd;

namespace {

// The medium file is named relative to the bus folder, so two drives share a disc only if they are
// given the same folder. Tests that build further drives from this string give each its own
// ScratchDir to start from a blank disc.
const char* kRecorder = R"([{"target": 1, "kind": "cd-recorder", "spinUpMs": 0,
    "medium": {"type": "cd-r", "file": "disc.cdr"}}])";

// Member order matters here: b is built from scratch.path(), so scratch must be declared first,
// and reverse destruction takes the drive down before its folder is removed. Both members exist
// before SetUp runs, so the bus is constructed before the switch to virtual time.
class TrackAtOnce : public ::testing::Test {
protected:
    void SetUp() override { useVirtualTime(); }
    void TearDown() override { useRealTime(); }
    ScratchDir scratch;
    DriveBus b{kRecorder, scratch.path()};
};

TEST_F(TrackAtOnce, ABlankDiscReportsItsInvisibleTrackAndNoToc) {
    DiscInfo info = b.discInfo();
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.status, 0);
    EXPECT_FALSE(info.erasable);
    EXPECT_EQ(info.sessions, 1);
    EXPECT_EQ(info.firstInLast, 1);
    EXPECT_EQ(info.lastInLast, 1);
    EXPECT_EQ(info.nextLeadIn, cd::msfToLba(97, 24, 15));  // the ATIP lead-in start
    TrackInfo t = b.trackInfo(0xFF);
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.number, 1);
    EXPECT_EQ(t.session, 1);
    EXPECT_TRUE(t.blank);
    EXPECT_TRUE(t.nwaValid);
    EXPECT_EQ(t.start, 0);
    EXPECT_EQ(t.nwa, 0);
    EXPECT_EQ(t.free, 359847);
    bool ok = true;
    b.toc(&ok);
    EXPECT_FALSE(ok);
    // READ TOC/PMA/ATIP with format 4 (ATIP) and an allocation length of 0x0800, or 2048 bytes.
    // Bytes 8 to 10 of the answer hold the lead-in start as minute, second and frame, which must
    // agree with nextLeadIn in the disc information above.
    Reply atip = b.in(cdbOf({0x43, 0x02, 0x04, 0, 0, 0, 0, 0x08, 0, 0}), 2048);
    ASSERT_TRUE(atip.good());
    EXPECT_EQ(atip.data[8], 97);
    EXPECT_EQ(atip.data[9], 24);
    EXPECT_EQ(atip.data[10], 15);
    EXPECT_EQ(atip.data[6] & 0x40, 0);  // CD-R, not CD-RW
}

TEST_F(TrackAtOnce, TwoSessionsRecordedTrackByTrackReadBackAsWritten) {
    // Write type 1 is track at once and data block type 8 is Mode 1 with 2048 bytes of user data.
    // The later arguments, where given, are the track mode, the test-write flag, the multi-session
    // field and the session format.
    ASSERT_TRUE(b.setWriteParameters(1, 8).good());
    const auto first = patternBlocks(320, 2048, 1);
    const auto second = patternBlocks(300, 2048, 2);
    const auto third = patternBlocks(310, 2048, 3);

    ASSERT_TRUE(b.writeRun(0, first, 2048).good());
    TrackInfo open = b.trackInfo(0xFF);
    EXPECT_EQ(open.number, 1);
    EXPECT_EQ(open.start, 0);
    EXPECT_EQ(open.nwa, 320);
    EXPECT_FALSE(open.blank);
    // Blocks 0 to 319 are recorded, so the only writable address is 320. A write at 100 must fail
    // with "invalid address for write" and leave the track open for the close that follows.
    EXPECT_EQ(b.write10(100, patternBlocks(1, 2048, 9), 2048).sense, (Sense{5, 0x21, 0x02}));
    ASSERT_TRUE(b.closeTrack(1).good());

    // The next track starts after two run-out blocks and its 150-block pregap.
    TrackInfo next = b.trackInfo(0xFF);
    EXPECT_EQ(next.number, 2);
    EXPECT_EQ(next.start, 320 + 2 + 150);
    // The two run-out blocks count towards the track they end, 320 + 2 = 322, while the 150-block
    // pregap belongs to the next track.
    EXPECT_EQ(b.trackInfo(1).size, 322);
    ASSERT_TRUE(b.writeRun(472, second, 2048).good());
    ASSERT_TRUE(b.closeTrack(0xFF).good());

    DiscInfo before = b.discInfo();
    EXPECT_EQ(before.status, 1);
    EXPECT_EQ(before.lastSessionState, 1);  // incomplete session
    EXPECT_EQ(before.sessions, 1);
    // Two tracks are recorded; the third counted here is the invisible track waiting after them.
    EXPECT_EQ(before.lastInLast, 3);
    bool ok = true;
    b.toc(&ok);
    EXPECT_FALSE(ok) << "an open session has no table of contents yet";

    ASSERT_TRUE(b.closeSession().good());
    // The second track has 300 blocks and two of run-out, so the first session's lead-out starts
    // at 472 + 302 = 774.
    const int32_t leadOut1 = 472 + 302;
    DiscInfo appendable = b.discInfo();
    EXPECT_EQ(appendable.status, 1);
    EXPECT_EQ(appendable.lastSessionState, 0);
    // Closing with the multi-session field left at its default opens a new, empty session, which
    // is counted although nothing is recorded in it. Its first track is the invisible track 3.
    EXPECT_EQ(appendable.sessions, 2);
    EXPECT_EQ(appendable.firstInLast, 3);
    EXPECT_EQ(appendable.nextLeadIn, leadOut1 + 6750);
    TrackInfo third0 = b.trackInfo(0xFF);
    EXPECT_EQ(third0.session, 2);
    // After the lead-out start come 6750 blocks of first lead-out, 4500 of lead-in and a 150-block
    // pregap: 774 + 6750 + 4500 + 150 = 12174.
    EXPECT_EQ(third0.start, leadOut1 + 6750 + 4500 + 150);

    ASSERT_TRUE(b.writeRun(third0.start, third, 2048).good());
    ASSERT_TRUE(b.closeTrack(3).good());
    // The parameters in force when the session is closed decide whether the disc stays appendable,
    // so this must come before closeSession. Track 3 is already closed and is unaffected.
    ASSERT_TRUE(b.setWriteParameters(1, 8, 4, false, 0).good());  // no further session
    ASSERT_TRUE(b.closeSession().good());

    DiscInfo done = b.discInfo();
    EXPECT_EQ(done.status, 2);
    EXPECT_EQ(done.lastSessionState, 3);
    // The count stays at 2 because this close opens no further session; the earlier 2 already
    // included this one while it was empty.
    EXPECT_EQ(done.sessions, 2);
    EXPECT_EQ(done.firstInLast, 3);
    EXPECT_EQ(done.lastInLast, 3);
    EXPECT_FALSE(done.leadInValid);
    // A finalized disc has no invisible track left, so asking for track 0xFF fails.
    EXPECT_FALSE(b.trackInfo(0xFF).ok);

    // Track 3 starts at 12174 and takes 310 blocks plus two of run-out, which puts the last
    // lead-out at 12486.
    const int32_t leadOut2 = third0.start + 310 + 2;
    auto toc = b.toc();
    ASSERT_EQ(toc.size(), 4u);
    EXPECT_EQ(toc[0].number, 1); EXPECT_EQ(toc[0].address, 0); EXPECT_EQ(toc[0].control, 4);
    EXPECT_EQ(toc[1].number, 2); EXPECT_EQ(toc[1].address, 472);
    EXPECT_EQ(toc[2].number, 3); EXPECT_EQ(toc[2].address, third0.start);
    EXPECT_EQ(toc[3].number, 0xAA); EXPECT_EQ(toc[3].address, leadOut2);

    // Full TOC: per session A0/A1/A2 first, then its tracks, then B0.
    auto full = b.fullToc();
    // Byte 3 of an entry is its point. The time at byte 8 is the position the point describes,
    // such as the lead-out in A2, and B0 carries the next program area's time at byte 4, hence the
    // offset argument.
    auto lbaOf = [](const std::vector<uint8_t>& e, int at) { return cd::msfToLba(e[at], e[at + 1], e[at + 2]); };
    std::vector<std::vector<uint8_t>> a0, a1, a2, b0;
    for (const auto& e : full) {
        if (e[3] == 0xA0) a0.push_back(e);
        if (e[3] == 0xA1) a1.push_back(e);
        if (e[3] == 0xA2) a2.push_back(e);
        if (e[3] == 0xB0) b0.push_back(e);
    }
    ASSERT_EQ(a0.size(), 2u);
    EXPECT_EQ(full[0][3], 0xA0); EXPECT_EQ(full[1][3], 0xA1); EXPECT_EQ(full[2][3], 0xA2);
    // A0 and A1 carry the first and last track number of their session in byte 8, so session 1
    // spans tracks 1 to 2 and session 2 holds track 3 alone.
    EXPECT_EQ(a0[0][8], 1); EXPECT_EQ(a1[0][8], 2); EXPECT_EQ(lbaOf(a2[0], 8), leadOut1);
    EXPECT_EQ(a0[1][8], 3); EXPECT_EQ(a1[1][8], 3); EXPECT_EQ(lbaOf(a2[1], 8), leadOut2);
    EXPECT_EQ(a0[0][9], 0x00);  // CD-ROM session
    ASSERT_EQ(b0.size(), 2u);
    EXPECT_EQ(lbaOf(b0[0], 4), leadOut1 + 6750 + 4500);  // where session 2's program area begins
    // All 0xFF in the last B0 says that no further session can follow.
    EXPECT_EQ(b0[1][4], 0xFF); EXPECT_EQ(b0[1][5], 0xFF); EXPECT_EQ(b0[1][6], 0xFF);

    // Read back through READ(10) at 2048 bytes.
    struct Run {
        int32_t lba;
        const std::vector<uint8_t>* data;
    } runs[] = {{0, &first}, {472, &second}, {third0.start, &third}};
    for (const Run& run : runs) {
        const int count = int(run.data->size() / 2048);
        // Reads go in pieces of at most 64 blocks; the 310-block run ends with a piece of 54.
        for (int at = 0; at < count; at += 64) {
            const int n = std::min(64, count - at);
            Reply r = b.read10(run.lba + at, n, 2048);
            ASSERT_TRUE(r.good()) << run.lba + at;
            EXPECT_TRUE(std::equal(r.data.begin(), r.data.end(), run.data->begin() + long(at) * 2048)) << run.lba + at;
        }
    }
    // READ CD: user data only, and the whole sector with its header and EDC.
    Reply user = b.readCd(472 + 17, 1, 2, 0x10, 2048);
    ASSERT_TRUE(user.good());
    EXPECT_TRUE(std::equal(user.data.begin(), user.data.end(), second.begin() + 17 * 2048));
    // Expected type 0 accepts any sector, and 0xF8 asks for sync, headers, user data and EDC/ECC,
    // which makes up the full 2352 bytes.
    Reply raw = b.readCd(472 + 17, 1, 0, 0xF8, 2352);
    ASSERT_TRUE(raw.good());
    EXPECT_TRUE(cd::hasSync(raw.data.data()));
    EXPECT_EQ(raw.data[12], cd::toBcd(0)); EXPECT_EQ(raw.data[13], cd::toBcd(8)); EXPECT_EQ(raw.data[14], cd::toBcd(39));  // LBA 489 is 00:08:39
    EXPECT_EQ(raw.data[15], 1);
    // In a Mode 1 sector the EDC covers bytes 0 to 2063 and is stored little-endian right after
    // them.
    EXPECT_EQ(bytes::getLe32(&raw.data[2064]), cd::edc(raw.data.data(), 2064));
    EXPECT_TRUE(vbustest::EccSyndromesVanish(raw.data.data(), false));
    EXPECT_EQ(b.readCd(472, 1, 1, 0x10, 2352).sense, (Sense{5, 0x64, 0}));  // not CD-DA

    // Gaps: run-out blocks do not read, a pregap reads as zero data, past the disc is out of range.
    EXPECT_EQ(b.read10(320, 1, 2048).sense, (Sense{3, 0x11, 0}));
    // Block 400 lies in track 2's pregap, which runs from 322 to 471.
    Reply pregap = b.read10(400, 1, 2048);
    ASSERT_TRUE(pregap.good());
    EXPECT_EQ(std::count(pregap.data.begin(), pregap.data.end(), 0), 2048);
    EXPECT_EQ(b.read10(leadOut2 + 2250 + 10, 1, 2048).sense, (Sense{5, 0x21, 0}));
}

TEST_F(TrackAtOnce, AShortTrackIsPaddedToFourSeconds) {
    ASSERT_TRUE(b.setWriteParameters(1, 8).good());
    ASSERT_TRUE(b.writeRun(0, patternBlocks(40, 2048, 4), 2048).good());
    ASSERT_TRUE(b.closeTrack(1).good());
    // The 40 recorded blocks are padded to 300, four seconds at 75 blocks a second, before the
    // run-out is added. Block 200, read below, therefore falls in the padding.
    EXPECT_EQ(b.trackInfo(1).size, 300 + 2);
    EXPECT_EQ(b.trackInfo(0xFF).start, 302 + 150);
    Reply padding = b.read10(200, 1, 2048);
    ASSERT_TRUE(padding.good());
    EXPECT_EQ(std::count(padding.data.begin(), padding.data.end(), 0), 2048);
}

TEST_F(TrackAtOnce, TestWriteGoesThroughTheMotionsAndLeavesTheDiscBlank) {
    ASSERT_TRUE(b.setWriteParameters(1, 8, 4, true).good());
    ASSERT_TRUE(b.writeRun(0, patternBlocks(64, 2048, 5), 2048).good());
    // The simulated run has moved the next writable address to 64, so a write at 10 is refused
    // just as in a real recording.
    EXPECT_EQ(b.write10(10, patternBlocks(1, 2048, 5), 2048).sense, (Sense{5, 0x21, 0x02}));  // still checked
    ASSERT_TRUE(b.closeTrack(1).good());
    ASSERT_TRUE(b.closeSession().good());
    EXPECT_EQ(b.discInfo().status, 0);
    TrackInfo t = b.trackInfo(0xFF);
    EXPECT_TRUE(t.blank);
    EXPECT_EQ(t.nwa, 0);
    EXPECT_EQ(b.read10(0, 1, 2048).sense, (Sense{5, 0x21, 0}));
}

TEST_F(TrackAtOnce, BlockSizeFollowsTheDataBlockType) {
    struct Case {
        // Block type 13 carries an 8-byte sub-header, 2048 bytes of user data and 276 bytes of
        // EDC/ECC, 2332 in all. Types 1 and 3 are raw 2352-byte sectors followed by 16 or 96 bytes
        // of subchannel data.
        int blockType, trackMode;
        uint32_t blockSize;
        int readType;  // READ CD expected sector type of what was written
    } cases[] = {{8, 4, 2048, 2}, {13, 4, 2332, 4}, {0, 0, 2352, 1}, {1, 0, 2368, 1}, {3, 0, 2448, 1}};
    for (const Case& c : cases) {
        ScratchDir dir;
        DriveBus drive(kRecorder, dir.path());
        ASSERT_TRUE(drive.setWriteParameters(1, c.blockType, c.trackMode, false, 0, c.blockType == 13 ? 0x20 : 0).good())
            << c.blockType;
        auto data = patternBlocks(300, c.blockSize, 6);
        if (c.blockType == 13)
            for (int i = 0; i < 300; ++i) {  // Form 1 sub-headers, both copies alike
                // The submode byte 0x08 marks data with the Form 2 bit clear. Left as pattern
                // bytes, the sub-header could name another form, and the Form 1 read below would
                // not match.
                uint8_t* s = &data[size_t(i) * 2332];
                s[0] = s[4] = 0, s[1] = s[5] = 0, s[2] = s[6] = 0x08, s[3] = s[7] = 0;
            }
        std::vector<uint8_t> threeBlocks = cdbOf({0x2A, 0, 0, 0, 0, 0, 0, 0, 3, 0});
        // WRITE(10) asks for three blocks but the buffer is one byte short, 6143 bytes at 2048 a
        // block. The full run below still starts at block 0, so the refused transfer must not have
        // moved the writable address.
        EXPECT_EQ(drive.out(threeBlocks, std::vector<uint8_t>(data.begin(), data.begin() + c.blockSize * 3 - 1))
                      .hostStatus,
                  vbus::kHostDataOverrun)
            << "a transfer shorter than the blocks asked for";
        Reply written = drive.writeRun(0, data, c.blockSize, 20);
        ASSERT_TRUE(written.good()) << c.blockType << " " << int(written.sense.key) << "/" << int(written.sense.asc);
        ASSERT_TRUE(drive.closeTrack(1).good());
        ASSERT_TRUE(drive.closeSession().good());
        Reply r = drive.readCd(5, 1, c.readType, 0x10, 2352);
        ASSERT_TRUE(r.good()) << c.blockType;
        if (c.readType == 1) {
            // Only the first 2352 bytes of a written block are compared, as the read does not ask
            // for subchannel data. The offset still steps by the full block, for example 5 * 2448
            // = 12240 for type 3.
            EXPECT_TRUE(std::equal(r.data.begin(), r.data.begin() + 2352, data.begin() + 5 * long(c.blockSize)));
        } else if (c.readType == 4) {
            EXPECT_TRUE(std::equal(r.data.begin(), r.data.begin() + 2048, data.begin() + 5 * 2332 + 8));
            Reply whole = drive.readCd(5, 1, 4, 0xF8, 2352);
            ASSERT_TRUE(whole.good());
            // For Mode 2 Form 1 the EDC covers the sub-header and user data, bytes 16 to 2071, and
            // leaves out the sync and header.
            EXPECT_EQ(bytes::getLe32(&whole.data[2072]), cd::edc(&whole.data[16], 2056));
        }
    }
}

TEST_F(TrackAtOnce, WritesPastTheCapacityFailUnlessOverburnIsAllowed) {
    for (int overburn : {0, 100}) {
        ScratchDir dir;
        const std::string devices = R"([{"target": 1, "kind": "cd-recorder", "spinUpMs": 0, "overburnBlocks": )" +
                                    std::to_string(overburn) +
                                    R"(, "medium": {"type": "cd-r", "capacity": 400}}])";
        DriveBus drive(devices, dir.path());
        ASSERT_TRUE(drive.setWriteParameters(1, 8).good());
        ASSERT_TRUE(drive.writeRun(0, patternBlocks(400, 2048, 7), 2048).good());
        // Block 400 is the correct next address, so the refusal is "out of range" and not "invalid
        // address for write". With 100 overburn blocks the limit is 500, and blocks 400 to 449
        // fit.
        Reply beyond = drive.write10(400, patternBlocks(50, 2048, 7), 2048);
        if (overburn) {
            EXPECT_TRUE(beyond.good());
        } else {
            EXPECT_EQ(beyond.sense, (Sense{5, 0x21, 0x00}));
        }
    }
}

TEST_F(TrackAtOnce, CloseTrackAcceptsTheFormsTheDriveIsSetFor) {
    struct Case {
        const char* setting;
        int number;
        bool accepted;
    } cases[] = {{"both", 1, true}, {"both", 0xFF, true}, {"number", 1, true},
                 {"number", 0xFF, false}, {"ff", 0xFF, true}, {"ff", 1, false}, {"both", 2, false}};
    for (const Case& c : cases) {
        ScratchDir dir;
        DriveBus drive(std::string(R"([{"target": 1, "kind": "cd-recorder", "spinUpMs": 0, "closeTrack": ")") +
                           c.setting + R"(", "medium": {"type": "cd-r"}}])",
                       dir.path());
        ASSERT_TRUE(drive.setWriteParameters(1, 8).good());
        ASSERT_TRUE(drive.writeRun(0, patternBlocks(32, 2048, 8), 2048).good());
        Reply r = drive.closeTrack(c.number);
        EXPECT_EQ(r.good(), c.accepted) << c.setting << " " << c.number;
        if (!c.accepted) {
            EXPECT_EQ(r.sense, (Sense{5, 0x24, 0}));
        }
        EXPECT_EQ(drive.trackInfo(1).nwaValid, !c.accepted) << "the track stays open when refused";
    }
}

TEST_F(TrackAtOnce, ImmediateCloseLeavesTheDriveBusyUntilTheWorkEnds) {
    ASSERT_TRUE(b.setWriteParameters(1, 8).good());
    ASSERT_TRUE(b.writeRun(0, patternBlocks(300, 2048, 9), 2048).good());
    ASSERT_TRUE(b.closeTrack(1, true).good());
    // The immediate close returns before its work is done, so the clock is moved on to let it
    // finish before the session close is sent. The second close is then caught in progress by not
    // advancing the clock before the next commands.
    advanceVirtualTime(1000);
    ASSERT_TRUE(b.closeSession(true).good());
    Reply busy = b.tur();
    EXPECT_EQ(busy.sense, (Sense{2, 0x04, 0x07}));
    EXPECT_FALSE(b.discInfo().ok);
    advanceVirtualTime(1000);
    EXPECT_TRUE(b.tur().good());
    EXPECT_EQ(b.discInfo().sessions, 2);
}

TEST_F(TrackAtOnce, TheVendorContinuedWriteNeedsArmingAndAppendsBytes) {
    ASSERT_TRUE(b.setWriteParameters(1, 8).good());
    auto data = patternBlocks(10, 2048, 10);
    // The command holds a big-endian byte count in bytes 6 to 9 and no block address, so its data
    // goes to the next writable address. A count of zero with no data arms it.
    auto cdbFor = [](uint32_t bytes) {
        std::vector<uint8_t> cdb(12, 0);
        cdb[0] = 0xE1;
        bytes::putBe32(&cdb[6], bytes);
        return cdb;
    };
    EXPECT_EQ(b.out(cdbFor(uint32_t(data.size())), data).sense, (Sense{5, 0x2C, 0}));
    ASSERT_TRUE(b.none(cdbFor(0)).good());
    ASSERT_TRUE(b.out(cdbFor(uint32_t(data.size())), data).good());
    ASSERT_TRUE(b.out(cdbFor(uint32_t(data.size())), data).good());
    // Each accepted write adds 20480 bytes, or 10 blocks, and one arming serves both. The unarmed
    // attempt must have added nothing, or the address would be 30.
    EXPECT_EQ(b.trackInfo(0xFF).nwa, 20);
    Reply back = b.read10(10, 10, 2048);
    ASSERT_TRUE(back.good());
    EXPECT_EQ(back.data, data);
}

}  // namespace
