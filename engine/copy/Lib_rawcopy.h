// Lib_rawcopy: the raw CD copy. Reading: a source disc read as raw 2352-byte
// sectors into an ".rmg" image (Lib_rmgimage), 25 at a time, falling back to
// single sectors after a failed read until 201 single reads in a row went
// well; a sector the disc keeps from the drive (a medium error) is stored as a
// made-up sector (data: 0x55 with its own header; audio: zeros). Writing: the image's sessions recorded
// through the cache ring, the writer making up every block the image does not
// hold (lead-in, pauses, gaps, lead-out) and, for recorders written raw, the
// Q or P-W sub-channel of every block; the others get a cue sheet.
//
// The copy run calls everything here on the user-interface thread; the ring's
// reader and writer threads run FillRawReadRing and RawWriteStep.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "Lib_copyring.h"
#include "Lib_disclayout.h"

// Catalogue rows.
constexpr int kMsgRawReadCount = 151;     // "Rd:["
constexpr int kMsgRawCopyToFile = 156;    // "Copy disc to file ..."
constexpr int kMsgRawWriteImage = 158;    // "Write image file error !"
constexpr int kMsgRawTrack = 163;         // "Track:"
constexpr int kMsgRawCopying = 164;       // "Copying ..."
constexpr int kMsgRawSyncCache = 165;     // "Sync Cache ..."
// A recorder whose class the raw copy cannot write (the check of the drive page).
constexpr int kMsgRawClassRefused = 30170;

// The sectors of one read and of one ring slot.
constexpr int kRawRunSectors = 25;
// Single-sector reads in a row that end the fallback.
constexpr int kRawGoodSinglesToResume = 200;

// Block bytes sent per block by the destination's VendorType: 2368 (2 and 7),
// 2448 (5 and 6); 0 for the recorders written with a cue sheet.
int RawUnitSizeOf(int vendorType);
// Recorders the raw copy cannot write: class 6 is set to session at once with
// 96 sub-channel bytes but is sent no cue sheet, and takes no raw block
// without one.
bool RawCopyClassRefused(int vendorType);
// Recorders written with a cue sheet (RawUnitSizeOf 0) get a raw copy's data
// tracks in the CD-DA form, sent scrambled as they were read, which not every
// recorder takes. Asked of the recorder with its blank disc before the copy:
// the write parameters of a test write, a cue sheet of one data track so
// described, then a SYNCHRONIZE CACHE that drops the sheet with nothing
// written, and the write parameters reset. true when `source` can go onto
// the recorder of `vendorType` (no data track, a raw class, or the sheet taken).
constexpr int kMsgRawDataFormRefused = 30174;
bool RawCopyDataTracksTaken(int adapter, int target, int lun, int vendorType, const DiscLayoutRecord& source);

// What the copy shows while it reads and writes. Calls from the ring threads
// are posted to the user-interface thread; the default does nothing.
class RawCopyView {
public:
    virtual ~RawCopyView() = default;
    // Panel of StatusBar (0..4) and of StatusBar_Time (0..3).
    virtual void SetStatusText(int panel, const std::string& text) { (void)panel, (void)text; }
    virtual void SetTimeText(int panel, const std::string& text) { (void)panel, (void)text; }
    // PercentBar_Progress.
    virtual void ShowProgress(int minimum, int maximum) { (void)minimum, (void)maximum; }
    virtual void SetProgress(int position) { (void)position; }
    virtual void HideProgress() {}
    // PercentBar_Cache shown or hidden.
    virtual void SetCacheVisible(bool visible) { (void)visible; }
    // The writer reached the header of `track` (PercentBar_Track at track - 1).
    virtual void WriterTrack(int track) { (void)track; }
};
void SetRawCopyView(RawCopyView* view);

// Reads count raw 2352-byte blocks at lba in the track's format: READ CD
// (fields 0xF8) for read method 0 and for audio with the raw flag, else the
// drive's CD-DA read (0xD4 method 1, 0xD8 method 2) for audio and READ(10)
// for data. Up to `attempts` commands; the RequestStatus of the last.
uint8_t ReadRawSectors(const DiscRecorder& source, const SectorReadFormat& format, int lba, int count,
                       uint8_t* buffer, int attempts);

// The last LBA of every track of a layout read from the source, with raw
// reads: short tracks (600 sectors or less) probed sector by sector
// (ProbeShortTrackEnd: up to the next track's pause, never into it), long
// data tracks and a session's last track 150 sectors before the next start or
// lead-out, and with rawProbe 2 fewer when their last 2 sectors do not read.
// Long audio tracks before another keep their end.
void TrimRawTrackEnds(const DiscRecorder& source, int rawProbe, DiscLayoutRecord& layout);

// Reads track `track` of `layout` from the source into the open image at its
// position (data sectors scrambled). A sector the drive reports unreadable
// with a medium error (sense key 3) is made up and counted in `madeUp` (when
// given); any other failure of a single-sector read (not ready, no disc, a
// refused command, a host or transport failure) ends the track with message
// 172. 1 done (or aborted), 0 after message 172 or a short image write
// (message 158).
int ReadRawTrackToImage(const DiscRecorder& source, const DiscLayoutRecord& layout, int track, int handle,
                        int* madeUp = nullptr);
// The track with its status texts around it; clears JobRunFlag on failure.
void CopyTrackToRmg(const DiscRecorder& source, const DiscLayoutRecord& layout, int track, int handle,
                    int* madeUp = nullptr);

// The ring header of a raw copy: the common fields (data start and end are
// the track's start and end) and the session and lead-out length.
struct RawRingTrackHeader : RingTrackHeader {
    int32_t session = 0;
    int32_t leadOutLength = 0;  // 6750 after session 0's last track, 2250 after a later one's
};
static_assert(std::is_trivially_copyable_v<RawRingTrackHeader>);

// The headers of a session's tracks on each path (RawSourceLayout; the cue
// path moves every address by CopyAddressShift). leadInStart: the
// destination's ReadDiscInfo lead-in start (frames); previousWriteEnd: the
// last LBA the writer sent for the session before (raw path).
RawRingTrackHeader RawPathHeader(const DiscLayoutRecord& layout, int session, int track, int vendorType,
                                 int leadInStart, int previousWriteEnd);
RawRingTrackHeader CuePathHeader(const DiscLayoutRecord& layout, int session, int track, int vendorType,
                                 int leadInStart);

// The session's RawUnitSize (RawUnitSizeOf the destination's class; 0 for the
// cue path), set by the copy run before each session while the writer sends
// no block of it.
void SetRawUnitSize(int unit);

// One reader step over the image (the open handle the session writers set).
void FillRawReadRing();
// One writer step: 1 go on, 4 after a failure.
int RawWriteStep();

// Records session `session` of RawSourceLayout from the image (positioned at
// its first track) raw: the writer thread and the partner-LUN keeper are made
// at session 0 and kept across sessions, which follow each other without a
// pause; after the last session (or when JobRunFlag is clear) the writer is
// waited for and the recorders synchronized. Failure clears JobRunFlag.
void WriteRawSession(uint8_t testFlag, int imageHandle, int session);
// The end of a raw recording when the session loop stopped early: threads
// stopped, recorders synchronized. Nothing when no raw recording runs.
void EndRawSessions(uint8_t testFlag);
// Records one session with the cue sheet sent by BuildRawCueSheet; its
// threads live for the session. Failure clears JobRunFlag.
void WriteCueSession(uint8_t testFlag, int imageHandle, int session);

// Tracks the writer finished since the last ring reset (tests and the run).
int RawTracksFinished();
