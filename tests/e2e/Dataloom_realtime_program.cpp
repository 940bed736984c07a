// Dataloom's default recording as a new user makes it, in virtual and in real
// time: a data tree dropped onto the folder tree of the window on the default
// bus, Start, the options form as it opens; the DVD exported by the disc tool
// is read by isoinfo, and xorriso extracts every file equal to its source
// (cmp).
#include "CompilationRunSupport.h"

#include "Dataloom_main.h"
#include "Dataloom_msg.h"
#include "TunediskTestSupport.h"

namespace {

using e2etest::Clock;
using e2etest::RunTool;

class DataloomDefaultRecording : public e2etest::CompilationRunTest<dataloom::TForm_Main> {
protected:
    static void SetUpTestSuite() {
        StartApplication("dataloom_e2e_tests");
        UseProgramMessages(InitDataloomMessages, DataloomMessageCatalogue());
    }
};

TEST_P(DataloomDefaultRecording, RecordsADataDvd) {
    Make("mkdir -p data/docs && head -c 3000000 /dev/urandom > data/setup.bin && seq 1 30000 > data/docs/notes.txt");
    ASSERT_FALSE(HasFatalFailure());
    StartWindow();
    ASSERT_FALSE(HasFatalFailure());
    DropOnFolder({bus_->Path("data/setup.bin"), bus_->Path("data/docs")});
    ASSERT_EQ(form_->GetCompilation().Files().size(), 2u);
    RunDefaultRecording("Dataloom's default recording of a data DVD");
    ASSERT_FALSE(HasFatalFailure());
    CloseWindow();

    const std::string disc = bus_->Export(e2etest::kDvdRecorder, "iso", "disc.iso");
    const e2etest::ProgramOutput info = RunTool({"isoinfo", "-d", "-i", disc});
    EXPECT_EQ(info.status, 0) << info.output;
    e2etest::ExpectFilesOnDisc(
        disc, {{"/setup.bin", bus_->Path("data/setup.bin")}, {"/docs/notes.txt", bus_->Path("data/docs/notes.txt")}},
        bus_->Path("extracted"));
}

INSTANTIATE_TEST_SUITE_P(Clocks, DataloomDefaultRecording, ::testing::Values(Clock::Virtual, Clock::Real),
                         e2etest::ClockParamName);

}  // namespace
