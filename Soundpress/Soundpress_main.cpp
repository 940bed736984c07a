// Before any Qt header: the cache ring has a member named like a Qt keyword.
#include "Lib_recstate.h"
#include "Soundpress_main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "AppSeams.h"
#include "Lib_aspi.h"
#include "Lib_aspiloader.h"
#include "Lib_aspi_read.h"
#include "Lib_copyring.h"
#include "Lib_vandrel_dll.h"
#include "Lib_getwnver.h"
#include "Lib_global.h"
#include "Lib_pelta.h"
#include "Lib_vcdtao.h"
#include "Lib_xaudio.h"
#include "QtAppSeams.h"
#include "Reelmaster_progress.h"
#include "Soundpress_intake.h"
#include "Soundpress_msg.h"
#include "Soundpress_option.h"
#include "Soundpress_tracklist.h"
#include "TimeSeam.h"
#include "Tunedisk_discinfo.h"
#include "Tunedisk_main.h"
#include "Tunedisk_play.h"
#include "Vazovipress_logo.h"
#include "Vazovipress_selectdevice.h"
#include "Vazovipress_wait.h"
#include "ToolBarButton.h"

namespace soundpress {

// Written to the window title and the application name, and passed to the close question.
std::string ProgramTitle() { return "Tallowin - Vandrel Vurizi (+DVD) - Soundpress"; }

namespace {

// Milliseconds between disc polls. The handler stops the timer while it works, so the real period
// is this plus the time the drive takes to answer.
constexpr int kObjectReadyMs = 1000;
// Pause in milliseconds that FormClose makes between stopping the poll and unloading the MP3
// decoder.
constexpr uint32_t kCloseSettleMs = 500;

QString Text(int id) { return QString::fromStdString(GetMessageText(id)); }

// The media library's probe of the intake, after the WAV parser and the MP3 decoder.
bool MediaLibraryFacts(const std::string& path, SoundFileFacts& f) {
    return GetSoundFileInfo(path, &f.channels, &f.sampleRate, nullptr, nullptr, &f.bitsPerSample, &f.minutes,
                            &f.seconds, &f.frames);
}

}  // namespace

// Sets the busy flag for one long handler; a second one started from the
// message loop of the first does nothing.
class TForm_Main::BusyGuard {
public:
    // The flag is sampled before it is set, so taken_ records whether this guard found it clear. A
    // second guard built during the first gets taken_ == false and its handler returns at once.
    explicit BusyGuard(TForm_Main& form) : form_(form), taken_(!form.busy_) {
        if (taken_) form_.busy_ = true;
    }
    ~BusyGuard() {
        // Only the guard that set the flag clears it. If a refused guard cleared it too, the poll
        // and a further Start would run in the middle of the first handler's job.
        if (taken_) form_.busy_ = false;
    }
    bool Taken() const { return taken_; }

private:
    // A reference, so the window must outlive the guard, which lives on the stack of one of its
    // handlers.
    TForm_Main& form_;
    bool taken_;
};

// The engine's ring view, forwarded to the window.
class TForm_Main::RingView : public CopyRingView {
public:
    // Holds a reference to the window that owns it through ringView_. The window's destructor
    // therefore withdraws the view from the engine before either of them goes away.
    explicit RingView(TForm_Main& form) : form_(form) {}
    void TrackStarted(const std::string& blocks, const std::string& track, int start, int end, bool advance) override {
        form_.TrackStarted(blocks, track, start, end, advance);
    }
    void SetProgressPosition(int position) override { form_.SetProgressPosition(position); }
    void HideProgressGauge() override { form_.HideProgressGauge(); }
    void WriterStarted(bool sessionAtOnce) override { form_.WriterStarted(sessionAtOnce); }
    void WriterFailed() override { form_.WriterFailed(); }

private:
    TForm_Main& form_;
};

// Replaces the loader for the whole program, not for one window. FormShow fetches the loader when
// its start-up step runs, so a replacement has to be set before then.
void TForm_Main::SetAspiLoader(std::function<int()> loader) { SetProgramAspiLoader(std::move(loader)); }

TForm_Main::TForm_Main(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("Form_Main"));
    SetTaoProgram(TaoProgram::Soundpress);
    // Comes before the lines that hand out Group_Object, Group_Source, ToolBar_Main and TrackList,
    // which are null until the controls are built.
    BuildControls();

