// What the audio and copy programs read from a CD drive, sent as CDBs to an
// emulated reader holding a pressed disc made at test time: vcdimager's Mode 2
// sectors (Form 1 and Form 2, raw with their own EDC/ECC), a sox tone and a
// genisoimage track in a second session. Every read form is checked against
// the bytes the image holds; then block lengths, page 1, read speeds, the
// full table of contents and ATIP, media defects and audio play.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

#include "DriveFixture.h"

using namespace vbustest;
using vbus::Sense;
namespace cd = vbus::cd;

namespace {

std::vector<uint8_t> slurp(const std::string& path) { return readWholeFile(path); }

// Session 1: the two Mode 2 tracks of a video CD (714 blocks) and a 4-second
// tone behind a 2-second pregap that is not in its file; session 2: an ISO
// 9660 track kept as 2048-byte blocks.
constexpr int32_t kAudioStart = 714 + 150;
constexpr int32_t kAudioEnd = kAudioStart + 300;
constexpr int32_t kDataStart = kAudioEnd + cd::kFirstLeadOut + cd::kLaterLeadIn + cd::kPregap;

class PressedDisc {
public:
    PressedDisc() {
        const std::string make =
            "cd '" + dir.path() +
            "' && ffmpeg -loglevel error -f lavfi -i testsrc=size=352x240:rate=29.97 -t 0.5 -target ntsc-vcd clip.mpg"
            " && vcdimager -t vcd2 -c vcd.cue -b vcd.bin clip.mpg >/dev/null 2>&1"
            " && sox -n -r 44100 -c 2 -b 16 -e signed-integer -L tone.raw synth 4 sine 440 gain -3"
            " && mkdir tree && yes pressed-disc-noise | head -c 700000 > tree/noise.bin"
            " && genisoimage -quiet -R -V PRESSED -o data.iso tree";
        ok = std::system(make.c_str()) == 0;
        vcd = slurp(dir.file("vcd.bin"));
        tone = slurp(dir.file("tone.raw"));
        iso = slurp(dir.file("data.iso"));
        ok = ok && vcd.size() == 714u * 2352 && tone.size() == 300u * 2352 && iso.size() % 2048 == 0;
        std::ofstream(dir.file("disc.cue")) << "FILE \"vcd.bin\" BINARY\n"
                                                "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                                "  TRACK 02 MODE2/2352\n    INDEX 00 00:04:00\n    INDEX 01 00:06:00\n"
                                                "FILE \"tone.raw\" BINARY\n"
                                                "  TRACK 03 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n"
                                                "REM SESSION 02\n"
                                                "FILE \"data.iso\" BINARY\n"
                                                "  TRACK 04 MODE1/2048\n    INDEX 01 00:00:00\n";
    }

    // The 2352 bytes the pressed disc holds at lba.
    std::vector<uint8_t> sector(int32_t lba) const {
        std::vector<uint8_t> raw(2352, 0);
        if (lba >= 0 && lba < 714) {
            std::memcpy(raw.data(), &vcd[size_t(lba) * 2352], 2352);
        } else if (lba >= kAudioStart && lba < kAudioEnd) {
            std::memcpy(raw.data(), &tone[size_t(lba - kAudioStart) * 2352], 2352);
        } else if (lba >= kDataStart) {
            std::memcpy(raw.data() + 16, &iso[size_t(lba - kDataStart) * 2048], 2048);
            cd::encodeMode1(raw.data(), lba);
        }
        return raw;
    }
    int32_t dataEnd() const { return kDataStart + int32_t(iso.size() / 2048); }

