// The file and sound handles of the C interface and the last-error exports:
// sounds filled from host memory and files, converted and written; soxi and
// sox read what was written.
#include "Common.h"
#include "ConForm.h"
#include "ErrorExports.h"
#include "FileExports.h"
#include "PeltaMain.h"

#include "PeltaTestUtil.h"
#include "SoundTestUtil.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace pelta;

namespace {

class HandleExportsTest : public PeltaTest {
protected:
    static std::string Soxi(const std::string& option, const std::string& file) {
        std::string text = RunTool("soxi " + option + " '" + file + "'").output;
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text;
    }
    // A figure of "sox file -n stats" (its first column).
    static double Stat(const std::string& file, const std::string& label) {
        const ToolResult r = RunTool("sox '" + file + "' -n stats");
        const size_t at = r.output.find(label);
        return at == std::string::npos ? -1e9 : std::atof(r.output.c_str() + at + label.size());
    }
    std::string Tone(const std::string& name, const std::string& format) {
        const std::string path = Path(name);
        EXPECT_EQ(RunTool("sox -n " + format + " '" + path + "' synth 1 sine 440 vol 0.5").status, 0);
        return path;
    }
};

struct SampleCase {
    int32_t frames, rate, channels, bits;
    int32_t bytes;
};

// Host samples in and out again: format, size and bytes, also for an empty
// sound and for 8-bit samples.
TEST_F(HandleExportsTest, SamplesRoundTripThroughASoundHandle) {
    const SampleCase cases[] = {
        {1000, 44100, 2, 16, 4000},
        {3, 22050, 1, 8, 3},
        {0, 8000, 1, 8, 0},
    };
    PeltaSnd* snd = PeltaSndAlloc();
    ASSERT_NE(snd, nullptr);
    int32_t rate = -1, channels = -1, bits = -1, total = -1;
    void* data = &rate;
    PeltaSndGetInfo(snd, &rate, &channels, &bits, &total, &data);
    EXPECT_EQ(rate | channels | bits | total, 0);
    EXPECT_EQ(data, nullptr);
    for (const SampleCase& c : cases) {
        SCOPED_TRACE(c.frames);
        std::vector<uint8_t> in(size_t(c.bytes) + 1);
        for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * 7 + 1);
        PeltaSndSetSamples(snd, c.frames, c.rate, c.channels, c.bits, in.data());
        EXPECT_EQ(PeltaLastError.code, 0);
        PeltaSndGetInfo(snd, &rate, &channels, &bits, &total, &data);
        EXPECT_EQ(rate, c.rate);
        EXPECT_EQ(channels, c.channels);
        EXPECT_EQ(bits, c.bits);
        EXPECT_EQ(total, c.bytes);
        EXPECT_EQ(snd->frames, c.frames);
        EXPECT_EQ(snd->format.blockAlign, c.channels * c.bits / 8);
        EXPECT_EQ(snd->format.avgBytesPerSec, uint32_t(c.rate * c.channels * c.bits / 8));
        std::vector<uint8_t> out(in.size(), 0xEE);
        PeltaSndGetSamples(snd, out.data());
        EXPECT_TRUE(std::equal(in.begin(), in.end() - 1, out.begin()));
        EXPECT_EQ(out.back(), 0xEE);  // not a byte more
    }
    PeltaSndFree(snd);
    PeltaSndFree(nullptr);
    EXPECT_EQ(PeltaLastError.code, 0);
}

