/*
 * Lets the user choose one of two compression methods and a key-frame interval. DlgHAV writes the
 * captions, the current method and the interval into the form, runs it, and copies the choices
 * back on OK, so Cancel leaves the caller's record as it was.
 */
#include "wDlgHAV.h"

#include "Errors.h"
#include "VCLUtils.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace pelta {

TfrmDlgHAV::TfrmDlgHAV() {
    radCompr = new QGroupBox("Compression Method", this);
    radCompr->setObjectName("radCompr");
    auto* methods = new QVBoxLayout(radCompr);
    for (int i = 0; i < 2; ++i) {
        // Created without text, since the captions come from the caller's record in DlgHAV.
        items[i] = new QRadioButton(radCompr);
        items[i]->setObjectName(QString("radCompr%1").arg(i));
        methods->addWidget(items[i]);
    }
    boxKeyFrames = new QGroupBox(this);
    boxKeyFrames->setObjectName("boxKeyFrames");
    edKFM = new QLineEdit(boxKeyFrames);
    edKFM->setObjectName("edKFM");
    edKFM->setFixedWidth(60);
    auto* keys = new QHBoxLayout(boxKeyFrames);
    keys->addWidget(new QLabel("Key frame every", boxKeyFrames));
    keys->addWidget(edKFM);
    keys->addWidget(new QLabel("frame(s)", boxKeyFrames));
    keys->addStretch();
    auto* left = new QVBoxLayout;
    left->addWidget(radCompr);
    left->addWidget(boxKeyFrames);
    OkCancelBeside(this, btnOK, btnCancel)->insertLayout(0, left, 1);
}

bool DlgHAV(DlgHavRec& rec) {
    bool ok = false;
    MonProcQuiet("wDlgHAV.DlgHAV", [&] {
        auto form = std::make_unique<TfrmDlgHAV>();
        form->setWindowTitle(QString::fromStdString(rec.title));
        for (int i = 0; i < 2; ++i) form->items[i]->setText(QString::fromStdString(rec.captions[i]));
        // The first button is checked when both values equal the codec and also when neither does.
        const int checked = rec.values[0] == rec.codec ? 0 : rec.values[1] == rec.codec ? 1 : 0;
        form->items[checked]->setChecked(true);
        TEdit_SetInt(form->edKFM, rec.keyFrames);
        ok = RunDialog(form.get());
        if (ok) {
            // The two buttons share a parent and exclude each other, so looking at the second one
            // settles the choice.
            const int index = form->items[1]->isChecked() ? 1 : 0;
            rec.codec = rec.values[index];
            // A negative entry such as -5 is stored as 0.
            rec.keyFrames = std::max(0, TEdit_GetInt(form->edKFM, rec.keyFrames));
        }
    });
    return ok && MonNoError();
}

}  // namespace pelta
