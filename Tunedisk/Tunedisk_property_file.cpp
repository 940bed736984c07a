/*
 * Builds the tabbed page that the property dialogs share and, on top of it, the dialog for a
 * single file. The base constructor creates the widgets and layouts without texts, a derived
 * constructor then appends its own rows with AddRow, and SetCommonTexts fills in the shared
 * captions last. ShowFileProperties copies the file's data into the labels, runs the dialog and
 * writes the check box back only when the modal result is 1.
 */
#include "Tunedisk_property_file.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

#include "Lib_font.h"
#include "Lib_global.h"
#include "Stringtable.h"
#include "Tunedisk_sourcecheck.h"

namespace {
QString Text(int id) { return QString::fromStdString(GetMessageText(id)); }
}  // namespace

PropertyDialog::PropertyDialog(QWidget* parent, const char* name, int width, int height) : QDialog(parent) {
    setObjectName(QString::fromLatin1(name));
    setModal(true);
    PageControl = new QTabWidget(this);
    auto* page = new QWidget(PageControl);
    PageControl->addTab(page, QString());
    Image = new QLabel(page);
    Image->setFixedSize(32, 32);
    Image->setScaledContents(true);
    Label_ShowName = new QLabel(page);
    auto* head = new QHBoxLayout;
    head->addWidget(Image);
    head->addWidget(Label_ShowName, 1);
    rows_ = new QFormLayout;
    Static_Attribute = new QLabel(page);
    CheckBox_Hidden = new QCheckBox(page);
    CheckBox_System = new QCheckBox(page);
    // The box is added to no layout, so it has to be hidden explicitly or it would be drawn in the
    // page's top left corner.
    CheckBox_System->setVisible(false);
    auto* attribute = new QHBoxLayout;
    attribute->addWidget(Static_Attribute);
    attribute->addWidget(CheckBox_Hidden);
    attribute->addStretch(1);
    auto* bevel = new QFrame(page);
    bevel->setFrameShape(QFrame::HLine);
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->addLayout(head);
    pageLayout->addWidget(bevel);
    pageLayout->addLayout(rows_);
    pageLayout->addStretch(1);
    pageLayout->addLayout(attribute);
    BTN_Ok = new QPushButton(this);
    BTN_Ok->setDefault(true);
    BTN_Cancel = new QPushButton(this);
    // The modal results are the plain numbers 1 and 2; whoever runs the dialog compares exec()
    // with 1 before storing anything.
    connect(BTN_Ok, &QPushButton::clicked, this, [this] { done(1); });
    connect(BTN_Cancel, &QPushButton::clicked, this, [this] { done(2); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BTN_Ok);
    buttons->addWidget(BTN_Cancel);
    auto* all = new QVBoxLayout(this);
    all->addWidget(PageControl, 1);
    all->addLayout(buttons);
    resize(width, height);
}

// Rows appear in call order, and the caption comes back through the reference into the caller's
// member. Call this from a derived constructor's body: the nullptr initializers of the derived
// members run after the base constructor and would wipe pointers set before them.
QLabel* PropertyDialog::AddRow(QLabel*& caption, int messageId) {
    QWidget* page = PageControl->widget(0);
    caption = new QLabel(Text(messageId), page);
    auto* value = new QLabel(page);
    rows_->addRow(caption, value);
    return value;
}

void PropertyDialog::SetCommonTexts(int captionId) {
    setFont(QFont(QString::fromStdString(GetUiFontName()), font().pointSize()));
    setWindowTitle(Text(captionId));
    PageControl->setTabText(0, Text(5202));
    Static_Attribute->setText(Text(5208));
    CheckBox_Hidden->setText(Text(5209));
    CheckBox_System->setText(Text(5211));
    BTN_Ok->setText(Text(8));
    BTN_Cancel->setText(Text(9));
}

// Escape and the close box end up here; QDialog's own version would return 0 instead of 2.
void PropertyDialog::reject() { done(2); }

TForm_Property_File::TForm_Property_File(QWidget* parent) : PropertyDialog(parent, "Form_Property_File", 361, 310) {
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    Label_Type = AddRow(Static_Type, 5203);
    Label_From = AddRow(Static_From, 5008);
    Label_From->setWordWrap(true);
    // Together with word wrap, the fixed box keeps a long path from widening the dialog.
    Label_From->setFixedSize(253, 32);
    Label_Size = AddRow(Static_Size, 5204);
    Label_Created = AddRow(Static_Created, 5306);
    FormCreate();
}

void TForm_Property_File::FormCreate() { SetCommonTexts(5309); }

int ShowFileProperties(TForm_Property_File& form, CompilationFile& file) {
    form.Label_ShowName->setText(QString::fromStdString(file.caption));
    form.Label_Type->setText(QString::fromStdString(file.type));
    form.Label_Size->setText(QString::fromStdString(PropertySizeText(file.size)));
    form.Label_Created->setText(QString::fromStdString(PropertyCreatedText(file)));
    QIcon icon;
    // With a nonzero discPos a fixed text and the CD icon take the place of the source path, and
    // the shell is not asked for an icon.
    if (file.discPos != 0) {
        form.Label_From->setText(Text(5308));
        icon = form.style()->standardIcon(QStyle::SP_DriveCDIcon);
    } else {
        form.Label_From->setText(QString::fromStdString(file.pathName));
        GetShellIcons(file.pathName, &icon, nullptr);
        if (icon.isNull()) icon = form.style()->standardIcon(QStyle::SP_FileIcon);
    }
    form.Image->setPixmap(icon.pixmap(32, 32));
    form.CheckBox_Hidden->setTristate(false);
    // Only the bit with value 2 counts here: an attribute of 3 checks the box, 1 leaves it clear.
    form.CheckBox_Hidden->setChecked((file.attribute & 2) != 0);
    const int result = form.exec();
    if (result == 1) file.attribute = form.CheckBox_Hidden->isChecked() ? 2 : 0;
    return result;
}
