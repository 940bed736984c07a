// Trackshrink_id3editor: TForm_ID3Editor, the first step of the MP3 batch: the
// tag texts every file receives, the encoder settings, and which file-name
// components make up each name in which order (with a preview). Next stores
// the ID3 defaults and "MP3 Filename Option"; Cancel stores nothing.
#pragma once

#include <QDialog>
#include <vector>

#include "Trackshrink_filename.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace trackshrink {

class TForm_ID3Editor : public QDialog {
    Q_OBJECT
public:
    explicit TForm_ID3Editor(QWidget* parent);

    QGroupBox* Group_ID3Info = nullptr;
    QLabel* Label_Artist = nullptr;
    QLabel* Label_Album = nullptr;
    QLabel* Label_Year = nullptr;
    QLabel* Label_Comment = nullptr;
    QLineEdit* Edit_Artist = nullptr;
    QLineEdit* Edit_Album = nullptr;
    QLineEdit* Edit_Year = nullptr;
    QLineEdit* Edit_Comment = nullptr;
    QComboBox* ComboBox_SampleRate = nullptr;
    QComboBox* ComboBox_Channels = nullptr;
    QComboBox* ComboBox_Bitrate = nullptr;
    QWidget* BTN_Move = nullptr;  // the up-down spin button
    QToolButton* BTN_MoveUp = nullptr;
    QToolButton* BTN_MoveDown = nullptr;
    QLabel* Label_Sample = nullptr;
    QTreeWidget* ListView_FileNameOption = nullptr;
    QPushButton* BTN_Next = nullptr;
    QPushButton* BTN_Cancel = nullptr;

    void FormShow();
    void ShowId3Defaults();
    void ShowMp3FileNameOrder();
    void SaveId3EditorSettings();
    void BTN_NextClick();
    void BTN_MoveUpClick();
    void BTN_MoveDownClick();
    // The preview of the enabled components.
    void ListView_FileNameOptionChange();

    // The list's rows as the order (id, enabled), top to bottom.
    std::vector<NameComponent> FileNameOrder() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Moves row `from` to place `to` with its caption, id and check mark.
    void MovePlaylistItem(int from, int to);
    void ItemChanged(QTreeWidgetItem* item);

    int defaultSampleRate_ = 0, defaultChannels_ = 0, defaultBitrate_ = 0;
    bool filling_ = false;
};

// The encoder lists of the editor and the batch window: "44100 Hz"; "Stereo";
// the 13 bit rates with " kBit/s" (no 48). The default item positions.
void FillEncoderLists(QComboBox* sampleRate, QComboBox* channels, QComboBox* bitrate, int* defaultSampleRate,
                      int* defaultChannels, int* defaultBitrate);

}  // namespace trackshrink
