/*
 * Shows a modal dialog for the settings of a recording run and turns its controls into an
 * OptionChoices value. The rules that need no window are free functions, which the dialog's
 * handlers call with the current state of the controls. The controls themselves hold the state:
 * the chosen folder lives in a label, and the numeric write speeds live in a hidden list that runs
 * parallel to the visible one. Speeds are read for the current writer through FillWriteSpeeds and
 * sent to a drive when the user picks one or ApplyWriteSpeed is called.
 */
#include "Tunedisk_option.h"

#include <sys/statvfs.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "AppSeams.h"
#include "Lib_devicescan.h"
#include "Lib_discpresence.h"
#include "Lib_font.h"
#include "Lib_global.h"
#include "Paths.h"
#include "Stringtable.h"

namespace {

QString Text(int id) { return QString::fromStdString(GetMessageText(id)); }

// The system's temporary path is taken only up to this length.
constexpr size_t kTempPathLimit = 256;
constexpr int kMaxCopies = 999;

// The current writer of the device table; false without one.
bool CurrentRecorder(int& adapter, int& target, int& lun) {
    if (CurrentWriter.index.load() < 0) return false;
    adapter = CurrentWriter.adapter.load();
    target = CurrentWriter.target.load();
    lun = CurrentWriter.lun.load();
    return true;
}

// Qt stacks override cursors. Pairing one push with one pop at the end of the scope restores the
// earlier cursor on whichever path the function leaves.
class Hourglass {
public:
    Hourglass() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~Hourglass() { QApplication::restoreOverrideCursor(); }
};

// Qt makes radio buttons with the same parent exclude each other, so `parent` decides the group:
// the pass and the mode can be chosen independently.
QRadioButton* NewRadio(QWidget* parent, const char* name) {
    auto* radio = new QRadioButton(parent);
    radio->setObjectName(QString::fromLatin1(name));
    return radio;
}

}  // namespace

bool CopiesEnabledFor(PassChoice pass) { return pass == PassChoice::Record; }

bool CloseBoxesEnabledFor(ModeChoice mode) { return mode == ModeChoice::TrackAtOnce; }

bool StartNeedsCloseQuestion(ModeChoice mode, bool closeSession, bool closeDisc) {
    return mode == ModeChoice::TrackAtOnce && !closeSession && !closeDisc;
}

bool CopiesCharacterAccepted(char32_t character) {
    if (character >= U'0' && character <= U'9') return true;
    // Control characters (Backspace, Tab, Enter, Escape) are editing keys.
    return character < 0x20 || character == 0x7F;
}

// Test gives testFlag 1 and testThenRecord 0, TestRecord gives 1 and 1, and Record gives 0 and 0.
// For example, Record with DiscAtOnce and 3 copies yields copies 3, writeType 2 and multiSession
// 0; with Test the same 3 becomes 1. The two close choices are copied as they are, whatever the
// mode.
OptionChoices ChoicesOf(PassChoice pass, ModeChoice mode, int copies, bool closeSession, bool closeDisc) {
    OptionChoices c;
    c.copies = CopiesEnabledFor(pass) ? copies : 1;
    c.testFlag = pass == PassChoice::Record ? 0 : 1;
    c.testThenRecord = pass == PassChoice::TestRecord ? 1 : 0;
    c.writeType = mode == ModeChoice::TrackAtOnce ? 1 : 2;
    c.multiSession = mode == ModeChoice::DiscAtOnce ? 0 : 1;
    c.closeSession = closeSession;
    c.closeDisc = closeDisc;
    return c;
}

