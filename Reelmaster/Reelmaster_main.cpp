// Before any Qt header: the cache ring has a member named like a Qt keyword.
#include "Lib_recstate.h"
#include "Reelmaster_main.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include "AppSeams.h"
#include "Lib_aspi.h"
#include "Lib_aspiloader.h"
#include "Lib_aspi_brimlet.h"
#include "Lib_autorun.h"
#include "Lib_font.h"
#include "Lib_formconfig.h"
#include "Lib_getwnver.h"
#include "Lib_global.h"
#include "Lib_vandrel_dll.h"
#include "Lib_vcdtao.h"
#include "QtAppSeams.h"
#include "Reelmaster_mpeglist.h"
#include "Reelmaster_option.h"
#include "Reelmaster_progress.h"
#include "Stringtable.h"
#include "TimeSeam.h"
#include "Tunedisk_discinfo.h"
#include "Vazovipress_logo.h"
#include "Vazovipress_selectdevice.h"
#include "Vazovipress_wait.h"
#include "ToolBarButton.h"

namespace reelmaster {

std::string ProgramTitle(VideoDiscProgram program) {
    return std::string("Tallowin - Vandrel Vurizi (+DVD) - ") +
           (program == VideoDiscProgram::Reelmaster ? "Reelmaster" : "Reelbasic");
}

// The window gets no parent, so the caller has to delete it.
QMainWindow* NewMainWindow(VideoDiscProgram program) { return new TForm_Main(program); }

namespace {

// Interval of the disc poll timer, in milliseconds.
constexpr int kObjectReadyMs = 1000;
// Pause in FormClose between stopping the poll and closing the session, in milliseconds.
constexpr uint32_t kCloseSettleMs = 500;

QString Text(int id) { return QString::fromStdString(GetMessageText(id)); }

}  // namespace

// ListView_Mpeg's rows: Track, File, Duration, File Size, Frame Size, Picture
// Rate, with the file's small icon in the first column.
class MpegListModel : public QAbstractTableModel {
public:
    // Holds a reference to the window's list, not a copy. Views learn of a changed list through
    // Reset, so each change to the rows must be followed by it.
    MpegListModel(const MpegTrackList& list, QObject* parent) : QAbstractTableModel(parent), list_(list) {}
    // A valid parent is a row of this flat table, and rows have no children.
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(list_.rows.size()); }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 6; }
    QVariant data(const QModelIndex& index, int role) const override {
        // The list can shrink before Reset tells the view, so a view may still ask for a row that
        // is gone. It then gets an empty value instead of a read past the vector.
        if (!index.isValid() || index.row() >= int(list_.rows.size())) return {};
        const MpegAnalysis& row = list_.rows[size_t(index.row())];
        if (role == Qt::DecorationRole && index.column() == 0)
            return icons_.icon(QFileInfo(QString::fromStdString(row.path)));
        if (role != Qt::DisplayRole) return {};
        const std::string* texts[] = {&row.caption,   &row.path,      &row.duration,
                                      &row.fileSize,  &row.frameSize, &row.pictureRate};
        // The column is the index into texts, so the order there must match the ids in headerData
        // and the count in columnCount.
        return QString::fromStdString(*texts[index.column()]);
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= 6) return {};
        // Same order as texts in data: section 2 takes the text of id 251 with "(M:S)" added and
        // stands over row.duration.
        const int ids[] = {432, 220, 251, 221, 252, 253};
        QString text = Text(ids[section]);
        if (section == 2) text += QStringLiteral("(M:S)");
        return text;
    }
    // A model reset also clears the view's selection, which is why RowsChanged selects a row again
    // afterwards.
    void Reset() {
        beginResetModel();
        endResetModel();
    }

private:
    const MpegTrackList& list_;
    QFileIconProvider icons_;
};

// Sets the busy flag for one long handler; a second long handler started while
// one runs (from the message loop of the first) does nothing.
class TForm_Main::BusyGuard {
public:
    // taken_ is worked out before the flag is set. For a second guard made while the first lives
    // it is false, so the second one's destructor leaves the flag to the first.
    explicit BusyGuard(TForm_Main& form) : form_(form), taken_(!form.busy_) {
        if (taken_) form_.busy_ = true;
    }
    ~BusyGuard() {
        if (taken_) form_.busy_ = false;
    }
    bool Taken() const { return taken_; }

private:
    TForm_Main& form_;
    bool taken_;
};

