// Every still format checked against ImageMagick both ways: files it writes in
// each variant are read by us to its pixels, and files we write are read by it
// to ours. Pictures are exchanged as binary PPM and compared with
// "compare -metric AE". ImageMagick keeps a TGA's rows in file order and notes
// their orientation, so its readings are put upright with -auto-orient.
#include "ConForm.h"
#include "FF_PNM.h"
#include "FF_RAS.h"
#include "FF_SGI.h"

#include "Basic.h"
#include "Errors.h"
#include "ImageTestUtil.h"
#include "PeltaTestUtil.h"

#include <functional>

using namespace pelta;
using namespace imgtest;

namespace {

const char* kConvert = "convert-im6.q16";
const char* kCompare = "compare-im6.q16";

struct ImWritten {
    const char* name;
    int32_t format;
    std::vector<std::string> options;  // ImageMagick options before the output
    std::string output;                // output file name, with a coder prefix where needed
    int32_t bits;                      // the depth we read it at
    const char* fuzz = "0";
};

struct WeWrite {
    const char* name;
    int32_t format;
    const char* extension;
    int32_t bits;                 // the picture's depth when saved
    std::function<void()> codec;  // the coding setting, or nothing
    const char* fuzz;             // "0", or the tolerance of 5-bit channels
    int32_t width = 33;
    std::vector<std::string> imRead = {};  // ImageMagick options when it reads our file
};

class StillFormatsImTest : public PeltaTest {
protected:
    // A photograph 21 rows high, by default 33 wide: odd sizes, so that row
    // padding shows.
    std::string Source(int32_t width = 33) {
        const std::string file = Path("source.ppm");
        EXPECT_EQ(RunTool({kConvert, "rose:", "-crop", std::to_string(width) + "x21+0+0", "+repage", "-depth", "8",
                           file}),
                  0);
        return file;
    }

    std::string AbsoluteError(const std::string& a, const std::string& b, const char* fuzz) {
        const std::string err = Path("compare.txt");
        RunTool({kCompare, "-metric", "AE", "-fuzz", fuzz, a, b, "null:"}, "", err);
        return ReadText(err);
    }

    // Our picture, at 24 bits, as PPM.
    void Export(const Qimg& image, const std::string& ppm) {
        Qimg copy, rgb;
        ImgCopy(image, copy);
        ImgConvBpp(&copy, &rgb, 24);
        ASSERT_TRUE(WritePpm(ppm, rgb));
    }

    void CheckImWritten(const ImWritten& c) {
        SCOPED_TRACE(c.name);
        const std::string source = Source();
        std::vector<std::string> args = {kConvert, source};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const std::string prefixed = c.output;
        const size_t colon = prefixed.find(':');
        const std::string file = Path(colon == std::string::npos ? prefixed : prefixed.substr(colon + 1));
        args.push_back(colon == std::string::npos ? file : prefixed.substr(0, colon + 1) + file);
        ASSERT_EQ(RunTool(args), 0);
        Qimg image;
        ASSERT_EQ(ErrorOf([&] { ImgLoad(file, image, c.format, nullptr); }), "0:0");
        EXPECT_EQ(image.bitsPerPixel, c.bits);
        EXPECT_EQ(image.width, 33);
        EXPECT_EQ(image.height, 21);
        const std::string ours = Path("ours.ppm"), theirs = Path("theirs.ppm");
        Export(image, ours);
        ASSERT_EQ(RunTool({kConvert, file, "-auto-orient", "-depth", "8", theirs}), 0);
        EXPECT_EQ(AbsoluteError(ours, theirs, c.fuzz), "0");
    }

