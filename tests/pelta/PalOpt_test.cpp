#include "PalOpt.h"

#include "Basic.h"
#include "Errors.h"
#include "ImageTestUtil.h"
#include "PeltaTestUtil.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

using namespace pelta;
using namespace imgtest;

namespace {

class PalOptTest : public PeltaTest {
protected:
    void TearDown() override {
        PalDone();
        PeltaTest::TearDown();
    }

    // A 24-bit picture of the given colours (blue, green, red), one row.
    static void Row(Qimg& image, const std::vector<Bytes>& colours, int32_t height = 1) {
        Bytes bytes;
        for (const Bytes& c : colours) bytes.insert(bytes.end(), c.begin(), c.end());
        Make(image, int32_t(colours.size()), height, 24, bytes);
    }

    static Bytes Entry(const uint8_t* palette, int i) { return Bytes(palette + 3 * i, palette + 3 * i + 3); }

    // Rows of an 8-bit result: 'G' a pixel of colour `grey`, '-' black.
    static void ExpectPattern(const Qimg& result, const std::vector<std::string>& rows, const Bytes& grey) {
        const int64_t width = int64_t(rows[0].size());
        for (size_t y = 0; y < rows.size(); ++y)
            for (int64_t x = 0; x < width; ++x)
                EXPECT_EQ(PaletteColour(result, int64_t(y) * width + x),
                          rows[y][size_t(x)] == 'G' ? grey : (Bytes{0, 0, 0}))
                    << x << "," << y;
    }
};

TEST_F(PalOptTest, FewColoursTakeTheLowPaletteWithTheDarkestFirst) {
    const std::vector<Bytes> colours = {
        {4, 100, 200}, {8, 40, 40},   {12, 8, 8},   {40, 200, 20},  {60, 60, 60},
        {100, 0, 252}, {120, 120, 0}, {160, 4, 4}, {200, 252, 252}, {252, 28, 100},
    };
    Qimg source, result;
    Row(source, colours, 2);
    ConvTo8bit(&source, &result, kRemapNearest);
    EXPECT_EQ(PalWorkArea(), nullptr);
    EXPECT_EQ(MemHandleCount(), 2);
    // Cells are walked blue-major, so the palette follows the blue values, except
    // that the colour nearest to black, (12, 8, 8), moved to the front.
    const std::vector<Bytes> palette = {colours[2], colours[1], colours[0], colours[3], colours[4],
                                        colours[5], colours[6], colours[7], colours[8], colours[9]};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(Entry(result.palette, i), palette[size_t(i)]) << i;
    for (int i = 10; i < 256; ++i) EXPECT_EQ(Entry(result.palette, i), (Bytes{255, 255, 255})) << i;
    for (int64_t i = 0; i < 20; ++i) EXPECT_EQ(PaletteColour(result, i), colours[size_t(i % 10)]) << i;
}

TEST_F(PalOptTest, TargetIsClampedAndWhiteBecomesTheTopOfTheHighPalette) {
    Qimg source;
    Row(source, {{0, 0, 0}, {8, 8, 8}, {255, 255, 255}}, 10);
    PalInit();
    PalCountColors(source);
    PalReduce(1);
    PalWork* w = PalWorkArea();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->target, 2);
    EXPECT_EQ(w->usedCells, 3);
    EXPECT_EQ(w->boxCount, 2);
    EXPECT_EQ(Entry(w->palette, 0), (Bytes{4, 4, 4}));  // black and dark grey share a box
    EXPECT_EQ(Entry(w->palette, 1), (Bytes{252, 252, 252}));
    EXPECT_EQ(Entry(w->palette, 2), (Bytes{255, 255, 255}));
    Qimg result;
    PalRemap(&source, &result, kRemapNearest);
    EXPECT_EQ(PaletteColour(result, 2), (Bytes{252, 252, 252}));
    EXPECT_EQ(PaletteColour(result, 1), (Bytes{4, 4, 4}));

    PalClearVars();
    PalCountColors(source);
    PalReduce(300);
    EXPECT_EQ(PalWorkArea()->target, 256);
    EXPECT_EQ(PalWorkArea()->boxCount, 0);  // three cells: the low palette
}

struct NearestCase {
    int32_t red, green, blue, count, index;
};

TEST(PalNearest, WeightsAndTies) {
    uint8_t palette[kPaletteBytes] = {};
    const Bytes entries[] = {{0, 0, 10}, {0, 5, 0}, {25, 0, 0}, {50, 60, 70}, {50, 60, 70}};
    for (int i = 0; i < 5; ++i) std::copy(entries[i].begin(), entries[i].end(), palette + 3 * i);
    const NearestCase cases[] = {
        {0, 0, 0, 3, 2},     // blue 25 (x121) beats green 5 (x3481) beats red 10 (x900)
        {0, 0, 0, 2, 1},
        {70, 60, 50, 5, 3},  // two identical entries: the lower index
        {255, 255, 255, 1, 0},
        {255, 255, 255, 0, 0},  // the first entry is always examined
    };
    for (const NearestCase& c : cases)
        EXPECT_EQ(NearestColor(c.red, c.green, c.blue, c.count, palette), c.index) << c.red << "," << c.count;
}

