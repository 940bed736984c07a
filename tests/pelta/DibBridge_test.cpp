// Packed DIBs: what the library writes reads back byte for byte at every
// depth, ImageMagick reads the same picture from it, and DIBs a host hands over
// are read within their bytes.
#include "ImageTestUtil.h"
#include "PeltaTestUtil.h"

#include "ImgBasic.h"

#include <cstring>
#include <fstream>

namespace {

using imgtest::Bytes;
using namespace pelta;

// Turns library images into packed DIB blocks and back and compares them byte for byte, with
// header fields read and written one byte at a time so the byte order of the machine does not
// matter. Patterned images go through QimgToGlobalDIB, are copied out of the returned handle and
// read again with DibToQimg. DIBs put together by hand cover shapes the writer does not produce
// and malformed blocks that must leave the target image alone. ImageMagick serves as a second
// reader, given the same block behind a BMP file header. Handles are released with GlobalDIBFree,
// images with ImgFree.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Overwrites four bytes that must already be there; the vector is not grown.
void PutLe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A picture whose every byte differs from its neighbours, with a palette.
void Patterned(Qimg& image, int32_t width, int32_t height, int32_t bits) {
    Bytes bytes;
    // 37 is odd, so all 251 values differ modulo 256. Make repeats the bytes over the image, and
    // as 251 is prime, rows of these small pictures do not line up with the pattern.
    for (int i = 0; i < 251; ++i) bytes.push_back(uint8_t(i * 37 + 11));
    imgtest::Make(image, width, height, bits, bytes);
    // 15-bit words keep their top bit clear, as every writer of them does.
    if (bits == 15)
        for (int64_t i = 1; i < image.size; i += 2) image.Data()[i] &= 0x7F;
    for (int i = 0; i < kPaletteBytes; ++i) image.palette[i] = uint8_t(255 - i % 256);
}

// Copies the block, so the bytes stay usable after the handle is freed. The size has to come from
// GlobalDIBSize, as the handle itself tells nothing about its length.
Bytes Block(void* handle, int64_t size) {
    auto* p = static_cast<uint8_t*>(handle);
    return Bytes(p, p + size);
}

// bits is the depth of the image, bitCount what the header states. Both 15 and 16 are written as
// 16: compression 0 marks the 15-bit form, while 3 marks the 16-bit form and adds 12 bytes of
// masks.
struct DepthCase {
    int32_t bits;
    int32_t width, height;
    uint16_t bitCount;
    uint32_t compression;
    int64_t header;  // header, colour table and masks
};

// Also supplies the test names, which may hold only letters, digits and underscores, hence the x
// between the numbers.
void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.width << "x" << c.height << "x" << c.bits; }

class DibRoundTrip : public PeltaTest, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(DibRoundTrip, WritesTheDocumentedHeaderAndReadsBackByteForByte) {
    const DepthCase c = GetParam();
    Qimg image;
    Patterned(image, c.width, c.height, c.bits);
    void* handle = nullptr;
    ASSERT_EQ(QimgToGlobalDIB(image, handle), -1);
    // Whole bytes per pixel, with the row rounded up to four bytes: three 24-bit pixels take 9
    // bytes and a stride of 12.
    const int64_t stride = (int64_t(c.width) * ((c.bits + 7) / 8) + 3) / 4 * 4;
    const int64_t size = GlobalDIBSize(image);
    ASSERT_EQ(size, c.header + stride * c.height);
    const Bytes dib = Block(handle, size);
    EXPECT_EQ(Le32(&dib[0]), 40u);
    EXPECT_EQ(int32_t(Le32(&dib[4])), c.width);
    EXPECT_EQ(int32_t(Le32(&dib[8])), c.height);
    EXPECT_EQ(Le16(&dib[12]), 1);
    EXPECT_EQ(Le16(&dib[14]), c.bitCount);
    EXPECT_EQ(Le32(&dib[16]), c.compression);
    EXPECT_EQ(Le32(&dib[20]), uint32_t(stride * c.height));
    EXPECT_EQ(Le32(&dib[32]), c.bits == 8 ? 256u : 0u);
    // The first image row is the last DIB row; padding is zero.
    const int64_t rowBytes = int64_t(c.width) * image.bytesPerPixel;
    // DIB rows run bottom-up. For 3x2x24 the last one starts at 40 + 12 * 1 = 52.
    const uint8_t* last = &dib[size_t(c.header + stride * (c.height - 1))];
    EXPECT_EQ(Bytes(last, last + rowBytes), Bytes(image.Data(), image.Data() + rowBytes));
    for (int64_t i = rowBytes; i < stride; ++i) EXPECT_EQ(last[i], 0);

