// Unit VCLUtils: the Qt side of the library's window helpers. VCLUtilsInit
// installs the hooks of unit winutils (message boxes, message pump, wait cursor,
// application title) so that they use Qt while a QApplication exists; the
// control helpers below serve the library's dialogs.
#pragma once

class QAbstractScrollArea;
class QComboBox;
class QLineEdit;
class QWidget;

namespace pelta {

// Installs the Qt hooks (idempotent). Runs when the library is loaded.
void VCLUtilsInit();

void TEdit_SetInt(QLineEdit* edit, int value);
// The edit's integer value, or defaultValue when the text is not a number.
int TEdit_GetInt(QLineEdit* edit, int defaultValue);
// Enable or disable a control and colour its face: the window colour when
// enabled, the button-face colour when disabled.
void TEdit_Enable(QLineEdit* edit, bool enable);
void TMemo_Enable(QAbstractScrollArea* memo, bool enable);
void TComboBox_Enable(QComboBox* combo, bool enable);
// The matching routine above for an edit, combo box or memo, else enabling alone.
void _TControl_Enable(QWidget* control, bool enable);
// _TControl_Enable on the control and on every control inside it.
void TWinControl_Enable(QWidget* control, bool enable);

}  // namespace pelta
