/*
 * Runs the main window of the audio copy program: two timers watch the source and the recorder,
 * and the user checks tracks in a list and starts the copy. A choice that changes either end marks
 * its state unknown; the next timer tick finds the difference and reads the disc or image again
 * into the shared CopySource or DiscState. StartAllowed combines both states with the checked
 * tracks and the free space to switch the Start button. BTN_StartClick stops the timers, packs the
 * choices into an AudioCopyJob and calls RunAudioCopyJob, which reports back through this window's
 * view methods until the job ends.
 */
#include "Trackclone_main.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QWindowStateChangeEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "AppSeams.h"
#include "Lib_aspi.h"
#include "Lib_aspi_brimlet.h"
#include "Lib_aspi_read.h"
#include "Lib_cdplay.h"
#include "Lib_copysource.h"
#include "Lib_getwnver.h"
#include "Lib_recordjob.h"
#include "QtAppSeams.h"
#include "Stringtable.h"
#include "Trackclone_mp3file.h"
#include "Trackclone_msg.h"
#include "Trackclone_option.h"
#include "Trackclone_play.h"
#include "Trackclone_wavfile.h"
#include "Vazovipress_selectdevice.h"
#include "Vazovipress_wait.h"

const char* const kTrackcloneTitle = "Tallowin - Vandrel Vurizi (+DVD) - Trackclone";

namespace {

// The pause between two polls rather than a fixed beat: each timer handler stops its timer on
// entry and starts it again when done.
constexpr int kTimerMs = 1000;
// The track column carries the check box as well as the number, and its text is read back to find
// out which track a row stands for.
enum : int { kColumnTrack = 0, kColumnLength = 1, kColumnMode = 2 };

QString Text(int id) { return QString::fromStdString(GetMessageText(id)); }


// The whole cell must parse as a number. Other text gives 0, as a null item does, and IsAudioTrack
// turns 0 down.
int TrackOf(const QTreeWidgetItem* item) { return item ? item->text(kColumnTrack).toInt() : 0; }

// Tracks count from 1 and trackMode from 0, so track 3 is looked up in trackMode[2]. The range is
// tested first, which keeps 0 and numbers past the last track from indexing the array. Mode 0 is
// audio.
bool IsAudioTrack(int track) {
    const DiscLayoutRecord& r = CopySource.record;
    return track >= 1 && track <= LayoutTrackCount(r) && r.trackMode[track - 1] == 0;
}

}  // namespace

// The order matters: Qt needs its application object before the first widget, and the messages
// must be loaded before TForm_Main is built, because its constructor fetches captions through
// Text. The window is declared after the application and so is destroyed before it.
int WinMain(int argc, char** argv) {
    GetWindowsVersion();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kTrackcloneTitle));
    InstallQtAppSeams();
    InitTrackcloneMessages();
    TForm_Main main;
    main.show();
    return app.exec();
}

// Called while the arguments of the base class constructor are evaluated, so it may not touch
// members of the window: none of them exists yet.
CopyWizardBuild TForm_Main::TrackcloneBuild() {
    CopyWizardBuild build{kTrackcloneTitle};
    build.imageFilterMessage = 194;
    build.stillRunningMessage = 189;
    // Only the checked tracks are copied: the gauge counts them as they come.
    build.trackGaugeAtTrack = false;
    return build;
}

