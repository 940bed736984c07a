// AVI reading out of order and AVI writing with a codec's settings: frames of
// streams with B pictures read alone equal ffmpeg's frames, ADPCM sound loaded
// from any frame equals ffmpeg's samples there, and the quality and data rate
// chosen for a codec reach its encoder.
#include "FF_AVI.h"

#include "ConForm.h"
#include "FFBasic.h"
#include "FFSave.h"
#include "MovieTestUtil.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>

using namespace pelta;

namespace {

class AviAccessTest : public PeltaTest {
protected:
    void TearDown() override {
        FmtSettingsInit();
        PeltaTest::TearDown();
    }
    std::string Make(const std::string& name, const std::string& args) {
        const std::string file = Path(name);
        ToolResult r = RunTool("ffmpeg -v error -y " + args + " '" + file + "'");
        EXPECT_EQ(r.status, 0) << r.output;
        return file;
    }
};

// MPEG-4 with two B pictures between references, with open and closed groups:
// every frame read alone, in a shuffled order, and every frame read in order.
TEST_F(AviAccessTest, FramesWithBPicturesReadAloneEqualFfmpegs) {
    const char* const streams[][2] = {
        {"open_gop", "-c:v mpeg4 -bf 2 -g 7 -q:v 4"},
        {"closed_gop", "-c:v mpeg4 -bf 2 -g 6 -flags +cgop -sc_threshold 1000000000 -q:v 4"},
        {"xvid_tag", "-c:v mpeg4 -vtag XVID -bf 2 -g 9 -q:v 4"},
    };
    for (const auto& s : streams) {
        SCOPED_TRACE(s[0]);
        const std::string file =
            Make(std::string(s[0]) + ".avi", std::string("-f lavfi -i testsrc=size=64x48:rate=10:duration=2.4 ") + s[1]);
        const std::vector<std::string> theirs = FrameMd5(file, "bgr24");
        ASSERT_EQ(theirs.size(), 24u);
        AviFile af;
        AviOpen(af, file);
        ASSERT_TRUE(MonNoError()) << MonLastErrorText();
        ASSERT_EQ(af.frameCount, 24);
        std::vector<int32_t> order;
        for (int32_t n = 1; n <= af.frameCount; ++n) order.push_back(n);
        std::shuffle(order.begin(), order.end(), std::mt19937(7));
        for (int32_t n = 1; n <= af.frameCount; ++n) order.push_back(n);
        Qimg image;
        for (int32_t n : order) {
            AviImgLoad(af, image, n, 0);
            ASSERT_TRUE(MonNoError()) << "frame " << n << ": " << MonLastErrorText();
            EXPECT_EQ(Md5(image.Data(), size_t(image.size)), theirs[size_t(n - 1)]) << "frame " << n;
        }
        ImgFree(image);
        AviClose(af);
    }
}

// Sound in MS ADPCM and IMA ADPCM: loads at the start, inside the first block,
// in the middle and near the end, out of order, equal ffmpeg's samples there.
TEST_F(AviAccessTest, AdpcmSoundAtAnyFrameEqualsFfmpegs) {
    for (const char* codec : {"adpcm_ms", "adpcm_ima_wav"}) {
        SCOPED_TRACE(codec);
        const std::string file = Make(std::string(codec) + ".avi",
                                      "-f lavfi -i testsrc=size=32x32:rate=5:duration=3 -f lavfi -i "
                                      "sine=frequency=330:sample_rate=22050:duration=3 -c:v mjpeg -c:a " +
                                          std::string(codec));
        const std::string raw = file + ".pcm";
        ToolResult r = RunTool("ffmpeg -v error -y -i '" + file + "' -map 0:a -f s16le '" + raw + "'");
        ASSERT_EQ(r.status, 0) << r.output;
        const std::vector<uint8_t> want = ReadBytes(raw);
        AviFile af;
        AviOpen(af, file);
        ASSERT_TRUE(MonNoError()) << MonLastErrorText();
        const int32_t align = af.sound.decoded.blockAlign;
        ASSERT_EQ(align, 2);
        EXPECT_EQ(int64_t(af.sound.totalFrames) * align, int64_t(want.size()));
        const int32_t total = af.sound.totalFrames;
        SndRec sound;
        for (int32_t at : {0, 100, total / 2, 7, total - 300, 2100, 0}) {
            AviSndLoad(af, sound, at, 0, 256);
            ASSERT_TRUE(MonNoError()) << "at " << at << ": " << MonLastErrorText();
            ASSERT_GT(sound.frames, 0) << at;
            const std::vector<uint8_t> got = SoundBytes(sound);
            ASSERT_LE(size_t(at) * 2 + got.size(), want.size()) << at;
            EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin() + int64_t(at) * 2)) << "at " << at;
        }
        SndFree(sound);
        AviClose(af);
    }
}

