// The conversion loop, run through its hooks as the export layer runs it, with
// pictures and sounds made by ImageMagick and sox and outputs read back by them.
#include "Conversion.h"

#include "ConForm.h"
#include "ImageTestUtil.h"
#include "SoundTestUtil.h"

#include <algorithm>
#include <filesystem>

using namespace pelta;

namespace {

const char* kConvert = "convert-im6.q16";

// One block as a host describes it.
struct Blk {
    int32_t kind = K_AUTO;
    std::string file;
    void* data = nullptr;
    int32_t start = K_AUTO, len = K_AUTO;
    double startSec = K_AUTO_FLOAT, lenSec = K_AUTO_FLOAT;
    double fps = K_AUTO_FLOAT;
    int32_t direction = 1;
    int32_t seqLimit = 1000;
};

Blk File(const std::string& f) {
    Blk b;
    b.kind = kSrcFile;
    b.file = f;
    return b;
}
Blk Skip() {
    Blk b;
    b.kind = kSrcSkip;
    return b;
}

// Which callback stops the run (ConSetStop, as the trampolines do on an abort).
enum class StopAt { None, VideoSource, AudioSource, VideoFunc, AudioFunc, Progress };

struct Host {
    std::vector<Blk> video, audio;
    size_t vi = 0, ai = 0;
    double jobFps = 25;
    StopAt stopAt = StopAt::None;
    int stopAfter = 0;  // calls of that callback before it stops
    int32_t stopState = kStopKeep;
    std::vector<int32_t> actions;  // error hook answers, the last one repeated
    std::vector<std::string> errorPaths;
    int videoSourceCalls = 0, audioSourceCalls = 0, videoFuncCalls = 0, audioFuncCalls = 0, progressCalls = 0;
    std::vector<int32_t> audioPieces;  // sample frames per audio function call
    std::vector<int> frameReds;        // red of each frame through the video function
    bool dropFrames = false;           // the video function writes nothing
    bool noSound = false;              // the audio function gives no sound at all
};
Host H;

void MaybeStop(StopAt at, int calls) {
    if (H.stopAt == at && calls > H.stopAfter) ConSetStop(H.stopState);
}

void Preset(SrcBlock& b, bool video) {
    b.data = nullptr;
    b.kind = K_AUTO;
    b.start = b.len = K_AUTO;
    b.startSeconds = b.lenSeconds = K_AUTO_FLOAT;
    b.repeat = 1;
    b.fps = video ? H.jobFps : K_AUTO_FLOAT;
    b.direction = 1;
    b.seqLimit = 1;
}

void Describe(SrcBlock& b, std::vector<Blk>& list, size_t& i) {
    if (i < list.size()) {
        Blk& d = list[i++];
        b.kind = d.kind;
        b.data = d.data ? d.data : d.file.empty() ? nullptr : const_cast<char*>(d.file.c_str());
        b.start = d.start;
        b.len = d.len;
        b.startSeconds = d.startSec;
        b.lenSeconds = d.lenSec;
        if (!SameFloat(d.fps, K_AUTO_FLOAT)) b.fps = d.fps;
        b.direction = d.direction;
        b.seqLimit = d.seqLimit;
    }
    if (b.kind == K_AUTO) b.finished = -1;
}

void Source(SrcBlock& b, bool video) {
    const StopAt at = video ? StopAt::VideoSource : StopAt::AudioSource;
    const int calls = ++(video ? H.videoSourceCalls : H.audioSourceCalls);
    MaybeStop(at, calls);
    if (H.stopAt == at && calls > H.stopAfter) {
        b.finished = -1;
        return;
    }
    Preset(b, video);
    if (video)
        Describe(b, H.video, H.vi);
    else
        Describe(b, H.audio, H.ai);
}
void VideoSource(SrcBlock& b) { Source(b, true); }
void AudioSource(SrcBlock& b) { Source(b, false); }

void VideoFunc(VideoFuncRec& r) {
    MaybeStop(StopAt::VideoFunc, ++H.videoFuncCalls);
    H.frameReds.push_back(r.input->bitsPerPixel == 24 ? r.input->Data()[2] : -1);
    r.result = H.dropFrames ? nullptr : r.input;
}

void AudioFunc(AudioFuncRec& r) {
    MaybeStop(StopAt::AudioFunc, ++H.audioFuncCalls);
    H.audioPieces.push_back(r.input->frames);
    r.result = H.noSound ? nullptr : r.input;
}

void Progress(ProgressRec&) { MaybeStop(StopAt::Progress, ++H.progressCalls); }

void Error(const std::string& path, int32_t& action) {
    H.errorPaths.push_back(path);
    if (!H.actions.empty()) action = H.actions[std::min(H.errorPaths.size(), H.actions.size()) - 1];
}

class ConversionTest : public PeltaTest {
protected:
    void SetUp() override {
        PeltaTest::SetUp();
        H = Host{};
        ConDone();
    }
    void TearDown() override {
        ConDone();
        PeltaTest::TearDown();
    }