TForm_Option::TForm_Option(QWidget* parent) : QDialog(parent), browser_(BrowseForFolder) {
    setObjectName(QStringLiteral("Form_Option"));
    // CustomizeWindowHint drops the default title-bar controls and WindowTitleHint brings back the
    // title alone.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);

    groupPass_ = new QGroupBox(this);
    Radio_Test = NewRadio(groupPass_, "Radio_Test");
    Radio_TestRecord = NewRadio(groupPass_, "Radio_TestRecord");
    Radio_Record = NewRadio(groupPass_, "Radio_Record");
    auto* passLayout = new QVBoxLayout(groupPass_);
    for (QWidget* w : {Radio_Test, Radio_TestRecord, Radio_Record}) passLayout->addWidget(w);

    groupMode_ = new QGroupBox(this);
    Radio_TAO = NewRadio(groupMode_, "Radio_TAO");
    CheckBox_CloseSession = new QCheckBox(groupMode_);
    CheckBox_CloseSession->setObjectName(QStringLiteral("CheckBox_CloseSession"));
    CheckBox_CloseDisc = new QCheckBox(groupMode_);
    CheckBox_CloseDisc->setObjectName(QStringLiteral("CheckBox_CloseDisc"));
    Radio_SAO = NewRadio(groupMode_, "Radio_SAO");
    Radio_DAO = NewRadio(groupMode_, "Radio_DAO");
    auto* modeLayout = new QVBoxLayout(groupMode_);
    modeLayout->addWidget(Radio_TAO);
    for (QWidget* box : {static_cast<QWidget*>(CheckBox_CloseSession), static_cast<QWidget*>(CheckBox_CloseDisc)}) {
        auto* row = new QHBoxLayout;
        row->addSpacing(20);
        row->addWidget(box);
        modeLayout->addLayout(row);
    }
    modeLayout->addWidget(Radio_SAO);
    modeLayout->addWidget(Radio_DAO);

    Label_WriteSpeed = new QLabel(this);
    Label_WriteSpeed->setObjectName(QStringLiteral("Label_WriteSpeed"));
    Combo_WriteSpeed = new QComboBox(this);
    Combo_WriteSpeed->setObjectName(QStringLiteral("Combo_WriteSpeed"));
    // This hidden list holds the number to send for each row of Combo_WriteSpeed. Both lists must
    // keep the same rows in the same order, because one index selects in both.
    Combo_WriteSpeedID = new QComboBox(this);
    Combo_WriteSpeedID->setObjectName(QStringLiteral("Combo_WriteSpeedID"));
    Combo_WriteSpeedID->hide();

    Label_TempFile = new QLabel(this);
    Label_TempFile->setObjectName(QStringLiteral("Label_TempFile"));
    Label_TempFile->setTextFormat(Qt::PlainText);
    Label_FreeSpace = new QLabel(this);
    Label_FreeSpace->setObjectName(QStringLiteral("Label_FreeSpace"));
    BTN_Location = new QPushButton(this);
    BTN_Location->setObjectName(QStringLiteral("BTN_Location"));

    Label_Copies = new QLabel(this);
    Label_Copies->setObjectName(QStringLiteral("Label_Copies"));
    Edit_Copies = new QSpinBox(this);
    Edit_Copies->setObjectName(QStringLiteral("Edit_Copies"));
    Edit_Copies->setRange(1, kMaxCopies);
    Edit_Copies->setValue(1);
    Edit_Copies->installEventFilter(this);

    BTN_Start = new QPushButton(this);
    BTN_Start->setObjectName(QStringLiteral("BTN_Start"));
    BTN_Start->setDefault(true);
    BTN_Cancel = new QPushButton(this);
    BTN_Cancel->setObjectName(QStringLiteral("BTN_Cancel"));

    auto* speedRow = new QHBoxLayout;
    speedRow->addWidget(Label_WriteSpeed);
    speedRow->addWidget(Combo_WriteSpeed, 1);
    auto* tempRow = new QHBoxLayout;
    tempRow->addWidget(Label_TempFile, 1);
    tempRow->addWidget(BTN_Location);
    auto* copiesRow = new QHBoxLayout;
    copiesRow->addWidget(Label_Copies);
    copiesRow->addWidget(Edit_Copies);
    copiesRow->addStretch(1);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    buttonRow->addWidget(BTN_Start);
    buttonRow->addWidget(BTN_Cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(groupPass_);
    layout->addWidget(groupMode_);
    layout->addLayout(speedRow);
    layout->addLayout(tempRow);
    layout->addWidget(Label_FreeSpace);
    layout->addLayout(copiesRow);
    layout->addLayout(buttonRow);

    // A handler runs when its button becomes checked, as a click does.
    for (QRadioButton* r : {Radio_Test, Radio_TestRecord})
        connect(r, &QRadioButton::toggled, this, [this](bool on) {
            if (on) Radio_TestClick();
        });
    connect(Radio_Record, &QRadioButton::toggled, this, [this](bool on) {
        if (on) Radio_RecordClick();
    });
    for (QRadioButton* r : {Radio_TAO, Radio_SAO, Radio_DAO})
        connect(r, &QRadioButton::toggled, this, [this](bool on) {
            if (on) Radio_TAOClick();
        });
    connect(CheckBox_CloseSession, &QCheckBox::toggled, this, [this] { CheckBox_CloseSessionClick(); });
    connect(CheckBox_CloseDisc, &QCheckBox::toggled, this, [this] { CheckBox_CloseDiscClick(); });
    connect(BTN_Location, &QPushButton::clicked, this, [this] { BTN_LocationClick(); });
    connect(BTN_Start, &QPushButton::clicked, this, [this] { BTN_StartClick(); });
    connect(BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    // `activated` reports a choice made by the user, so filling the list and setting its index in
    // ShowSpeeds does not send a speed to the drive.
    connect(Combo_WriteSpeed, QOverload<int>::of(&QComboBox::activated), this,
            [this](int index) { Combo_WriteSpeedChange(index); });

    // Runs after the connections are made, so the default checks set there go through the same
    // handlers as a click and bring the dependent controls into line.
    FormCreate();
}

TForm_Option::~TForm_Option() = default;

void TForm_Option::FormCreate() {
    QFont f = font();
    const std::string family = GetUiFontName();
    if (!family.empty()) f.setFamily(QString::fromStdString(family));
    setFont(f);
    setWindowTitle(Text(58));
    Radio_Test->setText(Text(421));
    Radio_TestRecord->setText(Text(422));
    Radio_Record->setText(Text(423));
    CheckBox_CloseSession->setText(Text(436));
    CheckBox_CloseDisc->setText(Text(428));
    Radio_TAO->setText(Text(442));
    Radio_SAO->setText(Text(443));
    Radio_DAO->setText(Text(444));
    Label_WriteSpeed->setText(Text(424));
    BTN_Location->setText(Text(427));
    Label_Copies->setText(Text(425));
    BTN_Start->setText(Text(55));
    BTN_Cancel->setText(Text(9));

    CheckBox_CloseSession->setChecked(true);
    CheckBox_CloseDisc->setChecked(false);
    Radio_TAO->setChecked(true);
    Radio_TestRecord->setChecked(true);
    Edit_Copies->setValue(1);
    Label_Copies->setEnabled(false);
    Edit_Copies->setEnabled(false);

    const std::string temp = TempFolder();
    // A path of 256 bytes is still taken; a longer one leaves the label empty, and the free space
    // below it then stays blank too.
    if (!temp.empty() && temp.size() <= kTempPathLimit) Label_TempFile->setText(QString::fromStdString(temp));
    ShowTempFreeSpace();
}

void TForm_Option::ShowTempFreeSpace() {
    const std::string folder = Label_TempFile->text().toStdString();
    struct statvfs fs {};
    if (folder.empty() || ::statvfs(folder.c_str(), &fs) != 0) {
        // A folder that cannot be asked shows no number rather than a wrong one.
        Label_FreeSpace->clear();
        return;
    }
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of
    // 4096 bytes give 4096000. Widening both factors first makes the multiplication 64-bit.
    std::string bytes = std::to_string(uint64_t(fs.f_bavail) * uint64_t(fs.f_frsize));
    GroupThousands(bytes);
    Label_FreeSpace->setText(QString::fromStdString(bytes + GetMessageText(187)));
}

void TForm_Option::BTN_LocationClick() {
    Hourglass busy;
    std::string folder;
    if (browser_ && browser_(this, GetMessageText(2001), folder) == 1) {
        // The empty test comes first because back() on an empty string is undefined. "/data/tmp"
        // becomes "/data/tmp/", and an empty result becomes "/".
        if (folder.empty() || folder.back() != '/') folder += '/';
        Label_TempFile->setText(QString::fromStdString(folder));
        ShowTempFreeSpace();
    }
}

void TForm_Option::Radio_TestClick() {
    Label_Copies->setEnabled(false);
    Edit_Copies->setEnabled(false);
}

void TForm_Option::Radio_RecordClick() {
    Label_Copies->setEnabled(true);
    Edit_Copies->setEnabled(true);
}

void TForm_Option::Radio_TAOClick() {
    // Disabling a box leaves its tick alone, so going to another mode and back to track-at-once
    // shows the earlier close choice again.
    const bool enabled = CloseBoxesEnabledFor(Mode());
    CheckBox_CloseSession->setEnabled(enabled);
    CheckBox_CloseDisc->setEnabled(enabled);
}

void TForm_Option::CheckBox_CloseSessionClick() {
    // Unticking the other box runs its handler in turn, which finds that box clear and stops, so
    // the two do not call each other endlessly. At most one box stays ticked, and both may be
    // clear.
    if (CheckBox_CloseSession->isChecked()) CheckBox_CloseDisc->setChecked(false);
}

void TForm_Option::CheckBox_CloseDiscClick() {
    if (CheckBox_CloseDisc->isChecked()) CheckBox_CloseSession->setChecked(false);
}

void TForm_Option::BTN_StartClick() {
    // The question comes up only in track-at-once mode with both boxes clear. No is the default
    // button, and an answer other than Yes returns without accepting.
    if (StartNeedsCloseQuestion(Mode(), CheckBox_CloseSession->isChecked(), CheckBox_CloseDisc->isChecked()) &&
        MessageBoxToFront(GetMessageText(250), GetMessageText(3), MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) !=
            IDYES)
        return;  // the dialog stays open
    accept();
}

void TForm_Option::Combo_WriteSpeedChange(int index) {
    Hourglass busy;
    // Selecting the same row in the hidden list makes its currentText the number that belongs to
    // the chosen text. Without a current writer the selection stays and nothing is sent.
    Combo_WriteSpeedID->setCurrentIndex(index);
    int adapter = 0, target = 0, lun = 0;
    if (CurrentRecorder(adapter, target, lun))
        SendWriteSpeed(adapter, target, lun, Combo_WriteSpeedID->currentText().toInt());
}

void TForm_Option::ApplyWriteSpeed(int adapter, int target, int lun) {
    // With no row selected the text is empty and toInt would give 0, so this return keeps a speed
    // of 0 from being sent.
    if (Combo_WriteSpeedID->currentIndex() < 0) return;
    SendWriteSpeed(adapter, target, lun, Combo_WriteSpeedID->currentText().toInt());
}

void TForm_Option::FillWriteSpeeds() {
    WriteSpeedList list;
    int adapter = 0, target = 0, lun = 0;
    // Without a current writer `list` stays as constructed, and ShowSpeeds still replaces the
    // previous drive's entries with it.
    if (CurrentRecorder(adapter, target, lun)) FillWriteSpeedList(adapter, target, lun, list);
    ShowSpeeds(list);
}

void TForm_Option::ShowSpeeds(const WriteSpeedList& list) {
    Combo_WriteSpeed->clear();
    Combo_WriteSpeedID->clear();
    // `speeds` must have at least as many entries as `texts`, since both are read at the same
    // position.
    for (size_t i = 0; i < list.texts.size(); ++i) {
        Combo_WriteSpeed->addItem(QString::fromStdString(list.texts[i]));
        Combo_WriteSpeedID->addItem(QString::number(list.speeds[i]));
    }
    // Qt makes the first row added to an empty list current, so the selection is set after the
    // loop, and in both lists alike.
    Combo_WriteSpeed->setCurrentIndex(list.selected);
    Combo_WriteSpeedID->setCurrentIndex(list.selected);
}

PassChoice TForm_Option::Pass() const {
    if (Radio_Test->isChecked()) return PassChoice::Test;
    if (Radio_Record->isChecked()) return PassChoice::Record;
    return PassChoice::TestRecord;
}

ModeChoice TForm_Option::Mode() const {
    if (Radio_SAO->isChecked()) return ModeChoice::SessionAtOnce;
    if (Radio_DAO->isChecked()) return ModeChoice::DiscAtOnce;
    return ModeChoice::TrackAtOnce;
}

// A disabled copies box keeps its number, so it is passed on unchanged and ChoicesOf reduces it to
// 1 for the passes without copies.
OptionChoices TForm_Option::Choices() const {
    return ChoicesOf(Pass(), Mode(), Edit_Copies->value(), CheckBox_CloseSession->isChecked(),
                     CheckBox_CloseDisc->isChecked());
}

// The label is the only place where the folder is kept. The result is empty when the system's path
// was empty or too long and no folder has been chosen since.
std::string TForm_Option::TempFolderText() const { return Label_TempFile->text().toStdString(); }

QRadioButton* TForm_Option::RadioOf(ScanControl control) const {
    switch (control) {
    case ScanControl::Radio_Test: return Radio_Test;
    case ScanControl::Radio_TestRecord: return Radio_TestRecord;
    case ScanControl::Radio_Record: return Radio_Record;
    case ScanControl::Radio_TAO: return Radio_TAO;
    case ScanControl::Radio_SAO: return Radio_SAO;
    case ScanControl::Radio_DAO: return Radio_DAO;
    default: return nullptr;
    }
}

QRadioButton* TForm_Option::RadioOf(PresenceControl control) const {
    switch (control) {
    case PresenceControl::Radio_SAO: return Radio_SAO;
    case PresenceControl::Radio_DAO: return Radio_DAO;
    default: return nullptr;
    }
}

void TForm_Option::SetFolderBrowser(std::function<int(QWidget*, const std::string&, std::string&)> browser) {
    // An empty function is accepted: BTN_LocationClick tests for it and then leaves the folder
    // unchanged.
    browser_ = std::move(browser);
}

bool TForm_Option::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Edit_Copies && event->type() == QEvent::KeyPress) {
        const QString text = static_cast<QKeyEvent*>(event)->text();
        // Keys without text, such as the arrows, skip the loop and pass. "7" passes and "a" is
        // dropped; one refused character discards the whole key press.
        for (char32_t c : text.toUcs4())
            if (!CopiesCharacterAccepted(c)) return true;  // discarded
    }
    return QDialog::eventFilter(watched, event);
}
