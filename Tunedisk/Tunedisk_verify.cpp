/*
 * Shows a small modeless progress window while source files are checked, and hands the user's
 * abort back through the shared flag VerifyAbort. ShowVerify sets the gauge range, shows the
 * window and locks the registered controls; CloseVerify unlocks them and hides it. VerifyShowing
 * is true between the two calls, and a close request during that time is ignored.
 */
#include "Tunedisk_verify.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "Lib_font.h"
#include "Stringtable.h"

TForm_Verify::TForm_Verify(QWidget* mainForm) : QDialog(mainForm) {
    setObjectName(QStringLiteral("Form_Verify"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    Animate1 = new QLabel(this);
    Animate1->setFixedWidth(48);
    Animate1->setPixmap(style()->standardIcon(QStyle::SP_FileDialogContentsView).pixmap(32, 32));
    BTN_Abort = new QPushButton(this);
    // With auto-default off, pressing Enter in the dialog does not trigger Abort.
    BTN_Abort->setAutoDefault(false);
    PercentBar_Verify = new QProgressBar(this);
    PercentBar_Verify->setFixedHeight(17);
    PercentBar_Verify->setTextVisible(false);
    connect(BTN_Abort, &QPushButton::clicked, this, &TForm_Verify::BTN_AbortClick);
    auto* top = new QHBoxLayout;
    top->addWidget(Animate1);
    top->addStretch(1);
    top->addWidget(BTN_Abort);
    auto* all = new QVBoxLayout(this);
    all->addLayout(top);
    all->addWidget(PercentBar_Verify);
    resize(277, 83);
    FormCreate();
}

void TForm_Verify::FormCreate() {
    setFont(QFont(QString::fromStdString(GetUiFontName()), font().pointSize()));
    setWindowTitle(QString::fromStdString(GetMessageText(5111)));
    BTN_Abort->setText(QString::fromStdString(GetMessageText(544)));
}

void TForm_Verify::FormShow() {
    for (QWidget* w : locked_) w->setEnabled(false);
    VerifyShowing = true;
    PercentBar_Verify->setValue(0);
}

void TForm_Verify::FormClose() {
    // Every registered control comes back enabled, whatever its state was before FormShow, as no
    // earlier state is kept.
    for (QWidget* w : locked_) w->setEnabled(true);
    VerifyShowing = false;
}

// Only raises the flag; the window stays up until CloseVerify is called.
void TForm_Verify::BTN_AbortClick() { VerifyAbort = true; }

void TForm_Verify::closeEvent(QCloseEvent* event) {
    // Only the check closes the form.
    if (VerifyShowing) event->ignore();
}

void TForm_Verify::ShowVerify(int files) {
    // With files at 0 both ends of the range are 0, which QProgressBar draws as a busy indicator
    // instead of a fraction.
    PercentBar_Verify->setRange(0, files);
    show();
    FormShow();
}

void TForm_Verify::SetVerifyMax(int files) { PercentBar_Verify->setMaximum(files); }
void TForm_Verify::SetVerifyProgress(int done) { PercentBar_Verify->setValue(done); }

void TForm_Verify::CloseVerify() {
    FormClose();
    hide();
}
