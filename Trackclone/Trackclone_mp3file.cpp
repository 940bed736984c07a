#include "Trackclone_mp3file.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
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
#include "Lib_mp3encode.h"
#include "Lib_wavrip.h"
#include "Paths.h"
#include "Stringtable.h"
#include "Trackclone_wavfile.h"

namespace {
enum : int {
    kMsgError = 1,
    kMsgInformation = 3,
    kMsgQuestion = 4,
    kMsgCancel = 9,
    kMsgStart = 55,
    kMsgSampleRate = 437,
    kMsgChannels = 439,
    kMsgStereo = 441,
    kMsgBitrate = 447,
    kMsgCaption = 4121,
    kMsgSaveTitle = 4124,
    kMsgCancelQuestion = 4125,
    kMsgOpenError = 4106,
    kMsgDone = 4127,
    kMsgFilter = 4129,
    kMsgTitle = 4141,
    kMsgArtist = 4142,
    kMsgAlbum = 4143,
    kMsgYear = 4144,
    kMsgComment = 4145,
    kMsgTagGroup = 4146,
};
QString Text(int id) { return QString::fromStdString(GetMessageText(id)); }

constexpr int kBitrates[] = {32, 40, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
// Encoder mode by the position of the channels item: stereo, mono, dual channel.
constexpr uint8_t kModeOfChannelsItem[] = {0, 3, 2};
}  // namespace

TForm_MP3File::TForm_MP3File(QWidget* parent, std::function<std::string()> selectedTrack)
    : QDialog(parent), selectedTrack_(std::move(selectedTrack)) {
    setObjectName("Form_MP3File");
    setModal(true);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    GroupBox_ID3 = new QGroupBox(this);
    GroupBox_ID3->setObjectName("GroupBox_ID3");
    auto* form = new QFormLayout(GroupBox_ID3);
    auto field = [&](QLabel*& label, QLineEdit*& edit, const char* labelName, const char* editName, int width) {
        label = new QLabel(GroupBox_ID3);
        label->setObjectName(labelName);
        edit = new QLineEdit(GroupBox_ID3);
        edit->setObjectName(editName);
        edit->setMaxLength(width);
        form->addRow(label, edit);
    };
    field(Label_Title, Edit_Title, "Label_Title", "Edit_Title", 30);
    field(Label_Artist, Edit_Artist, "Label_Artist", "Edit_Artist", 30);
    field(Label_Album, Edit_Album, "Label_Album", "Edit_Album", 30);
    field(Label_Year, Edit_Year, "Label_Year", "Edit_Year", 4);
    field(Label_Comment, Edit_Comment, "Label_Comment", "Edit_Comment", 30);

    Panel_MP3_Setup = new QWidget(this);
    Panel_MP3_Setup->setObjectName("Panel_MP3_Setup");
    auto* setup = new QHBoxLayout(Panel_MP3_Setup);
    setup->setContentsMargins(0, 0, 0, 0);
    for (auto [combo, name] : {std::pair{&ComboBox_SampleRate, "ComboBox_SampleRate"},
                               std::pair{&ComboBox_Channels, "ComboBox_Channels"},
                               std::pair{&ComboBox_Bitrate, "ComboBox_Bitrate"}}) {
        *combo = new QComboBox(Panel_MP3_Setup);
        (*combo)->setObjectName(name);
        setup->addWidget(*combo);
    }

    PercentBar_MP3File = new QProgressBar(this);
    PercentBar_MP3File->setObjectName("PercentBar_MP3File");
    PercentBar_MP3File->setOrientation(Qt::Vertical);
    PercentBar_MP3File->hide();
    StatusBar_MP3FileName = new QLabel(this);
    StatusBar_MP3FileName->setObjectName("StatusBar_MP3FileName");
    StatusBar_MP3FileName->setFrameShape(QFrame::StyledPanel);
    for (int i = 0; i < 2; ++i) {
        StatusBar_MP3Info[i] = new QLabel(this);
        StatusBar_MP3Info[i]->setObjectName(QString("StatusBar_MP3Info%1").arg(i));
        StatusBar_MP3Info[i]->setFrameShape(QFrame::StyledPanel);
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
    auto* left = new QVBoxLayout;
    left->addWidget(GroupBox_ID3);
    left->addWidget(Panel_MP3_Setup);
    left->addLayout(buttons);
    auto* top = new QHBoxLayout;
    top->addLayout(left);
    top->addWidget(PercentBar_MP3File);
    auto* info = new QHBoxLayout;
    info->addWidget(StatusBar_MP3Info[0], 3);
    info->addWidget(StatusBar_MP3Info[1], 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(StatusBar_MP3FileName);
    layout->addLayout(info);

    connect(BTN_Start, &QPushButton::clicked, this, [this] { BTN_StartClick(); });
    connect(BTN_Cancel, &QPushButton::clicked, this, [this] { BTN_CancelClick(); });
    FormCreate();
}

void TForm_MP3File::FormCreate() {
    setFont(QFont(QString::fromStdString(GetUiFontName())));
    setWindowTitle(Text(kMsgCaption));
    BTN_Start->setText(Text(kMsgStart));
    BTN_Cancel->setText(Text(kMsgCancel));
    Label_Title->setText(Text(kMsgTitle));
    Label_Artist->setText(Text(kMsgArtist));
    Label_Album->setText(Text(kMsgAlbum));
    Label_Year->setText(Text(kMsgYear));
    Label_Comment->setText(Text(kMsgComment));
    GroupBox_ID3->setTitle(Text(kMsgTagGroup));
    ComboBox_SampleRate->setToolTip(Text(kMsgSampleRate));
    ComboBox_Channels->setToolTip(Text(kMsgChannels));
    ComboBox_Bitrate->setToolTip(Text(kMsgBitrate));

    ComboBox_SampleRate->clear();
    ComboBox_SampleRate->addItem("44100 Hz");
    defaultSampleRate_ = 0;
    ComboBox_Channels->clear();
    ComboBox_Channels->addItem(Text(kMsgStereo));
    defaultChannels_ = 0;
    ComboBox_Bitrate->clear();
    for (int rate : kBitrates) {
        if (rate == 128) defaultBitrate_ = ComboBox_Bitrate->count();
        ComboBox_Bitrate->addItem(QString("%1 kBit/s").arg(rate));
    }
}

void TForm_MP3File::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TForm_MP3File::FormShow() {
    GroupBox_ID3->setEnabled(true);
    BTN_Start->setEnabled(true);
    Panel_MP3_Setup->setEnabled(true);
    BTN_Start->setFocus();
    jobState_.store(RIP_IDLE);
    PercentBar_MP3File->setRange(0, 100);
    PercentBar_MP3File->setValue(0);
    StatusBar_MP3FileName->clear();
    StatusBar_MP3Info[0]->clear();
    StatusBar_MP3Info[1]->clear();
    proposedName_.clear();

    const std::string caption = selectedTrack_ ? selectedTrack_() : std::string();
    if (caption.empty()) return;
    const int track = LeadingNumber(caption);
    char text[32];
    std::snprintf(text, sizeof text, "Track%02d", track);
    proposedName_ = std::string(text) + ".mp3";

    Id3Defaults defaults;
    LoadId3Defaults(ExecutableFileName(), defaults);
    Edit_Title->setText(text);  // the stored title is not used here
    Edit_Artist->setText(QString::fromStdString(FieldText(&defaults.tag[kId3Artist.offset], kId3Artist.width)));
    Edit_Album->setText(QString::fromStdString(FieldText(&defaults.tag[kId3Album.offset], kId3Album.width)));
    Edit_Year->setText(QString::fromStdString(FieldText(&defaults.tag[kId3Year.offset], kId3Year.width)));
    Edit_Comment->setText(QString::fromStdString(FieldText(&defaults.tag[kId3Comment.offset], kId3Comment.width)));
    SelectComboItemByValue(ComboBox_SampleRate, int(defaults.sampleRate), defaultSampleRate_);
    SelectComboItemByValue(ComboBox_Channels, int(defaults.mode), defaultChannels_);
    SelectComboItemByValue(ComboBox_Bitrate, int(defaults.bitRate), defaultBitrate_);

    int first = 0, last = 0;
    GetTrackRange(CopySource.record, track, &first, &last);
    PercentBar_MP3File->setRange(first, std::max(first, last));
    PercentBar_MP3File->setValue(first);
    StatusBar_MP3Info[0]->setText(QString::fromStdString(TrackLengthText(track, first, last)));
}

void TForm_MP3File::BTN_StartClick() {
    const std::string path = saveChooser_ ? saveChooser_(proposedName_)
                                          : RunRipSaveDialog(this, GetMessageText(kMsgSaveTitle),
                                                             GetMessageText(kMsgFilter), proposedName_, "mp3");
    if (path.empty()) return;
    const int handle = OpenFileHandle(path, fmOpenWrite);
    if (handle <= 0) {
        MessageBoxToFront("'" + path + "'\n\n" + GetMessageText(kMsgOpenError), GetMessageText(kMsgError),
                          MB_OK | MB_ICONSTOP);
        return;
    }
    GroupBox_ID3->setEnabled(false);
    BTN_Start->setEnabled(false);
    Panel_MP3_Setup->setEnabled(false);
    StatusBar_MP3FileName->setText(QString::fromStdString(path));
    PercentBar_MP3File->show();
    jobState_.store(RIP_RUNNING);
    const int first = PercentBar_MP3File->minimum(), last = PercentBar_MP3File->maximum();

    const std::array<uint8_t, kId3v1Bytes> tag =
        BuildId3v1Tag({Edit_Title->text().toStdString(), Edit_Artist->text().toStdString(),
                       Edit_Album->text().toStdString(), Edit_Year->text().toStdString(),
                       Edit_Comment->text().toStdString()});
    const uint32_t sampleRate = uint32_t(LeadingNumber(ComboBox_SampleRate->currentText().toStdString()));
    const int channelsItem = ComboBox_Channels->currentIndex();
    const uint8_t mode = channelsItem >= 0 && channelsItem < 3 ? kModeOfChannelsItem[channelsItem] : 0;
    const uint16_t bitRate = uint16_t(LeadingNumber(ComboBox_Bitrate->currentText().toStdString()));

    // The defaults are kept before encoding, whatever its outcome.
    Id3Defaults defaults;
    defaults.tag = tag;
    defaults.sampleRate = sampleRate;
    defaults.mode = mode;
    defaults.bitRate = bitRate;
    SaveId3Defaults(ExecutableFileName(), defaults);

    EncodeTrackToMp3(CopySource.drive, handle, first, last, sampleRate, mode, bitRate, jobState_,
                     [this](int sector) { PercentBar_MP3File->setValue(sector); });
    if (jobState_.load() != RIP_FAILED) {
        if (::lseek(handle, 0, SEEK_END) < 0 || !WriteAll(handle, tag.data(), tag.size())) jobState_.store(RIP_FAILED);
    }
    if (jobState_.load() != RIP_FAILED)
        StatusBar_MP3Info[1]->setText(QString::fromStdString(MegabytesText(FileSizeOf(handle))));
    ::close(handle);
    const bool failed = jobState_.load() == RIP_FAILED;
    // A failed or cancelled rip leaves no partial file behind.
    if (failed) ::unlink(path.c_str());
    done(QDialog::Accepted);
    if (!failed)
        MessageBoxToFront(GetMessageText(kMsgDone), GetMessageText(kMsgInformation), MB_OK | MB_ICONINFORMATION);
    PercentBar_MP3File->hide();
}

void TForm_MP3File::BTN_CancelClick() {
    if (jobState_.load() == RIP_IDLE) {
        done(QDialog::Rejected);
        return;
    }
    if (MessageBoxToFront(GetMessageText(kMsgCancelQuestion), GetMessageText(kMsgQuestion),
                          MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES)
        jobState_.store(RIP_FAILED);
}

void TForm_MP3File::reject() { BTN_CancelClick(); }