    Form_DiscInfo = new TForm_DiscInfo(this);
    Form_Progress = new reelmaster::TForm_Progress(this);
    Form_Option = new TForm_Option(this);
    Form_Logo = new TForm_Logo(this);
    Form_SelectDevice = new TForm_SelectDevice(this);
    Form_Wait = new TForm_Wait(this);
    Form_Play = new TForm_Play(this);

    Form_Progress->SetJobControls({Group_Object, Group_Source, ToolBar_Main});
    // Owned by Qt through the parent. The two displays below keep working with it, with the
    // progress window and with the options form, so all three must exist first. At destruction the
    // displays go first, as members, and the child objects follow in the base class.
    timers_ = new RecordingTimers(*Form_Progress, this);
    writerDisplay_ = std::make_unique<WriterProgressDisplay>(*Form_Progress, *timers_);
    passDisplay_ = std::make_unique<RecordPassDisplay>(*Form_Progress, *timers_, *Form_Option);

    SetJobWindows({Form_Option, Form_Progress, Form_SelectDevice, Form_Wait, Form_DiscInfo, passDisplay_.get()});
    // The engine reaches the window through these views and callbacks. They capture this, so the
    // destructor removes them before the members are destroyed.
    InstallEngineViews(this, writerDisplay_.get(), passDisplay_.get(), [this] { Form_Option->FillWriteSpeeds(); },
                       [this](int index) { Form_SelectDevice->QueueMarkFailed(index); });
    ringView_ = std::make_unique<RingView>(*this);
    SetCopyRingView(ringView_.get());
    SetSoundFileInfoProbe(MediaLibraryFacts);
    // Lets the list pause and resume the disc poll. Resuming goes through StartPollTimer, so it
    // has no effect before start-up is complete or once the window is closing.
    TrackList->SetObjectReadyTimer = [this](bool on) { SetPollTimer(on); };
    // Returns false without opening the player when the player does not take the file. Otherwise
    // it blocks in the modal player and returns true after it closes.
    TrackList->PlayFile = [this](const std::string& path) {
        if (!Form_Play->SetFileName(path)) return false;
        Form_Play->exec();
        return true;
    };

    // Runs last because it writes texts, tool tips and column widths into controls built above.
    FormCreate();
}

TForm_Main::~TForm_Main() {
    // The registrations are withdrawn while the members still exist: ringView_ and the two
    // displays are freed only after this body ends, and the engine must not be left pointing at
    // them.
    SetCopyRingView(nullptr);
    SetSoundFileInfoProbe(nullptr);
    RemoveEngineViews();
    delete Form_Wait;  // a top-level window of its own, without a parent
}

