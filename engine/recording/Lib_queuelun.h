// Lib_queuelun: the partner-LUN keeper of a session-at-once run. Some recorders
// answer as a pair of LUNs (0 and 1), and the partner LUN must keep answering
// while the run's first write command is being sent.
#pragma once

#include "Lib_thread.h"

// One turn: while the partner poll flag is 1, TEST UNIT READY (no box) to the
// writer's (WriterTarget's) partner LUN (LUN 0 asks LUN 1, LUN 1 asks LUN 0). A writer
// on LUN 2 or above has no partner and nothing is sent.
void QueueLunLoop();

// Execute runs QueueLunLoop, sleeping 3 ms between calls.
class QueueLun : public WorkerThread {
public:
    explicit QueueLun(bool createSuspended);
};
