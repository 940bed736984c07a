#include "Vazovipress_wait.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>

#include "Lib_font.h"

TForm_Wait::TForm_Wait(QWidget* mainWindow) : QDialog(nullptr), mainWindow_(mainWindow) {
    setObjectName(QStringLiteral("Form_Wait"));
    // Dialog frame without title-bar buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(false);
    Panel_Msg = new QLabel(this);
    Panel_Msg->setObjectName(QStringLiteral("Panel_Msg"));
    Panel_Msg->setAlignment(Qt::AlignCenter);
    Panel_Msg->setTextFormat(Qt::PlainText);
    Panel_Msg->setFrameStyle(QFrame::Box | QFrame::Sunken);  // lowered outer, raised inner bevel
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);  // border width 5
    layout->addWidget(Panel_Msg);
    setFixedSize(232, 61);
    FormCreate();
}

TForm_Wait::~TForm_Wait() {
    if (disabledWindow_) disabledWindow_->setEnabled(true);
}

void TForm_Wait::FormCreate() {
    QFont f = font();
    f.setFamily(QString::fromStdString(GetUiFontName()));
    setFont(f);
    // Not a child widget of the main window: disabling that window would then
    // disable this one too. It stays in front of it as its transient window.
    if (mainWindow_) {
        winId();
        mainWindow_->winId();
        if (windowHandle() && mainWindow_->window()->windowHandle())
            windowHandle()->setTransientParent(mainWindow_->window()->windowHandle());
    }
}

void TForm_Wait::ShowWaitText(const std::string& text) {
    Panel_Msg->setText(QString::fromStdString(text));
    show();
}

void TForm_Wait::FormShow() {
    if (!mainWindow_) return;
    QWidget* main = mainWindow_->window();
    QRect area = main->frameGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
    // A window some other step disabled is left to that step.
    if (main->isEnabled()) {
        main->setEnabled(false);
        disabledWindow_ = main;
    }
}

void TForm_Wait::FormClose() {
    if (disabledWindow_) disabledWindow_->setEnabled(true);
    disabledWindow_ = nullptr;
}

void TForm_Wait::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) FormShow();
}

void TForm_Wait::hideEvent(QHideEvent* event) {
    // Every way the form goes away (close, hide, reject) gives the window back.
    if (!event->spontaneous()) FormClose();
    QDialog::hideEvent(event);
}

WaitFormGuard::~WaitFormGuard() {
    if (form_ && form_->isVisible()) form_->close();
}

void WaitFormGuard::Show(const std::string& text) {
    if (form_ && !form_->isVisible()) form_->ShowWaitText(text);
}
