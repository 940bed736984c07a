/*
 * Drives a four-page wizard that copies a CD from a drive or an image file to a recorder or an
 * image file. The constructor builds and wires the widgets and registers the window as the view of
 * several engine parts, which then report into its gauges, lists and status rows. After the first
 * show, FormShow allocates the cache, loads the libraries and scans the drives, and closes the
 * window if one of these steps fails. UpdateWizardPage carries each page change; leaving the drive
 * page forward fills the shared CopySource and, for a recorder, the speed list that later pages
 * rely on. closeEvent undoes the startup work once, and refuses while a job is busy.
 */
#include "Vazovipress_wizard.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdarg>
#include <cstdio>
#include <filesystem>

#include "AppSeams.h"
#include "Lib_aspi.h"
#include "Lib_aspi_brimlet.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_autorun.h"
#include "Lib_copyrun.h"
#include "Lib_cpmimage.h"
#include "Lib_discpresence_info.h"
#include "Lib_font.h"
#include "Lib_formconfig.h"
#include "Lib_global.h"
#include "Lib_recordjob.h"
#include "Lib_showx.h"
#include "Lib_vandrel_dll.h"
#include "Lib_writemachine.h"
#include "Lib_writetable.h"
#include "Paths.h"
#include "Stringtable.h"
#include "TimeSeam.h"
#include "Vazovipress_logo.h"
#include "Vazovipress_selectdevice.h"
#include "Vazovipress_wait.h"

