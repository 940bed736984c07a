// Lib_aspi_read: the reading and drive-control operations of the command layer
// (part of the Lib_aspi command set): readiness, tray and lock, speed, sector
// reads in their three send forms, the tables of contents, the ATIP, disc and
// track information and the drive buffer, and the compositions built on them.
//
// Results: 0 success, -1 failure; the predicates 1 yes, 0 no; the reads with an
// asynchronous path return the request status (1 done, 0 pending, other failed).
// Only ReadDiskSector (always) and TestUnitReady (when asked) show the error box.
// Every walk over a drive's reply is bounded by the bytes the reply holds, the
// reply buffer and the caller's arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// TrackDataMode: the mode byte of a track's sector header.
enum : int { TRACK_MODE_AUDIO = 0, TRACK_MODE_1 = 1, TRACK_MODE_2 = 2 };

// DataBlockType of the write parameters page (Lib_aspi_mode): raw 2352, Mode 1
// 2048, Mode 2 2332 with the CD-ROM XA session format; and raw recording of an
// audio, Mode 1 or Mode 2 layout.
enum : int {
    DATA_BLOCK_RAW = 0,
    DATA_BLOCK_MODE1 = 8,
    DATA_BLOCK_MODE2_XA = 13,
    DATA_BLOCK_RAW_AUDIO = 128,
    DATA_BLOCK_RAW_MODE1 = 136,
    DATA_BLOCK_RAW_MODE2 = 141,
};

// One row of AtipManufacturerTable: the lead-in start range (minute, second,
// frame) a disc maker's media report, and the maker's name.
struct AtipManufacturerRow {
    int32_t lowMinute, lowSecond, lowFrame;
    int32_t highMinute, highSecond, highFrame;
    const char* name;
};
constexpr size_t ATIP_MANUFACTURER_ROWS = 106;
// The rows, then a row of zeros that ends every walk.
extern const AtipManufacturerRow AtipManufacturerTable[ATIP_MANUFACTURER_ROWS + 1];

// Sizes of the reply buffers and of the callers' arrays.
constexpr int kTocReplySize = 2048;
constexpr int kMaxTocEntries = 100;  // 99 tracks and the lead-out
constexpr int kMaxSessions = 99;

// Bounds on the waits that the drive decides (time seam milliseconds): the tray
// and the lock, and a disc becoming ready.
constexpr uint32_t kTrayWaitLimitMs = 60u * 1000u;
constexpr uint32_t kReadyWaitLimitMs = 4u * 60u * 1000u;
// Pause between two tries of a repeated command; window messages run meanwhile.
constexpr uint32_t kRetryPauseMs = 50;

// ---- drive control ----

// TEST UNIT READY, up to 3 tries 50 ms apart. Box "TestUnitReady" after the last
// failure when showBox is not 0.
int TestUnitReady(int adapter, int target, int lun, uint8_t showBox);
// TestUnitReady without box to the partner LUN of a LUN pair (LUN n XOR 1), with
// a request of its own (it runs on the QueueLun thread).
int TestPartnerLun(int adapter, int target, int lun);
// PREVENT ALLOW MEDIUM REMOVAL; mode bit 0 prevents. Bit 7 set: repeated until
// accepted (within kTrayWaitLimitMs), else at most 2 tries. 0 accepted, -1 not.
int PreventAllowRemoval(int adapter, int target, int lun, uint8_t mode);
// START STOP UNIT load, repeated until accepted (within kTrayWaitLimitMs); a
// drive that cannot load (5/24/00) ends it at once. 0 loaded, -1 not.
int LoadDisc(int adapter, int target, int lun, uint8_t immediate);
// START STOP UNIT eject, repeated until accepted (within kTrayWaitLimitMs).
int EjectDisc(int adapter, int target, int lun, uint8_t immediate);
int PauseResume(int adapter, int target, int lun);
int StopPlayScan(int adapter, int target, int lun);
// SET CD SPEED: highest read speed, the given write speed in KB/s.
int SetCdSpeed(int adapter, int target, int lun, int writeSpeedKbps);
// Waits for 3 (Long: 5) passes in which the drive is ready and READ DISC
// INFORMATION succeeds; window messages run between passes. -1 when that has not
// happened within kReadyWaitLimitMs.
int WaitDiscReady(int adapter, int target, int lun);
int WaitDiscReadyLong(int adapter, int target, int lun);
// The same, ended (-1) as soon as stop() says so.
int WaitDiscReadyLong(int adapter, int target, int lun, const std::function<bool()>& stop);
// 1 blank, 0 not blank, -1 when READ DISC INFORMATION fails (only 1 means blank).
int IsDiscBlank(int adapter, int target, int lun);
// 1 when the drive is ready and its disc erasable, else 0.
int IsDiscErasable(int adapter, int target, int lun);

// The wait cursor WaitDiscReadyLong shows (true) and takes away (false), only
// when it runs on the user-interface thread; the program installs its own
// (on that thread), the default does nothing.
void SetWaitCursorHook(std::function<void(bool busy)> hook);

// ---- reading ----

