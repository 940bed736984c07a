/*
 * Checks the exact bytes that come out when images are converted between 8, 15, 16, 24 and 32 bits
 * per pixel. A table sends one repeated pixel through ImgConvBpp twice, first into a second record
 * and then in place, and both routes must agree with the same expected bytes. Separate tests cover
 * a conversion to the depth an image already has, refused depths, the grey reduction, and the row
 * helpers that widen pixels or exchange red and blue. Several tests also count memory handles, so
 * a leftover block fails the test even when the pixels are right.
 */
#include "ImgBasic.h"

#include "Basic.h"
#include "Errors.h"
#include "ImageTestUtil.h"
#include "PeltaTestUtil.h"

using namespace pelta;
using namespace imgtest;

namespace {

// One pixel through one conversion. A source of 8 bits has palette entry 5 =
// (blue 200, green 100, red 50) and pixels of index 5; for an 8-bit target the
// expected bytes are the blue, green and red of the pixel's palette entry.
struct ConvCase {
    int32_t from;
    Bytes pixel;
    int32_t to;
    Bytes expected;
};
// "From15_FF7F_To24": the depths and the source pixel's bytes in hex.
std::string ConvName(const ConvCase& c) {
    // Test names may hold just letters, digits and underscores and must be unique, hence the hex
    // digits. The expected bytes are not part of the name, so two rows with the same depths and
    // the same pixel would clash.
    static const char hex[] = "0123456789ABCDEF";
    std::string name = "From" + std::to_string(c.from) + "_";
    for (uint8_t b : c.pixel) {
        name += hex[b >> 4];
        name += hex[b & 15];
    }
    return name + "_To" + std::to_string(c.to);
}
// The test framework finds this by argument type and prints the short name in failures instead of
// the raw bytes of the struct.
void PrintTo(const ConvCase& c, std::ostream* os) { *os << ConvName(c); }

// Two-byte pixels are stored low byte first, with blue in the low bits. Blue 200, green 100, red
// 50 at 15 bits become 25, 12 and 6, so 6 << 10 | 12 << 5 | 25 = 0x1999, written {0x99, 0x19}. At
// 16 bits green keeps six bits: 6 << 11 | 25 << 5 | 25 = 0x3339. Widening fills the lost low bits
// with zeros, so red 50 returns as 48. Between equal depths nothing is rounded, and at 32 bits the
// fourth byte survives.
const ConvCase kConversions[] = {
    // A mid colour from every depth to every depth.
    {8, {5}, 8, {200, 100, 50}},
    {8, {5}, 15, {0x99, 0x19}},
    {8, {5}, 16, {0x39, 0x33}},
    {8, {5}, 24, {200, 100, 50}},
    {8, {5}, 32, {200, 100, 50, 0}},
    {15, {0x99, 0x19}, 8, {200, 96, 48}},
    {15, {0x99, 0x19}, 15, {0x99, 0x19}},
    {15, {0x99, 0x19}, 16, {0x19, 0x33}},  // green widened: 12 -> 24 of 63
    {15, {0x99, 0x19}, 24, {200, 96, 48}},
    {15, {0x99, 0x19}, 32, {200, 96, 48, 0}},
    {16, {0x39, 0x33}, 8, {200, 100, 48}},
    {16, {0x39, 0x33}, 15, {0x99, 0x19}},
    {16, {0x39, 0x33}, 16, {0x39, 0x33}},
    {16, {0x39, 0x33}, 24, {200, 100, 48}},
    {16, {0x39, 0x33}, 32, {200, 100, 48, 0}},
    {24, {200, 100, 50}, 8, {200, 100, 48}},
    {24, {200, 100, 50}, 15, {0x99, 0x19}},
    {24, {200, 100, 50}, 16, {0x39, 0x33}},
    {24, {200, 100, 50}, 24, {200, 100, 50}},
    {24, {200, 100, 50}, 32, {200, 100, 50, 0}},
    {32, {200, 100, 50, 0x7F}, 8, {200, 100, 48}},
    {32, {200, 100, 50, 0x7F}, 15, {0x99, 0x19}},
    {32, {200, 100, 50, 0x7F}, 16, {0x39, 0x33}},
    {32, {200, 100, 50, 0x7F}, 24, {200, 100, 50}},
    {32, {200, 100, 50, 0x7F}, 32, {200, 100, 50, 0x7F}},
    // The extremes of each field.
    {15, {0xFF, 0x7F}, 24, {248, 248, 248}},
    {15, {0xFF, 0x7F}, 16, {0xDF, 0xFF}},
    {15, {0xFF, 0x7F}, 32, {248, 248, 248, 0}},
    {15, {0x00, 0x80}, 16, {0x00, 0x00}},  // bit 15 is not a colour
    {15, {0x00, 0x80}, 24, {0, 0, 0}},
    {16, {0xFF, 0xFF}, 24, {248, 252, 248}},
    {16, {0xFF, 0xFF}, 15, {0xFF, 0x7F}},
    {16, {0x1F, 0x00}, 15, {0x1F, 0x00}},
    {16, {0x20, 0x00}, 15, {0x00, 0x00}},  // the lowest green bit has no place in 5 bits
    {24, {255, 128, 0}, 16, {0x1F, 0x04}},
    {24, {255, 128, 0}, 15, {0x1F, 0x02}},
    {24, {255, 255, 255}, 15, {0xFF, 0x7F}},
    {24, {255, 255, 255}, 16, {0xFF, 0xFF}},
    {24, {7, 3, 1}, 15, {0x00, 0x00}},
    {32, {1, 2, 3, 9}, 24, {1, 2, 3}},
    {32, {255, 128, 0, 9}, 16, {0x1F, 0x04}},
};

class ImgConvTest : public PeltaTest, public ::testing::WithParamInterface<ConvCase> {};

// Fills a 4 by 3 image by repeating the pixel. An 8-bit source also needs palette entry 5, since
// its pixel is just an index and has no colour without it.
void MakeSource(Qimg& image, const ConvCase& c) {
    Make(image, 4, 3, c.from, c.pixel);
    if (c.from == 8) SetPaletteEntry(image, 5, 200, 100, 50);
}

TEST_P(ImgConvTest, EveryPixelConvertsIntoAnotherRecordAndInPlace) {
    const ConvCase& c = GetParam();
    Qimg source, target;
    MakeSource(source, c);
    ImgConvBpp(&source, &target, c.to);
    ASSERT_EQ(target.bitsPerPixel, c.to);
    ASSERT_EQ(target.width, 4);
    ASSERT_EQ(target.height, 3);
    for (int64_t i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        // For an 8-bit target the conversion is free to choose the index, so the colour behind the
        // index is compared and not the pixel byte.
        EXPECT_EQ(c.to == 8 ? PaletteColour(target, i) : Pixel(target, i), c.expected);
    }
    EXPECT_EQ(Pixel(source, 0), c.pixel);  // the source is left as it was

    // Here source and destination are the same record, so the pixels must be read before their
    // storage is replaced or overwritten. The last pixel, 11, is the one checked because it lies
    // farthest into the block.
    Qimg same;
    MakeSource(same, c);
    ImgConvBpp(&same, &same, c.to);
    EXPECT_EQ(same.bitsPerPixel, c.to);
    // Rounding up to whole bytes gives 15 bits two bytes: (15 + 7) / 8 = 2.
    EXPECT_EQ(same.bytesPerPixel, (c.to + 7) / 8);
    EXPECT_EQ(c.to == 8 ? PaletteColour(same, 11) : Pixel(same, 11), c.expected);
    EXPECT_EQ(MemHandleCount(), 3);  // the three records' blocks and nothing else
}

INSTANTIATE_TEST_SUITE_P(Pairs, ImgConvTest, ::testing::ValuesIn(kConversions),
                         [](const ::testing::TestParamInfo<ConvCase>& info) { return ConvName(info.param); });

class ImgConvRules : public PeltaTest {};

// The unchanged data pointer shows that no new block was made, which matters to a caller holding a
// pointer into the image.
TEST_F(ImgConvRules, OwnDepthChangesNothing) {
    Qimg image;
    Make(image, 2, 2, 16, {1, 2, 3, 4});
    uint8_t* block = image.Data();
    EXPECT_EQ(ErrorOf([&] { ImgConvBpp(&image, &image, 16); }), "0:0");
    EXPECT_EQ(image.Data(), block);
    EXPECT_EQ(Pixels(image), (Bytes{1, 2, 3, 4, 1, 2, 3, 4}));
    EXPECT_EQ(MemHandleCount(), 1);
}

// A refusal must leave the picture as it was and give the target no block. The final count of 1 is
// the source image's own block. An empty source is refused with the same code even though 24 is a
// valid depth.
TEST_F(ImgConvRules, DepthsOutsideTheFiveAreRefused) {
    Qimg image, target;
    Make(image, 2, 2, 24, {});
    EXPECT_EQ(ErrorOf([&] { ImgConvBpp(&image, &target, 12); }), "7:1");
    EXPECT_EQ(ErrorOf([&] { ImgConvBpp(&image, &image, 0); }), "7:1");
    EXPECT_EQ(image.bitsPerPixel, 24);
    Qimg empty;
    EXPECT_EQ(ErrorOf([&] { ImgConvBpp(&empty, &target, 24); }), "7:1");
    EXPECT_EQ(MemHandleCount(), 1);
}

struct GreyCase {
    int32_t from;
    Bytes pixel;
    uint8_t grey;
};

// Grey is the plain average of the three colours, rounded down: (255 + 255 + 254) / 3 = 254. For
// 15 and 16 bits the missing low bits are filled first, so even black comes out above 0. The
// fourth byte of a 32-bit pixel has no part in it.
TEST_F(ImgConvRules, GreyReduction) {
    const GreyCase cases[] = {
        {24, {10, 20, 30}, 20},
        {24, {255, 255, 254}, 254},
        {32, {3, 3, 4, 200}, 3},
        {15, {0xFF, 0x7F}, 254},  // (255 + (248 | 14) + 255) / 3
        {15, {0x00, 0x00}, 9},    // (7 + 14 + 7) / 3
        {15, {0x40, 0x00}, 14},   // green 2: (7 + (16 | 14) + 7) / 3
        {16, {0xFF, 0xFF}, 254},  // (255 + (252 | 6) + 255) / 3
        {16, {0x00, 0x00}, 6},    // (7 + 6 + 7) / 3
        {16, {0x40, 0x00}, 9},    // green 2: (7 + (8 | 6) + 7) / 3
    };
    for (const GreyCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " " + std::to_string(c.grey));
        Qimg source, target;
        Make(source, 2, 2, c.from, c.pixel);
        ImgConvBppEx(&source, &target, 8, kTo8Grey);
        EXPECT_EQ(target.bitsPerPixel, 8);
        EXPECT_EQ(Pixel(target, 3), Bytes{c.grey});
        EXPECT_EQ(PaletteColour(target, 3), (Bytes{c.grey, c.grey, c.grey}));
        // Entry 77 is used by none of the cases, so this shows that the palette is a full grey
        // ramp and not just filled where pixels need it.
        EXPECT_EQ(Bytes(target.palette + 3 * 77, target.palette + 3 * 78), (Bytes{77, 77, 77}));
    }
}

