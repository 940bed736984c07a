// Trackshrink_wavfile: TForm_WavFile, the WAV batch window: one row per checked
// audio track with its expected size and its file "Track%02d.wav", ripped
// through the WAV loop with three tries a read and optional error skip. A
// double-click (or Enter) plays the row's track on the drive.
#pragma once

#include <functional>

#include "Trackshrink_batch.h"

namespace trackshrink {

// Columns of the WAV list; the sector columns are kept hidden with the row.
enum : int { WAV_COL_TRACK, WAV_COL_LENGTH, WAV_COL_SIZE, WAV_COL_FILE, WAV_COL_FIRST, WAV_COL_LAST, WAV_COLUMNS };

class TForm_WavFile : public TBatchForm {
    Q_OBJECT
public:
    explicit TForm_WavFile(QWidget* parent);

    // Fills the list from the checked tracks, into `folder`.
    void My_FormShow(const std::vector<TrackPick>& tracks, const std::string& folder);
    void ListView_TracksDblClick();
    // Runs when a row is to be played (the main window shows the play window).
    void SetPlayer(std::function<void(int track, int first, int last)> play) { play_ = std::move(play); }

protected:
    std::string RowFileName(QTreeWidgetItem* row) const override;
    int RowFirst(QTreeWidgetItem* row) const override;
    int RowLast(QTreeWidgetItem* row) const override;
    void RipRow(QTreeWidgetItem* row, int handle, const RipReadOptions& options) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(int, int, int)> play_;
};

// The expected size text of a WAV file of first..last: "%.02f MB" of the
// sectors and the 44-byte header.
std::string ExpectedWavSizeText(int first, int last);

}  // namespace trackshrink
