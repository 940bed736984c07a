/*
 * Shows the totals of a multiple selection and lets one check box set the hidden state of all its
 * items. CountSelection supplies the sums and tells whether the items disagree, which starts the
 * box in its grayed third state. Unless the user clicks it, that state survives until OK and means
 * that the items keep their own settings.
 */
#include "Tunedisk_property_multifile.h"

#include <QCheckBox>
#include <QLabel>
#include <QStyle>

#include "Lib_global.h"
#include "Stringtable.h"

namespace {
QString GroupedCountText(uint64_t value) { return QString::fromStdString(GroupedCount(value)); }
}  // namespace

TForm_Property_MultiFile::TForm_Property_MultiFile(QWidget* parent)
    : PropertyDialog(parent, "Form_Property_MultiFile", 295, 277) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    Label_Size = AddRow(Static_Size, 5204);
    Label_Files = AddRow(Static_Files, 5205);
    Label_Folders = AddRow(Static_Directory, 5206);
    Image->setPixmap(style()->standardIcon(QStyle::SP_FileDialogListView).pixmap(32, 32));
    connect(CheckBox_Hidden, &QCheckBox::clicked, this, &TForm_Property_MultiFile::CheckBox_HiddenClick);
    FormCreate();
}

void TForm_Property_MultiFile::FormCreate() {
    SetCommonTexts(5103);
    Label_ShowName->setText(QString::fromStdString(GetMessageText(5212)));
}

void TForm_Property_MultiFile::CheckBox_HiddenClick() {
    // Only a mixed selection turns tristate on, so for a uniform one, and after the first click,
    // Qt's normal toggling is left alone.
    if (!CheckBox_Hidden->isTristate()) return;
    // A click from the grayed state checks the box; later clicks alternate.
    CheckBox_Hidden->setTristate(false);
    CheckBox_Hidden->setCheckState(Qt::Checked);
}

int ShowMultiProperties(TForm_Property_MultiFile& form, const Compilation& compilation,
                        const std::vector<SelectedItem>& items) {
    const SelectionFacts facts = CountSelection(compilation, items);
    form.Label_Size->setText(QString::fromStdString(PropertySizeText(facts.bytes)));
    form.Label_Files->setText(GroupedCountText(facts.files));
    form.Label_Folders->setText(GroupedCountText(facts.folders));
    // Tristate is set again on each call because a click during an earlier showing may have turned
    // it off.
    form.CheckBox_Hidden->setTristate(facts.mixed);
    form.CheckBox_Hidden->setCheckState(facts.mixed ? Qt::PartiallyChecked
                                                    : facts.hidden ? Qt::Checked : Qt::Unchecked);
    const int result = form.exec();
    if (result == 1 && form.CheckBox_Hidden->checkState() != Qt::PartiallyChecked)
        SetSelectionHidden(items, form.CheckBox_Hidden->checkState() == Qt::Checked);
    return result;
}

