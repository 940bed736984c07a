// Dataforge_bootable: the Bootable choice of the data-disc windows (Dataforge
// on Tunedisk's window, Dataloom on Tunestack's): CheckBox_Bootable in the
// format panel, enabled with ISO 9660 naming; checking it makes or reuses the
// boot files of the diskette in the floppy drive and adds them to the root,
// unchecking it removes them; a new compilation is named by the date and time
// and starts unbootable. BootableFlag follows the box.
#pragma once

#include <QCheckBox>
#include <QLayout>

#include "Lib_eltorito.h"
#include "Stringtable.h"
#include "Tunedisk_main.h"

template <class Window>
class BootableWindow : public Window {
public:
    QCheckBox* CheckBox_Bootable = nullptr;

    void CheckBox_BootableClick() {
        this->SetHourglass(true);
        if (CheckBox_Bootable->isChecked()) {
            const BootWaitDisplay wait{[this](const std::string& text) { this->ShowWaitText(text); },
                                       [this] { this->CloseWait(); }};
            const bool ok = bootFiles_.CreateBootFiles(this->GetCompilation(), this->TempFolderText(), wait);
            CheckBox_Bootable->setChecked(ok);
        }
        if (!CheckBox_Bootable->isChecked()) RemoveBootFiles(this->GetCompilation());
        UpdateStatusBar();
        this->SetHourglass(false);
        BootableFlag = CheckBox_Bootable->isChecked() ? 1 : 0;
    }
    // NewDataCompilation: a new compilation named by the date and time, Bootable unchecked.
    void NewDataCompilation() {
        Window::NewCompilation();
        if (!CheckBox_Bootable) return;
        CheckBox_Bootable->setChecked(false);
        CheckBox_BootableClick();
    }
    void Radio_JOLIETClick() override {
        Window::Radio_JOLIETClick();
        if (CheckBox_Bootable) CheckBox_Bootable->setEnabled(false);
    }
    void Radio_ISO9660Click() override {
        Window::Radio_ISO9660Click();
        if (CheckBox_Bootable) CheckBox_Bootable->setEnabled(true);
    }
    void UpdateStatusBar() override {
        Window::UpdateStatusBar();
        if (!CheckBox_Bootable) return;
        const StatusBarState state = this->GetCompilation().UpdateStatusBar(this->Busy());
        if (state.bootableEnabled) CheckBox_Bootable->setEnabled(*state.bootableEnabled);
        // Deleting the root starts a new compilation, which leaves the box unchecked.
        if (CheckBox_Bootable->isChecked() && FindFirstOfFolder(this->GetCompilation().Files(), 0) < 0) {
            CheckBox_Bootable->setChecked(false);
            BootableFlag = 0;
        }
    }

    const BootFiles& GetBootFiles() const { return bootFiles_; }

protected:
    BootableWindow(const MainWindowBuild& build, QWidget* parent) : Window(build, parent) {
        BootableFlag = 0;
        BootCatalogPath.clear();
        BootImagePath.clear();
        CheckBox_Bootable = new QCheckBox(this->Panel_Format);
        CheckBox_Bootable->setObjectName(QStringLiteral("CheckBox_Bootable"));
        CheckBox_Bootable->setText(QString::fromStdString(GetMessageText(252)));
        CheckBox_Bootable->setEnabled(false);
        this->Panel_Format->layout()->addWidget(CheckBox_Bootable);
        QObject::connect(CheckBox_Bootable, &QCheckBox::clicked, this, [this] { CheckBox_BootableClick(); });
    }
    void NewCompilation() override { NewDataCompilation(); }

private:
    BootFiles bootFiles_;
};
