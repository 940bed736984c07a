/*
 * Keeps the sound files to record as rows of a tree widget, and the rows themselves hold the track
 * data: path, length, kind and tool tip are read back from the items when needed. Files chosen by
 * the user pass through AddChosenFiles, which probes each one, appends a row, then renumbers and
 * totals the list. Moving and deleting act on the selected row and renumber afterwards, so that
 * the first column follows the row order. The cached count and length are brought up to date by
 * UpdateListTotals, so a change to the set of rows must end with that call.
 */
#include "Soundpress_tracklist.h"

#include "AppSeams.h"
#include "Lib_aspi.h"
#include "Lib_global.h"
#include "ShellOpen.h"
#include "Soundpress_intake.h"
#include "Stringtable.h"
#include "Vazovipress_wait.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdio>
#include <filesystem>

namespace {

// The order must match the header labels set in the constructor; kColumnCount stays last so that
// it equals the number of columns.
enum Column { kTrackColumn, kLengthColumn, kPathColumn, kRateColumn, kBitsColumn, kChannelsColumn, kColumnCount };
// The kind has no column of its own; it is stored under this role in the track column, where
// RowKind reads it.
constexpr int kKindRole = Qt::UserRole;

QString Text(int id) { return QString::fromStdString(GetMessageText(id)); }

}  // namespace

