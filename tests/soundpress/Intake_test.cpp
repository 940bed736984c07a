// The WAV parser, the MP3 probe and the probing order of a new track-list row,
// on byte-built files and on fixtures made by sox, ffmpeg, lame and oggenc and
// measured by soxi and ffprobe.
#include "Mp3Probe.h"
#include "SoundFixtures.h"
#include "Soundpress_intake.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace soundtest;

namespace {

const ::testing::Environment* const gEnvironment = ::testing::AddGlobalTestEnvironment(new CatalogueEnvironment);

// A RIFF/WAVE file from chunks; the RIFF size is whatever the chunks make.
struct Chunk {
    std::string id;
    Bytes body;
    // UINT32_MAX is the mark for "not given", so a case that wants an absurd size has to pick
    // another value, as 0xFFFFFFF0 does below.
    uint32_t declaredSize = UINT32_MAX;  // the body's size unless given
};

// The fields follow the order of the WAV format block: tag, channels, rate, bytes per second,
// block align, bits. Two 16-bit channels at 44100 Hz give an align of 4 and 176400 bytes per
// second, so the block agrees with itself until a case patches it. A size above 16 appends zero
// bytes; one below 16 would cut fields off.
Bytes FmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, size_t size = 16) {
    Bytes b;
    uint16_t align = uint16_t(channels * bits / 8);
    AppendLe(b, tag, 2);
    AppendLe(b, channels, 2);
    AppendLe(b, rate, 4);
    AppendLe(b, rate * align, 4);
    AppendLe(b, align, 2);
    AppendLe(b, bits, 2);
    b.resize(size, 0);
    return b;
}

Bytes Wave(const std::vector<Chunk>& chunks) {
    Bytes b;
    Append(b, "RIFF");
    // Placeholder for the RIFF size, patched below once the total is known.
    AppendLe(b, 0, 4);
    Append(b, "WAVE");
    for (const Chunk& c : chunks) {
        Append(b, c.id);
        AppendLe(b, c.declaredSize == UINT32_MAX ? uint32_t(c.body.size()) : c.declaredSize, 4);
        b.insert(b.end(), c.body.begin(), c.body.end());
        // RIFF chunks start at even offsets. The pad byte is not counted in the chunk's own size,
        // so a reader has to skip it separately.
        if (c.body.size() & 1) b.push_back(0);
    }
    // The RIFF size leaves out the "RIFF" id and the size field itself, hence 8 less than the
    // file.
    uint32_t riff = uint32_t(b.size() - 8);
    for (int i = 0; i < 4; ++i) b[4 + i] = uint8_t(riff >> (8 * i));
    return b;
}

struct WaveCase {
    const char* name;
    Bytes bytes;
    // When false, offset and length are not compared, and the two numbers below stay 0.
    bool accepted;
    uint32_t dataOffset;
    uint32_t dataLength;
};

