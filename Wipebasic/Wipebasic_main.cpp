// Before any Qt header: the cache ring has a member named like a Qt keyword.
#include "Lib_recstate.h"
#include "Wipebasic_main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <vector>

#include "AppSeams.h"
#include "Lib_aspi.h"
#include "Lib_aspi_brimlet.h"
#include "Lib_aspi_read.h"
#include "Lib_discpresence_info.h"
#include "Lib_vandrel_dll.h"
#include "Stringtable.h"
#include "TimeSeam.h"
#include "Tunedisk_main.h"
#include "Tunedisk_mainparts.h"
#include "Vazovipress_logo.h"
#include "Wipebasic_msg.h"

namespace wipebasic {

const char* const kWipebasicTitle = "Tallowin - Vandrel Vurizi (+DVD) - Wipebasic";

int WinMain(int argc, char** argv) {
    return RunProgram<TForm_Main>(argc, argv, kWipebasicTitle, InitWipebasicMessages);
}

namespace {

// Timer periods and the closing pause, in milliseconds. The refresh runs twice a second, so the
// label, which counts whole seconds, seldom skips one.
constexpr int kObjectReadyMs = 1000;
constexpr int kEraseRefreshMs = 500;
constexpr uint32_t kCloseSettleMs = 500;

// A static inside the function is built at its first use, so SetAspiLoader can replace it at any
// time without depending on the order in which globals are set up. FormShow calls whatever it
// holds then.
std::function<int()>& AspiLoader() {
    static std::function<int()> loader = [] { return LoadAspiLibrary(); };
    return loader;
}

QString Text(int id) { return QString::fromStdString(GetMessageText(id)); }

QPushButton* NewButton(QWidget* parent, const char* name) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

// A wrapped explanation under a radio button, indented to its text.
QLabel* NewExplanation(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    label->setContentsMargins(22, 0, 0, 4);
    return label;
}

// Wipebasic's recorders: those the support library knows that write CD-RW.
struct CdRwRecorders {
    std::vector<DeviceEntry> entries;
    std::vector<std::string> lines;
};

}  // namespace

// An empty function brings the default loader back, so AspiLoader never holds something that
// cannot be called.
void TForm_Main::SetAspiLoader(std::function<int()> loader) {
    AspiLoader() = loader ? std::move(loader) : [] { return LoadAspiLibrary(); };
}

TForm_Main::TForm_Main(QWidget* parent) : TForm_Main({kWipebasicTitle, nullptr}, parent) {}

// The order matters: FormCreate writes texts into the widgets that BuildControls makes, and fixes
// the window's size from them.
TForm_Main::TForm_Main(const WipeBuild& build, QWidget* parent) : QMainWindow(parent), build_(build) {
    setObjectName(QStringLiteral("Form_Main"));
    BuildControls();
    Form_Logo = new TForm_Logo(this);
    FormCreate();
}

TForm_Main::~TForm_Main() {
    // The scan view is dropped only when it is this window, so no pointer to a destroyed window
    // stays behind and another window's registration is left alone.
    if (&GetDeviceScanView() == this) SetDeviceScanView(nullptr);
}

// Makes the widgets, the timers and the connections, without the catalogue's texts. Every widget
// gets a parent, which deletes it, so the destructor frees none of them. The object names equal
// the member names, so a control can be found by name.
void TForm_Main::BuildControls() {
    // Fixed single border with the system menu and the minimize box only.
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("Panel_Main"));
    auto* rows = new QVBoxLayout(central);

