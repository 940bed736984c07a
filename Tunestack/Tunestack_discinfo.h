// Tunestack_discinfo: Tunestack's disc information form: the DVD in the
// current DVD writer (the DVD lines and Erase Disc the DVD programs share,
// Lib_dvddiscinfo_qt, beside its data track) on Tunedisk's form. No close or
// overburn controls.
#pragma once

#include <string>

#include "Lib_dvddiscinfo_qt.h"
#include "Tunedisk_discinfo.h"

struct DvdDiscInfo;
class QLabel;

namespace tunestack {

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
    DvdDiscInfoLabels Labels;  // Label_FreeBlocks is the form's own

    void FormShow() override;
    void BTN_EraseClick() override;
    // Fills the labels and the tree and shows the form modally with the caption.
    void ShowDvdInfo(const DvdDiscInfo& info, const std::string& caption);
};

}  // namespace tunestack