std::vector<WaveCase> WaveCases() {
    const Bytes cd = FmtBody(1, 2, 44100, 16);
    // One minute is 2352 * 75 * 60 = 10,584,000 bytes. The extra byte makes the length odd, so
    // Wave pads the file and the parser must still report 10,584,001.
    const Bytes oneMinute(2352 * 75 * 60 + 1, 0);
    Bytes list(27, 'x');
    std::vector<WaveCase> cases;
    // Offset 44 is 12 bytes of RIFF head, 8 + 16 of fmt chunk and 8 of data chunk head.
    cases.push_back({"plain", Wave({{"fmt ", cd}, {"data", Bytes(100, 1)}}), true, 44, 100});
    // The fmt chunk ends at 36; the LIST head takes 8, its 27 bytes and their pad 28, the data
    // head 8, so the data begins at 80. A walk that forgot the pad would look for the next id one
    // byte early.
    cases.push_back({"odd LIST chunk and its pad byte", Wave({{"fmt ", cd}, {"LIST", list}, {"data", Bytes(8, 1)}}),
                     true, 36 + 8 + 28 + 8, 8});
    cases.push_back({"fmt of 18 bytes", Wave({{"fmt ", FmtBody(1, 2, 44100, 16, 18)}, {"data", Bytes(4, 1)}}), true,
                     46, 4});
    cases.push_back({"fmt of 40 bytes", Wave({{"fmt ", FmtBody(1, 1, 48000, 16, 40)}, {"data", Bytes(4, 1)}}), true,
                     68, 4});
    cases.push_back({"upper and mixed case ids", Wave({{"FMT ", cd}, {"DaTa", Bytes(4, 1)}}), true, 44, 4});
    cases.push_back({"one minute and a byte", Wave({{"fmt ", cd}, {"data", oneMinute}}), true, 44,
                     uint32_t(oneMinute.size())});
    // Only 10 bytes follow the data head, so the declared million is cut to what the file holds
    // and the file is still accepted.
    cases.push_back({"data length clamped to the file", Wave({{"fmt ", cd}, {"data", Bytes(10, 1), 1000000}}), true,
                     44, 10});
    cases.push_back({"compressed format (tag 2)", Wave({{"fmt ", FmtBody(2, 2, 44100, 16)}, {"data", Bytes(4, 1)}}),
                     false, 0, 0});
    cases.push_back({"format tag 0", Wave({{"fmt ", FmtBody(0, 2, 44100, 16)}, {"data", Bytes(4, 1)}}), false, 0, 0});
    cases.push_back({"24-bit", Wave({{"fmt ", FmtBody(1, 2, 44100, 24)}, {"data", Bytes(6, 1)}}), false, 0, 0});
    cases.push_back({"three channels", Wave({{"fmt ", FmtBody(1, 3, 44100, 16)}, {"data", Bytes(6, 1)}}), false, 0, 0});
    cases.push_back({"zero sample rate", Wave({{"fmt ", FmtBody(1, 2, 0, 16)}, {"data", Bytes(4, 1)}}), false, 0, 0});
    Bytes badAlign = FmtBody(1, 2, 44100, 16);
    // Byte 12 is the low byte of the block align, after tag (2), channels (2), rate (4) and byte
    // rate (4). It becomes 2 where two 16-bit channels need 4.
    badAlign[12] = 2;
    cases.push_back({"block align disagreeing with the sample size", Wave({{"fmt ", badAlign}, {"data", Bytes(4, 1)}}),
                     false, 0, 0});
    cases.push_back({"data before fmt", Wave({{"data", Bytes(4, 1)}, {"fmt ", cd}}), false, 0, 0});
    cases.push_back({"no fmt at all", Wave({{"data", Bytes(4, 1)}}), false, 0, 0});
    cases.push_back({"fmt shorter than 16 bytes", Wave({{"fmt ", Bytes(cd.begin(), cd.begin() + 12)}, {"data", {}}}),
                     false, 0, 0});
    cases.push_back({"no data chunk", Wave({{"fmt ", cd}, {"LIST", list}}), false, 0, 0});
    // The junk body starts at 44; adding 0xFFFFFFF0 to that in 32 bits would wrap to 28, back
    // inside the file, instead of running past its end.
    cases.push_back({"chunk size past the end", Wave({{"fmt ", cd}, {"junk", Bytes(2, 0), 0xFFFFFFF0u}}), false, 0, 0});
    Bytes rifx = Wave({{"fmt ", cd}, {"data", Bytes(4, 1)}});
    rifx[3] = 'X';
    cases.push_back({"not RIFF", rifx, false, 0, 0});
    cases.push_back({"truncated head", Bytes{'R', 'I', 'F', 'F', 0, 0}, false, 0, 0});
    Bytes lower = Wave({{"fmt ", cd}, {"data", Bytes(4, 1)}});
    std::copy_n("riff", 4, lower.begin());
    std::copy_n("wave", 4, lower.begin() + 8);
    cases.push_back({"riff and wave in lower case", lower, true, 44, 4});
    return cases;
}

