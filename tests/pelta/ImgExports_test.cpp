// The image operation and image handle exports: each operation export does to
// the host's image what the operation it wraps does to a copy, and the handle
// exports fill, read and store images as the interface says.
#include "ImageTestUtil.h"
#include "PeltaTestUtil.h"

#include "Common.h"
#include "ImgBasic.h"
#include "Impress.h"
#include "PalOpt.h"
#include "PeltaMain.h"

#include <cstring>
#include <functional>

namespace {

using imgtest::Bytes;
using namespace pelta;

// The i / 7 term adds a small jump after every seventh byte, so the data is no plain ramp and
// shifted or swapped pixels show. For seed 1, byte 8 is 8 * 29 + 13 + 5 = 250.
Bytes Pattern(int64_t n, int seed) {
    Bytes b(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) b[size_t(i)] = uint8_t((i * 29 + seed * 13 + (i / 7) * 5) & 0xFF);
    return b;
}

// A handle made through the interface, with the pattern's pixels and palette.
PeltaImg* Handle(int32_t width, int32_t height, int32_t bits) {
    PeltaImg* image = PeltaImgAlloc();
    // The depth serves as the seed, so pictures of different depths start from different bytes.
    const Bytes pixels = Pattern(int64_t(width) * height * ((bits + 7) / 8), bits);
    const Bytes palette = Pattern(kPaletteBytes, 3);
    PeltaImgSetPixels(image, width, height, bits, pixels.data(), palette.data());
    return image;
}

// A snapshot that owns its bytes, so it stays valid after the image it was taken from is changed
// or freed.
struct Picture {
    int32_t width, height, bits;
    Bytes pixels;
    Bytes palette;
};
Picture Look(const Qimg& image) {
    Picture p{image.width, image.height, image.bitsPerPixel, {}, {}};
    // A freed image has no pixels to read and yields an empty vector. That lets the Skip case
    // compare two emptied images.
    if (ImgIsAllocated(image)) p.pixels = imgtest::Pixels(image);
    // The palette counts at 8 bits alone, so leftover palette bytes in a deeper image cannot make
    // two equal pictures differ.
    if (image.bitsPerPixel == 8) p.palette.assign(image.palette, image.palette + kPaletteBytes);
    return p;
}
bool operator==(const Picture& a, const Picture& b) {
    return a.width == b.width && a.height == b.height && a.bits == b.bits && a.pixels == b.pixels &&
           a.palette == b.palette;
}

// Three tables of 256 bytes lie end to end, since PeltaImgRemap takes three pointers where
// ImgRemap takes one to all 768 bytes. For value 100 they give 155, 50 and 300 - 256 = 44. The
// vector is static, so the returned pointer stays valid after the call.
const uint8_t* Tables() {
    static Bytes t = [] {
        Bytes b(768);
        for (int i = 0; i < 256; ++i) {
            b[size_t(i)] = uint8_t(255 - i);
            b[size_t(256 + i)] = uint8_t(i / 2);
            b[size_t(512 + i)] = uint8_t(i * 3);
        }
        return b;
    }();
    return t.data();
}

// Pairs an export with the internal operation and arguments it should amount to. The two argument
// lists may differ where the interface translates values.
struct OpCase {
    const char* name;
    std::function<void(PeltaImg*)> viaExport;
    std::function<void(Qimg*)> operation;  // on a copy, source and destination the same record
};

void PrintTo(const OpCase& c, std::ostream* os) { *os << c.name; }

class OperationExports : public PeltaTest, public ::testing::WithParamInterface<OpCase> {};

// The copy is taken before the export runs, so both sides start from the same picture. The
// comparison covers size and depth too, because some operations change them. Both sides use the
// same code underneath, so this proves that arguments are passed on properly and not that the
// filter itself is right.
TEST_P(OperationExports, AgreeWithTheOperationTheyWrap) {
    const OpCase& c = GetParam();
    // The three depths stand for a palette picture, plain bytes and packed words.
    for (int32_t bits : {8, 24, 16}) {
        PeltaImg* handle = Handle(7, 5, bits);
        Qimg copy;
        ImgCopy(*handle, copy);
        c.viaExport(handle);
        EXPECT_EQ(PeltaLastError.code, 0) << c.name << " " << bits;
        c.operation(&copy);
        EXPECT_TRUE(Look(*handle) == Look(copy)) << c.name << " at " << bits << " bits";
        ImgFree(copy);
        PeltaImgFree(handle);
    }
}

// Most rows pass the same values on both sides. Deinterlace is translated: the export's 1 becomes
// 0 and its 0 becomes -1, for both arguments. Crop asks for 9 rows from row 2 of a 5-row picture,
// so it also compares how an oversized request is handled. Skip must leave the handle as ImgFree
// leaves a record, with the handle itself still valid and freed afterwards.
INSTANTIATE_TEST_SUITE_P(
    Table, OperationExports,
    ::testing::Values(
        OpCase{"Gamma", [](PeltaImg* m) { PeltaImgGamma(m, 1.5, 0.8, 2.0); },
               [](Qimg* q) { ImgGamma(q, q, 1.5, 0.8, 2.0); }},
        OpCase{"Brightness", [](PeltaImg* m) { PeltaImgBrightness(m, 20, -10, 150); },
               [](Qimg* q) { ImgBrightness(q, q, 20, -10, 150); }},
        OpCase{"Contrast", [](PeltaImg* m) { PeltaImgContrast(m, 30, 0, -20); },
               [](Qimg* q) { ImgContrast(q, q, 30, 0, -20); }},
        OpCase{"Saturation", [](PeltaImg* m) { PeltaImgSaturation(m, 40); },
               [](Qimg* q) { ImgSaturation(q, q, 40); }},
        OpCase{"WhiteBalance", [](PeltaImg* m) { PeltaImgWhiteBalance(m, 200, 0, 240); },
               [](Qimg* q) { ImgWhiteBalance(q, q, 200, 0, 240); }},
        OpCase{"Soften", [](PeltaImg* m) { PeltaImgSoften(m); }, [](Qimg* q) { ImgSoften(q, q); }},
        OpCase{"Sharpen", [](PeltaImg* m) { PeltaImgSharpen(m); }, [](Qimg* q) { ImgSharpen(q, q); }},
        OpCase{"FindEdges", [](PeltaImg* m) { PeltaImgFindEdges(m); }, [](Qimg* q) { ImgFindEdges(q, q); }},
        OpCase{"EdgeEnhance", [](PeltaImg* m) { PeltaImgEdgeEnhance(m); }, [](Qimg* q) { ImgEdgeEnhance(q, q); }},
        OpCase{"Resize", [](PeltaImg* m) { PeltaImgResize(m, 11, 3); }, [](Qimg* q) { ImgResize(q, q, 11, 3); }},
        OpCase{"Resample", [](PeltaImg* m) { PeltaImgResample(m, 4, 9); },
               [](Qimg* q) { ImgResample(q, q, 4, 9); }},
        OpCase{"Remap", [](PeltaImg* m) { PeltaImgRemap(m, Tables(), Tables() + 256, Tables() + 512); },
               [](Qimg* q) { ImgRemap(q, q, Tables()); }},
        OpCase{"Crop", [](PeltaImg* m) { PeltaImgCrop(m, 1, 2, 4, 9); },
               [](Qimg* q) { ImgCrop(q, q, 1, 2, 4, 9); }},
        OpCase{"RotateClockwise", [](PeltaImg* m) { PeltaImgRotate(m, 1); }, [](Qimg* q) { ImgRotate(q, q, 1); }},
        OpCase{"RotateHalf", [](PeltaImg* m) { PeltaImgRotate(m, 2); }, [](Qimg* q) { ImgRotate(q, q, 2); }},
        OpCase{"RotateCounter", [](PeltaImg* m) { PeltaImgRotate(m, 3); }, [](Qimg* q) { ImgRotate(q, q, 3); }},
        OpCase{"FlipVertical", [](PeltaImg* m) { PeltaImgFlipVertical(m); }, [](Qimg* q) { ImgFlipV(q, q); }},
        OpCase{"FlipHorizontal", [](PeltaImg* m) { PeltaImgFlipHorizontal(m); }, [](Qimg* q) { ImgFlipH(q, q); }},
        OpCase{"DeinterlaceOddInterpolated", [](PeltaImg* m) { PeltaImgDeinterlace(m, 1, 1); },
               [](Qimg* q) { ImgDeinterlace(q, q, 0, 0); }},
        OpCase{"DeinterlaceEvenRepeated", [](PeltaImg* m) { PeltaImgDeinterlace(m, 0, 0); },
               [](Qimg* q) { ImgDeinterlace(q, q, -1, -1); }},
        OpCase{"Skip", [](PeltaImg* m) { PeltaImgSkip(m); }, [](Qimg* q) { ImgFree(*q); }}),
    [](const ::testing::TestParamInfo<OpCase>& info) { return std::string(info.param.name); });

// The unchanged pointer and depth show that the call returns before any conversion. Resampling
// would otherwise have no reason to leave an 8-bit picture at 8 bits.
TEST_F(PeltaTest, ResizeAndResampleToTheOwnSizeTouchNothing) {
    PeltaImg* image = Handle(6, 4, 8);
    uint8_t* before = image->Data();
    PeltaImgResize(image, 6, 4);
    PeltaImgResample(image, 6, 4);
    EXPECT_EQ(image->Data(), before);
    EXPECT_EQ(image->bitsPerPixel, 8);
    PeltaImgFree(image);
}

TEST_F(PeltaTest, BorderFramesThePictureIn24Bits) {
    PeltaImg* image = Handle(100, 50, 8);
    Qimg wide;
    // The 24-bit reference has to be made before the border call, which replaces the host's
    // picture.
    ImgConvBpp(image, &wide, 24);
    // The widths are given as left, top, right, bottom, so the picture grows to 10 + 100 + 10 =
    // 120 columns and keeps its 50 rows. The colour has red in its lowest byte and is therefore
    // read back as {0, 0, 255}.
    PeltaImgBorder(image, 10, 0, 10, 0, 0x0000FF);
    ASSERT_EQ(image->width, 120);
    ASSERT_EQ(image->height, 50);
    ASSERT_EQ(image->bitsPerPixel, 24);
    for (int r = 0; r < 50; ++r) {
        // These are the first and last columns of both side borders. The picture fills columns 10
        // to 109 between them.
        for (int x : {0, 9, 110, 119}) EXPECT_EQ(imgtest::Pixel(*image, r * 120 + x), Bytes({0, 0, 255}));
        // A framed row is 120 pixels wide and its picture starts 10 pixels in. A row of the
        // reference is 100 pixels, or 300 bytes.
        const uint8_t* middle = image->Data() + (r * 120 + 10) * 3;
        EXPECT_EQ(0, std::memcmp(middle, wide.Data() + r * 300, 300)) << r;
    }
    // All four sides 0 (negative counts as 0) leave even an 8-bit picture as it was.
    PeltaImg* same = Handle(5, 3, 8);
    const Picture before = Look(*same);
    PeltaImgBorder(same, -5, 0, 0, -1, 0xFFFFFF);
    EXPECT_TRUE(Look(*same) == before);
    // 20000 counts as 16000.
    PeltaImgBorder(same, 20000, 0, 0, 0, 0x00FF00);
    // 16000 border columns and the picture's 5 make 16005.
    EXPECT_EQ(same->width, 16005);
    EXPECT_EQ(imgtest::Pixel(*same, 0), Bytes({0, 255, 0}));
    ImgFree(wide);
    PeltaImgFree(image);
    PeltaImgFree(same);
}

// The count of 2 limits which entries pixels may use, not how much of the palette is stored. All
// 768 bytes must arrive, and the filler from entry 2 on would reveal a palette that was cut or
// cleared.
TEST_F(PeltaTest, RemapToCustomPaletteKeepsTheWholePaletteGiven) {
    PeltaImg* image = Handle(4, 4, 24);
    Bytes palette(768);
    for (int i = 0; i < 768; ++i) palette[size_t(i)] = uint8_t(i % 251);
    std::fill(palette.begin(), palette.begin() + 3, 0);    // black
    std::fill(palette.begin() + 3, palette.begin() + 6, 255);  // white
    PeltaImgRemapToCustomPalette(image, palette.data(), 2);
    ASSERT_EQ(image->bitsPerPixel, 8);
    EXPECT_EQ(Bytes(image->palette, image->palette + 768), palette);
    // With two usable entries, an index above 1 would mean that a filler colour had been matched.
    for (uint8_t index : imgtest::Pixels(*image)) EXPECT_LE(index, 1);
    PeltaImgFree(image);
}

// Inserting a 24-bit picture turns the 8-bit destination into 24 bits. The destination is 6 wide
// and the source 2 wide, so destination pixel 7 and source pixel 3 are both column 1, row 1.
TEST_F(PeltaTest, InsertAndAveragingThroughTheExports) {
    PeltaImg* dest = Handle(6, 6, 8);
    PeltaImg* src = Handle(2, 2, 24);
    PeltaImgInsert(dest, src, 0, 0);
    EXPECT_EQ(dest->bitsPerPixel, 24);
    EXPECT_EQ(imgtest::Pixel(*dest, 0), imgtest::Pixel(*src, 0));
    EXPECT_EQ(imgtest::Pixel(*dest, 7), imgtest::Pixel(*src, 3));

    // The sums are kept in the library between calls and not in a handle, so the test clears them
    // before it starts and again at the end.
    PeltaImgAverageClear();
    PeltaImgAverageAdd(dest);
    EXPECT_EQ(PeltaLastError.code, 0);
    // A 2 by 2 picture does not fit sums begun at 6 by 6. The refusal must leave those sums as
    // they were, which the result below confirms.
    PeltaImgAverageAdd(src);
    EXPECT_EQ(PeltaLastError.code, PELTA_ERR_LIBRARY);
    EXPECT_EQ(PeltaLastError.detail1, 4);
    EXPECT_EQ(PeltaLastError.detail2, 1);
    // The refused picture now serves as the destination and takes on the size of the sums. The
    // successful call also sets the error code back to 0.
    PeltaImgAverageGet(src);
    EXPECT_EQ(PeltaLastError.code, 0);
    EXPECT_EQ(Look(*src).pixels, Look(*dest).pixels);  // the first image's sums alone
    PeltaImgAverageClear();
    PeltaImgFree(dest);
    PeltaImgFree(src);
}

TEST_F(PeltaTest, PixelsPalettesAndInfoGoBothWays) {
    PeltaImg* image = PeltaImgAlloc();
    const Bytes pixels = Pattern(10 * 10, 1);
    // Without a palette an 8-bit image gets the grey ramp, where entry i has the value i in its
    // colours.
    PeltaImgSetPixels(image, 10, 10, 8, pixels.data(), nullptr);
    Bytes back(100), palette(768);
    PeltaImgGetPixels(image, back.data(), palette.data());
    EXPECT_EQ(back, pixels);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(palette[size_t(3 * i + 1)], i);
    int32_t r = 0, g = 0, b = 0;
    // Under the grey ramp the red value equals the pixel's index, here 3 * 29 + 13 = 100.
    PeltaImgGetPixelRGB(image, 3, 0, &r, &g, &b);
    EXPECT_EQ(r, pixels[3]);
    // Columns run from 0 to 9, so column 10 is outside. All three results become -1, which no real
    // colour can be.
    PeltaImgGetPixelRGB(image, 10, 0, &r, &g, &b);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(g, -1);
    EXPECT_EQ(b, -1);

    // A null pixel pointer sets the size and depth without copying. 10 * 10 pixels of two bytes
    // make the total of 200.
    PeltaImgSetPixels(image, 10, 10, 15, nullptr, nullptr);
    int32_t w = 0, h = 0, bpp = 0, total = 0;
    uint8_t *pix = nullptr, *pal = nullptr;
    PeltaImgGetInfo(image, &w, &h, &bpp, &total, &pix, &pal);
    EXPECT_EQ(total, 200);
    EXPECT_EQ(bpp, 15);
    // The caller gets pointers into the image itself and not copies, so the writes to pix below
    // change the picture.
    EXPECT_EQ(pix, image->Data());
    EXPECT_EQ(pal, image->palette);
    pix[0] = 0x1F;  // blue 31
    pix[1] = 0x7C;  // red 31
    PeltaImgGetPixelRGB(image, 0, 0, &r, &g, &b);
    EXPECT_EQ(r, 248);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(b, 248);

    // PELTA_K_AUTO keeps the depth. 20 by 5 needs the same 200 bytes as 10 by 10, and the first
    // pixel is still there.
    PeltaImgRedim(image, 20, 5, PELTA_K_AUTO);
    EXPECT_EQ(image->width, 20);
    EXPECT_EQ(image->bitsPerPixel, 15);
    EXPECT_EQ(image->Data()[0], 0x1F);
    // The temporary vector ends with this statement, so the image must have its own copy by then.
    PeltaImgSetPixels(image, 3, 1, 24, Bytes(9, 1).data(), nullptr);
    PeltaImgClear(image, 0x0000FF);
    EXPECT_EQ(imgtest::Pixels(*image), Bytes({0, 0, 255, 0, 0, 255, 0, 0, 255}));
    PeltaImg* empty = PeltaImgAlloc();
    // The destination comes first. Copying from an empty image leaves the destination untouched,
    // and the reverse call fills the empty one.
    PeltaImgCopy(image, empty);
    EXPECT_EQ(image->width, 3);
    PeltaImgCopy(empty, image);
    EXPECT_EQ(Look(*empty), Look(*image));
    PeltaImgFree(empty);
    PeltaImgFree(image);
    // Freeing a null handle is allowed and does nothing.
    PeltaImgFree(nullptr);
}

// Sizes are checked in 64 bits against what the handle holds before a byte is
// copied: a request whose byte count wraps in 32 bits copies nothing.
TEST_F(PeltaTest, SettersRefuseSizesTheHandleCannotHold) {
    PeltaImg* image = Handle(2, 2, 24);
    const Picture before = Look(*image);
    // Sixteen bytes are just enough for the valid 4 by 4 sensor pictures at the end. For the huge
    // requests a copy would run far beyond them.
    const Bytes small(16, 7);
    struct Case {
        int32_t w, h, bpp;
    };
    // 65536 * 65536 * 4 is 2 to the power 34, which wraps to 0 in 32 bits. 46341 * 46341 =
    // 2147488281 is just above the largest signed 32-bit number. The other two have a negative
    // width and an unsupported depth.
    for (const Case& c : {Case{65536, 65536, 32}, Case{-4, 4, 24}, Case{4, 4, 12}, Case{46341, 46341, 8}}) {
        PeltaImgSetPixels(image, c.w, c.h, c.bpp, small.data(), nullptr);
        EXPECT_NE(PeltaLastError.code, 0) << c.w;
        if (c.bpp == 12) continue;  // a depth the sensor layout does not take
        PeltaBayerToImg(image, small.data(), c.w, c.h, 1, 0);
        EXPECT_NE(PeltaLastError.code, 0) << c.w;
    }
    // Here the size is valid and the layout number alone causes the refusal.
    PeltaBayerToImg(image, small.data(), 4, 4, 9, 0);
    EXPECT_EQ(PeltaLastError.code, PELTA_ERR_LIBRARY);
    // A refused Bayer layout leaves the picture whole.
    EXPECT_TRUE(Look(*image) == before);
    // Layout 4 keeps the sensor bytes as an 8-bit picture with a grey palette, hence 200 at entry
    // 200. Layout 0 produces 24-bit colour.
    PeltaBayerToImg(image, small.data(), 4, 4, 4, 0);
    EXPECT_EQ(image->bitsPerPixel, 8);
    EXPECT_EQ(image->palette[3 * 200], 200);
    PeltaBayerToImg(image, small.data(), 4, 4, 0, 0);
    EXPECT_EQ(image->bitsPerPixel, 24);
    PeltaImgFree(image);
}

// The file name's extension selects the format. The files are checked with ImageMagick's identify
// as well as with the library's own reader.
TEST_F(PeltaTest, SingleFilesAreWrittenAndReadByName) {
    PeltaImg* image = Handle(16, 8, 24);
    EXPECT_EQ(PeltaImgSaveSingle(image, Path("one.png").c_str(), PELTA_K_AUTO), 0);
    EXPECT_EQ(imgtest::RunTool({"identify", "-format", "%w %h", Path("one.png")}, Path("id.txt")), 0);
    EXPECT_EQ(imgtest::ReadText(Path("id.txt")), "16 8");
    // The last argument is the JPEG quality, and identify must find the same 75 in the file.
    EXPECT_EQ(PeltaImgSaveSingle(image, Path("one.jpg").c_str(), 75), 0);
    EXPECT_EQ(imgtest::RunTool({"identify", "-format", "%Q", Path("one.jpg")}, Path("q.txt")), 0);
    EXPECT_EQ(imgtest::ReadText(Path("q.txt")), "75");

    PeltaImg* back = PeltaImgAlloc();
    // A still picture has one frame, so numbers beyond it and below 0 give that frame too. PNG
    // loses nothing, so the pixels can be compared for equality.
    for (int32_t frame : {0, 5, -3}) {
        EXPECT_EQ(PeltaImgLoadSingle(back, Path("one.png").c_str(), frame), 0);
        EXPECT_EQ(Look(*back).pixels, Look(*image).pixels) << frame;
    }
    EXPECT_EQ(PeltaImgLoadSingle(back, Path("missing.png").c_str(), 0), PELTA_ERR_LIBRARY);
    // A failed load must not empty or alter the picture already in the handle.
    EXPECT_EQ(Look(*back).pixels, Look(*image).pixels);
    EXPECT_EQ(PeltaImgSaveSingle(image, Path("one.nothing").c_str(), PELTA_K_AUTO), PELTA_ERR_LIBRARY);
    // For the file functions a null image handle is a quiet success, unlike the operations in the
    // last test of this file.
    EXPECT_EQ(PeltaImgLoadSingle(nullptr, Path("one.png").c_str(), 0), 0);
    PeltaImgFree(back);
    PeltaImgFree(image);
}

TEST_F(PeltaTest, PackedDibExportsHandOutAndTakeBackTheirBlocks) {
    PeltaImg* image = Handle(10, 10, 8);
    void* dib = PeltaImgToDIBWin3(image);
    ASSERT_NE(dib, nullptr);
    // A packed DIB begins with its header's own size, 40, with the low byte first.
    EXPECT_EQ(static_cast<uint8_t*>(dib)[0], 40);
    Qimg back;
    // The length is the 40-byte header, 256 palette entries of 4 bytes, and ten rows of 10 bytes
    // padded to 12: 40 + 1024 + 120 = 1184. Equal pictures after reading it back prove row order,
    // padding and palette together.
    DibToQimg(back, static_cast<uint8_t*>(dib), 40 + 1024 + 12 * 10);
    EXPECT_TRUE(Look(back) == Look(*image));
    // The first release answers -1. Afterwards the block is no longer the library's, so the same
    // pointer gives 0, just as a foreign one does.
    EXPECT_EQ(PeltaReleaseDIBWin3(dib), -1);
    EXPECT_EQ(PeltaReleaseDIBWin3(dib), 0);
    uint8_t notOurs[64] = {};
    EXPECT_EQ(PeltaReleaseDIBWin3(notOurs), 0);
    ImgFree(back);
    PeltaImgFree(image);
}

}  // namespace

