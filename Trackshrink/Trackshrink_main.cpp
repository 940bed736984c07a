/*
 * Runs the main window, which picks a CD drive, lists the tracks of its disc and hands the checked
 * audio tracks to a WAV or MP3 batch. The first showing queues FormShow, which allocates the
 * cache, loads drive access and scans for drives. A one-second timer then polls the chosen drive
 * and reloads the track list when its ready state changes. CopySource holds the chosen drive and
 * its disc for all these paths. Batches, playback and the about box pause the timer, and the
 * window refuses to close during a batch or a disc probe.
 */
#include "Lib_recstate.h"  // before Qt, whose "slots" keyword is a macro
#include "Trackshrink_main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

#include "AppSeams.h"
#include "Lib_aspi.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_autorun.h"
#include "Lib_cdplay.h"
#include "Lib_devicescan.h"
#include "Lib_disclayout.h"
#include "Lib_font.h"
#include "Lib_formconfig.h"
#include "Lib_getwnver.h"
#include "Lib_global.h"
#include "Lib_id3v1.h"
#include "Lib_vandrel_dll.h"
#include "Paths.h"
#include "QtAppSeams.h"
#include "Stringtable.h"
#include "TimeSeam.h"
#include "Trackclone_play.h"
#include "Trackshrink_id3editor.h"
#include "Trackshrink_mp3file.h"
#include "Trackshrink_msg.h"
#include "Trackshrink_result.h"
#include "Trackshrink_wavfile.h"
#include "Vazovipress_logo.h"

namespace trackshrink {

const char* const kTrackshrinkTitle = "Tallowin - Vandrel Vurizi (+DVD) - Trackshrink";

namespace {

enum : int {
    kMsgError = 1,
    kMsgInformation = 3,
    kMsgAbout = 51,
    kMsgExit = 52,
    kMsgYes = 103,
    kMsgNo = 104,
    kMsgType = 138,
    kMsgSupportMode = 139,
    kMsgCddaAccurate = 143,
    kMsgMaxRead = 146,
    kMsgUnknown = 147,
    kMsgBuffer = 149,
    kMsgCurrentRead = 177,
    kMsgStillRunning = 189,
    kMsgLength = 193,
    kMsgSource = 301,
    kMsgEject = 305,
    kMsgLoad = 306,
    kMsgDriveInfo = 307,
    kMsgPlay = 429,
    kMsgSelectAll = 430,
    kMsgUnSelectAll = 431,
    kMsgTrack = 432,
    kMsgMode = 434,
    kMsgWavFile = 435,
    kMsgMp3File = 446,
    kMsgInvert = 448,
    kMsgPickFolder = 449,
};
constexpr int kCacheSlots = 3;
constexpr int kCapabilityPasses = 3;
// The pause FormClose makes between stopping the timer and freeing the libraries.
constexpr uint32_t kCloseSettleMs = 500;

// The loader sits in a function-local static, built on first use, so SetAspiLoader can replace it
// before the window exists.
std::function<int()>& AspiLoader() {
    static std::function<int()> loader = [] { return LoadAspiLibrary(); };
    return loader;
}

QString Text(int id) { return QString::fromStdString(GetMessageText(id)); }
// Only 1 counts as yes; any other value, negative ones included, reads as no.
const std::string& YesNo(int flag) { return GetMessageText(flag == 1 ? kMsgYes : kMsgNo); }

// Qt keeps override cursors on a stack, so each call with true needs one with false. The test
// keeps an extra false from restoring a cursor that was never set.
void Hourglass(bool on) {
    if (on) QApplication::setOverrideCursor(Qt::WaitCursor);
    else if (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
}

// A CD drive's description as Trackshrink shows it under Drive Info.
std::string SourceDescription(const DeviceFacts& facts) {
    // The literal captions below bring their own line breaks; the catalogue captions are appended
    // as they stand, so a break before them has to be part of the catalogue text.
    std::string text = DeviceAddressText(facts);
    text += GetMessageText(kMsgType) + DeviceTypeText(facts.type, facts.writerKind);
    text += GetMessageText(kMsgSupportMode) + InterfaceClassText(facts.interfaceClass);
    text += "\nBAR CODE : " + YesNo(facts.barCode);
    text += "\nUPC : " + YesNo(facts.upc);
    text += "\nISRC : " + YesNo(facts.isrc);
    text += GetMessageText(kMsgCddaAccurate) + YesNo(facts.cddaStreamAccurate);
    text += GetMessageText(kMsgBuffer);
    // A size below 1 means the drive gave none: 0 shows the unknown text, 2048 shows "2048 KB".
    text += facts.bufferSizeKb < 1 ? GetMessageText(kMsgUnknown) : std::to_string(facts.bufferSizeKb) + " KB";
    return text;
}

}  // namespace

// The order matters: widgets need the QApplication, and the window's constructor already reads
// captions, so the messages are set up before it. The window is declared after the application and
// is therefore destroyed first.
int WinMain(int argc, char** argv) {
    GetWindowsVersion();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kTrackshrinkTitle));
    InstallQtAppSeams();
    InitTrackshrinkMessages();
    TForm_Main main;
    main.show();
    return app.exec();
}

