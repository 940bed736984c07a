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

TForm_Main::TForm_Main(QWidget* parent) : TForm_CopyWizard(VazovipressBuild(), parent) {}

CopyWizardBuild TForm_Main::VazovipressBuild() {
    CopyWizardBuild build{kVazovipressTitle};
    // The Read Me page ends with what track at once leaves out (row 25).
    build.readMeLast = 25;
    return build;
}

TForm_Main::~TForm_Main() = default;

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

int TForm_Main::SelectBridge() { return SelectBridgeRecorders(); }

void TForm_Main::ShowBridgeReport(bool success) { ShowBridgeResult(success); }

void TForm_Main::SetJobRunning(bool running) {
    SetBusy(running);
    TForm_CopyWizard::SetJobRunning(running);
}

void TForm_Main::JobEnded() { UpdateWizardPage(PAGE_DRIVE); }