namespace {

// Files go through open, load or save, and close. The handles are tested with a still picture, a
// movie and a new output file, and a null image or file handle counts as success with nothing
// done.
TEST_F(PeltaTest, FramesComeFromAndGoToFileHandles) {
    // A still picture answers every frame number with itself.
    PeltaImg* image = Handle(12, 6, 24);
    ASSERT_EQ(PeltaImgSaveSingle(image, Path("still.bmp").c_str(), PELTA_K_AUTO), 0);
    PeltaFileInfoRec info;
    PeltaFile* still = PeltaFileOpen(Path("still.bmp").c_str(), 0, &info, nullptr, nullptr);
    ASSERT_NE(still, nullptr);
    PeltaImg* frame = PeltaImgAlloc();
    EXPECT_EQ(PeltaImgLoad(frame, still, 5), 0);
    EXPECT_EQ(Look(*frame).pixels, Look(*image).pixels);
    EXPECT_EQ(PeltaImgLoad(nullptr, still, 0), 0);
    EXPECT_EQ(PeltaImgLoad(frame, nullptr, 0), 0);
    PeltaFileClose(still);

    // A movie: frame n of the host is the reader's frame n + 1.
    const std::string movie = Path("count.avi");
    // ffmpeg makes five frames of a moving test pattern. Raw video keeps the pixels exact, so
    // frames can be compared for equality.
    ASSERT_EQ(imgtest::RunTool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=32x16:rate=5:duration=1",
                                "-c:v", "rawvideo", "-pix_fmt", "bgr24", movie}),
              0);
    PeltaFile* avi = PeltaFileOpen(movie.c_str(), 0, &info, nullptr, nullptr);
    ASSERT_NE(avi, nullptr);
    PeltaImg* first = PeltaImgAlloc();
    PeltaImg* third = PeltaImgAlloc();
    EXPECT_EQ(PeltaImgLoad(first, avi, 0), 0);
    EXPECT_EQ(PeltaImgLoad(third, avi, 2), 0);
    EXPECT_EQ(first->width, 32);
    // The pattern changes over time, so equal frames would mean that the frame number was ignored.
    EXPECT_NE(Look(*first).pixels, Look(*third).pixels);
    EXPECT_EQ(PeltaImgLoad(frame, avi, 2), 0);  // the frame the file holds
    EXPECT_EQ(Look(*frame).pixels, Look(*third).pixels);
    PeltaFileClose(avi);

    // Saving an 8-bit picture into a file made for 24 bits converts the host's image.
    PeltaFile* out = PeltaFileCreate(Path("saved.bmp").c_str());
    ASSERT_NE(out, nullptr);
    // The depth of 24 set here is what forces the conversion of the 8-bit picture saved below.
    PeltaFileSetVideoParams(out, 10, 4, 24, 30.0, PELTA_K_AUTO, PELTA_K_AUTO, PELTA_K_AUTO);
    PeltaImg* small = Handle(10, 4, 8);
    EXPECT_EQ(PeltaImgSave(small, out), 0);
    EXPECT_EQ(small->bitsPerPixel, 24);
    EXPECT_EQ(PeltaImgSave(nullptr, out), 0);
    // The file has to be closed before another program reads it, so that everything has been
    // written.
    PeltaFileClose(out);
    EXPECT_EQ(imgtest::RunTool({"identify", "-format", "%w %h", Path("saved.bmp")}, Path("saved.txt")), 0);
    EXPECT_EQ(imgtest::ReadText(Path("saved.txt")), "10 4");
    for (PeltaImg* p : {image, frame, first, third, small}) PeltaImgFree(p);
}