// The arguments are a flag, the bytes per source pixel, the pixel count, the output and the
// source. For two-byte pixels true writes blue first and false red first. For three-byte pixels
// true reverses the order, and for four-byte pixels false keeps it and drops the fourth byte.
TEST(ImgRows, ConvRowTo24) {
    uint8_t out[6] = {};
    const uint8_t word[2] = {0x00, 0x7C};  // red 31
    ConvRowTo24(true, 2, 1, out, word);
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{0, 0, 248}));
    ConvRowTo24(false, 2, 1, out, word);
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{248, 0, 0}));
    const uint8_t triples[6] = {1, 2, 3, 4, 5, 6};
    ConvRowTo24(true, 3, 2, out, triples);
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{3, 2, 1, 6, 5, 4}));
    const uint8_t quads[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ConvRowTo24(false, 4, 2, out, quads);
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{1, 2, 3, 5, 6, 7}));
}

// Bytes 0 and 2 of an element trade places while byte 1 and, at size 4, byte 3 stay. The copying
// and the in-place form must give the same result.
TEST(ImgRows, RedBlueExchange) {
    const uint8_t triples[6] = {1, 2, 3, 4, 5, 6};
    uint8_t out[8] = {};
    SwapRBRow(3, 2, out, triples);
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{3, 2, 1, 6, 5, 4}));
    const uint8_t quads[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    SwapRBRow(4, 2, out, quads);
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{3, 2, 1, 4, 7, 6, 5, 8}));
    uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    SwapRBInPlace(4, 2, data);
    EXPECT_EQ(Bytes(data, data + 8), (Bytes{3, 2, 1, 4, 7, 6, 5, 8}));
    // Two elements taken as triples would need six bytes, and this array has four.
    uint8_t words[4] = {1, 2, 3, 4};
    SwapRBInPlace(2, 2, words);  // no such element size: left alone, nothing past the end
    SwapRBRow(2, 2, out, words);
    EXPECT_EQ(Bytes(words, words + 4), (Bytes{1, 2, 3, 4}));
}

}  // namespace
