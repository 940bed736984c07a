// MPEG writing: pictures and sound converted through the job exports into each
// kind of MPEG stream, checked by ffprobe and by the disc authoring tools that
// take them (vcdimager, dvdauthor); the MPEG-2 encoder's frame window, the
// multiplexer's temporary files, and the bit-rate settings.
#include "Common.h"
#include "ConForm.h"
#include "FFBasic.h"
#include "FF_MPG.h"
#include "PeltaMain.h"

#include "PeltaTestUtil.h"
#include "SoundTestUtil.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <numeric>

using namespace pelta;

namespace {

// ffprobe's fields of the first stream of a kind ("v" or "a").
std::map<std::string, std::string> Probe(const std::string& file, const char* stream) {
    const ToolResult r = RunTool(std::string("ffprobe -v error -count_frames -select_streams ") + stream +
                                 ":0 -show_entries stream=codec_name,width,height,r_frame_rate,nb_read_frames,"
                                 "sample_rate,channels:format=format_name -of default=noprint_wrappers=1 '" +
                                 file + "'");
    std::map<std::string, std::string> fields;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);)
        if (const size_t eq = line.find('='); eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    return fields;
}

// The same fields of the first video and the first audio stream, and the
// format's, from one ffprobe run.
std::pair<std::map<std::string, std::string>, std::map<std::string, std::string>> ProbeBoth(const std::string& file) {
    const ToolResult r = RunTool("ffprobe -v error -count_frames -show_entries stream=codec_type,codec_name,width,"
                                 "height,r_frame_rate,nb_read_frames,sample_rate,channels:format=format_name "
                                 "-of compact=p=0 '" + file + "'");
    std::map<std::string, std::string> v, a, format;
    bool haveV = false, haveA = false;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) {
        std::map<std::string, std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '|');)
            if (const size_t eq = field.find('='); eq != std::string::npos)
                fields[field.substr(0, eq)] = field.substr(eq + 1);
        if (fields.count("format_name")) format = fields;
        else if (fields["codec_type"] == "video" && !haveV) v = fields, haveV = true;
        else if (fields["codec_type"] == "audio" && !haveA) a = fields, haveA = true;
    }
    if (haveV) v.insert(format.begin(), format.end());
    if (haveA) a.insert(format.begin(), format.end());
    return {v, a};
}

