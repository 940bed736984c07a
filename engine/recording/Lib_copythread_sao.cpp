#include "Lib_copythread_sao.h"

#include "Lib_recstate.h"
#include "Lib_writemachine.h"
#include "Lib_writetable.h"
#include "TimeSeam.h"

void CopySaoLoop() {
    RecordingStateRecord& rs = RecordingState;
    rs.idleCopySao.store(1);
    WriterNothingIssued.store(1);
    if (JobRunFlag.load() == 1 && rs.writerGate.load() == 1) {
        rs.idleCopySao.store(0);
        SaoWriteMachine();
        rs.idleCopySao.store(1);
    }
    if (WriterNothingIssued.load() == 1) sleepMs(1);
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

CopyThread_SAO::CopyThread_SAO(bool createSuspended)
    : WorkerThread(FreshPass(CopySaoLoop), 0, createSuspended) {}
