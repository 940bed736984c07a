// The rip loops as Trackshrink runs them, on an emulated reader: three tries a
// read; with error skip a block that does not read becomes the sectors that do
// and silence for those that do not (counted), without it the track fails with
// one box; an MP3 rip in mono is one channel of the track's length.
#include <gtest/gtest.h>

#include "Lib_recstate.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "AppSeams.h"
#include "BusTestSupport.h"
#include "Lib_aspi_read.h"
#include "Lib_global.h"
#include "Lib_mp3encode.h"
#include "Lib_wavrip.h"
#include "TrackshrinkTestSupport.h"

namespace {

using namespace tstest;

class RipLoops : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        StartApplication();
        disc_ = new PressedDisc;
    }
    static void TearDownTestSuite() {
        delete disc_;
        disc_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(disc_->ok) << "sox and bchunk make the fixture";
        bus_ = std::make_unique<bustest::BoundBus>(PressedDiscBus(*disc_));
        TestUnitReady(0, 1, 0, 0);
        ASSERT_EQ(TestUnitReady(0, 1, 0, 0), 1);
        ASSERT_EQ(AllocateCache(3), 0);
        SetEncoderFolderForTests(VANDREL_BIN_DIR);
    }
    void TearDown() override {
        SetEncoderFolderForTests("");
        FreeCache();
        bus_.reset();
    }
    std::vector<uint8_t> Track(int first, int count) const {
        return {disc_->bin.begin() + size_t(first) * 2352, disc_->bin.begin() + size_t(first + count) * 2352};
    }
    // Rips sectors first..last to WAV; the file's bytes after the header.
    std::vector<uint8_t> RipWav(int first, int last, const RipReadOptions& options, int32_t* state) {
        const std::string path = out_.file("rip.wav");
        const int handle = OpenFileHandle(path, fmOpenWrite);
        std::atomic<int32_t> rip{RIP_RUNNING};
        RipTrackToWave(DiscRecorder{0, 1, 0, 0, 0}, handle, first, last, rip, {}, options);
        ::close(handle);
        *state = rip.load();
        std::vector<uint8_t> file = vbustest::readWholeFile(path);
        return file.size() >= 44 ? std::vector<uint8_t>(file.begin() + 44, file.end()) : std::vector<uint8_t>{};
    }

    static inline PressedDisc* disc_ = nullptr;
    std::unique_ptr<bustest::BoundBus> bus_;
    ScopedMessageBoxRecorder boxes_;
    vbustest::ScratchDir out_;
};

TEST_F(RipLoops, ErrorSkipReplacesOnlyTheUnreadableSectorsWithSilence) {
    int replaced = 0;
    int32_t state = 0;
    const std::vector<uint8_t> data = RipWav(0, kTrack1Sectors - 1, {3, true, &replaced}, &state);
    EXPECT_EQ(state, RIP_RUNNING);
    EXPECT_EQ(replaced, 2);
    EXPECT_TRUE(boxes_->shown().empty());
    std::vector<uint8_t> expected = Track(0, kTrack1Sectors);
    for (int lba : kUnreadable) std::fill_n(expected.begin() + size_t(lba) * 2352, 2352, 0);
    ASSERT_EQ(data.size(), expected.size());
    EXPECT_TRUE(data == expected);
    // Every try of every read was made: three for each failing block and
    // three for each unreadable sector alone.
    const auto reads = bustest::CdbsOf(**bus_, 0xBE);
    int single = 0, blocks = 0;
    for (const auto& cdb : reads) {
        const int lba = cdb[2] << 24 | cdb[3] << 16 | cdb[4] << 8 | cdb[5];
        const int count = cdb[6] << 16 | cdb[7] << 8 | cdb[8];
        for (int bad : kUnreadable) {
            if (count == 1 && lba == bad) ++single;
            if (count == 25 && lba <= bad && bad < lba + 25) ++blocks;
        }
    }
    EXPECT_EQ(single, 6);
    EXPECT_EQ(blocks, 6);
}

TEST_F(RipLoops, WithoutErrorSkipAReadFailureEndsTheTrackWithOneBox) {
    int replaced = 0;
    int32_t state = 0;
    RipWav(0, kTrack1Sectors - 1, {3, false, &replaced}, &state);
    EXPECT_EQ(state, RIP_FAILED);
    EXPECT_EQ(replaced, 0);
    ASSERT_EQ(boxes_->shown().size(), 1u);
    EXPECT_EQ(boxes_->shown()[0].text, "Read source disc data error !");
    // A track of which nothing fails reads whole.
    boxes_->clear();
    const std::vector<uint8_t> data = RipWav(kTrack2Start, kTrack2Start + kTrack2Sectors - 1, {3, false, &replaced}, &state);
    EXPECT_EQ(state, RIP_RUNNING);
    EXPECT_TRUE(data == Track(kTrack2Start, kTrack2Sectors));
}

