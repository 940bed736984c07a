// Unit wsettings: the output settings dialog. It edits a work copy of a job's
// video output (size, depth, dithering, codec settings) with a preview of the
// first frame of each source file scaled to the chosen size, and writes the
// copy back only on OK.
#pragma once

#include "Common.h"
#include "ImgBasic.h"
#include "ValueList.h"
#include "ctlPreview.h"

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QFrame;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;

namespace pelta {

class QTrackBar2;

class TfrmSet : public QDialog {
public:
    TfrmSet();
    ~TfrmSet() override;

    QFrame* panView;
    QSlider* barFrame;  // a QTrackBar2 once set up
    QLineEdit* edFrame;
    QLineEdit* edFilename;
    QGroupBox* boxFormat;
    QLineEdit* edName;
    QLineEdit* edCodec;
    QPushButton* btnCodec;
    QGroupBox* boxSize;
    QLineEdit* edResX;
    QLineEdit* edResY;
    QComboBox* lstBPP;
    QRadioButton* radDitherNone;
    QRadioButton* radDitherLite;
    QRadioButton* radDitherHeavy;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QPushButton* btnUndo;

    // Dialog state.
    std::unique_ptr<PeltaRec> work;
    std::unique_ptr<PeltaRec> backup;
    const std::vector<std::string>* names = nullptr;
    bool hasFiles = false;
    bool allowChanges = false;
    std::unique_ptr<VList> depths;
    bool updating = false;
    bool busy = false;
    Qimg frame;
    PreviewRec preview;
    int32_t lastLoaded = -1;
    int32_t framesLoaded = 0;  // loads of a first frame, for the record

    void InitControls();
    void WriteControls();
    void ReadControls();
    void DoneControls();
    void WriteBPP();
    void ReadBPP();
    void WriteDithering();
    void ReadDithering();
    void WriteCodecName();
    std::string GetFileName(int32_t index) const;
    void ShowCurPos(int32_t index);
    void LoadFirstFrame(const std::string& name, Qimg& image);
    void MakePreview();
    void EvFrameChanged();
    void FillCombo();

    void barFrameChange();
    void EvResChanged();
    void lstBPPChange();
    void EvChangeCodec();
    void EvUndoChanges();
};

// Runs the dialog on the job with the names of the source files; true on OK,
// which copies the work record into the job.
bool DlgSettings(PeltaRec& job, const std::vector<std::string>& names, const std::string& caption, bool allowChanges);

}  // namespace pelta
