// HAV movie files: frame sequences with palettes and sound written and read
// back equal, random access through key frames, the stored layout, and the
// reader's bounds on damaged files.
#include "FF_HAV.h"

#include "ConForm.h"
#include "FF_PNM.h"
#include "HavCodec.h"
#include "ImageTestUtil.h"
#include "PeltaTestUtil.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

namespace pelta {
namespace {

// Frame f of a synthetic movie: a moving block over a gradient with some noise;
// 8-bit frames change their palette at frames 1 and 10.
void MakeFrame(Qimg& image, int32_t width, int32_t height, int32_t bpp, int32_t f) {
    // Pixel rows follow each other without padding, as the index (y * width + x) * a + b below
    // shows.
    _imgalloc_(image, width, height, bpp, __LINE__, "test.frame");
    // The frame number is the seed, so a test can build the same frame again to compare with what
    // it reads back, instead of keeping what it wrote.
    std::mt19937 rng(static_cast<uint32_t>(f));
    const int32_t a = image.bytesPerPixel;
    uint8_t* d = image.Data();
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            for (int32_t b = 0; b < a; ++b) {
                // A block of 12 x 9 that moves three columns right and one row down per frame and
                // wraps: at width 64, frame 30 has it at column 90 % 64 = 26. Near the right or
                // bottom edge it is cut off rather than continued on the other side.
                bool block = x >= f * 3 % width && x < f * 3 % width + 12 && y >= f % height && y < f % height + 9;
                uint8_t v = block ? uint8_t(200 + b) : uint8_t((x + y * 2) / 3 + b * 40);
                // About one pixel in 29 becomes noise, at places that shift with f. The generator
                // is drawn from in loop order, so a changed loop order changes the picture, though
                // both sides of a comparison still agree.
                if ((x * 7 + y * 13 + f) % 29 == 0) v = uint8_t(rng());
                d[(int64_t(y) * width + x) * a + b] = v;
            }
    if (bpp == 8)
        for (int i = 0; i < kPaletteBytes; ++i) image.palette[i] = uint8_t(i * (f >= 10 ? 3 : 1));
}

void MakeSound(SndRec& sound, int32_t first, int32_t frames, int32_t channels, int32_t bits) {
    // Silence sets up the format and the buffer; the loop then overwrites its bytes.
    SndMakeSilence(sound, frames, 22050, channels, bits);
    // The value depends on the byte's place in the whole sound, so chunks made one by one equal
    // slices of a longer sound. With four bytes a frame, byte 0 of a chunk with first = 1000 is
    // 4000 * 31 / 7 = 17714, cut to 50, the same as byte 4000 of a sound made from 0.
    for (int64_t i = 0; i < int64_t(frames) * sound.format.blockAlign; ++i)
        sound.samples.get()[i] = uint8_t((first * sound.format.blockAlign + i) * 31 / 7);
}

// Codec and key-frame rate are settings of the library, not of a file, and outlive a test.
// WriteMovie changes them, so TearDown sets fixed values again and the tests do not depend on
// their order.
class HavTest : public PeltaTest {
protected:
    void TearDown() override {
        HAVCodec(kHavFast);
        HAVKeyFrameRate(25);
        PeltaTest::TearDown();
    }
    // Writes frames 1..frames of MakeFrame; after(f) runs behind frame f.
    template <class After>
    static std::string WriteMovie(const std::string& file, int32_t codec, int32_t k, int32_t frames, int32_t width,
                                  int32_t height, int32_t bpp, After&& after) {
        // Both settings are made before HAVCreate, so the new file is written under them.
        HAVCodec(codec);
        HAVKeyFrameRate(k);
        // Gives "none" or the text of the error. Closing happens inside the guarded call too, so
        // an error while the file is finished is not missed.
        return CatchAtExport([&] {
            HavFile w;
            Qimg image;
            HAVCreate(w, file, 25.0);
            for (int32_t f = 1; f <= frames; ++f) {
                MakeFrame(image, width, height, bpp, f);
                HAVImgSave(w, image);
                // Runs between two frames, which lets a test place sound chunks among the
                // pictures.
                after(w, f);
            }
            HAVClose(w);
        });
    }
};

// The sizes are compared first, and && stops there when they differ, so memcmp does not run over
// the end of the smaller picture. Palettes are left out; tests on 8-bit frames compare them on
// their own.
bool SameImage(const Qimg& a, const Qimg& b) {
    return a.width == b.width && a.height == b.height && a.bitsPerPixel == b.bitsPerPixel &&
           std::memcmp(a.Data(), b.Data(), size_t(a.size)) == 0;
}

struct RoundTrip {
    int32_t codec, keyFrames, bpp, width, height, frames;
};
// The 8-bit rows have at least 12 frames, so they include the palette change at frame 10. The rows
// with rate 25 have 27 or 30, so they pass the second key frame, number 26.
const RoundTrip kRoundTrips[] = {
    {kHavFast, 25, 8, 64, 40, 30},  {kHavBest, 25, 8, 64, 40, 30},  {kHavFast, 0, 24, 50, 30, 12},
    {kHavBest, 0, 24, 50, 30, 12},  {kHavFast, 1, 24, 40, 20, 6},   {kHavBest, 1, 8, 40, 20, 12},
    {kHavBest, 25, 24, 200, 120, 27}, {kHavFast, 25, 16, 60, 30, 27},
};

TEST_F(HavTest, FramesPalettesAndSoundRoundTrip) {
    for (const RoundTrip& t : kRoundTrips) {
        SCOPED_TRACE(::testing::Message() << "codec " << t.codec << " k " << t.keyFrames << " bpp " << t.bpp);
        const std::string file = Path("movie.hav");
        ASSERT_EQ(WriteMovie(file, t.codec, t.keyFrames, t.frames, t.width, t.height, t.bpp,
                             [](HavFile& w, int32_t f) {
                                 // Sound follows the first three frames in chunks of 1000, 1000
                                 // and 500 sample frames, which makes the 2500 the header must
                                 // state.
                                 if (f > 3) return;
                                 SndRec s;
                                 MakeSound(s, (f - 1) * 1000, f == 3 ? 500 : 1000, 2, 16);
                                 HAVSndSave(w, s);
                             }),
                  "none");
        HavFile r;
        ASSERT_EQ(CatchAtExport([&] { HAVOpen(r, file); }), "none");
        EXPECT_EQ(r.header.frames, t.frames);
        EXPECT_EQ(r.header.sampleFrames, 2500);
        Qimg got, want;
        for (int32_t f = 1; f <= t.frames; ++f) {
            // Frame 0 means the next one. The picture is kept from call to call, since a frame
            // between key frames is stored as a change to the one before.
            ASSERT_EQ(CatchAtExport([&] { HAVImgLoad(r, got, 0, 1); }), "none") << f;
            MakeFrame(want, t.width, t.height, t.bpp, f);
            ASSERT_TRUE(SameImage(got, want)) << "frame " << f;
            if (t.bpp == 8) EXPECT_EQ(std::memcmp(got.palette, want.palette, kPaletteBytes), 0) << f;
        }
        // Random access from the key frame, palette found in an earlier frame.
        for (int32_t f : {t.frames - 1, 2, t.frames}) {
            // A new image holds neither the previous frame nor a palette, so the reader has to
            // find both in the file.
            Qimg fresh;
            ASSERT_EQ(CatchAtExport([&] { HAVImgLoad(r, fresh, f, 0); }), "none");
            MakeFrame(want, t.width, t.height, t.bpp, f);
            EXPECT_TRUE(SameImage(fresh, want)) << "frame " << f;
            if (t.bpp == 8) EXPECT_EQ(std::memcmp(fresh.palette, want.palette, kPaletteBytes), 0) << f;
        }
        // Sound: whole, across chunks, and the cut end.
        SndRec all, want2, tail;
        ASSERT_EQ(CatchAtExport([&] { HAVSndLoad(r, all, 0, 2500, 0); }), "none");
        MakeSound(want2, 0, 2500, 2, 16);
        ASSERT_EQ(all.frames, 2500);
        EXPECT_EQ(std::memcmp(all.samples.get(), want2.samples.get(), 2500 * 4), 0);
        // Starts in the middle of the second chunk and runs through the third, so the pieces must
        // be joined at 2000 without a gap.
        ASSERT_EQ(CatchAtExport([&] { HAVSndLoad(r, all, 1500, 1000, 0); }), "none");
        EXPECT_EQ(std::memcmp(all.samples.get(), want2.samples.get() + 1500 * 4, 1000 * 4), 0);
        EXPECT_EQ(CatchAtExport([&] { HAVSndLoad(r, tail, 2200, 1000, 0); }), "none");  // a silent end
        // Asked for 1000 from 2200 on, the reader gives the 300 that are left and raises no error;
        // starting exactly at the end gives none, again without an error.
        EXPECT_EQ(tail.frames, 300);
        EXPECT_EQ(std::memcmp(tail.samples.get(), want2.samples.get() + 2200 * 4, 300 * 4), 0);
        EXPECT_EQ(CatchAtExport([&] { HAVSndLoad(r, tail, 2500, 10, 1); }), "none");
        EXPECT_EQ(tail.frames, 0);
        HAVClose(r);
    }
}

// Pictures made by ImageMagick (gradient, photo, plasma, logo; colour and grey)
// as frames of movies of both codecs and three key-frame rates.
TEST_F(HavTest, ImageMagickPicturesRoundTrip) {
    const char* sources[] = {"gradient:red-blue", "rose:", "plasma:", "logo:"};
    for (const char* ext : {".ppm", ".pgm"}) {
        std::vector<Qimg> pictures(4);
        for (int i = 0; i < 4; ++i) {
            const std::string name = Path("f" + std::to_string(i) + ext);
            // The seed makes the plasma picture the same in each run, and the exclamation mark
            // forces 96 x 64 regardless of proportions, because the pictures become frames of one
            // movie and need the same size.
            ASSERT_EQ(imgtest::RunTool({"convert", "-seed", "3", "-size", "96x64", sources[i], "-resize", "96x64!", name}), 0)
                << sources[i];
            ASSERT_EQ(CatchAtExport([&] { PNMLoad(name, pictures[size_t(i)]); }), "none");
        }
        for (int32_t codec : {kHavFast, kHavBest})
            for (int32_t k : {0, 1, 25}) {
                SCOPED_TRACE(::testing::Message() << ext << " codec " << codec << " k " << k);
                HAVCodec(codec);
                HAVKeyFrameRate(k);
                const std::string file = Path("im.hav");
                ASSERT_EQ(CatchAtExport([&] {
                              HavFile w;
                              HAVCreate(w, file, 10);
                              // The four pictures come twice, so neighbouring frames have little
                              // in common and the step from the last picture back to the first is
                              // covered too.
                              for (int f = 0; f < 8; ++f) HAVImgSave(w, pictures[size_t(f % 4)]);
                              HAVClose(w);
                          }),
                          "none");
                HavFile r;
                Qimg got;
                ASSERT_EQ(CatchAtExport([&] { HAVOpen(r, file); }), "none");
                for (int f = 0; f < 8; ++f) {
                    ASSERT_EQ(CatchAtExport([&] { HAVImgLoad(r, got, 0, 1); }), "none");
                    EXPECT_TRUE(SameImage(got, pictures[size_t(f % 4)])) << f;
                }
                HAVClose(r);
            }
    }
}

TEST_F(HavTest, LayoutKeyFramesAndIndexBlocks) {
    const std::string file = Path("long.hav");
    // 300 frames are more than the 256 records of one index block, so the writer has to append a
    // second block while the movie grows.
    ASSERT_EQ(WriteMovie(file, kHavFast, 25, 300, 16, 8, 8, [](HavFile&, int32_t) {}), "none");
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(b.size(), 4160u);
    // Reads a 32-bit number with the low byte first. The top byte is widened to unsigned before
    // its shift, as a set high bit would not fit a signed int.
    auto at = [&](size_t o) { return int32_t(b[o] | b[o + 1] << 8 | b[o + 2] << 16 | uint32_t(b[o + 3]) << 24); };
    EXPECT_EQ(std::memcmp(b.data(), "HAV\x1A", 4), 0);
    EXPECT_EQ(at(4), 64);
    EXPECT_EQ(at(8), 97);
    EXPECT_EQ(at(12), 16);
    EXPECT_EQ(at(20), 1);
    EXPECT_EQ(at(28), 300);
    EXPECT_EQ(at(32), 25);
    EXPECT_EQ(at(56), 1);
    // The table of index blocks starts at 64 and takes 256 entries of 4 bytes, so block 0 lies at
    // 64 + 1024 = 1088. Its 256 records of 12 bytes end at 1088 + 3072 = 4160, where the first
    // frame begins.
    EXPECT_EQ(at(64), 1088);     // index block 0
    EXPECT_GT(at(68), 4160);     // block 1, appended at frame 257
    EXPECT_EQ(at(72), 0);
    EXPECT_EQ(at(1088), 4160);   // frame 1 right behind block 0
    EXPECT_EQ(at(1096), 1);      // with a palette
    EXPECT_EQ(at(4160), 1);
    EXPECT_EQ(at(4160 + 8), 2);  // frame header and palette chunk first
    // A chunk has 16 bytes in front of its data; the frame header is no longer than that, so the
    // palette chunk follows at 4160 + 16.
    EXPECT_EQ(at(4176), 2);
    EXPECT_EQ(at(4176 + 8), 256);

    HavFile r;
    ASSERT_EQ(CatchAtExport([&] { HAVOpen(r, file); }), "none");
    // With rate 25 the key frames are 1, 26, 51 and 76, and 51 is the last one not beyond 60.
    EXPECT_EQ(HAVNearestKeyFrame(r, 60), 51);
    Qimg got, want;
    ASSERT_EQ(CatchAtExport([&] { HAVImgLoad(r, got, 60, 0); }), "none");
    // The picture holds frame 60 here, so frames 61 and 62 must be applied on the way to 63
    // although nobody asked for them.
    ASSERT_EQ(CatchAtExport([&] { HAVImgLoad(r, got, 63, 1); }), "none");
    MakeFrame(want, 16, 8, 8, 63);
    EXPECT_TRUE(SameImage(got, want));
    // Frame 280 has its record in the second index block, as block 0 ends with frame 256.
    ASSERT_EQ(CatchAtExport([&] { HAVImgLoad(r, got, 280, 0); }), "none");
    MakeFrame(want, 16, 8, 8, 280);
    EXPECT_TRUE(SameImage(got, want));
    EXPECT_EQ(std::memcmp(got.palette, want.palette, kPaletteBytes), 0);
    EXPECT_EQ(CatchAtExport([&] { HAVImgLoad(r, got, 301, 0); }), "EMon:Invalid movie format.");
    HAVClose(r);
}

TEST_F(HavTest, Settings) {
    // The setters return the value now in force: the unknown codec 5 gives kHavFast and a negative
    // rate gives 0. TearDown undoes what remains set.
    EXPECT_EQ(HAVCodec(K_AUTO), kHavFast);
    EXPECT_EQ(HAVCodec(5), kHavFast);
    EXPECT_EQ(HAVCodec(0), kHavBest);
    EXPECT_EQ(HAVKeyFrameRate(-3), 0);
    EXPECT_EQ(HAVKeyFrameRate(K_AUTO), 0);
}

// Damaged copies of a small movie: every one refused with an error, none read
// outside what it holds.
TEST_F(HavTest, DamagedFilesAreRefused) {
    const std::string file = Path("small.hav");
    ASSERT_EQ(WriteMovie(file, kHavBest, 0, 3, 32, 16, 8,
                         [](HavFile& w, int32_t f) {
                             // Both sound chunks come behind the last frame, so there is a chain
                             // of two links to damage.
                             if (f != 3) return;
                             for (int32_t first : {0, 100}) {
                                 SndRec s;
                                 MakeSound(s, first, 100, 1, 8);
                                 HAVSndSave(w, s);
                             }
                         }),
              "none");
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> good((std::istreambuf_iterator<char>(in)), {});
    // Overwrites four bytes in place, low byte first; the file keeps its length, so the other
    // offsets remain valid.
    auto put = [](std::vector<uint8_t>& b, size_t o, int32_t v) {
        for (int i = 0; i < 4; ++i) b[o + size_t(i)] = uint8_t(uint32_t(v) >> (8 * i));
    };
    auto get = [&](size_t o) { return int32_t(good[o] | good[o + 1] << 8 | good[o + 2] << 16 | uint32_t(good[o + 3]) << 24); };
    // Records are 12 bytes long, so the record of frame 2 starts at 1088 + 12 = 1100. Offsets are
    // read from the good file because they depend on how well the frames were compressed.
    const size_t frame1 = size_t(get(1088)), frame2 = size_t(get(1100));
    // Steps over the frame header of 16 bytes and the palette chunk of 16 + 768 to reach the
    // strips. Byte 52 of the file header holds the place of the first sound chunk.
    const size_t strips1 = frame1 + 16 + 16 + 768, firstSound = size_t(get(52));
    // One damage is one 32-bit number replaced. Several values lie just past a limit, such as 17
    // rows in a picture of height 16, others far past it, such as 1 << 30 bytes.
    struct Damage {
        const char* what;
        size_t offset;
        int32_t value;
    } damages[] = {
        {"header size over 64", 4, 4096},      {"version", 8, 96},
        {"first read over the buffer", 1088 + 4, 1 << 30}, {"palette count", frame1 + 16 + 8, 300},
        {"palette first index", frame1 + 16 + 12, 200},    {"strip rows past the height", strips1 + 16 + 12, 17},
        {"strip count", strips1 + 8, 1000},    {"strip data size", strips1 + 16 + 8, 1 << 30},
        {"frame record offset", 1100, int32_t(good.size()) + 10}, {"chunk type", frame2 + 16, 9},
        {"sound chain cycle", firstSound + 8, int32_t(firstSound)},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        // A new copy for each damage, so that errors do not add up and hide one another.
        std::vector<uint8_t> bad = good;
        put(bad, d.offset, d.value);
        // The stream is a temporary that ends with this statement, so the bytes are on disk before
        // HAVOpen reads them.
        std::ofstream(Path("bad.hav"), std::ios::binary).write(reinterpret_cast<const char*>(bad.data()), std::streamsize(bad.size()));
        HavFile r;
        std::string opened = CatchAtExport([&] { HAVOpen(r, Path("bad.hav")); });
        if (opened != "none") continue;  // refused at open
        bool failed = false;
        Qimg got;
        // Frames are read in order until one fails, because a damage to frame 2 shows after frame
        // 1 has loaded well.
        for (int32_t f = 1; f <= 3 && !failed; ++f) failed = CatchAtExport([&] { HAVImgLoad(r, got, 0, 1); }) != "none";
        SndRec s;
        std::string sound = CatchAtExport([&] { HAVSndLoad(r, s, 0, 1000, 0); });
        // The one damage that is not an error: the first chunk names itself as its successor. The
        // reader must stop following the chain and return the 100 sample frames of that chunk.
        if (std::string(d.what) == "sound chain cycle") {
            EXPECT_EQ(sound, "none");
            EXPECT_EQ(s.frames, 100);
        } else {
            EXPECT_TRUE(failed);
        }
        HAVClose(r);
    }
}

// Predictive files whose strips were stored raw read back exactly, also the
// delta frames that follow them.
TEST_F(HavTest, PredictiveRawStripsStayConsistent) {
    const std::string file = Path("noise.hav");
    HAVCodec(kHavBest);
    HAVKeyFrameRate(0);
    HavFile w;
    // The frames are kept for the comparison, since their noise comes from one generator running
    // on through the frames and cannot be made again from a frame number.
    Qimg frames[4];
    std::mt19937 rng(9);
    ASSERT_EQ(CatchAtExport([&] {
                  HAVCreate(w, file, 25);
                  for (int f = 0; f < 4; ++f) {
                      _imgalloc_(frames[f], 64, 32, 24, __LINE__, "test.noise");
                      uint8_t* d = frames[f].Data();
                      // Smooth ramps (prediction wins) with noisy frames in between (raw strips).
                      for (int32_t i = 0; i < frames[f].size; ++i)
                          d[i] = (f == 1 || f == 2) ? uint8_t(rng()) : uint8_t(i / 3 + f);
                      // Frame 3 is a ramp again right after two noisy frames, so its prediction
                      // depends on what the raw strips left behind in both writer and reader.
                      HAVImgSave(w, frames[f]);
                  }
                  HAVClose(w);
              }),
              "none");
    HavFile r;
    ASSERT_EQ(CatchAtExport([&] { HAVOpen(r, file); }), "none");
    // The file names a different codec from the kHavBest that was set, and HAVInfo must report the
    // same one.
    EXPECT_EQ(r.header.codec, kHavBestP);
    Qimg got;
    for (int f = 0; f < 4; ++f) {
        ASSERT_EQ(CatchAtExport([&] { HAVImgLoad(r, got, 0, 1); }), "none");
        EXPECT_TRUE(SameImage(got, frames[f])) << f;
    }
    HAVClose(r);
    MediaInfo info;
    ASSERT_EQ(CatchAtExport([&] { HAVInfo(file, info); }), "none");
    EXPECT_EQ(info.videoCodec, "HAV BEST-P codec");
    EXPECT_EQ(info.frames, 4);
}

}  // namespace
}  // namespace pelta
