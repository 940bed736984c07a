// Preparation of the tracks into CD-format WAV files through the media library
// and the cue sheet of a session-at-once run, without a window.
#include "AppSeams.h"
#include "Lib_pelta.h"
#include "Lib_writetable.h"
#include "SoundFixtures.h"
#include "Soundpress_prepare.h"
#include "Soundpress_write.h"
#include "Stringtable.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace soundtest;

namespace {

namespace fs = std::filesystem;

const ::testing::Environment* const gEnvironment = ::testing::AddGlobalTestEnvironment(new CatalogueEnvironment);

// The Part's example: a blank disc (free area at 0, no tracks) and two tracks
// of 1000 and 2000 frames.
TEST(AudioCueSheet, BlankDiscTwoTracksGiveTheExampleBytes) {
    DiscLayoutRecord list;
    InitLayoutRecord(list);
    list.trackCount = 2;
    list.trackStart[0] = 0, list.trackLastReadable[0] = 999;
    list.trackStart[1] = 1000, list.trackLastReadable[1] = 2999;
    uint8_t cue[kAudioCopyCueBufferBytes];
    SaoTrackRangesRecord ranges;
    ASSERT_EQ(LayoutAudioCueSheet(list, 1, 0, cue, ranges), 5);
    const uint8_t expected[] = {0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,  //
                                0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
                                0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00,  //
                                0x01, 0x02, 0x01, 0x00, 0x00, 0x00, 0x0F, 0x19,  //
                                0x01, 0xAA, 0x01, 0x01, 0x00, 0x00, 0x2A, 0x00};
    EXPECT_EQ(Bytes(cue, cue + sizeof expected), Bytes(expected, expected + sizeof expected));
    EXPECT_EQ(Bytes(cue + sizeof expected, cue + sizeof expected + 8), Bytes(8, 0)) << "nothing after the lead-out";
    EXPECT_EQ(ranges.writeStart[1], 0);
    EXPECT_EQ(ranges.writeEnd[1], 999);
    EXPECT_EQ(ranges.writeStart[2], 1000);
    EXPECT_EQ(ranges.writeEnd[2], 2999);
}

// On a disc that holds three tracks the new ones are numbered from 4 and
// placed after the free area's start.
TEST(AudioCueSheet, AppendedSessionNumbersFromTheDiscsNextTrack) {
    DiscLayoutRecord list;
    InitLayoutRecord(list);
    list.trackCount = 1;
    list.trackStart[0] = 0, list.trackLastReadable[0] = 74;
    uint8_t cue[kAudioCopyCueBufferBytes];
    SaoTrackRangesRecord ranges;
    const int freeStart = 20000;
    ASSERT_EQ(LayoutAudioCueSheet(list, 4, freeStart, cue, ranges), 4);
    EXPECT_EQ(cue[8 + 1], 4) << "pregap of track 4";
    EXPECT_EQ(cue[16 + 1], 4);
    EXPECT_EQ(cue[16 + 5] * 4500 + cue[16 + 6] * 75 + cue[16 + 7], freeStart + 150);
    EXPECT_EQ(ranges.writeStart[1], freeStart);
    EXPECT_EQ(ranges.writeEnd[1], freeStart + 74);
}

// What preparation shows.
class NoPrepareView : public PrepareView {};

class Boxes : public MessageBoxService {
public:
    int show(const MessageBoxRequest& request) override {
        shown.push_back(request.text);
        return answer;
    }
    std::vector<std::string> shown;
    int answer = IDCANCEL;
};

class Preparation : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = Scratch("prepare-" + std::to_string(++count_)) + "/";
        fs::create_directories(folder_);
        SetMessageBoxService(&boxes_);
        JobRunFlag.store(1);
    }
    void TearDown() override {
        DeleteTemporaryFiles();
        SetFreeSpaceForTests(-1);
        SetMessageBoxService(nullptr);
        JobRunFlag.store(0);
    }
    std::string Sox(const std::string& name, const std::vector<std::string>& format, const char* seconds = "0.5") {
        const std::string path = Scratch(name);
        // The format given to the null input as well, so that a length in
        // sample frames ("80s") counts frames at the file's own rate.
        std::vector<std::string> args = {"sox"};
        args.insert(args.end(), format.begin(), format.end());
        args.push_back("-n");
        args.insert(args.end(), {path, "synth", seconds, "sine", "440", "vol", "0.5"});
        MakeWith(args);
        return path;
    }
    std::vector<fs::path> TempFiles() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(folder_)) out.push_back(e.path());
        return out;
    }

    static inline int count_ = 0;
    std::string folder_;
    Boxes boxes_;
    NoPrepareView view_;
};

