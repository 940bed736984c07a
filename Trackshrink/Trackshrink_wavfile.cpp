/*
 * Fills a batch list with one row for each picked track and gives the base form what it needs to
 * rip a row. The row itself carries the state: My_FormShow stores the sector range as text in two
 * hidden columns, and ripping and playing both read it back through RowFirst and RowLast.
 * Double-click and Enter share one handler, which does nothing while a batch runs.
 */
#include "Trackshrink_wavfile.h"

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTreeWidget>

#include "AppSeams.h"
#include "Lib_copysource.h"
#include "Lib_id3v1.h"
#include "Stringtable.h"
#include "Trackshrink_filename.h"

namespace trackshrink {

namespace {
enum : int { kMsgLength = 193, kMsgFileName = 220, kMsgTrack = 432, kMsgSize = 451 };
enum : int { kMsgCaption = 4101, kMsgCancelQuestion = 4105, kMsgDone = 4107 };
QString Text(int id) { return QString::fromStdString(GetMessageText(id)); }
}  // namespace

std::string ExpectedWavSizeText(int first, int last) {
    // The range includes both ends, hence the +1: sectors 0 to 299 are 300 sectors, not 299.
    // Widening `last` first makes the whole calculation 64-bit, so a long range cannot overflow an
    // int.
    return MegabytesText((int64_t(last) - first + 1) * kCddaSectorBytes + kWaveHeaderBytes);
}

TForm_WavFile::TForm_WavFile(QWidget* parent)
    : TBatchForm(parent, "Form_WavFile", {kMsgCaption, kMsgDone, kMsgCancelQuestion}) {
    ListView_Tracks->setColumnCount(WAV_COLUMNS);
    // The two empty headings belong to the sector columns hidden below.
    ListView_Tracks->setHeaderLabels({Text(kMsgTrack), Text(kMsgLength), Text(kMsgSize), Text(kMsgFileName), "", ""});
    ListView_Tracks->headerItem()->setTextAlignment(WAV_COL_LENGTH, Qt::AlignCenter);
    ListView_Tracks->headerItem()->setTextAlignment(WAV_COL_SIZE, Qt::AlignRight | Qt::AlignVCenter);
    ListView_Tracks->setColumnHidden(WAV_COL_FIRST, true);
    ListView_Tracks->setColumnHidden(WAV_COL_LAST, true);
    ListView_Tracks->setColumnWidth(WAV_COL_TRACK, 55);
    // The filter sees key presses before the list does, which lets eventFilter claim Enter.
    ListView_Tracks->installEventFilter(this);
    connect(ListView_Tracks, &QTreeWidget::itemDoubleClicked, this, [this] { ListView_TracksDblClick(); });
    connect(BTN_Cancel, &QPushButton::clicked, this, [this] { reject(); });
    LayOut(nullptr);
    resize(520, 340);
}

void TForm_WavFile::My_FormShow(const std::vector<TrackPick>& tracks, const std::string& folder) {
    BeginFilling(folder);
    for (const TrackPick& pick : tracks) {
        // The number at the head of the caption picks both the sector range and the file name, so
        // the caption must start with the track number.
        const int track = LeadingNumber(pick.caption);
        int first = 0, last = 0;
        GetTrackRange(CopySource.record, track, &first, &last);
        auto* row = new QTreeWidgetItem(ListView_Tracks);
        row->setText(WAV_COL_TRACK, QString::fromStdString(pick.caption));
        row->setText(WAV_COL_LENGTH, QString::fromStdString(pick.length));
        row->setTextAlignment(WAV_COL_LENGTH, Qt::AlignCenter);
        row->setText(WAV_COL_SIZE, QString::fromStdString(ExpectedWavSizeText(first, last)));
        row->setTextAlignment(WAV_COL_SIZE, Qt::AlignRight | Qt::AlignVCenter);
        row->setText(WAV_COL_FILE, QString::fromStdString(WavBatchFileName(track)));
        row->setText(WAV_COL_FIRST, QString::number(first));
        row->setText(WAV_COL_LAST, QString::number(last));
    }
    EndFilling();
}

std::string TForm_WavFile::RowFileName(QTreeWidgetItem* row) const { return row->text(WAV_COL_FILE).toStdString(); }
int TForm_WavFile::RowFirst(QTreeWidgetItem* row) const { return ColumnNumber(row, WAV_COL_FIRST); }
int TForm_WavFile::RowLast(QTreeWidgetItem* row) const { return ColumnNumber(row, WAV_COL_LAST); }

// Reads the range from the row, rips over the handle the caller passes in, leaves the outcome in
// ripResult_ and reports each sector it is told of to SetProgress.
void TForm_WavFile::RipRow(QTreeWidgetItem* row, int handle, const RipReadOptions& options) {
    RipTrackToWave(CopySource.drive, handle, RowFirst(row), RowLast(row), ripResult_,
                   [this](int sector) { SetProgress(sector); }, options);
}

void TForm_WavFile::ListView_TracksDblClick() {
    QTreeWidgetItem* row = ListView_Tracks->currentItem();
    // Current and selected are separate states in Qt: an item can stay current after its selection
    // is gone, and an empty list has no current item.
    if (!row || !row->isSelected() || BatchRunning()) return;
    // Calling an empty std::function would throw, so without a player the double-click has no
    // effect.
    if (play_) play_(ColumnNumber(row, WAV_COL_TRACK), RowFirst(row), RowLast(row));
}

bool TForm_WavFile::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ListView_Tracks && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Qt reports the main Return key and the keypad's Enter as different keys. Returning true
        // ends the event here, so it cannot travel on to the dialog and press a default button.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            ListView_TracksDblClick();
            return true;
        }
    }
    return TBatchForm::eventFilter(watched, event);
}

}  // namespace trackshrink
