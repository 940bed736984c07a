/*
 * Reads DVD blocks and writes filled ring slots to one recorder or, through a bridge, to several.
 * Each WriteDvdStep call handles the slot at the writer index in a loop:
 * RecordingState.writeStatus decides whether the next turn sends the slot or asks about the WRITE
 * in flight. Once a drive reports a long write, bufferAware stays set and BufferTakes has to find
 * room before each further send. The address moves on and the slot is released only after the
 * drive confirms the write, so a repeated send uses the same data and address.
 */
#include "Lib_dvdwrite.h"

#include <algorithm>

#include "Lib_aspi.h"
#include "Lib_aspi_brimlet.h"
#include "Lib_aspi_read.h"
#include "Lib_aspi_write.h"
#include "Lib_recstate.h"
#include "Lib_thread.h"
#include "Lib_writemachine.h"
#include "Lib_writetable.h"
#include "TimeSeam.h"

namespace {

constexpr uint8_t kRead10 = 0x28;

bool RunStopped() { return JobRunFlag.load() != 1 || ThreadStopRequested(); }

// The drive buffer's free bytes, read anew when the count kept is below
// `bytes`; behind a bridge the least of every active LUN's. True when the
// buffer takes `bytes`.
bool BufferTakes(uint32_t bytes) {
    RecordingStateRecord& rs = RecordingState;
    // The kept count can fall below zero, because WriteDvdStep subtracts each slot it sends;
    // converted unclamped, a negative count would look like a huge free space. With 100000 bytes
    // kept, a slot of 63488 passes and leaves 36512, so the next full slot makes the drive be
    // asked again.
    if (uint32_t(std::max(rs.driveFreeBytes.load(), 0)) >= bytes) return true;
    const int adapter = WriterTarget.adapter.load(), target = WriterTarget.target.load();
    uint32_t least = 0;
    bool read = false;
    if (WritingToBridge()) {
        const int count = std::min(QueueLunList.count.load(), kQueueLunMax);
        for (int i = 0; i < count; ++i) {
            uint32_t length = 0, freeBytes = 0;
            if (ReadBufferCapacity(adapter, target, QueueLunList.lun[i], &length, &freeBytes) != 0) continue;
            // The first answer replaces the initial 0, which would otherwise remain the minimum.
            // LUNs that fail to answer are left out.
            least = read ? std::min(least, freeBytes) : freeBytes;
            read = true;
        }
    } else {
        uint32_t length = 0;
        read = ReadBufferCapacity(adapter, target, WriterTarget.lun.load(), &length, &least) == 0;
    }
    // Capped to fit the signed counter. If no read succeeded, the old count stands and the final
    // test uses it.
    if (read) rs.driveFreeBytes.store(int(std::min<uint32_t>(least, 0x7FFFFFFF)));
    return uint32_t(std::max(rs.driveFreeBytes.load(), 0)) >= bytes;
}

}  // namespace

uint8_t ReadDvdSectors(int adapter, int target, int lun, int lba, int count, uint8_t* buffer, int rounds) {
    // This is the result when rounds is 0 or less and nothing is sent.
    uint8_t status = ASPI_STATUS_ERROR;
    for (int round = 0; round < rounds; ++round) {
        status = ReadSectors(adapter, target, lun, kRead10, kUserBlockBytes, uint32_t(lba), count, buffer, 0, 1);
        const uint64_t since = nowMs();
        while (status == REQUEST_PENDING) {
            if (nowMs() - since > kDvdReadPendingLimitMs) {
                // Given up: the late answer lands nowhere, the read is not sent again.
                AbandonReadSectors();
                status = REQUEST_TIMED_OUT;
                break;
            }
            sleepMs(1);
            // A count of 0 with no buffer asks for the status of the read already sent and starts
            // no new one.
            status = ReadSectors(adapter, target, lun, kRead10, kUserBlockBytes, uint32_t(lba), 0, nullptr, 1, 0);
        }
        if (status == REQUEST_DONE) break;
    }
    return status;
}

