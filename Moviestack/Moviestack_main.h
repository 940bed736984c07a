// Moviestack_main: Moviestack's main window, the DVD-Video build of Tunestack's
// window: every compilation holds the fixed folders VIDEO_TS and AUDIO_TS
// (neither deleted, renamed nor moved), every file is taken, the UDF bridge is
// always on, and Start, Make ISO Image and Record From ISO Image are Dataloom's
// with the DVD-Video layout of the image builder (Lib_videots).
#pragma once

#include "Tunestack_main.h"

namespace moviestack {

// "Tallowin - Vandrel Vurizi (+DVD) - Moviestack".
extern const char* const kMoviestackTitle;

// The program entry: system facts, the application and its seams, the windows,
// the message loop.
int WinMain(int argc, char** argv);

class TForm_Main : public tunestack::TForm_Main {
    Q_OBJECT
public:
    explicit TForm_Main(QWidget* parent = nullptr);
};

}  // namespace moviestack
