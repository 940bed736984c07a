// TGA, PCX and BMP files byte by byte, and the still-picture dispatch.
#include "ConForm.h"

#include "Basic.h"
#include "Errors.h"
#include "ImageTestUtil.h"
#include "PeltaTestUtil.h"

#include <filesystem>

using namespace pelta;
using namespace imgtest;

namespace {

// Checks the TGA, PCX and BMP readers and writers against files spelled out as bytes. The tests
// build a header with the helpers below, add pixel data, write it to disk through the fixture and
// compare the loaded pixels, top row first, with the expected ones. Failures are compared as error
// text, where "0:0" stands for a call that succeeded. The run-length row coders are also called
// directly on small buffers, and the last test goes through the general load and save calls that
// pick a format.
class StillFormatsTest : public PeltaTest {
protected:
    // The string is built from a range, so zero bytes in the data are kept instead of ending it.
    std::string Put(const std::string& name, const Bytes& bytes) {
        return MakeFile(name, std::string(bytes.begin(), bytes.end()));
    }
    // Binary mode and the stream buffer iterator keep each byte as it is, line ends and blanks
    // included. A file that cannot be opened gives an empty result, so check the size before
    // indexing.
    static Bytes FileBytes(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
};

// The second argument must not be the vector being extended, since inserting a vector's own range
// into itself is undefined.
void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// An 18-byte TGA header.
Bytes TgaHeader(uint8_t idLength, uint8_t type, uint16_t w, uint16_t h, uint8_t bits, uint8_t descriptor) {
    // Width and height are stored low byte first, so 300 becomes 0x2C, 0x01. The colour map fields
    // stay zero, so this header cannot describe a colour-mapped picture.
    return {idLength, 0, type, 0, 0, 0, 0, 0, 0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8),
            bits, descriptor};
}

// A BMP with the 40-byte header; colour table and rows as given.
Bytes Bmp(int32_t w, int32_t h, uint16_t bits, uint32_t compression, const Bytes& table, const Bytes& rows) {
    Bytes b(54, 0);
    b[0] = 'B', b[1] = 'M';
    // Rows start after the 14-byte file header, the 40-byte header and the table. Only the two low
    // bytes are stored, which is enough for a full table: 54 + 1024 = 1078 is written as 0x36,
    // 0x04.
    const uint32_t offset = uint32_t(54 + table.size());
    b[10] = uint8_t(offset), b[11] = uint8_t(offset >> 8);
    b[14] = 40;
    // The multiplication binds before the shift, so the steps are 0, 8, 16 and 24 bits. Going
    // through uint32_t lets a negative height keep its two's complement form: -2 becomes FE FF FF
    // FF.
    for (int i = 0; i < 4; ++i) {
        b[18 + i] = uint8_t(uint32_t(w) >> 8 * i);
        b[22 + i] = uint8_t(uint32_t(h) >> 8 * i);
        b[30 + i] = uint8_t(compression >> 8 * i);
    }
    b[26] = 1;
    b[28] = uint8_t(bits);
    Append(b, table);
    Append(b, rows);
    return b;
}

TEST_F(StillFormatsTest, TgaLayoutsReadToTheSamePicture) {
    // 2 x 2 at 24 bits: pixels 1 2 / 3 4 (top row first), each b, g, r = n, n, n.
    const Bytes topRow = {1, 1, 1, 2, 2, 2}, bottomRow = {3, 3, 3, 4, 4, 4};
    Bytes topDown = TgaHeader(0, 2, 2, 2, 24, 0x20);
    Append(topDown, topRow);
    Append(topDown, bottomRow);
    Bytes bottomUp = TgaHeader(0, 2, 2, 2, 24, 0);
    Append(bottomUp, bottomRow);
    Append(bottomUp, topRow);
    // The ten ID bytes stand between header and pixels; a reader that did not skip them would show
    // 0xEE as colour.
    Bytes withId = TgaHeader(10, 2, 2, 2, 24, 0);
    Append(withId, Bytes(10, 0xEE));
    Append(withId, bottomRow);
    Append(withId, topRow);
    Bytes rle = TgaHeader(0, 10, 2, 2, 24, 0);  // bottom row as a literal, top row as one
    // A packet byte with its high bit clear announces a literal of its low seven bits plus one, so
    // 0x01 is followed by two pixels.
    Append(rle, {0x01, 3, 3, 3, 4, 4, 4, 0x01, 1, 1, 1, 2, 2, 2});
    Bytes rleCutShort = TgaHeader(0, 10, 2, 2, 24, 0x20);  // ends inside a packet
    // 0x83 announces a run of four pixels, but only two of the three bytes of its colour follow.
    Append(rleCutShort, {0x01, 1, 1, 1, 2, 2, 2, 0x83, 3, 3});
    // Descriptor bit 4: each row is stored from its right end.
    const Bytes topRowMirrored = {2, 2, 2, 1, 1, 1}, bottomRowMirrored = {4, 4, 4, 3, 3, 3};
    // 0x30 sets bit 5, top row first, together with bit 4, right to left; 0x10 below keeps the
    // rows bottom-up.
    Bytes topRightOrigin = TgaHeader(0, 2, 2, 2, 24, 0x30);
    Append(topRightOrigin, topRowMirrored);
    Append(topRightOrigin, bottomRowMirrored);
    Bytes bottomRightOrigin = TgaHeader(0, 2, 2, 2, 24, 0x10);
    Append(bottomRightOrigin, bottomRowMirrored);
    Append(bottomRightOrigin, topRowMirrored);
    Bytes rleRightToLeft = TgaHeader(0, 10, 2, 2, 24, 0x10);
    Append(rleRightToLeft, {0x01, 4, 4, 4, 3, 3, 3, 0x01, 2, 2, 2, 1, 1, 1});
    const std::pair<const char*, Bytes> files[] = {
        {"top-down", topDown},          {"bottom-up", bottomUp},
        {"image ID", withId},           {"RLE", rle},
        {"top right", topRightOrigin},  {"bottom right", bottomRightOrigin},
        {"RLE bottom right", rleRightToLeft}};
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        Qimg image;
        EXPECT_EQ(ErrorOf([&] { TGALoad_(Put("a.tga", bytes), image); }), "0:0");
        EXPECT_EQ(Pixels(image), (Bytes{1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}));
    }
    // Code that ends before the picture is full is an error, not a half picture.
    Qimg image;
    EXPECT_EQ(ErrorOf([&] { TGALoad_(Put("a.tga", rleCutShort), image); }), "7:3");
    // A refused load must not leave a partly filled picture allocated.
    EXPECT_FALSE(ImgIsAllocated(image));
}

