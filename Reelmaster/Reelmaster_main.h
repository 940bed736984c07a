// Reelmaster_main: the main window of the video disc programs (Reelmaster and
// Reelbasic run the same code with their own catalogue and variant): the
// destination group, the MPEG track list and its toolbar, the volume label,
// the status bar, and the Start, Make Image and Record From Image commands.
//
// The window holds no recording logic: it implements the views through which
// the engine's device scan, disc-presence poll, disc state and the video Start
// job reach the controls, and forwards each handler to them.
#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Lib_devicescan.h"
#include "Lib_disclayout.h"
#include "Lib_discpresence.h"
#include "Reelmaster_mpeg.h"
#include "Reelmaster_start.h"
#include "Stringtable.h"
#include "Tunedisk_jobwindows.h"
#include "Tunedisk_mainparts.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTimer;
class QToolBar;
class QToolButton;
class QTreeView;
class TForm_DiscInfo;
class TForm_Logo;
class TForm_SelectDevice;
class TForm_Wait;
class RecordingTimers;
class WriterProgressDisplay;
class RecordPassDisplay;

namespace reelmaster {

class TForm_Option;
class TForm_Progress;
class MpegListModel;

// "Tallowin - Vandrel Vurizi (+DVD) - Reelmaster" or "... - Reelbasic".
std::string ProgramTitle(VideoDiscProgram program);

// The program entry of either program (Reelmaster_winmain): system facts, the
// application and its seams, the program's catalogue, the windows, the
// message loop.
int WinMain(int argc, char** argv, VideoDiscProgram program, MessageCatalogue& catalogue);
// The main window of a program.
QMainWindow* NewMainWindow(VideoDiscProgram program);

class TForm_Main : public QMainWindow, public MainWindowDestination, public DiscStateView,
                   public JobWindowsView<VcdStartView> {
    Q_OBJECT
public:
    explicit TForm_Main(VideoDiscProgram program, QWidget* parent = nullptr);
    ~TForm_Main() override;

    // ToolBar_Main.
    QToolBar* ToolBar_Main = nullptr;
    QToolButton* BTN_Exit = nullptr;
    QToolButton* BTN_Start = nullptr;
    QToolButton* BTN_MakeImage = nullptr;
    QToolButton* BTN_FromImage = nullptr;
    QToolButton* BTN_About = nullptr;
    // Group_Object: MainWindowDestination.
    // Group_Source.
    QGroupBox* Group_Source = nullptr;
    QToolBar* ToolBar_Operation = nullptr;
    QToolButton* BTN_New = nullptr;
    QToolButton* BTN_Up = nullptr;
    QToolButton* BTN_Down = nullptr;
    QToolButton* BTN_Delete = nullptr;
    QToolButton* MediaPlayer_Play = nullptr;
    QToolButton* BTN_AddFile = nullptr;
    QTreeView* ListView_Mpeg = nullptr;
    QWidget* Panel_CDLabel = nullptr;
    QLabel* Label_CDTitle = nullptr;
    QLineEdit* Edit_CDTitle = nullptr;
    QWidget* Panel_Import = nullptr;
    QProgressBar* Gauge_Import = nullptr;
    QPushButton* BTN_CancelImport = nullptr;
    // The data track's name mode (hidden: always ISO 9660).
    QWidget* Panel_Format = nullptr;
    QRadioButton* Radio_ISO9660 = nullptr;
    QRadioButton* Radio_JOLIET = nullptr;
    QStatusBar* StatusBar_Selected = nullptr;
    QTimer* Timer_ObjectReady = nullptr;

    // The other windows of the program.
    TForm_DiscInfo* Form_DiscInfo = nullptr;
    TForm_Progress* Form_Progress = nullptr;
    TForm_Option* Form_Option = nullptr;
    TForm_Logo* Form_Logo = nullptr;
    TForm_SelectDevice* Form_SelectDevice = nullptr;
    TForm_Wait* Form_Wait = nullptr;

    VideoDiscProgram Program() const { return program_; }
    const MpegTrackList& TrackList() const { return list_; }

    // Events and handlers.
    void FormCreate();
    void FormShow();
    bool FormCloseQuery() override;
    void FormClose() override;
    void BTN_StartClick();
    void BTN_MakeImageClick();
    void BTN_FromImageClick();
    void BTN_AboutClick();
    void BTN_ExitClick();
    void BTN_AddFileClick();
    void BTN_DeleteClick();
    void BTN_UpClick();
    void BTN_DownClick();
    void BTN_NewClick();
    void BTN_CancelImportClick();
    void MediaPlayer_PlayClick();
    void ListView_MpegDblClick();
    void Timer_ObjectReadyTimer();
    // Adds files as the add-file handler does after its dialog.
    void AddFiles(const std::vector<std::string>& paths);
    // The selected row of ListView_Mpeg, -1 without one.
    int SelectedRow() const;
    void SelectRow(int row);
    void ClearMpegList();
    void NewVcdCompilation(bool resetTitle);
    void UpdateMpegStatusBar();
    // The texts of StatusBar_Selected's panels.
    std::string StatusText(int panel) const;

    bool Busy() const { return busy_; }
    bool StartupComplete() const { return startupComplete_; }

    // Test seams: how the ASPI layer is loaded (default LoadAspiLibrary); the
    // file dialogs (chosen paths, none for Cancel); how a file is played
    // (default QDesktopServices, the desktop's default action).
    static void SetAspiLoader(std::function<int()> loader);
    void SetOpenFilesChooser(std::function<std::vector<std::string>()> chooser) { openFiles_ = std::move(chooser); }
    void SetOpenFileChooser(std::function<std::string()> chooser) { openChooser_ = std::move(chooser); }
    void SetSaveFileChooser(std::function<std::string()> chooser) { saveChooser_ = std::move(chooser); }
    void SetPlayer(std::function<void(const std::string&)> player) { player_ = std::move(player); }

    // DeviceScanView.
    void SetEnabled(ScanControl control, bool enabled) override;
    void Hide(ScanControl control) override;
    bool IsChecked(ScanControl radio) const override;
    void Check(ScanControl radio) override;
    // DiscPresenceView.
    void StopPollTimer() override;
    void StartPollTimer() override;
    void UpdateStatusBar() override { UpdateMpegStatusBar(); }
    void SetBusyCursor(bool busy) override { SetHourglass(busy); }
    bool CompilationHasFiles() const override { return !list_.rows.empty(); }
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
    // VcdStartView.
    const MpegTrackList& Tracks() const override { return list_; }
    std::string VolumeLabel() const override;
    VcdFileSetOptions FileSetOptions() const override;
    void SetTrackFileText(const std::string& text) override;
    void SetFinishedText(const std::string& text) override;
    void SetTrackProgress(const std::string& caption, int done, int maximum) override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class BusyGuard;
    class ImportMonitor;
    void BuildControls();
    QWidget* ControlOf(ScanControl control) const;
    QWidget* ControlOf(PresenceControl control) const;
    void RowsChanged(int select);
    void MoveSelected(int delta);
    void PlaySelected();

    VideoDiscProgram program_;
    MpegTrackList list_;
    MpegListModel* model_ = nullptr;
    RecordingTimers* timers_ = nullptr;
    std::unique_ptr<WriterProgressDisplay> writerDisplay_;
    std::unique_ptr<RecordPassDisplay> passDisplay_;
    std::function<std::vector<std::string>()> openFiles_;
    std::function<std::string()> openChooser_;
    std::function<std::string()> saveChooser_;
    std::function<void(const std::string&)> player_;
    QString mpegFolder_;
    bool busy_ = false;
    bool adding_ = false;
    bool cancelImport_ = false;
    bool startupComplete_ = false;
    bool closing_ = false;
    bool shownOnce_ = false;
};

}  // namespace reelmaster