// An empty function brings back the default loader. A replacement has to be set before the
// window's first FormShow, which is where the loader is called.
void TForm_Main::SetAspiLoader(std::function<int()> loader) {
    AspiLoader() = loader ? std::move(loader) : [] { return LoadAspiLibrary(); };
}

// Creates the widgets and child forms, connects the signals and registers the window as the view
// of the copy source. No drive is addressed here; that waits for FormShow.
TForm_Main::TForm_Main(QWidget* parent) : QMainWindow(parent) {
    setObjectName("Form_Main");
    Form_Logo = new TForm_Logo(this);
    auto* central = new QWidget(this);
    setCentralWidget(central);

    Group_Source_Drive = new QGroupBox(central);
    Group_Source_Drive->setObjectName("Group_Source_Drive");
    Image_Source = new QLabel(Group_Source_Drive);
    Image_Source->setObjectName("Image_Source");
    Image_Source->setPixmap(style()->standardIcon(QStyle::SP_DriveCDIcon).pixmap(32, 32));
    Combo_Source = new QComboBox(Group_Source_Drive);
    Combo_Source->setObjectName("Combo_Source");
    Combo_Source->setMinimumContentsLength(36);
    auto button = [](QWidget* parent, const char* name) {
        auto* b = new QPushButton(parent);
        b->setObjectName(name);
        return b;
    };
    BTN_Source_Eject = button(Group_Source_Drive, "BTN_Source_Eject");
    BTN_Source_Load = button(Group_Source_Drive, "BTN_Source_Load");
    BTN_Source_DriveInfo = button(Group_Source_Drive, "BTN_Source_DriveInfo");
    auto* source = new QHBoxLayout(Group_Source_Drive);
    source->addWidget(Image_Source);
    source->addWidget(Combo_Source, 1);
    source->addWidget(BTN_Source_Eject);
    source->addWidget(BTN_Source_Load);
    source->addWidget(BTN_Source_DriveInfo);

    GroupBox_Action = new QGroupBox(central);
    GroupBox_Action->setObjectName("GroupBox_Action");
    ListView_Source = new QTreeWidget(GroupBox_Action);
    ListView_Source->setObjectName("ListView_Source");
    ListView_Source->setRootIsDecorated(false);
    ListView_Source->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView_Source->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView_Source->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The list would handle Return itself; the filter lets eventFilter turn it into playback.
    ListView_Source->installEventFilter(this);
    Panel_Control = new QWidget(GroupBox_Action);
    Panel_Control->setObjectName("Panel_Control");
    MediaPlayer_Play = new QToolButton(Panel_Control);
    MediaPlayer_Play->setObjectName("MediaPlayer_Play");
    MediaPlayer_Play->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    MediaPlayer_Play->setEnabled(false);
    BTN_SelectAll = button(Panel_Control, "BTN_SelectAll");
    BTN_UnSelectAll = button(Panel_Control, "BTN_UnSelectAll");
    BTN_InvertSelect = button(Panel_Control, "BTN_InvertSelect");
    BTN_WavFile = button(Panel_Control, "BTN_WavFile");
    BTN_MP3File = button(Panel_Control, "BTN_MP3File");
    // Both batch buttons stay off until ListView_SourceChange finds a checked audio track.
    BTN_WavFile->setEnabled(false);
    BTN_MP3File->setEnabled(false);
    auto* control = new QVBoxLayout(Panel_Control);
    control->setContentsMargins(0, 0, 0, 0);
    control->addWidget(MediaPlayer_Play, 0, Qt::AlignLeft);
    control->addWidget(BTN_SelectAll);
    control->addWidget(BTN_UnSelectAll);
    control->addWidget(BTN_InvertSelect);
    control->addSpacing(12);
    control->addWidget(BTN_WavFile);
    control->addWidget(BTN_MP3File);
    control->addStretch();
    auto* action = new QHBoxLayout(GroupBox_Action);
    action->addWidget(ListView_Source, 1);
    action->addWidget(Panel_Control);

    Panel_Main = new QWidget(central);
    Panel_Main->setObjectName("Panel_Main");
    BTN_About = button(Panel_Main, "BTN_About");
    BTN_Exit = button(Panel_Main, "BTN_Exit");
    auto* mainButtons = new QHBoxLayout(Panel_Main);
    mainButtons->setContentsMargins(0, 0, 0, 0);
    mainButtons->addWidget(BTN_About);
    mainButtons->addStretch();
    mainButtons->addWidget(BTN_Exit);

    auto* layout = new QVBoxLayout(central);
    layout->addWidget(Group_Source_Drive);
    layout->addWidget(GroupBox_Action, 1);
    layout->addWidget(Panel_Main);

    Timer_SourceReady = new QTimer(this);
    Timer_SourceReady->setInterval(1000);

    // The batch windows share this one result form, so it has to exist before they are given its
    // pointer.
    Form_Result = new TForm_Result(this);
    Form_WavFile = new TForm_WavFile(this);
    Form_WavFile->SetResultForm(Form_Result);
    Form_MP3File = new TForm_MP3File(this);
    Form_MP3File->SetResultForm(Form_Result);
    Form_ID3Editor = new TForm_ID3Editor(this);
    Form_Play = new trackclone::TForm_Play(this);
    // The WAV window supplies only the track and its range; the drive address is added from
    // CopySource. PlayTarget is filled before exec(), which gets no arguments of its own.
    Form_WavFile->SetPlayer([this](int track, int first, int last) {
        Hourglass(true);
        PlayTarget = PlayTargetRecord{CopySource.drive.adapter, CopySource.drive.target, CopySource.drive.lun, track,
                                      first, last};
        Hourglass(false);
        Form_Play->exec();
    });

    // activated is sent for the user's choice only, so SelectSource can set the index without
    // coming back into Combo_SourceChange.
    connect(Combo_Source, qOverload<int>(&QComboBox::activated), this, [this](int i) { Combo_SourceChange(i); });
    connect(BTN_Source_Eject, &QPushButton::clicked, this, [this] { BTN_Source_EjectClick(); });
    connect(BTN_Source_Load, &QPushButton::clicked, this, [this] { BTN_Source_LoadClick(); });
    connect(BTN_Source_DriveInfo, &QPushButton::clicked, this, [this] { BTN_Source_DriveInfoClick(); });
    connect(Timer_SourceReady, &QTimer::timeout, this, [this] { Timer_SourceReadyTimer(); });
    connect(ListView_Source, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) { ListView_SourceChange(item); });
    connect(ListView_Source, &QTreeWidget::itemSelectionChanged, this, [this] { ListView_SourceClick(); });
    connect(ListView_Source, &QTreeWidget::itemDoubleClicked, this, [this] { ListView_SourceDblClick(); });
    connect(MediaPlayer_Play, &QToolButton::clicked, this, [this] { ListView_SourceDblClick(); });
    connect(BTN_SelectAll, &QPushButton::clicked, this, [this] { BTN_SelectAllClick(); });
    connect(BTN_UnSelectAll, &QPushButton::clicked, this, [this] { BTN_UnSelectAllClick(); });
    connect(BTN_InvertSelect, &QPushButton::clicked, this, [this] { BTN_InvertSelectClick(); });
    connect(BTN_WavFile, &QPushButton::clicked, this, [this] { BTN_WavFileClick(); });
    connect(BTN_MP3File, &QPushButton::clicked, this, [this] { BTN_MP3FileClick(); });
    connect(BTN_About, &QPushButton::clicked, this, [this] { BTN_AboutClick(); });
    connect(BTN_Exit, &QPushButton::clicked, this, &QWidget::close);
    SetCopySourceView(this);
    FormCreate();
    resize(600, 440);
}