    Qimg back;
    DibToQimg(back, dib.data(), size);
    EXPECT_EQ(back.width, c.width);
    EXPECT_EQ(back.height, c.height);
    EXPECT_EQ(back.bitsPerPixel, c.bits);
    EXPECT_EQ(imgtest::Pixels(back), imgtest::Pixels(image));
    if (c.bits == 8) {
        EXPECT_EQ(0, std::memcmp(back.palette, image.palette, kPaletteBytes));
    }

    void* again = nullptr;
    ASSERT_EQ(QimgToGlobalDIB(back, again), -1);
    // Writing the image read back must give the identical block, header and padding included.
    EXPECT_EQ(Block(again, size), dib);
    EXPECT_TRUE(GlobalDIBFree(handle));
    EXPECT_TRUE(GlobalDIBFree(again));
    // A handle that was already released is answered with false.
    EXPECT_FALSE(GlobalDIBFree(again));
    ImgFree(image);
    ImgFree(back);
}

// The widths give rows with and without padding: three 32-bit pixels fill 12 bytes exactly, ten
// 8-bit pixels need two bytes more and three need one.
INSTANTIATE_TEST_SUITE_P(Depths, DibRoundTrip,
                         ::testing::Values(DepthCase{8, 10, 10, 8, 0, 40 + 1024}, DepthCase{8, 3, 2, 8, 0, 40 + 1024},
                                           DepthCase{15, 3, 3, 16, 0, 40}, DepthCase{16, 5, 2, 16, 3, 40 + 12},
                                           DepthCase{24, 2, 2, 24, 0, 40}, DepthCase{24, 3, 2, 24, 0, 40},
                                           DepthCase{32, 3, 4, 32, 0, 40}, DepthCase{24, 1, 1, 24, 0, 40}),
                         [](const ::testing::TestParamInfo<DepthCase>& info) {
                             return ::testing::PrintToString(info.param);  // "10x10x8"
                         });

// A DIB as another program writes it.
Bytes HostDib(int32_t width, int32_t height, uint16_t bitCount, uint32_t compression, uint32_t colours,
              const Bytes& tableOrMasks) {
    const int64_t stride = (int64_t(width) * ((bitCount + 7) / 8) + 3) / 4 * 4;
    Bytes dib(40, 0);
    PutLe32(dib, 0, 40);
    PutLe32(dib, 4, uint32_t(width));
    PutLe32(dib, 8, uint32_t(height));
    dib[12] = 1;
    dib[14] = uint8_t(bitCount);
    PutLe32(dib, 16, compression);
    PutLe32(dib, 32, colours);
    dib.insert(dib.end(), tableOrMasks.begin(), tableOrMasks.end());
    // Padding bytes get pattern values too, not zero, so a reader that took them for pixels would
    // show it. The bytes run 1, 8, 15, 22, 29 and so on.
    for (int64_t i = 0; i < stride * (height < 0 ? -height : height); ++i) dib.push_back(uint8_t(i * 7 + 1));
    return dib;
}

