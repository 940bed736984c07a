// FLI and FLC files: an animation we write is decoded by ffmpeg to our frames
// and read back by us; hand-made files exercise every chunk type, the frame
// rate rules and the cases a reader must refuse.
#include "FF_FLC.h"

#include "ConForm.h"

#include "ImageTestUtil.h"
#include "PeltaTestUtil.h"

#include <filesystem>
#include <fstream>

using namespace pelta;
using namespace imgtest;

namespace {

// Low byte first; bits above the 16th are dropped, so codes such as 0xFFFF can be passed as plain
// ints.
Bytes Le16(int v) { return {uint8_t(v), uint8_t(v >> 8)}; }
Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The size field counts its own 6-byte header: a black chunk without data has size 6.
Bytes Chunk(int type, const Bytes& data) { return Cat({Le32(uint32_t(6 + data.size())), Le16(type), data}); }
// The size covers the 16-byte frame header and all sub-chunks, and the chunk count comes from the
// vector. Both are therefore right by construction, and the files with wrong sizes below are put
// together with Cat instead.
Bytes Frame(const std::vector<Bytes>& chunks) {
    Bytes body;
    for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
    return Cat({Le32(uint32_t(16 + body.size())), Le16(0xF1FA), Le16(int(chunks.size())), Bytes(8, 0), body});
}
// Builds a 128-byte header followed by the frames. The frame count in the header is frames.size(),
// so a file without frames says 0 unless the caller patches byte 6.
Bytes Flic(int width, int height, const std::vector<Bytes>& frames, uint32_t speed = 40, int magic = 0xAF12) {
    Bytes h(128, 0);
    // Overwrites bytes inside the fixed header and does not grow it, so a field must end within
    // the 128 bytes.
    auto put = [&](size_t at, const Bytes& b) { std::copy(b.begin(), b.end(), h.begin() + long(at)); };
    put(4, Le16(magic));
    put(6, Le16(int(frames.size())));
    put(8, Le16(width));
    put(10, Le16(height));
    put(12, Le16(8));
    put(16, Le32(speed));
    Bytes file = h;
    for (const Bytes& f : frames) file.insert(file.end(), f.begin(), f.end());
    // The total length is known only once the frames are appended. The temporary from Le32 lives
    // to the end of this statement, which is long enough for the copy.
    std::copy_n(Le32(uint32_t(file.size())).begin(), 4, file.begin());
    return file;
}
// A 256-colour palette chunk setting entry i to (i, 255 - i, 2i).
Bytes FullPalette() {
    // One packet that skips no entry; its count byte 0 stands for 256, which a byte cannot hold.
    Bytes d = Cat({Le16(1), {0, 0}});
    // The last component wraps at 256: entry 130 stores 4.
    for (int i = 0; i < 256; ++i) d.insert(d.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(2 * i)});
    return Chunk(4, d);
}

