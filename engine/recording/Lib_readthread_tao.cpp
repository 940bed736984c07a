/*
 * Runs one turn of the track-at-once reader, through an installed fill step or else the shared
 * ring fill, with the idle flag at 0 while it works.
 */
#include "Lib_readthread_tao.h"

#include <atomic>

#include "Lib_cachereader.h"
#include "Lib_recstate.h"
#include "Lib_writetable.h"
#include "TimeSeam.h"

namespace {
std::atomic<TaoFillStep> gFillStep{nullptr};
}  // namespace

void SetTaoFillStep(TaoFillStep step) { gFillStep.store(step); }

void ReadTaoLoop() {
    RecordingStateRecord& rs = RecordingState;
    rs.idleReadTao.store(1);
    if (JobRunFlag.load() != 1 || rs.writeFinished.load() != 0) {
        sleepMs(1);
        return;
    }
    rs.idleReadTao.store(0);
    // The pointer is loaded once, so the step tested is the step called.
    if (const TaoFillStep step = gFillStep.load()) step();
    else FillCacheSlot(RUN_TRACK_AT_ONCE);
    StartWriterAtPrefill();
    rs.idleReadTao.store(1);
}

ReadThread_TAO::ReadThread_TAO(bool createSuspended) : WorkerThread(ReadTaoLoop, 1, createSuspended) {}
