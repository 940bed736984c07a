// Wipebasic's and Wipestack's default erase as a new user makes it, in
// virtual and in real time: a rewritable disc put into the default bus's
// recorder with the disc tool and recorded by Tunedisk's or Tunestack's
// default job, then erased through the eraser's window as it opens (quick
// erase); the disc tool then lists the disc blank.
#include <gtest/gtest.h>

#include "CompilationRunSupport.h"

#include <QPushButton>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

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

// Names the bus file of a program run in another process: the test run by it
// makes its program on that file.
constexpr const char* kSharedBusVariable = "VANDREL_TEST_SHARED_BUS";

// Form: the program that records the disc first.
template <class Form>
class EraserRun : public e2etest::CompilationRunTest<Form> {
protected:
    static void SetUpTestSuite() { e2etest::ProgramRunTest<Form>::StartApplication("wipe_e2e_tests"); }

    // A program of another process on this test's bus file (the variable
    // names it): the fixture's bus is that file.
    void SetUp() override {
        e2etest::ProgramRunTest<Form>::SetUp();
        if (const char* busFile = std::getenv(kSharedBusVariable))
            this->bus_ = std::make_unique<e2etest::ProgramBus>(std::string(busFile));
    }

    // A blank `medium` put into the recorder at `address`, then two MP3 files
    // recorded onto it by the recording program's default job; the window
    // stays open.
    void RecordMusicAndStay(const std::string& address, const std::string& medium, const std::string& job) {
        this->bus_->Tool({"insert", address, "blank", medium});
        this->Make(e2etest::kMakeMusic);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        this->StartWindow();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        this->DropOnFolder({this->bus_->Path("music/intro.mp3"), this->bus_->Path("music/Album")});
        this->RunDefaultRecording(job);
    }
    // The same, the window then closed.
    void RecordMusic(const std::string& address, const std::string& medium, const std::string& job) {
        RecordMusicAndStay(address, medium, job);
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

// Wipebasic as a program of its own, started by ProgramsSharingTheBus on its
// bus file: its default erase of the disc in the CD recorder.
TEST_P(WipebasicDefaultErase, DISABLED_ErasesTheDiscAsAProgramOfItsOwn) {
    ASSERT_NE(std::getenv(kSharedBusVariable), nullptr) << "started by ProgramsSharingTheBus";
    wipetest::UseMessages(InitWipebasicMessages, WipebasicMessageCatalogue);
    EraseWith<wipebasic::TForm_Main>("Wipebasic's default erase, in a process of its own");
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

// Two programs on one bus file in processes of their own, in real time:
// Tunedisk records a CD-RW and stays open; Wipebasic, started as a program of
// its own on the same bus file, erases the disc while Tunedisk's window polls
// the drive; Tunedisk, its tray pushed in, then sees a blank disc and records
// onto it again, in one session, the file added since among those xorriso
// extracts.
class ProgramsSharingTheBus : public EraserRun<::TForm_Main> {};

TEST_P(ProgramsSharingTheBus, TunediskRecordsAgainOntoTheDiscWipebasicErasedInAnotherProcess) {
    wipetest::UseMessages(InitTunediskMessages, TunediskMessageCatalogue);
    RecordMusicAndStay(e2etest::kCdRecorder, "cd-rw", "Tunedisk's default recording onto a CD-RW");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_NE(Listed(e2etest::kCdRecorder).find("1 session(s)"), std::string::npos);

    // Wipebasic in a process of its own, while Tunedisk's window runs on.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::atomic<bool> ended{false};  // written by the thread that runs Wipebasic, read by this thread
    e2etest::ProgramOutput wipebasic;
    std::thread second([&] {
        wipebasic = e2etest::RunProgram(
            {self, "--gtest_also_run_disabled_tests",
             "--gtest_filter=Clocks/WipebasicDefaultErase.DISABLED_ErasesTheDiscAsAProgramOfItsOwn/RealTime"},
            {{kSharedBusVariable, bus_->path()}});
        ended = true;
    });
    // Its own deadlines end it within a few minutes whatever it meets.
    const bool inTime = e2etest::RunUntil([&ended] { return ended.load(); }, 300000);
    second.join();
    ASSERT_TRUE(inTime) << "Wipebasic's process has not ended";
    ASSERT_EQ(wipebasic.status, 0) << wipebasic.output;
    ASSERT_NE(wipebasic.output.find("[  PASSED  ] 1 test"), std::string::npos) << wipebasic.output;
    EXPECT_NE(Listed(e2etest::kCdRecorder).find("blank, 0 session(s)"), std::string::npos);

    // Tunedisk, open all along, ejected the disc at the end of its job: the
    // user pushes the tray in with Load, and the disc it sees is blank; the
    // next recording goes onto it.
    EXPECT_NE(e2etest::WindowTexts().find("No Disc"), std::string::npos) << e2etest::WindowTexts();
    ASSERT_TRUE(form_->BTN_Object_Load->isEnabled());
    form_->BTN_Object_Load->click();
    Make("lame --quiet -b 96 tone.wav music/later.mp3");
    ASSERT_FALSE(HasFatalFailure());
    DropOnFolder({bus_->Path("music/later.mp3")});
    RunDefaultRecording("Tunedisk's recording onto the disc Wipebasic erased");
    ASSERT_FALSE(HasFatalFailure());
    CloseWindow();
    const std::string drive = Listed(e2etest::kCdRecorder);
    EXPECT_NE(drive.find("1 session(s)"), std::string::npos) << drive;
    const std::string disc = bus_->Export(e2etest::kCdRecorder, "iso", "disc.iso");
    e2etest::ExpectFilesOnDisc(disc,
                               {{"/intro.mp3", bus_->Path("music/intro.mp3")},
                                {"/Album/song.mp3", bus_->Path("music/Album/song.mp3")},
                                {"/later.mp3", bus_->Path("music/later.mp3")}},
                               bus_->Path("extracted"));
}

INSTANTIATE_TEST_SUITE_P(Clocks, ProgramsSharingTheBus, ::testing::Values(Clock::Real), e2etest::ClockParamName);

}  // namespace
