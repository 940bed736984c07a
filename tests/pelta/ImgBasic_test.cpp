/*
 * Checks the picture record and the operations built on it, comparing sizes, pixel bytes, palettes
 * and error codes with values worked out by hand. Pictures come from Make, which allocates through
 * the memory manager, so the count of live blocks is state shared by the code under test and the
 * assertions: after each step it shows a leak or a wrongly freed block. Tests that count blocks
 * use a fixture and rely on starting from zero; the palette and catalogue tests allocate nothing
 * and need none. Refusals are read either as "group:code" or as the message text that leaves the
 * export boundary.
 */
#include "ImgBasic.h"

#include "Basic.h"
#include "Errors.h"
#include "ImageTestUtil.h"
#include "PeltaTestUtil.h"

#include <cstring>

using namespace pelta;
using namespace imgtest;

namespace {

class ImgRecordTest : public PeltaTest {};

// One allocation request and the record expected afterwards. Rows have no padding, so size is
// width * height * bytesPerPixel: 5 x 1 at 8 bits is 5 bytes, and 3 x 2 at 15 bits is 3 * 2 * 2 =
// 12. A refused request leaves both results at 0.
struct AllocCase {
    int32_t width, height, bits;
    const char* error;  // "group:code" of the refusal, "0:0" when allocated
    int32_t bytesPerPixel, size;
};

TEST_F(ImgRecordTest, AllocationComputesSizesAndRefusesImpossibleOnes) {
    const AllocCase cases[] = {
        {3, 2, 15, "0:0", 2, 12},
        {4, 2, 24, "0:0", 3, 24},
        {1, 1, 32, "0:0", 4, 4},
        {5, 1, 8, "0:0", 1, 5},
        {3, 2, 16, "0:0", 2, 12},
        {0, 2, 24, "5:5", 0, 0},
        {-2, -3, 24, "5:5", 0, 0},            // a positive product of two negative sides
        {100000, 100000, 32, "5:5", 0, 0},    // 40 GB: refused before any allocation
        {65536, 65536, 8, "5:5", 0, 0},       // 2^32 wraps a 32-bit product to 0
        {46341, 46341, 8, "5:5", 0, 0},       // wraps a signed 32-bit product negative
        {2, 2, 12, "7:1", 0, 0},              // not one of the five depths
    };
    for (const AllocCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "@" + std::to_string(c.bits));
        Qimg image;
        EXPECT_EQ(ErrorOf([&] { _imgalloc_(image, c.width, c.height, c.bits, __LINE__, "t"); }), c.error);
        EXPECT_EQ(image.bytesPerPixel, c.bytesPerPixel);
        EXPECT_EQ(image.size, c.size);
        EXPECT_EQ(ImgIsAllocated(image) != 0, c.size > 0);
        // The record lives for one turn of the loop, so a count of 1 on each successful case also
        // proves that its destructor gave the previous block back.
        EXPECT_EQ(MemHandleCount(), c.size > 0 ? 1 : 0);
    }
}

