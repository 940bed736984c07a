// Vazovipress_copyrun: the copy job of "Start !": the source disc (a drive or
// a ".cpm" image) read into an image first when asked (always when source and
// destination are one drive), then the copies, each a test pass, a recording
// pass or both, track at once or a session at a time, on one recorder or on
// every chosen recorder behind a multi-drive bridge, and the report. The job's
// course is the engine's copy run (Lib_copyrun); this unit gives Vazovipress's
// reading, image and passes.
//
// Runs on the user-interface thread; the window shows what the job does
// through CdCopyRunView.
#pragma once

#include "Lib_copyrun.h"

// What the window chose, read when Start is pressed.
struct CdCopyJob : DiscCopyJob {
    bool copyToDiskFirst = false;  // CheckBox_TempFile, shown and checked
    bool dao = true;               // CheckBox_DAO
    bool errorSkip = false;        // CheckBox_ErrorSkip
};

using CdCopyRunView = DiscCopyRunView;

// Runs the job; 1 when it succeeded (message 169), 0 otherwise.
int RunCdCopyJob(CdCopyRunView& view, const CdCopyJob& job);