    // A picture of 4 x 3 pixels whose red is red, made by ImageMagick.
    std::string Picture(const std::string& name, int red) {
        const std::string path = Path(name);
        const std::string cmd = std::string(kConvert) + " -size 4x3 xc:'rgb(" + std::to_string(red) + ",0,0)' -depth 8 " + path;
        EXPECT_EQ(RunTool(cmd).status, 0) << cmd;
        return path;
    }
    // frame001.ext .. frameNNN.ext with reds 10, 20, ...
    std::string Sequence(const std::string& ext, int count) {
        for (int i = 1; i <= count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "frame%03d.%s", i, ext.c_str());
            Picture(name, 10 * i);
        }
        return Path("frame001." + ext);
    }
    // A 16-bit sound of seconds made by sox.
    std::string Tone(const std::string& name, int rate, int channels, double seconds) {
        const std::string path = Path(name);
        const std::string cmd = "sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) +
                                " -b 16 " + path + " synth " + std::to_string(seconds) + " sine 300 sine 500 vol 0.5";
        EXPECT_EQ(RunTool(cmd).status, 0) << cmd;
        return path;
    }
    // The 16-bit sample bytes of a sound file, as sox reads them.
    std::vector<uint8_t> Samples(const std::string& file) {
        const std::string raw = file + ".raw";
        EXPECT_EQ(RunTool("sox " + file + " -t raw -e signed -b 16 " + raw).status, 0);
        std::vector<uint8_t> v = ReadBytes(raw);
        std::filesystem::remove(raw);
        return v;
    }
    std::string Soxi(const std::string& option, const std::string& file) {
        ToolResult r = RunTool("soxi " + option + " " + file);
        EXPECT_EQ(r.status, 0) << r.output;
        while (!r.output.empty() && (r.output.back() == '\n' || r.output.back() == ' ')) r.output.pop_back();
        return r.output;
    }
    // The reds of the pictures of a folder, in name order, as ImageMagick reads them.
    std::vector<int> FolderReds(const std::string& folder, const std::string& ext = "") {
        std::vector<std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            if (ext.empty() || e.path().extension() == ext) files.push_back(e.path().string());
        std::sort(files.begin(), files.end());
        std::vector<int> reds;
        if (files.empty()) return reds;
        std::string cmd = kConvert;
        for (const std::string& f : files) cmd += " " + f;
        ToolResult r = RunTool(cmd + " -format '%[fx:int(255*p{0,0}.r+0.5)]\\n' info:");
        EXPECT_EQ(r.status, 0) << r.output;
        std::istringstream in(r.output);
        for (int v; in >> v;) reds.push_back(v);
        return reds;
    }
    // A fresh empty folder of the test's folder.
    std::string Folder(const std::string& name) {
        std::filesystem::remove_all(Path(name));
        std::filesystem::create_directory(Path(name));
        return Path(name);
    }

