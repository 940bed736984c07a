/*
 * Saves one audio track as an MP3 file with an ID3v1 tag at its end. The constructor builds the
 * tag fields, encoder lists and progress bar, and FormCreate then fills in their texts and items.
 * Each time the program opens the form, FormShow takes the track number from StartShowing, loads
 * the stored defaults and puts the track's sector span into the progress bar as its range.
 * BTN_StartClick reads that span back, stores the defaults, encodes, appends the tag and passes
 * the file to EndRun. ripState_ carries the outcome through these last steps.
 */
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

namespace {
enum : int {
    kMsgSampleRate = 437,
    kMsgChannels = 439,
    kMsgStereo = 441,
    kMsgBitrate = 447,
    kMsgCaption = 4121,
    kMsgSaveTitle = 4124,
    kMsgCancelQuestion = 4125,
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
    : TRipForm(parent, "Form_MP3File", "MP3", std::move(selectedTrack),
               {kMsgSaveTitle, kMsgFilter, kMsgCancelQuestion, kMsgDone, "mp3"}) {
    GroupBox_ID3 = new QGroupBox(this);
    GroupBox_ID3->setObjectName("GroupBox_ID3");
    auto* form = new QFormLayout(GroupBox_ID3);
    // The label and edit arrive as references to the member pointers, so the assignments inside
    // set the form's own fields. The width is the ID3v1 size of the field: 30 for the texts, 4 for
    // the year.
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
    // Pairs hold the addresses of the members, so that *combo = new ... stores each list in the
    // form and not in a loop copy.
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

    auto* left = new QVBoxLayout;
    left->addWidget(GroupBox_ID3);
    left->addWidget(Panel_MP3_Setup);
    auto* body = new QHBoxLayout;
    body->addLayout(left);
    body->addWidget(PercentBar_MP3File);
    LayOut(body);
    connect(BTN_Start, &QPushButton::clicked, this, [this] { BTN_StartClick(); });
    // Comes last because FormCreate writes to the labels, group box and lists made above.
    FormCreate();
}

void TForm_MP3File::FormCreate() {
    setWindowTitle(Text(kMsgCaption));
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
        // count() is read before addItem, so it is the position the 128 item is about to take:
        // seven rates precede it, giving 7. Reading it after the add would point at 160.
        if (rate == 128) defaultBitrate_ = ComboBox_Bitrate->count();
        ComboBox_Bitrate->addItem(QString("%1 kBit/s").arg(rate));
    }
}

void TForm_MP3File::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A restore after a minimise is the window system's show: the form's own
    // start-up runs only when it is opened.
    if (!event->spontaneous()) FormShow();
}

void TForm_MP3File::FormShow() {
    const int track = StartShowing();
    GroupBox_ID3->setEnabled(true);
    Panel_MP3_Setup->setEnabled(true);
    // A neutral range replaces the sectors of the track shown before. It stays in place when
    // StartShowing gives 0, since the return below skips everything that depends on a track.
    PercentBar_MP3File->setRange(0, 100);
    PercentBar_MP3File->setValue(0);
    if (track == 0) return;
    char text[32];
    std::snprintf(text, sizeof text, "Track%02d", track);
    // Track 7 gives "Track07" as the title and "Track07.mp3" as the proposed file name.
    proposedName_ = std::string(text) + ".mp3";

    Id3Defaults defaults;
    LoadId3Defaults(ExecutableFileName(), defaults);
    Edit_Title->setText(text);  // the stored title is not used here
    // The stored tag is one raw ID3v1 block, so each field is cut out by its offset and width
    // instead of being read as a terminated string.
    Edit_Artist->setText(QString::fromStdString(FieldText(&defaults.tag[kId3Artist.offset], kId3Artist.width)));
    Edit_Album->setText(QString::fromStdString(FieldText(&defaults.tag[kId3Album.offset], kId3Album.width)));
    Edit_Year->setText(QString::fromStdString(FieldText(&defaults.tag[kId3Year.offset], kId3Year.width)));
    Edit_Comment->setText(QString::fromStdString(FieldText(&defaults.tag[kId3Comment.offset], kId3Comment.width)));
    SelectComboItemByValue(ComboBox_SampleRate, int(defaults.sampleRate), defaultSampleRate_);
    SelectComboItemByValue(ComboBox_Channels, int(defaults.mode), defaultChannels_);
    SelectComboItemByValue(ComboBox_Bitrate, int(defaults.bitRate), defaultBitrate_);

    int first = 0, last = 0;
    GetTrackRange(CopySource.record, track, &first, &last);
    // The range is more than display: BTN_StartClick takes the sectors to encode from it, so a
    // percentage scale here would change what is read from the disc. std::max keeps the range
    // valid when last is below first; 100 and 0 become 100 to 100.
    PercentBar_MP3File->setRange(first, std::max(first, last));
    PercentBar_MP3File->setValue(first);
    StatusBar_Info[0]->setText(QString::fromStdString(TrackLengthText(track, first, last)));
}

