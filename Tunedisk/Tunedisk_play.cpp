/*
 * Plays one MP3 file in a modal dialog, with the scroll bar, the display and the player all
 * counting in milliseconds. SetFileName has to succeed first, because it measures the length and
 * loads the source that FormShow starts as soon as the dialog appears. From then on a one-second
 * timer copies the player's position to the bar and the display, and closes the dialog once the
 * player has stopped. Buttons, scrolling and timer share playing_ and paused_, which separate a
 * wanted pause from the end of the track. PlaySourceFile ties this together for a path and falls
 * back to the desktop for other files.
 */
#include "Tunedisk_play.h"

#include <QAudioOutput>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaPlayer>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <sys/stat.h>

#include "AppSeams.h"
#include "Lib_font.h"
#include "Lib_global.h"
#include "ShellOpen.h"
#include "Stringtable.h"
#include "Tunedisk_playtime.h"

TForm_Play::TForm_Play(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Form_Play"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(true);
    Panel_Display = new QLabel(this);
    Panel_Display->setAlignment(Qt::AlignCenter);
    Panel_Display->setAutoFillBackground(true);
    Panel_Display->setStyleSheet(QStringLiteral("background: black; color: olive; font-size: 33px;"));
    StatusBar_Play = new QStatusBar(this);
    StatusBar_Play->setSizeGripEnabled(false);
    MediaPlayer_Play = new QToolButton(this);
    MediaPlayer_Play->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    MediaPlayer_Pause = new QToolButton(this);
    MediaPlayer_Pause->setIcon(style()->standardIcon(QStyle::SP_MediaPause));
    MediaPlayer_Stop = new QToolButton(this);
    MediaPlayer_Stop->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
    ScrollBar_Play = new QScrollBar(Qt::Horizontal, this);
    Timer_Play = new QTimer(this);
    Timer_Play->setInterval(1000);
    MediaPlayer = new QMediaPlayer(this);

    connect(MediaPlayer_Play, &QToolButton::clicked, this, [this] { MediaPlayerClick(Button::Play); });
    connect(MediaPlayer_Pause, &QToolButton::clicked, this, [this] { MediaPlayerClick(Button::Pause); });
    connect(MediaPlayer_Stop, &QToolButton::clicked, this, [this] { MediaPlayerClick(Button::Stop); });
    connect(Timer_Play, &QTimer::timeout, this, &TForm_Play::Timer_PlayTimer);
    connect(ScrollBar_Play, &QScrollBar::sliderMoved, this, [this](int p) { ScrollBar_PlayScroll(false, p); });
    // actionTriggered fires before the bar's value changes, so the new place is read from
    // sliderPosition(). SliderMove is left out because sliderMoved already reports a drag.
    connect(ScrollBar_Play, &QScrollBar::actionTriggered, this, [this](int action) {
        if (action != QAbstractSlider::SliderMove) ScrollBar_PlayScroll(false, ScrollBar_Play->sliderPosition());
    });
    connect(ScrollBar_Play, &QScrollBar::sliderReleased, this,
            [this] { ScrollBar_PlayScroll(true, ScrollBar_Play->sliderPosition()); });

    // done() emits finished, so the end of the track, Stop and Escape all reach the same cleanup.
    connect(this, &QDialog::finished, this, [this] { FormClose(); });

    auto* buttons = new QHBoxLayout;
    for (QToolButton* b : {MediaPlayer_Play, MediaPlayer_Pause, MediaPlayer_Stop}) buttons->addWidget(b);
    buttons->addStretch(1);
    auto* all = new QVBoxLayout(this);
    all->setContentsMargins(3, 3, 3, 3);
    all->addWidget(Panel_Display, 1);
    all->addWidget(StatusBar_Play);
    all->addLayout(buttons);
    all->addWidget(ScrollBar_Play);
    resize(178, 130);
    FormCreate();
}

TForm_Play::~TForm_Play() { MediaPlayer->stop(); }

void TForm_Play::FormCreate() {
    setFont(QFont(QString::fromStdString(GetUiFontName()), font().pointSize()));
    ScrollBar_Play->setToolTip(QString::fromStdString(GetMessageText(4004)));
    setWindowTitle(QString::fromStdString(GetMessageText(429)));
}