void TForm_Main::BuildControls() {
    ToolBar_Main = new QToolBar(this);
    ToolBar_Main->setObjectName(QStringLiteral("ToolBar_Main"));
    ToolBar_Main->setMovable(false);
    ToolBar_Main->setIconSize(QSize(32, 32));
    addToolBar(Qt::TopToolBarArea, ToolBar_Main);
    BTN_Exit = NewButton(ToolBar_Main, "BTN_Exit", QStyle::SP_DialogCloseButton, true);
    ToolBar_Main->addSeparator();
    BTN_Start = NewButton(ToolBar_Main, "BTN_Start", QStyle::SP_DriveCDIcon, true);
    ToolBar_Main->addSeparator();
    BTN_About = NewButton(ToolBar_Main, "BTN_About", QStyle::SP_MessageBoxInformation, true);
    // Start stays off until a poll has found a ready disc and a list that may be recorded on it.
    BTN_Start->setEnabled(false);

    auto* central = new QWidget(this);
    setCentralWidget(central);
    // Creates the destination controls, among them Group_Object, which the layout below needs.
    BuildDestinationGroup(central);

    Group_Source = new QGroupBox(central);
    Group_Source->setObjectName(QStringLiteral("Group_Source"));
    ToolBar_Operation = new QToolBar(Group_Source);
    ToolBar_Operation->setObjectName(QStringLiteral("ToolBar_Operation"));
    ToolBar_Operation->setIconSize(QSize(20, 20));
    BTN_ClearAll = NewButton(ToolBar_Operation, "BTN_ClearAll", QStyle::SP_FileIcon, false);
    BTN_Delete = NewButton(ToolBar_Operation, "BTN_Delete", QStyle::SP_TrashIcon, false);
    BTN_Up = NewButton(ToolBar_Operation, "BTN_Up", QStyle::SP_ArrowUp, false);
    BTN_Down = NewButton(ToolBar_Operation, "BTN_Down", QStyle::SP_ArrowDown, false);
    MediaPlayer_Play = NewButton(ToolBar_Operation, "MediaPlayer_Play", QStyle::SP_MediaPlay, false);
    ToolBar_Operation->addSeparator();
    BTN_AddFile = NewButton(ToolBar_Operation, "BTN_AddFile", QStyle::SP_DialogOpenButton, false);
    BTN_AddFile->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    TrackList = new SoundpressTrackList(Group_Source);
    TrackList->setObjectName(QStringLiteral("TrackList"));
    TrackList->ListView_Source->setObjectName(QStringLiteral("ListView_Source"));

    auto* sourceLayout = new QVBoxLayout(Group_Source);
    sourceLayout->addWidget(ToolBar_Operation);
    sourceLayout->addWidget(TrackList, 1);
    auto* layout = new QVBoxLayout(central);
    layout->addWidget(Group_Object);
    layout->addWidget(Group_Source, 1);

    // The list's totals are panels 0 and 1 of the status bar; panel 2 the disc.
    StatusBar_Selected = new QStatusBar(this);
    StatusBar_Selected->setObjectName(QStringLiteral("StatusBar_Selected"));
    QLabel* panels[] = {TrackList->StatusBar_SelectedTracks, TrackList->StatusBar_SelectedLength, new QLabel};
    discPanel_ = panels[2];
    for (int i = 0; i < 3; ++i) {
        // The first two labels belong to the track list, which keeps its pointers and goes on
        // updating them. They are detached here and taken over by the status bar. Adding them in
        // index order is what lets StatusText find a panel by number; only panel 2 stretches.
        panels[i]->setParent(nullptr);
        panels[i]->setMinimumWidth(150);
        StatusBar_Selected->addWidget(panels[i], i == 2 ? 1 : 0);
    }
    setStatusBar(StatusBar_Selected);

    Timer_ObjectReady = new QTimer(this);
    // Only the interval is set here. The timer first starts in the last start-up step, when the
    // drives have been scanned.
    Timer_ObjectReady->setInterval(kObjectReadyMs);

    connect(BTN_Exit, &QToolButton::clicked, this, &TForm_Main::BTN_ExitClick);
    connect(BTN_Start, &QToolButton::clicked, this, &TForm_Main::BTN_StartClick);
    connect(BTN_About, &QToolButton::clicked, this, &TForm_Main::BTN_AboutClick);
    // The handlers are matched by position: eject, load, drive information, disc information,
    // change of recorder.
    ConnectDestinationGroup(this, {[] { ObjectEject(); }, [] { ObjectLoad(); }, [] { ObjectDriveInfo(); },
                                   [] { ObjectDiscInfo(); }, [](int index) { ObjectChange(index); }});
    connect(BTN_ClearAll, &QToolButton::clicked, this, [this] { TrackList->BTN_ClearAllClick(); });
    connect(BTN_Delete, &QToolButton::clicked, this, [this] { TrackList->BTN_DeleteClick(); });
    connect(BTN_Up, &QToolButton::clicked, this, [this] { TrackList->BTN_UpClick(); });
    connect(BTN_Down, &QToolButton::clicked, this, [this] { TrackList->BTN_DownClick(); });
    // The play button runs the list's double-click handler, so both ways of playing a row behave
    // alike.
    connect(MediaPlayer_Play, &QToolButton::clicked, this, [this] { TrackList->ListView_SourceDblClick(); });
    connect(BTN_AddFile, &QToolButton::clicked, this, [this] {
        // A running Start handler pumps messages, so a click can still arrive here; it is dropped
        // to keep files from being added during the job.
        if (busy_) return;
        TrackList->BTN_AddFileClick();
    });
    connect(Timer_ObjectReady, &QTimer::timeout, this, &TForm_Main::Timer_ObjectReadyTimer);
    resize(820, 560);
}

