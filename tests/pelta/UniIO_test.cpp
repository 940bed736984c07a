// The universal reader and writer: identification by extension and by probing,
// numbered sequences, and the writer's choice of still, sequence or movie.
#include "UniIO.h"

#include "ImageTestUtil.h"
#include "SoundTestUtil.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>

using namespace pelta;

namespace {

// Builds its input with ImageMagick and sox and reads sound back with soxi, so the library is
// compared with other programs and not with itself.
class UniIOTest : public PeltaTest {
protected:
    // Green and blue are 0, so a frame can be recognised by its red value alone.
    std::string Picture(const std::string& name, int red, const std::string& size = "4x3") {
        const std::string path = Path(name);
        const std::string cmd = "convert-im6.q16 -size " + size + " xc:'rgb(" + std::to_string(red) + ",0,0)' -depth 8 " + path;
        EXPECT_EQ(RunTool(cmd).status, 0) << cmd;
        return path;
    }
    // The length in sample frames is rate times seconds: 8000 Hz for 0.25 seconds gives 2000.
    std::string Tone(const std::string& name, int rate, int channels, double seconds) {
        const std::string path = Path(name);
        EXPECT_EQ(RunTool("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 " + path +
                          " synth " + std::to_string(seconds) + " sine 300")
                      .status,
                  0);
        return path;
    }
    static std::string Soxi(const std::string& option, const std::string& file) {
        // The trailing line breaks of the tool are removed so that callers can compare the value
        // exactly.
        ToolResult r = RunTool("soxi " + option + " " + file);
        while (!r.output.empty() && r.output.back() == '\n') r.output.pop_back();
        return r.output;
    }
};

TEST(SeqSplitTest, NamesSplitAtTheirNumber) {
    struct Case {
        const char* name;
        // Tells whether a dash before the digits is a minus sign. With it "take-3" is "take" and
        // -3; without it the dash stays in the base and the number is 3.
        bool dash;
        bool found;
        const char* base;
        int32_t digits, number;
        const char* suffix;
    };
    const Case cases[] = {
        {"/v/shot0012.tga", false, true, "/v/shot", 4, 12, ".tga"},
        {"img.tga", false, false, "img", 0, 0, ".tga"},
        {"take-3.bmp", true, true, "take", 1, -3, ".bmp"},
        {"take-3.bmp", false, true, "take-", 1, 3, ".bmp"},
        {"/a.b/0007", false, true, "/a.b/", 4, 7, ""},
        {"/d/f99999999999.tga", false, false, "/d/f", 11, 0, ".tga"},  // beyond int32: no sequence number
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string base, suffix;
        int32_t digits = -1, number = -1;
        EXPECT_EQ(SeqSplit(c.name, c.dash, base, digits, number, suffix), c.found);
        // Where no number is found, the return value is all that is checked and the parts are left
        // open.
        if (c.found) {
            EXPECT_EQ(base, c.base);
            EXPECT_EQ(digits, c.digits);
            EXPECT_EQ(number, c.number);
            EXPECT_EQ(suffix, c.suffix);
        }
    }
    // The arguments after the suffix are the first number, the digits and the frame counted from
    // 1. Frame 2 of a sequence starting at 7 is 8, padded to "008".
    EXPECT_EQ(SeqName("/v/f", ".tga", 7, 3, 2), "/v/f008.tga");
    EXPECT_EQ(SeqName("take", ".bmp", -3, 1, 1), "take-3.bmp");
    // 2147483647 plus 2 no longer fits 32 bits, so the sum has to be formed in a wider type.
    EXPECT_EQ(SeqName("big", ".tga", INT32_MAX, 1, 3), "big2147483649.tga");
}

TEST_F(UniIOTest, NumberedSequencesAreOneMovie) {
    int64_t sum = 0;
    for (int i = 1; i <= 3; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "frame%03d.tga", i);
        // The red values are 10, 20 and 30, and the sizes are added up to compare with the size
        // reported for the whole sequence.
        sum += int64_t(std::filesystem::file_size(Picture(name, 10 * i)));
    }
    const std::string first = Path("frame001.tga");
    struct Case {
        int32_t seqLimit;
        int32_t mode, frames;
    };
    // The limit caps how many files are joined. With 1 the file counts as a still of mode 1; with
    // 2 it is a sequence of mode 2 that leaves out the third file.
    for (const Case& c : {Case{INT32_MAX, 2, 3}, Case{1, 1, 1}, Case{2, 2, 2}}) {
        SCOPED_TRACE(c.seqLimit);
        UniInfoRec info;
        ASSERT_TRUE(UniInfo(first, info, c.seqLimit, 0, nullptr, nullptr));
        EXPECT_EQ(info.formatID, kFmtTga);
        EXPECT_EQ(info.mode, c.mode);
        EXPECT_EQ(info.frames, c.frames);
        if (c.mode == 2) {
            EXPECT_EQ(info.seqFirst, 1);
            EXPECT_EQ(info.seqDigits, 3);
        }
        if (c.seqLimit == INT32_MAX) {
            EXPECT_EQ(info.fileSize, double(sum));
        }
        // 4 by 3 pixels of 3 bytes are 36 bytes a frame, so 108 for three frames.
        EXPECT_EQ(info.videoBytes, 4.0 * 3 * 3 * c.frames);
    }
    // Frame 2 of the sequence is frame002.
    UniInfoRec info;
    ASSERT_TRUE(UniInfo(first, info, 100, 0, nullptr, nullptr));
    UniStream reader;
    UniOpen(reader, info);
    Qimg img;
    UniImgLoad(reader, img, 2, 0);
    // Pixels are stored blue, green, red, so byte 2 is the red value, which was 10 * 2 for the
    // second file.
    EXPECT_EQ(img.Data()[2], 20);
    EXPECT_EQ(reader.curFrame, 2);
    ImgFree(img);
    UniClose(reader);
}

