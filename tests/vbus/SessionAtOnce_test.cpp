// Session-at-once recording from a cue sheet: the sheet's checks, writing
// from the pregap (a negative address on a blank disc) to the lead-out, the
// session fixed by SYNCHRONIZE CACHE, and the result read back.
#include "DriveFixture.h"

using namespace vbustest;
using vbus::Sense;
namespace cd = vbus::cd;

namespace {

// The bus starts with a single recorder at target 1, holding a CD-R backed by a file. The tests
// expect that disc to be blank, since every first write begins at -150.
const char* kRecorder = R"([{"target": 1, "kind": "cd-recorder", "spinUpMs": 0,
    "medium": {"type": "cd-r", "file": "disc.cdr"}}])";

// Packs one eight-byte cue sheet entry: control and ADR, track, index, data form, a zero byte,
// then the address as minute, second and frame. Address 0 becomes 00:02:00 and -150 becomes
// 00:00:00, so the pregap of a blank disc still has a valid time.
std::vector<uint8_t> cueEntry(int ctlAdr, int track, int index, int form, int32_t lba) {
    uint8_t m, s, f;
    cd::lbaToMsf(lba, &m, &s, &f);
    return {uint8_t(ctlAdr), uint8_t(track), uint8_t(index), uint8_t(form), 0, m, s, f};
}

// One data track: lead-in, pregap at start-150, data at start, lead-out after length blocks.
std::vector<uint8_t> oneTrackCue(int track, int32_t start, int32_t length, int leadInForm, int dataForm) {
    std::vector<uint8_t> cue;
    // Four entries make a 32-byte sheet: lead-in at bytes 0-7, pregap at 8-15, data start at
    // 16-23, lead-out at 24-31. The broken sheets below patch these offsets directly. The lead-out
    // address is the first block after the track, so start 0 and length 322 put it at 322.
    for (auto e : {cueEntry(0x41, 0, 0, leadInForm, -150), cueEntry(0x41, track, 0, dataForm, start - 150),
                   cueEntry(0x41, track, 1, dataForm, start), cueEntry(0x41, 0xAA, 1, leadInForm, start + length)})
        cue.insert(cue.end(), e.begin(), e.end());
    // The lead-in entry's time is 00:00:00 whatever the disc.
    cue[5] = cue[6] = cue[7] = 0;
    return cue;
}

std::vector<uint8_t> cueCdb(size_t length) {
    std::vector<uint8_t> cdb(10, 0);
    cdb[0] = 0x5D;
    // The sheet's size in bytes goes big-endian into bytes 6 to 8, so the usual 32 bytes are sent
    // as 00 00 20.
    bytes::putBe24(&cdb[6], uint32_t(length));
    return cdb;
}

// Mode 2 Form 1 blocks of 2336 bytes as a host sends them in data form 0x20.
std::vector<uint8_t> form1Blocks(int count, uint32_t seed, int32_t firstLba) {
    // Each block is built as a full 2352-byte sector, then loses its first 16 bytes (sync and
    // header). That leaves 8 bytes of sub-header, 2048 of user data and 280 of EDC/ECC, 2336 in
    // all.
    auto user = patternBlocks(count, 2048, seed);
    std::vector<uint8_t> out(size_t(count) * 2336);
    for (int i = 0; i < count; ++i) {
        uint8_t raw[2352] = {};
        raw[18] = raw[22] = 0x08;  // data, Form 1
        std::memcpy(raw + 24, &user[size_t(i) * 2048], 2048);
        // Encoding must come after the sub-header and user data are in place, because the EDC and
        // ECC are computed over them.
        cd::encodeMode2Form1(raw, firstLba + i);
        std::memcpy(&out[size_t(i) * 2336], raw + 16, 2336);
    }
    return out;
}

struct SaoCase {
    const char* name;
    int leadInForm, dataForm;
    uint32_t blockSize;
    int sectorType;  // READ CD expected sector type
    uint8_t discType;
};
// GoogleTest finds this by the parameter's namespace and prints the case name on failure instead
// of raw bytes.
void PrintTo(const SaoCase& c, std::ostream* os) { *os << c.name; }

