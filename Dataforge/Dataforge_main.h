// Dataforge_main: Dataforge's main window, the data CD build of Tunedisk's
// window: every file and folder is taken, no playlist, player or MP3 disc
// extras, and the disc can be made bootable (CheckBox_Bootable, El Torito
// floppy emulation from the diskette in the floppy drive).
#pragma once

#include "Dataforge_bootable.h"
#include "Tunedisk_main.h"

namespace dataforge {

// "Tallowin - Vandrel Vurizi (+DVD) - Dataforge".
extern const char* const kDataforgeTitle;

// The program entry: system facts, the application and its seams, the windows,
// the message loop.
int WinMain(int argc, char** argv);

class TForm_Main : public BootableWindow<::TForm_Main> {
    Q_OBJECT
public:
    explicit TForm_Main(QWidget* parent = nullptr);
};

}  // namespace dataforge
