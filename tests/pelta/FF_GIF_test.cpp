// The GIF reader: animations ImageMagick makes read frame by frame to what
// "convert -coalesce" gives, and hand-made files for the cases a reader must
// bound (code sizes, frames beyond the screen, frame counts) and the rules of
// composition (interlace, transparency, disposal, extensions).
#include "FF_GIF.h"

#include "ConForm.h"
#include "SndBasic.h"

#include "ImageTestUtil.h"
#include "PeltaTestUtil.h"

#include <filesystem>
#include <fstream>

using namespace pelta;
using namespace imgtest;

namespace {

// The still dispatch test and the own-table test run this program while they test and fail where
// it is not installed; the coalescing test does not call it, as its pictures lie ready in
// PELTA_IM_INPUT_DIR.
const char* kConvert = "convert-im6.q16";

// A GIF put together byte by byte.
struct GifFrame {
    // The tests fill this struct by position, as in {0, 0, 8, 8, rows8, 0, -1, 0, {}, true}, so a
    // field put in between can change what those lists mean without a compile error. New fields
    // belong at the end. The rectangle is written as given and may lie partly or wholly beyond the
    // screen.
    int left = 0, top = 0, width = 0, height = 0;
    Bytes pixels;          // indices, rows in file order
    // Lands in bits 2 to 4 of the control extension's flags, so values from 0 to 7 fit.
    int disposal = 0;
    // A negative value clears the transparency flag and writes index 0 as a filler; from 0 on the
    // flag is set, so index 0 can be the transparent one too.
    int transparent = -1;
    // In hundredths of a second, the unit of the GIF format: 10 plays at 10 frames a second.
    int delay = 0;
    Bytes localTable = {};  // red, green, blue
    bool interlaced = false;
    // Pixels are cut to this many bits, so 8 keeps any index whole. The refusal case sets 12,
    // where the first codes would already need 13 bits.
    int codeSize = 8;  // LZW minimum code size
    // False leaves out the whole control extension, and with it disposal, transparent and delay,
    // whatever they hold.
    bool control = true;
};

// LZW data that never grows its code: a clear code before the table would.
Bytes Lzw(int m, const Bytes& pixels) {
    // The minimum code size goes in front of the data blocks, not into them, so it is written
    // straight to the output while the codes gather in a buffer of their own.
    Bytes out = {uint8_t(m)};
    Bytes codes;
    uint32_t bits = 0;
    int held = 0;
    // Codes are one bit wider than the indices to make room for the two special ones: with m = 8
    // they have 9 bits, 256 clears the table and 257 ends the data.
    const int size = m + 1, clear = 1 << m;
    // Packs codes from the lowest bit up. With 9-bit codes the clear code 256 gives the byte 0x00
    // and leaves one set bit, which becomes bit 0 of the next byte. At most 7 bits wait between
    // calls, so 32 bits are enough even for 13-bit codes.
    auto put = [&](int code) {
        bits |= uint32_t(code) << held;
        held += size;
        while (held >= 8) codes.push_back(uint8_t(bits)), bits >>= 8, held -= 8;
    };
    int sinceClear = 0;
    put(clear);
    for (uint8_t p : pixels) {
        // A decoder adds a table entry for each code after the first one behind a clear. With m =
        // 8, 254 codes fill entries 258 to 510; one more would fill 511 and widen the next code to
        // 10 bits, which this writer never produces. Clearing here keeps both sides at 9 bits.
        if (sinceClear == clear - 2) put(clear), sinceClear = 0;
        // The mask keeps an index from being taken for the clear or end code when the code size is
        // small.
        put(p & (clear - 1));
        ++sinceClear;
    }
    put(clear + 1);
    // The last bits go out as a byte padded with zeros at the top; without it the end of the data,
    // the end code included, would be lost.
    if (held > 0) codes.push_back(uint8_t(bits));
    // A data block states its length in one byte, so 600 bytes become blocks of 255, 255 and 90.
    // The zero length behind the loop is what tells a reader that the data are over.
    for (size_t i = 0; i < codes.size(); i += 255) {
        const size_t n = std::min<size_t>(255, codes.size() - i);
        out.push_back(uint8_t(n));
        out.insert(out.end(), codes.begin() + long(i), codes.begin() + long(i + n));
    }
    out.push_back(0);
    return out;
}

// Low byte first, as GIF stores its numbers: 300 becomes 44, 1. Higher bits than the sixteenth are
// dropped.
Bytes Le16(int v) { return {uint8_t(v), uint8_t(v >> 8)}; }

// Writes the parts in the order a reader meets them: signature, screen size, global table, the
// extra bytes, then control extension, descriptor, local table and data per frame, and the
// trailer. Nothing is checked, so a caller can describe frames that do not fit the screen, and
// must itself supply width x height pixels where a whole frame is wanted.
Bytes MakeGif(int width, int height, const Bytes& globalTable, const std::vector<GifFrame>& frames,
              const Bytes& extra = {}) {
    Bytes g = {'G', 'I', 'F', '8', '9', 'a'};
    auto add = [&](const Bytes& b) { g.insert(g.end(), b.begin(), b.end()); };
    add(Le16(width));
    add(Le16(height));
    // Bit 7 announces the table and the low three bits give its size as 2^(7 + 1) = 256 entries.
    // The two zeros that follow are the background index and the pixel aspect ratio.
    g.push_back(globalTable.empty() ? 0 : uint8_t(0x80 | 7));
    g.push_back(0);
    g.push_back(0);
    if (!globalTable.empty()) {
        Bytes t = globalTable;
        // The flags promise 256 entries, so the table must fill 768 bytes; a shorter one is padded
        // with black, since a reader would otherwise take the following blocks for colours.
        t.resize(768);
        add(t);
    }
    add(extra);
    for (const GifFrame& f : frames) {
        // Disposal 2 with transparent index 5 gives the flags 2 << 2 | 1 = 9 and the index byte 5.
        // The extension must stand before the frame it applies to.
        if (f.control)
            add({0x21, 0xF9, 4, uint8_t(f.disposal << 2 | (f.transparent >= 0)), uint8_t(f.delay), uint8_t(f.delay >> 8),
                 uint8_t(f.transparent >= 0 ? f.transparent : 0), 0});
        g.push_back(0x2C);
        add(Le16(f.left));
        add(Le16(f.top));
        add(Le16(f.width));
        add(Le16(f.height));
        // The interlace bit is set but the rows are not reordered: pixels must already come in
        // pass order, which lets a test choose what each stored row holds.
        g.push_back(uint8_t((f.localTable.empty() ? 0 : 0x80 | 7) | (f.interlaced ? 0x40 : 0)));
        if (!f.localTable.empty()) {
            Bytes t = f.localTable;
            t.resize(768);
            add(t);
        }
        add(Lzw(f.codeSize, f.pixels));
    }
    g.push_back(0x3B);
    return g;
}

// Grey table: entry i is (i, i, i).
Bytes GreyTable() {
    // With entry i equal to grey i, a pixel's colour tells its index, and padding is not needed.
    Bytes t;
    for (int i = 0; i < 256; ++i) t.insert(t.end(), {uint8_t(i), uint8_t(i), uint8_t(i)});
    return t;
}

class GifTest : public PeltaTest {
protected:
    // The string is built from a range, so zero bytes inside the file do not cut it short.
    std::string Write(const std::string& name, const Bytes& bytes) {
        return MakeFile(name, std::string(bytes.begin(), bytes.end()));
    }