class SessionAtOnce : public ::testing::TestWithParam<SaoCase> {
protected:
    void SetUp() override { useVirtualTime(); }
    void TearDown() override { useRealTime(); }
    // The folder is declared before the bus because the bus is constructed from its path; members
    // are destroyed in reverse, so the folder also outlives the bus.
    ScratchDir scratch;
    DriveBus b{kRecorder, scratch.path()};
};

TEST_P(SessionAtOnce, ACueSheetSessionFromTheNegativePregapReadsBackByteForByte) {
    const SaoCase& c = GetParam();
    const int32_t length = 320 + 2;  // data and two run-out blocks, as hosts send them
    ASSERT_TRUE(b.setWriteParameters(2, c.dataForm == 0x10 ? 8 : 13, 4, false, 3, c.discType).good());
    const auto cue = oneTrackCue(1, 0, length, c.leadInForm, c.dataForm);
    ASSERT_TRUE(b.out(cueCdb(cue.size()), cue).good());
    EXPECT_EQ(b.drive().lastCueSheet(), cue);

    const auto data = c.blockSize == 2048 ? patternBlocks(320, 2048, 11) : form1Blocks(320, 11, 0);
    std::vector<uint8_t> zeros(size_t(25) * c.blockSize, 0);
    // A write anywhere but the next address is refused.
    EXPECT_EQ(b.write10(0, std::vector<uint8_t>(zeros.begin(), zeros.begin() + c.blockSize), c.blockSize).sense,
              (Sense{5, 0x21, 0x02}));
    // Six writes of 25 blocks fill the 150-block pregap, the last covering -25 to -1. Each must
    // start where the previous one ended, so a failure stops the test at once.
    for (int32_t lba = -150; lba < 0; lba += 25) ASSERT_TRUE(b.write10(lba, zeros, c.blockSize).good()) << lba;
    ASSERT_TRUE(b.writeRun(0, data, c.blockSize, 26).good());
    ASSERT_TRUE(b.write10(320, std::vector<uint8_t>(zeros.begin(), zeros.begin() + 2 * c.blockSize), c.blockSize).good());
    EXPECT_EQ(b.write10(322, std::vector<uint8_t>(zeros.begin(), zeros.begin() + c.blockSize), c.blockSize).sense,
              (Sense{5, 0x21, 0x00}));  // past the lead-out
    ASSERT_TRUE(b.synchronize().good());

    auto toc = b.toc();
    ASSERT_EQ(toc.size(), 2u);
    EXPECT_EQ(toc[0].number, 1);
    EXPECT_EQ(toc[0].address, 0);
    EXPECT_EQ(toc[0].control, 4);
    EXPECT_EQ(toc[1].number, 0xAA);
    EXPECT_EQ(toc[1].address, length);
    auto full = b.fullToc();
    ASSERT_FALSE(full.empty());
    EXPECT_EQ(full[0][3], 0xA0);
    // In the full TOC, the entry with point A0 carries the disc type in its PSEC byte, which is
    // byte 9.
    EXPECT_EQ(full[0][9], c.discType);
    TrackInfo t = b.trackInfo(1);
    EXPECT_EQ(t.start, 0);
    EXPECT_EQ(t.size, length);
    EXPECT_EQ(t.dataMode, c.blockSize == 2048 ? 1 : 2);
    DiscInfo info = b.discInfo();
    EXPECT_EQ(info.status, 1);  // multi-session bits set: appendable
    // The second session is the empty one still open for appending.
    EXPECT_EQ(info.sessions, 2);
    // The next track starts after a first lead-out of 6750 blocks, a lead-in of 4500 and a pregap
    // of 150: 322 + 11400 = 11722.
    EXPECT_EQ(b.trackInfo(0xFF).start, length + 6750 + 4500 + 150);

    for (int32_t lba = 0; lba < 320; lba += 40) {
        Reply user = b.read10(lba, 40, 2048);
        ASSERT_TRUE(user.good()) << lba;
        // In the Mode 2 case the sent blocks also hold sub-headers and EDC/ECC, but a 2048-byte
        // read returns user data only. The expected bytes are therefore regenerated from the same
        // seed, 11, that form1Blocks was given.
        const auto expected = c.blockSize == 2048 ? std::vector<uint8_t>(data.begin() + lba * 2048L, data.begin() + (lba + 40) * 2048L)
                                                  : patternBlocks(320, 2048, 11);
        if (c.blockSize == 2048) {
            EXPECT_EQ(user.data, expected);
        } else {
            EXPECT_TRUE(std::equal(user.data.begin(), user.data.end(), expected.begin() + lba * 2048L));
        }
    }
    // The whole sector: sync and header made by the drive, the rest as the host sent it.
    Reply raw = b.readCd(100, 1, c.sectorType, 0xF8, 2352);
    ASSERT_TRUE(raw.good());
    EXPECT_TRUE(cd::hasSync(raw.data.data()));
    // Byte 15 is the last header byte and holds the sector's mode.
    EXPECT_EQ(raw.data[15], c.blockSize == 2048 ? 1 : 2);
    if (c.blockSize == 2336) {
        EXPECT_TRUE(std::equal(raw.data.begin() + 16, raw.data.end(), data.begin() + 100 * 2336L));
        Reply mode2 = b.readCd(100, 1, 0, 0x58, 2336);  // sub-header, user data, EDC/ECC
        ASSERT_TRUE(mode2.good());
        EXPECT_TRUE(std::equal(mode2.data.begin(), mode2.data.end(), data.begin() + 100 * 2336L));
    }
    // The pregap was written as data too.
    EXPECT_TRUE(b.readCd(-150, 1, 0, 0xF8, 2352).good());
}

