#include "Impress.h"

#include "Basic.h"
#include "Errors.h"
#include "ImageTestUtil.h"
#include "PeltaTestUtil.h"

#include <functional>

using namespace pelta;
using namespace imgtest;

namespace {

class ImpressTest : public PeltaTest {
protected:
    void TearDown() override {
        ImgAverageClear();
        PeltaTest::TearDown();
    }
};

using Op = std::function<void(Qimg*, Qimg*)>;

struct AdjustCase {
    const char* name;
    Op op;
    int32_t bits;
    int32_t width, height;
    Bytes source;    // pixel bytes (blue, green, red ...)
    Bytes expected;  // pixel bytes of the result at outBits
    int32_t outBits;
};

// Pixels given as blue, green, red bytes; 32-bit cases carry their fourth byte.
TEST_F(ImpressTest, PerChannelAdjustmentsGiveExactValues) {
    const AdjustCase cases[] = {
        {"brightness 0 copies", [](Qimg* s, Qimg* d) { ImgBrightness(s, d, 0, 0, 0); }, 24, 1, 1, {10, 20, 30},
         {10, 20, 30}, 24},
        {"brightness 50 adds 127 to red only, clamped",
         [](Qimg* s, Qimg* d) { ImgBrightness(s, d, 50, 0, 0); }, 24, 2, 1, {10, 20, 200, 10, 20, 100},
         {10, 20, 255, 10, 20, 227}, 24},
        {"brightness -50 on green floors at 0", [](Qimg* s, Qimg* d) { ImgBrightness(s, d, 0, -50, 0); }, 24, 2, 1,
         {10, 20, 30, 10, 200, 30}, {10, 0, 30, 10, 73, 30}, 24},
        {"brightness keeps 32 bits", [](Qimg* s, Qimg* d) { ImgBrightness(s, d, 0, 0, 100); }, 32, 1, 1,
         {1, 2, 3, 0}, {255, 2, 3, 0}, 32},
        {"brightness beyond the range is clamped to 100",
         [](Qimg* s, Qimg* d) { ImgBrightness(s, d, 0, 0, 400); }, 24, 1, 1, {0, 0, 0}, {255, 0, 0}, 24},
        {"contrast 100 splits at 128", [](Qimg* s, Qimg* d) { ImgContrast(s, d, 100, 100, 100); }, 24, 2, 1,
         {127, 128, 0, 255, 1, 200}, {0, 255, 0, 255, 0, 255}, 24},
        {"contrast -50 pulls towards the middle", [](Qimg* s, Qimg* d) { ImgContrast(s, d, -50, -50, -50); }, 24,
         1, 1, {0, 255, 100}, {64, 191, 114}, 24},
        {"gamma 1 copies", [](Qimg* s, Qimg* d) { ImgGamma(s, d, 1.0, 1.0, 1.0); }, 24, 1, 1, {64, 1, 200},
         {64, 1, 200}, 24},
        {"gamma 2 on every channel", [](Qimg* s, Qimg* d) { ImgGamma(s, d, 2.0, 2.0, 2.0); }, 24, 2, 1,
         {64, 1, 0, 255, 128, 254}, {128, 16, 0, 255, 181, 254}, 24},
        {"white balance 255 copies", [](Qimg* s, Qimg* d) { ImgWhiteBalance(s, d, 255, 255, 255); }, 24, 1, 1,
         {1, 2, 3}, {1, 2, 3}, 24},
        {"white balance of equal values is the identity",
         [](Qimg* s, Qimg* d) { ImgWhiteBalance(s, d, 128, 128, 128); }, 24, 1, 1, {1, 128, 255}, {1, 128, 255}, 24},
        {"white balance makes the colour white", [](Qimg* s, Qimg* d) { ImgWhiteBalance(s, d, 255, 255, 128); },
         24, 1, 1, {128, 255, 255}, {240, 240, 240}, 24},
        {"saturation 100", [](Qimg* s, Qimg* d) { ImgSaturation(s, d, 100); }, 24, 1, 1, {0, 200, 255},
         {0, 255, 255}, 24},
        {"saturation of grey stays grey", [](Qimg* s, Qimg* d) { ImgSaturation(s, d, 80); }, 24, 1, 1,
         {90, 90, 90}, {90, 90, 90}, 24},
        {"desaturation -100 gives the mean", [](Qimg* s, Qimg* d) { ImgSaturation(s, d, -100); }, 24, 1, 1,
         {0, 200, 255}, {151, 151, 151}, 24},
        {"desaturation -50", [](Qimg* s, Qimg* d) { ImgSaturation(s, d, -50); }, 24, 1, 1, {0, 200, 255},
         {75, 176, 203}, 24},
        {"desaturation beyond the range is clamped", [](Qimg* s, Qimg* d) { ImgSaturation(s, d, -300); }, 24, 1,
         1, {0, 200, 255}, {151, 151, 151}, 24},
    };
    for (const AdjustCase& c : cases) {
        SCOPED_TRACE(c.name);
        Qimg source, out;
        Make(source, c.width, c.height, c.bits, c.source);
        EXPECT_EQ(ErrorOf([&] { c.op(&source, &out); }), "0:0");
        EXPECT_EQ(out.bitsPerPixel, c.outBits);
        EXPECT_EQ(Pixels(out), c.expected);
        // In place gives the same.
        EXPECT_EQ(ErrorOf([&] { c.op(&source, &source); }), "0:0");
        EXPECT_EQ(Pixels(source), c.expected);
    }
}

TEST_F(ImpressTest, EightBitPicturesAreAdjustedThroughThePalette) {
    Qimg source, out;
    Make(source, 2, 1, 8, {0, 1});
    SetPaletteEntry(source, 0, 64, 0, 10);
    SetPaletteEntry(source, 1, 255, 128, 1);
    ImgGamma(&source, &out, 2.0, 2.0, 2.0);
    EXPECT_EQ(out.bitsPerPixel, 8);
    EXPECT_EQ(Pixels(out), (Bytes{0, 1}));
    EXPECT_EQ(PaletteColour(out, 0), (Bytes{128, 0, 50}));
    EXPECT_EQ(PaletteColour(out, 1), (Bytes{255, 181, 16}));
}

struct FilterCase {
    const char* name;
    Op op;
    int32_t width, height;
    Bytes grey;      // one value per pixel, put into all three bytes
    Bytes expected;  // one value per pixel
};

TEST_F(ImpressTest, FiltersReplicateTheBorder) {
    const FilterCase cases[] = {
        {"soften of a uniform picture", [](Qimg* s, Qimg* d) { ImgSoften(s, d); }, 3, 2, {77, 77, 77, 77, 77, 77},
         {77, 77, 77, 77, 77, 77}},
        // Above and below stand for the row itself; the left and right ends repeat
        // the edge pixel.
        {"soften of one row", [](Qimg* s, Qimg* d) { ImgSoften(s, d); }, 3, 1, {10, 20, 60}, {11, 25, 52}},
        {"find edges down one column", [](Qimg* s, Qimg* d) { ImgFindEdges(s, d); }, 1, 3, {10, 20, 30},
         {0, 0, 50}},
        {"sharpen of a vertical edge", [](Qimg* s, Qimg* d) { ImgSharpen(s, d); }, 2, 2, {40, 100, 40, 100},
         {25, 115, 25, 115}},
        {"edge enhance of a lone bright pixel", [](Qimg* s, Qimg* d) { ImgEdgeEnhance(s, d); }, 3, 3,
         {0, 0, 0, 0, 40, 0, 0, 0, 0}, {0, 0, 0, 0, 160, 0, 0, 0, 0}},
        {"edge enhance around a bright pixel", [](Qimg* s, Qimg* d) { ImgEdgeEnhance(s, d); }, 3, 3,
         {50, 50, 50, 50, 90, 50, 50, 50, 50}, {40, 30, 40, 30, 210, 30, 40, 30, 40}},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        Qimg source, out;
        Make(source, c.width, c.height, 24, {});
        for (size_t i = 0; i < c.grey.size(); ++i)
            for (int k = 0; k < 3; ++k) source.Data()[3 * i + k] = c.grey[i];
        EXPECT_EQ(ErrorOf([&] { c.op(&source, &out); }), "0:0");
        ASSERT_EQ(out.bitsPerPixel, 24);
        Bytes got;
        for (int64_t i = 0; i < int64_t(c.width) * c.height; ++i) {
            EXPECT_EQ(out.Data()[3 * i], out.Data()[3 * i + 1]);
            EXPECT_EQ(out.Data()[3 * i], out.Data()[3 * i + 2]);
            got.push_back(out.Data()[3 * i]);
        }
        EXPECT_EQ(got, c.expected);
        // Filtering over the source itself reads only unfiltered neighbours.
        EXPECT_EQ(ErrorOf([&] { c.op(&source, &source); }), "0:0");
        EXPECT_EQ(Pixels(source), Pixels(out));
    }
}

TEST_F(ImpressTest, FiltersKeepChannelsApartAndWorkAt24Bits) {
    Qimg source, out;
    Make(source, 2, 1, 8, {0, 1});
    SetPaletteEntry(source, 0, 0, 160, 16);
    SetPaletteEntry(source, 1, 160, 0, 16);
    ImgSoften(&source, &out);
    ASSERT_EQ(out.bitsPerPixel, 24);
    // Each pixel: (13 x own + 3 x other) / 16 per channel.
    EXPECT_EQ(Pixels(out), (Bytes{30, 130, 16, 130, 30, 16}));
    EXPECT_EQ(ErrorOf([&] { ImgSharpen(&source, nullptr); }), "7:6");
}

struct DeinterlaceCase {
    const char* name;
    int32_t bits;
    int32_t keepFirst, repeat;
    Bytes rows;  // one value per row (one pixel wide)
    Bytes expected;
};

TEST_F(ImpressTest, DeinterlaceRebuildsTheOtherField) {
    const DeinterlaceCase cases[] = {
        {"repeat keeping the first field", 8, -1, -1, {10, 20, 30}, {10, 10, 30}},
        {"mean keeping the first field", 24, -1, 0, {10, 99, 31, 77}, {10, 20, 31, 31}},
        {"mean keeping the second field", 24, 0, 0, {10, 20, 30, 40, 50}, {20, 20, 30, 40, 40}},
        {"repeat keeping the second field", 24, 0, -1, {10, 20, 30, 40}, {20, 20, 20, 40}},
        {"a single row stays", 24, 0, 0, {10}, {10}},
    };
    for (const DeinterlaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        Qimg source, out;
        const int32_t h = int32_t(c.rows.size());
        Make(source, 1, h, c.bits, {});
        for (int32_t r = 0; r < h; ++r)
            for (int k = 0; k < source.bytesPerPixel; ++k) source.Data()[r * source.bytesPerPixel + k] = c.rows[size_t(r)];
        if (c.bits == 8) MakeGreyPal(source.palette);
        EXPECT_EQ(ErrorOf([&] { ImgDeinterlace(&source, &out, c.keepFirst, c.repeat); }), "0:0");
        ASSERT_EQ(out.bitsPerPixel, c.bits);
        Bytes got;
        for (int32_t r = 0; r < h; ++r) got.push_back(out.Data()[r * out.bytesPerPixel]);
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(ImpressTest, AverageSumsEveryDepthAndGivesTheMean) {
    EXPECT_EQ(ErrorOf([] {
                  Qimg none;
                  ImgAverageGet(&none);
              }),
              "7:2147483647");
    Qimg a, b, c, d, mean;
    Make(a, 2, 1, 24, {10, 20, 30, 0, 0, 255});
    ImgAverage(&a);
    ImgAverageGet(&mean);
    EXPECT_EQ(Pixels(mean), Pixels(a));

    Make(b, 2, 1, 8, {0, 1});
    SetPaletteEntry(b, 0, 11, 21, 31);
    SetPaletteEntry(b, 1, 0, 0, 0);
    Make(c, 2, 1, 15, {0xFF, 0x7F});  // white at 5 bits: 248 in every channel
    Make(d, 2, 1, 16, {0xFF, 0xFF});  // green keeps 6 bits: 252
    ImgAverage(&b);
    ImgAverage(&c);
    ImgAverage(&d);
    ImgAverageGet(&mean);
    EXPECT_EQ(mean.bitsPerPixel, 24);
    EXPECT_EQ(Pixels(mean), (Bytes{(10 + 11 + 248 + 248) / 4, (20 + 21 + 248 + 252) / 4, (30 + 31 + 248 + 248) / 4,
                                   (0 + 0 + 248 + 248) / 4, (0 + 0 + 248 + 252) / 4, (255 + 0 + 248 + 248) / 4}));

    Qimg wrong;
    Make(wrong, 1, 2, 24, {1});
    EXPECT_EQ(ErrorOf([&] { ImgAverage(&wrong); }), "4:1");
    ImgAverageGet(&mean);  // the sums keep what was added before
    EXPECT_EQ(mean.Data()[0], (10 + 11 + 248 + 248) / 4);
    ImgAverageClear();
    EXPECT_EQ(ErrorOf([&] { ImgAverageGet(&mean); }), "7:2147483647");
    ImgAverage(&wrong);  // a new size after clearing
    EXPECT_EQ(ErrorOf([&] { ImgAverageGet(&mean); }), "0:0");
    EXPECT_EQ(mean.height, 2);
}

}  // namespace