    Group_Object = new QGroupBox(central);
    Group_Object->setObjectName(QStringLiteral("Group_Object"));
    auto* objectRows = new QVBoxLayout(Group_Object);
    auto* objectRow = new QHBoxLayout;
    Image_Object = new QLabel(Group_Object);
    Image_Object->setObjectName(QStringLiteral("Image_Object"));
    Image_Object->setPixmap(style()->standardIcon(QStyle::SP_DriveCDIcon).pixmap(32, 32));
    Combo_Object = new QComboBox(Group_Object);
    Combo_Object->setObjectName(QStringLiteral("Combo_Object"));
    Combo_Object->setMinimumWidth(330);
    objectRow->addWidget(Image_Object);
    objectRow->addWidget(Combo_Object, 1);
    objectRows->addLayout(objectRow);
    auto* buttonRow = new QHBoxLayout;
    BTN_Object_Eject = NewButton(Group_Object, "BTN_Object_Eject");
    BTN_Object_Load = NewButton(Group_Object, "BTN_Object_Load");
    BTN_Object_DriveInfo = NewButton(Group_Object, "BTN_Object_DriveInfo");
    buttonRow->addStretch(1);
    buttonRow->addWidget(BTN_Object_Eject);
    buttonRow->addWidget(BTN_Object_Load);
    buttonRow->addWidget(BTN_Object_DriveInfo);
    objectRows->addLayout(buttonRow);
    rows->addWidget(Group_Object);

    Group_Option = new QGroupBox(central);
    Group_Option->setObjectName(QStringLiteral("Group_Option"));
    auto* optionRows = new QVBoxLayout(Group_Option);
    Radio_QuickErase = new QRadioButton(Group_Option);
    Radio_QuickErase->setObjectName(QStringLiteral("Radio_QuickErase"));
    Label_QuickMode = NewExplanation(Group_Option, "Label_QuickMode");
    Radio_FullErase = new QRadioButton(Group_Option);
    Radio_FullErase->setObjectName(QStringLiteral("Radio_FullErase"));
    Label_CompleteMode = NewExplanation(Group_Option, "Label_CompleteMode");
    optionRows->addWidget(Radio_QuickErase);
    optionRows->addWidget(Label_QuickMode);
    optionRows->addWidget(Radio_FullErase);
    optionRows->addWidget(Label_CompleteMode);
    Radio_QuickErase->setChecked(true);
    rows->addWidget(Group_Option);

    // The area below Group_Option: Erase Disc on the left; About and Exit on the
    // right, where Group_Progress covers them while erasing.
    auto* bottom = new QHBoxLayout;
    BTN_EraseDisc = NewButton(central, "BTN_EraseDisc");
    // Disabled until the drive-ready poll has found a disc in the selected drive.
    BTN_EraseDisc->setEnabled(false);
    BTN_EraseDisc->setMinimumHeight(36);
    bottom->addWidget(BTN_EraseDisc, 0, Qt::AlignBottom);
    bottom->addStretch(1);
    auto* corner = new QWidget(central);
    auto* cornerGrid = new QGridLayout(corner);
    cornerGrid->setContentsMargins(0, 0, 0, 0);
    auto* buttons = new QWidget(corner);
    auto* buttonsRow = new QHBoxLayout(buttons);
    buttonsRow->setContentsMargins(0, 0, 0, 0);
    BTN_About = NewButton(buttons, "BTN_About");
    BTN_Exit = NewButton(buttons, "BTN_Exit");
    buttonsRow->addStretch(1);
    buttonsRow->addWidget(BTN_About, 0, Qt::AlignBottom);
    buttonsRow->addWidget(BTN_Exit, 0, Qt::AlignBottom);
    Group_Progress = new QGroupBox(corner);
    Group_Progress->setObjectName(QStringLiteral("Group_Progress"));
    // A group box is otherwise transparent, and the buttons beneath it would show through.
    Group_Progress->setAutoFillBackground(true);
    auto* progressRows = new QVBoxLayout(Group_Progress);
    Progress_Erase = new QProgressBar(Group_Progress);
    Progress_Erase->setObjectName(QStringLiteral("Progress_Erase"));
    Progress_Erase->setMinimum(0);
    Progress_Erase->setMaximum(kQuickEraseSeconds);
    Progress_Erase->setValue(0);
    Progress_Erase->setTextVisible(false);
    Progress_Erase->setMinimumWidth(220);
    Label_Elapse = new QLabel(Group_Progress);
    Label_Elapse->setObjectName(QStringLiteral("Label_Elapse"));
    progressRows->addWidget(Progress_Erase);
    progressRows->addWidget(Label_Elapse);
    cornerGrid->addWidget(buttons, 0, 0, Qt::AlignRight | Qt::AlignBottom);
    // The same grid cell as the buttons, and without an alignment, so the group fills the cell and
    // covers both of them.
    cornerGrid->addWidget(Group_Progress, 0, 0);
    Group_Progress->raise();
    Group_Progress->hide();
    // The area keeps the progress group's room, so showing it moves nothing.
    corner->setMinimumSize(Group_Progress->sizeHint());
    bottom->addWidget(corner);
    rows->addLayout(bottom);
    setCentralWidget(central);

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    // The window has a fixed size, so a grip would have nothing to do.
    StatusBar->setSizeGripEnabled(false);
    setStatusBar(StatusBar);