// Sizes a 32-bit product would wrap or that no block can hold are refused
// before a byte is read from the host; the sound keeps what it had.
TEST_F(HandleExportsTest, ImpossibleSampleCountsAreRefusedBeforeCopying) {
    const SampleCase cases[] = {
        {-1, 44100, 2, 16, 0},
        {INT32_MAX, 44100, 2, 16, 0},          // 8 GiB
        {0x40000001, 44100, 4, 16, 0},         // wraps to 8 bytes in 32 bits
        {1000, 44100, -2, 16, 0},
    };
    PeltaSnd* snd = PeltaSndAlloc();
    const uint8_t kept[4] = {1, 2, 3, 4};
    PeltaSndSetSamples(snd, 1, 8000, 2, 16, kept);
    const uint8_t host[8] = {};
    for (const SampleCase& c : cases) {
        SCOPED_TRACE(c.frames);
        PeltaSndSetSamples(snd, c.frames, c.rate, c.channels, c.bits, host);
        EXPECT_EQ(PeltaLastError.code, PELTA_ERR_LIBRARY);
        EXPECT_EQ(PeltaLastError.detail1, kMonGroupMemory);
        EXPECT_EQ(PeltaLastError.detail2, kMemInvalidRequest);
        EXPECT_EQ(snd->frames, 1);
        uint8_t out[4] = {};
        PeltaSndGetSamples(snd, out);
        EXPECT_EQ(std::memcmp(out, kept, 4), 0);
    }
    PeltaSndFree(snd);
}

TEST_F(HandleExportsTest, CopyIsIndependentAndResampleConverts) {
    PeltaSnd* src = PeltaSndAlloc();
    PeltaSnd* dest = PeltaSndAlloc();
    std::vector<int16_t> tone(2000);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = int16_t(10000 * std::sin(i * 0.05));
    PeltaSndSetSamples(src, 1000, 44100, 2, 16, tone.data());
    PeltaSndCopy(dest, nullptr);
    EXPECT_EQ(dest->frames, 0);
    PeltaSndCopy(dest, src);
    PeltaSndFree(src);
    std::vector<int16_t> back(2000);
    PeltaSndGetSamples(dest, back.data());
    EXPECT_EQ(back, tone);

    PeltaSndResample(dest, 22050, 1, 8);
    EXPECT_EQ(PeltaLastError.code, 0);
    int32_t rate, channels, bits, total;
    void* data;
    PeltaSndGetInfo(dest, &rate, &channels, &bits, &total, &data);
    EXPECT_EQ(rate, 22050);
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(bits, 8);
    EXPECT_NEAR(dest->frames, 500, 2);
    PeltaSndFree(dest);
}

// A missing sound handle ends the call with 999 and touches nothing.
TEST_F(HandleExportsTest, MissingSoundHandlesAreContained) {
    PeltaSnd* src = PeltaSndAlloc();
    uint8_t bytes[4] = {1, 2, 3, 4};
    PeltaSndSetSamples(src, 1, 8000, 2, 16, bytes);
    int32_t rate = -7;
    struct Call {
        const char* what;
        std::function<void()> call;
    } const calls[] = {
        {"info", [&] { PeltaSndGetInfo(nullptr, &rate, nullptr, nullptr, nullptr, nullptr); }},
        {"get", [&] { PeltaSndGetSamples(nullptr, bytes); }},
        {"set", [&] { PeltaSndSetSamples(nullptr, 1, 8000, 2, 16, bytes); }},
        {"copy", [&] { PeltaSndCopy(nullptr, src); }},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.what);
        c.call();
        EXPECT_EQ(PeltaLastError.code, PELTA_ERR_UNEXPECTED);
    }
    EXPECT_EQ(rate, -7);
    PeltaSndResample(nullptr, 8000, 1, 8);
    EXPECT_EQ(PeltaLastError.code, 0);
    PeltaSndFree(src);
}

// A created file takes its defaults from the extension.
TEST_F(HandleExportsTest, CreatedFilesTakeTheirFormatFromTheExtension) {
    struct Case {
        const char* name;
        int32_t video, audio;
    } const cases[] = {
        {"a.bmp", kFmtBmp, 0},
        {"a.wav", 0, kFmtWav},
        {"a.avi", kFmtAvi, kFmtAvi},
        {"a.xyz", K_AUTO, K_AUTO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeltaFile* file = PeltaFileCreate(Path(c.name).c_str());
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->open, 0);
        EXPECT_EQ(file->videoFmtID, c.video);
        EXPECT_EQ(file->audioFmtID, c.audio);
        const bool pictures = c.video != 0;
        EXPECT_EQ(file->resX, pictures ? 320 : 0);
        EXPECT_EQ(file->resY, pictures ? 240 : 0);
        EXPECT_EQ(file->bpp, pictures ? 24 : 0);
        EXPECT_EQ(file->fps, pictures ? 30.0 : 0.0);
        EXPECT_EQ(file->waveFormat.samplesPerSec, c.audio ? 44100u : 0u);
        EXPECT_EQ(file->waveFormat.channels, c.audio ? 2 : 0);
        PeltaFileSetVideoParams(file, K_AUTO, K_AUTO, 8, K_AUTO_FLOAT, K_AUTO, K_AUTO, K_AUTO);
        EXPECT_EQ(file->bpp, 8);
        EXPECT_EQ(file->resX, pictures ? 320 : 0);
        EXPECT_EQ(file->fps, pictures ? 30.0 : 0.0);
        // Never written: no file.
        PeltaFileClose(file);
        EXPECT_FALSE(std::filesystem::exists(Path(c.name)));
    }
}