// The import panel's gauge, the message pump and BTN_CancelImport.
class TForm_Main::ImportMonitor : public MpegImportMonitor {
public:
    explicit ImportMonitor(TForm_Main& form) : form_(form) {}
    void GaugeRange(int64_t maximum) override {
        // The gauge counts in int, so large sizes are scaled to stay below 1000000 steps. For
        // 4500000000 bytes scale_ is 4500 + 1 = 4501 and the range ends at 999777; up to 1000000
        // bytes the scale is 1.
        scale_ = maximum > 1000000 ? maximum / 1000000 + 1 : 1;
        form_.Gauge_Import->setRange(0, int(maximum / scale_));
    }
    // Uses the scale of the last GaugeRange call, so the range has to be set before any position.
    void GaugePosition(int64_t position) override { form_.Gauge_Import->setValue(int(position / scale_)); }
    void GaugeAdvance(int64_t bytes) override {
        // Each advance is rounded down by itself: with scale_ 4501, 65536 bytes move the gauge by
        // 14.
        form_.Gauge_Import->setValue(form_.Gauge_Import->value() + int(bytes / scale_));
    }
    bool Cancelled() override {
        // The import runs in the window's own thread, so a click on the cancel button arrives only
        // if messages are handled here. Other handlers can run at this point too, which is why the
        // import holds the busy flag and locks the controls.
        ProcessMessages();
        return form_.cancelImport_;
    }

private:
    TForm_Main& form_;
    int64_t scale_ = 1;
};

// The loader belongs to the program, not to one window. FormShow's start-up step asks for it when
// it runs, so it must be set before that.
void TForm_Main::SetAspiLoader(std::function<int()> loader) { SetProgramAspiLoader(std::move(loader)); }

TForm_Main::TForm_Main(VideoDiscProgram program, QWidget* parent) : QMainWindow(parent), program_(program) {
    setObjectName(QStringLiteral("Form_Main"));
    SetTaoProgram(program == VideoDiscProgram::Reelmaster ? TaoProgram::Reelmaster : TaoProgram::Reelbasic);
    // The controls come first: the progress window is given some of them below, and FormCreate
    // sets their texts.
    BuildControls();

    Form_DiscInfo = new TForm_DiscInfo(this);
    Form_Progress = new TForm_Progress(this);
    Form_Option = new TForm_Option(program, this);
    Form_Logo = new TForm_Logo(this);
    Form_SelectDevice = new TForm_SelectDevice(this);
    Form_Wait = new TForm_Wait(this);

    Form_Progress->SetJobControls({Group_Object, Group_Source, ToolBar_Main});
    // Made after Form_Progress and before the two displays, which are built on references to it.
    timers_ = new RecordingTimers(*Form_Progress, this);
    writerDisplay_ = std::make_unique<WriterProgressDisplay>(*Form_Progress, *timers_);
    passDisplay_ = std::make_unique<RecordPassDisplay>(*Form_Progress, *timers_, *Form_Option);

    SetJobWindows({Form_Option, Form_Progress, Form_SelectDevice, Form_Wait, Form_DiscInfo, passDisplay_.get()});
    // The engine gets plain pointers to this window and to the displays, which the window owns.
    // The destructor has to take them back before the displays go.
    InstallEngineViews(this, writerDisplay_.get(), passDisplay_.get(), [this] { Form_Option->FillWriteSpeeds(); },
                       [this](int index) { Form_SelectDevice->QueueMarkFailed(index); });

    FormCreate();
}

TForm_Main::~TForm_Main() {
    // Must happen in the destructor's body: the unique_ptr members holding the displays are
    // destroyed after it, and the engine would be left with dangling pointers.
    RemoveEngineViews();
    delete Form_Wait;  // a top-level window of its own, without a parent
}

