#include "Tunedisk_discinfo.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "Lib_discpresence_info.h"
#include "Lib_font.h"
#include "Stringtable.h"

namespace {
QString Text(int id) { return QString::fromStdString(GetMessageText(id)); }
}  // namespace

TForm_DiscInfo::TForm_DiscInfo(QWidget* mainForm) : QDialog(mainForm) {
    setObjectName(QStringLiteral("Form_DiscInfo"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);
    TreeView_Info = new QTreeWidget(this);
    TreeView_Info->setObjectName(QStringLiteral("TreeView_Info"));
    TreeView_Info->setHeaderHidden(true);
    Label_TotalSessions = new QLabel(this);
    Label_TotalTracks = new QLabel(this);
    Label_ErasableDisc = new QLabel(this);
    Label_FreeBlocks = new QLabel(this);
    BTN_CloseSession = new QPushButton(this);
    BTN_CloseDisc = new QPushButton(this);
    BTN_Erase = new QPushButton(this);
    CheckBox_Overburn = new QCheckBox(this);
    CheckBox_Overburn->setObjectName(QStringLiteral("CheckBox_Overburn"));
    BTN_Close = new QPushButton(this);
    for (QPushButton* b : {BTN_CloseSession, BTN_CloseDisc, BTN_Erase}) b->setEnabled(false);
    connect(BTN_Close, &QPushButton::clicked, this, &QDialog::accept);

    auto* labels = new QVBoxLayout;
    for (QLabel* l : {Label_TotalSessions, Label_TotalTracks, Label_ErasableDisc, Label_FreeBlocks})
        labels->addWidget(l);
    labels->addStretch(1);
    auto* top = new QHBoxLayout;
    top->addWidget(TreeView_Info, 1);
    top->addLayout(labels);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {BTN_CloseSession, BTN_CloseDisc, BTN_Erase}) buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(BTN_Close);
    auto* all = new QVBoxLayout(this);
    all->addLayout(top, 1);
    all->addWidget(CheckBox_Overburn);
    all->addLayout(buttons);
    resize(446, 317);
    FormCreate();
}

void TForm_DiscInfo::FormCreate() {
    setFont(QFont(QString::fromStdString(GetUiFontName()), font().pointSize()));
    setWindowTitle(QStringLiteral("Disc Information"));
    BTN_CloseSession->setText(Text(1001));
    BTN_CloseDisc->setText(Text(1004));
    BTN_Erase->setText(Text(1002));
    CheckBox_Overburn->setText(Text(2101));
    BTN_Close->setText(Text(1003));
}

void TForm_DiscInfo::ShowTree(const DiscInfoTree& tree, const std::string& caption) {
    ShowDiscInfoTree(tree, Label_TotalSessions, Label_TotalTracks, Label_ErasableDisc, Label_FreeBlocks,
                     TreeView_Info);
    setWindowTitle(QString::fromStdString(caption));
    exec();
}