TForm_Main::TForm_Main(QWidget* parent) : TForm_CopyWizard(TrackcloneBuild(), parent) {
    // The options form comes before BuildTrackPage: it takes over the wizard's option controls,
    // and BuildTrackPage then deletes the layout they stood in.
    Form_Option = new trackclone::TForm_Option(*this);
    BuildTrackPage();
    BuildProgressWindow();
    // Both forms get a function instead of a text, so the caption they see is that of the row
    // selected at the moment they ask.
    Form_WavFile = new TForm_WavFile(this, [this] { return SelectedTrackCaption(); });
    Form_MP3File = new TForm_MP3File(this, [this] { return SelectedTrackCaption(); });
    Form_Play = new trackclone::TForm_Play(this);
    SetDiscStateView(this);

    // Two pages: no Read Me, no Information, no Previous; the wizard's own
    // device poll gives way to the source and destination timers.
    BTN_Previous->hide();
    // Cuts every connection from this timer to this window and leaves the timer object itself
    // alone.
    disconnect(Timer_DeviceReady, nullptr, this, nullptr);
    // The two timers are only set up here. ScanDrives starts them once a recorder has been found.
    Timer_SourceReady = new QTimer(this);
    Timer_SourceReady->setObjectName(QStringLiteral("Timer_SourceReady"));
    Timer_SourceReady->setInterval(kTimerMs);
    Timer_ObjectReady = new QTimer(this);
    Timer_ObjectReady->setObjectName(QStringLiteral("Timer_ObjectReady"));
    Timer_ObjectReady->setInterval(kTimerMs);
    connect(Timer_SourceReady, &QTimer::timeout, this, [this] { Timer_SourceReadyTimer(); });
    connect(Timer_ObjectReady, &QTimer::timeout, this, [this] { Timer_ObjectReadyTimer(); });

    // After the wizard's own handlers: a new source, image or recorder is read again.
    connect(Combo_Source, qOverload<int>(&QComboBox::activated), this,
            [] { CopySource.state = SOURCE_STATE_UNKNOWN; });
    // Qt runs the slots of one signal in the order they were connected, so the label is read after
    // the slots connected earlier have had their turn.
    connect(BTN_Source_Browse, &QPushButton::clicked, this, [this] {
        CopySource.imageName = Label_Source_File->text().toStdString();
        CopySource.state = SOURCE_STATE_UNKNOWN;
    });
    connect(Combo_Object, qOverload<int>(&QComboBox::activated), this,
            [this] { destinationState_ = SOURCE_STATE_UNKNOWN; });
    // A session or disc closed or a disc erased in Disc Info: the disc is read again.
    connect(BTN_Object_DiscInfo, &QPushButton::clicked, this, [this] { destinationState_ = SOURCE_STATE_UNKNOWN; });
    // The destination is always a recorder: no image-file choice at that end.
    for (QWidget* w : {static_cast<QWidget*>(Radio_Object_Drive), static_cast<QWidget*>(Radio_Object_File),
                       static_cast<QWidget*>(Label_Object_File), static_cast<QWidget*>(BTN_Object_Browse)})
        w->hide();
    // Leaves the window registered once as a filter, and as the latest one, which Qt asks first.
    Image_Object->removeEventFilter(this);
    Image_Object->installEventFilter(this);

    // Trackclone's texts where its catalogue differs from the wizard's.
    const std::pair<QAbstractButton*, int> captions[] = {
        {Radio_Test, 421}, {Radio_TestRecord, 422}, {Radio_Record, 423}, {CheckBox_TempFile, 426},
        {BTN_Location, 427}, {BTN_Abort, 544}};
    for (const auto& [button, id] : captions) button->setText(Text(id));
    Label_WriteSpeed->setText(Text(424));
    Group_Pass->setTitle(QString());
    PageControl->setTabText(PAGE_DRIVE, Text(57));
    PageControl->setTabText(PAGE_OPTION, Text(58));
    resize(620, 520);
}

// The disc state code holds a pointer to this window from the constructor on; it is withdrawn here
// so that it does not outlive the window.
TForm_Main::~TForm_Main() { SetDiscStateView(nullptr); }