// The view is withdrawn before the base class destroys the child widgets, so no later call reaches
// a control that is gone.
TForm_Main::~TForm_Main() { SetCopySourceView(nullptr); }

void TForm_Main::FormCreate() {
    LoadFormPlacement(ExecutableFileName(), this);
    // Autorun stays off while the program runs; FormClose turns it back through RestoreCdAutorun.
    DisableCdAutorun();
    QFont f = font();
    const std::string family = GetUiFontName();
    if (!family.empty()) f.setFamily(QString::fromStdString(family));
    setFont(f);
    setWindowTitle(QString::fromLatin1(kTrackshrinkTitle));
    Group_Source_Drive->setTitle(Text(kMsgSource));
    BTN_Source_Eject->setText(Text(kMsgEject));
    BTN_Source_Load->setText(Text(kMsgLoad));
    BTN_Source_DriveInfo->setText(Text(kMsgDriveInfo));
    ListView_Source->setHeaderLabels({Text(kMsgTrack), Text(kMsgLength), Text(kMsgMode)});
    MediaPlayer_Play->setToolTip(Text(kMsgPlay));
    BTN_SelectAll->setText(Text(kMsgSelectAll));
    BTN_UnSelectAll->setText(Text(kMsgUnSelectAll));
    BTN_InvertSelect->setText(Text(kMsgInvert));
    BTN_WavFile->setText(Text(kMsgWavFile));
    BTN_MP3File->setText(Text(kMsgMp3File));
    BTN_About->setText(Text(kMsgAbout));
    BTN_Exit->setText(Text(kMsgExit));
    // This comes after the child forms are built, because findChildren also descends into them.
    // 600000 ms keeps a tool tip up for ten minutes.
    for (QWidget* w : findChildren<QWidget*>()) w->setToolTipDuration(600000);
}

