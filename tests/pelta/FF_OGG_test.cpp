/*
 * Checks writing, reading and describing Ogg Vorbis files against the separate command-line tools
 * sox, oggdec and ogginfo. Input comes from sox or from the library's own writer fed with
 * generated 16-bit samples. The output of oggdec is then the byte-exact reference for the reader,
 * while a comparison with the original input has to allow for codec loss. An OggFile goes through
 * create or open, then saves or loads, then close, and several tests end by requiring zero open
 * files and memory handles. Error state and format settings are global, so they are cleared or
 * reset between uses.
 */
#include "FF_OGG.h"

#include "Errors.h"
#include "FFBasic.h"
#include "SoundTestUtil.h"

#include <sys/stat.h>

#include <algorithm>

using namespace pelta;

namespace {

class OggTest : public PeltaTest {
protected:
    // OggQuality changes the global FmtSettings, and the quality test leaves it at 9. Initialising
    // the settings again keeps the tests independent of the order they run in.
    void TearDown() override {
        FmtSettingsInit();
        PeltaTest::TearDown();
    }

    // What oggdec decodes the file to: signed 16-bit little-endian samples.
    std::vector<uint8_t> OggdecRaw(const std::string& file) {
        std::string raw = file + ".raw";
        // Raw output has no header, so the bytes can be compared directly with the samples of a
        // loaded sound.
        ToolResult r = RunTool("oggdec -Q -R -b 16 -e 0 -s 1 -o '" + raw + "' '" + file + "'");
        // This has to be EXPECT: the fatal ASSERT macros work only in functions that return void.
        // After a failed tool run the caller goes on with whatever was read.
        EXPECT_EQ(r.status, 0) << r.output;
        return ReadBytes(raw);
    }

    std::string SoxOgg(const std::string& name, int rate, int channels, double seconds) {
        std::string file = Path(name);
        // The rate and channel options follow -n, so they describe the output file. -D turns
        // dithering off, and the tone sweeps from 200 to 4000 Hz, which makes samples from
        // different positions differ.
        ToolResult r = RunTool("sox -D -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " '" +
                               file + "' synth " + std::to_string(seconds) + " sine 200-4000 gain -3");
        EXPECT_EQ(r.status, 0) << r.output;
        return file;
    }

    // Writes the samples as one Ogg file, in sounds of at most step frames.
    void WriteOgg(const std::string& file, const std::vector<uint8_t>& pcm, int rate, int channels, int step) {
        OggFile f;
        OggCreate(f, file);
        int align = 2 * channels;
        // Each pass saves one sound, and the last may be shorter: 9001 mono frames in steps of 777
        // give eleven full sounds and one of 454. Empty input saves nothing.
        for (size_t at = 0; at < pcm.size(); at += size_t(step) * align) {
            size_t n = std::min(pcm.size() - at, size_t(step) * align);
            SndRec s;
            SetSound(s, std::vector<uint8_t>(pcm.begin() + long(at), pcm.begin() + long(at + n)), rate, channels, 16);
            OggSave(f, s);
            SndFree(s);
        }
        OggClose(f);
        // A fatal failure here returns only from this helper; the calling test carries on.
        ASSERT_TRUE(MonNoError()) << MonLastErrorText();
    }

    // Interleaved 16-bit noise frames.
    static std::vector<uint8_t> Noise(int frames, int channels) {
        std::vector<uint8_t> pcm;
        uint32_t seed = 12345;
        for (int i = 0; i < frames * channels; ++i) {
            // The fixed seed gives the same samples on every run. The multiplication wraps modulo
            // 2^32, and the shift drops the low bits, which repeat soonest in such a generator.
            // The remainder 0 to 15999 becomes a sample from -8000 to 7999.
            seed = seed * 1103515245u + 12345u;
            PutLe16(pcm, uint16_t(int16_t(int32_t(seed >> 16) % 16000 - 8000)));
        }
        return pcm;
    }

