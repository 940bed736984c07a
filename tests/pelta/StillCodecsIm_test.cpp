// TIFF, PNG, JPEG and XPM files against ImageMagick and the formats' own
// checkers (tiffinfo, tiffdump, pngcheck, jpeginfo): files ImageMagick writes
// in every variant read to its pixels, files we write read by it to ours, and
// the cases each reader must refuse or mend.
#include "FF_JPG.h"
#include "FF_PNG.h"
#include "FF_TIF.h"
#include "FF_XPM.h"

#include "StillImTest.h"

#include <cstdlib>
#include <filesystem>
#include <cstdio>

using namespace pelta;
using namespace imgtest;
using stillim::ImWritten;
using stillim::kCompare;
using stillim::kConvert;
using stillim::StillFormatsImTest;
using stillim::WeWrite;

namespace {

// These tests pass pictures between the library's readers and writers and outside programs, in
// both directions. A file comes from ImFile, from bytes written by hand, or from ImgSave; Load
// reads it and turns the outcome into a "group:code" text, where 0:0 is success. The loaded
// picture is then exported as PPM and compared with ImageMagick's reading of the same file,
// exactly or by signal-to-noise ratio. Compression, grey range, quality and level are settings
// outside the pictures, so they stay in force from one case to the next until a test or TearDown
// sets them again.
class StillCodecsTest : public StillFormatsImTest {
protected:
    void TearDown() override {
        // The quality and the level are given as numbers because K_AUTO leaves those two as they
        // are. For the grey range K_AUTO does bring back the spreading by the picture's own
        // values.
        TIFSetCompression(1);
        TIFSetGrayRange(K_AUTO, K_AUTO);
        JPGQuality(85);
        PNGLevel(6);
        StillFormatsImTest::TearDown();
    }

    // Peak signal-to-noise ratio of two pictures in dB (ImageMagick's figure;
    // identical pictures give a large value).
    double Psnr(const std::string& a, const std::string& b) {
        const std::string err = Path("psnr.txt");
        // compare prints the figure on its error stream, hence the file for it. Its exit status is
        // also nonzero when the pictures merely differ, so the status is not checked; null: drops
        // the difference picture.
        RunTool({kCompare, "-metric", "PSNR", a, b, "null:"}, "", err);
        const std::string text = ReadText(err);
        if (text.rfind("inf", 0) == 0) return 1000;
        // atof gives 0 for text that holds no number, so a comparison that could not be made falls
        // below the minimum its caller asks for.
        return std::atof(text.c_str());
    }

    // A file ImageMagick makes from the test photograph.
    std::string ImFile(const std::vector<std::string>& options, const std::string& name) {
        // The options follow the source, so they act on the picture already read. The extension of
        // the name tells ImageMagick the format to write.
        std::vector<std::string> args = {kConvert, Source()};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(Path(name));
        // ASSERT cannot be used in a function that returns a value, so a failed conversion is
        // reported here and the test goes on with a name that may have no file.
        EXPECT_EQ(RunTool(args), 0);
        return Path(name);
    }

    // A 16-bit grey TIFF of one row with these samples.
    std::string Grey16Tiff(const std::vector<uint16_t>& samples) {
        std::string pgm = "P5 " + std::to_string(samples.size()) + " 1 65535\n";
        // PGM samples above 255 take two bytes, the high one first: 1000 is 0x03E8 and is written
        // as 03 E8.
        for (uint16_t v : samples) pgm += char(v >> 8), pgm += char(v & 0xFF);
        const std::string in = MakeFile("grey16.pgm", pgm), out = Path("grey16.tif");
        EXPECT_EQ(RunTool({kConvert, in, "-depth", "16", "-compress", "None", out}), 0);
        return out;
    }

