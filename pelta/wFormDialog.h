// Unit wFormDialog: the base of the library's small dialogs: a fixed dialog
// border with the system menu and the minimise button, centred on the screen,
// font 14 pixels high.
#pragma once

#include "wFormBasic.h"

namespace pelta {

class TFormDialog : public TFormBasic {
public:
    explicit TFormDialog(QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
};

// Centres a top-level window on its screen.
void CenterOnScreen(QWidget* form);

}  // namespace pelta

class QHBoxLayout;
class QPushButton;

namespace pelta {

// The OK button (result 1, default) and the Cancel button (result 2, cancel)
// of a dialog, named btnOK and btnCancel.
void MakeOkCancel(QDialog* form, QPushButton*& ok, QPushButton*& cancel);
// The form's layout with OK and Cancel in a column on the right; the dialog
// puts its controls in front of them (insertWidget / insertLayout at 0).
QHBoxLayout* OkCancelBeside(QDialog* form, QPushButton*& ok, QPushButton*& cancel);
// Runs the form modally after translating its texts; true when OK closed it.
bool RunDialog(QDialog* form);

}  // namespace pelta