int WriteDvdStep() {
    RecordingStateRecord& rs = RecordingState;
    const int adapter = WriterTarget.adapter.load(), target = WriterTarget.target.load(),
              lun = WriterTarget.lun.load();
    const bool bridge = WritingToBridge();
    const int index = rs.writerIndex.load();
    // Acquire order keeps the reads of the slot's data from moving ahead of the read of its count.
    const int n = CacheRing.counts[index].load(std::memory_order_acquire);
    if (n == 0) return WRITE_STEP_PROGRESS;
    WriterNothingIssued.store(0);
    if (n > CacheRing.sectorsPerSlot) {  // no slot of the DVD reader holds more
        ShowWriterLimitBox(kMsgSlotCountInvalid);
        return WRITE_STEP_FAILED;
    }
    uint8_t* slot = CacheRing.slots[index];
    const int address = rs.nextAddress.load();
    const int dataLast = rs.dataLast.load();
    const uint32_t bytes = uint32_t(n) * kUserBlockBytes;
    uint64_t pendingSince = 0, longWriteSince = 0, bufferWaitSince = 0;

    for (;;) {
        if (rs.writeStatus.load() != REQUEST_PENDING) {
            // Nothing in flight: send the slot (again, after a long-write answer).
            if (RunStopped()) {
                // A stop is obeyed only here, with nothing in flight. A WRITE already sent is
                // followed to its answer first, because it still uses the slot's memory.
                rs.writeStatus.store(REQUEST_DONE);
                return WRITE_STEP_PROGRESS;
            }
            const bool aware = rs.bufferAware.load() == 1;
            if (aware && !BufferTakes(bytes)) {
                if (bufferWaitSince == 0) bufferWaitSince = nowMs();
                if (nowMs() - bufferWaitSince > WriterWaitLimit(kFreeBufferLimitMs)) {
                    ShowWriterLimitBox(kMsgBufferNeverFreed);
                    rs.writeStatus.store(ASPI_STATUS_ERROR);
                    return WRITE_STEP_FAILED;
                }
                sleepMs(1);
                continue;
            }
            uint8_t status;
            if (bridge) {
                // In buffer-aware mode BufferTakes has already checked the fullest drive, so this
                // wait is needed only before that mode starts.
                if (!aware) WaitQueueBuffers(adapter, target);
                status = QueueWriteDisc(adapter, target, kUserBlockBytes, address, n, slot, 0);
            } else {
                status = WriteDisc(adapter, target, lun, kUserBlockBytes, address, n, slot, 0, 1);
            }
            // Charged at the send without asking the drive again. The count may run low or
            // negative, which makes BufferTakes read the true value.
            if (aware) rs.driveFreeBytes.fetch_sub(int(bytes));
            if (!TakeWriteSendAnswer(status, pendingSince)) return WRITE_STEP_FAILED;
            continue;  // judged at once
        }
        const uint8_t status = bridge ? QueueWriteDisc(adapter, target, kUserBlockBytes, address, 0, nullptr, 1)
                                      : WriteDisc(adapter, target, lun, kUserBlockBytes, address, 0, nullptr, 1, 0);
        if (status == REQUEST_DONE) {
            const int next = address + n;
            rs.nextAddress.store(next);
            rs.writeCounter.store(next, std::memory_order_relaxed);
            ReleaseWrittenSlot();
            // With dataLast 340, a slot of 31 blocks at 310 gives next 341: the gauge stops at 340
            // and the run is marked finished.
            const int shown = std::min(next, dataLast);
            PostToWriterView([shown](WriterProgressView& v) { v.SetProgressPosition(shown); });
            if (next > dataLast) {
                rs.writeFinished.store(1);
                PostToWriterView([](WriterProgressView& v) { v.HideProgressGauge(); });
            }
            rs.writeStatus.store(REQUEST_DONE);
            return WRITE_STEP_PROGRESS;
        }
        // The drive's buffer is full: from now on each write waits for room.
        if (status == REQUEST_LONG_WRITE) rs.bufferAware.store(1);
        const int result = JudgeUnfinishedWriteOf(status, adapter, target, lun, address, pendingSince, longWriteSince);
        // A pending status goes round to ask again. A long-write status goes to the send branch,
        // which repeats this slot at the same address once the buffer has room. Every other status
        // ends the step with the result just judged.
        const int now = rs.writeStatus.load();
        if (now != REQUEST_PENDING && now != REQUEST_LONG_WRITE) return result;
        sleepMs(1);
    }
}
