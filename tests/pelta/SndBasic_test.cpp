/*
 * Checks the operations on sound records: making and checking formats, silence, cutting, joining,
 * converting and loading from a stream in steps. Expected samples are worked out in the tests,
 * from sine waves, channel averages or the mu-law formula, and compared with the bytes a record
 * holds. Failures are looked at from two sides, the exception caught by CatchAtExport and the
 * error state kept by the Mon functions. For streams, FakeReader hands out source blocks, SndLoad
 * passes them through a WaveConverter, and an SndStreamState carries decoded data from one call to
 * the next, so the same state must serve a whole stream.
 */
#include "SndBasic.h"

#include "Errors.h"
#include "SoundTestUtil.h"

#include <algorithm>
#include <cmath>

using namespace pelta;

namespace {

class SndBasicTest : public PeltaTest {};

TEST_F(SndBasicTest, FormatsAreMadeCheckedAndCompared) {
    WaveFormat f;
    SndMakeFormat(f, 44100, 2, 16);
    EXPECT_EQ(f.formatTag, 1);
    // Two channels of 16 bits make 4 bytes a frame, and 44100 * 4 = 176400 bytes a second.
    EXPECT_EQ(f.blockAlign, 4);
    EXPECT_EQ(f.avgBytesPerSec, 176400u);
    EXPECT_EQ(f.extraSize, 0);

    // For the refused rows the align column is not used. 40000 channels of two bytes need 80000,
    // more than the 65535 that the block size can hold.
    struct CheckCase {
        uint16_t channels;
        uint32_t rate;
        uint16_t bits;
        bool valid;
        uint16_t align;
    } cases[] = {
        {2, 44100, 16, true, 4}, {1, 8000, 8, true, 1},   {6, 48000, 24, true, 18},
        {0, 44100, 16, false, 0}, {2, 0, 16, false, 0},   {2, 44100, 0, false, 0},
        {2, 44100, 4, false, 0},  // fewer than 8 bits: an empty block
        {40000, 44100, 16, false, 0},  // a block beyond the 16-bit field
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << "/" << c.rate << "/" << c.bits);
        // The 7 and the 3 are deliberately wrong values for bytes a second and block size: a valid
        // format must come back with both worked out anew, for six channels of 24 bits 6 * 3 = 18
        // and 48000 * 18.
        WaveFormat g{1, c.channels, c.rate, 7, 3, c.bits, 0};
        EXPECT_EQ(SndCheckFormat(g), c.valid);
        if (c.valid) {
            EXPECT_EQ(g.blockAlign, c.align);
            EXPECT_EQ(g.avgBytesPerSec, c.rate * c.align);
        }
    }

    WaveFormat a = f, b = f;
    b.extraSize = 22;
    EXPECT_EQ(SndFormatDiffers(a, b), 0);  // the extra size is not compared
    b = f;
    b.samplesPerSec = 22050;
    EXPECT_NE(SndFormatDiffers(a, b), 0);
    b = f;
    b.formatTag = 3;
    EXPECT_NE(SndFormatDiffers(a, b), 0);
}

TEST_F(SndBasicTest, SilenceFillsWithTheFormatsZero) {
    SndRec s;
    SndMakeSilence(s, 100, 22050, 1, 8);
    ASSERT_EQ(s.frames, 100);
    std::vector<uint8_t> bytes = SoundBytes(s);
    // Eight-bit samples are unsigned with their middle at 0x80, so silence there is not a zero
    // byte.
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0x80), 100);

    SndMakeSilence(s, 100, 22050, 2, 16);
    bytes = SoundBytes(s);
    ASSERT_EQ(bytes.size(), 400u);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), 400);

    // Extending keeps what is there; a shorter length changes nothing.
    std::vector<uint8_t> tone = SinePcm16(50, 2, 22050);
    SetSound(s, tone, 22050, 2, 16);
    SndAddSilence(s, 80);
    bytes = SoundBytes(s);
    ASSERT_EQ(s.frames, 80);
    EXPECT_TRUE(std::equal(tone.begin(), tone.end(), bytes.begin()));
    // The 50 frames of tone take 200 bytes and 80 frames take 320, so the last 120 must be
    // silence.
    EXPECT_EQ(std::count(bytes.begin() + 200, bytes.end(), 0), 120);
    SndAddSilence(s, 10);
    EXPECT_EQ(s.frames, 80);
    EXPECT_TRUE(MonNoError());
    SndFree(s);

    SndRec empty;
    // A fresh record has no format, so the length of the silence cannot be worked out and the call
    // has to fail, not guess one.
    EXPECT_EQ(CatchAtExport([&] { SndAddSilence(empty, 10); }), "EMon:Invalid audio format.");
    EXPECT_EQ(MonGetErrorGroup(), kMonGroupAudio);
    EXPECT_EQ(MonGetErrorCode(), kAudioInvalidFormat);
}

