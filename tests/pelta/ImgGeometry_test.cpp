#include "ImgBasic.h"

#include "Basic.h"
#include "Errors.h"
#include "ImageTestUtil.h"
#include "PeltaTestUtil.h"

#include <functional>

using namespace pelta;
using namespace imgtest;

namespace {

class ImgGeometryTest : public PeltaTest {};

// Pixel index i at 24 bits: three bytes that tell every index apart.
Bytes Encode24(int64_t i) { return {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)}; }

// A picture whose pixel i shows value[i]: the value itself at 8 bits, its
// encoding at 24.
void MakeIndexed(Qimg& image, int32_t w, int32_t h, int32_t bits, const std::vector<int>& values) {
    Make(image, w, h, bits, {});
    for (size_t i = 0; i < values.size(); ++i) {
        if (bits == 8) image.Data()[i] = uint8_t(values[i]);
        else std::copy_n(Encode24(values[i]).begin(), 3, image.Data() + 3 * i);
    }
}

std::vector<int> Values(const Qimg& image) {
    std::vector<int> v;
    for (int64_t i = 0; i < int64_t(image.width) * image.height; ++i) {
        const uint8_t* p = image.Data() + i * image.bytesPerPixel;
        v.push_back(image.bitsPerPixel == 8 ? p[0] : p[0] | p[1] << 8 | p[2] << 16);
    }
    return v;
}

using Op = std::function<void(Qimg*, Qimg*)>;

struct GeoCase {
    const char* name;
    Op op;
    int32_t w, h;  // source size
    std::vector<int> source;
    int32_t rw, rh;
    std::vector<int> expected;
};

TEST_F(ImgGeometryTest, FlipsAndRotationsAsExactPixelTables) {
    const std::vector<int> s32 = {1, 2, 3, 4, 5, 6};  // 3 x 2
    const std::vector<int> s23 = {1, 2, 3, 4, 5, 6};  // 2 x 3
    const GeoCase cases[] = {
        {"flipH", [](Qimg* s, Qimg* d) { ImgFlipH(s, d); }, 3, 2, s32, 3, 2, {3, 2, 1, 6, 5, 4}},
        {"flipV", [](Qimg* s, Qimg* d) { ImgFlipV(s, d); }, 3, 2, s32, 3, 2, {4, 5, 6, 1, 2, 3}},
        {"flipV odd rows", [](Qimg* s, Qimg* d) { ImgFlipV(s, d); }, 2, 3, s23, 2, 3, {5, 6, 3, 4, 1, 2}},
        {"flipH odd columns", [](Qimg* s, Qimg* d) { ImgFlipH(s, d); }, 3, 1, {7, 8, 9}, 3, 1, {9, 8, 7}},
        {"rotate 1", [](Qimg* s, Qimg* d) { ImgRotate(s, d, 1); }, 3, 2, s32, 2, 3, {4, 1, 5, 2, 6, 3}},
        {"rotate 3", [](Qimg* s, Qimg* d) { ImgRotate(s, d, 3); }, 3, 2, s32, 2, 3, {3, 6, 2, 5, 1, 4}},
        {"rotate 2", [](Qimg* s, Qimg* d) { ImgRotate(s, d, 2); }, 3, 2, s32, 3, 2, {6, 5, 4, 3, 2, 1}},
        {"rotate 0", [](Qimg* s, Qimg* d) { ImgRotate(s, d, 0); }, 3, 2, s32, 3, 2, s32},
        {"rotate 1 column", [](Qimg* s, Qimg* d) { ImgRotate(s, d, 1); }, 1, 3, {1, 2, 3}, 3, 1, {3, 2, 1}},
        {"rotate 3 row", [](Qimg* s, Qimg* d) { ImgRotate(s, d, 3); }, 3, 1, {1, 2, 3}, 1, 3, {3, 2, 1}},
    };
    for (const GeoCase& c : cases)
        for (int32_t bits : {8, 24})
            for (bool same : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + " @" + std::to_string(bits) + (same ? " in place" : ""));
                Qimg source, other;
                MakeIndexed(source, c.w, c.h, bits, c.source);
                Qimg* result = same ? &source : &other;
                c.op(&source, result);
                EXPECT_EQ(result->width, c.rw);
                EXPECT_EQ(result->height, c.rh);
                EXPECT_EQ(result->bitsPerPixel, bits);
                EXPECT_EQ(Values(*result), c.expected);
                if (!same) {
                    EXPECT_EQ(Values(source), c.source);
                }
                EXPECT_EQ(MemHandleCount(), same ? 1 : 2);
            }
}