namespace {

constexpr int kDeviceReadyMs = 1000;
constexpr int kShowXMs = 1000;
// closeEvent waits this long between stopping the timers and freeing the libraries.
constexpr uint32_t kCloseSettleMs = 500;
// FormShow waits this long after a successful drive scan, before it sets startupComplete_ and
// starts the speed display.
constexpr uint32_t kStartupSettleMs = 1000;
// Upper limit of Edit_Copies; the spin box itself holds the value within 1 to 999.
constexpr int kMaxCopies = 999;

// The loader sits in a function-local static, so it exists from the first use on and is shared by
// the whole process. Returning a reference lets SetAspiLoader replace it in place, while FormShow
// calls whatever is stored at that moment.
std::function<int()>& AspiLoader() {
    static std::function<int()> loader = [] { return LoadAspiLibrary(); };
    return loader;
}

QString Text(int id) { return QString::fromStdString(GetMessageText(id)); }

// "cpm File (*.cpm)|*.cpm" as a Qt name filter.
QString NameFilter(const std::string& filter) {
    // Cuts at the first bar, because Qt takes the patterns from the parentheses: the text above
    // becomes "cpm File (*.cpm)". A message without a bar is used whole.
    const size_t bar = filter.find('|');
    return QString::fromStdString(bar == std::string::npos ? filter : filter.substr(0, bar));
}

// Returns the button the user pressed, so it serves both notices and questions. The leaving checks
// use it as "return Box(...), false", where the comma operator shows the message and then yields
// false.
int Box(int id, int captionId, unsigned flags) {
    return MessageBoxToFront(GetMessageText(id), GetMessageText(captionId), flags);
}

QPushButton* NewButton(QWidget* parent, const char* name) {
    auto* b = new QPushButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

// Plain text is forced because these labels show file names and drive texts; Qt's automatic format
// could take characters such as "<" in them for markup.
QLabel* NewLabel(QWidget* parent, const char* name) {
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setTextFormat(Qt::PlainText);
    return l;
}

// The tree of a layout read from an image header.
DiscInfoTree LayoutTree(const DiscLayoutRecord& record) {
    // Builds the same DiscInfoTree that a drive query yields, so image headers and real discs go
    // through one display function. It works from the record alone and touches no drive.
    DiscInfoTree tree;
    tree.layout = record;
    const int sessions = LayoutSessionCount(record);
    tree.sessionsLabel = GetMessageText(1021) + std::to_string(sessions);
    tree.tracksLabel = GetMessageText(1022) + std::to_string(LayoutTrackCount(record));
    // Without sessions the track label stays empty and the tree gets no roots. The caller still
    // receives the record and a session label that says so.
    if (sessions == 0) {
        tree.sessionsLabel = GetMessageText(115) + GetMessageText(104);
        tree.tracksLabel.clear();
        return tree;
    }
    DiscInfoNode root{GetMessageText(105), {}};
    for (int s = 0; s < sessions; ++s) {
        int first = 0, last = 0;
        // A session whose track range cannot be determined is left out of the tree, though the
        // session count in the label still includes it.
        if (!LayoutSessionTracks(record, s, &first, &last)) continue;
        DiscInfoNode session{FormatMessageText(106, "Session %02d : Track %02d - %02d  Lead Out : %06ld", s + 1, first,
                                               last, long(record.sessionLeadOut[s])),
                             {}};
        for (int t = first; t <= last; ++t) {
            // Tracks are numbered from 1 but stored from 0, hence t - 1. Modes 0, 1 and 2 take
            // texts 111, 112 and 113, and any other value takes 114. DaoAllowed reads the same
            // field and counts mode 0 as audio.
            const int mode = record.trackMode[t - 1];
            const int modeText = mode == 0 ? 111 : mode == 1 ? 112 : mode == 2 ? 113 : 114;
            // trackLastReadable is the last block that belongs to the track, so the length needs
            // the + 1: a track from block 0 to block 299 is 300 blocks long.
            session.children.push_back(
                {FormatMessageText(110, "Track %02d : Start = %06ld  Length = %06ld  ", t, long(record.trackStart[t - 1]),
                                   long(record.trackLastReadable[t - 1] - record.trackStart[t - 1] + 1)) +
                     GetMessageText(modeText),
                 {}});
        }
        root.children.push_back(std::move(session));
    }
    tree.roots.push_back(std::move(root));
    // The root pushed on the line above is the first entry of the list, so its position is 0.
    tree.sessionsRoot = 0;
    return tree;
}

// The image header of a file, read without any check; zero when unreadable.
DiscLayoutRecord ImageHeaderOf(const std::string& path) {
    // The record starts zeroed, so a file that cannot be opened gives the same result as one that
    // is too short.
    DiscLayoutRecord record{};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return record;
    // A short or failed read may already have filled part of the record. It is reset so that a
    // half-read header is not shown as a disc layout.
    if (::read(fd, &record, sizeof record) != ssize_t(sizeof record)) record = DiscLayoutRecord{};
    ::close(fd);
    return record;
}

// The bridge selection of the engine (SelectBridgeWriters) over the selection
// form; the job's other views are the window itself.
class BridgeRowsView : public RecordJobView {
public:
    // Holds a reference and owns nothing, so the form must outlive the view. SelectBridgeRecorders
    // creates the view on the stack for one call, while the form lives with the window.
    explicit BridgeRowsView(TForm_SelectDevice& form) : form_(form) {}
    void SetStartEnabled(bool) override {}
    void SetPollTimer(bool) override {}
    void SetHourglass(bool) override {}
    void SetAcceptDrops(bool) override {}
    // The answers on this and the next two lines are fixed, not read from the window: mode 1 on,
    // overburn off, options accepted. A selection function that asks for them gets these values
    // whatever the user has set in the wizard.
    bool Mode1Checked() const override { return true; }
    bool OverburnChecked() const override { return false; }
    bool ShowOptions(OptionChoices&) override { return true; }
    void ShowWaitText(const std::string&) override {}
    void CloseWait() override {}
    void SetBridgeRows(const std::vector<SelectDeviceRow>& rows) override {
        // The list is emptied first because the form is reused between runs; otherwise the rows of
        // an earlier selection would stand beside the new ones.
        form_.ClearRows();
        for (const SelectDeviceRow& row : rows) form_.AddRow(row);
    }
    // exec() blocks in its own event loop until the form closes. Cancel, Escape and the close
    // button all count as a refusal, since the result is compared with Accepted.
    bool ShowBridgeSelection() override { return form_.exec() == QDialog::Accepted; }
    std::vector<SelectDeviceRow> BridgeRows() const override { return form_.Rows(); }
    void DeleteUncheckedBridgeRows() override { form_.DeleteUncheckedRows(); }
    void SetBridgeRowResult(int index, const std::string& text) override { form_.SetRowResult(index, text); }
    void ShowBridgeReport() override { form_.exec(); }
    void SetAbortEnabled(bool) override {}
    void SetPhaseMessage(int) override {}
    void SetFileNameText(const std::string&) override {}
    void SetFirstTrackText(const std::string&) override {}
    void SetCopies(const std::string&, int, int) override {}
    void SetCopiesVisible(bool) override {}
    void ShowProgress() override {}
    void CloseProgress() override {}

private:
    TForm_SelectDevice& form_;
};

}  // namespace

// Holds the page order without touching a widget. An image destination has no recording options,
// so the option page is skipped both ways: forward from the drive page leads to the information
// page, and back from there leads to the drive page. Other steps move by one and are clamped: Next
// on the information page stays there, and with firstPage 1, Previous on page 1 gives max(0, 1) =
// 1.
int WizardTargetPage(int current, bool forward, bool imageDestination, int firstPage) {
    if (forward) {
        if (current == TForm_CopyWizard::PAGE_DRIVE && imageDestination) return TForm_CopyWizard::PAGE_INFORMATION;
        return std::min(current + 1, int(TForm_CopyWizard::PAGE_INFORMATION));
    }
    if (current == TForm_CopyWizard::PAGE_INFORMATION && imageDestination) return TForm_CopyWizard::PAGE_DRIVE;
    return std::max(current - 1, firstPage);
}

// Decides whether disc-at-once may be offered. Types 2 and 7 are refused outright and types other
// than 6 are accepted outright; the disc's layout matters for type 6 alone. An empty layout passes
// for type 6, because the loop has no track to object to.
bool DaoAllowed(int vendorType, const DiscLayoutRecord& source) {
    if (vendorType == 2 || vendorType == 7) return false;
    if (vendorType != 6) return true;
    const int tracks = LayoutTrackCount(source);
    bool audioSeen = false;
    for (int t = 1; t <= tracks; ++t) {
        // For type 6, a data track is refused after an audio track or on a disc with several
        // sessions. Modes 1, 0, 0 in one session pass, as the data comes first; modes 0, 1 fail at
        // track 2. A disc of audio tracks passes with any number of sessions.
        const bool data = source.trackMode[t - 1] != 0;
        if (data && audioSeen) return false;
        if (data && LayoutSessionCount(source) > 1) return false;
        if (!data) audioSeen = true;
    }
    return true;
}

// Keeps the digits in their order: "1a2" becomes "12". eventFilter compares the result with its
// input and drops the key press when they differ, so the shortened text itself is not inserted.
std::string CopiesKeyFilter(const std::string& typed) {
    std::string kept;
    for (char c : typed)
        if (c >= '0' && c <= '9') kept += c;
    return kept;
}

void TForm_CopyWizard::SetAspiLoader(std::function<int()> loader) {
    // An empty function brings back the default loader. The stored function is called from
    // FormShow, so a replacement has to be set before the window is first shown.
    AspiLoader() = loader ? std::move(loader) : [] { return LoadAspiLibrary(); };
}

TForm_CopyWizard::TForm_CopyWizard(const CopyWizardBuild& build, QWidget* parent) : QMainWindow(parent), build_(build) {
    setObjectName(QStringLiteral("Form_Main"));
    // The widgets come first: the view registrations and ConnectHandlers below store pointers to
    // this window or its controls, and a call that arrived before they existed would go through a
    // null pointer.
    BuildControls();
    Form_Logo = new TForm_Logo(this);
    Form_SelectDevice = new TForm_SelectDevice(this);
    Form_Wait = new TForm_Wait(this);
    // From here on the engine may call back into this window at any time. The destructor withdraws
    // each of these five registrations.
    SetCopySourceView(this);
    SetDeviceScanView(this);
    SetRecordPassView(this);
    SetCopyRingView(this);
    SetAudioCopyView(this);
    InstallCopySourceScan();
    ConnectHandlers();
    // Builds without these options hide the three boxes, but the widgets still exist and are still
    // read by code such as CopyToDiskFirst and ShowCopySummary. Their checked state therefore
    // matters even when they cannot be seen.
    if (!build_.copyCheckBoxes)
        for (QCheckBox* box : {CheckBox_DAO, CheckBox_ErrorSkip, CheckBox_TempFile}) box->hide();
    FormCreate();
}

TForm_CopyWizard::~TForm_CopyWizard() {
    // The engine holds plain pointers to this window through its view interfaces. They are cleared
    // before the members go, so that no later engine call reaches a destroyed window.
    SetCopySourceView(nullptr);
    SetDeviceScanView(nullptr);
    SetRecordPassView(nullptr);
    SetCopyRingView(nullptr);
    SetAudioCopyView(nullptr);
    // Form_Wait passes no parent to QDialog, so Qt's ownership tree does not delete it. Its
    // destructor enables the main window again if it had disabled it, which works here because the
    // QWidget part of this object still exists.
    delete Form_Wait;
}

// Creates the controls, their object names and their layout, but leaves most captions empty for
// FormCreate to fill from the message table. Qt owns the widgets through their parents or layouts,
// so the members are plain pointers that need no delete.
void TForm_CopyWizard::BuildControls() {
    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* outer = new QVBoxLayout(central);

    PageControl = new QTabWidget(central);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    outer->addWidget(PageControl, 1);

    // Read Me.
    Tab_ReadMe = new QWidget;
    Tab_ReadMe->setObjectName(QStringLiteral("Tab_ReadMe"));
    Memo_ReadMe = new QPlainTextEdit(Tab_ReadMe);
    Memo_ReadMe->setObjectName(QStringLiteral("Memo_ReadMe"));
    Memo_ReadMe->setReadOnly(true);
    (new QVBoxLayout(Tab_ReadMe))->addWidget(Memo_ReadMe);

    // Select Drive: a group per end.
    Tab_Drive = new QWidget;
    Tab_Drive->setObjectName(QStringLiteral("Tab_Drive"));
    auto* driveLayout = new QVBoxLayout(Tab_Drive);
    // Builds one end of the copy. Both ends have the same grid, so one lambda serves both and the
    // flag selects the object names and the members that receive the pointers. A control added
    // here has to be stored in both branches at its end.
    auto buildEnd = [&](bool source) {
        auto* group = new QGroupBox(Tab_Drive);
        group->setObjectName(source ? QStringLiteral("Group_Source_Drive") : QStringLiteral("Group_Object_Drive"));
        auto* grid = new QGridLayout(group);
        QLabel* picture = NewLabel(group, source ? "Image_Source" : "Image_Object");
        picture->setPixmap(style()->standardIcon(source ? QStyle::SP_DriveCDIcon : QStyle::SP_DriveDVDIcon).pixmap(32));
        // The two radio buttons share the group box as parent, and Qt makes sibling radio buttons
        // exclusive. Each end therefore has its own drive-or-file choice, and the handlers exclude
        // the combination of file to file.
        auto* radioDrive = new QRadioButton(group);
        auto* radioFile = new QRadioButton(group);
        radioDrive->setObjectName(source ? QStringLiteral("Radio_Source_Drive") : QStringLiteral("Radio_Object_Drive"));
        radioFile->setObjectName(source ? QStringLiteral("Radio_Source_File") : QStringLiteral("Radio_Object_File"));
        auto* combo = new QComboBox(group);
        combo->setObjectName(source ? QStringLiteral("Combo_Source") : QStringLiteral("Combo_Object"));
        combo->setMinimumContentsLength(36);
        combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        QLabel* file = NewLabel(group, source ? "Label_Source_File" : "Label_Object_File");
        file->setFrameShape(QFrame::StyledPanel);
        file->setMinimumWidth(300);
        QPushButton* eject = NewButton(group, source ? "BTN_Source_Eject" : "BTN_Object_Eject");
        QPushButton* load = NewButton(group, source ? "BTN_Source_Load" : "BTN_Object_Load");
        QPushButton* driveInfo = NewButton(group, source ? "BTN_Source_DriveInfo" : "BTN_Object_DriveInfo");
        QPushButton* discInfo = NewButton(group, source ? "BTN_Source_DiscInfo" : "BTN_Object_DiscInfo");
        QPushButton* browse = NewButton(group, source ? "BTN_Source_Browse" : "BTN_Object_Browse");
        grid->addWidget(picture, 0, 0, 2, 1, Qt::AlignTop);
        grid->addWidget(radioDrive, 0, 1);
        grid->addWidget(combo, 0, 2, 1, 4);
        auto* buttons = new QHBoxLayout;
        for (QPushButton* b : {eject, load, driveInfo, discInfo}) buttons->addWidget(b);
        buttons->addStretch(1);
        grid->addLayout(buttons, 1, 2, 1, 4);
        grid->addWidget(radioFile, 2, 1);
        grid->addWidget(file, 2, 2, 1, 3);
        grid->addWidget(browse, 2, 5);
        grid->setColumnStretch(2, 1);
        driveLayout->addWidget(group);
        if (source) {
            Group_Source_Drive = group, Image_Source = picture, Radio_Source_Drive = radioDrive;
            Radio_Source_File = radioFile, Combo_Source = combo, Label_Source_File = file;
            BTN_Source_Eject = eject, BTN_Source_Load = load, BTN_Source_DriveInfo = driveInfo;
            BTN_Source_DiscInfo = discInfo, BTN_Source_Browse = browse;
        } else {
            Group_Object_Drive = group, Image_Object = picture, Radio_Object_Drive = radioDrive;
            Radio_Object_File = radioFile, Combo_Object = combo, Label_Object_File = file;
            BTN_Object_Eject = eject, BTN_Object_Load = load, BTN_Object_DriveInfo = driveInfo;
            BTN_Object_DiscInfo = discInfo, BTN_Object_Browse = browse;
        }
    };
    buildEnd(true);
    buildEnd(false);
    Label_VendorType = NewLabel(Tab_Drive, "Label_VendorType");
    Label_VendorType->setStyleSheet(QStringLiteral("background: yellow; color: black;"));
    Label_VendorType->hide();
    driveLayout->addWidget(Label_VendorType);
    driveLayout->addStretch(1);
    // A QLabel has no clicked signal, so the mouse press that toggles Label_VendorType is caught
    // in eventFilter.
    Image_Object->installEventFilter(this);

    // Option.
    Tab_Option = new QWidget;
    Tab_Option->setObjectName(QStringLiteral("Tab_Option"));
    auto* optionLayout = new QVBoxLayout(Tab_Option);
    Group_Pass = new QGroupBox(Tab_Option);
    Group_Pass->setObjectName(QStringLiteral("Group_Pass"));
    auto* passLayout = new QVBoxLayout(Group_Pass);
    Radio_Test = new QRadioButton(Group_Pass);
    Radio_TestRecord = new QRadioButton(Group_Pass);
    Radio_Record = new QRadioButton(Group_Pass);
    Radio_Test->setObjectName(QStringLiteral("Radio_Test"));
    Radio_TestRecord->setObjectName(QStringLiteral("Radio_TestRecord"));
    Radio_Record->setObjectName(QStringLiteral("Radio_Record"));
    for (QRadioButton* r : {Radio_Test, Radio_TestRecord, Radio_Record}) passLayout->addWidget(r);
    optionLayout->addWidget(Group_Pass);
    auto* form = new QGridLayout;
    Label_WriteSpeed = NewLabel(Tab_Option, "Label_WriteSpeed");
    Combo_WriteSpeed = new QComboBox(Tab_Option);
    Combo_WriteSpeed->setObjectName(QStringLiteral("Combo_WriteSpeed"));
    Combo_WriteSpeed->setMinimumContentsLength(18);
    // Hidden companion of Combo_WriteSpeed: entry i holds the number that belongs to the text at
    // entry i. FillWriteSpeeds fills both in one loop and ApplyWriteSpeed reads across by index,
    // so the two must not be sorted or edited separately.
    Combo_WriteSpeedID = new QComboBox(Tab_Option);
    Combo_WriteSpeedID->setObjectName(QStringLiteral("Combo_WriteSpeedID"));
    Combo_WriteSpeedID->hide();
    Label_Copies = NewLabel(Tab_Option, "Label_Copies");
    Edit_Copies = new QSpinBox(Tab_Option);
    Edit_Copies->setObjectName(QStringLiteral("Edit_Copies"));
    Edit_Copies->setRange(1, kMaxCopies);
    Edit_Copies->setValue(1);
    // The key filter is needed on top of the range, because it drops key presses before the spin
    // box sees them.
    Edit_Copies->installEventFilter(this);
    form->addWidget(Label_WriteSpeed, 0, 0);
    form->addWidget(Combo_WriteSpeed, 0, 1);
    form->addWidget(Label_Copies, 1, 0);
    form->addWidget(Edit_Copies, 1, 1, Qt::AlignLeft);
    form->setColumnStretch(2, 1);
    optionLayout->addLayout(form);
    CheckBox_DAO = new QCheckBox(Tab_Option);
    CheckBox_DAO->setObjectName(QStringLiteral("CheckBox_DAO"));
    // A starting value only; UpdateWizardPage sets the box anew each time the drive page is left
    // forward with a usable source.
    CheckBox_DAO->setChecked(true);
    CheckBox_ErrorSkip = new QCheckBox(Tab_Option);
    CheckBox_ErrorSkip->setObjectName(QStringLiteral("CheckBox_ErrorSkip"));
    optionLayout->addWidget(CheckBox_DAO);
    optionLayout->addWidget(CheckBox_ErrorSkip);
    CheckBox_TempFile = new QCheckBox(Tab_Option);
    CheckBox_TempFile->setObjectName(QStringLiteral("CheckBox_TempFile"));
    optionLayout->addWidget(CheckBox_TempFile);
    auto* tempRow = new QHBoxLayout;
    Label_TempFile = NewLabel(Tab_Option, "Label_TempFile");
    Label_TempFile->setFrameShape(QFrame::StyledPanel);
    BTN_Location = NewButton(Tab_Option, "BTN_Location");
    tempRow->addSpacing(20);
    tempRow->addWidget(Label_TempFile, 1);
    tempRow->addWidget(BTN_Location);
    optionLayout->addLayout(tempRow);
    Label_FreeSpace = NewLabel(Tab_Option, "Label_FreeSpace");
    Label_FreeSpace->setIndent(20);
    optionLayout->addWidget(Label_FreeSpace);
    optionLayout->addStretch(1);

    // Information: the summary tabs, and in its place during a run the progress panel.
    Tab_Information = new QWidget;
    Tab_Information->setObjectName(QStringLiteral("Tab_Information"));
    auto* infoLayout = new QVBoxLayout(Tab_Information);
    PageControl_Information = new QTabWidget(Tab_Information);
    PageControl_Information->setObjectName(QStringLiteral("PageControl_Information"));
    // Builds one summary tab and hands the widgets out through references to the pointer members.
    // The source and destination tabs thus get the same controls, and ShowDiscLayout can fill
    // either of them.
    auto sideTab = [&](const char* name, QLabel*& nameLabel, const char* nameName, QLabel*& sessions,
                       const char* sessionsName, QLabel*& tracks, const char* tracksName, QTreeWidget*& tree,
                       const char* treeName) {
        auto* tab = new QWidget;
        tab->setObjectName(QString::fromLatin1(name));
        auto* v = new QVBoxLayout(tab);
        nameLabel = NewLabel(tab, nameName);
        sessions = NewLabel(tab, sessionsName);
        tracks = NewLabel(tab, tracksName);
        v->addWidget(nameLabel);
        auto* row = new QHBoxLayout;
        row->addWidget(sessions);
        row->addWidget(tracks);
        row->addStretch(1);
        v->addLayout(row);
        tree = new QTreeWidget(tab);
        tree->setObjectName(QString::fromLatin1(treeName));
        tree->setHeaderHidden(true);
        v->addWidget(tree, 1);
        return tab;
    };
    TabSheet_Source = sideTab("TabSheet_Source", Label_Source_Name, "Label_Source_Name", Label_Source_Sessions,
                              "Label_Source_Sessions", Label_Source_Tracks, "Label_Source_Tracks", TreeView_Source,
                              "TreeView_Source");
    TabSheet_Object = sideTab("TabSheet_Object", Label_Object_Name, "Label_Object_Name", Label_Object_Sessions,
                              "Label_Object_Sessions", Label_Object_Tracks, "Label_Object_Tracks", TreeView_Object,
                              "TreeView_Object");
    Label_Object_Erasable = NewLabel(TabSheet_Object, "Label_Object_Erasable");
    Label_Object_FreeBlocks = NewLabel(TabSheet_Object, "Label_Object_FreeBlocks");
    if (auto* v = qobject_cast<QVBoxLayout*>(TabSheet_Object->layout())) {
        auto* row = new QHBoxLayout;
        row->addWidget(Label_Object_Erasable);
        row->addWidget(Label_Object_FreeBlocks);
        row->addStretch(1);
        // At this point the layout holds the name at 0, the session and track row at 1 and the
        // tree at 2. Inserting at 2 puts the new row directly above the tree.
        v->insertLayout(2, row);
    }
    TabSheet_Option = new QWidget;
    TabSheet_Option->setObjectName(QStringLiteral("TabSheet_Option"));
    Label_Option_Summary = NewLabel(TabSheet_Option, "Label_Option_Summary");
    Label_Option_Summary->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    (new QVBoxLayout(TabSheet_Option))->addWidget(Label_Option_Summary, 1);
    PageControl_Information->addTab(TabSheet_Source, QString());
    PageControl_Information->addTab(TabSheet_Object, QString());
    PageControl_Information->addTab(TabSheet_Option, QString());
    infoLayout->addWidget(PageControl_Information, 1);

    // Shares the page with PageControl_Information, and one of the two is shown at a time.
    // SetJobRunning switches to this panel when a run starts, and UpdateWizardPage switches back
    // when the information page is entered.
    Panel_CopyStatus = new QWidget(Tab_Information);
    Panel_CopyStatus->setObjectName(QStringLiteral("Panel_CopyStatus"));
    auto* status = new QVBoxLayout(Panel_CopyStatus);
    status->setContentsMargins(0, 0, 0, 0);
    auto gaugeGroup = [&](QGroupBox*& group, const char* groupName, QProgressBar*& bar, const char* barName) {
        group = new QGroupBox(Panel_CopyStatus);
        group->setObjectName(QString::fromLatin1(groupName));
        bar = new QProgressBar(group);
        bar->setObjectName(QString::fromLatin1(barName));
        (new QVBoxLayout(group))->addWidget(bar);
        status->addWidget(group);
    };
    gaugeGroup(Group_Copies, "Group_Copies", PercentBar_Disc, "PercentBar_Disc");
    gaugeGroup(Group_Track, "Group_Track", PercentBar_Track, "PercentBar_Track");
    gaugeGroup(Group_Progress, "Group_Progress", PercentBar_Progress, "PercentBar_Progress");
    // The cache bar goes into the same group as the progress bar, below it, so the group title
    // covers both.
    PercentBar_Cache = new QProgressBar(Group_Progress);
    PercentBar_Cache->setObjectName(QStringLiteral("PercentBar_Cache"));
    PercentBar_Cache->setMaximumHeight(10);
    PercentBar_Cache->setTextVisible(false);
    Group_Progress->layout()->addWidget(PercentBar_Cache);
    auto* speedRow = new QHBoxLayout;
    Label_CurrReadSpeed = NewLabel(Panel_CopyStatus, "Label_CurrReadSpeed");
    Label_CurrWriteSpeed = NewLabel(Panel_CopyStatus, "Label_CurrWriteSpeed");
    BTN_Abort = NewButton(Panel_CopyStatus, "BTN_Abort");
    speedRow->addWidget(Label_CurrReadSpeed);
    speedRow->addWidget(Label_CurrWriteSpeed);
    speedRow->addStretch(1);
    speedRow->addWidget(BTN_Abort);
    status->addLayout(speedRow);
    status->addStretch(1);
    infoLayout->addWidget(Panel_CopyStatus, 1);
    Panel_CopyStatus->hide();
    BTN_Abort->hide();

    // The tab order is the page numbering: ShowPage uses the page number as tab index and
    // FormCreate assigns the captions by position. A new or moved tab needs the page constants and
    // both of these places changed with it.
    PageControl->addTab(Tab_ReadMe, QString());
    PageControl->addTab(Tab_Drive, QString());
    PageControl->addTab(Tab_Option, QString());
    PageControl->addTab(Tab_Information, QString());

    // The wizard's buttons.
    auto* buttons = new QHBoxLayout;
    BTN_About = NewButton(central, "BTN_About");
    BTN_Exit = NewButton(central, "BTN_Exit");
    BTN_Previous = NewButton(central, "BTN_Previous");
    BTN_Next = NewButton(central, "BTN_Next");
    BTN_Start = NewButton(central, "BTN_Start");
    buttons->addWidget(BTN_About);
    buttons->addStretch(1);
    for (QPushButton* b : {BTN_Previous, BTN_Next, BTN_Start}) buttons->addWidget(b);
    buttons->addSpacing(16);
    buttons->addWidget(BTN_Exit);
    outer->addLayout(buttons);

    // The status rows.
    auto panelRow = [&](QLabel** panels, int count, const char* name, const std::vector<int>& stretch) {
        auto* row = new QWidget(central);
        row->setObjectName(QString::fromLatin1(name));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(2);
        for (int i = 0; i < count; ++i) {
            panels[i] = NewLabel(row, (std::string(name) + "_" + std::to_string(i)).c_str());
            panels[i]->setFrameShape(QFrame::Panel);
            panels[i]->setFrameShadow(QFrame::Sunken);
            panels[i]->setMinimumHeight(20);
            h->addWidget(panels[i], stretch[size_t(i)]);
        }
        outer->addWidget(row);
    };
    panelRow(StatusBar_Time, 4, "StatusBar_Time", {3, 2, 2, 2});
    panelRow(StatusBar, 5, "StatusBar", {2, 1, 3, 2, 2});

    // Both timers are only prepared here. UpdateWizardPage starts this one for the pages where
    // drives are chosen, and FormShow starts Timer_ShowX once startup has succeeded.
    Timer_DeviceReady = new QTimer(this);
    Timer_DeviceReady->setObjectName(QStringLiteral("Timer_DeviceReady"));
    Timer_DeviceReady->setInterval(kDeviceReadyMs);
    Timer_ShowX = new QTimer(this);
    Timer_ShowX->setObjectName(QStringLiteral("Timer_ShowX"));
    Timer_ShowX->setInterval(kShowXMs);
    resize(640, 500);
}

void TForm_CopyWizard::ConnectHandlers() {
    connect(BTN_Previous, &QPushButton::clicked, this, [this] { BTN_PreviousClick(); });
    connect(BTN_Next, &QPushButton::clicked, this, [this] { BTN_NextClick(); });
    connect(BTN_Start, &QPushButton::clicked, this, [this] { BTN_StartClick(); });
    connect(BTN_Exit, &QPushButton::clicked, this, [this] { close(); });
    connect(BTN_About, &QPushButton::clicked, this, [this] { BTN_AboutClick(); });
    connect(BTN_Abort, &QPushButton::clicked, this, [this] { BTN_AbortClick(); });
    // clicked comes from the user and not from setChecked. Code that switches a radio button
    // itself, such as SelectObjectDrive and Check, therefore has to call the matching handler as
    // well, or the copies field keeps its old state.
    connect(Radio_Test, &QRadioButton::clicked, this, [this] { Radio_TestClick(); });
    connect(Radio_TestRecord, &QRadioButton::clicked, this, [this] { Radio_TestClick(); });
    connect(Radio_Record, &QRadioButton::clicked, this, [this] { Radio_RecordClick(); });
    // activated is sent when the user picks an entry, not when code fills the list or calls
    // setCurrentIndex. A device scan can thus add and select entries without starting a drive
    // selection for each step.
    connect(Combo_Source, qOverload<int>(&QComboBox::activated), this, [this](int i) { Combo_SourceChange(i); });
    connect(Combo_Object, qOverload<int>(&QComboBox::activated), this, [this](int i) { Combo_ObjectChange(i); });
    connect(Radio_Source_Drive, &QRadioButton::clicked, this, [this] { Radio_Source_DriveClick(); });
    connect(Radio_Source_File, &QRadioButton::clicked, this, [this] { Radio_Source_DriveClick(); });
    connect(Radio_Object_Drive, &QRadioButton::clicked, this, [this] { Radio_Object_DriveClick(); });
    connect(Radio_Object_File, &QRadioButton::clicked, this, [this] { Radio_Object_DriveClick(); });
    connect(BTN_Source_Browse, &QPushButton::clicked, this, [this] { BTN_Source_BrowseClick(); });
    connect(BTN_Object_Browse, &QPushButton::clicked, this, [this] { BTN_Object_BrowseClick(); });
    connect(BTN_Source_Eject, &QPushButton::clicked, this, [this] { BTN_Source_EjectClick(); });
    connect(BTN_Object_Eject, &QPushButton::clicked, this, [this] { BTN_Object_EjectClick(); });
    connect(BTN_Source_Load, &QPushButton::clicked, this, [this] { BTN_Source_LoadClick(); });
    connect(BTN_Object_Load, &QPushButton::clicked, this, [this] { BTN_Object_LoadClick(); });
    connect(BTN_Source_DriveInfo, &QPushButton::clicked, this, [this] { BTN_Source_DriveInfoClick(); });
    connect(BTN_Object_DriveInfo, &QPushButton::clicked, this, [this] { BTN_Object_DriveInfoClick(); });
    connect(BTN_Source_DiscInfo, &QPushButton::clicked, this, [this] { BTN_Source_DiscInfoClick(); });
    connect(BTN_Object_DiscInfo, &QPushButton::clicked, this, [this] { BTN_Object_DiscInfoClick(); });
    connect(CheckBox_TempFile, &QCheckBox::clicked, this, [this] { CheckBox_TempFileClick(); });
    connect(BTN_Location, &QPushButton::clicked, this, [this] { BTN_LocationClick(); });
    connect(Timer_DeviceReady, &QTimer::timeout, this, [this] { Timer_DeviceReadyTimer(); });
    connect(Timer_ShowX, &QTimer::timeout, this, [this] { Timer_ShowXTimer(); });
}

void TForm_CopyWizard::FormCreate() {
    // Has its counterpart in closeEvent, which saves the placement under the same name, provided
    // startup was completed.
    LoadFormPlacement(ExecutableFileName(), this);
    // Changes a setting outside this window; RestoreCdAutorun in closeEvent is the matching step.
    DisableCdAutorun();
    QFont f = font();
    const std::string family = GetUiFontName();
    if (!family.empty()) f.setFamily(QString::fromStdString(family));
    setFont(f);
    setWindowTitle(QString::fromLatin1(build_.title));

    std::string readMe;
    // The text is split over consecutive messages and joined without separators, so line breaks
    // must be part of the messages. Both ends of the range are included.
    for (int id = build_.readMeFirst; id <= build_.readMeLast; ++id) readMe += GetMessageText(id);
    Memo_ReadMe->setPlainText(QString::fromStdString(readMe));

    // Pairs each button with its message number. The two ends share numbers where the wording is
    // the same, for example 305 for both eject buttons, so changing such a message changes both.
    const std::pair<QAbstractButton*, int> captions[] = {
        {BTN_About, 51},          {BTN_Exit, 52},           {BTN_Previous, 53},       {BTN_Next, 54},
        {BTN_Start, 55},          {Radio_Source_Drive, 303}, {Radio_Object_Drive, 310}, {Radio_Source_File, 304},
        {Radio_Object_File, 304}, {BTN_Source_Eject, 305},  {BTN_Source_Load, 306},   {BTN_Source_DriveInfo, 307},
        {BTN_Source_DiscInfo, 308}, {BTN_Source_Browse, 309}, {BTN_Object_Eject, 305}, {BTN_Object_Load, 306},
        {BTN_Object_DriveInfo, 307}, {BTN_Object_DiscInfo, 308}, {BTN_Object_Browse, 309}, {Radio_Test, 124},
        {Radio_TestRecord, 125},  {Radio_Record, 423},      {CheckBox_TempFile, 426}, {BTN_Location, 427},
        {CheckBox_DAO, 428},      {CheckBox_ErrorSkip, 255}, {BTN_Abort, 544}};
    for (const auto& [button, id] : captions) button->setText(Text(id));
    const int tabs[] = {56, 57, 58, 3};
    for (int i = 0; i < 4; ++i) PageControl->setTabText(i, Text(tabs[i]));
    Group_Source_Drive->setTitle(Text(301));
    Group_Object_Drive->setTitle(Text(302));
    Label_WriteSpeed->setText(Text(424));
    Label_Copies->setText(Text(425));
    Group_Copies->setTitle(Text(541));
    Group_Track->setTitle(Text(542));
    Group_Progress->setTitle(Text(543));
    // The same message serves as a label in the option summary, where its brackets are kept. As a
    // group title it loses the outer blanks and then the brackets: "[Mode] " would become "Mode".
    Group_Pass->setTitle(Text(123).trimmed().remove('[').remove(']'));
    PageControl_Information->setTabText(0, Text(301));
    PageControl_Information->setTabText(1, Text(302));
    PageControl_Information->setTabText(2, Text(58));
}

void TForm_CopyWizard::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Show events also arrive when the window is shown again after being hidden, and the startup
    // work must not run twice.
    if (shownOnce_) return;
    shownOnce_ = true;
    // A zero timer runs FormShow after control has returned to the event loop. The show can then
    // finish before the slow library loading and drive scan begin.
    QTimer::singleShot(0, this, [this] { FormShow(); });
}