    void CheckWeWrite(const WeWrite& c) {
        SCOPED_TRACE(c.name);
        Qimg rgb, image;
        ASSERT_TRUE(ReadPpm(Source(c.width), rgb));
        ImgConvBpp(&rgb, &image, c.bits);
        ASSERT_EQ(image.bitsPerPixel, c.bits);
        if (c.codec) c.codec();
        const std::string file = Path(std::string("ours") + c.extension);
        // Through the extension: the dispatch finds the writer.
        ASSERT_EQ(ErrorOf([&] { ImgSave(file, image, K_AUTO); }), "0:0");
        const std::string ours = Path("ours.ppm"), theirs = Path("theirs.ppm");
        Export(image, ours);
        std::vector<std::string> args = {kConvert, file, "-auto-orient"};
        args.insert(args.end(), c.imRead.begin(), c.imRead.end());
        args.insert(args.end(), {"-depth", "8", theirs});
        ASSERT_EQ(RunTool(args), 0);
        EXPECT_EQ(AbsoluteError(ours, theirs, c.fuzz), "0");
        // And we read our own file to the same pixels.
        Qimg back;
        ASSERT_EQ(ErrorOf([&] { ImgLoad(file, back, c.format, nullptr); }), "0:0");
        EXPECT_EQ(Pixels(back), Pixels(image));
    }
};

TEST_F(StillFormatsImTest, TgaPcxAndBmpWrittenByImageMagickReadToItsPixels) {
    const ImWritten cases[] = {
        {"TGA colour-mapped", kFmtTga, {"-type", "Palette", "-compress", "None"}, "a.tga", 8},
        {"TGA colour-mapped RLE", kFmtTga, {"-type", "Palette", "-compress", "RLE"}, "a.tga", 8},
        {"TGA true colour", kFmtTga, {"-type", "TrueColor", "-compress", "None"}, "a.tga", 24},
        {"TGA true colour RLE", kFmtTga, {"-type", "TrueColor", "-compress", "RLE"}, "a.tga", 24},
        {"TGA with alpha", kFmtTga, {"-type", "TrueColorAlpha", "-compress", "None"}, "a.tga", 32},
        {"TGA with alpha RLE", kFmtTga, {"-type", "TrueColorAlpha", "-compress", "RLE"}, "a.tga", 32},
        {"PCX paletted", kFmtPcx, {"-type", "Palette"}, "a.pcx", 8},
        {"PCX true colour", kFmtPcx, {"-type", "TrueColor"}, "a.pcx", 24},
        {"PCX grey", kFmtPcx, {"-type", "Grayscale"}, "a.pcx", 24},
        {"BMP paletted plain", kFmtBmp, {"-type", "Palette", "-compress", "None"}, "BMP3:a.bmp", 8},
        {"BMP paletted RLE8", kFmtBmp, {"-type", "Palette", "-compress", "RLE"}, "a.bmp", 8},
        {"BMP grey", kFmtBmp, {"-type", "Grayscale", "-colors", "256", "-compress", "None"}, "BMP3:a.bmp", 8},
        {"BMP 1 bit", kFmtBmp, {"-type", "Bilevel"}, "a.bmp", 8},
        {"BMP 4 bits", kFmtBmp, {"-colors", "16", "-compress", "None"}, "a.bmp", 8},
        {"BMP 24 bits", kFmtBmp, {"-type", "TrueColor"}, "BMP3:a.bmp", 24},
        {"BMP 24 bits, large header", kFmtBmp, {"-type", "TrueColor"}, "a.bmp", 24},
        {"BMP 32 bits, bit fields", kFmtBmp, {"-type", "TrueColorAlpha"}, "a.bmp", 32},
        // Five-bit channels: we widen them by a shift, ImageMagick by scaling.
        {"BMP 16 bits 5-5-5 bit fields", kFmtBmp, {"-define", "bmp:subtype=RGB555"}, "a.bmp", 15, "3%"},
        {"BMP 16 bits 5-6-5 bit fields", kFmtBmp, {"-define", "bmp:subtype=RGB565"}, "a.bmp", 16, "3%"},
        {"BMP core header", kFmtBmp, {"-type", "TrueColor"}, "BMP2:a.bmp", 24},
        {"BMP core header paletted", kFmtBmp, {"-type", "Palette"}, "BMP2:a.bmp", 8},
    };
    for (const ImWritten& c : cases) CheckImWritten(c);
}

TEST_F(StillFormatsImTest, TgaPcxAndBmpWeWriteAreReadByImageMagickToOurPixels) {
    auto rle = [] { TGASetCodec(1); };
    auto plain = [] { TGASetCodec(0); };
    const WeWrite cases[] = {
        {"TGA 8 bits RLE", kFmtTga, ".tga", 8, rle, "0"},
        {"TGA 8 bits plain", kFmtTga, ".tga", 8, plain, "0"},
        {"TGA 15 bits RLE", kFmtTga, ".tga", 15, rle, "3%"},
        {"TGA 24 bits RLE", kFmtTga, ".tga", 24, rle, "0"},
        {"TGA 24 bits plain", kFmtTga, ".tga", 24, plain, "0"},
        {"TGA 32 bits RLE", kFmtTga, ".tga", 32, rle, "0"},
        {"PCX 8 bits", kFmtPcx, ".pcx", 8, nullptr, "0"},
        {"PCX 24 bits", kFmtPcx, ".pcx", 24, nullptr, "0"},
        {"BMP 8 bits", kFmtBmp, ".bmp", 8, nullptr, "0"},
        {"BMP 15 bits", kFmtBmp, ".bmp", 15, nullptr, "3%"},
        {"BMP 24 bits", kFmtBmp, ".bmp", 24, nullptr, "0"},
        {"BMP 32 bits", kFmtBmp, ".bmp", 32, nullptr, "0"},
    };
    for (const WeWrite& c : cases) CheckWeWrite(c);
    TGASetCodec(1);
}

TEST_F(StillFormatsImTest, SgiSunAndPnmWrittenByImageMagickReadToItsPixels) {
    const ImWritten cases[] = {
        {"SGI plain", kFmtSgi, {"-compress", "None"}, "a.sgi", 24},
        {"SGI RLE", kFmtSgi, {"-compress", "RLE"}, "a.sgi", 24},
        {"SGI grey plain", kFmtSgi, {"-type", "Grayscale", "-compress", "None"}, "a.sgi", 8},
        {"SGI grey RLE", kFmtSgi, {"-type", "Grayscale", "-compress", "RLE"}, "a.sgi", 8},
        {"SGI with alpha", kFmtSgi, {"-type", "TrueColorAlpha"}, "a.sgi", 32},
        {"Sun paletted", kFmtSunRaster, {"-type", "Palette"}, "a.ras", 8},
        {"Sun true colour", kFmtSunRaster, {"-type", "TrueColor"}, "a.ras", 24},
        {"Sun with alpha", kFmtSunRaster, {"-type", "TrueColorAlpha"}, "a.ras", 32},
        {"PNM binary grey", kFmtPnm, {}, "PGM:a.pgm", 8},
        {"PNM ASCII grey", kFmtPnm, {"-compress", "None"}, "PGM:a.pgm", 8},
        {"PNM binary colour", kFmtPnm, {}, "PPM:a.ppm", 24},
        {"PNM ASCII colour", kFmtPnm, {"-compress", "None"}, "PPM:a.ppm", 24},
        // Two-byte samples keep their high bytes; ImageMagick rounds.
        {"PNM binary colour, 16 bits", kFmtPnm, {"-depth", "16"}, "PPM:a.ppm", 24, "1%"},
        {"PNM ASCII grey, 16 bits", kFmtPnm, {"-depth", "16", "-compress", "None"}, "PGM:a.pgm", 8, "1%"},
    };
    for (const ImWritten& c : cases) CheckImWritten(c);
}

TEST_F(StillFormatsImTest, SgiSunAndPnmWeWriteAreReadByImageMagickToOurPixels) {
    const WeWrite cases[] = {
        {"SGI 24 bits RLE", kFmtSgi, ".sgi", 24, [] { SGISetCodec(1); }, "0"},
        {"SGI 24 bits plain", kFmtSgi, ".sgi", 24, [] { SGISetCodec(0); }, "0"},
        {"SGI 32 bits RLE", kFmtSgi, ".rgb", 32, [] { SGISetCodec(1); }, "0"},
        // ImageMagick decodes coded Sun rasters to the unpadded size (it loses the
        // end of the last row when rows are padded) and takes their colours as
        // red, green, blue, as only type 3 has them: coded rows are given to it
        // unpadded, and it exchanges red and blue back.
        {"Sun 8 bits RLE", kFmtSunRaster, ".ras", 8, [] { RASSetCodec(1); }, "0", 32},
        {"Sun 8 bits plain", kFmtSunRaster, ".ras", 8, [] { RASSetCodec(0); }, "0"},
        {"Sun 24 bits RLE", kFmtSunRaster, ".ras", 24, [] { RASSetCodec(1); }, "0", 32,
         {"-separate", "-swap", "0,2", "-combine"}},
        {"Sun 24 bits plain", kFmtSunRaster, ".ras", 24, [] { RASSetCodec(0); }, "0"},
        {"Sun 32 bits RLE", kFmtSunRaster, ".sun", 32, [] { RASSetCodec(1); }, "0", 32,
         {"-separate", "-swap", "0,2", "-combine"}},
        {"Sun 32 bits plain", kFmtSunRaster, ".sun", 32, [] { RASSetCodec(0); }, "0"},
        {"PNM binary", kFmtPnm, ".ppm", 24, [] { PNMSetCodec(0); }, "0"},
        {"PNM ASCII", kFmtPnm, ".pnm", 24, [] { PNMSetCodec(1); }, "0"},
    };
    for (const WeWrite& c : cases) CheckWeWrite(c);
    SGISetCodec(1);
    RASSetCodec(1);
    PNMSetCodec(0);
}

}  // namespace