// Soundpress's probe: a handle and the file's length and format, or nothing
// for what is not a sound file (and no error); a FIFO is never opened.
TEST_F(HandleExportsTest, OpenReportsSoundFilesAndRefusesTheRest) {
    const std::string wav = Tone("t.wav", "-r 22050 -c 2 -b 16");
    const std::string text = MakeFile("notes.wav", "just some words, no RIFF here");
    const std::string fifo = Path("pipe.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string name;
        bool opens;
    } const cases[] = {{wav, true}, {text, false}, {fifo, false}, {Path("missing.wav"), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeltaFileInfoRec info;
        std::memset(&info, 0x55, sizeof info);
        PeltaFile* file = PeltaFileOpen(c.name.c_str(), 0, &info, nullptr, nullptr);
        EXPECT_EQ(file != nullptr, c.opens);
        EXPECT_EQ(PeltaLastError.code, 0);
        EXPECT_EQ(info.hasAudio != 0, c.opens);
        if (c.opens) {
            EXPECT_EQ(info.channels, 2);
            EXPECT_EQ(info.bitsPerSample, 16);
            EXPECT_EQ(info.sampleFrames, 22050);
            EXPECT_EQ(info.samplesPerSecond, 22050.0);
        }
        PeltaFileClose(file);
    }
}

// Reading from a file: the same start gives the same frames; a start beyond
// the end gives the last frame; missing handles read nothing and record nothing.
TEST_F(HandleExportsTest, SoundLoadRepositionsOnEveryCall) {
    const std::string wav = Tone("t.wav", "-r 8000 -c 1 -b 16");
    PeltaFileInfoRec info;
    PeltaFile* file = PeltaFileOpen(wav.c_str(), 0, &info, nullptr, nullptr);
    ASSERT_NE(file, nullptr);
    PeltaSnd* a = PeltaSndAlloc();
    PeltaSnd* b = PeltaSndAlloc();
    EXPECT_EQ(PeltaSndLoad(a, file, 100, 50), 0);
    EXPECT_EQ(PeltaSndLoad(b, file, 900, 50), 0);
    EXPECT_EQ(PeltaSndLoad(b, file, 100, 50), 0);
    ASSERT_EQ(a->frames, 50);
    ASSERT_EQ(b->frames, 50);
    EXPECT_EQ(std::memcmp(a->samples.get(), b->samples.get(), 100), 0);
    EXPECT_EQ(PeltaSndLoad(b, file, 9000, 10), 0);
    ASSERT_GE(b->frames, 1);
    PeltaSndLoad(a, file, 7999, 1);
    EXPECT_EQ(std::memcmp(a->samples.get(), b->samples.get(), 2), 0);

    EXPECT_EQ(PeltaSndLoad(nullptr, file, 0, 10), 0);
    EXPECT_EQ(PeltaSndLoad(a, nullptr, 0, 10), 0);
    EXPECT_EQ(PeltaSndSave(a, nullptr), 0);
    EXPECT_EQ(PeltaLastError.code, 0);
    PeltaSndFree(a);
    PeltaSndFree(b);
    PeltaFileClose(file);
}

// Writing: sounds in another format are converted on the way, the host's sound
// keeps its format; the audio parameters choose the file's format.
TEST_F(HandleExportsTest, SavedSoundsReachTheFileInItsFormat) {
    struct Case {
        const char* name;
        int32_t rate;  // PeltaFileSetAudioParams' rate, K_AUTO: the default
        const char* expectRate;
    } const cases[] = {{"cd.wav", K_AUTO, "44100"}, {"low.wav", 8000, "8000"}};
    const std::string source = Tone("src.wav", "-r 22050 -c 1 -b 16");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeltaFileInfoRec info;
        PeltaFile* in = PeltaFileOpen(source.c_str(), 0, &info, nullptr, nullptr);
        PeltaSnd* snd = PeltaSndAlloc();
        ASSERT_EQ(PeltaSndLoad(snd, in, 0, info.sampleFrames), 0);
        PeltaFileClose(in);
        const std::string out = Path(c.name);
        PeltaFile* file = PeltaFileCreate(out.c_str());
        PeltaFileSetAudioParams(file, c.rate, K_AUTO, K_AUTO, K_AUTO);
        // Two halves: the file is created by the first write and grows by the second.
        PeltaSnd* half = PeltaSndAlloc();
        PeltaSndCopy(half, snd);
        PeltaSndSetSamples(half, snd->frames / 2, 22050, 1, 16, snd->samples.get());
        EXPECT_EQ(PeltaSndSave(half, file), 0);
        PeltaSndSetSamples(half, snd->frames - snd->frames / 2, 22050, 1, 16,
                           snd->samples.get() + (snd->frames / 2) * 2);
        EXPECT_EQ(PeltaSndSave(half, file), 0);
        EXPECT_EQ(half->format.samplesPerSec, 22050u);
        EXPECT_EQ(half->format.channels, 1);
        PeltaFileClose(file);
        PeltaSndFree(half);
        PeltaSndFree(snd);
        EXPECT_EQ(Soxi("-r", out), c.expectRate);
        EXPECT_EQ(Soxi("-c", out), "2");
        EXPECT_EQ(Soxi("-b", out), "16");
        EXPECT_NEAR(std::atof(Soxi("-D", out).c_str()), 1.0, 0.01);
        EXPECT_NEAR(Stat(out, "RMS lev dB"), Stat(source, "RMS lev dB"), 0.5);
    }
}

