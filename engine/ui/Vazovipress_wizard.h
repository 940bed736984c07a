// Vazovipress_wizard: the window of the disc copy programs, a four-page wizard
// ("Read Me", "Select Drive", "Option", "Information") with Previous, Next and
// Start, the source and destination groups (a drive or an image file at each
// end), the copy options, the summary of what will be copied and the progress
// panel of the run. Vazovipress's TForm_Main is this window with its catalogue
// and its copy run; Sectorclone and Dupestack build on it the same way,
// overriding the hooks where their drives, images or runs differ.
//
// The window is the engine's source view (Lib_copysource), device-scan view
// (Lib_devicescan) and progress views (Lib_record, Lib_copyring,
// Lib_audiocopy) while it lives.
#pragma once

// The cache ring has a member named like a Qt keyword: the engine's headers
// are read without Qt's "slots" macro, whatever was included before.
#pragma push_macro("slots")
#undef slots
#include "Lib_audiocopy.h"
#include "Lib_copyring.h"
#include "Lib_copysource.h"
#include "Lib_devicescan.h"
#include "Lib_record.h"
#include "Lib_recstate.h"
#include "Lib_writemachine.h"
#include "Lib_writespeed.h"
#pragma pop_macro("slots")

#include <QMainWindow>

#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTimer;
class QTreeWidget;
class RecordJobView;
class TForm_Logo;
class TForm_SelectDevice;
class TForm_Wait;

// What differs between the programs built on the wizard.
struct CopyWizardBuild {
    const char* title;
    // Catalogue row of the image dialogs' filter ("cpm File (*.cpm)|*.cpm").
    int imageFilterMessage = 189;
    // The name the image header starts with ("CPM Image").
    const char* imageName = kCpmImageName;
    // Catalogue rows of the Read Me page, joined in order.
    int readMeFirst = 11, readMeLast = 24;
    // Without the Read Me page the wizard starts on "Select Drive" and Previous
    // stops there.
    bool readMePage = true;
    // The Option page's check boxes for a temporary image, DAO mode and
    // ignoring read errors; without them a drive-to-drive copy always goes
    // through the temporary folder (its controls shown and enabled).
    bool copyCheckBoxes = true;
    // The suffix a saved image name without one gets.
    const char* imageSuffix = ".cpm";
    // Catalogue row of the refusal to close while a job runs (" is still running !").
    int stillRunningMessage = 188;
    // The track gauge stands at the writer's track - 1 (the disc copies of
    // every track); without it each track after the first advances it by one
    // (a copy of checked tracks).
    bool trackGaugeAtTrack = true;
};

// The pass plan of the Option page.
enum : int { PASS_PLAN_TEST = 0, PASS_PLAN_TEST_RECORD = 1, PASS_PLAN_RECORD = 2 };

// The page changes of the wizard: pages 0 "Read Me" to 3 "Information"; with an
// image destination the "Option" page is skipped both ways.
int WizardTargetPage(int current, bool forward, bool imageDestination, int firstPage = 0);
// The "Use DAO Mode" choice by the destination's VendorType and the source's
// layout: classes 2 and 7 never; class 6 not when a data track follows an
// audio track or a data track lies on a disc of several sessions; the others always.
bool DaoAllowed(int vendorType, const DiscLayoutRecord& source);
// Keeps the characters of a typed text that the copies field takes (the digits).
std::string CopiesKeyFilter(const std::string& typed);

