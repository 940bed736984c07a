// Tunedisk_main: Tunedisk's main window TForm_Main and its life cycle: the
// windows of the program, the start-up that prepares the cache, the ASPI layer,
// the drive support library, the device table and an empty compilation, the
// shutdown that undoes it, the window-level handlers (Start, Make ISO Image,
// Record From ISO Image, Explorer, About, Exit, dropped files) and the
// compilation editor (moves, deletion, new folders, renaming, views, keys).
//
// The window holds no recording logic: it implements the views through which
// the engine's device scan, disc-presence poll, disc state, recording job and
// image writer reach the controls, and forwards each handler to them.
#pragma once

#include <QApplication>
#include <QMainWindow>
#include <QPixmap>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Lib_devicescan.h"
#include "Lib_disclayout.h"
#include "Lib_discpresence.h"
#include "Lib_getwnver.h"
#include "Lib_recordjob.h"
#include "QtAppSeams.h"
#include "Tunedisk_compilation.h"
#include "Tunedisk_imagefile.h"
#include "Tunedisk_jobwindows.h"
#include "Tunedisk_mainparts.h"

class QCheckBox;
class QComboBox;
class QAbstractItemView;
class QGroupBox;
class QLabel;
class QListView;
class QMenu;
class QPushButton;
class QRadioButton;
class QSplitter;
class QStatusBar;
class QAction;
class QTimer;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TForm_DiscInfo;
class TForm_M3UEditor;
class TForm_Play;
class TForm_Property_File;
class TForm_Property_Folder;
class TForm_Property_MultiFile;
class TForm_QueryReplace;
class TForm_Verify;
class TForm_Logo;
class TForm_Option;
class TForm_Progress;
class TForm_SelectDevice;
class TForm_Wait;
class RecordingTimers;
class WriterProgressDisplay;
class RecordPassDisplay;

// "Tallowin - Vandrel Vurizi (+DVD) - Tunedisk".
extern const char* const kTunediskTitle;

// The program's application: an exception that reaches the message loop is
// shown in a box (message 30106 and what it says) and ends every event loop with
// exit status 1.
class TunediskApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override;

private:
    void Fail(const char* what);
    bool failed_ = false;
};

// The program entry: system facts, the application and its seams, the windows,
// the message loop. Its result is the program's exit status.
int WinMain(int argc, char** argv);

// The entry of a program whose main window is `Form`: system facts, the
// application (named by the title) and its seams, the program's catalogue,
// the windows, the message loop. Its result is the program's exit status.
template <class Form>
int RunProgram(int argc, char** argv, const char* title, void (*initMessages)()) {
    GetWindowsVersion();
    TunediskApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(title));
    InstallQtAppSeams();
    initMessages();
    Form main;
    main.show();
    return app.exec();
}

// What differs between the programs built on this window: the compilation's
// profile, the title, and whether the disc is an MP3 disc (playlist editor,
// player and disc extras; MP3 files only) or a data disc (every file).
struct MainWindowBuild {
    const CompilationProfile* profile;
    const char* title;
    bool mp3Disc;
    // The program's own options and disc information forms (nullptr: Tunedisk's).
    TForm_Option* (*makeOption)(QWidget* parent) = nullptr;
    TForm_DiscInfo* (*makeDiscInfo)(QWidget* parent) = nullptr;
};

