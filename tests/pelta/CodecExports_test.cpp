// The codec exports: codec lists and records per format, settings landing in
// the right save options, and an AVI conversion whose codec and INFO tags were
// chosen through them, read back by ffprobe.
#include "PeltaCodecs.h"

#include "Common.h"
#include "ConForm.h"
#include "FFBasic.h"
#include "PeltaMain.h"
#include "SoundTestUtil.h"
#include "Vfw.h"

#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

using namespace pelta;

namespace {

// Gives each test its own job, so settings made by one test cannot reach the next.
class CodecExportsTest : public PeltaTest {
protected:
    // The base class is set up first and the job made after it. A null job is a fatal failure,
    // which makes googletest skip the test body, so the tests use job_ without checking it.
    void SetUp() override {
        PeltaTest::SetUp();
        job_ = PeltaAlloc();
        ASSERT_NE(job_, nullptr);
    }
    // Undoes SetUp in reverse: the job is freed while what the base class set up still stands.
    void TearDown() override {
        PeltaFree(job_);
        PeltaTest::TearDown();
    }
    PeltaJob* job_ = nullptr;
};

// Reads the name up to its first zero byte, so that the comparison is by content and not by
// address.
std::string Name(const PeltaCodecInfo& info) { return std::string(info.codecName); }

// Reads one record per row and compares it field by field with fixed figures. Records count from
// 1, and a count of 0 does not mean there is no record: formats 19 and 3 return 0, yet their
// record 1 still carries a name.
TEST_F(CodecExportsTest, RecordsOfTheFixedFormats) {
    struct Case {
        int32_t id, n, count;
        const char* name;
        int32_t codecValue, codecFlag;
        // The "applies" columns are flags in which -1 means yes and 0 means no, so they are
        // compared exactly and not just for being non-zero.
        int32_t bitApplies, bitDefault, bitLow, bitHigh;
        int32_t byteApplies, byteDefault, byteLow, byteHigh;
        int32_t qualityApplies, qualityDefault, qualityHigh;
    };
    // Where rates apply, the byte figures are the bit figures divided by eight and rounded down:
    // 224 within 32..384 gives 28 within 4..48, and 1700 within 1..102400 gives 212 within
    // 0..12800. A change to one group needs the same change in the other.
    const Case cases[] = {
        {11, 1, 5, "MPEG-1 format", 0, 0, -1, 1700, 1, 102400, -1, 212, 0, 12800, 0, 0, 0},
        {11, 4, 5, "MPEG-SVCD format", 3, 0, -1, 2376, 1, 102400, -1, 297, 0, 12800, 0, 0, 0},
        {19, 1, 0, "Ogg Vorbis audio compression", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, 4, 10},
        {18, 1, 1, "MPEG audio compression", 0, 0, -1, 224, 32, 384, -1, 28, 4, 48, 0, 0, 0},
        {8, 1, 1, "ISO/IEC IS 10918-1, ITU-T T.81", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, 85, 100},
        {10, 6, 8, "PackBits (Macintosh RLE)", 32773, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {10, 1, 8, "Uncompressed, full frames", 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {7, 2, 2, "HAV-BEST compression", 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {1, 2, 2, "Run length encoded (RLE)", 1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {15, 2, 2, "ASCII encoded", 1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {3, 1, 0, "Uncompressed, full frames", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + "/" + std::to_string(c.n));
        EXPECT_EQ(PeltaCodecsInit(c.id, 320, 240, 24), c.count);
        PeltaCodecInfo info;
        // Filled with a non-zero pattern first, so a field the export leaves unwritten shows up as
        // garbage and cannot pass for an expected 0.
        std::memset(&info, 0x5A, sizeof info);
        PeltaCodecsGetInfo(c.id, &info, c.n);
        EXPECT_EQ(info.fileFmtID, c.id);
        EXPECT_EQ(Name(info), c.name);
        EXPECT_EQ(info.codecValue, c.codecValue);
        EXPECT_EQ(info.codecFlag, c.codecFlag);
        EXPECT_EQ(info.bitRateApplies, c.bitApplies);
        EXPECT_EQ(info.bitRateDefault, c.bitDefault);
        EXPECT_EQ(info.bitRateLowest, c.bitLow);
        EXPECT_EQ(info.bitRateHighest, c.bitHigh);
        EXPECT_EQ(info.byteRateApplies, c.byteApplies);
        EXPECT_EQ(info.byteRateDefault, c.byteDefault);
        EXPECT_EQ(info.byteRateLowest, c.byteLow);
        EXPECT_EQ(info.byteRateHighest, c.byteHigh);
        EXPECT_EQ(info.qualityApplies, c.qualityApplies);
        EXPECT_EQ(info.qualityDefault, c.qualityDefault);
        EXPECT_EQ(info.qualityHighest, c.qualityHigh);
        // Zero-filled beyond the name.
        EXPECT_EQ(info.codecName[sizeof info.codecName - 1], 0);
    }
    // Read without a PeltaCodecsInit call for format 9; the last one made was for format 3.
    PeltaCodecInfo png;
    PeltaCodecsGetInfo(9, &png, 1);
    EXPECT_EQ(png.codecLowest, 0);
    EXPECT_EQ(png.codecHighest, 9);
}

// Every installed compressor that takes the size is listed, "Uncompressed" too.
TEST_F(CodecExportsTest, AviListHoldsTheUsableCompressors) {
    // The count depends on the compressors installed, so it is not compared with a fixed number,
    // only with what the list turns out to hold.
    const int32_t count = PeltaCodecsInit(6, 96, 64, 24);
    // A set drops repeats, so its size equals the count at the end only if no compressor was
    // listed twice.
    std::set<std::string> listed;
    for (int32_t n = 1; n <= count; ++n) {
        PeltaCodecInfo info;
        PeltaCodecsGetInfo(6, &info, n);
        listed.insert(FourCCToStr(uint32_t(info.codecValue)));
        EXPECT_EQ(info.codecFlag, -1);
        EXPECT_EQ(info.byteRateApplies, -1);
        // Here too bytes are bits over eight: 2400 / 8 = 300, and 2147483647 / 8 rounded down is
        // 268435455, the largest byte rate that still fits an int32_t when multiplied by eight.
        EXPECT_EQ(info.byteRateDefault, 300);
        EXPECT_EQ(info.byteRateHighest, 268435455);
        EXPECT_EQ(info.bitRateDefault, 2400);
        EXPECT_EQ(info.keyFrameHighest, 2147483647);
        // Looks the compressor up by its code to compare the record with the flags it is
        // registered with. The check is fatal because row is dereferenced below.
        const VfwCompressor* row = VfwFind(uint32_t(info.codecValue));
        ASSERT_NE(row, nullptr);
        // Both sides are reduced to yes or no, since the record's flag and the masked bit need not
        // be the same number.
        EXPECT_EQ(info.qualityApplies != 0, (row->flags & kVidcfQuality) != 0) << row->name;
        EXPECT_EQ(info.keyFramesApply != 0, (row->flags & kVidcfTemporal) != 0) << row->name;
    }
    // These must be there whatever else is installed. A code has four characters, hence the
    // trailing space in "DIB ".
    for (const char* fcc : {"DIB ", "cvid", "CRAM", "MJPG", "FMP4", "XVID", "DIVX", "HFYU", "FFV1", "ZMBV"})
        EXPECT_TRUE(listed.count(fcc)) << fcc;
    EXPECT_EQ(int32_t(listed.size()), count);
}

// The format identifier passed to a setter decides which field of the job changes; the fields are
// read directly from the record behind the handle.
TEST_F(CodecExportsTest, SettingsLandInTheSaveOptionsOfTheFormat) {
    PeltaRec& job = *job_;
    // Kept to show that format 12, which has no bit rate to set, leaves both the audio and the
    // video field as they were. After that 18 reaches the audio options and 11 the video options.
    const int32_t mpaBefore = job.audioSave.mpaBitRate, mpgBefore = job.videoSave.mpgBitRate;
    PeltaSetBitRate(job_, 12, 150);
    EXPECT_EQ(job.audioSave.mpaBitRate, mpaBefore);
    EXPECT_EQ(job.videoSave.mpgBitRate, mpgBefore);
    PeltaSetBitRate(job_, 18, 192);
    EXPECT_EQ(job.audioSave.mpaBitRate, 192);
    PeltaSetBitRate(job_, 11, 2000);
    EXPECT_EQ(job.videoSave.mpgBitRate, 2000);
    PeltaSetByteRate(job_, 6, 50);
    EXPECT_EQ(job.videoSave.aviCodec.byteRate, 50);
    PeltaSetQuality(job_, 8, 60);
    EXPECT_EQ(job.videoSave.jpegQuality, 60);
    PeltaSetKeyFrameRate(job_, 7, 9);
    EXPECT_EQ(job.videoSave.havKeyFrames, 9);
    EXPECT_EQ(PeltaHasCodecDlg(job_, 12), 0);
    EXPECT_EQ(PeltaHasCodecDlg(job_, 8), -1);
    EXPECT_EQ(PeltaHasCodecDlg(job_, 19), -1);
    EXPECT_EQ(job.audioSave.kind, 16);
    // A tag identifier is cut to four characters, so "IARTIST" is stored as "IART".
    PeltaAviAddCustomInfo(job_, "IARTIST", "Someone");
    ASSERT_EQ(job.videoSave.tagCount, 1);
    EXPECT_EQ(job.videoSave.tags[0].id, "IART");
    PeltaAviClearCustomInfo(job_);
    EXPECT_EQ(job.videoSave.tagCount, 0);
    // The extension is matched regardless of case. An unknown extension and a null name both give
    // PELTA_K_AUTO.
    EXPECT_EQ(PeltaGetFileFmtID("/x/clip.AVI"), 6);
    EXPECT_EQ(PeltaGetFileFmtID("/x/clip.ogg"), 19);
    EXPECT_EQ(PeltaGetFileFmtID("/x/clip.nothing"), PELTA_K_AUTO);
    EXPECT_EQ(PeltaGetFileFmtID(nullptr), PELTA_K_AUTO);
}

// The answer comes back twice: through the four out parameters and, for the depth, in the job's
// preparedBpp. The depth asked for is 24 each time, so a different preparedBpp is the compressor's
// doing.
TEST_F(CodecExportsTest, VideoFormatOfAnAviOutput) {
    const int32_t mjpg = int32_t(MakeFourCC('M', 'J', 'P', 'G'));
    PeltaSetCodec(job_, 6, mjpg);
    int32_t codec = 0, quality = 0, byteRate = 0, keyFrames = 0;
    PeltaGetVideoFormat(job_, 6, 96, 64, 24, &codec, &quality, &byteRate, &keyFrames);
    EXPECT_EQ(PeltaLastError.code, 0);
    EXPECT_EQ(codec, mjpg);
    EXPECT_EQ(job_->videoSave.preparedBpp, 24);
    // A compressor that takes only 15 bits answers with its own depth.
    PeltaSetCodec(job_, 6, int32_t(MakeFourCC('C', 'R', 'A', 'M')));
    PeltaGetVideoFormat(job_, 6, 96, 64, 24, &codec, &quality, &byteRate, &keyFrames);
    EXPECT_EQ(FourCCToStr(uint32_t(codec)), "CRAM");
    EXPECT_EQ(job_->videoSave.preparedBpp, 15);
    // One that is not installed falls back to Cinepak.
    PeltaSetCodec(job_, 6, int32_t(MakeFourCC('Q', 'Q', 'Q', 'Q')));
    // The codec that was set is not necessarily the one in use, so a caller has to read it back
    // from this call.
    PeltaGetVideoFormat(job_, 6, 96, 64, 24, &codec, &quality, &byteRate, &keyFrames);
    EXPECT_EQ(FourCCToStr(uint32_t(codec)), "cvid");
}

// The settings of an AVI codec read back are those set, so a host that reads
// them and sets them again keeps them; unset, they are the codec's own.
TEST_F(CodecExportsTest, AviSettingsReadBackAreThoseSet) {
    struct Case {
        const char* fourcc;
        int32_t quality, byteRate, keyFrames;
    } const cases[] = {{"MJPG", 90, 300, 1}, {"FMP4", 40, 125, 12}, {"XVID", 100, 0, 250}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fourcc);
        const int32_t fourcc = int32_t(MakeFourCC(c.fourcc[0], c.fourcc[1], c.fourcc[2], c.fourcc[3]));
        // All cases share one job, so choosing a codec has to drop the settings of the one before:
        // after MJPG was given a byte rate of 300, FMP4 must first read back 0.
        PeltaSetCodec(job_, 6, fourcc);
        int32_t codec = 0, quality = 0, byteRate = 0, keyFrames = 0;
        PeltaGetVideoFormat(job_, 6, 96, 64, 24, &codec, &quality, &byteRate, &keyFrames);
        int32_t ownQuality = 0, ownKeyFrames = 0;
        AviCodecQuality(uint32_t(fourcc), ownQuality);
        AviCodecKeyFrameRate(uint32_t(fourcc), ownKeyFrames);
        EXPECT_EQ(quality, ownQuality);
        EXPECT_EQ(keyFrames, ownKeyFrames);
        EXPECT_EQ(byteRate, 0);
        PeltaSetQuality(job_, 6, c.quality);
        PeltaSetByteRate(job_, 6, c.byteRate);
        PeltaSetKeyFrameRate(job_, 6, c.keyFrames);
        // The first round reads what the setters stored; the second reads what the first wrote
        // back, which would show a value that shifts with each read and write.
        for (int round = 0; round < 2; ++round) {
            PeltaGetVideoFormat(job_, 6, 96, 64, 24, &codec, &quality, &byteRate, &keyFrames);
            EXPECT_EQ(PeltaLastError.code, 0);
            EXPECT_EQ(codec, fourcc);
            EXPECT_EQ(quality, c.quality) << "round " << round;
            EXPECT_EQ(byteRate, c.byteRate) << "round " << round;
            EXPECT_EQ(keyFrames, c.keyFrames) << "round " << round;
            // Written again as read.
            PeltaSetQuality(job_, 6, quality);
            PeltaSetByteRate(job_, 6, byteRate);
            PeltaSetKeyFrameRate(job_, 6, keyFrames);
        }
    }
}

// A whole conversion: an AVI made by ffmpeg to an AVI with Motion JPEG, sound
// and INFO tags chosen through the exports.
std::string gSource;
PeltaJob* gJob = nullptr;
// Serves as both the video and the audio source: block 0 names the file and the next request ends
// the input. The callback receives only the job and the block number, so the path comes from
// gSource, which must be set before the conversion starts.
void Source(PeltaJob* job, int32_t blockNum) {
    if (blockNum == 0)
        PeltaSrcSetFile(job, gSource.c_str());
    else
        PeltaSrcFinished(job);
}

TEST_F(CodecExportsTest, ConversionWritesTheChosenCodecAndTags) {
    gSource = Path("in.avi");
    ASSERT_EQ(RunTool("ffmpeg -v error -y -f lavfi -i testsrc=size=96x64:rate=10:duration=1 -f lavfi -i "
                      "sine=frequency=440:sample_rate=22050:duration=1 -c:v mpeg4 -c:a pcm_s16le '" + gSource + "'")
                  .status,
              0);
    const std::string out = Path("out.avi");
    gJob = job_;
    // The same path for pictures and sound puts both into one AVI.
    PeltaSetOutputFile(job_, out.c_str(), out.c_str());
    PeltaSetResolution(job_, 96, 64);
    PeltaSetFrameRate(job_, 10);
    PeltaSetAudioFormat(job_, 22050, 1, 16);
    // The source is MPEG-4, so finding MJPG in the output proves the frames were encoded again and
    // not copied.
    PeltaSetCodec(job_, 6, int32_t(MakeFourCC('M', 'J', 'P', 'G')));
    PeltaSetQuality(job_, 6, 90);
    PeltaAviAddCustomInfo(job_, "INAM", "Test card");
    PeltaAviAddCustomInfo(job_, "ICMT", "made by the codec exports test");
    PeltaAssignVideoSource(job_, Source);
    PeltaAssignAudioSource(job_, Source);
    ASSERT_EQ(PeltaConvert(job_), 0) << PeltaLastError.detail1 << "/" << PeltaLastError.detail2;
    // -count_frames makes ffprobe decode the stream, so nb_read_frames counts frames that can be
    // read and not a figure from the header. One second at 10 frames per second gives 10.
    const ToolResult r = RunTool("ffprobe -v error -count_frames -show_entries "
                                 "stream=codec_tag_string,width,height,nb_read_frames,sample_rate:format_tags "
                                 "-of compact '" + out + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("codec_tag_string=MJPG|width=96|height=64|nb_read_frames=10"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("sample_rate=22050"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("tag:title=Test card"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("tag:comment=made by the codec exports test"), std::string::npos) << r.output;
}

// Pictures alone into an AVI: the file holds every frame and no sound, and the
// conversion reports success only when the file is there.
std::vector<std::string> gPictures;
// Hands over one picture per block, with the block number as the index, and finishes at the first
// number past the end.
void PictureSource(PeltaJob* job, int32_t blockNum) {
    if (size_t(blockNum) < gPictures.size())
        PeltaSrcSetFile(job, gPictures[size_t(blockNum)].c_str());
    else
        PeltaSrcFinished(job);
}

TEST_F(CodecExportsTest, PicturesWithoutSoundBecomeAVideoOnlyAvi) {
    // The list is global, so paths left from an earlier run of this test in the same process are
    // dropped.
    gPictures.clear();
    // Seven pictures in alternating formats. The list's size before each push gives the file
    // number and the hue, so pic0 has hue 0 and pic6 hue 180.
    for (const char* ext : {"png", "bmp", "png", "bmp", "png", "bmp", "png"}) {
        const std::string file = Path("pic" + std::to_string(gPictures.size()) + "." + ext);
        const std::string hue = std::to_string(gPictures.size() * 30);
        ASSERT_EQ(RunTool("convert-im6.q16 -size 64x48 'xc:hsl(" + hue + ",100%,50%)' -type TrueColor '" + file + "'")
                      .status,
                  0);
        gPictures.push_back(file);
    }
    struct Case {
        const char* label;
        std::string out;
        bool written;
    } const cases[] = {
        {"into a folder", Path("pictures.avi"), true},
        {"into a missing folder", Path("missing/pictures.avi"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A job of its own for each case, so nothing carries over from one conversion to the next.
        // It is freed before the checks, so a fatal failure cannot leak it.
        PeltaJob* job = PeltaAlloc();
        PeltaSetOutputFile(job, c.out.c_str(), nullptr);
        PeltaSetResolution(job, 64, 48);
        PeltaSetFrameRate(job, 10);
        PeltaAssignVideoSource(job, PictureSource);
        const int32_t code = PeltaConvert(job);
        PeltaFree(job);
        EXPECT_EQ(code == 0, c.written) << code;
        EXPECT_EQ(std::filesystem::exists(c.out), c.written);
        if (!c.written) continue;
        const ToolResult r = RunTool("ffprobe -v error -count_frames -show_entries "
                                     "stream=codec_type,width,height,nb_read_frames -of compact '" + c.out + "'");
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("codec_type=video|width=64|height=48|nb_read_frames=7"), std::string::npos)
            << r.output;
        EXPECT_EQ(r.output.find("codec_type=audio"), std::string::npos) << r.output;
    }
}

}  // namespace