    ScratchDir dir;
    bool ok = false;
    std::vector<uint8_t> vcd, tone, iso;
};

PressedDisc* gDisc = nullptr;

class ReadForms : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gDisc = new PressedDisc; }
    static void TearDownTestSuite() {
        delete gDisc;
        gDisc = nullptr;
    }
    void SetUp() override {
        useVirtualTime();
        ASSERT_TRUE(gDisc->ok) << "ffmpeg, vcdimager, sox and genisoimage make the fixture";
        // Target 1: an ordinary reader. Target 2: an older reader that reads
        // sound only with its own 0xD8 command, with a damaged copy of the
        // disc. Target 3: a disc that never spins up.
        const std::string defects =
            R"({"unreadable": [)" + std::to_string(kAudioStart + 10) + ", [" + std::to_string(kDataStart + 20) + ", " +
            std::to_string(kDataStart + 21) + R"(]], "slow": [{"lba": )" + std::to_string(kDataStart + 5) +
            R"(, "ms": 400}]})";
        b = std::make_unique<DriveBus>(
            R"([{"target": 1, "kind": "cd-reader", "spinUpMs": 0, "medium": {"type": "cd-rom", "image": "disc.cue"}},
                {"target": 2, "kind": "cd-reader", "spinUpMs": 0, "version": 2, "cddaCommands": false,
                 "vendorCddaRead": "0xD8",
                 "medium": {"type": "cd-rom", "image": "disc.cue", "defects": )" +
                defects + R"(}},
                {"target": 3, "kind": "cd-reader", "spinUpMs": 0,
                 "medium": {"type": "cd-rom", "image": "disc.cue", "defects": {"neverReady": true}}}])",
            gDisc->dir.path());
        ASSERT_TRUE(b->bus);
        for (int target : {1, 2}) {
            b->tur(target);  // takes the unit attention of the new disc
            ASSERT_TRUE(b->tur(target).good());
        }
    }
    void TearDown() override { useRealTime(); }

    // Room for the largest block READ CD gives (with the error flags).
    Reply readCd(int target, int32_t lba, int count, int type, int fields) {
        return b->readCd(lba, count, type, fields, 2352 + 296, target);
    }
    Reply read10(int target, int32_t lba, int count, uint32_t perBlock = 2352) {
        return b->read10(lba, count, perBlock, target);
    }
    Reply vendorRead(int target, uint8_t opcode, int32_t lba, int count) {
        std::vector<uint8_t> cdb(12, 0);
        cdb[0] = opcode;
        bytes::putBe32(&cdb[2], uint32_t(lba));
        bytes::putBe32(&cdb[6], uint32_t(count));
        return b->in(cdb, size_t(count) * 2352, target);
    }
    // MODE SELECT(6) of a block descriptor alone.
    Reply selectBlockLength(int target, uint32_t length, uint8_t density = 0) {
        std::vector<uint8_t> list(12, 0);
        list[3] = 8;
        list[4] = density;
        bytes::putBe24(&list[9], length);
        return b->out(cdbOf({0x15, 0x10, 0, 0, 12, 0}), list, target);
    }
    Reply subChannel(bool msf = true) {
        return b->in(cdbOf({0x42, msf ? 0x02 : 0, 0x40, 0x01, 0, 0, 0, 0, 16, 0}), 16);
    }
    Reply playMsf(int32_t from, int32_t to, int target = 1) {
        std::vector<uint8_t> cdb(10, 0);
        cdb[0] = 0x47;
        cd::lbaToMsf(from, &cdb[3], &cdb[4], &cdb[5]);
        cd::lbaToMsf(to, &cdb[6], &cdb[7], &cdb[8]);
        return b->none(cdb, target);
    }

    std::unique_ptr<DriveBus> b;
};

enum class Kind { Audio, Mode1, Form1, Form2 };
const char* kindName(Kind k) {
    static const char* names[] = {"audio", "Mode 1", "Mode 2 Form 1", "Mode 2 Form 2"};
    return names[int(k)];
}

// A block of each kind on the disc.
int32_t blockOf(Kind k) {
    switch (k) {
    case Kind::Audio: return kAudioStart + 37;
    case Kind::Mode1: return kDataStart + 16;  // the primary volume descriptor
    case Kind::Form1: return 16;               // the video CD's own ISO 9660 descriptor
    case Kind::Form2: return 450 + 30;          // MPEG sectors of track 2
    }
    return 0;
}

TEST_F(ReadForms, TheFixtureHoldsEveryKindOfSector) {
    EXPECT_EQ(gDisc->sector(blockOf(Kind::Form1))[18] & 0x20, 0);
    EXPECT_EQ(gDisc->sector(blockOf(Kind::Form2))[18] & 0x20, 0x20);
    auto toc = b->toc();
    ASSERT_EQ(toc.size(), 5u);
    EXPECT_EQ(toc[1].address, 450);
    EXPECT_EQ(toc[2].address, kAudioStart);
    EXPECT_EQ(toc[3].address, kDataStart);
    EXPECT_EQ(toc[4].address, gDisc->dataEnd());
    // A session's last track ends at its lead-out, not at the next session.
    EXPECT_EQ(b->trackInfo(3).size, 300);
}

// Each read form on each kind of block: the bytes of the image's sector from
// `offset` on, `length` of them, or the sense the drive refuses with.
struct FormCase {
    const char* form;
    int command;  // 0xBE READ CD, 0x28 READ(10) with blockLength, 0xD8 vendor read
    int type, fields;
    uint32_t blockLength;
    Kind kind;
    int offset, length;
    Sense refusal;
};