TEST_F(PeltaTest, HostDibsOfOtherShapes) {
    // A 16-bit DIB without bit fields is 5-5-5.
    Qimg image;
    Bytes dib = HostDib(2, 2, 16, 0, 0, {});
    DibToQimg(image, dib.data(), int64_t(dib.size()));
    EXPECT_EQ(image.bitsPerPixel, 15);
    // Sixteen colours: sixteen entries, pixels 64 bytes after the header, the
    // last DIB row first.
    Bytes table(64);
    for (int i = 0; i < 64; ++i) table[size_t(i)] = uint8_t(i + 1);
    dib = HostDib(4, 2, 8, 0, 16, table);
    DibToQimg(image, dib.data(), int64_t(dib.size()));
    ASSERT_EQ(image.bitsPerPixel, 8);
    // The stride is 4, so the second DIB row, bytes 29 to 50, becomes the first image row.
    EXPECT_EQ(imgtest::Pixels(image), Bytes({uint8_t(4 * 7 + 1), 36, 43, 50, 1, 8, 15, 22}));
    // Table entries are four bytes long and the palette keeps the first three, so the 4 is
    // skipped. Entries past the sixteen given are zero.
    EXPECT_EQ(Bytes(image.palette, image.palette + 6), Bytes({1, 2, 3, 5, 6, 7}));
    EXPECT_EQ(image.palette[3 * 16], 0);
    // A negative height stores the rows top-down.
    dib = HostDib(1, -2, 24, 0, 0, {});
    DibToQimg(image, dib.data(), int64_t(dib.size()));
    // Each row is three pixel bytes and one of padding; 22 and 50 are dropped, and the first row
    // stays first.
    EXPECT_EQ(imgtest::Pixels(image), Bytes({1, 8, 15, 29, 36, 43}));
    ImgFree(image);
}

TEST_F(PeltaTest, MalformedDibsAreRefusedAndChangeNothing) {
    struct Case {
        const char* what;
        Bytes dib;
        int64_t cut;  // bytes removed from the end
        std::string error;
    };
    Bytes shortHeader = HostDib(2, 2, 24, 0, 0, {});
    PutLe32(shortHeader, 0, 12);
    // Four bytes for each of 0x40000000 colours is exactly 2 to the 32nd, which would wrap to 0 in
    // 32-bit arithmetic and make the table look empty.
    Bytes hugeTable = HostDib(2, 2, 8, 0, 0x40000000, {});
    Bytes wide = HostDib(2, 2, 24, 0, 0, {});
    PutLe32(wide, 4, 0x7FFFFFFF);
    // Each case breaks one thing. The run-length case carries a full 1024-byte table, so only its
    // compression is at fault. A cut of 4 removes the three padding bytes of the last row and one
    // pixel byte.
    const Case cases[] = {
        {"no header", Bytes(39, 0), 0, "7:4"},
        {"header size below 40", shortHeader, 0, "7:4"},
        {"zero width", HostDib(0, 2, 24, 0, 0, {}), 0, "7:4"},
        {"four bits", HostDib(8, 2, 4, 0, 0, {}), 0, "7:1"},
        {"run-length coded", HostDib(4, 2, 8, 1, 0, Bytes(1024)), 0, "7:1"},
        {"last row one byte short", HostDib(3, 2, 24, 0, 0, {}), 4, "7:9"},
        {"colour count past the block", hugeTable, 0, "7:9"},
        {"width past any picture", wide, 0, "5:5"},
    };
    for (const Case& c : cases) {
        Qimg image;
        // A known 2x1 picture stands in the target beforehand, so any change made before the
        // refusal shows up below.
        imgtest::Make(image, 2, 1, 24, {9, 8, 7});
        const int64_t size = int64_t(c.dib.size()) - c.cut;
        // The reader gets a block of exactly that size.
        std::unique_ptr<uint8_t[]> block(new uint8_t[size_t(size)]);
        std::memcpy(block.get(), c.dib.data(), size_t(size));
        EXPECT_EQ(imgtest::ErrorOf([&] { DibToQimg(image, block.get(), size); }), c.error) << c.what;
        EXPECT_EQ(image.width, 2) << c.what;
        EXPECT_EQ(imgtest::Pixels(image), Bytes({9, 8, 7, 9, 8, 7})) << c.what;
        ImgFree(image);
    }
}