TEST_F(ImgRecordTest, ReallocationKeepsContentsAndTagsTheBlock) {
    Qimg image;
    Make(image, 3, 2, 15, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    ASSERT_EQ(MemHandleCount(), 1);
    // rfind with start position 0 can match only at the beginning, so this is a prefix test; the
    // tail of the description is left open.
    EXPECT_EQ(MemRow(0).description.rfind("C:(ImgAlloc):test.image:", 0), 0u);
    // Growing from 12 to 24 bytes keeps the old bytes as they lie. They are not converted from
    // 15-bit to 24-bit pixels, so a caller must treat the picture as undefined until it is
    // redrawn.
    _imgalloc_(image, 4, 2, 24, __LINE__, "again");
    EXPECT_EQ(MemHandleCount(), 1);  // the same block, resized
    EXPECT_EQ(image.size, 24);
    EXPECT_EQ(image.bitsPerPixel, 24);
    EXPECT_EQ(Bytes(image.Data(), image.Data() + 12), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    ImgFree(image);
    EXPECT_EQ(MemHandleCount(), 0);
    EXPECT_EQ(image.width, 0);
    EXPECT_FALSE(ImgIsAllocated(image));
}

TEST_F(ImgRecordTest, SetDimsRecomputesTheSizeOfOutsidePixelsOnly) {
    Qimg tracked;
    Make(tracked, 4, 4, 24, {});
    // For a tracked block, size keeps describing the allocation, 4 * 4 * 3 = 48, although the new
    // shape needs only 2 * 2 * 1 = 4 bytes. Code that walks the pixels must therefore not take
    // size for the picture's extent here.
    ImgSetDims(tracked, 2, 2, 8);
    EXPECT_EQ(tracked.size, 48);
    EXPECT_EQ(tracked.bytesPerPixel, 1);

    uint8_t host[64] = {};
    Qimg outside;
    ImgSetOutsidePixels(outside, host, 4, 4, 32);
    EXPECT_EQ(outside.size, 64);
    EXPECT_TRUE(ImgIsAllocated(outside));
    EXPECT_EQ(outside.Data(), host);
    // Pixels owned by the caller have no allocation to describe, so size follows the shape: 3 * 2
    // * 2 = 12.
    ImgSetDims(outside, 3, 2, 16);
    EXPECT_EQ(outside.size, 12);
    EXPECT_EQ(MemHandleCount(), 1);  // only the tracked record's block
}

TEST_F(ImgRecordTest, CopyCarriesThePaletteOfEightBitPicturesOnly) {
    for (int32_t bits : {24, 8}) {
        SCOPED_TRACE(bits);
        Qimg source, copy;
        Make(source, 2, 2, bits, {7, 8, 9});
        // The target starts with another size and depth, so the copy has to reshape it. Its
        // palette marker 1, 2, 3 then tells whether the palette was overwritten.
        Make(copy, 1, 1, 24, {});
        SetPaletteEntry(source, 0, 10, 20, 30);
        SetPaletteEntry(copy, 0, 1, 2, 3);
        ImgCopy(source, copy);
        EXPECT_EQ(Pixels(copy), Pixels(source));
        EXPECT_EQ(copy.bitsPerPixel, bits);
        EXPECT_EQ(Bytes(copy.palette, copy.palette + 3), bits == 8 ? (Bytes{10, 20, 30}) : (Bytes{1, 2, 3}));
    }
}

TEST_F(ImgRecordTest, ExchangeSwapsRecordsAndKeepsEachBlockTracked) {
    Qimg a, b;
    Make(a, 2, 1, 24, {1, 2, 3});
    Make(b, 1, 3, 8, {9});
    SetPaletteEntry(b, 9, 4, 5, 6);
    // Keeping the address proves that the exchange hands over the block itself rather than copying
    // pixels between the two records.
    uint8_t* pa = a.Data();
    ImgXchg(a, b);
    EXPECT_EQ(b.Data(), pa);
    EXPECT_EQ(a.width, 1);
    EXPECT_EQ(a.height, 3);
    EXPECT_EQ(a.bitsPerPixel, 8);
    // Every pixel of the 8-bit picture is index 9, so this colour is right only if the palette
    // moved together with the pixels.
    EXPECT_EQ(PaletteColour(a, 0), (Bytes{4, 5, 6}));
    EXPECT_EQ(Pixels(b), (Bytes{1, 2, 3, 1, 2, 3}));
    EXPECT_TRUE(MemIsTracked(a.pixels));
    EXPECT_TRUE(MemIsTracked(b.pixels));
    ImgFree(a);
    EXPECT_EQ(MemHandleCount(), 1);
    EXPECT_EQ(Pixels(b), (Bytes{1, 2, 3, 1, 2, 3}));  // freeing a left b's block alone
    ImgFree(b);
    EXPECT_EQ(MemHandleCount(), 0);

    uint8_t host[3] = {};
    Qimg outside, tracked;
    ImgSetOutsidePixels(outside, host, 1, 1, 24);
    Make(tracked, 1, 1, 24, {});
    // Both records must own tracked blocks. The exchange fails on the outside one, and the check
    // below shows that its pixel pointer is still in place after the failure.
    EXPECT_EQ(CatchAtExport([&] { ImgXchg(outside, tracked); }), "EMon:Memory manager fault.");
    EXPECT_EQ(outside.Data(), host);
}

TEST(ImgPalettes, GreyPalettesAndColourComponents) {
    uint8_t grey[kPaletteBytes], inverse[kPaletteBytes];
    MakeGreyPal(grey);
    MakeInvGreyPal(inverse);
    for (int i = 0; i < 256; ++i) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(grey[3 * i + k], i);
            EXPECT_EQ(inverse[3 * i + k], 255 - i);
        }
    }
    // Entry 255 starts at byte 3 * 255 = 765, so the inverse palette ends in black.
    EXPECT_EQ(Bytes(inverse + 765, inverse + 768), (Bytes{0, 0, 0}));
    int32_t r, g, b;
    // Red is the lowest byte of the packed value and blue the third, the reverse of the blue,
    // green, red order in pixels and palettes.
    SplitRGB(0x00112233, r, g, b);
    EXPECT_EQ(r, 0x33);
    EXPECT_EQ(g, 0x22);
    EXPECT_EQ(b, 0x11);
}