    // Neither timer starts here: the poll waits until FormShow has found a recorder, and the
    // refresh until an erase begins.
    Timer_ObjectReady = new QTimer(this);
    Timer_ObjectReady->setInterval(kObjectReadyMs);
    Timer_Erase = new QTimer(this);
    Timer_Erase->setInterval(kEraseRefreshMs);

    // activated comes only from the user's choice, not from setCurrentIndex, so SelectRecorder can
    // set the row without being called again.
    connect(Combo_Object, qOverload<int>(&QComboBox::activated), this, &TForm_Main::Combo_ObjectChange);
    connect(BTN_Object_Eject, &QPushButton::clicked, this, &TForm_Main::BTN_Object_EjectClick);
    connect(BTN_Object_Load, &QPushButton::clicked, this, &TForm_Main::BTN_Object_LoadClick);
    connect(BTN_Object_DriveInfo, &QPushButton::clicked, this, &TForm_Main::BTN_Object_DriveInfoClick);
    connect(BTN_EraseDisc, &QPushButton::clicked, this, &TForm_Main::BTN_EraseDiscClick);
    connect(BTN_About, &QPushButton::clicked, this, &TForm_Main::BTN_AboutClick);
    connect(BTN_Exit, &QPushButton::clicked, this, &TForm_Main::BTN_ExitClick);
    connect(Timer_ObjectReady, &QTimer::timeout, this, &TForm_Main::Timer_ObjectReadyTimer);
    connect(Timer_Erase, &QTimer::timeout, this, &TForm_Main::Timer_EraseTimer);
    // Esc is Exit's: it does what the button does, and nothing while it is disabled.
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(esc, &QShortcut::activated, this, [this] {
        if (BTN_Exit->isEnabled()) BTN_Exit->click();
    });
}

// Gives the built window its session, title and texts. A build with its own group caption keeps
// that text; the other captions come from the catalogue in either case.
void TForm_Main::FormCreate() {
    OpenMainWindowSession(this);
    setWindowTitle(QString::fromLatin1(build_.title));
    if (build_.groupCaption) {
        Group_Object->setTitle(QString::fromLatin1(build_.groupCaption));
    } else {
        Group_Object->setTitle(Text(302));
        Group_Object->setTitle(Text(30016));
    }
    BTN_Object_Eject->setText(Text(305));
    BTN_Object_Load->setText(Text(306));
    BTN_Object_DriveInfo->setText(Text(307));
    Radio_QuickErase->setText(Text(2221));
    Label_QuickMode->setText(Text(2223));
    Radio_FullErase->setText(Text(2222));
    Label_CompleteMode->setText(Text(2224));
    BTN_EraseDisc->setText(Text(1002));
    BTN_About->setText(Text(51));
    BTN_Exit->setText(Text(52));
    // Hints come at once and stay up to 600000 ms.
    setToolTipDuration(600000);
    // Done after the last text is set, because the width of the captions decides how large the
    // window must be.
    adjustSize();
    setFixedSize(sizeHint());
}

void TForm_Main::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A window gets a show event each time it is shown again, but the libraries must be loaded and
    // the drives scanned only once.
    if (shownOnce_) return;
    shownOnce_ = true;
    // After the window has appeared, as the visible start-up.
    QTimer::singleShot(0, this, &TForm_Main::FormShow);
}

