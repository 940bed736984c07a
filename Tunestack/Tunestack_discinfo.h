// Tunestack_discinfo: Tunestack's disc information form: the DVD in the
// current DVD writer (medium, empty or not, free blocks, copy protection,
// region code, its data track) and Erase Disc for DVD-RAM, DVD-R, DVD-RW and
// DVD+RW, each erased its own way (EraseDvdDisc). No close or overburn controls.
#pragma once

#include <string>

#include "Tunedisk_discinfo.h"

struct DvdDiscInfo;
class QLabel;

namespace tunestack {

// Erase is offered for DVD-RAM, DVD-R, DVD-RW and DVD+RW that the drive calls erasable.
bool EraseOffered(int media, int erasable);

class TForm_DiscInfo : public ::TForm_DiscInfo {
    Q_OBJECT
public:
    explicit TForm_DiscInfo(QWidget* mainForm = nullptr);

    QLabel* Label_DiscType = nullptr;
    QLabel* Label_EmptyDisc = nullptr;
    QLabel* Label_CSS = nullptr;
    QLabel* Label_RegionCode = nullptr;
    QLabel* Image_Source = nullptr;
    QLabel* Image_Object = nullptr;

    void FormShow() override;
    void BTN_EraseClick() override;
    // Fills the labels and the tree and shows the form modally with the caption.
    void ShowDvdInfo(const DvdDiscInfo& info, const std::string& caption);
};

}  // namespace tunestack