// The case name becomes the test's suffix, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Forms, SessionAtOnce,
                         ::testing::Values(SaoCase{"Mode1", 0x14, 0x10, 2048, 2, 0x00},
                                           SaoCase{"Mode2", 0x24, 0x20, 2336, 4, 0x20}),
                         [](const auto& info) { return std::string(info.param.name); });

class SessionAtOnceRules : public ::testing::Test {
protected:
    void SetUp() override { useVirtualTime(); }
    void TearDown() override { useRealTime(); }
    ScratchDir scratch;
    DriveBus b{kRecorder, scratch.path()};
};

TEST_F(SessionAtOnceRules, BrokenCueSheetsAreRefused) {
    ASSERT_TRUE(b.setWriteParameters(2, 8).good());
    const auto good = oneTrackCue(1, 0, 400, 0x14, 0x10);
    // Patches a copy of the valid sheet, so each case differs from it only by its own change.
    auto with = [&](auto change) {
        auto cue = good;
        change(cue);
        return cue;
    };
    // For example, setting byte 15 to 10 moves the pregap from -150 to -140, and zeroing bytes 21
    // to 23 puts index 1 at 00:00:00, no later than its pregap. A 200-block track misses the 300
    // blocks that make 4 seconds at 75 per second.
    struct Case {
        const char* what;
        std::vector<uint8_t> cue;
        Sense sense;
    } cases[] = {
        {"no lead-out", std::vector<uint8_t>(good.begin(), good.end() - 8), Sense{5, 0x26, 0}},
        {"not whole entries", std::vector<uint8_t>(good.begin(), good.end() - 3), Sense{5, 0x1A, 0}},
        {"wrong first track number", with([](auto& c) { c[9] = c[17] = 2; }), Sense{5, 0x26, 0}},
        {"pregap not at the next writable address", with([](auto& c) { c[15] = 10; }), Sense{5, 0x26, 0}},
        {"audio form on a data track", with([](auto& c) { c[11] = c[19] = 0x00; }), Sense{5, 0x26, 0}},
        {"unknown data form", with([](auto& c) { c[11] = c[19] = 0x17; }), Sense{5, 0x26, 0}},
        {"track shorter than 4 seconds", oneTrackCue(1, 0, 200, 0x14, 0x10), Sense{5, 0x26, 0}},
        {"lead-out beyond the disc", oneTrackCue(1, 0, 400000, 0x14, 0x10), Sense{5, 0x21, 0}},
        {"times going back", with([](auto& c) { c[21] = 0; c[22] = 0; c[23] = 0; }), Sense{5, 0x26, 0}},
    };
    for (const Case& c : cases) {
        Reply r = b.out(cueCdb(c.cue.size()), c.cue);
        EXPECT_EQ(r.sense, c.sense) << c.what;
    }
    // The intact sheet is accepted last, showing that the refusals leave the drive able to take a
    // good one.
    EXPECT_TRUE(b.out(cueCdb(good.size()), good).good());
}

