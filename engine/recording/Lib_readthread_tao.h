// Lib_readthread_tao: the reader thread of a track-at-once run.
#pragma once

#include "Lib_thread.h"

// One turn of the track-at-once reader: idle (flag 1) while the job is stopped or
// the writer has finished; otherwise one fill step, and at pre-fill the writer's
// start (reader state 2, start time, writer gate open).
void ReadTaoLoop();

// The program's fill step in place of FillCacheSlot(RUN_TRACK_AT_ONCE) (the
// video disc programs feed Mode 2 units); nullptr restores it. Set on the
// user-interface thread while no reader thread exists.
using TaoFillStep = void (*)();
void SetTaoFillStep(TaoFillStep step);

// Execute runs ReadTaoLoop, sleeping 1 ms between calls.
class ReadThread_TAO : public WorkerThread {
public:
    explicit ReadThread_TAO(bool createSuspended);
};
