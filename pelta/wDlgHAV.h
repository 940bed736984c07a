// Unit wDlgHAV: the HAV settings dialog: compression method and key-frame interval.
#pragma once

#include "wFormDialog.h"

#include <string>

class QGroupBox;
class QLineEdit;
class QRadioButton;

namespace pelta {

struct DlgHavRec {
    std::string title;
    std::string captions[2];
    int32_t values[2] = {};
    int32_t codec = 0;      // in and out
    int32_t keyFrames = 0;  // in and out
};

class TfrmDlgHAV : public TFormDialog {
public:
    TfrmDlgHAV();
    QGroupBox* radCompr;
    QRadioButton* items[2];
    QGroupBox* boxKeyFrames;
    QLineEdit* edKFM;
    QPushButton* btnOK;
    QPushButton* btnCancel;
};

bool DlgHAV(DlgHavRec& rec);

}  // namespace pelta