TEST(WaveHeader, ChunkWalkAcceptsAndRefusesAsItShould) {
    for (const WaveCase& c : WaveCases()) {
        SCOPED_TRACE(c.name);
        // One file name serves every case, because WriteBytes truncates what the previous case
        // left.
        const std::string path = Scratch("case.wav");
        WriteBytes(path, c.bytes);
        PcmFormat format;
        uint32_t offset = 0, length = 0;
        ASSERT_EQ(ParseWaveHeader(path, format, offset, length), c.accepted);
        if (!c.accepted) continue;
        EXPECT_EQ(offset, c.dataOffset);
        EXPECT_EQ(length, c.dataLength);
    }
    PcmFormat format;
    uint32_t offset = 0, length = 0;
    EXPECT_FALSE(ParseWaveHeader(Scratch("missing.wav"), format, offset, length));
}

// A CD frame is 1/75 second, so the divisor is bytes per second / 75 in whole numbers: 176400
// gives 2352, 192000 gives 2560. A rate of 74 gives 0, and the answer must then be 0 frames. 32000
// gives 426, and 4294967295 / 426 is 10082082, a byte count that would not fit a signed 32-bit
// integer.
TEST(WaveHeader, BytesToFramesIsWholeCdFramesAndNeverDividesByZero) {
    struct Case {
        PcmFormat format;
        int64_t bytes;
        int frames;
    } cases[] = {
        {{1, 2, 44100, 176400, 4, 16}, 2352LL * 75 * 60, 4500},
        {{1, 2, 44100, 176400, 4, 16}, 2352LL * 75 * 60 + 1, 4500},
        {{1, 2, 44100, 176400, 4, 16}, 2351, 0},
        {{1, 2, 48000, 192000, 4, 16}, 2560LL * 10, 10},
        {{1, 1, 44100, 44100, 1, 8}, 588LL * 3 + 587, 3},
        {{1, 1, 74, 74, 1, 8}, 100000, 0},              // below one byte a frame
        {{1, 2, 8000, 32000, 4, 16}, 0xFFFFFFFFLL, 10082082},  // 4 GiB of sound in 64 bits
    };
    for (const Case& c : cases) EXPECT_EQ(BytesToFrames(c.format, c.bytes), c.frames) << c.bytes;
}

// soxi's sample count as whole CD frames.
int SoxiFrames(const std::string& path) {
    // std::stol throws when soxi prints nothing, so a missing tool or file fails the test rather
    // than giving a length of 0.
    long samples = std::stol(RunTool({"soxi", "-s", path}));
    long rate = std::stol(RunTool({"soxi", "-r", path}));
    // Multiplying before dividing keeps the fraction of a second: 1345491 samples at 22050 Hz are
    // 4576 frames, where whole seconds alone would give 4575.
    return int(samples * 75 / rate);
}

