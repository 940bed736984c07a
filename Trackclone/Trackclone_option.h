// Trackclone_option: TForm_Option, the options form Start shows: how to
// record (test, test then record, record), track at once with the closing of
// the session or disc, or a session at once, the write speed, and whether the
// source disc goes into a temporary image first and where. The pass, speed and
// temporary-file controls are the copy wizard's own, moved into this form, so
// that the wizard's handlers and speed list serve it unchanged.
#pragma once

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QPushButton;
class QRadioButton;
class TForm_CopyWizard;

namespace trackclone {

class TForm_Option : public QDialog {
    Q_OBJECT
public:
    explicit TForm_Option(TForm_CopyWizard& wizard);

    QGroupBox* Group_Mode = nullptr;
    QRadioButton* Radio_TAO = nullptr;
    QRadioButton* Radio_SAO = nullptr;
    QRadioButton* Radio_DAO = nullptr;
    QCheckBox* CheckBox_CloseSession = nullptr;
    QCheckBox* CheckBox_CloseDisc = nullptr;
    QPushButton* BTN_Start = nullptr;
    QPushButton* BTN_Cancel = nullptr;

    void FormCreate();
    // The close boxes belong to track at once.
    void Radio_TAOClick();
    // Track at once with neither close box asks message 200 first; No keeps the form.
    void BTN_StartClick();
    // Track at once only, with Session and Disc at once off (a recorder of
    // class 2 or 7, or a disc that takes no further track), or all three.
    void ForceTrackAtOnce(bool forced);
};

}  // namespace trackclone
