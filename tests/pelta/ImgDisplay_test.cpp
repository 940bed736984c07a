// The display and bitmap exports on a canvas over a QImage: what is shown is
// the picture (at its own size, fitted and resampled, stretched), bitmaps
// carry it both ways, and a bitmap can be a conversion's source.
#include "ImageTestUtil.h"
#include "PeltaTestUtil.h"

#include "Common.h"
#include "ImgBasic.h"
#include "ImgBasicUi.h"
#include "SrcExports.h"
#include "PeltaMain.h"

#include <QImage>
#include <QPainter>

#include <cstring>

namespace {

using imgtest::Bytes;
using namespace pelta;

// Makes an image through the public interface with a repeatable byte pattern. The pixel and
// palette vectors end with this function, so callers rely on the setter having copied them. The
// caller frees the handle.
PeltaImg* Handle(int32_t width, int32_t height, int32_t bits) {
    PeltaImg* image = PeltaImgAlloc();
    Bytes pixels(static_cast<size_t>(int64_t(width) * height * ((bits + 7) / 8)));
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 53 + i / 11);
    // Odd bytes are the high halves of the 15-bit words. Clearing their top bit leaves bit 15,
    // which carries no colour, at 0.
    if (bits == 15)
        for (size_t i = 1; i < pixels.size(); i += 2) pixels[i] &= 0x7F;
    Bytes palette(768);
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = uint8_t(i * 7);
    PeltaImgSetPixels(image, width, height, bits, pixels.data(), palette.data());
    return image;
}

// A canvas over a QImage, cleared to one colour.
struct Canvas {
    // The order of members matters: the painter is destroyed before the image it draws on, as Qt
    // requires of a paint device.
    QImage target;
    QPainter painter;
    PeltaCanvas dc;
    Canvas(int width, int height) : target(width, height, QImage::Format_RGB32) {
        target.fill(qRgb(1, 2, 3));
        painter.begin(&target);
        dc.painter = &painter;
    }
    // Ends the drawing and gives blue, green, red of the rectangle.
    Bytes Area(int x, int y, int width, int height) {
        // The first call ends the painting so that the image can be read. Anything drawn must
        // therefore come before the first Area call, while later calls just read.
        if (painter.isActive()) painter.end();
        Bytes out;
        for (int r = y; r < y + height; ++r)
            for (int c = x; c < x + width; ++c) {
                const QRgb p = target.pixel(c, r);
                // Blue, green, red is the byte order of a 24-bit picture, so the result can be
                // compared directly with image pixels.
                out.insert(out.end(), {uint8_t(qBlue(p)), uint8_t(qGreen(p)), uint8_t(qRed(p))});
            }
        return out;
    }
};

// Gives the picture as 24-bit bytes through a temporary record, leaving the argument at its own
// depth.
Bytes As24(Qimg& image) {
    Qimg wide;
    ImgConvBpp(&image, &wide, 24);
    Bytes b = imgtest::Pixels(wide);
    ImgFree(wide);
    return b;
}

class ShowDepths : public PeltaTest, public ::testing::WithParamInterface<int32_t> {};

// The picture covers columns 3 to 9 and rows 4 to 8. Pixel (10, 9) is the first one diagonally
// outside it and must still have the background, which was set as red 1, green 2, blue 3 and so
// reads back as 3, 2, 1.
TEST_P(ShowDepths, AnImageShownAtItsSizeIsThePicture) {
    PeltaImg* image = Handle(7, 5, GetParam());
    Canvas canvas(20, 12);
    PeltaImgShow(image, &canvas.dc, 3, 4);
    EXPECT_EQ(PeltaLastError.code, 0);
    EXPECT_EQ(canvas.Area(3, 4, 7, 5), As24(*image));
    EXPECT_EQ(canvas.Area(0, 0, 3, 1), Bytes({3, 2, 1, 3, 2, 1, 3, 2, 1}));
    EXPECT_EQ(canvas.Area(10, 9, 1, 1), Bytes({3, 2, 1}));
    PeltaImgFree(image);
}

