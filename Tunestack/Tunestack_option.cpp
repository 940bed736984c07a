/*
 * Fits Tunedisk's options form to the current DVD writer. Each time the form is shown, the medium
 * decides whether the test passes can be chosen. The write speeds arrive either with the disc
 * state or through FillWriteSpeeds; both go through ShowDvdSpeeds, which keeps the list that later
 * speed changes work on.
 */
#include "Tunestack_option.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QRadioButton>
#include <QShowEvent>
#include <QSpinBox>

#include "Lib_aspi_dvd.h"
#include "Lib_dvddevicescan.h"
#include "Lib_dvdinfo.h"

namespace tunestack {

namespace {

// Returns false and leaves the outputs untouched when no writer is selected, so callers set them
// beforehand.
bool CurrentDvdRecorder(int& adapter, int& target, int& lun) {
    if (CurrentDvdWriter.index.load() < 0) return false;
    adapter = CurrentDvdWriter.adapter.load();
    target = CurrentDvdWriter.target.load();
    lun = CurrentDvdWriter.lun.load();
    return true;
}

}  // namespace

bool TestPassAllowed(int media) {
    return media != DVD_MEDIA_RAM && media != DVD_MEDIA_PLUS_R && media != DVD_MEDIA_PLUS_RW;
}

bool DvdCopiesCharacterAccepted(char32_t character) { return character >= U'0' && character <= U'9'; }

TForm_Option::TForm_Option(QWidget* parent) : ::TForm_Option(parent) {
    groupMode_->hide();
    // The DVD speed texts ("8x (11040 KB/Sec)") are longer than the CD ones:
    // the list is as wide as its longest text.
    Combo_WriteSpeed->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    adjustSize();
}

void TForm_Option::showEvent(QShowEvent* event) {
    // Runs before the base handler so that the pass choices already match the medium when the form
    // appears.
    FormShow();
    ::TForm_Option::showEvent(event);
}

bool TForm_Option::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Edit_Copies && event->type() == QEvent::KeyPress) {
        const QString text = static_cast<QKeyEvent*>(event)->text();
        // One refused character drops the whole key press. Keys without text, such as the arrows,
        // skip the loop and reach the base filter.
        for (char32_t c : text.toUcs4())
            if (!DvdCopiesCharacterAccepted(c)) return true;  // discarded
    }
    return ::TForm_Option::eventFilter(watched, event);
}

void TForm_Option::FormShow() {
    int adapter = 0, target = 0, lun = 0;
    // Without a writer the medium stays at this value, which leaves the test choices enabled.
    int media = DVD_MEDIA_NONE;
    if (CurrentDvdRecorder(adapter, target, lun)) GetDvdMediaType(adapter, target, lun, &media);
    const bool test = TestPassAllowed(media);
    Radio_Test->setEnabled(test);
    Radio_TestRecord->setEnabled(test);
    // Moves the choice off a button that has just been disabled; it is not moved back when a later
    // medium allows tests.
    if (!test) Radio_Record->setChecked(true);
}

void TForm_Option::ShowDvdSpeeds(const WriteSpeedList& list) {
    speeds_ = list;
    ShowSpeeds(speeds_);
    if (width() < sizeHint().width()) adjustSize();
}

void TForm_Option::FillWriteSpeeds() {
    WriteSpeedList list;
    int adapter = 0, target = 0, lun = 0;
    if (CurrentDvdRecorder(adapter, target, lun))
        FillDvdWriteSpeeds(adapter, target, lun, CurrentDvdWriter.mediaCode.load(), list);
    // Shown even without a writer, so the speeds of an earlier one do not remain in the list.
    ShowDvdSpeeds(list);
}

void TForm_Option::ApplyWriteSpeed(int adapter, int target, int lun) { SendDvdWriteSpeed(adapter, target, lun, speeds_); }

void TForm_Option::Combo_WriteSpeedChange(int index) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    int adapter = 0, target = 0, lun = 0;
    if (CurrentDvdRecorder(adapter, target, lun)) ChangeDvdWriteSpeed(adapter, target, lun, speeds_, index);
    // Follows the selection stored in speeds_, not the index clicked; without a writer the id box
    // therefore returns to the earlier selection.
    Combo_WriteSpeedID->setCurrentIndex(speeds_.selected);
    QApplication::restoreOverrideCursor();
}

}  // namespace tunestack
