// Mode pages, speeds, the drive buffer, blanking and the fault script on the
// emulated drives, sent as CDBs.
#include <unistd.h>

#include <fstream>

#include "DriveFixture.h"

using namespace vbustest;
using vbus::FaultRule;
using vbus::Sense;

namespace {

// Each test builds a DriveBus from a JSON device list, sends it CDBs and checks the sense and the
// bytes that come back. Virtual time is switched on before a test and real time put back after it,
// so busy periods pass through advanceVirtualTime and not by waiting. Tests that write first send
// page 5 with setWriteParameters, then write, close or blank, and read the drive's state back
// through the same command interface. Media files live in a scratch folder that belongs to one
// test.
class DriveControl : public ::testing::Test {
protected:
    void SetUp() override { useVirtualTime(); }
    void TearDown() override { useRealTime(); }
    ScratchDir scratch;
};

// The page that MODE SENSE(10) with DBD returns for a page byte.
std::vector<uint8_t> page10(DriveBus& b, int pageByte, Reply* reply = nullptr, int target = 1) {
    // The allocation length of 248 sits in CDB byte 8 and matches the transfer length, so a page
    // has to fit in 248 bytes together with its header.
    Reply r = b.in(cdbOf({0x5A, 0x08, pageByte, 0, 0, 0, 0, 0, 248, 0}), 248, target);
    if (reply) *reply = r;
    if (!r.good()) return {};
    // The page starts after the 8-byte header and any block descriptors, whose length is in header
    // byte 7. DBD asks for none, but the offset holds either way.
    const size_t p = 8 + r.data[7];
    // Byte 1 of a page counts the bytes after itself, hence the 2 added. A length byte of 30 gives
    // a page of 32 bytes.
    return std::vector<uint8_t>(r.data.begin() + long(p), r.data.begin() + long(p + 2 + r.data[p + 1]));
}

TEST_F(DriveControl, CapabilitiesPageDescribesTheDriveKind) {
    DriveBus b(R"([{"target": 1, "kind": "cd-recorder", "spinUpMs": 0, "bufferKB": 4096, "speeds": [706, 1764, 2822],
                   "medium": {"type": "cd-rw"}},
                  {"target": 2, "kind": "cd-reader", "spinUpMs": 0, "medium": {"type": "none"}},
                  {"target": 3, "kind": "cd-recorder", "spinUpMs": 0, "writesCdRw": false, "testWrite": false,
                   "medium": {"type": "none"}}])",
               scratch.path());
    // Bits 0, 1 and 2 stand for writing CD-R, writing CD-RW and test writing. Target 3 has the
    // last two switched off, which leaves 0x01, and it lists no speeds, so its maximum is the
    // emulator's default.
    struct Case {
        int target;
        int writeBits;  // byte 3, bits 2-0
        int maxWrite;
    } cases[] = {{1, 0x07, 2822}, {2, 0x00, 0}, {3, 0x01, 7056}};
    for (const Case& c : cases) {
        auto p = page10(b, 0x2A, nullptr, c.target);
        ASSERT_GE(p.size(), 22u) << c.target;
        EXPECT_EQ(p[0] & 0x3F, 0x2A);
        EXPECT_EQ(p[3] & 0x07, c.writeBits) << c.target;
        EXPECT_EQ(p[5] & 0x03, 0x03);  // CD-DA commands, accurate stream
        EXPECT_EQ(bytes::getBe16(&p[18]), c.maxWrite) << c.target;
        // Bytes 18-19 hold the maximum write speed and bytes 20-21 the current one. They agree
        // here because no speed has been chosen yet.
        EXPECT_EQ(bytes::getBe16(&p[20]), c.maxWrite) << c.target;
    }
    auto p = page10(b, 0x2A);
    EXPECT_EQ(bytes::getBe16(&p[12]), 4096);
    // SET CD SPEED picks the fastest listed speed not above the one asked for.
    struct Speed {
        int asked, chosen;
    } speeds[] = {{2000, 1764}, {100, 706}, {0xFFFF, 2822}, {2822, 2822}};
    for (const Speed& s : speeds) {
        // The read speed in bytes 2-3 is left at 0xFFFF, the maximum; the write speed goes
        // big-endian into bytes 4-5. A request of 100 is below every listed speed and gets the
        // slowest, 706.
        ASSERT_TRUE(b.none(cdbOf({0xBB, 0, 0xFF, 0xFF, s.asked >> 8, s.asked & 0xFF, 0, 0, 0, 0, 0, 0})).good());
        p = page10(b, 0x2A);
        EXPECT_EQ(bytes::getBe16(&p[20]), s.chosen) << s.asked;
        EXPECT_EQ(bytes::getBe16(&p[28]), s.chosen) << s.asked;
    }
    // Readers have no write parameters page.
    Reply refused;
    // page10 returns an empty page for a refused command, so the sense is fetched through its
    // reply argument.
    page10(b, 0x05, &refused, 2);
    EXPECT_EQ(refused.sense, (Sense{5, 0x24, 0}));
}