TEST_F(PalOptTest, TinyPicturesAreRemappedByNearestColourWhateverTheMethod) {
    std::vector<Bytes> colours;
    for (int i = 0; i < 3; ++i) colours.push_back({uint8_t(40 * i), uint8_t(255 - 50 * i), uint8_t(17 * i + 3)});
    Qimg source;
    Row(source, colours, 5);
    for (int64_t i = 3; i < 15; ++i) source.Data()[3 * i] = uint8_t(i * 16);  // more cells than the target
    const Bytes before = Pixels(source);
    PalInit();
    PalCountColors(source);
    PalReduce(4);
    Qimg nearest, light, heavy;
    PalRemap(&source, &nearest, kRemapNearest);
    PalRemap(&source, &light, kRemapLight);
    PalRemap(&source, &heavy, kRemapHeavy);
    EXPECT_EQ(Pixels(light), Pixels(nearest));
    EXPECT_EQ(Pixels(heavy), Pixels(nearest));
    EXPECT_EQ(Pixels(source), before);
}

TEST_F(PalOptTest, ExactPaletteColoursPassEveryMethodUnchanged) {
    std::vector<Bytes> colours;
    for (int i = 0; i < 64; ++i) colours.push_back({uint8_t(4 * (i % 8)), uint8_t(4 * (i / 8)), uint8_t(252 - 4 * i)});
    for (int32_t method : {kRemapNearest, kRemapLight, kRemapHeavy}) {
        SCOPED_TRACE(method);
        Qimg source, result;
        Row(source, colours, 6);
        ConvTo8bit(&source, &result, method);
        for (int64_t i = 0; i < 64 * 6; ++i) ASSERT_EQ(PaletteColour(result, i), colours[size_t(i % 64)]) << i;
    }
}

// A flat grey (60, 60, 60) between black and grey 120, worked by hand from the
// first four rows of the threshold table: (60, 60, 60) maps to black (the lower
// of two equal distances), and so does its whole cell; threshold t lifts a pixel
// to 2t x 60 div 255, which is grey from 64 on (t >= 136).
TEST_F(PalOptTest, OrderedDitherOfAFlatGreyWorkedByHand) {
    Qimg palette, flat, result;
    Row(palette, {{0, 0, 0}, {120, 120, 120}});
    Make(flat, 8, 4, 24, {60, 60, 60});
    PalInit();
    PalCountColors(palette);
    PalReduce(256);
    PalRemap(&flat, &result, kRemapLight);
    ExpectPattern(result, {"-G---G--", "-GGGGGG-", "-------G", "GGG-GG-G"}, {120, 120, 120});
}

// Error diffusion of a flat grey 12 between black and grey 28, worked by hand
// with the error tables' rules: an error of 12 sends 5 to the right, 2 down
// left, 4 down and 1 down right; the first pixel of an even row passes no
// error on. The caller's picture stays as it was.
TEST_F(PalOptTest, ErrorDiffusionOfAFlatGreyWorkedByHand) {
    Qimg palette, source, result;
    Row(palette, {{0, 0, 0}, {28, 28, 28}});
    Make(source, 5, 4, 24, {12, 12, 12});
    const Bytes before = Pixels(source);
    PalInit();
    PalCountColors(palette);
    PalReduce(256);
    PalRemap(&source, &result, kRemapHeavy);
    EXPECT_EQ(Pixels(source), before);
    ExpectPattern(result, {"--G--", "-G-G-", "--G-G", "-G---"}, {28, 28, 28});
}

TEST(PalTables, DitherThresholds) {
    const uint8_t* t = PalDitherTable();
    std::map<int, int> counts;
    for (int i = 0; i < 128 * 128; ++i) counts[t[i]]++;
    ASSERT_EQ(counts.size(), 64u);
    for (int k = 0; k < 64; ++k) EXPECT_EQ(counts[(k * 255 * 2 + 63) / 126], 256) << k;
    const uint8_t rows[4][8] = {
        {0, 166, 93, 20, 69, 158, 28, 61},
        {121, 231, 146, 219, 190, 138, 210, 109},
        {89, 32, 65, 130, 12, 101, 53, 231},
        {194, 215, 174, 49, 182, 255, 121, 150},
    };
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(t[y * 128 + x], rows[y][x]) << y << "," << x;
}

struct ErrorCase {
    int32_t weight, error, value;
};

