/*
 * Builds the dialog that collects the tag texts, encoder choices and file-name order of an MP3
 * batch, and moves them between the widgets and the stored settings. The constructor creates and
 * captions the widgets once; each opening then reloads the stored values, so edits left by a
 * cancelled run are dropped. The order lives in the list rows: a hidden column holds the component
 * id, the check mark the enabled flag, and the row's position its place in the name. Moves and
 * check changes end in a rebuilt preview. While the code itself alters rows, filling_ mutes the
 * list's change handler.
 */
#include "Trackshrink_id3editor.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "Lib_font.h"
#include "Lib_id3v1.h"
#include "Paths.h"
#include "Stringtable.h"

namespace trackshrink {

namespace {
enum : int {
    kMsgCancel = 9,
    kMsgNext = 54,
    kMsgFileName = 220,
    kMsgSampleRate = 437,
    kMsgChannels = 439,
    kMsgStereo = 441,
    kMsgBitrate = 447,
    kMsgArtist = 4142,
    kMsgAlbum = 4143,
    kMsgYear = 4144,
    kMsgComment = 4145,
    kMsgTagInfo = 4146,
};
// An entry's place here is its combo index: 128 is the eighth rate, so it sits at index 7.
constexpr int kBitrates[] = {32, 40, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
// The hidden column carries the id as decimal text, which FileNameOrder parses back.
constexpr int kIdColumn = 1;
QString Text(int id) { return QString::fromStdString(GetMessageText(id)); }
}  // namespace

// The lists are cleared first, so a repeated call does not double the items. The three results are
// item positions, not rates: 0, 0 and 7 with the present lists.
void FillEncoderLists(QComboBox* sampleRate, QComboBox* channels, QComboBox* bitrate, int* defaultSampleRate,
                      int* defaultChannels, int* defaultBitrate) {
    sampleRate->clear();
    sampleRate->addItem("44100 Hz");
    *defaultSampleRate = 0;
    channels->clear();
    channels->addItem(Text(kMsgStereo));
    *defaultChannels = 0;
    bitrate->clear();
    for (int rate : kBitrates) {
        // count() is read before the item is added, so it is the index the item is about to get:
        // seven rates are in the list when 128 comes up.
        if (rate == 128) *defaultBitrate = bitrate->count();
        // The number must stay in front, because SaveId3EditorSettings reads the rate back from
        // this text.
        bitrate->addItem(QString("%1 kBit/s").arg(rate));
    }
}

// Stored values are not read here but at each opening, through showEvent. The signals are
// connected last, when every widget their handlers use exists.
TForm_ID3Editor::TForm_ID3Editor(QWidget* parent) : QDialog(parent) {
    setObjectName("Form_ID3Editor");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::MSWindowsFixedSizeDialogHint);
    setModal(true);
    Group_ID3Info = new QGroupBox(this);
    Group_ID3Info->setObjectName("Group_ID3Info");
    auto* form = new QFormLayout;
    // The members come in by reference because the helper creates the widgets and stores the
    // pointers back through them.
    auto field = [&](QLabel*& label, QLineEdit*& edit, const char* labelName, const char* editName, int width) {
        label = new QLabel(Group_ID3Info);
        label->setObjectName(labelName);
        edit = new QLineEdit(Group_ID3Info);
        edit->setObjectName(editName);
        edit->setMaxLength(width);
        form->addRow(label, edit);
    };
    // The length limits are the ID3v1 field widths: 30 for the texts and 4 for the year.
    field(Label_Artist, Edit_Artist, "Label_Artist", "Edit_Artist", 30);
    field(Label_Album, Edit_Album, "Label_Album", "Edit_Album", 30);
    field(Label_Year, Edit_Year, "Label_Year", "Edit_Year", 4);
    field(Label_Comment, Edit_Comment, "Label_Comment", "Edit_Comment", 30);
    auto* setup = new QHBoxLayout;
    // The loop runs over the addresses of the members, so each new combo box lands in its own
    // member; the order of the pairs is the order from left to right.
    for (auto [combo, name] : {std::pair{&ComboBox_SampleRate, "ComboBox_SampleRate"},
                               std::pair{&ComboBox_Channels, "ComboBox_Channels"},
                               std::pair{&ComboBox_Bitrate, "ComboBox_Bitrate"}}) {
        *combo = new QComboBox(Group_ID3Info);
        (*combo)->setObjectName(name);
        setup->addWidget(*combo);
    }
    // form and setup were made without a parent; addLayout hands them to this layout, which
    // belongs to the group box and frees them with it.
    auto* info = new QVBoxLayout(Group_ID3Info);
    info->addLayout(form);
    info->addLayout(setup);