TEST_F(DriveControl, WriteParametersTakeOnlyPossibleCombinations) {
    DriveBus b(R"([{"target": 1, "kind": "cd-recorder", "spinUpMs": 0, "medium": {"type": "cd-r"}}])", scratch.path());
    // Write types 1, 2 and 3 are track at once, session at once and raw. Block type 8 is 2048-byte
    // Mode 1, type 0 is 2352-byte raw or audio, and types 1 and 3 add sub-channel bytes to that.
    // Each refused row breaks one rule.
    struct Case {
        int writeType, blockType, trackMode, multi, sessionFormat;
        bool accepted;
    } cases[] = {
        {1, 8, 4, 3, 0x00, true},   {1, 13, 4, 3, 0x20, true},  {1, 0, 0, 0, 0x00, true},
        {2, 8, 4, 0, 0x00, true},   {3, 1, 4, 0, 0x00, true},   {3, 3, 0, 0, 0x00, true},
        {1, 8, 0, 0, 0x00, false},  // Mode 1 blocks on an audio track
        {3, 8, 4, 0, 0x00, false},  // raw writing without sub-channel
        {0, 8, 4, 0, 0x00, false},  // packet writing is not offered
        {1, 8, 4, 2, 0x00, false},  // reserved multi-session value
        {1, 8, 4, 0, 0x30, false},  // unknown session format
        {1, 5, 4, 0, 0x00, false},  // reserved data block type
    };
    for (const Case& c : cases) {
        Reply r = b.setWriteParameters(c.writeType, c.blockType, c.trackMode, false, c.multi, c.sessionFormat);
        EXPECT_EQ(r.good(), c.accepted) << c.writeType << "/" << c.blockType << "/" << c.trackMode;
        if (!c.accepted) {
            // 26h is an invalid field in the parameter list. The CDB itself is well formed, so 24h
            // would be the wrong answer here.
            EXPECT_EQ(r.sense, (Sense{5, 0x26, 0}));
        }
        auto p = page10(b, 0x05);
        // Reading the page back shows that the drive stored the values and did not merely answer
        // good. The mask drops the flags that share byte 2 with the write type.
        if (c.accepted) {
            EXPECT_EQ(p[2] & 0x0F, c.writeType);
            EXPECT_EQ(p[4], c.blockType);
        }
    }
}

// The recorder's pages read as savable (PS set); a parameter list that sends
// PS back is refused, as SPC reserves the bit in MODE SELECT.
TEST_F(DriveControl, ModeSelectRefusesThePageSavableBit) {
    DriveBus b(R"([{"target": 1, "kind": "cd-recorder", "spinUpMs": 0, "justLink": true, "medium": {"type": "cd-r"}}])",
               scratch.path());
    for (uint8_t code : {0x05, 0x30}) {
        Reply sensed = b.in(cdbOf({0x5A, 0x08, code, 0, 0, 0, 0, 0, 248, 0}), 248);
        ASSERT_TRUE(sensed.good());
        std::vector<uint8_t> list = sensed.data;
        // As in page10, the page begins behind the header and any descriptors.
        const size_t p = 8 + list[7];
        EXPECT_EQ(list[p], 0x80 | code);
        // The list is cut to the end of this page, so the length in the CDB and the bytes sent
        // agree.
        list.resize(p + 2 + list[p + 1]);
        // The mode data length is reserved in MODE SELECT and goes back as zero.
        list[0] = list[1] = 0;
        const std::vector<uint8_t> cdb = cdbOf({0x55, 0x10, 0, 0, 0, 0, 0, 0, int(list.size()), 0});
        Reply refused = b.out(cdb, list);
        EXPECT_EQ(refused.sense, (Sense{5, 0x26, 0})) << int(code);
        // Only the PS bit changes between the two sends, so the refusal above can come from
        // nothing else.
        list[p] &= 0x7F;
        EXPECT_TRUE(b.out(cdb, list).good()) << int(code);
    }
}