void TForm_Main::showEvent(QShowEvent* event) {
    // Laid out at its shown size, before the window system places it.
    if (!shownOnce_ && !event->spontaneous()) CentreFormUnlessPlaced(this);
    QMainWindow::showEvent(event);
    // Start-up runs once; a restored or reshown window must not allocate the cache or scan again.
    if (shownOnce_) return;
    shownOnce_ = true;
    // The zero timer puts FormShow off until the event loop runs, so the window is up before the
    // slow scan, and a close() from a failed start comes after this handler has returned.
    QTimer::singleShot(0, this, [this] { FormShow(); });
}

// Start-up goes cache, access library, support library, scan, and stops at the first step that
// fails. Either kind of failure shows a message and closes the window.
void TForm_Main::FormShow() {
    Hourglass(true);
    ProcessMessages();
    if (AllocateCache(kCacheSlots) != 0) {
        MessageBoxToFront("Cache memory allocation error!\n\nProgram aborted!", GetMessageText(kMsgError),
                          MB_OK | MB_ICONSTOP);
        Hourglass(false);
        close();
        return;
    }
    bool started = false;
    // The tests differ: the loader succeeds with any positive result, the support library and the
    // scan only with 1. The support library is not tried when the loader fails.
    if (AspiLoader()() > 0 && LoadSupportLibrary() == 1) {
        if (ScanDevices(GetHostAdapterCount()) == 1) {
            Timer_SourceReady->start();
            // FormClose saves the window placement only with this set, so a failed start leaves
            // the stored placement alone.
            startupComplete_ = true;
            started = true;
        }
    }
    Form_Logo->close();
    if (!started) {
        MessageBoxToFront(GetMessageText(6), GetMessageText(kMsgError), MB_OK | MB_ICONSTOP);
        close();
    }
    // Framed and laid out by now: the whole window within the screen.
    if (started) KeepFormOnScreen(this);
    Hourglass(false);
}

// Asks every address of each adapter, 16 targets with 8 units, and returns 1 when at least one
// drive was entered. Table and combo box grow together, so a combo index is also the index into
// SourceDeviceTable.
int TForm_Main::ScanDevices(int adapterCount) {
    SourceDeviceTable.count = 0;
    Combo_Source->clear();
    for (int a = 0; a < adapterCount; ++a) {
        char adapterName[32] = {};
        GetHostAdapterName(a, adapterName);
        for (int t = 0; t < 16; ++t) {
            for (int l = 0; l < 8; ++l) {
                DeviceFacts facts;
                facts.adapter = a;
                facts.target = t;
                facts.lun = l;
                facts.adapterName = adapterName;
                InquiryDevice(a, t, l, &facts.type, nullptr, facts.vendor, facts.product, facts.revision,
                              &facts.interfaceClass);
                // No device here ends the search of this target: if unit 0 of target 3 gives -1,
                // units 1 to 7 are skipped and target 4 is next.
                if (facts.type == -1) break;
                // Another kind of device skips only this unit, since a later unit of the same
                // target may still be a CD drive.
                if (facts.type != PERIPHERAL_CD && facts.type != PERIPHERAL_WRITE_ONCE) continue;
                // Preset so that the entry counts as no recorder unless the capability query says
                // otherwise.
                facts.writerKind = WRITER_KIND_NOT_RECORDER;
                uint8_t cddaCommands = 0;
                // The passes write into the same variables, each after a ready test, so a later
                // pass can fill in what an earlier one did not get.
                for (int pass = 0; pass < kCapabilityPasses; ++pass) {
                    TestUnitReady(a, t, l, 0);
                    GetDriveCapabilities(a, t, l, &facts.writerKind, nullptr, &facts.cddaStreamAccurate,
                                         &cddaCommands, nullptr, nullptr, &facts.bufferSizeKb, &facts.barCode,
                                         &facts.upc, &facts.isrc);
                }
                // With the table full, further drives are left out before AddSource, which keeps
                // the combo box in step with the table.
                if (SourceDeviceTable.count >= kDeviceTableRoom) continue;
                DeviceEntry& entry = SourceDeviceTable.entries[SourceDeviceTable.count++];
                entry = DeviceEntryOf(facts, cddaCommands, SourceDescription(facts));
                entry.testWrite = 0;
                entry.vendorType = 0;
                AddSource(DestinationLine(facts));
            }
        }
    }
    if (SourceDeviceTable.count < 1) return 0;
    SelectSourceDrive(0);
    return 1;
}

