/*
 * Asks for the recording mode and the other write settings in a dialog that ends accepted to start
 * or rejected to cancel. The constructor moves existing controls out of the wizard into this form,
 * so the wizard's pointers still reach the same widgets while Qt now deletes them with the form;
 * the form must outlive their use. Every change of mode runs Radio_TAOClick, which ties the two
 * closing boxes to track at once. ForceTrackAtOnce lets a caller restrict the choice to that mode.
 */
#include "Trackclone_option.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "AppSeams.h"
#include "Lib_global.h"
#include "Stringtable.h"
#include "Vazovipress_wizard.h"

namespace trackclone {

namespace {
constexpr int kMsgQuestion = 4;
constexpr int kMsgNoCloseOption = 200;
QString Text(int id) { return QString::fromStdString(GetMessageText(id)); }
}  // namespace

TForm_Option::TForm_Option(TForm_CopyWizard& w) : QDialog(&w) {
    setObjectName(QStringLiteral("Form_Option"));
    auto* layout = new QVBoxLayout(this);
    // The wizard's pass radios, speed and temporary-file controls move here.
    w.Group_Pass->setParent(this);
    layout->addWidget(w.Group_Pass);

    Group_Mode = new QGroupBox(this);
    Group_Mode->setObjectName(QStringLiteral("Group_Mode"));
    auto* mode = new QVBoxLayout(Group_Mode);
    // The three mode radios share Group_Mode as parent, which makes Qt treat them as one exclusive
    // set: checking one clears the others.
    Radio_TAO = new QRadioButton(Group_Mode);
    Radio_TAO->setObjectName(QStringLiteral("Radio_TAO"));
    CheckBox_CloseSession = new QCheckBox(Group_Mode);
    CheckBox_CloseSession->setObjectName(QStringLiteral("CheckBox_CloseSession"));
    CheckBox_CloseDisc = new QCheckBox(Group_Mode);
    CheckBox_CloseDisc->setObjectName(QStringLiteral("CheckBox_CloseDisc"));
    Radio_SAO = new QRadioButton(Group_Mode);
    Radio_SAO->setObjectName(QStringLiteral("Radio_SAO"));
    Radio_DAO = new QRadioButton(Group_Mode);
    Radio_DAO->setObjectName(QStringLiteral("Radio_DAO"));
    mode->addWidget(Radio_TAO);
    // The indent places both closing boxes visibly under Radio_TAO, the only mode in which they
    // are enabled.
    for (QCheckBox* c : {CheckBox_CloseSession, CheckBox_CloseDisc}) {
        auto* row = new QHBoxLayout;
        row->addSpacing(20);
        row->addWidget(c);
        mode->addLayout(row);
    }
    mode->addWidget(Radio_SAO);
    mode->addWidget(Radio_DAO);
    layout->addWidget(Group_Mode);

    auto* speed = new QHBoxLayout;
    w.Label_WriteSpeed->setParent(this);
    w.Combo_WriteSpeed->setParent(this);
    w.Combo_WriteSpeedID->setParent(this);
    // Joins no layout: it moves along with Combo_WriteSpeed but is kept out of sight.
    w.Combo_WriteSpeedID->hide();
    speed->addWidget(w.Label_WriteSpeed);
    speed->addWidget(w.Combo_WriteSpeed);
    speed->addStretch(1);
    layout->addLayout(speed);

    w.CheckBox_TempFile->setParent(this);
    layout->addWidget(w.CheckBox_TempFile);
    auto* temp = new QHBoxLayout;
    w.Label_TempFile->setParent(this);
    w.BTN_Location->setParent(this);
    temp->addSpacing(20);
    temp->addWidget(w.Label_TempFile, 1);
    temp->addWidget(w.BTN_Location);
    layout->addLayout(temp);
    w.Label_FreeSpace->setParent(this);
    layout->addWidget(w.Label_FreeSpace);
    // What Trackclone does not offer stays with the form, hidden.
    for (QWidget* unused : {static_cast<QWidget*>(w.Label_Copies), static_cast<QWidget*>(w.Edit_Copies),
                            static_cast<QWidget*>(w.CheckBox_DAO), static_cast<QWidget*>(w.CheckBox_ErrorSkip)}) {
        unused->setParent(this);
        unused->hide();
    }

    auto* buttons = new QHBoxLayout;
    BTN_Start = new QPushButton(this);
    BTN_Start->setObjectName(QStringLiteral("BTN_Start"));
    BTN_Cancel = new QPushButton(this);
    BTN_Cancel->setObjectName(QStringLiteral("BTN_Cancel"));
    buttons->addStretch(1);
    buttons->addWidget(BTN_Start);
    buttons->addWidget(BTN_Cancel);
    layout->addLayout(buttons);

    connect(BTN_Start, &QPushButton::clicked, this, [this] { BTN_StartClick(); });
    connect(BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    // toggled, unlike clicked, also reports changes made by code, such as ForceTrackAtOnce. It
    // fires for the radio going off as well as the one coming on, so one change can run the
    // handler twice; that does no harm because the handler only derives state from Radio_TAO.
    for (QRadioButton* r : {Radio_TAO, Radio_SAO, Radio_DAO})
        connect(r, &QRadioButton::toggled, this, [this] { Radio_TAOClick(); });
    Radio_SAO->setChecked(true);
    FormCreate();
    Radio_TAOClick();
}

void TForm_Option::FormCreate() {
    setWindowTitle(Text(58));
    // QAbstractButton is the common base of radios, check boxes and push buttons, so one loop can
    // set all their captions.
    const std::pair<QAbstractButton*, int> captions[] = {
        {Radio_TAO, 442}, {Radio_SAO, 443}, {Radio_DAO, 444}, {CheckBox_CloseSession, 436},
        {CheckBox_CloseDisc, 428}, {BTN_Start, 55}, {BTN_Cancel, 9}};
    for (const auto& [button, id] : captions) button->setText(Text(id));
}

// Disabling a box leaves its tick alone, so a choice made under track at once is still there after
// switching to another mode and back.
void TForm_Option::Radio_TAOClick() {
    const bool tao = Radio_TAO->isChecked();
    CheckBox_CloseSession->setEnabled(tao);
    CheckBox_CloseDisc->setEnabled(tao);
}

void TForm_Option::BTN_StartClick() {
    // Track at once without closing leaves a disc that players cannot read:
    // the user is told so first, and No keeps the form.
    if (Radio_TAO->isChecked() && !CheckBox_CloseSession->isChecked() && !CheckBox_CloseDisc->isChecked() &&
        MessageBoxToFront(GetMessageText(kMsgNoCloseOption), GetMessageText(kMsgQuestion),
                          MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    accept();
}

// Checking Radio_TAO clears the other two before they are disabled, so no disabled mode stays
// selected. Passing false enables them again but leaves track at once chosen. The closing call
// covers the case where Radio_TAO was already checked and no toggled signal came.
void TForm_Option::ForceTrackAtOnce(bool forced) {
    if (forced) Radio_TAO->setChecked(true);
    Radio_SAO->setEnabled(!forced);
    Radio_DAO->setEnabled(!forced);
    Radio_TAOClick();
}

}  // namespace trackclone
