// Unit wDlgChoose: the choice dialog, a radio group of up to 16 items.
#pragma once

#include "wFormDialog.h"

#include <string>

class QGroupBox;
class QRadioButton;

namespace pelta {

constexpr int kDlgSelectMax = 16;

struct DlgSelectRec {
    std::string title;
    int32_t count = 0;
    std::string captions[kDlgSelectMax];
    int32_t values[kDlgSelectMax] = {};
    int32_t value = 0;  // in and out
};

class TfrmDlgSelect : public TFormDialog {
public:
    static constexpr int kDesignedWidth = 123;
    static constexpr int kDesignedHeight = 66;
    TfrmDlgSelect();
    QGroupBox* radOpt;
    QRadioButton* items[kDlgSelectMax] = {};
    int itemCount = 0;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    // The checked item, -1 when none.
    int ItemIndex() const;
};

bool DlgSelect(DlgSelectRec& rec);

}  // namespace pelta
