// Soundpress_tracklist: the list of sound files to record (at most 99 rows),
// its editing and the totals under it. Each row holds, in its columns, the
// track number, the length "MM:SS:FF", the path, the rate, the bits and the
// channels; the kind and the ID3 summary are kept with the row (the summary is
// the row's tool tip).
#pragma once

#include <QFileIconProvider>
#include <QIcon>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;
class TForm_Wait;

constexpr int kMaxTracks = 99;

class SoundpressTrackList : public QWidget {
    Q_OBJECT
public:
    explicit SoundpressTrackList(QWidget* parent = nullptr);
    ~SoundpressTrackList() override;

    QTreeWidget* ListView_Source = nullptr;
    QLabel* StatusBar_SelectedTracks = nullptr;  // panel 0
    QLabel* StatusBar_SelectedLength = nullptr;  // panel 1

    // Seams of the main window: the file choice (an empty list is a cancel),
    // the play window (false when the player cannot open the file) and the
    // window's ready timer, stopped while files are added.
    std::function<std::vector<std::string>()> ChooseFiles;
    std::function<bool(const std::string& path)> PlayFile;
    std::function<void(bool enabled)> SetObjectReadyTimer;

    // Probes the file and appends a row; message 196 when no probe accepts it.
    void AddSoundFile(const std::string& path);
    void RenumberTracks();
    void GetListTotals(int& count, int& totalFrames) const;
    void UpdateListTotals();
    void MoveListItem(int from, int to);

    void BTN_AddFileClick();
    void AddChosenFiles(const std::vector<std::string>& paths);
    void BTN_UpClick();
    void BTN_DownClick();
    void BTN_DeleteClick();
    void BTN_ClearAllClick();
    void ListView_SourceDblClick();

    // What the Start test reads.
    int TrackCount() const { return trackCount_; }
    int TotalFrames() const { return totalFrames_; }
    // Row facts read back by preparation and the run.
    std::string RowPath(int row) const;
    int RowKind(int row) const;
    std::string RowTip(int row) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QIcon IconOfKind(int kind, const std::string& path);
    int SelectedIndex() const;

    QFileIconProvider iconProvider_;
    QIcon kindIcons_[2];
    bool kindIconSet_[2] = {false, false};
    int trackCount_ = 0;
    int totalFrames_ = 0;
    TForm_Wait* waitForm_ = nullptr;
};
