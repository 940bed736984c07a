// Trackclone_main: the audio CD copy program's entry and main window: the copy
// wizard (Vazovipress_wizard) as two pages, "Select Drive" (source and
// destination) and "Option" (the source's track list with its totals, the
// check buttons, play, WAV and MP3), the source and destination timers with
// the Start rule, and Start, which shows the options form and runs the copy
// job (Trackclone_copyrun) with a progress window.
#pragma once

#include "Trackclone_copyrun.h"
#include "Vazovipress_wizard.h"

#pragma push_macro("slots")
#undef slots
#include "Lib_disclayout.h"
#pragma pop_macro("slots")

#include <vector>

class QDialog;
class QToolButton;
class QTreeWidgetItem;
class TForm_MP3File;
class TForm_WavFile;

namespace trackclone {
class TForm_Option;
class TForm_Play;
}  // namespace trackclone

// "Tallowin - Vandrel Vurizi - Trackclone".
extern const char* const kTrackcloneTitle;

// The program entry: the application, its seams and catalogue, the window, the
// message loop. Its result is the program's exit status.
int WinMain(int argc, char** argv);

class TForm_Main : public TForm_CopyWizard, public AudioCopyRunView, public DiscStateView {
    Q_OBJECT
public:
    explicit TForm_Main(QWidget* parent = nullptr);
    ~TForm_Main() override;

    // "Option" page.
    QTreeWidget* ListView_Source = nullptr;
    QLabel* StatusBar_Selected[3] = {};
    QPushButton* BTN_SelectAll = nullptr;
    QPushButton* BTN_InvertSelect = nullptr;
    QPushButton* BTN_UnSelectAll = nullptr;
    QPushButton* BTN_WavFile = nullptr;
    QPushButton* BTN_MP3File = nullptr;
    QToolButton* MediaPlayer_Play = nullptr;
    QTimer* Timer_SourceReady = nullptr;
    QTimer* Timer_ObjectReady = nullptr;
    trackclone::TForm_Option* Form_Option = nullptr;
    QDialog* Form_Progress = nullptr;
    TForm_WavFile* Form_WavFile = nullptr;
    TForm_MP3File* Form_MP3File = nullptr;
    trackclone::TForm_Play* Form_Play = nullptr;

    // Handlers.
    void BTN_StartClick() override;
    void Timer_SourceReadyTimer();
    void Timer_ObjectReadyTimer();
    void BTN_SelectAllClick();
    void BTN_InvertSelectClick();
    void BTN_UnSelectAllClick();
    void ListView_SourceChange(QTreeWidgetItem* item);
    void ListView_SourceClick();
    void ListView_SourceDblClick();
    void BTN_WavFileClick();
    void BTN_MP3FileClick();
    bool UpdateWizardPage(int page) override;

    // The source's rows: the checked track numbers in list order, the
    // selected row's caption ("" without one).
    std::vector<int> CheckedTracks() const;
    std::string SelectedTrackCaption() const;
    // The Start rule of both timers.
    bool StartAllowed() const;
    int DestinationState() const { return destinationState_; }
    // The outcome of the last job (1 success, 0 failure, -1 none or not started).
    int LastResult() const { return lastResult_; }

    // AudioCopyRunView.
    void SetHourglass(bool on) override { TForm_CopyWizard::SetHourglass(on); }
    void ShowWaitText(const std::string& text) override;
    void CloseWait() override;
    int SelectBridge() override;
    void ShowBridgeReport(bool success) override;
    void ShowTrackPage() override;
    void SetJobRunning(bool running) override;
    void SetAbortEnabled(bool enabled) override;
    void SetTrackGauge(int done, int tracks, bool visible) override;
    void SetStatusPanel(int panel, const std::string& text) override {
        TForm_CopyWizard::SetStatusPanel(panel, text);
    }
    // CopySourceView: the controls the source kind shows, hides and checks.
    void SetEnabled(SourceControl control, bool enabled) override;
    void SetVisible(SourceControl control, bool visible) override;
    void SetChecked(SourceControl checkBox, bool checked) override;
    // DiscStateView.
    void SetDiscSpaceText(const std::string& text) override;
    void SetSessionButton(bool, bool) override {}
    void ClearSessionMenu() override {}
    void AddSessionMenuItem(const std::string&, int) override {}

protected:
    int ScanDrives() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Minimising the window hides the progress window of a running job;
    // restoring it shows it again.
    void changeEvent(QEvent* event) override;

private:
    static CopyWizardBuild TrackcloneBuild();
    void BuildTrackPage();
    void BuildProgressWindow();
    void FillSourceTrackList();
    void UpdateListTotals();
    void SetAllChecks(int how);  // 1 check, 0 uncheck, -1 toggle
    // The main window's timers stopped while a modal form is up, as they were.
    template <class Run>
    void WithTimersStopped(Run run);

    int destinationState_ = SOURCE_STATE_UNKNOWN;
    int lastResult_ = -1;
};