TEST_F(ImgGeometryTest, WordPicturesKeepTheirDepthOnlyWhenFlippedVertically) {
    Qimg image, flipped, mirrored, rotated;
    Make(image, 2, 2, 16, {0x00, 0xF8, 0xE0, 0x07});  // red, green
    ImgFlipV(&image, &flipped);
    EXPECT_EQ(flipped.bitsPerPixel, 16);
    EXPECT_EQ(Pixels(flipped), Pixels(image));
    ImgFlipH(&image, &mirrored);
    EXPECT_EQ(mirrored.bitsPerPixel, 24);
    EXPECT_EQ(Pixels(mirrored), (Bytes{0, 252, 0, 0, 0, 248, 0, 252, 0, 0, 0, 248}));
    ImgRotate(&image, &rotated, 1);
    EXPECT_EQ(rotated.bitsPerPixel, 24);
}

TEST_F(ImgGeometryTest, QuarterTurnsBackAndForthGiveTheStartingPicture) {
    Qimg image, copy;
    std::vector<int> v;
    for (int i = 0; i < 35; ++i) v.push_back(i * 37 % 256);
    MakeIndexed(image, 7, 5, 24, v);
    ImgRotate(&image, &copy, 1);
    ImgRotate(&copy, &copy, 3);
    EXPECT_EQ(copy.width, 7);
    EXPECT_EQ(Values(copy), v);
    ImgRotate(&copy, &copy, 3);
    ImgRotate(&copy, &copy, 3);
    ImgRotate(&copy, &copy, 2);
    EXPECT_EQ(Values(copy), v);
}

struct CropCase {
    int32_t x, y, w, h;
    int32_t rw, rh;  // 0: nothing changes
    std::vector<int> expected;
};

TEST_F(ImgGeometryTest, Crop) {
    std::vector<int> v;
    for (int i = 0; i < 12; ++i) v.push_back(i);  // 4 x 3
    const CropCase cases[] = {
        {1, 1, 2, 2, 2, 2, {5, 6, 9, 10}},
        {2, 0, 10, 10, 2, 3, {2, 3, 6, 7, 10, 11}},  // cut to the picture
        {0, 2, 4, 1, 4, 1, {8, 9, 10, 11}},
        {-1, -1, 3, 2, 2, 1, {0, 1}},  // the part inside the picture
        {4, 0, 1, 1, 0, 0, {}},        // x at the width: no change, no error
        {0, 3, 1, 1, 0, 0, {}},
        {0, 0, 0, 2, 0, 0, {}},
        {-5, 0, 3, 3, 0, 0, {}},
    };
    for (const CropCase& c : cases)
        for (int32_t bits : {8, 24}) {
            SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " " + std::to_string(c.w) + "x" +
                         std::to_string(c.h) + " @" + std::to_string(bits));
            Qimg source, result, inPlace;
            MakeIndexed(source, 4, 3, bits, v);
            MakeIndexed(inPlace, 4, 3, bits, v);
            EXPECT_EQ(ErrorOf([&] { ImgCrop(&source, &result, c.x, c.y, c.w, c.h); }), "0:0");
            EXPECT_EQ(ErrorOf([&] { ImgCrop(&inPlace, &inPlace, c.x, c.y, c.w, c.h); }), "0:0");
            if (c.rw == 0) {
                EXPECT_FALSE(ImgIsAllocated(result));
                EXPECT_EQ(inPlace.width, 4);
                EXPECT_EQ(Values(inPlace), v);
                continue;
            }
            EXPECT_EQ(result.width, c.rw);
            EXPECT_EQ(result.height, c.rh);
            EXPECT_EQ(Values(result), c.expected);
            EXPECT_EQ(inPlace.width, c.rw);
            EXPECT_EQ(inPlace.height, c.rh);
            EXPECT_EQ(Values(inPlace), c.expected);
            EXPECT_EQ(inPlace.size, 12 * bits / 8);  // cropped in place: the block stays
        }
    Qimg words;
    Make(words, 4, 4, 15, {0x1F, 0x00});
    ImgCrop(&words, &words, 1, 1, 2, 2);
    EXPECT_EQ(words.bitsPerPixel, 24);
    EXPECT_EQ(Pixels(words), (Bytes{248, 0, 0, 248, 0, 0, 248, 0, 0, 248, 0, 0}));
    EXPECT_EQ(MemHandleCount(), 1);
}