TEST_F(SndBasicTest, MoveAndDeleteCutAtTheEnd) {
    std::vector<uint8_t> tone = SinePcm16(100, 1, 8000);
    SndRec s, d;
    SetSound(s, tone, 8000, 1, 16);

    // Asks for far more than is there: from frame 10 on only 90 of the 100 frames exist. The copy
    // starts at byte 20, two bytes a frame.
    SndMove(s, d, 10, 1000);
    ASSERT_EQ(d.frames, 90);
    EXPECT_EQ(SoundBytes(d), std::vector<uint8_t>(tone.begin() + 20, tone.end()));
    EXPECT_EQ(SndFormatDiffers(d.format, s.format), 0);

    // A start at or beyond the end leaves the destination as it was.
    SndMove(s, d, 100, 5);
    EXPECT_EQ(d.frames, 90);
    EXPECT_TRUE(MonNoError());

    // The row 10, 20 takes out frames 10 to 29, so source frame 30 moves to place 10 and 80 frames
    // are left. A count beyond the end removes only what exists.
    struct DeleteCase {
        int32_t start, count, left;
        int32_t firstKeptAfterStart;  // source frame now at start, -1: none
    } cases[] = {
        {10, 1000, 10, -1},
        {10, 20, 80, 30},
        {0, 100, 0, -1},  // everything: an empty sound, no error
        {0, 1, 99, 1},
    };
    for (const DeleteCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << "+" << c.count);
        SndRec t;
        SetSound(t, tone, 8000, 1, 16);
        EXPECT_EQ(CatchAtExport([&] { SndDelete(t, c.start, c.count); }), "none");
        EXPECT_TRUE(MonNoError());
        ASSERT_EQ(t.frames, c.left);
        std::vector<uint8_t> b = SoundBytes(t);
        // The part before the cut must be untouched. The smaller of start and frames left keeps
        // the comparison inside the shortened sound.
        EXPECT_TRUE(std::equal(b.begin(), b.begin() + 2 * std::min(c.start, c.left), tone.begin()));
        if (c.firstKeptAfterStart >= 0) {
            // Checks the whole tail and not just its first frame, so a piece moved by a wrong
            // length is noticed.
            EXPECT_TRUE(std::equal(b.begin() + 2 * c.start, b.end(), tone.begin() + 2 * c.firstKeptAfterStart));
        }
        SndFree(t);
    }
    SndFree(s);
    SndFree(d);
}

