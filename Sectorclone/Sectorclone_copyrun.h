// Sectorclone_copyrun: the raw copy job of "Start !": a source drive always
// read raw into an ".rmg" image first (a temporary one in the temporary
// folder when the copy goes to a recorder, the chosen file otherwise), then
// the copies, each a test pass, a recording pass or both, every session of
// the image raw with its sub-channel (recorder classes 2, 5, 6 and 7) or with
// a cue sheet (the others), on one recorder or on every chosen recorder
// behind a multi-drive bridge, and the report. The job's course is the
// engine's copy run (Lib_copyrun); this unit gives the raw reading, the
// ".rmg" image and the raw passes.
//
// Runs on the user-interface thread; the window shows what the job does
// through SectorcloneRunView (and the engine's views).
#pragma once

#include "Lib_copyrun.h"

// What the window chose, read when Start is pressed.
using SectorcloneJob = DiscCopyJob;

using SectorcloneRunView = DiscCopyRunView;

// Runs the job; 1 when it succeeded (message 169), 0 otherwise.
int RunSectorcloneJob(SectorcloneRunView& view, const SectorcloneJob& job);
