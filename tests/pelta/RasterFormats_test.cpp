// SGI, Sun raster and PNM files byte by byte: codings, layouts, and the bad
// files each reader refuses.
#include "FF_PNM.h"
#include "FF_RAS.h"
#include "FF_SGI.h"

#include "Basic.h"
#include "Errors.h"
#include "ImageTestUtil.h"
#include "PeltaTestUtil.h"

#include <filesystem>

using namespace pelta;
using namespace imgtest;

namespace {

class RasterFormatsTest : public PeltaTest {
protected:
    // The codec settings outlive a test, so they are put back here, which also happens after a
    // failed ASSERT. A test that relied on another test's setting would depend on the order of the
    // run.
    void TearDown() override {
        SGISetCodec(1);
        RASSetCodec(1);
        PNMSetCodec(0);
        PeltaTest::TearDown();
    }
    // The text is built from a pair of iterators, so zero bytes in the middle of a picture are
    // kept.
    std::string Put(const std::string& name, const Bytes& bytes) {
        return MakeFile(name, std::string(bytes.begin(), bytes.end()));
    }
    static Bytes FileBytes(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
};

void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
// High byte first, written over bytes that must already exist: 474 is 0x01DA and becomes 0x01,
// 0xDA.
void Be16(Bytes& b, size_t at, uint32_t v) { b[at] = uint8_t(v >> 8), b[at + 1] = uint8_t(v); }
void Be32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// Fields not set here stay zero, among them the colour map word at 104 that a later test changes
// through its last byte, 107. Byte 3 is the number of bytes a channel takes.
Bytes SgiHeader(uint8_t storage, uint16_t dimension, uint16_t w, uint16_t h, uint16_t channels) {
    Bytes b(512, 0);
    Be16(b, 0, 474);
    b[2] = storage;
    b[3] = 1;
    Be16(b, 4, dimension);
    Be16(b, 6, w);
    Be16(b, 8, h);
    Be16(b, 10, channels);
    return b;
}

// A header of eight big-endian words. The word at 16 stays zero, so the files made with it load
// without a data length being declared.
Bytes RasHeader(uint32_t w, uint32_t h, uint32_t depth, uint32_t type, uint32_t mapType, uint32_t mapLength) {
    Bytes b(32, 0);
    Be32(b, 0, kRasMagic);
    Be32(b, 4, w);
    Be32(b, 8, h);
    Be32(b, 12, depth);
    Be32(b, 20, type);
    Be32(b, 24, mapType);
    Be32(b, 28, mapLength);
    return b;
}

// Runs one coder over a whole row. The buffer allows two bytes for each input byte and two more,
// since a lone Sun escape byte doubles and an SGI row gains a count and an end mark; the coder's
// return value then trims it to what was written.
Bytes Code(int64_t (*coder)(const uint8_t*, int64_t, uint8_t*), const Bytes& in) {
    Bytes out(2 * in.size() + 2);
    out.resize(size_t(coder(in.data(), int64_t(in.size()), out.data())));
    return out;
}

TEST_F(RasterFormatsTest, RunLengthCoders) {
    // SGI counts sit in the low seven bits: with the high bit set that many literal bytes follow,
    // without it one byte is repeated, and a zero ends the row. A run stops at 126, so 130 is 126
    // + 4. Sun writes 0x80, the count less one, and the value, so 300 is 256 + 44, stored as 255
    // and 43. A single 0x80 in the data becomes 0x80, 0 to tell it from a run.
    const struct {
        const char* name;
        int64_t (*coder)(const uint8_t*, int64_t, uint8_t*);
        Bytes in, out;
    } cases[] = {
        {"SGI 130 equal bytes", SGIRLELine, Bytes(130, 9), {126, 9, 4, 9, 0}},
        {"SGI literal", SGIRLELine, {1, 2, 3}, {0x83, 1, 2, 3, 0}},
        {"SGI one byte", SGIRLELine, {5}, {0x81, 5, 0}},
        {"SGI literal then run", SGIRLELine, {1, 2, 2, 2}, {0x81, 1, 3, 2, 0}},
        {"Sun two equal bytes", RASRLERow, {7, 7}, {0x80, 1, 7}},
        {"Sun the escape byte", RASRLERow, {0x80}, {0x80, 0}},
        {"Sun 300 equal bytes", RASRLERow, Bytes(300, 4), {0x80, 255, 4, 0x80, 43, 4}},
        {"Sun mixed", RASRLERow, {1, 0x80, 0x80, 2}, {1, 0x80, 1, 0x80, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Code(c.coder, c.in), c.out);
    }
}

TEST_F(RasterFormatsTest, SgiWritesAndReadsItsLayouts) {
    Qimg image, back;
    // Pixels are given as blue, green, red with the top row first, so the reds are 3, 6, 9 and 12.
    Make(image, 2, 2, 24, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    SGISetCodec(0);
    const std::string plain = Path("a.sgi");
    ASSERT_EQ(ErrorOf([&] { SGISave(plain, image); }), "0:0");
    const Bytes bytes = FileBytes(plain);
    ASSERT_EQ(bytes.size(), 512u + 12u);
    // Red plane, bottom row first: pixel 3 (red 9), pixel 4 (red 12), then 3, 6.
    EXPECT_EQ(Bytes(bytes.begin() + 512, bytes.begin() + 516), (Bytes{9, 12, 3, 6}));
    ASSERT_EQ(ErrorOf([&] { SGILoad(plain, back); }), "0:0");
    EXPECT_EQ(Pixels(back), Pixels(image));

    Qimg rgba;
    Make(rgba, 3, 1, 32, {1, 2, 3, 40, 1, 2, 3, 50, 1, 2, 3, 60});
    ASSERT_EQ(ErrorOf([&] { SGISave(plain, rgba); }), "0:0");
    const Bytes four = FileBytes(plain);
    EXPECT_EQ(four[11], 4);  // channels
    // Three colour planes of three bytes come before the alpha plane, hence the offset 9.
    EXPECT_EQ(Bytes(four.begin() + 512 + 9, four.end()), (Bytes{40, 50, 60}));
    // The same picture once more with run-length coding, where only the round trip is checked.
    SGISetCodec(1);
    ASSERT_EQ(ErrorOf([&] { SGISave(plain, rgba); }), "0:0");
    ASSERT_EQ(ErrorOf([&] { SGILoad(plain, back); }), "0:0");
    EXPECT_EQ(Pixels(back), Pixels(rgba));

    // Dimension 1: one row of grey, whatever height and channels say.
    Bytes row = SgiHeader(0, 1, 3, 7, 3);
    Append(row, {10, 20, 30});
    ASSERT_EQ(ErrorOf([&] { SGILoad(Put("b.sgi", row), back); }), "0:0");
    EXPECT_EQ(back.bitsPerPixel, 8);
    EXPECT_EQ(back.height, 1);
    EXPECT_EQ(Pixels(back), (Bytes{10, 20, 30}));
    // The number passed is a pixel's position and not a palette index: pixel 2 holds 30, and the
    // palette turns 30 into grey 30.
    EXPECT_EQ(PaletteColour(back, 2), (Bytes{30, 30, 30}));
    // Grey and alpha: grey in blue, green and red, alpha in the fourth byte.
    Bytes greyAlpha = SgiHeader(0, 3, 2, 1, 2);
    // Planes follow one another in the file: both greys, then both alphas.
    Append(greyAlpha, {10, 20, 200, 100});
    ASSERT_EQ(ErrorOf([&] { SGILoad(Put("c.sgi", greyAlpha), back); }), "0:0");
    EXPECT_EQ(Pixels(back), (Bytes{10, 10, 10, 200, 20, 20, 20, 100}));
}

TEST_F(RasterFormatsTest, SgiRefusesBadFiles) {
    // One-channel 2 x 1 run-length file: tables at 512, the line at 520.
    Bytes good = SgiHeader(1, 3, 2, 1, 1);
    // The first word, 0x0208, is the line's offset 520, the second its length 3. The code 0x82, 7,
    // 9 is two literal bytes; it has no closing zero and must load all the same.
    Append(good, {0, 0, 2, 8, 0, 0, 0, 3, 0x82, 7, 9});
    Bytes longLine = good;  // a line longer than any coding of two bytes
    Be32(longLine, 516, 7);
    // The file now really holds seven bytes from 520 on, so the refusal can only come from the
    // declared length and not from the end of the file.
    Append(longLine, {0, 0, 0, 0});
    Bytes outside = good;  // a line that starts beyond the end of the file
    Be32(outside, 512, 4000);
    Bytes badMagic = good;
    badMagic[0] = 0;
    Bytes twoBytes = good;
    twoBytes[3] = 2;
    Bytes colourMap = good;
    colourMap[107] = 1;
    // With 50 rows and 3 channels each of the two tables would need 150 words, 600 bytes, but the
    // file ends right after the header.
    Bytes shortTables = SgiHeader(1, 3, 2, 50, 3);
    // Each error is a group and a code, with "0:0" for none. The unchanged file heads the list to
    // prove that the single change in a later row is what causes its refusal.
    const struct {
        const char* name;
        Bytes bytes;
        const char* error;
    } cases[] = {
        {"good", good, "0:0"},
        {"line longer than the row buffer", longLine, "7:3"},
        {"line outside the file", outside, "7:3"},
        {"wrong magic", badMagic, "7:2"},
        {"two bytes a channel", twoBytes, "7:1"},
        {"colour map", colourMap, "7:1"},
        {"tables cut short", shortTables, "6:3"},
        {"header cut short", Bytes(good.begin(), good.begin() + 50), "6:3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Qimg image;
        EXPECT_EQ(ErrorOf([&] { SGILoad(Put("bad.sgi", c.bytes), image); }), c.error);
        // A refused file must be closed too, whichever step gave up on it.
        EXPECT_EQ(FileCount(), 0);
        if (std::string(c.error) == "0:0") {
            EXPECT_EQ(Pixels(image), (Bytes{7, 9}));
        }
    }
}

TEST_F(RasterFormatsTest, SunLayouts) {
    // 8 bits with a 48-byte map: 16 entries from three 16-byte planes.
    Bytes mapped = RasHeader(2, 1, 8, 1, 1, 48);
    // The planes come in the order red, green, blue, with values from 0, 100 and 200 up, so that a
    // mixed-up plane shows at once.
    for (int plane = 0; plane < 3; ++plane)
        for (int i = 0; i < 16; ++i) mapped.push_back(uint8_t(100 * plane + i));
    Append(mapped, {15, 3});
    Qimg image;
    ASSERT_EQ(ErrorOf([&] { RASLoad(Put("a.ras", mapped), image); }), "0:0");
    EXPECT_EQ(Pixels(image), (Bytes{15, 3}));
    // Pixel 0 holds 15, so its colour is blue 215, green 115, red 15.
    EXPECT_EQ(PaletteColour(image, 0), (Bytes{215, 115, 15}));
    EXPECT_EQ(PaletteColour(image, 1), (Bytes{203, 103, 3}));
    // 8 bits without a map are grey levels.
    Bytes grey = RasHeader(2, 1, 8, 1, 0, 0);
    Append(grey, {40, 41});
    ASSERT_EQ(ErrorOf([&] { RASLoad(Put("a.ras", grey), image); }), "0:0");
    EXPECT_EQ(PaletteColour(image, 1), (Bytes{41, 41, 41}));

    // 24 bits, width 3: rows of 9 bytes and one padding byte, plain and coded.
    Qimg rgb, back;
    // The second row has a run of 9s, then the escape value 0x80 three times, then zeros that end
    // next to the padding byte, all of which the coded pass has to bring back unchanged.
    Make(rgb, 3, 2, 24, {1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9, 0x80, 0x80, 0x80, 0, 0, 0});
    for (int rle : {0, 1}) {
        SCOPED_TRACE(rle);
        RASSetCodec(rle);
        const std::string file = Path("b.ras");
        ASSERT_EQ(ErrorOf([&] { RASSave(file, rgb); }), "0:0");
        if (!rle) {
            // Only the plain file has a size known beforehand: 32 + 2 * 10 = 52 bytes.
            EXPECT_EQ(std::filesystem::file_size(file), 32u + 2u * 10u);
        }
        ASSERT_EQ(ErrorOf([&] { RASLoad(file, back); }), "0:0");
        EXPECT_EQ(Pixels(back), Pixels(rgb));
    }
    // A plain file shorter than its padded size has unpadded rows.
    Bytes unpadded = RasHeader(1, 2, 24, 1, 0, 0);
    // Rows of 3 bytes padded to 4 would need 8 bytes, but there are 6. If the reader skipped
    // padding regardless, the second row would start at 5 instead of 4.
    Append(unpadded, {1, 2, 3, 4, 5, 6});
    ASSERT_EQ(ErrorOf([&] { RASLoad(Put("c.ras", unpadded), image); }), "0:0");
    EXPECT_EQ(Pixels(image), (Bytes{1, 2, 3, 4, 5, 6}));
    // Type 3 keeps red, green, blue.
    Bytes rgbOrder = RasHeader(1, 1, 24, 3, 0, 0);
    // The last zero pads the three-byte row to an even length. In memory the order is blue, green,
    // red, so the samples come out reversed.
    Append(rgbOrder, {30, 20, 10, 0});
    ASSERT_EQ(ErrorOf([&] { RASLoad(Put("d.ras", rgbOrder), image); }), "0:0");
    EXPECT_EQ(Pixels(image), (Bytes{10, 20, 30}));
    // 32 bits: unused, blue, green, red.
    Bytes wide = RasHeader(1, 1, 32, 1, 0, 0);
    Append(wide, {99, 1, 2, 3});
    ASSERT_EQ(ErrorOf([&] { RASLoad(Put("e.ras", wide), image); }), "0:0");
    EXPECT_EQ(Pixels(image), (Bytes{1, 2, 3, 99}));
    // 32 bits keep the fourth byte of every pixel, first in the file, plain and
    // coded; ImageMagick reads it as the alpha channel.
    Qimg four;
    // The four alphas differ and include 0 and 255, so a swapped, dropped or constant fourth byte
    // shows.
    Make(four, 2, 2, 32, {1, 2, 3, 255, 4, 5, 6, 128, 7, 8, 9, 7, 10, 11, 12, 0});
    for (int rle : {0, 1}) {
        SCOPED_TRACE(rle);
        RASSetCodec(rle);
        const std::string file = Path("g.ras");
        ASSERT_EQ(ErrorOf([&] { RASSave(file, four); }), "0:0");
        if (!rle) {
            const Bytes written = FileBytes(file);
            ASSERT_EQ(written.size(), 32u + 16u);
            // Each pixel's fourth byte moves to the front: 1, 2, 3, 255 is stored as 255, 1, 2, 3.
            // Rows of 8 bytes are even and need no padding.
            EXPECT_EQ(Bytes(written.begin() + 32, written.end()),
                      (Bytes{255, 1, 2, 3, 128, 4, 5, 6, 7, 7, 8, 9, 0, 10, 11, 12}));
        }
        ASSERT_EQ(ErrorOf([&] { RASLoad(file, back); }), "0:0");
        EXPECT_EQ(Pixels(back), Pixels(four));
        const std::string alpha = Path("alpha.gray");
        // A second reader is asked because a byte order wrong in both saving and loading would
        // still survive the round trip. The raw grey output has one byte a pixel and no header.
        ASSERT_EQ(RunTool({"convert-im6.q16", file, "-alpha", "extract", "-depth", "8", "GRAY:" + alpha}), 0);
        EXPECT_EQ(FileBytes(alpha), (Bytes{255, 128, 7, 0}));
    }
    RASSetCodec(1);
    // A run may cover a row's padding byte.
    Bytes runs = RasHeader(1, 2, 24, 2, 0, 0);
    // A count of 3 means four bytes: three for the pixel and the fourth for the padding, which
    // must not spill into the next row.
    Append(runs, {0x80, 3, 5, 0x80, 3, 6});
    ASSERT_EQ(ErrorOf([&] { RASLoad(Put("f.ras", runs), image); }), "0:0");
    EXPECT_EQ(Pixels(image), (Bytes{5, 5, 5, 6, 6, 6}));
}

TEST_F(RasterFormatsTest, SunRefusesBadFiles) {
    // 771 is 3 * 257, one entry more than 256 colours. The 772 bytes cover the map and the single
    // pixel, so nothing but the map's length is wrong.
    Bytes longMap = RasHeader(1, 1, 8, 1, 1, 771);
    Append(longMap, Bytes(772, 1));
    Bytes mapPastEnd = RasHeader(1, 1, 8, 1, 1, 300);
    Append(mapPastEnd, Bytes(10, 1));
    Bytes badMagic = RasHeader(1, 1, 8, 1, 0, 0);
    badMagic[0] = 0;
    // The one pixel is present, so the file is wrong in its magic number and not in its length.
    badMagic.push_back(0);
    Bytes type4 = RasHeader(1, 1, 24, 4, 0, 0);
    Append(type4, {0, 0, 0, 0});
    Bytes depth1 = RasHeader(8, 1, 1, 1, 0, 0);
    // Eight pixels of one bit fill a byte and a second one pads the row, which leaves the depth as
    // the reason for the refusal.
    Append(depth1, {0, 0});
    // Width times height times four is about 2 to the power 66, beyond 64 bits. The expected 7:1,
    // and not the 6:3 of missing rows, shows that the sizes are judged before rows are read.
    Bytes huge = RasHeader(0xFFFFFFFF, 0xFFFFFFFF, 32, 1, 0, 0);
    // Four rows of 12 bytes are declared and 3 bytes follow.
    Bytes shortRows = RasHeader(4, 4, 24, 1, 0, 0);
    Append(shortRows, {1, 2, 3});
    const struct {
        const char* name;
        Bytes bytes;
        const char* error;
    } cases[] = {
        {"colour map longer than 768 bytes", longMap, "7:2"},
        {"colour map past the end", mapPastEnd, "7:2"},
        {"wrong magic", badMagic, "7:2"},
        {"type 4", type4, "7:1"},
        {"depth 1", depth1, "7:1"},
        {"sizes beyond a picture", huge, "7:1"},
        {"rows cut short", shortRows, "6:3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Qimg image;
        EXPECT_EQ(ErrorOf([&] { RASLoad(Put("bad.ras", c.bytes), image); }), c.error);
        EXPECT_EQ(FileCount(), 0);
    }
}

TEST_F(RasterFormatsTest, PnmReadsItsForms) {
    // Samples are scaled by 256 / (maximum + 1): with 15 the samples 15 and 1 become 240 and 16,
    // with 3 the samples 3, 2, 1 become 192, 128, 64. With a maximum of 1 they stay 0 and 1.
    // Colour is turned from red, green, blue into blue, green, red. Texts built from literals must
    // not contain a zero byte, as std::string would stop there.
    const struct {
        const char* name;
        std::string text;
        int32_t bits;
        Bytes pixels;
    } cases[] = {
        {"binary grey, maximum 15", std::string("P5\n2 1\n15\n") + char(15) + char(1), 8, {240, 16}},
        {"comment between height and maximum", std::string("P5\n2 1\n# a comment\n255\n") + char(7) + char(8), 8,
         {7, 8}},
        {"comment inside a token", std::string("P5 2#x\n 1 255 ") + char(7) + char(8), 8, {7, 8}},
        {"binary colour", std::string("P6\n2 1\n255\n") + "\x01\x02\x03\x04\x05\x06", 24, {3, 2, 1, 6, 5, 4}},
        {"ASCII grey", "P2\n3 1\n255\n0 128\r\n255\n", 8, {0, 128, 255}},
        {"ASCII colour, maximum 1", "P3 1 1 1 1 0 1", 24, {1, 0, 1}},
        {"ASCII colour, maximum 3", "P3 1 1 3\t3 2 1", 24, {64, 128, 192}},
        {"two-byte samples keep their high byte", std::string("P5 2 1 65535\n") + "\x12\x34\xAB\xCD", 8,
         {0x12, 0xAB}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Qimg image;
        ASSERT_EQ(ErrorOf([&] { PNMLoad(MakeFile("a.pnm", c.text), image); }), "0:0");
        EXPECT_EQ(image.bitsPerPixel, c.bits);
        EXPECT_EQ(Pixels(image), c.pixels);
    }
    // The place where a file ends decides the error: in the header or among ASCII samples it is
    // 7:9, among binary samples 6:3. An empty file counts as a header cut short.
    const struct {
        const char* name;
        std::string text;
        const char* error;
    } bad[] = {
        {"bitmap P1", "P1\n2 2\n0 1 1 0\n", "7:1"},
        {"bitmap P4", "P4\n8 1\n\xFF", "7:1"},
        {"no P", "Q6\n1 1\n255\n...", "7:2"},
        {"width not a number", "P6\nten 1\n255\n...", "7:2"},
        {"header cut short", "P6\n2 1\n", "7:9"},
        {"ASCII samples cut short", "P2 2 2 255 1 2 3", "7:9"},
        {"ASCII sample not a number", "P2 1 1 255 x", "7:9"},
        {"binary samples cut short", "P6 2 2 255 abc", "6:3"},
        {"zero width", "P5 0 1 255 ", "7:1"},
        {"empty file", "", "7:9"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        Qimg image;
        EXPECT_EQ(ErrorOf([&] { PNMLoad(MakeFile("b.pnm", c.text), image); }), c.error);
        EXPECT_EQ(FileCount(), 0);
    }
}

TEST_F(RasterFormatsTest, PnmWritesBinaryAndAscii) {
    Qimg pixel, back;
    Make(pixel, 1, 1, 24, {1, 2, 3});
    PNMSetCodec(1);
    ASSERT_EQ(ErrorOf([&] { PNMSave(Path("a.ppm"), pixel); }), "0:0");
    // The stored blue 1, green 2, red 3 is written red first, one sample to a line.
    EXPECT_EQ(ReadText(Path("a.ppm")), "P3\n1 1\n255\n3\n2\n1\n");
    PNMSetCodec(0);
    ASSERT_EQ(ErrorOf([&] { PNMSave(Path("b.ppm"), pixel); }), "0:0");
    EXPECT_EQ(ReadText(Path("b.ppm")), "P6\n1 1\n255\n\x03\x02\x01");
    // Every depth is written as colour.
    Qimg grey;
    Make(grey, 2, 1, 8, {0, 1});
    // With a grey palette the pixel values 0 and 1 mean the colours 0, 0, 0 and 1, 1, 1, which is
    // what the file gives back at 24 bits.
    MakeGreyPal(grey.palette);
    ASSERT_EQ(ErrorOf([&] { PNMSave(Path("c.ppm"), grey); }), "0:0");
    ASSERT_EQ(ErrorOf([&] { PNMLoad(Path("c.ppm"), back); }), "0:0");
    EXPECT_EQ(Pixels(back), (Bytes{0, 0, 0, 1, 1, 1}));
    MediaInfo info;
    // The first file was saved as ASCII while the setting is binary by now, so the codec named
    // must come from the file itself.
    ASSERT_EQ(ErrorOf([&] { PNMInfo(Path("a.ppm"), info); }), "0:0");
    EXPECT_EQ(info.videoCodec, "Ascii encoded");
    EXPECT_EQ(info.bitsPerPixel, 24);
}

}  // namespace