int TForm_CopyWizard::AllocateJobCache() { return AllocateCache(CacheSlotCount()); }

int TForm_CopyWizard::RecorderCount() const { return DeviceTable.count; }
bool TForm_CopyWizard::SameDrive() const { return CopySource.sameDrive != 0; }

// Success means that at least one source drive was found. A missing recorder does not fail the
// scan, because FormShow can still offer a copy into an image.
int TForm_CopyWizard::ScanDrives() {
    ScanCopyDevices(GetHostAdapterCount());
    return SourceDeviceTable.count > 0 ? 1 : 0;
}

// Startup proper, run once after the first show. Each step depends on the one before: the cache,
// then the ASPI library, then the support library, then the scan. Any failure ends in a message
// and a closed window.
void TForm_CopyWizard::FormShow() {
    SetHourglass(true);
    ProcessMessages();
    if (AllocateJobCache() != 0) {
        MessageBoxToFront("Cache memory allocation error!\n\nProgram aborted!", GetMessageText(1), MB_OK | MB_ICONSTOP);
        SetHourglass(false);
        close();
        return;
    }
    // Stays false if a library fails to load or no source drive is found, so these cases share one
    // error exit below.
    bool started = false;
    // The left side is evaluated first, so the support library is not loaded when the ASPI loader
    // reports nothing.
    if (AspiLoader()() > 0 && LoadSupportLibrary() == 1) {
        Radio_TestRecord->setChecked(true);
        // The slash is added here because TempFolder returns this label's text as the folder;
        // BTN_LocationClick keeps the same form for a folder the user picks.
        Label_TempFile->setText(QString::fromStdString(std::filesystem::temp_directory_path().string() + "/"));
        ShowTempFreeSpace();
        Radio_Source_Drive->setChecked(true);
        Radio_Object_Drive->setChecked(true);
        UpdateWizardPage(FirstPage());
        // The cache bar counts slots, so its range can be set only after AllocateJobCache has
        // filled in the slot count.
        PercentBar_Cache->setRange(0, CacheRing.slotCount);
        if (ScanDrives() == 1) {
            // Starts with the first recorder, or -1 for none; DestinationEntry turns -1 into a
            // null pointer.
            objectIndex_ = RecorderCount() > 0 ? 0 : -1;
            if (RecorderCount() < 1) {
                // No recorder: the copy can only go into an image.
                Radio_Object_File->setChecked(true);
                // With the destination fixed to an image, an image source would make a copy from
                // file to file, which the wizard does not offer. Both radio buttons that could
                // lead away from drive to image are therefore locked.
                Radio_Source_File->setEnabled(false);
                Radio_Object_Drive->setEnabled(false);
                ApplyObjectKind();
            }
            SetStatusPanel(2, "");
            sleepMs(kStartupSettleMs);
            // closeEvent saves the window placement only when this is set, so a start that failed
            // leaves the saved placement alone.
            startupComplete_ = true;
            started = true;
            Timer_ShowX->start();
        }
    }
    Form_Logo->close();
    if (!started) {
        MessageBoxToFront(GetMessageText(6), GetMessageText(1), MB_OK | MB_ICONSTOP);
        close();
    }
    SetHourglass(false);
}

