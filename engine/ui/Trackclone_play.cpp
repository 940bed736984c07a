/*
 * Plays one track of a disc in a modal window by sending commands to the drive and then asking it,
 * once a second, how far it has got. PlayTarget supplies the drive address, the track number and
 * the first and last frame for each command, so it must be set before the window is shown. Showing
 * the window queues FormShow, which starts the track; after that UpdatePlayState turns each
 * position report into the seek bar, the display and the visible buttons, or ends the dialog.
 * Endings pass through done, which stops the timer and pauses the drive before the dialog closes.
 */
#include "Trackclone_play.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>

#include "Lib_aspi_read.h"
#include "Lib_cdplay.h"
#include "Lib_font.h"
#include "Stringtable.h"

namespace trackclone {

namespace {
enum : int { kMsgPlay = 429, kMsgPause = 4002, kMsgStop = 4003, kMsgQuickSeek = 4004, kMsgTotal = 4005, kMsgPlaying = 4006 };
QString Text(int id) { return QString::fromStdString(GetMessageText(id)); }
}  // namespace

TForm_Play::TForm_Play(QWidget* parent) : QDialog(parent) {
    setObjectName("Form_Play");
    setModal(true);
    setFont(QFont(QString::fromStdString(GetUiFontName())));
    setWindowTitle(Text(kMsgPlay));
    Panel_Display = new QLabel(this);
    Panel_Display->setObjectName("Panel_Display");
    Panel_Display->setAlignment(Qt::AlignCenter);
    Panel_Display->setStyleSheet("QLabel { background: black; color: lime; font-size: 16pt; padding: 4px; }");
    // Takes the member pointer by reference, so each call below fills in the member itself.
    auto button = [this](QToolButton*& b, const char* name, QStyle::StandardPixmap icon, int hint) {
        b = new QToolButton(this);
        b->setObjectName(name);
        b->setIcon(style()->standardIcon(icon));
        b->setToolTip(Text(hint));
    };
    button(MediaPlayer_Play, "MediaPlayer_Play", QStyle::SP_MediaPlay, kMsgPlay);
    button(MediaPlayer_Pause, "MediaPlayer_Pause", QStyle::SP_MediaPause, kMsgPause);
    button(MediaPlayer_Stop, "MediaPlayer_Stop", QStyle::SP_MediaStop, kMsgStop);
    // Until the first position report says that the drive is playing, Play is the one button on
    // view.
    MediaPlayer_Pause->hide();
    MediaPlayer_Stop->hide();
    ScrollBar_Play = new QScrollBar(Qt::Horizontal, this);
    ScrollBar_Play->setObjectName("ScrollBar_Play");
    ScrollBar_Play->setPageStep(10);
    ScrollBar_Play->setToolTip(Text(kMsgQuickSeek));
    // Panel 0 shows the playing or paused state, panel 1 the total time that FormShow writes once.
    for (int i = 0; i < 2; ++i) {
        StatusBar_Play[i] = new QLabel(this);
        StatusBar_Play[i]->setObjectName(QString("StatusBar_Play%1").arg(i));
        StatusBar_Play[i]->setFrameShape(QFrame::StyledPanel);
    }
    Timer_Play = new QTimer(this);
    Timer_Play->setInterval(1000);

    auto* control = new QHBoxLayout;
    control->addWidget(MediaPlayer_Play);
    control->addWidget(MediaPlayer_Pause);
    control->addWidget(MediaPlayer_Stop);
    control->addWidget(ScrollBar_Play, 1);
    auto* status = new QHBoxLayout;
    status->addWidget(StatusBar_Play[0], 1);
    status->addWidget(StatusBar_Play[1], 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Panel_Display);
    layout->addLayout(control);
    layout->addLayout(status);
    resize(320, 130);

    connect(Timer_Play, &QTimer::timeout, this, [this] { Timer_PlayTimer(); });
    connect(MediaPlayer_Play, &QToolButton::clicked, this, [this] {
        // The state is read back straight after the command, so the buttons swap at once instead
        // of at the next tick.
        PlayOrResume(false);
        UpdatePlayState(false);
    });
    connect(MediaPlayer_Pause, &QToolButton::clicked, this, [this] {
        PauseResume(PlayTarget.adapter, PlayTarget.target, PlayTarget.lun);
        UpdatePlayState(false);
    });
    connect(MediaPlayer_Stop, &QToolButton::clicked, this, [this] { done(0); });
    connect(ScrollBar_Play, &QScrollBar::sliderMoved, this, [this](int value) { ScrollBar_PlayScroll(false, value); });
    connect(ScrollBar_Play, &QScrollBar::sliderReleased, this,
            [this] { ScrollBar_PlayScroll(true, ScrollBar_Play->value()); });
    // A line or page step (an arrow, the trough, a key) is a whole scroll: the
    // position shown, then played from, as a drag ends.
    connect(ScrollBar_Play, &QScrollBar::actionTriggered, this, [this](int action) {
        // Drags are left to sliderMoved and sliderReleased; handling them here too would restart
        // playing at each movement of the mouse.
        if (action == QAbstractSlider::SliderNoAction || action == QAbstractSlider::SliderMove) return;
        // When actionTriggered arrives, sliderPosition already holds the new place while value()
        // is still the old one.
        const int seconds = ScrollBar_Play->sliderPosition();
        ScrollBar_PlayScroll(false, seconds);
        ScrollBar_PlayScroll(true, seconds);
    });
}

// Audio runs at 75 frames a second and last is inclusive, hence the + 1. Frames 150 to 1724 are
// 1575 frames, so 21 seconds; a part of a second is dropped.
int TForm_Play::LengthSeconds() const { return (PlayTarget.last - PlayTarget.first + 1) / 75; }

void TForm_Play::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A restore after a minimise is the window system's show: playing goes on.
    if (event->spontaneous()) return;
    // After the window's loop runs, so that an end at the first poll closes it.
    QTimer::singleShot(0, this, [this] { FormShow(); });
}

