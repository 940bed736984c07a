// Trackclone's copies as a new user makes them, in virtual and in real time: a
// pressed audio CD of two tracks in the default bus's reader, both drives
// waited for, every track checked with Select All, Start and the options form
// as it opens (test first and then record, session at once, on the fly), then
// with disc at once chosen; the copy exported by the disc tool as .bin/.cue is
// the source's export byte for byte (cmp) and cd-info lists the same tracks.
#include <gtest/gtest.h>

// Before Qt, whose "slots" keyword is a macro.
#include "Lib_recstate.h"
#include "Trackclone_main.h"

#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include <fstream>
#include <functional>
#include <string>

#include "CopyWizardRunSupport.h"
#include "Trackclone_msg.h"
#include "Trackclone_option.h"

namespace {

using e2etest::Clock;

class TrackcloneCopy : public e2etest::ProgramRunTest<TForm_Main> {
protected:
    static void SetUpTestSuite() { StartSuite("trackclone_tests", InitTrackcloneMessages); }

    // The pressed disc in the reader, both drives waited for, every track
    // checked, Start and the options form as it opens but for `choose`'s
    // changes; the copy exported as .bin/.cue: the source's export byte for
    // byte, cd-info listing the same tracks.
    void CopyTwoTracks(const std::string& job, const std::function<void(trackclone::TForm_Option&)>& choose) {
        // Two tracks of five and four and a half seconds (a track lasts at least four).
        Make("sox -D -r 44100 -c 2 -n -b 16 -e signed-integer -L a1.raw synth 5 sine 550 gain -6 && "
             "sox -D -r 44100 -c 2 -n -b 16 -e signed-integer -L a2.raw synth 198744s sine 700 gain -6");
        ASSERT_FALSE(HasFatalFailure());
        std::ofstream(bus_->Path("audio.cue")) << "FILE \"a1.raw\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                                  "FILE \"a2.raw\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
        bus_->Tool({"insert", e2etest::kReader, "pressed", bus_->Path("audio.cue")});
        StartWindow();
        ASSERT_FALSE(HasFatalFailure());
        TForm_Main& f = *form_;
        EXPECT_TRUE(f.Radio_TestRecord->isChecked()) << "the default pass plan";
        WaitUntil([&f] { return f.BTN_Source_DiscInfo->isEnabled() && f.BTN_Object_DiscInfo->isEnabled(); },
                  "both drives show a disc");
        ASSERT_FALSE(HasFatalFailure());
        f.BTN_Next->click();
        ASSERT_EQ(f.CurrentPage(), TForm_CopyWizard::PAGE_OPTION) << ::testing::PrintToString(boxes_.Texts());
        WaitUntil([&f] { return f.ListView_Source->topLevelItemCount() == 2; }, "the disc's two tracks are listed");
        ASSERT_FALSE(HasFatalFailure());
        f.BTN_SelectAll->click();
        ASSERT_EQ(f.CheckedTracks(), (std::vector<int>{1, 2}));
        RunWithOptionForm(job, f.Form_Option, choose);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(f.LastResult(), 1);
        CloseWindow();

        const std::string listed = e2etest::ExpectCdCopiedWhole(*bus_);
        EXPECT_NE(listed.find("  2: "), std::string::npos) << listed;
    }
};

TEST_P(TrackcloneCopy, CopiesAnAudioCdByteForByte) {
    CopyTwoTracks("Trackclone's default copy of an audio CD", [](trackclone::TForm_Option& o) {
        EXPECT_TRUE(o.Radio_SAO->isChecked()) << "session at once by default";
    });
}

TEST_P(TrackcloneCopy, CopiesAnAudioCdDiscAtOnce) {
    CopyTwoTracks("Trackclone's disc-at-once copy of an audio CD",
                  [](trackclone::TForm_Option& o) { o.Radio_DAO->click(); });
}

INSTANTIATE_TEST_SUITE_P(Clocks, TrackcloneCopy, ::testing::Values(Clock::Virtual, Clock::Real),
                         e2etest::ClockParamName);

}  // namespace
