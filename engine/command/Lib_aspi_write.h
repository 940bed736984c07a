// Lib_aspi_write: the writing and closing operations of the command layer for a
// single recorder: the three write commands with their send-and-judge forms, the
// cue sheet, synchronizing the cache, closing a track or a session, blanking a
// rewritable disc, and the recording marker with the two preparations built on it.
//
// The judgement of a write's sense data is made here, so that the writer threads
// only look at the returned request status: 1 done, 0 pending, 229 the drive is
// busy with a long write (send the same command again), anything else failed
// (the error box has been shown).
#pragma once

#include <cstdint>
#include <string>

#include "Lib_aspi.h"

// Pause after each try of the closing and cache commands.
constexpr uint32_t kCloseTryPauseMs = 500;

// What the judgement makes of a request the provider has finished with.
struct WriteJudgement {
    uint8_t status;  // the judged status
    bool showBox;    // a refusal the user is told about
};
// Judges a write request: status 0 or 1 passes unchanged. A failed request counts
// as done only when the target answered CHECK CONDITION with all-zero sense; with
// longWriteCase, CHECK CONDITION with 2/04/08 becomes REQUEST_LONG_WRITE. A
// transport failure, another SCSI status or any other sense keeps the failed
// status and asks for the box.
WriteJudgement JudgeWriteRequest(const ScsiRequestBlock& srb, bool longWriteCase);

// WRITE(10) of count blocks of blockSize bytes at address (negative addresses,
// such as a pregap at -150, are sent in two's complement). Send forms:
//   judge set: send nothing, judge the request this operation sent before;
//   async set: send and judge at once (normally 0, pending);
//   otherwise: send and wait, then judge.
// The asynchronous form keeps its request and the caller's buffer until the
// judged status is no longer 0. A refusal shows "WriteDisc - (<address>)".
uint8_t WriteDisc(int adapter, int target, int lun, int blockSize, int address, int count, uint8_t* buffer,
                  uint8_t judge, uint8_t async);
// WRITE(12), as WriteDisc.
uint8_t WriteDisc12(int adapter, int target, int lun, int blockSize, int address, int count, uint8_t* buffer,
                    uint8_t judge, uint8_t async);
// Gives up the asynchronous writes still pending (a writer's pending bound
// passed): the provider writes nothing into them afterwards and none is sent
// again.
void AbandonPendingWrites();
// The drives' own continued write 0xE1 of byteCount bytes; judged without the
// long-write case; a refusal shows "WriteContinue".
uint8_t WriteContinue(int adapter, int target, int lun, uint32_t byteCount, uint8_t* buffer, uint8_t judge,
                      uint8_t async);

// SEND CUE SHEET of length bytes. 0 / -1; box "SendCueSheet" on failure.
int SendCueSheet(int adapter, int target, int lun, const uint8_t* buffer, uint32_t length);
// The same without the box: for a sheet that only asks whether the recorder takes it.
int SendCueSheetQuiet(int adapter, int target, int lun, const uint8_t* buffer, uint32_t length);
// SYNCHRONIZE CACHE (immediate on the first try), at most 2 tries; once
// accepted, waits until the disc is ready (WaitDiscReady). 0 when the cache was
// written and the drive is ready again, -1 when both tries were refused or the
// drive did not become ready within the wait's bound; no box.
int SynchronizeCache(int adapter, int target, int lun);
// CLOSE TRACK: the first try names the track when trackFirst is set, else 0xFF;
// the second try the other. 0 / -1, no box.
int CloseTrack(int adapter, int target, int lun, int track, uint8_t immediate, uint8_t trackFirst);
// CLOSE SESSION, one try. 0 / -1, no box.
int CloseSession(int adapter, int target, int lun, uint8_t immediate);
// How long a recorder may stay busy after a blank or a format (a whole-disc
// blank at the slowest speed) before the erase counts as failed.
constexpr uint64_t kEraseReadyLimitMs = 100u * 60u * 1000u;
// Waits until the recorder is ready with its disc again (the passes of
// WaitDiscReadyLong), window messages running; false when that has not happened
// within kEraseReadyLimitMs.
bool WaitEraseReady(int adapter, int target, int lun);
// Test seam: the erase waits' bounds (kEraseReadyLimitMs, and the erasers' own)
// become `ms`; 0 restores them. EraseWaitLimitForTests: the value set, or 0.
void SetEraseWaitLimitForTests(uint64_t ms);
uint64_t EraseWaitLimitForTests();

// What BLANK gives back when the drive took the command but did not become
// ready with its disc again within kEraseReadyLimitMs (no box: the caller says
// what it means).
constexpr int kBlankNotReady = -2;
// BLANK of a blanking type (0 the whole disc, 1 minimal), immediate on the first
// try, at most 2 tries; once accepted, waits until the disc is ready
// (WaitEraseReady). 0 blanked and ready; -1 refused, with the box "BlankCDRW"
// after the second refusal; kBlankNotReady.
int BlankCDRW(int adapter, int target, int lun, int blankingType);

// The recording marker: an INQUIRY whose data buffer holds "VANDREL_<n>" when it
// is sent (1 at the start of a recording, 0 at its end). The reply is not read.
void SendRecordingMarker(int adapter, int target, int lun, int n);
// A recording job holds each of its recorders from its start to its end, so that
// the system neither mounts the disc nor lets another program at the drive
// while it is written. 0; -1 when the system or another program holds the
// drive (its disc is mounted): *refusal then names the device and the reason,
// and the provider sends the drive no recording command until it is claimed or
// let go. A provider without claims (emulated drives) has nothing to hold: 0.
int ClaimRecorder(int adapter, int target, int lun, std::string* refusal);
void ReleaseRecorder(int adapter, int target, int lun);
// Unlocks and relocks the tray (each repeated until accepted) and sends the start
// marker. 0, or -1 when the tray lock was not accepted.
int PrepareDiscForWrite(int adapter, int target, int lun);
// After a session-at-once recording: drive classes 3 and 4 eject and reload the
// disc, relock it, send the start marker and wait for the disc; every other class
// only prepares the disc again. 0, or -1 when a step was not accepted.
int ReloadDisc(int adapter, int target, int lun, int vendorType);
