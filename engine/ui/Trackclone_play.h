// Trackclone_play: TForm_Play, the window of the audio programs that plays a
// track of the source disc through the drive's own audio output (PlayTarget):
// play, pause, stop and a seek bar in seconds; the drive's position is polled
// every second and the window ends when the drive stops playing the track.
#pragma once

#include <QDialog>

class QLabel;
class QScrollBar;
class QTimer;
class QToolButton;

namespace trackclone {

class TForm_Play : public QDialog {
    Q_OBJECT
public:
    explicit TForm_Play(QWidget* parent);

    QLabel* Panel_Display = nullptr;
    QToolButton* MediaPlayer_Play = nullptr;
    QToolButton* MediaPlayer_Pause = nullptr;
    QToolButton* MediaPlayer_Stop = nullptr;
    QScrollBar* ScrollBar_Play = nullptr;
    QLabel* StatusBar_Play[2] = {};
    QTimer* Timer_Play = nullptr;

    void FormShow();
    void FormClose();
    void Timer_PlayTimer();
    void PlayOrResume(bool fromStart);
    void UpdatePlayState(bool reset);
    void ShowPlayPosition(int track, int minutes, int seconds);
    // Scrolling: a step or drag pauses and shows the position; its end plays
    // from the chosen second.
    void ScrollBar_PlayScroll(bool endOfScroll, int seconds);

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    int LengthSeconds() const;
};

}  // namespace trackclone