struct PutCase {
    const char* name;
    bool sprite;
    int32_t x, y;
    uint32_t key;
    std::vector<int> expected;  // the 4 x 3 destination afterwards
};

TEST_F(ImgGeometryTest, InsertAndSprite) {
    const std::vector<int> before(12, 0);
    const PutCase cases[] = {
        {"insert", false, 1, 1, 0, {0, 0, 0, 0, 0, 1, 2, 0, 0, 3, 4, 0}},
        {"insert cut", false, 3, 2, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"insert above left", false, -1, -1, 0, {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"insert outside", false, 4, 0, 0, before},
        {"insert below", false, 0, 3, 0, before},
        {"sprite", true, 0, 0, 2, {1, 0, 0, 0, 3, 4, 0, 0, 0, 0, 0, 0}},
        {"sprite other key", true, 2, 1, 9, {0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 3, 4}},
    };
    for (const PutCase& c : cases)
        for (int32_t bits : {8, 24}) {
            SCOPED_TRACE(std::string(c.name) + " @" + std::to_string(bits));
            Qimg source, dest;
            MakeIndexed(source, 2, 2, bits, {1, 2, 3, 4});
            MakeIndexed(dest, 4, 3, bits, before);
            SetPaletteEntry(source, 1, 1, 1, 1);
            SetPaletteEntry(dest, 1, 9, 9, 9);
            const uint32_t key = c.key;  // index i is (i, 0, 0) at 24 bits: the same colour value
            EXPECT_EQ(ErrorOf([&] {
                          if (c.sprite) ImgSprite(&source, &dest, c.x, c.y, key);
                          else ImgInsert(&source, &dest, c.x, c.y);
                      }),
                      "0:0");
            EXPECT_EQ(Values(dest), c.expected);
            EXPECT_EQ(dest.bitsPerPixel, bits);
            EXPECT_EQ(dest.palette[3], 9);  // the destination keeps its palette
            EXPECT_EQ(MemHandleCount(), 2);
        }
}

TEST_F(ImgGeometryTest, SpriteWithEveryPixelTransparentChangesNothing) {
    Qimg source, dest;
    Make(source, 3, 3, 24, {10, 20, 30});
    Make(dest, 3, 3, 24, {1, 2, 3});
    ImgSprite(&source, &dest, 0, 0, 0x1E140A);
    for (int64_t i = 0; i < 9; ++i) EXPECT_EQ(Pixel(dest, i), (Bytes{1, 2, 3}));
    ImgSprite(&source, &dest, 0, 0, 0x1E140B);
    EXPECT_EQ(Pixel(dest, 8), (Bytes{10, 20, 30}));
}

TEST_F(ImgGeometryTest, SpriteKeysCompareTheWholePixelOfTheirDepth) {
    Qimg source, dest;
    Make(source, 2, 1, 32, {1, 2, 3, 0, 1, 2, 3, 9});
    Make(dest, 2, 1, 32, {7, 7, 7, 7});
    ImgSprite(&source, &dest, 0, 0, 0x00030201);
    EXPECT_EQ(Pixels(dest), (Bytes{7, 7, 7, 7, 1, 2, 3, 9}));

    Qimg words, wordDest;
    Make(words, 2, 1, 16, {0x34, 0x12, 0x35, 0x12});
    Make(wordDest, 2, 1, 16, {0, 0});
    ImgSprite(&words, &wordDest, 0, 0, 0xAB1234);  // only the low 16 bits count
    EXPECT_EQ(Pixels(wordDest), (Bytes{0, 0, 0x35, 0x12}));
}

TEST_F(ImgGeometryTest, InsertTakesTheLargerDepthAndSpriteTheSourceDepth) {
    Qimg indexed;
    MakeIndexed(indexed, 2, 1, 8, {1, 2});
    SetPaletteEntry(indexed, 1, 10, 20, 30);
    SetPaletteEntry(indexed, 2, 40, 50, 60);

    Qimg dest;
    Make(dest, 3, 1, 24, {100, 100, 100});
    ImgInsert(&indexed, &dest, 1, 0);  // 8 into 24: the source through its palette
    EXPECT_EQ(dest.bitsPerPixel, 24);
    EXPECT_EQ(Pixels(dest), (Bytes{100, 100, 100, 10, 20, 30, 40, 50, 60}));

    Qimg small;
    MakeIndexed(small, 3, 1, 8, {2, 2, 2});
    SetPaletteEntry(small, 2, 40, 50, 60);
    Qimg piece;
    Make(piece, 1, 1, 24, {7, 8, 9});
    ImgInsert(&piece, &small, 0, 0);  // 24 into 8: the destination is widened
    EXPECT_EQ(small.bitsPerPixel, 24);
    EXPECT_EQ(Pixels(small), (Bytes{7, 8, 9, 40, 50, 60, 40, 50, 60}));

    Qimg target;
    MakeIndexed(target, 3, 1, 8, {2, 2, 2});
    SetPaletteEntry(target, 2, 40, 50, 60);
    ImgSprite(&piece, &target, 2, 0, 0);  // the destination takes the source's depth
    EXPECT_EQ(target.bitsPerPixel, 24);
    EXPECT_EQ(Pixels(target), (Bytes{40, 50, 60, 40, 50, 60, 7, 8, 9}));
}

struct ResizeCase {
    int32_t w, h, rw, rh;
    std::vector<int> expected;  // source pixel shown at each output pixel
};

TEST_F(ImgGeometryTest, ResizeRepeatsAndSkipsPixels) {
    const ResizeCase cases[] = {
        {2, 1, 4, 1, {0, 0, 1, 1}},
        {4, 1, 2, 1, {0, 2}},
        {3, 1, 2, 1, {0, 2}},
        {6, 1, 4, 1, {0, 2, 4, 5}},
        {3, 1, 7, 1, {0, 0, 0, 1, 1, 2, 2}},
        {1, 2, 1, 4, {0, 0, 1, 1}},
        {1, 4, 1, 2, {0, 2}},
        {1, 6, 1, 4, {0, 2, 3, 5}},  // rows advance while behind, columns skip once more at a tie
        {2, 2, 3, 3, {0, 0, 1, 0, 0, 1, 2, 2, 3}},
        {1, 1, 3, 2, {0, 0, 0, 0, 0, 0}},
        {4, 4, 4, 4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
    };
    for (const ResizeCase& c : cases)
        for (int32_t bits : {8, 24}) {
            SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " -> " + std::to_string(c.rw) + "x" +
                         std::to_string(c.rh) + " @" + std::to_string(bits));
            std::vector<int> v;
            for (int i = 0; i < c.w * c.h; ++i) v.push_back(i);
            Qimg source, result;
            MakeIndexed(source, c.w, c.h, bits, v);
            ImgResize(&source, &result, c.rw, c.rh);
            EXPECT_EQ(result.width, c.rw);
            EXPECT_EQ(result.bitsPerPixel, bits);
            EXPECT_EQ(Values(result), c.expected);
        }
}

TEST_F(ImgGeometryTest, ResizeOfAVeryWidePictureKeepsItsPlace) {
    std::vector<int> v;
    for (int i = 0; i < 100000; ++i) v.push_back(i);
    Qimg source, result;
    MakeIndexed(source, 100000, 1, 24, v);
    ImgResize(&source, &result, 3, 1);
    // 32-bit position accumulators would wrap after the first output pixel.
    EXPECT_EQ(Values(result), (std::vector<int>{0, 33334, 66667}));
}

struct ResampleCase {
    int32_t w, h, rw, rh;
    std::vector<int> source, expected;  // grey levels
};

TEST_F(ImgGeometryTest, ResampleAveragesAndInterpolates) {
    std::vector<int> box(16), big(600, 250), mixed(600, 200);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) box[size_t(y * 4 + x)] = x * 10 + y * 40;
    std::fill(mixed.begin() + 300, mixed.end(), 100);
    const ResampleCase cases[] = {
        {3, 1, 6, 1, {10, 20, 40}, {10, 15, 20, 30, 40, 40}},
        {4, 1, 2, 1, {10, 20, 30, 41}, {15, 35}},
        {2, 1, 3, 1, {10, 21}, {10, 15, 21}},
        {1, 2, 1, 4, {10, 21}, {10, 10, 15, 21}},
        {1, 2, 1, 3, {10, 21}, {10, 15, 21}},
        {1, 3, 1, 4, {10, 20, 40}, {10, 20, 30, 40}},
        {4, 4, 2, 2, box, {25, 45, 105, 125}},
        {2, 2, 4, 4, {0, 100, 200, 40},
         {0, 50, 100, 100, 0, 50, 100, 100, 100, 85, 70, 70, 200, 120, 40, 40}},
        {3, 3, 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        // More than 255 source pixels or rows into one.
        {600, 1, 1, 1, big, {250}},
        {1, 600, 1, 1, big, {250}},
        {600, 1, 1, 1, mixed, {150}},
        {1, 600, 1, 1, mixed, {150}},
        {600, 1, 2, 1, mixed, {200, 100}},
    };
    for (const ResampleCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " -> " + std::to_string(c.rw) + "x" +
                     std::to_string(c.rh));
        Qimg source, result;
        Make(source, c.w, c.h, 24, {});
        for (size_t i = 0; i < c.source.size(); ++i) std::fill_n(source.Data() + 3 * i, 3, uint8_t(c.source[i]));
        ImgResample(&source, &result, c.rw, c.rh);
        ASSERT_EQ(result.width, c.rw);
        ASSERT_EQ(result.height, c.rh);
        ASSERT_EQ(result.bitsPerPixel, 24);
        std::vector<int> got;
        for (int64_t i = 0; i < int64_t(c.rw) * c.rh; ++i) {
            Bytes p = Pixel(result, i);
            EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << i;
            got.push_back(p[0]);
        }
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(MemHandleCount(), 2);  // scratch and intermediate picture are gone
    }
}

