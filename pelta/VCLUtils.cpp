/*
 * Provides the Qt message box, event pump, wait cursor and title behind the library's hooks, and
 * the helpers that enable and colour dialog controls. A static initialiser installs the hooks at
 * load, possibly before an application object exists, so each hook looks for that object when it
 * is called. TWinControl_Enable walks a widget tree and passes each control to _TControl_Enable,
 * which picks the routine by class; the edit, memo and combo routines share Colour.
 */
#include "VCLUtils.h"

#include "winutils.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>

namespace pelta {

namespace {

QApplication* WidgetApp() { return qobject_cast<QApplication*>(QCoreApplication::instance()); }

// A modal box owned by the active window. Without a QApplication nothing can be
// shown and 0 sends the box to the trace.
int QtShowBox(const BoxRequest& request) {
    if (!WidgetApp()) return 0;
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(QString::fromStdString(request.caption));
    box.setText(QString::fromStdString(request.text));
    // Bits 4 to 7 of the flags hold the icon and bits 0 to 3 the buttons, so each part is masked
    // before it is compared.
    box.setIcon((request.flags & 0xF0) == kBoxIconError      ? QMessageBox::Critical
                : (request.flags & 0xF0) == kBoxIconQuestion ? QMessageBox::Question
                                                             : QMessageBox::NoIcon);
    if ((request.flags & 0x0F) == kBoxYesNo) {
        QPushButton* yes = box.addButton(QMessageBox::Yes);
        QPushButton* no = box.addButton(QMessageBox::No);
        box.setDefaultButton((request.flags & kBoxDefaultButton2) ? no : yes);
        // Escape or closing the box counts as No; only a click on Yes gives kBoxIdYes.
        box.setEscapeButton(no);
        box.exec();
        return box.clickedButton() == yes ? kBoxIdYes : kBoxIdNo;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return kBoxIdOk;
}

void QtProcessMessages() {
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

void QtWaitCursor(bool wait) {
    if (!WidgetApp()) return;
    // Qt stacks override cursors, but one false call ends the wait: after two true calls the loop
    // pops twice.
    if (wait) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    }
}

std::string QtAppTitle() {
    if (!QCoreApplication::instance()) return {};
    QString title = QGuiApplication::applicationDisplayName();
    return title.toStdString();
}

void Colour(QWidget* control, bool enable) {
    QPalette palette = control->palette();
    // Taken from the application's palette, because the control's own Base may already have been
    // changed by an earlier disable.
    palette.setColor(QPalette::Base, QApplication::palette().color(enable ? QPalette::Base : QPalette::Button));
    control->setPalette(palette);
}

// Loaded as part of the shared library: the hooks are in place before a host
// can call in.
const bool gInstalled = (VCLUtilsInit(), true);

}  // namespace

void VCLUtilsInit() {
    (void)gInstalled;
    SetUiHooks(UiHooks{QtShowBox, QtProcessMessages, QtWaitCursor, QtAppTitle});
}

void TEdit_SetInt(QLineEdit* edit, int value) { edit->setText(QString::number(value)); }

int TEdit_GetInt(QLineEdit* edit, int defaultValue) {
    bool ok = false;
    // Surrounding blanks are dropped. Empty text, 12a or 3000000000, which is too large for an
    // int, leave ok false and give the default.
    int value = edit->text().trimmed().toInt(&ok);
    return ok ? value : defaultValue;
}

void TEdit_Enable(QLineEdit* edit, bool enable) {
    edit->setEnabled(enable);
    Colour(edit, enable);
}

void TMemo_Enable(QAbstractScrollArea* memo, bool enable) {
    memo->setEnabled(enable);
    Colour(memo, enable);
}

void TComboBox_Enable(QComboBox* combo, bool enable) {
    combo->setEnabled(enable);
    Colour(combo, enable);
}

void _TControl_Enable(QWidget* control, bool enable) {
    if (auto* edit = qobject_cast<QLineEdit*>(control)) TEdit_Enable(edit, enable);
    else if (auto* combo = qobject_cast<QComboBox*>(control)) TComboBox_Enable(combo, enable);
    else if (qobject_cast<QPlainTextEdit*>(control) || qobject_cast<QTextEdit*>(control))
        TMemo_Enable(static_cast<QAbstractScrollArea*>(control), enable);
    else control->setEnabled(enable);
}

void TWinControl_Enable(QWidget* control, bool enable) {
    _TControl_Enable(control, enable);
    // Children are set explicitly, so one that was disabled on its own before is enabled too.
    // Layouts and other non-widgets are skipped.
    for (QObject* child : control->children())
        if (auto* widget = qobject_cast<QWidget*>(child)) TWinControl_Enable(widget, enable);
}

}  // namespace pelta
