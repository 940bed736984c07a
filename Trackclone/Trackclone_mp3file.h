// Trackclone_mp3file: TForm_MP3File, the modal window that saves the selected
// track of the source as an MP3 file with an ID3v1 tag, and keeps the tag
// fields and encoder choices as the program's ID3 defaults.
#pragma once

#include <QDialog>
#include <atomic>
#include <functional>
#include <string>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QWidget;

class TForm_MP3File : public QDialog {
    Q_OBJECT
public:
    // selectedTrack gives the caption (track number) of the row selected in the
    // main window's source list, empty when none.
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
    QLabel* StatusBar_MP3FileName = nullptr;
    QLabel* StatusBar_MP3Info[2] = {};
    QPushButton* BTN_Start = nullptr;
    QPushButton* BTN_Cancel = nullptr;

    void FormCreate();
    void FormShow();
    void BTN_StartClick();
    void BTN_CancelClick();

    void SetSaveFileChooser(std::function<std::string(const std::string& proposed)> chooser) {
        saveChooser_ = std::move(chooser);
    }
    int32_t JobState() const { return jobState_.load(); }

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;  // Escape acts as Cancel

private:
    std::function<std::string()> selectedTrack_;
    std::function<std::string(const std::string&)> saveChooser_;
    std::string proposedName_;
    std::atomic<int32_t> jobState_{0};
    // Positions of the default items, remembered when the lists are filled.
    int defaultSampleRate_ = 0, defaultChannels_ = 0, defaultBitrate_ = 0;
};