void TForm_Main::BuildTrackPage() {
    // The wizard's option controls went to the options form; the page holds the list.
    delete Tab_Option->layout();
    // A widget can hold one layout, so the old one has to be gone before this is made. Deleting a
    // layout does not delete the widgets it arranged.
    auto* page = new QVBoxLayout(Tab_Option);
    ListView_Source = new QTreeWidget(Tab_Option);
    ListView_Source->setObjectName(QStringLiteral("ListView_Source"));
    ListView_Source->setColumnCount(3);
    ListView_Source->setHeaderLabels({Text(432), Text(193), Text(434)});
    ListView_Source->setRootIsDecorated(false);
    ListView_Source->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView_Source->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The cells must stay read-only, since CheckedTracks takes the track number from the cell's
    // text.
    ListView_Source->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView_Source->header()->setSectionsClickable(false);
    for (int column : {kColumnLength, kColumnMode})
        ListView_Source->headerItem()->setTextAlignment(column, Qt::AlignCenter);
    ListView_Source->setColumnWidth(kColumnTrack, 80);
    ListView_Source->setColumnWidth(kColumnLength, 90);
    ListView_Source->setColumnWidth(kColumnMode, 90);
    // Lets eventFilter see Enter in the list and treat it as a double click.
    ListView_Source->installEventFilter(this);
    page->addWidget(ListView_Source, 1);

    auto* totals = new QHBoxLayout;
    totals->setSpacing(2);
    // Panel 0 shows the number of checked tracks, panel 1 their length, panel 2 the state of the
    // recorder's disc. The index is also the stretch factor: panel 0 gets no share of spare width,
    // and panels 1 and 2 divide it 1 to 2.
    for (int i = 0; i < 3; ++i) {
        StatusBar_Selected[i] = new QLabel(Tab_Option);
        StatusBar_Selected[i]->setObjectName(QStringLiteral("StatusBar_Selected_%1").arg(i));
        StatusBar_Selected[i]->setFrameShape(QFrame::Panel);
        StatusBar_Selected[i]->setFrameShadow(QFrame::Sunken);
        StatusBar_Selected[i]->setAlignment(Qt::AlignCenter);
        StatusBar_Selected[i]->setMinimumWidth(i == 0 ? 90 : 200);
        totals->addWidget(StatusBar_Selected[i], i);
    }
    page->addLayout(totals);

    auto* buttons = new QHBoxLayout;
    auto button = [this](const char* name, int caption) {
        auto* b = new QPushButton(Text(caption), Tab_Option);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    BTN_SelectAll = button("BTN_SelectAll", 430);
    BTN_InvertSelect = button("BTN_InvertSelect", 448);
    BTN_UnSelectAll = button("BTN_UnSelectAll", 431);
    BTN_WavFile = button("BTN_WavFile", 435);
    BTN_MP3File = button("BTN_MP3File", 446);
    MediaPlayer_Play = new QToolButton(Tab_Option);
    MediaPlayer_Play->setObjectName(QStringLiteral("MediaPlayer_Play"));
    MediaPlayer_Play->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    MediaPlayer_Play->setToolTip(Text(429));
    for (QWidget* w : {static_cast<QWidget*>(BTN_SelectAll), static_cast<QWidget*>(BTN_InvertSelect),
                       static_cast<QWidget*>(BTN_UnSelectAll)})
        buttons->addWidget(w);
    buttons->addStretch(1);
    // These three work on the selected row, so they start disabled; ListView_SourceClick enables
    // them when an audio track on a drive is selected.
    for (QWidget* w : {static_cast<QWidget*>(MediaPlayer_Play), static_cast<QWidget*>(BTN_WavFile),
                       static_cast<QWidget*>(BTN_MP3File)}) {
        w->setEnabled(false);
        buttons->addWidget(w);
    }
    page->addLayout(buttons);

    // itemChanged comes for changes of text and icon too, not just for the check box, which is why
    // code that fills the list blocks the signals.
    connect(ListView_Source, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) { ListView_SourceChange(item); });
    connect(ListView_Source, &QTreeWidget::itemSelectionChanged, this, [this] { ListView_SourceClick(); });
    connect(ListView_Source, &QTreeWidget::itemDoubleClicked, this, [this] { ListView_SourceDblClick(); });
    connect(MediaPlayer_Play, &QToolButton::clicked, this, [this] { ListView_SourceDblClick(); });
    connect(BTN_SelectAll, &QPushButton::clicked, this, [this] { BTN_SelectAllClick(); });
    connect(BTN_InvertSelect, &QPushButton::clicked, this, [this] { BTN_InvertSelectClick(); });
    connect(BTN_UnSelectAll, &QPushButton::clicked, this, [this] { BTN_UnSelectAllClick(); });
    connect(BTN_WavFile, &QPushButton::clicked, this, [this] { BTN_WavFileClick(); });
    connect(BTN_MP3File, &QPushButton::clicked, this, [this] { BTN_MP3FileClick(); });
}

