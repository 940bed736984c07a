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
#include <functional>

// The catalogue message of the wait form while a DVD+RW is formatted.
constexpr int kMsgDvdWaitFormat = 2002;  // "Waiting destination ..."
// A close the recorder refused, or a DVD-R or DVD-RW not complete after it.
constexpr int kMsgDvdCloseRefused = 30107;  // "The recorder refused to close the session !"
// A test pass asked of a disc that knows no test write (DVD+R, DVD+RW, DVD-RAM).
constexpr int kMsgDvdTestNotPossible = 30115;
// A DVD-RW formatted for restricted overwrite, which a disc-at-once pass cannot record.
constexpr int kMsgDvdRwRestricted = 30116;

// One pass (testFlag 1: a test write, which only DVD-R and DVD-RW know; on
// another disc the pass is refused with message 30115 before anything is
// sent, as is a DVD-RW in restricted overwrite mode with 30116). The outcome
// is JobRunFlag. Every medium: start marker; DVD+RW that cannot be read at 0:
// FORMAT UNIT over the count READ FORMAT CAPACITIES offers; DVD-R and DVD-RW:
// write parameters (session at once), the track reserved, and after the image
// the rest of the reservation written with zero blocks; DVD+R and DVD+RW:
// SYNCHRONIZE CACHE first, then the write parameters without a box; DVD-RAM:
// nothing. At the end SYNCHRONIZE CACHE, CLOSE TRACK 1 (not on DVD+RW), the
// session closed with the medium's function (none on DVD-RAM), the write
// parameters reset. A SYNCHRONIZE CACHE the recorder refuses after a record
// pass fails the pass; a refused close, or a DVD-R or DVD-RW that READ DISC
// INFORMATION does not report complete after a record pass, fails it with
// message 30107. A pass of no sector (RecordingState.totalSectors below 1)
// sends nothing and fails.
void RecordDvdSession(uint8_t testFlag);
// The same pass with its write run given: `runWrite` starts the reader and
// the writer (writer step WriteDvdStep) over the ring once the recorders are
// prepared, waits for them and stops them; the disc is then closed as above.
// The DVD copy feeds the ring from its own source this way.
void RecordDvdSession(uint8_t testFlag, const std::function<void()>& runWrite);

// The preparation of one recorder for a pass; returns the medium it found
// (DvdMediaType). Results of the commands are not judged: a disc that does not
// take the data fails the pass at its first write. A disc the pass cannot
// record as asked clears JobRunFlag with a box before anything is sent.
int PrepareDvdRecorder(int adapter, int target, int lun, uint8_t testFlag, int sectors, uint8_t underrunProtection);