std::vector<std::string> FolderFiles(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// What the conversion's callbacks hand out: one picture file per block, then
// one tone file.
struct Sources {
    std::vector<std::string> frames;
    std::string tone;
} gSources;

class MpgWriteTest : public PeltaTest {
protected:
    void SetUp() override {
        PeltaTest::SetUp();
        FmtSettingsInit();
    }
    void TearDown() override {
        FmtSettingsInit();
        PeltaTest::TearDown();
    }

    // A fresh folder holding count pictures of ffmpeg's test pattern and a
    // sine tone made by sox: copies of those made when the tests are built
    // (PELTA_MPG_SOURCE_DIR, 30 pictures), else made here.
    std::string MakeSources(const std::string& name, int width, int height, int count, int rate, int channels) {
        const std::string folder = Path(name);
        std::filesystem::create_directory(folder);
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        const std::string made = std::string(PELTA_MPG_SOURCE_DIR) + "/" + size + "-" + std::to_string(rate) + "-" +
                                 std::to_string(channels);
        if (count == 30 && std::filesystem::is_directory(made)) {
            for (const auto& e : std::filesystem::directory_iterator(made))
                std::filesystem::copy_file(e.path(), folder + "/" + e.path().filename().string());
        } else {
            const ToolResult pictures =
                RunTool("ffmpeg -v error -f lavfi -i testsrc=size=" + size + ":rate=25 -frames:v " +
                        std::to_string(count) + " '" + folder + "/src%03d.png'");
            EXPECT_EQ(pictures.status, 0) << pictures.output;
            const ToolResult tone = RunTool("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) +
                                            " -b 16 '" + folder + "/tone.wav' synth 1.2 sine 440 vol 0.5");
            EXPECT_EQ(tone.status, 0) << tone.output;
        }
        gSources = Sources{};
        for (int i = 1; i <= count; ++i) {
            char file[32];
            std::snprintf(file, sizeof file, "/src%03d.png", i);
            gSources.frames.push_back(folder + file);
        }
        gSources.tone = folder + "/tone.wav";
        for (const std::string& f : gSources.frames) EXPECT_TRUE(std::filesystem::is_regular_file(f)) << f;
        EXPECT_TRUE(std::filesystem::is_regular_file(gSources.tone));
        return folder;
    }

    // Converts the sources into one MPEG file of the codec; PeltaConvert's result.
    int32_t Convert(const std::string& out, int32_t codec, int width, int height, double fps, int rate,
                    int channels) {
        PeltaJob* job = PeltaAlloc();
        PeltaSetOutputFile(job, out.c_str(), out.c_str());
        job->videoSave.mpgCodec = codec;
        PeltaSetFrameRate(job, fps);
        PeltaSetResolution(job, width, height);
        PeltaSetAudioFormat(job, rate, channels, 16);
        PeltaAssignVideoSource(job, [](PeltaJob* j, int32_t blockNum) {
            if (size_t(blockNum) < gSources.frames.size())
                PeltaSrcSetFile(j, gSources.frames[size_t(blockNum)].c_str());
            else
                PeltaSrcFinished(j);
        });
        PeltaAssignAudioSource(job, [](PeltaJob* j, int32_t blockNum) {
            if (blockNum == 0)
                PeltaSrcSetFile(j, gSources.tone.c_str());
            else
                PeltaSrcFinished(j);
        });
        const int32_t result = PeltaConvert(job);
        PeltaFree(job);
        return result;
    }
};

// Every codec number gives its kind of stream with the size (padded to 16),
// rate, frame count and sound asked for; the disc kinds pass their authoring
// tools.
TEST_F(MpgWriteTest, PicturesAndToneBecomeEachKindOfStream) {
    struct Case {
        const char* what;
        int32_t codec;
        const char* file;
        int width, height;  // of the pictures
        double fps;
        int toneRate, toneChannels;
        const char* videoCodec;
        const char* size;  // width x height written
        const char* rate;
        const char* sampleRate;  // of the MPEG audio
        const char* validator;   // "vcd2", "svcd", "dvd" or ""
    } const cases[] = {
        {"MPEG-1, odd size padded, mono 22050 Hz made legal", 0, "clip.mpg", 200, 150, 25, 22050, 1, "mpeg1video",
         "208x160", "25/1", "32000", ""},
        {"Reelbasic", 1, "vcd.mpg", 352, 288, 25, 44100, 2, "mpeg1video", "352x288", "25/1", "44100", "vcd2"},
        {"MPEG-2 at an NTSC rate", 2, "clip.m2v", 352, 240, 29.97, 48000, 2, "mpeg2video", "352x240",
         "30000/1001", "48000", ""},
        {"Super Reelbasic", 3, "svcd.mpg", 480, 576, 25, 44100, 2, "mpeg2video", "480x576", "25/1", "44100", "svcd"},
        {"DVD", 4, "dvd.mpg", 720, 576, 25, 48000, 2, "mpeg2video", "720x576", "25/1", "48000", "dvd"},
    };
    constexpr int kFrames = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = MakeSources(std::string("case") + std::to_string(c.codec), c.width, c.height,
                                               kFrames, c.toneRate, c.toneChannels);
        const std::string out = folder + "/" + c.file;
        ASSERT_EQ(Convert(out, c.codec, c.width, c.height, c.fps, c.toneRate, c.toneChannels), 0)
            << PeltaLastError.code;
        auto [v, a] = ProbeBoth(out);
        EXPECT_EQ(v["format_name"], "mpeg");
        EXPECT_EQ(v["codec_name"], c.videoCodec);
        EXPECT_EQ(v["width"] + "x" + v["height"], c.size);
        EXPECT_EQ(v["r_frame_rate"], c.rate);
        EXPECT_EQ(v["nb_read_frames"], std::to_string(kFrames));
        EXPECT_EQ(a["codec_name"], "mp2");
        EXPECT_EQ(a["sample_rate"], c.sampleRate);
        EXPECT_EQ(a["channels"], "2");
        // Only the sources and the output are left in the folder.
        std::vector<std::string> left = FolderFiles(folder);
        EXPECT_EQ(left.size(), size_t(kFrames) + 2) << testing::PrintToString(left);

        const std::string v_ = std::string(c.validator);
        if (v_ == "vcd2" || v_ == "svcd") {
            const ToolResult r = RunTool("cd '" + folder + "' && vcdimager -t " + v_ +
                                         " -c disc.cue -b disc.bin '" + out + "' 2>&1");
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_EQ(r.output.find("error"), std::string::npos) << r.output;
            EXPECT_TRUE(std::filesystem::exists(folder + "/disc.bin"));
        } else if (v_ == "dvd") {
            const ToolResult r = RunTool("cd '" + folder + "' && VIDEO_FORMAT=PAL dvdauthor -o dvd -t '" + out +
                                         "' 2>&1 && VIDEO_FORMAT=PAL dvdauthor -o dvd -T 2>&1");
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_EQ(r.output.find("ERR:"), std::string::npos) << r.output;
            EXPECT_GT(std::filesystem::file_size(folder + "/dvd/VIDEO_TS/VTS_01_1.VOB"), 100000u);
        }
    }
}