void TForm_Main::FormCreate() {
    // The counterpart of CloseMainWindowSession in FormClose.
    OpenMainWindowSession(this);
    setWindowTitle(QString::fromStdString(ProgramTitle()));
    BTN_About->setText(Text(51));
    BTN_Exit->setText(Text(52));
    BTN_Start->setText(Text(55));
    Group_Source->setTitle(Text(301));
    SetDestinationTexts();
    BTN_AddFile->setText(Text(315));
    const std::pair<QToolButton*, int> hints[] = {
        {BTN_ClearAll, 311}, {BTN_Delete, 312}, {BTN_Up, 313}, {BTN_Down, 314}, {MediaPlayer_Play, 429}};
    for (const auto& [button, id] : hints) button->setToolTip(Text(id));
    // One width for each of the six columns, 800 pixels together, which suits the initial window
    // width of 820.
    const int widths[] = {60, 110, 300, 130, 120, 80};
    for (int c = 0; c < 6; ++c) TrackList->ListView_Source->setColumnWidth(c, widths[c]);
}

void TForm_Main::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Qt sends a show event each time the window is shown again, but start-up may run only once.
    if (shownOnce_) return;
    shownOnce_ = true;
    // A zero delay moves the start-up work into the event loop, after this event has been handled,
    // so its modal windows and drive checks don't run inside the show event.
    QTimer::singleShot(0, this, &TForm_Main::FormShow);
}

void TForm_Main::FormShow() {
    // The steps are passed by position. The library step calls the ASPI loader only after both
    // libraries have loaded and gives 0 otherwise; in ProgramAspiLoader()() the first call fetches
    // the loader and the second runs it. The recorder step gives 1 only if the scan succeeds and
    // the device table isn't empty.
    RunStartup(this, Form_Logo,
               {[this](bool on) { SetHourglass(on); }, [] { return AllocateCache(kFixedCacheSlots); },
                // Soundpress needs the media library and the MP3 decoder before
                // the drives.
                [] { return LoadPeltaLibrary() && LoadXAudio() ? ProgramAspiLoader()() : 0; },
                [this] { Form_Progress->SetCacheRange(CacheRing.slotCount); },
                // A recorder must be found: Soundpress writes nothing else.
                [] { return ScanDevices(GetHostAdapterCount()) == 1 && DeviceTable.count > 0 ? 1 : 0; },
                [this] {
                    // The timer is started directly because StartPollTimer refuses until
                    // startupComplete_ is set, which happens just below. From then on the other
                    // handlers can restart the poll through StartPollTimer.
                    Form_Progress->SetStatusText(ProgressStatusBar::Phase, 1, "");
                    TrackList->BTN_ClearAllClick();
                    Timer_ObjectReady->start();
                    startupComplete_ = true;
                }});
}

bool TForm_Main::FormCloseQuery() { return CloseAllowed(busy_, ProgramTitle()); }

void TForm_Main::FormClose() {
    // The order matters: the poll stops first, then closing_ blocks every restart through
    // StartPollTimer and turns a late tick into a no-op, and only then is the decoder unloaded.
    // startupComplete_ tells the session's closing whether start-up got to its end.
    SetHourglass(true);
    Timer_ObjectReady->stop();
    sleepMs(kCloseSettleMs);
    closing_ = true;
    UnloadXAudio();
    CloseMainWindowSession(this, startupComplete_);
    SetHourglass(false);
}

