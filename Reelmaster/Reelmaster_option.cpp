/*
 * Adapts the inherited options form to video discs by presetting and hiding controls the base
 * constructor has already made, then adding two radio groups for Reelmaster alone. FileSetOptions
 * later reads those radios back, together with the temporary folder, as the choices for building
 * the data track.
 */
#include "Reelmaster_option.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QGroupBox>
#include <QRadioButton>

#include "Stringtable.h"

namespace reelmaster {

namespace {

QRadioButton* NewRadio(QWidget* parent, const char* name, const QString& caption) {
    auto* radio = new QRadioButton(caption, parent);
    radio->setObjectName(QString::fromLatin1(name));
    return radio;
}

// Each pair gets its own group box as parent, because Qt makes radio buttons exclusive among
// siblings: a choice in one pair leaves the other pair and the mode radios alone. The first button
// is the default.
QGroupBox* RadioPair(QWidget* parent, QRadioButton*& first, const char* firstName, const QString& firstCaption,
                     QRadioButton*& second, const char* secondName, const QString& secondCaption) {
    auto* group = new QGroupBox(parent);
    first = NewRadio(group, firstName, firstCaption);
    second = NewRadio(group, secondName, secondCaption);
    auto* layout = new QHBoxLayout(group);
    layout->addWidget(first);
    layout->addWidget(second);
    first->setChecked(true);
    return group;
}

}  // namespace

TForm_Option::TForm_Option(VideoDiscProgram program, QWidget* parent) : ::TForm_Option(parent) {
    // Every recording is track at once; a new disc is closed by default.
    Radio_TAO->setChecked(true);
    // Hidden, not removed, so base form code that reads the mode radios still finds Radio_TAO
    // checked.
    for (QRadioButton* r : {Radio_TAO, Radio_SAO, Radio_DAO}) r->setVisible(false);
    CheckBox_CloseSession->setChecked(false);
    CheckBox_CloseDisc->setChecked(true);
    if (program != VideoDiscProgram::Reelmaster) return;
    const QString standard = QString::fromStdString(" (" + GetMessageText(445) + ")");
    groupFolder_ = RadioPair(this, Radio_MPEG2, "Radio_MPEG2", QStringLiteral("MPEG2") + standard, Radio_MPEGAV,
                             "Radio_MPEGAV", QStringLiteral("MPEGAV"));
    groupEntries_ = RadioPair(this, Radio_ENTRYVCD, "Radio_ENTRYVCD", QStringLiteral("ENTRYVCD") + standard,
                              Radio_ENTRYSVD, "Radio_ENTRYSVD", QStringLiteral("ENTRYSVD"));
    if (auto* box = qobject_cast<QBoxLayout*>(layout())) {
        // Below the mode group, above the speed.
        box->insertWidget(2, groupFolder_);
        box->insertWidget(3, groupEntries_);
    }
}

VcdFileSetOptions TForm_Option::FileSetOptions() const {
    VcdFileSetOptions options;
    options.tempLocation = TempFolderText();
    // In Reelbasic these pointers stay null, and the defaults of VcdFileSetOptions stand.
    if (Radio_MPEG2) options.mpeg2Folder = Radio_MPEG2->isChecked();
    if (Radio_ENTRYVCD) options.entryVcd = Radio_ENTRYVCD->isChecked();
    return options;
}

}  // namespace reelmaster
