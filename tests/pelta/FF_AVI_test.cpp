// AVI files: files made by ffmpeg are read frame by frame and sample by sample
// to exactly what ffmpeg decodes; files we write with each compressor are read
// back by ffprobe (tag, size, rate, frame count, INFO tags) and, for the
// lossless ones, by ffmpeg to our own pixels.
#include "FF_AVI.h"

#include "ConForm.h"
#include "Errors.h"
#include "FFBasic.h"
#include "MovieTestUtil.h"
#include "Vfw.h"

#include <map>
#include <set>

using namespace pelta;

namespace {

// One file for ffmpeg to make and the form in which its decoded frames and ours must agree.
struct ReadCase {
    const char* label;
    // Has to contain -an in a case without sound, because the sources always include a tone.
    const char* args;     // ffmpeg arguments between the sources and the output
    // Must describe the same memory layout as bits, since whole frames are compared by hash.
    const char* pixFmt;   // what our pictures are compared in
    int bits;             // the depth our reader delivers
    // Also decides the sample width used for comparison: one byte for pcm_u8, two for the others.
    const char* audio;    // audio codec, nullptr without sound
};

// Gives 12 pictures (1.2 s at 10 per second) and 26460 sound frames (1.2 * 22050). The closing
// blank matters because a case's arguments are appended directly.
const char* const kSources =
    "-f lavfi -i testsrc=size=96x64:rate=10:duration=1.2 -f lavfi -i sine=frequency=440:sample_rate=22050:duration=1.2 ";

// The mpeg4 case puts key frames at most four pictures apart, so a jump can land on a picture that
// depends on earlier ones.
const ReadCase kReadCases[] = {
    {"mjpeg_pcm", "-c:v mjpeg -q:v 4 -c:a pcm_s16le", "bgr24", 24, "pcm_s16le"},
    {"mpeg4_mp3", "-c:v mpeg4 -g 4 -q:v 5 -c:a libmp3lame -b:a 64k", "bgr24", 24, "mp3"},
    {"rawvideo_bgr24", "-c:v rawvideo -pix_fmt bgr24 -an", "bgr24", 24, nullptr},
    {"rawvideo_rgb555", "-c:v rawvideo -pix_fmt rgb555le -an", "rgb555le", 15, nullptr},
    {"huffyuv_pcm8", "-c:v huffyuv -c:a pcm_u8", "bgr24", 24, "pcm_u8"},
};

// Empty until the fixtures' folder exists; shared by the suites built on AviTest.
std::string gDir;

std::string ReadFixture(const ReadCase& c) { return gDir + "/" + c.label + ".avi"; }

class AviTest : public PeltaTest {
protected:
    static void SetUpTestSuite() {
        // Runs once for each suite derived from this class, but the files are made only the first
        // time.
        if (!gDir.empty()) return;
        // A writable array, because mkdtemp replaces the X's in place.
        char pattern[] = "/tmp/pelta-avi-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        gDir = pattern;
        // Removal waits for the end of the process since later suites use the folder too. gDir was
        // constructed before this registration, so it still exists when the handler runs.
        std::atexit([] { std::filesystem::remove_all(gDir); });
        for (const ReadCase& c : kReadCases) {
            ToolResult r = RunTool(std::string("ffmpeg -v error -y ") + kSources + c.args + " '" + ReadFixture(c) + "'");
            ASSERT_EQ(r.status, 0) << c.label << ": " << r.output;
        }
    }

    void TearDown() override {
        // The settings are global, so a test's changes would otherwise reach the next one.
        FmtSettingsInit();
        PeltaTest::TearDown();
    }
};

class AviReadTest : public AviTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(AviReadTest, FramesAndSoundAreWhatFfmpegDecodes) {
    const ReadCase& c = GetParam();
    const std::string file = ReadFixture(c);
    // One hash for each picture as ffmpeg decodes it; their number is also the expected frame
    // count.
    const std::vector<std::string> theirs = FrameMd5(file, c.pixFmt);
    ASSERT_FALSE(theirs.empty());

