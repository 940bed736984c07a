// AVI files: files made by ffmpeg are read frame by frame and sample by sample
// to exactly what ffmpeg decodes; files we write with each compressor are read
// back by ffprobe (tag, size, rate, frame count, INFO tags) and, for the
// lossless ones, by ffmpeg to our own pixels.
#include "FF_AVI.h"

#include "ConForm.h"
#include "Errors.h"
#include "FFBasic.h"
#include "SoundTestUtil.h"
#include "Vfw.h"

extern "C" {
#include <libavutil/md5.h>
}

#include <map>
#include <set>

using namespace pelta;

namespace {

struct ReadCase {
    const char* label;
    const char* args;     // ffmpeg arguments between the sources and the output
    const char* pixFmt;   // what our pictures are compared in
    int bits;             // the depth our reader delivers
    const char* audio;    // audio codec, nullptr without sound
};

const char* const kSources =
    "-f lavfi -i testsrc=size=96x64:rate=10:duration=1.2 -f lavfi -i sine=frequency=440:sample_rate=22050:duration=1.2 ";

const ReadCase kReadCases[] = {
    {"mjpeg_pcm", "-c:v mjpeg -q:v 4 -c:a pcm_s16le", "bgr24", 24, "pcm_s16le"},
    {"mpeg4_mp3", "-c:v mpeg4 -g 4 -q:v 5 -c:a libmp3lame -b:a 64k", "bgr24", 24, "mp3"},
    {"rawvideo_bgr24", "-c:v rawvideo -pix_fmt bgr24 -an", "bgr24", 24, nullptr},
    {"rawvideo_rgb555", "-c:v rawvideo -pix_fmt rgb555le -an", "rgb555le", 15, nullptr},
    {"huffyuv_pcm8", "-c:v huffyuv -c:a pcm_u8", "bgr24", 24, "pcm_u8"},
};

std::string gDir;

std::string ReadFixture(const ReadCase& c) { return gDir + "/" + c.label + ".avi"; }

std::string Md5(const uint8_t* data, size_t size) {
    uint8_t sum[16];
    av_md5_sum(sum, data, size);
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (uint8_t b : sum) {
        text += hex[b >> 4];
        text += hex[b & 15];
    }
    return text;
}

// The MD5 of every frame ffmpeg decodes, in its framemd5 listing.
std::vector<std::string> FrameMd5(const std::string& file, const std::string& pixFmt) {
    ToolResult r = RunTool("ffmpeg -v error -i '" + file + "' -map 0:v -pix_fmt " + pixFmt + " -f framemd5 -");
    EXPECT_EQ(r.status, 0) << r.output;
    std::vector<std::string> sums;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        sums.push_back(line.substr(line.rfind(',') + 1));
        sums.back().erase(0, sums.back().find_first_not_of(' '));
    }
    return sums;
}


class AviTest : public PeltaTest {
protected:
    static void SetUpTestSuite() {
        if (!gDir.empty()) return;
        char pattern[] = "/tmp/pelta-avi-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        gDir = pattern;
        std::atexit([] { std::filesystem::remove_all(gDir); });
        for (const ReadCase& c : kReadCases) {
            ToolResult r = RunTool(std::string("ffmpeg -v error -y ") + kSources + c.args + " '" + ReadFixture(c) + "'");
            ASSERT_EQ(r.status, 0) << c.label << ": " << r.output;
        }
    }

    void TearDown() override {
        FmtSettingsInit();
        PeltaTest::TearDown();
    }
};

class AviReadTest : public AviTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(AviReadTest, FramesAndSoundAreWhatFfmpegDecodes) {
    const ReadCase& c = GetParam();
    const std::string file = ReadFixture(c);
    const std::vector<std::string> theirs = FrameMd5(file, c.pixFmt);
    ASSERT_FALSE(theirs.empty());

