// Unit wDlgAVI: the AVI codec dialog: the choice among the video compressors,
// their quality, key-frame interval and data rate, and the seven author texts
// of the file's information list. Changes that the setters, "System
// Defaults..." and a compressor's own configuration make to the codec table
// stay even on Cancel; the current codec and the author texts change only on OK.
#pragma once

#include "FF_AVI.h"
#include "wFormDialog.h"

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QScrollBar;
class QTabWidget;

namespace pelta {

constexpr int kAviAuthorTexts = 7;

// One run of the dialog.
struct DlgAviRec {
    const AviCodecRec* table = nullptr;
    int32_t count = 0;
    AviCodecRec current;
    std::vector<int32_t> rowMap;  // table index of each row of the codec list
    int32_t width = 0, height = 0, bpp = 0;
    std::string texts[kAviAuthorTexts];  // IART, ICMT, ICOP, IENG, INAM, IPRD, ISBJ
};

class TfrmDlgAVI : public TFormDialog {
public:
    TfrmDlgAVI();
    QTabWidget* PageControl1;
    QWidget* TabSheet1;
    QWidget* TabSheet2;
    QComboBox* lstWhat;
    QListWidget* lstCodecs;
    QGroupBox* boxCodecInfo;
    QLabel* labFCC;
    QLabel* labEncode;
    QLabel* labInRes;
    QLabel* labOutRes;
    QLabel* labQualTitle;
    QLabel* labQuality;
    QScrollBar* barQuality;
    QCheckBox* chkKFM;
    QLineEdit* edKFM;
    QLabel* labKFM;
    QCheckBox* chkDataRate;
    QLineEdit* edDataRate;
    QLabel* labDataRate;
    QPushButton* btnConfig;
    QPushButton* btnAbout;
    QPushButton* Button1;
    QLineEdit* edAuthor[kAviAuthorTexts];
    QPushButton* btnOK;
    QPushButton* btnCancel;

    DlgAviRec* data = nullptr;
    bool ready = false;

    void FormActivate();
    void InitControls();
    void ReadControls();
    void FillCodecList();
    void WriteQuality();
    void WriteKeyFrames();
    void WriteDataRate();
    void WriteAuthor();
    void WriteCodecInfo(const AviCodecRec& codec);
    void SelectCodec(bool takeOver);
    // Table index of the FOURCC, compared as text without regard to case; 0 when absent.
    int32_t TableIndexOf(uint32_t fourcc) const;

    void lstWhatChange();
    void lstCodecsClick();
    void barQualityChange();
    void chkKFMClick();
    void chkDataRateClick();
    void btnConfigClick();
    void btnAboutClick();
    void Button1Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool activated_ = false;
};

// True on OK, which makes the chosen codec current and writes the texts back.
bool DlgAVI(int32_t width, int32_t height, int32_t bpp, std::string (&texts)[kAviAuthorTexts]);
// Makes AviSelectVC show the dialog; its owner argument, when given, is the
// seven author texts (std::string[7]) (done when the library is loaded).
void DlgAVIInstall();

}  // namespace pelta
