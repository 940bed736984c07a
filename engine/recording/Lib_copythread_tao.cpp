#include "Lib_copythread_tao.h"

#include <atomic>

#include "Lib_recstate.h"
#include "Lib_writemachine.h"
#include "Lib_writetable.h"
#include "TimeSeam.h"

namespace {
std::atomic<TaoMachineStep> gMachineStep{nullptr};
}  // namespace

void SetTaoMachineStep(TaoMachineStep step) { gMachineStep.store(step); }

void CopyTaoLoop() {
    RecordingStateRecord& rs = RecordingState;
    rs.idleCopyTao.store(1);
    if (JobRunFlag.load() == 1 && rs.writeFinished.load() == 0) {
        rs.idleCopyTao.store(0);
        if (const TaoMachineStep step = gMachineStep.load()) step();
        else TaoWriteMachine();
        rs.idleCopyTao.store(1);
    } else {
        sleepMs(1);
    }
}

namespace {
// Resets the machines before the thread base is built, so that even a thread
// created running never sees the state of an earlier pass.
using Loop = void (*)();
Loop FreshPass(Loop loop) {
    ResetWriteMachines();
    return loop;
}
}  // namespace

CopyThread_TAO::CopyThread_TAO(bool createSuspended)
    : WorkerThread(FreshPass(CopyTaoLoop), 0, createSuspended) {}