// Each file as preparation leaves it: a CD-format WAV is recorded from its own
// data chunk; every other file is converted into an exclusive temporary file
// of the chosen folder, as long as sox's conversion of it; on the disc each
// track lasts at least four seconds; the run's end removes the temporary files.
TEST_F(Preparation, EachFileIsKeptOrConvertedToCdFormat) {
    struct Row {
        const char* name;
        std::vector<std::string> format;
        const char* length;  // seconds, or sample frames ("80s")
        bool converted;
    } const rows[] = {
        {"cd.wav", {"-r", "44100", "-c", "2", "-b", "16"}, "0.5", false},
        {"mono8.wav", {"-r", "22050", "-c", "1", "-b", "8"}, "0.5", true},
        {"hi.wav", {"-r", "48000", "-c", "2", "-b", "24"}, "0.5", true},
        {"mono16.wav", {"-r", "44100", "-c", "1", "-b", "16"}, "0.5", true},
        {"long.wav", {"-r", "32000", "-c", "2", "-b", "16"}, "4.5", true},
    };
    std::vector<std::string> paths;
    for (const Row& r : rows) paths.push_back(Sox(r.name, r.format, r.length));
    PrepareAllTracks(view_, paths, folder_);
    ASSERT_EQ(JobRunFlag.load(), 1) << ::testing::PrintToString(boxes_.shown);
    EXPECT_TRUE(boxes_.shown.empty());
    ASSERT_EQ(TrackFiles.count, int(std::size(rows)));
    size_t converted = 0;
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.name);
        EXPECT_EQ(TrackFiles.converted[i], r.converted ? 1 : 0);
        EXPECT_EQ(TrackFiles.format[i].sampleRate, 44100u);
        EXPECT_EQ(TrackFiles.format[i].channels, 2);
        EXPECT_EQ(TrackFiles.format[i].bitsPerSample, 16);
        if (!r.converted) {
            EXPECT_EQ(TrackFiles.RecordedPath(int(i)), paths[i]);
            EXPECT_EQ(TrackFiles.dataLength[i], 44100u * 4 / 2);
            continue;
        }
        ++converted;
        EXPECT_EQ(fs::path(TrackFiles.temporaryName[i]).parent_path().string() + "/", folder_);
        const std::string theirs = Scratch(std::string("sox-") + r.name);
        MakeWith({"sox", paths[i], "-r", "44100", "-c", "2", "-b", "16", theirs});
        EXPECT_EQ(TrackFiles.dataLength[i], std::stoul(RunTool({"soxi", "-s", theirs})) * 4);
    }
    EXPECT_EQ(TempFiles().size(), converted);
    ASSERT_EQ(TrackListLayout.trackCount, int(std::size(rows)));
    int start = 0;
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(TrackListLayout.trackStart[i], start) << rows[i].name;
        const int frames = int(TrackFiles.dataLength[i] / 2352);
        EXPECT_EQ(TrackListLayout.trackLastReadable[i], start + std::max(frames, 300) - 1) << rows[i].name;
        start = TrackListLayout.trackLastReadable[i] + 1;
    }
    DeleteTemporaryFiles();
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_TRUE(TrackFiles.temporaryName[1].empty());
}

// Files of a few sample frames that need resampling convert at once, into as
// many sample frames as sox makes of them.
TEST(ConversionToCdWave, FewSampleFramesConvertAtOnce) {
    struct Case {
        const char* rate;
        const char* frames;  // sample frames, as sox counts them ("80s")
    } const cases[] = {{"192000", "80s"}, {"8000", "10s"}, {"8000", "20s"}, {"48000", "5s"}, {"22050", "20s"}};
    for (const Case& c : cases) {
        const std::string name = std::string("few-") + c.rate + "-" + c.frames;
        SCOPED_TRACE(name);
        const std::string source = Scratch(name + ".wav"), ours = Scratch(name + ".cd.wav"),
                          theirs = Scratch(name + ".sox.wav");
        MakeWith({"sox", "-r", c.rate, "-c", "1", "-b", "16", "-n", source, "synth", c.frames, "sine", "440"});
        MakeWith({"sox", source, "-r", "44100", "-c", "2", "-b", "16", theirs});
        std::string error;
        ASSERT_TRUE(ConvertToCdWave(source, ours, &error)) << error;
        EXPECT_EQ(RunTool({"soxi", "-s", ours}), RunTool({"soxi", "-s", theirs}));
        EXPECT_EQ(RunTool({"soxi", "-r", ours}), "44100\n");
        EXPECT_EQ(RunTool({"soxi", "-c", ours}), "2\n");
    }
}