// Reads the alpha channel as an 8-bit picture, then loads frame 0 from the same open file. The
// second load shows that fetching the mask did not use up the frame.
TEST_F(PeltaTest, AlphaMasksComeWithoutMovingTheReader) {
    const std::string png = Path("alpha.png");
    // The grey image becomes the alpha channel of the gradient, and the PNG32 prefix makes
    // ImageMagick store that channel.
    ASSERT_EQ(imgtest::RunTool({"convert-im6.q16", "-size", "4x2", "gradient:red-blue", "(", "-size", "4x2",
                                "xc:gray40", ")", "-alpha", "off", "-compose", "copy_opacity", "-composite",
                                "PNG32:" + png}),
              0);
    PeltaFileInfoRec info;
    PeltaFile* file = PeltaFileOpen(png.c_str(), 0, &info, nullptr, nullptr);
    ASSERT_NE(file, nullptr);
    PeltaImg* mask = PeltaImgAlloc();
    EXPECT_EQ(PeltaImgLoadAlpha(mask, file, 0), 0);
    ASSERT_EQ(mask->bitsPerPixel, 8);
    EXPECT_EQ(mask->width, 4);
    // 40 percent of 255 is 102. The tolerance of 1 allows for rounding in the tool.
    for (uint8_t a : Look(*mask).pixels) EXPECT_NEAR(a, 102, 1);
    PeltaImg* picture = PeltaImgAlloc();
    EXPECT_EQ(PeltaImgLoad(picture, file, 0), 0);
    EXPECT_EQ(picture->width, 4);
    PeltaFileClose(file);
    PeltaImgFree(mask);
    PeltaImgFree(picture);
}

}  // namespace