TEST_F(SndBasicTest, JoinAppendsAndConvertsToTheDestinationsFormat) {
    std::vector<uint8_t> stereo = SinePcm16(441, 2, 44100);
    SndRec src, dst;
    SetSound(src, stereo, 44100, 2, 16);

    // Into an empty record: an unchanged copy.
    SndJoin(dst, src);
    EXPECT_EQ(SoundBytes(dst), stereo);
    EXPECT_EQ(SndFormatDiffers(dst.format, src.format), 0);
    // The same format again: appended as it is.
    SndJoin(dst, src);
    ASSERT_EQ(dst.frames, 882);
    EXPECT_TRUE(std::equal(stereo.begin(), stereo.end(), SoundBytes(dst).begin() + stereo.size()));
    // A record joined to itself doubles.
    SndJoin(dst, dst);
    // Source and destination are one record here, so its samples have to be read before they are
    // replaced: 2 * 882 = 1764.
    EXPECT_EQ(dst.frames, 1764);
    SndFree(dst);

    // Into a 22050 Hz mono record: converted first.
    SndMakeSilence(dst, 10, 22050, 1, 16);
    SndJoin(dst, src);
    // 441 frames at 44100 Hz last 10 ms, about 220 frames at 22050 Hz, added to the 10 already
    // there. Resampling may round by a frame or two.
    EXPECT_NEAR(dst.frames, 10 + 220, 2);
    EXPECT_EQ(dst.format.samplesPerSec, 22050u);
    EXPECT_EQ(dst.format.channels, 1);
    SndFree(dst);
    SndFree(src);
}

// Converted samples compared with the ideal signal: a resampled sine lies on the
// sine at the new rate, a mixed-down stereo pair is the average of its channels.
TEST_F(SndBasicTest, ConvertChangesRateChannelsAndDepth) {
    // A tenth of a second, which at twice the rate becomes about 4410 frames.
    const int frames = 2205;
    std::vector<uint8_t> mono = SinePcm16(frames, 1, 22050);
    SndRec src, out;
    SetSound(src, mono, 22050, 1, 16);

    WaveFormat target;
    SndMakeFormat(target, 44100, 2, 16);
    SndConvert(src, out, target);
    ASSERT_NEAR(out.frames, 2 * frames, 2);
    EXPECT_EQ(SndFormatDiffers(out.format, target), 0);
    double worst = 0;
    // The first and last 100 frames are left out, since a resampling filter has no neighbours to
    // work with at the ends of a sound.
    for (int i = 100; i < out.frames - 100; ++i) {
        double ideal = 12000 * std::sin(2 * M_PI * 440.0 * i / 44100);
        const uint8_t* p = out.samples.get() + size_t(i) * 4;
        worst = std::max(worst, std::fabs(Le16(p) - ideal));
        ASSERT_EQ(Le16(p), Le16(p + 2)) << "mono goes to both channels, frame " << i;
    }
    EXPECT_LT(worst, 60.0);  // 0.5 % of the amplitude

    // Stereo to mono: the average of the two channels.
    std::vector<uint8_t> stereo = SinePcm16(1000, 2, 44100);
    SetSound(src, stereo, 44100, 2, 16);
    SndMakeFormat(target, 44100, 1, 16);
    SndConvert(src, out, target);
    ASSERT_EQ(out.frames, 1000);
    for (int i = 0; i < 1000; ++i) {
        // The division drops the half of an odd sum, so a converter that rounds differently may be
        // off by one.
        int avg = (Le16(&stereo[size_t(i) * 4]) + Le16(&stereo[size_t(i) * 4 + 2])) / 2;
        ASSERT_NEAR(Le16(out.samples.get() + i * 2), avg, 1) << i;
    }

    // Depths: 16 to 8 bits, 8 to 16 bits, 16 to 24 bits.
    SetSound(src, stereo, 44100, 2, 16);
    SndMakeFormat(target, 44100, 2, 8);
    SndConvert(src, out, target);
    ASSERT_EQ(out.frames, 1000);
    // Keeps the high byte and moves it to the unsigned range: 0 becomes 128 and -1, which shifts
    // to -1, becomes 127. The loop runs over samples, two for each of the 1000 frames.
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(out.samples[i], uint8_t((Le16(&stereo[size_t(i) * 2]) >> 8) + 128)) << i;
    SndRec wide;
    SndMakeFormat(target, 44100, 2, 16);
    // Starts from the 8-bit result, so the lost low byte must come back as zero: 127 gives -256.
    SndConvert(out, wide, target);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(Le16(wide.samples.get() + i * 2), (out.samples[i] - 128) * 256) << i;
    SndMakeFormat(target, 44100, 2, 24);
    SndConvert(src, wide, target);
    ASSERT_EQ(wide.frames, 1000);
    for (int i = 0; i < 2000; ++i) {
        const uint8_t* p = wide.samples.get() + i * 3;
        // The lowest of the three bytes is new and zero, the 16-bit value sits above it: 0x1234 is
        // stored as 00 34 12.
        ASSERT_EQ(p[0], 0);
        ASSERT_EQ(Le16(p + 1), Le16(&stereo[size_t(i) * 2])) << i;
    }
    // A sound converted into itself.
    SndMakeFormat(target, 22050, 2, 16);
    // Source and target are the same record, so the old samples must last until the conversion is
    // done. Half the rate leaves about 500 of 1000 frames.
    SndConvert(src, src, target);
    EXPECT_NEAR(src.frames, 500, 2);
    EXPECT_EQ(src.format.samplesPerSec, 22050u);
    SndFree(wide);
    SndFree(out);
    SndFree(src);
    // Holds only once the three records are freed, and would show a buffer left behind by one of
    // the many conversions into a record already filled.
    EXPECT_EQ(MemHandleCount(), 0);
}