    Label_Sample = new QLabel(this);
    Label_Sample->setObjectName("Label_Sample");
    // Without a fixed format QLabel guesses, and a caption that looks like markup would be
    // rendered as such.
    Label_Sample->setTextFormat(Qt::PlainText);
    Label_Sample->setAutoFillBackground(true);
    Label_Sample->setStyleSheet("QLabel { color: white; background: navy; font-weight: bold; padding: 3px; }");
    ListView_FileNameOption = new QTreeWidget(this);
    ListView_FileNameOption->setObjectName("ListView_FileNameOption");
    ListView_FileNameOption->setColumnCount(2);
    ListView_FileNameOption->setColumnHidden(kIdColumn, true);
    ListView_FileNameOption->setRootIsDecorated(false);
    // This stops a caption from being edited in place; the check boxes still react, as they do not
    // depend on edit triggers.
    ListView_FileNameOption->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView_FileNameOption->header()->setStretchLastSection(true);
    ListView_FileNameOption->setMinimumHeight(200);
    BTN_Move = new QWidget(this);
    BTN_Move->setObjectName("BTN_Move");
    BTN_MoveUp = new QToolButton(BTN_Move);
    BTN_MoveUp->setObjectName("BTN_MoveUp");
    BTN_MoveUp->setArrowType(Qt::UpArrow);
    BTN_MoveDown = new QToolButton(BTN_Move);
    BTN_MoveDown->setObjectName("BTN_MoveDown");
    BTN_MoveDown->setArrowType(Qt::DownArrow);
    auto* spin = new QVBoxLayout(BTN_Move);
    spin->setContentsMargins(0, 0, 0, 0);
    spin->addWidget(BTN_MoveUp);
    spin->addWidget(BTN_MoveDown);
    spin->addStretch();
    BTN_Next = new QPushButton(this);
    BTN_Next->setObjectName("BTN_Next");
    // Return pressed in a text field acts as Next and so stores the settings.
    BTN_Next->setDefault(true);
    BTN_Cancel = new QPushButton(this);
    BTN_Cancel->setObjectName("BTN_Cancel");

    auto* names = new QHBoxLayout;
    names->addWidget(ListView_FileNameOption, 1);
    names->addWidget(BTN_Move);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BTN_Next);
    buttons->addWidget(BTN_Cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Group_ID3Info);
    layout->addWidget(Label_Sample);
    layout->addLayout(names, 1);
    layout->addLayout(buttons);

    // FormCreate.
    QFont f = font();
    const std::string family = GetUiFontName();
    // An empty family name leaves the inherited font in place.
    if (!family.empty()) f.setFamily(QString::fromStdString(family));
    setFont(f);
    setWindowTitle(Text(kMsgTagInfo));
    Group_ID3Info->setTitle(Text(kMsgTagInfo));
    Label_Artist->setText(Text(kMsgArtist));
    Label_Album->setText(Text(kMsgAlbum));
    Label_Year->setText(Text(kMsgYear));
    Label_Comment->setText(Text(kMsgComment));
    ListView_FileNameOption->setHeaderLabels({Text(kMsgFileName), ""});
    ComboBox_SampleRate->setToolTip(Text(kMsgSampleRate));
    ComboBox_Channels->setToolTip(Text(kMsgChannels));
    ComboBox_Bitrate->setToolTip(Text(kMsgBitrate));
    BTN_Next->setText(Text(kMsgNext));
    BTN_Cancel->setText(Text(kMsgCancel));
    FillEncoderLists(ComboBox_SampleRate, ComboBox_Channels, ComboBox_Bitrate, &defaultSampleRate_,
                     &defaultChannels_, &defaultBitrate_);

    connect(BTN_Next, &QPushButton::clicked, this, [this] { BTN_NextClick(); });
    connect(BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(BTN_MoveUp, &QToolButton::clicked, this, [this] { BTN_MoveUpClick(); });
    connect(BTN_MoveDown, &QToolButton::clicked, this, [this] { BTN_MoveDownClick(); });
    // itemChanged is sent for changes made by code as well as by the user, so the handler has to
    // test filling_.
    connect(ListView_FileNameOption, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) { ItemChanged(item); });
    resize(420, 520);
}

