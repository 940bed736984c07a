// The MPEG analysis against files made by ffmpeg and read back by ffprobe, and
// the pack walker and header scan against hand-made byte strings.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>

#include "AppSeams.h"
#include "Lib_global.h"
#include "ReelTestSupport.h"
#include "Reelmaster_mpeg.h"
#include "Stringtable.h"

namespace {

using namespace reeltest;

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}
std::vector<uint8_t> Zeros(size_t n) { return std::vector<uint8_t>(n, 0); }
// An MPEG-1 pack header (12 bytes).
std::vector<uint8_t> Pack() { return {0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0x1B, 0x91}; }
// A packet of a stream with `payload` bytes of value `fill`.
std::vector<uint8_t> Packet(uint8_t code, size_t payload, uint8_t fill = 0xFF) {
    std::vector<uint8_t> p = {0, 0, 1, code, uint8_t(payload >> 8), uint8_t(payload)};
    p.insert(p.end(), payload, fill);
    return p;
}
// A sequence header: 352 x 288, frame-rate code 3.
std::vector<uint8_t> SequenceHeader() { return {0, 0, 1, 0xB3, 0x16, 0x01, 0x20, 0x33, 0xFF, 0xFF, 0xE0, 0x18}; }

// ---- the pack walker ------------------------------------------------------------