// Moves whole files between byte vectors and disk, and brings decoded frames into one 24-bit form,
// so that source images, ffmpeg output and our reader's output compare byte for byte.
class FlcTest : public PeltaTest {
protected:
    std::string Write(const std::string& name, const Bytes& bytes) {
        return MakeFile(name, std::string(bytes.begin(), bytes.end()));
    }
    // A file that cannot be opened gives an empty vector, so callers check the size before they
    // index.
    static Bytes ReadAll(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    // Frames 1..count of a file as 24-bit pixels (blue, green, red).
    std::string ReadFrames(const std::string& file, int32_t count, std::vector<Bytes>& frames) {
        MovieRec movie;
        std::string error = ErrorOf([&] { MviOpen(movie, file, kFmtFlic, nullptr, nullptr); });
        Qimg image;
        // Loads in order and stops at the first error; frames then holds only the pictures before
        // it.
        for (int32_t n = 1; n <= count && error == "0:0"; ++n) {
            error = ErrorOf([&] { MviImgLoad(movie, image, n, nullptr, 1); });
            Qimg copy, rgb;
            if (error == "0:0") {
                // The conversion works on a copy, so image stays the 8-bit picture that is handed
                // to the next load.
                ImgCopy(image, copy);
                ImgConvBpp(&copy, &rgb, 24);
                frames.push_back(Pixels(rgb));
            }
        }
        // Reached after a failure too; the error returned is the one from opening or loading.
        MviClose(movie);
        return error;
    }
};

// Ten frames of 64 x 40 at 25 frames per second: a moving block, a frame equal
// to the one before and a frame of noise (stored raw).
TEST_F(FlcTest, AnimationWeWriteDecodesWithFfmpegToOurFrames) {
    const int32_t w = 64, h = 40, count = 10;
    std::vector<Bytes> ours;
    const std::string file = Path("anim.flc");
    MovieRec movie;
    // 1000 / 25 = 40 milliseconds per frame, the speed expected in the header below.
    double fps = 25;
    ASSERT_EQ(ErrorOf([&] { MviCreate(movie, file, fps, 0, count); }), "0:0");
    uint32_t seed = 1;
    for (int32_t k = 0; k < count; ++k) {
        Qimg image;
        Make(image, w, h, 8, {});
        // The first component is i itself, so no two entries share a colour and a wrong index
        // shows up as a wrong 24-bit pixel.
        for (int i = 0; i < 256; ++i) SetPaletteEntry(image, i, uint8_t(i), uint8_t(3 * i), uint8_t(255 - i));
        uint8_t* p = image.Data();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // k counts from 0 but frames from 1: k = 4 is frame 5 and takes the block position
                // of k = 3.
                const int kk = k == 4 ? 3 : k;  // frame 5 repeats frame 4
                uint8_t v = uint8_t((x + y) / 4);
                // A 12 x 12 block moving 4 columns a frame; at k = 9 it covers columns 36 to 47,
                // still inside the 64.
                if (x >= 4 * kk && x < 4 * kk + 12 && y >= 10 && y < 22) v = 200;
                // The fixed seed and unsigned wrap-around give the same noise in every run. It
                // covers the block as well, leaving next to nothing for a coder to pack.
                if (k == 6) v = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
                p[y * w + x] = v;
            }
        Qimg copy, rgb;
        ImgCopy(image, copy);
        ImgConvBpp(&copy, &rgb, 24);
        ours.push_back(Pixels(rgb));
        ASSERT_EQ(ErrorOf([&] { MviImgSave(movie, image); }), "0:0");
    }
    // Closing can itself report an error, as the writer without frames shows in the last test, so
    // it is asserted before the file is read.
    ASSERT_EQ(ErrorOf([&] { MviClose(movie); }), "0:0");

    // The file: speed 40, ten frames, eleven frame chunks (the last the ring
    // frame); frame 1 a colour and a byte-run chunk, frame 5 an empty delta,
    // frame 7 raw, the others deltas.
    const Bytes f = ReadAll(file);
    ASSERT_GT(f.size(), 128u);
    EXPECT_EQ(f[16] | f[17] << 8, 40);
    EXPECT_EQ(f[6] | f[7] << 8, count);
    EXPECT_EQ(uint32_t(f[0] | f[1] << 8 | f[2] << 16 | f[3] << 24), f.size());
    std::vector<std::vector<int>> types;
    std::vector<Bytes> firstData;
    // Steps from frame chunk to frame chunk by their stated sizes. The bound makes sure a whole
    // 16-byte frame header is there before it is read.
    for (size_t at = 128; at + 16 <= f.size();) {
        const uint32_t size = f[at] | f[at + 1] << 8 | f[at + 2] << 16 | uint32_t(f[at + 3]) << 24;
        ASSERT_EQ(f[at + 4] | f[at + 5] << 8, 0xF1FA);
        std::vector<int> t;
        size_t c = at + 16;
        for (int i = 0; i < (f[at + 6] | f[at + 7] << 8); ++i) {
            t.push_back(f[c + 4] | f[c + 5] << 8);
            // One flat list over all sub-chunks. Frame 1 adds two entries and each later frame
            // one, so from frame 2 on the index equals the frame number.
            firstData.push_back(Bytes(f.begin() + long(c) + 6, f.begin() + long(c) + 10));
            c += f[c] | f[c + 1] << 8 | f[c + 2] << 16;
        }
        types.push_back(t);
        at += size;
    }
    // 4 is the palette, 15 the byte run, 12 the byte-oriented delta and 16 the raw copy. Frame 8
    // is a delta again although it follows noise, since its flat areas still pack.
    const std::vector<std::vector<int>> expected = {{4, 15}, {12}, {12}, {12}, {12}, {12}, {16}, {12}, {12}, {12}, {12}};
    EXPECT_EQ(types, expected);
    // Frame 5 is frame 4 again: a delta of no line (ffmpeg refuses a skip of
    // the whole height).
    EXPECT_EQ(firstData[5], (Bytes{0, 0, 0, 0}));

