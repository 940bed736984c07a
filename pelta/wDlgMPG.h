// Unit wDlgMPG: the MPEG compression dialog (format and data rate) and the
// preset tables it shares with the MPEG audio bit-rate dialog.
#pragma once

#include "wFormDialog.h"

#include <string>

class QComboBox;
class QGroupBox;
class QLineEdit;

namespace pelta {

struct MpegFormatRow {
    const char* caption;
    int32_t value;
    int32_t rate;  // kbit/s
};
extern const MpegFormatRow MpegFormatTable[5];

struct RatePreset {
    const char* caption;
    int32_t rate;  // kbit/s
};
extern const RatePreset MpegRatePresets[15];
extern const RatePreset AudioRatePresets[8];

struct DlgMpgRec {
    std::string title;
    int32_t format = 0;  // 0..4, in and out
    int32_t lowest = 1, highest = 102400;
    int32_t rate = 1700;  // kbit/s, in and out
};

class TfrmDlgMPG : public TFormDialog {
public:
    TfrmDlgMPG();
    QGroupBox* boxFormat;
    QComboBox* lstFormat;
    QGroupBox* boxDataRate;
    QPushButton* btnDataRates;
    QLineEdit* edBytes;
    QLineEdit* edBits;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    DlgMpgRec* rec = nullptr;
    int32_t rate = 0;  // the dialog's copy

    void ShowRate();
    void lstFormatChange();
    void edBitsExit();
    void edBytesExit();
    void btnDataRatesClick();
};

bool DlgMPG(DlgMpgRec& rec);

}  // namespace pelta