void TForm_CopyWizard::closeEvent(QCloseEvent* event) {
    // A second close event after a completed shutdown is accepted at once; running the steps below
    // again would free the libraries and the cache twice.
    if (closed_) return event->accept();
    // Freeing the cache and libraries under a running job would pull them away from code that
    // still uses them, so the close is refused until the job has ended.
    if (busy_) {
        MessageBoxToFront(std::string(build_.title) + GetMessageText(build_.stillRunningMessage), GetMessageText(1), MB_OK | MB_ICONSTOP);
        return event->ignore();
    }
    // The timers go first because their handlers talk to the drives or show engine data, and the
    // libraries are freed just below.
    Timer_DeviceReady->stop();
    Timer_ShowX->stop();
    sleepMs(kCloseSettleMs);
    FreeAspiLibrary();
    FreeSupportLibrary();
    FreeCache();
    if (startupComplete_) SaveFormPlacement(ExecutableFileName(), this);
    RestoreCdAutorun();
    closed_ = true;
    Form_Wait->hide();
    Form_Logo->hide();
    event->accept();
}

// Returning true swallows the event; anything not handled here goes on to QMainWindow.
// Image_Object's mouse press is acted on but still passed along.
bool TForm_CopyWizard::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Edit_Copies && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Keys that produce no text, such as the arrows, have an empty string and pass. A key
        // whose text holds anything but digits is dropped, which includes Enter with its carriage
        // return.
        const std::string typed = key->text().toStdString();
        // Only digits are typed into the copies; Backspace and letters are dropped.
        if (!typed.empty() && CopiesKeyFilter(typed) != typed) return true;
        if (key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete) return true;
    }
    if (watched == Image_Object && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const auto all = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;
        // Shift, Ctrl and Alt must all be held during a right click. The comparison with the full
        // mask rejects a press with one or two of them.
        if (mouse->button() == Qt::RightButton && (mouse->modifiers() & all) == all)
            Label_VendorType->setVisible(!Label_VendorType->isVisible());
    }
    return QMainWindow::eventFilter(watched, event);
}

