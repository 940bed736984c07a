// Lib_dvdrecord: one recording pass of the DVD programs. RecordDvdSession
// writes the prepared image (the write table) from address 0 in one
// session-at-once run to the current DVD writer, or to every active LUN of a
// multi-drive bridge, after preparing each recorder as its medium needs, and
// closes the session afterwards, also after a failure or an abort.
//
// Runs on the user-interface thread; the windows are reached through the
// RecordPassView (Lib_record) and the WriterProgressView (Lib_writemachine).
// The recorder is WriterTarget, or QueueLunList behind a bridge; the job sets
// the total sectors, the underrun-protection flag and the write table, and
// allocates the ring with kDvdCacheSlotBytes, before a pass.
#pragma once

#include <cstdint>

// The catalogue message of the wait form while a DVD+RW is formatted.
constexpr int kMsgDvdWaitFormat = 2002;  // "Waiting destination ..."

// One pass (testFlag 1: a test write, which only DVD-R and DVD-RW know). The
// outcome is JobRunFlag. Every medium: start marker; DVD+RW that cannot be read
// at 0: FORMAT UNIT over the image's sectors; DVD-R and DVD-RW: write parameters
// (session at once) and the track reserved; DVD+R and DVD+RW: SYNCHRONIZE CACHE
// first, then the write parameters without a box; DVD-RAM: nothing. At the end
// SYNCHRONIZE CACHE, CLOSE TRACK 1, the session closed, the write parameters
// reset. A SYNCHRONIZE CACHE the recorder refuses after a record pass fails the
// pass; the closing commands' answers are not judged (drives differ on them).
void RecordDvdSession(uint8_t testFlag);

// The preparation of one recorder for a pass; returns the medium it found
// (DvdMediaType). Results of the commands are not judged: a disc that does not
// take the data fails the pass at its first write.
int PrepareDvdRecorder(int adapter, int target, int lun, uint8_t testFlag, int sectors, uint8_t underrunProtection);
