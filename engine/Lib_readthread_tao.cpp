/*
 * Each call fills cache for a track-at-once run and then lets the writer start at prefill;
 * idleReadTao is 0 only while that work goes on.
 */
#include "Lib_readthread_tao.h"

#include "Lib_cachereader.h"
#include "Lib_recstate.h"
#include "Lib_writetable.h"
#include "TimeSeam.h"

void ReadTaoLoop() {
    RecordingStateRecord& rs = RecordingState;
    rs.idleReadTao.store(1);
    if (JobRunFlag.load() != 1 || rs.writeFinished.load() != 0) {
        sleepMs(1);
        return;
    }
    rs.idleReadTao.store(0);
    FillCacheSlot(RUN_TRACK_AT_ONCE);
    StartWriterAtPrefill();
    rs.idleReadTao.store(1);
}

ReadThread_TAO::ReadThread_TAO(bool createSuspended) : WorkerThread(ReadTaoLoop, 1, createSuspended) {}
