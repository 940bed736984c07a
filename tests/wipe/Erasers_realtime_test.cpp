// Wipebasic's and Wipestack's default erase as a new user makes it, in
// virtual and in real time: a rewritable disc put into the default bus's
// recorder with the disc tool and recorded by Tunedisk's or Tunestack's
// default job, then erased through the eraser's window as it opens (quick
// erase); the disc tool then lists the disc blank.
#include <gtest/gtest.h>

#include "CompilationRunSupport.h"

#include <QPushButton>

#include <memory>
#include <string>

#include "Tunedisk_msg.h"
#include "Tunestack_main.h"
#include "Tunestack_msg.h"
#include "WipeTestSupport.h"
#include "Wipebasic_main.h"
#include "Wipebasic_msg.h"
#include "Wipestack_main.h"
#include "Wipestack_msg.h"

namespace {

using e2etest::Clock;

// Form: the program that records the disc first.
template <class Form>
class EraserRun : public e2etest::CompilationRunTest<Form> {
protected:
    static void SetUpTestSuite() { e2etest::ProgramRunTest<Form>::StartApplication("wipe_e2e_tests"); }

    // A blank `medium` put into the recorder at `address`, then two MP3 files
    // recorded onto it by the recording program's default job.
    void RecordMusic(const std::string& address, const std::string& medium, const std::string& job) {
        this->bus_->Tool({"insert", address, "blank", medium});
        this->Make(e2etest::kMakeMusic);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        this->StartWindow();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        this->DropOnFolder({this->bus_->Path("music/intro.mp3"), this->bus_->Path("music/Album")});
        this->RunDefaultRecording(job);
        if (::testing::Test::HasFatalFailure()) return;
        this->CloseWindow();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        EXPECT_EQ(Listed(address).find("blank"), std::string::npos) << "the disc holds the recording";
    }

    // Eraser's window on the same bus, Erase Disc once the poll finds the
    // disc, Yes to the question: "Blank Disc completely !" ends it.
    template <class Eraser>
    void EraseWith(const std::string& job) {
        this->bus_->template Install<Eraser>(this->registry_, this->boxes_);
        auto eraser = std::make_unique<Eraser>();
        eraser->show();
        Eraser& e = *eraser;
        this->WaitUntil([&e] { return e.StartupComplete(); }, "the eraser has started");
        if (!::testing::Test::HasFatalFailure()) {
            EXPECT_TRUE(e.Radio_QuickErase->isChecked()) << "quick erase by default";
            this->WaitUntil([&e] { return e.BTN_EraseDisc->isEnabled(); }, "Erase Disc is offered");
        }
        if (!::testing::Test::HasFatalFailure()) {
            this->RunJob(job, [&e] { e.BTN_EraseDisc->click(); });
            if (!::testing::Test::HasFatalFailure()) this->ExpectLastBox(1014);
        }
        eraser->close();
        eraser.reset();
        this->bus_->template Remove<Eraser>();
    }

    // The disc tool's lines of the drive at `address`.
    std::string Listed(const std::string& address) {
        const std::string list = this->bus_->Tool({"list"});
        const size_t at = list.find("  " + address + "  ");
        EXPECT_NE(at, std::string::npos) << list;
        if (at == std::string::npos) return {};
        const size_t next = list.find("\n  0:", at + 1);
        return list.substr(at, next == std::string::npos ? std::string::npos : next - at);
    }
};

class WipebasicDefaultErase : public EraserRun<::TForm_Main> {};

TEST_P(WipebasicDefaultErase, ErasesACdRwRecordedByTunedisk) {
    wipetest::UseMessages(InitTunediskMessages, TunediskMessageCatalogue);
    RecordMusic(e2etest::kCdRecorder, "cd-rw", "Tunedisk's default recording onto a CD-RW");
    ASSERT_FALSE(HasFatalFailure());
    wipetest::UseMessages(InitWipebasicMessages, WipebasicMessageCatalogue);
    EraseWith<wipebasic::TForm_Main>("Wipebasic's default erase of a CD-RW");
    const std::string drive = Listed(e2etest::kCdRecorder);
    EXPECT_NE(drive.find("cd-rw"), std::string::npos) << drive;
    EXPECT_NE(drive.find("blank, 0 session(s)"), std::string::npos) << drive;
}

INSTANTIATE_TEST_SUITE_P(Clocks, WipebasicDefaultErase, ::testing::Values(Clock::Virtual, Clock::Real),
                         e2etest::ClockParamName);

class WipestackDefaultErase : public EraserRun<tunestack::TForm_Main> {};

TEST_P(WipestackDefaultErase, ErasesADvdRwRecordedByTunestack) {
    wipetest::UseMessages(InitTunestackMessages, TunestackMessageCatalogue());
    RecordMusic(e2etest::kDvdRecorder, "dvd-rw", "Tunestack's default recording onto a DVD-RW");
    ASSERT_FALSE(HasFatalFailure());
    wipetest::UseMessages(InitWipestackMessages, WipestackMessageCatalogue());
    EraseWith<wipestack::TForm_Main>("Wipestack's default erase of a DVD-RW");
    const std::string drive = Listed(e2etest::kDvdRecorder);
    EXPECT_NE(drive.find("dvd-rw"), std::string::npos) << drive;
    EXPECT_NE(drive.find("blank"), std::string::npos) << drive;
}

INSTANTIATE_TEST_SUITE_P(Clocks, WipestackDefaultErase, ::testing::Values(Clock::Virtual, Clock::Real),
                         e2etest::ClockParamName);

}  // namespace