void TForm_Main::BuildProgressWindow() {
    // The run's progress and status rows shown in a window of their own.
    Form_Progress = new QDialog(this);
    Form_Progress->setObjectName(QStringLiteral("Form_Progress"));
    Form_Progress->setWindowTitle(QString::fromLatin1(kTrackcloneTitle));
    auto* layout = new QVBoxLayout(Form_Progress);
    // The panel only gets a new parent. The wizard's pointers to it and its controls stay valid,
    // so code that updates them needs no change.
    Panel_CopyStatus->setParent(Form_Progress);
    layout->addWidget(Panel_CopyStatus, 1);
    Group_Copies->hide();
    Group_Track->setTitle(Text(kMsgTracks));
    Group_Progress->setTitle(Text(164));
    for (const char* name : {"StatusBar_Time", "StatusBar"}) {
        // The rows are looked up by object name; a name that is not found is skipped.
        if (QWidget* row = findChild<QWidget*>(QString::fromLatin1(name))) {
            row->setParent(Form_Progress);
            layout->addWidget(row);
        }
    }
    Form_Progress->resize(520, 300);
}

int TForm_Main::ScanDrives() {
    // Trackclone needs a recorder: readers alone end the start-up (message 6).
    if (ScanCopyDevices(GetHostAdapterCount()) != 1) return 0;
    CopySource.state = SOURCE_STATE_UNKNOWN;
    destinationState_ = SOURCE_STATE_UNKNOWN;
    // Both states are unknown at this point, so the first ticks, one second from now, read the
    // source and the recorder's disc.
    Timer_SourceReady->start();
    Timer_ObjectReady->start();
    return 1;
}

bool TForm_Main::UpdateWizardPage(int page) {
    // Next alternates between the two pages; the buttons stay as the timers set them.
    const int shown = page == PAGE_OPTION ? PAGE_OPTION : PAGE_DRIVE;
    ShowPage(shown);
    BTN_Previous->hide();
    BTN_Next->setEnabled(true);
    BTN_Next->setText(Text(shown == PAGE_DRIVE ? 54 : 53));
    BTN_Start->setEnabled(StartAllowed() && !Busy());
    return true;
}

// CheckCopyReady calls this when no track is checked, to bring up the list where that is done.
void TForm_Main::ShowTrackPage() { UpdateWizardPage(PAGE_OPTION); }

void TForm_Main::changeEvent(QEvent* event) {
    TForm_CopyWizard::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !Busy()) return;
    // The progress window follows the main window down and up again. The old state is tested so
    // that other changes, such as maximizing, do not bring it up.
    if (isMinimized()) Form_Progress->hide();
    else if (static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized) Form_Progress->show();
}

bool TForm_Main::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Image_Object && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const auto all = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;
        // All three modifiers must be held: the mask drops other modifiers, and the comparison
        // fails if one of the three is missing.
        if (mouse->button() == Qt::LeftButton && (mouse->modifiers() & all) == all) {
            // The hidden toggle: the vendor type and the MP3 encoder settings together.
            const bool show = !Label_VendorType->isVisible();
            Label_VendorType->setVisible(show);
            Form_MP3File->Panel_MP3_Setup->setVisible(show);
        }
        // The press is not consumed, so the image still receives it.
        return false;
    }
    if (watched == ListView_Source && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            ListView_SourceDblClick();
            // Consumed, so that the tree does not act on the same key a second time.
            return true;
        }
    }
    return TForm_CopyWizard::eventFilter(watched, event);
}

// ---- the track list ----

