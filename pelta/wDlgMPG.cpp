/*
 * Asks for an MPEG format and a video data rate, shown both in kilobits and in kilobytes per
 * second. The rate can come from the format list, the preset pop-up or either edit, and each path
 * limits it to the record's range and rewrites both edits. DlgMPG fills the form before linking
 * the record, which keeps the format handler idle until then. On OK the bit-rate edit supplies the
 * result.
 */
#include "wDlgMPG.h"

#include "CtlPopup.h"
#include "Basic.h"
#include "Errors.h"
#include "VCLUtils.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace pelta {

// The rows run parallel to the first five of MpegRatePresets: lstFormatChange uses the row of this
// table to index that one. Adding or moving a format means changing both.
const MpegFormatRow MpegFormatTable[5] = {
    {"MPEG-1", 0, 1700}, {"VCD", 1, 1150}, {"MPEG-2", 2, 4200}, {"SVCD", 3, 2376}, {"DVD", 4, 6000},
};

// The first five entries have to stay in the order of MpegFormatTable. The pop-up uses positions
// in this array as item numbers.
const RatePreset MpegRatePresets[15] = {
    {"MPEG-1 standard", 1700},
    {"VCD standard", 1150},
    {"MPEG-2 standard", 4200},
    {"SVCD standard", 2376},
    {"DVD standard", 6000},
    {"28k modem (3.5 kbytes/s, 28 kbits/s)", 28},
    {"56k modem (7 kbytes/s, 56 kbits/s)", 56},
    {"ISDN-1x (8 kbytes/s, 64 kbits/s)", 64},
    {"ISDN-2x (16 kbytes/s, 128 kbits/s)", 128},
    {"DSL (96 kbytes/s, 768 kbits/s)", 768},
    {"CDROM-1x (150 kbytes/s)", 1200},
    {"CDROM-2x (300 kbytes/s)", 2400},
    {"CDROM-4x (600 kbytes/s)", 4800},
    {"CDROM-8x (1200 kbytes/s)", 9600},
    {"CDROM-16x (2400 kbytes/s)", 19200},
};

const RatePreset AudioRatePresets[8] = {
    {"64 kbps", 64},   {"128 kbps", 128}, {"160 kbps", 160}, {"192 kbps", 192},
    {"224 kbps (VCD/SVCD/DVD)", 224},     {"256 kbps", 256}, {"320 kbps", 320}, {"384 kbps", 384},
};

TfrmDlgMPG::TfrmDlgMPG() {
    boxFormat = new QGroupBox("Format", this);
    boxFormat->setObjectName("boxFormat");
    lstFormat = new QComboBox(boxFormat);
    lstFormat->setObjectName("lstFormat");
    (new QVBoxLayout(boxFormat))->addWidget(lstFormat);
    boxDataRate = new QGroupBox("Data Rate", this);
    boxDataRate->setObjectName("boxDataRate");
    btnDataRates = new QPushButton("Select...", boxDataRate);
    btnDataRates->setObjectName("btnDataRates");
    edBytes = new QLineEdit(boxDataRate);
    edBytes->setObjectName("edBytes");
    edBits = new QLineEdit(boxDataRate);
    edBits->setObjectName("edBits");
    for (QLineEdit* edit : {edBytes, edBits}) {
        edit->setFixedWidth(70);
        edit->setAlignment(Qt::AlignRight);
    }
    auto* grid = new QGridLayout(boxDataRate);
    grid->addWidget(new QLabel("Byte Rate", boxDataRate), 0, 0);
    grid->addWidget(edBytes, 0, 1);
    grid->addWidget(new QLabel("kilobytes/sec", boxDataRate), 0, 2);
    grid->addWidget(new QLabel("Bit Rate", boxDataRate), 1, 0);
    grid->addWidget(edBits, 1, 1);
    grid->addWidget(new QLabel("kilobits/sec", boxDataRate), 1, 2);
    grid->addWidget(btnDataRates, 0, 3);
    auto* left = new QVBoxLayout;
    left->addWidget(boxFormat);
    left->addWidget(boxDataRate);
    OkCancelBeside(this, btnOK, btnCancel)->insertLayout(0, left, 1);
    connect(lstFormat, &QComboBox::currentIndexChanged, this, [this] { lstFormatChange(); });
    // editingFinished comes with Enter or loss of focus, not when code sets the text, so the two
    // handlers can rewrite each other's edit without a loop.
    connect(edBits, &QLineEdit::editingFinished, this, [this] { edBitsExit(); });
    connect(edBytes, &QLineEdit::editingFinished, this, [this] { edBytesExit(); });
    connect(btnDataRates, &QPushButton::clicked, this, [this] { btnDataRatesClick(); });
}