// The leading :: selects the global function of the same name; without it the method would call
// itself without end. The kind is set first, so it is in place when that function runs.
void TForm_Main::SelectSourceDrive(int index) {
    CopySource.kind = SOURCE_KIND_DRIVE;
    ::SelectSourceDrive(index);
}

void TForm_Main::AddSource(const std::string& line) { Combo_Source->addItem(QString::fromStdString(line)); }
void TForm_Main::SelectSource(int index) { Combo_Source->setCurrentIndex(index); }
// A control without a case here is ignored.
void TForm_Main::SetEnabled(SourceControl control, bool enabled) {
    switch (control) {
    case SourceControl::Combo_Source: Combo_Source->setEnabled(enabled); break;
    case SourceControl::BTN_Source_DriveInfo: BTN_Source_DriveInfo->setEnabled(enabled); break;
    case SourceControl::BTN_Source_Eject: BTN_Source_Eject->setEnabled(enabled); break;
    case SourceControl::BTN_Source_Load: BTN_Source_Load->setEnabled(enabled); break;
    case SourceControl::MediaPlayer_Play: MediaPlayer_Play->setEnabled(enabled); break;
    case SourceControl::BTN_WavFile: BTN_WavFile->setEnabled(enabled); break;
    case SourceControl::BTN_MP3File: BTN_MP3File->setEnabled(enabled); break;
    default: break;
    }
}

void TForm_Main::Combo_SourceChange(int index) {
    SelectSourceDrive(index);
    // -2 differs from both 0 and 1, so the next tick reloads. Changing from one ready drive to
    // another would otherwise compare 1 with 1 and keep the old disc's tracks.
    sourceReady_ = -2;
}

void TForm_Main::Timer_SourceReadyTimer() {
    // The load below handles window messages and can outlast the interval, so a running timer
    // could enter this method again. Restarting at the end counts the second from the end of the
    // work.
    Timer_SourceReady->stop();
    const DiscRecorder& d = CopySource.drive;
    // A drive address with a negative part means no drive is chosen; it counts as 0 and nothing is
    // sent.
    const int ready = d.adapter >= 0 && d.target >= 0 && d.lun >= 0 ? TestUnitReady(d.adapter, d.target, d.lun, 0) : 0;
    // Only a change triggers the load: 0 to 1 after a disc goes in, 1 to 0 after it comes out. A
    // steady state costs just the ready test.
    if (ready != sourceReady_) {
        Hourglass(true);
        LoadSourceToc();
        Hourglass(false);
        // The value kept is the one measured before the load, so a disc changed to another state
        // meanwhile shows up at the next tick.
        sourceReady_ = ready;
    }
    Timer_SourceReady->start();
}

void TForm_Main::LoadSourceToc() {
    // The layout's probe takes long on a disc of short tracks: the window
    // answers meanwhile, disabled, and closing waits for it.
    probing_ = true;
    setEnabled(false);
    {
        // The block limits this object to the load itself; it is gone before the window is enabled
        // again.
        PumpedCommands pumped;
        ::LoadSourceToc();
    }
    setEnabled(true);
    probing_ = false;
    FillSourceTrackList();
}

