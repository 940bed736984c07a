/*
 * Carries a form that rips one track to one file through its shared steps: reset on opening,
 * choice of the file, then closing and clean-up. A derived form calls LayOut once while it is
 * built, StartShowing at each opening, OpenChosenFile before its rip and EndRun after it.
 * ripState_ links these steps: Cancel writes a failure into it during a run, and EndRun reads it
 * to decide whether the file stays.
 */
#include "Trackclone_ripform.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <unistd.h>

#include "AppSeams.h"
#include "Lib_font.h"
#include "Lib_global.h"
#include "Lib_id3v1.h"
#include "Lib_wavrip.h"
#include "Stringtable.h"

namespace {
enum : int { kMsgError = 1, kMsgInformation = 3, kMsgQuestion = 4, kMsgCancel = 9, kMsgStart = 55, kMsgOpenError = 4106 };
}  // namespace

std::string RunRipSaveDialog(QWidget* owner, const std::string& title, const std::string& filter,
                             const std::string& proposed, const std::string& defaultSuffix) {
    QFileDialog dialog(owner, QString::fromStdString(title));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(NameFilterOf(filter));
    // Added only when the typed name has no extension: with the suffix Wav, Track05 becomes
    // Track05.Wav, while a typed extension stays.
    dialog.setDefaultSuffix(QString::fromStdString(defaultSuffix));
    dialog.selectFile(QString::fromStdString(proposed));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front().toStdString();
}

TRipForm::TRipForm(QWidget* parent, const QString& name, const QString& statusName, std::function<std::string()> selectedTrack, Texts texts)
    : QDialog(parent), selectedTrack_(std::move(selectedTrack)), texts_(texts) {
    setObjectName(name);
    setModal(true);
    // No title-bar buttons: Cancel is the way out.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFont(QFont(QString::fromStdString(GetUiFontName())));
    StatusBar_FileName = new QLabel(this);
    StatusBar_FileName->setObjectName("StatusBar_" + statusName + "FileName");
    StatusBar_FileName->setFrameShape(QFrame::StyledPanel);
    for (int i = 0; i < 2; ++i) {
        StatusBar_Info[i] = new QLabel(this);
        StatusBar_Info[i]->setObjectName(QString("StatusBar_%1Info%2").arg(statusName).arg(i));
        StatusBar_Info[i]->setFrameShape(QFrame::StyledPanel);
    }
    BTN_Start = new QPushButton(QString::fromStdString(GetMessageText(kMsgStart)), this);
    BTN_Start->setObjectName("BTN_Start");
    BTN_Start->setDefault(true);
    BTN_Cancel = new QPushButton(QString::fromStdString(GetMessageText(kMsgCancel)), this);
    BTN_Cancel->setObjectName("BTN_Cancel");
    connect(BTN_Cancel, &QPushButton::clicked, this, [this] { BTN_CancelClick(); });
}

// Call this once, after the derived form has built its body: the outer layout installs itself on
// the form, and Qt refuses a second one.
void TRipForm::LayOut(QLayout* body) {
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BTN_Start);
    buttons->addWidget(BTN_Cancel);
    auto* info = new QHBoxLayout;
    info->addWidget(StatusBar_Info[0], 3);
    info->addWidget(StatusBar_Info[1], 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(body);
    layout->addLayout(buttons);
    layout->addWidget(StatusBar_FileName);
    layout->addLayout(info);
}

int TRipForm::StartShowing() {
    BTN_Start->setEnabled(true);
    BTN_Start->setFocus();
    ripState_.store(RIP_IDLE);
    StatusBar_FileName->clear();
    StatusBar_Info[0]->clear();
    StatusBar_Info[1]->clear();
    proposedName_.clear();
    // An unset std::function throws when called, so it is treated as no selection.
    const std::string caption = selectedTrack_ ? selectedTrack_() : std::string();
    return caption.empty() ? 0 : LeadingNumber(caption);
}

int TRipForm::OpenChosenFile(std::string& path) {
    path = saveChooser_ ? saveChooser_(proposedName_)
                        : RunRipSaveDialog(this, GetMessageText(texts_.saveTitle), GetMessageText(texts_.filter),
                                           proposedName_, texts_.defaultSuffix);
    if (path.empty()) return 0;
    const int handle = OpenFileHandle(path, fmOpenWrite);
    if (handle > 0) return handle;
    MessageBoxToFront("'" + path + "'\n\n" + GetMessageText(kMsgOpenError), GetMessageText(kMsgError),
                      MB_OK | MB_ICONSTOP);
    return 0;
}

void TRipForm::EndRun(int handle, const std::string& path) {
    // Closing comes before the state is read, since a failed close turns a finished rip into a
    // failed one and its file must go too.
    if (!CloseRipFile(handle)) ripState_.store(RIP_FAILED);
    const bool failed = ripState_.load() == RIP_FAILED;
    // A failed or cancelled rip leaves no partial file behind.
    if (failed) ::unlink(path.c_str());
    // Closes the window first, so the success box appears without the form behind it. The result
    // is Accepted after a failure as well, so it does not tell the caller whether a file was made.
    done(QDialog::Accepted);
    if (!failed)
        MessageBoxToFront(GetMessageText(texts_.done), GetMessageText(kMsgInformation), MB_OK | MB_ICONINFORMATION);
}

void TRipForm::BTN_CancelClick() {
    if (ripState_.load() == RIP_IDLE) {
        done(QDialog::Rejected);
        return;
    }
    // Nothing closes here while a run is under way. Yes only marks the rip as failed, and EndRun
    // then deletes the file and closes the window. No is the default button.
    if (MessageBoxToFront(GetMessageText(texts_.cancelQuestion), GetMessageText(kMsgQuestion),
                          MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES)
        ripState_.store(RIP_FAILED);
}

// BTN_CancelClick closes through done, not reject, so this override is not entered again.
void TRipForm::reject() { BTN_CancelClick(); }