    // Frame n (from 1) and its alpha through the movie dispatch.
    std::string LoadFrame(const std::string& file, int32_t n, Qimg& image, Qimg& alpha) {
        // Returns the first error, with "0:0" standing for none. A failed open skips the load, so
        // its error is not replaced by a later one, and the movie is closed on both paths, which
        // the file count checks rely on.
        MovieRec movie;
        std::string error = ErrorOf([&] { MviOpen(movie, file, kFmtGif, nullptr, nullptr); });
        if (error == "0:0") error = ErrorOf([&] { MviImgLoad(movie, image, n, &alpha, 0); });
        MviClose(movie);
        return error;
    }

    std::string Gif(const std::vector<std::string>& args, const std::string& name) {
        std::vector<std::string> all = {kConvert};
        all.insert(all.end(), args.begin(), args.end());
        all.push_back(Path(name));
        // A failing tool is recorded as a test failure, but the path is still returned and the
        // caller runs on.
        EXPECT_EQ(RunTool(all), 0);
        return Path(name);
    }
};

// Pixels ImageMagick's coalescing leaves transparent (a disposal to the
// background clears them) are not compared: we keep the background index there.
// The animations and ImageMagick's frames of them are made when the tests are
// built (ImInputs.txt, "gif-" and the case's file).
TEST_F(GifTest, AnimationsOfImageMagickReadToItsCoalescedFrames) {
    struct Case {
        const char* name;
        const char* file;  // in PELTA_IM_INPUT_DIR, without "gif-" and ".gif"
        int32_t frames;
        // The rate is the frame count over the summed delays: 10, 10 and 20 hundredths make 3 /
        // 0.4 = 7.5.
        double fps;
    };
    const Case cases[] = {
        {"still", "still", 1, 0},
        {"still, interlaced", "interlaced", 1, 0},
        {"disposal 2, local tables, delays 10, 10 and 20", "disposal2", 3, 7.5},
        {"disposal 3", "disposal3", 4, 0},
        {"transparency over earlier frames", "transparent", 3, 0},
        {"optimised by ImageMagick", "optimised", 3, 0},
        {"optimised and interlaced", "optimised-interlaced", 3, 0},
        {"full frames of their own colour tables", "own-tables", 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string made = std::string(PELTA_IM_INPUT_DIR) + "/gif-" + c.file;
        const std::string file = made + ".gif";
        ASSERT_TRUE(std::filesystem::is_regular_file(file)) << file;
        MediaInfo info;
        // The last argument asks for the full scan; with 0 the count stays at 1, as the scan test
        // shows.
        ASSERT_EQ(ErrorOf([&] { GIFInfo(file, info, 1); }), "0:0");
        EXPECT_EQ(info.frames, c.frames);
        EXPECT_DOUBLE_EQ(info.fps, c.fps);
        MovieRec movie;
        ASSERT_EQ(ErrorOf([&] { MviOpen(movie, file, kFmtGif, nullptr, nullptr); }), "0:0");
        EXPECT_EQ(MviFrameCount(movie), c.frames);
        Qimg image, alpha;  // the screen, kept from frame to frame
        for (int32_t n = 1; n <= c.frames; ++n) {
            SCOPED_TRACE(n);
            Qimg rgb, copy, theirs, theirAlpha;
            // Frame number 0 reads the next frame. Image and alpha must be the same objects
            // throughout the loop, because a frame that covers part of the screen is drawn over
            // what they still hold.
            ASSERT_EQ(ErrorOf([&] { MviImgLoad(movie, image, 0, &alpha, 0); }), "0:0");
            // The conversion to 24 bits works on a copy, so the indexed screen stays untouched for
            // the next frame.
            ImgCopy(image, copy);
            ImgConvBpp(&copy, &rgb, 24);
            // Reference frames are numbered from 0 and movie frames from 1.
            ASSERT_TRUE(ReadPpm(made + "-im-" + std::to_string(n - 1) + ".ppm", theirs));
            ASSERT_TRUE(ReadPpm(made + "-alpha-" + std::to_string(n - 1) + ".ppm", theirAlpha));
            ASSERT_EQ(rgb.width, theirs.width);
            ASSERT_EQ(rgb.height, theirs.height);
            int64_t differ = 0;
            for (int64_t i = 0; i < int64_t(rgb.width) * rgb.height; ++i)
                if (theirAlpha.Data()[3 * i] == 255 && std::memcmp(rgb.Data() + 3 * i, theirs.Data() + 3 * i, 3) != 0)
                    ++differ;
            EXPECT_EQ(differ, 0);
        }
        MviClose(movie);
    }
}

TEST_F(GifTest, StillDispatchReadsTheFirstFrameWithItsMask) {
    // Two frames of 20 x 10, the second the negative of the first, which makes frame 3 the first
    // one out of range and gives a mask of 200 opaque pixels.
    const std::string file = Gif({"rose:", "-crop", "20x10+0+0", "+repage", "(", "+clone", "-negate", ")"}, "two.gif");
    Qimg image, alpha;
    ASSERT_EQ(ErrorOf([&] { ImgLoad(file, image, K_AUTO, &alpha); }), "0:0");
    EXPECT_EQ(image.width, 20);
    EXPECT_EQ(image.bitsPerPixel, 8);
    EXPECT_EQ(Pixels(alpha), Bytes(200, 255));
    EXPECT_EQ(ErrorOf([&] { ImgSave(Path("out.gif"), image, kFmtGif); }), "7:2");
    // Movies of GIF take no pictures and give no sound.
    MovieRec movie;
    ASSERT_EQ(ErrorOf([&] { MviOpen(movie, file, K_AUTO, nullptr, nullptr); }), "0:0");
    EXPECT_EQ(ErrorOf([&] { MviImgSave(movie, image); }), "12:1");
    SndRec sound;
    // A count other than 0 beforehand shows that the call itself sets it to 0.
    sound.frames = 5;
    MviSndLoad(movie, sound, 0, 100, 0);
    EXPECT_EQ(sound.frames, 0);
    EXPECT_EQ(ErrorOf([&] { MviImgLoad(movie, image, 3, nullptr, 0); }), "12:7");
    MviClose(movie);
}

// Hand-made files: the composition rules and the bounds.
TEST_F(GifTest, FramesAreComposedAndBounded) {
    const Bytes grey = GreyTable();
    Bytes rows8;  // an 8 x 8 frame whose decoded row r holds r
    for (int r = 0; r < 8; ++r) rows8.insert(rows8.end(), 8, uint8_t(r));
    // Pixel (x, y) of this 16 x 8 frame holds y * 16 + x, so a reader that confuses the frame's
    // row length with the screen's puts visibly wrong values in the second row.
    Bytes big(16 * 8);
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i);
    struct Case {
        const char* name;
        int width, height;
        Bytes global;
        std::vector<GifFrame> frames;
        int32_t n;  // the frame loaded
        std::string error;
        std::function<void(const Qimg&, const Qimg&)> check;
    };
    // In the disposal case the 7s of frame 2 are cleared to 255 before frame 3 is drawn, so
    // loading frame 3 shows 255 in columns 1 and 2 and no 7. The load starts at frame n with empty
    // images, so the reader has to compose the earlier frames itself.
    const Case cases[] = {
        {"interlaced rows land in rows 0, 4, 2, 6, 1, 3, 5 and 7", 8, 8, grey,
         {{0, 0, 8, 8, rows8, 0, -1, 0, {}, true}}, 1, "0:0",
         [](const Qimg& i, const Qimg&) {
             // This is the inverse of the order in the case's name: the sixth stored row, number
             // 5, lands in screen row 3, so entry 3 is 5.
             const int decodedRowOf[8] = {0, 4, 2, 5, 1, 6, 3, 7};
             for (int y = 0; y < 8; ++y) EXPECT_EQ(i.Data()[y * 8], decodedRowOf[y]) << y;
         }},
        {"transparent index 5 keeps the screen; the mask is 0 where the screen holds 5", 4, 2, grey,
         {{0, 0, 4, 2, {5, 1, 2, 5, 3, 5, 4, 5}}, {1, 0, 3, 2, {5, 9, 5, 9, 5, 9}, 0, 5}}, 2, "0:0",
         [](const Qimg& i, const Qimg& a) {
             // Frame 2 covers columns 1 to 3. Its top row 5, 9, 5 keeps the 1, writes 9 and keeps
             // the 5; its bottom row 9, 5, 9 writes, keeps the 4 and writes. The mask follows the
             // finished screen, so the two 5s that frame 1 drew count as transparent as well.
             EXPECT_EQ(Pixels(i), (Bytes{5, 1, 9, 5, 3, 9, 4, 9}));
             EXPECT_EQ(Pixels(a), (Bytes{0, 255, 255, 0, 255, 255, 255, 255}));
         }},
        {"disposal 2 without a global table fills with index 255", 4, 2, {},
         {{0, 0, 4, 2, Bytes(8, 1), 0, -1, 0, grey}, {1, 0, 2, 1, {7, 7}, 2, -1, 0, grey}, {3, 1, 1, 1, {3}, 0, -1, 0, grey}},
         3, "0:0", [](const Qimg& i, const Qimg&) { EXPECT_EQ(Pixels(i), (Bytes{1, 255, 255, 1, 1, 1, 1, 3})); }},
        {"a frame larger than the screen is clipped", 8, 4, grey, {{0, 0, 16, 8, big}}, 1, "0:0",
         [](const Qimg& i, const Qimg&) {
             EXPECT_EQ(i.width, 8);
             for (int y = 0; y < 4; ++y)
                 for (int x = 0; x < 8; ++x) EXPECT_EQ(i.Data()[y * 8 + x], uint8_t(y * 16 + x));
         }},
        {"a frame beyond the screen leaves it", 8, 4, grey, {{0, 0, 8, 4, Bytes(32, 6)}, {20, 9, 16, 8, big}}, 2, "0:0",
         [](const Qimg& i, const Qimg&) { EXPECT_EQ(Pixels(i), Bytes(32, 6)); }},
        {"a frame reaching past the right and bottom edges", 8, 4, grey,
         {{0, 0, 8, 4, Bytes(32, 6)}, {6, 2, 16, 8, big}}, 2, "0:0",
         [](const Qimg& i, const Qimg&) {
             // The frame starts at (6, 2), so that pixel is its index 0, and (7, 3) is one right
             // and one down: 1 * 16 + 1 = 17. Row 1 lies above the frame and keeps the 6.
             EXPECT_EQ(Pixel(i, 2 * 8 + 6), Bytes{0});
             EXPECT_EQ(Pixel(i, 3 * 8 + 7), Bytes{17});
             EXPECT_EQ(Pixel(i, 1 * 8 + 7), Bytes{6});
         }},
        {"LZW code size 12 is refused", 4, 2, grey, {{0, 0, 4, 2, Bytes(8, 1), 0, -1, 0, {}, false, 12}}, 1, "7:3",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = Write("made.gif", MakeGif(c.width, c.height, c.global, c.frames));
        Qimg image, alpha;
        EXPECT_EQ(LoadFrame(file, c.n, image, alpha), c.error);
        if (c.check) c.check(image, alpha);
        // Holds for the refused file too: an error while loading must not leave it open.
        EXPECT_EQ(FileCount(), 0);
    }
}

// A still whose own colour table fills every entry but the transparent one,
// over a global table with a background entry: each opaque pixel has its
// colour and each transparent pixel is transparent, as ImageMagick reads it.
TEST_F(GifTest, AStillWithItsOwnTableAndATransparentEntryDecodesExactly) {
    const int width = 32, height = 16, transparent = 200;
    Bytes local;
    // The factor 37 is odd, so the products modulo 256 give 256 different reds; no two entries
    // share a colour and a wrong index cannot go unnoticed.
    for (int i = 0; i < 256; ++i) local.insert(local.end(), {uint8_t(i * 37), uint8_t(255 - i), uint8_t(i * 7 + 11)});
    Bytes pixels(size_t(width * height));
    // The first 256 pixels run once through the indices, 200 included. After them each pixel whose
    // number divides by 3 is transparent: 258 gets 200, while 259 gets 259 % 256 = 3.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i >= 256 && i % 3 == 0 ? transparent : i % 256);
    GifFrame still{0, 0, width, height, pixels, 0, transparent, 0, local};
    const std::string file = Write("still.gif", MakeGif(width, height, GreyTable(), {still}));
    const std::string rgba = Path("still.rgba");
    ASSERT_EQ(RunTool({kConvert, file, "-depth", "8", "rgba:" + rgba}), 0);
    std::ifstream in(rgba, std::ios::binary);
    const Bytes theirs((std::istreambuf_iterator<char>(in)), {});
    // Four bytes a pixel; the loop below indexes by this size, so a short file has to end the test
    // here.
    ASSERT_EQ(theirs.size(), pixels.size() * 4);
    Qimg image, alpha;
    ASSERT_EQ(LoadFrame(file, 1, image, alpha), "0:0");
    int64_t colours = 0, masks = 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
        const uint8_t* t = &theirs[4 * i];
        const Bytes bgr = PaletteColour(image, int64_t(i));
        // The reader's colours come as blue, green, red and the tool's as red, green, blue, hence
        // the reversed order. Colours under transparent pixels are not compared, but the mask is
        // compared everywhere.
        if (t[3] == 255) colours += bgr != Bytes{t[2], t[1], t[0]};
        masks += alpha.Data()[i] != t[3];
    }
    EXPECT_EQ(colours, 0);
    EXPECT_EQ(masks, 0);
}

TEST_F(GifTest, ScanCountsFramesAndRatesThroughExtensions) {
    // A loop-count application extension, a comment and a control extension
    // with delay 10 before the first frame.
    const Bytes extra = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0,
                         0x21, 0xFE, 2, 'h', 'i', 0};
    GifFrame f{0, 0, 2, 2, {1, 2, 3, 4}};
    f.delay = 10;
    const std::string file = Write("ext.gif", MakeGif(2, 2, GreyTable(), {f, f, f}, extra));
    MediaInfo quick, full;
    ASSERT_EQ(ErrorOf([&] { GIFInfo(file, quick, 0); }), "0:0");
    // The quick scan reports one frame, yet already has the rate from the delay of the first
    // control extension.
    EXPECT_EQ(quick.frames, 1);
    EXPECT_DOUBLE_EQ(quick.fps, 10);
    ASSERT_EQ(ErrorOf([&] { GIFInfo(file, full, 1); }), "0:0");
    EXPECT_EQ(full.frames, 3);
    EXPECT_DOUBLE_EQ(full.fps, 10);
    EXPECT_EQ(full.videoCodec, "Variable-Length-Code LZW (Lempel-Ziv & Welch)");
    Qimg image, alpha;
    ASSERT_EQ(LoadFrame(file, 3, image, alpha), "0:0");
    EXPECT_EQ(Pixels(image), (Bytes{1, 2, 3, 4}));

    // More frames than the positions can hold: the first 65536 make the movie.
    GifFrame tiny{0, 0, 1, 1, {7}};
    // Without the control extension a frame is eight bytes shorter, which counts with 65537 of
    // them.
    tiny.control = false;
    const std::string many = Write("many.gif", MakeGif(1, 1, GreyTable(), std::vector<GifFrame>(65537, tiny)));
    ASSERT_EQ(ErrorOf([&] { GIFInfo(many, full, 1); }), "0:0");
    EXPECT_EQ(full.frames, 65536);
    // The last frame that counts can be loaded and the one behind it is refused, so the count and
    // the loader agree on the limit.
    ASSERT_EQ(LoadFrame(many, 65536, image, alpha), "0:0");
    EXPECT_EQ(Pixels(image), Bytes{7});
    EXPECT_EQ(LoadFrame(many, 65537, image, alpha), "12:7");
}

}  // namespace