    // ffmpeg decodes every frame, the ring frame too, to our pixels.
    const std::string raw = Path("frames.rgb");
    // bgr24 has blue first, the same byte order as the frames kept in ours.
    ASSERT_EQ(RunTool({"ffmpeg", "-v", "error", "-y", "-i", file, "-f", "rawvideo", "-pix_fmt", "bgr24", raw}), 0);
    const Bytes decoded = ReadAll(raw);
    const size_t frameBytes = size_t(w * h * 3);
    // Eleven frames of 64 * 40 * 3 = 7680 bytes: the ten in the header and the ring frame.
    ASSERT_EQ(decoded.size(), frameBytes * (count + 1));
    for (int32_t k = 0; k < count; ++k)
        EXPECT_EQ(Bytes(decoded.begin() + long(k * frameBytes), decoded.begin() + long((k + 1) * frameBytes)), ours[k])
            << "frame " << k + 1;
    // The ring frame leads from the last picture back to the first, so it must decode to frame 1.
    EXPECT_EQ(Bytes(decoded.begin() + long(count * frameBytes), decoded.end()), ours[0]) << "ring frame";

    // And we read our file back the same.
    std::vector<Bytes> back;
    ASSERT_EQ(ReadFrames(file, count, back), "0:0");
    EXPECT_EQ(back, ours);
    MediaInfo info;
    ASSERT_EQ(ErrorOf([&] { FLCInfo(file, info); }), "0:0");
    EXPECT_EQ(info.frames, count);
    EXPECT_DOUBLE_EQ(info.fps, 25);
    EXPECT_EQ(info.videoCodec, "RLE + pixel difference from previous frame");
}

