/*
 * Rips the rows of a track list one after another into a folder and reports at the end. A derived
 * window adds its rows between BeginFilling and EndFilling and supplies names, sector limits and
 * the rip itself through the Row functions, while BTN_StartClick drives the loop. Two members stop
 * work: ripResult_ fails the track under way, and batchAbort_ keeps the next one from starting.
 * The check boxes hold the outcome of each row until the result window has been shown.
 */
#include "Trackshrink_batch.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "AppSeams.h"
#include "Lib_aspi.h"
#include "Lib_copysource.h"
#include "Lib_font.h"
#include "Lib_global.h"
#include "Lib_id3v1.h"
#include "Stringtable.h"
#include "Trackshrink_filename.h"
#include "Trackshrink_result.h"

namespace trackshrink {

namespace {

enum : int {
    kMsgError = 1,
    kMsgQuestion = 4,
    kMsgCancel = 9,
    kMsgStart = 55,
    kMsgFileExists = 186,
    kMsgErrorSkip = 255,
    kMsgAbort = 544,
    kMsgOpenError = 4106,
    kMsgReplaced = 4110,
};
constexpr int kReadTries = 3;

QString Text(int id) { return QString::fromStdString(GetMessageText(id)); }

// lstat does not follow links, so a symbolic link counts as existing even when its target is gone,
// and the overwrite question comes up for it too.
bool FileExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

int ColumnNumber(QTreeWidgetItem* row, int column) { return LeadingNumber(row->text(column).toStdString()); }

TBatchForm::TBatchForm(QWidget* parent, const QString& name, Texts texts) : QDialog(parent), texts_(texts) {
    setObjectName(name);
    // No title-bar buttons; the window stays in front of the main window.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFont(QFont(QString::fromStdString(GetUiFontName())));
    setWindowTitle(Text(texts.caption));

    Panel_Selected = new QWidget(this);
    Panel_Selected->setObjectName("Panel_Selected");
    Image_Source = new QLabel(Panel_Selected);
    Image_Source->setObjectName("Image_Source");
    Image_Source->setPixmap(style()->standardIcon(QStyle::SP_DriveCDIcon).pixmap(48, 48));
    Image_Source->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    Image_Source->setMinimumWidth(56);
    PercentBar_Progress = new QProgressBar(Panel_Selected);
    PercentBar_Progress->setObjectName("PercentBar_Progress");
    PercentBar_Progress->setOrientation(Qt::Vertical);
    PercentBar_Progress->setTextVisible(false);
    PercentBar_Progress->setStyleSheet("QProgressBar::chunk { background: blue; }");
    PercentBar_Progress->hide();
    ListView_Tracks = new QTreeWidget(Panel_Selected);
    ListView_Tracks->setObjectName("ListView_Tracks");
    ListView_Tracks->setRootIsDecorated(false);
    ListView_Tracks->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView_Tracks->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView_Tracks->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView_Tracks->header()->setSectionsClickable(false);
    ListView_Tracks->setAlternatingRowColors(true);
    StatusBar_Dir = new QLabel(Panel_Selected);
    StatusBar_Dir->setObjectName("StatusBar_Dir");
    StatusBar_Dir->setFrameShape(QFrame::StyledPanel);
    StatusBar_Dir->setTextFormat(Qt::PlainText);

    Panel_Main = new QWidget(this);
    Panel_Main->setObjectName("Panel_Main");
    CheckBox_ErrorSkip = new QCheckBox(Text(kMsgErrorSkip), Panel_Main);
    CheckBox_ErrorSkip->setObjectName("CheckBox_ErrorSkip");
    BTN_Start = new QPushButton(Text(kMsgStart), Panel_Main);
    BTN_Start->setObjectName("BTN_Start");
    BTN_Cancel = new QPushButton(Text(kMsgCancel), Panel_Main);
    BTN_Cancel->setObjectName("BTN_Cancel");
    // Abort takes Cancel's place; only one of them is ever visible.
    BTN_Abort = new QPushButton(Text(kMsgAbort), Panel_Main);
    BTN_Abort->setObjectName("BTN_Abort");
    BTN_Abort->hide();
    connect(BTN_Start, &QPushButton::clicked, this, [this] { BTN_StartClick(); });
    connect(BTN_Abort, &QPushButton::clicked, this, [this] { BTN_AbortClick(); });
}

// The optional widget goes between the list and the buttons; null leaves it out. Call this once,
// because the layouts install themselves on the form and its two panels.
void TBatchForm::LayOut(QWidget* below) {
    auto* lists = new QHBoxLayout;
    auto* picture = new QVBoxLayout;
    picture->addWidget(Image_Source);
    picture->addWidget(PercentBar_Progress, 1);
    picture->addStretch();
    lists->addLayout(picture);
    lists->addWidget(ListView_Tracks, 1);
    auto* selected = new QVBoxLayout(Panel_Selected);
    selected->setContentsMargins(0, 0, 0, 0);
    selected->addLayout(lists, 1);
    selected->addWidget(StatusBar_Dir);

    auto* buttons = new QHBoxLayout(Panel_Main);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addWidget(CheckBox_ErrorSkip);
    buttons->addStretch();
    buttons->addWidget(BTN_Start);
    buttons->addWidget(BTN_Cancel);
    buttons->addWidget(BTN_Abort);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->addWidget(Panel_Selected, 1);
    if (below) layout->addWidget(below);
    layout->addWidget(Panel_Main);
}

// Has to be paired with EndFilling: the list is not repainted from here until that call, so the
// rows appear together when they are complete.
void TBatchForm::BeginFilling(const std::string& folder) {
    folder_ = folder;
    BTN_Start->setEnabled(true);
    batchRunning_ = false;
    PercentBar_Progress->setRange(0, 100);
    PercentBar_Progress->setValue(0);
    StatusBar_Dir->setText(QString::fromStdString(folder));
    ListView_Tracks->setUpdatesEnabled(false);
    ListView_Tracks->clear();
}

void TBatchForm::EndFilling() {
    // Check boxes show only while a run goes on.
    for (int r = 0; r < ListView_Tracks->topLevelItemCount(); ++r)
        ListView_Tracks->topLevelItem(r)->setData(0, Qt::CheckStateRole, QVariant());
    if (ListView_Tracks->topLevelItemCount() > 0) ListView_Tracks->setCurrentItem(ListView_Tracks->topLevelItem(0));
    ListView_Tracks->setUpdatesEnabled(true);
    // The widths can be fitted only now that the rows hold their texts; hidden columns are passed
    // over.
    for (int c = 0; c < ListView_Tracks->columnCount(); ++c)
        if (!ListView_Tracks->isColumnHidden(c)) ListView_Tracks->resizeColumnToContents(c);
}

void TBatchForm::SetProgress(int sector) { PercentBar_Progress->setValue(sector); }

void TBatchForm::BTN_StartClick() {
    // The whole run takes place inside this handler, so a nested start would reset the counters
    // and flags the outer one is using.
    if (batchRunning_) return;
    batchRunning_ = true;
    batchAbort_ = false;
    ripResult_.store(0);
    replacedSectors_ = 0;
    BTN_Start->setEnabled(false);
    BTN_Cancel->hide();
    BTN_Abort->show();
    SetRunning(true);
    ListView_Tracks->setFocus();
    ListView_Tracks->horizontalScrollBar()->setValue(0);
    ListView_Tracks->verticalScrollBar()->setValue(0);
    // Keeps the user from moving the selection, which the loop sets to the row in progress.
    ListView_Tracks->setEnabled(false);
    bool goOn = true;
    SetCdReadSpeed(CopySource.drive.adapter, CopySource.drive.target, CopySource.drive.lun, 0xFFFF);
    // Giving a row a check state makes its box appear. It is ticked later only if the track's file
    // was ripped and closed without failure.
    for (int r = 0; r < ListView_Tracks->topLevelItemCount(); ++r)
        ListView_Tracks->topLevelItem(r)->setCheckState(0, Qt::Unchecked);

    // The check box is read once here, so changing it during the run has no effect. The counter
    // goes in by address and is reset only at the start, so it serves the batch as a whole.
    const RipReadOptions options{kReadTries, CheckBox_ErrorSkip->isChecked(), &replacedSectors_};
    // A track that was not made (its rip failed, its file could not be opened).
    bool failed = false;
    for (int r = 0; r < ListView_Tracks->topLevelItemCount() && goOn; ++r) {
        // An abort given during one row is noticed here, before the next file is asked about or
        // opened.
        if (batchAbort_) {
            goOn = false;
            break;
        }
        QTreeWidgetItem* row = ListView_Tracks->topLevelItem(r);
        // A row with no text in its first column is passed over and does not count as failed.
        if (row->text(0).isEmpty()) continue;
        ListView_Tracks->setCurrentItem(row);
        ListView_Tracks->scrollToItem(row);
        const std::string path = PathInFolder(folder_, RowFileName(row));
        const int first = RowFirst(row), last = RowLast(row);
        // The minimum drops to 0 before the new limits go in, because raising it above the old
        // maximum would drag the maximum along. After a row of 0 to 15000, sectors 20000 to 30000
        // first give 0 to 30000 and then 20000 to 30000. A last sector below 0 is taken as 0, and
        // the minimum is held at or below the maximum.
        PercentBar_Progress->setMinimum(0);
        PercentBar_Progress->setMaximum(std::max(last, 0));
        PercentBar_Progress->setMinimum(std::min(first, std::max(last, 0)));
        PercentBar_Progress->setValue(first);

        if (FileExists(path)) {
            const int answer = MessageBoxToFront("'" + path + "'\n\n" + GetMessageText(kMsgFileExists),
                                                 GetMessageText(kMsgQuestion), MB_YESNOCANCEL | MB_ICONQUESTION);
            // No keeps the existing file and moves on; the row stays unchecked but is not counted
            // as failed.
            if (answer == IDNO) continue;
            // Cancel, like any answer other than Yes and No, ends the run: continue leads to the
            // loop condition, which goOn now fails.
            if (answer != IDYES) {
                goOn = false;
                continue;
            }
        }
        int handle = OpenFileHandle(path, fmOpenWrite, kUserFilePermissions);
        bool skip = false;
        // A handle of 0 or less means the open failed. Retry may be repeated without limit, Ignore
        // gives up this row only, and any other answer gives up the rest of the batch too.
        while (handle <= 0) {
            const int answer = MessageBoxToFront("'" + path + "'\n\n" + GetMessageText(kMsgOpenError),
                                                 GetMessageText(kMsgError), MB_ABORTRETRYIGNORE | MB_ICONERROR);
            if (answer == IDRETRY) {
                handle = OpenFileHandle(path, fmOpenWrite, kUserFilePermissions);
                continue;
            }
            skip = true;
            failed = true;
            if (answer != IDIGNORE) goOn = false;
            break;
        }
        if (skip) continue;

        PercentBar_Progress->show();
        RipRow(row, handle, options);
        PercentBar_Progress->hide();
        // A file the system could not finish storing is no good file either.
        if (!CloseRipFile(handle)) ripResult_.store(RIP_FAILED);
        // A failed rip, a failed close and an abort during the rip all arrive here as the same
        // value, and in each case the file is deleted.
        if (ripResult_.load() == RIP_FAILED) {
            ::unlink(path.c_str());
            // Cleared so that one bad track does not fail the next.
            ripResult_.store(0);
            failed = true;
        } else {
            row->setCheckState(0, Qt::Checked);
        }
    }

    if (QWidget* top = window()->parentWidget()) {
        if (top->isMinimized()) top->showNormal();
    }
    // A run that goOn ended early shows no result window.
    if (goOn && result_) {
        // No congratulation for a batch that left a track out: the list tells which files were made.
        std::string message = failed ? std::string() : GetMessageText(texts_.done);
        if (options.errorSkip) {
            char line[160];
            std::snprintf(line, sizeof line, GetMessageText(kMsgReplaced).c_str(), replacedSectors_);
            message += "\n\n" + std::string(line);
        }
        // This has to come before the check boxes are removed below, since they mark which tracks
        // were made.
        result_->Fill(ListView_Tracks, message);
        result_->exec();
    }
    for (int r = 0; r < ListView_Tracks->topLevelItemCount(); ++r)
        ListView_Tracks->topLevelItem(r)->setData(0, Qt::CheckStateRole, QVariant());
    ListView_Tracks->setEnabled(true);
    BTN_Start->setEnabled(true);
    BTN_Cancel->show();
    BTN_Abort->hide();
    SetRunning(false);
    batchRunning_ = false;
    ripResult_.store(0);
}

void TBatchForm::BTN_AbortClick() {
    if (MessageBoxToFront(GetMessageText(texts_.abortQuestion), GetMessageText(kMsgQuestion),
                          MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    // Both are needed: the first alone would give up this track and let the batch go on with the
    // next, the second alone would let this track finish first.
    ripResult_.store(RIP_FAILED);
    batchAbort_ = true;
}

void TBatchForm::closeEvent(QCloseEvent* event) {
    // An ignored close event leaves the window open, so the run can still put its controls back.
    if (!FormCloseQuery()) return event->ignore();
    QDialog::closeEvent(event);
}

void TBatchForm::reject() {
    // Escape and close requests act as Cancel, and never during a run.
    if (FormCloseQuery()) QDialog::reject();
}

}  // namespace trackshrink
