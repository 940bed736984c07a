// Before any Qt header: the cache ring has a member named "slots", a Qt keyword.
#include "Lib_recstate.h"
#include "Tunedisk_progress.h"

#include <QApplication>
#include <QComboBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "AppSeams.h"
#include "Lib_font.h"
#include "Lib_global.h"
#include "Lib_showx.h"
#include "Lib_writetable.h"
#include "Stringtable.h"
#include "TimeSeam.h"
#include "Tunedisk_imagefile.h"
#include "Tunedisk_option.h"

namespace {

QString Text(int id) { return QString::fromStdString(GetMessageText(id)); }

// Indexed by the number of the ProgressStatusBar value, like panels_ and the name and pointer
// tables in the constructor, so all of them must keep the same order.
constexpr int kPanelCounts[5] = {2, 2, 2, 3, 2};  // Phase, Track, Time, RdWr, FileName
constexpr int kFileNameSpeedPanelWidth = 120;

// QProgressBar works with int, so a 64-bit value beyond that range sticks at the nearest limit
// instead of wrapping to a wrong position.
int ToGaugeInt(int64_t value) {
    return int(std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Qt stacks override cursors, so each set needs its own restore; the destructor gives it on every
// way out of the scope.
class Hourglass {
public:
    Hourglass() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~Hourglass() { QApplication::restoreOverrideCursor(); }
};

QProgressBar* NewGauge(QWidget* parent, const char* name, Qt::Orientation orientation) {
    auto* gauge = new QProgressBar(parent);
    gauge->setObjectName(QString::fromLatin1(name));
    gauge->setOrientation(orientation);
    gauge->setTextVisible(false);
    return gauge;
}

}  // namespace

// ---- state --------------------------------------------------------------------

void RecordingProgress::SetCopies(const std::string& caption, int64_t done, int64_t copies) {
    // Only stores the values; the window's override calls this and then updates its widgets.
    copiesCaption_ = caption;
    copiesDone_ = done;
    copiesTotal_ = copies;
}


// ---- timers -------------------------------------------------------------------

RecordingTimers::RecordingTimers(RecordingProgress& progress, QObject* parent) : QObject(parent), progress_(progress) {
    Timer_Read = new QTimer(this);
    Timer_Read->setObjectName(QStringLiteral("Timer_Read"));
    Timer_Write_TAO = new QTimer(this);
    Timer_Write_TAO->setObjectName(QStringLiteral("Timer_Write_TAO"));
    Timer_Write_SAO = new QTimer(this);
    Timer_Write_SAO->setObjectName(QStringLiteral("Timer_Write_SAO"));
    // The timers are only prepared here. RecordPassDisplay starts them, and the read timer also
    // stops itself.
    for (QTimer* timer : {Timer_Read, Timer_Write_TAO, Timer_Write_SAO}) timer->setInterval(kRecordingTimerMs);
    connect(Timer_Read, &QTimer::timeout, this, &RecordingTimers::Timer_ReadTimer);
    connect(Timer_Write_TAO, &QTimer::timeout, this, &RecordingTimers::Timer_Write_TAOTimer);
    connect(Timer_Write_SAO, &QTimer::timeout, this, &RecordingTimers::Timer_Write_SAOTimer);
}

// Polls the shared recording state on each tick instead of being called by the reader. The fields
// are loaded one by one, so the figures of one tick may stem from slightly different moments.
void RecordingTimers::Timer_ReadTimer() {
    const RecordingStateRecord& s = RecordingState;
    // In other reader states this tick leaves the cache gauge alone; WriteTick moves it as well.
    if (s.readerState.load() == READER_FILLING)
        progress_.SetCachePosition(s.filledSlots.load(std::memory_order_relaxed));
    const int read = s.sectorsRead.load(std::memory_order_relaxed);
    const int total = s.totalSectors.load();
    // Also true for a total of 0, in which case the first tick shows the finished text and stops
    // the timer.
    const bool allRead = read >= total;
    progress_.SetStatusText(ProgressStatusBar::RdWr, 1,
                            GetMessageText(151) + (allRead ? GetMessageText(152) : std::to_string(read + 2) + "]"));
    ReadSpeedCounter = read;
    RecordingState.readCounter.store(read, std::memory_order_relaxed);
    // Comes last, so the final count is shown and stored before the ticks end. A confirmed abort
    // clears JobRunFlag and ends them too.
    if (allRead || JobRunFlag.load() == 0) Timer_Read->stop();
}

void RecordingTimers::Timer_Write_TAOTimer() { WriteTick(false); }

void RecordingTimers::Timer_Write_SAOTimer() { WriteTick(true); }

// Serves both write timers. The flag changes only how the written amount and the speed counter are
// taken; gauge, times and track texts are worked out alike.
void RecordingTimers::WriteTick(bool sessionAtOnce) {
    const RecordingStateRecord& s = RecordingState;
    const int file = s.currentFileNumber.load(std::memory_order_relaxed);
    // File number 0 means that no track is current and empties the panel.
    progress_.SetStatusText(ProgressStatusBar::Track, 1, file != 0 ? GetMessageText(6302) + std::to_string(file) : "");
    // The file being read (the write table stays as built while the job runs).
    const size_t entry = size_t(file) + size_t(WriteTableHeaderCount);
    // Table rows start after the header entries, hence the offset. The size test guards the
    // access, and for other kinds of source the file name panel keeps its text.
    if (file != 0 && s.sourceKind.load() == SOURCE_COMPILATION && entry < WriteTable.size())
        progress_.SetStatusText(ProgressStatusBar::FileName, 0, WriteTable[entry].path);
    progress_.SetCachePosition(s.filledSlots.load(std::memory_order_relaxed));

    const int64_t next = s.nextAddress.load();
    const int64_t start = s.dataStart.load();
    const int64_t last = s.dataLast.load();
    // The gauge follows the writer before the estimate, so the remaining time
    // is computed from this tick's position rather than the previous one's.
    const int64_t m = progress_.GaugeMinimum(), M = progress_.GaugeMaximum();
    // std::clamp needs ordered bounds, which the inner max provides when the last address lies
    // below the start: start 0 and last -1 give position 0.
    const int64_t p = std::clamp(next, start, std::max(start, last));
    progress_.SetGaugePosition(p);

    // Session at once counts from the gauge's minimum with the clamped position, the other mode
    // from the data start with the raw address: start 1000 and next 1500 show 502.
    const int64_t written = sessionAtOnce ? p - m : next - start + 2;
    progress_.SetStatusText(ProgressStatusBar::RdWr, 2, GetMessageText(153) + std::to_string(written) + "]");

    // A start time later than the clock, for instance after the clock was set back, counts as 0
    // seconds.
    const int64_t elapsed = std::max<int64_t>(RecordingClockSeconds() - s.startTime.load(), 0);
    progress_.SetStatusText(ProgressStatusBar::Time, 0, ElapsedText(elapsed));
    // No estimate is made until the gauge has left its minimum, as there is no progress to project
    // from. The range includes both ends: minimum 0, maximum 999 and position 250 pass 250 of
    // 1000.
    if (p > m) progress_.SetStatusText(ProgressStatusBar::Time, 1, RemainingText(RemainingSeconds(elapsed, p - m, M - m + 1)));

    // In track at once the counter takes the raw address, so it can lie outside the gauge's range.
    const int64_t counter = sessionAtOnce ? p : next;
    WriteSpeedCounter = counter;
    RecordingState.writeCounter.store(int(counter), std::memory_order_relaxed);
}

// ---- the writer's requests ---------------------------------------------------------

WriterProgressDisplay::WriterProgressDisplay(RecordingProgress& progress, RecordingTimers& timers)
    : progress_(progress), timers_(timers) {}

// The limits 2 and 3 are the panel counts of these two bars in kPanelCounts and must change with
// them.
void WriterProgressDisplay::ClearTimeAndCounters() {
    for (int panel = 0; panel < 2; ++panel) progress_.SetStatusText(ProgressStatusBar::Time, panel, "");
    for (int panel = 0; panel < 3; ++panel) progress_.SetStatusText(ProgressStatusBar::RdWr, panel, "");
}

// The timer stops first, since a later tick would fill the cleared panels again.
void WriterProgressDisplay::WriterFailed(bool sessionAtOnce) {
    (sessionAtOnce ? timers_.Timer_Write_SAO : timers_.Timer_Write_TAO)->stop();
    ClearTimeAndCounters();
    progress_.SetStatusText(ProgressStatusBar::Phase, 0, "");
}

// Abort stays disabled from here until TrackClosed. That call brings back only the button, so the
// gauges stay hidden until someone shows them again.
void WriterProgressDisplay::TrackClosing() {
    timers_.Timer_Write_TAO->stop();
    progress_.SetAbortEnabled(false);
    progress_.SetGaugeVisible(false);
    progress_.SetCacheVisible(false);
    ClearTimeAndCounters();
}

void WriterProgressDisplay::SetPhaseMessage(int messageId) {
    progress_.SetStatusText(ProgressStatusBar::Phase, 1, messageId != 0 ? GetMessageText(messageId) : "");
}

void WriterProgressDisplay::TrackClosed() { progress_.SetAbortEnabled(true); }

void WriterProgressDisplay::SetProgressPosition(int position) { progress_.SetGaugePosition(position); }

void WriterProgressDisplay::HideProgressGauge() { progress_.SetGaugeVisible(false); }

// ---- the pass drivers' requests ------------------------------------------------------

RecordPassDisplay::RecordPassDisplay(RecordingProgress& progress, RecordingTimers& timers, TForm_Option& options)
    : progress_(progress), timers_(timers), options_(options) {}

void RecordPassDisplay::SetPhaseMessage(int messageId) {
    progress_.SetStatusText(ProgressStatusBar::Phase, 1, messageId != 0 ? GetMessageText(messageId) : "");
}

// The pass goes to panel 0 of the phase bar and the phase to panel 1, so either can change without
// the other; id 0 empties the panel.
void RecordPassDisplay::SetPassMessage(int messageId) {
    progress_.SetStatusText(ProgressStatusBar::Phase, 0, messageId != 0 ? GetMessageText(messageId) : "");
}

// Panel 1 only: WriteTick writes the path of the current file to panel 0 of the same bar.
void RecordPassDisplay::SetFileNameText(const std::string& text) {
    progress_.SetStatusText(ProgressStatusBar::FileName, 1, text);
}

void RecordPassDisplay::SetReadWriteText(const std::string& text) {
    progress_.SetStatusText(ProgressStatusBar::RdWr, 0, text);
}

void RecordPassDisplay::ClearRunTexts() {
    for (int panel = 0; panel < 2; ++panel) progress_.SetStatusText(ProgressStatusBar::Time, panel, "");
    for (int panel = 0; panel < 3; ++panel) progress_.SetStatusText(ProgressStatusBar::RdWr, panel, "");
    progress_.SetStatusText(ProgressStatusBar::Track, 1, "");
    // With the number back at 0, a write tick that still follows leaves the track panel empty
    // instead of showing the old track again.
    RecordingState.currentFileNumber.store(0, std::memory_order_relaxed);
}

// The range has to be set first, because QProgressBar ignores a value outside its current range.
void RecordPassDisplay::SetProgressRange(int minimum, int maximum, int position) {
    progress_.SetGaugeRange(minimum, maximum);
    progress_.SetGaugePosition(position);
}

void RecordPassDisplay::SetProgressVisible(bool visible) { progress_.SetGaugeVisible(visible); }

void RecordPassDisplay::SetCachePosition(int position) { progress_.SetCachePosition(position); }

void RecordPassDisplay::SetCacheVisible(bool visible) { progress_.SetCacheVisible(visible); }

void RecordPassDisplay::SetReadTimer(bool enabled) {
    if (enabled) timers_.Timer_Read->start();
    else timers_.Timer_Read->stop();
}

// The two write timers are switched separately, so the flag must be the same when stopping as it
// was when starting.
void RecordPassDisplay::SetWriteTimer(bool sessionAtOnce, bool enabled) {
    QTimer* timer = sessionAtOnce ? timers_.Timer_Write_SAO : timers_.Timer_Write_TAO;
    if (enabled) timer->start();
    else timer->stop();
}

std::string RecordPassDisplay::ChosenWriteSpeedText() {
    // Read from the options form at the time of the call; the text is empty when no speed is
    // selected.
    return options_.Combo_WriteSpeed->currentText().toStdString();
}

void RecordPassDisplay::ApplyWriteSpeed(int adapter, int target, int lun) {
    options_.ApplyWriteSpeed(adapter, target, lun);
}

// ---- window -------------------------------------------------------------------

TForm_Progress::TForm_Progress(QWidget* mainForm) : QDialog(mainForm) {
    setObjectName(QStringLiteral("Form_Progress"));
    // A dialog without border icons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // Not modal, so the main window still takes input during a job; FormShow disables the controls
    // that must rest meanwhile.
    setModal(false);

    Group_Copies = new QGroupBox(this);
    Group_Copies->setObjectName(QStringLiteral("Group_Copies"));
    PercentBar_Disc = NewGauge(Group_Copies, "PercentBar_Disc", Qt::Horizontal);
    // The copies gauge is the only one of the three that shows its percentage as text.
    PercentBar_Disc->setTextVisible(true);
    (new QVBoxLayout(Group_Copies))->addWidget(PercentBar_Disc);
    Group_Copies->hide();

    PercentBar_Progress = NewGauge(this, "PercentBar_Progress", Qt::Vertical);
    PercentBar_Progress->hide();
    PercentBar_Cache = NewGauge(this, "PercentBar_Cache", Qt::Vertical);
    PercentBar_Cache->hide();

    const char* barNames[5] = {"StatusBar_Phase", "StatusBar_Track", "StatusBar_Time", "StatusBar_RdWr",
                               "StatusBar_FileName"};
    // Addresses of the member pointers, so that the loop can store each bar it builds in its own
    // member.
    QWidget** bars[5] = {&StatusBar_Phase, &StatusBar_Track, &StatusBar_Time, &StatusBar_RdWr, &StatusBar_FileName};
    for (int b = 0; b < 5; ++b) {
        auto* bar = new QWidget(this);
        bar->setObjectName(QString::fromLatin1(barNames[b]));
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(2);
        for (int p = 0; p < kPanelCounts[b]; ++p) {
            auto* panel = new QLabel(bar);
            // The names follow from bar and panel number, such as StatusBar_Time_1 for the second
            // time panel.
            panel->setObjectName(QString::fromLatin1(barNames[b]) + QStringLiteral("_%1").arg(p));
            panel->setFrameShape(QFrame::Panel);
            panel->setFrameShadow(QFrame::Sunken);
            // Panels show file names and drive texts: never as markup.
            panel->setTextFormat(Qt::PlainText);
            panel->setMinimumWidth(40);
            row->addWidget(panel, 1);
            panels_[b].push_back(panel);
        }
        *bars[b] = bar;
    }

    Label_CurrWriteSpeed = new QLabel(this);
    Label_CurrWriteSpeed->setObjectName(QStringLiteral("Label_CurrWriteSpeed"));
    Label_CurrReadSpeed = new QLabel(this);
    Label_CurrReadSpeed->setObjectName(QStringLiteral("Label_CurrReadSpeed"));
    for (QLabel* label : {Label_CurrWriteSpeed, Label_CurrReadSpeed}) {
        label->setAlignment(Qt::AlignCenter);
        label->setMinimumWidth(40);
    }
    Timer_ShowX = new QTimer(this);
    Timer_ShowX->setObjectName(QStringLiteral("Timer_ShowX"));
    Timer_ShowX->setInterval(kRecordingTimerMs);
    connect(Timer_ShowX, &QTimer::timeout, this, &TForm_Progress::Timer_ShowXTimer);

    BTN_Abort = new QPushButton(this);
    BTN_Abort->setObjectName(QStringLiteral("BTN_Abort"));
    // As an auto-default button it could be pressed by Enter anywhere in the dialog and bring up
    // the abort question unasked.
    BTN_Abort->setAutoDefault(false);
    connect(BTN_Abort, &QPushButton::clicked, this, &TForm_Progress::BTN_AbortClick);

    auto* texts = new QVBoxLayout;
    texts->addWidget(Group_Copies);
    for (QWidget* bar : {StatusBar_Phase, StatusBar_Track, StatusBar_Time, StatusBar_RdWr, StatusBar_FileName})
        texts->addWidget(bar);
    auto* abortRow = new QHBoxLayout;
    abortRow->addStretch(1);
    abortRow->addWidget(BTN_Abort);
    texts->addLayout(abortRow);
    auto* gauges = new QGridLayout;
    gauges->addWidget(PercentBar_Progress, 0, 0);
    gauges->addWidget(PercentBar_Cache, 0, 1);
    gauges->addWidget(Label_CurrWriteSpeed, 1, 0);
    gauges->addWidget(Label_CurrReadSpeed, 1, 1);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(texts, 1);
    layout->addLayout(gauges);
    resize(520, 260);

    // Must follow the building of the panels and the button, which it uses without a null test.
    FormCreate();
}

TForm_Progress::~TForm_Progress() {
    // Deleting a window that is still open must give the job controls back here, because the base
    // destructor no longer reaches this class's hideEvent.
    if (formShown_) FormClose();
}

QLabel* TForm_Progress::Panel(ProgressStatusBar bar, int panel) const {
    const int b = int(bar);
    // A pair outside the table gives nullptr, and SetStatusText then skips the label.
    if (b < 0 || b >= 5 || panel < 0 || size_t(panel) >= panels_[b].size()) return nullptr;
    return panels_[b][size_t(panel)];
}

void TForm_Progress::SetJobControls(const std::vector<QWidget*>& controls) {
    // The list is held in QPointers, so a control deleted meanwhile turns null and is skipped. Set
    // it while the form is closed: FormClose enables only the controls listed at that time.
    jobControls_.assign(controls.begin(), controls.end());
}

void TForm_Progress::FormCreate() {
    QFont f = font();
    const std::string family = GetUiFontName();
    // Without a configured font family the dialog keeps its own.
    if (!family.empty()) f.setFamily(QString::fromStdString(family));
    setFont(f);
    setWindowTitle(Text(164));
    BTN_Abort->setText(Text(544));
    // Panel 1 of the file-name bar holds the write speed's text; panel 0 the rest.
    QLabel* speed = Panel(ProgressStatusBar::FileName, 1);
    // Fixed width and stretch 0 keep the speed text in place and leave the remaining width to the
    // path in panel 0.
    speed->setFixedWidth(kFileNameSpeedPanelWidth);
    static_cast<QHBoxLayout*>(StatusBar_FileName->layout())->setStretchFactor(speed, 0);
}

void TForm_Progress::FormShow() {
    for (const QPointer<QWidget>& control : jobControls_)
        if (control) control->setEnabled(false);
    formShown_ = true;
    // The speed labels have a timer of their own, which runs as long as the form counts as shown,
    // whichever recording timers are active.
    Timer_ShowX->start();
}

void TForm_Progress::FormClose() {
    for (const QPointer<QWidget>& control : jobControls_)
        if (control) control->setEnabled(true);
    formShown_ = false;
    Timer_ShowX->stop();
}

void TForm_Progress::BTN_AbortClick() {
    Hourglass busy;
    // No is the default button, so a hasty Enter does not abort a recording.
    if (MessageBoxToFront(GetMessageText(176), GetMessageText(4), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) ==
        IDYES) {
        // Only the request is made here: the window stays open until the job ends and calls
        // CloseWindow. Disabling the button prevents a second question.
        JobRunFlag.store(0);
        SetAbortEnabled(false);
    }
}

void TForm_Progress::Timer_ShowXTimer() {
    // DVD jobs use their own pair of speed readouts on the same two labels.
    if (dvdSpeeds_) {
        ShowDvdReadSpeed(Label_CurrReadSpeed);
        ShowDvdWriteSpeed(Label_CurrWriteSpeed);
        return;
    }
    ShowReadSpeed(Label_CurrReadSpeed);
    ShowWriteSpeed(Label_CurrWriteSpeed);
}

// Like the other setters below, it passes the value to the base first and then updates the widget,
// so both have to be kept in step.
void TForm_Progress::SetStatusText(ProgressStatusBar bar, int panel, const std::string& text) {
    RecordingProgress::SetStatusText(bar, panel, text);
    if (QLabel* label = Panel(bar, panel)) label->setText(QString::fromStdString(text));
}

// The lowest byte is red: 0x00FF8000 gives red 0, green 128 and blue 255.
void TForm_Progress::SetGaugeColor(uint32_t color) {
    RecordingProgress::SetGaugeColor(color);
    // 0x00BBGGRR
    const QColor fill(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF));
    QPalette palette = PercentBar_Progress->palette();
    palette.setColor(QPalette::Highlight, fill);
    PercentBar_Progress->setPalette(palette);
}

void TForm_Progress::SetGaugeRange(int64_t minimum, int64_t maximum) {
    RecordingProgress::SetGaugeRange(minimum, maximum);
    // A maximum below the minimum gives a range of one value: 10 and 5 become 10 to 10.
    PercentBar_Progress->setRange(ToGaugeInt(minimum), ToGaugeInt(std::max(minimum, maximum)));
}

void TForm_Progress::SetGaugePosition(int64_t position) {
    RecordingProgress::SetGaugePosition(position);
    PercentBar_Progress->setValue(ToGaugeInt(position));
}

void TForm_Progress::SetGaugeVisible(bool visible) {
    RecordingProgress::SetGaugeVisible(visible);
    PercentBar_Progress->setVisible(visible);
}

void TForm_Progress::SetAbortEnabled(bool enabled) {
    RecordingProgress::SetAbortEnabled(enabled);
    BTN_Abort->setEnabled(enabled);
}

void TForm_Progress::ShowWindow() {
    RecordingProgress::ShowWindow();
    // Centred on the desktop.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    show();
}

void TForm_Progress::CloseWindow() {
    // Without restoring a minimised main window, the user would not see it come back when the job
    // ends.
    if (QWidget* main = parentWidget() ? parentWidget()->window() : nullptr)
        if (main->isMinimized()) main->showNormal();
    activateWindow();
    // Has to precede close(), because closeEvent refuses to close as long as Shown() is true.
    RecordingProgress::CloseWindow();
    close();
}

void TForm_Progress::SetCacheRange(int64_t maximum) {
    RecordingProgress::SetCacheRange(maximum);
    // A negative maximum counts as 0, so the range is never reversed.
    PercentBar_Cache->setRange(0, ToGaugeInt(std::max<int64_t>(maximum, 0)));
}

void TForm_Progress::SetCachePosition(int64_t position) {
    RecordingProgress::SetCachePosition(position);
    PercentBar_Cache->setValue(ToGaugeInt(position));
}

void TForm_Progress::SetCacheVisible(bool visible) {
    RecordingProgress::SetCacheVisible(visible);
    PercentBar_Cache->setVisible(visible);
}

void TForm_Progress::SetCopies(const std::string& caption, int64_t done, int64_t copies) {
    RecordingProgress::SetCopies(caption, done, copies);
    Group_Copies->setTitle(QString::fromStdString(caption));
    // The range comes before the value, so that the value is judged by the new number of copies: 1
    // of 3 shows 33%.
    PercentBar_Disc->setRange(0, ToGaugeInt(std::max<int64_t>(copies, 0)));
    PercentBar_Disc->setValue(ToGaugeInt(done));
}

void TForm_Progress::SetCopiesVisible(bool visible) {
    RecordingProgress::SetCopiesVisible(visible);
    Group_Copies->setVisible(visible);
}

void TForm_Progress::reject() {
    // The job closes the window when it ends; Escape must not hide it meanwhile.
    if (Shown()) return;
    QDialog::reject();
}

void TForm_Progress::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A window that returns after being hidden in the middle of a job still has formShown_ set, so
    // the controls and the timer are not set up twice.
    if (!formShown_) FormShow();
}

void TForm_Progress::closeEvent(QCloseEvent* event) {
    // Catches a close request from the window system, which does not have to pass through
    // reject().
    if (Shown()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TForm_Progress::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    // Minimising the application hides the window without ending the job.
    if (formShown_ && !Shown()) FormClose();
}