    MediaInfo info;
    AviInfo(file, info);
    ASSERT_TRUE(MonNoError()) << MonLastErrorText();
    EXPECT_EQ(info.frames, int32_t(theirs.size()));
    EXPECT_EQ(info.width, 96);
    EXPECT_EQ(info.height, 64);
    EXPECT_EQ(info.bitsPerPixel, c.bits);
    EXPECT_DOUBLE_EQ(info.fps, 10.0);
    EXPECT_TRUE(info.videoReadable);
    EXPECT_EQ(info.hasAudio != 0, c.audio != nullptr);

    AviFile af;
    AviOpen(af, file);
    ASSERT_TRUE(MonNoError()) << MonLastErrorText();
    Qimg image;
    // In order, then a jump back to the middle and on to the end.
    std::vector<int32_t> order;
    // Frames are numbered from 1, hence theirs[n - 1] below. With 12 frames the order is 1 to 12,
    // then 6 to 12.
    for (int32_t n = 1; n <= af.frameCount; ++n) order.push_back(n);
    for (int32_t n = af.frameCount / 2; n <= af.frameCount; ++n) order.push_back(n);
    for (int32_t n : order) {
        // The same image takes every frame, so anything left over from the previous one would
        // spoil the hash.
        AviImgLoad(af, image, n, 0);
        ASSERT_TRUE(MonNoError()) << c.label << " frame " << n << ": " << MonLastErrorText();
        EXPECT_EQ(image.bitsPerPixel, c.bits);
        // Covers all bytes of the picture, so row order and row length have to match ffmpeg's as
        // well as the colours.
        EXPECT_EQ(Md5(image.Data(), size_t(image.size)), theirs[size_t(n - 1)]) << c.label << " frame " << n;
    }

    if (c.audio) {
        // Picks the raw format for ffmpeg's side: unsigned bytes for pcm_u8, otherwise 16-bit
        // samples, to which mp3 is decoded.
        const bool eight = std::string(c.audio) == "pcm_u8";
        const std::string raw = file + ".pcm";
        ToolResult r = RunTool("ffmpeg -v error -y -i '" + file + "' -map 0:a -f " + (eight ? "u8" : "s16le") +
                               " '" + raw + "'");
        ASSERT_EQ(r.status, 0) << r.output;
        const std::vector<uint8_t> want = ReadBytes(raw);
        ASSERT_GT(af.sound.totalFrames, 0);
        // For the 16-bit PCM case this is 26460 frames of 2 bytes, 52920 bytes.
        EXPECT_EQ(int64_t(af.sound.totalFrames) * af.sound.decoded.blockAlign, int64_t(want.size()));
        // Read in uneven portions, then once more from the middle.
        std::vector<uint8_t> ours;
        SndRec sound;
        // Advances by what was delivered, not by what was asked for. Of 26460 frames, eight
        // portions of 3001 leave a last one of 2452.
        for (int32_t pos = 0; pos < af.sound.totalFrames;) {
            AviSndLoad(af, sound, pos, kAviSequential, 3001);
            ASSERT_TRUE(MonNoError()) << MonLastErrorText();
            // Stops the test if nothing is delivered, as the loop would otherwise never end.
            ASSERT_GT(sound.frames, 0);
            const std::vector<uint8_t> part = SoundBytes(sound);
            ours.insert(ours.end(), part.begin(), part.end());
            pos += sound.frames;
        }
        // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not thousands of
        // bytes.
        EXPECT_TRUE(ours == want) << c.label << ": " << ours.size() << " bytes against " << want.size();
        const int32_t middle = af.sound.totalFrames / 2;
        // Without the sequential flag and at a position away from where the last read ended, so
        // the reader has to find its place anew.
        AviSndLoad(af, sound, middle, 0, 500);
        ASSERT_TRUE(MonNoError());
        // Turns the frame position into a byte offset in ffmpeg's output.
        const size_t at = size_t(middle) * af.sound.decoded.blockAlign;
        // Compares only the frames delivered, which may be fewer than the 500 requested.
        EXPECT_TRUE(std::equal(sound.samples.get(), sound.samples.get() + size_t(sound.frames) * af.sound.decoded.blockAlign,
                               want.begin() + int64_t(at)));
        SndFree(sound);
    }
    ImgFree(image);
    AviClose(af);
    EXPECT_TRUE(MonNoError());
}

INSTANTIATE_TEST_SUITE_P(Files, AviReadTest, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& i) { return std::string(i.param.label); });