void TfrmDlgMPG::ShowRate() {
    rate = std::clamp(rate, rec->lowest, rec->highest);
    TEdit_SetInt(edBits, rate);
    // The division drops the remainder: 1150 kbit/s shows as 143 kilobytes.
    TEdit_SetInt(edBytes, rate / 8);
}

void TfrmDlgMPG::lstFormatChange() {
    // The first item added to the combo box becomes current and raises this signal while DlgMPG
    // has not yet set rec; ShowRate would then read through a null pointer.
    if (!rec) return;
    const int row = lstFormat->currentIndex();
    if (row < 0) return;
    rate = MpegRatePresets[row].rate;
    ShowRate();
}

void TfrmDlgMPG::edBitsExit() {
    const int value = std::clamp(TEdit_GetInt(edBits, rec->rate), rec->lowest, rec->highest);
    TEdit_SetInt(edBits, value);
    TEdit_SetInt(edBytes, value / 8);
}

void TfrmDlgMPG::edBytesExit() {
    const int64_t bytes = TEdit_GetInt(edBytes, rate / 8);
    // The product is formed in 64 bits because 300000000 * 8 exceeds a 32-bit int. An entry of 150
    // gives 1200 kbit/s; if highest is 1000, the edits show 1000 and 125.
    const int value = int(std::clamp<int64_t>(8 * bytes, rec->lowest, rec->highest));
    TEdit_SetInt(edBits, value);
    TEdit_SetInt(edBytes, value / 8);
}

void TfrmDlgMPG::btnDataRatesClick() {
    std::string items;
    for (int i = 0; i < 15; ++i) PopupAddItem(items, MpegRatePresets[i].caption, i);
    const int32_t chosen = PopupDisplay(-1, -1, items);
    if (chosen == K_AUTO || chosen < 0 || chosen >= 15) return;
    // The pop-up lists all presets whatever the range, so ShowRate does the limiting: 19200 with a
    // highest of 9600 becomes 9600.
    rate = MpegRatePresets[chosen].rate;
    ShowRate();
}

bool DlgMPG(DlgMpgRec& rec) {
    bool ok = false;
    MonProcQuiet("wDlgMPG.DlgMPG", [&] {
        auto form = std::make_unique<TfrmDlgMPG>();
        form->setWindowTitle(QString::fromStdString(rec.title));
        int selected = -1;
        for (int i = 0; i < 5; ++i) {
            form->lstFormat->addItem(MpegFormatTable[i].caption);
            if (MpegFormatTable[i].value == rec.format && selected < 0) selected = i;
        }
        // An unknown format passes -1 and clears the row that addItem had selected. Unless the
        // user then picks a row, the check after the dialog leaves rec.format untouched.
        form->lstFormat->setCurrentIndex(selected);
        form->rec = &rec;
        form->rate = rec.rate;
        // Needs rec and rate from the two lines above and shows the caller's own rate, not the
        // preset of the selected format.
        form->ShowRate();
        ok = RunDialog(form.get());
        if (ok) {
            const int row = form->lstFormat->currentIndex();
            if (row >= 0) rec.format = MpegFormatTable[row].value;
            rec.rate = std::clamp(TEdit_GetInt(form->edBits, rec.rate), rec.lowest, rec.highest);
        }
    });
    return ok && MonNoError();
}

}  // namespace pelta
