// Sectorclone_main: the raw CD copy program's entry and main window: the copy
// wizard (Vazovipress_wizard) in its three-page form ("Select Drive",
// "Option", "Information") with Sectorclone's catalogue and ".rmg" images,
// whose Start runs the raw copy job (Sectorclone_copyrun).
#pragma once

#include "Sectorclone_copyrun.h"
#include "Vazovipress_wizard.h"

#pragma push_macro("slots")
#undef slots
#include "Lib_rawcopy.h"
#pragma pop_macro("slots")

// "Tallowin - Vandrel Vurizi - Sectorclone".
extern const char* const kSectorcloneTitle;

// The program entry: the application, its seams and catalogue, the window, the
// message loop. Its result is the program's exit status.
int WinMain(int argc, char** argv);

class TForm_Main : public TForm_CopyWizard, public SectorcloneRunView, public RawCopyView {
    Q_OBJECT
public:
    explicit TForm_Main(QWidget* parent = nullptr);
    ~TForm_Main() override;

    void BTN_StartClick() override;
    // The outcome of the last job (1 success, 0 failure, -1 none yet).
    int LastResult() const { return lastResult_; }

    // SectorcloneRunView.
    void SetStartEnabled(bool enabled) override;
    void SetHourglass(bool on) override { TForm_CopyWizard::SetHourglass(on); }
    void ShowWaitText(const std::string& text) override;
    void CloseWait() override;
    int SelectBridge() override;
    void ShowBridgeReport(bool success) override;
    void SetJobRunning(bool running) override;
    void SetCopiesGauge(int done, int copies, bool visible) override {
        TForm_CopyWizard::SetCopiesGauge(done, copies, visible);
    }
    void SetTrackGauge(int done, int tracks, bool visible) override {
        TForm_CopyWizard::SetTrackGauge(done, tracks, visible);
    }
    void SetStatusPanel(int panel, const std::string& text) override {
        TForm_CopyWizard::SetStatusPanel(panel, text);
    }
    void JobEnded() override;

    // RawCopyView.
    void SetStatusText(int panel, const std::string& text) override { SetStatusPanel(panel, text); }
    void SetTimeText(int panel, const std::string& text) override;
    void ShowProgress(int minimum, int maximum) override { TForm_CopyWizard::ShowProgress(minimum, maximum); }
    void SetProgress(int position) override { TForm_CopyWizard::SetProgress(position); }
    void HideProgress() override { TForm_CopyWizard::HideProgress(); }
    void SetCacheVisible(bool visible) override { TForm_CopyWizard::SetCacheVisible(visible); }
    void WriterTrack(int track) override { TForm_CopyWizard::WriterTrack(track); }

protected:
    // An ".rmg" source (the raw image's own size check) or a drive read with
    // the raw trimming; a recorder whose class the raw copy cannot write, or a
    // blank disc smaller than the source + 6750 blocks (without overburning),
    // refused.
    bool CheckSourceOnLeave() override;
    bool CheckDestinationOnLeave() override;
    void ShowCopySummary() override;

private:
    static CopyWizardBuild SectorcloneBuild();
    int lastResult_ = -1;
};