TEST_F(StillFormatsTest, TgaRunLengthPackets) {
    Bytes same(130, 7);
    // The output buffers here hold twice the pixel count plus two bytes. The coder returns the
    // length it used, and the resize cuts the buffer to that.
    Bytes out(2 * 130 + 2);
    out.resize(size_t(TGARLERow(same.data(), 130, 1, out.data())));
    // A packet covers at most 128 pixels: 130 equal ones become a run of 128 (0x80 + 127) and a
    // run of 2 (0x80 + 1).
    EXPECT_EQ(out, (Bytes{0xFF, 7, 0x81, 7}));
    const Bytes mixed = {1, 2, 3, 3, 4};
    out.assign(12, 0);
    out.resize(size_t(TGARLERow(mixed.data(), 5, 1, out.data())));
    // The pair of threes ends the literal before it, and the lone 4 needs a literal packet of its
    // own.
    EXPECT_EQ(out, (Bytes{0x01, 1, 2, 0x81, 3, 0x00, 4}));
    Bytes ramp(200);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = uint8_t(i);
    out.assign(402, 0);
    out.resize(size_t(TGARLERow(ramp.data(), 200, 1, out.data())));
    // Two packet bytes plus 200 pixels make 202. The second packet byte sits at 1 + 128 = 129 and
    // holds 72 - 1.
    ASSERT_EQ(out.size(), 202u);  // literal packets of 128 and 72 pixels
    EXPECT_EQ(out[0], 127);
    EXPECT_EQ(out[129], 71);
}