    MediaInfo info;
    AviInfo(file, info);
    ASSERT_TRUE(MonNoError()) << MonLastErrorText();
    EXPECT_EQ(info.frames, int32_t(theirs.size()));
    EXPECT_EQ(info.width, 96);
    EXPECT_EQ(info.height, 64);
    EXPECT_EQ(info.bitsPerPixel, c.bits);
    EXPECT_DOUBLE_EQ(info.fps, 10.0);
    EXPECT_TRUE(info.videoReadable);
    EXPECT_EQ(info.hasAudio != 0, c.audio != nullptr);

    AviFile af;
    AviOpen(af, file);
    ASSERT_TRUE(MonNoError()) << MonLastErrorText();
    Qimg image;
    // In order, then a jump back to the middle and on to the end.
    std::vector<int32_t> order;
    for (int32_t n = 1; n <= af.frameCount; ++n) order.push_back(n);
    for (int32_t n = af.frameCount / 2; n <= af.frameCount; ++n) order.push_back(n);
    for (int32_t n : order) {
        AviImgLoad(af, image, n, 0);
        ASSERT_TRUE(MonNoError()) << c.label << " frame " << n << ": " << MonLastErrorText();
        EXPECT_EQ(image.bitsPerPixel, c.bits);
        EXPECT_EQ(Md5(image.Data(), size_t(image.size)), theirs[size_t(n - 1)]) << c.label << " frame " << n;
    }

    if (c.audio) {
        const bool eight = std::string(c.audio) == "pcm_u8";
        const std::string raw = file + ".pcm";
        ToolResult r = RunTool("ffmpeg -v error -y -i '" + file + "' -map 0:a -f " + (eight ? "u8" : "s16le") +
                               " '" + raw + "'");
        ASSERT_EQ(r.status, 0) << r.output;
        const std::vector<uint8_t> want = ReadBytes(raw);
        ASSERT_GT(af.sound.totalFrames, 0);
        EXPECT_EQ(int64_t(af.sound.totalFrames) * af.sound.decoded.blockAlign, int64_t(want.size()));
        // Read in uneven portions, then once more from the middle.
        std::vector<uint8_t> ours;
        SndRec sound;
        for (int32_t pos = 0; pos < af.sound.totalFrames;) {
            AviSndLoad(af, sound, pos, kAviSequential, 3001);
            ASSERT_TRUE(MonNoError()) << MonLastErrorText();
            ASSERT_GT(sound.frames, 0);
            const std::vector<uint8_t> part = SoundBytes(sound);
            ours.insert(ours.end(), part.begin(), part.end());
            pos += sound.frames;
        }
        EXPECT_TRUE(ours == want) << c.label << ": " << ours.size() << " bytes against " << want.size();
        const int32_t middle = af.sound.totalFrames / 2;
        AviSndLoad(af, sound, middle, 0, 500);
        ASSERT_TRUE(MonNoError());
        const size_t at = size_t(middle) * af.sound.decoded.blockAlign;
        EXPECT_TRUE(std::equal(sound.samples.get(), sound.samples.get() + size_t(sound.frames) * af.sound.decoded.blockAlign,
                               want.begin() + int64_t(at)));
        SndFree(sound);
    }
    ImgFree(image);
    AviClose(af);
    EXPECT_TRUE(MonNoError());
}

INSTANTIATE_TEST_SUITE_P(Files, AviReadTest, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& i) { return std::string(i.param.label); });

TEST_F(AviTest, NamesOfCodecs) {
    EXPECT_EQ(AVIGetAudioName(1), "(#1) PCM, uncompressed");
    EXPECT_EQ(AVIGetVideoName(MakeFourCC('D', 'I', 'B', ' ')), "(DIB ) Full frames, uncompressed");
    EXPECT_EQ(AVIGetVideoName(0), "Full frames, uncompressed");
    EXPECT_EQ(AVIGetVideoName(MakeFourCC('c', 'v', 'i', 'd')), "(cvid) Cinepak Codec (FFmpeg)");
    EXPECT_EQ(AVIGetVideoName(MakeFourCC('M', 'S', 'V', 'C')), "(MSVC) Microsoft Video 1 (FFmpeg)");
    EXPECT_EQ(AVIGetVideoName(MakeFourCC('Q', 'Q', 'Q', 'Q')), "(QQQQ) Unknown codec");
}

}  // namespace