// Passed as the last argument of UniInfo and handed back to the callback in the data field of its
// record.
struct ScanLog {
    std::vector<int32_t> finished;
    bool cancelFirst = false;
};
void Scan(MpgScanRec* rec) {
    auto* log = static_cast<ScanLog*>(rec->data);
    log->finished.push_back(rec->finished);
    EXPECT_EQ(rec->kind, 1);
    // The abort is asked for on the first call alone. The closing call still arrives after it and
    // is logged as well.
    if (log->cancelFirst && log->finished.size() == 1) rec->abort = -1;
}

TEST_F(UniIOTest, ScanCallbackSeesTheSequenceAndMayCancel) {
    Picture("s01.tga", 1);
    Picture("s02.tga", 2);
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel);
        ScanLog log;
        log.cancelFirst = cancel;
        UniInfoRec info;
        ASSERT_TRUE(UniInfo(Path("s01.tga"), info, 100, 0, Scan, &log));
        // After a cancel the sequence is given up and the file is reported as a single still, yet
        // UniInfo still succeeds.
        EXPECT_EQ(info.mode, cancel ? 1 : 2);
        EXPECT_EQ(info.seqCount, cancel ? 0 : 2);
        ASSERT_FALSE(log.finished.empty());
        EXPECT_NE(log.finished.back(), 0);  // called once more with finished set
        // One call for each of the two files and a closing one make 3. When cancelled, the first
        // call and the closing one make 2.
        EXPECT_EQ(log.finished.size(), cancel ? 2u : 3u);
    }
}

TEST_F(UniIOTest, ProbingFollowsTheExtension) {
    const std::string tone = Tone("t.wav", 8000, 1, 0.25);
    // The same sound gets a picture's extension and an unknown one, so the two results below
    // differ because of the name.
    std::filesystem::copy_file(tone, Path("t.ppm"));
    std::filesystem::copy_file(tone, Path("t.xyz"));
    UniInfoRec info;
    // A known extension with other content: the other rows are tried.
    ASSERT_TRUE(UniInfo(Path("t.ppm"), info, 1, 0, nullptr, nullptr));
    EXPECT_EQ(info.formatID, kFmtWav);
    EXPECT_EQ(info.mode, 3);
    EXPECT_EQ(info.sampleFrames, 2000);
    EXPECT_EQ(info.description, "WAV, Windows Wave Sound");
    // 2000 frames of one 16-bit channel take 4000 bytes.
    EXPECT_EQ(info.audioBytes, 4000.0);
    // An extension no row lists is never probed.
    EXPECT_FALSE(UniInfo(Path("t.xyz"), info, 1, 0, nullptr, nullptr));
    EXPECT_EQ(MonGetWarningGroup(), kMonGroupFile);
    EXPECT_EQ(MonGetWarningCode(), kFileNotExist);
    // A FIFO is never opened (nothing writes to it: opening it would block).
    ASSERT_EQ(mkfifo(Path("fifo.wav").c_str(), 0600), 0);
    EXPECT_FALSE(UniInfo(Path("fifo.wav"), info, 1, 0, nullptr, nullptr));
    EXPECT_EQ(MonGetWarningCode(), kFileNotExist);
    // Content no format takes.
    MakeFile("bad.tga", "nothing here");
    EXPECT_FALSE(UniInfo(Path("bad.tga"), info, 1, 0, nullptr, nullptr));
    // The record described the WAV file earlier in this test, so a failed call must leave none of
    // these flags set.
    EXPECT_FALSE(info.hasVideo || info.hasAudio || info.videoReadable || info.audioReadable);
}