TEST_F(DriveControl, BufeFollowsTheDriveSetting) {
    DriveBus b(R"([{"target": 1, "kind": "cd-recorder", "spinUpMs": 0, "bufe": "changeable", "medium": {"type": "cd-r"}},
                  {"target": 2, "kind": "cd-recorder", "spinUpMs": 0, "bufe": "on", "medium": {"type": "cd-r"}},
                  {"target": 3, "kind": "cd-recorder", "spinUpMs": 0, "bufe": "off", "medium": {"type": "cd-r"}}])",
               scratch.path());
    struct Case {
        int target;
        bool changeable, current;
    } cases[] = {{1, true, false}, {2, false, true}, {3, false, false}};
    for (const Case& c : cases) {
        // 0x45 is page 5 with page control 1: the reply is a mask of the bits that may change, not
        // their current values.
        auto mask = page10(b, 0x45, nullptr, c.target);
        ASSERT_FALSE(mask.empty());
        EXPECT_EQ(bool(mask[2] & 0x40), c.changeable) << c.target;
        EXPECT_EQ(bool(page10(b, 0x05, nullptr, c.target)[2] & 0x40), c.current) << c.target;
        // Switching BUFE on: taken where it may change or already is on.
        Reply sensed = b.in(cdbOf({0x5A, 0x08, 0x05, 0, 0, 0, 0, 0, 248, 0}), 248, c.target);
        auto list = sensed.data;
        // The header has 8 bytes and page 5 has 52, which makes the 60 given in the CDB. DBD left
        // out the block descriptors, so the page starts at byte 8.
        list.resize(8 + 52);
        list[0] = list[1] = 0;
        // PS must be cleared before the page is sent back, or the list would be refused for that
        // bit and not for BUFE.
        list[8] &= 0x7F;
        list[8 + 2] |= 0x40;
        // Target 3 is the one that refuses, since BUFE is off there and fixed. Target 2 accepts
        // because the list asks for the value it already has.
        EXPECT_EQ(b.out(cdbOf({0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}), list, c.target).good(),
                  c.changeable || c.current)
            << c.target;
    }
}

TEST_F(DriveControl, ModeSelectSixSetsTheBlockLength) {
    DriveBus b(R"([{"target": 1, "kind": "cd-reader", "spinUpMs": 0, "medium": {"type": "none"}},
                  {"target": 2, "kind": "cd-reader", "spinUpMs": 0, "refuseDensity1": true, "medium": {"type": "none"}}])",
               scratch.path());
    // Density 1 goes with 2048-byte blocks only, and target 2 refuses it even then. Density 0
    // takes 2048, 2336 and 2352, but not 512.
    struct Case {
        int target, density, length;
        bool accepted;
    } cases[] = {{1, 1, 2048, true},  {1, 0, 2048, true},  {1, 0, 2336, true}, {1, 0, 2352, true},
                 {1, 1, 2352, false}, {1, 0, 512, false},  {2, 1, 2048, false}, {2, 0, 2048, true}};
    for (const Case& c : cases) {
        // A 4-byte header announces 8 descriptor bytes: density, three bytes of block count, a
        // reserved byte and a 24-bit block length. 2352 is sent as 00 09 30.
        std::vector<uint8_t> list = {0, 0, 0, 8, uint8_t(c.density), 0, 0, 0, 0, uint8_t(c.length >> 16),
                                     uint8_t(c.length >> 8), uint8_t(c.length)};
        Reply r = b.out(cdbOf({0x15, 0x10, 0, 0, 12, 0}), list, c.target);
        EXPECT_EQ(r.good(), c.accepted) << c.target << " " << c.density << " " << c.length;
        // DBD is clear this time, as the block descriptor is what the test wants to see.
        Reply all = b.in(cdbOf({0x1A, 0, 0x3F, 0, 254, 0}), 254, c.target);
        ASSERT_TRUE(all.good());
        EXPECT_EQ(all.data[3], 8);  // one block descriptor
        if (c.accepted) {
            // The 24-bit length is at bytes 9-11, so the low 16 bits, enough for these sizes,
            // start at byte 10.
            EXPECT_EQ(bytes::getBe16(&all.data[10]), c.length);
        }
        // The mode data length does not count its own byte: 55 is reported for 56 bytes.
        EXPECT_EQ(all.data[0] + 1, 4 + 8 + 12 + 32) << "header, descriptor, pages 0x01 and 0x2A";
    }
}