constexpr Sense kIllegalMode{5, 0x64, 0};
constexpr Sense kInvalidField{5, 0x24, 0};
constexpr Sense kInvalidOpcode{5, 0x20, 0};

const FormCase kFormCases[] = {
    // READ CD, any sector type, user data: sound whole, data by its form.
    {"READ CD 0/0x10", 0xBE, 0, 0x10, 0, Kind::Audio, 0, 2352, {}},
    {"READ CD 0/0x10", 0xBE, 0, 0x10, 0, Kind::Mode1, 16, 2048, {}},
    {"READ CD 0/0x10", 0xBE, 0, 0x10, 0, Kind::Form1, 24, 2048, {}},
    {"READ CD 0/0x10", 0xBE, 0, 0x10, 0, Kind::Form2, 24, 2328, {}},
    // Sub-header, user data and EDC/ECC: the 2336 bytes after the header.
    {"READ CD 0/0x58", 0xBE, 0, 0x58, 0, Kind::Audio, 0, 2352, {}},
    {"READ CD 0/0x58", 0xBE, 0, 0x58, 0, Kind::Mode1, 16, 2336, {}},
    {"READ CD 0/0x58", 0xBE, 0, 0x58, 0, Kind::Form1, 16, 2336, {}},
    {"READ CD 0/0x58", 0xBE, 0, 0x58, 0, Kind::Form2, 16, 2336, {}},
    // Everything: the raw sector with sync, header and EDC/ECC.
    {"READ CD 0/0xF8", 0xBE, 0, 0xF8, 0, Kind::Audio, 0, 2352, {}},
    {"READ CD 0/0xF8", 0xBE, 0, 0xF8, 0, Kind::Mode1, 0, 2352, {}},
    {"READ CD 0/0xF8", 0xBE, 0, 0xF8, 0, Kind::Form1, 0, 2352, {}},
    {"READ CD 0/0xF8", 0xBE, 0, 0xF8, 0, Kind::Form2, 0, 2352, {}},
    // The header alone, whose last byte is the mode.
    {"READ CD 0/0x20", 0xBE, 0, 0x20, 0, Kind::Mode1, 12, 4, {}},
    {"READ CD 0/0x20", 0xBE, 0, 0x20, 0, Kind::Form2, 12, 4, {}},
    {"READ CD 0/0xA0", 0xBE, 0, 0xA0, 0, Kind::Form1, 0, 16, {}},
    {"READ CD 0/0xE0", 0xBE, 0, 0xE0, 0, Kind::Form1, 0, 24, {}},
    // Fields that do not touch, EDC/ECC without data, sync without header.
    {"READ CD 0/0x30", 0xBE, 0, 0x30, 0, Kind::Mode1, 12, 2052, {}},
    {"READ CD 0/0x30", 0xBE, 0, 0x30, 0, Kind::Form1, 0, 0, kInvalidField},
    {"READ CD 0/0x08", 0xBE, 0, 0x08, 0, Kind::Mode1, 0, 0, kInvalidField},
    {"READ CD 0/0x08", 0xBE, 0, 0x08, 0, Kind::Audio, 0, 2352, {}},
    {"READ CD 0/0x90", 0xBE, 0, 0x90, 0, Kind::Form2, 0, 0, kInvalidField},
    {"READ CD 0/0x18", 0xBE, 0, 0x18, 0, Kind::Form1, 24, 2328, {}},
    // Expected sector types.
    {"READ CD 1/0x10", 0xBE, 1, 0x10, 0, Kind::Audio, 0, 2352, {}},
    {"READ CD 1/0x10", 0xBE, 1, 0x10, 0, Kind::Mode1, 0, 0, kIllegalMode},
    {"READ CD 1/0x10", 0xBE, 1, 0x10, 0, Kind::Form1, 0, 0, kIllegalMode},
    {"READ CD 2/0x10", 0xBE, 2, 0x10, 0, Kind::Mode1, 16, 2048, {}},
    {"READ CD 2/0x10", 0xBE, 2, 0x10, 0, Kind::Form1, 0, 0, kIllegalMode},
    {"READ CD 4/0xF8", 0xBE, 4, 0xF8, 0, Kind::Form1, 0, 2352, {}},
    {"READ CD 4/0xF8", 0xBE, 4, 0xF8, 0, Kind::Form2, 0, 0, kIllegalMode},
    {"READ CD 5/0x58", 0xBE, 5, 0x58, 0, Kind::Form2, 16, 2336, {}},
    {"READ CD 5/0x58", 0xBE, 5, 0x58, 0, Kind::Audio, 0, 0, kIllegalMode},
    // READ(10) in the block length of the block descriptor.
    {"READ(10) 2048", 0x28, 0, 0, 2048, Kind::Audio, 0, 0, kIllegalMode},
    {"READ(10) 2048", 0x28, 0, 0, 2048, Kind::Mode1, 16, 2048, {}},
    {"READ(10) 2048", 0x28, 0, 0, 2048, Kind::Form1, 24, 2048, {}},
    {"READ(10) 2048", 0x28, 0, 0, 2048, Kind::Form2, 0, 0, kIllegalMode},
    {"READ(10) 2336", 0x28, 0, 0, 2336, Kind::Mode1, 16, 2336, {}},
    {"READ(10) 2336", 0x28, 0, 0, 2336, Kind::Form2, 16, 2336, {}},
    {"READ(10) 2352", 0x28, 0, 0, 2352, Kind::Audio, 0, 2352, {}},
    {"READ(10) 2352", 0x28, 0, 0, 2352, Kind::Mode1, 0, 2352, {}},
    {"READ(10) 2352", 0x28, 0, 0, 2352, Kind::Form1, 0, 2352, {}},
    // The vendor read of a drive whose class uses it (target 2), whole sectors.
    {"0xD8", 0xD8, 0, 0, 0, Kind::Audio, 0, 2352, {}},
    {"0xD8", 0xD8, 0, 0, 0, Kind::Mode1, 0, 2352, {}},
};

