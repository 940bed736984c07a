// Tunedisk's default recording as a new user makes it, in virtual and in real
// time: MP3 files made by sox and lame dropped onto the folder tree of the
// window on the default bus, Start, the playlist and the options form as they
// open; the disc exported by the disc tool is read by isoinfo, and xorriso
// extracts the MP3 files and Autokick, equal to their sources (cmp).
#include "CompilationRunSupport.h"

#include "Tunedisk_main.h"
#include "TunediskTestSupport.h"

namespace {

using e2etest::Clock;

class TunediskDefaultRecording : public e2etest::CompilationRunTest<TForm_Main> {
protected:
    static void SetUpTestSuite() {
        StartApplication("e2e_tests");
        UseTunediskMessages();
    }
};

TEST_P(TunediskDefaultRecording, RecordsAnMp3Disc) {
    RecordDroppedFiles("Tunedisk's default recording of an MP3 disc", e2etest::kMakeMusic,
                       {"music/intro.mp3", "music/Album"}, e2etest::kCdRecorder,
                       {{"/intro.mp3", "music/intro.mp3"},
                        {"/Album/song.mp3", "music/Album/song.mp3"},
                        {"/Autokick.exe", KICKLET_WINDOWS_EXE}});
}

INSTANTIATE_TEST_SUITE_P(Clocks, TunediskDefaultRecording, ::testing::Values(Clock::Virtual, Clock::Real),
                         e2etest::ClockParamName);

}  // namespace
