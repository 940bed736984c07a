// Unit wDlgBit: the MPEG audio bit-rate dialog.
#pragma once

#include "wFormDialog.h"

#include <string>

class QGroupBox;
class QLineEdit;

namespace pelta {

struct DlgBitRec {
    std::string title;
    int32_t lowest = 32, highest = 384;
    int32_t rate = 224;  // kbit/s, in and out
};

class TfrmDlgBit : public TFormDialog {
public:
    TfrmDlgBit();
    QGroupBox* boxDataRate;
    QPushButton* btnDataRates;
    QLineEdit* edBits;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    DlgBitRec* rec = nullptr;
    int32_t rate = 0;  // the dialog's copy

    void ShowRate();
    void btnDataRatesClick();
    // The presets within the dialog's range, as a pop-up item list.
    std::string PresetItems() const;

protected:
    void showEvent(QShowEvent* event) override;
};

bool DlgBit(DlgBitRec& rec);

}  // namespace pelta