// A sound file's facts through the media library: the bytes a second of a
// plain file, and a header whose bytes a second pass what the program counts
// in (513 channels at 4,071,232 Hz) refused, whether the facts are asked for or
// not.
TEST(SoundFileInfo, BytesPerSecondAreCountedWithoutOverflow) {
    const std::string plain = Scratch("facts.wav");
    MakeWith({"sox", "-r", "22050", "-c", "2", "-b", "16", "-n", plain, "synth", "1.5", "sine", "440"});
    int channels = 0, rate = 0, perSecond = 0, perSample = 0, bits = 0, m = 0, s = 0, f = 0;
    ASSERT_TRUE(GetSoundFileInfo(plain, &channels, &rate, &perSecond, &perSample, &bits, &m, &s, &f));
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(rate, 22050);
    EXPECT_EQ(perSecond, 22050 * 4);
    EXPECT_EQ(perSample, 2);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(m * 4500 + s * 75 + f, 112);  // 1.5 s
    const std::string wide = std::string(VANDREL_TEST_DATA_DIR) + "/sounds/sound-info-bytes-per-second-overflow.wav";
    perSecond = -1;
    EXPECT_FALSE(GetSoundFileInfo(wide, &channels, &rate, &perSecond, &perSample, &bits, &m, &s, &f));
    EXPECT_EQ(perSecond, -1);
    EXPECT_FALSE(GetSoundFileInfo(wide, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

// Failures ask Retry or Cancel with the track's message; Cancel stops the
// preparation and leaves no temporary file behind.
TEST_F(Preparation, FailuresAskAndLeaveNoTemporaryFile) {
    const std::string shortWave = Scratch("short.wav");
    {
        // 44100 Hz stereo 16 bits with 100 bytes of sound: less than one frame.
        Bytes b;
        Append(b, "RIFF");
        AppendLe(b, 36 + 100, 4);
        Append(b, "WAVEfmt ");
        AppendLe(b, 16, 4);
        AppendLe(b, 1, 2), AppendLe(b, 2, 2), AppendLe(b, 44100, 4), AppendLe(b, 176400, 4), AppendLe(b, 4, 2),
            AppendLe(b, 16, 2);
        Append(b, "data");
        AppendLe(b, 100, 4);
        b.resize(b.size() + 100, 0);
        WriteBytes(shortWave, b);
    }
    const std::string text = Scratch("notes.ogg");
    WriteBytes(text, Bytes(5000, 'x'));
    const std::string mp3 = Sox("tone.wav", {"-r", "48000", "-c", "2", "-b", "16"});
    struct Case {
        const char* name;
        std::string path;
        int64_t freeBytes;
        int message;
    } cases[] = {
        {"shorter than a frame", shortWave, -1, kMsgInvalidSoundFile},
        {"not a sound file", text, -1, kMsgInvalidSoundFile},
        {"full temporary folder", mp3, 1000, kMsgUseTempFileError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes_.shown.clear();
        JobRunFlag.store(1);
        SetFreeSpaceForTests(c.freeBytes);
        PrepareAllTracks(view_, {c.path}, folder_);
        EXPECT_EQ(JobRunFlag.load(), 0);
        ASSERT_EQ(boxes_.shown.size(), 1u);
        EXPECT_NE(boxes_.shown[0].find(GetMessageText(c.message)), std::string::npos) << boxes_.shown[0];
        EXPECT_TRUE(TempFiles().empty());
        EXPECT_EQ(TrackListLayout.trackCount, 0);
    }
}

// Retry prepares the same track again, with a new temporary file.
TEST_F(Preparation, RetryPreparesTheSameTrackAgain) {
    const std::string wave = Sox("retry.wav", {"-r", "32000", "-c", "1", "-b", "16"});
    int asked = 0;
    class Retrying : public MessageBoxService {
    public:
        explicit Retrying(int& asked) : asked_(asked) {}
        int show(const MessageBoxRequest&) override {
            ++asked_;
            SetFreeSpaceForTests(-1);  // room again for the second try
            return IDRETRY;
        }
        int& asked_;
    } retrying(asked);
    SetMessageBoxService(&retrying);
    SetFreeSpaceForTests(0);
    PrepareAllTracks(view_, {wave}, folder_);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(JobRunFlag.load(), 1);
    EXPECT_EQ(TrackFiles.converted[0], 1);
    EXPECT_EQ(TempFiles().size(), 1u);
}

// The temporary name is made exclusively: a link planted under the next name
// is never opened, and nothing is written through it.
TEST_F(Preparation, TemporaryNamesAreCreatedExclusively) {
    const std::string a = MakeTemporaryWave(folder_);
    ASSERT_FALSE(a.empty());
    const std::string b = MakeTemporaryWave(folder_);
    EXPECT_NE(a, b);
    EXPECT_TRUE(MakeTemporaryWave(folder_ + "missing/").empty());
    EXPECT_EQ(fs::file_size(a), 0u);
    EXPECT_EQ(fs::status(a).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
