// Our picture operations checked against ImageMagick on pictures it makes at
// test time.
#include "ImgBasic.h"
#include "PalOpt.h"

#include "Basic.h"
#include "Errors.h"
#include "ImageTestUtil.h"
#include "PeltaTestUtil.h"

#include <cstdlib>

using namespace pelta;
using namespace imgtest;

namespace {

const char* kConvert = "convert-im6.q16";
const char* kCompare = "compare-im6.q16";
const char* kIdentify = "identify-im6.q16";

class ImageMagickTest : public PeltaTest {
protected:
    // The test pictures, 24-bit PPM: a fractal with thousands of colours, a
    // photograph and a smooth gradient, all of even size. They are made once
    // when the tests are built (PELTA_IM_INPUT_DIR) and copied to the test's
    // folder; made here when missing.
    std::vector<std::string> Pictures() {
        const std::vector<std::vector<std::string>> makers = {
            {kConvert, "-size", "96x64", "-seed", "7", "plasma:fractal", "-depth", "8", Path("plasma.ppm")},
            {kConvert, "rose:", "-depth", "8", Path("rose.ppm")},
            {kConvert, "-size", "80x60", "gradient:red-blue", "-depth", "8", Path("gradient.ppm")},
        };
        std::vector<std::string> files;
        for (const auto& args : makers) {
            const std::filesystem::path made =
                std::filesystem::path(PELTA_IM_INPUT_DIR) / std::filesystem::path(args.back()).filename();
            std::error_code ec;
            if (!std::filesystem::copy_file(made, args.back(), ec))
                EXPECT_EQ(RunTool(args), 0) << args[0] << " could not make " << args.back();
            files.push_back(args.back());
        }
        return files;
    }

    // Absolute pixel difference, largest over every channel, or -1 when the
    // sizes differ.
    static int MaxDifference(const Qimg& a, const Qimg& b) {
        if (a.width != b.width || a.height != b.height || a.bitsPerPixel != 24 || b.bitsPerPixel != 24) return -1;
        int worst = 0;
        for (int64_t i = 0; i < int64_t(a.width) * a.height * 3; ++i)
            worst = std::max(worst, std::abs(a.Data()[i] - b.Data()[i]));
        return worst;
    }