TEST_F(ReadForms, EachReadFormGivesTheImageBytesOrTheSenseOfARealDrive) {
    for (const FormCase& f : kFormCases) {
        const int32_t lba = blockOf(f.kind);
        const std::string what = std::string(f.form) + " of a " + kindName(f.kind) + " block";
        const std::vector<uint8_t> raw = gDisc->sector(lba);
        // Two blocks, so that a run shows each block in its place.
        Reply r;
        if (f.command == 0xBE) {
            r = readCd(1, lba, 2, f.type, f.fields);
        } else if (f.command == 0x28) {
            ASSERT_TRUE(selectBlockLength(1, f.blockLength).good()) << what;
            r = read10(1, lba, 2);
        } else {
            r = vendorRead(2, uint8_t(f.command), lba, 2);
        }
        if (f.length == 0) {
            EXPECT_FALSE(r.good()) << what;
            EXPECT_EQ(r.sense, f.refusal) << what;
            continue;
        }
        ASSERT_TRUE(r.good()) << what << ": sense " << int(r.sense.key) << "/" << int(r.sense.asc);
        EXPECT_TRUE(std::equal(raw.begin() + f.offset, raw.begin() + f.offset + f.length, r.data.begin())) << what;
        const std::vector<uint8_t> next = gDisc->sector(lba + 1);
        EXPECT_TRUE(std::equal(next.begin() + f.offset, next.begin() + f.offset + f.length, r.data.begin() + f.length))
            << what << ", second block";
    }
    ASSERT_TRUE(selectBlockLength(1, 2048, 1).good());
}

TEST_F(ReadForms, ErrorFlagsFollowTheSectorAndOnlyTheirClassReadsWithVendorCommands) {
    // C2 error pointers (294 bytes) and the block error byte with its pad (296): no errors.
    Reply r = readCd(1, blockOf(Kind::Mode1), 1, 0, 0xFA);
    ASSERT_TRUE(r.good());
    EXPECT_EQ(std::vector<uint8_t>(r.data.begin(), r.data.begin() + 2352), gDisc->sector(blockOf(Kind::Mode1)));
    EXPECT_EQ(std::count(r.data.begin() + 2352, r.data.begin() + 2352 + 294, 0), 294);
    struct Refused {
        int target;
        uint8_t opcode;
        Sense sense;
    } refused[] = {{1, 0xD8, kInvalidOpcode}, {1, 0xD4, kInvalidOpcode}, {2, 0xD4, kInvalidOpcode}};
    for (const Refused& x : refused)
        EXPECT_EQ(vendorRead(x.target, x.opcode, blockOf(Kind::Audio), 1).sense, x.sense) << int(x.opcode);
    // A drive without CD-DA commands reads no sound with READ CD, but its data.
    EXPECT_EQ(readCd(2, blockOf(Kind::Audio), 1, 0, 0x10).sense, kIllegalMode);
    EXPECT_TRUE(readCd(2, blockOf(Kind::Mode1), 1, 0, 0x10).good());
    // The capabilities page says which: byte 5 bit 0.
    for (int target : {1, 2}) {
        Reply caps = b->in(cdbOf({0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0, 248, 0}), 248, target);
        ASSERT_TRUE(caps.good());
        EXPECT_EQ(caps.data[8 + 5] & 0x01, target == 1 ? 1 : 0);
    }
}

