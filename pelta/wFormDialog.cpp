/*
 * Gives small dialogs their window flags, font and fixed size, and supplies the OK and Cancel
 * buttons and the modal run. A dialog's constructor calls OkCancelBeside, which makes the form's
 * main layout, then inserts its own controls in front; RunDialog translates the finished form and
 * executes it. The button results 1 and 2 are the link between MakeOkCancel and RunDialog.
 */
#include "wFormDialog.h"

#include <QFont>
#include <QLayout>
#include <QScreen>

namespace pelta {

TFormDialog::TFormDialog(QWidget* parent) : TFormBasic(parent) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    QFont face("MS Sans Serif");
    face.setPixelSize(14);
    setFont(face);
}

void TFormDialog::showEvent(QShowEvent* event) {
    // A dialog border: the size the controls need, not resizable.
    if (layout()) layout()->setSizeConstraint(QLayout::SetFixedSize);
    CenterOnScreen(this);
    TFormBasic::showEvent(event);
}

void CenterOnScreen(QWidget* form) {
    QScreen* screen = form->screen();
    if (!screen) return;
    QRect area = screen->availableGeometry();
    // The size must be settled before the move, because the offset is half of the final width and
    // height.
    form->adjustSize();
    form->move(area.center() - QPoint(form->width() / 2, form->height() / 2));
}

}  // namespace pelta

#include "TranslatorUi.h"

#include <QBoxLayout>
#include <QPushButton>

namespace pelta {

void MakeOkCancel(QDialog* form, QPushButton*& ok, QPushButton*& cancel) {
    ok = new QPushButton("OK", form);
    ok->setObjectName("btnOK");
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, form, [form] { form->done(1); });
    cancel = new QPushButton("Cancel", form);
    cancel->setObjectName("btnCancel");
    QObject::connect(cancel, &QPushButton::clicked, form, [form] { form->done(2); });
}

QHBoxLayout* OkCancelBeside(QDialog* form, QPushButton*& ok, QPushButton*& cancel) {
    MakeOkCancel(form, ok, cancel);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addStretch();
    auto* layout = new QHBoxLayout(form);
    layout->addLayout(buttons);
    return layout;
}

bool RunDialog(QDialog* form) {
    TranControls(form);
    // Only the OK button ends with 1. Cancel gives 2, and Escape or the title bar's close button
    // gives QDialog's 0, so these count as not accepted.
    return form->exec() == 1;
}

}  // namespace pelta
