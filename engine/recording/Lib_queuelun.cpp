#include "Lib_queuelun.h"

#include "Lib_aspi_read.h"
#include "Lib_recstate.h"
#include "Lib_writemachine.h"

void QueueLunLoop() {
    if (RecordingState.partnerPoll.load() != 1) return;
    // The recorder the writer threads write to, and no other.
    const int lun = WriterTarget.lun.load();
    if (lun != 0 && lun != 1) return;
    TestPartnerLun(WriterTarget.adapter.load(), WriterTarget.target.load(), lun);
}

QueueLun::QueueLun(bool createSuspended) : WorkerThread(QueueLunLoop, 3, createSuspended) {}
