// Frames reached by a jump, through the C interface: every frame of a movie is
// the frame ffmpeg (or ImageMagick) decodes there, whichever frame was loaded
// before it, and a conversion that starts inside a movie or walks it backwards
// writes those frames. The movies are made when the tests are built
// (MovieInputs.txt with ffmpeg, ImInputs.txt with ImageMagick).
#include "ImageTestUtil.h"
#include "MovieTestUtil.h"

#include "PeltaMain.h"

#include <filesystem>

namespace {

using imgtest::Bytes;

// A picture of the interface as blue, green and red bytes, top row first.
Bytes BgrOf(PeltaImg* image) {
    int32_t w = 0, h = 0, bpp = 0, total = 0;
    uint8_t *pixels = nullptr, *palette = nullptr;
    PeltaImgGetInfo(image, &w, &h, &bpp, &total, &pixels, &palette);
    Bytes out;
    if (!pixels || (bpp != 8 && bpp != 24)) return out;
    const int64_t n = int64_t(w) * h;
    if (bpp == 24) return Bytes(pixels, pixels + 3 * n);
    for (int64_t i = 0; i < n; ++i) out.insert(out.end(), palette + 3 * pixels[i], palette + 3 * pixels[i] + 3);
    return out;
}

std::string MovieInput(const std::string& name) { return std::string(PELTA_MOVIE_INPUT_DIR) + "/" + name; }
std::string PictureInput(const std::string& name) { return std::string(PELTA_IM_INPUT_DIR) + "/" + name; }

// An open movie and a picture to load its frames into.
class Reader {
public:
    explicit Reader(const std::string& file) : image_(PeltaImgAlloc()) {
        file_ = PeltaFileOpen(file.c_str(), 0, &info_, nullptr, nullptr);
    }
    ~Reader() {
        if (file_) PeltaFileClose(file_);
        PeltaImgFree(image_);
    }
    bool Open() const { return file_ != nullptr; }
    int32_t Frames() const { return info_.frames; }
    // Frame n (from 0); empty when the load fails.
    Bytes Load(int32_t n) {
        if (PeltaImgLoad(image_, file_, n) != 0) return {};
        return BgrOf(image_);
    }

private:
    PeltaFileInfoRec info_{};
    PeltaFile* file_ = nullptr;
    PeltaImg* image_ = nullptr;
};

class JumpTest : public PeltaTest {};

struct Movie {
    const char* label;
    std::string file;
    // ImageMagick's coalesced frames "<imFrames><n>.ppm" with a bound in dB;
    // without them, ffmpeg's frames to the byte.
    std::string imFrames;
    double psnr = 0;
};

void PrintTo(const Movie& m, std::ostream* os) { *os << m.label; }

class EveryFrameTest : public JumpTest, public ::testing::WithParamInterface<Movie> {};

TEST_P(EveryFrameTest, IsTheSameWhicheverFrameCameBefore) {
    const Movie& m = GetParam();
    ASSERT_TRUE(std::filesystem::is_regular_file(m.file)) << m.file;
    Reader reader(m.file);
    ASSERT_TRUE(reader.Open());
    const int32_t frames = reader.Frames();
    const std::vector<std::string> ffmpeg = m.imFrames.empty() ? FrameMd5(m.file, "bgr24") : std::vector<std::string>{};
    if (m.imFrames.empty()) {
        ASSERT_EQ(int32_t(ffmpeg.size()), frames);
    }
    // In order: each frame against the outside decoder.
    std::vector<Bytes> forward;
    for (int32_t n = 0; n < frames; ++n) {
        forward.push_back(reader.Load(n));
        ASSERT_FALSE(forward.back().empty()) << "frame " << n;
        if (m.imFrames.empty()) {
            EXPECT_EQ(Md5(forward.back()), ffmpeg[size_t(n)]) << "frame " << n;
        } else {
            pelta::Qimg theirs;
            ASSERT_TRUE(imgtest::ReadPpm(m.imFrames + std::to_string(n) + ".ppm", theirs)) << n;
            EXPECT_GE(Psnr(forward.back(), imgtest::Pixels(theirs)), m.psnr) << "frame " << n;
            pelta::ImgFree(theirs);
        }
    }
    // Backwards, each frame a jump back: the same frames.
    int32_t differ = 0;
    for (int32_t n = frames - 1; n >= 0; --n) differ += reader.Load(n) != forward[size_t(n)];
    EXPECT_EQ(differ, 0);
    // Right after opening, a frame in the middle, then the first one again.
    Reader fresh(m.file);
    ASSERT_TRUE(fresh.Open());
    EXPECT_TRUE(fresh.Load(frames * 3 / 5) == forward[size_t(frames * 3 / 5)]);
    EXPECT_TRUE(fresh.Load(0) == forward[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Movies, EveryFrameTest,
    ::testing::Values(Movie{"GifPalettePerFrameOverTransparency", MovieInput("palettes.gif"), "", 0},
                      Movie{"AviPaletteChangeBeforeEveryFrame", MovieInput("palettes.avi"), "", 0},
                      // Past 256 colours on the screen every frame is one
                      // reduction of the exact screen: the error does not grow
                      // from frame to frame.
                      Movie{"GifLocalTablesOptimisedToTransparency", PictureInput("gif-local-tables.gif"),
                            PictureInput("gif-local-tables-im-"), 28.0}),
    [](const ::testing::TestParamInfo<Movie>& i) { return std::string(i.param.label); });

// MPEG-4 with B pictures: the last frames, shown after the B pictures that lead
// the key frame among the last packets, right after opening and in a backward
// pass.
class LastFramesTest : public JumpTest, public ::testing::WithParamInterface<int> {};

TEST_P(LastFramesTest, AreReachedRightAfterOpening) {
    const std::string file = MovieInput("bframes-" + std::to_string(GetParam()) + ".avi");
    const std::vector<std::string> ffmpeg = FrameMd5(file, "bgr24");
    ASSERT_EQ(int(ffmpeg.size()), GetParam());
    const int32_t last = GetParam() - 1;
    for (int32_t n : {last, last - 1, last - 2}) {
        Reader reader(file);
        ASSERT_TRUE(reader.Open());
        ASSERT_EQ(reader.Frames(), GetParam());
        EXPECT_EQ(Md5(reader.Load(n)), ffmpeg[size_t(n)]) << "frame " << n;
    }
    Reader reader(file);
    int32_t differ = 0;
    for (int32_t n = last; n >= 0; --n) differ += Md5(reader.Load(n)) != ffmpeg[size_t(n)];
    EXPECT_EQ(differ, 0);
}

INSTANTIATE_TEST_SUITE_P(Lengths, LastFramesTest, ::testing::Range(50, 62),
                         [](const ::testing::TestParamInfo<int>& i) { return std::to_string(i.param) + "Frames"; });

// A conversion of frames 25 to 34 of the 8-bit AVI, backwards, into 24-bit
// full frames: each written frame is ffmpeg's frame of the source.
std::string gConversionSource;

TEST_F(JumpTest, AConversionFromAStartFrameBackwardsWritesTheFramesThere) {
    gConversionSource = MovieInput("palettes.avi");
    const std::vector<std::string> source = FrameMd5(gConversionSource, "bgr24");
    ASSERT_EQ(source.size(), 40u);
    const std::string out = Path("backwards.avi");
    PeltaJob* job = PeltaAlloc();
    PeltaSetOutputFile(job, out.c_str(), nullptr);
    PeltaSetResolution(job, 64, 48);
    PeltaSetFrameRate(job, 10);
    PeltaSetBpp(job, 24);
    PeltaSetCodec(job, 6, int32_t(PeltaMakeFourCC("DIB ")));
    PeltaAssignVideoSource(job, [](PeltaJob* j, int32_t block) {
        if (block > 0) return PeltaSrcFinished(j);
        PeltaSrcSetFile(j, gConversionSource.c_str());
        PeltaSrcSetStart(j, 25);
        PeltaSrcSetLen(j, 10);
        PeltaSrcSetDirection(j, -1);
    });
    EXPECT_EQ(PeltaConvert(job), 0);
    PeltaFree(job);
    const std::vector<std::string> written = FrameMd5(out, "bgr24");
    ASSERT_EQ(written.size(), 10u);
    for (size_t k = 0; k < written.size(); ++k) EXPECT_EQ(written[k], source[34 - k]) << "written frame " << k;
}

// A load that fails releases the picture it was filling: the next load, of the
// frame before, decodes that frame instead of taking the picture for it.
TEST_F(JumpTest, AFrameAfterAFailedLoadIsDecoded) {
    // ImageMagick's three-frame GIF with the third frame's LZW code size made
    // one no GIF may have.
    Bytes gif = ReadBytes(PictureInput("uniio-anim.gif"));
    ASSERT_GT(gif.size(), 13u);
    size_t at = 13 + ((gif[10] & 0x80) ? 3 * (size_t(2) << (gif[10] & 7)) : 0);
    for (int frame = 0; frame < 3; ++frame) {
        while (at < gif.size() && gif[at] == 0x21) {  // extensions: label, then sub-blocks
            at += 2;
            while (at < gif.size() && gif[at] != 0) at += size_t(gif[at]) + 1;
            ++at;
        }
        ASSERT_LT(at + 10, gif.size());
        ASSERT_EQ(gif[at], 0x2C);
        const uint8_t packed = gif[at + 9];
        at += 10 + ((packed & 0x80) ? 3 * (size_t(2) << (packed & 7)) : 0);
        if (frame == 2) {
            gif[at] = 12;
            break;
        }
        ++at;  // the code size, then the data's sub-blocks
        while (at < gif.size() && gif[at] != 0) at += size_t(gif[at]) + 1;
        ++at;
    }
    const std::string file = Path("third-broken.gif");
    WriteBytes(file, gif);
    Reader first(file);
    ASSERT_TRUE(first.Open());
    const Bytes second = first.Load(1);
    ASSERT_EQ(second.size(), 5u * 3u * 3u);
    Reader reader(file);
    EXPECT_TRUE(reader.Load(2).empty());
    EXPECT_TRUE(reader.Load(1) == second);
}

}  // namespace