// ffprobe's fields of one run: "stream.<n>.<key>" and "tag.<key>".
std::map<std::string, std::string> Probe(const std::string& file) {
    ToolResult r = RunTool("ffprobe -v error -count_frames -show_entries "
                           "stream=codec_type,codec_tag_string,width,height,r_frame_rate,nb_read_frames,sample_rate,"
                           "channels:format_tags -of flat '" + file + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    std::map<std::string, std::string> fields;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        // Strings come in quotes, numbers do not; the size test keeps a lone quote from being cut.
        if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
        // Dropping the 8 characters of "streams." turns "streams.stream.0.width" into
        // "stream.0.width".
        if (key.rfind("streams.stream.", 0) == 0) key = key.substr(8);
        // 12 is the length of "format.tags.".
        if (key.rfind("format.tags.", 0) == 0) key = "tag." + key.substr(12);
        fields[key] = value;
    }
    return fields;
}

// A picture that changes with its number, at 24 bits or with a palette of its
// own.
void Picture(Qimg& image, int32_t width, int32_t height, int frame, int32_t bits) {
    _imgalloc_(image, width, height, bits, __LINE__, "test.picture");
    if (bits == 8) {
        for (int i = 0; i < 256; ++i) {
            // The palette changes with the frame, so a picture shown with another frame's palette
            // is noticed. Values wrap at 256 through the cast.
            image.palette[3 * i] = uint8_t(i + 40 * frame);
            image.palette[3 * i + 1] = uint8_t(255 - i);
            image.palette[3 * i + 2] = uint8_t(i / 2 + 17 * frame);
        }
        // At 96 by 64 and frames up to 5 the index reaches 95 + 126 + 5 = 226, so it never wraps.
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) image.Data()[int64_t(y) * width + x] = uint8_t(x + 2 * y + frame);
        return;
    }
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            // Rows follow each other without padding, three bytes to a pixel.
            uint8_t* p = image.Data() + (int64_t(y) * width + x) * 3;
            p[0] = uint8_t(x * 2 + frame * 9);
            p[1] = uint8_t(y * 3);
            // Where x + y reaches 128 the value jumps to 200, which puts a sharp diagonal edge
            // into the picture.
            p[2] = uint8_t((x + y) & 0x80 ? 200 : 40 + frame);
        }
}

// One compressor and depth to write with, and what may be expected of the file.
struct WriteCase {
    const char* fourcc;
    const char* tag;  // as ffprobe shows it
    // Also decides whether our own reader is compared pixel by pixel; lossy compressors are
    // checked only by their properties.
    bool lossless;    // ffmpeg decodes our very pixels
    bool sound;
    int32_t bits = 24;
    // Required when a FourCC occurs a second time, because test names have to be unique.
    const char* label = nullptr;
};

// The BGR bytes of a picture (palette entries looked up).
std::vector<uint8_t> Bgr(const Qimg& image) {
    // At 24 bits the pixels already are the wanted bytes and are copied as they stand.
    if (image.bitsPerPixel != 8) return std::vector<uint8_t>(image.Data(), image.Data() + image.size);
    std::vector<uint8_t> out;
    for (int64_t i = 0; i < int64_t(image.width) * image.height; ++i)
        for (int k = 0; k < 3; ++k) out.push_back(image.palette[3 * image.Data()[i] + k]);
    return out;
}

// Uncompressed files carry four zero bytes as their tag, which ffprobe prints as bracketed
// numbers.
const WriteCase kWriteCases[] = {
    {"DIB ", "[0][0][0][0]", true, true}, {"cvid", "cvid", false, false}, {"CRAM", "CRAM", false, false},
    {"MJPG", "MJPG", false, true},        {"FMP4", "FMP4", false, false}, {"XVID", "XVID", false, false},
    {"DIVX", "DIVX", false, false},       {"HFYU", "HFYU", true, false},  {"FFV1", "FFV1", true, true},
    {"ZMBV", "ZMBV", true, false},        {"DIB ", "[0][0][0][0]", true, false, 8, "DIB8"},
    {"ZMBV", "ZMBV", true, false, 8, "ZMBV8"},
};

