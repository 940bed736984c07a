// Lib_dvdwrite: the reader and writer steps of the DVD programs' recording
// engine. One write mode (session at once from address 0), 2048-byte blocks in
// 63488-byte slots of 31 blocks (a ring allocated with kDvdCacheSlotBytes),
// and a writer that keeps one WRITE in flight and, once the drive has answered
// "long write in progress", sends a slot only when the drive buffer has room.
// ReadThread_SAO runs the session-at-once fill step of Lib_cachereader, which
// over a ring of DVD slots puts up to 31 blocks back to back into each slot and
// sets the read-finished flag after the last; CopyThread_SAO runs WriteDvdStep.
// RecordDvdSession (Lib_dvdrecord) drives the pass.
#pragma once

#include <cstdint>

// READ(10) of count 2048-byte blocks at lba in the asynchronous form, its
// status asked with 1 ms sleeps while pending (a request that never finishes
// ends as REQUEST_TIMED_OUT after kDvdReadPendingLimitMs); a failed round is
// sent again, up to `rounds` rounds. The last status (1 success). The drive's
// block length is never changed.
constexpr uint32_t kDvdReadPendingLimitMs = 60u * 1000u;
uint8_t ReadDvdSectors(int adapter, int target, int lun, int lba, int count, uint8_t* buffer, int rounds);

// The writer step in place of WriteStepSAO (SetSessionWriteStep): the slot at
// the writer index at the next address, one WRITE(10) in flight, to the
// recorder or through the bridge write to every active LUN. A send answered
// "long write in progress" switches the run to buffer-aware writing
// (RecordingState.bufferAware) and the same slot is sent again at the same
// address. WRITE_STEP_PROGRESS, or WRITE_STEP_FAILED (JobRunFlag is cleared by
// the machine). An empty slot returns at once.
int WriteDvdStep();
