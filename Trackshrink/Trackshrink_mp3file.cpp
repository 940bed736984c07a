/*
 * Runs the MP3 batch window, in which each list row is the full record of one track's job: its
 * visible columns hold tag texts, encoder settings and file name, its hidden ones the sector range
 * and combo positions. My_FormShow fills the rows from the ID3 editor's choices, and the tag panel
 * loads one row and writes it back on OK. RipRow later reads everything it needs from the row, so
 * an edit counts only once it is stored there. Panel and list take turns, and the window ends
 * through done() with a code for Previous or Cancel.
 */
#include "Trackshrink_mp3file.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <unistd.h>

#include <cstdio>

#include "Lib_copysource.h"
#include "Lib_global.h"
#include "Lib_id3v1.h"
#include "Lib_mp3encode.h"
#include "Stringtable.h"
#include "Trackshrink_id3editor.h"

namespace trackshrink {

namespace {
// Keys for GetMessageText. kMsgTagInfo labels both the button that opens the tag panel and the
// panel itself.
enum : int {
    kMsgOk = 8,
    kMsgCancel = 9,
    kMsgPrevious = 53,
    kMsgLength = 193,
    kMsgFileName = 220,
    kMsgTrack = 432,
    kMsgSampleRate = 437,
    kMsgChannels = 439,
    kMsgBitrate = 447,
    kMsgSize = 451,
    kMsgCaption = 4121,
    kMsgCancelQuestion = 4125,
    kMsgDone = 4127,
    kMsgTitle = 4141,
    kMsgArtist = 4142,
    kMsgAlbum = 4143,
    kMsgYear = 4144,
    kMsgComment = 4145,
    kMsgTagInfo = 4146,
};
QString Text(int id) { return QString::fromStdString(GetMessageText(id)); }

// Copies texts only, in order, so a position taken from the source list selects the same entry in
// the copy. The clear keeps a second My_FormShow from appending the entries again. The current
// position is not carried over; the caller must set it.
void CopyItems(const QComboBox* from, QComboBox* to) {
    to->clear();
    for (int i = 0; i < from->count(); ++i) to->addItem(from->itemText(i));
}
}  // namespace

// An index outside 0 to 2, such as Qt's -1 for a combo box without a selection, falls back to mode
// 0.
uint8_t EncoderModeOfChannelsItem(int index) {
    static constexpr uint8_t kModes[] = {0, 3, 2};
    return index >= 0 && index < 3 ? kModes[index] : 0;
}

TForm_MP3File::TForm_MP3File(QWidget* parent)
    : TBatchForm(parent, "Form_MP3File", {kMsgCaption, kMsgDone, kMsgCancelQuestion}) {
    ListView_Tracks->setColumnCount(MP3_COLUMNS);
    // The 17 labels must match the column enum in number and order; the last five are empty
    // because their columns are hidden.
    ListView_Tracks->setHeaderLabels({Text(kMsgTrack), Text(kMsgLength), Text(kMsgSize), Text(kMsgTitle),
                                      Text(kMsgArtist), Text(kMsgAlbum), Text(kMsgYear), Text(kMsgComment),
                                      Text(kMsgSampleRate), Text(kMsgChannels), Text(kMsgBitrate), Text(kMsgFileName),
                                      "", "", "", "", ""});
    ListView_Tracks->headerItem()->setTextAlignment(MP3_COL_LENGTH, Qt::AlignCenter);
    ListView_Tracks->headerItem()->setTextAlignment(MP3_COL_SIZE, Qt::AlignRight | Qt::AlignVCenter);
    // Columns 12 to 16 are hidden but carry data: the first and last sector and the three combo
    // positions.
    for (int c = MP3_COL_FIRST; c < MP3_COLUMNS; ++c) ListView_Tracks->setColumnHidden(c, true);
    ListView_Tracks->setColumnWidth(MP3_COL_TRACK, 55);
    // The filter lets Return open the tag panel from the list, as a double-click does.
    ListView_Tracks->installEventFilter(this);
    connect(ListView_Tracks, &QTreeWidget::itemDoubleClicked, this, [this] { ListView_TracksDblClick(); });

    BTN_Edit = new QPushButton(Text(kMsgTagInfo), Panel_Main);
    BTN_Edit->setObjectName("BTN_Edit");
    BTN_Previous = new QPushButton(Text(kMsgPrevious), Panel_Main);
    BTN_Previous->setObjectName("BTN_Previous");

    Group_ID3Info = new QGroupBox(Text(kMsgTagInfo), this);
    Group_ID3Info->setObjectName("Group_ID3Info");
    auto* grid = new QGridLayout(Group_ID3Info);
    int line = 0;
    // Takes the member pointers by reference, so creating the widgets also fills the members. Each
    // call uses one grid row and advances line, which therefore stands at 5 after the five fields.
    auto field = [&](QLabel*& label, QLineEdit*& edit, const char* labelName, const char* editName, int id,
                     int width) {
        label = new QLabel(Text(id), Group_ID3Info);
        label->setObjectName(labelName);
        edit = new QLineEdit(Group_ID3Info);
        edit->setObjectName(editName);
        edit->setMaxLength(width);
        grid->addWidget(label, line, 0);
        grid->addWidget(edit, line, 1, 1, 3);
        ++line;
    };
    // The widths are the ID3v1 field sizes: 30 for the texts and 4 for the year.
    field(Label_Title, Edit_Title, "Label_Title", "Edit_Title", kMsgTitle, 30);
    field(Label_Artist, Edit_Artist, "Label_Artist", "Edit_Artist", kMsgArtist, 30);
    field(Label_Album, Edit_Album, "Label_Album", "Edit_Album", kMsgAlbum, 30);
    field(Label_Year, Edit_Year, "Label_Year", "Edit_Year", kMsgYear, 4);
    field(Label_Comment, Edit_Comment, "Label_Comment", "Edit_Comment", kMsgComment, 30);
    int column = 1;
    // The tuples hold the addresses of the member pointers, so the loop can assign them. All three
    // boxes share the grid row below the fields, in columns 1 to 3.
    for (auto [combo, name, hint] : {std::tuple{&ComboBox_SampleRate, "ComboBox_SampleRate", kMsgSampleRate},
                                     std::tuple{&ComboBox_Channels, "ComboBox_Channels", kMsgChannels},
                                     std::tuple{&ComboBox_Bitrate, "ComboBox_Bitrate", kMsgBitrate}}) {
        *combo = new QComboBox(Group_ID3Info);
        (*combo)->setObjectName(name);
        (*combo)->setToolTip(Text(hint));
        grid->addWidget(*combo, line, column++);
    }
    ++line;
    BTN_ID3Ok = new QPushButton(Text(kMsgOk), Group_ID3Info);
    BTN_ID3Ok->setObjectName("BTN_ID3Ok");
    BTN_ID3Ok->setDefault(true);
    BTN_ID3Cancel = new QPushButton(Text(kMsgCancel), Group_ID3Info);
    BTN_ID3Cancel->setObjectName("BTN_ID3Cancel");
    grid->addWidget(BTN_ID3Ok, line, 2);
    grid->addWidget(BTN_ID3Cancel, line, 3);
    Group_ID3Info->hide();
    // Gives the boxes their first contents; My_FormShow replaces them with the editor's items.
    FillEncoderLists(ComboBox_SampleRate, ComboBox_Channels, ComboBox_Bitrate, &defaultSampleRate_,
                     &defaultChannels_, &defaultBitrate_);

    // FormCloseQuery decides whether the window may end. The code given to done() is what tells
    // Cancel from Previous afterwards.
    connect(BTN_Cancel, &QPushButton::clicked, this, [this] {
        if (FormCloseQuery()) done(MP3_RESULT_CANCEL);
    });
    connect(BTN_Previous, &QPushButton::clicked, this, [this] {
        if (FormCloseQuery()) done(MP3_RESULT_PREVIOUS);
    });
    connect(BTN_Edit, &QPushButton::clicked, this, [this] { ListView_TracksDblClick(); });
    connect(BTN_ID3Ok, &QPushButton::clicked, this, [this] { BTN_ID3OkClick(); });
    connect(BTN_ID3Cancel, &QPushButton::clicked, this, [this] { BTN_ID3CancelClick(); });
    LayOut(Group_ID3Info);
    // Previous and the tag button sit left of Start.
    if (auto* buttons = qobject_cast<QHBoxLayout*>(Panel_Main->layout())) {
        buttons->insertWidget(2, BTN_Previous);
        buttons->insertWidget(3, BTN_Edit);
    }
    resize(760, 380);
}

// Puts the controls back to their starting state first, because an earlier showing may have left
// the tag panel open or buttons disabled. Then it adds one row per track, all with the editor's
// common artist, album, year, comment and encoder settings.
void TForm_MP3File::My_FormShow(const TForm_ID3Editor& editor, const std::vector<TrackPick>& tracks,
                                const std::string& folder) {
    Group_ID3Info->setEnabled(true);
    BTN_Previous->setEnabled(true);
    BTN_Edit->setEnabled(true);
    Group_ID3Info->hide();
    Panel_Main->show();
    ListView_Tracks->setEnabled(true);
    // Clears the code of an earlier showing; 0 is neither Previous (1) nor Cancel (2).
    setResult(0);
    BeginFilling(folder);
    CopyItems(editor.ComboBox_SampleRate, ComboBox_SampleRate);
    CopyItems(editor.ComboBox_Channels, ComboBox_Channels);
    CopyItems(editor.ComboBox_Bitrate, ComboBox_Bitrate);
    // Kept for BTN_ID3OkClick, which must build a changed name in the same component order.
    order_ = editor.FileNameOrder();
    const std::string artist = editor.Edit_Artist->text().toStdString();
    const std::string album = editor.Edit_Album->text().toStdString();
    const std::string year = editor.Edit_Year->text().toStdString();
    const std::string comment = editor.Edit_Comment->text().toStdString();
    for (const TrackPick& pick : tracks) {
        // The track number is parsed from the caption, so the caption must begin with it.
        const int track = LeadingNumber(pick.caption);
        int first = 0, last = 0;
        GetTrackRange(CopySource.record, track, &first, &last);
        char title[32];
        // The number is padded to two digits: track 7 becomes "Track07". Even the longest int fits
        // the 32 bytes.
        std::snprintf(title, sizeof title, "Track%02d", track);
        // Filled by position, so the order here must follow the members of Mp3NameParts.
        Mp3NameParts parts{track,
                           title,
                           artist,
                           album,
                           year,
                           comment,
                           editor.ComboBox_SampleRate->currentText().toStdString(),
                           editor.ComboBox_Channels->currentText().toStdString(),
                           editor.ComboBox_Bitrate->currentText().toStdString()};
        auto* row = new QTreeWidgetItem(ListView_Tracks);
        // The size column is left out: it stays empty until RipRow has written the file.
        const std::pair<int, std::string> texts[] = {
            {MP3_COL_TRACK, pick.caption},
            {MP3_COL_LENGTH, pick.length},
            {MP3_COL_TITLE, parts.title},
            {MP3_COL_ARTIST, artist},
            {MP3_COL_ALBUM, album},
            {MP3_COL_YEAR, year},
            {MP3_COL_COMMENT, comment},
            {MP3_COL_SAMPLE_RATE, parts.sampleRate},
            {MP3_COL_CHANNELS, parts.channels},
            {MP3_COL_BITRATE, parts.bitrate},
            {MP3_COL_FILE, BuildMp3FileName(parts, order_)},
            {MP3_COL_FIRST, std::to_string(first)},
            {MP3_COL_LAST, std::to_string(last)},
            {MP3_COL_SAMPLE_RATE_INDEX, std::to_string(editor.ComboBox_SampleRate->currentIndex())},
            {MP3_COL_CHANNELS_INDEX, std::to_string(editor.ComboBox_Channels->currentIndex())},
            {MP3_COL_BITRATE_INDEX, std::to_string(editor.ComboBox_Bitrate->currentIndex())},
        };
        for (const auto& [c, text] : texts) row->setText(c, QString::fromStdString(text));
        row->setTextAlignment(MP3_COL_LENGTH, Qt::AlignCenter);
        row->setTextAlignment(MP3_COL_SIZE, Qt::AlignRight | Qt::AlignVCenter);
    }
    EndFilling();
}

// This and the next two overrides tell the base class where this list keeps a row's file name and
// sector range.
std::string TForm_MP3File::RowFileName(QTreeWidgetItem* row) const { return row->text(MP3_COL_FILE).toStdString(); }
int TForm_MP3File::RowFirst(QTreeWidgetItem* row) const { return ColumnNumber(row, MP3_COL_FIRST); }
int TForm_MP3File::RowLast(QTreeWidgetItem* row) const { return ColumnNumber(row, MP3_COL_LAST); }

// Encodes one row into the open handle, appends its tag and shows the final size. The outcome is
// left in ripResult_, which the encoder sets and the tag step can still turn into a failure.
void TForm_MP3File::RipRow(QTreeWidgetItem* row, int handle, const RipReadOptions& options) {
    auto text = [row](int column) { return row->text(column).toStdString(); };
    const std::array<uint8_t, kId3v1Bytes> tag = BuildId3v1Tag(
        {text(MP3_COL_TITLE), text(MP3_COL_ARTIST), text(MP3_COL_ALBUM), text(MP3_COL_YEAR), text(MP3_COL_COMMENT)});
    // Sample rate and bit rate are read from the number at the start of the item text, while the
    // mode depends on the stored position alone: position 1 gives mode 3.
    const uint32_t sampleRate = uint32_t(LeadingNumber(text(MP3_COL_SAMPLE_RATE)));
    const uint8_t mode = EncoderModeOfChannelsItem(ColumnNumber(row, MP3_COL_CHANNELS_INDEX));
    const uint16_t bitRate = uint16_t(LeadingNumber(text(MP3_COL_BITRATE)));
    EncodeTrackToMp3(CopySource.drive, handle, RowFirst(row), RowLast(row), sampleRate, mode, bitRate, ripResult_,
                     [this](int sector) { SetProgress(sector); }, options);
    // ID3v1 readers look for the tag in the last 128 bytes, so it must follow all audio data; the
    // seek makes sure of that wherever the encoder left the file position. A failed seek or
    // incomplete write marks the whole row as failed.
    if (ripResult_.load() != RIP_FAILED) {
        if (::lseek(handle, 0, SEEK_END) < 0 || !WriteFull(handle, tag.data(), tag.size())) ripResult_.store(RIP_FAILED);
    }
    // Loaded again because writing the tag may just have failed. The size shown includes the tag.
    if (ripResult_.load() != RIP_FAILED)
        row->setText(MP3_COL_SIZE, QString::fromStdString(MegabytesText(FileSizeOf(handle))));
}

// Previous and tag editing are blocked during a run, since RipRow reads its settings from the
// rows.
void TForm_MP3File::SetRunning(bool running) {
    BTN_Previous->setEnabled(!running);
    BTN_Edit->setEnabled(!running);
    Group_ID3Info->setEnabled(!running);
}

// Opens the tag panel for the current row; double-click, Return and the tag button all end here. A
// row can be current without being selected, so both are checked, and nothing opens during a
// batch.
void TForm_MP3File::ListView_TracksDblClick() {
    QTreeWidgetItem* row = ListView_Tracks->currentItem();
    if (!row || !row->isSelected() || BatchRunning()) return;
    Edit_Title->setText(row->text(MP3_COL_TITLE));
    Edit_Artist->setText(row->text(MP3_COL_ARTIST));
    Edit_Album->setText(row->text(MP3_COL_ALBUM));
    Edit_Year->setText(row->text(MP3_COL_YEAR));
    Edit_Comment->setText(row->text(MP3_COL_COMMENT));
    // The stored positions restore the choices directly, without searching for the item text.
    ComboBox_SampleRate->setCurrentIndex(ColumnNumber(row, MP3_COL_SAMPLE_RATE_INDEX));
    ComboBox_Channels->setCurrentIndex(ColumnNumber(row, MP3_COL_CHANNELS_INDEX));
    ComboBox_Bitrate->setCurrentIndex(ColumnNumber(row, MP3_COL_BITRATE_INDEX));
    // With the list disabled and the main buttons hidden, the current row stays the one being
    // edited, which BTN_ID3OkClick relies on.
    Panel_Main->hide();
    ListView_Tracks->setEnabled(false);
    Group_ID3Info->show();
    Edit_Title->setFocus();
}

// Writes the panel back to the current row and rebuilds its file name. Without a current row it
// just closes the panel.
void TForm_MP3File::BTN_ID3OkClick() {
    QTreeWidgetItem* row = ListView_Tracks->currentItem();
    if (row) {
        // The track number comes from the row, as the panel has no field for it.
        Mp3NameParts parts{ColumnNumber(row, MP3_COL_TRACK),
                           Edit_Title->text().toStdString(),
                           Edit_Artist->text().toStdString(),
                           Edit_Album->text().toStdString(),
                           Edit_Year->text().toStdString(),
                           Edit_Comment->text().toStdString(),
                           ComboBox_SampleRate->currentText().toStdString(),
                           ComboBox_Channels->currentText().toStdString(),
                           ComboBox_Bitrate->currentText().toStdString()};
        const std::string name = BuildMp3FileName(parts, order_);
        const std::pair<int, std::string> texts[] = {
            {MP3_COL_TITLE, parts.title},         {MP3_COL_ARTIST, parts.artist},
            {MP3_COL_ALBUM, parts.album},         {MP3_COL_YEAR, parts.year},
            {MP3_COL_COMMENT, parts.comment},     {MP3_COL_SAMPLE_RATE, parts.sampleRate},
            {MP3_COL_CHANNELS, parts.channels},   {MP3_COL_BITRATE, parts.bitrate},
            {MP3_COL_FILE, name}};
        // One differing text is enough to rewrite them all; if none differs, the row is left
        // untouched.
        bool changed = false;
        for (const auto& [c, text] : texts) changed = changed || row->text(c).toStdString() != text;
        if (changed) {
            for (const auto& [c, text] : texts) row->setText(c, QString::fromStdString(text));
            // The positions must change together with the texts: RipRow takes the mode from the
            // channels position, and the panel reopens from all three.
            row->setText(MP3_COL_SAMPLE_RATE_INDEX, QString::number(ComboBox_SampleRate->currentIndex()));
            row->setText(MP3_COL_CHANNELS_INDEX, QString::number(ComboBox_Channels->currentIndex()));
            row->setText(MP3_COL_BITRATE_INDEX, QString::number(ComboBox_Bitrate->currentIndex()));
        }
    }
    // OK and Cancel close the panel the same way; by now the row already holds the new values.
    BTN_ID3CancelClick();
}

// Undoes the switch made by ListView_TracksDblClick. Edits not stored in the row are dropped,
// because the next opening reloads every field from it.
void TForm_MP3File::BTN_ID3CancelClick() {
    Group_ID3Info->hide();
    Panel_Main->show();
    ListView_Tracks->setEnabled(true);
    ListView_Tracks->setFocus();
}

// QDialog's own reject would end with 0, which is not one of this window's result codes.
void TForm_MP3File::reject() {
    // Escape and close requests act as Cancel, and never during a run.
    if (FormCloseQuery()) done(MP3_RESULT_CANCEL);
}

// Return and Enter in the list are consumed here; passed on, they could reach the dialog and press
// its default button. Other events go to the base class.
bool TForm_MP3File::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ListView_Tracks && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            ListView_TracksDblClick();
            return true;
        }
    }
    return TBatchForm::eventFilter(watched, event);
}

}  // namespace trackshrink