TEST_F(ReadForms, TheBlockDescriptorDecidesWhatReadGives) {
    struct Case {
        uint32_t length;
        uint8_t density;
        bool accepted;
    } cases[] = {{2352, 0, true}, {2336, 0, true}, {2048, 1, true}, {2048, 0, true},
                 {2332, 0, false}, {512, 0, false}, {2352, 1, false}};
    for (const Case& c : cases) {
        Reply s = selectBlockLength(1, c.length, c.density);
        EXPECT_EQ(s.good(), c.accepted) << c.length << "/" << int(c.density);
        Reply sensed = b->in(cdbOf({0x1A, 0, 0x01, 0, 255, 0}), 255);
        ASSERT_TRUE(sensed.good());
        ASSERT_EQ(sensed.data[3], 8);
        if (!c.accepted) continue;
        EXPECT_EQ(sensed.data[4], c.density);
        EXPECT_EQ(bytes::getBe24(&sensed.data[9]), c.length);
        Reply r = read10(1, blockOf(Kind::Form1), 1, c.length);
        ASSERT_TRUE(r.good()) << c.length;
        EXPECT_EQ(r.returned, ASPI_STATUS_DONE);
        const std::vector<uint8_t> raw = gDisc->sector(blockOf(Kind::Form1));
        const int offset = c.length == 2352 ? 0 : c.length == 2336 ? 16 : 24;
        EXPECT_TRUE(std::equal(raw.begin() + offset, raw.begin() + offset + c.length, r.data.begin())) << c.length;
    }
    // A buffer smaller than the blocks of the current length is a transfer fault.
    ASSERT_TRUE(selectBlockLength(1, 2352).good());
    EXPECT_EQ(read10(1, 0, 2, 2048).hostStatus, vbus::kHostDataOverrun);
}

TEST_F(ReadForms, ReadRetryCountMakesTheRoundTripOfPageOne) {
    // As a copy program sets it: MODE SENSE(10) of page 1, byte 3 changed, MODE SELECT(10) back.
    Reply sensed = b->in(cdbOf({0x5A, 0, 0x01, 0, 0, 0, 0, 0, 32, 0}), 32);
    ASSERT_TRUE(sensed.good());
    const size_t page = 8 + bytes::getBe16(&sensed.data[6]);
    ASSERT_EQ(sensed.data[page] & 0x3F, 0x01);
    ASSERT_EQ(sensed.data[page + 1], 0x0A);
    EXPECT_EQ(sensed.data[page + 3], 5);
    std::vector<uint8_t> list(sensed.data.begin(), sensed.data.begin() + long(page + 12));
    list[0] = list[1] = list[2] = 0;
    list[page] &= 0x3F;  // PS is reserved in MODE SELECT
    list[page + 3] = 1;
    ASSERT_TRUE(b->out(cdbOf({0x55, 0x10, 0, 0, 0, 0, 0, 0, int(list.size()), 0}), list).good());
    struct View {
        int pageControl;
        int retries;
    } views[] = {{0, 1}, {1, 0xFF}, {2, 5}};  // current, changeable, default
    for (const View& v : views) {
        Reply six = b->in(cdbOf({0x1A, 0x08, v.pageControl << 6 | 0x01, 0, 255, 0}), 255);
        ASSERT_TRUE(six.good());
        EXPECT_EQ(six.data[4 + 3], v.retries) << v.pageControl;
    }
    // A field the drive does not let change is refused and nothing changes.
    list[page + 4] = 0x77;
    EXPECT_EQ(b->out(cdbOf({0x55, 0x10, 0, 0, 0, 0, 0, 0, int(list.size()), 0}), list).sense, (Sense{5, 0x26, 0}));
    EXPECT_EQ(b->in(cdbOf({0x1A, 0x08, 0x01, 0, 255, 0}), 255).data[4 + 3], 1);
}

TEST_F(ReadForms, SetCdSpeedSetsTheReadSpeedTheCapabilitiesPageReports) {
    struct Case {
        int asked, current;
    } cases[] = {{1411, 1411}, {0xFFFF, 8467}, {20000, 8467}, {0, 8467}, {706, 706}};
    for (const Case& c : cases) {
        ASSERT_TRUE(b->none(cdbOf({0xBB, 0, c.asked >> 8, c.asked & 0xFF, 0, 0, 0, 0, 0, 0, 0, 0})).good());
        Reply caps = b->in(cdbOf({0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0, 248, 0}), 248);
        ASSERT_TRUE(caps.good());
        EXPECT_EQ(bytes::getBe16(&caps.data[8 + 14]), c.current) << c.asked;
    }
}

