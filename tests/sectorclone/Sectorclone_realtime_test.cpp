// Sectorclone's copies as a new user makes them, in virtual and in real time:
// a pressed mixed-mode CD (a short data track, then an audio track after a
// two-second pause) in the default bus's reader, the wizard walked as it opens
// (test first and then record, through a temporary image), Start, onto the
// default bus's recorder (written with a cue sheet) and onto one written raw;
// the copy exported by the disc tool as .bin/.cue is the source's export byte
// for byte (cmp) and cd-info lists the same tracks.
#include <gtest/gtest.h>

#include "Sectorclone_main.h"

#include <functional>
#include <string>

#include "CopyWizardRunSupport.h"
#include "Sectorclone_msg.h"

namespace {

using e2etest::Clock;

class SectorcloneCopy : public e2etest::CopyWizardRunTest<TForm_Main> {
protected:
    static void SetUpTestSuite() { StartSuite("sectorclone_tests", InitSectorcloneMessages); }

    // The mixed-mode disc in the reader (on a bus whose recorder `prepare`
    // may change first), the wizard as it opens, Start; the copy exported as
    // .bin/.cue: the source's export byte for byte, cd-info listing the same
    // tracks.
    void CopyMixedModeCd(const std::string& job, const std::function<void()>& prepare = {}) {
        const std::string cue = MakeMixedModeCd();
        ASSERT_FALSE(HasFatalFailure());
        if (prepare) prepare();
        StartWithSource(cue);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(form_->Radio_TestRecord->isChecked()) << "the default pass plan";
        RunDefaultCopy(job);
        ASSERT_FALSE(HasFatalFailure());
        ExpectCopied();
        CloseWindow();

        ExpectMixedModeCdCopied();
    }
};

TEST_P(SectorcloneCopy, CopiesAMixedModeCdByteForByte) {
    CopyMixedModeCd("Sectorclone's default copy of a mixed-mode CD");
}

// A recorder written raw with the whole sub-channel (class 5): the lead-in,
// the pause and the sub-channel come from the program.
TEST_P(SectorcloneCopy, CopiesAMixedModeCdRawByteForByte) {
    CopyMixedModeCd("Sectorclone's raw copy of a mixed-mode CD",
                    [this] { bus_->SetDeviceKey(0, "product", "CD-RW VR-CLASS5"); });
}

INSTANTIATE_TEST_SUITE_P(Clocks, SectorcloneCopy, ::testing::Values(Clock::Virtual, Clock::Real),
                         e2etest::ClockParamName);

}  // namespace