void TForm_ID3Editor::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A restore after a minimise is the window system's show: the form's own
    // start-up runs only when it is opened.
    if (!event->spontaneous()) FormShow();
}

void TForm_ID3Editor::FormShow() {
    ShowId3Defaults();
    ShowMp3FileNameOrder();
}

// The stored tag is one block with a fixed layout, and each text is cut out of it by its offset
// and width.
void TForm_ID3Editor::ShowId3Defaults() {
    Id3Defaults defaults;
    LoadId3Defaults(ExecutableFileName(), defaults);
    Edit_Artist->setText(QString::fromStdString(FieldText(&defaults.tag[kId3Artist.offset], kId3Artist.width)));
    Edit_Album->setText(QString::fromStdString(FieldText(&defaults.tag[kId3Album.offset], kId3Album.width)));
    Edit_Year->setText(QString::fromStdString(FieldText(&defaults.tag[kId3Year.offset], kId3Year.width)));
    Edit_Comment->setText(QString::fromStdString(FieldText(&defaults.tag[kId3Comment.offset], kId3Comment.width)));
    // Settings are kept as values, not item positions, so a list can gain items without shifting a
    // stored choice. The default position goes along with each value.
    SelectComboItemByValue(ComboBox_SampleRate, int(defaults.sampleRate), defaultSampleRate_);
    SelectComboItemByValue(ComboBox_Channels, int(defaults.mode), defaultChannels_);
    SelectComboItemByValue(ComboBox_Bitrate, int(defaults.bitRate), defaultBitrate_);
}

void TForm_ID3Editor::ShowMp3FileNameOrder() {
    Mp3FileNameOrder order{};
    // A result of 0 replaces the whole buffer, so the list shows either the stored order or the
    // default, never a mix.
    if (LoadMp3FileNameOrder(ExecutableFileName(), order.data(), kMp3FileNameOrderBytes) == 0)
        order = DefaultMp3FileNameOrder();
    // The rows are already in the list while they are filled, so each setText would reach
    // ItemChanged. The first row, captioned but not yet checked, would then pass for the last
    // checked one and be ticked even when stored as disabled.
    filling_ = true;
    ListView_FileNameOption->clear();
    for (const NameComponent& c : Mp3FileNameOrderEntries(order)) {
        auto* row = new QTreeWidgetItem(ListView_FileNameOption);
        row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        row->setText(0, QString::fromStdString(NameComponentCaption(c.id)));
        row->setText(kIdColumn, QString::number(c.id));
        row->setCheckState(0, c.enabled ? Qt::Checked : Qt::Unchecked);
    }
    filling_ = false;
    // A current row gives the move buttons something to work on from the start; an empty list has
    // none, which their handlers allow for.
    if (ListView_FileNameOption->topLevelItemCount() > 0)
        ListView_FileNameOption->setCurrentItem(ListView_FileNameOption->topLevelItem(0));
    // The preview has to be asked for, as the change handler was muted during the fill.
    ListView_FileNameOptionChange();
}

// The id comes from the hidden column, so the language of the captions does not matter. Disabled
// rows are included to keep their places: album checked above year unchecked gives {4, true}, {5,
// false}.
std::vector<NameComponent> TForm_ID3Editor::FileNameOrder() const {
    std::vector<NameComponent> order;
    for (int r = 0; r < ListView_FileNameOption->topLevelItemCount(); ++r) {
        const QTreeWidgetItem* row = ListView_FileNameOption->topLevelItem(r);
        order.push_back({LeadingNumber(row->text(kIdColumn).toStdString()), row->checkState(0) == Qt::Checked});
    }
    return order;
}

// Checked rows captioned Album, Track and Title give "[Album]_[Track]_[Title].mp3". The separator
// depends on the text so far, so skipped rows leave no stray "_".
void TForm_ID3Editor::ListView_FileNameOptionChange() {
    QString text;
    for (int r = 0; r < ListView_FileNameOption->topLevelItemCount(); ++r) {
        const QTreeWidgetItem* row = ListView_FileNameOption->topLevelItem(r);
        if (row->checkState(0) != Qt::Checked || row->text(0).isEmpty()) continue;
        if (!text.isEmpty()) text += "_";
        text += "[" + row->text(0) + "]";
    }
    Label_Sample->setText(text + ".mp3");
}