// The expected catalogue row of one operation. The depth slots stand for source depths 8, 15, 16,
// 24, 32 and any other, in that order. The param triple is expected of every parameter the
// operation has, and is not compared when paramCount is 0.
struct CatalogueCase {
    int32_t id;
    int32_t depth[6];
    bool inPlace, paletteMode, convertedInput, largerDepthWins;
    int32_t paramCount;
    double param[3];
};

TEST(ImgCatalogue, EveryOperationHasItsRow) {
    const CatalogueCase cases[] = {
        {3, {8, 24, 24, 24, 32, 24}, true, true, false, false, 3, {-100, 100, 0}},
        {5, {8, 24, 24, 24, 32, 24}, true, true, false, false, 3, {-100, 100, 0}},
        {6, {24, 24, 24, 24, 24, 24}, true, false, false, false, 0, {0, 0, 0}},
        {8, {24, 24, 24, 24, 24, 24}, false, false, false, false, 0, {0, 0, 0}},
        {11, {24, 24, 24, 24, 24, 24}, false, false, false, false, 0, {0, 0, 0}},
        {12, {8, 24, 24, 24, 24, 24}, true, false, false, false, 0, {0, 0, 0}},
        {13, {8, 15, 16, 24, 32, 24}, true, false, false, false, 0, {0, 0, 0}},
        {14, {8, 24, 24, 24, 24, 24}, true, true, false, false, 3, {0.01, 5.0, 1.0}},
        {26, {8, 24, 24, 24, 24, 24}, true, true, false, false, 1, {-100, 100, 0}},
        {27, {24, 24, 24, 24, 24, 24}, false, false, false, false, 0, {0, 0, 0}},
        {28, {24, 24, 24, 24, 24, 24}, false, false, false, false, 0, {0, 0, 0}},
        {30, {8, 15, 16, 24, 32, 24}, true, true, false, false, 0, {0, 0, 0}},
        {32, {8, 24, 24, 24, 24, 24}, true, true, false, false, 3, {0, 255, 255}},
        {38, {8, 15, 16, 24, 32, 24}, false, false, true, false, 0, {0, 0, 0}},
        {39, {8, 24, 24, 24, 24, 24}, false, false, false, false, 0, {0, 0, 0}},
        {40, {24, 24, 24, 24, 24, 24}, false, false, false, false, 0, {0, 0, 0}},
        {41, {8, 24, 24, 24, 24, 24}, true, false, false, false, 0, {0, 0, 0}},
        {42, {8, 24, 24, 24, 24, 24}, false, false, false, false, 0, {0, 0, 0}},
        {43, {8, 15, 16, 24, 32, 24}, false, false, false, true, 0, {0, 0, 0}},
        {44, {8, 24, 24, 24, 24, 24}, true, true, false, false, 0, {0, 0, 0}},
        {0, {24, 24, 24, 24, 24, 24}, true, false, false, false, 0, {0, 0, 0}},   // reserved
        {45, {24, 24, 24, 24, 24, 24}, true, false, false, false, 0, {0, 0, 0}},  // beyond the catalogue
    };
    for (const CatalogueCase& c : cases) {
        SCOPED_TRACE(c.id);
        ImgFuncInfo info;
        // An id without a row is not an error: it is stored as given, and the record gets 24 bits
        // in all slots, in-place work and no parameters.
        ImgInfo(info, c.id);
        EXPECT_EQ(info.id, c.id);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(info.depth[i], c.depth[i]) << "slot " << i;
        EXPECT_EQ(info.inPlace != 0, c.inPlace);
        EXPECT_EQ(info.paletteMode != 0, c.paletteMode);
        EXPECT_EQ(info.convertedInput != 0, c.convertedInput);
        EXPECT_EQ(info.largerDepthWins != 0, c.largerDepthWins);
        EXPECT_EQ(info.paramCount, c.paramCount);
        EXPECT_EQ(info.hasParams != 0, c.paramCount > 0);
        for (int p = 0; p < c.paramCount; ++p)
            for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(info.params[p][k], c.param[k]);
    }
    ImgFuncInfo info;
    ImgInitInfo(info);
    // Depth 0 is a wildcard here, not a slot: both a listed depth, 8, and an unlisted one, 12,
    // answer 15 afterwards.
    ImgInfoSetDepth(info, 0, 15);
    EXPECT_EQ(ImgInfoDepthFor(info, 8), 15);
    EXPECT_EQ(ImgInfoDepthFor(info, 12), 15);
    ImgInfoSetDepth(info, 12, 32);  // any other depth sets the last slot
    EXPECT_EQ(info.depth[5], 32);
}

class ImgFrameTest : public PeltaTest {};

