// Trackclone_ripform: what the WAV and MP3 file forms share: the Start and
// Cancel buttons, the file-name and info status texts, the rip state, the save
// dialog, Cancel's question and the end of a run (file closed, deleted after a
// failure, window closed, the success box).
#pragma once

#include <QDialog>
#include <atomic>
#include <functional>
#include <string>

class QLabel;
class QLayout;
class QPushButton;

class TRipForm : public QDialog {
    Q_OBJECT
public:
    // StatusBar_WavFileName / StatusBar_MP3FileName and the two panels of
    // StatusBar_WavInfo / StatusBar_MP3Info (the object names say which).
    QLabel* StatusBar_FileName = nullptr;
    QLabel* StatusBar_Info[2] = {};
    QPushButton* BTN_Start = nullptr;
    QPushButton* BTN_Cancel = nullptr;

    void BTN_CancelClick();

    // Tests: the save dialog's answer (empty: cancelled).
    void SetSaveFileChooser(std::function<std::string(const std::string& proposed)> chooser) {
        saveChooser_ = std::move(chooser);
    }
    // 0 idle, 1 running, -1 failed or cancelled.
    int32_t RipState() const { return ripState_.load(); }

    // The form's texts by message number.
    struct Texts {
        int saveTitle, filter, cancelQuestion, done;
        const char* defaultSuffix;
    };

protected:
    // selectedTrack gives the caption (track number) of the row selected in the
    // main window's source list, empty when none.
    TRipForm(QWidget* parent, const QString& name, const QString& statusName, std::function<std::string()> selectedTrack, Texts texts);
    void reject() override;  // Escape acts as Cancel

    // The buttons, then the file-name and info texts, under `body`.
    void LayOut(QLayout* body);
    // Empties the texts; the selected track number, or 0 when no row is selected.
    int StartShowing();
    // The chosen file opened for writing, or 0 (cancelled, or refused with a box).
    int OpenChosenFile(std::string& path);
    // Closes the file and the window; deletes the file after a failure (a file
    // that does not close cleanly is one), else shows the success box.
    void EndRun(int handle, const std::string& path);

    std::string proposedName_;
    std::atomic<int32_t> ripState_{0};

private:
    std::function<std::string()> selectedTrack_;
    std::function<std::string(const std::string&)> saveChooser_;
    Texts texts_;
};

// Runs the save dialog of a rip form: the title, a Windows filter
// ("description|pattern"), the proposed name and the default extension; asks
// before overwriting. Empty when cancelled.
std::string RunRipSaveDialog(QWidget* owner, const std::string& title, const std::string& filter,
                             const std::string& proposed, const std::string& defaultSuffix);