TEST(PalTables, ErrorTables) {
    const ErrorCase cases[] = {
        {7, 0, 0},   {7, 1, 0},    {7, 2, 1},    {7, 8, 4},    {7, -19, -8}, {7, 20, 0},  {7, 38, 4},
        {7, 39, 0},  {7, 57, 2},   {7, 58, 0},   {7, -256, 0}, {1, 8, 0},    {1, 24, 0},  {3, 16, 3},
        {5, -40, 0}, {5, 56, 1},   {5, -56, -1}, {3, 8, 2},    {1, 24, 0},   {5, 200, 0},
    };
    for (const ErrorCase& c : cases)
        EXPECT_EQ(PalErrorTableValue(c.weight, c.error), c.value) << c.weight << "/" << c.error;
}

TEST_F(PalOptTest, OnePaletteForSeveralPictures) {
    Qimg red, blue, redOut, blueOut;
    Make(red, 8, 8, 24, {0, 0, 252});
    Make(blue, 8, 8, 32, {252, 0, 0, 0});
    PalInit();
    PalCountColors(red);
    PalCountColors(blue);
    PalReduce(256);
    PalRemap(&red, &redOut, kRemapHeavy);
    PalRemap(&blue, &blueOut, kRemapLight);
    EXPECT_EQ(PaletteColour(redOut, 63), (Bytes{0, 0, 252}));
    EXPECT_EQ(PaletteColour(blueOut, 63), (Bytes{252, 0, 0}));
    EXPECT_EQ(Bytes(redOut.palette, redOut.palette + 6), Bytes(blueOut.palette, blueOut.palette + 6));
}

TEST_F(PalOptTest, EightBitAndWordPicturesAreQuantisedThroughTheirColours) {
    Qimg indexed, result;
    Make(indexed, 4, 4, 8, {9, 200});
    SetPaletteEntry(indexed, 9, 40, 80, 120);
    SetPaletteEntry(indexed, 200, 4, 8, 12);
    SetPaletteEntry(indexed, 17, 1, 2, 3);  // not in the picture
    ConvTo8bit(&indexed, &result, kRemapHeavy);
    EXPECT_EQ(PaletteColour(result, 0), (Bytes{40, 80, 120}));
    EXPECT_EQ(PaletteColour(result, 1), (Bytes{4, 8, 12}));
    EXPECT_EQ(Entry(result.palette, 0), (Bytes{4, 8, 12}));  // the darker one first

    Qimg words;
    Make(words, 5, 5, 16, {0x39, 0x33});
    ConvTo8bit(&words, &words, kRemapLight);
    EXPECT_EQ(words.bitsPerPixel, 8);
    EXPECT_EQ(PaletteColour(words, 24), (Bytes{200, 100, 48}));
}

TEST_F(PalOptTest, UnknownMethodEndsTheRemapWithoutAResult) {
    Qimg source, result;
    Make(source, 4, 4, 24, {});
    PalInit();
    PalCountColors(source);
    PalReduce(256);
    EXPECT_EQ(ErrorOf([&] { PalRemap(&source, &result, 7); }), "0:0");
    EXPECT_FALSE(ImgIsAllocated(result));
    PalDone();
    EXPECT_EQ(ErrorOf([&] { PalReduce(16); }), "7:6");  // no work area
}

TEST_F(PalOptTest, FixedPaletteRemap) {
    uint8_t palette[kPaletteBytes] = {};
    const Bytes entries[] = {{255, 255, 255}, {0, 0, 0}, {0, 255, 0}};
    for (int i = 0; i < 3; ++i) std::copy(entries[i].begin(), entries[i].end(), palette + 3 * i);
    palette[3 * 200] = 77;  // beyond the count: copied, never chosen

    Qimg source, result;
    Row(source, {{0, 0, 0}, {0, 0, 0}, {250, 250, 250}, {10, 200, 10}, {0, 10, 0}});
    Remap24ToFixedPal(&source, &result, palette, 3);
    EXPECT_EQ(result.bitsPerPixel, 8);
    EXPECT_EQ(result.bytesPerPixel, 1);
    EXPECT_EQ(Pixels(result), (Bytes{1, 1, 0, 2, 1}));
    EXPECT_EQ(result.palette[3 * 200], 77);

    Remap24ToFixedPal(&source, &result, palette, 5000);  // clamped to the 256 entries
    EXPECT_EQ(result.width, 5);

    Qimg indexed;  // not 24-bit: read through a 24-bit copy, not past the block
    Make(indexed, 3, 1, 8, {0, 1, 2});
    SetPaletteEntry(indexed, 1, 250, 250, 250);
    SetPaletteEntry(indexed, 2, 0, 240, 0);
    Remap24ToFixedPal(&indexed, &indexed, palette, 3);
    EXPECT_EQ(Pixels(indexed), (Bytes{1, 0, 2}));
    EXPECT_EQ(MemHandleCount(), 3);
}

}  // namespace