class AviWriteTest : public AviTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(AviWriteTest, FfprobeReadsWhatWeWrite) {
    const WriteCase& c = GetParam();
    // Reads four characters, so the blank at the end of "DIB " is part of the code.
    const uint32_t fourcc = MakeFourCC(c.fourcc[0], c.fourcc[1], c.fourcc[2], c.fourcc[3]);
    const VfwCompressor* row = VfwFind(fourcc);
    ASSERT_NE(row, nullptr);
    // A compressor that is not installed fails the test; the case is not skipped.
    ASSERT_TRUE(VfwInstalled(*row)) << c.fourcc;
    AviCodecRec codec;
    AviCodecDescribe(codec, fourcc);
    // The choice is kept outside the file record, so it has to be made before the file is created
    // and written.
    AviUseVC(codec);

    // The depth is part of the name because two compressors appear at both 24 and 8 bits.
    const std::string file = Path(std::string("out_") + row->encoder + std::to_string(c.bits) + ".avi");
    constexpr int kFrames = 6, kWidth = 96, kHeight = 64;
    AviFile af;
    AviCreate(af, file, c.sound ? 15 : 0, 15.0);
    ASSERT_TRUE(MonNoError()) << MonLastErrorText();
    // Longer than a tag may be: the checks below expect 255 of these 300 characters.
    AviSetCustomInfo(af, MakeFourCC('I', 'N', 'A', 'M'), std::string(300, 'n'));
    AviSetCustomInfo(af, MakeFourCC('I', 'A', 'R', 'T'), "Vandrel");
    std::vector<std::vector<uint8_t>> written;
    Qimg image;
    SndRec sound;
    for (int f = 0; f < kFrames; ++f) {
        Picture(image, kWidth, kHeight, f, c.bits);
        // Stored as BGR at either depth, so that the 8-bit cases can be compared with ffmpeg's
        // 24-bit output.
        written.push_back(Bgr(image));
        AviImgSave(af, image);
        ASSERT_TRUE(MonNoError()) << c.fourcc << ": " << MonLastErrorText();
        if (c.sound) {
            // 1470 frames are the sound of one picture: 22050 / 15. The silence only provides a
            // buffer of the right format to fill.
            SndMakeSilence(sound, 1470, 22050, 1, 16);
            for (int32_t i = 0; i < sound.frames; ++i) {
                // The phase counts on from f * 1470, so the tone runs through block borders
                // without a jump. The amplitude of 8000 fits 16 bits.
                const int16_t v = int16_t(std::lround(8000 * std::sin((f * 1470 + i) * 0.05)));
                sound.samples.get()[2 * i] = uint8_t(v);
                // Samples are stored low byte first; going through uint16_t keeps the sign out of
                // the shift.
                sound.samples.get()[2 * i + 1] = uint8_t(uint16_t(v) >> 8);
            }
            AviSndSave(af, sound);
            ASSERT_TRUE(MonNoError()) << MonLastErrorText();
        }
    }
    // Makes sure that the chosen compressor was used and not a fallback; read while the file is
    // still open.
    EXPECT_EQ(af.codec.fourcc, fourcc);
    // The file has to be complete before ffprobe reads it.
    AviClose(af);
    ASSERT_TRUE(MonNoError()) << MonLastErrorText();