SoundpressTrackList::SoundpressTrackList(QWidget* parent) : QWidget(parent) {
    ListView_Source = new QTreeWidget(this);
    ListView_Source->setColumnCount(kColumnCount);
    ListView_Source->setHeaderLabels({Text(432), Text(433), Text(434), Text(437) + "(kHz)", Text(438), Text(439)});
    ListView_Source->setRootIsDecorated(false);
    ListView_Source->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView_Source->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView_Source->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The row order is the track order, so a click on a header must not act on it.
    ListView_Source->header()->setSectionsClickable(false);
    // Lets eventFilter see the keys before the tree does, which it needs to use Ctrl+Up and
    // Ctrl+Down for moving rows.
    ListView_Source->installEventFilter(this);
    StatusBar_SelectedTracks = new QLabel(this);
    StatusBar_SelectedLength = new QLabel(this);
    auto* status = new QHBoxLayout;
    status->addWidget(StatusBar_SelectedTracks);
    status->addWidget(StatusBar_SelectedLength, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(ListView_Source, 1);
    layout->addLayout(status);
    connect(ListView_Source, &QTreeWidget::itemDoubleClicked, this, [this] { ListView_SourceDblClick(); });
    // A row that becomes selected becomes the focused row.
    connect(ListView_Source, &QTreeWidget::itemSelectionChanged, this, [this] {
        QList<QTreeWidgetItem*> selected = ListView_Source->selectedItems();
        if (!selected.isEmpty()) ListView_Source->setCurrentItem(selected.first());
    });
    // The default choice; an owner may replace it, as BTN_AddFileClick calls whatever is set.
    ChooseFiles = [this] {
        QStringList chosen = QFileDialog::getOpenFileNames(this, {}, {}, NameFilterOf(GetMessageText(194)));
        std::vector<std::string> paths;
        for (const QString& p : chosen) paths.push_back(p.toStdString());
        return paths;
    };
    UpdateListTotals();
}

SoundpressTrackList::~SoundpressTrackList() {
    delete waitForm_;  // a top-level window of its own, without a parent
}

// Slot 1 serves every kind other than kSoundWav. The provider is asked once per slot; after that
// the path no longer matters.
QIcon SoundpressTrackList::IconOfKind(int kind, const std::string& path) {
    // Every row of one kind shows the icon of the first file of that kind.
    const int slot = kind == kSoundWav ? 0 : 1;
    if (!kindIconSet_[slot]) {
        kindIcons_[slot] = iconProvider_.icon(QFileInfo(QString::fromStdString(path)));
        kindIconSet_[slot] = true;
    }
    return kindIcons_[slot];
}

// Appends the row without a number and without new totals; a caller must follow with
// RenumberTracks and UpdateListTotals, as AddChosenFiles does. A refused file leaves the list as
// it was.
void SoundpressTrackList::AddSoundFile(const std::string& path) {
    SoundFileRow row;
    if (!ProbeSoundFile(path, row)) {
        MessageBoxToFront(RefusedFileText(path), GetMessageText(1), MB_OK | MB_ICONSTOP);
        return;
    }
    auto* item = new QTreeWidgetItem(ListView_Source);
    item->setText(kLengthColumn, QString::fromStdString(row.length));
    item->setText(kPathColumn, QString::fromStdString(row.path));
    item->setText(kRateColumn, QString::fromStdString(row.rate));
    item->setText(kBitsColumn, QString::fromStdString(row.bits));
    item->setText(kChannelsColumn, QString::fromStdString(row.channels));
    // std::stoi throws on text that does not start with a number, so the probe must fill row.kind
    // with digits.
    const int kind = std::stoi(row.kind);
    item->setData(kTrackColumn, kKindRole, kind);
    const QString tip = QString::fromStdString(row.tip);
    // The tip is set on each column so that it shows anywhere on the row; RowTip reads back the
    // one of the track column.
    for (int c = 0; c < kColumnCount; ++c) item->setToolTip(c, tip);
    item->setIcon(kTrackColumn, IconOfKind(kind, path));
}

void SoundpressTrackList::RenumberTracks() {
    for (int i = 0; i < ListView_Source->topLevelItemCount(); ++i)
        ListView_Source->topLevelItem(i)->setText(kTrackColumn, QString::number(i + 1));
}

void SoundpressTrackList::GetListTotals(int& count, int& totalFrames) const {
    count = ListView_Source->topLevelItemCount();
    totalFrames = 0;
    for (int i = 0; i < count; ++i) {
        const std::string length = ListView_Source->topLevelItem(i)->text(kLengthColumn).toStdString();
        // Seconds and frames are found from the end of the text, so the minutes may have more than
        // two digits. In "100:02:10", nine characters long, offsets 0, 4 and 7 give 100, 2 and 10,
        // since atoi stops at the colon. A text under eight characters has no such layout and adds
        // nothing.
        if (length.size() < 8) continue;
        totalFrames += MsfToLba(std::atoi(length.c_str()), std::atoi(length.c_str() + length.size() - 5),
                                std::atoi(length.c_str() + length.size() - 2));
    }
}

void SoundpressTrackList::UpdateListTotals() {
    GetListTotals(trackCount_, totalFrames_);
    int m = 0, s = 0, f = 0;
    LbaToMsf(totalFrames_, m, s, f);
    char text[128];
    std::snprintf(text, sizeof text, "%s: %d", GetMessageText(192).c_str(), trackCount_);
    StatusBar_SelectedTracks->setText(QString::fromUtf8(text));
    std::snprintf(text, sizeof text, "%s: %02d:%02d:%02d (M:S:F)", GetMessageText(193).c_str(), m, s, f);
    StatusBar_SelectedLength->setText(QString::fromUtf8(text));
}

// `to` is the place to insert at, counted while the old row is still there. Moving row 1 down
// passes 3: the copy goes in at 3, the old row is taken from 1 and the copy ends at 2. Moving row
// 3 up passes 2: the copy pushes the old row to 4, hence from + 1. The totals do not depend on the
// order and stay as they are.
void SoundpressTrackList::MoveListItem(int from, int to) {
    setUpdatesEnabled(false);
    QTreeWidgetItem* copy = ListView_Source->topLevelItem(from)->clone();
    ListView_Source->insertTopLevelItem(to, copy);
    // takeTopLevelItem hands the item over to the caller, so it has to be deleted here.
    delete ListView_Source->takeTopLevelItem(from < to ? from : from + 1);
    ListView_Source->setCurrentItem(copy);
    copy->setSelected(true);
    ListView_Source->scrollToItem(copy);
    setUpdatesEnabled(true);
    RenumberTracks();
}

// Gives -1 without a selection, which the handlers test before they use the index.
int SoundpressTrackList::SelectedIndex() const {
    QList<QTreeWidgetItem*> selected = ListView_Source->selectedItems();
    return selected.isEmpty() ? -1 : ListView_Source->indexOfTopLevelItem(selected.first());
}

void SoundpressTrackList::BTN_AddFileClick() {
    // The timer stays stopped through the dialog and the probing, both of which process events,
    // and starts again after a cancel too.
    if (SetObjectReadyTimer) SetObjectReadyTimer(false);
    const std::vector<std::string> paths = ChooseFiles ? ChooseFiles() : std::vector<std::string>{};
    if (!paths.empty()) AddChosenFiles(paths);
    if (SetObjectReadyTimer) SetObjectReadyTimer(true);
}

void SoundpressTrackList::AddChosenFiles(const std::vector<std::string>& paths) {
    // Made on first use and kept for later additions until the destructor deletes it.
    if (!waitForm_) waitForm_ = new TForm_Wait(window());
    {
        WaitFormGuard wait(waitForm_);
        wait.Show(GetMessageText(2003));
        ProcessMessages();
        QApplication::setOverrideCursor(Qt::WaitCursor);
        for (const std::string& path : paths) {
            // Tested before each file, because a refused one adds no row. With 97 rows and five
            // good files, two are added, then the message appears and the rest are dropped.
            if (ListView_Source->topLevelItemCount() >= kMaxTracks) {
                MessageBoxToFront(GetMessageText(198), GetMessageText(1), MB_OK | MB_ICONSTOP);
                break;
            }
            setUpdatesEnabled(false);
            AddSoundFile(path);
            RenumberTracks();
            UpdateListTotals();
            const int count = ListView_Source->topLevelItemCount();
            // The list can still be empty here if the first file was refused.
            if (count > 0) {
                QTreeWidgetItem* last = ListView_Source->topLevelItem(count - 1);
                ListView_Source->clearSelection();
                last->setSelected(true);
                ListView_Source->scrollToItem(last);
            }
            setUpdatesEnabled(true);
            ProcessMessages();
        }
        // The break above arrives here as well; an override cursor that is not restored would stay
        // on for the whole application.
        QApplication::restoreOverrideCursor();
    }
}

void SoundpressTrackList::BTN_UpClick() {
    const int index = SelectedIndex();
    if (index > 0) MoveListItem(index, index - 1);
}

void SoundpressTrackList::BTN_DownClick() {
    const int index = SelectedIndex();
    if (index >= 0 && index < ListView_Source->topLevelItemCount() - 1) MoveListItem(index, index + 2);
}

void SoundpressTrackList::BTN_DeleteClick() {
    const int index = SelectedIndex();
    if (index < 0) return;
    delete ListView_Source->takeTopLevelItem(index);
    const int count = ListView_Source->topLevelItemCount();
    ListView_Source->clearSelection();
    if (count == 0) {
        ListView_Source->setCurrentItem(nullptr);
    } else {
        // Selects the row that moved into the gap, or the new last row: deleting index 4 of five
        // rows leaves a count of 4 and selects index 3.
        QTreeWidgetItem* next = ListView_Source->topLevelItem(index < count ? index : count - 1);
        ListView_Source->setCurrentItem(next);
        next->setSelected(true);
    }
    RenumberTracks();
    UpdateListTotals();
}

void SoundpressTrackList::BTN_ClearAllClick() {
    if (ListView_Source->topLevelItemCount() == 0) return;
    ListView_Source->clear();
    RenumberTracks();
    UpdateListTotals();
}

void SoundpressTrackList::ListView_SourceDblClick() {
    const int index = SelectedIndex();
    if (index < 0) return;
    const std::string path = RowPath(index);
    if (path.empty()) return;
    std::error_code error;
    // The error_code form returns false instead of throwing when the path cannot be examined, so
    // that case asks the user too. Retry tests the same path again.
    while (!std::filesystem::exists(path, error)) {
        if (MessageBoxToFront(path + "\n\n" + GetMessageText(195), GetMessageText(4), MB_RETRYCANCEL | MB_ICONQUESTION) !=
            IDRETRY)
            return;
    }
    // The desktop's own program is the fallback when no player is set or the player returns false.
    if (!PlayFile || !PlayFile(path)) OpenWithDesktop(path);
}

// Returning true keeps the tree from handling the same key as well; other keys go on to the base
// class.
bool SoundpressTrackList::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ListView_Source && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            ListView_SourceDblClick();
            return true;
        }
        if (key->modifiers() & Qt::ControlModifier) {
            if (key->key() == Qt::Key_Up) {
                BTN_UpClick();
                return true;
            }
            if (key->key() == Qt::Key_Down) {
                BTN_DownClick();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The row must be an existing index, from 0 to the row count less one; the same holds for RowKind
// and RowTip.
std::string SoundpressTrackList::RowPath(int row) const {
    return ListView_Source->topLevelItem(row)->text(kPathColumn).toStdString();
}

int SoundpressTrackList::RowKind(int row) const {
    return ListView_Source->topLevelItem(row)->data(kTrackColumn, kKindRole).toInt();
}

std::string SoundpressTrackList::RowTip(int row) const {
    return ListView_Source->topLevelItem(row)->toolTip(kTrackColumn).toStdString();
}