// READ(10) into buffer (zeroed first, blockSize x count bytes). Box "ReadDiskSector".
int ReadDiskSector(int adapter, int target, int lun, int blockSize, uint32_t address, int count, uint8_t* buffer);
// READ CD and the READ(10) / vendor CD-DA reads (opcode 0x28, 0xD4, 0xD8), each in
// three send forms: judge (send nothing, return the status of the request sent
// before by this operation's asynchronous form), asynchronous (send and return
// at once) and synchronous. The asynchronous form keeps its request and the
// caller's buffer until the judged status is no longer 0; every send has a
// request of its own.
// ReadCD's subChannel (CDB[10]): 0 none, 2 the 16 bytes of formatted Q after
// each block's main data (blockSize counts them).
uint8_t ReadCD(int adapter, int target, int lun, int blockSize, uint32_t address, int count, uint8_t* buffer,
               uint8_t sectorType, uint8_t fieldSelection, uint8_t judge, uint8_t async, uint8_t subChannel = 0);
uint8_t ReadSectors(int adapter, int target, int lun, uint8_t opcode, int blockSize, uint32_t address, int count,
                    uint8_t* buffer, uint8_t judge, uint8_t async);
// Gives the pending asynchronous ReadSectors up: the provider writes nothing
// into it (nor into its buffer) afterwards, and it is never sent again.
void AbandonReadSectors();
// How the calling thread's last finished ReadCD or ReadSectors (synchronous or
// judged) ended: its status, the provider's host status (0 delivered) and the
// drive's sense key, ASC and ASCQ; all 0 but the status after a success.
struct ReadOutcome {
    uint8_t status = 0;
    uint8_t hostStatus = 0;
    uint8_t senseKey = 0;
    uint8_t asc = 0;
    uint8_t ascq = 0;
};
ReadOutcome LastReadOutcome();
// A failed read the disc's surface explains: sense key 3 (medium error). Not
// ready, no medium, a refused command or a host or transport failure is none.
inline bool IsMediumError(const ReadOutcome& outcome) {
    return outcome.status != 1 && outcome.hostStatus == 0 && outcome.senseKey == 3;
}

// READ TOC format 0 (starting track 0, then 1). count gets the tracks before the
// lead-out, start[0..count] their starts and the lead-out's; kind (optional)
// the TrackDataMode of each track (GetTrackDataMode for data tracks); control
// (optional) each track's control nibble. start, kind and control hold
// `capacity` entries.
int ReadToc(int adapter, int target, int lun, int blockLengthFlag, int fallbackFlag, int* count, int* start,
            int* kind, int capacity,
            uint8_t* control = nullptr);
// READ TOC full table of contents (format 2, then the older form in CDB[9]).
// Per session s: first and last track numbered from 1 across the disc, lead-out
// start; the arrays hold `capacity` sessions. discType: the first session's disc
// type (-1 none); appendable: 1 when the disc takes another session (the last
// session's B0 point names a next program area).
int ReadFullToc(int adapter, int target, int lun, int blockLengthFlag, int* discType, int* sessionCount,
                int* firstTrack, int* lastTrack, int* leadOut, uint8_t* appendable, int capacity);
// The disc type byte of each session (0x00 CD-DA or CD-ROM, 0x10 CD-I, 0x20
// CD-ROM XA), into types[0..capacity-1] in order.
int ReadSessionTrackList(int adapter, int target, int lun, uint8_t* types, int capacity);
// "ATIP:[97m24s15f]" with " -- (maker)" when the lead-in start names one; "0" on
// failure.
std::string ReadAtip(int adapter, int target, int lun);
// READ DISC INFORMATION. Before sending: erasable 0, blank 1, lead-in 0.
int ReadDiscInfo(int adapter, int target, int lun, uint8_t* erasable, uint8_t* blank, int* leadIn);
// READ TRACK INFORMATION of a track number (0xFF: the incomplete track); the
// reply counts only with a length and a session number. Negative addresses read
// as 0; on failure every output is 0.
int ReadTrackInfo(int adapter, int target, int lun, int track, int* start, int* nextWritable, int* freeBlocks,
                  int* trackMode);
// ReadTrackInfo up to 5 times, 300 ms apart.
int ReadTrackInfoRetry(int adapter, int target, int lun, int track, int* start, int* nextWritable,
                       int* freeBlocks, int* trackMode);
// READ CAPACITY: blocks = the last address + 1 (a last address of 0 gives 0)
// and the block length; both 0 on failure. Either output may be null.
void ReadCapacity(int adapter, int target, int lun, uint32_t* blocks, uint32_t* blockLength);
// READ BUFFER CAPACITY: the drive buffer's length and free bytes.
int ReadBufferCapacity(int adapter, int target, int lun, uint32_t* bufferLength, uint32_t* freeBytes);

// ---- conversions ----

// Sector size, READ CD expected sector type and field selection of a
// TrackDataMode; another mode leaves the outputs unchanged.
void GetTrackReadFormat(int mode, int* sectorSize, uint8_t* sectorType, uint8_t* fieldSelection);
// DataBlockType of a TrackDataMode (0 -> 0, 1 -> 8, 2 -> 13); another mode leaves it.
void GetDataBlockType(int mode, int* dataBlockType);
// The mode byte of the raw sector at trackStart + 16: read with READ CD
// (blockLengthFlag 0) or with READ(10) after switching the block length to 2352
// and back. When it cannot be read: 2 when fallbackFlag is not 0, else 1.
int GetTrackDataMode(int adapter, int target, int lun, int blockLengthFlag, int fallbackFlag, int trackStart);