void TForm_Main::FillSourceTrackList() {
    // Done by hand because the signals are blocked below: clearing the list drops the selection
    // without ListView_SourceClick hearing of it.
    for (QWidget* w : {static_cast<QWidget*>(MediaPlayer_Play), static_cast<QWidget*>(BTN_WavFile),
                       static_cast<QWidget*>(BTN_MP3File)})
        w->setEnabled(false);
    // Without this, each text and check state set below would run ListView_SourceChange and count
    // the totals again. They are counted once, after the loop; the block ends with the function.
    const QSignalBlocker quiet(ListView_Source);
    ListView_Source->clear();
    for (const SourceTrackRow& row : SourceTrackRows(CopySource.record)) {
        auto* item = new QTreeWidgetItem(ListView_Source);
        item->setText(kColumnTrack, QString::fromStdString(row.caption));
        item->setText(kColumnLength, QString::fromStdString(row.length));
        item->setText(kColumnMode, QString::fromStdString(row.mode));
        item->setTextAlignment(kColumnLength, Qt::AlignCenter);
        item->setTextAlignment(kColumnMode, Qt::AlignCenter);
        // A negative image means no icon, 0 the sound icon, and other values the file icon.
        if (row.image >= 0)
            item->setIcon(kColumnTrack, style()->standardIcon(row.image == 0 ? QStyle::SP_MediaVolume
                                                                             : QStyle::SP_FileIcon));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // Qt draws a check box only for an item that has a check state, so the unchecked state
        // must be set explicitly.
        item->setCheckState(kColumnTrack, Qt::Unchecked);
    }
    UpdateListTotals();
}

// Returns the numbers from top to bottom: with rows 1, 2 and 3 and the second unchecked, the
// result is 1, 3. An empty list or no check gives an empty vector.
std::vector<int> TForm_Main::CheckedTracks() const {
    std::vector<int> tracks;
    for (int i = 0; i < ListView_Source->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = ListView_Source->topLevelItem(i);
        if (item->checkState(kColumnTrack) == Qt::Checked) tracks.push_back(TrackOf(item));
    }
    return tracks;
}

// Without a selection the result is empty. Callers that convert it with atoi then get 0, which
// IsAudioTrack rejects.
std::string TForm_Main::SelectedTrackCaption() const {
    const QList<QTreeWidgetItem*> selected = ListView_Source->selectedItems();
    return selected.isEmpty() ? std::string() : selected.front()->text(kColumnTrack).toStdString();
}

void TForm_Main::UpdateListTotals() {
    std::string tracks, length;
    ::UpdateListTotals(CheckedTracks(), tracks, length);
    // The third panel is left alone: it belongs to the recorder's disc and not to the checked
    // tracks.
    StatusBar_Selected[0]->setText(QString::fromStdString(tracks));
    StatusBar_Selected[1]->setText(QString::fromStdString(length));
}

void TForm_Main::ListView_SourceChange(QTreeWidgetItem* item) {
    // Only audio tracks can be copied: a data or CDXA row does not stay checked.
    if (item && item->checkState(kColumnTrack) == Qt::Checked && !IsAudioTrack(TrackOf(item))) {
        // Blocks the signal that the next line would send, which would enter this slot again. The
        // block ends with the braces.
        const QSignalBlocker quiet(ListView_Source);
        item->setCheckState(kColumnTrack, Qt::Unchecked);
    }
    UpdateListTotals();
    BTN_Start->setEnabled(StartAllowed() && !Busy());
}

// 1 checks every row, 0 clears them and a negative value inverts them. The signals stay on
// deliberately, so ListView_SourceChange takes the check off rows that are not audio. Inverting an
// unchecked data track 1, a checked audio track 2 and an unchecked audio track 3 leaves just track
// 3 checked.
void TForm_Main::SetAllChecks(int how) {
    SetHourglass(true);
    for (int i = 0; i < ListView_Source->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = ListView_Source->topLevelItem(i);
        const bool checked = item->checkState(kColumnTrack) == Qt::Checked;
        const bool want = how < 0 ? !checked : how == 1;
        item->setCheckState(kColumnTrack, want ? Qt::Checked : Qt::Unchecked);
    }
    SetHourglass(false);
}

void TForm_Main::BTN_SelectAllClick() { SetAllChecks(1); }
void TForm_Main::BTN_InvertSelectClick() { SetAllChecks(-1); }
void TForm_Main::BTN_UnSelectAllClick() { SetAllChecks(0); }

void TForm_Main::ListView_SourceClick() {
    // CopySource.kind tells what was last read, while DriveSourceChosen is asked for the present
    // choice; the two can differ until the next tick. An image source leaves the buttons disabled.
    const bool enabled = CopySource.kind == SOURCE_KIND_DRIVE && DriveSourceChosen() &&
                         IsAudioTrack(std::atoi(SelectedTrackCaption().c_str()));
    for (QWidget* w : {static_cast<QWidget*>(MediaPlayer_Play), static_cast<QWidget*>(BTN_WavFile),
                       static_cast<QWidget*>(BTN_MP3File)})
        w->setEnabled(enabled);
}