// The codec chosen on a job's save options, its quality and its data rate,
// as a conversion hands them to the writer.
struct Settings {
    const char* fourcc;
    int32_t quality = K_AUTO;
    int32_t kbps = K_AUTO;  // data rate
};

std::string WriteWith(const std::string& file, const Settings& s, int frames) {
    FFSaveRec save;
    FFSaveInit(save, kSaveVideo);
    FFSaveSetFormat(save, kFmtAvi);
    FFSaveSetCodec(save, int32_t(MakeFourCC(s.fourcc[0], s.fourcc[1], s.fourcc[2], s.fourcc[3])));
    if (s.quality != K_AUTO) FFSaveSetQuality(save, s.quality);
    if (s.kbps != K_AUTO) FFSaveSetBitRate(save, s.kbps);
    if (FFAviLayer.use) FFAviLayer.use(save.aviCodec);
    AviFile af;
    AviCreate(af, file, 0, 25.0);
    Qimg image;
    for (int f = 0; f < frames && MonNoError(); ++f) {
        _imgalloc_(image, 160, 120, 24, __LINE__, "test.picture");
        // Moving bars and squares with a little noise.
        uint32_t seed = uint32_t(f * 7919 + 1);
        for (int32_t y = 0; y < 120; ++y)
            for (int32_t x = 0; x < 160; ++x) {
                uint8_t* p = image.Data() + (int64_t(y) * 160 + x) * 3;
                const int base[3] = {(x * 3 + f * 4) & 0xFF, y * 2, ((x + f) / 16 + y / 16) & 1 ? 200 : 50};
                for (int c = 0; c < 3; ++c) {
                    seed = seed * 1103515245u + 12345u;
                    p[c] = uint8_t(std::clamp(base[c] + int(seed >> 28) - 8, 0, 255));
                }
            }
        AviImgSave(af, image);
    }
    ImgFree(image);
    AviClose(af);
    return MonNoError() ? "" : MonLastErrorText();
}

TEST_F(AviAccessTest, QualityAndDataRateReachTheEncoder) {
    const auto size = [this](const std::string& name) { return std::filesystem::file_size(Path(name)); };
    ASSERT_EQ(WriteWith(Path("q0.avi"), {"MJPG", 0}, 4), "");
    ASSERT_EQ(WriteWith(Path("q100.avi"), {"MJPG", 100}, 4), "");
    ASSERT_EQ(WriteWith(Path("qdefault.avi"), {"MJPG"}, 4), "");
    EXPECT_GT(size("q100.avi"), size("qdefault.avi") * 6 / 5);
    EXPECT_GT(size("qdefault.avi"), size("q0.avi") * 6 / 5);

    // MPEG-4 at 200 and 1600 kbit/s over 2 seconds: about 50 and 400 kilobytes.
    ASSERT_EQ(WriteWith(Path("r200.avi"), {"FMP4", K_AUTO, 200}, 50), "");
    ASSERT_EQ(WriteWith(Path("r1600.avi"), {"FMP4", K_AUTO, 1600}, 50), "");
    EXPECT_GT(size("r1600.avi"), size("r200.avi") * 3 / 2);
    EXPECT_LT(size("r200.avi"), 150u * 1024);
}

// A new codec on the save options starts from its own settings: MJPEG after a
// coarse MPEG-4 writes the same file as MJPEG chosen first.
TEST_F(AviAccessTest, ANewCodecStartsFromItsOwnDefaults) {
    FFSaveRec save;
    FFSaveInit(save, kSaveVideo);
    FFSaveSetFormat(save, kFmtAvi);
    FFSaveSetCodec(save, int32_t(MakeFourCC('F', 'M', 'P', '4')));
    FFSaveSetQuality(save, 3);
    FFSaveSetKeyFrameRate(save, 50);
    FFSaveSetCodec(save, int32_t(MakeFourCC('M', 'J', 'P', 'G')));
    int32_t quality = 0, keyFrames = 0;
    AviCodecQuality(MakeFourCC('M', 'J', 'P', 'G'), quality);
    AviCodecKeyFrameRate(MakeFourCC('M', 'J', 'P', 'G'), keyFrames);
    EXPECT_EQ(save.aviCodec.quality, quality);
    EXPECT_EQ(save.aviCodec.keyFrameRate, keyFrames);
    EXPECT_EQ(save.aviCodec.byteRate, 0);
}

}  // namespace
