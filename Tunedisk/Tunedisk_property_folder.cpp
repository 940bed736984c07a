/*
 * Shows the properties of one compilation folder on the shared property page, with size, file and
 * folder totals taken from a count over its whole subtree. A folder without a parent is the root,
 * which gets its own type text and CD icon. The check box goes back into the folder's state index
 * only after OK, and not for the root.
 */
#include "Tunedisk_property_folder.h"

#include <QCheckBox>
#include <QLabel>
#include <QStyle>

#include "Lib_global.h"
#include "Stringtable.h"
#include "Tunedisk_sourcecheck.h"

namespace {
QString GroupedCountText(uint64_t value) { return QString::fromStdString(GroupedCount(value)); }
}  // namespace

TForm_Property_Folder::TForm_Property_Folder(QWidget* parent)
    : PropertyDialog(parent, "Form_Property_Folder", 329, 302) {
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    Label_Type = AddRow(Static_Type, 5203);
    Label_Size = AddRow(Static_Size, 5204);
    Label_Files = AddRow(Static_Files, 5205);
    Label_Folders = AddRow(Static_Folders, 5206);
    FormCreate();
}

void TForm_Property_Folder::FormCreate() { SetCommonTexts(5207); }

int ShowFolderProperties(TForm_Property_Folder& form, const Compilation& compilation, CompilationFolder& folder) {
    const bool root = folder.parent == nullptr;
    form.Label_ShowName->setText(QString::fromStdString(folder.text));
    form.Label_Type->setText(root ? QString::fromStdString(GetMessageText(5213)) : QStringLiteral("Folder"));
    form.Image->setPixmap(form.style()->standardIcon(root ? QStyle::SP_DriveCDIcon : QStyle::SP_DirIcon).pixmap(32, 32));
    const SubtreeCount count = compilation.CountSubtree(&folder);
    form.Label_Size->setText(QString::fromStdString(PropertySizeText(count.bytes)));
    form.Label_Files->setText(GroupedCountText(count.files));
    form.Label_Folders->setText(GroupedCountText(count.folders));
    // Set on each call in both directions, so a form that has just shown the root gets its
    // attribute row back for an ordinary folder.
    form.Static_Attribute->setVisible(!root);
    form.CheckBox_Hidden->setVisible(!root);
    form.CheckBox_Hidden->setTristate(false);
    form.CheckBox_Hidden->setChecked((folder.stateIndex & 2) != 0);
    const int result = form.exec();
    // The root's check box is hidden, so its state index stays as it was even after OK.
    if (result == 1 && !root) folder.stateIndex = form.CheckBox_Hidden->isChecked() ? 2 : 0;
    return result;
}