// Keeps the polls from sending commands to the drives while a dialog runs its own event loop. Only
// timers that were running are started again, so a caller that had already stopped them finds them
// still stopped.
template <class Run>
void TForm_Main::WithTimersStopped(Run run) {
    const bool source = Timer_SourceReady->isActive();
    const bool object = Timer_ObjectReady->isActive();
    Timer_SourceReady->stop();
    Timer_ObjectReady->stop();
    run();
    if (source) Timer_SourceReady->start();
    if (object) Timer_ObjectReady->start();
}

void TForm_Main::ListView_SourceDblClick() {
    const int track = std::atoi(SelectedTrackCaption().c_str());
    // Tested here again because double click and Enter arrive without passing through the buttons
    // that ListView_SourceClick disables.
    if (!DriveSourceChosen() || CopySource.kind != SOURCE_KIND_DRIVE || !IsAudioTrack(track)) return;
    SetHourglass(true);
    WithTimersStopped([&] {
        int first = 0, last = 0;
        GetTrackRange(CopySource.record, track, &first, &last);
        const DiscRecorder& d = CopySource.drive;
        // The track and its sector range are handed over in the global PlayTarget, so it must be
        // filled before the form is run.
        PlayTarget = PlayTargetRecord{d.adapter, d.target, d.lun, track, first, last};
        // exec returns only when the form closes, so the hourglass has to go first.
        SetHourglass(false);
        Form_Play->exec();
    });
}

void TForm_Main::BTN_WavFileClick() {
    WithTimersStopped([&] { Form_WavFile->exec(); });
}

void TForm_Main::BTN_MP3FileClick() {
    WithTimersStopped([&] { Form_MP3File->exec(); });
}

// ---- the timers and the Start rule ----

bool TForm_Main::StartAllowed() const {
    if (CopySource.state != SOURCE_STATE_READY || destinationState_ != SOURCE_STATE_READY) return false;
    if (CopySource.checkedTracks < 1) return false;
    // With one drive for both ends, the free space is that of the source disc and says nothing
    // about the blank disc asked for later, so it is not compared. Otherwise 300000 checked
    // sectors fit 300000 free blocks, while 300001 need overburn_.
    return CopySource.sameDrive || CopySource.checkedSectors <= DiscState.freeBlocks || overburn_;
}

void TForm_Main::Timer_SourceReadyTimer() {
    // Reading the source below handles window messages, so the timer is stopped lest a second tick
    // enter this method before the first has finished.
    Timer_SourceReady->stop();
    // An image counts as ready without a test. A drive must have a valid index and address before
    // a command is sent to it.
    int ready = 1;
    if (!SourceIsImage()) {
        const DiscRecorder& d = CopySource.drive;
        ready = CopySource.index >= 0 && d.adapter >= 0 && d.target >= 0 && d.lun >= 0 &&
                        TestUnitReady(d.adapter, d.target, d.lun, 0) == 1
                    ? 1
                    : 0;
        BTN_Source_DiscInfo->setEnabled(ready == 1);
    }
    // Only a change leads to a read. A disc taken out turns 1 into 0 and reloads the list; a disc
    // put in turns 0 into 1 and does so again; ticks in between leave the list and its checks
    // alone.
    if (ready != CopySource.state) {
        SetHourglass(true);
        CopySource.kind = SourceIsImage() ? SOURCE_KIND_IMAGE : SOURCE_KIND_DRIVE;
        if (SourceIsImage()) CopySource.imageName = Label_Source_File->text().toStdString();
        // The layout's probe takes long on a disc of short tracks: the window
        // answers meanwhile, busy and disabled, its other drive poll stopped.
        const bool object = Timer_ObjectReady->isActive();
        Timer_ObjectReady->stop();
        SetBusy(true);
        setEnabled(false);
        {
            // The inner braces end the message pumping before the window is enabled and no longer
            // busy.
            PumpedCommands pumped;
            LoadSourceToc();
        }
        setEnabled(true);
        SetBusy(false);
        if (object) Timer_ObjectReady->start();
        FillSourceTrackList();
        SetHourglass(false);
    }
    CopySource.state = ready;
    if (!Busy()) BTN_Start->setEnabled(StartAllowed());
    Timer_SourceReady->start();
}