// Qt keeps override cursors on a stack: each call with true pushes one and each call with false
// pops one. Calls must come in pairs, also on early returns, or the wait cursor stays. The check
// makes a surplus false harmless.
void TForm_CopyWizard::SetHourglass(bool on) {
    if (on) QApplication::setOverrideCursor(Qt::WaitCursor);
    else if (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
}

// ---- the wizard ----

void TForm_CopyWizard::BTN_PreviousClick() {
    SetHourglass(true);
    // Blocks further clicks while the page change talks to the drives. Because every child then
    // reports itself as disabled, Copies and ShowCopySummary ask isEnabledTo(this) for the field's
    // own state.
    setEnabled(false);
    UpdateWizardPage(WizardTargetPage(page_, false, DestinationIsImage(), FirstPage()));
    setEnabled(true);
    SetHourglass(false);
}

void TForm_CopyWizard::BTN_NextClick() {
    SetHourglass(true);
    setEnabled(false);
    // The result is not needed: when a check refuses, UpdateWizardPage returns before ShowPage, so
    // page_ and the visible page are unchanged. The window is enabled again on the next line
    // either way.
    UpdateWizardPage(WizardTargetPage(page_, true, DestinationIsImage(), FirstPage()));
    setEnabled(true);
    SetHourglass(false);
}

bool TForm_CopyWizard::CheckSourceOnLeave() {
    // A reference to the shared record, so what is read here is at once what DaoAllowed, the size
    // check and the copy see. The paths below that reject a header or a table of contents zero it,
    // so a layout that was refused is not used later.
    DiscLayoutRecord& record = CopySource.record;
    if (SourceIsImage()) {
        const std::string name = Label_Source_File->text().toStdString();
        if (name.empty()) return Box(182, 1, MB_OK | MB_ICONSTOP), false;
        const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return Box(183, 1, MB_OK | MB_ICONSTOP), false;
        // The whole header is checked against the file before anything is taken from it.
        const ImageHeaderCheck check = ReadImageHeader(fd, record, build_.imageName);
        ::close(fd);
        if (check != IMAGE_HEADER_OK) {
            record = DiscLayoutRecord{};
            return Box(kMsgImageNotUsable, 1, MB_OK | MB_ICONSTOP), false;
        }
        CopySource.kind = SOURCE_KIND_IMAGE;
        CopySource.imageName = name;
        return true;
    }
    const DiscRecorder& d = CopySource.drive;
    // The index is tested first, so no command is sent when no source drive is selected. Only the
    // answer 1 counts as ready.
    if (CopySource.index < 0 || TestUnitReady(d.adapter, d.target, d.lun, 0) != 1)
        return Box(132, 1, MB_OK | MB_ICONSTOP), false;
    SetCdReadSpeed(d.adapter, d.target, d.lun, 0xFFFF);
    // The track ends are trimmed only in a table of contents that was read; after a failed read
    // the record is zeroed, and the check below then refuses the disc.
    if (ReadTocRecord(d, record) == 0) TrimTrackEnds(d, 0, record);
    else record = DiscLayoutRecord{};
    const int tracks = LayoutTrackCount(record);
    // Starts are stored from 0, so the entry at index tracks is the one after the last track: with
    // 2 tracks, entries 0 and 1 are the track starts and entry 2 is the end of the disc. An end at
    // block 1 or lower, or no track at all, means there is nothing to copy.
    if (record.trackStart[tracks] <= 1 || tracks == 0) return Box(133, 1, MB_OK | MB_ICONSTOP), false;
    CopySource.kind = SOURCE_KIND_DRIVE;
    return true;
}

bool TForm_CopyWizard::CheckDestinationOnLeave() {
    if (DestinationIsImage()) {
        const std::string name = Label_Object_File->text().toStdString();
        if (name.empty()) return Box(182, 1, MB_OK | MB_ICONSTOP), false;
        // The question is asked only when the file exists, and any answer but Yes keeps the user
        // on the drive page. This also covers a name to which ChooseFile added the suffix after
        // the file dialog had closed.
        if (std::filesystem::exists(name) && Box(186, 4, MB_YESNO | MB_ICONQUESTION) != IDYES) return false;
        return true;
    }
    const DeviceEntry* entry = DestinationEntry();
    // The entry is null when no recorder is selected; testing it first keeps the drive command
    // from using a null pointer.
    if (!entry || TestUnitReady(entry->adapter, entry->target, entry->lun, 0) != 1)
        return Box(134, 1, MB_OK | MB_ICONSTOP), false;
    // Refused here rather than by the recorder at Start: a CD copy cannot go onto a DVD.
    if (CopyDestinationHoldsDvd({entry->adapter, entry->target, entry->lun}))
        return Box(kMsgDestinationHoldsDvd, 1, MB_OK | MB_ICONSTOP), false;
    // With one drive for both ends, the disc inside is still the source, so testing it for
    // blankness or free space would say nothing about the target. The user is asked to confirm
    // instead.
    if (CopySource.sameDrive) {
        if (Box(135, 4, MB_YESNO | MB_ICONQUESTION) != IDYES) return false;
    } else {
        if (IsDiscBlank(entry->adapter, entry->target, entry->lun) != 1)
            return Box(136, 1, MB_OK | MB_ICONSTOP), false;
        SetWriteParams(entry->adapter, entry->target, entry->lun, 1, 0, 8, 0, 0, 150);
        int start = 0, next = 0, freeBlocks = 0, mode = 0;
        ReadTrackInfoRetry(entry->adapter, entry->target, entry->lun, 1, &start, &next, &freeBlocks, &mode);
        // Kept in a member so that the value outlives this check. freeBlocks starts at 0, so if
        // the query leaves it untouched the disc is treated as full rather than as large enough.
        destinationFreeBlocks_ = freeBlocks;
        const DiscLayoutRecord& record = CopySource.record;
        const int size = record.trackStart[LayoutTrackCount(record)];
        // The size is the end of the last track, counted in blocks. With 330000 free blocks and a
        // disc of 333000, the copy is refused unless the user has accepted overburning in the disc
        // information dialog.
        if (freeBlocks < size && !overburn_) return Box(137, 1, MB_OK | MB_ICONSTOP), false;
    }
    // Reached only with a recorder that passed the checks. The image branch returned earlier, so
    // the speed list is left as it was in that case.
    FillWriteSpeeds();
    return true;
}

bool TForm_CopyWizard::UpdateWizardPage(int page) {
    // The checks belong to leaving the drive page forward. Going back, or moving from the option
    // page to the information page, does not repeat them. A refusal returns before any page state
    // has changed.
    if (page_ == PAGE_DRIVE && page > PAGE_DRIVE) {
        if (!CheckSourceOnLeave()) return false;
        // Must follow CheckSourceOnLeave, which fills the record that DaoAllowed inspects. An
        // image destination has no entry and is not restricted. The box is reset each time, so a
        // choice made earlier on the option page does not survive a return to the drive page.
        const DeviceEntry* entry = DestinationEntry();
        const bool dao = !entry || DaoAllowed(entry->vendorType, CopySource.record);
        CheckBox_DAO->setChecked(dao);
        CheckBox_DAO->setEnabled(dao);
        if (!CheckDestinationOnLeave()) return false;
    }
    if (page == PAGE_OPTION) {
        // A temporary file makes sense only between two drives. With an image at either end, the
        // data already comes from or goes to the hard disk.
        const bool drives = !SourceIsImage() && !DestinationIsImage();
        for (QWidget* w : {static_cast<QWidget*>(CheckBox_TempFile), static_cast<QWidget*>(Label_TempFile),
                           static_cast<QWidget*>(BTN_Location), static_cast<QWidget*>(Label_FreeSpace)})
            w->setVisible(drives);
        // One drive cannot hold the source and the target at the same time, so the copy has to go
        // to disk first. The box is then checked and locked; with two drives it starts unchecked
        // and is left to the user.
        CheckBox_TempFile->setChecked(SameDrive());
        CheckBox_TempFile->setEnabled(!SameDrive());
        // setChecked does not send clicked, so the handler is called by hand to bring the location
        // button in line with the box.
        CheckBox_TempFileClick();
        if (SameDrive()) BTN_Location->setEnabled(true);
        if (!build_.copyCheckBoxes) {
            CheckBox_TempFile->hide();
            BTN_Location->setEnabled(true);
        }
        PrepareOptionPage();
    }
    if (page == PAGE_INFORMATION) {
        // After a run the progress panel is still visible; entering the page puts the summary back
        // in its place and fills it anew.
        Panel_CopyStatus->hide();
        PageControl_Information->show();
        PageControl_Information->setCurrentIndex(0);
        ShowCopySummary();
    }
    BTN_Previous->setEnabled(page != FirstPage());
    BTN_Next->setEnabled(page != PAGE_INFORMATION);
    BTN_Start->setEnabled(page == PAGE_INFORMATION);
    if (page == PAGE_DRIVE) ApplyObjectKind();
    // The drives are polled only on the pages up to the drive page. Later pages and the run itself
    // are not disturbed by ready tests.
    if (page <= PAGE_DRIVE) Timer_DeviceReady->start();
    else Timer_DeviceReady->stop();
    ShowPage(page);
    return true;
}

void TForm_CopyWizard::ShowPage(int page) {
    page_ = page;
    // Just the current tab is visible, so the user cannot skip the leaving checks by clicking a
    // tab. Hiding tabs can move Qt's current index, which is why it is set afterwards.
    for (int i = 0; i < PageControl->count(); ++i) PageControl->setTabVisible(i, i == page);
    PageControl->setCurrentIndex(page);
}

bool TForm_CopyWizard::SourceIsImage() const { return Radio_Source_File->isChecked(); }
bool TForm_CopyWizard::DestinationIsImage() const { return Radio_Object_File->isChecked(); }

// Test with recording is the fallback when neither of the other two buttons is checked.
int TForm_CopyWizard::PassPlan() const {
    if (Radio_Test->isChecked()) return PASS_PLAN_TEST;
    if (Radio_Record->isChecked()) return PASS_PLAN_RECORD;
    return PASS_PLAN_TEST_RECORD;
}

// The field's own state: the whole window is disabled while a page changes.
int TForm_CopyWizard::Copies() const { return Edit_Copies->isEnabledTo(this) ? Edit_Copies->value() : 1; }

// The box by itself is not enough: it is hidden, not cleared, when an end is an image, so both
// ends are asked as well.
bool TForm_CopyWizard::CopyToDiskFirst() const {
    return !SourceIsImage() && !DestinationIsImage() && CheckBox_TempFile->isChecked();
}

// The label is the storage for the folder, not just its display. Both places that set it make it
// end with a slash, so a file name can be appended directly.
std::string TForm_CopyWizard::TempFolder() const { return Label_TempFile->text().toStdString(); }

// Returns a pointer into the shared device table, not a copy, or null for an image destination and
// for an index outside the table. Callers must test for null before they use the address.
const DeviceEntry* TForm_CopyWizard::DestinationEntry() const {
    if (DestinationIsImage() || objectIndex_ < 0 || objectIndex_ >= DeviceTable.count) return nullptr;
    return &DeviceTable.entries[objectIndex_];
}

void TForm_CopyWizard::Radio_TestClick() {
    // Disabling the field is what limits a run with a test pass to one copy: Copies returns 1 for
    // a disabled field and leaves the typed number in place for later.
    Label_Copies->setEnabled(false);
    Edit_Copies->setEnabled(false);
}

void TForm_CopyWizard::Radio_RecordClick() {
    Label_Copies->setEnabled(true);
    Edit_Copies->setEnabled(true);
}

void TForm_CopyWizard::Combo_SourceChange(int index) { SelectSourceDrive(index); }
void TForm_CopyWizard::Combo_ObjectChange(int index) { SelectObjectDrive(index); }

void TForm_CopyWizard::SelectObjectDrive(int index) {
    const bool valid = index >= 0 && index < DeviceTable.count;
    // An index outside the table becomes -1, which is also passed on to SelectWriter. The
    // recorder's buttons are then disabled and the function stops before it reads the table.
    objectIndex_ = valid ? index : -1;
    ClearQueueLunList();
    SelectWriter(objectIndex_);
    for (QWidget* w : {static_cast<QWidget*>(Combo_Object), static_cast<QWidget*>(BTN_Object_DriveInfo),
                       static_cast<QWidget*>(BTN_Object_Eject), static_cast<QWidget*>(BTN_Object_Load)})
        w->setEnabled(valid);
    if (!valid) return;
    const DeviceEntry& e = DeviceTable.entries[index];
    PauseResume(e.adapter, e.target, e.lun);
    // Drives without test writing cannot use the two plans that include a test, so their buttons
    // are locked.
    Radio_Test->setEnabled(e.testWrite != 0);
    Radio_TestRecord->setEnabled(e.testWrite != 0);
    // If the drive can test, a plain Record choice is moved back to test and record, so selecting
    // a recorder again resets that choice. If it cannot, Record is the only plan left. The click
    // handlers are called by hand to lock or unlock the copies field to match.
    if (e.testWrite) {
        if (Radio_Record->isChecked()) {
            Radio_TestRecord->setChecked(true);
            Radio_TestClick();
        }
    } else {
        Radio_Record->setChecked(true);
        Radio_RecordClick();
    }
}

void TForm_CopyWizard::Radio_Source_DriveClick() {
    // Picking an image as source forces the destination to a drive, since a copy from file to file
    // is not offered. Radio_Object_DriveClick does the reverse when the destination becomes a
    // file.
    if (Radio_Source_File->isChecked()) {
        Radio_Object_Drive->setChecked(true);
        ApplyObjectKind();
    }
    ApplySourceKind();
    // Comes after ApplySourceKind so that it has the last word: an image cannot be in the same
    // drive as the target, whatever the flag held before.
    if (Radio_Source_File->isChecked()) CopySource.sameDrive = 0;
}

void TForm_CopyWizard::Radio_Object_DriveClick() {
    if (Radio_Object_File->isChecked() && Radio_Source_File->isChecked()) {
        Radio_Source_Drive->setChecked(true);
        ApplySourceKind();
    }
    ApplyObjectKind();
}

void TForm_CopyWizard::ApplyObjectKind() {
    // Brings the destination controls in line with the radio buttons. It is called from the click
    // handlers, from FormShow and on each entry of the drive page, so it has to give the same
    // result when it is repeated.
    const bool image = DestinationIsImage();
    Label_Object_File->setEnabled(image);
    BTN_Object_Browse->setEnabled(image);
    if (image) {
        if (Radio_Source_File->isChecked()) {
            Radio_Source_Drive->setChecked(true);
            ApplySourceKind();
        }
        CopySource.sameDrive = 0;
        for (QWidget* w : {static_cast<QWidget*>(Combo_Object), static_cast<QWidget*>(BTN_Object_Eject),
                           static_cast<QWidget*>(BTN_Object_Load), static_cast<QWidget*>(BTN_Object_DriveInfo),
                           static_cast<QWidget*>(BTN_Object_DiscInfo)})
            w->setEnabled(false);
        return;
    }
    // Keeps the recorder already selected. Only when there is none does it take the entry the
    // combo box shows, which may be -1 for an empty list.
    SelectObjectDrive(objectIndex_ >= 0 ? objectIndex_ : Combo_Object->currentIndex());
    if (CopySource.kind == SOURCE_KIND_DRIVE && DriveSourceChosen() && CopySource.index >= 0) {
        const DeviceEntry& s = SourceDeviceTable.entries[CopySource.index];
        const DeviceEntry* d = DestinationEntry();
        // Source and destination come from two tables, so equal positions mean nothing. The same
        // physical drive is recognised by adapter, target and lun together.
        CopySource.sameDrive = d && d->adapter == s.adapter && d->target == s.target && d->lun == s.lun ? 1 : 0;
    }
}

std::string TForm_CopyWizard::ChooseFile(bool save) {
    const std::function<std::string()>& chooser = save ? saveChooser_ : openChooser_;
    // An installed chooser replaces the dialog, and its path is returned as it is, without the
    // suffix rule below. An empty string means that the user cancelled, and the browse handlers
    // then keep the old name.
    if (chooser) return chooser();
    const QString filter = NameFilter(GetMessageText(build_.imageFilterMessage));
    QString path = save ? QFileDialog::getSaveFileName(this, {}, {}, filter)
                        : QFileDialog::getOpenFileName(this, {}, {}, filter);
    // The suffix is added only when the name has none: "disc" gets it, while "disc.v1" stays as
    // typed because "v1" counts as a suffix.
    if (save && !path.isEmpty() && QFileInfo(path).suffix().isEmpty()) path += QString::fromLatin1(build_.imageSuffix);
    return path.toStdString();
}

void TForm_CopyWizard::BTN_Source_BrowseClick() {
    const std::string path = ChooseFile(false);
    if (!path.empty()) Label_Source_File->setText(QString::fromStdString(path));
}

void TForm_CopyWizard::BTN_Object_BrowseClick() {
    const std::string path = ChooseFile(true);
    if (!path.empty()) Label_Object_File->setText(QString::fromStdString(path));
}

void TForm_CopyWizard::BTN_Source_EjectClick() {
    SetHourglass(true);
    const DiscRecorder& d = CopySource.drive;
    // The lock is released before the eject command, because a drive whose medium removal is
    // prevented refuses to open.
    PreventAllowRemoval(d.adapter, d.target, d.lun, 0);
    EjectDisc(d.adapter, d.target, d.lun, 0);
    SetHourglass(false);
}

void TForm_CopyWizard::BTN_Object_EjectClick() {
    const DeviceEntry* e = DestinationEntry();
    if (!e) return;
    SetHourglass(true);
    PreventAllowRemoval(e->adapter, e->target, e->lun, 0);
    EjectDisc(e->adapter, e->target, e->lun, 0);
    SetHourglass(false);
}

void TForm_CopyWizard::BTN_Source_LoadClick() {
    SetHourglass(true);
    LoadDisc(CopySource.drive.adapter, CopySource.drive.target, CopySource.drive.lun, 0);
    SetHourglass(false);
}

void TForm_CopyWizard::BTN_Object_LoadClick() {
    const DeviceEntry* e = DestinationEntry();
    if (!e) return;
    SetHourglass(true);
    LoadDisc(e->adapter, e->target, e->lun, 0);
    SetHourglass(false);
}

void TForm_CopyWizard::BTN_Source_DriveInfoClick() {
    if (CopySource.index < 0) return;
    const DeviceEntry& e = SourceDeviceTable.entries[CopySource.index];
    SetHourglass(true);
    const std::string text = BuildDriveInfoText(CopySource.drive, e.writerKind, e.description);
    // The wait cursor ends before the box opens, since the box waits for the user and not for the
    // drive.
    SetHourglass(false);
    MessageBoxToFront(text, GetMessageText(307), MB_OK | MB_ICONINFORMATION);
}

void TForm_CopyWizard::BTN_Object_DriveInfoClick() {
    const DeviceEntry* e = DestinationEntry();
    if (!e) return;
    SetHourglass(true);
    const std::string text = BuildDriveInfoText(
        DiscRecorder{e->adapter, e->target, e->lun, e->interfaceClass, e->cddaCommands}, e->writerKind, e->description);
    SetHourglass(false);
    MessageBoxToFront(text, GetMessageText(307), MB_OK | MB_ICONINFORMATION);
}

void TForm_CopyWizard::BTN_Source_DiscInfoClick() { ShowDiscInfo(1); }

void TForm_CopyWizard::BTN_Object_DiscInfoClick() {
    // The dialog runs its own event loop, in which timers keep firing. Without the stop, the ready
    // test would send commands to the drives while the dialog is being filled and shown. It
    // resumes only on a page that polls.
    Timer_DeviceReady->stop();
    ShowDiscInfo(2);
    if (page_ <= PAGE_DRIVE) Timer_DeviceReady->start();
}

// Side 1 is the source and side 2 the destination; only side 2 has the labels for erasable and
// free blocks and the overburn box. With no drive selected, or a drive that is not ready, it
// returns without opening a dialog.
void TForm_CopyWizard::ShowDiscInfo(int side) {
    const DeviceEntry* e = side == 1 ? (CopySource.index >= 0 ? &SourceDeviceTable.entries[CopySource.index] : nullptr)
                                     : DestinationEntry();
    if (!e) return;
    if (TestUnitReady(e->adapter, e->target, e->lun, 1) != 1) return;
    QDialog form(this);
    form.setObjectName(QStringLiteral("Form_DiscInfo"));
    form.setWindowTitle(side == 1 ? Combo_Source->currentText() : Combo_Object->currentText());
    auto* v = new QVBoxLayout(&form);
    QLabel* sessions = NewLabel(&form, "Label_TotalSessions");
    QLabel* tracks = NewLabel(&form, "Label_TotalTracks");
    QLabel* erasable = side == 2 ? NewLabel(&form, "Label_ErasableDisc") : nullptr;
    QLabel* freeBlocks = side == 2 ? NewLabel(&form, "Label_FreeBlocks") : nullptr;
    auto* tree = new QTreeWidget(&form);
    tree->setObjectName(QStringLiteral("TreeView_Info"));
    tree->setHeaderHidden(true);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (QLabel* l : {sessions, tracks, erasable, freeBlocks})
        if (l) v->addWidget(l);
    v->addWidget(tree, 1);
    if (side == 2) {
        // Overburn: allowed past the warning only; kept for the leaving checks.
        auto* overburn = new QCheckBox(Text(2101), &form);
        overburn->setObjectName(QStringLiteral("CheckBox_Overburn"));
        overburn->setChecked(overburn_);
        // Turning overburn on needs a Yes to the warning, whose default is the second button, No;
        // otherwise the box is set back. setChecked does not send clicked, so this does not call
        // itself again. CheckDestinationOnLeave reads overburn_ long after the dialog and its box
        // are gone.
        connect(overburn, &QCheckBox::clicked, &form, [this, overburn](bool on) {
            if (on && MessageBoxToFront(GetMessageText(2102) + GetMessageText(2103), GetMessageText(4),
                                        MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES)
                on = false;
            overburn->setChecked(on);
            overburn_ = on;
        });
        v->addWidget(overburn);
    }
    auto* close = new QDialogButtonBox(QDialogButtonBox::Close, &form);
    close->button(QDialogButtonBox::Close)->setText(Text(1003));
    connect(close, &QDialogButtonBox::rejected, &form, &QDialog::reject);
    v->addWidget(close);
    // The disc is locked in the drive while its layout is read and released before exec(), so the
    // user can eject it while the dialog is open.
    PreventAllowRemoval(e->adapter, e->target, e->lun, 1);
    const bool wasImage = Radio_Source_File->isChecked();
    if (side == 1 && wasImage) Radio_Source_File->setChecked(false);
    ShowDiscLayout(side, sessions, tracks, erasable, freeBlocks, tree);
    if (side == 1 && wasImage) Radio_Source_File->setChecked(true);
    PreventAllowRemoval(e->adapter, e->target, e->lun, 0);
    form.resize(440, 320);
    form.exec();
}

void TForm_CopyWizard::ShowDiscLayout(int side, QLabel* sessions, QLabel* tracks, QLabel* erasable,
                                      QLabel* freeBlocks, QTreeWidget* tree) {
    // An image source is read from its header without the checks of CheckSourceOnLeave, as the
    // result is for display only. An unreadable file gives a zeroed record and not an error.
    if (side == 1 && SourceIsImage()) {
        ShowDiscInfoTree(LayoutTree(ImageHeaderOf(Label_Source_File->text().toStdString())), sessions, tracks, nullptr,
                         nullptr, tree);
        return;
    }
    const DeviceEntry* e = side == 1 ? (CopySource.index >= 0 ? &SourceDeviceTable.entries[CopySource.index] : nullptr)
                                     : DestinationEntry();
    if (!e) return;
    const DiscRecorder recorder{e->adapter, e->target, e->lun, e->interfaceClass, e->cddaCommands};
    PauseResume(e->adapter, e->target, e->lun);
    // The destination gets the full query, which supplies the erasable and free block labels; the
    // source gets the brief one and its callers have no such labels to fill.
    const DiscInfoTree info = BuildDiscInfoTree(recorder, e->writerKind, side == 2 ? DISC_INFO_FULL : DISC_INFO_BRIEF);
    ShowDiscInfoTree(info, sessions, tracks, erasable, freeBlocks, tree);
}

void TForm_CopyWizard::ShowCopySummary() {
    Label_Source_Name->setText(SourceIsImage() ? Text(181) + Label_Source_File->text() : Combo_Source->currentText());
    ShowDiscLayout(1, Label_Source_Sessions, Label_Source_Tracks, nullptr, nullptr, TreeView_Source);
    // ShowDiscLayout fills these labels only for a separate recorder, so they are cleared first.
    // Otherwise the values of an earlier disc would remain for an image or a copy with one drive.
    for (QLabel* l : {Label_Object_Sessions, Label_Object_Tracks, Label_Object_Erasable, Label_Object_FreeBlocks})
        l->clear();
    TreeView_Object->hide();
    Label_Object_Name->setText(DestinationIsImage() ? Text(181) + Label_Object_File->text()
                                                    : Combo_Object->currentText());
    // With one drive for both ends the disc inside is the source, and showing its layout under the
    // destination would mislead.
    if (!DestinationIsImage() && !CopySource.sameDrive) {
        ShowDiscLayout(2, Label_Object_Sessions, Label_Object_Tracks, Label_Object_Erasable, Label_Object_FreeBlocks,
                       TreeView_Object);
        TreeView_Object->show();
    }
    PageControl_Information->setTabVisible(2, !DestinationIsImage());
    std::string option;
    option += GetMessageText(122) + Combo_WriteSpeed->currentText().toStdString() + "\n";
    const int plan = PassPlan();
    option += GetMessageText(123) + GetMessageText(plan == PASS_PLAN_TEST ? 124 : plan == PASS_PLAN_RECORD ? 423 : 125) +
              "\n";
    option += GetMessageText(190) + GetMessageText(CheckBox_DAO->isChecked() ? 103 : 104) + "\n";
    // Leaves the number empty when the copies field is locked by a test plan. The enabled state is
    // asked relative to the window, because the whole window is disabled while the page changes.
    option += GetMessageText(127) + (Edit_Copies->isEnabledTo(this) ? std::to_string(Edit_Copies->value()) : "") + "\n";
    if (!SourceIsImage()) {
        if (CheckBox_TempFile->isChecked()) option += GetMessageText(130) + TempFolder();
        else option += GetMessageText(128) + GetMessageText(104);
    }
    Label_Option_Summary->setText(QString::fromStdString(option));
}

void TForm_CopyWizard::FillWriteSpeeds() {
    const DeviceEntry* e = DestinationEntry();
    Combo_WriteSpeed->clear();
    Combo_WriteSpeedID->clear();
    // The lists are emptied before the null test, so without a recorder no speed of an earlier
    // drive can be chosen.
    speeds_ = WriteSpeedList{};
    if (!e) return;
    FillWriteSpeedList(e->adapter, e->target, e->lun, speeds_);
    // speeds is indexed by the position in texts, so FillWriteSpeedList has to deliver both with
    // the same length. The shared index is what links the visible text to its number.
    for (size_t i = 0; i < speeds_.texts.size(); ++i) {
        Combo_WriteSpeed->addItem(QString::fromStdString(speeds_.texts[i]));
        Combo_WriteSpeedID->addItem(QString::number(speeds_.speeds[i]));
    }
    Combo_WriteSpeed->setCurrentIndex(speeds_.selected);
    Combo_WriteSpeedID->setCurrentIndex(speeds_.selected);
}

void TForm_CopyWizard::ApplyWriteSpeed(int adapter, int target, int lun) {
    const int index = Combo_WriteSpeed->currentIndex();
    // With an empty list the index is -1 and no speed command is sent, which leaves the drive at
    // its present setting.
    if (index < 0 || index >= Combo_WriteSpeedID->count()) return;
    SendWriteSpeed(adapter, target, lun, Combo_WriteSpeedID->itemText(index).toInt());
}

std::string TForm_CopyWizard::ChosenWriteSpeedText() { return Combo_WriteSpeed->currentText().toStdString(); }

void TForm_CopyWizard::CheckBox_TempFileClick() { BTN_Location->setEnabled(CheckBox_TempFile->isChecked()); }

void TForm_CopyWizard::BTN_LocationClick() {
    std::string folder;
    if (folderChooser_) folder = folderChooser_();
    else folder = QFileDialog::getExistingDirectory(this, Text(2001)).toStdString();
    // An empty result means that the selection was cancelled; the present folder and its free
    // space text stay.
    if (folder.empty()) return;
    // "/data" becomes "/data/", while a path that already ends with a slash is left alone, so no
    // double slash arises.
    if (folder.back() != '/') folder += '/';
    Label_TempFile->setText(QString::fromStdString(folder));
    ShowTempFreeSpace();
}

void TForm_CopyWizard::ShowTempFreeSpace() {
    const std::string folder = TempFolder();
    struct statvfs fs {};
    if (folder.empty() || ::statvfs(folder.c_str(), &fs) != 0) {
        Label_FreeSpace->clear();
        return;
    }
    // Multiplies the blocks available to ordinary users by the fragment size. Both are widened to
    // 64 bits first, since the product can exceed 32 bits on large disks.
    std::string bytes = std::to_string(uint64_t(fs.f_bavail) * uint64_t(fs.f_frsize));
    // Sets commas from the right: for "1234567" the first goes in at 4, giving "1234,567", the
    // next at 1, giving "1,234,567", and -2 ends the loop. For "123456" the position after 3 is 0,
    // which also ends it, so no comma leads the number.
    for (int at = int(bytes.size()) - 3; at > 0; at -= 3) bytes.insert(size_t(at), ",");
    Label_FreeSpace->setText(QString::fromStdString(bytes + GetMessageText(187)));
}

void TForm_CopyWizard::BTN_AbortClick() {
    if (Box(176, 4, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES) return;
    // This only asks for the stop; the job ends when its own code sees the flag at 0. The button
    // is disabled to show that the request was taken, and SetJobRunning enables it again for the
    // next run.
    JobRunFlag.store(0);
    BTN_Abort->setEnabled(false);
}

void TForm_CopyWizard::BTN_AboutClick() {
    // The logo form also runs its own event loop, so the polling is paused as it is for the disc
    // information dialog.
    Timer_DeviceReady->stop();
    Form_Logo->exec();
    if (page_ <= PAGE_DRIVE) Timer_DeviceReady->start();
}

void TForm_CopyWizard::Timer_DeviceReadyTimer() {
    // Works as a single shot: the interval starts again only after the drive commands are
    // finished. Slow drives therefore cannot cause ticks to follow one another without a pause.
    Timer_DeviceReady->stop();
    if (!SourceIsImage() && CopySource.index >= 0) {
        const DiscRecorder& d = CopySource.drive;
        BTN_Source_DiscInfo->setEnabled(TestUnitReady(d.adapter, d.target, d.lun, 0) == 1);
    }
    if (const DeviceEntry* e = DestinationEntry()) {
        // These three exist because ReadDiscInfo needs somewhere to write; only its return value
        // counts here. It is asked after the ready test has succeeded, so an empty drive gets one
        // command and not two.
        uint8_t erasable = 0, blank = 1;
        int leadIn = 0;
        BTN_Object_DiscInfo->setEnabled(TestUnitReady(e->adapter, e->target, e->lun, 0) == 1 &&
                                        ReadDiscInfo(e->adapter, e->target, e->lun, &erasable, &blank, &leadIn) == 0);
    }
    // The page is looked at again so that a last tick cannot restart the polling once the wizard
    // has left the drive page.
    if (page_ <= PAGE_DRIVE) Timer_DeviceReady->start();
}

void TForm_CopyWizard::Timer_ShowXTimer() {
    ShowReadSpeed(Label_CurrReadSpeed);
    ShowWriteSpeed(Label_CurrWriteSpeed);
}

// ---- the run's controls and progress ----

int TForm_CopyWizard::SelectBridgeRecorders() { return SelectBridgeRecorders(SelectBridgeWriters); }

// Takes the selection as a parameter, so the form can be driven by something other than
// SelectBridgeWriters. The view exists only during the call and must not be kept by the function.
int TForm_CopyWizard::SelectBridgeRecorders(const std::function<int(RecordJobView&)>& select) {
    BridgeRowsView view(*Form_SelectDevice);
    return select(view);
}

void TForm_CopyWizard::ShowBridgeResult(bool success) {
    const uint8_t failed = QueueFailedMask();
    const std::vector<SelectDeviceRow> rows = Form_SelectDevice->Rows();
    // Counts the checked rows, because the bits of the failure mask follow those and not the list
    // positions. With rows checked, unchecked, checked and a mask of 2, the first row is bit 0 and
    // gets 2206, the second is skipped, and the third is bit 1 and gets 2207.
    int listed = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].checked) continue;
        // A row succeeds only if the whole run did, its bit is clear and it carries no earlier
        // mark. A row that already has a result text therefore ends with 2207 too.
        const bool ok = success && !(failed & (1u << listed)) && rows[i].result.empty();
        if (rows[i].result.empty() || !ok) Form_SelectDevice->SetRowResult(int(i), GetMessageText(ok ? 2206 : 2207));
        ++listed;
    }
    // As a report the form has nothing to cancel. The button is shown again afterwards because the
    // same form serves the next selection.
    Form_SelectDevice->BTN_Cancel->hide();
    Form_SelectDevice->exec();
    Form_SelectDevice->BTN_Cancel->show();
}