    // Pixels that differ by more than fuzz, as ImageMagick counts them.
    std::string AbsoluteError(const std::string& a, const std::string& b, const char* fuzz) {
        std::string err = Path("compare.txt");
        RunTool({kCompare, "-metric", "AE", "-fuzz", fuzz, a, b, "null:"}, "", err);
        return ReadText(err);
    }
};

TEST_F(ImageMagickTest, HalfSizeResampleAgreesWithTheBoxFilter) {
    for (const std::string& file : Pictures()) {
        SCOPED_TRACE(file);
        Qimg picture, half, theirs;
        ASSERT_TRUE(ReadPpm(file, picture));
        ImgResample(&picture, &half, picture.width / 2, picture.height / 2);
        const std::string ours = file + ".ours.ppm", im = file + ".im.ppm";
        ASSERT_TRUE(WritePpm(ours, half));
        ASSERT_EQ(RunTool({kConvert, file, "-filter", "box", "-resize", "50%", im}), 0);
        ASSERT_TRUE(ReadPpm(im, theirs));
        // Both halve the size; we truncate the mean of each 2 x 2 block,
        // ImageMagick rounds it.
        ASSERT_EQ(half.width, picture.width / 2);
        ASSERT_EQ(half.height, picture.height / 2);
        ASSERT_EQ(theirs.width, half.width);
        ASSERT_EQ(theirs.height, half.height);
        const int difference = MaxDifference(half, theirs);
        EXPECT_GE(difference, 0) << "the pictures cannot be compared";
        EXPECT_LE(difference, 1);
        EXPECT_EQ(AbsoluteError(ours, im, "1%"), "0");
    }
}

struct TurnCase {
    const char* name;
    void (*op)(Qimg*, Qimg*);
    std::vector<std::string> im;
};

TEST_F(ImageMagickTest, FlipsAndRotationsMatchExactly) {
    const TurnCase cases[] = {
        {"flip", [](Qimg* s, Qimg* d) { ImgFlipV(s, d); }, {"-flip"}},
        {"flop", [](Qimg* s, Qimg* d) { ImgFlipH(s, d); }, {"-flop"}},
        {"rotate 90", [](Qimg* s, Qimg* d) { ImgRotate(s, d, 1); }, {"-rotate", "90"}},
        {"rotate 180", [](Qimg* s, Qimg* d) { ImgRotate(s, d, 2); }, {"-rotate", "180"}},
        {"rotate 270", [](Qimg* s, Qimg* d) { ImgRotate(s, d, 3); }, {"-rotate", "270"}},
    };
    const std::string file = Pictures()[1];
    Qimg picture;
    ASSERT_TRUE(ReadPpm(file, picture));
    for (const TurnCase& c : cases) {
        SCOPED_TRACE(c.name);
        Qimg ours, theirs;
        c.op(&picture, &ours);
        std::vector<std::string> args = {kConvert, file};
        args.insert(args.end(), c.im.begin(), c.im.end());
        args.push_back(Path("turned.ppm"));
        ASSERT_EQ(RunTool(args), 0);
        ASSERT_TRUE(ReadPpm(Path("turned.ppm"), theirs));
        EXPECT_EQ(MaxDifference(ours, theirs), 0);
    }
}

// The number of distinct colours ImageMagick finds in a picture.
struct QuantiseCase {
    int32_t colours;
    int32_t method;  // PalRemap method
};

TEST_F(ImageMagickTest, QuantisedPictureHasAtMostTheAskedColours) {
    const QuantiseCase cases[] = {
        {256, kRemapNearest}, {256, kRemapLight}, {256, kRemapHeavy}, {16, kRemapNearest},
        {16, kRemapLight},    {16, kRemapHeavy},  {2, kRemapHeavy},
    };
    const std::string file = Pictures()[0];
    Qimg picture;
    ASSERT_TRUE(ReadPpm(file, picture));
    std::string count = Path("count.txt");
    ASSERT_EQ(RunTool({kIdentify, "-format", "%k", file}, count), 0);
    ASSERT_GT(std::atoi(ReadText(count).c_str()), 1000);  // far more than any palette holds
    for (const QuantiseCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.colours) + " method " + std::to_string(c.method));
        Qimg indexed, shown;
        PalInit();
        PalCountColors(picture);
        PalReduce(c.colours);
        PalRemap(&picture, &indexed, c.method);
        PalDone();
        ImgConvBpp(&indexed, &shown, 24);
        const std::string out = Path("quantised.ppm");
        ASSERT_TRUE(WritePpm(out, shown));
        ASSERT_EQ(RunTool({kIdentify, "-format", "%k", out}, count), 0);
        int found = std::atoi(ReadText(count).c_str());
        EXPECT_LE(found, c.colours);
        EXPECT_GE(found, c.colours / 2);  // the palette is used, not collapsed
        // And the picture is still the picture: PSNR against the original. The
        // palette weighs green far above blue and leaves colours counted once out
        // of the spreads, so it stays below ImageMagick's own (32 dB at 256
        // colours on this noisy picture); these bounds catch a broken palette.
        std::string err = Path("psnr.txt");
        RunTool({kCompare, "-metric", "PSNR", file, out, "null:"}, "", err);
        double psnr = std::atof(ReadText(err).c_str());
        EXPECT_GT(psnr, c.colours >= 256 ? 23.0 : c.colours >= 16 ? 18.0 : 10.0);
    }
    EXPECT_EQ(MemHandleCount(), 1);
}

}  // namespace
