// Tunedisk_option: the recording options form every recording job shows before
// it starts (how to record, in which mode, whether a track-at-once job closes
// the session or the disc, at which speed, where temporary files go, how many
// copies), and the recorder's write-speed list it keeps.
//
// The rules the form follows are plain functions, so that they can be used and
// tested without a window; the form applies them to its controls.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>

#include "Lib_recordjob.h"  // OptionChoices
#include "Lib_writespeed.h"

class QComboBox;
class QEvent;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QCheckBox;
class QSpinBox;

enum class PassChoice { Test, TestRecord, Record };
enum class ModeChoice { TrackAtOnce, SessionAtOnce, DiscAtOnce };

// The copy count counts only for Record directly.
bool CopiesEnabledFor(PassChoice pass);
// The close boxes belong to track at once.
bool CloseBoxesEnabledFor(ModeChoice mode);
// Start asks before a track-at-once job that closes neither session nor disc.
bool StartNeedsCloseQuestion(ModeChoice mode, bool closeSession, bool closeDisc);
// The copy count takes the digits 0 to 9 as typed characters; other printable
// characters are discarded (editing keys such as Backspace are not characters).
bool CopiesCharacterAccepted(char32_t character);

OptionChoices ChoicesOf(PassChoice pass, ModeChoice mode, int copies, bool closeSession, bool closeDisc);

// Controls of this form that the device scan and the disc-presence poll change.
enum class ScanControl;
enum class PresenceControl;

class TForm_Option : public QDialog {
    Q_OBJECT
public:
    explicit TForm_Option(QWidget* parent = nullptr);
    ~TForm_Option() override;

    QRadioButton* Radio_Test = nullptr;
    QRadioButton* Radio_TestRecord = nullptr;
    QRadioButton* Radio_Record = nullptr;
    QCheckBox* CheckBox_CloseSession = nullptr;
    QCheckBox* CheckBox_CloseDisc = nullptr;
    QRadioButton* Radio_TAO = nullptr;
    QRadioButton* Radio_SAO = nullptr;
    QRadioButton* Radio_DAO = nullptr;
    QLabel* Label_WriteSpeed = nullptr;
    QComboBox* Combo_WriteSpeed = nullptr;
    QComboBox* Combo_WriteSpeedID = nullptr;  // hidden: KB/s of each entry
    QLabel* Label_TempFile = nullptr;
    QLabel* Label_FreeSpace = nullptr;
    QPushButton* BTN_Location = nullptr;
    QLabel* Label_Copies = nullptr;
    QSpinBox* Edit_Copies = nullptr;
    QPushButton* BTN_Start = nullptr;
    QPushButton* BTN_Cancel = nullptr;

    void FormCreate();
    void ShowTempFreeSpace();
    void BTN_LocationClick();
    void Radio_TestClick();
    void Radio_RecordClick();
    void Radio_TAOClick();
    void CheckBox_CloseSessionClick();
    void CheckBox_CloseDiscClick();
    void BTN_StartClick();
    virtual void Combo_WriteSpeedChange(int index);

    // Refills the speed lists from the current writer (empty without one).
    virtual void FillWriteSpeeds();
    // Sends the selected speed to the recorder at this address (nothing when no
    // entry is selected).
    virtual void ApplyWriteSpeed(int adapter, int target, int lun);

    PassChoice Pass() const;
    ModeChoice Mode() const;
    OptionChoices Choices() const;
    // The temporary folder as the label shows it (ends with "/").
    std::string TempFolderText() const;

    // The radio button the device scan or the disc-presence poll names, nullptr
    // for a control that is not on this form.
    QRadioButton* RadioOf(ScanControl control) const;
    QRadioButton* RadioOf(PresenceControl control) const;

    // Test seam: the folder browser (default BrowseForFolder).
    void SetFolderBrowser(std::function<int(QWidget*, const std::string&, std::string&)> browser);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void ShowSpeeds(const WriteSpeedList& list);

    QGroupBox* groupPass_ = nullptr;
    QGroupBox* groupMode_ = nullptr;

private:
    std::function<int(QWidget*, const std::string&, std::string&)> browser_;
};