INSTANTIATE_TEST_SUITE_P(Depths, ShowDepths, ::testing::Values(8, 15, 16, 24, 32));

// The picture keeps its proportions and is centred in the box. 640 by 480 in a 320 by 320 box
// shrinks to 320 by 240, leaving (320 - 240) / 2 = 40 rows above. A smaller picture stays at its
// size when enlarge is 0, and with -1 it grows until a side fits: 100 by 50 becomes 320 by 160.
TEST_F(PeltaTest, ShowInRectFitsCentresAndResamples) {
    struct Case {
        int32_t width, height, boxWidth, boxHeight, enlarge;
        // The expected position is counted from the corner of the box, which the test puts at (5,
        // 5) on the canvas.
        int32_t left, top, shownWidth, shownHeight;
    } const cases[] = {
        {640, 480, 320, 320, 0, 0, 40, 320, 240},
        {100, 50, 320, 240, 0, 110, 95, 100, 50},
        {100, 50, 320, 240, -1, 0, 40, 320, 160},
    };
    for (const Case& c : cases) {
        PeltaImg* image = Handle(c.width, c.height, 8);
        Canvas canvas(c.boxWidth + 10, c.boxHeight + 10);
        PeltaImgShowInRect(image, &canvas.dc, 5, 5, c.boxWidth, c.boxHeight, c.enlarge);
        Qimg expected;
        // At its own size the picture must appear unfiltered. Otherwise it must match ImgResample
        // exactly, not merely look similar.
        if (c.shownWidth == c.width) ImgConvBpp(image, &expected, 24);
        else ImgResample(image, &expected, c.shownWidth, c.shownHeight);
        EXPECT_EQ(canvas.Area(5 + c.left, 5 + c.top, c.shownWidth, c.shownHeight), As24(expected)) << c.width;
        // The margins stay as they were.
        if (c.top > 0) {
            EXPECT_EQ(canvas.Area(5 + c.left, 5 + c.top - 1, 1, 1), Bytes({3, 2, 1}));
        }
        EXPECT_EQ(image->width, c.width);  // the host's image itself is not changed
        ImgFree(expected);
        PeltaImgFree(image);
    }
}

TEST_F(PeltaTest, PutExStretchesAPartAndClearCanvasFills) {
    PeltaImg* image = Handle(4, 3, 24);
    Canvas canvas(12, 8);
    // The colour has blue in its third byte and red in the lowest, so 0x00FF8040 reads back as
    // 0xFF, 0x80, 0x40 in blue, green, red order.
    PeltaClearCanvas(&canvas.dc, 0, 0, 12, 8, 0x00FF8040);
    // These are variables because ImgPutEx writes the corrected extent back: from row 1 of 3 rows,
    // height 0 becomes 2.
    int32_t left = 1, top = 1, width = 2, height = 0;  // height 0: the whole height from top
    ImgPutEx(*image, left, top, width, height, &canvas.dc, 0, 0, 4, 4, 0);
    EXPECT_EQ(height, 2);
    const Bytes shown = canvas.Area(0, 0, 4, 4);
    // A 2 by 2 part is stretched to 4 by 4, so a source pixel covers a 2 by 2 block. Shown pixel
    // (3, 3) comes from source column 2, row 2, which is index 2 * 4 + 2 = 10.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(Bytes(&shown[size_t((r * 4 + c) * 3)], &shown[size_t((r * 4 + c) * 3 + 3)]),
                      imgtest::Pixel(*image, (1 + r / 2) * 4 + 1 + c / 2));
    EXPECT_EQ(canvas.Area(11, 7, 1, 1), Bytes({0xFF, 0x80, 0x40}));
    PeltaImgFree(image);
}

