/*
 * Checks what happens to a picture before a format writer gets it, along with FourCC codes,
 * conversions between counts and seconds, and the global format settings. FFInit leaves rec.image
 * pointing at the caller's picture when that already fits; otherwise it builds a converted or
 * padded copy in rec.work, which FFDone releases. The number of memory handles tells the two
 * apart. FmtSettings is shared by the process, so its test resets it at both ends.
 */
#include "FFBasic.h"

#include "Basic.h"
#include "Errors.h"
#include "ImageTestUtil.h"
#include "PeltaTestUtil.h"

using namespace pelta;
using namespace imgtest;

namespace {

// Plain numbers of a fixed underlying type, so they pass directly as the int32_t format argument.
enum : int32_t { TGA = 1, PCX = 2, BMP = 3, GIF = 4, FLIC = 5, AVI = 6, HAV = 7, JPEG = 8, PNG = 9, TIFF = 10,
                 MPEG = 11, WAV = 12, SGI = 13, RAS = 14, PNM = 15, BAY = 16, XPM = 17, MPA = 18, OGG = 19 };

// A written depth of 0 goes with the sound formats, K_AUTO with formats that have no entry for
// writing.
struct DepthCase {
    int32_t format, source, written;
};

TEST(FFBasic, WrittenDepths) {
    // Depths a format lacks move to one it has: AVI keeps 15 bits but turns 16 into 24, while HAV
    // keeps 16 and raises 15 to it.
    const DepthCase cases[] = {
        {JPEG, 8, 24}, {PNG, 15, 24}, {TGA, 15, 15}, {HAV, 32, 24}, {GIF, 24, K_AUTO}, {BMP, 12, 24},
        {AVI, 16, 24}, {AVI, 15, 15}, {HAV, 16, 16}, {HAV, 15, 16}, {FLIC, 32, 8},     {PCX, 8, 8},
        {PCX, 32, 24}, {SGI, 8, 24},  {SGI, 32, 32}, {RAS, 8, 8},   {TIFF, 32, 32},    {PNM, 32, 24},
        {XPM, 8, 24},  {MPEG, 8, 24}, {WAV, 24, 0},  {MPA, 8, 0},   {OGG, 32, 0},      {BAY, 24, K_AUTO},
        {0, 24, K_AUTO}, {K_AUTO, 24, K_AUTO},
    };
    for (const DepthCase& c : cases)
        EXPECT_EQ(FFGetSaveBpp(c.format, c.source), c.written) << c.format << "/" << c.source;
    // Rows count from 0, so 0 is a real row and only K_AUTO means there is none.
    EXPECT_EQ(FmtDepthRow(AVI), 0);
    EXPECT_EQ(FmtDepthRow(OGG), 16);
    EXPECT_EQ(FmtDepthRow(GIF), K_AUTO);
}

class FFInitTest : public PeltaTest {};

TEST_F(FFInitTest, MpegPadsToMultiplesOfSixteenWithBlack) {
    Qimg image;
    Make(image, 100, 50, 24, {10, 20, 30});
    FFWriteRec rec;
    // The last argument is the multiple both sides are rounded up to: 100 becomes 7 * 16 = 112 and
    // 50 becomes 4 * 16 = 64.
    FFInit(MPEG, rec, &image, 16);
    ASSERT_EQ(rec.image, &rec.work);
    EXPECT_TRUE(rec.owned);
    EXPECT_EQ(rec.work.width, 112);
    EXPECT_EQ(rec.work.height, 64);
    EXPECT_EQ(rec.work.bitsPerPixel, 24);
    for (int64_t y = 0; y < 64; ++y)
        for (int64_t x = 0; x < 112; ++x) {
            // The picture stays in the top left corner; the padding lies to its right and below.
            Bytes want = (x < 100 && y < 50) ? Bytes{10, 20, 30} : Bytes{0, 0, 0};
            ASSERT_EQ(Pixel(rec.work, y * 112 + x), want) << x << "," << y;
        }
    // One block for the caller's picture and one for the copy; after FFDone only the first
    // remains.
    EXPECT_EQ(MemHandleCount(), 2);
    FFDone(rec);
    EXPECT_EQ(rec.image, nullptr);
    EXPECT_FALSE(rec.owned);
    EXPECT_EQ(MemHandleCount(), 1);
}

TEST_F(FFInitTest, PictureAlreadyFitForTheFormatIsUsedAsItIs) {
    Qimg image;
    // 160 and 128 are multiples of 16 already and the depth is 24, so no copy is made.
    Make(image, 160, 128, 24, {});
    FFWriteRec rec;
    FFInit(MPEG, rec, &image, 16);
    EXPECT_EQ(rec.image, &image);
    EXPECT_FALSE(rec.owned);
    EXPECT_EQ(MemHandleCount(), 1);
    FFDone(rec);
    EXPECT_EQ(MemHandleCount(), 1);
}

TEST_F(FFInitTest, ConvertsToTheWrittenDepthAndPadsBeforehand) {
    Qimg indexed;
    // Every pixel has index 4, the one palette entry set below.
    Make(indexed, 3, 3, 8, {4});
    SetPaletteEntry(indexed, 4, 1, 2, 3);
    FFWriteRec rec;
    FFInit(JPEG, rec, &indexed, 1);
    ASSERT_EQ(rec.image, &rec.work);
    EXPECT_EQ(rec.work.bitsPerPixel, 24);
    EXPECT_EQ(Pixel(rec.work, 8), (Bytes{1, 2, 3}));
    FFDone(rec);

    // The record can be used again once FFDone has released its copy. Pixel 3 is the first one
    // right of the 3-pixel row, so it shows the padding.
    FFInit(MPEG, rec, &indexed, 16);  // padded at 8 bits (palette kept), then widened
    EXPECT_EQ(rec.work.width, 16);
    EXPECT_EQ(rec.work.bitsPerPixel, 24);
    EXPECT_EQ(Pixel(rec.work, 0), (Bytes{1, 2, 3}));
    EXPECT_EQ(Pixel(rec.work, 3), (Bytes{0, 0, 0}));  // index 0 of the picture's palette
    FFDone(rec);
    EXPECT_EQ(MemHandleCount(), 1);
}

TEST_F(FFInitTest, PictureWithoutPixelsOrFormatWithoutPicturesIsRefused) {
    Qimg empty, image;
    Make(image, 2, 2, 24, {});
    FFWriteRec rec;
    EXPECT_EQ(CatchAtExport([&] { FFInit(BMP, rec, &empty, 1); }), "EMon:Invalid movie format.");
    // The record points at the caller's picture even though the call was refused.
    EXPECT_EQ(rec.image, &empty);
    EXPECT_EQ(ErrorOf([&] { FFInit(GIF, rec, &image, 1); }), "14:1");
    EXPECT_EQ(ErrorOf([&] { FFInit(WAV, rec, &image, 1); }), "14:1");
    EXPECT_EQ(ErrorOf([&] { FFInit(MPEG, rec, nullptr, 16); }), "14:1");
    // A valid call with the same record succeeds after the refusals, and without a copy the handle
    // count stays 1.
    EXPECT_EQ(ErrorOf([&] { FFInit(PNG, rec, &image, 1); }), "0:0");
    EXPECT_EQ(MemHandleCount(), 1);
}

TEST(FFBasic, FourCCAndCounts) {
    // The first character goes into the lowest byte: 'W' is 0x57, the last byte of the number.
    EXPECT_EQ(MakeFourCC('W', 'A', 'V', 'E'), 0x45564157u);
    EXPECT_EQ(FourCCToStr(0x45564157u), "WAVE");
    EXPECT_EQ(FourCCToStr(MakeFourCC('D', 'I', 'V', '\xFF')), std::string("DIV\xFF"));
    EXPECT_DOUBLE_EQ(CountToSec(90, 30.0), 3.0);
    EXPECT_DOUBLE_EQ(CountToSec(0, 30.0), 0.0);
    // A zero rate gives 0 instead of a division by zero.
    EXPECT_DOUBLE_EQ(CountToSec(90, 0.0), 0.0);
    EXPECT_DOUBLE_EQ(CountToSec(-5, 30.0), 0.0);
    // 2.5 * 25 is 62.5, and the fraction is dropped.
    EXPECT_EQ(SecToCount(2.5, 25.0), 62);
    EXPECT_EQ(SecToCount(0.999, 1000.0), 999);
    EXPECT_EQ(SecToCount(-1.0, 25.0), 0);
    EXPECT_EQ(SecToCount(1.0, -25.0), 0);
    // The product overflows to infinity, which is held at the largest count instead of being
    // converted.
    EXPECT_EQ(SecToCount(1e300, 1e300), INT64_MAX);
}

TEST(FFBasic, SettingsQueryWithAutoAndClampWhatIsStored) {
    FmtSettingsInit();
    EXPECT_EQ(FmtSettings.jpegQuality, 85);
    EXPECT_EQ(FmtSettings.pngLevel, 6);
    EXPECT_EQ(FmtSettings.mpaBitRate, 224);
    EXPECT_DOUBLE_EQ(FmtSettings.vorbisQuality, 0.4);
    EXPECT_EQ(FmtSettings.grey16Min, K_AUTO);
    EXPECT_DOUBLE_EQ(FmtSettings.mpegFrameRates[1], 24000.0 / 1001);
    EXPECT_EQ(FmtSettings.mpaSampleRates[2], 48000);

    // K_AUTO only reads the setting. Other values are clamped and stored: 150 becomes 100, and the
    // next K_AUTO query returns 100.
    EXPECT_EQ(FmtSettingInt(FmtSettings.jpegQuality, K_AUTO, 0, 100), 85);
    EXPECT_EQ(FmtSettingInt(FmtSettings.jpegQuality, 150, 0, 100), 100);
    EXPECT_EQ(FmtSettings.jpegQuality, 100);
    EXPECT_EQ(FmtSettingInt(FmtSettings.jpegQuality, K_AUTO, 0, 100), 100);
    EXPECT_EQ(FmtSettingInt(FmtSettings.pngLevel, -3, 0, 9), 0);
    EXPECT_EQ(FmtSettingInt(FmtSettings.mpaBitRate, 500, 32, 384), 384);
    EXPECT_DOUBLE_EQ(FmtSettingFloat(FmtSettings.vorbisQuality, K_AUTO_FLOAT, 0, 1), 0.4);
    EXPECT_DOUBLE_EQ(FmtSettingFloat(FmtSettings.vorbisQuality, 1.5, 0, 1), 1.0);
    // Puts the defaults back for tests that run later in the same process.
    FmtSettingsInit();
    EXPECT_EQ(FmtSettings.jpegQuality, 85);
}

}  // namespace