TEST_F(FlcTest, CodersPacketsAndTheirLimits) {
    // A line 7, 7, 9 and 27 bytes of 5: packets (2, 7), (-1, 9), (27, 5).
    const int64_t w = 30, h = 40;
    Bytes frame(size_t(w * h), 5);
    frame[0] = frame[1] = 7;
    frame[2] = 9;
    std::vector<uint8_t> out(size_t(w * h + 3 * w + 256));
    ASSERT_GT(FLCCmpsRLE_(frame.data(), w, h, out.data()), 0);
    // A line starts with its packet count, here 3. A positive count repeats the next byte and a
    // negative one announces literals: 7 twice, 0xFF = -1 for the single 9, then 5 for 27 columns,
    // 30 in all.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 7), (Bytes{3, 2, 7, 0xFF, 9, 27, 5}));
    // Noise saves nothing: the frame goes raw.
    Bytes noise(size_t(w * h));
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t(i * 2654435761u >> 13);
    // -1 is the coder's answer when coding does not pay, and tells the caller to store the frame
    // raw.
    EXPECT_EQ(FLCCmpsRLE_(noise.data(), w, h, out.data()), -1);
    // A delta line of more than 255 packets cannot be counted: raw as well,
    // although the frame is mostly unchanged.
    const int64_t wide = 1200;
    Bytes before(size_t(wide * 8), 1), after = before;
    // 1200 / 4 = 300 single changes with three equal pixels between them, while the packet count
    // of a line is one byte.
    for (int64_t x = 0; x < wide; x += 4) after[size_t(x)] = 2;
    std::vector<uint8_t> code(size_t(wide * 8 + 3 * wide + 256));
    EXPECT_EQ(FLICmpsDiff_(after.data(), before.data(), wide, 8, code.data()), -1);
    // The same change on 200 columns fits.
    const int64_t narrow = 200;
    Bytes b2(size_t(narrow * 40), 1), a2 = b2;
    for (int64_t x = 0; x < narrow; x += 4) a2[size_t(3 * narrow + x)] = 2;
    std::vector<uint8_t> code2(size_t(narrow * 40 + 3 * narrow + 256));
    ASSERT_GT(FLICmpsDiff_(a2.data(), b2.data(), narrow, 40, code2.data()), 0);
    EXPECT_EQ(Bytes(code2.begin(), code2.begin() + 5), (Bytes{3, 0, 1, 0, 50}));
    Bytes decoded = b2;
    // A delta is decoded in place over the previous frame. The length passed is that of the whole
    // buffer, so the counts in the code have to end the decoding.
    ASSERT_TRUE(FLCunCmps_(kFlcDeltaFli, code2.data(), int64_t(code2.size()), decoded.data(), narrow, 40));
    EXPECT_EQ(decoded, a2);
}

