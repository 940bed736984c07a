/*
 * Checks an MPEG reader in two ways: against what FFmpeg and ffprobe report for the same streams,
 * and against its own reading from start to end, which then serves as the measure for seeks. The
 * streams are listed in one table that drives the parameterised suites and is also used by index
 * in the single tests. Decoded reference data go to a temporary folder that SetUpTestSuite has to
 * create before FfmpegRaw can run. Later tests feed in damaged streams, cancel scans, and reach
 * the reader through the general movie record. Many end by counting memory handles, so pictures
 * and sounds are freed by hand before that.
 */
#include "FF_MPG.h"

#include "ConForm.h"
#include "Errors.h"
#include "FFBasic.h"
#include "SoundTestUtil.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

using namespace pelta;

namespace {

// One input made with ffmpeg from its test sources (a picture with a frame
// counter and a sine tone) once, when the tests are built: the commands are in
// MpegInputs.txt, the files in PELTA_MPEG_INPUT_DIR.
struct MpegCase {
    // Becomes part of the test's name through CaseName, so it may hold letters, digits and
    // underscores but no dots or blanks.
    const char* label;
    const char* file;
    // These two flags also choose the suites a case runs in, as CasesWith takes either of them as
    // a pointer to member.
    bool video;
    bool audio;
    int gop;  // frames between key frames (video)
};
// GoogleTest finds this by argument type and prints the label on a failure; otherwise it would
// print the struct's bytes.
void PrintTo(const MpegCase& c, std::ostream* os) { *os << c.label; }

// Single tests take entries 0, 2 and 5 by index and expect the MPEG-1 system stream, the MPEG-1
// video stream and the MP3 file there. New cases go at the end.
const MpegCase kCases[] = {
    {"mpeg1_system", "sys.mpg", true, true, 12},
    {"mpeg2_program", "ps.mpg", true, true, 15},
    {"elementary_m1v", "es.m1v", true, false, 10},
    {"elementary_m2v", "es.m2v", true, false, 9},
    {"mp2", "tone.mp2", false, true, 0},
    {"mp3", "tone.mp3", false, true, 0},
    // Half and quarter rates: MPEG-2 Layer II keeps 1,152 samples a frame,
    // MPEG-2 and MPEG-2.5 Layer III have 576.
    {"mp2_24k", "half.mp2", false, true, 0},
    {"mp3_22k", "half.mp3", false, true, 0},
    {"mp3_11k", "quarter.mp3", false, true, 0},
};

// The cases with a video or a sound stream.
std::vector<MpegCase> CasesWith(bool MpegCase::*stream) {
    std::vector<MpegCase> cases;
    for (const MpegCase& c : kCases)
        if (c.*stream) cases.push_back(c);
    return cases;
}

// The process's own folder for what FFmpeg decodes, removed at exit.
std::string gDir;

std::string Fixture(const MpegCase& c) { return std::string(PELTA_MPEG_INPUT_DIR) + "/" + c.file; }

// ffprobe's view of the first stream of a kind: "key=value" fields.
std::map<std::string, std::string> Probe(const std::string& file, const char* stream) {
    // The kind, "v" or "a", becomes "v:0" or "a:0", the first such stream. Counting frames makes
    // ffprobe decode the whole stream, so nb_read_frames is a real count and not a value from a
    // header.
    ToolResult r = RunTool(std::string("ffprobe -v error -count_frames -select_streams ") + stream +
                           ":0 -show_entries stream=codec_name,width,height,r_frame_rate,nb_read_frames,duration,"
                           "sample_rate,channels -of default=noprint_wrappers=1 '" + file + "'");
    std::map<std::string, std::string> fields;
    size_t at = 0;
    while (at < r.output.size()) {
        size_t end = r.output.find('\n', at);
        // The last line may lack its newline; it is then taken up to the end of the text.
        if (end == std::string::npos) end = r.output.size();
        std::string line = r.output.substr(at, end - at);
        size_t eq = line.find('=');
        // Lines without "=" are skipped. A field that ffprobe did not print is absent, and the
        // tests' v["..."] then gives an empty string, which atoi turns into 0.
        if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
        at = end + 1;
    }
    return fields;
}

// The samples of most of the sound stream's frames as FFmpeg decodes them.
int32_t FrameSamples(const std::string& file) {
    ToolResult r = RunTool("ffprobe -v error -select_streams a:0 -show_entries frame=nb_samples -of csv=p=0 '" +
                           file + "'");
    // Counts how often each frame length occurs. A single frame of another length, for instance at
    // an end of the stream, then does not decide the result.
    std::map<int32_t, int> counts;
    for (size_t at = 0; at < r.output.size();) {
        size_t end = r.output.find('\n', at);
        if (end == std::string::npos) end = r.output.size();
        if (end > at) ++counts[std::atoi(r.output.substr(at, end - at).c_str())];
        at = end + 1;
    }
    // Zero means nothing chosen yet and is also the answer for empty output. The map runs upwards
    // and a later length needs a strictly higher count, so a tie goes to the smaller one.
    int32_t samples = 0;
    for (const auto& [n, count] : counts)
        if (samples == 0 || count > counts[samples]) samples = n;
    return samples;
}

// Rates come as fractions: "30000/1001" gives 29.97..., while "25" is taken as it is. Keeping the
// fraction allows the comparison to 1e-9.
double Rational(const std::string& text) {
    size_t slash = text.find('/');
    if (slash == std::string::npos) return std::atof(text.c_str());
    return std::atof(text.substr(0, slash).c_str()) / std::atof(text.substr(slash + 1).c_str());
}

// What FFmpeg itself decodes: raw BGR frames or 16-bit samples.
std::vector<uint8_t> FfmpegRaw(const std::string& file, const std::string& args) {
    // The output is named after the input alone and overwritten, so a second call for the same
    // stream replaces the first result; the bytes are read back before that can happen.
    std::string raw = gDir + "/" + std::filesystem::path(file).filename().string() + ".raw";
    ToolResult r = RunTool("ffmpeg -v error -y -i '" + file + "' " + args + " '" + raw + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    return ReadBytes(raw);
}

// A copy, so the same image can take the next frame.
std::vector<uint8_t> Pixels(const Qimg& image) {
    return std::vector<uint8_t>(image.Data(), image.Data() + size_t(image.size));
}

class MpgTest : public PeltaTest {
protected:
    static void SetUpTestSuite() {
        // GoogleTest calls this once for each suite built on this class; the check lets them share
        // one folder.
        if (!gDir.empty()) return;
        // mkdtemp writes the final name into its argument, so this must be an array that can be
        // changed, ending in six X.
        char pattern[] = "/tmp/pelta-mpg-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        gDir = pattern;
        // Registered after gDir was constructed, so it runs before gDir is destroyed and can still
        // read the name.
        std::atexit([] { std::filesystem::remove_all(gDir); });
        // A missing input stops the suite here with its path, rather than as a puzzling decoder
        // error later.
        for (const MpegCase& c : kCases) ASSERT_TRUE(std::filesystem::is_regular_file(Fixture(c))) << Fixture(c);
    }

    void TearDown() override {
        // Format settings are shared by the whole process; setting them up anew keeps one test
        // from affecting the next.
        FmtSettingsInit();
        PeltaTest::TearDown();
    }

    // Every frame, read in order.
    static std::vector<std::vector<uint8_t>> ReadAll(MpgFile& f) {
        std::vector<std::vector<uint8_t>> frames;
        Qimg image;
        // Stops at the stated count or at the first end flag, whichever comes first. Fewer frames
        // than stated are thus not an error here; callers compare the size with frameCount.
        for (int32_t n = 1; n <= f.frameCount; ++n) {
            MpgImgLoad(f, image, 0, 0);
            if (f.endFlag) break;
            frames.push_back(Pixels(image));
        }
        ImgFree(image);
        return frames;
    }

    static std::vector<uint8_t> ReadSound(MpgFile& f, int32_t start, int32_t count, int32_t flags) {
        SndRec s;
        // MpgSndLoad takes the flags before the count, the other way round from this helper and
        // from MviSndLoad.
        MpgSndLoad(f, s, start, flags, count);
        std::vector<uint8_t> bytes = SoundBytes(s);
        SndFree(s);
        return bytes;
    }
};

// The parameter is added once here; the two classes below exist so that tests needing pictures or
// sound can be given just the cases that have them.
class MpgCaseTest : public MpgTest, public ::testing::WithParamInterface<MpegCase> {};
class MpgVideoTest : public MpgCaseTest {};
class MpgSoundTest : public MpgCaseTest {};

TEST_P(MpgCaseTest, InfoAgreesWithFfprobe) {
    const MpegCase& c = GetParam();
    MediaInfo info;
    MpgInfo(Fixture(c), info, nullptr, nullptr);
    EXPECT_EQ(info.scanCancelled, 0);
    EXPECT_EQ(info.fileSize, double(std::filesystem::file_size(Fixture(c))));
    // The record's flags are integers and may be any non-zero value, so they are turned into bool
    // before the comparison.
    EXPECT_EQ(info.videoReadable != 0, c.video);
    EXPECT_EQ(info.audioReadable != 0, c.audio);
    if (c.video) {
        auto v = Probe(Fixture(c), "v");
        EXPECT_EQ(info.width, std::atoi(v["width"].c_str()));
        EXPECT_EQ(info.height, std::atoi(v["height"].c_str()));
        EXPECT_EQ(info.frames, std::atoi(v["nb_read_frames"].c_str()));
        EXPECT_NEAR(info.fps, Rational(v["r_frame_rate"]), 1e-9);
        EXPECT_EQ(info.bitsPerPixel, 24);
        EXPECT_EQ(info.videoCodec, v["codec_name"] == "mpeg2video" ? "MPEG-2" : "MPEG-1");
        // Where ffprobe states a duration (from the time stamps of a multiplexed
        // stream), it is the frames' span to within one frame.
        const double seconds = CountToSec(info.frames, info.fps);
        // Checks CountToSec against the plain quotient of ffprobe's count and rate.
        EXPECT_NEAR(seconds, std::atof(v["nb_read_frames"].c_str()) / Rational(v["r_frame_rate"]), 1e-9);
        // Elementary video streams carry no time stamps of a multiplex, so the stated duration is
        // compared for the two .mpg files alone.
        if (std::string(c.file).ends_with(".mpg")) {
            EXPECT_NEAR(seconds, std::atof(v["duration"].c_str()), 1.01 / info.fps);
        }
    }
    if (c.audio) {
        auto a = Probe(Fixture(c), "a");
        EXPECT_EQ(int(info.pcmWaveFormat.samplesPerSec), std::atoi(a["sample_rate"].c_str()));
        EXPECT_EQ(int(info.pcmWaveFormat.channels), std::atoi(a["channels"].c_str()));
        EXPECT_EQ(info.pcmWaveFormat.bitsPerSample, 16);
        // Rates below 32 kHz are MPEG-2's low sampling frequencies.
        const bool lsf = std::atoi(a["sample_rate"].c_str()) < 32000;
        EXPECT_EQ(info.audioCodec, std::string(lsf ? "MPEG-2 LSF, " : "MPEG-1, ") +
                                       (a["codec_name"] == "mp3" ? "Layer-III (MP3)" : "Layer-II"));
        // FFmpeg's decoder drops the encoder delay and padding an MP3 file
        // declares; so does this reader.
        const size_t bytes = FfmpegRaw(Fixture(c), "-map 0:a -f s16le").size();
        // The sizes must match to the byte: a reader that kept the encoder delay would be longer
        // by that many sample frames.
        EXPECT_EQ(size_t(info.sampleFrames) * info.pcmWaveFormat.blockAlign, bytes);
    }
}

TEST_P(MpgVideoTest, FramesAfterASeekEqualTheSequentialOnes) {
    const MpegCase& c = GetParam();
    MpgFile f;
    MpgOpen(f, Fixture(c), 0, nullptr, nullptr);
    ASSERT_TRUE(MonNoError()) << MonLastErrorText();
    // These frames are the measure for the seeks below, so the comparison with FFmpeg has to hold
    // for the first of them before the seeks mean much.
    const std::vector<std::vector<uint8_t>> frames = ReadAll(f);
    ASSERT_EQ(int32_t(frames.size()), f.frameCount);
    Qimg image;
    // Reading on past the last frame sets the end flag and is not an error, unlike asking for a
    // frame by a number that is too high.
    MpgImgLoad(f, image, 0, 0);
    EXPECT_TRUE(f.endFlag) << "a frame beyond the last";

    // The first frame is the picture FFmpeg decodes (colour conversion may
    // round differently).
    std::vector<uint8_t> peer = FfmpegRaw(Fixture(c), "-frames:v 1 -f rawvideo -pix_fmt bgr24");
    ASSERT_EQ(peer.size(), frames[0].size());
    // The mean difference per colour byte, not the largest: rounding may shift many bytes by one
    // or two, while a wrong picture lifts the mean far above 3.
    double diff = 0;
    for (size_t i = 0; i < peer.size(); ++i) diff += std::abs(int(peer[i]) - int(frames[0][i]));
    EXPECT_LT(diff / double(peer.size()), 3.0);

    // Frames (from 1) at key frames, just before and after them, between them
    // and the last one, in an order that seeks both ways.
    const int32_t last = f.frameCount, g = c.gop;
    // With g = 12 the key frames include 1, 13 and 25. The list then asks for 13 and 25
    // themselves, 12 and 24 just before them, 14 just after, and 18 in the middle of a group.
    const int32_t wanted[] = {last, g + 1, 2, g, 2 * g + 1, g + g / 2, 1, last - 1, g + 2, 2 * g, last};
    for (int32_t n : wanted) {
        // The numbers depend on g, so a short stream may not reach them all; those are left out.
        if (n < 1 || n > last) continue;
        MpgImgLoad(f, image, n, 0);
        ASSERT_FALSE(f.endFlag) << n;
        EXPECT_EQ(f.current, n);
        EXPECT_TRUE(Pixels(image) == frames[size_t(n - 1)]) << c.label << " frame " << n;
    }
    // Reading on after a seek continues in order.
    MpgImgLoad(f, image, g, 0);
    // After frame g, number 0 gives frame g + 1, stored at index g. That is the next key frame, so
    // the step also crosses from one group into the next.
    MpgImgLoad(f, image, 0, 0);
    EXPECT_TRUE(Pixels(image) == frames[size_t(g)]);
    ImgFree(image);
    MpgClose(f);
    EXPECT_EQ(MemHandleCount(), 0);
}

TEST_P(MpgSoundTest, SoundAfterASeekEqualsTheSequentialSound) {
    const MpegCase& c = GetParam();
    MpgFile f;
    MpgOpen(f, Fixture(c), 0, nullptr, nullptr);
    ASSERT_TRUE(MonNoError()) << MonLastErrorText();
    const int32_t total = f.audioInfo.totalFrames;
    const int align = f.soundFormat.blockAlign;
    std::vector<uint8_t> all;
    // The limit lies 1000 beyond the total, so a reader that never ran dry would still end the
    // loop and fail on the size.
    for (int32_t at = 0; at < total + 1000;) {
        // Pieces of 1000 do not divide the codec's frames of 1,152 or 576, so most pieces begin
        // inside a frame and the reader has to keep the rest of a decoded one.
        std::vector<uint8_t> part = ReadSound(f, at, 1000, kMpgContinue);
        if (part.empty()) break;
        all.insert(all.end(), part.begin(), part.end());
        // Moves on by what was delivered, since the last piece can be shorter than 1000.
        at += int32_t(part.size() / align);
    }
    ASSERT_EQ(all.size(), size_t(total) * align);

    // FFmpeg's own decoding of the file (another decoder build may round the
    // last bit differently).
    std::vector<uint8_t> peer = FfmpegRaw(Fixture(c), "-map 0:a -f s16le");
    ASSERT_EQ(peer.size(), all.size());
    int worst = 0;
    // Compares 16-bit samples, hence steps of two bytes, and keeps the largest difference: one bad
    // sample fails the test, where a mean would hide it.
    for (size_t i = 0; i + 1 < peer.size(); i += 2) worst = std::max(worst, std::abs(Le16(&peer[i]) - Le16(&all[i])));
    EXPECT_LE(worst, 2);

    // Samples of a frame: 1,152 in layer II and MPEG-1 layer III, 576 in
    // MPEG-2 layer III.
    const int32_t frame = FrameSamples(Fixture(c));
    // The conditional covers the whole && expression: 576 is expected for an .mp3 below 32 kHz and
    // 1,152 for the rest, half.mp2 included.
    EXPECT_EQ(frame, std::string(c.file).ends_with(".mp3") && f.soundFormat.samplesPerSec < 32000 ? 576 : 1152);
    // Jumps back and forth and lands on a frame's first sample, on its last one (frame - 1), and
    // inside a frame (17 * 1152 + 5 = 19589). The start at total - 700 ends exactly with the
    // sound.
    const int32_t starts[] = {total / 2, 0, frame - 1, frame, 17 * frame + 5, 1, total - 700, 3 * frame};
    for (int32_t start : starts) {
        std::vector<uint8_t> part = ReadSound(f, start, 700, 0);
        // A start near the end of a short sound gives what is left instead of 700.
        ASSERT_EQ(part.size(), size_t(std::min(700, total - start)) * align) << start;
        EXPECT_TRUE(std::equal(part.begin(), part.end(), all.begin() + int64_t(start) * align)) << c.label << " at " << start;
        EXPECT_EQ(f.audioPosition, start + int32_t(part.size() / align));
    }
    // The position right behind the last sample is valid and gives nothing; one further is an
    // error.
    EXPECT_TRUE(ReadSound(f, total, 10, 0).empty());
    EXPECT_EQ(CatchAtExport([&] { MpgSndSeek(f, total + 1); }), "EMon:End of movie reached.");
    MpgClose(f);
}

// Without this the tests would be numbered, and a filter by stream name would not work.
std::string CaseName(const ::testing::TestParamInfo<MpegCase>& i) { return i.param.label; }
INSTANTIATE_TEST_SUITE_P(Streams, MpgCaseTest, ::testing::ValuesIn(kCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Streams, MpgVideoTest, ::testing::ValuesIn(CasesWith(&MpegCase::video)), CaseName);
INSTANTIATE_TEST_SUITE_P(Streams, MpgSoundTest, ::testing::ValuesIn(CasesWith(&MpegCase::audio)), CaseName);

// The host sees one progress over the passes of a multiplexed file's scan,
// and its abort request stops the scan.
struct ProgressLog {
    // One entry per call, so the size is also the number of calls so far.
    std::vector<double> percents;
    std::vector<void*> data;
    // Negative means never. With 3 the first three calls pass and the fourth asks for the abort.
    int abortAfter = -1;
};

void Record(MpgScanRec* rec) {
    // The pointer given to MpgInfo or MpgOpen with the callback comes back in the record, so the
    // log needs no global variable.
    auto* log = static_cast<ProgressLog*>(rec->data);
    log->percents.push_back(rec->percent);
    // The entry is added before the check, so the call that aborts is in the log as well.
    if (log->abortAfter >= 0 && int(log->percents.size()) > log->abortAfter) rec->abort = -1;
}

TEST_F(MpgTest, ScanProgressSpansThePassesAndAbortStopsIt) {
    // Files of their own: the scan of a file scanned before is not repeated.
    int copies = 0;
    // The counter gives a new name for each call, which is what makes the scan run and report
    // progress again.
    auto fresh = [&] {
        std::string file = Path("fresh" + std::to_string(++copies) + ".mpg");
        std::filesystem::copy_file(Fixture(kCases[0]), file);
        return file;
    };
    std::string file = fresh();
    ProgressLog log;
    MediaInfo info;
    MpgInfo(file, info, Record, &log);
    ASSERT_FALSE(log.percents.empty());
    // Equal neighbours are allowed; a pass that restarted from 0 would break the order.
    EXPECT_TRUE(std::is_sorted(log.percents.begin(), log.percents.end()));
    EXPECT_GE(log.percents.front(), 0.0);
    EXPECT_DOUBLE_EQ(log.percents.back(), 90.0);  // the audio pass: 80 + 0.1 x 100
    EXPECT_TRUE(std::count(log.percents.begin(), log.percents.end(), 40.0) >= 1);

    ProgressLog stop;
    stop.abortAfter = 3;
    MediaInfo cut;
    file = fresh();
    MpgInfo(file, cut, Record, &stop);
    EXPECT_EQ(cut.scanCancelled, -1);
    // The abort came in the fourth call, and no call may follow it.
    EXPECT_EQ(stop.percents.size(), 4u);
    EXPECT_FALSE(cut.videoReadable);

    MpgFile f;
    // With the old entries left in, the size would already be over the limit and the abort would
    // come in the first call instead of in the fourth.
    stop.percents.clear();
    file = fresh();
    // A cancelled scan makes the open fail with the same text as an unreadable file, and nothing
    // allocated on the way may remain.
    EXPECT_EQ(CatchAtExport([&] { MpgOpen(f, file, 0, Record, &stop); }), "EMon:Cannot open movie file.");
    EXPECT_EQ(MemHandleCount(), 0);
}

// Damaged and foreign inputs end in the library's error or in fewer frames,
// never in a crash.
TEST_F(MpgTest, DamagedInputs) {
    const std::vector<uint8_t> sys = ReadBytes(Fixture(kCases[0]));
    const std::vector<uint8_t> es = ReadBytes(Fixture(kCases[2]));
    struct Damage {
        const char* label;
        std::vector<uint8_t> bytes;
        // Whether enough is left to open the file; for those that open, the frames are compared
        // with ffprobe's count of the same damaged bytes.
        bool opens;
    };
    std::vector<uint8_t> garbage(5000);
    uint32_t seed = 7;
    // A simple generator with a fixed seed, so the garbage is the same in each run. The top byte
    // is used because the low bits of such a generator repeat after few steps.
    for (uint8_t& b : garbage) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
    std::vector<uint8_t> holes = sys;
    // Blanks 200 bytes at 3000, 10000, 17000 and so on. The start of the stream stays whole, so it
    // can still be recognised.
    for (size_t i = 3000; i + 200 < holes.size(); i += 7000) std::fill(holes.begin() + long(i), holes.begin() + long(i + 200), 0xFF);
    const Damage cases[] = {
        {"empty", {}, false},
        {"garbage", garbage, false},
        {"system cut in half", std::vector<uint8_t>(sys.begin(), sys.begin() + long(sys.size() / 2)), true},
        {"system with holes", holes, true},
        {"elementary cut", std::vector<uint8_t>(es.begin(), es.begin() + long(es.size() * 2 / 3)), true},
        {"header only", std::vector<uint8_t>(es.begin(), es.begin() + 12), false},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.label);
        // The elementary stream gets the .mpg name too, so it must open although its extension is
        // that of the multiplexed files.
        const std::string file = Path("damaged.mpg");
        WriteBytes(file, d.bytes);
        MpgFile f;
        std::string outcome = CatchAtExport([&] { MpgOpen(f, file, 0, nullptr, nullptr); });
        if (!d.opens) {
            EXPECT_EQ(outcome, "EMon:Cannot open movie file.");
            EXPECT_EQ(MonGetErrorGroup(), kMonGroupMovie);
            continue;
        }
        ASSERT_EQ(outcome, "none");
        // The frames found are the frames FFmpeg decodes from what is left.
        EXPECT_EQ(f.frameCount, std::atoi(Probe(file, "v")["nb_read_frames"].c_str()));
        EXPECT_EQ(int32_t(ReadAll(f).size()), f.frameCount);
        Qimg image;
        // Seeks to the last frame after the sequential read has reached the end, the place where a
        // cut stream is most likely to lack data.
        EXPECT_EQ(CatchAtExport([&] { MpgImgLoad(f, image, f.frameCount, 0); }), "none");
        ImgFree(image);
        if (f.hasAudio) {
            EXPECT_FALSE(ReadSound(f, f.audioInfo.totalFrames / 2, 500, 0).empty());
        }
        MpgClose(f);
        EXPECT_EQ(MemHandleCount(), 0);
        EXPECT_EQ(FileCount(), 0);
    }
}

TEST_F(MpgTest, FrameNumbersOutsideTheFileAreRefused) {
    MpgFile f;
    MpgOpen(f, Fixture(kCases[2]), 0, nullptr, nullptr);
    Qimg image;
    // The direct call names an invalid format here; through MviImgLoad the same mistake gives "End
    // of movie reached.", as the dispatch test shows.
    EXPECT_EQ(CatchAtExport([&] { MpgImgLoad(f, image, f.frameCount + 1, 0); }), "EMon:Invalid movie format.");
    EXPECT_EQ(CatchAtExport([&] { MpgImgLoad(f, image, -1, 0); }), "EMon:Invalid movie format.");
    // Continue with the current frame keeps the picture as it is.
    MpgImgLoad(f, image, 5, 0);
    std::vector<uint8_t> five = Pixels(image);
    // The number equals the current frame, so nothing needs to be decoded and the picture from the
    // call before must remain, along with the position.
    MpgImgLoad(f, image, 5, kMpgContinue);
    EXPECT_TRUE(Pixels(image) == five);
    EXPECT_EQ(f.current, 5);
    ImgFree(image);
    MpgClose(f);
}

TEST_F(MpgTest, LegalFrameRatesAndAudioFormats) {
    const struct {
        double rate;
        int32_t code;
        double legal;
    } rates[] = {{29.97, 4, 30000.0 / 1001}, {25.5, 4, 30000.0 / 1001}, {10, 2, 24}, {75, 8, 60},
                 {23.976, 2, 24},            {25, 3, 25},                {60000.0 / 1001, 7, 60000.0 / 1001}};
    for (const auto& r : rates) {
        EXPECT_EQ(MpgFrameRateCode(r.rate), r.code) << r.rate;
        EXPECT_DOUBLE_EQ(MpgLegalFps(r.rate), r.legal) << r.rate;
    }
    const struct {
        uint32_t rate;
        int channels, bits;
        bool stereo;
        uint32_t outRate;
        // The rate goes up to the next of 32000, 44100 and 48000, so 44101 becomes 48000, and
        // 96000 comes down to 48000. The stereo flag turns one channel into two; without it the
        // channel count stays.
        int outChannels;
    } formats[] = {{22050, 1, 8, false, 32000, 1}, {44100, 1, 16, false, 44100, 1}, {96000, 2, 16, false, 48000, 2},
                   {32000, 1, 16, true, 32000, 2}, {44101, 2, 24, false, 48000, 2}};
    for (const auto& c : formats) {
        WaveFormat source, out;
        SndMakeFormat(source, int32_t(c.rate), c.channels, c.bits);
        EXPECT_TRUE(MpaLegalFormat(source, out, c.stereo));
        EXPECT_EQ(out.samplesPerSec, c.outRate);
        EXPECT_EQ(out.channels, c.outChannels);
        EXPECT_EQ(out.bitsPerSample, 16);
        // Two bytes a sample whatever the source had, 8 and 24 bits included.
        EXPECT_EQ(out.blockAlign, 2 * c.outChannels);
    }
}

// ---------------------------------------------------------------- movie-file dispatch

TEST_F(MpgTest, MovieDispatchReadsMpegThroughTheRecord) {
    MovieRec movie;
    MviOpen(movie, Fixture(kCases[0]), K_AUTO, nullptr, nullptr);
    ASSERT_TRUE(MonNoError()) << MonLastErrorText();
    EXPECT_EQ(movie.formatID, kFmtMpeg);
    const int32_t frames = MviFrameCount(movie);
    EXPECT_EQ(frames, 50);
    // The record's fields are pointers, so the state is read through them while the movie is open;
    // after MviClose frameCount is null and must not be followed.
    EXPECT_EQ(*movie.writing, 0);

    Qimg image, alpha;
    MviImgLoad(movie, image, 3, &alpha, 0);
    EXPECT_EQ(*movie.currentFrame, 3);
    EXPECT_NE(*movie.keyFrame, 0);
    ASSERT_EQ(alpha.bitsPerPixel, 8);
    EXPECT_EQ(alpha.width, image.width);
    // The stream has no alpha, yet the one asked for is filled: the size of the picture, fully
    // opaque, with a palette whose entry 7 starts with 7.
    EXPECT_TRUE(std::all_of(alpha.Data(), alpha.Data() + alpha.size, [](uint8_t a) { return a == 255; }));
    EXPECT_EQ(alpha.palette[3 * 7], 7);

    EXPECT_EQ(CatchAtExport([&] { MviImgLoad(movie, image, frames + 1, nullptr, 0); }), "EMon:End of movie reached.");
    EXPECT_EQ(CatchAtExport([&] { MviImgSave(movie, image); }), "EMon:Cannot write to movie file.");

    SndRec sound;
    // Start 1000 and count 500, so the current sample afterwards is 1500.
    MviSndLoad(movie, sound, 1000, 500, 0);
    EXPECT_EQ(sound.frames, 500);
    EXPECT_EQ(*movie.currentSample, 1500);
    SndFree(sound);
    ImgFree(image);
    ImgFree(alpha);
    MviClose(movie);
    EXPECT_EQ(movie.formatID, 0);
    EXPECT_EQ(movie.frameCount, nullptr);
    EXPECT_EQ(MemHandleCount(), 0);
}

TEST_F(MpgTest, MovieDispatchRoutesSoundFormats) {
    // MPEG audio by its extension: sound only.
    MovieRec movie;
    MviOpen(movie, Fixture(kCases[5]), K_AUTO, nullptr, nullptr);
    EXPECT_EQ(movie.formatID, kFmtMpegAudio);
    Qimg image;
    // Asking a sound file for a picture is no error here; the image simply stays unallocated, so a
    // caller has to check for that.
    MviImgLoad(movie, image, 0, nullptr, 0);
    EXPECT_FALSE(ImgIsAllocated(image)) << "format 18 loads no pictures";
    SndRec sound;
    MviSndLoad(movie, sound, 0, 441, 0);
    EXPECT_EQ(sound.frames, 441);
    MviClose(movie);

    // A WAV file written and read back through the dispatch, checked by soxi.
    const std::string wav = Path("out.wav");
    double fps = 0;
    // The format follows from the .wav ending, as no identifier is passed.
    MviCreate(movie, wav, fps, 0, 0);
    ASSERT_EQ(movie.formatID, kFmtWav);
    EXPECT_NE(*movie.writing, 0);
    // Reuses the 441 sample frames decoded from the MP3 above, so that sound must not be freed
    // before the comparison at the end.
    MviSndSave(movie, sound);
    MviClose(movie);
    ASSERT_TRUE(MonNoError()) << MonLastErrorText();
    ToolResult r = RunTool("soxi -s '" + wav + "'");
    // soxi -s prints the number of samples per channel and a newline, an outside check that the
    // header was completed on closing.
    EXPECT_EQ(r.output, "441\n");
    MviOpen(movie, wav, K_AUTO, nullptr, nullptr);
    SndRec back;
    MviSndLoad(movie, back, 0, 1000, 0);
    // 1000 were asked for, and the shorter file gives its 441 without an error.
    EXPECT_EQ(back.frames, 441);
    EXPECT_TRUE(SoundBytes(back) == SoundBytes(sound));
    MviClose(movie);
    SndFree(sound);
    SndFree(back);

    // Identifiers without a row, reading or writing.
    EXPECT_EQ(CatchAtExport([&] { MviOpen(movie, wav, kFmtTga, nullptr, nullptr); }), "EMon:Invalid movie format.");
    EXPECT_EQ(CatchAtExport([&] { MviCreate(movie, Path("x.tga"), fps, 0, 0); }), "EMon:Invalid movie format.");
    EXPECT_EQ(CatchAtExport([&] { MviOpen(movie, Path("missing.mpg"), K_AUTO, nullptr, nullptr); }),
              "EMon:Cannot open movie file.");
    // The record is used again for each of these attempts, so a failed open or create must leave
    // it as empty as a close does.
    EXPECT_EQ(movie.formatID, 0);
    EXPECT_EQ(MemHandleCount(), 0);

    // A format's failed open leaves nothing behind: no record, block or file.
    for (const char* bad : {"bad.wav", "bad.ogg", "bad.mp3", "bad.mpg"}) {
        // 3000 equal letters match none of the four formats, so the extension picks the reader and
        // the reader has to refuse.
        const std::string file = MakeFile(bad, std::string(3000, 'x'));
        // The readers word their errors differently, so any error will do; what counts is that
        // record, memory and files are back to nothing afterwards.
        EXPECT_NE(CatchAtExport([&] { MviOpen(movie, file, K_AUTO, nullptr, nullptr); }), "none") << bad;
        EXPECT_EQ(movie.formatID, 0) << bad;
        EXPECT_EQ(MemHandleCount(), 0) << bad;
        EXPECT_EQ(FileCount(), 0) << bad;
    }
}

}  // namespace
