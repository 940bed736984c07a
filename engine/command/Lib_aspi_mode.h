// Lib_aspi_mode: the mode-page operations of the command layer (part of the
// Lib_aspi command set): MODE SENSE and MODE SELECT in their 6- and 10-byte
// forms, the repair of a MODE SENSE(10) reply sent with a 4-byte header, the
// capabilities page, the write parameters page in its three forms, the
// buffer-underrun probes and the logical block length of the block descriptor.
//
// Results: 0 success, -1 failure; the probes 1 yes, 0 no. Flags are bytes and
// only the value 1 switches one on. Every offset taken from a drive's reply is
// checked against the bytes the reply holds and the buffer; a reply that does
// not fit counts as a failed read and the probe answers silently.
#pragma once

#include <cstddef>
#include <cstdint>

// Page bytes of the CDB (page control in bits 7-6).
enum : uint8_t {
    MODE_PAGE_WRITE_PARAMETERS = 0x05,
    MODE_PAGE_CAPABILITIES = 0x2A,
    MODE_PAGE_JUSTLINK = 0x30,  // the vendor page of the JustLink scheme
    MODE_PAGE_ALL = 0x3F,
    MODE_PAGE_CHANGEABLE = 0x40,  // or-ed in: changeable values instead of current ones
};

// Write types of the write parameters page.
enum : int { WRITE_TYPE_TAO = 1, WRITE_TYPE_SAO = 2, WRITE_TYPE_RAW = 3 };

// Buffer sizes the operations read pages into.
constexpr int kModePageBufferSize = 248;
constexpr int kAllPagesBufferSize = 254;

// Where a page lies in a MODE SENSE reply: its start P, its length byte and the
// bytes the reply holds (its mode data length, bounded by the buffer).
struct ModePageSpan {
    int page = 0;
    int pageLength = 0;
    int received = 0;
};

// MODE SENSE(6) of `page` into buffer (zeroed first; length at most 255). Box
// "ModeSense6" on failure only when showBox is 1.
int ModeSense6(int adapter, int target, int lun, uint8_t page, uint8_t* buffer, int length, uint8_t showBox);
// MODE SENSE(10) without block descriptors into buffer (zeroed first); a reply
// with a 4-byte header is repaired (FixModeSense10Header). No box.
int ModeSense10(int adapter, int target, int lun, uint8_t page, uint8_t* buffer, int length);
// MODE SELECT(10) with page format; box "ModeSelect10" on every failure.
int ModeSelect10(int adapter, int target, int lun, const uint8_t* buffer, int length);
// MODE SELECT(6) with page format; no box.
int ModeSelect6(int adapter, int target, int lun, const uint8_t* buffer, int length);

// Rebuilds a MODE SENSE(10) reply that a drive sent with a 4-byte (MODE SENSE(6)
// style) header into the 8-byte form, in place; a well-formed reply, or one
// whose repair would not fit the buffer of `length` bytes, is left as it is.
void FixModeSense10Header(uint8_t* reply, int length);
// The page of a MODE SENSE(10) or (6) reply of `length` buffer bytes; false when
// the page, as its length byte gives it, does not lie wholly within what the
// reply holds (its mode data length, bounded by the buffer) or its code is not
// `pageCode` (page control bits ignored).
bool LocateModePage10(const uint8_t* reply, int length, uint8_t pageCode, ModePageSpan& span);
bool LocateModePage6(const uint8_t* reply, int length, uint8_t pageCode, ModePageSpan& span);

// Reads (newLength 0) or sets the logical block length of the first block
// descriptor with MODE SENSE(6) / MODE SELECT(6); oldLength gets the length read
// (optional). 2048 is tried with density code 1, then 0.
int GetSetBlockLength(int adapter, int target, int lun, int newLength, int* oldLength);

// The capabilities page 0x2A into buffer (kModePageBufferSize bytes): by MODE
// SENSE(10) and, when that gives no page, (6); false when neither does.
bool ReadCapabilitiesPage(int adapter, int target, int lun, uint8_t* buffer, ModePageSpan& span);

// The capabilities page 0x2A (MODE SENSE(10), else (6)); every output optional.
// WriterKind: 0 no writing, 1 CD-R writer, 2 CD-R and CD-RW writer (also for a
// drive that reports CD-RW writing alone). On failure every output is 0. Always
// sleeps 30 ms before returning.
int GetDriveCapabilities(int adapter, int target, int lun, int* writerKind, uint8_t* testWrite,
                         uint8_t* cddaStreamAccurate, uint8_t* cddaCommands, int* maxReadSpeed, int* maxWriteSpeed,
                         int* bufferSizeKb, uint8_t* barCode, uint8_t* upc, uint8_t* isrc);
// Current read and write speed in KB/s from the capabilities page; 0 on failure.
int GetCurrentSpeeds(int adapter, int target, int lun, int* readSpeed, int* writeSpeed);

// Buffer-underrun-free recording: BUFE changeable, or VendorType 9, or BUFE
// already set in the current write parameters page.
int HasBufferUnderrunFree(int adapter, int target, int lun, int vendorType);
// The JustLink scheme of vendor page 0x30: 1 when the drive has it.
int HasJustLink(int adapter, int target, int lun);
// Switches JustLink on (flag 1); with 0 the page goes back unchanged. The MODE
// SELECT(10) result, -1 when the page cannot be read.
int SetJustLink(int adapter, int target, int lun, uint8_t switchOn);

// The write parameters page 0x05, read, changed for the DataBlockType (0, 8, 13,
// 128, 136, 141) and written back: for cue-sheet and track-at-once writing, raw
// writing with 96 subchannel bytes, raw writing with 16, and the raw-copy form
// (2448-byte raw blocks; user-data block types at their own length). -1 when the page
// cannot be read (or the block type is not one of the six), else the MODE
// SELECT(10) result.
int SetWriteParams(int adapter, int target, int lun, int writeType, uint8_t testWrite, int dataBlockType,
                   uint8_t multiSession, uint8_t bufe, int pauseLength);
int SetWriteParamsRaw96(int adapter, int target, int lun, int writeType, uint8_t testWrite, int dataBlockType,
                        uint8_t multiSession, uint8_t bufe, int pauseLength);
// SetWriteParams without the "ModeSelect10" box: for media whose drives may
// refuse the page (DVD+R, DVD+RW, DVD-RAM), where a refusal changes nothing.
int SetWriteParamsSilent(int adapter, int target, int lun, int writeType, uint8_t testWrite, int dataBlockType,
                         uint8_t multiSession, uint8_t bufe, int pauseLength);
int SetWriteParamsRaw16(int adapter, int target, int lun, int writeType, uint8_t testWrite, int dataBlockType,
                        uint8_t multiSession, uint8_t bufe, int pauseLength);
int SetWriteParamsRawCopy(int adapter, int target, int lun, int writeType, uint8_t testWrite, int dataBlockType,
                          uint8_t multiSession, uint8_t bufe, int pauseLength);