// Every chunk type, the frame rates and the reader's bounds, on hand-made files.
TEST_F(FlcTest, ReaderDecodesChunksAndRefusesWhatDoesNotFit) {
    const Bytes rows4x2 = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char* name;
        const char* file;
        Bytes bytes;
        int32_t n;  // frame loaded (in order from 1)
        // 7:2 stands for a broken file structure, 12:3 for chunk data that would leave the
        // palette, line or frame: skipping 250 entries and setting 10 would reach 260.
        std::string error;
        // Also called after a refusal when it is set; null where the error is all there is to
        // test.
        std::function<void(const Qimg&)> check;
    };
    const Case cases[] = {
        {"copy, then black", "a.flc", Flic(4, 2, {Frame({FullPalette(), Chunk(16, rows4x2)}), Frame({Chunk(13, {})})}),
         2, "0:0", [](const Qimg& i) { EXPECT_EQ(Pixels(i), Bytes(8, 0)); }},
        {"256-level palette", "a.flc", Flic(4, 2, {Frame({FullPalette(), Chunk(16, rows4x2)})}), 1, "0:0",
         [&](const Qimg& i) {
             EXPECT_EQ(Pixels(i), rows4x2);
             // Pixel 2 holds 3, and entry 3 is (3, 252, 6), which reads 6, 252, 3 with blue first.
             EXPECT_EQ(PaletteColour(i, 2), (Bytes{6, 252, 3}));
         }},
        {"palette packets (skip 10, count 5) and (skip 20, count 3)", "a.flc",
         Flic(1, 1, {Frame({Chunk(4, Cat({Le16(2), {10, 5}, Bytes(15, 9), {20, 3}, Bytes(9, 8)})), Chunk(16, {0})})}), 1,
         "0:0",
         [](const Qimg& i) {
             for (int e = 0; e < 256; ++e) {
                 // A skip counts from the end of the packet before: entries 10 to 14 are set, then
                 // 15 + 20 = 35 starts the second group.
                 const int want = e >= 10 && e <= 14 ? 9 : e >= 35 && e <= 37 ? 8 : 0;
                 EXPECT_EQ(i.palette[3 * e], want) << e;
             }
         }},
        {"64-level palette is multiplied by 4", "a.fli",
         Flic(1, 1, {Frame({Chunk(11, Cat({Le16(1), {0, 1}, {10, 20, 30}})), Chunk(16, {0})})}, 5, 0xAF11), 1, "0:0",
         [](const Qimg& i) { EXPECT_EQ(PaletteColour(i, 0), (Bytes{120, 80, 40})); }},
        {"byte run", "a.flc", Flic(4, 2, {Frame({Chunk(15, {2, 3, 7, 0xFF, 9, 1, 0xFC, 1, 2, 3, 4})})}), 1, "0:0",
         [](const Qimg& i) { EXPECT_EQ(Pixels(i), (Bytes{7, 7, 7, 9, 1, 2, 3, 4})); }},
        {"byte-oriented delta", "a.flc",
         Flic(4, 2, {Frame({Chunk(16, rows4x2)}), Frame({Chunk(12, Cat({Le16(1), Le16(1), {2, 1, 1, 40, 0, 0xFE, 50}}))})}),
         2, "0:0", [](const Qimg& i) { EXPECT_EQ(Pixels(i), (Bytes{1, 2, 3, 4, 5, 40, 50, 50})); }},
        {"word-oriented delta, skipping a line", "a.flc",
         Flic(4, 3, {Frame({Chunk(16, Bytes(12, 1))}),
                     Frame({Chunk(7, Cat({Le16(1), Le16(0xFFFF), Le16(0x8005), Le16(2), {0, 1, 5, 6, 0, 0xFF, 9, 8}}))})}),
         2, "0:0", [](const Qimg& i) { EXPECT_EQ(Pixels(i), (Bytes{1, 1, 1, 1, 5, 6, 9, 8, 1, 1, 1, 1})); }},
        {"palette skip and count beyond entry 255 refused", "a.flc",
         Flic(1, 1, {Frame({Chunk(4, Cat({Le16(1), {250, 10}, Bytes(30, 1)})), Chunk(16, {0})})}), 1, "12:3", nullptr},
        {"sub-chunk smaller than its header refused", "a.flc",
         Flic(1, 1, {Cat({Le32(16 + 6), Le16(0xF1FA), Le16(1), Bytes(8, 0), Le32(3), Le16(16)})}), 1, "7:2", nullptr},
        {"sub-chunk reaching past its frame refused", "a.flc",
         Flic(1, 1, {Cat({Le32(16 + 6), Le16(0xF1FA), Le16(1), Bytes(8, 0), Le32(600), Le16(16)})}), 1, "7:2", nullptr},
        {"frame chunk beyond the file refused", "a.flc",
         Cat({Flic(4, 2, {}), Le32(5000), Le16(0xF1FA), Le16(0)}), 0, "7:2", nullptr},
        {"a picture of 44975 x 44975 without a frame refused before it is allocated", "a.flc",
         Cat({Flic(44975, 44975, {}), Le32(5000), Le16(0xF1FA), Le16(0)}), 0, "7:2",
         [](const Qimg& i) { EXPECT_EQ(i.pixels.get(), nullptr); }},
        {"byte run past the line refused", "a.flc", Flic(4, 2, {Frame({Chunk(15, {1, 5, 7})})}), 1, "12:3", nullptr},
        {"delta below the frame refused", "a.flc",
         Flic(4, 2, {Frame({Chunk(12, Cat({Le16(2), Le16(1), {1, 0, 1, 9}}))})}), 1, "12:3", nullptr},
        {"delta run past the line refused", "a.flc",
         Flic(4, 2, {Frame({Chunk(12, Cat({Le16(0), Le16(1), {1, 3, 0xFE, 9}}))})}), 1, "12:3", nullptr},
        {"not a FLIC", "a.flc", Bytes(200, 0), 1, "7:2", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = c.bytes;
        // These files were built without frames, so their header says 0, and the reader would have
        // no frame to look for.
        if (c.n == 0) {  // a header that promises a frame
            bytes[6] = 1;
        }
        const std::string file = Write(c.file, bytes);
        MovieRec movie;
        Qimg image;
        std::string error = ErrorOf([&] { MviOpen(movie, file, K_AUTO, nullptr, nullptr); });
        // Tries at least frame 1 once opening succeeds, so a refusal may come from either call.
        // Earlier frames are loaded first because a delta needs the picture before it.
        for (int32_t n = 1; n <= std::max(c.n, 1) && error == "0:0"; ++n)
            error = ErrorOf([&] { MviImgLoad(movie, image, n, nullptr, 1); });
        MviClose(movie);
        EXPECT_EQ(error, c.error);
        // The picture of 44975 x 44975 uses this after its refusal to see that no pixels were
        // allocated.
        if (c.check) c.check(image);
        EXPECT_EQ(FileCount(), 0);
    }
}