void TForm_MP3File::BTN_StartClick() {
    std::string path;
    const int handle = OpenChosenFile(path);
    // Returning before any control is disabled leaves the form usable when no file was opened. A
    // handle of 0 counts as none here too.
    if (handle <= 0) return;
    GroupBox_ID3->setEnabled(false);
    BTN_Start->setEnabled(false);
    Panel_MP3_Setup->setEnabled(false);
    StatusBar_FileName->setText(QString::fromStdString(path));
    PercentBar_MP3File->show();
    // Set before the encoder receives ripState_ by reference, so a result left from an earlier run
    // cannot decide the checks that follow.
    ripState_.store(RIP_RUNNING);
    const int first = PercentBar_MP3File->minimum(), last = PercentBar_MP3File->maximum();

    // Built once, before encoding, so the tag kept in the defaults and the one written to the file
    // are the same bytes.
    const std::array<uint8_t, kId3v1Bytes> tag =
        BuildId3v1Tag({Edit_Title->text().toStdString(), Edit_Artist->text().toStdString(),
                       Edit_Album->text().toStdString(), Edit_Year->text().toStdString(),
                       Edit_Comment->text().toStdString()});
    // The number is parsed from the item's visible text, "44100 Hz" or "128 kBit/s", so the items
    // filled in by FormCreate must keep starting with their value.
    const uint32_t sampleRate = uint32_t(LeadingNumber(ComboBox_SampleRate->currentText().toStdString()));
    const int channelsItem = ComboBox_Channels->currentIndex();
    // currentIndex() is -1 when nothing is selected; the bounds test turns that into mode 0,
    // stereo, instead of indexing outside the table.
    const uint8_t mode = channelsItem >= 0 && channelsItem < 3 ? kModeOfChannelsItem[channelsItem] : 0;
    const uint16_t bitRate = uint16_t(LeadingNumber(ComboBox_Bitrate->currentText().toStdString()));

    // The defaults are kept before encoding, whatever its outcome.
    Id3Defaults defaults;
    defaults.tag = tag;
    defaults.sampleRate = sampleRate;
    defaults.mode = mode;
    defaults.bitRate = bitRate;
    SaveId3Defaults(ExecutableFileName(), defaults);

    EncodeTrackToMp3(CopySource.drive, handle, first, last, sampleRate, mode, bitRate, ripState_,
                     [this](int sector) { PercentBar_MP3File->setValue(sector); });
    if (ripState_.load() != RIP_FAILED) {
        // An ID3v1 tag must be the last bytes of the file, hence the seek to the end whatever
        // position the encoder left. If the seek fails, the write is skipped; either failure turns
        // the run into RIP_FAILED.
        if (::lseek(handle, 0, SEEK_END) < 0 || !WriteFull(handle, tag.data(), tag.size())) ripState_.store(RIP_FAILED);
    }
    // Tested again because the tag step may just have failed. Measured after the tag is appended,
    // the size shown includes it, and it needs the handle before EndRun takes it.
    if (ripState_.load() != RIP_FAILED)
        StatusBar_Info[1]->setText(QString::fromStdString(MegabytesText(FileSizeOf(handle))));
    EndRun(handle, path);
    PercentBar_MP3File->hide();
}