bool TForm_Play::SetFileName(const std::string& path) {
    // A length of 0 means the file cannot be previewed here; the source is then emptied so that an
    // earlier file does not stay loaded.
    lengthMs_ = Mp3TrackLengthMs(path);
    if (lengthMs_ == 0) {
        MediaPlayer->setSource(QUrl());
        return false;
    }
    if (!audio_) {
        // The sound output is made for the first preview only.
        audio_ = new QAudioOutput(this);
        MediaPlayer->setAudioOutput(audio_);
    }
    MediaPlayer->setSource(QUrl::fromLocalFile(QString::fromStdString(path)));
    return true;
}

void TForm_Play::ShowPlayTime(uint64_t ms) { Panel_Display->setText(QString::fromStdString(PlayTimeText(ms))); }

void TForm_Play::FormShow() {
    // Needs the length from SetFileName: 180000 ms gives a bar from 0 to 179999, with steps of one
    // second and pages of ten.
    ScrollBar_Play->setRange(0, PlayScrollMaximum(lengthMs_));
    ScrollBar_Play->setValue(0);
    StatusBar_Play->showMessage(QString::fromStdString(PlayTotalText(lengthMs_)));
    ShowPlayTime(0);
    MediaPlayer->play();
    playing_ = true;
    paused_ = false;
    ScrollBar_Play->setPageStep(10000);
    ScrollBar_Play->setSingleStep(1000);
    Timer_Play->start();
}

void TForm_Play::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TForm_Play::Timer_PlayTimer() {
    // The end of the file, or a stop from outside: the player is in its stopped mode.
    if (MediaPlayer->playbackState() == QMediaPlayer::StoppedState && !paused_) {
        // Code 2 differs from QDialog's Accepted (1) and Rejected (0); Stop and reject() end with
        // it too.
        done(2);
        return;
    }
    // The player's clock may run past the measured length, so the position is held at the bar's
    // maximum. Setting the value from here emits neither sliderMoved nor actionTriggered, so it
    // does not count as scrolling.
    const int position = int(std::min<qint64>(MediaPlayer->position(), ScrollBar_Play->maximum()));
    ScrollBar_Play->setValue(position);
    ShowPlayTime(uint64_t(position));
}

void TForm_Play::ScrollBar_PlayScroll(bool ended, int position) {
    // The end of a drag seeks and plays on, even if the track was paused before the drag began.
    if (ended) {
        MediaPlayer->setPosition(position);
        MediaPlayer->play();
        playing_ = true;
        paused_ = false;
        Timer_Play->start();
        return;
    }
    // Without this stop the next tick would pull the bar back to the player's position while the
    // user moves it. The display shows the target time instead.
    Timer_Play->stop();
    if (!paused_) {
        MediaPlayer->pause();
        paused_ = true;
        playing_ = false;
    }
    ShowPlayTime(uint64_t(position));
}

void TForm_Play::MediaPlayerClick(Button button) {
    switch (button) {
    case Button::Play:
        if (playing_) return;  // already playing
        MediaPlayer->play();
        playing_ = true;
        paused_ = false;
        Timer_Play->start();
        return;
    case Button::Pause:
        if (paused_) return;  // a second Pause does not resume
        MediaPlayer->pause();
        // The timer keeps running during a pause; paused_ keeps its tick from taking a stopped
        // player for the end of the track.
        paused_ = true;
        playing_ = false;
        return;
    case Button::Stop:
        MediaPlayer->stop();
        playing_ = paused_ = false;
        done(2);
        return;
    }
}

// Can run twice for one closing, from closeEvent and again from finished, so each step must stay
// harmless when repeated. Emptying the source lets go of the file.
void TForm_Play::FormClose() {
    Timer_Play->stop();
    MediaPlayer->stop();
    MediaPlayer->setSource(QUrl());
    playing_ = paused_ = false;
}

void TForm_Play::closeEvent(QCloseEvent* event) {
    FormClose();
    QDialog::closeEvent(event);
}

void TForm_Play::reject() { done(2); }

bool PlaySourceFile(TForm_Play& form, const std::string& path) {
    struct stat st {};
    // The path is tested again after each OK, so the file can be put back while the question is
    // open.
    while (::stat(path.c_str(), &st) != 0) {
        if (MessageBoxToFront(path + "\n\n" + GetMessageText(195), GetMessageText(4), MB_OKCANCEL | MB_ICONQUESTION) !=
            IDOK)
            return false;
    }
    // exec() returns only when the preview has closed. The result is true on both branches, so it
    // tells that the user did not cancel, not that anything was played.
    if (form.SetFileName(path)) form.exec();
    else OpenWithDesktop(path);
    return true;
}
