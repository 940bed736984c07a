#include "Trackclone_wavfile.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>
#include <unistd.h>

#include "AppSeams.h"
#include "Lib_copysource.h"
#include "Lib_font.h"
#include "Lib_global.h"
#include "Lib_id3v1.h"
#include "Lib_wavrip.h"
#include "Stringtable.h"

namespace {
enum : int {
    kMsgError = 1,
    kMsgInformation = 3,
    kMsgQuestion = 4,
    kMsgCancel = 9,
    kMsgStart = 55,
    kMsgCaption = 4101,
    kMsgSaveTitle = 4104,
    kMsgCancelQuestion = 4105,
    kMsgOpenError = 4106,
    kMsgDone = 4107,
    kMsgFilter = 4109,
};
QString Text(int id) { return QString::fromStdString(GetMessageText(id)); }
}  // namespace

std::string RunRipSaveDialog(QWidget* owner, const std::string& title, const std::string& filter,
                             const std::string& proposed, const std::string& defaultSuffix) {
    QFileDialog dialog(owner, QString::fromStdString(title));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(NameFilterOf(filter));
    dialog.setDefaultSuffix(QString::fromStdString(defaultSuffix));
    dialog.selectFile(QString::fromStdString(proposed));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front().toStdString();
}

TForm_WavFile::TForm_WavFile(QWidget* parent, std::function<std::string()> selectedTrack)
    : QDialog(parent), selectedTrack_(std::move(selectedTrack)) {
    setObjectName("Form_WavFile");
    setModal(true);
    // No title-bar buttons: Cancel is the way out.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    PercentBar_WavFile = new QProgressBar(this);
    PercentBar_WavFile->setObjectName("PercentBar_WavFile");
    StatusBar_WavFileName = new QLabel(this);
    StatusBar_WavFileName->setObjectName("StatusBar_WavFileName");
    StatusBar_WavFileName->setFrameShape(QFrame::StyledPanel);
    for (int i = 0; i < 2; ++i) {
        StatusBar_WavInfo[i] = new QLabel(this);
        StatusBar_WavInfo[i]->setObjectName(QString("StatusBar_WavInfo%1").arg(i));
        StatusBar_WavInfo[i]->setFrameShape(QFrame::StyledPanel);
    }
    BTN_Start = new QPushButton(this);
    BTN_Start->setObjectName("BTN_Start");
    BTN_Start->setDefault(true);
    BTN_Cancel = new QPushButton(this);
    BTN_Cancel->setObjectName("BTN_Cancel");

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BTN_Start);
    buttons->addWidget(BTN_Cancel);
    auto* info = new QHBoxLayout;
    info->addWidget(StatusBar_WavInfo[0], 3);
    info->addWidget(StatusBar_WavInfo[1], 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PercentBar_WavFile);
    layout->addLayout(buttons);
    layout->addWidget(StatusBar_WavFileName);
    layout->addLayout(info);

    connect(BTN_Start, &QPushButton::clicked, this, [this] { BTN_StartClick(); });
    connect(BTN_Cancel, &QPushButton::clicked, this, [this] { BTN_CancelClick(); });
    FormCreate();
}

void TForm_WavFile::FormCreate() {
    setFont(QFont(QString::fromStdString(GetUiFontName())));
    setWindowTitle(Text(kMsgCaption));
    BTN_Start->setText(Text(kMsgStart));
    BTN_Cancel->setText(Text(kMsgCancel));
}

void TForm_WavFile::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TForm_WavFile::FormShow() {
    BTN_Start->setEnabled(true);
    BTN_Start->setFocus();
    ripState_.store(RIP_IDLE);
    PercentBar_WavFile->setRange(0, 100);
    PercentBar_WavFile->setValue(0);
    StatusBar_WavFileName->clear();
    StatusBar_WavInfo[0]->clear();
    StatusBar_WavInfo[1]->clear();
    proposedName_.clear();

    const std::string caption = selectedTrack_ ? selectedTrack_() : std::string();
    if (caption.empty()) return;
    const int track = LeadingNumber(caption);
    char name[32];
    std::snprintf(name, sizeof name, "Track%02d.wav", track);
    proposedName_ = name;
    int first = 0, last = 0;
    GetTrackRange(CopySource.record, track, &first, &last);
    PercentBar_WavFile->setRange(first, std::max(first, last));
    PercentBar_WavFile->setValue(first);
    StatusBar_WavInfo[0]->setText(QString::fromStdString(TrackLengthText(track, first, last)));
    StatusBar_WavInfo[1]->setText(
        QString::fromStdString(MegabytesText(int64_t(last - first + 1) * kCddaSectorBytes + kWaveHeaderBytes)));
}

void TForm_WavFile::BTN_StartClick() {
    const std::string path = saveChooser_ ? saveChooser_(proposedName_)
                                          : RunRipSaveDialog(this, GetMessageText(kMsgSaveTitle),
                                                             GetMessageText(kMsgFilter), proposedName_, "Wav");
    if (path.empty()) return;
    const int handle = OpenFileHandle(path, fmOpenWrite);
    if (handle <= 0) {
        MessageBoxToFront("'" + path + "'\n\n" + GetMessageText(kMsgOpenError), GetMessageText(kMsgError),
                          MB_OK | MB_ICONSTOP);
        return;
    }
    BTN_Start->setEnabled(false);
    StatusBar_WavFileName->setText(QString::fromStdString(path));
    ripState_.store(RIP_RUNNING);
    RipTrackToWave(CopySource.drive, handle, PercentBar_WavFile->minimum(), PercentBar_WavFile->maximum(), ripState_,
                   [this](int sector) { PercentBar_WavFile->setValue(sector); });
    ::close(handle);
    const bool failed = ripState_.load() == RIP_FAILED;
    // A failed or cancelled rip leaves no partial file behind.
    if (failed) ::unlink(path.c_str());
    done(QDialog::Accepted);
    if (!failed)
        MessageBoxToFront(GetMessageText(kMsgDone), GetMessageText(kMsgInformation), MB_OK | MB_ICONINFORMATION);
}

void TForm_WavFile::BTN_CancelClick() {
    if (ripState_.load() == RIP_IDLE) {
        done(QDialog::Rejected);
        return;
    }
    if (MessageBoxToFront(GetMessageText(kMsgCancelQuestion), GetMessageText(kMsgQuestion),
                          MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES)
        ripState_.store(RIP_FAILED);
}

void TForm_WavFile::reject() { BTN_CancelClick(); }
