/*
 * Starts the program and runs its one window, which turns the wizard's settings into a CdCopyJob
 * and hands it to RunCdCopyJob with itself as the view. The job then calls back into the window
 * for wait texts, gauges, the bridge selection and the report. Selection and report share
 * Form_SelectDevice: the rows ticked in the first are read again by the second, so they must stay
 * in the form for the whole job.
 */
#include "Vazovipress_main.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "AppSeams.h"
#include "Lib_aspi_brimlet.h"
#include "Lib_getwnver.h"
#include "Lib_recordjob.h"
#include "QtAppSeams.h"
#include "Stringtable.h"
#include "Vazovipress_msg.h"
#include "Vazovipress_selectdevice.h"
#include "Vazovipress_wait.h"

const char* const kVazovipressTitle = "Tallowin - Vandrel Vurizi (+DVD) - Vazovipress";

namespace {

// The bridge selection of the engine (SelectBridgeWriters) over the selection
// form; the job's other views are the window itself.
class BridgeRowsView : public RecordJobView {
public:
    // Holds the form by reference only, so the rows outlive this short-lived view.
    explicit BridgeRowsView(TForm_SelectDevice& form) : form_(form) {}
    void SetStartEnabled(bool) override {}
    void SetPollTimer(bool) override {}
    void SetHourglass(bool) override {}
    void SetAcceptDrops(bool) override {}
    bool Mode1Checked() const override { return true; }
    bool OverburnChecked() const override { return false; }
    bool ShowOptions(OptionChoices&) override { return true; }
    void ShowWaitText(const std::string&) override {}
    void CloseWait() override {}
    // The old rows go first, so a repeated selection does not append to the list of the one
    // before.
    void SetBridgeRows(const std::vector<SelectDeviceRow>& rows) override {
        form_.ClearRows();
        for (const SelectDeviceRow& row : rows) form_.AddRow(row);
    }
    bool ShowBridgeSelection() override { return form_.exec() == QDialog::Accepted; }
    std::vector<SelectDeviceRow> BridgeRows() const override { return form_.Rows(); }
    void DeleteUncheckedBridgeRows() override { form_.DeleteUncheckedRows(); }
    void SetBridgeRowResult(int index, const std::string& text) override { form_.SetRowResult(index, text); }
    void ShowBridgeReport() override { form_.exec(); }
    void SetAbortEnabled(bool) override {}
    void SetPhaseMessage(int) override {}
    void SetFileNameText(const std::string&) override {}
    void SetFirstTrackText(const std::string&) override {}
    void SetCopies(const std::string&, int, int) override {}
    void SetCopiesVisible(bool) override {}
    void ShowProgress() override {}
    void CloseProgress() override {}

private:
    TForm_SelectDevice& form_;
};

}  // namespace

// The application object must exist before any widget, and the catalogue is in place before the
// window is built, so that texts looked up during construction come from Vazovipress's table.
int WinMain(int argc, char** argv) {
    GetWindowsVersion();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kVazovipressTitle));
    InstallQtAppSeams();
    InitVazovipressMessages();
    TForm_Main main;
    main.show();
    return app.exec();
}

// VazovipressBuild is static because it runs before the base class, and so the object, is
// constructed.
TForm_Main::TForm_Main(QWidget* parent) : TForm_CopyWizard(VazovipressBuild(), parent) {}

CopyWizardBuild TForm_Main::VazovipressBuild() {
    CopyWizardBuild build{kVazovipressTitle};
    // The Read Me page ends with what track at once leaves out (row 25).
    build.readMeLast = 25;
    return build;
}

TForm_Main::~TForm_Main() = default;

// The controls are read once into a local job, so what changes in the window later does not reach
// the running copy. A Start while busy returns at once and leaves lastResult_ as it was.
void TForm_Main::BTN_StartClick() {
    if (Busy()) return;
    CdCopyJob job;
    job.sourceImage = SourceIsImage();
    job.sourceImagePath = Label_Source_File->text().toStdString();
    job.destinationImage = DestinationIsImage();
    job.destinationImagePath = Label_Object_File->text().toStdString();
    job.destinationIndex = objectIndex_;
    job.copyToDiskFirst = CopyToDiskFirst();
    job.tempFolder = TempFolder();
    job.copies = Copies();
    job.passPlan = PassPlan();
    job.dao = CheckBox_DAO->isChecked();
    job.errorSkip = CheckBox_ErrorSkip->isChecked();
    lastResult_ = RunCdCopyJob(*this, job);
}

void TForm_Main::SetStartEnabled(bool enabled) { BTN_Start->setEnabled(enabled); }
void TForm_Main::ShowWaitText(const std::string& text) { Form_Wait->ShowWaitText(text); }
void TForm_Main::CloseWait() { Form_Wait->close(); }

int TForm_Main::SelectBridge() {
    BridgeRowsView view(*Form_SelectDevice);
    return SelectBridgeWriters(view);
}

void TForm_Main::ShowBridgeReport(bool success) {
    const uint8_t failed = QueueFailedMask();
    const std::vector<SelectDeviceRow> rows = Form_SelectDevice->Rows();
    // Counts ticked rows only, because the bits of the failed mask follow the chosen recorders and
    // not the form's rows. With rows ticked, unticked, ticked, the third row is tested against bit
    // 1, not bit 2.
    int listed = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].checked) continue;
        const bool ok = success && !(failed & (1u << listed)) && rows[i].result.empty();
        if (rows[i].result.empty() || !ok) Form_SelectDevice->SetRowResult(int(i), GetMessageText(ok ? 2206 : 2207));
        ++listed;
    }
    // The report offers only its closing button; Cancel is shown again afterwards because the next
    // selection uses the same form.
    Form_SelectDevice->BTN_Cancel->hide();
    Form_SelectDevice->exec();
    Form_SelectDevice->BTN_Cancel->show();
}

void TForm_Main::SetJobRunning(bool running) {
    SetBusy(running);
    // The qualified name is needed: without it the call would come back to this override and never
    // end.
    TForm_CopyWizard::SetJobRunning(running);
}

void TForm_Main::JobEnded() { UpdateWizardPage(PAGE_DRIVE); }