void TForm_CopyWizard::SetJobRunning(bool running) {
    for (QWidget* w : {static_cast<QWidget*>(Radio_Test), static_cast<QWidget*>(Radio_TestRecord),
                       static_cast<QWidget*>(Radio_Record), static_cast<QWidget*>(BTN_Previous),
                       static_cast<QWidget*>(BTN_Exit)})
        w->setEnabled(!running);
    if (running) {
        // Start is not enabled again when the run ends; that happens in UpdateWizardPage when the
        // information page is entered. The progress panel likewise stays visible after the run, so
        // its last state can be read.
        BTN_Start->setEnabled(false);
        BTN_Abort->show();
        BTN_Abort->setEnabled(true);
        PageControl_Information->hide();
        Panel_CopyStatus->show();
    } else {
        BTN_Abort->setEnabled(false);
        BTN_Abort->hide();
    }
    // The loop above has just enabled all three plans, so the two with a test are locked again for
    // a recorder that cannot test.
    if (const DeviceEntry* e = DestinationEntry(); e && !running && !e->testWrite) {
        Radio_Test->setEnabled(false);
        Radio_TestRecord->setEnabled(false);
    }
}

void TForm_CopyWizard::SetCopiesGauge(int done, int copies, bool visible) {
    // The maximum is kept at 1 or more, because Qt shows a range of 0 to 0 as an endless busy bar.
    // With 3 copies the title starts with "3 " while none is done, and with "1/3 " after the
    // first.
    PercentBar_Disc->setRange(0, std::max(copies, 1));
    PercentBar_Disc->setValue(done);
    PercentBar_Disc->setVisible(visible);
    if (!visible) Group_Copies->setTitle(Text(541));
    else if (done == 0) Group_Copies->setTitle(QString::number(copies) + " " + Text(541));
    else Group_Copies->setTitle(QString("%1/%2 ").arg(done).arg(copies) + Text(541));
}