TEST_F(StillFormatsTest, PcxWritesPaddedPlanesAndReadsThemBack) {
    Qimg image, back;
    Make(image, 3, 2, 24, {10, 20, 30, 40, 50, 60, 70, 80, 90, 200, 210, 220});
    const std::string file = Path("a.pcx");
    ASSERT_EQ(ErrorOf([&] { PCXSave_(file, image); }), "0:0");
    const Bytes bytes = FileBytes(file);
    ASSERT_GE(bytes.size(), 128u);
    EXPECT_EQ(bytes[65], 3);
    // Three pixels need three bytes per plane, rounded up to an even 4; the reader must drop the
    // extra byte again.
    EXPECT_EQ(bytes[66] | bytes[67] << 8, 4);  // bytes per line
    ASSERT_EQ(ErrorOf([&] { PCXLoad_(file, back); }), "0:0");
    EXPECT_EQ(back.bitsPerPixel, 24);
    EXPECT_EQ(Pixels(back), Pixels(image));

    Bytes out(4);
    const Bytes single = {0xC5};
    out.resize(size_t(PCXRLERow(single.data(), 1, out.data())));
    // A byte with both top bits set reads as a run count, so a single 0xC5 has to be written as a
    // run of one.
    EXPECT_EQ(out, (Bytes{0xC1, 0xC5}));
    Bytes long_(70, 9);
    out.assign(142, 0);
    out.resize(size_t(PCXRLERow(long_.data(), 70, out.data())));
    // The count has six bits, so a run stops at 63: 70 becomes 0xC0 + 63 and 0xC0 + 7.
    EXPECT_EQ(out, (Bytes{0xFF, 9, 0xC7, 9}));  // 63 + 7
}

TEST_F(StillFormatsTest, PcxPaletteIsTheLast768BytesWhateverTheMarker) {
    Bytes pcx(128, 0);
    // Offset 8 holds the last column, not the width, so 1 means two pixels; the last row stays 0
    // for a height of one.
    pcx[0] = 10, pcx[2] = 1, pcx[3] = 8, pcx[8] = 1, pcx[65] = 1, pcx[66] = 2;  // 2 x 1
    Append(pcx, {0xC2, 5});                                                      // two pixels of index 5
    pcx.push_back(99);                                                           // not the usual 12
    Bytes palette(768, 0);
    palette[15] = 200, palette[16] = 100, palette[17] = 50;  // entry 5: red, green, blue
    Append(pcx, palette);
    Qimg image;
    ASSERT_EQ(ErrorOf([&] { PCXLoad_(Put("a.pcx", pcx), image); }), "0:0");
    EXPECT_EQ(Pixels(image), (Bytes{5, 5}));
    // The file stores red first, while the colour comes back as blue, green, red. The second
    // argument is a pixel, here of index 5, whose entry starts at 5 * 3 = 15.
    EXPECT_EQ(PaletteColour(image, 0), (Bytes{50, 100, 200}));
    // Data shorter than its palette.
    pcx.resize(128 + 400);
    EXPECT_EQ(ErrorOf([&] { PCXLoad_(Put("a.pcx", pcx), image); }), "7:3");
}

TEST_F(StillFormatsTest, BmpSmallDepthsExpandToOneBytePerPixel) {
    const Bytes twoColours = {0, 0, 0, 0, 0, 255, 255, 0};
    // 1 bit, width 9: row bytes 2, padded to 4.
    Qimg image;
    ASSERT_EQ(ErrorOf([&] { DIBLoad_(Put("a.bmp", Bmp(9, 1, 1, 0, twoColours, {0xA5, 0x80, 0, 0})), image); }),
              "0:0");
    EXPECT_EQ(image.bitsPerPixel, 8);
    // 0xA5 is 10100101 with the leftmost pixel in the high bit, and the ninth pixel is the high
    // bit of 0x80.
    EXPECT_EQ(Pixels(image), (Bytes{1, 0, 1, 0, 0, 1, 0, 1, 1}));
    EXPECT_EQ(PaletteColour(image, 0), (Bytes{0, 255, 255}));  // pixel 0 is index 1
    // 4 bits, width 3: the third pixel is the high nibble of the second byte.
    ASSERT_EQ(ErrorOf([&] { DIBLoad_(Put("a.bmp", Bmp(3, 1, 4, 0, Bytes(64, 1), {0x12, 0x3F, 0, 0})), image); }),
              "0:0");
    // The low nibble F of the second byte lies beyond the width and must not appear.
    EXPECT_EQ(Pixels(image), (Bytes{1, 2, 3}));
}

