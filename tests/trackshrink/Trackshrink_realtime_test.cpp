// Trackshrink's default rip as a new user makes it, in virtual and in real
// time: a pressed audio CD of two tracks in the default bus's reader, the
// reader chosen as the source, every track checked with Select All, Make Wav
// File, the batch window's Start as it opens and its result window closed;
// each WAV file equals the track bchunk writes as WAV from the disc tool's
// export of the same disc (cmp), and soxi reads it as CD audio.
#include <gtest/gtest.h>

// Before any Qt header: the cache ring has a member named like a Qt keyword.
#include "Lib_recstate.h"

#include <QComboBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <string>

#include "ProgramRunSupport.h"
#include "TrackshrinkTestSupport.h"
#include "Trackshrink_main.h"
#include "Trackshrink_result.h"
#include "Trackshrink_wavfile.h"

namespace {

namespace fs = std::filesystem;
using e2etest::Clock;
using e2etest::RunTool;
using trackshrink::TForm_Main;

class TrackshrinkDefaultRip : public e2etest::ProgramRunTest<TForm_Main> {
protected:
    static void SetUpTestSuite() { tstest::StartApplication(); }
};

TEST_P(TrackshrinkDefaultRip, RipsEveryTrackToWavFiles) {
    Make("mkdir -p out && sox -D -r 44100 -c 2 -n -b 16 -e signed-integer -L a1.raw synth 5 sine 550 gain -6 && "
         "sox -D -r 44100 -c 2 -n -b 16 -e signed-integer -L a2.raw synth 4 sine 700 gain -6");
    ASSERT_FALSE(HasFatalFailure());
    std::ofstream(bus_->Path("audio.cue")) << "FILE \"a1.raw\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                              "FILE \"a2.raw\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
    bus_->Tool({"insert", e2etest::kReader, "pressed", bus_->Path("audio.cue")});
    const std::string out = bus_->Path("out");
    StartWindow([out](TForm_Main& f) { f.SetFolderChooser([out] { return out; }); });
    ASSERT_FALSE(HasFatalFailure());
    TForm_Main& f = *form_;
    // The source list starts with the first CD drive, the recorder: the user
    // picks the reader that holds the disc.
    const int reader = f.Combo_Source->findText(QStringLiteral("[0,2,0]"), Qt::MatchStartsWith);
    ASSERT_GE(reader, 0);
    f.Combo_Source->setCurrentIndex(reader);
    f.Combo_Source->activated(reader);
    WaitUntil([&f] { return f.ListView_Source->topLevelItemCount() == 2; }, "the disc's two tracks are listed");
    ASSERT_FALSE(HasFatalFailure());
    f.BTN_SelectAll->click();
    ASSERT_TRUE(f.BTN_WavFile->isEnabled());
    // The batch window is modeless: its Start as it opens, then its Cancel
    // once the batch has ended; the result window is closed.
    AnswerModals([](QWidget* w) {
        if (auto* result = qobject_cast<trackshrink::TForm_Result*>(w)) result->BTN_Close->click();
    });
    trackshrink::TForm_WavFile* wav = f.Form_WavFile;
    QTimer::singleShot(0, wav, [wav] {
        wav->BTN_Start->click();
        wav->BTN_Cancel->click();
    });
    RunJob("Trackshrink's default WAV rip", [&f] { f.BTN_WavFile->click(); });
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(boxes_.shown.empty()) << ::testing::PrintToString(boxes_.Texts());
    CloseWindow();

    const std::string cue = bus_->Export(e2etest::kReader, "bincue", "source.cue");
    const e2etest::ProgramOutput cut = RunTool({"bchunk", "-w", bus_->Path("source.bin"), cue, bus_->Path("ref")});
    ASSERT_EQ(cut.status, 0) << cut.output;
    for (const char* track : {"01", "02"}) {
        const std::string ripped = out + "/Track" + track + ".wav";
        e2etest::ExpectSameBytes(bus_->Path(std::string("ref") + track + ".wav"), ripped);
        const e2etest::ProgramOutput soxi = RunTool({"soxi", ripped});
        EXPECT_NE(soxi.output.find("Sample Rate    : 44100"), std::string::npos) << soxi.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Clocks, TrackshrinkDefaultRip, ::testing::Values(Clock::Virtual, Clock::Real),
                         e2etest::ClockParamName);

}  // namespace