void TForm_Main::Timer_ObjectReadyTimer() {
    Timer_ObjectReady->stop();
    const DeviceEntry* e = DestinationEntry();
    // Ready means that the unit answers and its disc information can be read, where 0 is success.
    // A null entry ends the chain before it is used.
    const int ready = e && e->adapter >= 0 && e->target >= 0 && e->lun >= 0 &&
                              TestUnitReady(e->adapter, e->target, e->lun, 0) == 1 &&
                              ReadDiscInfo(e->adapter, e->target, e->lun, nullptr, nullptr, nullptr) == 0
                          ? 1
                          : 0;
    if (ready != destinationState_) {
        SetHourglass(true);
        // Cleared before reading, so that a disc that has gone leaves no free space behind for
        // StartAllowed to count on.
        DiscState = DiscStateRecord{};
        if (ready) {
            DiscStateReading how;
            how.sessionMenu = false;
            ReadDiscState(DiscRecorder{e->adapter, e->target, e->lun, e->interfaceClass, e->cddaCommands}, how);
            FillWriteSpeeds();
        } else {
            StatusBar_Selected[2]->setText(Text(191));
        }
        SetHourglass(false);
    }
    destinationState_ = ready;
    BTN_Object_DiscInfo->setEnabled(ready == 1);
    // Track at once only: a disc whose track after its last takes no further
    // block (a session left open), or a recorder that takes no cue sheet.
    const bool noMoreTracks = ready == 1 && DiscState.openSession == 1;
    // Set on every tick, even without a change of readiness, so the options form follows the
    // recorder and its disc. With no entry and no disc the force is off.
    Form_Option->ForceTrackAtOnce(noMoreTracks || (e && (e->vendorType == 2 || e->vendorType == 7)));
    if (!Busy()) BTN_Start->setEnabled(StartAllowed());
    Timer_ObjectReady->start();
}

void TForm_Main::SetDiscSpaceText(const std::string& text) {
    StatusBar_Selected[2]->setText(QString::fromStdString(text));
}

// ---- CopySourceView ----

void TForm_Main::SetEnabled(SourceControl control, bool enabled) {
    switch (control) {
    case SourceControl::MediaPlayer_Play: MediaPlayer_Play->setEnabled(enabled); return;
    case SourceControl::BTN_WavFile: BTN_WavFile->setEnabled(enabled); return;
    case SourceControl::BTN_MP3File: BTN_MP3File->setEnabled(enabled); return;
    case SourceControl::CheckBox_TempFile:
        CheckBox_TempFile->setEnabled(enabled);
        return;
    // Controls not handled above go to the wizard; SetVisible, by contrast, ignores those it does
    // not list.
    default: TForm_CopyWizard::SetEnabled(control, enabled);
    }
}

void TForm_Main::SetVisible(SourceControl control, bool visible) {
    QWidget* w = nullptr;
    switch (control) {
    case SourceControl::MediaPlayer_Play: w = MediaPlayer_Play; break;
    case SourceControl::BTN_WavFile: w = BTN_WavFile; break;
    case SourceControl::BTN_MP3File: w = BTN_MP3File; break;
    case SourceControl::CheckBox_TempFile: w = CheckBox_TempFile; break;
    case SourceControl::Label_TempFile: w = Label_TempFile; break;
    case SourceControl::Label_FreeSpace: w = Label_FreeSpace; break;
    case SourceControl::BTN_Location: w = BTN_Location; break;
    default: break;
    }
    if (w) w->setVisible(visible);
}

void TForm_Main::SetChecked(SourceControl checkBox, bool checked) {
    if (checkBox != SourceControl::CheckBox_TempFile) return;
    // Setting the box from code does not send Qt's clicked signal, so the click handler is called
    // directly afterwards.
    CheckBox_TempFile->setChecked(checked);
    // "Select Location" follows the box.
    CheckBox_TempFileClick();
}

// ---- Start and the run's view ----

