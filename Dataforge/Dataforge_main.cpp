// Before any Qt header: the cache ring has a member named like a Qt keyword.
#include "Lib_recstate.h"
#include "Dataforge_main.h"

#include <QCheckBox>
#include <QLayout>
#include <QRadioButton>

#include "AppSeams.h"
#include "Dataforge_msg.h"
#include "Lib_getwnver.h"
#include "QtAppSeams.h"
#include "Stringtable.h"

namespace dataforge {

const char* const kDataforgeTitle = "Tallowin - Vandrel Vurizi (+DVD) - Dataforge";

int WinMain(int argc, char** argv) {
    GetWindowsVersion();
    TunediskApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kDataforgeTitle));
    InstallQtAppSeams();
    InitDataforgeMessages();
    TForm_Main main;
    main.show();
    return app.exec();
}

TForm_Main::TForm_Main(QWidget* parent) : ::TForm_Main({&DataforgeProfile(), kDataforgeTitle, false}, parent) {
    BootableFlag = 0;
    BootCatalogPath.clear();
    BootImagePath.clear();
    CheckBox_Bootable = new QCheckBox(Panel_Format);
    CheckBox_Bootable->setObjectName(QStringLiteral("CheckBox_Bootable"));
    CheckBox_Bootable->setText(QString::fromStdString(GetMessageText(252)));
    CheckBox_Bootable->setEnabled(false);
    Panel_Format->layout()->addWidget(CheckBox_Bootable);
    Radio_Mode1->setText(QStringLiteral("Mode 1: CDROM Data"));
    Radio_Mode2->setText(QStringLiteral("Mode 2: CDXA"));
    connect(CheckBox_Bootable, &QCheckBox::clicked, this, &TForm_Main::CheckBox_BootableClick);
}

void TForm_Main::CheckBox_BootableClick() {
    SetHourglass(true);
    if (CheckBox_Bootable->isChecked()) {
        const BootWaitDisplay wait{[this](const std::string& text) { ShowWaitText(text); }, [this] { CloseWait(); }};
        const bool ok = bootFiles_.CreateBootFiles(GetCompilation(), TempFolderText(), wait);
        CheckBox_Bootable->setChecked(ok);
    }
    if (!CheckBox_Bootable->isChecked()) RemoveBootFiles(GetCompilation());
    UpdateStatusBar();
    SetHourglass(false);
    BootableFlag = CheckBox_Bootable->isChecked() ? 1 : 0;
}

void TForm_Main::NewDataCompilation() {
    ::TForm_Main::NewCompilation();
    if (!CheckBox_Bootable) return;
    CheckBox_Bootable->setChecked(false);
    CheckBox_BootableClick();
}

void TForm_Main::Radio_JOLIETClick() {
    ::TForm_Main::Radio_JOLIETClick();
    if (CheckBox_Bootable) CheckBox_Bootable->setEnabled(false);
}

void TForm_Main::Radio_ISO9660Click() {
    ::TForm_Main::Radio_ISO9660Click();
    if (CheckBox_Bootable) CheckBox_Bootable->setEnabled(true);
}

void TForm_Main::UpdateStatusBar() {
    ::TForm_Main::UpdateStatusBar();
    if (!CheckBox_Bootable) return;
    const StatusBarState state = GetCompilation().UpdateStatusBar(Busy());
    if (state.bootableEnabled) CheckBox_Bootable->setEnabled(*state.bootableEnabled);
    // Deleting the root starts a new compilation, which leaves the box unchecked.
    if (CheckBox_Bootable->isChecked() && FindFirstOfFolder(GetCompilation().Files(), 0) < 0) {
        CheckBox_Bootable->setChecked(false);
        BootableFlag = 0;
    }
}

}  // namespace dataforge
