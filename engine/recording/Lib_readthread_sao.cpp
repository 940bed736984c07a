/*
 * Runs one turn of the session-at-once reader; the idle flag is 0 only around the fill and the
 * writer's start, so a waiter seeing 1 finds no fill under way.
 */
#include "Lib_readthread_sao.h"

#include "Lib_cachereader.h"
#include "Lib_recstate.h"
#include "Lib_writetable.h"
#include "TimeSeam.h"

void ReadSaoLoop() {
    RecordingStateRecord& rs = RecordingState;
    rs.idleReadSao.store(1);
    if (JobRunFlag.load() != 1 || rs.readFinished.load() != 0) {
        sleepMs(1);
        return;
    }
    rs.idleReadSao.store(0);
    FillCacheSlot(RUN_SESSION_AT_ONCE);
    StartWriterAtPrefill();
    rs.idleReadSao.store(1);
}

ReadThread_SAO::ReadThread_SAO(bool createSuspended) : WorkerThread(ReadSaoLoop, 0, createSuspended) {}
