// Tunedisk_discinfo: the disc information form behind the main window's "Disc
// Info" button: the disc in the recorder as a tree, with the labels beside it,
// and the switch that allows overburning, which Start reads. Its disc
// operations (Close Session, Close Disc, Erase Disc) are not built yet: their
// buttons are shown disabled.
#pragma once

#include <QDialog>
#include <string>

struct DiscInfoTree;
class QCheckBox;
class QLabel;
class QPushButton;
class QTreeWidget;

class TForm_DiscInfo : public QDialog {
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

    void FormCreate();
    // Fills the tree and labels and shows the form modally with the caption.
    void ShowTree(const DiscInfoTree& tree, const std::string& caption);
};