TEST_F(SndBasicTest, ConvertOfNothingOrToNothing) {
    SndRec empty, out;
    // Five frames are put in first so that an untouched destination can be told from an emptied
    // one.
    SndMakeSilence(out, 5, 8000, 1, 8);
    WaveFormat target;
    SndMakeFormat(target, 44100, 2, 16);
    EXPECT_EQ(CatchAtExport([&] { SndConvert(empty, out, target); }), "none");
    EXPECT_TRUE(MonNoError());
    EXPECT_EQ(out.frames, 5);  // left as it was

    SndRec src;
    SndMakeSilence(src, 5, 8000, 1, 8);
    // An all-zero format has no channels and no rate, and unlike an empty source this is an error.
    WaveFormat bad{};
    EXPECT_EQ(CatchAtExport([&] { SndConvert(src, out, bad); }), "EMon:Audio conversion error.");
    EXPECT_EQ(MonGetErrorCode(), kAudioConvertFault);
    SndFree(src);
    SndFree(out);
}

// A reader over a block of source bytes, delivering blocksPerRead blocks a call.
struct FakeReader {
    std::vector<uint8_t> data;
    int32_t blockAlign = 1;
    int32_t blocksPerRead = 1000;
    size_t pos = 0;

    // The returned function keeps a pointer to this reader, which must outlive it, and the
    // position stays here, so a new Proc() for each call goes on where the last one stopped. Its
    // second argument is ignored: the step is set by blocksPerRead alone.
    SndReadProc Proc() {
        return [this](MemPtr<uint8_t>& buffer, int64_t, int32_t& blocks, int64_t& bytes) {
            // The last delivery may be smaller. The data must be a whole number of blocks, or the
            // bytes handed out would exceed the blocks counted.
            size_t n = std::min(data.size() - pos, size_t(blocksPerRead) * size_t(blockAlign));
            blocks = int32_t(n / size_t(blockAlign));
            bytes = int64_t(n);
            // The end is told by zero blocks and zero bytes, with the buffer left alone.
            if (n == 0) return;
            _memalloc_(buffer, int64_t(n), __LINE__, "test.read", MemKind::Common);
            std::memcpy(buffer.get(), data.data() + pos, n);
            pos += n;
        };
    }
};

// Sets up what SndLoad needs before its first call. The source format is copied as raw bytes with
// its size, because it may be longer than a plain WaveFormat.
void PrepareState(SndStreamState& st, const std::vector<uint8_t>& format, const WaveFormat& decoded,
                  int32_t totalBlocks, double ratio) {
    _memalloc_(st.sourceFormat, int64_t(format.size()), __LINE__, "test.format", MemKind::Common);
    std::memcpy(st.sourceFormat.get(), format.data(), format.size());
    st.sourceFormatSize = int32_t(format.size());
    st.decoded = decoded;
    st.totalBlocks = totalBlocks;
    st.ratio = ratio;
}

