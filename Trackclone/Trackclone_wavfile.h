// Trackclone_wavfile: TForm_WavFile, the modal window that saves the selected
// track of the source as a WAV file.
#pragma once

#include <QDialog>
#include <atomic>
#include <functional>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

class TForm_WavFile : public QDialog {
    Q_OBJECT
public:
    // selectedTrack gives the caption (track number) of the row selected in the
    // main window's source list, empty when none.
    TForm_WavFile(QWidget* parent, std::function<std::string()> selectedTrack);

    QProgressBar* PercentBar_WavFile = nullptr;
    QLabel* StatusBar_WavInfo[2] = {};
    QLabel* StatusBar_WavFileName = nullptr;
    QPushButton* BTN_Start = nullptr;
    QPushButton* BTN_Cancel = nullptr;

    void FormCreate();
    void FormShow();
    void BTN_StartClick();
    void BTN_CancelClick();

    // Tests: the save dialog's answer (empty: cancelled).
    void SetSaveFileChooser(std::function<std::string(const std::string& proposed)> chooser) {
        saveChooser_ = std::move(chooser);
    }
    int32_t RipState() const { return ripState_.load(); }

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;  // Escape acts as Cancel

private:
    std::function<std::string()> selectedTrack_;
    std::function<std::string(const std::string&)> saveChooser_;
    std::string proposedName_;
    std::atomic<int32_t> ripState_{0};
};

// Runs the save dialog of a rip form: the title, a Windows filter
// ("description|pattern"), the proposed name and the default extension; asks
// before overwriting. Empty when cancelled.
std::string RunRipSaveDialog(QWidget* owner, const std::string& title, const std::string& filter,
                             const std::string& proposed, const std::string& defaultSuffix);
