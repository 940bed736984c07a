/*
 * Edits one number in a modal dialog, with a scroll bar and an edit field tied together by a
 * slider record. DlgOne drives it in a fixed order: Slider_Init, range and step, start value,
 * modal run, read back, Slider_Done. The form itself only passes scroll bar changes on to the
 * slider code.
 */
#include "wDlgOne.h"

#include "CtlEx.h"
#include "Errors.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <memory>

namespace pelta {

TfrmDlgOne::TfrmDlgOne() {
    GroupBox1 = new QGroupBox(this);
    GroupBox1->setObjectName("GroupBox1");
    ScrollBar1 = new QScrollBar(Qt::Horizontal, GroupBox1);
    ScrollBar1->setObjectName("ScrollBar1");
    ScrollBar1->setMinimumWidth(200);
    SetChangeHandler(ScrollBar1, [this] { ScrollBar1Change(); });
    edValue = new QLineEdit(GroupBox1);
    edValue->setObjectName("edValue");
    edValue->setFixedWidth(56);
    edValue->setAlignment(Qt::AlignRight);
    auto* row = new QHBoxLayout(GroupBox1);
    row->addWidget(ScrollBar1, 1);
    row->addWidget(edValue);
    OkCancelBeside(this, btnOK, btnCancel)->insertWidget(0, GroupBox1, 1);
}

// Qt deletes the child scroll bar later, in the base destructor, so the slider record drops its
// pointer first.
TfrmDlgOne::~TfrmDlgOne() { slider.bar = nullptr; }

void TfrmDlgOne::ScrollBar1Change() { Slider_OnChange(slider); }

bool DlgOne(DlgOneRec& rec) {
    bool ok = false;
    MonProcQuiet("wDlgOne.DlgOne", [&] {
        auto form = std::make_unique<TfrmDlgOne>();
        form->setWindowTitle(QString::fromStdString(rec.title));
        Slider_Init(form->slider, form->ScrollBar1, form->edValue);
        // Slider_Init may leave a different bar in the record, so the form takes its pointer from
        // there.
        form->ScrollBar1 = form->slider.bar;
        Slider_Prepare(form->slider, rec.decimals, rec.minimum, rec.maximum, rec.step, rec.page);
        form->GroupBox1->setTitle(QString::fromStdString(rec.label));
        Slider_SetValue(form->slider, rec.value);
        ok = RunDialog(form.get());
        if (ok) rec.value = Slider_GetFloat(form->slider);
        Slider_Done(form->slider);
    });
    // ok stays false when the body ends before the dialog returns; an error still noted after OK
    // also gives false.
    return ok && MonNoError();
}

}  // namespace pelta