TEST_F(ReadForms, FullTocOfAPressedMultisessionDiscNamesEachSessionsTypeAndTheNextArea) {
    auto full = b->fullToc();
    std::vector<std::vector<uint8_t>> a0, b0, c0;
    for (const auto& d : full) {
        if (d[3] == 0xA0) a0.push_back(d);
        if (d[3] == 0xB0) b0.push_back(d);
        if (d[3] == 0xC0) c0.push_back(d);
    }
    ASSERT_EQ(a0.size(), 2u);
    EXPECT_EQ(a0[0][9], 0x20);  // CD-ROM XA: Mode 2 tracks
    EXPECT_EQ(a0[1][9], 0x00);  // CD-ROM
    EXPECT_EQ(a0[1][8], 4);     // the second session starts with track 4
    ASSERT_EQ(b0.size(), 1u);   // only ahead of the second session
    EXPECT_EQ(b0[0][0], 1);
    EXPECT_EQ(cd::msfToLba(b0[0][4], b0[0][5], b0[0][6]), kDataStart - cd::kPregap);
    EXPECT_TRUE(c0.empty());  // no ATIP on a pressed disc
    EXPECT_EQ(b->in(cdbOf({0x43, 2, 4, 0, 0, 0, 0, 8, 0, 0}), 2048).sense, kInvalidField);
}

TEST_F(ReadForms, RecordableDiscsWithAnIncompleteSessionShowB0C0AndTheirAtip) {
    ScratchDir scratch;
    DriveBus w(R"([{"target": 1, "kind": "cd-recorder", "spinUpMs": 0, "medium": {"type": "cd-rw", "file": "rw.disc"}}])",
               scratch.path());
    w.tur();
    ASSERT_TRUE(w.setWriteParameters(1, 8).good());
    ASSERT_TRUE(w.writeRun(0, patternBlocks(300, 2048, 3), 2048).good());
    ASSERT_TRUE(w.closeTrack(1).good());
    ASSERT_TRUE(w.closeSession().good());
    const int32_t second = w.trackInfo(0xFF).start;
    ASSERT_TRUE(w.writeRun(second, patternBlocks(300, 2048, 4), 2048).good());
    ASSERT_TRUE(w.closeTrack(2).good());  // the second session stays open

    auto toc = w.toc();
    ASSERT_EQ(toc.size(), 2u);  // the closed session's track and its lead-out
    EXPECT_EQ(w.trackInfo(2).free, 0);
    EXPECT_EQ(w.discInfo().status, 1);
    std::map<int, std::vector<uint8_t>> points;
    for (const auto& d : w.fullToc()) points[d[3]] = d;
    ASSERT_TRUE(points.count(0xB0) && points.count(0xC0));
    EXPECT_EQ(cd::msfToLba(points[0xB0][4], points[0xB0][5], points[0xB0][6]), second - cd::kPregap);
    EXPECT_EQ(points[0xB0][7], 2);  // two pointers of ADR 5 in this lead-in
    EXPECT_EQ(cd::msfToLba(points[0xC0][8], points[0xC0][9], points[0xC0][10]), cd::msfToLba(97, 24, 15));

    Reply atip = w.in(cdbOf({0x43, 0x02, 0x04, 0, 0, 0, 0, 0x08, 0, 0}), 2048);
    ASSERT_TRUE(atip.good());
    EXPECT_EQ(bytes::getBe16(atip.data.data()), 30);
    EXPECT_EQ(atip.data[6] & 0x40, 0x40);  // rewritable
    EXPECT_EQ((std::vector<int>{atip.data[8], atip.data[9], atip.data[10]}), (std::vector<int>{97, 24, 15}));
}

