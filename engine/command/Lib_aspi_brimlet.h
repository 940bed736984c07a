// Lib_aspi_brimlet: the maker's bridge boards. Identification of a bridge from
// its INQUIRY data and identification page, the slot map of a multi-drive bridge,
// and the vendor commands that act on every chosen recorder behind one
// multi-drive bridge target at once (select, status, lock, load, eject,
// synchronize, close and the three writes), with the judgement of those writes
// from the per-recorder status reply.
//
// The bridge commands go to LUN 0 of the bridge target without LUN bits in the
// CDB and show no error box.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "Lib_aspi.h"

// BridgeModel, from the identification page.
enum : int {
    BRIDGE_NONE = 0,
    BRIDGE_K214_TRUV = 1,
    BRIDGE_K214_PLOX = 2,
    BRIDGE_K214_DWEN = 3,
    BRIDGE_MULTI_DRIVE = 4,  // "K238" "ZAL": several recorders as the LUNs of one target
    BRIDGE_K291 = 5,
    BRIDGE_K293 = 6,
};

// Reply sizes.
constexpr int kBridgeInquiryLength = 248;
constexpr int kBridgePageLength = 248;
constexpr int kQueueStatusLength = 64;
// First byte of the tagged entries in the bridge parameter block.
constexpr int kBridgeEntriesOffset = 19;
// A recorder whose buffer holds this much data or less is running short.
constexpr uint32_t kQueueBufferLowBytes = 262144;
// WaitQueueBuffers runs at most once in this interval.
constexpr uint32_t kQueueBufferIntervalMs = 3000;
// Bound on waiting for one recorder's buffer to drain or settle.
constexpr uint32_t kQueueBufferWaitLimitMs = 60u * 1000u;
// Pause after each try of the bridge's closing and cache commands.
constexpr uint32_t kQueueTryPauseMs = 500;

// What a standard INQUIRY tells about a bridge (family 1 to 3) and the drive
// behind it. Texts are zero-terminated.
struct BridgeInquiryInfo {
    int peripheralType = -1;
    int removable = 0;
    int family = 0;
    char identifier[13] = {};
    char vendor[9] = {};
    char product[17] = {};
    char revision[5] = {};
};
// Reads an INQUIRY reply of `length` bytes (bytes past it count as 0).
BridgeInquiryInfo ParseBridgeInquiry(const uint8_t* reply, size_t length);

// What the identification page (vital product data 0x83) tells.
struct BridgeVpdInfo {
    int model = BRIDGE_NONE;
    char identifier[15] = {};  // 12 or 14 bytes from byte 44
    int doubleFlag = 0;
    int rate = -1;
};
BridgeVpdInfo ParseBridgeVpd(const uint8_t* reply, size_t length);
// The rate of a rate code (byte 34 bits 7-4 in place), -1 for an unknown code.
int BridgeRateFromCode(uint8_t code);

// The slot of `lun` in a bridge parameter block of `length` bytes: the tagged
// entries from byte 19, where a 0xFC entry lists LUN (bits 7-4) and slot (bits
// 3-0) bytes. -1 when the LUN is not listed. The walk ends at an unknown tag, a
// negative length or an entry running past the block.
int FindQueueLunSlot(const uint8_t* block, size_t length, int lun);

// Standard INQUIRY of 248 bytes. On failure: type -1, removable 0, family 0 and
// an empty vendor text. identifier holds 13 bytes, vendor 9, product 17,
// revision 5; every output may be null.
void InquiryBridge(int adapter, int target, int lun, int* peripheralType, int* removable, int* family,
                   char* identifier, char* vendor, char* product, char* revision);
// 1 when the device is a bridge of family 1 to 3.
int IsBridgeDevice(int adapter, int target, int lun);
// Identification page: returns the BridgeModel (0 when the command fails);
// identifier (15 bytes), doubleFlag and rate may be null.
int InquiryBridgeVpd(int adapter, int target, int lun, char* identifier, int* doubleFlag, int* rate);
// MODE SENSE(6) of the bridge parameter block; 0 with the first `length` bytes
// (at most 248) in buffer, or -1.
int ModeSenseBridgePage(int adapter, int target, int lun, uint8_t* buffer, int length);
// The bridge slot of a LUN from the parameter block read from LUN 0; -1 when the
// block cannot be read or the LUN is not listed.
int GetQueueLunSlot(int adapter, int target, int lun);

// QueueLunList: the recorders of one multi-drive bridge target chosen for a run,
// in the order they were chosen, and the mask of their slots. Written on the
// user-interface thread while no run is going (through the functions below);
// read by every bridge command, also on the writer threads of a run.
constexpr int kQueueLunMax = 8;
struct QueueLunListRecord {
    uint8_t lun[kQueueLunMax] = {};
    std::atomic<int> count{0};
    std::atomic<uint16_t> slotMask{0};
};
extern QueueLunListRecord QueueLunList;
// Empties the list and forgets the failures of the last run.
void ClearQueueLunList();
// Appends a LUN and sets bit (1 << slot) of the mask; false when the list is full
// or the LUN or slot is out of range.
bool AddQueueLun(int lun, int slot);
// The list entries marked failed in this run (bit i for entry i). Written by
// QueueMarkFailed on the writer threads; read by anyone.
uint8_t QueueFailedMask();