// Rebuilds the rows from CopySource.record, all unchecked. updatingList_ mutes
// ListView_SourceChange, which would otherwise run for every text and mark set here.
void TForm_Main::FillSourceTrackList() {
    updatingList_ = true;
    ListView_Source->clear();
    for (const SourceTrackRow& r : SourceTrackRows(CopySource.record)) {
        auto* row = new QTreeWidgetItem(ListView_Source);
        // Data tracks get a check box too; ListView_SourceChange takes the mark off again when one
        // is set.
        row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        row->setText(0, QString::fromStdString(r.caption));
        row->setText(1, QString::fromStdString(r.length));
        row->setText(2, QString::fromStdString(r.mode));
        row->setCheckState(0, Qt::Unchecked);
        // A negative image number means no icon, 0 the speaker, and any other the file symbol.
        if (r.image >= 0)
            row->setIcon(0, style()->standardIcon(r.image == 0 ? QStyle::SP_MediaVolume : QStyle::SP_FileIcon));
    }
    updatingList_ = false;
    // The muted handler did not update the buttons, and after a refill nothing is checked or
    // selected, so they are turned off here.
    MediaPlayer_Play->setEnabled(false);
    BTN_WavFile->setEnabled(false);
    BTN_MP3File->setEnabled(false);
}

namespace {
// The track number is read from the caption. The range test must come before the array access:
// track 1 uses trackMode[0], and a number outside 1 to the track count makes the row not audio.
bool IsAudioRow(const QTreeWidgetItem* row) {
    const int track = LeadingNumber(row->text(0).toStdString());
    return track >= 1 && track <= LayoutTrackCount(CopySource.record) && CopySource.record.trackMode[track - 1] == 0;
}
}  // namespace

// Takes the mark off a row that is not audio, then sets both batch buttons by whether a checked
// audio track remains.
void TForm_Main::ListView_SourceChange(QTreeWidgetItem* item) {
    if (updatingList_) return;
    if (item && item->checkState(0) == Qt::Checked && !IsAudioRow(item)) {
        // setCheckState sends itemChanged at once; the flag keeps that from entering this handler
        // a second time.
        updatingList_ = true;
        item->setCheckState(0, Qt::Unchecked);
        updatingList_ = false;
    }
    // The rows are counted afresh each time, so there is no separate counter to keep in step.
    const bool any = !CheckedTracks().empty();
    BTN_WavFile->setEnabled(any);
    BTN_MP3File->setEnabled(any);
}

void TForm_Main::ListView_SourceClick() {
    QTreeWidgetItem* row = ListView_Source->currentItem();
    // A row can be current without being selected, so both are tested.
    MediaPlayer_Play->setEnabled(row && row->isSelected() && IsAudioRow(row));
}

// Double click, the play button and Return all come through here, so the row is tested again
// rather than relying on the button's state.
void TForm_Main::ListView_SourceDblClick() {
    QTreeWidgetItem* row = ListView_Source->currentItem();
    if (!row || !row->isSelected() || !IsAudioRow(row)) return;
    // The timer's state is remembered so that it restarts only if it was running. Polling stays
    // off while the player has the drive.
    const bool timer = Timer_SourceReady->isActive();
    Timer_SourceReady->stop();
    const int track = LeadingNumber(row->text(0).toStdString());
    int first = 0, last = 0;
    GetTrackRange(CopySource.record, track, &first, &last);
    PlayTarget = PlayTargetRecord{CopySource.drive.adapter, CopySource.drive.target, CopySource.drive.lun, track, first,
                                  last};
    Form_Play->exec();
    if (timer) Timer_SourceReady->start();
}

bool TForm_Main::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ListView_Source && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            ListView_SourceDblClick();
            // Returning true keeps the list from handling Return or Enter as well; other keys go
            // on to it as usual.
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// Every row is marked, and the change handler clears the rows that are not audio one by one, so
// only audio tracks stay checked.
void TForm_Main::BTN_SelectAllClick() {
    for (int r = 0; r < ListView_Source->topLevelItemCount(); ++r)
        ListView_Source->topLevelItem(r)->setCheckState(0, Qt::Checked);
}

void TForm_Main::BTN_UnSelectAllClick() {
    for (int r = 0; r < ListView_Source->topLevelItemCount(); ++r)
        ListView_Source->topLevelItem(r)->setCheckState(0, Qt::Unchecked);
}

