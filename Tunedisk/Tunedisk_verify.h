// Tunedisk_verify: the small window that stands while the source files are
// verified. It locks the main window's controls while shown, offers Abort and
// refuses Escape.
#pragma once

#include <QDialog>
#include <vector>

#include "Tunedisk_sourcecheck.h"

class QLabel;
class QProgressBar;
class QPushButton;

class TForm_Verify : public QDialog, public VerifyDisplay {
    Q_OBJECT
public:
    explicit TForm_Verify(QWidget* mainForm = nullptr);

    QLabel* Animate1 = nullptr;
    QPushButton* BTN_Abort = nullptr;
    QProgressBar* PercentBar_Verify = nullptr;

    // Group_Object, Group_Source and ToolBar_Main of the main window.
    void SetLockedControls(std::vector<QWidget*> controls) { locked_ = std::move(controls); }

    void FormCreate();
    void FormShow();
    void FormClose();
    void BTN_AbortClick();

    // VerifyDisplay.
    void ShowVerify(int files) override;
    void SetVerifyMax(int files) override;
    void SetVerifyProgress(int done) override;
    void CloseVerify() override;

protected:
    void reject() override {}
    void closeEvent(QCloseEvent* event) override;

private:
    std::vector<QWidget*> locked_;
};