TEST_F(FlcTest, FrameRatesAndRandomAccess) {
    struct Rate {
        const char* file;
        uint32_t speed;
        double fps;
    };
    // Flic writes the same FLC magic into all four files, so the ending of the name, in either
    // case, decides the unit. For .fli it is 1/70 second: 70 / 5 = 14, and 70 / 3 is rounded to
    // 23.3. For .flc it is a millisecond: 1000 / 5 = 200. Speed 0 gives rate 0 instead of a
    // division.
    const Rate rates[] = {{"a.fli", 5, 14.0}, {"a.FLI", 3, 23.3}, {"a.flc", 5, 200.0}, {"a.flc", 0, 0}};
    for (const Rate& r : rates) {
        SCOPED_TRACE(r.file);
        const std::string file = Write(r.file, Flic(1, 1, {Frame({Chunk(16, {1})})}, r.speed));
        MediaInfo info;
        ASSERT_EQ(ErrorOf([&] { FLCInfo(file, info); }), "0:0");
        EXPECT_NEAR(info.fps, r.fps, 1e-9);
    }
    // Eight frames, each a delta adding one to pixel 0: frame n holds n.
    std::vector<Bytes> frames = {Frame({Chunk(16, {1, 0})})};
    for (int n = 2; n <= 8; ++n) frames.push_back(Frame({Chunk(12, Cat({Le16(0), Le16(1), {1, 0, 1, uint8_t(n)}}))}));
    const std::string file = Write("count.flc", Flic(2, 1, frames));
    MovieRec movie;
    ASSERT_EQ(ErrorOf([&] { MviOpen(movie, file, K_AUTO, nullptr, nullptr); }), "0:0");
    Qimg image;
    // Jumps forward and back: 3 after 7 and 2 after 8 lie behind the frame just shown, where
    // deltas cannot simply be continued.
    for (int32_t n : {7, 3, 8, 2}) {
        ASSERT_EQ(ErrorOf([&] { MviImgLoad(movie, image, n, nullptr, 0); }), "0:0");
        EXPECT_EQ(image.Data()[0], n);
    }
    // One past the last frame is refused, and the movie stays usable for the call that follows.
    EXPECT_EQ(ErrorOf([&] { MviImgLoad(movie, image, 9, nullptr, 0); }), "12:7");
    MviImgSetPos(movie, 5);
    EXPECT_EQ(*movie.currentFrame, 5);
    MviClose(movie);

    // A writer that got no frame writes no file.
    double fps = 10;
    const std::string none = Path("none.flc");
    ASSERT_EQ(ErrorOf([&] { MviCreate(movie, none, fps, 0, 0); }), "0:0");
    // Creating succeeds even with no frame announced; the missing frames are reported only on
    // closing.
    EXPECT_EQ(ErrorOf([&] { MviClose(movie); }), "14:1");
    EXPECT_FALSE(std::filesystem::exists(none));
}

}  // namespace
