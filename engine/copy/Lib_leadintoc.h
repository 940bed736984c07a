// Lib_leadintoc: the session set-up of a raw copy. Before a session of the
// source disc is written the host builds what only it can supply: the
// session's lead-in table of contents as Q records in LeadInQRing (every
// pointer three times in a row), the B0 and C0 pointers of the disc, the cue
// sheet, a staging buffer of scrambled empty sector bodies, and the write
// parameters chosen by the destination's VendorType.
//
// The tables are built by BuildRawSessionTables from values, without a drive,
// so a layout can be checked before a byte is sent; BuildRawCueSheet reads
// those values from the destination and sends what the class needs.
//
// Threads: the user-interface thread builds a session's stretch before the
// writer thread is handed that session's first header slot (the slot's count
// byte orders the two); while the writer sends one session, BuildLeadInToc
// appends the next stretch behind it, and the writer touches only its own
// session's stretch and span.
#pragma once

#include <cstdint>

#include "Lib_disclayout.h"
#include "Lib_rawsector.h"

constexpr int kLeadInQRingSize = 3000;
// The tables of a source whose lead-ins need more ring entries than there are.
constexpr int kMsgLeadInTooLarge = 30171;
constexpr int kQRingSessions = 100;
constexpr int kRawCueSheetBytes = 2048;
constexpr int kRawStagingBlocks = 25;

// One session's stretch of the ring: its first entry, how many, and the next
// one the writer sends (it advances and wraps it).
struct QRingSpanRecord {
    int first = 0;
    int count = 0;
    int next = 0;
};

extern SubQEntry LeadInQRing[kLeadInQRingSize];
extern QRingSpanRecord QRingSpan[kQRingSessions];
// B0 of each session; an entry whose byte 0 is 0 is absent.
extern SubQEntry B0Entries[kQRingSessions];
// C0 of the disc's first session; absent when byte 0 is 0.
extern SubQEntry C0Entry;
// 0, or in a test pass what is subtracted from every source address of the session.
extern int CopyAddressShift;
// The cue sheet of the last BuildRawCueSheet and its length in bytes.
extern uint8_t RawCueSheet[kRawCueSheetBytes];
extern int RawCueSheetLength;
// The source disc of the copy (the header of its image); set by the copy run
// before the first session.
extern DiscLayoutRecord RawSourceLayout;

// Per track kind (TrackDataMode 0, 1, 2).
uint8_t RawDiscType(int kind);       // A0 disc type: 0x00, 0x00, 0x20
int RawDataBlockType(int kind);      // 128, 136, 141

// Block bytes of the staging buffer and write unit of a VendorType: 2368 for
// 2 and 7, 2448 for 5 and 6, 2352 otherwise.
int RawStagingBlockBytes(int vendorType);
// Recorders written raw with the host's sub-channel (no cue sheet).
bool IsRawSubChannelClass(int vendorType);
// Recorders whose lead-in cue entry carries the ATIP lead-in start.
bool IsLeadInTimeClass(int vendorType);

// The destination's answers a copy places its sessions by: a next writable
// address and a free block count inside a CD's 100 minutes (0 .. 449999).
// Anything else is a reply to refuse, not a number to compute with.
constexpr int32_t kCdFrameLimit = 450000;
bool DestinationAnswersInRange(int nextWritable, int freeBlocks);

// What BuildRawCueSheet learns from the destination.
struct RawSessionInputs {
    int vendorType = -1;
    bool testPass = false;
    int session = 0;
    int atipLeadIn = 0;    // ReadDiscInfo's lead-in before the waits (frames)
    int leadInStart = 0;   // the same read after them: the C0 time
    int nextWritable = 0;  // start of the destination's invisible track
    int freeBlocks = 0;
};

// Builds the session's ring stretch, the B0/C0 entries (session 0), the cue
// sheet (RawCueSheet/RawCueSheetLength) and CopyAddressShift from the source
// layout. False when the source has no such session, the destination's
// answers are out of range (DestinationAnswersInRange) or the session's
// stretch does not fit the ring (the ring then holds no stretch past its end).
bool BuildRawSessionTables(const DiscLayoutRecord& source, const RawSessionInputs& in);

// The whole set-up of a session on the destination; clears JobRunFlag on
// failure. A next writable address that cannot be read or a free block count
// out of range (message 30102), lead-in tables past the ring (message 30171)
// and a recorder not ready after the cue sheet (message 30117) end it with a
// box; nothing is set up on the recorder after the first two.
void BuildRawCueSheet(int adapter, int target, int lun, uint8_t testPass, int session);
constexpr int kMsgNotReadyAfterCueSheet = 30117;
// The ring stretch of a later session of a raw copy, after the previous one;
// no device access. False when the session is not in the source or its
// stretch does not fit behind the earlier ones.
bool BuildLeadInToc(const DiscLayoutRecord& source, int session);

// The multisession bits of session `session` of a raw copy: a session another
// follows on the source is written open; the source's last one as the source
// disc is for the recorders written raw (classes 2, 5, 6, 7), closed for those
// written with a cue sheet.
uint8_t RawCopyMultisession(const DiscLayoutRecord& source, int session, int vendorType);

// The Q of the block at lba of a session written raw as `layout` holds it:
// the lead-in's from the session's ring stretch (the stretch's next entry,
// which advances, so lead-in blocks are asked for in order), a pause's before
// a track, an index 1 block's, the run-out's of the last track, the
// lead-out's from its start (the session's lead-out field - 150).
void MakeSessionBlockQ(const DiscLayoutRecord& layout, int session, int lba, SubQEntry& q);

// Whether the last BuildRawSessionTables or BuildLeadInToc stopped at the
// ring's end (its callers show kMsgLeadInTooLarge).
bool LeadInTablesOverflowed();

// Fills the staging buffer (kRawStagingBlocks blocks of blockBytes) with the
// scrambled body of an empty sector after zeroing it.
void PrepareRawStaging(uint8_t* staging, int blockBytes);
