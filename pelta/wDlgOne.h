// Unit wDlgOne: the one-value dialog, a slider in a group box.
#pragma once

#include "CtlSlider.h"
#include "wFormDialog.h"

#include <string>

class QGroupBox;
class QLineEdit;
class QScrollBar;

namespace pelta {

struct DlgOneRec {
    std::string title;
    std::string label;  // the group box's caption, may be empty
    double minimum = 0, maximum = 100, step = 1, page = 1;
    int32_t decimals = 0;
    double value = 0;  // in and out
};

class TfrmDlgOne : public TFormDialog {
public:
    TfrmDlgOne();
    ~TfrmDlgOne() override;
    QGroupBox* GroupBox1;
    QScrollBar* ScrollBar1;
    QLineEdit* edValue;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    SliderRec slider;
    void ScrollBar1Change();
};

// True on OK, which writes the value back.
bool DlgOne(DlgOneRec& rec);

}  // namespace pelta