void TForm_Play::FormShow() {
    PlayOrResume(true);
    char text[64];
    const int length = LengthSeconds();
    // Minutes are not carried into hours: 3725 seconds read 62:05. A message too long for the
    // buffer is cut, not overrun.
    std::snprintf(text, sizeof text, "%s %02d:%02d", GetMessageText(kMsgTotal).c_str(), length / 60, length % 60);
    StatusBar_Play[1]->setText(text);
    Timer_Play->start();
}

void TForm_Play::PlayOrResume(bool fromStart) {
    if (fromStart) {
        // The first play leaves out the track's last second; a track of a
        // second or less is played whole (a count of 0 or less would send an
        // end before the start, which the drive refuses).
        const int length = PlayTarget.last - PlayTarget.first + 1;
        // The last argument is a count of frames, not an end position: a track of 300 frames is
        // played for 225.
        PlayAudioMsf(PlayTarget.adapter, PlayTarget.target, PlayTarget.lun, PlayTarget.first,
                     length > 75 ? length - 75 : length);
        UpdatePlayState(true);
    } else {
        ResumeAudioPlay(PlayTarget.adapter, PlayTarget.target, PlayTarget.lun);
    }
}

void TForm_Play::ShowPlayPosition(int track, int minutes, int seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "[%02d] %02d:%02d", track, minutes, seconds);
    Panel_Display->setText(text);
}

// Polls the drive once and redraws the window from the answer. The timer is stopped on entry and
// started again only when the track goes on, so a slow drive cannot pile up ticks. With reset the
// bar is also given the range of the track.
void TForm_Play::UpdatePlayState(bool reset) {
    Timer_Play->stop();
    if (reset) {
        ScrollBar_Play->setValue(0);
        ScrollBar_Play->setMaximum(LengthSeconds());
    }
    PlayPosition position;
    // A failed read and a position in another track both count as the end; the track number is
    // looked at only after a successful read.
    bool end = ReadSubChannelPosition(PlayTarget.adapter, PlayTarget.target, PlayTarget.lun, position) != 0 ||
               position.track != PlayTarget.track;
    if (!end) {
        // With signals blocked, moving the bar to the drive's position cannot be taken for a
        // scroll by the user, which would pause the drive.
        ScrollBar_Play->blockSignals(true);
        ScrollBar_Play->setValue(position.minutes * 60 + position.seconds);
        ScrollBar_Play->blockSignals(false);
        ShowPlayPosition(position.track, position.minutes, position.seconds);
        if (position.audioStatus == AUDIO_PLAYING) {
            StatusBar_Play[0]->setText(Text(kMsgPlaying));
            MediaPlayer_Play->hide();
            MediaPlayer_Pause->show();
            MediaPlayer_Stop->show();
        } else if (position.audioStatus == AUDIO_PAUSED || position.audioStatus == AUDIO_NO_STATUS) {
            // A drive that reports no status is shown as paused, which keeps the window open and
            // lets Play resume.
            StatusBar_Play[0]->setText(Text(kMsgPause));
            MediaPlayer_Play->show();
            MediaPlayer_Pause->hide();
            MediaPlayer_Stop->show();
        } else {
            end = true;
        }
    }
    if (end) {
        done(0);
        return;
    }
    Timer_Play->start();
}

void TForm_Play::Timer_PlayTimer() { UpdatePlayState(false); }

void TForm_Play::ScrollBar_PlayScroll(bool endOfScroll, int seconds) {
    if (endOfScroll) {
        // The bar counts seconds from the start of the track. With first 1000 and last 8499,
        // second 40 gives frame 4000 and a count of 4500, which runs to the end of the track.
        const int from = PlayTarget.first + seconds * 75;
        PlayAudioMsf(PlayTarget.adapter, PlayTarget.target, PlayTarget.lun, from, PlayTarget.last - from + 1);
        Timer_Play->start();
        return;
    }
    // Polling stops during a scroll; otherwise the next tick would pull the bar back to the
    // drive's position under the user's hand.
    Timer_Play->stop();
    PauseResume(PlayTarget.adapter, PlayTarget.target, PlayTarget.lun);
    ShowPlayPosition(PlayTarget.track, seconds / 60, seconds % 60);
}

// accept and reject both arrive here, so Escape and the window's close button also leave the drive
// paused.
void TForm_Play::done(int result) {
    FormClose();
    QDialog::done(result);
}

void TForm_Play::FormClose() {
    Timer_Play->stop();
    // The drive is left paused, not stopped.
    PauseResume(PlayTarget.adapter, PlayTarget.target, PlayTarget.lun);
}

}  // namespace trackclone