// Start-up in three steps, each tried only when the one before it succeeded: the ASPI loader, the
// support library, then the scan. A failure of any of them ends in the same message 6 and closes
// the window.
void TForm_Main::FormShow() {
    SetHourglass(true);
    ProcessMessages();
    bool started = false;
    if (AspiLoader()() > 0 && LoadSupportLibrary() == 1) {
        if (ScanRecorders(GetHostAdapterCount())) {
            // The poll starts only now, because before the scan there is no drive to ask.
            Timer_ObjectReady->start();
            // Kept for FormClose, which tells the session's closing whether start-up got this far.
            startupComplete_ = true;
            started = true;
        }
        Form_Logo->close();
    }
    if (!started) {
        // Closed before the message, so that the logo does not stand in front of it.
        Form_Logo->close();
        MessageBoxToFront(GetMessageText(6), GetMessageText(1), MB_OK | MB_ICONSTOP);
        close();
    }
    SetHourglass(false);
}

// Runs the engine's scan with a hook that collects the CD-RW writers, then makes the device table
// and the combo hold just those, in the same order. Returns false when there is none, which
// FormShow treats as a failed start.
bool TForm_Main::ScanRecorders(int adapterCount) {
    CdRwRecorders found;
    // The hook keeps a reference to the local list, so it must be taken out again before this
    // method returns.
    SetScannedCdDriveHook([&found](const DeviceFacts& facts, uint8_t cddaCommands, const std::string& description) {
        // Recorders the support library knows are classed as write-once devices.
        if (facts.type != PERIPHERAL_WRITE_ONCE || facts.writerKind != WRITER_KIND_CDRW) return;
        // Further recorders are dropped, because the entries are copied into the fixed device
        // table by the same index.
        if (int(found.entries.size()) >= kDeviceTableRoom) return;
        found.entries.push_back(DeviceEntryOf(facts, cddaCommands, description));
        found.lines.push_back(DestinationLine(facts));
    });
    // The engine's scan lists every recorder; this window lists only those found here.
    DeviceScanView* before = &GetDeviceScanView();
    SetDeviceScanView(nullptr);
    ScanDevices(adapterCount);
    // This window is registered again only if it was the view before the scan; otherwise none is
    // set.
    SetDeviceScanView(before == this ? this : nullptr);
    SetScannedCdDriveHook({});
    // Replaces what the scan itself left in the table, so row i of the combo and entry i of the
    // table are the same recorder. If the scan met three drives and only the second and third
    // write CD-RW, these become entries 0 and 1 and the count is 2.
    DeviceTable.count = int(found.entries.size());
    for (size_t i = 0; i < found.entries.size(); ++i) {
        DeviceTable.entries[i] = found.entries[i];
        Combo_Object->addItem(QString::fromStdString(found.lines[i]));
    }
    if (found.entries.empty()) return false;
    SelectRecorder(0);
    return true;
}

// The address and the table index change together, since the erase uses the first and the drive
// information the second.
void TForm_Main::SetCurrentDrive(const EraseDrive& drive, int index) {
    drive_ = drive;
    index_ = index;
}

// The drive information button is left out: without a valid index DriveInfoText gives an empty
// text, and no box appears.
void TForm_Main::SetDriveControlsEnabled(bool enabled) {
    Combo_Object->setEnabled(enabled);
    BTN_Object_Eject->setEnabled(enabled);
    BTN_Object_Load->setEnabled(enabled);
}

// Makes one table entry the current recorder for the engine (CurrentWriter), for this window
// (drive_ and index_) and in the combo. An index outside the table, such as -1, only disables the
// drive controls; the recorder chosen before stays recorded in all three.
void TForm_Main::SelectRecorder(int index) {
    if (index < 0 || index >= DeviceTable.count) {
        SetDriveControlsEnabled(false);
        return;
    }
    const DeviceEntry& e = DeviceTable.entries[index];
    CurrentWriter.adapter.store(e.adapter);
    CurrentWriter.target.store(e.target);
    CurrentWriter.lun.store(e.lun);
    CurrentWriter.multiDriveBridge.store(e.multiDriveBridge);
    CurrentWriter.index.store(index);
    // The window works with one recorder at a time, so entries queued earlier are dropped.
    QueueLunList.count.store(0);
    SetDriveControlsEnabled(true);
    Combo_Object->setCurrentIndex(index);
    SetCurrentDrive({e.adapter, e.target, e.lun}, index);
    // Sent last, when the new drive is already the current one, to end any playing or scanning on
    // it.
    StopPlayScan(e.adapter, e.target, e.lun);
}