void TForm_Main::closeEvent(QCloseEvent* event) { CloseWindow(event, {Form_Progress, Form_Wait, Form_Logo}); }

void TForm_Main::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // The progress window follows the main window when it is minimised and restored. The restore
    // branch depends on Shown() still being true after hide(), so it must mean that a job has the
    // window open, not that it is visible now. The type test comes first because the cast below is
    // valid for state changes only.
    if (event->type() != QEvent::WindowStateChange || !Form_Progress->Shown()) return;
    if (isMinimized()) Form_Progress->hide();
    else if (static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized) Form_Progress->show();
}

void TForm_Main::BTN_StartClick() {
    // Held until the handler returns, so the poll and Add File stay blocked for the whole run. A
    // refused click leaves lastRun_ as it was; before the first run it is -1.
    BusyGuard busy(*this);
    if (!busy.Taken()) return;
    lastRun_ = RunSoundpressStart(*this);
}

void TForm_Main::BTN_AboutClick() {
    SetHourglass(true);
    // The modal logo runs its own event loop, in which timer ticks would still arrive and send
    // commands to the drive. The poll is resumed after the window closes.
    Timer_ObjectReady->stop();
    Form_Logo->exec();
    StartPollTimer();
    SetHourglass(false);
}

void TForm_Main::BTN_ExitClick() { close(); }

void TForm_Main::Timer_ObjectReadyTimer() {
    // Returning before the stop leaves the timer running, so the poll carries on by itself at the
    // first tick after a job ends.
    if (closing_ || busy_) return;
    StopPollTimer();
    // One copy serves the whole tick, so the drive commands and the vendor test below concern the
    // same recorder. Without a valid one, ready stays false and Start goes off.
    const DestinationRecorder d = CurrentDestination();
    bool ready = false;
    if (d.valid) {
        const DiscRecorder& r = d.recorder;
        // The two calls report success differently: TestUnitReady with 1, ReadDiscInfo with 0. The
        // disc is queried only when the unit is ready.
        ready = TestUnitReady(r.adapter, r.target, r.lun, 0) == 1 &&
                ReadDiscInfo(r.adapter, r.target, r.lun, nullptr, nullptr, nullptr) == 0;
        // The costly reading of the disc state happens only when readiness changes. After a disc
        // is inserted the stored 0 differs from 1 and the state is read; at the next tick 1 equals
        // 1 and it is skipped. It comes before the comparison with freeBlocks, which needs the new
        // disc's figure.
        if (int(ready) != DiscReadyState.load()) {
            SetHourglass(true);
            ReadDiscStateNoImport();
            SetHourglass(false);
        }
        DiscReadyState.store(int(ready));
    }
    // Start while the list fits the disc's free blocks, or overburning is allowed.
    const bool fits = TrackList->TotalFrames() <= DiscState.freeBlocks || OverburnChecked();
    // The count is tested separately because an empty list has 0 frames and would fit any disc.
    const bool start = ready && TrackList->TrackCount() >= 1 && fits;
    // With an open session or a recorder limited to track at once, that mode is selected and the
    // other two are disabled. The other branch only enables them again, so track at once stays
    // selected until the user or the engine picks another mode.
    if (DiscState.openSession == 1 || d.vendorType == VENDOR_TYPE_TAO_ONLY || d.vendorType == VENDOR_TYPE_TAO_ONLY_7) {
        CheckTrackAtOnce();
        Form_Option->Radio_SAO->setEnabled(false);
        Form_Option->Radio_DAO->setEnabled(false);
    } else {
        Form_Option->Radio_SAO->setEnabled(true);
        Form_Option->Radio_DAO->setEnabled(true);
    }
    BTN_Object_DiscInfo->setEnabled(ready);
    BTN_Start->setEnabled(start);
    // Goes through the guarded start, so a close that began during the drive commands isn't
    // followed by a new poll.
    StartPollTimer();
}