void TForm_Main::BTN_StartClick() {
    if (Busy()) return;
    Timer_SourceReady->stop();
    Timer_ObjectReady->stop();
    BTN_Start->setEnabled(false);
    // The way back for both a cancelled options form and a finished job: without it the timers
    // would stay stopped and neither end would be watched any more.
    const auto resume = [this] {
        Timer_SourceReady->start();
        Timer_ObjectReady->start();
        BTN_Start->setEnabled(StartAllowed());
    };
    if (Form_Option->exec() != QDialog::Accepted) return resume();
    AudioCopyJob job;
    job.sourceImage = SourceIsImage();
    job.sourceImagePath = Label_Source_File->text().toStdString();
    job.destinationIndex = objectIndex_;
    job.copyToDiskFirst = !job.sourceImage && CheckBox_TempFile->isChecked();
    job.tempFolder = TempFolder();
    // Any plan other than test or record alone becomes test and record; in the same way, the mode
    // below falls to session at once when neither of the other two buttons is checked.
    job.passPlan = PassPlan() == PASS_PLAN_TEST ? AUDIO_PASS_TEST
                   : PassPlan() == PASS_PLAN_RECORD ? AUDIO_PASS_RECORD
                                                    : AUDIO_PASS_TEST_RECORD;
    job.mode = Form_Option->Radio_TAO->isChecked()   ? AUDIO_MODE_TAO
               : Form_Option->Radio_DAO->isChecked() ? AUDIO_MODE_DAO
                                                     : AUDIO_MODE_SAO;
    job.closeSession = Form_Option->CheckBox_CloseSession->isChecked();
    job.closeDisc = Form_Option->CheckBox_CloseDisc->isChecked();
    job.checkedTracks = CheckedTracks();
    // Returns when the job has ended, so the job on the stack outlives the run that refers to it.
    // Both timers are stopped throughout, which keeps the polls off the drives while they copy.
    // The result is 1, 0 or, for a job that did not start, -1.
    lastResult_ = RunAudioCopyJob(*this, job);
    // Both discs are read again, the source too when it is the recorder.
    destinationState_ = SOURCE_STATE_UNKNOWN;
    if (CopySource.sameDrive) CopySource.state = SOURCE_STATE_UNKNOWN;
    resume();
}

void TForm_Main::ShowWaitText(const std::string& text) { Form_Wait->ShowWaitText(text); }
void TForm_Main::CloseWait() { Form_Wait->close(); }

int TForm_Main::SelectBridge() { return SelectBridgeRecorders(); }

void TForm_Main::ShowBridgeReport(bool success) { ShowBridgeResult(success); }

// The run calls this with true before it reads the source and with false in its End. In between
// the pages are disabled, so that the choices on them cannot be changed under the job.
void TForm_Main::SetJobRunning(bool running) {
    SetBusy(running);
    TForm_CopyWizard::SetJobRunning(running);
    BTN_Next->setEnabled(!running);
    Tab_Drive->setEnabled(!running);
    Tab_Option->setEnabled(!running);
    if (running) {
        Form_Progress->show();
    } else {
        Form_Progress->hide();
        BTN_Exit->setEnabled(true);
    }
}

// The run turns Abort off for the track at once that also closes the session, and on again after
// it.
void TForm_Main::SetAbortEnabled(bool enabled) { BTN_Abort->setEnabled(enabled); }

void TForm_Main::SetTrackGauge(int done, int tracks, bool visible) {
    // The upper end is at least 1 because Qt shows a bar with the range 0 to 0 as a moving busy
    // sign; the run passes 0 tracks when it hides the gauge.
    PercentBar_Track->setRange(0, std::max(tracks, 1));
    PercentBar_Track->setValue(done);
    PercentBar_Track->setVisible(visible);
    // "Selected 2 Tracks", then "1/2 Tracks" as they are done.
    if (!visible) Group_Track->setTitle(Text(kMsgTracks));
    else if (done == 0) Group_Track->setTitle(Text(545) + QString::number(tracks) + " " + Text(kMsgTracks));
    else Group_Track->setTitle(QString("%1/%2 ").arg(done).arg(tracks) + Text(kMsgTracks));
}