void TForm_ID3Editor::ItemChanged(QTreeWidgetItem* item) {
    // Changes made by the code stop here, including the re-check below, which would otherwise call
    // this handler from within itself.
    if (filling_) return;
    // The last checked row cannot be unchecked.
    if (item->checkState(0) != Qt::Checked && !item->text(0).isEmpty()) {
        bool another = false;
        for (int r = 0; r < ListView_FileNameOption->topLevelItemCount(); ++r) {
            const QTreeWidgetItem* row = ListView_FileNameOption->topLevelItem(r);
            if (row != item && row->checkState(0) == Qt::Checked) another = true;
        }
        if (!another) {
            filling_ = true;
            item->setCheckState(0, Qt::Checked);
            filling_ = false;
        }
    }
    ListView_FileNameOptionChange();
}

// takeTopLevelItem detaches the row without deleting it, so the same item is put back. `to` counts
// places after the removal: with A B C, moving 2 to 1 leaves A B and then gives A C B.
void TForm_ID3Editor::MovePlaylistItem(int from, int to) {
    filling_ = true;
    QTreeWidgetItem* row = ListView_FileNameOption->takeTopLevelItem(from);
    ListView_FileNameOption->insertTopLevelItem(to, row);
    filling_ = false;
}

void TForm_ID3Editor::BTN_MoveUpClick() {
    QTreeWidgetItem* row = ListView_FileNameOption->currentItem();
    const int index = row ? ListView_FileNameOption->indexOfTopLevelItem(row) : -1;
    // This covers both no current row (-1) and the top row (0).
    if (index <= 0) return;
    MovePlaylistItem(index, index - 1);
    QTreeWidgetItem* moved = ListView_FileNameOption->topLevelItem(index - 1);
    ListView_FileNameOption->scrollToItem(moved);
    // Taking a row out can make another one current; choosing it again lets repeated clicks keep
    // moving the same row.
    ListView_FileNameOption->setCurrentItem(moved);
    ListView_FileNameOptionChange();
}

void TForm_ID3Editor::BTN_MoveDownClick() {
    QTreeWidgetItem* row = ListView_FileNameOption->currentItem();
    const int index = row ? ListView_FileNameOption->indexOfTopLevelItem(row) : -1;
    if (index < 0 || index >= ListView_FileNameOption->topLevelItemCount() - 1) return;
    // The row below is lifted over the chosen one, which itself stays in the list: for index 1,
    // row 2 goes to place 1 and the chosen row ends up at 2.
    MovePlaylistItem(index + 1, index);
    QTreeWidgetItem* moved = ListView_FileNameOption->topLevelItem(index + 1);
    ListView_FileNameOption->scrollToItem(moved);
    ListView_FileNameOption->setCurrentItem(moved);
    ListView_FileNameOptionChange();
}

void TForm_ID3Editor::SaveId3EditorSettings() {
    Id3Defaults defaults;
    // The first text stays blank because the editor has no title field.
    defaults.tag = BuildId3v1Tag({"", Edit_Artist->text().toStdString(), Edit_Album->text().toStdString(),
                                  Edit_Year->text().toStdString(), Edit_Comment->text().toStdString()});
    std::fill(defaults.tag.begin(), defaults.tag.begin() + 3, 0);  // no "TAG" in the stored fields
    // The numbers are taken from the item texts: "44100 Hz" gives 44100 and "128 kBit/s" gives
    // 128.
    defaults.sampleRate = uint32_t(LeadingNumber(ComboBox_SampleRate->currentText().toStdString()));
    defaults.mode = uint32_t(LeadingNumber(ComboBox_Channels->currentText().toStdString()));
    defaults.bitRate = uint32_t(LeadingNumber(ComboBox_Bitrate->currentText().toStdString()));
    SaveId3Defaults(ExecutableFileName(), defaults);
    // Each row packs into two bytes, so the nine default components fill 18 of the 32; the zero id
    // after them ends the list on loading.
    const Mp3FileNameOrder order = PackMp3FileNameOrder(FileNameOrder());
    SaveMp3FileNameOrder(ExecutableFileName(), order.data(), kMp3FileNameOrderBytes);
}

void TForm_ID3Editor::BTN_NextClick() {
    // Saving comes before accept(), so the settings are stored by the time the caller's exec()
    // returns.
    SaveId3EditorSettings();
    accept();
}

}  // namespace trackshrink
