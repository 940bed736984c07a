// Pictures of every width from 96 to 520 pixels, read from AVI (MPEG-4) and
// MPEG-1 files, equal what ffmpeg decodes column by column: the colour
// conversion must fill the last columns of widths that are no multiple of 8.
// One ffmpeg run makes all files of a kind and one decodes them all; pictures
// are 16 rows high and one frame long.
#include "FF_AVI.h"
#include "FF_MPG.h"

#include "SoundTestUtil.h"

#include <cstdlib>
#include <filesystem>

using namespace pelta;

namespace {

constexpr int kFirstWidth = 96, kLastWidth = 520, kHeight = 16;

struct Kind {
    const char* label;
    const char* extension;
    const char* codec;  // ffmpeg's encoder arguments
    int step;           // widths tried: every step-th
};

class OddWidthsTest : public PeltaTest, public ::testing::WithParamInterface<Kind> {
protected:
    std::string File(int width) const {
        return Path(std::string(GetParam().label) + std::to_string(width) + GetParam().extension);
    }

    // Makes a file of every width, and ffmpeg's own decode of each (as .bgr).
    void MakeFiles(std::vector<int>& widths) {
        const Kind& k = GetParam();
        for (int w = kFirstWidth; w <= kLastWidth; w += k.step) widths.push_back(w);
        std::string make = "ffmpeg -v error -y -f lavfi -i testsrc=size=" + std::to_string(kLastWidth) + "x" +
                           std::to_string(kHeight) + ":rate=25:duration=0.04";
        for (int w : widths)
            make += " -map 0:v -vf crop=" + std::to_string(w) + ":" + std::to_string(kHeight) +
                    ":0:0,hue=h=" + std::to_string(w) + " " + k.codec + " '" + File(w) + "'";
        ToolResult r = RunTool(make);
        ASSERT_EQ(r.status, 0) << r.output;
        std::string decode = "ffmpeg -v error -y";
        for (int w : widths) decode += " -i '" + File(w) + "'";
        for (size_t i = 0; i < widths.size(); ++i)
            decode += " -map " + std::to_string(i) + ":v -frames:v 1 -f rawvideo -pix_fmt bgr24 '" +
                      File(widths[i]) + ".bgr'";
        r = RunTool(decode);
        ASSERT_EQ(r.status, 0) << r.output;
    }
};

// The largest mean difference of any one column between two pictures.
double WorstColumn(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width, int height) {
    double worst = 0;
    for (int x = 0; x < width; ++x) {
        double sum = 0;
        for (int y = 0; y < height; ++y)
            for (int c = 0; c < 3; ++c) {
                const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(c);
                sum += std::abs(int(a[i]) - int(b[i]));
            }
        worst = std::max(worst, sum / (3.0 * height));
    }
    return worst;
}

TEST_P(OddWidthsTest, EveryColumnOfEveryWidthIsDecoded) {
    std::vector<int> widths;
    MakeFiles(widths);
    if (HasFatalFailure()) return;
    const bool avi = std::string(GetParam().extension) == ".avi";
    for (int w : widths) {
        const std::vector<uint8_t> theirs = ReadBytes(File(w) + ".bgr");
        ASSERT_EQ(theirs.size(), size_t(w) * kHeight * 3) << w;
        Qimg image;
        if (avi) {
            AviFile af;
            AviOpen(af, File(w));
            AviImgLoad(af, image, 1, 0);
            AviClose(af);
        } else {
            MpgFile f;
            MpgOpen(f, File(w), 0, nullptr, nullptr);
            MpgImgLoad(f, image, 1, 0);
            MpgClose(f);
        }
        ASSERT_TRUE(MonNoError()) << "width " << w << ": " << MonLastErrorText();
        ASSERT_EQ(image.width, w);
        ASSERT_EQ(image.height, kHeight);
        const std::vector<uint8_t> ours(image.Data(), image.Data() + size_t(w) * kHeight * 3);
        EXPECT_LT(WorstColumn(ours, theirs, w, kHeight), 4.0) << GetParam().label << " width " << w;
        ImgFree(image);
    }
}

const Kind kKinds[] = {
    {"avi_mpeg4", ".avi", "-c:v mpeg4 -q:v 2", 1},
    {"avi_mjpeg", ".avi", "-c:v mjpeg -q:v 2", 2},
    {"mpeg1", ".mpg", "-c:v mpeg1video -q:v 2 -f mpeg", 2},
};

INSTANTIATE_TEST_SUITE_P(Kinds, OddWidthsTest, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& i) { return std::string(i.param.label); });

}  // namespace
