// Dataloom_main: Dataloom's main window, the data DVD build of Tunestack's
// window with the data-disc changes Dataforge makes to Tunedisk's: every file
// and folder is taken, no playlist, player or MP3 disc extras, the UDF bridge
// stays a choice and the disc can be made bootable (El Torito floppy emulation).
#pragma once

#include "Dataforge_bootable.h"
#include "Tunestack_main.h"

namespace dataloom {

// "Tallowin - Vandrel Vurizi (+DVD) - Dataloom".
extern const char* const kDataloomTitle;

// The program entry: system facts, the application and its seams, the windows,
// the message loop.
int WinMain(int argc, char** argv);

class TForm_Main : public BootableWindow<tunestack::TForm_Main> {
    Q_OBJECT
public:
    explicit TForm_Main(QWidget* parent = nullptr);
};

}  // namespace dataloom
