// Soundpress's recordings as a new user makes them, in virtual and in real
// time: two CD-audio WAV files (sox) added with Add File to the window on the
// default bus, Start, the options form as it opens (test first and then
// record, track at once), then with session at once and with disc at once
// chosen; the disc exported by the disc tool as .bin/.cue is listed by
// cd-info, and each track bchunk cuts begins with its file's samples (cmp).
#include <gtest/gtest.h>

// Before any Qt header: the cache ring has a member named like a Qt keyword.
#include "Lib_recstate.h"

#include <QPushButton>
#include <QRadioButton>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ProgramRunSupport.h"
#include "Soundpress_main.h"
#include "Soundpress_msg.h"
#include "Soundpress_option.h"
#include "Soundpress_tracklist.h"
#include "Stringtable.h"

namespace {

namespace fs = std::filesystem;
using e2etest::Clock;
using e2etest::RunTool;
using soundpress::TForm_Main;

class SoundpressRecording : public e2etest::ProgramRunTest<TForm_Main> {
protected:
    static void SetUpTestSuite() {
        StartApplication("soundpress_e2e_tests");
        InitSoundpressMessages();
        LanguageFileSearch search;
        search.workingFolder = "/nonexistent-working-folder";
        search.executableFolder = std::string(VANDREL_BIN_DIR) + "/";
        PrepareMessageCatalogue(SoundpressMessageCatalogue, search);
    }

    // Two CD-audio WAV files added, Start, the options form as it opens but
    // for `choose`'s changes; the disc exported as .bin/.cue: cd-info lists
    // two tracks, and each track bchunk cuts begins with its file's samples.
    void RecordTwoWavFiles(const std::string& job, const std::function<void(soundpress::TForm_Option&)>& choose) {
        // Whole CD frames (588 samples) of two tones, at least four seconds
        // each (the shortest track), as WAV files and as raw samples.
        Make("sox -D -r 44100 -c 2 -n -b 16 one.wav synth 235200s sine 440 vol 0.5 && "
             "sox -D -r 44100 -c 2 -n -b 16 two.wav synth 176400s sine 660 vol 0.5 && "
             "sox one.wav -t raw -e signed-integer -L one.raw && sox two.wav -t raw -e signed-integer -L two.raw");
        ASSERT_FALSE(HasFatalFailure());
        const std::vector<std::string> files = {bus_->Path("one.wav"), bus_->Path("two.wav")};
        StartWindow([&files](TForm_Main& f) { f.TrackList->ChooseFiles = [files] { return files; }; });
        ASSERT_FALSE(HasFatalFailure());
        TForm_Main& f = *form_;
        f.BTN_AddFile->click();
        ASSERT_TRUE(boxes_.shown.empty()) << ::testing::PrintToString(boxes_.Texts());
        RunWithOptionForm(job, f.Form_Option, choose);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(f.LastRunResult(), 1);
        CloseWindow();

        const std::string cue = bus_->Export(e2etest::kCdRecorder, "bincue", "disc.cue");
        const std::string listed = e2etest::CdInfoTrackList(cue);
        EXPECT_NE(listed.find("  2: "), std::string::npos) << listed;
        EXPECT_EQ(listed.find("  3: "), std::string::npos) << listed;
        const e2etest::ProgramOutput cut = RunTool({"bchunk", bus_->Path("disc.bin"), cue, bus_->Path("track")});
        ASSERT_EQ(cut.status, 0) << cut.output;
        // Track at once a track may end in silence up to the next one: the
        // comparison covers the file's samples.
        const char* raw[] = {"one.raw", "two.raw"};
        for (int t = 0; t < 2; ++t) {
            char name[32];
            std::snprintf(name, sizeof name, "track%02d.cdr", t + 1);
            const std::string source = bus_->Path(raw[t]);
            const e2etest::ProgramOutput cmp =
                RunTool({"cmp", "-n", std::to_string(fs::file_size(source)), source, bus_->Path(name)});
            EXPECT_EQ(cmp.status, 0) << name << ": " << cmp.output;
        }
    }
};

// Soundpress's options form opens with a test first and then the record, track
// at once; the other modes are asked for by a user who chooses them there.
TEST_P(SoundpressRecording, RecordsAnAudioCdFromWavFiles) {
    RecordTwoWavFiles("Soundpress's default recording of an audio CD", [](soundpress::TForm_Option& o) {
        EXPECT_TRUE(o.Radio_TestRecord->isChecked()) << "test first and then record by default";
        EXPECT_TRUE(o.Radio_TAO->isChecked()) << "track at once by default";
    });
}

TEST_P(SoundpressRecording, RecordsSessionAtOnce) {
    RecordTwoWavFiles("Soundpress's session-at-once recording of an audio CD",
                      [](soundpress::TForm_Option& o) { o.Radio_SAO->click(); });
}

TEST_P(SoundpressRecording, RecordsDiscAtOnce) {
    RecordTwoWavFiles("Soundpress's disc-at-once recording of an audio CD",
                      [](soundpress::TForm_Option& o) { o.Radio_DAO->click(); });
}

INSTANTIATE_TEST_SUITE_P(Clocks, SoundpressRecording, ::testing::Values(Clock::Virtual, Clock::Real),
                         e2etest::ClockParamName);

}  // namespace
