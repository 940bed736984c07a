// Lib_dvddiscinfo_qt: what the DVD programs' disc information boxes share: the
// DVD lines beside the information tree (type, empty or not, free blocks,
// copy protection, region code) and Erase Disc, offered for DVD-RAM, DVD-R,
// DVD-RW and DVD+RW that the drive calls erasable and run the medium's own way
// (EraseDvdMedium). TForm_DvdDiscInfo is the whole box for a program that has
// no disc information form of its own.
#pragma once

#include <QDialog>
#include <string>

#include "Lib_discerase.h"

struct DvdDiscInfo;
class QLabel;
class QPushButton;
class QStatusBar;
class QTreeWidget;
class QWidget;

// Erase is offered for DVD-RAM, DVD-R, DVD-RW and DVD+RW that the drive calls erasable.
bool DvdEraseOffered(int media, int erasable);
// DvdEraseOffered for the disc in the drive at the address.
bool DvdEraseOfferedFor(int adapter, int target, int lun);

// What an erase shows on the box it was started from.
using DvdEraseView = DiscEraseView;

// Erase Disc after asking (1013; 1015 when the disc is not erasable): the disc
// locked and erased by its medium's function (EraseDiscAsked with
// EraseDvdMedium). 1 when every command succeeded (1014, the disc ejected, the
// box closes); 0 when nothing was done, or when the erase failed (the drive's
// refusal and the failure line shown, the disc left in, the box open).
int EraseDvdFromDiscInfo(int adapter, int target, int lun, DvdEraseView& view);

// The DVD lines of a disc information box, made as named plain-text labels.
struct DvdDiscInfoLabels {
    QLabel* Label_DiscType = nullptr;
    QLabel* Label_EmptyDisc = nullptr;
    QLabel* Label_FreeBlocks = nullptr;
    QLabel* Label_CSS = nullptr;
    QLabel* Label_RegionCode = nullptr;

    // The labels as children of parent; a free-blocks label the box has already is used as it is.
    void Create(QWidget* parent, QLabel* freeBlocks = nullptr);
    void Fill(const DvdDiscInfo& info) const;
};

// The disc information box of a DVD program: the labels above the tree, then
// Erase Disc (1002, shown when offered) and Close (1003), and the status bar.
class TForm_DvdDiscInfo : public QDialog, public DvdEraseView {
    Q_OBJECT
public:
    explicit TForm_DvdDiscInfo(QWidget* mainForm = nullptr);

    DvdDiscInfoLabels Labels;
    QTreeWidget* TreeView_Info = nullptr;
    QPushButton* BTN_Erase = nullptr;
    QPushButton* BTN_Close = nullptr;
    QStatusBar* StatusBar_DiscInfo = nullptr;

    // Fills the box from the drive's disc and shows it modally with the
    // caption; eraseOffered shows the Erase button (the destination's box).
    void ShowDvdInfo(int adapter, int target, int lun, const DvdDiscInfo& info, const std::string& caption,
                     bool eraseOffered);
    void BTN_EraseClick();

    // DvdEraseView.
    void SetStatusText(const std::string& text) override;
    void SetOperationControlsEnabled(bool enabled) override;
    void EnableEraseControls() override;
    void SetHourglass(bool on) override;

protected:
    void reject() override;  // Escape: only while BTN_Close is enabled

private:
    int adapter_ = 0, target_ = 0, lun_ = 0;
};
