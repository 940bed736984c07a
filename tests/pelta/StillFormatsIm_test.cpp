// Every still format of the library's own coding checked against ImageMagick
// both ways (the fixture is in StillImTest.h).
#include "FF_PNM.h"
#include "FF_RAS.h"
#include "FF_SGI.h"

#include "StillImTest.h"

using namespace pelta;
using namespace imgtest;
using stillim::ImWritten;
using stillim::StillFormatsImTest;
using stillim::WeWrite;

namespace {

// Runs tables of cases through the fixture's two checks. In one direction a file written by
// ImageMagick is loaded and compared with ImageMagick's own reading of it. In the other a picture
// is saved in a chosen coding, converted by ImageMagick, compared, and then loaded again by us.
// The coding settings outlast a case, so the writing tests set them once more at their end.
TEST_F(StillFormatsImTest, TgaPcxAndBmpWrittenByImageMagickReadToItsPixels) {
    // The number is the depth after loading, not the one in the file: 1-bit and 4-bit BMPs are
    // expected at 8 bits. Pixels are compared as 24-bit PPMs, so alpha shows only in the depth of
    // 32. The 3% covers five-bit channels: 31 shifted becomes 248 where scaling gives 255, a gap
    // of about 2.7%.
    const ImWritten cases[] = {
        {"TGA colour-mapped", kFmtTga, "written-tga-colour-mapped.tga", 8},
        {"TGA colour-mapped RLE", kFmtTga, "written-tga-colour-mapped-rle.tga", 8},
        {"TGA true colour", kFmtTga, "written-tga-true-colour.tga", 24},
        {"TGA true colour RLE", kFmtTga, "written-tga-true-colour-rle.tga", 24},
        {"TGA with alpha", kFmtTga, "written-tga-with-alpha.tga", 32},
        {"TGA with alpha RLE", kFmtTga, "written-tga-with-alpha-rle.tga", 32},
        {"PCX paletted", kFmtPcx, "written-pcx-paletted.pcx", 8},
        {"PCX true colour", kFmtPcx, "written-pcx-true-colour.pcx", 24},
        {"PCX grey", kFmtPcx, "written-pcx-grey.pcx", 24},
        {"BMP paletted plain", kFmtBmp, "written-bmp-paletted-plain.bmp", 8},
        {"BMP paletted RLE8", kFmtBmp, "written-bmp-paletted-rle8.bmp", 8},
        {"BMP grey", kFmtBmp, "written-bmp-grey.bmp", 8},
        {"BMP 1 bit", kFmtBmp, "written-bmp-1-bit.bmp", 8},
        {"BMP 4 bits", kFmtBmp, "written-bmp-4-bits.bmp", 8},
        {"BMP 24 bits", kFmtBmp, "written-bmp-24-bits.bmp", 24},
        {"BMP 24 bits, large header", kFmtBmp, "written-bmp-24-bits-large-header.bmp", 24},
        {"BMP 32 bits, bit fields", kFmtBmp, "written-bmp-32-bits-bit-fields.bmp", 32},
        // Five-bit channels: we widen them by a shift, ImageMagick by scaling.
        {"BMP 16 bits 5-5-5 bit fields", kFmtBmp, "written-bmp-16-bits-5-5-5-bit-fields.bmp", 15, "3%"},
        {"BMP 16 bits 5-6-5 bit fields", kFmtBmp, "written-bmp-16-bits-5-6-5-bit-fields.bmp", 16, "3%"},
        {"BMP core header", kFmtBmp, "written-bmp-core-header.bmp", 24},
        {"BMP core header paletted", kFmtBmp, "written-bmp-core-header-paletted.bmp", 8},
    };
    for (const ImWritten& c : cases) CheckImWritten(c);
}

TEST_F(StillFormatsImTest, TgaPcxAndBmpWeWriteAreReadByImageMagickToOurPixels) {
    auto rle = [] { TGASetCodec(1); };
    auto plain = [] { TGASetCodec(0); };
    // A null coding function leaves the setting alone. The tolerance applies only to the
    // comparison with ImageMagick; our own reading must give back equal pixels even at 15 bits.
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
    // Holds whatever the order of the rows above, so later tests in the same process start with
    // run-length coding.
    TGASetCodec(1);
}

TEST_F(StillFormatsImTest, SgiSunAndPnmWrittenByImageMagickReadToItsPixels) {
    // At 16 bits a sample of 0x12FF is kept as 0x12 where rounding gives 0x13; one step in 255 is
    // about 0.4%, inside the 1% allowed.
    const ImWritten cases[] = {
        {"SGI plain", kFmtSgi, "written-sgi-plain.sgi", 24},
        {"SGI RLE", kFmtSgi, "written-sgi-rle.sgi", 24},
        {"SGI grey plain", kFmtSgi, "written-sgi-grey-plain.sgi", 8},
        {"SGI grey RLE", kFmtSgi, "written-sgi-grey-rle.sgi", 8},
        {"SGI with alpha", kFmtSgi, "written-sgi-with-alpha.sgi", 32},
        {"Sun paletted", kFmtSunRaster, "written-sun-paletted.ras", 8},
        {"Sun true colour", kFmtSunRaster, "written-sun-true-colour.ras", 24},
        {"Sun with alpha", kFmtSunRaster, "written-sun-with-alpha.ras", 32},
        {"PNM binary grey", kFmtPnm, "written-pnm-binary-grey.pgm", 8},
        {"PNM ASCII grey", kFmtPnm, "written-pnm-ascii-grey.pgm", 8},
        {"PNM binary colour", kFmtPnm, "written-pnm-binary-colour.ppm", 24},
        {"PNM ASCII colour", kFmtPnm, "written-pnm-ascii-colour.ppm", 24},
        // Two-byte samples keep their high bytes; ImageMagick rounds.
        {"PNM binary colour, 16 bits", kFmtPnm, "written-pnm-binary-colour-16-bits.ppm", 24, "1%"},
        {"PNM ASCII grey, 16 bits", kFmtPnm, "written-pnm-ascii-grey-16-bits.pgm", 8, "1%"},
    };
    for (const ImWritten& c : cases) CheckImWritten(c);
}

TEST_F(StillFormatsImTest, SgiSunAndPnmWeWriteAreReadByImageMagickToOurPixels) {
    // Sun rows are padded to an even number of bytes: 33 pixels at 8 bits take 34, and at 24 bits
    // 100 instead of 99, while 32 pixels take 32 and 96 with no padding. The swap options act on
    // ImageMagick's reading only, not on our file.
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
    // The tables end with Sun at 0 and PNM at 1. For SGI and Sun 1 selects run-length coding, but
    // for PNM it selects ASCII, hence the 0 there.
    SGISetCodec(1);
    RASSetCodec(1);
    PNMSetCodec(0);
}

}  // namespace