// Creates the widgets, lays them out and connects them. Most captions are left empty here and come
// from the catalogue in FormCreate.
void TForm_Main::BuildControls() {
    ToolBar_Main = new QToolBar(this);
    ToolBar_Main->setObjectName(QStringLiteral("ToolBar_Main"));
    ToolBar_Main->setMovable(false);
    ToolBar_Main->setIconSize(QSize(32, 32));
    addToolBar(Qt::TopToolBarArea, ToolBar_Main);
    BTN_Exit = NewButton(ToolBar_Main, "BTN_Exit", QStyle::SP_DialogCloseButton, true);
    ToolBar_Main->addSeparator();
    BTN_Start = NewButton(ToolBar_Main, "BTN_Start", QStyle::SP_DriveCDIcon, true);
    BTN_MakeImage = NewButton(ToolBar_Main, "BTN_MakeImage", QStyle::SP_DialogSaveButton, true);
    BTN_FromImage = NewButton(ToolBar_Main, "BTN_FromImage", QStyle::SP_DialogOpenButton, true);
    ToolBar_Main->addSeparator();
    BTN_About = NewButton(ToolBar_Main, "BTN_About", QStyle::SP_MessageBoxInformation, true);
    // Nothing can be recorded before a device and files are there; the scan and presence views
    // enable these buttons later through SetEnabled.
    for (QToolButton* b : {BTN_Start, BTN_MakeImage, BTN_FromImage}) b->setEnabled(false);

    auto* central = new QWidget(this);
    setCentralWidget(central);

    // Has to run before the outer layout is filled below, since Group_Object is placed there.
    BuildDestinationGroup(central);

    Group_Source = new QGroupBox(central);
    Group_Source->setObjectName(QStringLiteral("Group_Source"));
    ToolBar_Operation = new QToolBar(Group_Source);
    ToolBar_Operation->setObjectName(QStringLiteral("ToolBar_Operation"));
    ToolBar_Operation->setIconSize(QSize(20, 20));
    BTN_New = NewButton(ToolBar_Operation, "BTN_New", QStyle::SP_FileIcon, false);
    BTN_Up = NewButton(ToolBar_Operation, "BTN_Up", QStyle::SP_ArrowUp, false);
    BTN_Down = NewButton(ToolBar_Operation, "BTN_Down", QStyle::SP_ArrowDown, false);
    BTN_Delete = NewButton(ToolBar_Operation, "BTN_Delete", QStyle::SP_TrashIcon, false);
    MediaPlayer_Play = NewButton(ToolBar_Operation, "MediaPlayer_Play", QStyle::SP_MediaPlay, false);
    ToolBar_Operation->addSeparator();
    BTN_AddFile = NewButton(ToolBar_Operation, "BTN_AddFile", QStyle::SP_DialogOpenButton, false);
    BTN_AddFile->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

    Panel_CDLabel = new QWidget(Group_Source);
    Panel_CDLabel->setObjectName(QStringLiteral("Panel_CDLabel"));
    Label_CDTitle = new QLabel(Panel_CDLabel);
    Label_CDTitle->setObjectName(QStringLiteral("Label_CDTitle"));
    Edit_CDTitle = new QLineEdit(Panel_CDLabel);
    Edit_CDTitle->setObjectName(QStringLiteral("Edit_CDTitle"));
    auto* labelRow = new QHBoxLayout(Panel_CDLabel);
    labelRow->setContentsMargins(0, 0, 0, 0);
    labelRow->addWidget(Label_CDTitle);
    labelRow->addWidget(Edit_CDTitle, 1);

    ListView_Mpeg = new QTreeView(Group_Source);
    ListView_Mpeg->setObjectName(QStringLiteral("ListView_Mpeg"));
    ListView_Mpeg->setRootIsDecorated(false);
    ListView_Mpeg->setUniformRowHeights(true);
    ListView_Mpeg->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Delete, move and play each work on one row, and SelectedRow reads just the first selected
    // one.
    ListView_Mpeg->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView_Mpeg->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView_Mpeg->setIconSize(QSize(16, 16));
    // The model is bound to list_ for the whole life of the window, so the list is changed in
    // place and never exchanged for another object.
    model_ = new MpegListModel(list_, this);
    ListView_Mpeg->setModel(model_);
    // Lets eventFilter see Delete and Enter before the tree view handles them.
    ListView_Mpeg->installEventFilter(this);

    Panel_Import = new QWidget(Group_Source);
    Panel_Import->setObjectName(QStringLiteral("Panel_Import"));
    Gauge_Import = new QProgressBar(Panel_Import);
    Gauge_Import->setObjectName(QStringLiteral("Gauge_Import"));
    BTN_CancelImport = new QPushButton(Panel_Import);
    BTN_CancelImport->setObjectName(QStringLiteral("BTN_CancelImport"));
    auto* importRow = new QHBoxLayout(Panel_Import);
    importRow->addWidget(Gauge_Import, 1);
    importRow->addWidget(BTN_CancelImport);
    // Shown by AddFiles for the length of an import.
    Panel_Import->setVisible(false);

    Panel_Format = new QWidget(Group_Source);
    Panel_Format->setObjectName(QStringLiteral("Panel_Format"));
    Radio_ISO9660 = new QRadioButton(QStringLiteral("ISO9660"), Panel_Format);
    Radio_JOLIET = new QRadioButton(QStringLiteral("Joliet"), Panel_Format);
    Radio_ISO9660->setChecked(true);
    // The panel is also left out of the layout below, so making it visible would not be enough to
    // place it.
    Panel_Format->setVisible(false);

    auto* sourceLayout = new QVBoxLayout(Group_Source);
    sourceLayout->addWidget(ToolBar_Operation);
    sourceLayout->addWidget(ListView_Mpeg, 1);
    sourceLayout->addWidget(Panel_Import);
    sourceLayout->addWidget(Panel_CDLabel);
    auto* layout = new QVBoxLayout(central);
    layout->addWidget(Group_Object);
    layout->addWidget(Group_Source, 1);

    StatusBar_Selected = new QStatusBar(this);
    StatusBar_Selected->setObjectName(QStringLiteral("StatusBar_Selected"));
    // The order of creation matters, because the labels are later found as children and told apart
    // by index: 0 is the files text, 1 the size text, 2 the disc space text, which takes the spare
    // width.
    for (int i = 0; i < 3; ++i) {
        auto* panel = new QLabel(StatusBar_Selected);
        panel->setMinimumWidth(150);
        StatusBar_Selected->addWidget(panel, i == 2 ? 1 : 0);
    }
    setStatusBar(StatusBar_Selected);

    // Created stopped; FormShow's last step starts it once the start-up work is done.
    Timer_ObjectReady = new QTimer(this);
    Timer_ObjectReady->setInterval(kObjectReadyMs);

    connect(BTN_Exit, &QToolButton::clicked, this, &TForm_Main::BTN_ExitClick);
    connect(BTN_Start, &QToolButton::clicked, this, &TForm_Main::BTN_StartClick);
    connect(BTN_MakeImage, &QToolButton::clicked, this, &TForm_Main::BTN_MakeImageClick);
    connect(BTN_FromImage, &QToolButton::clicked, this, &TForm_Main::BTN_FromImageClick);
    connect(BTN_About, &QToolButton::clicked, this, &TForm_Main::BTN_AboutClick);
    ConnectDestinationGroup(this, {[] { ObjectEject(); }, [] { ObjectLoad(); }, [] { ObjectDriveInfo(); },
                                   [] { ObjectDiscInfo(); }, [](int index) { ObjectChange(index); }});
    connect(BTN_New, &QToolButton::clicked, this, &TForm_Main::BTN_NewClick);
    connect(BTN_Up, &QToolButton::clicked, this, &TForm_Main::BTN_UpClick);
    connect(BTN_Down, &QToolButton::clicked, this, &TForm_Main::BTN_DownClick);
    connect(BTN_Delete, &QToolButton::clicked, this, &TForm_Main::BTN_DeleteClick);
    connect(MediaPlayer_Play, &QToolButton::clicked, this, &TForm_Main::MediaPlayer_PlayClick);
    connect(BTN_AddFile, &QToolButton::clicked, this, &TForm_Main::BTN_AddFileClick);
    connect(BTN_CancelImport, &QPushButton::clicked, this, &TForm_Main::BTN_CancelImportClick);
    // The clicked index is dropped, since PlaySelected works from the selection, which the double
    // click has already set.
    connect(ListView_Mpeg, &QTreeView::doubleClicked, this, [this] { ListView_MpegDblClick(); });
    connect(Timer_ObjectReady, &QTimer::timeout, this, &TForm_Main::Timer_ObjectReadyTimer);
    resize(760, 560);
}

