// Reelmaster's and Reelbasic's default recordings as a new user makes them,
// in virtual and in real time: two MPEG clips made by ffmpeg for the
// program's standard added with Add File to the window on the default bus,
// Start, the options form as it opens; vcd-info reads the disc exported by
// the disc tool as .bin/.cue as the program's kind of video disc, and cd-info
// lists its data track and the two MPEG tracks.
#include <gtest/gtest.h>

// Before any Qt header: the cache ring has a member named like a Qt keyword.
#include "Lib_recstate.h"

#include <QToolButton>

#include <string>
#include <vector>

#include "ProgramRunSupport.h"
#include "Reelbasic_msg.h"
#include "ReelTestSupport.h"
#include "Reelmaster_main.h"
#include "Reelmaster_msg.h"
#include "Reelmaster_option.h"

namespace {

using e2etest::Clock;
using e2etest::RunTool;
using reelmaster::TForm_Main;

class VideoDiscDefaultRecording : public e2etest::ProgramRunTest<TForm_Main> {
protected:
    static void SetUpTestSuite() { StartApplication("reelmaster_e2e_tests"); }
    std::unique_ptr<TForm_Main> MakeForm() override { return std::make_unique<TForm_Main>(program_); }

    // Two clips of `seconds` for the ffmpeg target of each TV system, added,
    // recorded with the default options; vcd-info finds `detected`.
    void RecordTwoClips(VideoDiscProgram program, const char* const targets[2], int seconds, const char* detected) {
        program_ = program;
        reeltest::UseCatalogue(program == VideoDiscProgram::Reelmaster ? ReelmasterMessageCatalogue
                                                                        : ReelbasicMessageCatalogue());
        const std::vector<std::string> clips = {reeltest::LongClip(targets[0], seconds).string(),
                                                reeltest::LongClip(targets[1], seconds).string()};
        ASSERT_FALSE(HasFatalFailure());
        StartWindow([clips](TForm_Main& f) { f.SetOpenFilesChooser([clips] { return clips; }); });
        ASSERT_FALSE(HasFatalFailure());
        TForm_Main& f = *form_;
        f.BTN_AddFile->click();
        ASSERT_TRUE(boxes_.shown.empty()) << ::testing::PrintToString(boxes_.Texts());
        RunWithOptionForm(std::string(program == VideoDiscProgram::Reelmaster ? "Reelmaster" : "Reelbasic") +
                              "'s default recording of a video disc",
                          f.Form_Option);
        ASSERT_FALSE(HasFatalFailure());
        CloseWindow();

        const std::string cue = bus_->Export(e2etest::kCdRecorder, "bincue", "disc.cue");
        const e2etest::ProgramOutput info = RunTool({"vcd-info", "-B", "-c", cue});
        EXPECT_EQ(info.status, 0) << info.output;
        EXPECT_NE(info.output.find(detected), std::string::npos) << info.output;
        EXPECT_EQ(info.output.find("** ERROR"), std::string::npos) << info.output;
        const e2etest::ProgramOutput toc = RunTool({"cd-info", "--no-header", "--no-device-info", "--cue-file", cue});
        EXPECT_NE(toc.output.find("  3: "), std::string::npos) << toc.output;
    }

    VideoDiscProgram program_ = VideoDiscProgram::Reelmaster;
};

TEST_P(VideoDiscDefaultRecording, ReelmasterRecordsASuperVideoCd) {
    const char* const targets[2] = {"pal-svcd", "ntsc-svcd"};
    RecordTwoClips(VideoDiscProgram::Reelmaster, targets, 2, "SVCD detected");
}

TEST_P(VideoDiscDefaultRecording, ReelbasicRecordsAVideoCd) {
    const char* const targets[2] = {"pal-vcd", "ntsc-vcd"};
    RecordTwoClips(VideoDiscProgram::Reelbasic, targets, 4, "VCD 2.0 detected");
}

INSTANTIATE_TEST_SUITE_P(Clocks, VideoDiscDefaultRecording, ::testing::Values(Clock::Virtual, Clock::Real),
                         e2etest::ClockParamName);

}  // namespace