TEST_F(PeltaTest, ImageMagickReadsOurDibsAsThePicture) {
    for (int32_t bits : {8, 16, 24, 32}) {
        Qimg image;
        Patterned(image, 5, 3, bits);
        void* handle = nullptr;
        ASSERT_EQ(QimgToGlobalDIB(image, handle), -1);
        const int64_t size = GlobalDIBSize(image);
        // Pixels follow the 14-byte file header, the 40-byte DIB header and, depending on depth,
        // 1024 bytes of colour table or 12 of masks.
        const int64_t offset = 14 + (bits == 8 ? 1064 : bits == 16 ? 52 : 40);
        Bytes file(14, 0);
        file[0] = 'B';
        file[1] = 'M';
        PutLe32(file, 2, uint32_t(14 + size));
        PutLe32(file, 10, uint32_t(offset));
        const Bytes dib = Block(handle, size);
        file.insert(file.end(), dib.begin(), dib.end());
        const std::string bmp = Path("dib" + std::to_string(bits) + ".bmp");
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // before the tool opens it.
        std::ofstream(bmp, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        const std::string ppm = Path("dib" + std::to_string(bits) + ".ppm");
        ASSERT_EQ(imgtest::RunTool({"convert-im6.q16", bmp, "-alpha", "off", "-depth", "8", ppm}), 0) << bits;
        Qimg theirs, ours;
        ASSERT_TRUE(imgtest::ReadPpm(ppm, theirs)) << bits;
        ImgConvBpp(&image, &ours, 24);
        // ImageMagick widens 5- and 6-bit fields by replicating their top bits.
        if (bits == 16) {
            // Expands the 15 pixels of the 5 by 3 image in place of the library's own conversion.
            // A blue of 16 becomes 128 | 4 = 132, and a full 31 becomes 248 | 7 = 255.
            const uint8_t* w = image.Data();
            uint8_t* p = ours.Data();
            for (int64_t i = 0; i < 15; ++i, w += 2, p += 3) {
                const uint32_t v = uint32_t(w[0] | w[1] << 8);
                const uint32_t b = v & 31, g = v >> 5 & 63, r = v >> 11;
                p[0] = uint8_t(b << 3 | b >> 2);
                p[1] = uint8_t(g << 2 | g >> 4);
                p[2] = uint8_t(r << 3 | r >> 2);
            }
        }
        EXPECT_EQ(imgtest::Pixels(theirs), imgtest::Pixels(ours)) << bits;
        GlobalDIBFree(handle);
        ImgFree(image);
        ImgFree(theirs);
        ImgFree(ours);
    }
}

TEST_F(PeltaTest, MakeQimgTakesRowsInEitherOrderAndPutRowsBottomUpPads) {
    const Bytes rows = {1, 2, 3, 0xEE, 4, 5, 6, 0xEE};  // two 3-byte rows, stride 4
    Qimg image;
    // With false the source rows count as bottom-up, so the second one comes first; with true they
    // keep their order. The 0xEE padding is left out both ways.
    MakeQimg(image, rows.data(), 1, 2, 24, 4, false);
    EXPECT_EQ(imgtest::Pixels(image), Bytes({4, 5, 6, 1, 2, 3}));
    MakeQimg(image, rows.data(), 1, 2, 24, 4, true);
    EXPECT_EQ(imgtest::Pixels(image), Bytes({1, 2, 3, 4, 5, 6}));
    // Filled with 0xAA so that the zeros expected in the padding must have been written.
    Bytes padded(8, 0xAA);
    PutRowsBottomUp(image.Data(), padded.data(), 1, 24, 2);
    EXPECT_EQ(padded, Bytes({4, 5, 6, 0, 1, 2, 3, 0}));
    const uint8_t palette[kPaletteBytes] = {7, 8, 9};
    // Takes no stride: rows follow each other directly, so the 0xEE that was padding above is now
    // the fourth pixel.
    RawToQimg(image, rows.data(), palette, 2, 2, 8);
    EXPECT_EQ(imgtest::Pixels(image), Bytes({1, 2, 3, 0xEE}));
    EXPECT_EQ(Bytes(image.palette, image.palette + 3), Bytes({7, 8, 9}));
    ImgFree(image);
}

}  // namespace
