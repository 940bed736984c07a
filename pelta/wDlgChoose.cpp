/*
 * Offers a group of radio buttons and returns the value that belongs to the checked one. DlgSelect
 * creates the buttons, sizes the group to the widest caption, checks the button matching rec.value
 * and, on OK, stores the value of the final choice.
 */
#include "wDlgChoose.h"

#include "Errors.h"
#include "Translator.h"

#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace pelta {

namespace {
// The buttons are placed by hand without a layout: button i starts at 13 + 20 * i, so the third
// one sits at 53.
constexpr int kItemTop = 13;
constexpr int kItemHeight = 20;
constexpr int kItemLeft = 8;
}  // namespace

TfrmDlgSelect::TfrmDlgSelect() {
    radOpt = new QGroupBox(this);
    radOpt->setObjectName("radOpt");
    radOpt->setFixedSize(kDesignedWidth, kDesignedHeight);
    OkCancelBeside(this, btnOK, btnCancel)->insertWidget(0, radOpt, 0, Qt::AlignTop);
}

int TfrmDlgSelect::ItemIndex() const {
    for (int i = 0; i < itemCount; ++i)
        if (items[i]->isChecked()) return i;
    return -1;
}

bool DlgSelect(DlgSelectRec& rec) {
    bool ok = false;
    MonProcQuiet("wDlgChoose.DlgSelect", [&] {
        auto form = std::make_unique<TfrmDlgSelect>();
        form->setWindowTitle(QString::fromStdString(rec.title));
        // At least one button exists, which the setChecked call below relies on, and no more than
        // the arrays can hold.
        const int count = std::clamp(rec.count, 1, kDlgSelectMax);
        QFontMetrics metrics(form->radOpt->font());
        int widest = 0;
        for (int i = 0; i < count; ++i) {
            const QString caption = QString::fromStdString(rec.captions[i]);
            // The shared parent makes the buttons exclude one another and deletes them with the
            // form.
            auto* item = new QRadioButton(caption, form->radOpt);
            item->setObjectName(QString("radOpt%1").arg(i));
            form->items[i] = item;
            // Measured as it will be shown: the form is translated just before it opens.
            widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdString(TranGet(rec.captions[i]))));
        }
        form->itemCount = count;
        // The first matching value wins, and a value not in the list checks the first button.
        int checked = 0;
        for (int i = 0; i < count; ++i)
            if (rec.values[i] == rec.value) {
                checked = i;
                break;
            }
        form->items[checked]->setChecked(true);
        // The group fits its widest caption; beyond two items it grows 20 pixels an item.
        const int width = widest + 50;
        // Two items keep the designed height of 66; three give 86, where the last button ends at
        // 73.
        const int height = count > 2 ? count * kItemHeight + 26 : TfrmDlgSelect::kDesignedHeight;
        form->radOpt->setFixedSize(width, height);
        for (int i = 0; i < count; ++i)
            form->items[i]->setGeometry(kItemLeft, kItemTop + i * kItemHeight, width - kItemLeft - 2, kItemHeight);
        ok = RunDialog(form.get());
        if (ok) rec.value = rec.values[std::clamp(form->ItemIndex(), 0, count - 1)];
    });
    return ok && MonNoError();
}

}  // namespace pelta
