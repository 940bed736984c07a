// Lib_copythread_tao: the writer thread of a track-at-once run.
#pragma once

#include "Lib_thread.h"

// One turn of the track-at-once writer: idle (flag 1) while the job is stopped
// or the writer has finished; otherwise one step of TaoWriteMachine.
void CopyTaoLoop();

// The program's track-at-once machine in place of TaoWriteMachine (the video
// disc programs close the track by its number and can write an image file);
// nullptr restores it. Set on the user-interface thread while no writer exists.
using TaoMachineStep = void (*)();
void SetTaoMachineStep(TaoMachineStep step);

// Execute runs CopyTaoLoop with no pause between calls (the loop sleeps when
// idle). Creating it starts a fresh pass of the write machine, so it is made
// on the user-interface thread after the run's state is set and before it is
// resumed.
class CopyThread_TAO : public WorkerThread {
public:
    explicit CopyThread_TAO(bool createSuspended);
};