// Reads the selected entry anew at each call. An index outside the table gives an empty text,
// which the caller takes as nothing to show.
std::string TForm_Main::DriveInfoText() {
    if (index_ < 0 || index_ >= DeviceTable.count) return {};
    const DeviceEntry& e = DeviceTable.entries[index_];
    DiscRecorder recorder;
    recorder.adapter = e.adapter;
    recorder.target = e.target;
    recorder.lun = e.lun;
    return BuildDriveInfoText(recorder, e.writerKind, e.description);
}

bool TForm_Main::RunErase(EraseMode mode) { return EraseRewritableCd(drive_, mode, *this); }

// Quick is the answer whenever the full erase is not chosen, so there is always a valid mode.
EraseMode TForm_Main::SelectedMode() const { return Radio_FullErase->isChecked() ? ERASE_COMPLETE : ERASE_QUICK; }

// The running flag is passed on, so that closing can be held back while BLANK is at work.
bool TForm_Main::FormCloseQuery() { return CloseAllowed(eraseRunning_, build_.title); }

void TForm_Main::FormClose() {
    SetHourglass(true);
    // The poll ends before the pause and the session's closing, so that no TEST UNIT READY goes
    // out while the session is being taken down.
    Timer_ObjectReady->stop();
    sleepMs(kCloseSettleMs);
    CloseMainWindowSession(this, startupComplete_);
    SetHourglass(false);
}

// Asks first and closes down afterwards; an ignored event keeps the window open with nothing
// changed.
void TForm_Main::closeEvent(QCloseEvent* event) {
    // A further close event after the first accepted one passes straight through, so the session
    // is not closed twice.
    if (closed_) return event->accept();
    if (!FormCloseQuery()) return event->ignore();
    FormClose();
    closed_ = true;
    event->accept();
    Form_Logo->hide();
}

void TForm_Main::Combo_ObjectChange(int index) { SelectRecorder(index); }

// Enables Erase Disc while the selected drive reports ready, and disables it again when the disc
// is gone.
void TForm_Main::Timer_ObjectReadyTimer() {
    // Stopped during the command and started afterwards, so a drive that answers slowly gets a
    // full second of rest between two questions, and a tick cannot come in the middle of another.
    Timer_ObjectReady->stop();
    // The last argument 0 keeps the check silent, where ConfirmErase passes 1 to have the box
    // shown; a box every second would make the window unusable.
    if (drive_.Valid()) BTN_EraseDisc->setEnabled(TestUnitReady(drive_.adapter, drive_.target, drive_.lun, 0) == 1);
    Timer_ObjectReady->start();
}

// The erase runs on this same thread, so a tick arrives only when messages are processed during
// it. The time is taken from the clock and not from counted ticks, so late or lost ticks do not
// falsify the label.
void TForm_Main::Timer_EraseTimer() {
    progress_.Tick(EraseClockSeconds());
    ShowProgress(progress_);
}

void TForm_Main::BTN_EraseDiscClick() {
    // The flag is tested here as well as the button being disabled, so a click already waiting in
    // the queue cannot start a second erase.
    if (eraseRunning_ || !drive_.Valid()) return;
    lastResult_ = RunErase(SelectedMode());
}

void TForm_Main::BTN_Object_EjectClick() {
    if (!drive_.Valid()) return;
    SetHourglass(true);
    // An eject fails while removal is prevented, for instance after another program locked the
    // tray, so the lock is taken off first.
    PreventAllowRemoval(drive_.adapter, drive_.target, drive_.lun, 0);
    EjectDisc(drive_.adapter, drive_.target, drive_.lun, 0);
    SetHourglass(false);
}