TEST_F(ImgFrameTest, OperationOverItsOwnRecordLeavesNoExtraBlock) {
    Qimg image;
    Make(image, 3, 2, 8, {1, 2, 3, 4, 5, 6});
    // A quarter turn clockwise: rows 1 2 3 and 4 5 6 become 4 1, 5 2 and 6 3. Source and
    // destination are one record, so the result must be built apart and the old block released, or
    // the count would be 2.
    ImgRotate(&image, &image, 1);
    EXPECT_EQ(Pixels(image), (Bytes{4, 1, 5, 2, 6, 3}));
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.height, 3);
    EXPECT_EQ(MemHandleCount(), 1);
    // Only the width grows, from 2 to 4, so each column appears twice and the bytes stay palette
    // indices with no blending.
    ImgResize(&image, &image, 4, 3);
    EXPECT_EQ(Pixels(image), (Bytes{4, 4, 1, 1, 5, 5, 2, 2, 6, 6, 3, 3}));
    EXPECT_EQ(MemHandleCount(), 1);
}

TEST_F(ImgFrameTest, MissingDestinationOfAnOperationThatCannotWorkInPlace) {
    Qimg image;
    Make(image, 2, 2, 24, {});
    // A rotation cannot overwrite the pixels it still has to read, so a null destination is
    // refused instead of meaning the source.
    EXPECT_EQ(CatchAtExport([&] { ImgRotate(&image, nullptr, 1); }), "EMon:Cannot initialize image function.");
    EXPECT_EQ(ErrorOf([&] { ImgResize(&image, nullptr, 4, 4); }), "7:6");
    // An operation that may work in place works over its source instead.
    ImgFlipV(&image, nullptr);
    EXPECT_EQ(MemHandleCount(), 1);
}

TEST_F(ImgFrameTest, FailingOperationFreesWhatItTook) {
    Qimg source, target;
    Make(source, 4, 4, 16, {});
    // The 16-bit source is first widened, then the huge target is refused, so the failure comes
    // with a temporary already allocated. The count of 1 is the source alone.
    EXPECT_EQ(ErrorOf([&] { ImgResize(&source, &target, 100000, 100000); }), "5:5");
    EXPECT_EQ(MemHandleCount(), 1);  // the 24-bit working copy of the source is gone
    EXPECT_EQ(ErrorOf([&] { ImgResample(&source, &target, 0, 10); }), "5:5");
    EXPECT_EQ(MemHandleCount(), 1);
}

TEST_F(ImgFrameTest, RemapChangesThePaletteOfEightBitPicturesAndWidensOthers) {
    // Three tables of 256 bytes in the order red, green, blue, while pixels and palette entries
    // are stored blue first. A different function for each channel exposes any mix-up.
    uint8_t tables[kPaletteBytes];
    for (int i = 0; i < 256; ++i) {
        tables[i] = uint8_t(255 - i);   // red inverted
        tables[256 + i] = uint8_t(i);   // green kept
        tables[512 + i] = uint8_t(i / 2);  // blue halved
    }
    Qimg indexed, result;
    Make(indexed, 2, 1, 8, {3, 7});
    SetPaletteEntry(indexed, 3, 100, 50, 10);
    SetPaletteEntry(indexed, 7, 200, 150, 255);
    ImgRemap(&indexed, &result, tables);
    EXPECT_EQ(result.bitsPerPixel, 8);
    // The indices stay as they were; only the palette goes through the tables. Entry 3 turns from
    // (100, 50, 10) into 100 / 2 = 50, 50 and 255 - 10 = 245.
    EXPECT_EQ(Pixels(result), (Bytes{3, 7}));
    EXPECT_EQ(PaletteColour(result, 0), (Bytes{50, 50, 245}));
    EXPECT_EQ(PaletteColour(result, 1), (Bytes{100, 150, 0}));
    EXPECT_EQ(PaletteColour(indexed, 0), (Bytes{100, 50, 10}));  // the source is untouched

    Qimg words;
    // All bits set gives 31 * 8 = 248 for the five-bit channels and 63 * 4 = 252 for green, since
    // widening shifts without filling the low bits.
    Make(words, 1, 1, 16, {0xFF, 0xFF});
    ImgRemap(&words, &words, tables);
    EXPECT_EQ(words.bitsPerPixel, 24);
    EXPECT_EQ(Pixels(words), (Bytes{124, 252, 7}));  // (248, 252, 248) through the tables

    const uint8_t in[8] = {1, 2, 3, 44, 5, 6, 7, 88};
    uint8_t out[8] = {0, 0, 0, 99, 0, 0, 0, 99};
    // Two pixels, 4 bytes apart. The first gives 1 / 2 = 0, 2 and 255 - 3 = 252; the 99 shows that
    // the fourth byte is neither copied from the input nor cleared.
    RemapTables(4, 2, tables, out, in);
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{0, 2, 252, 99, 2, 6, 248, 99}));  // fourth bytes not written
}

}  // namespace
