// Dataforge's default recording as a new user makes it, in virtual and in
// real time: a data tree dropped onto the folder tree of the window on the
// default bus, Start, the options form as it opens; the disc exported by the
// disc tool is read by isoinfo, and xorriso extracts every file equal to its
// source (cmp).
#include "CompilationRunSupport.h"

#include "Dataforge_main.h"
#include "DataforgeTestSupport.h"

namespace {

using e2etest::Clock;

class DataforgeDefaultRecording : public e2etest::CompilationRunTest<dataforge::TForm_Main> {
protected:
    static void SetUpTestSuite() {
        StartApplication("dataforge_tests");
        UseDataforgeMessages();
    }
};

TEST_P(DataforgeDefaultRecording, RecordsADataCd) {
    RecordDroppedFiles("Dataforge's default recording of a data CD", e2etest::kMakeData,
                       {"data/setup.bin", "data/docs"}, e2etest::kCdRecorder,
                       {{"/setup.bin", "data/setup.bin"}, {"/docs/notes.txt", "data/docs/notes.txt"}});
}

INSTANTIATE_TEST_SUITE_P(Clocks, DataforgeDefaultRecording, ::testing::Values(Clock::Virtual, Clock::Real),
                         e2etest::ClockParamName);

}  // namespace
