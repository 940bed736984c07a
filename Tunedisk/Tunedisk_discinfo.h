// Tunedisk_discinfo: the disc information form behind the main window's "Disc
// Info" button: the disc in the recorder as a tree, with the labels beside it,
// the disc operations (Close Session, Close Disc, Erase Disc, Tunedisk_discops)
// and the switch that allows overburning, which Start reads.
#pragma once

#include <QDialog>
#include <string>

#include "Tunedisk_discops.h"

struct DiscInfoTree;
class QCheckBox;
class QLabel;
class QPushButton;
class QStatusBar;
class QTreeWidget;

class TForm_DiscInfo : public QDialog, public DiscOpsView {
    Q_OBJECT
public:
    explicit TForm_DiscInfo(QWidget* mainForm = nullptr);

    QTreeWidget* TreeView_Info = nullptr;
    QLabel* Label_TotalSessions = nullptr;
    QLabel* Label_TotalTracks = nullptr;
    QLabel* Label_ErasableDisc = nullptr;
    QLabel* Label_FreeBlocks = nullptr;
    QPushButton* BTN_CloseSession = nullptr;
    QPushButton* BTN_CloseDisc = nullptr;
    QPushButton* BTN_Erase = nullptr;
    QCheckBox* CheckBox_Overburn = nullptr;  // kept for the whole run, unchecked at start
    QPushButton* BTN_Close = nullptr;
    QStatusBar* StatusBar_DiscInfo = nullptr;

    // 2: the destination recorder (Tunedisk's only side).
    int DiscInfoSide = 2;

    void FormCreate();
    virtual void FormShow();
    void BTN_CloseSessionClick();
    void BTN_CloseDiscClick();
    virtual void BTN_EraseClick();
    void CheckBox_OverburnClick();
    // Fills the tree and labels and shows the form modally with the caption.
    void ShowTree(const DiscInfoTree& tree, const std::string& caption);

    // DiscOpsView.
    void SetStatusText(const std::string& text) override;
    void SetOperationControlsEnabled(bool enabled) override;
    void EnableEraseControls() override;
    void SetHourglass(bool on) override;

protected:
    void reject() override;  // Escape: only while BTN_Close is enabled

private:
    bool incompleteSession_ = false;
};