void TForm_CopyWizard::SetTrackGauge(int done, int tracks, bool visible) {
    // Same rule as for the copies gauge: a disc with no tracks would otherwise show the busy
    // animation.
    PercentBar_Track->setRange(0, std::max(tracks, 1));
    PercentBar_Track->setValue(done);
    PercentBar_Track->setVisible(visible);
    if (!visible) Group_Track->setTitle(Text(542));
    else if (done == 0) Group_Track->setTitle(QString::number(tracks) + " " + Text(542));
    else Group_Track->setTitle(QString("%1/%2 ").arg(done).arg(tracks) + Text(542));
}

void TForm_CopyWizard::SetStatusPanel(int panel, const std::string& text) {
    // The row has five panels; a number outside 0 to 4 is ignored instead of writing past the
    // array.
    if (panel >= 0 && panel < 5) StatusBar[panel]->setText(QString::fromStdString(text));
}

// Message 0 stands for no message and clears the panel. Phases use panel 2 and passes use panel 0,
// so the two can change independently.
void TForm_CopyWizard::SetPhaseMessage(int messageId) { SetStatusPanel(2, messageId ? GetMessageText(messageId) : ""); }
void TForm_CopyWizard::SetPassMessage(int messageId) { SetStatusPanel(0, messageId ? GetMessageText(messageId) : ""); }
void TForm_CopyWizard::SetReadWriteText(const std::string& text) {
    StatusBar_Time[3]->setText(QString::fromStdString(text));
}
// Leaves panels 0 to 2 of the lower row alone; pass, track and phase texts are replaced by their
// own setters.
void TForm_CopyWizard::ClearRunTexts() {
    for (QLabel* l : StatusBar_Time) l->clear();
    StatusBar[3]->clear();
    StatusBar[4]->clear();
}
void TForm_CopyWizard::SetProgressRange(int minimum, int maximum, int position) {
    // The range is set before the value, because QProgressBar ignores a value outside its range. A
    // maximum below the minimum is raised to it, which keeps the range valid.
    PercentBar_Progress->setRange(minimum, std::max(minimum, maximum));
    PercentBar_Progress->setValue(position);
}
void TForm_CopyWizard::SetProgressVisible(bool visible) { PercentBar_Progress->setVisible(visible); }
void TForm_CopyWizard::SetCachePosition(int position) { PercentBar_Cache->setValue(position); }
void TForm_CopyWizard::SetCacheVisible(bool visible) { PercentBar_Cache->setVisible(visible); }
void TForm_CopyWizard::ShowWaitForm(int messageId) { Form_Wait->ShowWaitText(GetMessageText(messageId)); }
// Closing hides the form, and its hide event enables the main window again.
void TForm_CopyWizard::CloseWaitForm() { Form_Wait->close(); }

