/*
 * Adapts the shared options form by hiding the copy count, preselecting a test recording and
 * putting its own check in front of accepting the dialog.
 */
#include "Soundpress_option.h"

#include <QCheckBox>
#include <QRadioButton>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include "AppSeams.h"
#include "Lib_global.h"
#include "Stringtable.h"

namespace soundpress {

namespace {
constexpr int kMsgNoCloseOption = 200;
constexpr int kMsgQuestion = 4;
}  // namespace

TForm_Option::TForm_Option(QWidget* parent) : ::TForm_Option(parent) {
    Label_Copies->setVisible(false);
    Edit_Copies->setVisible(false);
    Radio_TestRecord->setChecked(true);
    // Drops the base form's click handler; otherwise both would run and the dialog could be
    // accepted without the question.
    BTN_Start->disconnect();
    connect(BTN_Start, &QPushButton::clicked, this, [this] { BTN_StartClick(); });
}

void TForm_Option::BTN_StartClick() {
    // No is the default button, and any answer but Yes keeps the form open.
    if (StartNeedsCloseQuestion(Mode(), CheckBox_CloseSession->isChecked(), CheckBox_CloseDisc->isChecked()) &&
        MessageBoxToFront(GetMessageText(kMsgNoCloseOption), GetMessageText(kMsgQuestion),
                          MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    accept();
}

}  // namespace soundpress