TEST_F(SessionAtOnceRules, ACueSheetNeedsSessionAtOnceWriting) {
    ASSERT_TRUE(b.setWriteParameters(1, 8).good());
    const auto cue = oneTrackCue(1, 0, 400, 0x14, 0x10);
    EXPECT_EQ(b.out(cueCdb(cue.size()), cue).sense, (Sense{5, 0x2C, 0}));
    ASSERT_TRUE(b.setWriteParameters(2, 8).good());
    EXPECT_EQ(b.write10(-150, patternBlocks(1, 2048, 1), 2048).sense, (Sense{5, 0x2C, 0}));  // no cue sheet yet
}

TEST_F(SessionAtOnceRules, ATestWriteLeavesTheDiscBlank) {
    ASSERT_TRUE(b.setWriteParameters(2, 8, 4, true).good());
    const auto cue = oneTrackCue(1, 0, 302, 0x14, 0x10);
    ASSERT_TRUE(b.out(cueCdb(cue.size()), cue).good());
    // 452 blocks are the 150 of the pregap plus the 302 of the track.
    ASSERT_TRUE(b.writeRun(-150, patternBlocks(452, 2048, 12), 2048, 25).good());
    ASSERT_TRUE(b.synchronize().good());
    EXPECT_EQ(b.discInfo().status, 0);
    EXPECT_TRUE(b.trackInfo(0xFF).blank);
    bool ok = true;
    b.toc(&ok);
    EXPECT_FALSE(ok);
}

TEST_F(SessionAtOnceRules, ASecondSessionFollowsTheFirstAtItsNextWritableAddress) {
    ASSERT_TRUE(b.setWriteParameters(2, 8).good());
    auto cue = oneTrackCue(1, 0, 302, 0x14, 0x10);
    ASSERT_TRUE(b.out(cueCdb(cue.size()), cue).good());
    ASSERT_TRUE(b.writeRun(-150, patternBlocks(452, 2048, 13), 2048, 25).good());
    ASSERT_TRUE(b.synchronize().good());
    const int32_t next = b.trackInfo(0xFF).start;
    ASSERT_EQ(next, 302 + 6750 + 4500 + 150);
    // The first session had to leave the disc appendable; with multi-session 0 this one finalises
    // it, hence status 2 below.
    ASSERT_TRUE(b.setWriteParameters(2, 8, 4, false, 0).good());  // close the disc with this one
    cue = oneTrackCue(2, next, 302, 0x14, 0x10);
    ASSERT_TRUE(b.out(cueCdb(cue.size()), cue).good());
    const auto data = patternBlocks(452, 2048, 14);
    // Here next is 11702, so writing starts at 11552 and block 150 of the data lands on the
    // track's first address. The read-back comparison skips the same 150 blocks.
    ASSERT_TRUE(b.writeRun(next - 150, data, 2048, 25).good());
    ASSERT_TRUE(b.synchronize().good());
    EXPECT_EQ(b.discInfo().status, 2);
    auto toc = b.toc();
    ASSERT_EQ(toc.size(), 3u);
    EXPECT_EQ(toc[1].number, 2);
    EXPECT_EQ(toc[1].address, next);
    EXPECT_EQ(toc[2].address, next + 302);
    Reply back = b.read10(next, 10, 2048);
    ASSERT_TRUE(back.good());
    EXPECT_TRUE(std::equal(back.data.begin(), back.data.end(), data.begin() + 150 * 2048L));
}

// Raw writing (write type 3) starts in the lead-in with the host's sub-channel:
// blocks sent from the first pregap with no Q are refused.
TEST_F(SessionAtOnceRules, RawWritingWithoutALeadInIsRefused) {
    ASSERT_TRUE(b.setWriteParameters(3, 1, 4, false, 0).good());  // raw, 2368-byte blocks
    std::vector<uint8_t> blocks(size_t(25) * 2368, 0);
    // Each 2368-byte block is a 2352-byte sector plus 16 sub-channel bytes, which stay zero. The
    // sectors themselves are validly encoded for -150 to -126.
    for (int i = 0; i < 25; ++i) cd::encodeMode1(&blocks[size_t(i) * 2368], i - 150);
    Reply r = b.write10(-150, blocks, 2368);
    EXPECT_EQ(r.sense, vbus::sense::kInvalidAddressForWrite);
    EXPECT_TRUE(b.drive().disc()->tracks().empty());
}

}  // namespace