std::string TForm_Main::StatusText(int panel) const {
    // Takes the status bar's direct label children in the order BuildControls added them. An index
    // out of range gives an empty string.
    const auto panels = StatusBar_Selected->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    return panel >= 0 && panel < panels.size() ? panels[panel]->text().toStdString() : std::string();
}

// ---- DeviceScanView ----

QWidget* TForm_Main::ControlOf(ScanControl control) const {
    // Asks the destination group first, then this window, then the options form. The result can be
    // null for a control none of them has, so callers test it.
    if (QWidget* w = DestinationControlOf(control)) return w;
    switch (control) {
    case ScanControl::BTN_Start: return BTN_Start;
    default: return Form_Option->RadioOf(control);
    }
}

void TForm_Main::SetEnabled(ScanControl control, bool enabled) {
    if (QWidget* w = ControlOf(control)) w->setEnabled(enabled);
}
void TForm_Main::Hide(ScanControl control) {
    if (QWidget* w = ControlOf(control)) w->setVisible(false);
}
bool TForm_Main::IsChecked(ScanControl radio) const {
    // Looks at the options form's radio buttons only; for a control that is not one of them the
    // answer is false.
    QRadioButton* r = Form_Option->RadioOf(radio);
    return r && r->isChecked();
}
void TForm_Main::Check(ScanControl radio) {
    if (QRadioButton* r = Form_Option->RadioOf(radio)) r->setChecked(true);
}

// ---- DiscPresenceView ----

void TForm_Main::StopPollTimer() { Timer_ObjectReady->stop(); }
void TForm_Main::StartPollTimer() {
    // The gate for restarting the poll: nothing starts before the last start-up step or after
    // FormClose has set closing_. Callers can therefore ask for the poll without checking the
    // window's state.
    if (!closing_ && startupComplete_) Timer_ObjectReady->start();
}
bool TForm_Main::CompilationHasFiles() const { return TrackList->TrackCount() > 0; }
void TForm_Main::SetEnabled(PresenceControl control, bool enabled) {
    // Controls of other programs' windows fall to the default branch and are ignored.
    switch (control) {
    case PresenceControl::BTN_Start: BTN_Start->setEnabled(enabled); break;
    case PresenceControl::BTN_Object_DiscInfo: BTN_Object_DiscInfo->setEnabled(enabled); break;
    case PresenceControl::Radio_SAO: Form_Option->Radio_SAO->setEnabled(enabled); break;
    case PresenceControl::Radio_DAO: Form_Option->Radio_DAO->setEnabled(enabled); break;
    default: break;
    }
}
void TForm_Main::CheckTrackAtOnce() { Form_Option->Radio_TAO->setChecked(true); }
void TForm_Main::ShowDiscInfo(const DiscInfoTree& tree, const std::string& caption) {
    Form_DiscInfo->ShowTree(tree, caption);
}

// ---- DiscStateView ----

void TForm_Main::SetDiscSpaceText(const std::string& text) { discPanel_->setText(QString::fromStdString(text)); }

// ---- RecordJobView ----

void TForm_Main::SetStartEnabled(bool enabled) { BTN_Start->setEnabled(enabled); }
void TForm_Main::SetPollTimer(bool running) {
    if (running) StartPollTimer();
    else StopPollTimer();
}
void TForm_Main::SetHourglass(bool on) { SetWaitCursor(on); }

// ---- SoundpressRunView ----

