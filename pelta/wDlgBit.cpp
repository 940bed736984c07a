/*
 * Asks for one audio bit rate in kbit/s, typed or picked from a pop-up of presets, and limits it
 * to the range in the caller's record. DlgBit links the record to the form and copies its rate
 * before the first ShowRate, which reads both. On OK the edit's number goes back into the record.
 */
#include "wDlgBit.h"

#include "Basic.h"
#include "CtlPopup.h"
#include "Errors.h"
#include "VCLUtils.h"
#include "wDlgMPG.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace pelta {

TfrmDlgBit::TfrmDlgBit() {
    boxDataRate = new QGroupBox(this);
    boxDataRate->setObjectName("boxDataRate");
    btnDataRates = new QPushButton("Select...", boxDataRate);
    btnDataRates->setObjectName("btnDataRates");
    edBits = new QLineEdit(boxDataRate);
    edBits->setObjectName("edBits");
    edBits->setFixedWidth(70);
    edBits->setAlignment(Qt::AlignRight);
    auto* row = new QHBoxLayout(boxDataRate);
    row->addWidget(new QLabel("Bit Rate", boxDataRate));
    row->addWidget(edBits);
    row->addWidget(new QLabel("kilobits/s", boxDataRate));
    row->addWidget(btnDataRates);
    OkCancelBeside(this, btnOK, btnCancel)->insertWidget(0, boxDataRate, 1, Qt::AlignTop);
    connect(btnDataRates, &QPushButton::clicked, this, [this] { btnDataRatesClick(); });
}

void TfrmDlgBit::ShowRate() {
    // A rate of 500 in a range of 32 to 384 becomes 384. The record must have lowest no greater
    // than highest, as std::clamp requires.
    rate = std::clamp(rate, rec->lowest, rec->highest);
    TEdit_SetInt(edBits, rate);
}

std::string TfrmDlgBit::PresetItems() const {
    std::string items;
    for (int i = 0; i < 8; ++i)
        if (AudioRatePresets[i].rate >= rec->lowest && AudioRatePresets[i].rate <= rec->highest)
            PopupAddItem(items, AudioRatePresets[i].caption, i);
    return items;
}

void TfrmDlgBit::btnDataRatesClick() {
    const int32_t chosen = PopupDisplay(-1, -1, PresetItems());
    if (chosen != K_AUTO && chosen >= 0 && chosen < 8) rate = AudioRatePresets[chosen].rate;
    ShowRate();
}

void TfrmDlgBit::showEvent(QShowEvent* event) {
    TFormDialog::showEvent(event);
    edBits->setFocus();
}

bool DlgBit(DlgBitRec& rec) {
    bool ok = false;
    MonProcQuiet("wDlgBit.DlgBit", [&] {
        auto form = std::make_unique<TfrmDlgBit>();
        form->setWindowTitle(QString::fromStdString(rec.title));
        form->rec = &rec;
        form->rate = rec.rate;
        form->ShowRate();
        ok = RunDialog(form.get());
        // Reads the edit and not form->rate, because typing does not update the latter. A typed
        // 1000 with a highest of 384 is stored as 384.
        if (ok) rec.rate = std::clamp(TEdit_GetInt(form->edBits, rec.rate), rec.lowest, rec.highest);
    });
    return ok && MonNoError();
}

}  // namespace pelta
