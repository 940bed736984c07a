// Tunedisk_progress: what the user sees while a recording runs. TForm_Progress
// is the progress window (gauges, status panels, speed labels, Abort);
// RecordingTimers are the main window's Timer_Read, Timer_Write_TAO and
// Timer_Write_SAO, which refresh it once a second from RecordingState.
//
// RecordingProgress keeps the window's state and is what the timers write to,
// so the timer logic runs and is tested without a window; TForm_Progress shows
// each change.
#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <string>
#include <vector>

#include "Lib_record.h"
#include "Lib_writemachine.h"
#include "Tunedisk_imagebuild.h"

class QCloseEvent;
class QGroupBox;
class QHideEvent;
class QLabel;
class QProgressBar;
class QPushButton;
class QShowEvent;
class QTimer;

// The tick of every recording timer.
constexpr int kRecordingTimerMs = 1000;

class RecordingProgress : public ProgressDisplay {
public:
    // PercentBar_Cache: filled slots of the cache ring (0 .. slot count).
    virtual void SetCacheRange(int64_t maximum) { cacheMaximum_ = maximum; }
    virtual void SetCachePosition(int64_t position) { cachePosition_ = position; }
    virtual void SetCacheVisible(bool visible) { cacheVisible_ = visible; }
    int64_t CacheMaximum() const { return cacheMaximum_; }
    int64_t CachePosition() const { return cachePosition_; }
    bool CacheVisible() const { return cacheVisible_; }

    // Group_Copies with PercentBar_Disc: copies done of copies.
    virtual void SetCopies(const std::string& caption, int64_t done, int64_t copies);
    virtual void SetCopiesVisible(bool visible) { copiesVisible_ = visible; }
    const std::string& CopiesCaption() const { return copiesCaption_; }
    int64_t CopiesDone() const { return copiesDone_; }
    int64_t CopiesTotal() const { return copiesTotal_; }
    bool CopiesVisible() const { return copiesVisible_; }

private:
    int64_t cacheMaximum_ = 0, cachePosition_ = 0;
    bool cacheVisible_ = false;
    std::string copiesCaption_;
    int64_t copiesDone_ = 0, copiesTotal_ = 0;
    bool copiesVisible_ = false;
};

// ElapsedText, RemainingText, RemainingSeconds and RecordingClockSeconds, which
// the copy wizard's timers show as well.
#include "Lib_showx.h"

// The timers of the main window that feed the progress window while a pass
// runs. The drivers start and stop them; each tick is a method of its own.
class RecordingTimers : public QObject {
    Q_OBJECT
public:
    explicit RecordingTimers(RecordingProgress& progress, QObject* parent = nullptr);

    QTimer* Timer_Read = nullptr;
    QTimer* Timer_Write_TAO = nullptr;
    QTimer* Timer_Write_SAO = nullptr;

    // While the reader works: cache gauge before the writer starts, the read
    // panel; stops itself when every sector is read or the job ended.
    void Timer_ReadTimer();
    // While the writer works: finished files, cache gauge, write panel,
    // elapsed and remaining time, progress gauge.
    void Timer_Write_TAOTimer();
    // As track at once, with the write panel counting from the data start.
    void Timer_Write_SAOTimer();

private:
    void WriteTick(bool sessionAtOnce);

    RecordingProgress& progress_;
};

// What the writer threads ask of the progress window (posted to the
// user-interface thread), carried out on the window and the write timers.
class WriterProgressDisplay : public WriterProgressView {
public:
    WriterProgressDisplay(RecordingProgress& progress, RecordingTimers& timers);
    void WriterFailed(bool sessionAtOnce) override;
    void TrackClosing() override;
    void SetPhaseMessage(int messageId) override;
    void TrackClosed() override;
    void SetProgressPosition(int position) override;
    void HideProgressGauge() override;

private:
    void ClearTimeAndCounters();

    RecordingProgress& progress_;
    RecordingTimers& timers_;
};

class TForm_Option;

// What a pass driver asks of the windows: the progress window's texts and
// gauges, the main window's recording timers and the options form's speed.
class RecordPassDisplay : public RecordPassView {
public:
    RecordPassDisplay(RecordingProgress& progress, RecordingTimers& timers, TForm_Option& options);
    void SetPhaseMessage(int messageId) override;
    void SetPassMessage(int messageId) override;
    void SetFileNameText(const std::string& text) override;
    void SetReadWriteText(const std::string& text) override;
    void ClearRunTexts() override;
    void SetProgressRange(int minimum, int maximum, int position) override;
    void SetProgressVisible(bool visible) override;
    void SetCachePosition(int position) override;
    void SetCacheVisible(bool visible) override;
    void SetReadTimer(bool enabled) override;
    void SetWriteTimer(bool sessionAtOnce, bool enabled) override;
    std::string ChosenWriteSpeedText() override;
    void ApplyWriteSpeed(int adapter, int target, int lun) override;

private:
    RecordingProgress& progress_;
    RecordingTimers& timers_;
    TForm_Option& options_;
};

class TForm_Progress : public QDialog, public RecordingProgress {
    Q_OBJECT
public:
    // The main window is the form's parent.
    explicit TForm_Progress(QWidget* mainForm = nullptr);
    ~TForm_Progress() override;

    QGroupBox* Group_Copies = nullptr;
    QProgressBar* PercentBar_Disc = nullptr;
    QProgressBar* PercentBar_Progress = nullptr;
    QProgressBar* PercentBar_Cache = nullptr;
    QWidget* StatusBar_Phase = nullptr;
    QWidget* StatusBar_Track = nullptr;
    QWidget* StatusBar_Time = nullptr;
    QWidget* StatusBar_RdWr = nullptr;
    QWidget* StatusBar_FileName = nullptr;
    QLabel* Label_CurrWriteSpeed = nullptr;
    QLabel* Label_CurrReadSpeed = nullptr;
    QTimer* Timer_ShowX = nullptr;
    QPushButton* BTN_Abort = nullptr;

    // The label of a status bar's panel (nullptr outside the bar's panels).
    QLabel* Panel(ProgressStatusBar bar, int panel) const;

    // The main window's controls that are disabled while the form is shown
    // (Group_Object, Group_Source and ToolBar_Main).
    void SetJobControls(const std::vector<QWidget*>& controls);

    void FormCreate();
    void FormShow();
    void FormClose();
    void BTN_AbortClick();
    void Timer_ShowXTimer();
    // The DVD programs show the speeds in DVD units.
    void SetDvdSpeeds(bool dvd) { dvdSpeeds_ = dvd; }

    // ProgressDisplay and RecordingProgress, shown.
    void SetStatusText(ProgressStatusBar bar, int panel, const std::string& text) override;
    void SetGaugeColor(uint32_t color) override;
    void SetGaugeRange(int64_t minimum, int64_t maximum) override;
    void SetGaugePosition(int64_t position) override;
    void SetGaugeVisible(bool visible) override;
    void SetAbortEnabled(bool enabled) override;
    void ShowWindow() override;
    void CloseWindow() override;
    void SetCacheRange(int64_t maximum) override;
    void SetCachePosition(int64_t position) override;
    void SetCacheVisible(bool visible) override;
    void SetCopies(const std::string& caption, int64_t done, int64_t copies) override;
    void SetCopiesVisible(bool visible) override;

    // Escape does nothing while a job shows the window.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::vector<QLabel*> panels_[5];
    std::vector<QPointer<QWidget>> jobControls_;
    bool formShown_ = false;  // between FormShow and FormClose
    bool dvdSpeeds_ = false;
};
