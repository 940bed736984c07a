// Dataforge_main: Dataforge's main window, the data CD build of Tunedisk's
// window: every file and folder is taken, no playlist, player or MP3 disc
// extras, and the disc can be made bootable (CheckBox_Bootable, El Torito
// floppy emulation from the diskette in the floppy drive).
#pragma once

#include <string>

#include "Lib_eltorito.h"
#include "Tunedisk_main.h"

class QCheckBox;

namespace dataforge {

// "Tallowin - Vandrel Vurizi (+DVD) - Dataforge".
extern const char* const kDataforgeTitle;

// The program entry: system facts, the application and its seams, the windows,
// the message loop.
int WinMain(int argc, char** argv);

class TForm_Main : public ::TForm_Main {
    Q_OBJECT
public:
    explicit TForm_Main(QWidget* parent = nullptr);

    // In the format panel beside Radio_JOLIET and Radio_ISO9660.
    QCheckBox* CheckBox_Bootable = nullptr;

    // Checked: makes or reuses the boot files and adds them to the root; the box
    // stays checked only when that worked. Unchecked: removes them. BootableFlag
    // follows the box.
    void CheckBox_BootableClick();
    // NewDataCompilation: a new compilation named by the date and time, Bootable unchecked.
    void NewDataCompilation();
    void Radio_JOLIETClick() override;
    void Radio_ISO9660Click() override;
    void UpdateStatusBar() override;

    const BootFiles& GetBootFiles() const { return bootFiles_; }

protected:
    void NewCompilation() override { NewDataCompilation(); }

private:
    BootFiles bootFiles_;
};

}  // namespace dataforge