    // Errors come back as text and do not end the test, so a case can expect a failure as easily
    // as a success. A null alpha means the caller does not want that picture.
    std::string Load(const std::string& file, Qimg& image, int32_t format, Qimg* alpha = nullptr) {
        return ErrorOf([&] { ImgLoad(file, image, format, alpha); });
    }
};

TEST_F(StillCodecsTest, TiffPngAndXpmWrittenByImageMagickReadToItsPixels) {
    // The fixed range maps 16-bit grey by its full scale. Without it the reader would spread the
    // picture's own darkest and lightest values, and its levels would differ from ImageMagick's.
    auto fullRange = [] { TIFSetGrayRange(0, 65535); };
    const ImWritten cases[] = {
        {"TIFF uncompressed", kFmtTiff, "written-tiff-uncompressed.tif", 24},
        {"TIFF LZW", kFmtTiff, "written-tiff-lzw.tif", 24},
        {"TIFF Zip", kFmtTiff, "written-tiff-zip.tif", 24},
        {"TIFF PackBits", kFmtTiff, "written-tiff-packbits.tif", 24},
        {"TIFF JPEG", kFmtTiff, "written-tiff-jpeg.tif", 24, "1%"},
        {"TIFF with alpha", kFmtTiff, "written-tiff-with-alpha.tif", 32},
        // Colour maps of 16-bit values not multiples of 257: we keep their high
        // bytes, ImageMagick rounds.
        {"TIFF palette LZW", kFmtTiff, "written-tiff-palette-lzw.tif", 8, "1%"},
        {"TIFF palette uncompressed", kFmtTiff, "written-tiff-palette-uncompressed.tif", 8, "1%"},
        {"TIFF grey", kFmtTiff, "written-tiff-grey.tif", 8},
        {"TIFF grey with alpha", kFmtTiff, "written-tiff-grey-with-alpha.tif", 32},
        {"TIFF grey with alpha, 16 bits", kFmtTiff, "written-tiff-grey-with-alpha-16-bits.tif", 32, "1%"},
        {"TIFF 16-bit colour", kFmtTiff, "written-tiff-16-bit-colour.tif", 24, "1%"},
        {"TIFF 16-bit grey, full range", kFmtTiff, "written-tiff-16-bit-grey-full-range.tif", 8, "1%", fullRange},
        {"TIFF 1 bit, Group 4", kFmtTiff, "written-tiff-1-bit-group-4.tif", 8},
        {"TIFF 1 bit, Fax", kFmtTiff, "written-tiff-1-bit-fax.tif", 8},
        {"PNG palette", kFmtPng, "written-png-palette.png", 8},
        {"PNG palette 2 bits", kFmtPng, "written-png-palette-2-bits.png", 8},
        {"PNG colour", kFmtPng, "written-png-colour.png", 24},
        {"PNG colour interlaced", kFmtPng, "written-png-colour-interlaced.png", 24},
        {"PNG colour 16 bits", kFmtPng, "written-png-colour-16-bits.png", 24, "1%"},
        {"PNG colour with alpha", kFmtPng, "written-png-colour-with-alpha.png", 32},
        {"PNG colour with alpha 16 bits", kFmtPng, "written-png-colour-with-alpha-16-bits.png", 32, "1%"},
        {"PNG grey 1 bit", kFmtPng, "written-png-grey-1-bit.png", 8},
        {"PNG grey 2 bits", kFmtPng, "written-png-grey-2-bits.png", 8},
        {"PNG grey 4 bits", kFmtPng, "written-png-grey-4-bits.png", 8},
        {"PNG grey 8 bits", kFmtPng, "written-png-grey-8-bits.png", 8},
        {"PNG grey 16 bits", kFmtPng, "written-png-grey-16-bits.png", 8, "1%"},
        {"PNG grey with alpha", kFmtPng, "written-png-grey-with-alpha.png", 32},
        {"PNG grey with alpha 16 bits", kFmtPng, "written-png-grey-with-alpha-16-bits.png", 32, "1%"},
        {"XPM", kFmtXpm, "written-xpm.xpm", 24},
    };
    for (const ImWritten& c : cases) {
        CheckImWritten(c);
        // A case may have set the full grey range, and that would carry over to the cases after
        // it.
        TIFSetGrayRange(K_AUTO, K_AUTO);
    }
}

TEST_F(StillCodecsTest, TiffPngAndXpmWeWriteAreReadByImageMagickAndTheirCheckers) {
    // The value is captured by copy because the inner function runs later, when the parameter of
    // the outer one no longer exists.
    auto tiff = [](int32_t c) { return [c] { TIFSetCompression(c); }; };
    // With -D tiffinfo decodes the picture data as well as listing the tags, so damaged strips are
    // found and not just a bad directory.
    const std::vector<std::string> tiffinfo = {"tiffinfo", "-D"}, pngcheck = {"pngcheck"};
    // The TIFF numbers are the values of the compression tag: 1 none, 5 LZW, 32773 PackBits, 32946
    // Deflate. An unknown one such as 99 is not refused: the file must still be valid and hold the
    // same pixels.
    const WeWrite cases[] = {
        {"TIFF 8 bits uncompressed", kFmtTiff, ".tif", 8, tiff(1), "0", 33, {}, tiffinfo},
        {"TIFF 8 bits LZW", kFmtTiff, ".tif", 8, tiff(5), "0", 33, {}, tiffinfo},
        {"TIFF 24 bits uncompressed", kFmtTiff, ".tif", 24, tiff(1), "0", 33, {}, tiffinfo},
        {"TIFF 24 bits LZW", kFmtTiff, ".tif", 24, tiff(5), "0", 33, {}, tiffinfo},
        {"TIFF 24 bits PackBits", kFmtTiff, ".tif", 24, tiff(32773), "0", 33, {}, tiffinfo},
        {"TIFF 24 bits Deflate", kFmtTiff, ".tiff", 24, tiff(32946), "0", 33, {}, tiffinfo},
        {"TIFF 24 bits, unknown compression 99", kFmtTiff, ".tif", 24, tiff(99), "0", 33, {}, tiffinfo},
        {"TIFF 32 bits LZW", kFmtTiff, ".tif", 32, tiff(5), "0", 33, {}, tiffinfo},
        {"PNG 8 bits", kFmtPng, ".png", 8, nullptr, "0", 33, {}, pngcheck},
        {"PNG 24 bits", kFmtPng, ".png", 24, [] { PNGLevel(9); }, "0", 33, {}, pngcheck},
        {"PNG 32 bits", kFmtPng, ".png", 32, [] { PNGLevel(0); }, "0", 33, {}, pngcheck},
        {"XPM 24 bits", kFmtXpm, ".xpm", 24, nullptr, "0"},
    };
    for (const WeWrite& c : cases) CheckWeWrite(c);
}

// 1-bit fax files and JPEG pictures are not the pixels we saved: ImageMagick's
// reading of our file is compared with ours of the same file, and the picture
// kept against the saved one by its signal-to-noise ratio.
TEST_F(StillCodecsTest, FaxTiffAndJpegWeWriteAreReadByImageMagickAndTheirCheckers) {
    struct Case {
        const char* name;
        const char* extension;
        int32_t compression;  // TIFF only
        int32_t bits;         // of the saved picture
        std::vector<std::string> checker;
        std::string checkerSays;  // in the checker's output
        double minimumPsnr;       // of the file against the saved picture (0: not compared)
    };
    // The last number picks the comparison. The fax cases have 0 because turning a picture into
    // black and white loses too much to compare with the saved one; the JPEG cases must stay
    // within 28 dB of it.
    const Case cases[] = {
        {"TIFF Group 4", ".tif", 4, 24, {"tiffinfo"}, "CCITT Group 4", 0},
        {"TIFF Group 3", ".tif", 3, 8, {"tiffinfo"}, "CCITT Group 3", 0},
        {"TIFF modified Huffman", ".tif", 2, 24, {"tiffinfo"}, "CCITT RLE", 0},
        {"TIFF JPEG", ".tif", 7, 24, {"tiffinfo"}, "JPEG", 28},
        {"TIFF JPEG from 8 bits", ".tif", 7, 8, {"tiffinfo"}, "JPEG", 28},
        {"JPEG 24 bits", ".jpg", 0, 24, {"jpeginfo", "-c"}, " OK", 28},
        {"JPEG from 8 bits", ".jpeg", 0, 8, {"jpeginfo", "-c"}, " OK", 28},
        {"JPEG from 32 bits", ".jpg", 0, 32, {"jpeginfo", "-c"}, " OK", 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TIFSetCompression(c.compression);
        Qimg rgb, image;
        ASSERT_TRUE(ReadPpm(Source(), rgb));
        // The source is a colour picture, so the depth the case wants to save is made here first.
        ImgConvBpp(&rgb, &image, c.bits);
        const std::string file = Path(std::string("ours") + c.extension);
        // No format is named, so the file's extension has to decide it; the checker's report below
        // shows whether it did.
        ASSERT_EQ(ErrorOf([&] { ImgSave(file, image, K_AUTO); }), "0:0");
        std::vector<std::string> check = c.checker;
        check.push_back(file);
        EXPECT_EQ(RunTool(check, Path("check.txt"), Path("check-err.txt")), 0);
        EXPECT_NE(ReadText(Path("check.txt")).find(c.checkerSays), std::string::npos) << ReadText(Path("check.txt"));
        const std::string theirs = Path("theirs.ppm"), ours = Path("ours.ppm"), saved = Path("saved.ppm");
        ASSERT_EQ(RunTool({kConvert, file, "-depth", "8", theirs}), 0);
        Qimg back;
        ASSERT_EQ(Load(file, back, K_AUTO), "0:0");
        Export(back, ours);
        if (c.minimumPsnr > 0) {
            Export(image, saved);
            // Two figures with different limits: the file may lose quality against the saved
            // picture, down to 28 dB, but two decoders of the same file should differ by little
            // more than rounding, hence 45 dB.
            EXPECT_GE(Psnr(theirs, saved), c.minimumPsnr);
            EXPECT_GE(Psnr(theirs, ours), 45.0);
        } else {
            // Fax coding loses nothing once the picture is black and white, so both readings must
            // match in every pixel. The picture comes back with 8 bits even when 24 were saved.
            EXPECT_EQ(AbsoluteError(ours, theirs, "0"), "0");
            EXPECT_EQ(back.bitsPerPixel, 8);
        }
    }
}

TEST_F(StillCodecsTest, JpegWrittenByImageMagickReadsToItsPixels) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int32_t bits;
    };
    const Case cases[] = {
        {"colour", {"-quality", "90"}, 24},
        {"colour, progressive", {"-interlace", "JPEG"}, 24},
        {"grey", {"-colorspace", "Gray"}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = ImFile(c.options, "a.jpg");
        Qimg image;
        ASSERT_EQ(Load(file, image, kFmtJpeg), "0:0");
        EXPECT_EQ(image.bitsPerPixel, c.bits);
        // An 8-bit picture holds palette indices. They are grey levels only if entry n of the
        // palette is the grey n, so the whole palette is compared with a ramp.
        if (c.bits == 8) {
            Qimg ramp;
            MakeGreyPal(ramp.palette);
            EXPECT_EQ(Bytes(image.palette, image.palette + kPaletteBytes), Bytes(ramp.palette, ramp.palette + kPaletteBytes));
        }
        const std::string ours = Path("ours.ppm"), theirs = Path("theirs.ppm");
        Export(image, ours);
        ASSERT_EQ(RunTool({kConvert, file, "-depth", "8", theirs}), 0);
        // JPEG decoders may round differently, so the readings are compared by ratio and not for
        // equality.
        EXPECT_GE(Psnr(ours, theirs), 45.0);
        MediaInfo info;
        // The information call is separate from loading and must report the same depth that the
        // loaded picture has.
        ASSERT_EQ(ErrorOf([&] { JPGInfo(file, info); }), "0:0");
        EXPECT_EQ(info.bitsPerPixel, c.bits);
        EXPECT_EQ(info.videoCodec, "JFIF 1.02");
    }
}

// What each reader gives for the cases it must refuse or mend.
TEST_F(StillCodecsTest, ReadersRefuseOrMendTheirHardCases) {
    // The file and the setup are functions, so they run when the loop reaches their case and not
    // while the table is built. A case that expects a refusal has no check, since there is no
    // picture to look at.
    struct Case {
        const char* name;
        std::function<std::string()> file;
        int32_t format;
        std::function<void()> setup;
        std::string error;                             // "group:code"
        std::function<void(const Qimg&, const Qimg&)> check;  // the picture and its alpha
    };
    // The loop calls the setup without testing it, so cases that need none pass a function that
    // does nothing.
    auto none = [] {};
    // Grey values in the first cases: spread over 1000..5000, the sample 3000 gives (3000 - 1000)
    // * 255 / 4000 = 127.5, rounded to 128, and the ends give 0 and 255. With the range 0..65535
    // the same samples give 1000 * 255 / 65535 = 3.9, so 4, then 12 and 19. When the samples are
    // equal the range has no width to divide by, and the result is 0.
    const Case cases[] = {
        {"16-bit grey 1000..5000 spread to 0..255", [&] { return Grey16Tiff({1000, 3000, 5000}); }, kFmtTiff, none,
         "0:0", [](const Qimg& i, const Qimg&) { EXPECT_EQ(Pixels(i), (Bytes{0, 128, 255})); }},
        {"16-bit grey in the range 0..65535 loads dark", [&] { return Grey16Tiff({1000, 3000, 5000}); }, kFmtTiff,
         [] { TIFSetGrayRange(0, 65535); }, "0:0",
         [](const Qimg& i, const Qimg&) { EXPECT_EQ(Pixels(i), (Bytes{4, 12, 19})); }},
        {"16-bit grey of one value gives 0", [&] { return Grey16Tiff({700, 700, 700, 700}); }, kFmtTiff, none, "0:0",
         [](const Qimg& i, const Qimg&) { EXPECT_EQ(Pixels(i), (Bytes{0, 0, 0, 0})); }},
        {"JPEG-in-TIFF of YCbCr read as red, green, blue",
         [&] {
             const std::string rgb = ImFile({"-compress", "None"}, "rgb.tif"), ycc = Path("ycc.tif");
             EXPECT_EQ(RunTool({"tiffcp", "-c", "jpeg", rgb, ycc}), 0);
             RunTool({"tiffinfo", ycc}, Path("ycc.txt"));
             // This checks the sample itself: if tiffcp had kept red, green and blue, the case
             // would pass without testing the colour conversion.
             EXPECT_NE(ReadText(Path("ycc.txt")).find("YCbCr"), std::string::npos);
             return ycc;
         },
         kFmtTiff, none, "0:0",
         [&](const Qimg& i, const Qimg&) {
             ASSERT_EQ(i.bitsPerPixel, 24);
             Export(i, Path("ycc-ours.ppm"));
             // The file read here was made by this case's own file function, so the check depends
             // on that having run first. A failed ASSERT leaves this function, not the loop around
             // it.
             ASSERT_EQ(RunTool({kConvert, Path("ycc.tif"), "-depth", "8", Path("ycc-theirs.ppm")}), 0);
             EXPECT_GE(Psnr(Path("ycc-ours.ppm"), Path("ycc-theirs.ppm")), 35.0);
         }},
        {"TIFF of separate planes refused", [&] { return ImFile({"-interlace", "Plane"}, "planes.tif"); }, kFmtTiff,
         none, "7:1", nullptr},
        {"uncompressed 1-bit TIFF not supported",
         [&] { return ImFile({"-monochrome", "-compress", "None", "-depth", "1"}, "bits.tif"); }, kFmtTiff, none, "7:1", nullptr},
        {"Group 4 TIFF of width 10: values 0 and 1, white and black",
         [&] { return ImFile({"-crop", "10x21+0+0", "-monochrome", "-compress", "Group4"}, "g4.tif"); }, kFmtTiff,
         none, "0:0",
         [](const Qimg& i, const Qimg&) {
             // A width of 10 is not a multiple of 8: a packed row takes two bytes, of which 6 bits
             // are padding. The reader must drop those and not carry them into the next row.
             EXPECT_EQ(i.width, 10);
             EXPECT_EQ(i.bitsPerPixel, 8);
             for (uint8_t v : Pixels(i)) EXPECT_LE(v, 1);
             // The palette gives the values their meaning: entry 0 is white and entry 1 black, the
             // reverse of what the numbers suggest.
             EXPECT_EQ(Bytes(i.palette, i.palette + 6), (Bytes{255, 255, 255, 0, 0, 0}));
         }},
        {"grey with alpha PNG: 32 bits, alpha through the alpha rule",
         [&] { return ImFile({"-colorspace", "Gray", "-alpha", "on", "-channel", "A", "-evaluate", "set", "40%",
                              "+channel", "-define", "png:color-type=4"}, "ga.png"); },
         kFmtPng, none, "0:0",
         [](const Qimg& i, const Qimg& a) {
             EXPECT_EQ(i.bitsPerPixel, 32);
             EXPECT_EQ(a.bitsPerPixel, 8);
             // The alpha set above is 40% of full: 0.4 * 255 = 102. It arrives in a picture of its
             // own with 8 bits.
             EXPECT_EQ(Pixel(a, 5), Bytes{102});
             // Grey expanded to colour must have equal components, so the first and third byte of
             // the pixel agree.
             EXPECT_EQ(Pixel(i, 5)[0], Pixel(i, 5)[2]);
         }},
        {"16-bit grey PNG: the grey palette of depth 8",
         [&] { return ImFile({"-colorspace", "Gray", "-depth", "16", "-define", "png:color-type=0"}, "g16.png"); },
         kFmtPng, none, "0:0",
         [](const Qimg& i, const Qimg&) {
             EXPECT_EQ(i.bitsPerPixel, 8);
             // Entry n takes the three bytes from 3 * n on. The last entry and one in the middle
             // show that the ramp has 256 steps and ends at white.
             EXPECT_EQ(Bytes(i.palette + 3 * 255, i.palette + 3 * 256), (Bytes{255, 255, 255}));
             EXPECT_EQ(Bytes(i.palette + 3 * 100, i.palette + 3 * 101), (Bytes{100, 100, 100}));
         }},
        {"2-bit grey PNG: the 4-entry grey palette",
         [&] { return ImFile({"-colorspace", "Gray", "-depth", "2", "-define", "png:color-type=0", "-define",
                              "png:bit-depth=2"}, "g2.png"); },
         kFmtPng, none, "0:0",
         [](const Qimg& i, const Qimg&) {
             // Four levels divide 0..255 into steps of 255 / 3 = 85. The pixels stay as indices 0
             // to 3, and the palette alone turns them into brightness.
             EXPECT_EQ(Bytes(i.palette, i.palette + 12), (Bytes{0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255}));
             for (uint8_t v : Pixels(i)) EXPECT_LE(v, 3);
         }},
        {"not a PNG signature", [&] { return MakeFile("bad.png", "\x89PNX\r\n\x1a\n0000000000000"); }, kFmtPng, none,
         "7:2", nullptr},
        {"truncated PNG: libpng's error, nothing jumps", [&] {
             const std::string f = ImFile({}, "cut.png");
             // The first 120 bytes keep the signature and the header chunk, 33 bytes together, so
             // the file passes as a PNG and the failure comes later, inside libpng.
             std::filesystem::resize_file(f, 120);
             return f;
         }, kFmtPng, none, "6:3", nullptr},
        {"truncated TIFF", [&] {
             const std::string f = ImFile({"-compress", "LZW"}, "cut.tif");
             // The 8-byte TIFF header survives the cut, so the file still begins like a TIFF and
             // the reader fails on what should follow.
             std::filesystem::resize_file(f, 100);
             return f;
         }, kFmtTiff, none, "1:2147483647", nullptr},
        {"not a JPEG", [&] { return MakeFile("bad.jpg", "GIF89a"); }, kFmtJpeg, none, "1:2147483647", nullptr},
        {"XPM of colour names",
         [&] {
             // +append puts the two one-pixel pictures side by side in one row. The expected bytes
             // are blue first: red is 0, 0, 255, and DarkSlateGray, 2F4F4F, is 4F, 4F, 2F.
             const std::string f = Path("names.xpm");
             RunTool({kConvert, "-size", "1x1", "xc:red", "xc:DarkSlateGray", "+append", f});
             return f;
         },
         kFmtXpm, none, "0:0",
         [](const Qimg& i, const Qimg&) { EXPECT_EQ(Pixels(i), (Bytes{0, 0, 255, 0x4F, 0x4F, 0x2F})); }},
        {"XPM whose rows are missing", [&] {
             // The header announces 40000 * 40000 = 1.6 billion pixels, but one row of two
             // follows. The reader must end with an error and not trust the announced size.
             return MakeFile("short.xpm", "/* XPM */\nstatic char *x[] = {\n\"40000 40000 1 1\",\n\"a c #FF0000\",\n\"aa\"};\n");
         }, kFmtXpm, none, "7:8", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The setup comes before loading because the reader takes the grey range from the setting
        // in force at that moment.
        c.setup();
        const std::string file = c.file();
        Qimg image, alpha;
        EXPECT_EQ(Load(file, image, c.format, &alpha), c.error);
        if (c.check) c.check(image, alpha);
        // This is checked after refused files too: a reader that gives up halfway must still bring
        // the count back to 0.
        EXPECT_EQ(FileCount(), 0);
        TIFSetGrayRange(K_AUTO, K_AUTO);
    }
}

// The tags of the first directory as tiffdump lists them.
TEST_F(StillCodecsTest, TiffGetTagAgreesWithTiffdump) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"little-endian", {"-compress", "LZW", "-endian", "LSB"}},
        {"big-endian", {"-compress", "None", "-endian", "MSB"}},
        {"palette", {"-type", "Palette"}},
        {"grey", {"-type", "Grayscale", "-compress", "Zip"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = ImFile(c.options, "tags.tif");
        ASSERT_EQ(RunTool({"tiffdump", file}, Path("dump.txt")), 0);
        int checked = 0;
        for (const std::string& text : Lines(Path("dump.txt"))) {
            // "ImageWidth (256) SHORT (3) 1<33>"
            const size_t open = text.find(" (");
            int32_t tag = 0, type = 0;
            unsigned long count = 0;
            unsigned long long first = 0;
            char typeName[32];
            // The scan starts at the bracket because tag names differ in length. The sample line
            // gives tag 256, type 3, count 1 and first value 33. A line with fewer than five
            // matches, such as one whose value is text, is skipped. The test for a missing bracket
            // must come first, since the position is added to the pointer next, and %31s leaves
            // room for the terminator in typeName.
            if (text.empty() || text[0] == ' ' || open == std::string::npos ||
                std::sscanf(text.c_str() + open, " (%d) %31s (%d) %lu<%llu", &tag, typeName, &type, &count, &first) != 5)
                continue;
            if (type != 3 && type != 4) continue;  // whole numbers: compared by value
            uint8_t value[8] = {};
            const int32_t size = TIFGetTag(file, tag, value, sizeof value);
            SCOPED_TRACE(text);
            // The size is that of one value, 2 bytes for SHORT and 4 for LONG, even when the tag
            // holds several; the comparison below uses the first value in the dump.
            EXPECT_EQ(size, type == 3 ? 2 : 4);
            // The bytes are put together low byte first for the big-endian file as well, so the
            // function must return values in one order whatever the file uses. The cast on the
            // fourth byte keeps a set top bit from becoming a sign.
            const uint64_t got = type == 3 ? uint64_t(value[0] | value[1] << 8)
                                           : uint64_t(value[0] | value[1] << 8 | value[2] << 16 | uint32_t(value[3]) << 24);
            EXPECT_EQ(got, first);
            ++checked;
        }
        // Without a minimum the test would pass if no line of the dump matched the pattern, for
        // example because tiffdump words its output differently.
        EXPECT_GE(checked, 8);
        EXPECT_EQ(TIFGetTag(file, 33432, nullptr, 16), 0);  // no copyright tag
        uint8_t one[1];
        EXPECT_EQ(TIFGetTag(file, 256, one, 1), 1);  // cut to the buffer
    }
    // A width stored as SHORT gives 2 bytes with the width.
    uint8_t w[4] = {};
    EXPECT_EQ(TIFGetTag(ImFile({}, "w.tif"), 256, w, 4), 2);
    EXPECT_EQ(w[0] | w[1] << 8, 33);
}

TEST_F(StillCodecsTest, WritersReplaceFilesAndTakeTheirSettings) {
    // Values out of range are brought to the nearest limit, 12 to 9 and -3 to 0, and the setting
    // in force is returned. K_AUTO reads it without a change.
    EXPECT_EQ(PNGLevel(12), 9);
    EXPECT_EQ(PNGLevel(K_AUTO), 9);
    EXPECT_EQ(JPGQuality(-3), 0);
    EXPECT_EQ(JPGQuality(K_AUTO), 0);
    // The quality was left at 0 by the checks above, and the JPEG case below would be saved with
    // it.
    JPGQuality(85);
    struct Case {
        const char* file;
        int32_t bits;
        int colourTypeByte;  // PNG IHDR colour type, -1: not a PNG
    };
    // The PNG colour types are 3 for a palette, 2 for red, green and blue, and 6 for colour with
    // alpha. A 15-bit picture has no PNG form of its own and is stored as type 2.
    const Case cases[] = {
        {"a.png", 8, 3}, {"b.png", 15, 2}, {"c.png", 32, 6}, {"d.jpg", 24, -1}, {"e.xpm", 24, -1}, {"f.tif", 24, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The name already holds 100000 bytes of filler. A writer that opened the file without
        // emptying it would leave the old tail behind, and the size check below would see that.
        const std::string file = MakeFile(c.file, std::string(100000, 'x'));
        Qimg rgb, image;
        ASSERT_TRUE(ReadPpm(Source(), rgb));
        ImgConvBpp(&rgb, &image, c.bits);
        ASSERT_EQ(ErrorOf([&] { ImgSave(file, image, K_AUTO); }), "0:0");
        EXPECT_LT(std::filesystem::file_size(file), 100000u);
        Qimg back;
        EXPECT_EQ(Load(file, back, K_AUTO), "0:0");
        if (c.colourTypeByte >= 0) {
            const std::string bytes = ReadText(file);
            // Byte 25 is the colour type: 8 bytes of signature, 4 of chunk length, 4 of chunk
            // name, 4 each for width and height, and 1 for the bit depth come before it.
            EXPECT_EQ(int(uint8_t(bytes[25])), c.colourTypeByte);
            if (c.bits == 8) {
                // The palette of an 8-bit picture is written in full, with 256 entries, and
                // pngcheck lists their number when asked for details.
                RunTool({"pngcheck", "-v", file}, Path("v.txt"));
                EXPECT_NE(ReadText(Path("v.txt")).find("256 palette entries"), std::string::npos);
            }
        }
    }
}

}  // namespace