class TForm_CopyWizard : public QMainWindow,
                         public CopySourceView,
                         public DeviceScanView,
                         public RecordPassView,
                         public CopyRingView,
                         public AudioCopyView {
    Q_OBJECT
public:
    enum Page : int { PAGE_README = 0, PAGE_DRIVE = 1, PAGE_OPTION = 2, PAGE_INFORMATION = 3 };

    ~TForm_CopyWizard() override;

    // Buttons.
    QPushButton* BTN_About = nullptr;
    QPushButton* BTN_Exit = nullptr;
    QPushButton* BTN_Previous = nullptr;
    QPushButton* BTN_Next = nullptr;
    QPushButton* BTN_Start = nullptr;
    // Pages.
    QTabWidget* PageControl = nullptr;
    QWidget* Tab_ReadMe = nullptr;
    QWidget* Tab_Drive = nullptr;
    QWidget* Tab_Option = nullptr;
    QWidget* Tab_Information = nullptr;
    QPlainTextEdit* Memo_ReadMe = nullptr;
    // "Select Drive".
    QGroupBox* Group_Source_Drive = nullptr;
    QGroupBox* Group_Object_Drive = nullptr;
    QLabel* Image_Source = nullptr;
    QLabel* Image_Object = nullptr;
    QRadioButton* Radio_Source_Drive = nullptr;
    QRadioButton* Radio_Source_File = nullptr;
    QRadioButton* Radio_Object_Drive = nullptr;
    QRadioButton* Radio_Object_File = nullptr;
    QComboBox* Combo_Source = nullptr;
    QComboBox* Combo_Object = nullptr;
    QLabel* Label_Source_File = nullptr;
    QLabel* Label_Object_File = nullptr;
    QPushButton* BTN_Source_Eject = nullptr;
    QPushButton* BTN_Source_Load = nullptr;
    QPushButton* BTN_Source_DriveInfo = nullptr;
    QPushButton* BTN_Source_DiscInfo = nullptr;
    QPushButton* BTN_Source_Browse = nullptr;
    QPushButton* BTN_Object_Eject = nullptr;
    QPushButton* BTN_Object_Load = nullptr;
    QPushButton* BTN_Object_DriveInfo = nullptr;
    QPushButton* BTN_Object_DiscInfo = nullptr;
    QPushButton* BTN_Object_Browse = nullptr;
    QLabel* Label_VendorType = nullptr;  // hidden
    // "Option".
    QGroupBox* Group_Pass = nullptr;
    QRadioButton* Radio_Test = nullptr;
    QRadioButton* Radio_TestRecord = nullptr;
    QRadioButton* Radio_Record = nullptr;
    QLabel* Label_WriteSpeed = nullptr;
    QComboBox* Combo_WriteSpeed = nullptr;
    QComboBox* Combo_WriteSpeedID = nullptr;  // hidden: the KB/s of each entry
    QLabel* Label_Copies = nullptr;
    QSpinBox* Edit_Copies = nullptr;
    QCheckBox* CheckBox_TempFile = nullptr;
    QLabel* Label_TempFile = nullptr;
    QPushButton* BTN_Location = nullptr;
    QLabel* Label_FreeSpace = nullptr;
    QCheckBox* CheckBox_DAO = nullptr;
    QCheckBox* CheckBox_ErrorSkip = nullptr;
    // "Information".
    QTabWidget* PageControl_Information = nullptr;
    QWidget* TabSheet_Source = nullptr;
    QWidget* TabSheet_Object = nullptr;
    QWidget* TabSheet_Option = nullptr;
    QLabel* Label_Source_Name = nullptr;
    QLabel* Label_Source_Sessions = nullptr;
    QLabel* Label_Source_Tracks = nullptr;
    QTreeWidget* TreeView_Source = nullptr;
    QLabel* Label_Object_Name = nullptr;
    QLabel* Label_Object_Sessions = nullptr;
    QLabel* Label_Object_Tracks = nullptr;
    QLabel* Label_Object_Erasable = nullptr;
    QLabel* Label_Object_FreeBlocks = nullptr;
    QTreeWidget* TreeView_Object = nullptr;
    QLabel* Label_Option_Summary = nullptr;
    // The run's progress (Panel_CopyStatus).
    QWidget* Panel_CopyStatus = nullptr;
    QGroupBox* Group_Copies = nullptr;
    QGroupBox* Group_Track = nullptr;
    QGroupBox* Group_Progress = nullptr;
    QProgressBar* PercentBar_Disc = nullptr;
    QProgressBar* PercentBar_Track = nullptr;
    QProgressBar* PercentBar_Progress = nullptr;
    QProgressBar* PercentBar_Cache = nullptr;
    QLabel* Label_CurrReadSpeed = nullptr;
    QLabel* Label_CurrWriteSpeed = nullptr;
    QPushButton* BTN_Abort = nullptr;
    // StatusBar (5 panels) and StatusBar_Time (4 panels).
    QLabel* StatusBar[5] = {};
    QLabel* StatusBar_Time[4] = {};
    // Timers.
    QTimer* Timer_DeviceReady = nullptr;
    QTimer* Timer_ShowX = nullptr;
    // The run's progress, once a second while the reader and the writer work.
    QTimer* Timer_Read = nullptr;
    QTimer* Timer_Write_TAO = nullptr;
    QTimer* Timer_Write_SAO = nullptr;

    TForm_Logo* Form_Logo = nullptr;
    TForm_SelectDevice* Form_SelectDevice = nullptr;
    TForm_Wait* Form_Wait = nullptr;

    // Handlers.
    void FormCreate();
    void FormShow();
    void BTN_PreviousClick();
    void BTN_NextClick();
    void Radio_TestClick();
    void Radio_RecordClick();
    virtual void Combo_SourceChange(int index);
    virtual void Combo_ObjectChange(int index);
    virtual void Radio_Source_DriveClick();
    virtual void Radio_Object_DriveClick();
    void BTN_Source_BrowseClick();
    void BTN_Object_BrowseClick();
    virtual void BTN_Source_EjectClick();
    virtual void BTN_Object_EjectClick();
    virtual void BTN_Source_LoadClick();
    virtual void BTN_Object_LoadClick();
    virtual void BTN_Source_DriveInfoClick();
    virtual void BTN_Object_DriveInfoClick();
    void BTN_Source_DiscInfoClick();
    void BTN_Object_DiscInfoClick();
    void CheckBox_TempFileClick();
    void BTN_LocationClick();
    void BTN_AbortClick();
    void BTN_AboutClick();
    virtual void Timer_DeviceReadyTimer();
    virtual void Timer_ShowXTimer();
    // Read panel ("Rd:[n]" counted from the track's first source sector, then
    // "Rd:[End]"), the cache gauge until the writer starts; stops itself when
    // the track is read or the job ended.
    virtual void Timer_ReadTimer();
    // Write panel, elapsed and remaining time, the progress and cache gauges:
    // track at once counting from the track's start + 2, session at once the
    // gauge's own advance.
    virtual void Timer_Write_TAOTimer();
    virtual void Timer_Write_SAOTimer();
    virtual void BTN_StartClick() = 0;

    // The wizard: the checks of leaving page 1, the page's set-up, the buttons.
    // false when a check kept the current page. A program whose window has
    // fewer pages replaces the page rules.
    virtual bool UpdateWizardPage(int page);
    int CurrentPage() const { return page_; }
    // The page the wizard starts on and Previous stops at.
    int FirstPage() const { return build_.readMePage ? PAGE_README : PAGE_DRIVE; }
    // The source and destination ends (Part of the run's inputs).
    bool SourceIsImage() const;
    bool DestinationIsImage() const;
    int PassPlan() const;
    int Copies() const;
    bool CopyToDiskFirst() const;
    std::string TempFolder() const;
    // The destination's table entry (nullptr with none or an image destination).
    const DeviceEntry* DestinationEntry() const;
    // The write speed's KB/s sent to a recorder (ApplyWriteSpeed).
    void ApplyWriteSpeed(int adapter, int target, int lun) override;

    bool Busy() const { return busy_; }
    bool StartupComplete() const { return startupComplete_; }

    // Test seams: the ASPI loader (default LoadAspiLibrary), the file dialogs
    // (the chosen path, "" for Cancel), the folder dialog.
    static void SetAspiLoader(std::function<int()> loader);
    void SetOpenFileChooser(std::function<std::string()> chooser) { openChooser_ = std::move(chooser); }
    void SetSaveFileChooser(std::function<std::string()> chooser) { saveChooser_ = std::move(chooser); }
    void SetFolderChooser(std::function<std::string()> chooser) { folderChooser_ = std::move(chooser); }

    // CopySourceView.
    void AddSource(const std::string& line) override;
    void SelectSource(int index) override;
    void SetEnabled(SourceControl control, bool enabled) override;
    void SetVisible(SourceControl control, bool visible) override;
    void SetChecked(SourceControl checkBox, bool checked) override;
    bool DriveSourceChosen() const override;
    // DeviceScanView.
    void AddDestination(const std::string& line) override;
    void SelectDestination(int index) override;
    void SetVendorTypeText(const std::string& text) override;
    void SetEnabled(ScanControl control, bool enabled) override;
    void Hide(ScanControl control) override;
    bool IsChecked(ScanControl radio) const override;
    void Check(ScanControl radio) override;
    // RecordPassView.
    void SetPhaseMessage(int messageId) override;
    void SetPassMessage(int messageId) override;
    void SetReadWriteText(const std::string& text) override;
    void ClearRunTexts() override;
    void SetProgressRange(int minimum, int maximum, int position) override;
    void SetProgressVisible(bool visible) override;
    void SetCachePosition(int position) override;
    void SetCacheVisible(bool visible) override;
    std::string ChosenWriteSpeedText() override;
    void ShowWaitForm(int messageId) override;
    void CloseWaitForm() override;
    void SetReadTimer(bool enabled) override;
    void SetWriteTimer(bool sessionAtOnce, bool enabled) override;
    // CopyRingView.
    void TrackStarted(const std::string& blocksText, const std::string& trackText, int dataStart, int dataEnd,
                      bool advanceTrackGauge) override;
    void SetProgressPosition(int position) override;
    void HideProgressGauge() override;
    void WriterFailed() override;
    void ShowStartTime(const std::string& text) override;
    void WriterStarted(bool sessionAtOnce) override;
    void WriterTrack(int track) override;
    // AudioCopyView.
    void SetPhaseText(int panel, const std::string& text) override;
    void SetReadWriteText(int panel, const std::string& text) override;
    void ShowProgress(int minimum, int maximum) override;
    void SetProgress(int position) override;
    void HideProgress() override;

    // The recorders behind the destination bridge chosen in Form_SelectDevice
    // (the engine's SelectBridgeWriters); 1 when the job may go on.
    int SelectBridgeRecorders();
    // The same over the rows a DVD program's selection gives (its own device
    // table's bridge LUNs).
    int SelectBridgeRecorders(const std::function<int(RecordJobView&)>& select);
    // Form_SelectDevice as a job's report, its cancel button hidden: every
    // checked row "OK !" (2206), or "Failed !" (2207) when the job failed or
    // the queue marked the drive failed.
    void ShowBridgeResult(bool success);

    // The progress panel's gauges as the copy run drives them.
    void SetCopiesGauge(int done, int copies, bool visible);
    void SetTrackGauge(int done, int tracks, bool visible);
    void SetStatusPanel(int panel, const std::string& text);
    // The controls of a running job (pass radios, Previous, Exit, Start off;
    // Abort shown; the progress panel shown) and of the idle wizard.
    void SetJobRunning(bool running);

protected:
    TForm_CopyWizard(const CopyWizardBuild& build, QWidget* parent);

    // Hooks of the programs built on the wizard.
    // The cache ring (0 when allocated) and the device scan (1 when a drive was found).
    virtual int AllocateJobCache();
    virtual int ScanDrives();
    // The checks of leaving the drive page, in their order; false keeps the page.
    virtual bool CheckSourceOnLeave();
    virtual bool CheckDestinationOnLeave();
    // The write speeds of the destination recorder.
    virtual void FillWriteSpeeds();
    // The Information page.
    virtual void ShowCopySummary();
    // The Disc Info box of a side (1 source, 2 destination).
    virtual void ShowDiscInfo(int side);
    // The destination radios' state applied (the drive page shows it).
    virtual void ApplyObjectKind();
    // Recorders the scan found (none: the copy can only go into an image).
    virtual int RecorderCount() const;
    // Both ends are one drive.
    virtual bool SameDrive() const;
    // The Option page's rules of the program, after the wizard's own.
    virtual void PrepareOptionPage() {}

    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The busy flag of a job; closing is refused while it is set.
    void SetBusy(bool busy) { busy_ = busy; }
    const CopyWizardBuild& Build() const { return build_; }
    // The disc tree of one side into the given labels and tree; the
    // destination's open-session flag (1: its last session is incomplete).
    int ShowDiscLayout(int side, QLabel* sessions, QLabel* tracks, QLabel* erasable, QLabel* freeBlocks,
                        QTreeWidget* tree);
    void ShowTempFreeSpace();
    void SetHourglass(bool on);
    // Shows one page tab alone and makes it the current page.
    void ShowPage(int page);
    // The destination's index in DeviceTable (-1 none).
    int objectIndex_ = -1;
    // A pass's reader started and its write timer not yet stopped: a writer's
    // start arriving outside that (a late post) starts no timer.
    bool WritePassOpen() const { return writePassOpen_; }
    // Free blocks of the blank destination, read on leaving the drive page.
    int destinationFreeBlocks_ = 0;
    bool overburn_ = false;

private:
    void BuildControls();
    void ConnectHandlers();
    void WriteTick(bool sessionAtOnce);
    // The checks of leaving the drive page, the window answering meanwhile.
    bool LeaveDrivePage();
    void SelectObjectDrive(int index);
    std::string ChooseFile(bool save);

    CopyWizardBuild build_;
    int page_ = PAGE_README;
    bool busy_ = false;
    bool startupComplete_ = false;
    bool shownOnce_ = false;
    bool closed_ = false;
    bool writePassOpen_ = false;
    WriteSpeedList speeds_;
    std::function<std::string()> openChooser_, saveChooser_, folderChooser_;
    // The window as the write machine's progress view (its calls are posted here).
    std::unique_ptr<WriterProgressView> writerView_;
};