    std::map<std::string, std::string> p = Probe(file);
    EXPECT_EQ(p["stream.0.codec_type"], "video");
    EXPECT_EQ(p["stream.0.codec_tag_string"], c.tag);
    EXPECT_EQ(p["stream.0.width"], std::to_string(kWidth));
    EXPECT_EQ(p["stream.0.height"], std::to_string(kHeight));
    EXPECT_EQ(p["stream.0.r_frame_rate"], "15/1");
    EXPECT_EQ(p["stream.0.nb_read_frames"], std::to_string(kFrames));
    // ffprobe reports INAM as the title and IART as the artist.
    EXPECT_EQ(p["tag.title"], std::string(255, 'n'));
    EXPECT_EQ(p["tag.artist"], "Vandrel");
    if (c.sound) {
        EXPECT_EQ(p["stream.1.codec_type"], "audio");
        EXPECT_EQ(p["stream.1.sample_rate"], "22050");
        EXPECT_EQ(p["stream.1.channels"], "1");
    }
    if (c.lossless) {
        const std::string raw = file + ".rgb";
        // Asks for bgr24 even where the file has a palette, which matches the bytes kept in
        // written.
        ToolResult r = RunTool("ffmpeg -v error -y -i '" + file + "' -map 0:v -f rawvideo -pix_fmt bgr24 '" + raw + "'");
        ASSERT_EQ(r.status, 0) << r.output;
        std::vector<uint8_t> all;
        // ffmpeg writes its frames one after the other, so ours are joined the same way.
        for (const auto& w : written) all.insert(all.end(), w.begin(), w.end());
        EXPECT_TRUE(ReadBytes(raw) == all) << c.fourcc;
    }
    // Our own reader finds the tag and the frames.
    AviOpen(af, file);
    ASSERT_TRUE(MonNoError()) << MonLastErrorText();
    // The record closed above is opened again here, this time for reading.
    EXPECT_EQ(af.frameCount, kFrames);
    std::string text;
    AviGetCustomInfo(af, MakeFourCC('I', 'A', 'R', 'T'), text);
    EXPECT_EQ(text, "Vandrel");
    AviGetCustomInfo(af, MakeFourCC('I', 'N', 'A', 'M'), text);
    EXPECT_EQ(text, std::string(255, 'n'));
    if (c.lossless) {
        // Backwards: each frame a jump, with its own palette.
        for (int32_t n = kFrames; n >= 1; --n) {
            AviImgLoad(af, image, n, 0);
            ASSERT_TRUE(MonNoError());
            EXPECT_TRUE(Bgr(image) == written[size_t(n - 1)]) << c.fourcc << " at " << c.bits << ", frame " << n;
        }
    }
    AviClose(af);
    ImgFree(image);
    SndFree(sound);
}

INSTANTIATE_TEST_SUITE_P(Compressors, AviWriteTest, ::testing::ValuesIn(kWriteCases),
                         [](const ::testing::TestParamInfo<WriteCase>& i) {
                             std::string name = i.param.label ? i.param.label : i.param.fourcc;
                             // Test names may not contain blanks, so "DIB " becomes "DIB".
                             if (name.back() == ' ') name.pop_back();
                             return name;
                         });

// The INFO list walker: entries as they come, sizes that overrun the list
// stop the walk.
TEST_F(AviTest, InfoListWalkerBoundsEveryEntry) {
    struct Case {
        const char* label;
        std::vector<uint8_t> list;
        bool found;
        const char* text;
    };
    // The size is given apart from the data so that a case can claim more bytes than there are. No
    // pad byte is added; a case has to supply its own.
    const auto entry = [](const char* id, uint32_t size, const std::string& data) {
        std::vector<uint8_t> v(id, id + 4);
        PutLe32(v, size);
        v.insert(v.end(), data.begin(), data.end());
        return v;
    };
    // Puts the list type in front, where the walker expects it before the first entry.
    const auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> v = {'I', 'N', 'F', 'O'};
        for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
        return v;
    };
    // In the first case ICMT claims 3 bytes but 4 follow, so the walker must round 3 up to 4 to
    // land on INAM. Strings with zeros inside are given their length, as they would end at the
    // first zero otherwise. 0xFFFFFFF0 tests that a size near the 32-bit limit does not wrap round
    // and pass as small.
    const Case cases[] = {
        {"second_after_odd_pad", join({entry("ICMT", 3, std::string("ab\0\0", 4)), entry("INAM", 4, "Tune")}), true,
         "Tune"},
        {"value_to_first_zero", join({entry("INAM", 8, std::string("Tu\0ne\0\0\0", 8))}), true, "Tu"},
        {"size_beyond_list", join({entry("INAM", 0xFFFFFFF0u, "Tune")}), false, ""},
        {"earlier_size_beyond_list", join({entry("ICMT", 0x7FFFFFFF, "x"), entry("INAM", 4, "Tune")}), false, ""},
        {"truncated_header", join({std::vector<uint8_t>{'I', 'N', 'A'}}), false, ""},
        {"absent", join({entry("ICMT", 2, "ab")}), false, ""},
        {"only_list_type", join({}), false, ""},
    };
    for (const Case& c : cases) {
        // A preset text shows that a failed search empties the result instead of leaving it.
        std::string text = "stale";
        EXPECT_EQ(AviFindInfoTag(c.list.data(), c.list.size(), MakeFourCC('I', 'N', 'A', 'M'), text), c.found)
            << c.label;
        EXPECT_EQ(text, c.text) << c.label;
    }
}

