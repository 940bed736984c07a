/*
 * Adapts Tunedisk's disc information form to DVDs: the constructor hides the controls that do not
 * apply and slots the DVD labels and drive images into the existing layout. ShowDvdInfo fills the
 * tree and labels, lets FormShow choose what is visible, and then blocks in a modal loop. FormShow
 * reads DiscInfoSide, so the caller has to set it before ShowDvdInfo. Erasing runs through a small
 * adapter that passes the shared erase code's view calls to this form.
 */
#include "Tunestack_discinfo.h"

#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QStyle>

#include "Lib_dvddevicescan.h"
#include "Lib_dvdinfo.h"

namespace tunestack {

namespace {

QLabel* NewLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The shared erase shown on Tunedisk's form.
class EraseOnForm : public DvdEraseView {
public:
    // Keeps a reference only, so the adapter must not outlive the form; BTN_EraseClick makes it on
    // the stack for one erase.
    explicit EraseOnForm(DiscOpsView& form) : form_(form) {}
    void SetStatusText(const std::string& text) override { form_.SetStatusText(text); }
    void SetOperationControlsEnabled(bool enabled) override { form_.SetOperationControlsEnabled(enabled); }
    void EnableEraseControls() override { form_.EnableEraseControls(); }
    void SetHourglass(bool on) override { form_.SetHourglass(on); }

private:
    DiscOpsView& form_;
};

}  // namespace

TForm_DiscInfo::TForm_DiscInfo(QWidget* mainForm) : ::TForm_DiscInfo(mainForm) {
    for (QWidget* w : std::initializer_list<QWidget*>{BTN_CloseSession, BTN_CloseDisc, CheckBox_Overburn,
                                                      Label_TotalSessions, Label_TotalTracks, Label_ErasableDisc})
        w->hide();
    Labels.Create(this, Label_FreeBlocks);
    // These four members are aliases of widgets owned through Labels, so they can be copied only
    // after Create has made them.
    Label_DiscType = Labels.Label_DiscType;
    Label_EmptyDisc = Labels.Label_EmptyDisc;
    Label_CSS = Labels.Label_CSS;
    Label_RegionCode = Labels.Label_RegionCode;
    Image_Source = NewLabel(this, "Image_Source");
    Image_Object = NewLabel(this, "Image_Object");
    Image_Source->setPixmap(style()->standardIcon(QStyle::SP_DriveDVDIcon).pixmap(32, 32));
    Image_Object->setPixmap(style()->standardIcon(QStyle::SP_DriveDVDIcon).pixmap(32, 32));
    // The labels' column beside the tree: the images first, the DVD lines before the free blocks.
    auto* top = qobject_cast<QBoxLayout*>(layout()->itemAt(0)->layout());
    auto* labels = top ? qobject_cast<QBoxLayout*>(top->itemAt(1)->layout()) : nullptr;
    // If the layout does not have the expected shape, the casts give null and the new widgets keep
    // their parent but get no place in the column.
    if (labels) {
        int at = 0;
        for (QLabel* l : {Image_Source, Image_Object, Label_DiscType, Label_EmptyDisc}) labels->insertWidget(at++, l);
        // The index is looked up after the four inserts above have shifted the column: with
        // Label_FreeBlocks at 6, Label_CSS goes to 7 and Label_RegionCode to 8.
        labels->insertWidget(labels->indexOf(Label_FreeBlocks) + 1, Label_CSS);
        labels->insertWidget(labels->indexOf(Label_CSS) + 1, Label_RegionCode);
    }
    setWindowTitle(QStringLiteral("Disc Information"));
}

void TForm_DiscInfo::ShowDvdInfo(const DvdDiscInfo& info, const std::string& caption) {
    ShowDiscInfoTree(info.tree, nullptr, nullptr, nullptr, nullptr, TreeView_Info);
    Labels.Fill(info);
    setWindowTitle(QString::fromStdString(caption));
    FormShow();
    exec();
}

void TForm_DiscInfo::FormShow() {
    // Centres the form on its parent: a parent at x 100, 800 wide, and a form 300 wide give 100 +
    // 500 / 2 = 350.
    if (QWidget* main = parentWidget())
        move(main->x() + (main->width() - width()) / 2, main->y() + (main->height() - height()) / 2);
    bool erase = false;
    const bool destination = DiscInfoSide == 2;
    // Erase is offered only on the destination side with a writer selected; a negative index means
    // none, and the drive is then not asked.
    if (destination && CurrentDvdWriter.index.load() >= 0)
        erase = DvdEraseOfferedFor(CurrentDvdWriter.adapter.load(), CurrentDvdWriter.target.load(),
                                   CurrentDvdWriter.lun.load());
    BTN_Erase->setVisible(erase);
    BTN_Erase->setEnabled(erase);
    Label_FreeBlocks->setVisible(destination);
    Image_Object->setVisible(destination);
    Image_Source->setVisible(!destination);
    BTN_Close->setEnabled(true);
}

void TForm_DiscInfo::BTN_EraseClick() {
    EraseOnForm view(*this);
    // Only the result 1 closes the form; after any other result it stays open.
    if (EraseDvdFromDiscInfo(CurrentDvdWriter.adapter.load(), CurrentDvdWriter.target.load(),
                             CurrentDvdWriter.lun.load(), view) == 1)
        accept();
}

}  // namespace tunestack
