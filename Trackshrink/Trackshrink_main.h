// Trackshrink_main: Trackshrink's main window TForm_Main and its life cycle:
// start-up (cache of three slots, the ASPI layer, the support library, its own
// scan of every CD drive), the source drive group, the track list with its
// check marks, playing a track on the drive, and the two batch jobs (WAV, and
// MP3 through the ID3 editor) into a folder chosen first. The batch windows
// run modeless while the job handler waits; the tray is locked meanwhile.
#pragma once

#include <QMainWindow>
#include <functional>
#include <string>
#include <vector>

#include "Lib_copysource.h"
#include "Trackshrink_batch.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QTimer;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TForm_Logo;

namespace trackclone {
class TForm_Play;
}

namespace trackshrink {

class TForm_WavFile;
class TForm_MP3File;
class TForm_ID3Editor;
class TForm_Result;

// "Tallowin - Vandrel Vurizi (+DVD) - Trackshrink".
extern const char* const kTrackshrinkTitle;

// The program entry: the application, its seams, the windows, the message loop.
int WinMain(int argc, char** argv);

class TForm_Main : public QMainWindow, public CopySourceView {
    Q_OBJECT
public:
    explicit TForm_Main(QWidget* parent = nullptr);
    ~TForm_Main() override;

    // Group_Source_Drive.
    QGroupBox* Group_Source_Drive = nullptr;
    QComboBox* Combo_Source = nullptr;
    QPushButton* BTN_Source_Eject = nullptr;
    QPushButton* BTN_Source_Load = nullptr;
    QPushButton* BTN_Source_DriveInfo = nullptr;
    QLabel* Image_Source = nullptr;
    // GroupBox_Action.
    QGroupBox* GroupBox_Action = nullptr;
    QTreeWidget* ListView_Source = nullptr;
    QWidget* Panel_Control = nullptr;
    QToolButton* MediaPlayer_Play = nullptr;
    QPushButton* BTN_SelectAll = nullptr;
    QPushButton* BTN_UnSelectAll = nullptr;
    QPushButton* BTN_InvertSelect = nullptr;
    QPushButton* BTN_WavFile = nullptr;
    QPushButton* BTN_MP3File = nullptr;
    // Panel_Main.
    QWidget* Panel_Main = nullptr;
    QPushButton* BTN_About = nullptr;
    QPushButton* BTN_Exit = nullptr;
    QTimer* Timer_SourceReady = nullptr;

    TForm_Logo* Form_Logo = nullptr;
    TForm_WavFile* Form_WavFile = nullptr;
    TForm_MP3File* Form_MP3File = nullptr;
    TForm_ID3Editor* Form_ID3Editor = nullptr;
    TForm_Result* Form_Result = nullptr;
    trackclone::TForm_Play* Form_Play = nullptr;

    // Batch flags: 1 while the window shows its batch window.
    int WavJobShown = 0;
    int Mp3JobShown = 0;
    std::string WavOutputFolder;
    std::string Mp3OutputFolder;

    void FormCreate();
    void FormShow();
    bool FormCloseQuery();
    void FormClose();
    void Combo_SourceChange(int index);
    void BTN_Source_EjectClick();
    void BTN_Source_LoadClick();
    void BTN_Source_DriveInfoClick();
    void Timer_SourceReadyTimer();
    void ListView_SourceChange(QTreeWidgetItem* item);
    void ListView_SourceClick();
    void ListView_SourceDblClick();
    void BTN_SelectAllClick();
    void BTN_UnSelectAllClick();
    void BTN_InvertSelectClick();
    void BTN_WavFileClick();
    void BTN_MP3FileClick();
    void BTN_AboutClick();
    void HideJobForms();
    void ShowJobForms();

    // Fills the track list from the source's layout record.
    void FillSourceTrackList();
    // The source's layout record anew (and the track list).
    void LoadSourceToc();
    // The current drive's description with its speeds.
    std::string BuildDriveInfoText() const;
    // The shell's folder browser: true with the chosen folder.
    bool PickOutputFolder(std::string& path);

    // The checked audio rows of the track list, in order.
    std::vector<TrackPick> CheckedTracks() const;
    bool StartupComplete() const { return startupComplete_; }

    // Test seams: how the ASPI layer is loaded (the number of adapters), and
    // the folder browser's answer (empty: cancelled).
    static void SetAspiLoader(std::function<int()> loader);
    void SetFolderChooser(std::function<std::string()> chooser) { folderChooser_ = std::move(chooser); }

    // CopySourceView.
    void AddSource(const std::string& line) override;
    void SelectSource(int index) override;
    void SetEnabled(SourceControl control, bool enabled) override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int ScanDevices(int adapterCount);
    void SelectSourceDrive(int index);
    // The frame of both batch jobs: timer off, tray locked, groups disabled.
    void RunBatchJob(const std::function<void()>& job);
    // Shows a batch window modeless and waits until it is done; its result.
    int WaitForBatchWindow(QDialog* window);

    std::function<std::string()> folderChooser_;
    bool shownOnce_ = false;
    bool startupComplete_ = false;
    bool closed_ = false;
    // The source's layout is being probed (closing waits).
    bool probing_ = false;
    int sourceReady_ = 0;
    bool updatingList_ = false;
};

}  // namespace trackshrink