TEST_F(StillFormatsTest, BmpRowOrderAndRunLengthCodes) {
    // 2 x 2 at 24 bits, bottom-up and top-down (negative height).
    const Bytes bottom = {3, 3, 3, 4, 4, 4, 0, 0}, top = {1, 1, 1, 2, 2, 2, 0, 0};
    Bytes up = bottom, down = top;
    Append(up, top);
    Append(down, bottom);
    for (const auto& [name, bytes] : {std::pair{"bottom-up", Bmp(2, 2, 24, 0, {}, up)},
                                      std::pair{"top-down", Bmp(2, -2, 24, 0, {}, down)}}) {
        SCOPED_TRACE(name);
        Qimg image;
        ASSERT_EQ(ErrorOf([&] { DIBLoad_(Put("a.bmp", bytes), image); }), "0:0");
        EXPECT_EQ(Pixels(image), (Bytes{1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}));
    }
    struct Rle {
        const char* name;
        Bytes code;
        Bytes pixels;  // top row first, 4 x 3
    };
    // Coded rows run from the bottom up, so the first code fills the last four expected values,
    // and pixels no code reaches stay 0. In the last case the run of 200 keeps four pixels, the
    // delta moves to column 3 of the next row, where one pixel of 2 fits, and the run after the
    // far delta is dropped. That case loads although it closes with an end-of-line code.
    const Rle cases[] = {
        {"end-of-line codes start the next row", {1, 7, 0, 0, 2, 8, 0, 0, 4, 9, 0, 1},
         {9, 9, 9, 9, 8, 8, 0, 0, 7, 0, 0, 0}},
        {"literal with its pad byte", {0, 3, 1, 2, 3, 0, 1, 4, 0, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}},
        {"delta moves right and up", {0, 2, 1, 1, 1, 6, 0, 1}, {0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0}},
        {"runs and deltas past the row or picture are dropped",
         {200, 1, 0, 0, 0, 2, 3, 0, 9, 2, 0, 2, 250, 250, 9, 3, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 1, 1}},
    };
    for (const Rle& c : cases) {
        SCOPED_TRACE(c.name);
        Qimg image;
        ASSERT_EQ(ErrorOf([&] { DIBLoad_(Put("a.bmp", Bmp(4, 3, 8, 1, Bytes(1024, 0), c.code)), image); }), "0:0");
        EXPECT_EQ(Pixels(image), c.pixels);
    }
    // A code cut short (inside a literal, without an end-of-bitmap) is an error.
    Qimg image;
    // The code 0, 5 promises five literal pixels, but only one byte follows.
    EXPECT_EQ(ErrorOf([&] { DIBLoad_(Put("a.bmp", Bmp(4, 3, 8, 1, Bytes(1024, 0), {3, 5, 0, 5, 1})), image); }),
              "7:3");
    EXPECT_FALSE(ImgIsAllocated(image));
    // Run-length coding is refused with a negative height, and so is the 4-bit coding (compression
    // 2) in the next check.
    EXPECT_EQ(ErrorOf([&] { DIBLoad_(Put("a.bmp", Bmp(4, -3, 8, 1, {}, {0, 1})), image); }), "7:1");
    EXPECT_EQ(ErrorOf([&] { DIBLoad_(Put("a.bmp", Bmp(4, 3, 4, 2, {}, {0, 1})), image); }), "7:1");
}

TEST_F(StillFormatsTest, BmpWrittenRowsArePaddedToFourBytes) {
    Qimg image;
    Make(image, 3, 5, 24, {1, 2, 3});
    const std::string file = Path("a.bmp");
    ASSERT_EQ(ErrorOf([&] { DIBSave_(file, image); }), "0:0");
    // Three pixels take 9 bytes, padded to 12; five rows and the 54 header bytes make 114.
    EXPECT_EQ(std::filesystem::file_size(file), 54u + 12u * 5u);
}

