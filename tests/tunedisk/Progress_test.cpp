// The progress window and the recording timers: time and speed texts from a
// scripted RecordingState in virtual time, the read timer's end, Abort, Escape
// and the window as it is drawn.
// Before any Qt header: the cache ring has a member named "slots", a Qt keyword.
#include "Lib_recstate.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include "FormTestSupport.h"
#include "Lib_showx.h"
#include "Lib_writetable.h"
#include "TimeSeam.h"
#include "Tunedisk_progress.h"

namespace {

// The estimate scales the elapsed time by total / done, takes the elapsed time off again and drops
// the fraction. With nothing done it answers -1 instead of dividing by zero.
TEST(ProgressTimes, ElapsedAndRemaining) {
    struct Case {
        int64_t elapsed, done, total, remaining;
    } cases[] = {
        {10, 250, 1000, 30},   // 10 x 1000 / 250 - 10
        {10, 0, 1000, -1},     // nothing written: no estimate
        {0, 5, 1000, 0},       // in the first second
        {7, 3, 10, 16},        // 23.33 - 7 = 16.33: whole seconds
        {100, 1000, 1000, 0},  // done
    };
    for (const Case& c : cases)
        EXPECT_EQ(RemainingSeconds(c.elapsed, c.done, c.total), c.remaining) << c.elapsed << " " << c.done;
}

// The tests play the part of the reader and writer: they store positions in the global
// RecordingState, move the virtual clock on and call the timer handlers by hand. No real second
// has to pass, and each row of a table is one tick.
class ProgressForm : public formtest::TunediskForms {
protected:
    void SetUp() override {
        useVirtualTime();
        form_ = std::make_unique<TForm_Progress>();
        timers_ = std::make_unique<RecordingTimers>(*form_);
        // The flag means a running job while it is 1. The read timer stops itself once it is 0, so
        // it must be set before a handler is called.
        JobRunFlag.store(1);
        RecordingState.readerState.store(READER_FILLING);
        RecordingState.sectorsRead.store(0);
        RecordingState.filledSlots.store(0);
        RecordingState.currentFileNumber.store(0);
    }
    void TearDown() override {
        // The timers were built on the form, so they go first, while it still exists. The state
        // below is global and is put back so that the next test doesn't inherit a running job.
        timers_.reset();
        form_.reset();
        RecordingState.totalSectors.store(-1);
        JobRunFlag.store(0);
        useRealTime();
    }
    // A pass as the drivers set it up: image of `total` sectors at N.
    void StartPass(int n, int total, int next) {
        // The data covers n to n + total - 1, both included. The writer's next address is given
        // separately because it can lie before n, as with a pregap.
        RecordingState.totalSectors.store(total);
        RecordingState.dataStart.store(n);
        RecordingState.dataLast.store(n + total - 1);
        RecordingState.nextAddress.store(next);
        // The range first opens from 0 so that n is inside it when the position is set. Narrowing
        // it to the data afterwards leaves the position valid.
        form_->SetGaugeRange(0, n + total - 1);
        form_->SetGaugePosition(n);
        form_->SetGaugeRange(n, n + total - 1);
        form_->SetCacheRange(150);
        RecordingState.startTime.store(RecordingClockSeconds());
        // The speed labels count from here.
        ReadSpeedCounter = 0;
        // Speeds come from how far a counter moved between two ticks, so the write counter starts
        // at the writer's address. From 0, a start at 11400 would look like 11400 sectors in one
        // second. The tick below takes both counters as the baseline.
        WriteSpeedCounter = next;
        form_->Timer_ShowXTimer();
    }
    std::string Text(ProgressStatusBar bar, int panel) { return form_->Panel(bar, panel)->text().toStdString(); }