// The width of 5 gives 15-byte rows at 24 bits, which is no multiple of 4, so a mistake over row
// padding would shift the pixels. The 8-bit picture comes back at 24 bits because the bitmap holds
// colours and no palette.
TEST_F(PeltaTest, BitmapHandlesCarryThePictureBothWays) {
    PeltaImg* image = Handle(5, 3, 8);
    void* bitmap = PeltaImgToDIB(image);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(static_cast<QImage*>(bitmap)->format(), QImage::Format_BGR888);
    PeltaImg* back = PeltaImgAlloc();
    PeltaDIBToImg(back, bitmap);
    EXPECT_EQ(back->bitsPerPixel, 24);
    EXPECT_EQ(imgtest::Pixels(*back), As24(*image));
    // A handle that is no bitmap of the library's leaves the image alone.
    QImage foreign(2, 2, QImage::Format_RGB32);
    PeltaDIBToImg(back, &foreign);
    EXPECT_EQ(back->width, 5);
    // Release answers nonzero just for a bitmap the library still holds. A second release and a
    // foreign image both give 0.
    EXPECT_NE(PeltaReleaseDIB(bitmap), 0);
    EXPECT_EQ(PeltaReleaseDIB(bitmap), 0);
    EXPECT_EQ(PeltaReleaseDIB(&foreign), 0);
    PeltaImgFree(back);
    PeltaImgFree(image);
}

// The source callback below is a lambda without captures, so it reaches the bitmap through this
// variable.
void* gBitmap = nullptr;

TEST_F(PeltaTest, ABitmapIsAConversionSource) {
    PeltaImg* image = Handle(8, 6, 24);
    gBitmap = PeltaImgToDIB(image);
    // Outside a source callback nothing is described.
    PeltaRec idle;
    // This record has no source block attached, which is how the call can tell that it is outside
    // a callback. It does nothing and reports no error.
    PeltaSrcSetDIB(&idle, gBitmap);
    EXPECT_EQ(PeltaLastError.code, 0);
    // Inside one, the block is the library's image holder.
    PeltaRec job;
    SrcBlock block;
    job.srcBlock = &block;
    PeltaSrcSetDIB(&job, &block);  // no bitmap: nothing described
    EXPECT_EQ(block.kind, K_AUTO);
    PeltaSrcSetDIB(&job, gBitmap);
    EXPECT_EQ(block.kind, kSrcMemory);
    // The block points to the shared gImg and not to the bitmap, so the picture has been copied
    // into that record by the time the call returns.
    ASSERT_EQ(block.data, &gImg);
    EXPECT_EQ(imgtest::Pixels(gImg), imgtest::Pixels(*image));

    PeltaJob* run = PeltaAlloc();
    const std::string out = Path("frame.ppm");
    PeltaSetOutputFile(run, out.c_str(), nullptr);
    // The output has the size of the picture, so no scaling comes between them and the pixels can
    // be compared for equality.
    PeltaSetResolution(run, 8, 6);
    // Block 0 describes the bitmap with length 1, and any later block number ends the source.
    PeltaAssignVideoSource(run, [](PeltaJob* j, int32_t blockNum) {
        if (blockNum > 0) return PeltaSrcFinished(j);
        PeltaSrcSetDIB(j, gBitmap);
        PeltaSrcSetLen(j, 1);
    });
    EXPECT_EQ(PeltaConvert(run), 0);
    PeltaFree(run);
    Qimg theirs;
    const std::string ppm = Path("theirs.ppm");
    // ImageMagick rewrites the output, so the file is also judged by a program that shares no code
    // with the library.
    ASSERT_EQ(imgtest::RunTool({"convert-im6.q16", out, "-depth", "8", ppm}), 0);
    ASSERT_TRUE(imgtest::ReadPpm(ppm, theirs));
    EXPECT_EQ(imgtest::Pixels(theirs), imgtest::Pixels(*image));
    ImgFree(theirs);
    // The bitmap has to outlive PeltaConvert, because the callback reads it during the run.
    PeltaReleaseDIB(gBitmap);
    PeltaImgFree(image);
}

}  // namespace