// Texts are read from the running program's catalogue, so that catalogue must be installed before
// a window is constructed.
void TForm_Main::FormCreate() {
    OpenMainWindowSession(this);
    setWindowTitle(QString::fromStdString(ProgramTitle(program_)));

    BTN_About->setText(Text(51));
    BTN_Exit->setText(Text(52));
    BTN_Start->setText(Text(55));
    Group_Source->setTitle(Text(301));
    SetDestinationTexts();
    BTN_MakeImage->setText(Text(229));
    BTN_FromImage->setText(Text(230));
    const std::pair<QToolButton*, int> hints[] = {
        {BTN_New, 5101}, {BTN_Up, 313}, {BTN_Down, 314}, {BTN_Delete, 5104}, {MediaPlayer_Play, 429}};
    for (const auto& [button, id] : hints) button->setToolTip(Text(id));
    BTN_AddFile->setText(Text(315));
    BTN_CancelImport->setText(Text(9));
    Label_CDTitle->setText(Text(255));
    // Section 1 is the File column, which shows full paths and needs more room than the others.
    ListView_Mpeg->header()->resizeSection(1, 240);
}

void TForm_Main::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Qt sends a show event each time the window is shown again, but the start-up work may run
    // once.
    if (shownOnce_) return;
    shownOnce_ = true;
    // After the window has appeared, as the visible start-up.
    QTimer::singleShot(0, this, &TForm_Main::FormShow);
}

