#include "Tunestack_discinfo.h"

#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QStyle>

#include "Lib_aspi_dvd.h"
#include "Lib_aspi_read.h"
#include "Lib_dvddevicescan.h"
#include "Lib_dvdinfo.h"
#include "Tunedisk_discops.h"

namespace tunestack {

namespace {

QLabel* NewLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

DiscRecorder CurrentDvdRecorder() {
    DiscRecorder r;
    r.adapter = CurrentDvdWriter.adapter.load();
    r.target = CurrentDvdWriter.target.load();
    r.lun = CurrentDvdWriter.lun.load();
    return r;
}

}  // namespace

bool EraseOffered(int media, int erasable) {
    const bool rewritable =
        media == DVD_MEDIA_RAM || media == DVD_MEDIA_R || media == DVD_MEDIA_RW || media == DVD_MEDIA_PLUS_RW;
    return rewritable && erasable == 1;
}

TForm_DiscInfo::TForm_DiscInfo(QWidget* mainForm) : ::TForm_DiscInfo(mainForm) {
    for (QWidget* w : std::initializer_list<QWidget*>{BTN_CloseSession, BTN_CloseDisc, CheckBox_Overburn,
                                                      Label_TotalSessions, Label_TotalTracks, Label_ErasableDisc})
        w->hide();
    Label_DiscType = NewLabel(this, "Label_DiscType");
    Label_EmptyDisc = NewLabel(this, "Label_EmptyDisc");
    Label_CSS = NewLabel(this, "Label_CSS");
    Label_RegionCode = NewLabel(this, "Label_RegionCode");
    Image_Source = NewLabel(this, "Image_Source");
    Image_Object = NewLabel(this, "Image_Object");
    Image_Source->setPixmap(style()->standardIcon(QStyle::SP_DriveDVDIcon).pixmap(32, 32));
    Image_Object->setPixmap(style()->standardIcon(QStyle::SP_DriveDVDIcon).pixmap(32, 32));
    // The labels' column beside the tree: the images first, the DVD lines before the free blocks.
    auto* top = qobject_cast<QBoxLayout*>(layout()->itemAt(0)->layout());
    auto* labels = top ? qobject_cast<QBoxLayout*>(top->itemAt(1)->layout()) : nullptr;
    if (labels) {
        int at = 0;
        for (QLabel* l : {Image_Source, Image_Object, Label_DiscType, Label_EmptyDisc}) labels->insertWidget(at++, l);
        labels->insertWidget(labels->indexOf(Label_FreeBlocks) + 1, Label_CSS);
        labels->insertWidget(labels->indexOf(Label_CSS) + 1, Label_RegionCode);
    }
    setWindowTitle(QStringLiteral("Disc Information"));
}

void TForm_DiscInfo::ShowDvdInfo(const DvdDiscInfo& info, const std::string& caption) {
    ShowDiscInfoTree(info.tree, nullptr, nullptr, nullptr, nullptr, TreeView_Info);
    Label_DiscType->setText(QString::fromStdString(info.discTypeLabel));
    Label_EmptyDisc->setText(QString::fromStdString(info.emptyDiscLabel));
    Label_FreeBlocks->setText(QString::fromStdString(info.freeBlocksLabel));
    Label_CSS->setText(QString::fromStdString(info.protectionLabel));
    Label_RegionCode->setText(QString::fromStdString(info.regionLabel));
    setWindowTitle(QString::fromStdString(caption));
    FormShow();
    exec();
}

void TForm_DiscInfo::FormShow() {
    if (QWidget* main = parentWidget())
        move(main->x() + (main->width() - width()) / 2, main->y() + (main->height() - height()) / 2);
    bool erase = false;
    const bool destination = DiscInfoSide == 2;
    if (destination && CurrentDvdWriter.index.load() >= 0) {
        const DiscRecorder r = CurrentDvdRecorder();
        int media = DVD_MEDIA_NONE;
        GetDvdMediaType(r.adapter, r.target, r.lun, &media);
        erase = EraseOffered(media, IsDiscErasable(r.adapter, r.target, r.lun));
    }
    BTN_Erase->setVisible(erase);
    BTN_Erase->setEnabled(erase);
    Label_FreeBlocks->setVisible(destination);
    Image_Object->setVisible(destination);
    Image_Source->setVisible(!destination);
    BTN_Close->setEnabled(true);
}

void TForm_DiscInfo::BTN_EraseClick() {
    if (EraseDvdDisc(CurrentDvdRecorder(), *this) == 1) accept();
}

}  // namespace tunestack
