/*
 * Checks WAV reading and writing against outside decoders: sox for most codecs, ffmpeg for MPEG
 * layer 3, and hand-built byte layouts where no tool would write such a file. A reading test puts
 * a file at a test path, opens it into a WavFile, pulls frames through LoadAll or single loads,
 * compares bytes or 16-bit samples with the reference, then closes. A writing test runs create,
 * save and close in that order before sox looks at the result. The WavFile carries the stream
 * state between calls, while errors are kept outside it and read through the Mon functions.
 * Several tests end by checking that file and memory handle counts are back to zero.
 */
#include "FF_WAV.h"

#include "Errors.h"
#include "SoundTestUtil.h"

#include <sys/stat.h>

#include <algorithm>

using namespace pelta;

namespace {

class WavTest : public PeltaTest {
protected:
    // Every frame of an open file, loaded in steps with the continue flag.
    static std::vector<uint8_t> LoadAll(WavFile& f, int32_t step = 1000) {
        // The loop stops at the first load of zero frames, the reader's sign of the end. The start
        // passed in is the sum of the frames already delivered, so a short load, such as the last
        // one, keeps the sequence unbroken. The cap of 100000 rounds turns a reader that never
        // reports its end into a failed comparison instead of a hang.
        std::vector<uint8_t> all;
        SndRec s;
        int32_t pos = 0;
        for (int i = 0; i < 100000; ++i) {
            WAVLoad(f, s, pos, kWavContinue, step);
            if (s.frames == 0) break;
            std::vector<uint8_t> b = SoundBytes(s);
            all.insert(all.end(), b.begin(), b.end());
            pos += s.frames;
        }
        SndFree(s);
        return all;
    }

    // What sox decodes the file to, as raw samples.
    std::vector<uint8_t> SoxRaw(const std::string& file, const std::string& options) {
        // The -D switch turns off sox's dither. Without it, noise would be added when the bit
        // depth is reduced, and an exact byte comparison could fail.
        std::string raw = file + ".raw";
        ToolResult r = RunTool("sox -D '" + file + "' -t raw " + options + " '" + raw + "'");
        EXPECT_EQ(r.status, 0) << r.output;
        return ReadBytes(raw);
    }

    // Makes a sweep from 200 to 4000 Hz with no input file, 3 dB below full scale. The length in
    // frames is rate times seconds, so 22050 Hz for 0.2 seconds gives 4410.
    std::string Sox(const std::string& name, int rate, int channels, const std::string& encoding,
                    double seconds = 0.2) {
        std::string file = Path(name);
        ToolResult r = RunTool("sox -D -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " " +
                               encoding + " '" + file + "' synth " + std::to_string(seconds) +
                               " sine 200-4000 gain -3");
        EXPECT_EQ(r.status, 0) << r.output;
        return file;
    }

