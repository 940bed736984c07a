// Tunedisk_play: the preview player. The caller sets the file (SetFileName) and,
// when it opened, shows the form modally; it plays through Qt Multimedia with a
// time display and a seek bar, and closes by itself at the end of the file.
#pragma once

#include <QDialog>
#include <string>

class QAudioOutput;
class QLabel;
class QMediaPlayer;
class QScrollBar;
class QStatusBar;
class QTimer;
class QToolButton;

class TForm_Play : public QDialog {
    Q_OBJECT
public:
    enum class Button { Play, Pause, Stop };

    explicit TForm_Play(QWidget* parent = nullptr);
    ~TForm_Play() override;

    QLabel* Panel_Display = nullptr;
    QStatusBar* StatusBar_Play = nullptr;
    QToolButton* MediaPlayer_Play = nullptr;
    QToolButton* MediaPlayer_Pause = nullptr;
    QToolButton* MediaPlayer_Stop = nullptr;
    QScrollBar* ScrollBar_Play = nullptr;
    QTimer* Timer_Play = nullptr;
    QMediaPlayer* MediaPlayer = nullptr;

    // Opens the file; false when it is no MP3 stream with a length.
    bool SetFileName(const std::string& path);
    uint64_t LengthMs() const { return lengthMs_; }
    bool Paused() const { return paused_; }
    bool Playing() const { return playing_; }

    void FormCreate();
    void FormShow();
    void FormClose();
    void Timer_PlayTimer();
    // sliderMoved/actionTriggered during a scroll action, released at its end.
    void ScrollBar_PlayScroll(bool ended, int position);
    void MediaPlayerClick(Button button);
    void ShowPlayTime(uint64_t ms);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    QAudioOutput* audio_ = nullptr;
    uint64_t lengthMs_ = 0;
    bool playing_ = false;
    bool paused_ = false;
};

// Previews a source file: while it does not exist, asks to retry (OK) or cancel;
// a file the player can open is shown in the form, any other is handed to the
// desktop's own player. false when cancelled.
bool PlaySourceFile(TForm_Play& form, const std::string& path);
