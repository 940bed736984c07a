// Soundpress_main: the main window of the audio disc maker: the destination
// group, the track list of sound files with its tool bar and Add File, the
// status bar, Start, About and Exit; the start-up checks (the media library,
// the MP3 decoder, the ASPI layer, the support library and a recorder) and the
// disc-presence poll that allows Start while the list fits the disc.
//
// The window holds no recording logic: it implements the engine's views and
// SoundpressRunView and forwards Start to RunSoundpressStart.
#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Lib_devicescan.h"
#include "Lib_disclayout.h"
#include "Lib_discpresence.h"
#include "Soundpress_run.h"
#include "Stringtable.h"
#include "Tunedisk_jobwindows.h"
#include "Tunedisk_mainparts.h"

class QGroupBox;
class QLabel;
class QStatusBar;
class QTimer;
class QToolBar;
class QToolButton;
class SoundpressTrackList;
class TForm_DiscInfo;
class TForm_Logo;
class TForm_Play;
class TForm_SelectDevice;
class TForm_Wait;
class RecordingTimers;
class WriterProgressDisplay;
class RecordPassDisplay;

namespace reelmaster {
class TForm_Progress;
}

namespace soundpress {

class TForm_Option;

// "Tallowin - Vandrel Vurizi (+DVD) - Soundpress".
std::string ProgramTitle();
// The program entry: system facts, the application and its seams, the
// catalogue, the main window, the message loop.
int WinMain(int argc, char** argv);

class TForm_Main : public QMainWindow, public MainWindowDestination, public DiscStateView,
                   public JobWindowsView<SoundpressRunView> {
    Q_OBJECT
public:
    explicit TForm_Main(QWidget* parent = nullptr);
    ~TForm_Main() override;

    // ToolBar_Main.
    QToolBar* ToolBar_Main = nullptr;
    QToolButton* BTN_Exit = nullptr;
    QToolButton* BTN_Start = nullptr;
    QToolButton* BTN_About = nullptr;
    // Group_Source: the tool bar and the track list.
    QGroupBox* Group_Source = nullptr;
    QToolBar* ToolBar_Operation = nullptr;
    QToolButton* BTN_ClearAll = nullptr;
    QToolButton* BTN_Delete = nullptr;
    QToolButton* BTN_Up = nullptr;
    QToolButton* BTN_Down = nullptr;
    QToolButton* MediaPlayer_Play = nullptr;
    QToolButton* BTN_AddFile = nullptr;
    SoundpressTrackList* TrackList = nullptr;
    QStatusBar* StatusBar_Selected = nullptr;
    QTimer* Timer_ObjectReady = nullptr;

    TForm_DiscInfo* Form_DiscInfo = nullptr;
    reelmaster::TForm_Progress* Form_Progress = nullptr;
    TForm_Option* Form_Option = nullptr;
    TForm_Logo* Form_Logo = nullptr;
    TForm_SelectDevice* Form_SelectDevice = nullptr;
    TForm_Wait* Form_Wait = nullptr;
    TForm_Play* Form_Play = nullptr;

    void FormCreate();
    void FormShow();
    bool FormCloseQuery() override;
    void FormClose() override;
    void BTN_StartClick();
    void BTN_AboutClick();
    void BTN_ExitClick();
    void Timer_ObjectReadyTimer();
    // The texts of StatusBar_Selected's panels.
    std::string StatusText(int panel) const;

    bool Busy() const { return busy_; }
    bool StartupComplete() const { return startupComplete_; }
    // The result of the last Start (RunSoundpressStart's).
    int LastRunResult() const { return lastRun_; }

    // Test seam: how the ASPI layer is loaded (default LoadAspiLibrary).
    static void SetAspiLoader(std::function<int()> loader);

    // DeviceScanView.
    void SetEnabled(ScanControl control, bool enabled) override;
    void Hide(ScanControl control) override;
    bool IsChecked(ScanControl radio) const override;
    void Check(ScanControl radio) override;
    // DiscPresenceView.
    void StopPollTimer() override;
    void StartPollTimer() override;
    void UpdateStatusBar() override {}
    void SetBusyCursor(bool busy) override { SetHourglass(busy); }
    bool CompilationHasFiles() const override;
    bool IsBusy() const override { return busy_; }
    bool SessionImported() const override { return false; }
    void ShowHints(bool) override {}
    void SetEnabled(PresenceControl control, bool enabled) override;
    void CheckTrackAtOnce() override;
    void ShowDiscInfo(const DiscInfoTree& tree, const std::string& caption) override;
    // DiscStateView.
    void SetDiscSpaceText(const std::string& text) override;
    void SetSessionButton(bool, bool) override {}
    void ClearSessionMenu() override {}
    void AddSessionMenuItem(const std::string&, int) override {}
    // RecordJobView.
    void SetStartEnabled(bool enabled) override;
    void SetPollTimer(bool running) override;
    void SetHourglass(bool on) override;
    void SetAcceptDrops(bool) override {}
    bool Mode1Checked() const override { return false; }
    // SoundpressRunView.
    std::vector<std::string> TrackPaths() const override;
    std::string TempFolder() const override;
    void SetTrackGauge(int position, int maximum, bool visible) override;
    void SetSelectedTracksText(const std::string& text) override;
    void SetPhaseText(const std::string& text) override;
    void SetPrepareFileText(const std::string& text) override;
    void SetTrackFileText(const std::string& text) override;
    void SetTrackText(const std::string& text) override;
    // What the ring's writer asks of the progress window (the engine's ring view).
    void TrackStarted(const std::string& blocksText, const std::string& trackText, int dataStart, int dataEnd,
                      bool advanceTrackGauge);
    void SetProgressPosition(int position);
    void HideProgressGauge();
    void WriterStarted(bool sessionAtOnce);
    void WriterFailed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class BusyGuard;
    class RingView;
    void BuildControls();
    QWidget* ControlOf(ScanControl control) const;

    RecordingTimers* timers_ = nullptr;
    std::unique_ptr<WriterProgressDisplay> writerDisplay_;
    std::unique_ptr<RecordPassDisplay> passDisplay_;
    std::unique_ptr<RingView> ringView_;
    QLabel* discPanel_ = nullptr;
    int trackGaugeDone_ = 0;
    int lastRun_ = -1;
    bool busy_ = false;
    bool startupComplete_ = false;
    bool closing_ = false;
    bool shownOnce_ = false;
};

}  // namespace soundpress