void TForm_Main::FormShow() {
    // Hands the start-up to RunStartup as a set of callbacks. Values such as CacheRing.slotCount
    // and GetHostAdapterCount() are read inside them, so each is taken when its step runs and not
    // at this call.
    RunStartup(this, Form_Logo,
               {[this](bool on) { SetHourglass(on); }, [] { return AllocateCache(CacheSlotCount()); },
                [] { return ProgramAspiLoader()(); }, [this] { Form_Progress->SetCacheRange(CacheRing.slotCount); },
                [] { return ScanDevices(GetHostAdapterCount()); },
                [this] {
                    Form_Progress->SetStatusText(ProgressStatusBar::Phase, 1, "");
                    NewVcdCompilation(true);
                    ClearMpegList();
                    Radio_ISO9660->setChecked(true);
                    // Polling begins after the list has been cleared, so the first tick sees an
                    // empty compilation.
                    Timer_ObjectReady->start();
                    // Stays false if the window is closed before this step; FormClose passes it on
                    // so that the session's end can tell the two cases apart.
                    startupComplete_ = true;
                }});
}

bool TForm_Main::FormCloseQuery() {
    return CloseAllowed(busy_, ProgramTitle(program_));
}

void TForm_Main::FormClose() {
    SetHourglass(true);
    // Stopped before the wait below, so that no new poll begins while the window closes.
    Timer_ObjectReady->stop();
    sleepMs(kCloseSettleMs);
    // From here on StartPollTimer and Timer_ObjectReadyTimer do nothing, so a handler that
    // finishes late cannot bring the poll back.
    closing_ = true;
    CloseMainWindowSession(this, startupComplete_);
    SetHourglass(false);
}

void TForm_Main::closeEvent(QCloseEvent* event) {
    CloseWindow(event, {Form_Progress, Form_Wait, Form_Logo});
}

void TForm_Main::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // The window hidden below is shown again on the way back only if Shown() is still true at that
    // time, so it must not turn false through this hide.
    if (event->type() != QEvent::WindowStateChange || !Form_Progress->Shown()) return;
    // The progress window follows the main window into and out of the minimized state.
    if (isMinimized()) Form_Progress->hide();
    else if (static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized) Form_Progress->show();
}