TEST_F(DriveControl, AFullBufferAnswersLongWriteInProgressUntilItDrains) {
    DriveBus b(R"([{"target": 1, "kind": "cd-recorder", "spinUpMs": 0, "pace": true, "bufferKB": 64, "speeds": [706],
                   "medium": {"type": "cd-r"}}])",
               scratch.path());
    ASSERT_TRUE(b.setWriteParameters(1, 8).good());
    const auto data = patternBlocks(64, 2048, 20);
    // One quarter is 16 blocks of 2048 bytes, or 32 KB, so two of them fill the 64 KB buffer
    // exactly.
    auto quarter = [&](int q) {
        return std::vector<uint8_t>(data.begin() + q * 16 * 2048L, data.begin() + (q + 1) * 16 * 2048L);
    };
    ASSERT_TRUE(b.write10(0, quarter(0), 2048).good());
    ASSERT_TRUE(b.write10(16, quarter(1), 2048).good());
    Reply full = b.write10(32, quarter(2), 2048);
    // 2/04/08 means that a long write is in progress. The drive took none of the data, and the
    // same blocks must be sent again.
    EXPECT_EQ(full.sense, (Sense{2, 0x04, 0x08}));
    Reply capacity = b.in(cdbOf({0x5C, 0, 0, 0, 0, 0, 0, 0, 12, 0}), 12);
    ASSERT_TRUE(capacity.good());
    // READ BUFFER CAPACITY gives the whole size in bytes 4-7 and the free space in bytes 8-11.
    EXPECT_EQ(bytes::getBe32(&capacity.data[4]), 64u * 1024);
    EXPECT_EQ(bytes::getBe32(&capacity.data[8]), 0u);
    advanceVirtualTime(50);  // 706 KB/s drains 35 KB in 50 ms
    ASSERT_TRUE(b.write10(32, quarter(2), 2048).good()) << "the resend is taken";
    // About 35 KB drained and 32 KB came in, so only some 3 KB are free and the last quarter has
    // to wait as well.
    EXPECT_EQ(b.write10(48, quarter(3), 2048).sense, (Sense{2, 0x04, 0x08}));
    advanceVirtualTime(50);
    ASSERT_TRUE(b.write10(48, quarter(3), 2048).good());
    // The next writable address counts the blocks the drive accepted. The two refused writes did
    // not move it.
    EXPECT_EQ(b.trackInfo(0xFF).nwa, 64);
    // No time is advanced after the last write, so the read must give the right data even for
    // blocks that have had no time to drain.
    Reply back = b.read10(0, 64, 2048);
    ASSERT_TRUE(back.good());
    EXPECT_EQ(back.data, data);
    // An IMMED synchronize leaves the drive busy until the buffer has gone to the disc.
    ASSERT_TRUE(b.synchronize(true).good());
    EXPECT_EQ(b.tur().sense, (Sense{2, 0x04, 0x08}));
    // A full buffer of 64 KB needs about 91 ms at 706 KB/s, so one second is ample.
    advanceVirtualTime(1000);
    EXPECT_TRUE(b.tur().good());
}

