/*
 * Tests the partner LUN of the current writer once per call, but only while partnerPoll is 1 and
 * the LUN is 0 or 1.
 */
#include "Lib_queuelun.h"

#include "Lib_aspi_read.h"
#include "Lib_devicescan.h"
#include "Lib_recstate.h"

void QueueLunLoop() {
    if (RecordingState.partnerPoll.load() != 1) return;
    const int lun = CurrentWriter.lun.load();
    if (lun != 0 && lun != 1) return;
    TestPartnerLun(CurrentWriter.adapter.load(), CurrentWriter.target.load(), lun);
}

QueueLun::QueueLun(bool createSuspended) : WorkerThread(QueueLunLoop, 3, createSuspended) {}
