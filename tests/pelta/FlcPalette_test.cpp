// FLC output of 24-bit pictures: every frame gets its own palette, so each
// frame that changes colours must carry a colour chunk; ffmpeg decodes every
// frame close to the picture it came from.
#include "FF_FLC.h"

#include "ConForm.h"

#include "ImageTestUtil.h"
#include "MovieTestUtil.h"
#include "PeltaTestUtil.h"

#include <cmath>
#include <fstream>

using namespace pelta;
using namespace imgtest;

namespace {

class FlcPaletteTest : public PeltaTest {};

// Five frames, each a few colours of its own hue: the palette of frame k has
// nothing in common with frame 1's.
TEST_F(FlcPaletteTest, EveryFrameOfTrueColourPicturesDecodesWithItsOwnColours) {
    const int32_t w = 48, h = 32, count = 5;
    const std::string file = Path("colours.flc");
    MovieRec movie;
    double fps = 10;
    ASSERT_EQ(ErrorOf([&] { MviCreate(movie, file, fps, 0, count); }), "0:0");
    std::vector<Bytes> ours;
    for (int32_t k = 0; k < count; ++k) {
        Qimg image;
        Make(image, w, h, 24, {});
        uint8_t* p = image.Data();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int band = (x / 8 + y / 8) % 4;
                uint8_t* px = p + 3 * (y * w + x);
                px[0] = uint8_t(k == 1 ? 60 * band : 10 * k);
                px[1] = uint8_t(k == 2 ? 60 * band : 200 - 20 * k);
                px[2] = uint8_t(k % 2 == 0 ? 50 * band + 40 * k : 255 - 50 * band);
            }
        ours.push_back(Pixels(image));
        ASSERT_EQ(ErrorOf([&] { MviImgSave(movie, image); }), "0:0");
        ImgFree(image);
    }
    ASSERT_EQ(ErrorOf([&] { MviClose(movie); }), "0:0");

    const std::string raw = Path("frames.rgb");
    ASSERT_EQ(RunTool({"ffmpeg", "-v", "error", "-y", "-i", file, "-f", "rawvideo", "-pix_fmt", "bgr24", raw}), 0);
    std::ifstream in(raw, std::ios::binary);
    const Bytes decoded((std::istreambuf_iterator<char>(in)), {});
    const size_t frameBytes = size_t(w * h * 3);
    ASSERT_EQ(decoded.size(), frameBytes * (count + 1));  // the ring frame too
    for (int32_t k = 0; k <= count; ++k) {
        const Bytes frame(decoded.begin() + long(k * frameBytes), decoded.begin() + long((k + 1) * frameBytes));
        EXPECT_GT(Psnr(frame, ours[size_t(k % count)]), 30.0) << "frame " << k + 1;
    }
}

}  // namespace