// Pictures of distinct greys written one by one: the stream holds them all, in
// order, whether MPEG-1 writes them at once or the MPEG-2 encoder pulls them
// through its window of three (with fewer pictures than the window, too).
TEST_F(MpgWriteTest, EveryPictureIsEncodedOnceInOrder) {
    struct Case {
        int32_t codec;
        int frames;
    } const cases[] = {{0, 10}, {2, 10}, {4, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE("codec " + std::to_string(c.codec) + ", " + std::to_string(c.frames) + " frames");
        FmtSettings.mpegCodec = c.codec;
        const std::string out = Path("greys.m2v");
        MpgFile file;
        double fps = 25;
        const std::string escaped = CatchAtExport([&] {
            MpgCreate(file, out, fps, c.frames);
            Qimg picture;
            for (int i = 0; i < c.frames; ++i) {
                _imgalloc_(picture, 64, 48, 24, __LINE__, "test.picture");
                std::memset(picture.Data(), 20 + 20 * i, size_t(picture.size));
                MpgImgSave(file, picture);
            }
            ImgFree(picture);
            MpgClose(file);
        });
        ASSERT_EQ(escaped, "none");
        EXPECT_EQ(fps, 25);
        const ToolResult r =
            RunTool("ffmpeg -v error -i '" + out + "' -fps_mode passthrough -f rawvideo -pix_fmt gray '" + out + ".gray'");
        ASSERT_EQ(r.status, 0) << r.output;
        const std::vector<uint8_t> grey = ReadBytes(out + ".gray");
        ASSERT_EQ(grey.size(), size_t(64 * 48 * c.frames));
        for (int i = 0; i < c.frames; ++i) {
            const uint8_t* p = grey.data() + size_t(64 * 48 * i);
            const double mean = std::accumulate(p, p + 64 * 48, 0.0) / (64 * 48);
            EXPECT_NEAR(mean, 20 + 20 * i, 3) << "frame " << i;
        }
        std::filesystem::remove(out + ".gray");
    }
}

// A writer refuses a picture of another size and sound of another format,
// and a writer whose stream ends badly leaves neither the output nor its
// temporary files.
TEST_F(MpgWriteTest, RefusedInputsLeaveNoFilesBehind) {
    const std::string folder = Path("out");
    std::filesystem::create_directory(folder);
    FmtSettings.mpegCodec = 2;
    const std::string out = folder + "/clip.mpg";
    MpgFile file;
    double fps = 25;
    Qimg picture;
    SndRec sound;
    _imgalloc_(picture, 64, 48, 24, __LINE__, "test.picture");
    std::memset(picture.Data(), 90, size_t(picture.size));
    _sndalloc_(sound, 4410 * 4, __LINE__, "test.sound");
    SndMakeFormat(sound.format, 44100, 2, 16);
    sound.frames = 4410;
    ASSERT_EQ(CatchAtExport([&] {
                  MpgCreate(file, out, fps, 10);
                  MpgImgSave(file, picture);
                  MpgSndSave(file, sound);
              }),
              "none");
    // Two streams: the second one is a temporary file beside the output.
    EXPECT_EQ(FolderFiles(folder).size(), 2u);
    _imgalloc_(picture, 80, 48, 24, __LINE__, "test.picture");
    EXPECT_NE(CatchAtExport([&] { MpgImgSave(file, picture); }), "none");
    EXPECT_EQ(MonGetErrorGroup(), kMonGroupMovie);
    EXPECT_EQ(MonGetErrorCode(), kMovieWriteFault);
    SndMakeFormat(sound.format, 48000, 2, 16);
    EXPECT_NE(CatchAtExport([&] { MpgSndSave(file, sound); }), "none");
    EXPECT_EQ(MonGetErrorCode(), kMovieWriteFault);
    // What was accepted is still packed into the output at close.
    ASSERT_EQ(CatchAtExport([&] { MpgClose(file); }), "none");
    EXPECT_EQ(FolderFiles(folder), std::vector<std::string>{"clip.mpg"});
    EXPECT_EQ(Probe(out, "v")["nb_read_frames"], "1");
    EXPECT_EQ(Probe(out, "a")["codec_name"], "mp2");

    // An audio format the encoder cannot take: nothing is created.
    std::filesystem::remove(out);
    SndMakeFormat(sound.format, 11025, 2, 16);
    EXPECT_NE(CatchAtExport([&] {
                  MpgCreate(file, out, fps, 0);
                  MpgSndSave(file, sound);
              }),
              "none");
    // The encoder's own message reaches the host.
    EXPECT_EQ(MonGetErrorGroup(), kMonGroupCodec);
    EXPECT_NE(MonLastErrorText().find("MPEG audio"), std::string::npos) << MonLastErrorText();
    ASSERT_EQ(CatchAtExport([&] { MpgClose(file); }), "none");
    EXPECT_TRUE(FolderFiles(folder).empty());
    ImgFree(picture);
    SndFree(sound);
}

// The multiplexer replaces the output only with a complete result: inputs
// that are no MPEG streams leave no output and no temporary file, and the
// inputs stay unless they are to be deleted.
TEST_F(MpgWriteTest, MultiplexReplacesTheOutputOnlyWhenComplete) {
    const std::string folder = Path("mux");
    std::filesystem::create_directory(folder);
    const std::string video = folder + "/v.m1v", audio = folder + "/a.mp2", out = folder + "/out.mpg";
    ASSERT_EQ(RunTool("ffmpeg -v error -f lavfi -i testsrc=size=176x144:rate=25 -frames:v 12 -c:v mpeg1video '" +
                      video + "'")
                  .status,
              0);
    ASSERT_EQ(RunTool("ffmpeg -v error -f lavfi -i sine=sample_rate=44100:duration=0.5 -ac 2 -c:a mp2 '" + audio + "'")
                  .status,
              0);
    MakeFile("mux/out.mpg", "an older file");
    MakeFile("mux/text.mp2", "not an MPEG audio stream");
    bool result = true;
    EXPECT_NE(CatchAtExport([&] { result = MpgMultiPlex(out, video, folder + "/text.mp2", 0, false); }), "none");
    EXPECT_EQ(MonGetErrorGroup(), kMonGroupCodec);
    EXPECT_NE(MonLastErrorText().find("Not an MPEG audio stream"), std::string::npos) << MonLastErrorText();
    EXPECT_EQ(FolderFiles(folder), (std::vector<std::string>{"a.mp2", "text.mp2", "v.m1v"}));

    const mode_t mask = ::umask(027);
    ASSERT_EQ(CatchAtExport([&] { result = MpgMultiPlex(out, video, audio, 1, true); }), "none");
    ::umask(mask);
    EXPECT_TRUE(result);
    // The output has the mode of a newly created file, not the temporary's 0600.
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(FolderFiles(folder), (std::vector<std::string>{"out.mpg", "text.mp2"}));
    EXPECT_EQ(Probe(out, "v")["nb_read_frames"], "12");
    EXPECT_EQ(Probe(out, "a")["codec_name"], "mp2");
}

TEST_F(MpgWriteTest, BitRateSettingsKeepTheirRanges) {
    struct Case {
        int32_t (*set)(int32_t);
        int32_t value, result;
    } const cases[] = {
        {MpgBitRate, K_AUTO, 1700}, {MpaBitRate, K_AUTO, 224}, {MpaBitRate, 500, 384},   {MpaBitRate, 8, 32},
        {MpgBitRate, 2500, 2500},   {MpgBitRate, -5, 0},        {MpgBitRate, 200000, 104857},
    };
    for (const Case& c : cases) EXPECT_EQ(c.set(c.value), c.result) << c.value;
    EXPECT_EQ(FmtSettings.mpegVideoBitRate, 104857200);
}

}  // namespace