TEST_F(DriveControl, TheOtherLunAnswersWhileOneIsBusy) {
    DriveBus b(R"([{"target": 1, "lun": 0, "kind": "cd-recorder", "spinUpMs": 0, "pace": true, "bufferKB": 32,
                   "speeds": [706], "medium": {"type": "cd-r"}},
                  {"target": 1, "lun": 1, "kind": "cd-recorder", "spinUpMs": 0, "medium": {"type": "cd-r"}}])",
               scratch.path());
    ASSERT_TRUE(b.setWriteParameters(1, 8).good());
    // 16 blocks are 32 KB, the whole buffer of LUN 0, so the next write finds no room.
    ASSERT_TRUE(b.write10(0, patternBlocks(16, 2048, 21), 2048).good());
    ASSERT_EQ(b.write10(16, patternBlocks(16, 2048, 21), 2048).sense, (Sense{2, 0x04, 0x08}));
    EXPECT_TRUE(b.tur(1, 1).good());
    // A full buffer holds back writes only; the unit still reports ready. That differs from the
    // busy state after an IMMED synchronize.
    EXPECT_TRUE(b.tur(1, 0).good());
}

TEST_F(DriveControl, BlankTurnsACdRwBlankWithProgressWhileBusy) {
    for (int type : {0, 1}) {
        // Each blanking type gets its own folder, so the second round does not start from the disc
        // file the first one left.
        ScratchDir dir;
        DriveBus b(R"([{"target": 1, "kind": "cd-recorder", "spinUpMs": 0, "blankFullMs": 4000, "blankMinimalMs": 1000,
                       "medium": {"type": "cd-rw", "file": "rw.disc"}}])",
                   dir.path());
        EXPECT_TRUE(b.discInfo().erasable);
        ASSERT_TRUE(b.setWriteParameters(1, 8).good());
        ASSERT_TRUE(b.writeRun(0, patternBlocks(300, 2048, 22), 2048).good());
        ASSERT_TRUE(b.closeTrack(1).good());
        ASSERT_TRUE(b.closeSession().good());
        // Status 1 is an appendable disc: the write parameters allow a further session, so closing
        // this one does not finish the disc.
        ASSERT_EQ(b.discInfo().status, 1);
        // 0x10 is IMMED: the command returns at once and the blanking runs on in virtual time.
        // Type 0 blanks the whole disc, type 1 only the minimum.
        ASSERT_TRUE(b.none(cdbOf({0xA1, 0x10 | type, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})).good()) << type;
        Reply busy = b.tur();
        EXPECT_EQ(busy.sense, (Sense{2, 0x04, 0x07})) << type;
        // Half of the configured duration, 4000 ms for type 0 and 1000 ms for type 1.
        advanceVirtualTime(type == 0 ? 2000 : 500);
        Reply progress = b.in(cdbOf({0x03, 0, 0, 0, 18, 0}), 18);
        ASSERT_TRUE(progress.good());
        EXPECT_EQ(progress.data[12], 0x04);
        // Bit 7 marks the sense-key specific bytes as valid; without it the progress in bytes
        // 16-17 means nothing. Progress is a fraction of 65536, so half is 32768.
        EXPECT_EQ(progress.data[15] & 0x80, 0x80);
        EXPECT_NEAR(bytes::getBe16(&progress.data[16]), 32768, 400) << "half way";
        advanceVirtualTime(type == 0 ? 2000 : 500);
        EXPECT_TRUE(b.tur().good());
        DiscInfo info = b.discInfo();
        EXPECT_EQ(info.status, 0);
        EXPECT_TRUE(info.erasable);
        // A blank disc has no readable address, so even block 0 is out of range.
        EXPECT_EQ(b.read10(0, 1, 2048).sense, (Sense{5, 0x21, 0}));
    }
    DriveBus cdr(R"([{"target": 1, "kind": "cd-recorder", "spinUpMs": 0, "medium": {"type": "cd-r"}}])", scratch.path());
    // A CD-R cannot be erased: the command is refused for the medium, not for a bad CDB.
    EXPECT_EQ(cdr.none(cdbOf({0xA1, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})).sense, (Sense{5, 0x30, 0x05}));
}

