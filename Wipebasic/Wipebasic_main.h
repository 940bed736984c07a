// Wipebasic_main: the erasers' one window TForm_Main: the recorder, the erase
// mode, Erase Disc and the progress group, with the start-up that loads the
// ASPI layer and the support library and scans for recorders, the drive-ready
// poll, the progress refresh and the close. Wipebasic runs it with the CD-RW
// scan and erase; Wipestack builds it with its own (wipestack::TForm_Main).
// The window holds no erase logic: the flow (Wipebasic_erase) reaches it
// through EraseView.
#pragma once

#include <QMainWindow>
#include <functional>
#include <string>

#include "Lib_devicescan.h"
#include "Wipebasic_erase.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTimer;
class TForm_Logo;

namespace wipebasic {

// "Tallowin - Vandrel Vurizi (+DVD) - Wipebasic".
extern const char* const kWipebasicTitle;

// What differs between the erasers built on this window.
struct WipeBuild {
    const char* title;
    // Group_Object's caption; nullptr: message 302, then 30016 "CD-RW".
    const char* groupCaption;
};

class TForm_Main : public QMainWindow, public EraseView, public DeviceScanView {
    Q_OBJECT
public:
    explicit TForm_Main(QWidget* parent = nullptr);
    ~TForm_Main() override;

    QGroupBox* Group_Object = nullptr;
    QLabel* Image_Object = nullptr;
    QComboBox* Combo_Object = nullptr;
    QPushButton* BTN_Object_Eject = nullptr;
    QPushButton* BTN_Object_Load = nullptr;
    QPushButton* BTN_Object_DriveInfo = nullptr;
    QGroupBox* Group_Option = nullptr;
    QRadioButton* Radio_QuickErase = nullptr;
    QLabel* Label_QuickMode = nullptr;
    QRadioButton* Radio_FullErase = nullptr;
    QLabel* Label_CompleteMode = nullptr;
    QPushButton* BTN_EraseDisc = nullptr;
    QPushButton* BTN_About = nullptr;
    QPushButton* BTN_Exit = nullptr;
    QGroupBox* Group_Progress = nullptr;
    QProgressBar* Progress_Erase = nullptr;
    QLabel* Label_Elapse = nullptr;
    QStatusBar* StatusBar = nullptr;
    QTimer* Timer_ObjectReady = nullptr;
    QTimer* Timer_Erase = nullptr;
    TForm_Logo* Form_Logo = nullptr;

    // Handlers.
    void FormCreate();
    void FormShow();
    bool FormCloseQuery();
    void FormClose();
    void Combo_ObjectChange(int index);
    void Timer_ObjectReadyTimer();
    void Timer_EraseTimer();
    void BTN_EraseDiscClick();
    void BTN_Object_EjectClick();
    void BTN_Object_LoadClick();
    void BTN_Object_DriveInfoClick();
    void BTN_AboutClick();
    void BTN_ExitClick();
    void Image_ObjectMouseDown() {}

    bool StartupComplete() const { return startupComplete_; }
    bool EraseRunning() const { return eraseRunning_; }
    EraseMode SelectedMode() const;
    const EraseDrive& CurrentDrive() const { return drive_; }
    int CurrentIndex() const { return index_; }
    // The erase result of the last Erase Disc (true: erased).
    bool LastEraseResult() const { return lastResult_; }

    // Test seam: how the ASPI layer is loaded (default LoadAspiLibrary).
    static void SetAspiLoader(std::function<int()> loader);

    // EraseView.
    void SetHourglass(bool on) override;
    void SetReadyPoll(bool running) override;
    void SetEraseTimer(bool running) override;
    void ShowProgress(const EraseProgress& progress) override;
    void SetStatusText(const std::string& text) override;
    void ShowProgressGroup(bool shown) override;
    void SetControlsEnabled(bool enabled) override;
    void SetEraseRunning(bool running) override { eraseRunning_ = running; }
    EraseProgress& Progress() override { return progress_; }

    // DeviceScanView (the DVD scan fills the list through it).
    void AddDestination(const std::string& line) override;
    void SelectDestination(int index) override;
    void SetVendorTypeText(const std::string&) override {}
    void SetEnabled(ScanControl control, bool enabled) override;
    void Hide(ScanControl) override {}
    bool IsChecked(ScanControl) const override { return false; }
    void Check(ScanControl) override {}

protected:
    TForm_Main(const WipeBuild& build, QWidget* parent);
    // The program's scan: true when at least one recorder entered the table
    // (the first has been made current).
    virtual bool ScanRecorders(int adapterCount);
    // Makes table entry `index` the current recorder (SelectCdEraseDrive).
    virtual void SelectRecorder(int index);
    // The Drive Info box's text of the current recorder.
    virtual std::string DriveInfoText();
    // The program's erase flow; true when the disc was erased.
    virtual bool RunErase(EraseMode mode);
    // The current recorder: its address and its table index.
    void SetCurrentDrive(const EraseDrive& drive, int index);
    // Combo_Object, BTN_Object_Eject and BTN_Object_Load.
    void SetDriveControlsEnabled(bool enabled);

    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();

    WipeBuild build_;
    EraseDrive drive_;
    int index_ = -1;
    EraseProgress progress_;
    bool startupComplete_ = false;
    bool eraseRunning_ = false;
    bool lastResult_ = false;
    bool shownOnce_ = false;
    bool closed_ = false;
};

// The program entry: system facts, the application and its seams, the
// catalogue, the window, the message loop.
int WinMain(int argc, char** argv);

}  // namespace wipebasic