// Each format is identified by its extension, and by probing when the name
// lies: GIF of several frames and FLIC are movies, the others stills.
TEST_F(UniIOTest, EveryPictureFormatIsIdentified) {
    struct Case {
        const char* file;
        const char* madeFrom;  // ImageMagick's, made when the tests are built (ImInputs.txt); nullptr: ours
        // Mode 1 is a still and mode 3 a file that holds its own frames. A numbered sequence would
        // be mode 2, which the limit of 1 used below rules out.
        int32_t id, mode, frames;
        const char* description;
    } const cases[] = {
        {"one.gif", "uniio-one.gif", kFmtGif, 1, 1, "GIF, Graphics Interchange Format"},
        {"anim.gif", "uniio-anim.gif", kFmtGif, 3, 3, "GIF, Graphics Interchange Format"},
        {"one.tif", "uniio-one.tif", kFmtTiff, 1, 1, nullptr},
        {"one.jpg", "uniio-one.jpg", kFmtJpeg, 1, 1, nullptr},
        {"one.png", "uniio-one.png", kFmtPng, 1, 1, nullptr},
        {"one.xpm", "uniio-one.xpm", kFmtXpm, 1, 1, nullptr},
        {"anim.flc", nullptr, kFmtFlic, 3, 3, "FLIC/FLIC-Pro, Autodesk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = Path(c.file);
        if (c.madeFrom) {
            ASSERT_TRUE(std::filesystem::copy_file(std::string(PELTA_IM_INPUT_DIR) + "/" + c.madeFrom, path));
        } else {
            MovieRec movie;
            double fps = 25;
            MviCreate(movie, path, fps, 0, c.frames);
            for (int32_t k = 0; k < c.frames; ++k) {
                Qimg image;
                imgtest::Make(image, 5, 3, 8, {});
                // 15 is 5 * 3, one byte per pixel. The frames are filled with 0, 40 and 80, so
                // they differ from each other.
                std::memset(image.Data(), 40 * k, 15);
                MviImgSave(movie, image);
            }
            MviClose(movie);
        }
        // The name now ends in .pcx, which none of these files is, so the format has to be found
        // from the content.
        const std::string liar = Path(std::string("liar-") + c.file + ".pcx");
        std::filesystem::copy_file(path, liar);
        for (const std::string& name : {path, liar}) {
            UniInfoRec info;
            ASSERT_TRUE(UniInfo(name, info, 1, 0, nullptr, nullptr)) << name;
            EXPECT_EQ(info.formatID, c.id);
            EXPECT_EQ(info.mode, c.mode);
            EXPECT_EQ(info.frames, c.frames);
            EXPECT_EQ(info.width, 5);
            EXPECT_EQ(info.height, 3);
            EXPECT_TRUE(info.hasVideo && info.videoReadable);
            if (c.description) EXPECT_EQ(info.description, c.description);
        }
        MediaInfo media;
        FFInfo(path, K_AUTO, media, nullptr, nullptr);
        EXPECT_EQ(media.formatID, c.id);
        EXPECT_EQ(media.frames, c.frames);
    }
}

TEST_F(UniIOTest, WriterTakesTheFirstPictureAndSound) {
    // Mode 1 written twice keeps the last picture; the second picture of another
    // size and depth takes the first one's.
    Qimg a, b;
    imgtest::Make(a, 4, 3, 24, {0, 0, 200});
    // Red is 100 here and 200 in the first picture, so the value read back tells which of the two
    // was kept.
    imgtest::Make(b, 2, 2, 32, {0, 0, 100, 0});
    UniStream w;
    UniCreate(w, Path("one.tga"));
    UniImgSave(w, a);
    UniImgSave(w, b);
    EXPECT_EQ(w.mode, 1);
    // The second picture replaces the first, so the count stays at 1 after two saves.
    EXPECT_EQ(w.framesWritten, 1);
    UniClose(w);
    // Reads the size and the red value at column 3, row 2, the far corner. The second picture is 2
    // by 2, so 100 there shows that it was enlarged to 4 by 3.
    ToolResult r = RunTool("convert-im6.q16 " + Path("one.tga") + " -format '%w %h %[fx:int(255*p{3,2}.r+0.5)]' info:");
    EXPECT_EQ(r.output, "4 3 100");
    ImgFree(a);
    ImgFree(b);

    // Sound of another format is converted to the first sound's.
    SndRec s1, s2;
    // Both sounds last 0.1 seconds. The second has 2205 frames at 22050 Hz and becomes 4410 at
    // 44100 Hz, so the total is 8820 frames or 0.2 seconds.
    SetSound(s1, SinePcm16(4410, 2, 44100), 44100, 2, 16);
    SetSound(s2, SinePcm16(2205, 1, 22050), 22050, 1, 16);
    UniCreate(w, Path("two.wav"));
    UniSndSave(w, s1);
    UniSndSave(w, s2);
    EXPECT_EQ(w.samplesWritten, 8820);
    EXPECT_DOUBLE_EQ(w.audioSeconds, 0.2);
    Qimg img;
    imgtest::Make(img, 2, 2, 24, {1});
    // A picture is refused by a sound file. The checks after the close show that the sound written
    // before is still complete.
    EXPECT_EQ(imgtest::ErrorOf([&] { UniImgSave(w, img); }), "12:5");
    UniClose(w);
    EXPECT_EQ(Soxi("-r", Path("two.wav")), "44100");
    EXPECT_EQ(Soxi("-c", Path("two.wav")), "2");
    EXPECT_EQ(Soxi("-s", Path("two.wav")), "8820");
    ImgFree(img);
    SndFree(s1);
    SndFree(s2);

    // Seventeen INFO tags: the last is dropped. An unknown extension is refused
    // on the first write, and no file is made.
    UniCreate(w, Path("x.unknown"));
    for (int i = 0; i < 17; ++i) UniAddInfoTag(w, "ICMT", std::to_string(i));
    EXPECT_EQ(w.infoCount, 16);
    imgtest::Make(img, 2, 2, 24, {1});
    EXPECT_EQ(imgtest::ErrorOf([&] { UniImgSave(w, img); }), "16:1");
    EXPECT_FALSE(std::filesystem::exists(Path("x.unknown")));
    ImgFree(img);
}

TEST_F(UniIOTest, ExpectedFramesMakeASequence) {
    struct Case {
        const char* name;
        // The expected count makes a plain name a sequence: 250 pictures give three digits
        // starting at 000. A name with its own number keeps its digits and start, so "shot01" goes
        // on to "shot02" although one picture was expected.
        int32_t expected;
        std::vector<const char*> files;
    };
    const Case cases[] = {
        {"out.ppm", 250, {"out000.ppm", "out001.ppm"}},
        {"shot01.ppm", 1, {"shot01.ppm", "shot02.ppm"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UniStream w;
        UniCreate(w, Path(c.name));
        UniSetFrameCount(w, c.expected);
        Qimg img;
        imgtest::Make(img, 2, 2, 24, {5});
        UniImgSave(w, img);
        UniImgSave(w, img);
        // The stream reports the name of the first file written, which for "out.ppm" is not the
        // name it was created with.
        EXPECT_EQ(w.name, Path(c.files[0]));
        EXPECT_EQ(w.framesWritten, 2);
        for (const char* f : c.files) EXPECT_TRUE(std::filesystem::exists(Path(f))) << f;
        UniClose(w);
        ImgFree(img);
    }
}

}  // namespace

namespace {

// Sizes from headers are multiplied in 64 bits: a 40000 x 40000 32-bit TGA
// (header only, run-length coded) and a sequence of two of them.
TEST_F(UniIOTest, LargeHeadersGiveExactSizes) {
    // A TGA header is 18 bytes long. The fields left at 0 mean no image ID and no colour map.
    std::vector<uint8_t> h(18, 0);
    h[2] = 10;  // run-length coded true colour
    // Width and height are stored low byte first: 40000 is 0x9C40, so the bytes are 0x40 and 0x9C.
    h[12] = uint8_t(40000 & 0xFF);
    h[13] = uint8_t(40000 >> 8);
    h[14] = h[12];
    h[15] = h[13];
    h[16] = 32;
    // One run-length packet: 0xFF stands for a run of 128 pixels, and the four bytes after it are
    // their colour. That is far short of the full picture, so the sizes below must come from the
    // header.
    h.insert(h.end(), {0xFF, 1, 2, 3, 4});
    WriteBytes(Path("big1.tga"), h);
    WriteBytes(Path("big2.tga"), h);
    UniInfoRec info;
    ASSERT_TRUE(UniInfo(Path("big1.tga"), info, 10, 0, nullptr, nullptr));
    EXPECT_EQ(info.frames, 2);
    // One frame is 6,400,000,000 bytes and the two make 12,800,000,000, both beyond 32 bits. The
    // factor 40000.0 makes the test's own product a double.
    EXPECT_EQ(info.videoBytes, 40000.0 * 40000 * 4 * 2);
    // The file size is the real one on disk, 23 bytes for each file and 46 together, and does not
    // follow from the picture size.
    EXPECT_EQ(info.fileSize, 2.0 * double(h.size()));
}

}  // namespace