    std::unique_ptr<TForm_Progress> form_;
    std::unique_ptr<RecordingTimers> timers_;
};

// The write panel shows the sectors past n plus 2. Time left appears once something is written: 75
// sectors after 2 s give 2 x 1000 / 75 - 2 = 24.67, shown as 24. Speed is the sectors of the last
// tick over 75, rounded down: from 75 to 250 is 175, or 2x, and from 250 to 850 is 600, or 8x.
TEST_F(ProgressForm, TrackAtOnceTicksShowTimeSpeedAndPosition) {
    const int n = 11400;  // a second session's start
    StartPass(n, 1000, n);
    struct Tick {
        int written;  // next address - N after this second
        int file;
        const char* writePanel;
        const char* elapsed;
        const char* remaining;  // "" : not shown yet
        const char* writeSpeed;
    } ticks[] = {
        {0, 0, "Wr:[2]", "Elapse:00:00:01", "", " "},
        {75, 1, "Wr:[77]", "Elapse:00:00:02", "Remain:00:00:24", "1x"},
        {250, 2, "Wr:[252]", "Elapse:00:00:03", "Remain:00:00:09", "2x"},
        {850, 7, "Wr:[852]", "Elapse:00:00:04", "Remain:00:00:00", "8x"},
        {1000, 9, "Wr:[1002]", "Elapse:00:00:05", "Remain:00:00:00", "2x"},
    };
    for (const Tick& t : ticks) {
        advanceVirtualTime(1000);
        RecordingState.nextAddress.store(n + t.written);
        RecordingState.currentFileNumber.store(t.file);
        RecordingState.filledSlots.store(t.file * 3);
        // The write timer goes first because it updates the counter from which the ShowX tick
        // works out the speed. In the other order the label would lag one tick behind.
        timers_->Timer_Write_TAOTimer();
        form_->Timer_ShowXTimer();
        EXPECT_EQ(Text(ProgressStatusBar::RdWr, 2), t.writePanel);
        EXPECT_EQ(Text(ProgressStatusBar::Time, 0), t.elapsed);
        EXPECT_EQ(Text(ProgressStatusBar::Time, 1), t.remaining);
        EXPECT_EQ(Text(ProgressStatusBar::Track, 1), t.file ? "Finished files: " + std::to_string(t.file) : "");
        EXPECT_EQ(form_->Label_CurrWriteSpeed->text().toStdString(), t.writeSpeed) << t.written;
        EXPECT_EQ(form_->CachePosition(), t.file * 3);
        EXPECT_EQ(form_->PercentBar_Cache->value(), t.file * 3);
        // The gauge never leaves the data range.
        EXPECT_EQ(form_->GaugePosition(), std::min(n + t.written, n + 999));
        EXPECT_EQ(form_->PercentBar_Progress->value(), std::min(n + t.written, n + 999));
    }
}

TEST_F(ProgressForm, QuarterWrittenInTenSecondsLeavesThirtySeconds) {
    const int n = 0;
    StartPass(n, 1000, n);
    // One tick after ten seconds gives the same result as ten ticks would: the elapsed time is
    // taken from the clock and not by counting ticks.
    advanceVirtualTime(10'000);
    RecordingState.nextAddress.store(n + 250);
    timers_->Timer_Write_TAOTimer();
    EXPECT_EQ(Text(ProgressStatusBar::Time, 0), "Elapse:00:00:10");
    EXPECT_EQ(Text(ProgressStatusBar::Time, 1), "Remain:00:00:30");
}

// Unlike the track-at-once panel, this one adds no 2 and is held within the data: addresses before
// the start show 0, and 4600 shows 4499, the last sector. No time left is shown until the writer
// has passed the data start.
TEST_F(ProgressForm, SessionAtOnceCountsFromTheDataStartAfterThePregap) {
    const int n = 0;
    StartPass(n, 4500, n - 150);  // the writer starts 150 sectors before the data
    struct Tick {
        int next;
        const char* writePanel;
        const char* remaining;
    } ticks[] = {
        {-150, "Wr:[0]", ""},
        {-20, "Wr:[0]", ""},
        {900, "Wr:[900]", "Remain:00:00:12"},           // 3 s x 4500 / 900 - 3
        {4600, "Wr:[4499]", "Remain:00:00:00"},         // the run-out is past the gauge
    };
    for (const Tick& t : ticks) {
        advanceVirtualTime(1000);
        RecordingState.nextAddress.store(t.next);
        timers_->Timer_Write_SAOTimer();
        EXPECT_EQ(Text(ProgressStatusBar::RdWr, 2), t.writePanel) << t.next;
        EXPECT_EQ(Text(ProgressStatusBar::Time, 1), t.remaining) << t.next;
    }
    // The write speed counter took the gauge position, not the address.
    EXPECT_EQ(WriteSpeedCounter, 4499);
}

// The panel shows the sectors read plus 2, then End when all 1000 are read, and that tick also
// stops the timer. Filled slots reach the cache gauge only while the reader is still filling, so
// it stays at 12 although the slots go on to 30 and 40. The last 400 sectors give 400 / 75 = 5.33,
// shown as 5x.
TEST_F(ProgressForm, ReadTimerShowsTheReadPositionAndStopsAtTheEnd) {
    StartPass(0, 1000, 0);
    // The timer is started so that its stopping can be seen. No event loop runs here, so the ticks
    // are the direct calls below.
    timers_->Timer_Read->start();
    struct Tick {
        int read;
        int state;
        int filled;
        const char* panel;
        int cacheShown;  // the cache gauge's position after the tick
        const char* readSpeed;
        bool running;
    } ticks[] = {
        {0, READER_FILLING, 0, "Rd:[2]", 0, " ", true},
        {300, READER_FILLING, 12, "Rd:[302]", 12, "4x", true},
        {600, READER_WRITER_STARTED, 30, "Rd:[602]", 12, "4x", true},  // the write timer owns the gauge now
        {1000, READER_WRITER_STARTED, 40, "Rd:[End]", 12, "5x", false},
    };
    for (const Tick& t : ticks) {
        advanceVirtualTime(1000);
        RecordingState.sectorsRead.store(t.read);
        RecordingState.readerState.store(t.state);
        RecordingState.filledSlots.store(t.filled);
        timers_->Timer_ReadTimer();
        form_->Timer_ShowXTimer();
        EXPECT_EQ(Text(ProgressStatusBar::RdWr, 1), t.panel);
        EXPECT_EQ(form_->CachePosition(), t.cacheShown);
        EXPECT_EQ(form_->Label_CurrReadSpeed->text().toStdString(), t.readSpeed);
        EXPECT_EQ(timers_->Timer_Read->isActive(), t.running) << t.read;
    }
}

TEST_F(ProgressForm, ReadTimerStopsWhenTheJobEnds) {
    StartPass(0, 1000, 0);
    timers_->Timer_Read->start();
    RecordingState.sectorsRead.store(100);
    timers_->Timer_ReadTimer();
    EXPECT_TRUE(timers_->Timer_Read->isActive());
    // Clearing the flag ends the timer with 100 of 1000 sectors read. The panel keeps the position
    // and doesn't turn to End.
    JobRunFlag.store(0);
    timers_->Timer_ReadTimer();
    EXPECT_FALSE(timers_->Timer_Read->isActive());
    EXPECT_EQ(Text(ProgressStatusBar::RdWr, 1), "Rd:[102]");
}

// The one-second interval is part of the speed calculation: 75 sectors in a tick are 1x only if a
// tick lasts a second. The timers are built stopped and wait for a pass to start them.
TEST_F(ProgressForm, TimersTickOnceASecond) {
    for (QTimer* timer : {timers_->Timer_Read, timers_->Timer_Write_TAO, timers_->Timer_Write_SAO, form_->Timer_ShowX}) {
        EXPECT_EQ(timer->interval(), 1000);
        EXPECT_FALSE(timer->isActive());
    }
}

TEST_F(ProgressForm, TrackClosingAsTheWriterAsksForIt) {
    WriterProgressDisplay writer(*form_, *timers_);
    StartPass(0, 1000, 0);
    form_->SetAbortEnabled(true);
    form_->SetGaugeVisible(true);
    form_->SetCacheVisible(true);
    // Timer, button, gauges and panels are all put into their busy state first, so that each check
    // after TrackClosing sees a real change.
    timers_->Timer_Write_TAO->start();
    advanceVirtualTime(2000);
    RecordingState.nextAddress.store(1000);
    timers_->Timer_Write_TAOTimer();
    ASSERT_EQ(Text(ProgressStatusBar::RdWr, 2), "Wr:[1002]");

    // The timer has to stop along with the clearing of the panels, or its next tick would fill
    // them again. Abort stays disabled until TrackClosed gives it back.
    writer.TrackClosing();
    EXPECT_FALSE(timers_->Timer_Write_TAO->isActive());
    EXPECT_FALSE(form_->BTN_Abort->isEnabled());
    EXPECT_FALSE(form_->GaugeVisible());
    EXPECT_FALSE(form_->CacheVisible());
    for (int panel : {0, 1}) EXPECT_EQ(Text(ProgressStatusBar::Time, panel), "");
    for (int panel : {0, 1, 2}) EXPECT_EQ(Text(ProgressStatusBar::RdWr, panel), "");
    writer.SetPhaseMessage(165);
    EXPECT_EQ(Text(ProgressStatusBar::Phase, 1), "Sync Cache ...");
    writer.SetPhaseMessage(174);
    EXPECT_EQ(Text(ProgressStatusBar::Phase, 1), "Close Track ...");
    writer.TrackClosed();
    EXPECT_TRUE(form_->BTN_Abort->isEnabled());
    // Message 0 clears the phase panel.
    writer.SetPhaseMessage(0);
    EXPECT_EQ(Text(ProgressStatusBar::Phase, 1), "");
}

// The flag names the writer that failed. Both timers are started anew in each round, so one that
// was stopped by mistake would show up in either direction. The status texts are cleared in both
// cases.
TEST_F(ProgressForm, AFailedWriteStopsOnlyItsOwnTimer) {
    WriterProgressDisplay writer(*form_, *timers_);
    for (bool sessionAtOnce : {true, false}) {
        timers_->Timer_Write_SAO->start();
        timers_->Timer_Write_TAO->start();
        form_->SetStatusText(ProgressStatusBar::Phase, 0, "Record phase");
        form_->SetStatusText(ProgressStatusBar::Time, 0, "Elapse:00:00:01");
        form_->SetStatusText(ProgressStatusBar::RdWr, 1, "Rd:[5]");
        writer.WriterFailed(sessionAtOnce);
        EXPECT_EQ(timers_->Timer_Write_SAO->isActive(), !sessionAtOnce);
        EXPECT_EQ(timers_->Timer_Write_TAO->isActive(), sessionAtOnce);
        EXPECT_EQ(Text(ProgressStatusBar::Phase, 0), "");
        EXPECT_EQ(Text(ProgressStatusBar::Time, 0), "");
        EXPECT_EQ(Text(ProgressStatusBar::RdWr, 1), "");
    }
    // The session-at-once writer moves the gauge and hides it after the run-out.
    form_->SetGaugeRange(100, 199);
    form_->SetGaugeVisible(true);
    writer.SetProgressPosition(150);
    EXPECT_EQ(form_->PercentBar_Progress->value(), 150);
    writer.HideProgressGauge();
    EXPECT_FALSE(form_->GaugeVisible());
}

TEST_F(ProgressForm, AbortAsksAndOnlyYesStopsTheJob) {
    ScopedMessageBoxRecorder boxes;
    // A click on a disabled button does nothing in Qt, so Abort is enabled before the test uses
    // it.
    form_->SetAbortEnabled(true);
    // The answers are used in order: the first click gets No and leaves the job and the button
    // alone, the second gets Yes, which clears the flag and disables the button.
    boxes->script({IDNO, IDYES});
    form_->BTN_Abort->click();
    EXPECT_EQ(JobRunFlag.load(), 1);
    EXPECT_TRUE(form_->BTN_Abort->isEnabled());
    form_->BTN_Abort->click();
    EXPECT_EQ(JobRunFlag.load(), 0);
    EXPECT_FALSE(form_->BTN_Abort->isEnabled());
    const auto shown = boxes->shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "Do you really want to abort this job ?");
    EXPECT_EQ(shown[0].title, "Question");
    // The second button, No, is the default, so pressing Enter by accident doesn't end a
    // recording.
    EXPECT_EQ(shown[0].flags, unsigned(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2));
}

TEST_F(ProgressForm, EscapeDoesNotCloseTheWindowOfARunningJob) {
    QWidget groupObject, groupSource, toolBar;
    // The form disables these widgets while it is shown and enables them again in CloseWindow, so
    // no other job can be started from them meanwhile.
    form_->SetJobControls({&groupObject, &groupSource, &toolBar});
    form_->ShowWindow();
    EXPECT_TRUE(form_->isVisible());
    EXPECT_FALSE(groupObject.isEnabled());
    EXPECT_FALSE(groupSource.isEnabled());
    EXPECT_FALSE(toolBar.isEnabled());
    EXPECT_TRUE(form_->Timer_ShowX->isActive());

    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent delivers the key at once, without an event loop, so the next line already sees its
    // effect.
    QApplication::sendEvent(form_.get(), &escape);
    EXPECT_TRUE(form_->isVisible());
    // An ordinary close is refused too. The job has to call CloseWindow, which also stops the
    // ShowX timer and gives the controls back.
    form_->close();
    EXPECT_TRUE(form_->isVisible());
    EXPECT_FALSE(groupObject.isEnabled());

    form_->CloseWindow();
    EXPECT_FALSE(form_->isVisible());
    EXPECT_FALSE(form_->Shown());
    EXPECT_TRUE(groupObject.isEnabled());
    EXPECT_TRUE(groupSource.isEnabled());
    EXPECT_TRUE(toolBar.isEnabled());
    EXPECT_FALSE(form_->Timer_ShowX->isActive());
}

TEST_F(ProgressForm, WindowShowsItsControlsWithTheCatalogueTexts) {
    EXPECT_EQ(form_->windowTitle().toStdString(), "Copying ...");
    EXPECT_EQ(form_->BTN_Abort->text().toStdString(), "&Abort");
    EXPECT_EQ(form_->Panel(ProgressStatusBar::FileName, 1)->width(), 120);
    EXPECT_EQ(form_->Panel(ProgressStatusBar::RdWr, 2)->objectName().toStdString(), "StatusBar_RdWr_2");
    // An index past a bar's last panel gives a null pointer, so the Text helper may be used only
    // with panels that exist.
    EXPECT_EQ(form_->Panel(ProgressStatusBar::RdWr, 3), nullptr);
    EXPECT_EQ(form_->Panel(ProgressStatusBar::Phase, 2), nullptr);
    // The form isn't shown yet, so isVisible would be false for every control. isVisibleTo asks
    // whether the control would appear once the form does.
    EXPECT_FALSE(form_->Group_Copies->isVisibleTo(form_.get()));
    EXPECT_FALSE(form_->PercentBar_Progress->isVisibleTo(form_.get()));

    // A pass in progress as the drivers and the timers leave it.
    form_->SetStatusText(ProgressStatusBar::Phase, 0, GetMessageText(161));
    form_->SetStatusText(ProgressStatusBar::Phase, 1, GetMessageText(164));
    form_->SetStatusText(ProgressStatusBar::FileName, 1, "16x (2400 KB/Sec)");
    // The arguments are the group's title, the bar's position and its maximum: disc 1 of 3.
    form_->SetCopies("3 " + GetMessageText(541), 1, 3);
    form_->SetCopiesVisible(true);
    form_->SetGaugeVisible(true);
    form_->SetCacheVisible(true);
    StartPass(0, 1000, 0);
    advanceVirtualTime(4000);
    RecordingState.nextAddress.store(400);
    // A single tick fills the time and write panels: 4 x 1000 / 400 - 4 leaves 6 s, and 400 + 2
    // gives 402.
    timers_->Timer_Write_TAOTimer();
    form_->ShowWindow();
    // Pending show and paint events are handled here, before visibility and drawing are checked.
    QApplication::processEvents();

    EXPECT_EQ(Text(ProgressStatusBar::Phase, 0), "Record phase");
    EXPECT_EQ(Text(ProgressStatusBar::Phase, 1), "Copying ...");
    EXPECT_EQ(Text(ProgressStatusBar::Time, 0), "Elapse:00:00:04");
    EXPECT_EQ(Text(ProgressStatusBar::Time, 1), "Remain:00:00:06");
    EXPECT_EQ(Text(ProgressStatusBar::RdWr, 2), "Wr:[402]");
    EXPECT_EQ(form_->Group_Copies->title().toStdString(), "3 Copies");
    EXPECT_EQ(form_->PercentBar_Disc->value(), 1);
    EXPECT_EQ(form_->PercentBar_Disc->maximum(), 3);
    for (QWidget* w : std::initializer_list<QWidget*>{form_->Group_Copies, form_->PercentBar_Progress,
                                                       form_->PercentBar_Cache, form_->BTN_Abort,
                                                       form_->StatusBar_Phase, form_->StatusBar_Time})
        EXPECT_TRUE(w->isVisible()) << w->objectName().toStdString();
    EXPECT_TRUE(formtest::PaintsItsControls(*form_));
    // The texts are drawn: the bar looks different without them.
    const QImage with = form_->StatusBar_Time->grab().toImage();
    form_->SetStatusText(ProgressStatusBar::Time, 0, "");
    form_->SetStatusText(ProgressStatusBar::Time, 1, "");
    EXPECT_NE(with, form_->StatusBar_Time->grab().toImage());
    form_->CloseWindow();
}

}  // namespace
