// Tunestack_option: Tunestack's recording options form: Tunedisk's form without
// the write modes and close boxes (every DVD pass is one session), with the DVD
// write speeds of the current DVD writer; DVD-RAM, DVD+R and DVD+RW offer only
// "Record directly".
#pragma once

#include "Lib_writespeed.h"
#include "Tunedisk_option.h"

namespace tunestack {

// The pass choices a medium allows: no test pass on DVD-RAM, DVD+R and DVD+RW.
bool TestPassAllowed(int media);
// Edit_CopiesKeyPress: only the digits 0 to 9 are taken; every other typed
// character, Backspace included, is discarded.
bool DvdCopiesCharacterAccepted(char32_t character);

class TForm_Option : public ::TForm_Option {
    Q_OBJECT
public:
    explicit TForm_Option(QWidget* parent = nullptr);

    void FormShow();
    // The speed list read with the disc state: into Combo_WriteSpeed and Combo_WriteSpeedID.
    void ShowDvdSpeeds(const WriteSpeedList& list);

    void FillWriteSpeeds() override;
    void ApplyWriteSpeed(int adapter, int target, int lun) override;
    void Combo_WriteSpeedChange(int index) override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    WriteSpeedList speeds_;
};

}  // namespace tunestack