    // One run with the hooks of the host installed. Returns what escaped ("none"
    // or the error as group:code).
    std::string Run(const std::string& videoOut, const std::string& audioOut, double fps, bool keepDuration = false,
                    bool truncate = false, bool videoFunc = true, bool audioFunc = true) {
        ConDone();
        ConSetVideoSource(H.video.empty() ? nullptr : VideoSource);
        ConSetAudioSource(H.audio.empty() ? nullptr : AudioSource);
        ConSetVideoFunc(videoFunc ? VideoFunc : nullptr);
        ConSetAudioFunc(audioFunc ? AudioFunc : nullptr);
        ConSetProgressError(Progress, H.actions.empty() ? nullptr : Error);
        ConSetFrameCount(1);
        ConSetRate(keepDuration ? -1 : 0, fps);
        ConSetTruncateAudio(truncate ? -1 : 0);
        FFSaveRec save;
        FFSaveInit(save, kSaveVideo);
        FFSaveSetFormat(save, FmtIdOf(videoOut.empty() ? audioOut : videoOut, kFmtWrite));
        MonClearError();
        std::string escaped = CatchAtExport([&] { ConStart(videoOut, audioOut, save, result_); });
        if (escaped != "none") escaped = std::to_string(MonGetErrorGroup()) + ":" + std::to_string(MonGetErrorCode());
        ConDone();
        return escaped;
    }

    ConResult result_;
};

// ---------------------------------------------------------------- video pass

struct VideoCase {
    const char* what;
    std::vector<Blk> blocks;
    std::vector<int> reds;  // the output frames, by their red
};

Blk Frames(const std::string& file, int32_t start, int32_t len, int32_t dir = 1) {
    Blk b = File(file);
    b.start = start;
    b.len = len;
    b.direction = dir;
    return b;
}
Blk Seconds(const std::string& file, double start, double len) {
    Blk b = File(file);
    b.startSec = start;
    b.lenSec = len;
    return b;
}

TEST_F(ConversionTest, VideoBlocksSelectFramesAndDirection) {
    const std::string seq = Sequence("ppm", 5);  // reds 10..50
    // The same frames as a 10 fps movie, written by the loop itself.
    H.video = {File(seq)};
    ASSERT_EQ(Run(Path("clip.hav"), "", 10), "none");
    ASSERT_EQ(result_.framesWritten, 5);
    const std::string hav = Path("clip.hav");
    const int32_t K = K_AUTO;
    const VideoCase cases[] = {
        {"whole sequence", {File(seq)}, {10, 20, 30, 40, 50}},
        {"start and length in frames", {Frames(seq, 2, 3)}, {20, 30, 40}},
        {"backwards", {Frames(seq, 2, 3, -1)}, {40, 30, 20}},
        {"length cut at the end", {Frames(seq, 4, 9)}, {40, 50}},
        {"start beyond the end: the next block in the same round", {Frames(seq, 9, K), Frames(seq, 5, K)}, {50}},
        {"length 0 is dropped", {Frames(seq, 1, 0), Frames(seq, 1, 1)}, {10}},
        {"skip, then a block", {Skip(), Frames(seq, 1, 2)}, {10, 20}},
        {"seconds at the movie's own rate", {Seconds(hav, 0.2, 0.2)}, {30, 40}},
        {"movie backwards", {Frames(hav, 1, 5, -1)}, {50, 40, 30, 20, 10}},
    };
    for (const VideoCase& c : cases) {
        SCOPED_TRACE(c.what);
        H = Host{};
        H.video = c.blocks;
        const std::string out = Folder("out");
        ASSERT_EQ(Run(out + "/o001.tga", "", 25), "none");
        EXPECT_EQ(FolderReds(out), c.reds);
        EXPECT_EQ(result_.framesWritten, int32_t(c.reds.size()));
        EXPECT_EQ(result_.videoName, out + "/o001.tga");
    }
}

