// Moviestack's default recording as a new user makes it, in virtual and in
// real time: a VIDEO_TS authored by ffmpeg and dvdauthor dropped onto the
// fixed VIDEO_TS folder of the window on the default bus, Start, the options
// form as it opens; lsdvd reads the DVD exported by the disc tool, and 7-Zip's
// UDF reader gives back every VIDEO_TS file equal to its source (cmp).
#include "CompilationRunSupport.h"

#include "Lib_videots.h"
#include "MoviestackTestSupport.h"
#include "Moviestack_main.h"

namespace {

namespace fs = std::filesystem;
using e2etest::Clock;
using e2etest::RunTool;

class MoviestackDefaultRecording : public e2etest::CompilationRunTest<moviestack::TForm_Main> {
protected:
    static void SetUpTestSuite() {
        StartApplication("moviestack_e2e_tests");
        moviestack_test::UseMoviestackMessages();
    }
};

TEST_P(MoviestackDefaultRecording, RecordsADvdVideo) {
    const fs::path dvd = bus_->Path("dvd");
    moviestack_test::MakeVideoTs(dvd);
    ASSERT_FALSE(HasFatalFailure());
    StartWindow();
    ASSERT_FALSE(HasFatalFailure());
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dvd / "VIDEO_TS")) files.push_back(entry.path());
    const CompilationFolder* videoTs = Compilation::FindFolder(form_->GetCompilation().Root(), kVideoTsFolder);
    ASSERT_NE(videoTs, nullptr);
    DropOnFolder(files, videoTs->key);
    ASSERT_EQ(form_->GetCompilation().Files().size(), files.size());
    RunDefaultRecording("Moviestack's default recording of a DVD-Video");
    ASSERT_FALSE(HasFatalFailure());
    CloseWindow();

    const std::string disc = bus_->Export(e2etest::kDvdRecorder, "iso", "movie.iso");
    const e2etest::ProgramOutput lsdvd = RunTool({"lsdvd", disc});
    EXPECT_EQ(lsdvd.status, 0) << lsdvd.output;
    EXPECT_NE(lsdvd.output.find("Title: 01, Length: "), std::string::npos) << lsdvd.output;
    const std::string out = bus_->Path("7z");
    const e2etest::ProgramOutput x = RunTool({"7zz", "x", "-y", "-tudf", "-o" + out, disc});
    ASSERT_EQ(x.status, 0) << x.output;
    for (const fs::path& file : files) e2etest::ExpectSameBytes(file.string(), out + "/VIDEO_TS/" + file.filename().string());
}

INSTANTIATE_TEST_SUITE_P(Clocks, MoviestackDefaultRecording, ::testing::Values(Clock::Virtual, Clock::Real),
                         e2etest::ClockParamName);

}  // namespace
