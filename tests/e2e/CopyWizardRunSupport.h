// The copy wizard's programs (Vazovipress, Sectorclone, Dupestack) run as a
// new user runs them: the pressed source put into the default bus's reader
// with the disc tool, the wizard walked page by page as it opens, Start, and
// the copy exported by the disc tool next to the source's own export.
#pragma once

#include <gtest/gtest.h>

// Before any Qt header: the cache ring has a member named like a Qt keyword.
#include "Lib_recstate.h"

#include <QPushButton>

#include <fstream>
#include <string>

#include "ProgramRunSupport.h"
#include "Vazovipress_wizard.h"

namespace e2etest {

template <class Form>
class CopyWizardRunTest : public ProgramRunTest<Form> {
protected:
    // A pressed mixed-mode CD made by tools in the bus's folder: a short data
    // track (a small ISO 9660 volume of about 320 sectors, above the four
    // seconds a track lasts at least and below the 600 whose end is probed),
    // then five seconds of a tone after a two-second pause. Its cue sheet.
    std::string MakeMixedModeCd() {
        this->Make("mkdir -p tree && head -c 600000 /dev/urandom > tree/noise.bin && "
                   "genisoimage -quiet -R -V MIXSRC -o data.iso tree && "
                   "sox -D -r 44100 -c 2 -n -b 16 -e signed-integer -L tone.raw synth 5 sine 660 gain -6");
        const std::string cue = this->bus_->Path("mixed.cue");
        std::ofstream(cue) << "FILE \"data.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                              "FILE \"tone.raw\" BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n"
                              "    INDEX 01 00:00:00\n";
        return cue;
    }
    // The mixed-mode CD copied whole: the source's export byte for byte, a
    // data and an audio track listed.
    void ExpectMixedModeCdCopied() {
        const std::string listed = ExpectCdCopiedWhole(*this->bus_);
        EXPECT_NE(listed.find(" data "), std::string::npos) << listed;
        EXPECT_NE(listed.find(" audio "), std::string::npos) << listed;
    }

    // The window started, with `source` (a .cue, or an .iso for a DVD) in the
    // reader.
    void StartWithSource(const std::string& source) {
        this->bus_->Tool({"insert", kReader, "pressed", source});
        this->StartWindow();
    }

    // Read Me, then Select Drive once both drives show a disc (Disc Info on
    // at both ends), then Option as it is, then Start on the Information page:
    // the job under its deadline. Its result: the window's last result.
    void RunDefaultCopy(const std::string& job) {
        Form& f = *this->form_;
        if (f.CurrentPage() == TForm_CopyWizard::PAGE_README) f.BTN_Next->click();
        ASSERT_EQ(f.CurrentPage(), TForm_CopyWizard::PAGE_DRIVE);
        this->WaitUntil([&f] { return f.BTN_Source_DiscInfo->isEnabled() && f.BTN_Object_DiscInfo->isEnabled(); },
                        "both drives show a disc");
        if (::testing::Test::HasFatalFailure()) return;
        for (int i = 0; i < 2 && f.CurrentPage() != TForm_CopyWizard::PAGE_INFORMATION; ++i) f.BTN_Next->click();
        ASSERT_EQ(f.CurrentPage(), TForm_CopyWizard::PAGE_INFORMATION)
            << ::testing::PrintToString(this->boxes_.Texts());
        ASSERT_TRUE(f.BTN_Start->isEnabled());
        this->RunJob(job, [&f] { f.BTN_Start->click(); });
    }

    // The job ended as a success: "Disc copy job successfully !" last, the
    // wizard idle on "Select Drive".
    void ExpectCopied() {
        this->ExpectLastBox(169);
        EXPECT_EQ(this->form_->CurrentPage(), TForm_CopyWizard::PAGE_DRIVE);
        EXPECT_FALSE(this->form_->Busy());
    }
};

}  // namespace e2etest