TEST_F(ReadForms, DefectsAnswerWithTheSenseOfTheSectorAndItsNeighboursStillRead) {
    struct Case {
        int32_t first, last;
        Sense sense;
    } bad[] = {{kAudioStart + 10, kAudioStart + 10, {3, 0x11, 0x06}},  // CIRC: sound has no layered correction
               {kDataStart + 20, kDataStart + 21, {3, 0x11, 0x05}}};   // L-EC on Mode 1
    for (const Case& c : bad) {
        for (int32_t lba = c.first; lba <= c.last; ++lba) {
            Reply r = vendorRead(2, 0xD8, lba, 1);
            EXPECT_FALSE(r.good()) << lba;
            EXPECT_EQ(r.sense, c.sense) << lba;
            EXPECT_EQ(r.senseData[0], 0xF0) << "the information field is valid";
            EXPECT_EQ(bytes::getBe32(&r.senseData[3]), uint32_t(lba));
            EXPECT_EQ(readCd(2, lba, 1, 0, 0xF8).sense, c.sense) << lba;
        }
        // The sectors before and after the damage read as the image holds them.
        for (int32_t n : {c.first - 1, c.last + 1}) {
            Reply good = vendorRead(2, 0xD8, n, 1);
            ASSERT_TRUE(good.good()) << n;
            EXPECT_EQ(good.data, gDisc->sector(n)) << n;
        }
    }
    // A run over a bad sector fails, the sectors ahead of it having arrived.
    Reply run = vendorRead(2, 0xD8, kAudioStart + 8, 4);
    EXPECT_EQ(run.sense, (Sense{3, 0x11, 0x06}));
    const std::vector<uint8_t> first = gDisc->sector(kAudioStart + 8);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), run.data.begin()));
    // The undamaged copy in the other drive reads every one of them.
    EXPECT_TRUE(readCd(1, kAudioStart + 8, 4, 1, 0x10).good());
}

TEST_F(ReadForms, SlowSectorsTakeTheirTimeAndANeverReadyDiscStaysNotReady) {
    uint64_t before = nowMs();
    ASSERT_TRUE(read10(2, kDataStart + 4, 1, 2048).good());
    EXPECT_LT(nowMs() - before, 400u);
    before = nowMs();
    ASSERT_TRUE(read10(2, kDataStart + 4, 3, 2048).good());
    EXPECT_GE(nowMs() - before, 400u);

    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(b->tur(3).sense, (Sense{2, 0x04, 0x01}));
        advanceVirtualTime(600000);
    }
}

TEST_F(ReadForms, TheFaultScriptMakesBadAndSlowSectorsToo) {
    ScratchDir scratch;
    const std::string image = gDisc->dir.file("disc.cue");
    const std::string json = R"({"adapters": [{"name": "A", "devices": [{"target": 1, "kind": "cd-reader", "spinUpMs": 0,
        "medium": {"type": "cd-rom", "image": ")" + image + R"("}}]}],
        "faults": [{"opcode": "0xBE", "lba": [100, 100], "sense": "3/11/00", "count": 0},
                   {"opcode": "0x28", "lba": [200, 209], "delayMs": 250, "count": 0}]})";
    std::string error;
    auto bus = vbus::Bus::fromJson(json, scratch.path(), &error);
    ASSERT_TRUE(bus) << error;
    BusSender send{bus.get()};
    sendIn(send, 0, 1, 0, cdbOf({0, 0, 0, 0, 0, 0}), 0);
    auto readCdAt = [&](int32_t lba) {
        std::vector<uint8_t> cdb(12, 0);
        cdb[0] = 0xBE;
        bytes::putBe32(&cdb[2], uint32_t(lba));
        cdb[8] = 1;
        cdb[9] = 0xF8;
        return sendIn(send, 0, 1, 0, cdb, 2352);
    };
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(readCdAt(100).sense, (Sense{3, 0x11, 0}));
        EXPECT_TRUE(readCdAt(99).good());
        EXPECT_TRUE(readCdAt(101).good());
    }
    const uint64_t before = nowMs();
    EXPECT_TRUE(sendIn(send, 0, 1, 0, cdbOf({0x28, 0, 0, 0, 0, 205, 0, 0, 1, 0}), 2048).good());
    EXPECT_GE(nowMs() - before, 250u);

    const char* refused[] = {R"({"unreadable": 7})", R"({"unreadable": [[9, 3]]})", R"({"slow": [{"lba": 5}]})",
                             R"({"sense": [3, 17, 0]})", R"({"neverReady": "yes"})", R"({"scratched": true})"};
    for (const char* defects : refused) {
        const std::string text = R"({"adapters": [{"devices": [{"target": 1, "kind": "cd-reader",
            "medium": {"type": "cd-rom", "image": ")" + image + R"(", "defects": )" + defects + "}}]}]}";
        auto damaged = vbus::Bus::fromJson(text, scratch.path(), &error);
        ASSERT_TRUE(damaged) << error;
        ASSERT_EQ(damaged->warnings().size(), 1u) << defects;
        EXPECT_NE(damaged->warnings()[0].find("defects\""), std::string::npos) << damaged->warnings()[0];
    }
}

