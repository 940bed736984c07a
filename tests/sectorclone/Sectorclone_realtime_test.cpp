// Sectorclone's default copy as a new user makes it, in virtual and in real
// time: a pressed mixed-mode CD (a short data track, then an audio track after
// a two-second pause) in the default bus's reader, the wizard walked as it
// opens (test first and then record, through a temporary image), Start; the
// copy exported by the disc tool as .bin/.cue is the source's export byte for
// byte (cmp) and cd-info lists the same tracks.
#include <gtest/gtest.h>

#include "Sectorclone_main.h"

#include <fstream>
#include <string>

#include "CopyWizardRunSupport.h"
#include "Sectorclone_msg.h"

namespace {

using e2etest::Clock;
using e2etest::RunTool;

class SectorcloneDefaultCopy : public e2etest::CopyWizardRunTest<TForm_Main> {
protected:
    static void SetUpTestSuite() { StartSuite("sectorclone_tests", InitSectorcloneMessages); }
};

TEST_P(SectorcloneDefaultCopy, CopiesAMixedModeCdByteForByte) {
    // The data track: a small ISO 9660 volume (about 200 sectors); the audio
    // track: three seconds of a tone after a two-second pause.
    Make("mkdir -p tree && seq 1 20000 > tree/numbers.txt && genisoimage -quiet -R -V MIXSRC -o data.iso tree && "
         "sox -D -r 44100 -c 2 -n -b 16 -e signed-integer -L tone.raw synth 3 sine 660 gain -6");
    ASSERT_FALSE(HasFatalFailure());
    std::ofstream(bus_->Path("mixed.cue")) << "FILE \"data.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                                              "FILE \"tone.raw\" BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n"
                                              "    INDEX 01 00:00:00\n";
    StartWithSource(bus_->Path("mixed.cue"));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(form_->Radio_TestRecord->isChecked()) << "the default pass plan";
    RunDefaultCopy("Sectorclone's default copy of a mixed-mode CD");
    ASSERT_FALSE(HasFatalFailure());
    ExpectCopied();
    CloseWindow();

    const std::string source = bus_->Export(e2etest::kReader, "bincue", "source-export.cue");
    const std::string copy = bus_->Export(e2etest::kCdRecorder, "bincue", "copy-export.cue");
    const e2etest::ProgramOutput listed = RunTool({"cd-info", "--no-header", "--no-analyze", "--cue-file", copy});
    EXPECT_NE(listed.output.find(" data "), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find(" audio "), std::string::npos) << listed.output;
    e2etest::ExpectSameBytes(bus_->Path("source-export.bin"), bus_->Path("copy-export.bin"));
    EXPECT_EQ(RunTool({"cd-info", "--no-header", "--no-analyze", "--cue-file", source}).output, listed.output);
}

INSTANTIATE_TEST_SUITE_P(Clocks, SectorcloneDefaultCopy, ::testing::Values(Clock::Virtual, Clock::Real),
                         e2etest::ClockParamName);

}  // namespace