TEST(WaveHeader, SoxFixturesGiveSoxisLengthAndFormat) {
    struct Case {
        const char* name;
        std::vector<std::string> format;
        const char* seconds;
        const char* rate;
        const char* bits;
        const char* channels;
    } cases[] = {
        {"cd.wav", {"-r", "44100", "-c", "2", "-b", "16"}, "2.5", "44.100", "16", "Stereo"},
        {"dat.wav", {"-r", "48000", "-c", "2", "-b", "16"}, "1.37", "48.000", "16", "Stereo"},
        {"mono.wav", {"-r", "44100", "-c", "1", "-b", "16"}, "0.9", "44.100", "16", "Mono"},
        {"eight.wav", {"-r", "22050", "-c", "1", "-b", "8"}, "61.02", "22.050", "8", "Mono"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Scratch(c.name);
        // The options placed between -n (no input file) and the path describe the output file, so
        // they decide the format the probe has to report.
        std::vector<std::string> args = {"sox", "-n"};
        args.insert(args.end(), c.format.begin(), c.format.end());
        args.insert(args.end(), {path, "synth", c.seconds, "sine", "440"});
        MakeWith(args);
        SoundFileRow row;
        ASSERT_TRUE(ProbeSoundFile(path, row));
        // Files the WAV parser accepts are kind "1"; the MP3 and media library rows further down
        // are kind "2".
        EXPECT_EQ(row.kind, "1");
        EXPECT_EQ(row.totalFrames, SoxiFrames(path));
        EXPECT_EQ(row.rate, c.rate);
        EXPECT_EQ(row.bits, c.bits);
        EXPECT_EQ(row.channels, c.channels);
        EXPECT_EQ(row.path, path);
        EXPECT_EQ(row.tip, "");
    }
    SoundFileRow row;
    // Reads the file made by the last case above, so it has to come after the loop. 4576 frames
    // are 61 * 75 + 1, that is one minute, one second and one frame.
    ASSERT_TRUE(ProbeSoundFile(Scratch("eight.wav"), row));
    EXPECT_EQ(row.length, "01:01:01");  // 61.02 s: 4576 frames
}

// ffprobe's duration in milliseconds, rounded down, as the probe splits it.
std::string FfprobeLength(const std::string& path) {
    double seconds = std::stod(
        RunTool({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path}));
    // The small addend keeps a product that lands just under a whole millisecond from being
    // rounded down to the one before.
    unsigned ms = unsigned(std::floor(seconds * 1000 + 1e-6));
    char text[16];
    // The milliseconds left over become frames: 4300 ms is 4 seconds and 300 * 75 / 1000 = 22
    // frames, printed as 00:04:22.
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", ms / 60000, ms / 1000 % 60, ms % 1000 * 75 / 1000);
    return text;
}

// The encoders run once for the whole suite. The WAV sources stay in the scratch folder because
// source.wav is also an input the MP3 probe must refuse.
class Mp3Fixtures : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        MakeWith({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", Scratch("source.wav"), "synth", "4.3", "pinknoise"});
        MakeWith({"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", Scratch("source48.wav"), "synth", "2.2", "sine", "300-900"});
        MakeWith({"lame", "--quiet", "-b", "128", Scratch("source.wav"), Scratch("cbr.mp3")});
        MakeWith({"lame", "--quiet", "-V", "2", Scratch("source.wav"), Scratch("vbr.mp3")});
        MakeWith({"lame", "--quiet", "-V", "5", "-m", "m", Scratch("source48.wav"), Scratch("vbr48.mp3")});
        MakeWith({"oggenc", "-Q", "-o", Scratch("sound.ogg"), Scratch("source.wav")});
        // A WAV container around compressed sound: the header walk refuses its format tag, which
        // leaves it to the media library.
        MakeWith({"ffmpeg", "-v", "error", "-y", "-i", Scratch("source.wav"), "-c:a", "adpcm_ms", Scratch("adpcm.wav")});
    }
};

TEST_F(Mp3Fixtures, LengthAndFormatMatchFfprobe) {
    struct Case {
        const char* name;
        int channels;
        int rate;
    } cases[] = {{"cbr.mp3", 2, 44100}, {"vbr.mp3", 2, 44100}, {"vbr48.mp3", 1, 48000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Scratch(c.name);
        int channels = 0, rate = 0, bytesPerSecond = 0, bytesPerSample = 0, bits = 0, m = 0, s = 0, f = 0;
        ASSERT_TRUE(GetMp3Info(path, &channels, &rate, &bytesPerSecond, &bytesPerSample, &bits, &m, &s, &f));
        EXPECT_EQ(channels, c.channels);
        EXPECT_EQ(rate, c.rate);
        EXPECT_EQ(bits, 16);
        EXPECT_EQ(bytesPerSample, 2);
        // The figure describes the decoded 16-bit sound, not the MP3 bit rate: 44100 * 2 * 2 =
        // 176400 for the stereo files.
        EXPECT_EQ(bytesPerSecond, c.rate * 2 * c.channels);
        char text[16];
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", m, s, f);
        EXPECT_EQ(text, FfprobeLength(path));
        // Each output is optional; with none wanted the call still tells whether the file is an
        // MP3.
        EXPECT_TRUE(GetMp3Info(path, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    }
}

TEST_F(Mp3Fixtures, ProbeRefusesEverythingButMpegAudio) {
    Bytes junk(20000);
    // A fixed formula instead of random numbers, so a failure can be repeated with the same bytes.
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = uint8_t(i * 7919 >> 3);
    WriteBytes(Scratch("junk.mp3"), junk);
    // Sync words scattered in junk must not be taken for a stream.
    Bytes syncs(20000, 0);
    for (size_t i = 0; i + 3 < syncs.size(); i += 997) syncs[i] = 0xFF, syncs[i + 1] = 0xFB, syncs[i + 2] = 0x90;
    WriteBytes(Scratch("syncs.mp3"), syncs);
    WriteBytes(Scratch("empty.mp3"), {});
    for (const char* name : {"source.wav", "sound.ogg", "adpcm.wav", "junk.mp3", "syncs.mp3", "empty.mp3", "absent.mp3"}) {
        SCOPED_TRACE(name);
        // Values no real length can have, so that a write by a refusing probe shows.
        int m = -1, s = -1, f = -1;
        // ProbeMp3Length reports success as 0, the reverse of GetMp3Info's true.
        EXPECT_NE(ProbeMp3Length(Scratch(name), m, s, f), 0);
        EXPECT_EQ(m, -1);  // the outs are untouched
        EXPECT_FALSE(GetMp3Info(Scratch(name), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    }
}

TEST_F(Mp3Fixtures, ProbingOrderAndRefusal) {
    SoundFileRow row;
    ASSERT_TRUE(ProbeSoundFile(Scratch("vbr.mp3"), row));
    EXPECT_EQ(row.kind, "2");
    EXPECT_EQ(row.length, FfprobeLength(Scratch("vbr.mp3")));
    EXPECT_EQ(row.rate, "44.100");

    // Without the media library the compressed WAV and the Ogg file are refused.
    EXPECT_FALSE(ProbeSoundFile(Scratch("adpcm.wav"), row));
    EXPECT_FALSE(ProbeSoundFile(Scratch("sound.ogg"), row));
    EXPECT_EQ(RefusedFileText("/x/a.ogg"), "/x/a.ogg\n\nInvalid WAV file or can't convert to CD quality!");

    // The media library is asked only after the parser and the MP3 probe refused.
    std::vector<std::string> asked;
    // The hook outlives this statement and holds a reference to `asked`, so it must be replaced
    // before the test returns.
    SetSoundFileInfoProbe([&](const std::string& path, SoundFileFacts& facts) {
        asked.push_back(path);
        // The last three values are minutes, seconds and frames, which is why the row reads
        // 00:04:22.
        facts = {2, 44100, 16, 0, 4, 22};
        return true;
    });
    ASSERT_TRUE(ProbeSoundFile(Scratch("adpcm.wav"), row));
    EXPECT_EQ(row.kind, "2");
    EXPECT_EQ(row.length, "00:04:22");
    ASSERT_TRUE(ProbeSoundFile(Scratch("vbr.mp3"), row));
    // Still a single entry: the MP3 was accepted by its own probe and never reached the hook.
    EXPECT_EQ(asked, std::vector<std::string>{Scratch("adpcm.wav")});

    // A track below one frame is refused, whichever probe measured it.
    SetSoundFileInfoProbe([](const std::string&, SoundFileFacts& facts) {
        facts = {2, 44100, 16, 0, 0, 0};
        return true;
    });
    EXPECT_FALSE(ProbeSoundFile(Scratch("sound.ogg"), row));
    SetSoundFileInfoProbe(nullptr);
    // One byte short of a 2352-byte frame. Wave's pad byte brings the file up to a full frame's
    // worth, so this also shows that the pad is not counted as sound.
    WriteBytes(Scratch("short.wav"), Wave({{"fmt ", FmtBody(1, 2, 44100, 16)}, {"data", Bytes(2351, 0)}}));
    EXPECT_FALSE(ProbeSoundFile(Scratch("short.wav"), row));
}

}  // namespace
