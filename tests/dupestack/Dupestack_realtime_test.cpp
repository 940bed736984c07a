// Dupestack's default copy as a new user makes it, in virtual and in real
// time: a pressed DVD (ISO 9660 with a UDF bridge, made by genisoimage) in the
// default bus's reader, the wizard walked as it opens (test first and then
// record, on the fly), Start; the copy exported by the disc tool is the
// source's export byte for byte (cmp) but for the zeros that close its last
// ECC block, and udfinfo reads its volume.
#include <gtest/gtest.h>

#include "Dupestack_main.h"

#include <filesystem>
#include <string>

#include "CopyWizardRunSupport.h"
#include "Dupestack_msg.h"

namespace {

namespace fs = std::filesystem;
using e2etest::Clock;
using e2etest::RunTool;

class DupestackDefaultCopy : public e2etest::CopyWizardRunTest<TForm_Main> {
protected:
    static void SetUpTestSuite() { StartSuite("dupestack_tests", InitDupestackMessages); }
};

TEST_P(DupestackDefaultCopy, CopiesADvdByteForByte) {
    Make("mkdir -p tree/docs && head -c 4000000 /dev/urandom > tree/noise.bin && "
         "seq 1 20000 > tree/docs/numbers.txt && genisoimage -quiet -udf -R -J -V DVDSRC -o dvd.iso tree");
    ASSERT_FALSE(HasFatalFailure());
    StartWithSource(bus_->Path("dvd.iso"));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(form_->Radio_TestRecord->isChecked()) << "the default pass plan";
    RunDefaultCopy("Dupestack's default copy of a DVD");
    ASSERT_FALSE(HasFatalFailure());
    ExpectCopied();
    CloseWindow();

    const std::string source = bus_->Export(e2etest::kReader, "iso", "source-export.iso");
    const std::string copy = bus_->Export(e2etest::kDvdRecorder, "iso", "copy-export.iso");
    // A DVD-R's track is closed on a whole ECC block of 16 sectors: the copy
    // is the source's export, then the zeros that fill its last block.
    const uintmax_t size = fs::file_size(source);
    const uintmax_t padded = (size / 2048 + 15) / 16 * 16 * 2048;
    EXPECT_EQ(fs::file_size(copy), padded);
    const e2etest::ProgramOutput same = RunTool({"cmp", "-n", std::to_string(size), source, copy});
    EXPECT_EQ(same.status, 0) << same.output;
    const e2etest::ProgramOutput zeros =
        RunTool({"cmp", "-n", std::to_string(padded - size), "-i", std::to_string(size) + ":0", copy, "/dev/zero"});
    EXPECT_EQ(zeros.status, 0) << zeros.output;
    const e2etest::ProgramOutput udf = RunTool({"udfinfo", copy});
    EXPECT_EQ(udf.status, 0) << udf.output;
    EXPECT_NE(udf.output.find("DVDSRC"), std::string::npos) << udf.output;
}

INSTANTIATE_TEST_SUITE_P(Clocks, DupestackDefaultCopy, ::testing::Values(Clock::Virtual, Clock::Real),
                         e2etest::ClockParamName);

}  // namespace
