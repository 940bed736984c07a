// Lib_copythread_sao: the writer thread of a session-at-once run.
#pragma once

#include "Lib_thread.h"

// One turn of the session-at-once writer: while the job runs and the writer
// gate is open, one step of SaoWriteMachine; sleeps 1 ms only when the turn
// sent nothing.
void CopySaoLoop();

// Execute runs CopySaoLoop with no pause between calls. Creating it starts a
// fresh pass of the write machine (the class-6 free bytes unknown), so it is
// made on the user-interface thread after the run's state is set.
class CopyThread_SAO : public WorkerThread {
public:
    explicit CopyThread_SAO(bool createSuspended);
};
