// Trackclone_mp3file: TForm_MP3File, the modal window that saves the selected
// track of the source as an MP3 file with an ID3v1 tag, and keeps the tag
// fields and encoder choices as the program's ID3 defaults.
#pragma once

#include "Trackclone_ripform.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;

class TForm_MP3File : public TRipForm {
    Q_OBJECT
public:
    TForm_MP3File(QWidget* parent, std::function<std::string()> selectedTrack);

    QGroupBox* GroupBox_ID3 = nullptr;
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
    QWidget* Panel_MP3_Setup = nullptr;
    QComboBox* ComboBox_SampleRate = nullptr;
    QComboBox* ComboBox_Channels = nullptr;
    QComboBox* ComboBox_Bitrate = nullptr;
    QProgressBar* PercentBar_MP3File = nullptr;

    void FormCreate();
    void FormShow();
    void BTN_StartClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Positions of the default items, remembered when the lists are filled.
    int defaultSampleRate_ = 0, defaultChannels_ = 0, defaultBitrate_ = 0;
};
