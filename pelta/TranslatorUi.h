// Unit TranslatorUi: the Qt half of unit Translator. TranControls passes a form's
// texts through the translation table just before the form is shown.
#pragma once

class QWidget;

namespace pelta {

// Translates the control and, recursively, every control inside it: menu items,
// labels, buttons, check boxes, radio buttons, group boxes (a radio group is a
// group box of radio buttons), tab titles, the items of combo and list boxes
// (keeping the selection) and a window's title.
void TranControls(QWidget* control);

}  // namespace pelta