struct WalkCase {
    const char* name;
    std::vector<uint8_t> data;  // the buffer holds exactly these bytes
    size_t length;
    size_t offset, packLength;
    int audio;
};
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class PackWalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(PackWalkTest, DescribesTheFirstPack) {
    const WalkCase& c = GetParam();
    size_t offset = 99, length = 99;
    int audio = 99;
    MpegPackWalk(c.data, c.length, &offset, &length, &audio);
    EXPECT_EQ(offset, c.offset);
    EXPECT_EQ(length, c.packLength);
    EXPECT_EQ(audio, c.audio);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackWalkTest,
    ::testing::Values(
        // pack 12 + video packet 106, then the next pack ends the walk
        WalkCase{"VideoPackThenPack", Cat({Pack(), Packet(0xE0, 100), Pack()}), 2048, 0, 118, 0},
        WalkCase{"AudioPacketLast", Cat({Pack(), Packet(0xE0, 10), Packet(0xC0, 20), Pack()}), 2048, 0, 54, 1},
        WalkCase{"SystemHeaderAndPadding",
                 Cat({Pack(), Packet(0xBB, 9), Packet(0xBD, 4), Packet(0xBE, 30), Pack()}), 2048, 0, 73, 0},
        // zeros before the pack: the pack's own offset
        WalkCase{"ZerosBefore", Cat({Zeros(5), Pack(), Packet(0xE0, 100), Pack()}), 2048, 5, 118, 0},
        // garbage before the pack: one piece from 0 up to the next pack
        WalkCase{"GarbageBefore", Cat({{1, 2, 3}, Pack(), Packet(0xE0, 100), Pack()}), 2048, 0, 121, 0},
        WalkCase{"NoPack", Cat({Packet(0xE0, 100)}), 2048, 0, 2048, 0},
        // a packet longer than the sector: the length passes it
        WalkCase{"LongPacket", Cat({Pack(), Packet(0xE0, 3000)}), 2048, 0, 3018, 0},
        // the data ends inside a packet header: its length reads as zero and
        // nothing beyond the data is read
        WalkCase{"CutHeader", Cat({Pack(), {0, 0, 1, 0xE0}}), 2048, 0, 2048, 0},
        // a pack start code that is not whole inside the data is no pack
        WalkCase{"CutPackCode", {1, 0, 0, 1}, 2048, 0, 2048, 0},
        WalkCase{"Empty", {}, 2048, 0, 2048, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the header scan --------------------------------------------------------------

struct ScanCase {
    const char* name;
    std::vector<uint8_t> data;
    size_t start, end;
    size_t stop;
    int width, height, rate;  // -1: untouched
};
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class HeaderScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(HeaderScanTest, FindsTheFirstSequenceHeader) {
    const ScanCase& c = GetParam();
    int width = -1, height = -1, rate = -1;
    EXPECT_EQ(MpegScanHeaders(c.data, c.start, c.end, &width, &height, &rate), c.stop);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    EXPECT_EQ(rate, c.rate);
}

std::vector<uint8_t> Repeated(std::vector<uint8_t> unit, size_t times) {
    std::vector<uint8_t> all;
    for (size_t i = 0; i < times; ++i) all.insert(all.end(), unit.begin(), unit.end());
    return all;
}

// A video packet whose payload holds a PES header byte and a sequence header.
std::vector<uint8_t> VideoWithHeader() {
    std::vector<uint8_t> payload = Cat({{0x0F}, SequenceHeader(), Zeros(20)});
    std::vector<uint8_t> p = {0, 0, 1, 0xE0, 0, uint8_t(payload.size())};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderScanTest,
    ::testing::Values(
        // from behind a pack start code: the header inside the video packet, then the next pack
        ScanCase{"InsideVideoPacket", Cat({Pack(), VideoWithHeader(), Pack()}), 4, 2048, 12 + 39, 352, 288, 3},
        ScanCase{"TopLevelHeader", Cat({SequenceHeader(), Zeros(8)}), 0, 20, 12, 352, 288, 3},
        // a picture start code before any header ends the scan behind it
        ScanCase{"PictureFirst", Cat({{0, 0, 1, 0x00}, SequenceHeader()}), 0, 16, 4, -1, -1, -1},
        ScanCase{"SequenceEnd", Cat({{0, 0, 1, 0xB9}, SequenceHeader()}), 0, 16, 4, -1, -1, -1},
        // the header's fields run past the data: they read as zero
        ScanCase{"CutHeader", {0, 0, 1, 0xB3, 0x16}, 0, 2048, 12, 0x160, 0, 0},
        // nested start codes everywhere: each place is scanned once
        // (the outer scan steps over every second start code)
        ScanCase{"NestedEverywhere", Repeated({0, 0, 1, 0xB1}, 588), 0, 2352, 2352, -1, -1, -1},
        ScanCase{"NestedPackets", Repeated({0, 0, 1, 0xE0, 0, 0}, 392), 0, 2352, 2352, -1, -1, -1},
        ScanCase{"StartAtEnd", Zeros(10), 10, 10, 10, -1, -1, -1},
        ScanCase{"EndPastData", Zeros(10), 0, 4000, 4000, -1, -1, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- files --------------------------------------------------------------------------

// A raw 2352-byte sector: sync, header (mode 2), sub-header, 2324 bytes, EDC.
std::vector<uint8_t> RawSector(const uint8_t* data, size_t n, uint32_t lba) {
    std::vector<uint8_t> s(kRawSectorSize, 0);
    std::fill(s.begin() + 1, s.begin() + 11, 0xFF);
    uint32_t f = lba + 150;
    auto bcd = [](uint32_t v) { return uint8_t(v / 10 * 16 + v % 10); };
    s[12] = bcd(f / 4500);
    s[13] = bcd(f / 75 % 60);
    s[14] = bcd(f % 75);
    s[15] = 2;
    const uint8_t sub[4] = {1, 1, 0x62, 0x0F};
    std::copy(sub, sub + 4, s.begin() + 16);
    std::copy(sub, sub + 4, s.begin() + 20);
    std::copy(data, data + n, s.begin() + kRawPackOffset);
    return s;
}

struct FileCase {
    const char* name;
    std::function<fs::path()> make;
    int sectorSize;
    int64_t offset;
    std::function<int64_t(int64_t probedSize)> sectors;
};
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class MpegFileTest : public ::testing::TestWithParam<FileCase> {};

int RateCodeOf(const std::string& rational) {
    const std::map<std::string, int> codes = {{"24000/1001", 1}, {"24/1", 2},       {"25/1", 3}, {"30000/1001", 4},
                                              {"30/1", 5},       {"50/1", 6},       {"60000/1001", 7}, {"60/1", 8}};
    auto it = codes.find(rational);
    return it == codes.end() ? -1 : it->second;
}

// The wrapped file keeps the packs of pal-vcd, so ffprobe reads that one.
fs::path RawFile() {
    fs::path source = MakeTargetClip("pal-vcd"), path = WorkFolder() / "raw.dat";
    std::vector<uint8_t> mpeg = ReadFile(source), raw;
    uint32_t lba = 0;
    for (size_t at = 0; at < mpeg.size(); at += kForm2SectorSize, ++lba) {
        std::vector<uint8_t> s = RawSector(&mpeg[at], std::min<size_t>(kForm2SectorSize, mpeg.size() - at), lba);
        raw.insert(raw.end(), s.begin(), s.end());
    }
    for (int i = 0; i < 3; ++i, ++lba) {  // trailing sectors without a pack
        std::vector<uint8_t> s = RawSector(nullptr, 0, lba);
        raw.insert(raw.end(), s.begin(), s.end());
    }
    WriteFile(path, raw);
    return path;
}

// pal-vcd with a first pack of 2000 bytes: counted with 2048-byte sectors until
// the second pack proves longer, then again with 2324.
fs::path ShortFirstPackFile() {
    std::vector<uint8_t> mpeg = ReadFile(MakeTargetClip("pal-vcd"));
    // The first pack is pack header, system header and a padding packet.
    EXPECT_EQ(mpeg[12 + 15 + 3], 0xBE);
    size_t paddingLength = size_t(mpeg[12 + 15 + 4] << 8 | mpeg[12 + 15 + 5]);
    mpeg[12 + 15 + 4] = uint8_t((paddingLength - 324) >> 8);
    mpeg[12 + 15 + 5] = uint8_t(paddingLength - 324);
    mpeg.erase(mpeg.begin() + kForm2SectorSize - 324, mpeg.begin() + kForm2SectorSize);
    fs::path path = WorkFolder() / "shortfirst.mpg";
    WriteFile(path, mpeg);
    return path;
}

// 2350 bytes of garbage: the second pack's start code straddles the first two
// search blocks and the first pack found is the one after it.
fs::path StraddleFile() {
    std::vector<uint8_t> mpeg = ReadFile(MakeTargetClip("pal-vcd"));
    mpeg.insert(mpeg.begin(), 2350, 0x55);
    fs::path path = WorkFolder() / "straddle.mpg";
    WriteFile(path, mpeg);
    return path;
}

TEST_P(MpegFileTest, AgreesWithFfprobe) {
    const FileCase& c = GetParam();
    fs::path path = c.make();
    std::map<std::string, std::string> probe = Probe(path);
    ASSERT_FALSE(probe["width"].empty()) << path;

    MpegImportMonitor monitor;
    MpegFileFacts facts;
    ASSERT_TRUE(MpegAnalyseFile(path.string(), facts, monitor));
    EXPECT_EQ(facts.sectorSize, c.sectorSize);
    EXPECT_EQ(facts.offset, c.offset);
    EXPECT_EQ(facts.sectors, c.sectors(std::stoll(probe["size"])));
    EXPECT_EQ(facts.width, std::stoi(probe["width"]));
    EXPECT_EQ(facts.height, std::stoi(probe["height"]));
    EXPECT_EQ(facts.rateCode, RateCodeOf(probe["r_frame_rate"]));
    EXPECT_EQ(facts.version, probe["codec_name"] == "mpeg2video" ? Mpeg2 : Mpeg1);

    int64_t length = MediaLength(path.string());
    EXPECT_NEAR(double(length), std::stod(probe["duration"]) * 1000.0, 1.0);
}

int64_t Per2324(int64_t size) {
    EXPECT_EQ(size % kForm2SectorSize, 0);
    return size / kForm2SectorSize;
}

INSTANTIATE_TEST_SUITE_P(
    Files, MpegFileTest,
    ::testing::Values(
        FileCase{"PalVcd", [] { return MakeTargetClip("pal-vcd"); }, 2324, 0, Per2324},
        FileCase{"NtscVcd", [] { return MakeTargetClip("ntsc-vcd"); }, 2324, 0, Per2324},
        FileCase{"PalSvcd", [] { return MakeTargetClip("pal-svcd"); }, 2324, 0, Per2324},
        // every packet behind its own pack header, 2048 bytes each
        FileCase{"Plain2048", [] { return MakeClip("plain", "-c:v mpeg1video -c:a mp2 -f vcd -packetsize 2048"); },
                 2048, 0, [](int64_t size) { return size / 2048; }},
        FileCase{"ShortFirstPack", ShortFirstPackFile, 2324, 0,
                 [](int64_t size) { return (size + 324) / kForm2SectorSize; }},
        FileCase{"Straddle", StraddleFile, 2324, 2350 + 2324,
                 [](int64_t size) { return (size - 2350) / kForm2SectorSize - 1; }},
        // raw sectors: the sector's offset, the trailing sectors without a pack left out
        FileCase{"Raw2352", RawFile, 2352, 0,
                 [](int64_t size) { return size / kRawSectorSize - 3; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MpegFile, RejectsFilesWithoutALayout) {
    struct Bad {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Bad bad[] = {
        {"empty", {}},
        {"no-pack", std::vector<uint8_t>(10000, 0x42)},
        {"single-pack", Cat({Pack(), VideoWithHeader()})},
        // packs 3000 bytes apart fit none of the three sector sizes
        {"wide-packs", Cat({Pack(), Packet(0xE0, 2982), Pack(), Packet(0xE0, 2982), Pack()})},
        // a raw layout whose first pack lies less than 24 bytes into the file
        {"raw-too-early", Cat({Pack(), Packet(0xE0, 2334), Pack(), Packet(0xE0, 2334), Pack()})},
        // packs without any sequence header
        {"no-header", Cat({Pack(), Packet(0xE0, 2306), Pack(), Packet(0xE0, 2306), Pack()})},
        // ffmpeg's plain MPEG-1 program stream: packets of 2,048 bytes, but a
        // pack header only before every few dozen of them, so that no pack
        // fits a sector
        {"multi-packet-packs", ReadFile(MakeClip("mpeg-2048", "-c:v mpeg1video -c:a mp2 -f mpeg -packetsize 2048"))},
    };
    for (const Bad& b : bad) {
        fs::path path = WorkFolder() / b.name;
        WriteFile(path, b.bytes);
        MpegImportMonitor monitor;
        MpegFileFacts facts;
        EXPECT_FALSE(MpegAnalyseFile(path.string(), facts, monitor)) << b.name;
    }
    MpegImportMonitor monitor;
    MpegFileFacts facts;
    EXPECT_FALSE(MpegAnalyseFile((WorkFolder() / "missing").string(), facts, monitor));
}

// The last read of a file is short: only its own bytes are walked, never what
// the previous read left in the block (here a packet header of 65535 bytes
// inside the payload of the pack before, which would pass for a pack longer
// than 2048 bytes).
TEST(MpegFile, CountsOnlyTheBytesOfTheLastRead) {
    std::vector<uint8_t> payload(2048 - 12 - 6, 0x11);
    const uint8_t fake[] = {0, 0, 1, 0xE0, 0xFF, 0xFF};
    std::copy(std::begin(fake), std::end(fake), payload.begin() + 200);
    std::vector<uint8_t> second = Cat({Pack(), {0, 0, 1, 0xE0, uint8_t(payload.size() >> 8), uint8_t(payload.size())}});
    second.insert(second.end(), payload.begin(), payload.end());
    const std::vector<uint8_t> first = Cat({Pack(), Packet(0xE0, 2048 - 12 - 6)});
    const std::vector<uint8_t> last = Cat({Pack(), Packet(0xE0, 82)});
    fs::path path = WorkFolder() / "short-last.mpg";
    WriteFile(path, Cat({first, second, last}));

    int handle = OpenFileHandle(path.string(), fmOpenRead | fmShareDenyNone);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(MpegDetectSectorSize(handle, 0), 2048);
    int sectorSize = 2048;
    int64_t count = 0;
    MpegImportMonitor monitor;
    EXPECT_TRUE(MpegCountSectors(handle, 0, sectorSize, count, monitor));
    EXPECT_EQ(sectorSize, 2048);
    EXPECT_EQ(count, 3);
    ::close(handle);
}

// A monitor that cancels after a number of polls and counts the gauge.
class CountingMonitor : public MpegImportMonitor {
public:
    explicit CountingMonitor(int pollsBeforeCancel) : left_(pollsBeforeCancel) {}
    void GaugeRange(int64_t maximum) override { maximum_ = maximum; }
    bool Cancelled() override {
        if (left_ > 0) --left_;
        return left_ == 0;
    }
    int64_t maximum_ = 0;

private:
    int left_;
};

// ---- rows -----------------------------------------------------------------------------

struct RowCase {
    const char* name;
    VideoDiscProgram program;
    const char* target;
    const char* frameSize;
    const char* rate;
    int standard;
};
void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

class MpegRowTest : public ::testing::TestWithParam<RowCase> {};

TEST_P(MpegRowTest, AppendsTheRowAndTotals) {
    const RowCase& c = GetParam();
    fs::path path = MakeTargetClip(c.target);
    MpegTrackList list;
    list.rows.resize(2);
    list.sectorTotal = 10;
    list.fileCount = 2;
    MpegImportMonitor monitor;
    ASSERT_TRUE(AddMpegTrack(c.program, list, path.string(), monitor));
    ASSERT_EQ(list.rows.size(), 3u);
    const MpegAnalysis& row = list.rows.back();
    const int64_t n = Per2324(int64_t(fs::file_size(path)));
    EXPECT_EQ(row.caption, "3");
    EXPECT_TRUE(row.checked);
    EXPECT_EQ(row.imageIndex, -1);
    EXPECT_EQ(list.sectorTotal, 10 + n);
    EXPECT_EQ(list.fileCount, 3);
    char size[32];
    std::snprintf(size, sizeof size, "%.2fMB", double(n) * 2048 / 1048576);
    // A half-second clip plays 00:00; Reelmaster keeps the frames in Data.
    std::vector<std::string> expected = {path.string(), "00:00", size, c.frameSize, c.rate,
                                         std::to_string(c.standard), std::to_string(n), "0", "2324"};
    EXPECT_EQ(MpegAnalysisTexts(row), expected);
    const PlayingTime time = UnpackPlayingTime(row.data);
    if (c.program == VideoDiscProgram::Reelmaster) {
        EXPECT_EQ(time.minutes, 0);
        EXPECT_EQ(time.seconds, 0);
        EXPECT_NEAR(time.frames, 39, 2);  // about 0.52 s
    } else {
        EXPECT_EQ(row.data, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, MpegRowTest,
    ::testing::Values(
        RowCase{"ReelbasicPal", VideoDiscProgram::Reelbasic, "pal-vcd", "352 x 288 MPEG-1 (PAL)", "25.00Hz", 1},
        RowCase{"ReelbasicNtsc", VideoDiscProgram::Reelbasic, "ntsc-vcd", "352 x 240 MPEG-1 (NTSC)", "29.97Hz", 0},
        RowCase{"ReelmasterVcdSize", VideoDiscProgram::Reelmaster, "pal-vcd", "352 x 288 MPEG-1", "25.00Hz", 2},
        RowCase{"ReelmasterPal", VideoDiscProgram::Reelmaster, "pal-svcd", "480 x 576 MPEG-2 (PAL)", "25.00Hz", 1},
        RowCase{"ReelbasicSvcdSize", VideoDiscProgram::Reelbasic, "pal-svcd", "480 x 576 MPEG-2", "25.00Hz", 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MpegRow, TextsOfUnusualFacts) {
    struct Case {
        MpegFileFacts facts;
        int64_t lengthMs;
        const char* duration;
        const char* frameSize;
        const char* rate;
        uint32_t data;
    };
    const Case cases[] = {
        // no player length: the time from the sectors, Data 0
        {{0, 2324, 75 * 125, 480, 480, 1, Mpeg2}, -1, "02:05", "480 x 480 MPEG-2 (NTSC)", "23.98Hz", 0},
        // an unknown version and rate code
        {{0, 2324, 10, 720, 576, 0, MpegUnknown}, 1000, "00:01", "720 x 576", "", 0x00000100},
        {{0, 2324, 10, 480, 576, 9, Mpeg1}, 61500, "01:01", "480 x 576 MPEG-1 (PAL)", "", 0x00010125},
        // times past 99:59:74 stop there
        {{0, 2324, 10, 480, 576, 8, Mpeg1}, 200LL * 60 * 1000, "99:59", "480 x 576 MPEG-1 (PAL)", "60.00Hz",
         0x00633B4A},
        {{0, 2324, 75LL * 60 * 150, 480, 576, 7, Mpeg1}, -1, "99:59", "480 x 576 MPEG-1 (PAL)", "59.94Hz", 0},
    };
    for (const Case& c : cases) {
        MpegAnalysis row = MakeMpegAnalysis(VideoDiscProgram::Reelmaster, "/x.mpg", c.facts, c.lengthMs);
        EXPECT_EQ(row.duration, c.duration);
        EXPECT_EQ(row.frameSize, c.frameSize);
        EXPECT_EQ(row.pictureRate, c.rate);
        EXPECT_EQ(row.data, c.data);
    }
}

TEST(MpegRow, InvalidFileIsReportedAndCancelledImportIsNot) {
    ScopedMessageBoxRecorder boxes;
    fs::path path = WorkFolder() / "not-mpeg.txt";
    WriteFile(path, std::vector<uint8_t>(5000, 'x'));
    MpegTrackList list;
    MpegImportMonitor monitor;
    EXPECT_FALSE(AddMpegTrack(VideoDiscProgram::Reelbasic, list, path.string(), monitor));
    ASSERT_EQ(boxes->shown().size(), 1u);
    EXPECT_EQ(boxes->shown()[0].text, path.string() + "\n\n" + GetMessageText(196));
    EXPECT_EQ(boxes->shown()[0].title, GetMessageText(1));
    EXPECT_EQ(boxes->shown()[0].flags, unsigned(MB_OK | MB_ICONSTOP));
    EXPECT_TRUE(list.rows.empty());

    // Cancelled while counting a good file: no row and no box.
    boxes->clear();
    CountingMonitor cancelling(2);
    EXPECT_FALSE(AddMpegTrack(VideoDiscProgram::Reelbasic, list, MakeTargetClip("pal-vcd").string(), cancelling));
    EXPECT_TRUE(boxes->shown().empty());
    EXPECT_TRUE(list.rows.empty());
    EXPECT_EQ(list.fileCount, 0);
    EXPECT_EQ(cancelling.maximum_, int64_t(fs::file_size(MakeTargetClip("pal-vcd"))));
}

TEST(MpegFile, MediaLengthRefusesNonFiles) {
    EXPECT_EQ(MediaLength((WorkFolder() / "missing.mpg").string()), -1);
    // A name that looks like a protocol is still a file name.
    EXPECT_EQ(MediaLength("concat:" + MakeTargetClip("pal-vcd").string()), -1);
}

}  // namespace
