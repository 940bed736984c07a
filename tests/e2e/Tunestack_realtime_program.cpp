// Tunestack's default recording as a new user makes it, in virtual and in
// real time: MP3 files made by sox and lame dropped onto the folder tree of
// the window on the default bus, Start, the playlist and the options form as
// they open; the DVD exported by the disc tool is read by isoinfo, and xorriso
// extracts the MP3 files equal to their sources (cmp).
#include "CompilationRunSupport.h"

#include "Tunestack_main.h"
#include "Tunestack_msg.h"
#include "TunediskTestSupport.h"

namespace {

using e2etest::Clock;

class TunestackDefaultRecording : public e2etest::CompilationRunTest<tunestack::TForm_Main> {
protected:
    static void SetUpTestSuite() {
        StartApplication("tunestack_e2e_tests");
        UseProgramMessages(InitTunestackMessages, TunestackMessageCatalogue());
    }
};

TEST_P(TunestackDefaultRecording, RecordsAnMp3Dvd) {
    RecordDroppedFiles("Tunestack's default recording of an MP3 DVD", e2etest::kMakeMusic,
                       {"music/intro.mp3", "music/Album"}, e2etest::kDvdRecorder,
                       {{"/intro.mp3", "music/intro.mp3"}, {"/Album/song.mp3", "music/Album/song.mp3"}});
}

INSTANTIATE_TEST_SUITE_P(Clocks, TunestackDefaultRecording, ::testing::Values(Clock::Virtual, Clock::Real),
                         e2etest::ClockParamName);

}  // namespace
