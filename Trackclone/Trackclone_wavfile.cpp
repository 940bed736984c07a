/*
 * Shows the length and file size of the selected track, then rips it to a WAV file the user
 * chooses. FormShow puts the track's first and last sector into the progress bar's range, and
 * BTN_StartClick takes the limits of the rip from there, so the bar is state as well as display.
 * Opening the file, cancelling and clean-up come from TRipForm.
 */
#include "Trackclone_wavfile.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>

#include "Lib_copysource.h"
#include "Lib_wavrip.h"
#include "Stringtable.h"

namespace {
enum : int { kMsgCaption = 4101, kMsgSaveTitle = 4104, kMsgCancelQuestion = 4105, kMsgDone = 4107, kMsgFilter = 4109 };
}  // namespace

TForm_WavFile::TForm_WavFile(QWidget* parent, std::function<std::string()> selectedTrack)
    : TRipForm(parent, "Form_WavFile", "Wav", std::move(selectedTrack),
               {kMsgSaveTitle, kMsgFilter, kMsgCancelQuestion, kMsgDone, "Wav"}) {
    PercentBar_WavFile = new QProgressBar(this);
    PercentBar_WavFile->setObjectName("PercentBar_WavFile");
    auto* body = new QVBoxLayout;
    body->addWidget(PercentBar_WavFile);
    LayOut(body);
    connect(BTN_Start, &QPushButton::clicked, this, [this] { BTN_StartClick(); });
    FormCreate();
}

void TForm_WavFile::FormCreate() { setWindowTitle(QString::fromStdString(GetMessageText(kMsgCaption))); }

void TForm_WavFile::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A restore after a minimise is the window system's show: the form's own
    // start-up runs only when it is opened.
    if (!event->spontaneous()) FormShow();
}

void TForm_WavFile::FormShow() {
    const int track = StartShowing();
    PercentBar_WavFile->setRange(0, 100);
    PercentBar_WavFile->setValue(0);
    if (track == 0) return;
    char name[32];
    std::snprintf(name, sizeof name, "Track%02d.wav", track);
    proposedName_ = name;
    int first = 0, last = 0;
    GetTrackRange(CopySource.record, track, &first, &last);
    // The larger of the two keeps the range in order should last lie below first.
    PercentBar_WavFile->setRange(first, std::max(first, last));
    PercentBar_WavFile->setValue(first);
    StatusBar_Info[0]->setText(QString::fromStdString(TrackLengthText(track, first, last)));
    // Both ends count, so sectors 0 to 299 make 300. The count is widened to 64 bits before it is
    // multiplied.
    StatusBar_Info[1]->setText(
        QString::fromStdString(MegabytesText(int64_t(last - first + 1) * kCddaSectorBytes + kWaveHeaderBytes)));
}

void TForm_WavFile::BTN_StartClick() {
    std::string path;
    const int handle = OpenChosenFile(path);
    if (handle <= 0) return;
    BTN_Start->setEnabled(false);
    StatusBar_FileName->setText(QString::fromStdString(path));
    // This has to be set before the rip starts: in the idle state Cancel closes the window at
    // once, without a question, while the file is still open.
    ripState_.store(RIP_RUNNING);
    RipTrackToWave(CopySource.drive, handle, PercentBar_WavFile->minimum(), PercentBar_WavFile->maximum(), ripState_,
                   [this](int sector) { PercentBar_WavFile->setValue(sector); });
    EndRun(handle, path);
}
