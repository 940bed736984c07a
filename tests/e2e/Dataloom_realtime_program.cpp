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

class DataloomDefaultRecording : public e2etest::CompilationRunTest<dataloom::TForm_Main> {
protected:
    static void SetUpTestSuite() {
        StartApplication("dataloom_e2e_tests");
        UseProgramMessages(InitDataloomMessages, DataloomMessageCatalogue());
    }
};

TEST_P(DataloomDefaultRecording, RecordsADataDvd) {
    RecordDroppedFiles("Dataloom's default recording of a data DVD", e2etest::kMakeData,
                       {"data/setup.bin", "data/docs"}, e2etest::kDvdRecorder,
                       {{"/setup.bin", "data/setup.bin"}, {"/docs/notes.txt", "data/docs/notes.txt"}});
}

INSTANTIATE_TEST_SUITE_P(Clocks, DataloomDefaultRecording, ::testing::Values(Clock::Virtual, Clock::Real),
                         e2etest::ClockParamName);

}  // namespace