TEST_F(ReadForms, AudioPlayRunsOnTheClockAndReportsItsStatus) {
    struct Position {
        int status, track, index;
        int32_t absolute, relative;  // LBA form
    };
    auto where = [&]() {
        Reply r = subChannel(false);
        EXPECT_TRUE(r.good());
        EXPECT_EQ(bytes::getBe16(&r.data[2]), 12);
        return Position{r.data[1], r.data[6], r.data[7], int32_t(bytes::getBe32(&r.data[8])),
                        int32_t(bytes::getBe32(&r.data[12]))};
    };
    EXPECT_EQ(where().status, 0x15);
    EXPECT_EQ(b->none(cdbOf({0x4B, 0, 0, 0, 0, 0, 0, 0, 0, 0})).sense, (Sense{5, 0x2C, 0}));  // nothing to pause

    ASSERT_TRUE(playMsf(kAudioStart, kAudioEnd).good());
    Position p = where();
    EXPECT_EQ(p.status, 0x11);
    EXPECT_EQ(p.track, 3);
    EXPECT_EQ(p.index, 1);
    EXPECT_EQ(p.absolute, kAudioStart);
    advanceVirtualTime(2000);  // 150 frames
    p = where();
    EXPECT_EQ(p.absolute, kAudioStart + 150);
    EXPECT_EQ(p.relative, 150);
    // The MSF form a play window shows: bytes 13-15, the time in the track.
    Reply msf = subChannel(true);
    EXPECT_EQ((std::vector<int>{msf.data[13], msf.data[14], msf.data[15]}), (std::vector<int>{0, 2, 0}));
    EXPECT_EQ((std::vector<int>{msf.data[9], msf.data[10], msf.data[11]}), (std::vector<int>{0, 15, 39}));

    ASSERT_TRUE(b->none(cdbOf({0x4B, 0, 0, 0, 0, 0, 0, 0, 0, 0})).good());  // pause
    advanceVirtualTime(5000);
    p = where();
    EXPECT_EQ(p.status, 0x12);
    EXPECT_EQ(p.absolute, kAudioStart + 150);
    ASSERT_TRUE(b->none(cdbOf({0x4B, 0, 0, 0, 0, 0, 0, 0, 1, 0})).good());  // resume
    advanceVirtualTime(1000);
    EXPECT_EQ(where().absolute, kAudioStart + 225);
    advanceVirtualTime(2000);
    EXPECT_EQ(where().status, 0x13);  // completed, reported once
    EXPECT_EQ(where().status, 0x15);

    // From the pregap: index 0, the time counting down to index 1.
    ASSERT_TRUE(playMsf(kAudioStart - 150, kAudioStart + 75).good());
    p = where();
    EXPECT_EQ(p.track, 3);
    EXPECT_EQ(p.index, 0);
    EXPECT_EQ(p.relative, -150);
    msf = subChannel(true);
    EXPECT_EQ((std::vector<int>{msf.data[13], msf.data[14], msf.data[15]}), (std::vector<int>{0, 2, 0}));
    ASSERT_TRUE(b->none(cdbOf({0x4E, 0, 0, 0, 0, 0, 0, 0, 0, 0})).good());  // stop
    EXPECT_EQ(where().status, 0x15);

    EXPECT_EQ(playMsf(20, 100).sense, kIllegalMode);                            // a data track
    EXPECT_EQ(playMsf(kAudioStart + 10, kAudioStart).sense, kInvalidField);     // ends before it starts
    EXPECT_TRUE(playMsf(kAudioStart + 5, kAudioStart + 5).good());  // nothing to play is no error
    EXPECT_EQ(where().status, 0x15);
    EXPECT_EQ(playMsf(kAudioStart, gDisc->dataEnd() + 100).sense, (Sense{5, 0x21, 0}));

    // A play that runs into the lead-out stops there with an error; so does
    // one that meets an unreadable sector (the damaged disc of target 2).
    ASSERT_TRUE(playMsf(kAudioEnd - 10, kAudioEnd + 50).good());
    advanceVirtualTime(2000);
    p = where();
    EXPECT_EQ(p.status, 0x14);
    EXPECT_EQ(where().status, 0x15);
    ASSERT_TRUE(playMsf(kAudioStart, kAudioEnd, 2).good());
    advanceVirtualTime(1000);
    Reply damaged = b->in(cdbOf({0x42, 0, 0x40, 0x01, 0, 0, 0, 0, 16, 0}), 16, 2);
    EXPECT_EQ(damaged.data[1], 0x14);
    EXPECT_EQ(int32_t(bytes::getBe32(&damaged.data[8])), kAudioStart + 10);
}

}  // namespace