// The error texts, cut to the buffer by the sized form; reading the record
// leaves it as the failed call left it.
TEST_F(HandleExportsTest, ErrorTextsAndTheRecordSurviveReading) {
    struct Case {
        PeltaErrorRec rec;
        std::string text;
    } const cases[] = {
        {{0, 0, 0}, "Finished successfully."},
        {{1, 0, 0}, "Invalid output file."},
        {{2, 0, 0}, "Operation aborted by user."},
        {{3, 0, 0}, "Unknown error."},
        {{999, 0, 0}, "Unknown error."},
        {{1000, kMonGroupMemory, kMemInvalidRequest}, "Invalid memory request."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char text[PELTA_ERROR_BUFFER];
        PeltaMakeErrorStr(&c.rec, text);
        EXPECT_EQ(std::string(text), c.text);
        char small[6];
        std::memset(small, 'x', sizeof small);
        PeltaMakeErrorStrEx(&c.rec, small, 5);
        EXPECT_EQ(std::string(small), c.text.substr(0, 4));
        EXPECT_EQ(small[5], 'x');
    }

    PeltaSnd* snd = PeltaSndAlloc();
    PeltaSndSetSamples(snd, -1, 8000, 1, 8, nullptr);
    PeltaErrorRec first{}, again{};
    PeltaGetLastError(&first);
    EXPECT_EQ(first.code, PELTA_ERR_LIBRARY);
    char text[PELTA_ERROR_BUFFER];
    PeltaMakeErrorStr(&first, text);
    PeltaGetLastError(&again);
    EXPECT_EQ(std::memcmp(&first, &again, sizeof first), 0);
    PeltaGetLastError(nullptr);
    // A full export resets it.
    PeltaSndFree(snd);
    PeltaGetLastError(&again);
    EXPECT_EQ(again.code, 0);
}

}  // namespace