TEST_F(DriveControl, TheFaultScriptReachesWritesAndReads) {
    DriveBus b(R"([{"target": 1, "kind": "cd-recorder", "spinUpMs": 0, "medium": {"type": "cd-r"}}])", scratch.path());
    ASSERT_TRUE(b.setWriteParameters(1, 8).good());
    // The third WRITE(10) fails. With 16 blocks a piece that is the one at address 32, after 0 and
    // 16 went through.
    b.bus->addFault(FaultRule::failNth(0x2A, 3, Sense{3, 0x0C, 0x00}));
    FaultRule unreadable = FaultRule::failNth(0x28, 1, Sense{3, 0x11, 0x00});
    unreadable.lbaFirst = 40;
    unreadable.lbaLast = 41;
    // A count of 0 keeps the rule alive after its first hit: both reads that touch blocks 40 and
    // 41 below must fail.
    unreadable.count = 0;
    b.bus->addFault(unreadable);
    Reply r = b.writeRun(0, patternBlocks(64, 2048, 23), 2048, 16);
    EXPECT_EQ(r.sense, (Sense{3, 0x0C, 0}));
    EXPECT_EQ(b.trackInfo(0xFF).nwa, 32) << "the failed write did not reach the disc";
    // The write rule is spent after one failure, so the same address now succeeds.
    ASSERT_TRUE(b.writeRun(32, patternBlocks(32, 2048, 24), 2048, 16).good());
    EXPECT_TRUE(b.read10(30, 10, 2048).good());
    // Blocks 36 to 40 overlap the bad range by one block, which is enough to fail the whole read.
    // The read before it ends at 39 and the last one starts at 42.
    EXPECT_EQ(b.read10(36, 5, 2048).sense, (Sense{3, 0x11, 0}));
    EXPECT_EQ(b.read10(41, 1, 2048).sense, (Sense{3, 0x11, 0}));
    EXPECT_TRUE(b.read10(42, 4, 2048).good());
}

TEST_F(DriveControl, ADriveCanReportItsFullTocInBinaryCodedDecimal) {
    // A pressed disc of 2000 blocks: its lead-out is at 00:28:50.
    std::ofstream(scratch.file("disc.iso")).close();
    // Extending the empty file gives the image its size without writing any data. 2000 blocks plus
    // the 150-frame offset are 2150 frames, or 28 seconds and 50 frames.
    ASSERT_EQ(::truncate(scratch.file("disc.iso").c_str(), 2000 * 2048), 0);
    DriveBus b(R"([{"target": 1, "kind": "cd-reader", "spinUpMs": 0, "medium": {"type": "cd-rom", "image": "disc.iso"}},
                  {"target": 2, "kind": "cd-reader", "spinUpMs": 0, "fullTocBcd": true,
                   "medium": {"type": "cd-rom", "image": "disc.iso"}}])",
               scratch.path());
    struct Case {
        int target;
        uint8_t minute, second, frame;
    } cases[] = {{1, 0, 28, 50}, {2, 0x00, 0x28, 0x50}};
    for (const Case& c : cases) {
        Reply r = b.in(cdbOf({0x43, 0x02, 0x02, 0, 0, 0, 1, 0x08, 0, 0}), 2048, c.target);
        ASSERT_TRUE(r.good());
        bool found = false;
        // The length field leaves out its own two bytes. Descriptors of 11 bytes follow the 4-byte
        // header, and one that is cut off at the end is not looked at.
        for (size_t at = 4; at + 11 <= size_t(bytes::getBe16(r.data.data())) + 2; at += 11) {
            // Byte 3 is the point; 0xA2 is the lead-out, with its time in bytes 8-10.
            if (r.data[at + 3] != 0xA2) continue;
            found = true;
            EXPECT_EQ(r.data[at + 8], c.minute) << c.target;
            EXPECT_EQ(r.data[at + 9], c.second) << c.target;
            EXPECT_EQ(r.data[at + 10], c.frame) << c.target;
        }
        EXPECT_TRUE(found);
    }
    // READ TOC format 0 stays binary either way.
    Reply plain = b.in(cdbOf({0x43, 0x02, 0, 0, 0, 0, 0xAA, 0x08, 0, 0}), 2048, 2);
    ASSERT_TRUE(plain.good());
    // Starting at track 0xAA returns the lead-out alone. Its descriptor begins at byte 4 and its
    // MSF address at byte 8, so the seconds are byte 10 and the frames byte 11.
    EXPECT_EQ(plain.data[10], 28);
    EXPECT_EQ(plain.data[11], 50);
}

}  // namespace