    // Signal-to-noise ratio of the decoded samples against the input, in dB.
    static double Snr(const std::vector<uint8_t>& input, const std::vector<uint8_t>& decoded) {
        double signal = 0, noise = 0;
        // Only the length both buffers share is compared, so a missing tail does not lower the
        // result and callers must check the sizes themselves.
        for (size_t i = 0; i + 1 < input.size() && i + 1 < decoded.size(); i += 2) {
            double a = Le16(&input[i]), b = Le16(&decoded[i]);
            signal += a * a;
            noise += (a - b) * (a - b);
        }
        // The floor of 1.0 avoids a division by zero when both buffers are equal. A result of 20
        // dB means the error has a hundredth of the signal's energy.
        return 10 * std::log10(signal / std::max(noise, 1.0));
    }
};

// frames is the length of the whole file and step the largest sound given to one OggSave: 30000
// frames in steps of 4000 take eight saves, the last with 2000.
struct RoundTripCase {
    const char* label;
    int rate, channels, frames, step;
};

// Our files pass ogginfo and decode with oggdec to the input within what the
// codec loses; our reader sees the same format, length and samples as oggdec.
TEST_F(OggTest, WrittenFilesPassOgginfoAndDecodeToTheInput) {
    const RoundTripCase cases[] = {
        {"stereo 44100, one sound", 44100, 2, 44100, 44100},
        {"mono 22050, many sounds", 22050, 1, 30000, 4000},
        {"four channels 48000", 48000, 4, 20000, 7000},
        {"mono 8000, odd sizes", 8000, 1, 9001, 777},
    };
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::string file = Path("out.ogg");
        MakeFile("out.ogg", "an older file of that name is replaced");
        std::vector<uint8_t> pcm = SinePcm16(c.frames, c.channels, c.rate);
        WriteOgg(file, pcm, c.rate, c.channels, c.step);

        ToolResult info = RunTool("ogginfo '" + file + "'");
        EXPECT_EQ(info.status, 0) << info.output;
        // The text is searched too, so that a warning fails the test even when the exit status is
        // 0.
        EXPECT_EQ(info.output.find("WARNING"), std::string::npos) << info.output;
        EXPECT_EQ(info.output.find("ERROR"), std::string::npos) << info.output;
        EXPECT_NE(info.output.find("Channels: " + std::to_string(c.channels)), std::string::npos) << info.output;
        EXPECT_NE(info.output.find("Rate: " + std::to_string(c.rate)), std::string::npos) << info.output;

        std::vector<uint8_t> ref = OggdecRaw(file);
        // Vorbis codes in blocks, so an exact length depends on the end position stored in the
        // last page. The 9001 mono frames must come back as 18002 bytes, without padding.
        EXPECT_EQ(ref.size(), pcm.size());
        EXPECT_GT(Snr(pcm, ref), 20.0);

        OggFile f;
        OggOpen(f, file);
        ASSERT_TRUE(MonNoError()) << MonLastErrorText();
        EXPECT_EQ(f.total, c.frames);
        EXPECT_EQ(f.format.formatTag, kWaveTagPcm);
        EXPECT_EQ(f.format.channels, c.channels);
        EXPECT_EQ(f.format.samplesPerSec, uint32_t(c.rate));
        EXPECT_EQ(f.format.bitsPerSample, 16);
        EXPECT_EQ(f.format.blockAlign, 2 * c.channels);
        SndRec s;
        // Asking for 500 frames more than the file holds shows that a load is cut at the end. The
        // samples are compared with ref and not pcm, because the codec is lossy.
        OggLoad(f, s, 0, 0, c.frames + 500);
        EXPECT_EQ(s.frames, c.frames);
        EXPECT_TRUE(SoundBytes(s) == ref);
        SndFree(s);
        OggClose(f);
        EXPECT_EQ(FileCount(), 0);
        EXPECT_EQ(MemHandleCount(), 0);
    }
}