    // The outcome of opening a file: "none" or the exception text, with the
    // recorded error.
    struct Opened {
        std::string outcome;
        int32_t group, code;
    };
    // The group and code are read after the exception has been caught, so callers can check both
    // what was thrown and what was recorded by the same failure.
    Opened TryOpen(WavFile& f, const std::string& file) {
        Opened o;
        o.outcome = CatchAtExport([&] { WAVOpen(f, file); });
        o.group = MonGetErrorGroup();
        o.code = MonGetErrorCode();
        return o;
    }
};

struct SoxCase {
    const char* label;
    int rate, channels;
    const char* encoding;  // sox's options for the file
    uint16_t fileTag;
    uint16_t decodedBits;
    const char* rawOptions;  // sox's options for the decoded reference
    // Per 16-bit sample. sox's ADPCM decoders round their steps differently
    // from the reference algorithm; the difference stays within a few steps.
    int tolerance;
    // Block codecs store whole blocks, so the last one may hold frames beyond the end of the
    // original sound. Such cases accept a longer result within one block.
    bool exactLength;        // else: whole blocks, at least sox's length
};
void PrintTo(const SoxCase& c, std::ostream* os) { *os << c.label; }

// The raw options of each row must give the same sample width as decodedBits, because the
// references are compared byte by byte or as 16-bit samples. Rows with a tolerance above 0 must
// decode to 16 bits, since the tolerant comparison reads two bytes per sample. The float row
// allows a difference of 1 for rounding to 16 bits.
const SoxCase kSoxCases[] = {
    {"u8_mono_8000", 8000, 1, "-b 8 -e unsigned-integer", 1, 8, "-b 8 -e unsigned-integer", 0, true},
    {"s16_stereo_22050", 22050, 2, "-b 16 -e signed-integer", 1, 16, "-b 16 -e signed-integer", 0, true},
    {"s24_stereo_44100", 44100, 2, "-b 24 -e signed-integer", kWaveTagExtensible, 24, "-b 24 -e signed-integer", 0,
     true},
    {"s16_6ch_48000", 48000, 6, "-b 16 -e signed-integer", kWaveTagExtensible, 16, "-b 16 -e signed-integer", 0,
     true},
    {"f32_mono_48000", 48000, 1, "-b 32 -e floating-point", kWaveTagFloat, 16, "-b 16 -e signed-integer", 1, true},
    {"ima_stereo_22050", 22050, 2, "-e ima-adpcm", kWaveTagImaAdpcm, 16, "-b 16 -e signed-integer", 32, false},
    {"ima_mono_11025", 11025, 1, "-e ima-adpcm", kWaveTagImaAdpcm, 16, "-b 16 -e signed-integer", 32, false},
    {"mulaw_mono_11025", 11025, 1, "-e mu-law", kWaveTagMuLaw, 16, "-b 16 -e signed-integer", 0, true},
    {"alaw_stereo_8000", 8000, 2, "-e a-law", kWaveTagALaw, 16, "-b 16 -e signed-integer", 0, true},
    {"msadpcm_mono_16000", 16000, 1, "-e ms-adpcm", kWaveTagMsAdpcm, 16, "-b 16 -e signed-integer", 64, false},
    {"gsm_mono_8000", 8000, 1, "-e gsm-full-rate", kWaveTagGsm610, 16, "-b 16 -e signed-integer", 0, false},
};

class WavSoxTest : public WavTest, public testing::WithParamInterface<SoxCase> {};

// Files made by sox load with the format and the samples sox itself decodes.
TEST_P(WavSoxTest, LoadsWhatSoxDecodes) {
    const SoxCase& c = GetParam();
    std::string file = Sox(std::string(c.label) + ".wav", c.rate, c.channels, c.encoding);
    std::vector<uint8_t> ref = SoxRaw(file, c.rawOptions);
    ASSERT_FALSE(ref.empty());

    WavFile f;
    WAVOpen(f, file);
    ASSERT_TRUE(MonNoError()) << MonLastErrorText();
    ASSERT_NE(f.readable, 0);
    // The stored format is parsed from the bytes kept by the stream, so this checks the tag in the
    // file, while the checks on d below concern what the loads deliver.
    WaveFormat stored = WaveFormatFromBytes(f.stream.sourceFormat.get(), f.stream.sourceFormatSize);
    EXPECT_EQ(stored.formatTag, c.fileTag);
    const WaveFormat& d = f.stream.decoded;
    EXPECT_EQ(d.formatTag, kWaveTagPcm);
    EXPECT_EQ(d.samplesPerSec, uint32_t(c.rate));
    EXPECT_EQ(d.channels, c.channels);
    EXPECT_EQ(d.bitsPerSample, c.decodedBits);
    // One frame holds a sample for each channel: 24-bit stereo gives 2 * 24 / 8 = 6 bytes.
    EXPECT_EQ(d.blockAlign, c.channels * c.decodedBits / 8);

    int64_t refFrames = int64_t(ref.size()) / d.blockAlign;
    // The ratio counts decoded frames per stored block and may be fractional, so it is rounded up
    // to give the largest allowed excess. With 320-frame blocks and a reference of 1600 frames,
    // totals from 1600 to 1919 pass.
    int64_t blockFrames = int64_t(std::ceil(f.stream.ratio));
    if (c.exactLength) {
        EXPECT_EQ(f.stream.totalFrames, refFrames);
    } else {
        EXPECT_TRUE(f.stream.totalFrames >= refFrames && f.stream.totalFrames < refFrames + blockFrames)
            << f.stream.totalFrames << " frames for sox's " << refFrames;
    }

    std::vector<uint8_t> all = LoadAll(f);
    EXPECT_EQ(int64_t(all.size()) / d.blockAlign, f.stream.totalFrames);
    // This has to stop the test on failure: both comparisons below run over the length of ref and
    // would read past the end of a shorter result.
    ASSERT_GE(all.size(), ref.size());
    if (c.tolerance == 0) {
        EXPECT_TRUE(std::equal(ref.begin(), ref.end(), all.begin()));
    } else {
        int worst = 0;
        // Steps through byte pairs and keeps the largest difference, so a failure reports how far
        // off the worst sample is.
        for (size_t i = 0; i + 1 < ref.size(); i += 2) worst = std::max(worst, std::abs(Le16(&ref[i]) - Le16(&all[i])));
        EXPECT_LE(worst, c.tolerance);
    }
    WAVClose(f);
    // Counted while f is still in scope, so it is the close that must release the file and the
    // memory, not the destructor.
    EXPECT_EQ(FileCount(), 0);
    EXPECT_EQ(MemHandleCount(), 0);
}

// The label becomes part of the test name, so it may hold only letters, digits and underscores,
// and must be unique in the table.
INSTANTIATE_TEST_SUITE_P(Sox, WavSoxTest, testing::ValuesIn(kSoxCases),
                         [](const testing::TestParamInfo<SoxCase>& i) { return std::string(i.param.label); });

// Loads from any frame, compressed files included, equal the frames of one
// sequential pass; a start beyond the end gives the last block.
TEST_F(WavTest, LoadFromAFrameLandsOnThatFrame) {
    struct Case {
        const char* label;
        int rate, channels;
        const char* encoding;
        double seconds = 0.2;
    } cases[] = {
        {"pcm.wav", 22050, 2, "-b 16 -e signed-integer"},
        {"ima.wav", 22050, 2, "-e ima-adpcm"},
        {"msadpcm.wav", 8000, 1, "-e ms-adpcm"},
        // GSM 6.10 blocks depend on the decoder state of the blocks before.
        {"gsm.wav", 8000, 1, "-e gsm-full-rate", 20.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string file = Sox(c.label, c.rate, c.channels, c.encoding, c.seconds);
        WavFile f;
        WAVOpen(f, file);
        ASSERT_TRUE(MonNoError());
        // The sequential pass is the reference for the random starts below. A step of 777 does not
        // divide evenly into 320-frame GSM blocks, so loads also begin and end inside blocks.
        std::vector<uint8_t> all = LoadAll(f, 777);
        int64_t align = f.stream.decoded.blockAlign;
        int32_t total = f.stream.totalFrames;
        ASSERT_EQ(int64_t(all.size()), total * align);
        int32_t block = int32_t(f.stream.ratio);
        // The starts cover both sides of the first block boundary, a point deep in the file and
        // one near its end. The closing 0 jumps back after the end was reached, which a decoder
        // with carried state must handle by starting again. The order therefore matters: each load
        // begins from the position the previous one left.
        for (int32_t start : {0, 1, 500, block - 1, block, block + 3, total / 2 + 17, total - 10, 0}) {
            SCOPED_TRACE(start);
            SndRec s;
            WAVLoad(f, s, start, 0, 300);
            // A load near the end is cut to what remains: of 4410 frames, a start at 4400 yields
            // 10, not 300.
            int32_t expect = std::min(300, total - start);
            ASSERT_EQ(s.frames, expect);
            EXPECT_TRUE(std::equal(all.begin() + start * align, all.begin() + (start + expect) * align,
                                   s.samples.get()));
            // The position must follow the frames delivered, not those asked for, or a continued
            // load after a short one would skip ahead.
            EXPECT_EQ(f.stream.position, start + expect);
            SndFree(s);
        }
        SndRec s;
        WAVLoad(f, s, total + 1000, 0, 100000);
        // With 500 blocks of 320 frames, the last block starts at 499 * 320 = 159680, and the load
        // returns the 320 frames from there although 100000 were requested.
        int32_t lastBlockStart = int32_t((f.stream.totalBlocks - 1) * f.stream.ratio);
        EXPECT_EQ(s.frames, total - lastBlockStart);
        EXPECT_TRUE(std::equal(all.begin() + lastBlockStart * align, all.end(), s.samples.get()));
        // The next load finds the end: no frames and no error.
        WAVLoad(f, s, f.stream.position, kWavContinue, 10);
        // Unlike the plain start beyond the end above, a continued load does not fall back to the
        // last block. LoadAll relies on this difference to finish.
        EXPECT_EQ(s.frames, 0);
        EXPECT_TRUE(MonNoError());
        SndFree(s);
        WAVClose(f);
    }
}

// Hand-made layouts: chunks before and between the ones read, odd sizes with
// their pad bytes, chunks after the sound.
TEST_F(WavTest, ChunksAroundTheSoundArePassedOver) {
    std::vector<uint8_t> mono16 = SinePcm16(301, 1, 8000);
    std::vector<uint8_t> odd8(301);
    // The values stay between 28 and 228, so the unsigned bytes never wrap.
    for (size_t i = 0; i < odd8.size(); ++i) odd8[i] = uint8_t(128 + 100 * std::sin(i * 0.1));
    // The last argument selects the 18-byte record with its extra size field; leaving it out gives
    // the 16-byte one. Both lengths have to be readable.
    std::vector<uint8_t> fmt16 = FmtRecord(1, 1, 8000, 16000, 2, 16, true);
    std::vector<uint8_t> fmt8 = FmtRecord(1, 1, 8000, 8000, 1, 8);
    // The inner INAM entry is itself 3 bytes long with a pad byte, and the whole LIST payload is
    // 16 bytes. A reader has to skip it by the outer size alone.
    RawChunk list{"LIST", {'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 3, 0, 0, 0, 'a', 'b', 0, 0}};
    // The bytes 45, 1 are little-endian for 45 + 256 = 301, the frame count of both test sounds.
    RawChunk fact{"fact", {45, 1, 0, 0}};
    // Three bytes need a pad byte after them; a reader that ignores it would look for the next
    // chunk header one byte too early.
    RawChunk oddJunk{"junk", {1, 2, 3}};

    struct Layout {
        const char* label;
        std::vector<RawChunk> chunks;
        // The sound without any pad byte: the 301-byte data chunk takes 302 bytes in the file, but
        // the extra one must not be loaded as a frame.
        std::vector<uint8_t> payload;
    } layouts[] = {
        {"list before fmt", {list, {"fmt ", fmt16}, {"data", mono16}}, mono16},
        {"fact and odd chunk before data", {{"fmt ", fmt16}, fact, oddJunk, {"data", mono16}}, mono16},
        {"odd data then a chunk after it", {{"fmt ", fmt8}, {"data", odd8}, list}, odd8},
        {"16-byte fmt, no byte rate", {{"fmt ", FmtRecord(1, 1, 8000, 0, 2, 16)}, {"data", mono16}}, mono16},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.label);
        std::string file = Path("layout.wav");
        WriteBytes(file, RiffFile(l.chunks));
        WavFile f;
        WAVOpen(f, file);
        ASSERT_TRUE(MonNoError()) << MonLastErrorText();
        EXPECT_EQ(f.stream.totalFrames, 301);
        // Steps of 100 give loads of 100, 100, 100 and 1 frames, so the short final load is
        // covered too.
        EXPECT_EQ(LoadAll(f, 100), l.payload);
        WAVClose(f);
    }
}

struct BadCase {
    const char* label;
    std::vector<uint8_t> bytes;
    int32_t group, code;  // 0, 0: the open ends quietly
};

// Each row starts from a good fmt and data chunk and spoils or drops something. A third value in a
// chunk is the size claimed in its header instead of the real one. The last two rows are well
// formed but describe a sound that cannot be decoded, which is not recorded as an error: the file
// just stays unreadable.
std::vector<BadCase> BadFiles() {
    std::vector<uint8_t> pcm = SinePcm16(100, 1, 8000);
    std::vector<uint8_t> fmt = FmtRecord(1, 1, 8000, 16000, 2, 16);
    RawChunk goodFmt{"fmt ", fmt}, goodData{"data", pcm};
    return {
        {"empty file", {}, 13, 1},
        {"only RIFF", {'R', 'I', 'F', 'F'}, 13, 1},
        {"not RIFF", RiffFile({goodFmt, goodData}, -1, "AVI "), 13, 1},
        {"no fmt", RiffFile({goodData}), 13, 1},
        {"no data", RiffFile({goodFmt}), 13, 1},
        {"data before fmt", RiffFile({goodData, goodFmt}), 13, 1},
        {"fmt shorter than 16", RiffFile({{"fmt ", std::vector<uint8_t>(fmt.begin(), fmt.begin() + 14)}, goodData}),
         13, 1},
        {"block align 0", RiffFile({{"fmt ", FmtRecord(1, 1, 8000, 16000, 0, 16)}, goodData}), 13, 1},
        {"absurd byte rate", RiffFile({{"fmt ", FmtRecord(1, 1, 8000, 0x7FFFFFF0, 2, 16)}, goodData}), 13, 1},
        {"huge fmt", RiffFile({{"fmt ", fmt, 0x100000}, goodData}), 13, 1},
        {"chunk past the end before data", RiffFile({goodFmt, {"LIST", {1, 2, 3, 4}, 5000}, goodData}), 13, 3},
        {"skipped chunk size 2^32-1", RiffFile({goodFmt, {"junk", {}, 0xFFFFFFFF}, goodData}), 13, 1},
        {"unknown compressed tag", RiffFile({{"fmt ", FmtRecord(0x1234, 1, 8000, 8000, 1, 8)}, goodData}), 0, 0},
        {"PCM of 0 channels", RiffFile({{"fmt ", FmtRecord(1, 0, 8000, 16000, 2, 16)}, goodData}), 0, 0},
    };
}

// Files whose sizes claim more than the file holds (cut short, or written to a
// pipe with 0xFFFFFFFF in both sizes) are read to the end of the file in whole
// frames, as sox reads them.
TEST_F(WavTest, SizesBeyondTheFileAreReadToItsEnd) {
    const std::vector<uint8_t> pcm = SinePcm16(400, 2, 8000);  // 1600 bytes, 4 a frame
    const RawChunk fmt{"fmt ", FmtRecord(1, 2, 8000, 32000, 4, 16)};
    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
        int32_t frames;
    } cases[] = {
        {"data cut after 150 frames", RiffFile({fmt, {"data", pcm}}), 150},
        {"data cut inside a frame", RiffFile({fmt, {"data", pcm}}), 150},
        {"written to a pipe", RiffFile({fmt, {"data", pcm, 0xFFFFFFFF}}, 0xFFFFFFFF), 400},
        {"data size 2^31", RiffFile({fmt, {"data", pcm, 0x80000000}}), 400},
        {"RIFF size 2^31", RiffFile({fmt, {"data", pcm}}, 0x80000000), 400},
    };
    // 44 bytes come before the sound: the RIFF header, the fmt header with its 16-byte record, and
    // the data header.
    const size_t header = 12 + 8 + 16 + 8;
    cases[0].bytes.resize(header + 150 * 4);
    // Cuts the file at 647 bytes, leaving 3 bytes of frame 151. They must be dropped, so the
    // expected count is the same 150 as in the clean cut, while the header still claims 1600
    // bytes.
    cases[1].bytes.resize(header + 150 * 4 + 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string file = Path("long.wav");
        WriteBytes(file, c.bytes);
        WavFile f;
        const Opened o = TryOpen(f, file);
        ASSERT_EQ(o.outcome, "none") << MonLastErrorText();
        EXPECT_EQ(f.stream.totalFrames, c.frames);
        const std::vector<uint8_t> all = LoadAll(f, 64);
        // The expected sound is a prefix of the input: 150 frames are its first 600 bytes.
        EXPECT_EQ(all, std::vector<uint8_t>(pcm.begin(), pcm.begin() + 4 * c.frames));
        WAVClose(f);
        // sox takes the same frames.
        EXPECT_EQ(SoxRaw(file, "-b 16 -e signed-integer"), all);
    }
    EXPECT_EQ(FileCount(), 0);
}

// Bad files get a WAV error (or end quietly), never a crash, and leave nothing
// open once closed.
TEST_F(WavTest, BadFilesAreRefused) {
    for (const BadCase& c : BadFiles()) {
        SCOPED_TRACE(c.label);
        std::string file = Path("bad.wav");
        WriteBytes(file, c.bytes);
        WavFile f;
        Opened o = TryOpen(f, file);
        EXPECT_EQ(o.group, c.group);
        EXPECT_EQ(o.code, c.code);
        if (c.group) {
            // The exception text must be the one belonging to the recorded group and code, so the
            // two ways of reporting cannot drift apart.
            EXPECT_EQ(o.outcome, "EMon:" + MonErrorText(c.group, c.code));
        } else {
            EXPECT_EQ(o.outcome, "none");
        }
        EXPECT_EQ(f.readable, 0);
        SndRec s;
        // Loading from a file that failed to open must return no frames and throw nothing, since a
        // caller may not have checked readable.
        EXPECT_EQ(CatchAtExport([&] { WAVLoad(f, s, 0, 0, 100); }), "none");
        EXPECT_EQ(s.frames, 0);
        // The outcome of the close is left unchecked here; what counts is that the handles are
        // gone afterwards.
        CatchAtExport([&] { WAVClose(f); });
        EXPECT_EQ(FileCount(), 0);
        EXPECT_EQ(MemHandleCount(), 0);
    }
    WavFile f;
    Opened o = TryOpen(f, Path("missing.wav"));
    EXPECT_EQ(o.outcome, "EMon:Cannot open WAV file.");
}

// Our files, read by sox: format, length and samples.
TEST_F(WavTest, WrittenFilesPassSoxAndHoldTheInput) {
    struct Case {
        int rate, channels, bits, frames;
    } cases[] = {
        {44100, 2, 16, 1000}, {8000, 1, 8, 301}, {48000, 2, 24, 500}, {22050, 1, 32, 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << "/" << c.channels << "/" << c.bits);
        std::vector<uint8_t> input(size_t(c.frames) * c.channels * c.bits / 8);
        // Varied bytes with no regard for sample values: the first three are 0, 221 and 187.
        // Swapped, lost or shifted bytes would therefore show in the comparison.
        for (size_t i = 0; i < input.size(); ++i) input[i] = uint8_t(i * 7919 >> 3);
        std::string file = Path("out.wav");
        WavFile f;
        WAVCreate(f, file);
        SndRec s;
        // Two halves, as a conversion hands them over.
        size_t half = input.size() / 2 / (c.channels * c.bits / 8) * (c.channels * c.bits / 8);
        // The split point was rounded down to a whole frame, as a sound record cannot hold part of
        // one. The 301 bytes of the 8-bit case split into 150 and 151, so the first save has an
        // even length and the second an odd one.
        SetSound(s, std::vector<uint8_t>(input.begin(), input.begin() + half), c.rate, c.channels, c.bits);
        WAVSave(f, s);
        SetSound(s, std::vector<uint8_t>(input.begin() + half, input.end()), c.rate, c.channels, c.bits);
        WAVSave(f, s);
        WAVClose(f);
        ASSERT_TRUE(MonNoError()) << MonLastErrorText();
        SndFree(s);

        EXPECT_EQ(RunTool("sox --i '" + file + "'").status, 0);
        EXPECT_EQ(RunTool("soxi -r '" + file + "'").output, std::to_string(c.rate) + "\n");
        EXPECT_EQ(RunTool("soxi -c '" + file + "'").output, std::to_string(c.channels) + "\n");
        EXPECT_EQ(RunTool("soxi -b '" + file + "'").output, std::to_string(c.bits) + "\n");
        EXPECT_EQ(RunTool("soxi -s '" + file + "'").output, std::to_string(c.frames) + "\n");
        // WAV stores 8-bit samples unsigned and wider ones signed. Asking sox for the same
        // encoding makes it pass the bytes through unchanged.
        std::string enc = c.bits == 8 ? "-e unsigned-integer" : "-e signed-integer";
        EXPECT_EQ(SoxRaw(file, "-b " + std::to_string(c.bits) + " " + enc), input);
        // The file is padded to an even length: 301 bytes of sound take 302, which makes 348 with
        // the 46-byte header.
        size_t padded = input.size() + (input.size() & 1);
        EXPECT_EQ(ReadBytes(file).size(), 46 + padded);
    }
}

TEST_F(WavTest, WriterHeaderAndSizes) {
    // The old file is much longer than the new one, so a create that did not empty it would fail
    // the size check below.
    std::string file = MakeFile("two.wav", std::string(100000, 'x'));  // replaced
    WavFile f;
    WAVCreate(f, file);
    SndRec s;
    SetSound(s, SinePcm16(1000, 2, 44100), 44100, 2, 16);
    WAVSave(f, s);
    // Saving the same record again shows that a save leaves the sound intact and that the data
    // size adds up: 1000 frames of 4 bytes, twice, are 8000.
    WAVSave(f, s);
    WAVClose(f);
    std::vector<uint8_t> b = ReadBytes(file);
    ASSERT_EQ(b.size(), 46u + 8000u);
    std::vector<uint8_t> head(b.begin(), b.begin() + 46);
    std::vector<uint8_t> expect{'R', 'I', 'F', 'F'};
    // The RIFF size leaves out the first 8 bytes of the file: 46 + 8000 - 8 = 8038.
    PutLe32(expect, 8038);
    for (char ch : std::string("WAVEfmt ")) expect.push_back(uint8_t(ch));
    PutLe32(expect, 18);
    std::vector<uint8_t> rec = FmtRecord(1, 2, 44100, 176400, 4, 16, true);
    expect.insert(expect.end(), rec.begin(), rec.end());
    for (char ch : std::string("data")) expect.push_back(uint8_t(ch));
    PutLe32(expect, 8000);
    EXPECT_EQ(head, expect);

    // A writer that got no sound still leaves a valid file.
    WAVCreate(f, file);
    // The same WavFile is used again after its close, and the 0 frames also show that the earlier
    // sound in the file is gone.
    WAVClose(f);
    EXPECT_EQ(RunTool("soxi -s '" + file + "'").output, "0\n");

    // A second sound of another format would make the file wrong.
    WAVCreate(f, file);
    WAVSave(f, s);
    SndRec other;
    SndMakeSilence(other, 10, 22050, 1, 16);
    EXPECT_EQ(CatchAtExport([&] { WAVSave(f, other); }), "EMon:Audio conversion error (WAVE).");
    WAVClose(f);
    // The refused save must not have added anything: only the 1000 frames of the first sound are
    // there, and the file still closes properly.
    EXPECT_EQ(RunTool("soxi -s '" + file + "'").output, "1000\n");
    SndFree(other);
    SndFree(s);
}

// The RIFF sizes are 32-bit: a save that would take the file past 4 GiB fails
// before it writes, and the file closes with what it holds.
TEST_F(WavTest, OutputPast4GiBIsRefusedBeforeWriting) {
    std::string file = Path("big.wav");
    WavFile f;
    WAVCreate(f, file);
    SndRec s;
    SetSound(s, SinePcm16(1000, 2, 44100), 44100, 2, 16);
    WAVSave(f, s);
    // The true size is put back before the close, so that the finished file can be checked for its
    // 1000 frames.
    uint32_t written = f.dataChunk.cksize;
    // The save adds 4000 bytes, so header, claimed data and new sound come to kWavMaxFileSize +
    // 1000. Faking the count reaches the limit without writing gigabytes.
    f.dataChunk.cksize = uint32_t(kWavMaxFileSize - 46 - 3000);  // as if nearly 4 GiB were written
    EXPECT_EQ(CatchAtExport([&] { WAVSave(f, s); }), "EMon:Cannot write to WAV file.");
    EXPECT_EQ(MonGetErrorGroup(), kMonGroupWav);
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Only the header and the first save are on disk. A check made after writing would leave 8046
    // bytes here.
    EXPECT_EQ(st.st_size, 46 + 4000);
    f.dataChunk.cksize = written;
    WAVClose(f);
    EXPECT_EQ(RunTool("soxi -s '" + file + "'").output, "1000\n");
    SndFree(s);
}

TEST_F(WavTest, InfoDescribesTheSound) {
    std::string pcm = Sox("info_pcm.wav", 22050, 2, "-b 16 -e signed-integer", 0.1);
    std::string ima = Sox("info_ima.wav", 22050, 1, "-e ima-adpcm", 0.1);
    MediaInfo info{};
    WAVInfo(pcm, info);
    EXPECT_EQ(info.fileSize, double(ReadBytes(pcm).size()));
    EXPECT_EQ(info.audioCodec, "(#1) PCM, uncompressed");
    // 22050 Hz for 0.1 seconds. The ADPCM file below may report more, because its last block is
    // stored whole.
    EXPECT_EQ(info.sampleFrames, 2205);
    // Flags in this record use -1 for true, so a comparison with 1 would fail.
    EXPECT_EQ(info.hasAudio, -1);
    EXPECT_EQ(info.audioReadable, -1);
    EXPECT_EQ(SndFormatDiffers(info.fileWaveFormat, info.pcmWaveFormat), 0);

    // Cleared so that values left from the PCM file cannot satisfy the checks on the second one.
    info = MediaInfo{};
    WAVInfo(ima, info);
    EXPECT_EQ(info.audioCodec, "(#17) IMA ADPCM");
    EXPECT_EQ(info.fileWaveFormat.formatTag, kWaveTagImaAdpcm);
    EXPECT_EQ(info.pcmWaveFormat.bitsPerSample, 16);
    EXPECT_GE(info.sampleFrames, 2205);
    EXPECT_EQ(FileCount(), 0);
    EXPECT_EQ(MemHandleCount(), 0);
}

// MPEG layer 3 inside a WAV file (made by ffmpeg) decodes to what ffmpeg decodes.
TEST_F(WavTest, Mp3InsideWavDecodes) {
    std::string file = Path("mp3.wav");
    ToolResult r = RunTool("ffmpeg -v error -f lavfi -i sine=frequency=440:duration=0.5:sample_rate=44100 -ac 2 "
                           "-c:a libmp3lame -b:a 128k -y '" + file + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    std::string raw = file + ".raw";
    // The reference is requested as 16-bit little-endian stereo, the layout the loads are expected
    // to deliver, so samples can be paired by byte offset.
    r = RunTool("ffmpeg -v error -i '" + file + "' -f s16le -ac 2 -y '" + raw + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    std::vector<uint8_t> ref = ReadBytes(raw);

    WavFile f;
    WAVOpen(f, file);
    ASSERT_TRUE(MonNoError()) << MonLastErrorText();
    EXPECT_EQ(f.stream.decoded.bitsPerSample, 16);
    EXPECT_EQ(f.stream.decoded.channels, 2);
    std::vector<uint8_t> all = LoadAll(f);
    // Lengths agree to a frame of MPEG audio; the samples of the common part agree.
    EXPECT_NEAR(double(all.size()), double(ref.size()), 1152.0 * 4);
    // Decoders may differ in how much they keep at the end, so only the shared length is compared.
    // No offset is searched for: both must begin at the same sample.
    size_t common = std::min(all.size(), ref.size());
    int worst = 0;
    for (size_t i = 0; i + 1 < common; i += 2) worst = std::max(worst, std::abs(Le16(&ref[i]) - Le16(&all[i])));
    // One step of difference is allowed for rounding to 16 bits.
    EXPECT_LE(worst, 1);
    WAVClose(f);
}

}  // namespace
