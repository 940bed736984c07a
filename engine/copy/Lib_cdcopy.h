// Lib_cdcopy: the disc copy of the CD duplication program. A source disc (a
// drive, or a ".cpm" image set with SetAudioCopySourceImage) is copied track
// by track (CopyTrackTao: each track written and closed on its own, the
// session closed after its last track) or a session at a time (cue sheet of
// the session from BuildCopyCueSheet, then CopySessionSao). Data, audio and
// Mode 2 tracks are copied alike; with error skipping, runs the drive cannot
// read are read sector by sector and what stays unreadable becomes zeros,
// counted for the run's report. Image reads are never skipped.
//
// Everything here runs on the user-interface thread between the copy run's
// steps; the ring threads see the headers, the ring and CdCopyRun's atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "Lib_copyring.h"
#include "Lib_disclayout.h"

// The ring header of a disc copy: the common fields and the block type of the
// next track of the session (the session's last track: its own), which sizes
// the zero sectors written after the track's data.
struct CopyRingTrackHeader : RingTrackHeader {
    int32_t nextBlockType = 0;
};
static_assert(std::is_trivially_copyable_v<CopyRingTrackHeader>);

// The cue sheet of the largest session: lead-in, lead-out, and a pregap and
// an index 1 entry for each of 99 tracks.
constexpr int kCopyCueMaxEntries = 2 + 2 * 99;
constexpr int kCopyCueBufferBytes = kCopyCueMaxEntries * 8;

// The run's state the copy run sets and reads.
struct CdCopyRunRecord {
    // Index of the session and number of the track being copied (copy run).
    std::atomic<int> session{0};
    std::atomic<int> track{1};
    // "Ignore read errors".
    std::atomic<uint8_t> errorSkip{0};
    // Sectors error skipping replaced by zeros since the copy run cleared it
    // (reader thread or user-interface thread; read after the run).
    std::atomic<int> replacedSectors{0};
    // The session's address offset of the last BuildCopyCueSheet: source
    // address - new disc's address (0 in a record pass).
    std::atomic<int> sessionOffset{0};
    // The first track number on the new disc of the last BuildCopyCueSheet.
    std::atomic<int> firstTrackNumber{1};
};
extern CdCopyRunRecord CdCopyRun;

// Catalogue row of a source layout no copy can describe.
constexpr int kMsgLayoutNotCopyable = 30160;

// Whether every session of the record can be copied: the layout checks of an
// image header (CheckLayoutFields: 1 .. 99 sessions holding tracks 1 .. n in
// order, known modes, addresses within a CD). 1; else 0 after an error box
// (row kMsgLayoutNotCopyable), so a copy never ends without saying why.
int CheckCopyLayout(const DiscLayoutRecord& record);

// Track at once: the recorder puts a gap of 150 sectors (with 2 sectors of
// run-in and run-out) between tracks, so a track is shortened to end 153
// sectors before its limit: the next track's start, or for a session's last
// track the session's lead-out field (the lead-out's LBA + 150). One that
// ends right before the limit loses 152 sectors, one that ends 151 before it
// (a track that lost its 150-sector run-out, a session's last track ending
// before its lead-out) loses 2. Other tracks stay.
void AdjustTaoTrackEnds(DiscLayoutRecord& record);

// Writes the read retry count of the drive's read-write error recovery page
// (page 1): MODE SENSE(10) of the page, else MODE SENSE(6), then the page sent
// back by the MODE SELECT of the same size with the count in its byte 3. The
// page is sent only when its position and length lie inside the bytes the
// drive returned. 0 sent; -1 when nothing was sent.
int SetReadRetryCount(int adapter, int target, int lun, int count);

// Mode index of a TrackDataMode: 0 audio, 1 Mode 1, 2 Mode 2.
int CopyModeIndex(int trackMode);

// Fills `cue` (kCopyCueBufferBytes, zeroed first) with the cue sheet of
// session `session` of `source`: the lead-in, per track a pregap entry where a
// gap precedes it and its index 1, the lead-out; CTL/ADR and data forms by
// the tracks' modes. A test pass moves the session to `nextWritable` and
// numbers its tracks from 1 (offset = its first track's start -
// nextWritable); a record pass keeps the source's addresses and numbers. The
// number of entries, with `offset` and `firstNumber`; -1 when the session is
// not in the record, the record holds more than 99 tracks or `nextWritable`
// is no CD address (DestinationAnswersInRange).
int LayoutCopyCueSheet(const DiscLayoutRecord& source, int session, bool testPass, int nextWritable, uint8_t* cue,
                       int* offset, int* firstNumber);

// The cue sheet of the last BuildCopyCueSheet and its entries.
const uint8_t* CopyCueBuffer();
int CopyCueEntries();

// Prepares one recorder (a bridge target: once per LUN) for the session-at-once
// copy of CopySource's session `session`: waits for it, reads its next
// writable address (after five table-of-contents reads when the first read
// fails; one that cannot be read or is no CD address ends it with message
// 30102 before anything is sent), lays out the cue sheet, sets the write
// parameters by class (raw with 16 bytes of P-Q and write type 3 for classes 2
// and 7, raw with 96 bytes for class 6, else session at once) and sends the cue
// sheet (none for 2 and 7), arms class 6's first vendor write. 1 done; 0
// failed, JobRunFlag cleared.
int BuildCopyCueSheet(int adapter, int target, int lun, uint8_t testFlag, int session);

// Records the current session (CdCopyRun.session) as laid out by the last
// BuildCopyCueSheet: a reader per track (error skipping on a drive source when
// CdCopyRun.errorSkip), the writer writing the gaps as zero sectors in the
// sizes the headers give, then the end of the session. The outcome is JobRunFlag.
void CopySessionSao(uint8_t testFlag);

// Copies the current track (CdCopyRun.track) track at once: recorded on the
// recorders, closed, and after its session's last track the session closed
// (a test pass resets the write parameters instead); or with toImage read into
// the open image file `imageHandle` (ReadTrackToImage). The outcome is JobRunFlag.
void CopyTrackTao(uint8_t testFlag, bool toImage, int imageHandle);

// Reads the current track's range into the open image file at its position,
// with error skipping when CdCopyRun.errorSkip. 1 done; 0 after the failure's box.
int ReadTrackToImage(int handle);