TEST_F(StillFormatsTest, BadFilesAreRefusedWithTheLibrarysErrors) {
    Bytes pcx(128, 0);
    pcx[0] = 10, pcx[2] = 1, pcx[3] = 8, pcx[8] = 1, pcx[65] = 2;
    Bytes wrongPcx = pcx;
    wrongPcx[0] = 11;
    // The single pixel is present, so the type is the only reason left to refuse this file.
    Bytes grey = TgaHeader(0, 3, 1, 1, 8, 0);
    grey.push_back(0);
    Bytes tga12 = TgaHeader(0, 2, 1, 1, 12, 0);
    Append(tga12, {0, 0});
    Bytes tgaShort = TgaHeader(0, 2, 4, 4, 24, 0);
    Append(tgaShort, {1, 2, 3});
    Bytes bmp = Bmp(2, 2, 24, 0, {}, {});
    Bytes notBm = bmp;
    notBm[0] = 'X';
    // The pixel bytes come to about 1.4e19, more than a signed 64-bit integer holds. The rows are
    // missing too, yet the size error must come first.
    Bytes bigBmp = Bmp(0x7FFFFFFF, 0x7FFFFFFF, 24, 0, {}, {});
    Bytes claimsMuch = Bmp(20000, 20000, 24, 0, {}, {1, 2, 3});  // refused before 1.2 GB are taken
    // The three loaders share one signature, so a plain function pointer can select them per row.
    const struct {
        const char* name;
        void (*load)(const std::string&, Qimg&);
        Bytes bytes;
        const char* error;
    } cases[] = {
        {"PCX wrong maker", PCXLoad_, wrongPcx, "7:2"},
        {"PCX two planes", PCXLoad_, pcx, "7:1"},
        {"PCX short header", PCXLoad_, Bytes(20, 10), "6:3"},
        {"TGA grey type", TGALoad_, grey, "7:2"},
        {"TGA 12 bits", TGALoad_, tga12, "7:1"},
        {"TGA pixels cut short", TGALoad_, tgaShort, "6:3"},
        {"BMP without BM", DIBLoad_, notBm, "7:2"},
        {"BMP rows missing", DIBLoad_, bmp, "6:3"},
        {"BMP too large to hold", DIBLoad_, bigBmp, "5:5"},
        {"BMP larger than its file", DIBLoad_, claimsMuch, "6:3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Qimg image;
        EXPECT_EQ(ErrorOf([&] { c.load(Put("bad", c.bytes), image); }), c.error);
        // FileCount must be 0 after a refusal too, even when the load stopped halfway.
        EXPECT_EQ(FileCount(), 0);
    }
}

TEST_F(StillFormatsTest, DispatchByExtensionAndAlpha) {
    Qimg rgb, rgba, back, alpha;
    Make(rgb, 2, 1, 24, {1, 2, 3});
    Make(rgba, 2, 1, 32, {1, 2, 3, 77, 4, 5, 6, 88});
    ASSERT_EQ(ErrorOf([&] { ImgSave(Path("a.tga"), rgb, K_AUTO); }), "0:0");
    ASSERT_EQ(ErrorOf([&] { ImgLoad(Path("a.tga"), back, K_AUTO, &alpha); }), "0:0");
    EXPECT_EQ(Pixels(back), Pixels(rgb));
    // A 24-bit file holds no alpha, so the mask is filled with 255, one byte per pixel; the 32-bit
    // file below gives back its fourth bytes, 77 and 88.
    EXPECT_EQ(Pixels(alpha), (Bytes{255, 255}));
    ASSERT_EQ(ErrorOf([&] { ImgSave(Path("b.tga"), rgba, kFmtTga); }), "0:0");
    ASSERT_EQ(ErrorOf([&] { ImgLoad(Path("b.tga"), back, K_AUTO, &alpha); }), "0:0");
    EXPECT_EQ(Pixels(alpha), (Bytes{77, 88}));
    EXPECT_EQ(alpha.bitsPerPixel, 8);

    Qimg empty;
    EXPECT_EQ(ErrorOf([&] { ImgSave(Path("c.tga"), empty, kFmtTga); }), "7:9");
    // Naming a format does not help if it cannot be written from here: GIF gives the same error as
    // an unknown extension.
    EXPECT_EQ(ErrorOf([&] { ImgSave(Path("c.gif"), rgb, kFmtGif); }), "7:2");
    EXPECT_EQ(ErrorOf([&] { ImgSave(Path("c.xyz"), rgb, K_AUTO); }), "7:2");
    EXPECT_EQ(ErrorOf([&] { ImgLoad(Path("a.xyz"), back, K_AUTO, nullptr); }), "7:2");
    // A depth the format does not hold is converted before writing.
    Qimg words;
    Make(words, 1, 1, 16, {0xFF, 0xFF});
    ASSERT_EQ(ErrorOf([&] { ImgSave(Path("d.tga"), words, K_AUTO); }), "0:0");
    ASSERT_EQ(ErrorOf([&] { ImgLoad(Path("d.tga"), back, K_AUTO, nullptr); }), "0:0");
    EXPECT_EQ(back.bitsPerPixel, 24);

    MediaInfo info;
    ASSERT_EQ(ErrorOf([&] { TGAInfo(Path("a.tga"), info); }), "0:0");
    EXPECT_EQ(info.width, 2);
    EXPECT_EQ(info.bitsPerPixel, 24);
    // The file was saved under whatever coding was set, so the expected text is taken from the
    // setting, which K_AUTO asks for.
    EXPECT_EQ(info.videoCodec, TGASetCodec(K_AUTO) ? "Run Length Encoding (RLE)" : "");
    EXPECT_EQ(info.videoReadable, -1);
}

}  // namespace