class TForm_Main : public QMainWindow,
                   public MainWindowDestination,
                   public DiscStateView,
                   public JobWindowsView<RecordJobView>,
                   public MakeImageWindow {
    Q_OBJECT
public:
    // Creates the program's windows in their order (the splash shows at once).
    explicit TForm_Main(QWidget* parent = nullptr);
    ~TForm_Main() override;

    // ToolBar_Main.
    QToolBar* ToolBar_Main = nullptr;
    QToolButton* BTN_Exit = nullptr;
    QToolButton* BTN_Start = nullptr;
    QToolButton* BTN_MakeISO = nullptr;
    QToolButton* BTN_FromISO = nullptr;
    QToolButton* BTN_About = nullptr;
    // Group_Object (the group itself and its drive controls: MainWindowDestination).
    QLabel* Image_Object = nullptr;
    // Group_Source.
    QGroupBox* Group_Source = nullptr;
    QWidget* Panel_Format = nullptr;
    QRadioButton* Radio_JOLIET = nullptr;
    QRadioButton* Radio_ISO9660 = nullptr;
    QCheckBox* CheckBox_UDF = nullptr;
    QWidget* Panel_Mode = nullptr;
    QRadioButton* Radio_Mode1 = nullptr;
    QRadioButton* Radio_Mode2 = nullptr;
    QWidget* Panel_Explorer = nullptr;
    QPushButton* BTN_Explorer = nullptr;
    QToolBar* ToolBar_Operation = nullptr;
    QToolButton* SpeedButton_New = nullptr;
    QToolButton* SpeedButton_FolderUp = nullptr;
    QToolButton* SpeedButton_Property = nullptr;
    QToolButton* SpeedButton_Delete = nullptr;
    QToolButton* SpeedButton_Sep = nullptr;
    QToolButton* SpeedButton_Cut = nullptr;
    QToolButton* SpeedButton_Copy = nullptr;
    QToolButton* SpeedButton_Paste = nullptr;
    QToolButton* SpeedButton_NewFolder = nullptr;
    QToolButton* SpeedButton_View = nullptr;
    QToolButton* SpeedButton_Session = nullptr;
    QToolButton* SpeedButton_Verify = nullptr;
    QToolButton* MediaPlayer_Play = nullptr;
    QMenu* PopupMenu_Session = nullptr;
    // PopupMenu_Operation and its items.
    QMenu* PopupMenu_Operation = nullptr;
    QAction* PopupMenu_Operation_NewFolder = nullptr;
    QAction* PopupMenu_Operation_Delete = nullptr;
    QAction* Menu_Sep = nullptr;
    QAction* PopupMenu_Operation_Cut = nullptr;
    QAction* PopupMenu_Operation_Copy = nullptr;
    QAction* PopupMenu_Operation_Paste = nullptr;
    QAction* PopupMenu_Operation_Rename = nullptr;
    QAction* PopupMenu_Operation_Property = nullptr;
    QAction* PopupMenu_Operation_SelectAll = nullptr;
    QAction* PopupMenu_Operation_ReverseSelect = nullptr;
    QMenu* PopupMenu_Operation_View = nullptr;
    QAction* ViewMenu_BigIcon = nullptr;
    QAction* ViewMenu_SmallIcon = nullptr;
    QAction* ViewMenu_List = nullptr;
    QAction* ViewMenu_Detail = nullptr;
    QLabel* Static_AllFolder = nullptr;
    QTreeWidget* TreeView_Folder = nullptr;
    QSplitter* Splitter = nullptr;
    QLabel* Static_FilePath = nullptr;
    QTreeWidget* ListView_File = nullptr;
    // The large-icon, small-icon and list styles of ListView_File: the same rows,
    // selection and current row, shown in its place.
    QListView* ListView_FileIcons = nullptr;
    QStatusBar* StatusBar_Selected = nullptr;
    // Timers.
    QTimer* Timer_ObjectReady = nullptr;
    QTimer* Timer_ISO = nullptr;

    // The other windows of the program.
    TForm_DiscInfo* Form_DiscInfo = nullptr;
    TForm_Progress* Form_Progress = nullptr;
    TForm_Option* Form_Option = nullptr;
    TForm_Logo* Form_Logo = nullptr;
    TForm_SelectDevice* Form_SelectDevice = nullptr;
    TForm_Wait* Form_Wait = nullptr;
    TForm_QueryReplace* Form_QueryReplace = nullptr;
    TForm_M3UEditor* Form_M3UEditor = nullptr;
    TForm_Play* Form_Play = nullptr;
    TForm_Verify* Form_Verify = nullptr;
    TForm_Property_File* Form_Property_File = nullptr;
    TForm_Property_Folder* Form_Property_Folder = nullptr;
    TForm_Property_MultiFile* Form_Property_MultiFile = nullptr;

    Compilation& GetCompilation() { return *compilation_; }

    // Events and handlers.
    void FormCreate();
    void FormShow();
    bool FormCloseQuery() override;
    void FormClose() override;
    void BTN_StartClick();
    void BTN_MakeISOClick();
    void BTN_FromISOClick();
    void BTN_ExplorerClick();
    void BTN_AboutClick();
    void BTN_ExitClick();
    virtual void Timer_ObjectReadyTimer();
    virtual void Radio_JOLIETClick();
    virtual void Radio_ISO9660Click();
    // A session of PopupMenu_Session (its first sector): re-loads it into a new compilation.
    void SelectSessionClick(int sessionStart);
    void TreeView_FolderChange();
    // While a folder's name is being edited the tree's selection stays.
    void TreeView_FolderChanging(bool& allowChange) const;
    // A file row drawn for the first time gets its icon: the disc for a file of an
    // earlier session, else the desktop's icon of its source (a plain file icon
    // without one). A row whose file is gone is left as it is.
    void ListView_FileGetImageIndex(QTreeWidgetItem* row);
    // The drag cursor of rows dragged from the view: one file, or several.
    QPixmap ListView_FileStartDrag() const;
    // Marks the selected folder (tree focused) or the selected rows (view
    // focused) as cut, after clearing the mark of every folder node.
    void SpeedButton_CutClick();
    // Whether a folder node or a row of the view carries the cut mark.
    static bool IsCut(const QTreeWidgetItem* item);
    // The toolbar's and the context menu's Property: a dialog for what the
    // file view has selected, else for the selected folder (toolbar) or the
    // node the menu was opened on (menu).
    void SpeedButton_PropertyClick();
    void PopupMenu_Operation_PropertyClick();
    void SpeedButton_VerifyClick();
    void MediaPlayer_PlayClick();
    void PlaySelectedFile();
    void ShowProperties(bool fromMenu);
    // Dropped files at a point of the window (client coordinates); the drop
    // message of the shell.
    void DropFiles(const std::vector<std::string>& paths, QPoint point);
    // Adds paths to a folder of the compilation as a drop onto it does.
    void AddDroppedPaths(const std::vector<std::string>& paths, CompilationFolder* target);
    // The hidden diagnostic switch: the right button with Shift, Alt and Ctrl.
    virtual void Image_ObjectMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers);

    // The compilation editor. Drags inside the window carry kEditorDragFormat
    // with "tree:<folder key>" or "view"; positions are in the viewport of the
    // control dragged over.
    static const char* const kEditorDragFormat;
    bool TreeView_FolderDragOver(const QString& origin, QPoint point) const;
    void TreeView_FolderDragDrop(const QString& origin, QPoint point);
    bool ListView_FileDragOver(const QString& origin, QPoint point) const;
    void ListView_FileDragDrop(const QString& origin, QPoint point);
    void ListView_FileDblClick(QTreeWidgetItem* row);
    void SpeedButton_NewClick();
    void SpeedButton_FolderUpClick();
    void SpeedButton_NewFolderClick();
    void SpeedButton_DeleteClick();
    void SpeedButton_ViewClick();
    void PopupMenu_OperationPopup();
    void PopupMenu_Operation_NewFolderClick();
    void PopupMenu_Operation_DeleteClick();
    void PopupMenu_Operation_RenameClick();
    void PopupMenu_Operation_SelectAllClick();
    void PopupMenu_Operation_ReverseSelectClick();
    // The view's styles, in the order the View button cycles them.
    enum class ViewStyle { BigIcon, SmallIcon, List, Detail };
    void SetViewStyle(ViewStyle style);
    ViewStyle GetViewStyle() const { return viewStyle_; }
    void CreateNewFolder(CompilationFolder* parent);
    void DeleteSelectedItems();
    // The text an edit of a row or of a folder's label leaves (the old one
    // when the new name is refused); the model follows.
    QString ListView_FileEdited(QTreeWidgetItem* row, const QString& text);
    QString TreeView_FolderEdited(QTreeWidgetItem* node, const QString& text);
    // The tree item of a folder, the view row of a name.
    QTreeWidgetItem* FolderItem(FolderKey key) const;
    QTreeWidgetItem* RowNamed(const QString& name) const;
    void HideJobWindows();
    void ShowJobWindows();

    // Window-level state.
    bool Busy() const { return busy_; }
    bool DropAccepted() const { return dropAccepted_; }
    bool StartupComplete() const { return startupComplete_; }

    // Test seams: how the ASPI layer is loaded (default LoadAspiLibrary); the
    // file dialogs (the chosen path, "" for Cancel); whether FormShow runs by
    // itself when the window is first shown (default yes).
    static void SetAspiLoader(std::function<int()> loader);
    void SetOpenFileChooser(std::function<std::string()> chooser) { openChooser_ = std::move(chooser); }
    void SetSaveFileChooser(std::function<std::string()> chooser) { saveChooser_ = std::move(chooser); }
    // The files and folders chosen when Explorer finds no file manager (empty: Cancel).
    void SetExplorerChooser(std::function<std::vector<std::string>()> chooser) {
        explorerChooser_ = std::move(chooser);
    }

    // DeviceScanView.
    void SetEnabled(ScanControl control, bool enabled) override;
    void Hide(ScanControl control) override;
    bool IsChecked(ScanControl radio) const override;
    void Check(ScanControl radio) override;
    // DiscPresenceView.
    void StopPollTimer() override;
    void StartPollTimer() override;
    void UpdateStatusBar() override;
    void SetBusyCursor(bool busy) override;
    bool CompilationHasFiles() const override;
    bool IsBusy() const override { return busy_; }
    bool SessionImported() const override;
    void ShowHints(bool show) override;
    void SetEnabled(PresenceControl control, bool enabled) override;
    void CheckTrackAtOnce() override;
    void ShowDiscInfo(const DiscInfoTree& tree, const std::string& caption) override;
    // DiscStateView.
    void SetDiscSpaceText(const std::string& text) override;
    void SetSessionButton(bool down, bool enabled) override;
    void ClearSessionMenu() override;
    void AddSessionMenuItem(const std::string& caption, int sessionStart) override;
    // RecordJobView.
    void SetStartEnabled(bool enabled) override;
    void SetPollTimer(bool running) override;
    void SetHourglass(bool on) override;
    void SetAcceptDrops(bool accept) override;
    bool Mode1Checked() const override;
    // MakeImageWindow.
    void SetObjectReadyTimer(bool running) override;
    int EditPlaylist(std::vector<std::string>& entries) override;
    std::string RunSaveDialog(const std::string& filter, const std::string& defaultSuffix) override;
    std::string TempFolderText() const override;
    void SetIsoTimer(bool enabled) override;