// A load from any frame, with or without a seek before it, gives exactly the
// samples that oggdec decodes there; loads that continue follow on seamlessly.
TEST_F(OggTest, LoadFromAFrameLandsOnThatFrame) {
    std::string file = SoxOgg("sweep.ogg", 44100, 2, 3.0);
    std::vector<uint8_t> ref = OggdecRaw(file);
    const int align = 4;
    // A stereo 16-bit frame takes 4 bytes, so three seconds are 132300 frames or 529200 bytes.
    const int32_t total = int32_t(ref.size() / align);
    ASSERT_EQ(total, 3 * 44100);

    OggFile f;
    OggOpen(f, file);
    ASSERT_EQ(f.total, total);
    struct Case {
        // The order of the entries matters, because they share one open file. The load at 1001
        // continues where the one at 1 stopped, after 1000 frames. The load at 7 comes when the
        // position is 105000, so its continue flag cannot apply. The last member is the expected
        // frame count.
        int32_t start, flags, count, frames;
    } cases[] = {
        {0, 0, 1000, 1000},
        {1, 0, 1000, 1000},
        {1001, kOggContinue, 1000, 1000},  // continues without a seek
        {4095, 0, 3000, 3000},
        {44100, 0, 1, 1},
        {100000, 0, 5000, 5000},
        {7, kOggContinue, 500, 500},  // "continue" from elsewhere seeks
        {131999, 0, 300, 300},
        {total - 300, 0, 1000, 300},  // cut at the end
        {total, 0, 100, 0},
        {total + 5000, 0, 100, 0},
        {-20, 0, 50, 50},  // before the start: from frame 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << " flags " << c.flags);
        SndRec s;
        OggLoad(f, s, c.start, c.flags, c.count);
        ASSERT_EQ(s.frames, c.frames);
        // A start outside the file is moved to the nearest end, and the count is not reduced for
        // it: start -20 with count 50 gives frames 0 to 49 and leaves the position at 50.
        int32_t from = std::clamp(c.start, 0, total);
        EXPECT_EQ(f.position, from + c.frames);
        EXPECT_TRUE(std::equal(ref.begin() + long(from) * align, ref.begin() + long(from + c.frames) * align,
                               SoundBytes(s).begin()));
        SndFree(s);
    }
    OggClose(f);
    EXPECT_EQ(FileCount(), 0);
    EXPECT_EQ(MemHandleCount(), 0);
}

TEST_F(OggTest, InfoDescribesTheSound) {
    std::string file = SoxOgg("info.ogg", 32000, 1, 0.5);
    MediaInfo info;
    OggInfo(file, info);
    ASSERT_TRUE(MonNoError()) << MonLastErrorText();
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(info.fileSize, double(st.st_size));
    // Half a second at 32000 Hz.
    EXPECT_EQ(info.sampleFrames, 16000);
    // These flags hold -1 for yes, so a comparison with 1 would fail.
    EXPECT_EQ(info.hasAudio, -1);
    EXPECT_EQ(info.audioReadable, -1);
    EXPECT_EQ(info.audioCodec, "Ogg Vorbis audio codec");
    // Both formats describe the decoded 16-bit PCM, although the file itself is compressed: 32000
    // frames of 2 bytes make 64000 bytes per second.
    for (const WaveFormat& wf : {info.fileWaveFormat, info.pcmWaveFormat}) {
        EXPECT_EQ(wf.formatTag, kWaveTagPcm);
        EXPECT_EQ(wf.channels, 1);
        EXPECT_EQ(wf.samplesPerSec, 32000u);
        EXPECT_EQ(wf.bitsPerSample, 16);
        EXPECT_EQ(wf.blockAlign, 2);
        EXPECT_EQ(wf.avgBytesPerSec, 64000u);
    }
    // No OggFile is opened here, so OggInfo itself must have closed and released everything it
    // used.
    EXPECT_EQ(FileCount(), 0);
    EXPECT_EQ(MemHandleCount(), 0);
}