// The fault of a mono rip: interleaved stereo fed to a one-channel stream made
// a file twice the track's length.
TEST_F(RipLoops, MonoMp3IsOneChannelOfTheTracksLength) {
    for (auto [mode, channels] : {std::pair{uint8_t(3), 1}, std::pair{uint8_t(0), 2}}) {
        SCOPED_TRACE(int(mode));
        const std::string path = out_.file("mode" + std::to_string(mode) + ".mp3");
        const int handle = OpenFileHandle(path, fmOpenWrite);
        std::atomic<int32_t> state{RIP_RUNNING};
        EncodeTrackToMp3(DiscRecorder{0, 1, 0, 0, 0}, handle, kTrack2Start, kTrack2Start + kTrack2Sectors - 1, 44100,
                         mode, 128, state, {}, {3, false, nullptr});
        ::close(handle);
        ASSERT_EQ(state.load(), RIP_RUNNING);
        const Output probe = Shell("ffprobe -v error -select_streams a:0 -show_entries stream=channels -of "
                                 "default=nw=1:nk=1 " + Quote(path));
        ASSERT_EQ(probe.status, 0) << probe.text;
        EXPECT_EQ(std::stoi(probe.text), channels);
        // Decoded samples per channel: the track's, give or take the
        // encoder's delay and padding (under two frames).
        const Output samples = Shell("ffmpeg -v error -i " + Quote(path) + " -f s16le -ac 1 - | wc -c");
        ASSERT_EQ(samples.status, 0) << samples.text;
        const long decoded = std::stol(samples.text) / 2;
        EXPECT_NEAR(double(decoded), double(kTrack2Sectors) * 588, 2 * 1152.0);
    }
}

// A mono rip is the mean of the two channels, as sox's "-c 1" mixes them:
// track 1 holds 440 Hz on the left and 660 Hz on the right, so a sum of the
// two (not halved) would be twice as loud.
TEST_F(RipLoops, MonoMp3LevelIsSoxsMixOfTheSameSectors) {
    constexpr int kSectors = 400;  // before the track's unreadable sectors
    const std::string mp3 = out_.file("mix.mp3");
    const int handle = OpenFileHandle(mp3, fmOpenWrite);
    std::atomic<int32_t> state{RIP_RUNNING};
    EncodeTrackToMp3(DiscRecorder{0, 1, 0, 0, 0}, handle, 0, kSectors - 1, 44100, 3, 128, state, {},
                     {3, false, nullptr});
    ::close(handle);
    ASSERT_EQ(state.load(), RIP_RUNNING);
    const std::vector<uint8_t> sectors = Track(0, kSectors);
    const std::string raw = out_.file("mix.raw");
    {
        std::ofstream out(raw, std::ios::binary);
        out.write(reinterpret_cast<const char*>(sectors.data()), std::streamsize(sectors.size()));
    }
    // The RMS amplitude sox reports for a file.
    const auto rms = [](const std::string& command) {
        const Output stat = Shell(command + " -n stat");
        const size_t at = stat.text.find("RMS     amplitude:");
        EXPECT_NE(at, std::string::npos) << stat.text;
        return at == std::string::npos ? 0.0 : std::stod(stat.text.substr(at + 18));
    };
    const Output decoded = Shell("ffmpeg -v error -y -i " + Quote(mp3) + " " + Quote(out_.file("mix.wav")));
    ASSERT_EQ(decoded.status, 0) << decoded.text;
    const double ripped = rms("sox " + Quote(out_.file("mix.wav")));
    const Output mix = Shell("sox -t raw -r 44100 -c 2 -b 16 -e signed-integer -L " + Quote(raw) + " -c 1 " +
                             Quote(out_.file("sox-mix.wav")));
    ASSERT_EQ(mix.status, 0) << mix.text;
    const double mixed = rms("sox " + Quote(out_.file("sox-mix.wav")));
    ASSERT_GT(mixed, 0.05);
    // The codec's own deviation stays far below what a sum (twice the level)
    // or one channel alone (1.4 times) would make.
    EXPECT_NEAR(ripped, mixed, mixed * 0.15);
}

TEST_F(RipLoops, MonoMp3WithErrorSkipStillHasTheTracksLength) {
    int replaced = 0;
    const std::string path = out_.file("skip.mp3");
    const int handle = OpenFileHandle(path, fmOpenWrite);
    std::atomic<int32_t> state{RIP_RUNNING};
    EncodeTrackToMp3(DiscRecorder{0, 1, 0, 0, 0}, handle, 0, kTrack1Sectors - 1, 44100, 3, 128, state, {},
                     {3, true, &replaced});
    ::close(handle);
    ASSERT_EQ(state.load(), RIP_RUNNING);
    EXPECT_EQ(replaced, 2);
    const Output samples = Shell("ffmpeg -v error -i " + Quote(path) + " -f s16le -ac 1 - | wc -c");
    EXPECT_NEAR(double(std::stol(samples.text) / 2), double(kTrack1Sectors) * 588, 2 * 1152.0);
}

}  // namespace