// Loads in small steps through a reader that delivers large ones: nothing is
// lost or repeated between calls, the end is reported once everything is out.
TEST_F(SndBasicTest, LoadCarriesWhatARequestDidNotTake) {
    std::vector<uint8_t> pcm = SinePcm16(2500, 2, 22050);
    // Reads bring 1000, 1000 and 500 frames while each request takes 300, so the two never line up
    // until the end: 2500 = 8 * 300 + 100.
    FakeReader reader{pcm, 4, 1000};
    WaveFormat f;
    SndMakeFormat(f, 22050, 2, 16);
    std::vector<uint8_t> head(18);
    WaveFormatToBytes(f, head.data());
    SndStreamState st;
    PrepareState(st, head, f, 2500, 1.0);
    WaveConverter conv;
    WaveConvertInit(conv, f, f);

    std::vector<uint8_t> got;
    SndRec s;
    // The end flag alone is not enough to stop, because decoded data may still wait in the carry.
    // The limit of 100 ends the loop if the loading makes no progress.
    for (int i = 0; i < 100 && !(st.endFlag && st.carryPosition >= st.carryLength); ++i) {
        SndLoad(conv, st, reader.Proc(), 300, s);
        std::vector<uint8_t> b = SoundBytes(s);
        got.insert(got.end(), b.begin(), b.end());
        // Fewer frames than asked for are allowed only after the source has run out.
        if (s.frames < 300) {
            EXPECT_NE(st.endFlag, 0);
        }
    }
    EXPECT_EQ(got, pcm);
    // Counts source blocks, not calls, so it must equal the total given to the state.
    EXPECT_EQ(st.blocksConsumed, 2500);
    SndFree(s);
}

// mu-law through the converter, with a frame estimate far too small: what the
// carry cannot hold at first still arrives, in order.
TEST_F(SndBasicTest, LoadKeepsDecodedFramesBeyondTheEstimate) {
    std::vector<uint8_t> law(3000);
    // As 37 is odd, every 256 steps in a row go through all byte values, so 3000 bytes test each
    // mu-law code at least eleven times.
    for (size_t i = 0; i < law.size(); ++i) law[i] = uint8_t(i * 37 + 11);
    FakeReader reader{law, 1, 700};
    SndStreamState st;
    WaveFormat pcm;
    SndMakeFormat(pcm, 8000, 1, 16);
    // One mu-law byte decodes to one 16-bit sample, so a ratio of 1 would fit. With 0.01 a read of
    // 700 bytes looks like 7 frames, and the other 693 must not be lost.
    PrepareState(st, FmtRecord(7, 1, 8000, 8000, 1, 8, true), pcm, 3000, 0.01);
    WaveConverter conv;
    WaveConvertInit(conv, st.sourceFormat.get(), st.sourceFormatSize, pcm);

    std::vector<int16_t> got;
    SndRec s;
    for (int i = 0; i < 100 && !(st.endFlag && st.carryPosition >= st.carryLength); ++i) {
        SndLoad(conv, st, reader.Proc(), 256, s);
        for (int k = 0; k < s.frames; ++k) got.push_back(Le16(s.samples.get() + 2 * k));
    }
    ASSERT_EQ(got.size(), law.size());
    // G.711 mu-law expansion, written out independently.
    for (size_t i = 0; i < law.size(); ++i) {
        // The stored byte is inverted, then holds a sign, three bits of shift and four bits of
        // value. 0xFF turns into 0 and gives 0x84 - 0x84 = 0; 0x00 turns into 0xFF, so 120 + 132 =
        // 252, shifted by 7 is 32256, and the sign makes it 132 - 32256 = -32124.
        int u = ~law[i] & 0xFF;
        int t = ((u & 0x0F) << 3) + 0x84;
        t <<= (u & 0x70) >> 4;
        int expect = (u & 0x80) ? 0x84 - t : t - 0x84;
        ASSERT_EQ(got[i], expect) << i;
    }
    SndFree(s);
}

}  // namespace