// Whatever is not a whole Ogg Vorbis file gets "Cannot open movie file." or is
// read as far as it goes; nothing crashes and nothing stays open.
TEST_F(OggTest, BadFilesAreRefusedOrReadAsFarAsTheyGo) {
    std::string good = Path("good.ogg");
    WriteOgg(good, Noise(4 * 22050, 2), 22050, 2, 22050);
    std::vector<uint8_t> bytes = ReadBytes(good);
    ASSERT_GT(bytes.size(), 20000u);
    std::vector<uint8_t> half(bytes.begin(), bytes.begin() + long(bytes.size() / 2));
    std::vector<uint8_t> headersOnly(bytes.begin(), bytes.begin() + 200);
    std::vector<uint8_t> damaged = bytes;
    // XOR with a nonzero value changes every byte it touches. The damage starts a third of the way
    // in, at byte 6667 or later given the size check above, and the file is still expected to
    // open.
    for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 400; ++i) damaged[i] ^= 0x5A;
    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
        bool opens;
    } cases[] = {
        {"empty", {}, false},
        {"text", {'h', 'e', 'l', 'l', 'o'}, false},
        {"a WAV file", RiffFile({{"fmt ", FmtRecord(1, 1, 8000, 16000, 2, 16)}, {"data", SinePcm16(100, 1, 8000)}}),
         false},
        {"headers cut", headersOnly, false},
        {"second half missing", half, true},
        {"damaged pages", damaged, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string file = Path("bad.ogg");
        WriteBytes(file, c.bytes);
        OggFile f;
        std::string outcome = CatchAtExport([&] { OggOpen(f, file); });
        if (!c.opens) {
            EXPECT_EQ(outcome, "EMon:Cannot open movie file.");
            EXPECT_EQ(MonGetErrorGroup(), 12);
            EXPECT_EQ(MonGetErrorCode(), 6);
        } else {
            ASSERT_EQ(outcome, "none");
            SndRec s;
            int32_t got = 0;
            // Twenty-three loads of 4000 cover the 88200 frames; the limit of 100 ends the test if
            // the reader never returns zero frames. The same s is reused without SndFree in
            // between, yet the handle count must be zero afterwards.
            for (int i = 0; i < 100; ++i) {
                EXPECT_EQ(CatchAtExport([&] { OggLoad(f, s, got, kOggContinue, 4000); }), "none");
                if (s.frames == 0) break;
                got += s.frames;
            }
            EXPECT_GT(got, 0);
            EXPECT_LE(got, 4 * 22050);
            SndFree(s);
        }
        // A refused open leaves its error set, which would carry over into the next case. OggClose
        // is then called even when the open failed, and must accept that.
        MonClearError();
        EXPECT_EQ(CatchAtExport([&] { OggClose(f); }), "none");
        EXPECT_EQ(FileCount(), 0);
        EXPECT_EQ(MemHandleCount(), 0);
    }
    OggFile f;
    EXPECT_EQ(CatchAtExport([&] { OggOpen(f, Path("missing.ogg")); }), "EMon:Cannot open movie file.");
}