TEST_F(ImgGeometryTest, ResampleWorksAtTwentyFourBitsAndOverItsOwnRecord) {
    Qimg indexed;
    MakeIndexed(indexed, 2, 1, 8, {3, 4});
    SetPaletteEntry(indexed, 3, 10, 20, 30);
    SetPaletteEntry(indexed, 4, 30, 40, 50);
    ImgResample(&indexed, &indexed, 3, 1);
    EXPECT_EQ(indexed.bitsPerPixel, 24);
    EXPECT_EQ(Pixels(indexed), (Bytes{10, 20, 30, 20, 30, 40, 30, 40, 50}));
    EXPECT_EQ(MemHandleCount(), 1);
}

TEST_F(ImgGeometryTest, SwapRedAndBlueAtEveryDepth) {
    Qimg rgb, out;
    Make(rgb, 2, 1, 24, {1, 2, 3});
    ImgSwapRB(&rgb, &out);
    EXPECT_EQ(Pixels(out), (Bytes{3, 2, 1, 3, 2, 1}));
    ImgSwapRB(&rgb, &rgb);
    EXPECT_EQ(Pixels(rgb), (Bytes{3, 2, 1, 3, 2, 1}));

    Qimg quad;
    Make(quad, 1, 1, 32, {1, 2, 3, 4});
    ImgSwapRB(&quad, &quad);
    EXPECT_EQ(Pixels(quad), (Bytes{3, 2, 1, 4}));

    Qimg indexed, swapped;
    Make(indexed, 2, 1, 8, {5, 6});
    SetPaletteEntry(indexed, 5, 10, 20, 30);
    ImgSwapRB(&indexed, &swapped);
    EXPECT_EQ(Pixels(swapped), (Bytes{5, 6}));
    EXPECT_EQ(PaletteColour(swapped, 0), (Bytes{30, 20, 10}));

    Qimg w15, w16;
    Make(w15, 2, 1, 15, {0x00, 0x7C, 0xE0, 0x03});  // red, green
    Make(w16, 3, 1, 16, {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00});  // red, green, blue
    ImgSwapRB(&w15, &w15);
    ImgSwapRB(&w16, &w16);
    EXPECT_EQ(w15.bitsPerPixel, 15);
    EXPECT_EQ(Pixels(w15), (Bytes{0x1F, 0x00, 0xE0, 0x03}));
    EXPECT_EQ(Pixels(w16), (Bytes{0x1F, 0x00, 0xE0, 0x07, 0x00, 0xF8}));
}

}  // namespace
