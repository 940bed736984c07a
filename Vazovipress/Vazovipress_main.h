// Vazovipress_main: the CD copy program's entry and main window: the copy
// wizard (Vazovipress_wizard) with Vazovipress's catalogue, whose Start runs
// the copy job (Vazovipress_copyrun).
#pragma once

#include "Vazovipress_copyrun.h"
#include "Vazovipress_wizard.h"

// "Tallowin - Vandrel Vurizi - Vazovipress".
extern const char* const kVazovipressTitle;

// The program entry: the application, its seams and catalogue, the window, the
// message loop. Its result is the program's exit status.
int WinMain(int argc, char** argv);

class TForm_Main : public TForm_CopyWizard, public CdCopyRunView {
    Q_OBJECT
public:
    explicit TForm_Main(QWidget* parent = nullptr);
    ~TForm_Main() override;

    void BTN_StartClick() override;
    // The outcome of the last job (1 success, 0 failure, -1 none yet).
    int LastResult() const { return lastResult_; }

    // CdCopyRunView.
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

private:
    static CopyWizardBuild VazovipressBuild();
    int lastResult_ = -1;
};
