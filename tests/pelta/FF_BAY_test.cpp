/*
 * Tests the reader of BAY raw sample files against files built in place, so the expected sizes,
 * rates and colours follow from bytes the test itself wrote. The file size picks the layout, and a
 * trailer behind the samples then supplies maker, sensor kind and rate. Calls run inside ErrorOf,
 * which gives "0:0" for success and another pair for a refusal. Information, trailer copy,
 * decoding and caller-stated sizes are tested separately, and the refused loads must also leave
 * FileCount() at 0.
 */
#include "FF_BAY.h"

#include "Basic.h"
#include "Errors.h"
#include "ImageTestUtil.h"
#include "PeltaTestUtil.h"

using namespace pelta;
using namespace imgtest;

namespace {

class BayTest : public PeltaTest {
protected:
    // A BAY file of the given size: samples v, then (when it has one) the
    // trailer's first 12 bytes.
    std::string BayFileOf(int64_t size, const std::string& maker, uint8_t kind, uint8_t rate, uint8_t v = 90,
                          const char* mark = "BAY 2", const std::string& name = "a.bay") {
        std::string bytes(static_cast<size_t>(size), static_cast<char>(v));
        // 307200 is exactly 640 x 480 samples with nothing behind them, so no trailer is written
        // and the maker may be empty.
        if (size != 307200) {
            // The trailer takes the last 1024 bytes, right behind the samples: 512 * 144 = 73728
            // of 74752, or 512 * 384 = 196608 of 197632. Other sizes do not fit these offsets.
            const size_t t = size == 74752 ? 73728 : 196608;
            // The maker must have two characters and the mark five. Any other length would make
            // replace change the file size, by which the reader knows the file.
            bytes.replace(t, 2, maker);
            bytes[t + 2] = 'x';
            bytes.replace(t + 3, 5, mark);
            bytes[t + 8] = char(kind);
            bytes[t + 11] = char(rate);
            bytes[t + 12] = 'T';
        }
        return MakeFile(name, bytes);
    }
};

TEST_F(BayTest, FilesAreKnownBySizeAndTrailer) {
    const struct {
        const char* name;
        int64_t size;
        std::string maker;
        uint8_t kind, rate;
        int32_t w, h, bits;
        double fps;
        const char* codec;
    } cases[] = {
        {"640 x 480 without trailer", 307200, "", 0, 0, 640, 480, 24, 0.0, " (color)"},
        {"EK colour", 197632, "EK", 1, 2, 512, 384, 24, 500.0, "HRC (color)"},
        {"EK monochrome", 197632, "EK", 2, 2, 512, 384, 8, 500.0, "HR (monochrome)"},
        {"ML rate 7", 197632, "ML", 1, 7, 512, 384, 24, 2000.0, "HG (color)"},
        {"EK rate 4 has none", 74752, "EK", 1, 4, 512, 144, 24, 0.0, "HRC (color)"},
        {"RO rate 3", 74752, "RO", 2, 3, 512, 144, 8, 1000.0, "RO (monochrome)"},
        {"other maker", 197632, "ZZ", 1, 1, 512, 384, 24, 0.0, "ZZ (color)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = BayFileOf(c.size, c.maker, c.kind, c.rate);
        MediaInfo info;
        ASSERT_EQ(ErrorOf([&] { BayInfo(file, info); }), "0:0");
        EXPECT_EQ(info.width, c.w);
        EXPECT_EQ(info.height, c.h);
        EXPECT_EQ(info.bitsPerPixel, c.bits);
        EXPECT_EQ(info.fps, c.fps);
        EXPECT_EQ(info.frames, 1);
        EXPECT_EQ(info.videoCodec, c.codec);
        // Here -1 goes with files that load; the unknown sensor at the end of this test gives 0.
        EXPECT_EQ(info.videoReadable, -1);
        Qimg image;
        ASSERT_EQ(ErrorOf([&] { BayLoad(file, image); }), "0:0");
        EXPECT_EQ(image.bitsPerPixel, c.bits);
        // A uniform field stays uniform, borders included.
        EXPECT_EQ(Pixel(image, 0)[0], 90);
        EXPECT_EQ(Pixel(image, int64_t(c.w) * c.h - 1)[0], 90);
        if (c.bits == 8) {
            // The argument is a pixel position, not a palette entry: pixel 0 holds 90, and entry
            // 90 must be the grey of that level.
            EXPECT_EQ(PaletteColour(image, 0), (Bytes{90, 90, 90}));
        }
        EXPECT_EQ(FileCount(), 0);
    }
    // The files are all made before the loop starts, so each needs its own name; rows sharing one
    // would read the same file.
    const struct {
        const char* name;
        std::string file;
        const char* error;
    } bad[] = {
        {"one byte too many", MakeFile("b.bay", std::string(197633, 'a')), "7:2"},
        {"wrong mark", BayFileOf(197632, "EK", 1, 1, 90, "BAY 3", "c.bay"), "7:2"},
        {"unknown sensor", BayFileOf(197632, "EK", 3, 1, 90, "BAY 2", "d.bay"), "7:1"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        Qimg image;
        EXPECT_EQ(ErrorOf([&] { BayLoad(c.file, image); }), c.error);
        EXPECT_EQ(FileCount(), 0);
    }
    MediaInfo info;
    // An unknown sensor kind stops loading but not the information call, which succeeds and
    // reports 0 bytes per pixel.
    ASSERT_EQ(ErrorOf([&] { BayInfo(BayFileOf(197632, "EK", 3, 1), info); }), "0:0");
    EXPECT_EQ(info.bytesPerPixel, 0);
    EXPECT_EQ(info.videoReadable, 0);
}

TEST_F(BayTest, TrailerIsHandedOutOfTheLargerSizeOnly) {
    const std::string file = BayFileOf(197632, "EK", 1, 1);
    uint8_t buffer[2048] = {};
    int32_t count = -1;
    ASSERT_EQ(ErrorOf([&] { count = BayGetHdr(file, buffer, 100); }), "0:0");
    EXPECT_EQ(count, 100);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 8), "EKxBAY 2");
    // A request is cut to the 1024 bytes the trailer has, and the negative one below to 0.
    ASSERT_EQ(ErrorOf([&] { count = BayGetHdr(file, buffer, 5000); }), "0:0");
    EXPECT_EQ(count, 1024);
    EXPECT_EQ(buffer[12], 'T');
    ASSERT_EQ(ErrorOf([&] { count = BayGetHdr(file, buffer, -5); }), "0:0");
    EXPECT_EQ(count, 0);
    // Reset to tell a refusal from a count of 0: the refused call must leave it untouched.
    count = -1;
    EXPECT_EQ(ErrorOf([&] { count = BayGetHdr(BayFileOf(74752, "EK", 1, 1), buffer, 100); }), "7:2");
    EXPECT_EQ(count, -1);
}

TEST_F(BayTest, DecodingOfStatedLayouts) {
    // Cell order: bytes 1..8 of a 4 x 2 picture become rows 1 2 5 6 and 3 4 7 8.
    const Bytes cells = {1, 2, 3, 4, 5, 6, 7, 8};
    Bytes rows(8);
    FixCmpsData(cells.data(), rows.data(), 4, 2);
    EXPECT_EQ(rows, (Bytes{1, 2, 5, 6, 3, 4, 7, 8}));

    // Red 100 top-left, greens 50 and 70, blue 10: the top-left pixel.
    const Bytes samples = {100, 50, 70, 10};
    const Bytes before = samples;
    Qimg image;
    Make(image, 2, 2, 24, {});
    BayDecode(samples.data(), image.Data(), 2, 2, 2, 1);
    // Pixels are blue, green, red, and the two greens are averaged: (50 + 70) / 2 = 60.
    EXPECT_EQ(Pixel(image, 0), (Bytes{10, 60, 100}));
    EXPECT_EQ(samples, before);  // the samples are only read

    Qimg mono;
    Make(mono, 4, 2, 8, {});
    // With 0 as last argument the samples are taken in cell order, so the picture equals the rows
    // FixCmpsData gave. A 2 x 2 picture is the same in both orders and could not show this.
    BayDecode(cells.data(), mono.Data(), 4, 2, 4, 0);
    EXPECT_EQ(Pixels(mono), (Bytes{1, 2, 5, 6, 3, 4, 7, 8}));
}

TEST_F(BayTest, CustomSizesWriteEveryPixel) {
    for (int32_t type = 0; type <= 3; ++type)
        for (auto [w, h] : {std::pair{2, 2}, std::pair{6, 4}, std::pair{5, 3}, std::pair{3, 5}}) {
            for (int32_t order : {0, 1}) {
                SCOPED_TRACE(std::to_string(type) + " " + std::to_string(w) + "x" + std::to_string(h));
                // Three bytes more than w * h: spare bytes at the end are accepted.
                const std::string file = MakeFile("c.raw", std::string(size_t(w * h + 3), char(77)));
                Qimg image;
                ASSERT_EQ(ErrorOf([&] { BayLoadCustom(file, image, w, h, type, order); }), "0:0");
                EXPECT_EQ(image.bitsPerPixel, 24);
                // A uniform field gives its value in every byte, odd edges included.
                EXPECT_EQ(Pixels(image), Bytes(size_t(w * h * 3), 77));
            }
        }
    const struct {
        const char* name;
        int32_t w, h, type;
        const char* error;
    } bad[] = {
        {"below 2 x 2", 1, 5, 2, "7:2"},
        {"zero height", 4, 0, 2, "7:2"},
        {"file too short", 10, 10, 2, "7:2"},
        {"unknown pattern", 4, 4, 5, "7:1"},
        {"beyond a picture", 0x7FFFFFFF, 0x7FFFFFFF, 2, "5:5"},
    };
    // Twenty bytes cover 4 x 4 = 16, so only the pattern can fail there, while 10 x 10 needs 100.
    // The huge size must give 5:5 and not the too-short error, although the file is too short for
    // it as well.
    const std::string file = MakeFile("d.raw", std::string(20, char(1)));
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        Qimg image;
        EXPECT_EQ(ErrorOf([&] { BayLoadCustom(file, image, c.w, c.h, c.type, 1); }), c.error);
        EXPECT_EQ(FileCount(), 0);
    }
}

}  // namespace