// 0x3A: selects the recorders of the slot mask. 0 / -1.
int QueueSelectDrives(int adapter, int target, uint16_t slotMask);
// 0x38: the per-recorder status. For each list entry i the reply entry whose LUN
// bits name that entry's LUN (3 bytes: LUN and key, ASC, ASCQ) fills lun[i],
// key[i], asc[i], ascq[i]; an entry that reports nothing gives zeros. Any array
// may be null. 0, or -1 when the command fails (the arrays are zeroed).
int ReadQueueStatus(int adapter, int target, uint8_t* lun, uint8_t* key, uint8_t* asc, uint8_t* ascq);
// The matching of ReadQueueStatus on a reply of `length` bytes.
void MatchQueueStatus(const uint8_t* reply, size_t length, int count, const uint8_t* luns, uint8_t* lun,
                      uint8_t* key, uint8_t* asc, uint8_t* ascq);

// 0xD4 without data: lock (mode bit 0 set) or unlock every chosen recorder. Mode
// bit 7: repeated until accepted (within the tray limit), else at most 2 tries.
// 0 accepted, -1 not.
int QueuePreventAllowRemoval(int adapter, int target, uint8_t mode);
// 0xD3 load: repeated until accepted or until every recorder reports it cannot
// load (5/24/00), within the tray limit. 0 accepted, -1 not.
int QueueLoadDisc(int adapter, int target, uint8_t immediate);
// 0xD3 eject: repeated until accepted, within the tray limit. 0 / -1.
int QueueEjectDisc(int adapter, int target, uint8_t immediate);
// 0xDD synchronize cache (immediate on the first try), at most 2 tries; after
// success waits until the first listed recorder is ready. The final status.
uint8_t QueueSyncCache(int adapter, int target);
// 0xDE close track, tries ordered as CloseTrack's. The final status.
uint8_t QueueCloseTrack(int adapter, int target, int track, uint8_t immediate, uint8_t trackFirst);
// 0xDE close session, one try. The status.
uint8_t QueueCloseSession(int adapter, int target, uint8_t immediate);
// The DVD builds' close: function 2 for DVD-R and DVD-RW (media 102, 103), 3
// for DVD+RW (105), 6 for every other medium; 500 ms pause after. The request status.
uint8_t BridgeCloseSession(int adapter, int target, uint8_t immediate, int media);

// The bridge writes have only two forms: judge clear sends and judges at once
// (normally 0, pending); judge set sends nothing and judges the request this
// operation sent before. A failed request is judged from the per-recorder status
// (JudgeQueueWrite); recorders that failed are marked with QueueMarkFailed.
// 0xF0: count blocks of blockSize bytes at address.
uint8_t QueueWriteDisc(int adapter, int target, int blockSize, int address, int count, uint8_t* buffer,
                       uint8_t judge);
// Gives up the bridge writes still pending (a writer's pending bound passed).
void AbandonPendingQueueWrites();
// 0xF1, as QueueWriteDisc.
uint8_t QueueWriteDisc12(int adapter, int target, int blockSize, int address, int count, uint8_t* buffer,
                         uint8_t judge);
// 0xF2: byteCount bytes of the continued write; no long-write case.
uint8_t QueueWriteContinue(int adapter, int target, uint32_t byteCount, uint8_t* buffer, uint8_t judge);

// The judgement of a failed bridge write from the per-recorder sense of the
// `count` list entries. An entry with all-zero sense is done; with
// longWriteCase, 2/04/08 is a long write in progress; anything else failed.
// Entries in alreadyFailed stay failed whatever they report. When every entry
// has failed the failed status is returned; when the rest all report a long
// write, REQUEST_LONG_WRITE; when only some do, those count as failed too (their
// blocks were not written) and the result is REQUEST_DONE. newlyFailed gets the
// entries to mark (bit i for entry i).
uint8_t JudgeQueueWrite(uint8_t failedStatus, bool longWriteCase, int count, const uint8_t* key,
                        const uint8_t* asc, const uint8_t* ascq, uint8_t alreadyFailed, uint8_t* newlyFailed);

// Marks list entry `index` failed: noted in QueueFailedMask at once, and handed
// to the mark sink on the user-interface thread (the selection form puts "X"
// into that row's result column). Safe on any thread.
void QueueMarkFailed(int index);
// The sink the marks go to, called on the user-interface thread; an empty
// function removes it. Set on the user-interface thread.
void SetQueueMarkSink(std::function<void(int index)> sink);

// Before the bridge writes: at most once in kQueueBufferIntervalMs, looks for a
// listed recorder whose buffer runs short; when one does, waits for each listed
// recorder's buffer to drain or settle (1 ms between readings, each bounded by
// kQueueBufferWaitLimitMs).
void WaitQueueBuffers(int adapter, int target);
// Test seams: forget the time of the last run of WaitQueueBuffers; set the bound
// on one recorder's wait (0 restores kQueueBufferWaitLimitMs).
void ResetQueueBufferWait();
void SetQueueBufferWaitLimit(uint32_t ms);