void TForm_Main::BTN_Object_LoadClick() {
    if (!drive_.Valid()) return;
    SetHourglass(true);
    LoadDisc(drive_.adapter, drive_.target, drive_.lun, 0);
    SetHourglass(false);
}

// The poll is off while the drive is read and for as long as the box is open, so its commands do
// not mix with the reading. It starts again in either case, also when there was no text to show.
void TForm_Main::BTN_Object_DriveInfoClick() {
    SetHourglass(true);
    Timer_ObjectReady->stop();
    const std::string text = DriveInfoText();
    SetHourglass(false);
    if (!text.empty()) MessageBoxToFront(text, GetMessageText(307), MB_OK | MB_ICONINFORMATION);
    Timer_ObjectReady->start();
}

void TForm_Main::BTN_AboutClick() {
    SetHourglass(true);
    // exec returns only when the logo is closed, so the poll rests for that whole time.
    Timer_ObjectReady->stop();
    Form_Logo->exec();
    Timer_ObjectReady->start();
    SetHourglass(false);
}

void TForm_Main::BTN_ExitClick() { close(); }

// ---- EraseView ----

void TForm_Main::SetHourglass(bool on) { SetWaitCursor(on); }

// Starting a timer that already runs begins its interval anew, so a repeated call does no harm.
void TForm_Main::SetReadyPoll(bool running) {
    if (running) Timer_ObjectReady->start();
    else Timer_ObjectReady->stop();
}

void TForm_Main::SetEraseTimer(bool running) {
    if (running) Timer_Erase->start();
    else Timer_Erase->stop();
}

void TForm_Main::ShowProgress(const EraseProgress& progress) {
    // The maximum is set before the value, because a progress bar ignores a value outside its
    // range.
    Progress_Erase->setMaximum(std::max(progress.maximum, 0));
    // Tick adds one growth step at a time, so after a long gap the position can be ahead: position
    // 100 with a maximum of 90 is shown as 90.
    Progress_Erase->setValue(std::clamp(progress.position, 0, Progress_Erase->maximum()));
    Label_Elapse->setText(QString::fromStdString(progress.elapsed));
}

// Without a timeout the text stays until the next call, and an empty one clears it, as EndErase
// does.
void TForm_Main::SetStatusText(const std::string& text) { StatusBar->showMessage(QString::fromStdString(text)); }

void TForm_Main::ShowProgressGroup(bool shown) {
    Group_Progress->setVisible(shown);
    // Raised again on showing, so that the group lies over About and Exit, which share its place.
    if (shown) Group_Progress->raise();
}

// Disabling the two groups also disables the controls inside them, so the drive and the mode
// cannot change during an erase.
void TForm_Main::SetControlsEnabled(bool enabled) {
    for (QWidget* w : {static_cast<QWidget*>(Group_Object), static_cast<QWidget*>(Group_Option),
                       static_cast<QWidget*>(BTN_About), static_cast<QWidget*>(BTN_Exit)})
        w->setEnabled(enabled);
    // EndErase ejects the disc before it enables the controls, so Erase Disc stays off until the
    // poll finds a disc again.
    if (!enabled) BTN_EraseDisc->setEnabled(false);
}

// ---- DeviceScanView ----

void TForm_Main::AddDestination(const std::string& line) { Combo_Object->addItem(QString::fromStdString(line)); }

// Moves the combo only. The current drive changes through SelectRecorder, which programmatic row
// changes do not call.
void TForm_Main::SelectDestination(int index) { Combo_Object->setCurrentIndex(index); }

// Passes on the scan's changes for the four controls handled here and ignores the others, so an
// unknown one is not an error.
void TForm_Main::SetEnabled(ScanControl control, bool enabled) {
    switch (control) {
    case ScanControl::Combo_Object: Combo_Object->setEnabled(enabled); break;
    case ScanControl::BTN_Object_DriveInfo: BTN_Object_DriveInfo->setEnabled(enabled); break;
    case ScanControl::BTN_Object_Eject: BTN_Object_Eject->setEnabled(enabled); break;
    case ScanControl::BTN_Object_Load: BTN_Object_Load->setEnabled(enabled); break;
    default: break;
    }
}

}  // namespace wipebasic