std::vector<std::string> TForm_Main::TrackPaths() const {
    // A copy in the list's order from top to bottom, which becomes the track order on the disc.
    // Later changes in the list don't reach it.
    std::vector<std::string> paths;
    for (int r = 0; r < TrackList->ListView_Source->topLevelItemCount(); ++r) paths.push_back(TrackList->RowPath(r));
    return paths;
}
std::string TForm_Main::TempFolder() const { return Form_Option->TempFolderText(); }
void TForm_Main::SetTrackGauge(int position, int maximum, bool visible) {
    // Remembered so that TrackStarted can move the gauge on by one without being told the number.
    trackGaugeDone_ = position;
    // The job's own tracks: "6 Tracks", then "2/6 Tracks" as they are written.
    const std::string tracks = " " + GetMessageText(192);
    const std::string caption =
        position > 0 ? std::to_string(position) + "/" + std::to_string(maximum) + tracks : std::to_string(maximum) + tracks;
    Form_Progress->SetTrackProgress(caption, position, maximum);
    Form_Progress->Group_Track->setVisible(visible);
}
void TForm_Main::SetSelectedTracksText(const std::string& text) {
    Form_Progress->SetStatusText(ProgressStatusBar::Track, 0, text);
}
void TForm_Main::SetPhaseText(const std::string& text) {
    Form_Progress->SetStatusText(ProgressStatusBar::Phase, 1, text);
}
void TForm_Main::SetPrepareFileText(const std::string& text) {
    // Shares its panel with SetTrackFileText, so the name of the file being prepared is replaced
    // by that of the file being written.
    Form_Progress->SetStatusText(ProgressStatusBar::FileName, 0, text);
}
void TForm_Main::SetTrackFileText(const std::string& text) {
    Form_Progress->SetStatusText(ProgressStatusBar::FileName, 0, text);
}
void TForm_Main::SetTrackText(const std::string& text) {
    Form_Progress->SetStatusText(ProgressStatusBar::Track, 1, text);
}

// ---- the ring's view ----

void TForm_Main::TrackStarted(const std::string& blocksText, const std::string& trackText, int dataStart, int dataEnd,
                              bool advanceTrackGauge) {
    Form_Progress->SetStatusText(ProgressStatusBar::RdWr, 0, blocksText);
    Form_Progress->SetStatusText(ProgressStatusBar::Track, 1, trackText);
    // The gauge covers this track alone: the range is set first and the position then returns to
    // its start, so nothing of the previous track's progress remains.
    Form_Progress->SetGaugeRange(dataStart, dataEnd);
    Form_Progress->SetGaugePosition(dataStart);
    Form_Progress->SetGaugeVisible(true);
    // With 2 of 6 tracks counted this shows 3/6. The maximum is read back from the bar, so
    // SetTrackGauge must have been called for the job beforehand.
    if (advanceTrackGauge) SetTrackGauge(trackGaugeDone_ + 1, Form_Progress->PercentBar_Track->maximum(), true);
}
void TForm_Main::SetProgressPosition(int position) { Form_Progress->SetGaugePosition(position); }
void TForm_Main::HideProgressGauge() { Form_Progress->SetGaugeVisible(false); }
void TForm_Main::WriterStarted(bool sessionAtOnce) {
    // In a session-at-once run the gauge isn't shown from here; the write timer is started in both
    // modes.
    if (!sessionAtOnce) Form_Progress->SetGaugeVisible(true);
    passDisplay_->SetWriteTimer(sessionAtOnce, true);
}
void TForm_Main::WriterFailed() {
    // Stops the write timer before the panels are cleared, so that a tick can't fill them again.
    // The phase text in panel 1 and the file name stay visible.
    passDisplay_->SetWriteTimer(true, false);
    for (int panel = 0; panel < 2; ++panel) Form_Progress->SetStatusText(ProgressStatusBar::Time, panel, "");
    for (int panel = 0; panel < 3; ++panel) Form_Progress->SetStatusText(ProgressStatusBar::RdWr, panel, "");
    Form_Progress->SetStatusText(ProgressStatusBar::Phase, 0, "");
}

// ---- the program ----

int WinMain(int argc, char** argv) {
    // The order is fixed: the application object must exist before any widget, and the seams and
    // the catalogue must be in place before the window, whose constructor already reads texts. The
    // window is declared after app and so is destroyed before it.
    GetWindowsVersion();
    TunediskApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(ProgramTitle()));
    InstallQtAppSeams();
    InitSoundpressMessages();
    TForm_Main main;
    main.show();
    return app.exec();
}

}  // namespace soundpress