protected:
    // A program built on this window.
    TForm_Main(const MainWindowBuild& build, QWidget* parent);
    // Starts a new compilation and shows it with its root selected (the
    // program's NewCompilation).
    virtual void NewCompilation();
    // The program's start-up steps: the cache ring (0 when allocated) and the
    // device scan (1 when it ran).
    virtual int AllocateJobCache();
    virtual int ScanWriters();
    // The recording job behind Start and Record From ISO Image.
    virtual void RunRecording(RecordJobSource& source);
    // The destination group's handlers.
    virtual void BTN_Object_EjectClick();
    virtual void BTN_Object_LoadClick();
    virtual void BTN_Object_DriveInfoClick();
    virtual void BTN_Object_DiscInfoClick();
    virtual void Combo_ObjectChange(int index);
    ImageBuilder& Builder() { return *builder_; }
    const MainWindowBuild& Build() const { return build_; }
    // The program's own text in the application identifier of its discs.
    void SetApplicationId(const std::string& id) {
        ImageBuildSettings settings = builder_->Settings();
        settings.applicationId = id;
        builder_->SetSettings(settings);
    }

    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class BusyGuard;
    // One selected row of the view, as it was when taken.
    struct RowRef {
        bool folder = false;
        FolderKey key = 0;  // a folder row's folder, a file row's folder
        std::string name;
    };
    std::vector<RowRef> SelectedRows() const;
    CompilationFolder* FolderUnder(QPoint point) const;
    void MoveRowsInto(CompilationFolder* target);
    void SelectFolder(FolderKey key);
    bool EditorKeyPress(QObject* watched, int key, Qt::KeyboardModifiers modifiers);
    bool EditorDrag(QObject* watched, QEvent* event);
    // The control that shows the folder view in the current style, its viewport,
    // the row at a point of that viewport, and whether it has the focus.
    QAbstractItemView* FileView() const;
    QWidget* FileViewport() const;
    QTreeWidgetItem* RowAt(QPoint point) const;
    bool FileViewHasFocus() const;
    void EditRow(QTreeWidgetItem* row);
    static void SetCut(QTreeWidgetItem* item, bool cut);
    bool TreeHasFocus() const;
    bool AskDelete(const std::string& text);
    void DeleteRows(const std::vector<RowRef>& rows);
    void DeleteFolder(FolderKey key);
    void BuildControls();
    QWidget* ControlOf(ScanControl control) const;
    QWidget* ControlOf(PresenceControl control) const;
    void RefreshFolderTree();
    void ShowFolderContents();
    CompilationFolder* SelectedFolder() const;
    void RunJob(RecordJobSource& source);

    MainWindowBuild build_;
    std::unique_ptr<Compilation> compilation_;
    std::unique_ptr<ImageBuilder> builder_;
    std::unique_ptr<ImageFileWriter> imageWriter_;
    RecordingTimers* timers_ = nullptr;
    std::unique_ptr<WriterProgressDisplay> writerDisplay_;
    std::unique_ptr<RecordPassDisplay> passDisplay_;
    std::function<std::string()> openChooser_;
    std::function<std::string()> saveChooser_;
    std::function<std::vector<std::string>()> explorerChooser_;
    QString imagePath_;
    FolderKey selectedKey_ = 0;
    FolderKey popupKey_ = 0;
    QObject* focusedPane_ = nullptr;  // TreeView_Folder or ListView_File, whichever had the focus last
    ViewStyle viewStyle_ = ViewStyle::Detail;
    QWidget* fileViews_ = nullptr;   // holds ListView_File and ListView_FileIcons, one shown
    std::set<FolderKey> cutFolders_;  // folders with the cut mark (kept while the tree is rebuilt)

    bool busy_ = false;
    bool dropAccepted_ = false;
    bool startupComplete_ = false;
    bool closing_ = false;
    bool shownOnce_ = false;
};
