// The preview player: the length of a synthetic MP3 (made by ffmpeg) read by
// libmpg123, the time texts and seek range, and the form driven offscreen.
#include <QApplication>
#include <QLabel>
#include <QMediaPlayer>
#include <QScrollBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

#include <filesystem>
#include <fstream>

#include "FormTestSupport.h"
#include "IsoCheckSupport.h"
#include "Tunedisk_play.h"
#include "Tunedisk_playtime.h"

namespace fs = std::filesystem;

// Qt Multimedia's audio service keeps the sound server's context when no
// server answers (as on a machine without an audio device).
extern "C" const char* __lsan_default_suppressions() { return "leak:libpulse.so\n"; }

namespace {

// Each test works in a temporary directory of its own, made in SetUp and removed with its contents
// in TearDown, so the MP3 files need no cleanup and their names can repeat between tests.
class PlayTest : public formtest::TunediskForms {
protected:
    static void SetUpTestSuite() {
        // Qt Multimedia reads this variable when it loads its backend, so it has to be set before
        // the base class sets up the suite.
        qputenv("QT_MEDIA_BACKEND", "gstreamer");
        formtest::TunediskForms::SetUpTestSuite();
    }
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, which is why this is a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/play-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Encodes a 440 Hz tone at a constant 32 kbit/s. A failed ffmpeg run is recorded with its
    // output but the path is still returned, so the caller's own checks will fail as well.
    fs::path Mp3(const char* name, int seconds) {
        const fs::path path = dir_ / name;
        const auto made = isocheck::Run("ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=440:duration=" +
                                        std::to_string(seconds) + " -codec:a libmp3lame -b:a 32k " +
                                        isocheck::Quote(path.string()));
        EXPECT_EQ(made.status, 0) << made.output;
        return path;
    }
    fs::path dir_;
};

TEST_F(PlayTest, LengthFromTheStreamAndTimeTexts) {
    // MP3 holds whole frames of about 26 ms and the encoder adds padding, so the length is near
    // 185000 ms, not exactly that.
    EXPECT_NEAR(double(Mp3TrackLengthMs(Mp3("long.mp3", 185).string())), 185000.0, 100.0);
    EXPECT_EQ(PlayTotalText(Mp3TrackLengthMs((dir_ / "long.mp3").string())), "Total 03:05");
    // The temporary stream is closed at the end of the statement, which leaves a file of zero
    // bytes.
    std::ofstream(dir_ / "empty.mp3");
    std::ofstream(dir_ / "text.mp3") << "not an MPEG stream at all";
    for (const char* name : {"empty.mp3", "text.mp3", "missing.mp3"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Mp3TrackLengthMs((dir_ / name).string()), 0u);
    }
    struct Case {
        uint64_t ms;
        const char* text;
        int scrollMax;
    };
    // Texts drop the part second (999 ms is 00:00) and minutes run past 99 instead of turning into
    // hours. The scroll maximum is the length less one, except that 0 stays 0.
    for (Case k : {Case{0, "00:00", 0}, Case{999, "00:00", 998}, Case{1000, "00:01", 999},
                   Case{185000, "03:05", 184999}, Case{5999999, "99:59", 5999998}, Case{6000000, "100:00", 5999999}}) {
        SCOPED_TRACE(k.ms);
        EXPECT_EQ(PlayTimeText(k.ms), k.text);
        EXPECT_EQ(PlayScrollMaximum(k.ms), k.scrollMax);
    }
}

TEST_F(PlayTest, LoadsPlaysPausesSeeksAndStops) {
    TForm_Play form;
    EXPECT_FALSE(form.SetFileName((dir_ / "missing.mp3").string()));
    ASSERT_TRUE(form.SetFileName(Mp3("three.mp3", 3).string()));
    EXPECT_NEAR(double(form.LengthMs()), 3000.0, 100.0);
    std::vector<std::string> seen;
    bool pausedTwice = false, playingAfterPlay = false, seekedPlays = false;
    // exec blocks until the form ends, so the steps are queued first and run inside its event
    // loop. Results go into locals that are checked once exec returns. Playback is already running
    // at this point without a click on Play.
    QTimer::singleShot(50, [&] {
        seen = {form.StatusBar_Play->currentMessage().toStdString(), form.Panel_Display->text().toStdString(),
                std::to_string(form.ScrollBar_Play->maximum())};
        EXPECT_TRUE(form.Playing());
        form.MediaPlayer_Play->click();  // nothing while playing
        playingAfterPlay = form.Playing() && !form.Paused();
        form.MediaPlayer_Pause->click();
        form.MediaPlayer_Pause->click();  // a second Pause does not resume
        pausedTwice = form.Paused() && !form.Playing();
        // Dragging pauses and moves the display; the release seeks and plays on.
        form.ScrollBar_PlayScroll(false, 2000);
        EXPECT_FALSE(form.Timer_Play->isActive());
        EXPECT_EQ(form.Panel_Display->text().toStdString(), "00:02");
        form.ScrollBar_PlayScroll(true, 2000);
        seekedPlays = form.Playing() && form.Timer_Play->isActive();
        // Stop has to be the last step: it ends the loop, and exec then returns 2.
        form.MediaPlayer_Stop->click();
    });
    EXPECT_EQ(form.exec(), 2);
    EXPECT_EQ(seen, (std::vector<std::string>{"Total 00:03", "00:00", std::to_string(form.LengthMs() - 1)}));
    EXPECT_TRUE(playingAfterPlay);
    EXPECT_TRUE(pausedTwice);
    EXPECT_TRUE(seekedPlays);
    EXPECT_FALSE(form.Timer_Play->isActive());
    EXPECT_EQ(form.MediaPlayer->playbackState(), QMediaPlayer::StoppedState);
}

}  // namespace
