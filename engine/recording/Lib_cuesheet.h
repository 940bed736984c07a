// Lib_cuesheet: the set-up of a session-at-once or disc-at-once pass. The
// recorder gets its write parameters and a cue sheet describing the one data
// track to come: lead-in, a 150-sector pregap (index 0), the data (index 1)
// and the lead-out, at the disc's next writable address. Recorders that write
// sessions only raw (classes 2 and 7) are refused.
#pragma once

#include <cstdint>

// One entry of SEND CUE SHEET.
struct CueSheetEntry {
    uint8_t ctlAdr;
    uint8_t track;
    uint8_t index;
    uint8_t dataForm;
    uint8_t scms;
    uint8_t minute;
    uint8_t second;
    uint8_t frame;
};
static_assert(sizeof(CueSheetEntry) == 8);

// The cue buffer is zeroed before each build; its first four entries are sent.
constexpr int kCueBufferBytes = 1024;
constexpr int kCueSheetEntries = 4;
constexpr int kCueSheetBytes = kCueSheetEntries * int(sizeof(CueSheetEntry));
// The pregap every pass writes before its data.
constexpr int kPregapSectors = 150;
// The run-out sectors written after the data.
constexpr int kRunOutSectors = 2;

// Bound on the recorder's readiness after SEND CUE SHEET; past it the pass
// fails with the recorder's own box.
constexpr uint32_t kCueSheetReadyLimitMs = 4u * 60u * 1000u;

// The four entries of a pass into out[kCueSheetEntries]: next writable address
// N, track number T, L sectors of data, data mode 1 or 2 (Mode 2 forms for 2,
// Mode 1 forms otherwise). Times are LbaToMsf of the address without the
// 150-sector offset, so the pregap at MSF(N) is the absolute time of N - 150.
void BuildCueSheet(int nextWritable, int trackNumber, int totalSectors, int dataMode, CueSheetEntry* out);

// Tracks on the recorder's disc, from its table of contents read five times in
// a row (the last reading counts); 0 when the disc has none to report.
int DestinationTrackCount(int adapter, int target, int lun);

// After a cue sheet the recorder prepares its session; it must report ready
// before the first write. False when the job was stopped or the recorder stayed
// busy past kCueSheetReadyLimitMs (its box shown then).
bool WaitReadyAfterCueSheet(int adapter, int target, int lun);

// The cue buffer as last built (kCueBufferBytes).
const uint8_t* CueBuffer();

// The next writable address of the cue sheet the recorder took last in
// SendCueSheetAndParameters, or kNoCueSheet (none, the last set-up failed, or
// a pass already used it). Taking it forgets it: each session-at-once pass
// writes only where its own cue sheet put the track.
constexpr int kNoCueSheet = -1;
int TakeCueSheetAddress(int adapter, int target, int lun);

// Prepares the recorder (the address of one recorder; for a bridge job it runs
// once per LUN) for a session-at-once pass of RecordingState's image: waits for
// the disc, builds the cue sheet at the next writable address, sets the write
// parameters in the form of WriterTarget's class (raw with 96 sub-channel bytes
// for class 6; class 1 gets them again after the cue sheet, class 6 arms its
// first vendor write) and sends the cue sheet. The data block type (and the
// session format) come from RecordingState's data mode. Runs on the
// user-interface thread. No result: any failure clears JobRunFlag (the failing
// command has shown its box; a next writable address that cannot be read shows
// message kMsgStartUnreadable); an abort during the waits ends it.
void SendCueSheetAndParameters(int adapter, int target, int lun, uint8_t testFlag, uint8_t multiSession);
