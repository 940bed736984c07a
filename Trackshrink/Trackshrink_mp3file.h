// Trackshrink_mp3file: TForm_MP3File, the MP3 batch window: one row per checked
// audio track with its tag texts, encoder settings and the file name that
// BuildMp3FileName makes of them; a tag panel changes a row (and renames its
// file); Start encodes the rows through the MP3 loop with three tries a read
// and optional error skip, and appends each file's ID3v1 tag. Previous returns
// to the ID3 editor (result 1), Cancel ends the job (result 2).
#pragma once

#include "Trackshrink_batch.h"
#include "Trackshrink_filename.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;

namespace trackshrink {

class TForm_ID3Editor;

// Columns of the MP3 list; 11 to 15 are kept hidden with the row.
enum : int {
    MP3_COL_TRACK, MP3_COL_LENGTH, MP3_COL_SIZE, MP3_COL_TITLE, MP3_COL_ARTIST, MP3_COL_ALBUM, MP3_COL_YEAR,
    MP3_COL_COMMENT, MP3_COL_SAMPLE_RATE, MP3_COL_CHANNELS, MP3_COL_BITRATE, MP3_COL_FILE, MP3_COL_FIRST,
    MP3_COL_LAST, MP3_COL_SAMPLE_RATE_INDEX, MP3_COL_CHANNELS_INDEX, MP3_COL_BITRATE_INDEX, MP3_COLUMNS
};
enum : int { MP3_RESULT_PREVIOUS = 1, MP3_RESULT_CANCEL = 2 };

class TForm_MP3File : public TBatchForm {
    Q_OBJECT
public:
    explicit TForm_MP3File(QWidget* parent);

    QPushButton* BTN_Edit = nullptr;
    QPushButton* BTN_Previous = nullptr;
    QGroupBox* Group_ID3Info = nullptr;
    QLabel* Label_Title = nullptr;
    QLabel* Label_Artist = nullptr;
    QLabel* Label_Album = nullptr;
    QLabel* Label_Year = nullptr;
    QLabel* Label_Comment = nullptr;
    QLineEdit* Edit_Title = nullptr;
    QLineEdit* Edit_Artist = nullptr;
    QLineEdit* Edit_Album = nullptr;
    QLineEdit* Edit_Year = nullptr;
    QLineEdit* Edit_Comment = nullptr;
    QComboBox* ComboBox_SampleRate = nullptr;
    QComboBox* ComboBox_Channels = nullptr;
    QComboBox* ComboBox_Bitrate = nullptr;
    QPushButton* BTN_ID3Ok = nullptr;
    QPushButton* BTN_ID3Cancel = nullptr;

    // Fills the list from the checked tracks and the editor's choices.
    void My_FormShow(const TForm_ID3Editor& editor, const std::vector<TrackPick>& tracks, const std::string& folder);
    void ListView_TracksDblClick();
    void BTN_ID3OkClick();
    void BTN_ID3CancelClick();

protected:
    std::string RowFileName(QTreeWidgetItem* row) const override;
    int RowFirst(QTreeWidgetItem* row) const override;
    int RowLast(QTreeWidgetItem* row) const override;
    void RipRow(QTreeWidgetItem* row, int handle, const RipReadOptions& options) override;
    void SetRunning(bool running) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override;

private:
    std::string RowName(QTreeWidgetItem* row, const Mp3NameParts& parts) const;

    std::vector<NameComponent> order_;
    int defaultSampleRate_ = 0, defaultChannels_ = 0, defaultBitrate_ = 0;
};

// The encoder mode of the channels item's position: 0 stereo, 1 mono (3),
// 2 dual channel (2).
uint8_t EncoderModeOfChannelsItem(int index);

}  // namespace trackshrink