// A chained file whose second link changes the format: the reader reports the
// frames it delivers, those of the first link, as oggdec decodes them.
TEST_F(OggTest, ChainedFileWithAFormatChangeReportsWhatItDelivers) {
    // Links of our own writer: each file's stream has a serial number of its own.
    const std::string first = Path("first.ogg"), second = Path("second.ogg"), same = Path("same.ogg");
    WriteOgg(first, Noise(11025, 2), 22050, 2, 4000);
    WriteOgg(second, Noise(30870, 1), 44100, 1, 4000);
    WriteOgg(same, Noise(6615, 2), 22050, 2, 4000);
    // The first chain must deliver 11025 frames, or 44100 bytes; the second 11025 + 6615 = 17640
    // frames, or 70560 bytes.
    struct Case {
        const char* label;
        std::vector<std::string> links;
        std::vector<std::string> delivered;
    } cases[] = {
        {"format change", {first, second}, {first}},
        {"same format", {first, same}, {first, same}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> chained, expected;
        // Ogg files joined byte by byte form a valid chained stream. The reference is decoded link
        // by link, so it does not depend on how oggdec treats a format change.
        for (const std::string& link : c.links) {
            const std::vector<uint8_t> b = ReadBytes(link);
            chained.insert(chained.end(), b.begin(), b.end());
        }
        for (const std::string& link : c.delivered) {
            const std::vector<uint8_t> pcm = OggdecRaw(link);
            expected.insert(expected.end(), pcm.begin(), pcm.end());
        }
        const std::string file = Path("chained.ogg");
        WriteBytes(file, chained);
        MediaInfo info;
        OggInfo(file, info);
        ASSERT_TRUE(MonNoError()) << MonLastErrorText();
        // Every delivered link is 16-bit stereo, hence 4 bytes per frame.
        EXPECT_EQ(int64_t(info.sampleFrames) * 4, int64_t(expected.size()));
        OggFile f;
        OggOpen(f, file);
        ASSERT_TRUE(MonNoError()) << MonLastErrorText();
        std::vector<uint8_t> got;
        SndRec s;
        for (int32_t at = 0, i = 0; i < 1000; ++i) {
            OggLoad(f, s, at, kOggContinue, 3000);
            if (s.frames == 0) break;
            got.insert(got.end(), s.samples.get(), s.samples.get() + int64_t(s.frames) * 4);
            at += s.frames;
        }
        SndFree(s);
        // The total set at opening must equal what the loads really deliver, so it may not count
        // the frames of a link that is left out.
        EXPECT_EQ(int64_t(got.size()), int64_t(f.total) * 4);
        EXPECT_TRUE(got == expected) << got.size() << " bytes against " << expected.size();
        OggClose(f);
    }
}

// The writer takes 16-bit PCM of one format; anything else is refused before a
// wrong file is made.
TEST_F(OggTest, WriterRefusesSoundsItWouldEncodeWrongly) {
    std::string file = Path("w.ogg");
    SndRec bits8;
    SetSound(bits8, std::vector<uint8_t>(1000, 0x80), 22050, 1, 8);
    OggFile f;
    OggCreate(f, file);
    EXPECT_EQ(CatchAtExport([&] { OggSave(f, bits8); }), "EMon:Invalid audio format.");
    struct stat st;
    // OggCreate alone makes no file, and neither does a refused sound; the file must still be
    // absent here.
    EXPECT_NE(stat(file.c_str(), &st), 0);

    SndRec mono, stereo;
    SetSound(mono, SinePcm16(1000, 1, 22050), 22050, 1, 16);
    SetSound(stereo, SinePcm16(1000, 2, 22050), 22050, 2, 16);
    // The first accepted sound fixes the format of the file, so the stereo sound after it is
    // refused with a different message than the 8-bit one.
    OggSave(f, mono);
    EXPECT_EQ(f.position, 1000);
    EXPECT_EQ(CatchAtExport([&] { OggSave(f, stereo); }), "EMon:Audio conversion error (WAVE).");
    OggClose(f);
    MonClearError();
    // 2000 bytes are the 1000 mono frames: the refused stereo sound added nothing, and OggClose
    // finished the file although an error was pending.
    EXPECT_EQ(OggdecRaw(file).size(), 2000u);

    // A reader takes no sounds, a writer gives none.
    OggFile r;
    OggOpen(r, file);
    EXPECT_EQ(CatchAtExport([&] { OggSave(r, mono); }), "none");
    OggClose(r);
    OggFile w;
    OggCreate(w, Path("never.ogg"));
    SndRec s;
    OggLoad(w, s, 0, 0, 100);
    EXPECT_EQ(s.frames, 0);
    OggClose(w);
    EXPECT_NE(stat(Path("never.ogg").c_str(), &st), 0);  // nothing saved, nothing made
    // The sound s is not in this list: its load gave no frames, and the handle count below
    // confirms that it holds nothing.
    for (SndRec* x : {&bits8, &mono, &stereo}) SndFree(*x);
    EXPECT_EQ(FileCount(), 0);
    EXPECT_EQ(MemHandleCount(), 0);
}

TEST_F(OggTest, QualityAndLegalFormat) {
    // K_AUTO reads the current quality without changing it; 4 is the value before anything is set.
    EXPECT_EQ(OggQuality(K_AUTO), 4);
    for (int32_t q = 0; q <= 10; ++q) {
        EXPECT_EQ(OggQuality(q), q);
        EXPECT_EQ(OggQuality(K_AUTO), q);
    }
    // Values outside 0 to 10 are moved to the nearest limit. The setting is stored as a tenth of
    // the number, so 10 becomes 1.0.
    EXPECT_EQ(OggQuality(15), 10);
    EXPECT_DOUBLE_EQ(FmtSettings.vorbisQuality, 1.0);
    EXPECT_EQ(OggQuality(-3), 0);

    // The setting reaches the encoder: noise costs more bits at a higher quality.
    std::vector<uint8_t> pcm = Noise(44100, 2);
    // WriteOgg takes no quality argument, so the global setting must be made before each file is
    // written.
    OggQuality(1);
    WriteOgg(Path("q1.ogg"), pcm, 44100, 2, 44100);
    OggQuality(9);
    WriteOgg(Path("q9.ogg"), pcm, 44100, 2, 44100);
    EXPECT_LT(ReadBytes(Path("q1.ogg")).size() * 2, ReadBytes(Path("q9.ogg")).size());

    struct Case {
        uint32_t rate, bits, outRate;
    } cases[] = {{96000, 24, 48000}, {6000, 8, 8000}, {44100, 16, 44100}, {8000, 32, 8000}, {48000, 8, 48000}};
    // The rates 96000 and 6000 move to 48000 and 8000, while rates from 8000 to 48000 stay. Each
    // bit depth becomes 16, and the two channels are kept.
    for (const Case& c : cases) {
        WaveFormat in, out;
        SndMakeFormat(in, int32_t(c.rate), 2, int32_t(c.bits));
        OggLegalFormat(in, out);
        EXPECT_EQ(out.samplesPerSec, c.outRate) << c.rate;
        EXPECT_EQ(out.bitsPerSample, 16) << c.rate;
        EXPECT_EQ(out.channels, 2) << c.rate;
    }
}

}  // namespace