void TForm_CopyWizard::TrackStarted(const std::string& blocksText, const std::string& trackText, int dataStart,
                                    int dataEnd, bool advanceTrackGauge) {
    StatusBar_Time[3]->setText(QString::fromStdString(blocksText));
    SetStatusPanel(1, trackText);
    // The bar runs in absolute block numbers: with data from 300 to 1000, position 650 stands at
    // half. Callers of SetProgressPosition therefore pass the block address, not an offset into
    // the track.
    SetProgressRange(dataStart, dataEnd, dataStart);
    PercentBar_Progress->show();
    if (advanceTrackGauge) PercentBar_Track->setValue(PercentBar_Track->value() + 1);
}
void TForm_CopyWizard::SetProgressPosition(int position) { PercentBar_Progress->setValue(position); }
void TForm_CopyWizard::HideProgressGauge() { PercentBar_Progress->hide(); }
void TForm_CopyWizard::WriterFailed() {
    for (QLabel* l : StatusBar_Time) l->clear();
    // Track panel 1 and phase panel 2 keep their texts, so it remains visible where the writer
    // stopped.
    for (int p : {0, 3, 4}) StatusBar[p]->clear();
}
void TForm_CopyWizard::ShowStartTime(const std::string& text) {
    StatusBar_Time[0]->setText(QString::fromStdString(text));
}
void TForm_CopyWizard::SetPhaseText(int panel, const std::string& text) { SetStatusPanel(panel, text); }
// Maps the caller's two panels to 3 and 4: 0 goes to 3 and 1 to 4. The remainder keeps any other
// non-negative number within these two. The overload without a panel writes to the time row
// instead.
void TForm_CopyWizard::SetReadWriteText(int panel, const std::string& text) { SetStatusPanel(3 + panel % 2, text); }
void TForm_CopyWizard::ShowProgress(int minimum, int maximum) {
    SetProgressRange(minimum, maximum, minimum);
    PercentBar_Progress->show();
}
void TForm_CopyWizard::SetProgress(int position) { PercentBar_Progress->setValue(position); }
void TForm_CopyWizard::HideProgress() { PercentBar_Progress->hide(); }

// ---- CopySourceView and DeviceScanView ----

void TForm_CopyWizard::AddSource(const std::string& line) { Combo_Source->addItem(QString::fromStdString(line)); }
void TForm_CopyWizard::SelectSource(int index) { Combo_Source->setCurrentIndex(index); }

void TForm_CopyWizard::SetEnabled(SourceControl control, bool enabled) {
    QWidget* w = nullptr;
    switch (control) {
    case SourceControl::Combo_Source: w = Combo_Source; break;
    case SourceControl::BTN_Source_DriveInfo: w = BTN_Source_DriveInfo; break;
    case SourceControl::BTN_Source_Eject: w = BTN_Source_Eject; break;
    case SourceControl::BTN_Source_Load: w = BTN_Source_Load; break;
    case SourceControl::BTN_Source_DiscInfo: w = BTN_Source_DiscInfo; break;
    case SourceControl::Label_Source_File: w = Label_Source_File; break;
    case SourceControl::BTN_Source_Browse: w = BTN_Source_Browse; break;
    // Controls that fall through leave w null, and the request is dropped. If they were handled
    // here, a source change could undo what UpdateWizardPage decided for the temporary file.
    default: break;  // the option page's temporary-file controls follow the wizard's page rule
    }
    if (w) w->setEnabled(enabled);
}

// Requests to hide or check source controls are ignored, here and on the next line, so the page
// logic stays the one place that decides about the temporary-file box.
void TForm_CopyWizard::SetVisible(SourceControl, bool) {}
void TForm_CopyWizard::SetChecked(SourceControl, bool) {}
bool TForm_CopyWizard::DriveSourceChosen() const { return Radio_Source_Drive->isChecked(); }

void TForm_CopyWizard::AddDestination(const std::string& line) { Combo_Object->addItem(QString::fromStdString(line)); }
// Changes the shown entry without running SelectObjectDrive, as the combo box is connected through
// activated. objectIndex_ is therefore not changed by this call.
void TForm_CopyWizard::SelectDestination(int index) { Combo_Object->setCurrentIndex(index); }
void TForm_CopyWizard::SetVendorTypeText(const std::string& text) {
    Label_VendorType->setText(QString::fromStdString(text));
}

// Gives the scan access to the destination controls by enum, so it needs no knowledge of the
// widgets. Values without a case are ignored.
void TForm_CopyWizard::SetEnabled(ScanControl control, bool enabled) {
    switch (control) {
    case ScanControl::Combo_Object: Combo_Object->setEnabled(enabled); break;
    case ScanControl::BTN_Object_DriveInfo: BTN_Object_DriveInfo->setEnabled(enabled); break;
    case ScanControl::BTN_Object_Eject: BTN_Object_Eject->setEnabled(enabled); break;
    case ScanControl::BTN_Object_Load: BTN_Object_Load->setEnabled(enabled); break;
    case ScanControl::Radio_Test: Radio_Test->setEnabled(enabled); break;
    case ScanControl::Radio_TestRecord: Radio_TestRecord->setEnabled(enabled); break;
    case ScanControl::Radio_Record: Radio_Record->setEnabled(enabled); break;
    default: break;
    }
}

// With no recorder the destination stays an image file (FormShow); nothing is hidden.
void TForm_CopyWizard::Hide(ScanControl) {}

bool TForm_CopyWizard::IsChecked(ScanControl radio) const {
    switch (radio) {
    case ScanControl::Radio_Test: return Radio_Test->isChecked();
    case ScanControl::Radio_TestRecord: return Radio_TestRecord->isChecked();
    case ScanControl::Radio_Record: return Radio_Record->isChecked();
    default: return false;
    }
}

// Does what a user's click would do: setChecked alone sends no clicked signal, so the handler is
// called to lock the copies field for the test plans and unlock it for Record.
void TForm_CopyWizard::Check(ScanControl radio) {
    switch (radio) {
    case ScanControl::Radio_Test: Radio_Test->setChecked(true); Radio_TestClick(); break;
    case ScanControl::Radio_TestRecord: Radio_TestRecord->setChecked(true); Radio_TestClick(); break;
    case ScanControl::Radio_Record: Radio_Record->setChecked(true); Radio_RecordClick(); break;
    default: break;
    }
}
