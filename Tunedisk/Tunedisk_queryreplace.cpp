/*
 * Asks what to do when a new item meets an existing one of the same name, showing both sides with
 * icon and details. Ask fills the labels and icons and runs the dialog; each button ends it with
 * its own result code, which exec() hands back as the answer. Closing the window without a button
 * counts as No for this item.
 */
#include "Tunedisk_queryreplace.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "Lib_font.h"
#include "Lib_global.h"
#include "Stringtable.h"
#include "Tunedisk_compilation.h"

namespace {
QString Text(int id) { return QString::fromStdString(GetMessageText(id)); }

QLabel* NewDetails(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // Both detail boxes have the same fixed size, so the layout does not shift with the length of
    // the texts.
    label->setFixedSize(377, 65);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QPixmap IconOf(const std::string& path, QStyle* style) {
    QIcon icon;
    if (!path.empty()) GetShellIcons(path, &icon, nullptr);
    // An empty path gets the CD icon without a shell lookup; a path for which the shell yields no
    // icon gets the generic file icon.
    if (icon.isNull()) icon = style->standardIcon(path.empty() ? QStyle::SP_DriveCDIcon : QStyle::SP_FileIcon);
    return icon.pixmap(32, 32);
}
}  // namespace

TForm_QueryReplace::TForm_QueryReplace(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Form_QueryReplace"));
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(true);
    Label_Ask_1 = new QLabel(this);
    Image_1 = new QLabel(this);
    Image_1->setFixedSize(32, 32);
    Label_File_1 = NewDetails(this);
    Label_Ask_2 = new QLabel(this);
    Image_2 = new QLabel(this);
    Image_2->setFixedSize(32, 32);
    Label_File_2 = NewDetails(this);
    Button_Yes = new QPushButton(this);
    Button_YesToAll = new QPushButton(this);
    Button_No = new QPushButton(this);
    Button_NoToAll = new QPushButton(this);
    const std::pair<QPushButton*, int> results[] = {
        {Button_Yes, ReplaceYes}, {Button_YesToAll, ReplaceYesToAll}, {Button_No, ReplaceNo}, {Button_NoToAll, ReplaceNoToAll}};
    for (auto [button, result] : results) {
        // Push buttons in a QDialog are auto-default unless told otherwise; with this off, the
        // Enter key does not pick an answer by accident.
        button->setAutoDefault(false);
        // The init capture copies the number into the lambda, since C++17 does not allow capturing
        // a structured binding by its plain name.
        connect(button, &QPushButton::clicked, this, [this, result = result] { done(result); });
    }

    auto* grid = new QGridLayout;
    grid->addWidget(Label_Ask_1, 0, 0, 1, 2);
    grid->addWidget(Image_1, 1, 0, Qt::AlignTop);
    grid->addWidget(Label_File_1, 1, 1);
    grid->addWidget(Label_Ask_2, 2, 0, 1, 2);
    grid->addWidget(Image_2, 3, 0, Qt::AlignTop);
    grid->addWidget(Label_File_2, 3, 1);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {Button_Yes, Button_YesToAll, Button_No, Button_NoToAll}) buttons->addWidget(b);
    auto* all = new QVBoxLayout(this);
    all->addLayout(grid);
    all->addStretch(1);
    all->addLayout(buttons);
    resize(440, 231);
    FormCreate();
}

// Sets only the texts that stay the same for each question; the details and icons are filled in by
// Ask.
void TForm_QueryReplace::FormCreate() {
    setFont(QFont(QString::fromStdString(GetUiFontName()), font().pointSize()));
    setWindowTitle(QStringLiteral("Query for replace"));
    Label_Ask_1->setText(Text(5001));
    Label_Ask_2->setText(Text(5002));
    Button_Yes->setText(Text(5003));
    Button_YesToAll->setText(Text(5004));
    Button_No->setText(Text(5005));
    Button_NoToAll->setText(Text(5006));
}

void TForm_QueryReplace::FormShow() {
    // The question comes to the front when the items were dropped from another program.
    activateWindow();
    raise();
}

// The base class handles the event first; FormShow then runs at each showing, not just the first.
void TForm_QueryReplace::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

// QDialog's own reject would return 0, which is none of the four answers the caller expects.
void TForm_QueryReplace::reject() { done(ReplaceNo); }

int TForm_QueryReplace::Ask(const ReplaceQuestion& question) {
    Label_File_1->setText(QString::fromStdString(question.existingText));
    Label_File_2->setText(QString::fromStdString(question.newText));
    Image_1->setPixmap(IconOf(question.existingIconPath, style()));
    Image_2->setPixmap(IconOf(question.newIconPath, style()));
    return exec();
}