// Returning true swallows the key, so the tree view does not act on it as well. Other keys, and
// key presses in other widgets, go on to the base class.
bool TForm_Main::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ListView_Mpeg && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Delete) {
            BTN_DeleteClick();
            return true;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            PlaySelected();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---- the job handlers ----

void TForm_Main::BTN_StartClick() {
    // The guard must be a named local: it holds the flag until the job returns. A click delivered
    // by the message loop in the meantime gets an untaken guard and leaves at the next line.
    BusyGuard busy(*this);
    if (!busy.Taken()) return;
    RunVcdStart(*this, program_);
}

void TForm_Main::BTN_MakeImageClick() {
    BusyGuard busy(*this);
    if (!busy.Taken()) return;
    // An empty path stands for Cancel, both from the dialog and from the chooser, and starts no
    // job.
    std::string path;
    if (saveChooser_) {
        path = saveChooser_();
    } else {
        QFileDialog dialog(this);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setNameFilter(NameFilterOf(GetMessageText(256)));
        // Added when the typed name has no suffix: "disc" becomes "disc.vmg".
        dialog.setDefaultSuffix(QStringLiteral("vmg"));
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            path = dialog.selectedFiles().front().toStdString();
    }
    if (!path.empty()) RunVcdMakeImage(*this, program_, path);
}

void TForm_Main::BTN_FromImageClick() {
    BusyGuard busy(*this);
    if (!busy.Taken()) return;
    // A cancelled dialog gives a null QString, which turns into an empty std::string and ends the
    // handler without a job.
    const std::string path = openChooser_ ? openChooser_()
                                          : QFileDialog::getOpenFileName(this, {}, {}, NameFilterOf(GetMessageText(256)))
                                                .toStdString();
    if (!path.empty()) RunVcdFromImage(*this, program_, path);
}

void TForm_Main::BTN_AboutClick() {
    SetHourglass(true);
    // The modal window runs its own event loop, in which the timer would go on firing and polling
    // the drive.
    Timer_ObjectReady->stop();
    Form_Logo->exec();
    Timer_ObjectReady->start();
    SetHourglass(false);
}

void TForm_Main::BTN_ExitClick() { close(); }

void TForm_Main::Timer_ObjectReadyTimer() {
    // Covers a tick that still arrives after FormClose has begun to shut the session down.
    if (!closing_) ObjectReadyTick(PollForm::MpegList);
}

// ---- the track list ----

void TForm_Main::BTN_AddFileClick() {
    // Only tests the flag. AddFiles takes the guard itself, so a guard held here would make that
    // one fail and no file would be added.
    if (busy_) return;
    SetHourglass(true);
    Timer_ObjectReady->stop();
    std::vector<std::string> paths;
    if (openFiles_) {
        paths = openFiles_();
    } else {
        for (const QString& file : QFileDialog::getOpenFileNames(this, {}, mpegFolder_,
                                                                 NameFilterOf(GetMessageText(194))))
            paths.push_back(file.toStdString());
    }
    if (!paths.empty()) {
        // The next dialog opens in the folder of the first chosen file; a cancelled dialog keeps
        // the former folder.
        mpegFolder_ = QFileInfo(QString::fromStdString(paths.front())).absolutePath();
        AddFiles(paths);
    }
    // Goes through StartPollTimer and not the timer itself, so that a closing window stays without
    // a poll.
    StartPollTimer();
    SetHourglass(false);
}

void TForm_Main::AddFiles(const std::vector<std::string>& paths) {
    BusyGuard busy(*this);
    if (!busy.Taken()) return;
    // Group_Source itself is not in this list: disabling a parent disables its children, and
    // BTN_CancelImport inside it must stay usable.
    QWidget* const locked[] = {Group_Object, Panel_CDLabel, ToolBar_Operation, ListView_Mpeg, ToolBar_Main};
    for (QWidget* w : locked) w->setEnabled(false);
    Panel_Import->setVisible(true);
    adding_ = true;
    // Cleared before the import, so that an earlier click does not end this one at its first
    // check.
    cancelImport_ = false;
    ImportMonitor monitor(*this);
    // Works on list_ directly while the view still has the old row count; RowsChanged brings the
    // two together afterwards.
    AddMpegFiles(program_, list_, paths, monitor);
    // Selects the last row, also after a cancelled import. With no rows this is 0 - 1 = -1, which
    // selects nothing.
    RowsChanged(int(list_.rows.size()) - 1);
    Panel_Import->setVisible(false);
    adding_ = false;
    cancelImport_ = false;
    // Buttons that were disabled on their own stay disabled when their toolbar is enabled again.
    // The focus is set after this, since a disabled widget cannot take it.
    for (QWidget* w : locked) w->setEnabled(true);
    ListView_Mpeg->setFocus();
}

// Sets a flag and nothing more; the import stops when it next asks Cancelled().
void TForm_Main::BTN_CancelImportClick() { cancelImport_ = true; }

int TForm_Main::SelectedRow() const {
    const QModelIndexList rows = ListView_Mpeg->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

void TForm_Main::SelectRow(int row) {
    // Callers pass -1 for "no row", and that ends here with the selection left as it is.
    if (row < 0 || row >= model_->rowCount({})) return;
    const QModelIndex index = model_->index(row, 0);
    // Sets the current row along with the selection, so the arrow keys go on from this row.
    ListView_Mpeg->selectionModel()->setCurrentIndex(index,
                                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ListView_Mpeg->scrollTo(index);
}

// To be called after list_ has been changed. The reset comes first because it tells the view the
// new row count and drops the selection that SelectRow then sets.
void TForm_Main::RowsChanged(int select) {
    model_->Reset();
    SelectRow(select);
    UpdateMpegStatusBar();
}

void TForm_Main::BTN_DeleteClick() {
    // A click on the toolbar can leave the focus elsewhere; with it on the list, Delete and Enter
    // reach eventFilter again.
    ListView_Mpeg->setFocus();
    const int row = SelectedRow();
    if (row < 0) return;
    // DeleteMpegRow returns the row to select next, so pressing Delete repeatedly can remove one
    // file after another.
    RowsChanged(DeleteMpegRow(list_, row));
}

void TForm_Main::MoveSelected(int delta) {
    const int row = SelectedRow();
    // If MoveMpegRow refuses the move, the view and the selection stay as they are.
    if (row < 0 || !MoveMpegRow(list_, row, delta)) return;
    // The selection follows the moved file: row 2 moved by -1 is selected as row 1.
    RowsChanged(row + delta);
    ListView_Mpeg->setFocus();
}

void TForm_Main::BTN_UpClick() { MoveSelected(-1); }
void TForm_Main::BTN_DownClick() { MoveSelected(+1); }

void TForm_Main::BTN_NewClick() {
    NewVcdCompilation(true);
    ClearMpegList();
}

void TForm_Main::ClearMpegList() {
    ::ClearMpegList(list_);
    // The reset has already dropped the selection, and -1 adds none.
    RowsChanged(-1);
}

// With false the label keeps what the user typed and nothing else happens.
void TForm_Main::NewVcdCompilation(bool resetTitle) {
    // The data track is laid out by each run itself; only the label is kept here.
    if (resetTitle) Edit_CDTitle->setText(program_ == VideoDiscProgram::Reelmaster ? QStringLiteral("NewSVCD")
                                                                                   : QStringLiteral("NewVCD"));
}

// Refreshes the first two panels from list_; the third belongs to SetDiscSpaceText, so a changed
// list leaves the disc space text alone.
void TForm_Main::UpdateMpegStatusBar() {
    const auto panels = StatusBar_Selected->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    if (panels.size() < 2) return;
    panels[0]->setText(QString::fromStdString(MpegFilesText(list_)));
    panels[1]->setText(QString::fromStdString(MpegSizeText(list_)));
}

std::string TForm_Main::StatusText(int panel) const {
    const auto panels = StatusBar_Selected->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    // An index outside the panels gives an empty text.
    return panel >= 0 && panel < panels.size() ? panels[panel]->text().toStdString() : std::string();
}

void TForm_Main::PlaySelected() {
    const int row = SelectedRow();
    if (row < 0) return;
    // No poll runs while the file is being handed over; StartPollTimer resumes it at the end.
    Timer_ObjectReady->stop();
    // A reference into list_, so the rows must not change until the player call has returned.
    const std::string& path = list_.rows[size_t(row)].path;
    // The desktop's default action for the file; no shell line is built.
    if (player_) player_(path);
    else QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
    StartPollTimer();
}

void TForm_Main::MediaPlayer_PlayClick() {
    ListView_Mpeg->setFocus();
    PlaySelected();
}

void TForm_Main::ListView_MpegDblClick() { PlaySelected(); }

// ---- DeviceScanView ----

QWidget* TForm_Main::ControlOf(ScanControl control) const {
    // Looks in three places in turn: the destination group, the two buttons of this window, then
    // the option window's radios. The result can be null, so callers test it.
    if (QWidget* w = DestinationControlOf(control)) return w;
    switch (control) {
    case ScanControl::BTN_Start: return BTN_Start;
    case ScanControl::BTN_FromISO: return BTN_FromImage;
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
    QRadioButton* r = Form_Option->RadioOf(radio);
    // A control that is not one of the option window's radios counts as unchecked.
    return r && r->isChecked();
}
void TForm_Main::Check(ScanControl radio) {
    if (QRadioButton* r = Form_Option->RadioOf(radio)) r->setChecked(true);
}

// ---- DiscPresenceView ----

QWidget* TForm_Main::ControlOf(PresenceControl control) const {
    switch (control) {
    case PresenceControl::BTN_Start: return BTN_Start;
    case PresenceControl::BTN_MakeImage: return BTN_MakeImage;
    case PresenceControl::BTN_FromImage: return BTN_FromImage;
    case PresenceControl::BTN_Object_DiscInfo: return BTN_Object_DiscInfo;
    default: return nullptr;  // the mode radios stay hidden: every recording is track at once
    }
}

void TForm_Main::StopPollTimer() { Timer_ObjectReady->stop(); }
void TForm_Main::StartPollTimer() {
    // Starting a timer that already runs begins its interval again, so the next poll comes a full
    // second after this call.
    if (!closing_) Timer_ObjectReady->start();
}
void TForm_Main::SetEnabled(PresenceControl control, bool enabled) {
    // Controls that ControlOf does not map give null, and the request is dropped.
    if (QWidget* w = ControlOf(control)) w->setEnabled(enabled);
}
void TForm_Main::CheckTrackAtOnce() { Form_Option->Radio_TAO->setChecked(true); }
void TForm_Main::ShowDiscInfo(const DiscInfoTree& tree, const std::string& caption) {
    Form_DiscInfo->ShowTree(tree, caption);
}

// ---- DiscStateView ----

void TForm_Main::SetDiscSpaceText(const std::string& text) {
    const auto panels = StatusBar_Selected->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    // Panel 2 is the third label made in BuildControls; the size test keeps the index in range.
    if (panels.size() > 2) panels[2]->setText(QString::fromStdString(text));
}

// ---- RecordJobView ----

void TForm_Main::SetStartEnabled(bool enabled) { BTN_Start->setEnabled(enabled); }
void TForm_Main::SetPollTimer(bool running) {
    // Jobs switch the poll through the same two methods as the handlers, so the closing_ test
    // holds for them as well.
    if (running) StartPollTimer();
    else StopPollTimer();
}
void TForm_Main::SetHourglass(bool on) { SetWaitCursor(on); }

// ---- VcdStartView ----

std::string TForm_Main::VolumeLabel() const { return Edit_CDTitle->text().toStdString(); }
VcdFileSetOptions TForm_Main::FileSetOptions() const { return Form_Option->FileSetOptions(); }
// The engine's track texts and progress are passed straight on to Form_Progress; this window keeps
// no copy of them.
void TForm_Main::SetTrackFileText(const std::string& text) {
    Form_Progress->SetStatusText(ProgressStatusBar::FileName, 0, text);
}
void TForm_Main::SetFinishedText(const std::string& text) {
    Form_Progress->SetStatusText(ProgressStatusBar::Track, 1, text);
}
void TForm_Main::SetTrackProgress(const std::string& caption, int done, int maximum) {
    Form_Progress->SetTrackProgress(caption, done, maximum);
}

}  // namespace reelmaster
