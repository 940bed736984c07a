// Lib_readthread_sao: the reader thread of a session-at-once run.
#pragma once

#include "Lib_thread.h"

// One turn of the session-at-once reader: idle (flag 1) while the job is stopped
// or every sector has been read; otherwise one fill step, and at pre-fill the
// writer's start (reader state 2, start time, writer gate open).
void ReadSaoLoop();

// Execute runs ReadSaoLoop. The 1 ms pause comes from the step itself and
// only when it filled nothing (gate shut, ring full, nothing left, job over):
// a pause after every filled slot would hold the reader to one slot a
// millisecond, below what a DVD writer takes.
class ReadThread_SAO : public WorkerThread {
public:
    explicit ReadThread_SAO(bool createSuspended);
};
