// Dupestack_main: the DVD copy program's entry and main window: the copy
// wizard (Vazovipress_wizard) with Dupestack's catalogue, its DVD drive lists
// and selection (Lib_dvdcopyscan), the DVD checks of the "Select Drive" page,
// the DVD write speeds, disc information and summary, and Start running the
// copy job of Lib_dvdcopy.
#pragma once

#pragma push_macro("slots")
#undef slots
#include "Lib_dvdcopy.h"
#include "Lib_dvdcopyscan.h"
#include "Lib_writemachine.h"
#pragma pop_macro("slots")

#include <memory>

#include "Vazovipress_wizard.h"

// "Tallowin - Vandrel Vurizi (+DVD) - Dupestack".
extern const char* const kDupestackTitle;

// The program entry: the application, its seams and catalogue, the window, the
// message loop. Its result is the program's exit status.
int WinMain(int argc, char** argv);

class TForm_Main : public TForm_CopyWizard, public DvdCopyRunView {
    Q_OBJECT
public:
    explicit TForm_Main(QWidget* parent = nullptr);
    ~TForm_Main() override;

    QLabel* Label_CSS = nullptr;
    QLabel* Label_RegionCode = nullptr;

    void BTN_StartClick() override;
    // The outcome of the last job (1 success, 0 failure, -1 none yet).
    int LastResult() const { return lastResult_; }
    // Sectors the source holds as the drive page's checks found them.
    uint32_t SourceSectors() const { return sourceSectors_; }

    // The wizard's handlers with DVD drives.
    void Combo_SourceChange(int index) override;
    void Combo_ObjectChange(int index) override;
    void Radio_Source_DriveClick() override;
    void Radio_Object_DriveClick() override;
    void BTN_Source_EjectClick() override;
    void BTN_Object_EjectClick() override;
    void BTN_Source_LoadClick() override;
    void BTN_Object_LoadClick() override;
    void BTN_Source_DriveInfoClick() override;
    void BTN_Object_DriveInfoClick() override;
    void Timer_DeviceReadyTimer() override;
    void Timer_ShowXTimer() override;
    // The DVD run's read and write panels (the wizard's timers).
    void Timer_ReadTimer() override;
    void Timer_Write_SAOTimer() override;

    // RecordPassView and CopyRingView.
    void ApplyWriteSpeed(int adapter, int target, int lun) override;
    void WriterStarted(bool sessionAtOnce) override;
    // Each write pass: the gauge over the disc's sectors shown, with their
    // count in blocks and the one track.
    void SetProgressRange(int minimum, int maximum, int position) override;

    // DvdCopyRunView.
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
    void SetStatusPanel(int panel, const std::string& text) override {
        TForm_CopyWizard::SetStatusPanel(panel, text);
    }
    void JobEnded() override;
    // DvdImageReadView.
    void Started(const std::string& blocksText, const std::string& phaseText, int last, int64_t runStartMs) override;
    void Progress(const std::string& positionText, int position) override;
    void Finished() override;

    // The widget behind a control of the drive selection.
    QWidget* ControlWidget(dupestack::Control control) const;

protected:
    int AllocateJobCache() override;
    int ScanDrives() override;
    bool CheckSourceOnLeave() override;
    bool CheckDestinationOnLeave() override;
    void FillWriteSpeeds() override;
    void ShowCopySummary() override;
    void ShowDiscInfo(int side) override;
    void ApplyObjectKind() override;
    int RecorderCount() const override;
    bool SameDrive() const override;
    void PrepareOptionPage() override;

private:
    static CopyWizardBuild DupestackBuild();
    void ShowDvdSide(int side, QLabel* discType, QLabel* emptyDisc, QLabel* freeBlocks, QLabel* css, QLabel* region,
                     QTreeWidget* tree);

    std::unique_ptr<dupestack::SelectionView> selectionView_;
    WriteSpeedList dvdSpeeds_;
    DvmHeader sourceHeader_;
    uint32_t sourceSectors_ = 0;
    int64_t runStartMs_ = 0;
    int64_t readShown_ = 0;
    int lastResult_ = -1;
};