namespace {

// A missing image handle ends the call as an unexpected fault instead of a crash.
TEST_F(PeltaTest, MissingImageHandlesFailTheCall) {
    int32_t x = 0;
    // The calls are wrapped in std::function because one of them captures x and so could not be a
    // plain function pointer. They mix operations, setters, readers and display calls.
    const std::function<void()> calls[] = {
        [] { PeltaImgResize(nullptr, 2, 2); },
        [] { PeltaImgBorder(nullptr, 1, 1, 1, 1, 0); },
        [] { PeltaImgSkip(nullptr); },
        [&] { PeltaImgGetInfo(nullptr, &x, &x, &x, &x, nullptr, nullptr); },
        [] { PeltaImgSetPixels(nullptr, 2, 2, 24, nullptr, nullptr); },
        [] { PeltaImgShow(nullptr, nullptr, 0, 0); },
        [] { PeltaDIBToImg(nullptr, nullptr); },
    };
    for (const auto& call : calls) {
        call();
        EXPECT_EQ(PeltaLastError.code, PELTA_ERR_UNEXPECTED);
    }
    // This export returns a pointer, so the caller can see the failure from the null result as
    // well.
    EXPECT_EQ(PeltaImgToDIBWin3(nullptr), nullptr);
}

}  // namespace