// The writer's codec for a frame format: the one chosen when it takes it,
// else Cinepak at 24 bits, else full frames at the source's depth.
TEST_F(AviTest, CodecChoiceFallsBackInOrder) {
    // The first three columns after the codec are the source's format, the last four what the
    // writer settles on.
    struct Case {
        const char* chosen;
        int32_t width, height, bits;
        const char* result;
        int32_t resultWidth, resultHeight, resultBits;
    } const cases[] = {
        {"MJPG", 96, 64, 24, "MJPG", 96, 64, 24},
        {"CRAM", 96, 64, 24, "CRAM", 96, 64, 15},
        {"HFYU", 96, 64, 32, "HFYU", 96, 64, 32},
        {"DIVX", 322, 241, 24, "DIVX", 324, 240, 24},
        {"QQQQ", 96, 64, 15, "cvid", 96, 64, 24},
        {"DIB ", 33, 17, 15, "DIB ", 33, 17, 15},
    };
    for (const Case& c : cases) {
        AviCodecRec rec;
        AviCodecDescribe(rec, MakeFourCC(c.chosen[0], c.chosen[1], c.chosen[2], c.chosen[3]));
        AviUseVC(rec);
        // Decides for this size and depth. CRAM is accepted but lowers 24 bits to 15, DIVX moves
        // 322 by 241 to 324 by 240, and the unknown QQQQ gives way to Cinepak, which also raises
        // 15 bits to 24.
        AviSetVC(c.width, c.height, c.bits, false, nullptr);
        ASSERT_TRUE(MonNoError()) << c.chosen << ": " << MonLastErrorText();
        // Overwrites the requested codec with the one actually settled on.
        AviGetVC(rec);
        EXPECT_EQ(FourCCToStr(rec.fourcc), c.result) << c.chosen;
        EXPECT_EQ(rec.width, c.resultWidth) << c.chosen;
        EXPECT_EQ(rec.height, c.resultHeight) << c.chosen;
        EXPECT_EQ(AviLastSetVC(), c.resultBits) << c.chosen;
    }
    // The table ends with "Uncompressed" at its own position and a zeroed entry.
    const AviCodecRec* table = nullptr;
    // The call points table at its own array, which is not freed here. The count leaves out the
    // closing zeroed entry, so table[count] may still be read.
    const int32_t count = AviCodecsGet(table, 96, 64, 24);
    ASSERT_GE(count, 1);
    EXPECT_EQ(table[count - 1].name, "Uncompressed");
    EXPECT_EQ(table[count - 1].index, count - 1);
    EXPECT_EQ(table[count].fourcc, 0u);
    // Codecs that cannot take 96 by 64 at 24 bits must not be listed at all.
    for (int32_t i = 0; i < count; ++i) EXPECT_TRUE(table[i].usable) << table[i].name;
}

TEST_F(AviTest, NamesOfCodecs) {
    EXPECT_EQ(AVIGetAudioName(1), "(#1) PCM, uncompressed");
    EXPECT_EQ(AVIGetVideoName(MakeFourCC('D', 'I', 'B', ' ')), "(DIB ) Full frames, uncompressed");
    // A zero code means uncompressed too, but there is nothing to print in brackets before the
    // name.
    EXPECT_EQ(AVIGetVideoName(0), "Full frames, uncompressed");
    EXPECT_EQ(AVIGetVideoName(MakeFourCC('c', 'v', 'i', 'd')), "(cvid) Cinepak Codec (FFmpeg)");
    EXPECT_EQ(AVIGetVideoName(MakeFourCC('M', 'S', 'V', 'C')), "(MSVC) Microsoft Video 1 (FFmpeg)");
    // An unknown code still appears in the name, so the user can tell what the file asks for.
    EXPECT_EQ(AVIGetVideoName(MakeFourCC('Q', 'Q', 'Q', 'Q')), "(QQQQ) Unknown codec");
}

}  // namespace