// Memory pictures: each block is one frame; keepDuration repeats or drops
// frames by the ratio of the output rate to the block's rate.
TEST_F(ConversionTest, KeepDurationRepeatsAndDropsFrames) {
    struct Case {
        const char* what;
        double blockFps, outFps;
        bool keep;
        int blocks;
        std::vector<int> reds;
    };
    const Case cases[] = {
        {"12.5 to 25: every frame twice", 12.5, 25, true, 3, {10, 10, 20, 20, 30, 30}},
        {"25 to 10: the first once, then two of five", 25, 10, true, 6, {10, 40, 60}},
        {"1 to 25: a memory picture lasts a second", 1, 25, true, 1, std::vector<int>(25, 10)},
        {"without keepDuration every frame once", 12.5, 25, false, 3, {10, 20, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        H = Host{};
        std::vector<Qimg> pics(size_t(c.blocks));
        for (int i = 0; i < c.blocks; ++i) {
            imgtest::Make(pics[size_t(i)], 4, 3, 24, {0, 0, uint8_t(10 * (i + 1))});
            Blk b;
            b.kind = kSrcMemory;
            b.data = &pics[size_t(i)];
            b.fps = c.blockFps;
            H.video.push_back(b);
        }
        const std::string out = Folder("out");
        ASSERT_EQ(Run(out + "/k01.ppm", "", c.outFps, c.keep), "none");
        EXPECT_EQ(FolderReds(out), c.reds);
        for (Qimg& p : pics) ImgFree(p);
    }
}

TEST_F(ConversionTest, TgaSequenceReadBackAsOneMovie) {
    const std::string first = Sequence("tga", 4);
    UniInfoRec info;
    ASSERT_TRUE(UniInfo(first, info, 1000, 0, nullptr, nullptr));
    EXPECT_EQ(info.mode, 2);
    EXPECT_EQ(info.frames, 4);
    H.video = {File(first)};
    // Written as one numbered PNM sequence from a name without a number.
    ConDone();
    const std::string out = Folder("out");
    ConSetVideoSource(VideoSource);
    ConSetRate(0, 25);
    ConSetFrameCount(4);
    FFSaveRec save;
    FFSaveInit(save, kSaveVideo);
    FFSaveSetFormat(save, kFmtPnm);
    ConStart(out + "/seq.ppm", "", save, result_);
    ConDone();
    // Numbered from 0 with as many digits as the expected count has.
    EXPECT_EQ(result_.videoName, out + "/seq0.ppm");
    EXPECT_EQ(FolderReds(out), (std::vector<int>{10, 20, 30, 40}));
    EXPECT_TRUE(std::filesystem::exists(out + "/seq3.ppm"));
}

// ---------------------------------------------------------------- audio pass

TEST_F(ConversionTest, AudioBlocksAreCutAndJoinedSampleForSample) {
    const std::string tone = Tone("tone.wav", 8000, 2, 3.0);
    const std::vector<uint8_t> in = Samples(tone);
    ASSERT_EQ(in.size(), size_t(3 * 8000 * 4));
    auto bytes = [&](int64_t from, int64_t frames) {
        return std::vector<uint8_t>(in.begin() + from * 4, in.begin() + (from + frames) * 4);
    };
    auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    Blk part = File(tone);
    part.start = 1000;
    part.len = 5000;
    Blk secs = File(tone);
    secs.startSec = 0.5;
    secs.lenSec = 1.25;
    Blk tail = File(tone);
    tail.start = 20000;
    struct Case {
        const char* what;
        std::vector<Blk> blocks;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {"whole file", {File(tone)}, in},
        {"start and length in sample frames", {part}, bytes(1000, 5000)},
        {"start and length in seconds", {secs}, bytes(4000, 10000)},
        {"skip, then two blocks joined", {Skip(), part, tail}, join(bytes(1000, 5000), bytes(20000, 4000))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        H = Host{};
        H.audio = c.blocks;
        const std::string out = Path("out.wav");
        std::filesystem::remove(out);
        ASSERT_EQ(Run("", out, 25), "none");
        EXPECT_EQ(Soxi("-r", out), "8000");
        EXPECT_EQ(Soxi("-c", out), "2");
        EXPECT_EQ(Soxi("-s", out), std::to_string(c.expected.size() / 4));
        EXPECT_EQ(Samples(out), c.expected);
        EXPECT_EQ(result_.samplesWritten, int32_t(c.expected.size() / 4));
        // An audio-only run reads one second of source per pass.
        for (size_t i = 0; i + 1 < H.audioPieces.size(); ++i) EXPECT_LE(H.audioPieces[i], 8000);
    }
}

TEST_F(ConversionTest, SilenceAndMemorySoundsTakeTheFirstSoundsFormat) {
    SndRec mem;
    SetSound(mem, SinePcm16(4000, 1, 8000), 8000, 1, 16);
    Blk m;
    m.kind = kSrcMemory;
    m.data = &mem;
    Blk quiet;
    quiet.kind = kSrcSilence;
    quiet.lenSec = 0.5;
    H.audio = {m, quiet};
    const std::string out = Path("mix.wav");
    ASSERT_EQ(Run("", out, 25), "none");
    EXPECT_EQ(Soxi("-r", out), "8000");
    EXPECT_EQ(Soxi("-s", out), "8000");
    std::vector<uint8_t> expected = SoundBytes(mem);
    expected.resize(expected.size() + 4000 * 2, 0);  // 8-bit silence 128 becomes 16-bit 0
    EXPECT_EQ(Samples(out), expected);
    SndFree(mem);
}

// Video at 25 fps and sound at 8000 Hz in one run: the sound is pulled every
// 25 written frames, 8000 sample frames each time; truncateAudio ends the sound
// with the video.
TEST_F(ConversionTest, InterleavingAndTruncation) {
    const std::string tone = Tone("tone.wav", 8000, 1, 3.0);
    Qimg pic;
    imgtest::Make(pic, 4, 3, 24, {0, 0, 90});
    Blk still;
    still.kind = kSrcMemory;
    still.data = &pic;
    still.fps = 0.5;  // two seconds at 25 fps with keepDuration: 50 frames
    struct Case {
        const char* what;
        bool truncate;
        int32_t samples;
    };
    const Case cases[] = {{"sound runs to its end", false, 24000}, {"sound ends with the video", true, 16000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        H = Host{};
        H.video = {still};
        H.audio = {File(tone)};
        const std::string out = Folder("out");
        ASSERT_EQ(Run(out + "/v01.tga", out + "/a.wav", 25, true, c.truncate), "none");
        EXPECT_EQ(FolderReds(out, ".tga"), std::vector<int>(50, 90));
        EXPECT_EQ(Soxi("-s", out + "/a.wav"), std::to_string(c.samples));
        ASSERT_GE(H.audioPieces.size(), 2u);
        EXPECT_EQ(H.audioPieces[0], 8000);
        EXPECT_EQ(H.audioPieces[1], 8000);
        EXPECT_EQ(Samples(out + "/a.wav"), [&] {
            std::vector<uint8_t> v = Samples(tone);
            v.resize(size_t(c.samples) * 2);
            return v;
        }());
    }
    ImgFree(pic);
}

// ---------------------------------------------------------------- errors, stops

// frame003 of the sequence does not decode: the error hook decides.
// An audio function that gives no sound for the frames it was handed would
// have the pass pull the same frames for ever: the run ends with an audio
// error at the first such pass (the stop after 50 passes only bounds the test).
TEST_F(ConversionTest, AnAudioPassThatMakesNoProgressEndsTheRun) {
    const std::string tone = Tone("tone.wav", 8000, 1, 1.5);
    H.audio = {File(tone)};
    H.noSound = true;
    H.stopAt = StopAt::AudioFunc;
    H.stopAfter = 50;
    EXPECT_EQ(Run("", Path("out.wav"), 25), "8:1");
    EXPECT_EQ(H.audioFuncCalls, 1);
    EXPECT_FALSE(std::filesystem::exists(Path("out.wav")));
}

TEST_F(ConversionTest, ErrorHookActions) {
    const std::string seq = Sequence("ppm", 5);
    WriteBytes(Path("frame003.ppm"), {'P', '6', '\n', '9', '9'});
    struct Case {
        const char* what;
        std::vector<int32_t> actions;
        std::string escaped;  // the run's error: the failed load stays recorded on a stop
        bool outputKept;
        std::vector<int> reds;
        size_t hookCalls;
    };
    const Case cases[] = {
        {"1: stop and delete", {1}, "7:2", false, {}, 1},
        {"2: stop and keep", {2}, "7:2", true, {10, 20}, 1},
        {"3 three times, then 4: retried, then the block is dropped", {3, 3, 3, 4}, "none", true, {10, 20}, 4},
        {"4: the rest of the block is dropped", {4}, "none", true, {10, 20}, 1},
        {"5: go on with the buffer as it is", {5}, "none", true, {10, 20, 20, 40, 50}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        H = Host{};
        H.video = {File(seq), Frames(seq, 5, 1)};
        H.actions = c.actions;
        const std::string out = Folder("out");
        const std::string escaped = Run(out + "/e001.tga", "", 25);
        EXPECT_EQ(escaped.substr(0, 2), c.escaped.substr(0, 2)) << escaped;
        EXPECT_EQ(H.errorPaths.size(), c.hookCalls);
        ASSERT_FALSE(H.errorPaths.empty());
        EXPECT_EQ(H.errorPaths[0], Path("frame003.ppm"));
        std::vector<int> expected = c.reds;
        if (c.actions.back() >= 3) expected.push_back(50);  // the second block still comes
        if (!c.outputKept) {
            // The given name goes; later files of the sequence were never written.
            EXPECT_FALSE(std::filesystem::exists(out + "/e001.tga"));
            EXPECT_EQ(FolderReds(out), (std::vector<int>{20}));
        } else {
            EXPECT_EQ(FolderReds(out), expected);
        }
    }
}

// A file block that no format identifies goes through the error hook as well.
TEST_F(ConversionTest, UnidentifiedFileBlocksReachTheErrorHook) {
    const std::string good = Picture("good.ppm", 70);
    const std::string junk = Path("junk.ppm");
    WriteBytes(junk, {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'});
    for (int32_t action : {4, 2}) {
        SCOPED_TRACE(action);
        H = Host{};
        H.video = {File(junk), File(good)};
        H.actions = {action};
        const std::string out = Folder("out");
        const std::string escaped = Run(out + "/u01.tga", "", 25);
        ASSERT_EQ(H.errorPaths, std::vector<std::string>{junk});
        EXPECT_EQ(FolderReds(out), action == 4 ? std::vector<int>{70} : std::vector<int>{});
        EXPECT_EQ(escaped, action == 4 ? "none" : "6:9");
    }
    // Without a hook the block is dropped silently.
    H = Host{};
    H.video = {File(junk), File(good)};
    const std::string out = Folder("out");
    EXPECT_EQ(Run(out + "/u01.tga", "", 25), "none");
    EXPECT_EQ(FolderReds(out), std::vector<int>{70});
}

// A stop from any callback ends the run; stop 2 keeps what was written, stop 1
// deletes the outputs.
TEST_F(ConversionTest, StopFromEachCallback) {
    const std::string seq = Sequence("ppm", 5);
    const std::string tone = Tone("tone.wav", 8000, 1, 3.0);
    struct Case {
        StopAt at;
        int after;
        int32_t state;
        bool videoKept, audioKept;
    };
    const Case cases[] = {
        {StopAt::VideoSource, 1, kStopKeep, true, true},  {StopAt::AudioSource, 1, kStopKeep, true, true},
        {StopAt::VideoFunc, 2, kStopKeep, true, true},    {StopAt::AudioFunc, 1, kStopKeep, true, true},
        {StopAt::Progress, 2, kStopKeep, true, true},     {StopAt::Progress, 2, kStopDelete, false, false},
        {StopAt::VideoFunc, 0, kStopKeep, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.at) * 100 + c.after * 10 + c.state);
        H = Host{};
        H.video = {File(seq), File(seq)};
        H.audio = {File(tone)};
        H.stopAt = c.at;
        H.stopAfter = c.after;
        H.stopState = c.state;
        const std::string out = Folder("out");
        ASSERT_EQ(Run(out + "/s001.tga", out + "/s.wav", 1), "none");
        EXPECT_EQ(std::filesystem::exists(out + "/s001.tga"), c.videoKept);
        EXPECT_EQ(std::filesystem::exists(out + "/s.wav"), c.audioKept);
        EXPECT_LT(result_.framesWritten, 10);
        if (c.audioKept) {
            EXPECT_EQ(Soxi("-s", out + "/s.wav"), std::to_string(result_.samplesWritten));
        }
    }
}

TEST_F(ConversionTest, EmptyOutputsAreNotLeftBehind) {
    const std::string seq = Sequence("ppm", 2);
    // The video function writes nothing: no file is made, and a file that was
    // there under the name before the run is not the run's to delete.
    H.video = {File(seq)};
    H.dropFrames = true;
    ASSERT_EQ(Run(Path("none01.tga"), "", 25), "none");
    EXPECT_FALSE(std::filesystem::exists(Path("none01.tga")));
    EXPECT_EQ(H.videoFuncCalls, 2);
    MakeFile("mine.wav", "keep me");
    H = Host{};
    H.video = {File(seq)};
    H.audio = {Skip()};
    ASSERT_EQ(Run(Path("v01.tga"), Path("mine.wav"), 25), "none");
    EXPECT_EQ(ReadBytes(Path("mine.wav")).size(), 7u);
    // Both names empty: everything is loaded, nothing written.
    H = Host{};
    H.video = {File(seq)};
    ASSERT_EQ(Run("", "", 25), "none");
    EXPECT_EQ(H.videoFuncCalls, 2);
}

// Sound and pictures to one file name share one writer; a movie that cannot
// be made is a library error that leaves no open file.
TEST_F(ConversionTest, SharedWriterAndWriterFailures) {
    const std::string tone = Tone("tone.wav", 8000, 1, 1.0);
    H.audio = {File(tone)};
    ASSERT_EQ(Run("", Path("only.tga"), 25), "12:5");
    EXPECT_EQ(FileCount(), 0);
    H = Host{};
    H.audio = {File(tone)};
    ASSERT_EQ(Run("", Path("sound.xyz"), 25), "16:1");
    EXPECT_EQ(FileCount(), 0);
}

}  // namespace

namespace {

// Names are never cut: a source and outputs deep in a folder tree.
TEST_F(ConversionTest, LongPathsAreKeptWhole) {
    std::string folder = dir_;
    while (folder.size() < 300) {
        folder += "/" + std::string(60, 'd');
        std::filesystem::create_directory(folder);
    }
    const std::string tone = folder + "/tone.wav";
    ASSERT_EQ(RunTool("sox -n -r 8000 -c 1 -b 16 " + tone + " synth 0.5 sine 300").status, 0);
    H.audio = {File(tone)};
    const std::string out = folder + "/copy.wav";
    ASSERT_EQ(Run("", out, 25), "none");
    EXPECT_EQ(result_.audioName, out);
    EXPECT_EQ(Soxi("-s", out), "4000");
    EXPECT_EQ(Samples(out), Samples(tone));
}

// Pictures and sound to one movie name share one writer.
TEST_F(ConversionTest, SharedMovieWriter) {
    const std::string tone = Tone("tone.wav", 8000, 1, 2.0);
    Qimg pic;
    imgtest::Make(pic, 8, 8, 24, {0, 0, 90});
    Blk still;
    still.kind = kSrcMemory;
    still.data = &pic;
    still.fps = 0.5;
    H.video = {still};
    H.audio = {File(tone)};
    const std::string out = Path("both.hav");
    ASSERT_EQ(Run(out, out, 25, true), "none");
    EXPECT_EQ(result_.framesWritten, 50);
    EXPECT_EQ(result_.samplesWritten, 16000);
    UniInfoRec info;
    ASSERT_TRUE(UniInfo(out, info, 1, 0, nullptr, nullptr));
    EXPECT_EQ(info.frames, 50);
    EXPECT_EQ(info.sampleFrames, 16000);
    // The sound read back from the movie is the source's.
    H = Host{};
    H.audio = {File(out)};
    ASSERT_EQ(Run("", Path("back.wav"), 25), "none");
    EXPECT_EQ(Samples(Path("back.wav")), Samples(tone));
    ImgFree(pic);
}

// A sound block no format identifies goes through the error hook as well.
TEST_F(ConversionTest, UnidentifiedSoundBlocksReachTheErrorHook) {
    const std::string tone = Tone("tone.wav", 8000, 1, 1.0);
    MakeFile("bad.wav", "RIFF? not really");
    for (int32_t action : {4, 1}) {
        SCOPED_TRACE(action);
        H = Host{};
        H.audio = {File(Path("bad.wav")), File(tone)};
        H.actions = {action};
        const std::string out = Path("a.wav");
        std::filesystem::remove(out);
        const std::string escaped = Run("", out, 25);
        ASSERT_FALSE(H.errorPaths.empty());
        EXPECT_EQ(H.errorPaths[0], Path("bad.wav"));
        if (action == 4) {
            EXPECT_EQ(escaped, "none");
            EXPECT_EQ(Samples(out), Samples(tone));
        } else {
            EXPECT_EQ(escaped, "6:9");
            EXPECT_FALSE(std::filesystem::exists(out));
        }
    }
}

}  // namespace
