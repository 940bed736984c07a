// Vazovipress's default copy as a new user makes it, in virtual and in real
// time: a pressed data CD, then a mixed-mode CD, in the default bus's reader,
// the wizard walked as it opens (test first and then record, disc at once, on
// the fly), Start; the copy exported by the disc tool is the source's export
// byte for byte (cmp), isoinfo reads the data CD's volume and cd-info lists
// the mixed-mode CD's tracks as the source's.
#include <gtest/gtest.h>

#include "Vazovipress_main.h"

#include <fstream>
#include <string>

#include "CopyWizardRunSupport.h"
#include "Vazovipress_msg.h"

namespace {

using e2etest::Clock;
using e2etest::RunTool;

class VazovipressDefaultCopy : public e2etest::CopyWizardRunTest<TForm_Main> {
protected:
    static void SetUpTestSuite() { StartSuite("vazovipress_tests", InitVazovipressMessages); }
};

TEST_P(VazovipressDefaultCopy, CopiesADataCdByteForByte) {
    // A data CD of about 3 MB: random bytes and text under Rock Ridge and Joliet.
    Make("mkdir -p tree/docs && head -c 3000000 /dev/urandom > tree/noise.bin && "
         "seq 1 20000 > tree/docs/numbers.txt && genisoimage -quiet -R -J -V COPYSRC -o data.iso tree");
    ASSERT_FALSE(HasFatalFailure());
    std::ofstream(bus_->Path("data.cue")) << "FILE \"data.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n";
    StartWithSource(bus_->Path("data.cue"));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(form_->Radio_TestRecord->isChecked()) << "the default pass plan";
    EXPECT_TRUE(form_->CheckBox_DAO->isChecked()) << "disc at once by default";
    RunDefaultCopy("Vazovipress's default copy of a data CD");
    ASSERT_FALSE(HasFatalFailure());
    ExpectCopied();
    CloseWindow();

    const std::string source = bus_->Export(e2etest::kReader, "iso", "source-export.iso");
    const std::string copy = bus_->Export(e2etest::kCdRecorder, "iso", "copy-export.iso");
    e2etest::ExpectSameBytes(source, copy);
    const e2etest::ProgramOutput info = RunTool({"isoinfo", "-d", "-i", copy});
    EXPECT_NE(info.output.find("Volume id: COPYSRC"), std::string::npos) << info.output;
}

// A mixed-mode CD whose short data track is followed by a paused audio
// track: disc at once the copy is the source's whole export, the pause too.
TEST_P(VazovipressDefaultCopy, CopiesAMixedModeCdWithAShortDataTrackByteForByte) {
    const std::string cue = MakeMixedModeCd();
    ASSERT_FALSE(HasFatalFailure());
    StartWithSource(cue);
    ASSERT_FALSE(HasFatalFailure());
    RunDefaultCopy("Vazovipress's default copy of a mixed-mode CD");
    ASSERT_FALSE(HasFatalFailure());
    ExpectCopied();
    CloseWindow();
    ExpectMixedModeCdCopied();
}

INSTANTIATE_TEST_SUITE_P(Clocks, VazovipressDefaultCopy, ::testing::Values(Clock::Virtual, Clock::Real),
                         e2etest::ClockParamName);

}  // namespace
