/*
 * Builds and runs a modal DVD information box and decides whether it offers an erase. ShowDvdInfo
 * stores the drive address, fills the tree and the labels, and blocks in exec. A click on Erase
 * passes that address and the box itself, as the view, to EraseDvdFromDiscInfo, which reports
 * progress back through the overridden view methods. The enabled state of BTN_Close is shared
 * state: it also decides whether reject may close the box.
 */
#include "Lib_dvddiscinfo_qt.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "AppSeams.h"
#include "Lib_aspi_dvd.h"
#include "Lib_aspi_read.h"
#include "Lib_aspi_write.h"
#include "Lib_discerase.h"
#include "Lib_discpresence.h"
#include "Lib_discpresence_info.h"
#include "Lib_dvderase.h"
#include "Lib_dvdinfo.h"
#include "Lib_font.h"
#include "Lib_global.h"
#include "Stringtable.h"

namespace {

constexpr int kMsgEraseDisc = 1002;
constexpr int kMsgClose = 1003;

QLabel* NewLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

bool DvdEraseOffered(int media, int erasable) {
    const bool rewritable =
        media == DVD_MEDIA_RAM || media == DVD_MEDIA_R || media == DVD_MEDIA_RW || media == DVD_MEDIA_PLUS_RW;
    return rewritable && erasable == 1;
}

bool DvdEraseOfferedFor(int adapter, int target, int lun) {
    // The type starts as DVD_MEDIA_NONE, which is not among the erasable types, so a query that
    // leaves it untouched ends in no offer.
    int media = DVD_MEDIA_NONE;
    GetDvdMediaType(adapter, target, lun, &media);
    return DvdEraseOffered(media, IsDiscErasable(adapter, target, lun));
}

int EraseDvdFromDiscInfo(int a, int t, int l, DvdEraseView& view) {
    // The medium type is read inside the callback, when the erase is carried out, so it does not
    // come from the moment the box was filled.
    return EraseDiscAsked(a, t, l, view, [&] {
        int media = DVD_MEDIA_NONE;
        GetDvdMediaType(a, t, l, &media);
        return EraseDvdMedium(a, t, l, media);
    });
}

// A label passed in as freeBlocks keeps its own parent, object name and text format; the others
// become children of parent and are deleted with it.
void DvdDiscInfoLabels::Create(QWidget* parent, QLabel* freeBlocks) {
    Label_DiscType = NewLabel(parent, "Label_DiscType");
    Label_EmptyDisc = NewLabel(parent, "Label_EmptyDisc");
    Label_FreeBlocks = freeBlocks ? freeBlocks : NewLabel(parent, "Label_FreeBlocks");
    Label_CSS = NewLabel(parent, "Label_CSS");
    Label_RegionCode = NewLabel(parent, "Label_RegionCode");
}

// Null labels are skipped, so a call before Create does nothing. An empty text still overwrites,
// which clears what the previous disc left.
void DvdDiscInfoLabels::Fill(const DvdDiscInfo& info) const {
    const std::pair<QLabel*, const std::string*> lines[] = {{Label_DiscType, &info.discTypeLabel},
                                                            {Label_EmptyDisc, &info.emptyDiscLabel},
                                                            {Label_FreeBlocks, &info.freeBlocksLabel},
                                                            {Label_CSS, &info.protectionLabel},
                                                            {Label_RegionCode, &info.regionLabel}};
    for (const auto& [label, text] : lines)
        if (label) label->setText(QString::fromStdString(*text));
}

TForm_DvdDiscInfo::TForm_DvdDiscInfo(QWidget* mainForm) : QDialog(mainForm) {
    setObjectName(QStringLiteral("Form_DiscInfo"));
    // CustomizeWindowHint with only the title hint leaves out the title bar's close button, so the
    // box is left by BTN_Close, Escape or a completed erase.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);
    setFont(QFont(QString::fromStdString(GetUiFontName()), font().pointSize()));
    Labels.Create(this);
    TreeView_Info = new QTreeWidget(this);
    TreeView_Info->setObjectName(QStringLiteral("TreeView_Info"));
    TreeView_Info->setHeaderHidden(true);
    BTN_Erase = new QPushButton(QString::fromStdString(GetMessageText(kMsgEraseDisc)), this);
    BTN_Erase->setObjectName(QStringLiteral("BTN_Erase"));
    BTN_Close = new QPushButton(QString::fromStdString(GetMessageText(kMsgClose)), this);
    BTN_Close->setObjectName(QStringLiteral("BTN_Close"));
    StatusBar_DiscInfo = new QStatusBar(this);
    StatusBar_DiscInfo->setObjectName(QStringLiteral("StatusBar_DiscInfo"));
    StatusBar_DiscInfo->setSizeGripEnabled(false);
    connect(BTN_Close, &QPushButton::clicked, this, &QDialog::accept);
    connect(BTN_Erase, &QPushButton::clicked, this, [this] { BTN_EraseClick(); });

    auto* all = new QVBoxLayout(this);
    for (QLabel* l : {Labels.Label_DiscType, Labels.Label_EmptyDisc, Labels.Label_FreeBlocks, Labels.Label_CSS,
                      Labels.Label_RegionCode})
        all->addWidget(l);
    all->addWidget(TreeView_Info, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(BTN_Erase);
    buttons->addStretch(1);
    buttons->addWidget(BTN_Close);
    all->addLayout(buttons);
    all->addWidget(StatusBar_DiscInfo);
    resize(446, 360);
}

void TForm_DvdDiscInfo::ShowDvdInfo(int adapter, int target, int lun, const DvdDiscInfo& info,
                                    const std::string& caption, bool eraseOffered) {
    // The address must be stored before exec, because BTN_EraseClick reads it while exec is
    // running.
    adapter_ = adapter, target_ = target, lun_ = lun;
    // The four null labels make this fill only the tree; the box's own labels are set by Fill.
    ShowDiscInfoTree(info.tree, nullptr, nullptr, nullptr, nullptr, TreeView_Info);
    Labels.Fill(info);
    setWindowTitle(QString::fromStdString(caption));
    BTN_Erase->setVisible(eraseOffered);
    BTN_Erase->setEnabled(eraseOffered);
    // The same box can be shown again, so the button state and status text of an earlier run are
    // reset here.
    BTN_Close->setEnabled(true);
    StatusBar_DiscInfo->clearMessage();
    // Centres the box over its parent: with the parent at x 100 and 800 wide, a box 446 wide goes
    // to 100 + (800 - 446) / 2 = 277.
    if (QWidget* main = parentWidget())
        move(main->x() + (main->width() - width()) / 2, main->y() + (main->height() - height()) / 2);
    exec();
}

void TForm_DvdDiscInfo::BTN_EraseClick() {
    // Any result other than 1 keeps the box open, so its status text stays readable.
    if (EraseDvdFromDiscInfo(adapter_, target_, lun_, *this) == 1) accept();
}

void TForm_DvdDiscInfo::SetStatusText(const std::string& text) {
    StatusBar_DiscInfo->showMessage(QString::fromStdString(text));
}

// Disabling BTN_Close also makes reject do nothing, so the box cannot be dismissed during the
// operation.
void TForm_DvdDiscInfo::SetOperationControlsEnabled(bool enabled) {
    BTN_Erase->setEnabled(enabled);
    BTN_Close->setEnabled(enabled);
}

void TForm_DvdDiscInfo::EnableEraseControls() {
    BTN_Erase->setEnabled(true);
    BTN_Close->setEnabled(true);
}

// Qt stacks override cursors, so each call with true needs exactly one later call with false.
void TForm_DvdDiscInfo::SetHourglass(bool on) {
    if (on) QApplication::setOverrideCursor(Qt::WaitCursor);
    else QApplication::restoreOverrideCursor();
}

void TForm_DvdDiscInfo::reject() {
    // QDialog sends both Escape and a window close request through reject, so this one test covers
    // both.
    if (BTN_Close->isEnabled()) QDialog::reject();
}
