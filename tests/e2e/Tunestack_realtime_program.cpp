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
using e2etest::RunTool;

class TunestackDefaultRecording : public e2etest::CompilationRunTest<tunestack::TForm_Main> {
protected:
    static void SetUpTestSuite() {
        StartApplication("tunestack_e2e_tests");
        UseProgramMessages(InitTunestackMessages, TunestackMessageCatalogue());
    }
};

TEST_P(TunestackDefaultRecording, RecordsAnMp3Dvd) {
    Make("mkdir -p music/Album && sox -n -r 44100 -c 2 tone.wav synth 3 sine 440 && "
         "lame --quiet -b 128 tone.wav music/intro.mp3 && lame --quiet -b 192 tone.wav music/Album/song.mp3");
    ASSERT_FALSE(HasFatalFailure());
    StartWindow();
    ASSERT_FALSE(HasFatalFailure());
    DropOnFolder({bus_->Path("music/intro.mp3"), bus_->Path("music/Album")});
    ASSERT_EQ(form_->GetCompilation().Files().size(), 2u);
    RunDefaultRecording("Tunestack's default recording of an MP3 DVD");
    ASSERT_FALSE(HasFatalFailure());
    CloseWindow();

    const std::string disc = bus_->Export(e2etest::kDvdRecorder, "iso", "disc.iso");
    const e2etest::ProgramOutput info = RunTool({"isoinfo", "-d", "-i", disc});
    EXPECT_NE(info.output.find("Joliet"), std::string::npos) << info.output;
    e2etest::ExpectFilesOnDisc(disc,
                               {{"/intro.mp3", bus_->Path("music/intro.mp3")},
                                {"/Album/song.mp3", bus_->Path("music/Album/song.mp3")}},
                               bus_->Path("extracted"));
}

INSTANTIATE_TEST_SUITE_P(Clocks, TunestackDefaultRecording, ::testing::Values(Clock::Virtual, Clock::Real),
                         e2etest::ClockParamName);

}  // namespace