// With track 1 checked, track 2 not, and track 3 a data track, the result is 2 alone: the mark set
// on 3 is removed by the change handler.
void TForm_Main::BTN_InvertSelectClick() {
    for (int r = 0; r < ListView_Source->topLevelItemCount(); ++r) {
        QTreeWidgetItem* row = ListView_Source->topLevelItem(r);
        row->setCheckState(0, row->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
}

// The picks follow the list from top to bottom and carry the caption and length as shown.
std::vector<TrackPick> TForm_Main::CheckedTracks() const {
    std::vector<TrackPick> picks;
    for (int r = 0; r < ListView_Source->topLevelItemCount(); ++r) {
        const QTreeWidgetItem* row = ListView_Source->topLevelItem(r);
        if (row->checkState(0) == Qt::Checked && IsAudioRow(row))
            picks.push_back({row->text(0).toStdString(), row->text(1).toStdString()});
    }
    return picks;
}

// Joins the description built during the scan with speeds asked from the drive now. Without a
// valid chosen drive the text is empty.
std::string TForm_Main::BuildDriveInfoText() const {
    const int index = CopySource.index;
    if (index < 0 || index >= SourceDeviceTable.count) return {};
    const DeviceEntry& entry = SourceDeviceTable.entries[index];
    std::string text = entry.description;
    int maxRead = 0, maxWrite = 0;
    for (int pass = 0; pass < kCapabilityPasses; ++pass) {
        TestUnitReady(entry.adapter, entry.target, entry.lun, 0);
        GetDriveCapabilities(entry.adapter, entry.target, entry.lun, nullptr, nullptr, nullptr, nullptr, &maxRead,
                             &maxWrite, nullptr, nullptr, nullptr, nullptr);
    }
    // A maximum of 0 or less means the drive reported none and shows the unknown text.
    text += GetMessageText(kMsgMaxRead) +
            (maxRead > 0 ? std::to_string(KbpsToSpeedFactor(maxRead)) + "x" : GetMessageText(kMsgUnknown));
    // The current speed is asked only when the drive is ready; otherwise its part is left out
    // altogether.
    if (TestUnitReady(entry.adapter, entry.target, entry.lun, 0) == 1) {
        int read = 0, write = 0;
        GetCurrentSpeeds(entry.adapter, entry.target, entry.lun, &read, &write);
        text += GetMessageText(kMsgCurrentRead) +
                (read > 0 ? std::to_string(KbpsToSpeedFactor(read)) + "x" : GetMessageText(kMsgUnknown));
    }
    return text;
}

void TForm_Main::BTN_Source_DriveInfoClick() {
    MessageBoxToFront(BuildDriveInfoText(), GetMessageText(kMsgDriveInfo), MB_OK | MB_ICONINFORMATION);
}

void TForm_Main::BTN_Source_EjectClick() {
    Hourglass(true);
    const DiscRecorder& d = CopySource.drive;
    // Removal is allowed first, because a drive whose medium is locked refuses to eject.
    PreventAllowRemoval(d.adapter, d.target, d.lun, 0);
    EjectDisc(d.adapter, d.target, d.lun, 0);
    Hourglass(false);
}

void TForm_Main::BTN_Source_LoadClick() {
    Hourglass(true);
    const DiscRecorder& d = CopySource.drive;
    // The track list is not touched here; the timer reloads it once the drive's ready state
    // changes.
    LoadDisc(d.adapter, d.target, d.lun, 0);
    Hourglass(false);
}

// Fills path from folderChooser_ when one is set, else from the dialog. A cancelled choice leaves
// path empty and returns false, so an earlier folder in it is lost.
bool TForm_Main::PickOutputFolder(std::string& path) {
    if (folderChooser_) {
        path = folderChooser_();
    } else {
        path = QFileDialog::getExistingDirectory(this, Text(kMsgPickFolder), {},
                                                 QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks)
                   .toStdString();
    }
    if (path.empty()) return false;
    // The file-system root keeps its one "/"; other folders lose a trailing one.
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return true;
}

// Shows the window without exec() and waits in a local event loop until it finishes, then returns
// its result. Hiding a dialog does not send finished, so minimising the main window does not end
// the wait.
int TForm_Main::WaitForBatchWindow(QDialog* window) {
    QEventLoop loop;
    int result = 0;
    auto connection = connect(window, &QDialog::finished, &loop, [&](int r) {
        result = r;
        loop.quit();
    });
    // The batch windows are reused, so the result of an earlier run is cleared before showing.
    window->setResult(0);
    window->show();
    loop.exec();
    // The connected lambda refers to locals of this call, while the window lives on.
    disconnect(connection);
    return result;
}

// Wraps a batch: polling stops, the disc is locked in the drive and the three panels are disabled,
// and all of it is undone afterwards. Only the panels are disabled, so the main window can still
// be minimised.
void TForm_Main::RunBatchJob(const std::function<void()>& job) {
    Hourglass(true);
    const bool timer = Timer_SourceReady->isActive();
    Timer_SourceReady->stop();
    // A reference, not a copy: the source panel is disabled during the job, so the unlock below
    // goes to the same drive as the lock.
    const DiscRecorder& d = CopySource.drive;
    PreventAllowRemoval(d.adapter, d.target, d.lun, 1);
    Group_Source_Drive->setEnabled(false);
    GroupBox_Action->setEnabled(false);
    Panel_Main->setEnabled(false);
    // The hourglass ends before the job, which starts by waiting for the user to choose a folder.
    Hourglass(false);
    job();
    Group_Source_Drive->setEnabled(true);
    GroupBox_Action->setEnabled(true);
    Panel_Main->setEnabled(true);
    PreventAllowRemoval(d.adapter, d.target, d.lun, 0);
    if (timer) Timer_SourceReady->start();
}

void TForm_Main::BTN_WavFileClick() {
    if (WavJobShown || Mp3JobShown) return;
    RunBatchJob([this] {
        // This return leaves only the lambda, so RunBatchJob still unlocks the disc and enables
        // the panels.
        if (!PickOutputFolder(WavOutputFolder)) return;
        // Set before the window appears, because minimising and closing the main window go by this
        // flag.
        WavJobShown = 1;
        Form_WavFile->My_FormShow(CheckedTracks(), WavOutputFolder);
        WaitForBatchWindow(Form_WavFile);
        WavJobShown = 0;
    });
}

// After the folder is chosen, the editor and the batch window alternate: any batch result but
// MP3_RESULT_CANCEL returns to the editor, which on opening reloads what Next has just stored.
// Cancelling either one ends the loop.
void TForm_Main::BTN_MP3FileClick() {
    if (WavJobShown || Mp3JobShown) return;
    RunBatchJob([this] {
        if (!PickOutputFolder(Mp3OutputFolder)) return;
        for (;;) {
            if (Form_ID3Editor->exec() != QDialog::Accepted) break;
            // The flag covers only the batch window, not the editor before it.
            Mp3JobShown = 1;
            Form_MP3File->My_FormShow(*Form_ID3Editor, CheckedTracks(), Mp3OutputFolder);
            const int result = WaitForBatchWindow(Form_MP3File);
            Mp3JobShown = 0;
            if (result == MP3_RESULT_CANCEL) break;
        }
    });
}

void TForm_Main::BTN_AboutClick() {
    Timer_SourceReady->stop();
    Form_Logo->exec();
    Timer_SourceReady->start();
}

// The job flags decide, not visibility, so ShowJobForms brings back the same windows.
void TForm_Main::HideJobForms() {
    if (Mp3JobShown == 1) Form_MP3File->hide();
    if (WavJobShown == 1) Form_WavFile->hide();
}

void TForm_Main::ShowJobForms() {
    if (Mp3JobShown == 1) Form_MP3File->show();
    if (WavJobShown == 1) Form_WavFile->show();
}

void TForm_Main::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    // Only leaving the minimised state shows the job windows again; changing between normal and
    // maximised does nothing here.
    if (isMinimized()) HideJobForms();
    else if (static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized) ShowJobForms();
}

bool TForm_Main::FormCloseQuery() {
    // The probe counts as running because it handles messages: a close let through then would free
    // the libraries while the probe still uses them.
    if (WavJobShown == 1 || Mp3JobShown == 1 || probing_) {
        MessageBoxToFront(std::string(kTrackshrinkTitle) + GetMessageText(kMsgStillRunning), GetMessageText(kMsgError),
                          MB_OK | MB_ICONSTOP);
        return false;
    }
    return true;
}

void TForm_Main::FormClose() {
    Hourglass(true);
    // The timer stops before anything is freed, so no later tick can send a command through an
    // unloaded library.
    Timer_SourceReady->stop();
    sleepMs(kCloseSettleMs);
    FreeAspiLibrary();
    FreeSupportLibrary();
    FreeCache();
    if (startupComplete_) SaveFormPlacement(ExecutableFileName(), this);
    RestoreCdAutorun();
    Hourglass(false);
}

void TForm_Main::closeEvent(QCloseEvent* event) {
    // A further close event is accepted at once, so FormClose frees the libraries and the cache
    // only once.
    if (closed_) return event->accept();
    // An ignored event leaves the window open and nothing freed.
    if (!FormCloseQuery()) return event->ignore();
    FormClose();
    closed_ = true;
    event->accept();
    for (QWidget* w : std::initializer_list<QWidget*>{Form_WavFile, Form_MP3File, Form_Logo}) w->hide();
}

}  // namespace trackshrink
