// Lib_vcdtao: the track-at-once recording of the programs that write a disc
// one track at a time from their own feeder (the video disc programs, and the
// audio and copy programs through the variant table): the driver of one track
// (RecordVcdTrackAtOnce, over Lib_record's pass), the writer machine that
// closes the track by its own number or ends it in an image file
// (VcdTaoWriteMachine, over Lib_writemachine's), the figures of the write
// timers and the disc-state reading without session import.
#pragma once

#include <atomic>
#include <cstdint>

#include "Lib_record.h"

// The programs that run this recording, and what differs between them.
enum class TaoProgram : int { Reelmaster, Reelbasic, Trackclone, Soundpress, Vazovipress, Sectorclone, Dupestack };

struct TaoVariant {
    TaoProgram program;
    // The machine can write the track into an image file (make-image runs);
    // otherwise the last slot always leads to the close of the track.
    bool imageFile;
    // "Wr:[" of the track-at-once timer: write address - start address + this.
    int taoWrittenOffset;
    // The timers write to the main window's panels and gauges (else to the
    // progress window's).
    bool timersOnMainWindow;
    // The disc-state reading prevents removal around its probe, and shows the
    // free space in megabytes besides minutes, seconds and frames.
    bool discStatePrevent;
    bool discStateMegabytes;
};
inline constexpr TaoVariant kTaoVariants[] = {
    {TaoProgram::Reelmaster, true, 2, false, true, true},
    {TaoProgram::Reelbasic, true, 2, false, true, true},
    {TaoProgram::Trackclone, false, 0, false, false, false},
    {TaoProgram::Soundpress, false, 2, false, false, false},
    {TaoProgram::Vazovipress, false, 0, true, true, true},
    {TaoProgram::Sectorclone, false, 2, true, true, true},
    {TaoProgram::Dupestack, false, 2, true, true, true},
};
const TaoVariant& TaoVariantOf(TaoProgram program);
// The running program's row (Reelmaster until a program sets its own at start).
void SetTaoProgram(TaoProgram program);
const TaoVariant& RunningTaoVariant();

// Track kinds.
enum : int { TaoDataTrack = 0, TaoMpegTrack = 1 };

// The track being written. Set by the user-interface thread before the
// track's threads start; read by them.
struct VcdTrackRecord {
    std::atomic<int> trackNumber{1};
    std::atomic<int> trackKind{TaoDataTrack};
    // Units of the track.
    std::atomic<int> trackLength{0};
    // The address the track must start at on the disc (its layout's), or
    // kAnyImageStart.
    std::atomic<int> expectedStart{kAnyImageStart};
    // Make image: the image file's handle (units are appended to it), else -1.
    std::atomic<int> imageOut{-1};
    // Record from image: the reader reads the image itself (no open-ahead).
    std::atomic<uint8_t> fromImage{0};
    // Units appended to the image in this track (writer thread; read after).
    std::atomic<int64_t> unitCounter{0};
    // The program's fill step for the reader thread.
    std::atomic<void (*)()> fillStep{nullptr};
};
extern VcdTrackRecord VcdTrack;

// Mode 2 units of 2332 bytes, DataBlockType 13.
constexpr int kVcdUnitBytes = 2332;

// Records the current track (VcdTrack) in Mode 2: waits for the recorders,
// sets the write parameters, checks the start address against the track's
// layout, starts the threads with the program's fill step and
// VcdTaoWriteMachine, waits for them and synchronizes the cache after a
// failure. With an image file set nothing is sent to a recorder. Success is
// JobRunFlag still set.
void RecordVcdTrackAtOnce(uint8_t testFlag, int trackKind);

// One writer step: the engine's track-at-once machine, closing the track by
// VcdTrack's number, or with an image file appending the units and ending the
// track after its last slot without a close.
void VcdTaoWriteMachine();
// The make-image write step: the slot's units appended to the image file (a
// short write fails the step), the unit counter, write address and progress
// advanced, the slot freed. Results as WriteStepTAO.
int WriteStepToImage();

// The figures of one tick of the write timers (the program's view makes the
// texts of catalogue messages 153, 154 and 155 from them).
struct WriteTimerFigures {
    int cachePosition = 0;       // PercentBar_Cache
    int64_t gaugePosition = 0;   // PercentBar_Progress
    int64_t written = 0;         // after "Wr:["
    int64_t elapsed = 0;         // seconds since the writer started
    int64_t remaining = -1;      // seconds; -1 before the first unit is written
    int64_t speedCounter = 0;    // for WriteSpeedCounter, which Timer_ShowX turns into the speed
};
// Timer_Write_TAOTimer: the gauge follows the write address; the written count
// adds the variant's offset. Timer_Write_SAOTimer: the gauge's own position
// (set by the writer), written = position - minimum.
WriteTimerFigures Timer_Write_TAOTimer(int64_t gaugeMinimum, int64_t gaugeMaximum);
WriteTimerFigures Timer_Write_SAOTimer(int64_t gaugeMinimum, int64_t gaugeMaximum, int64_t gaugePosition);
// Remaining seconds from the elapsed ones and the gauge; -1 at its minimum.
int64_t RemainingWriteSeconds(int64_t elapsed, int64_t minimum, int64_t maximum, int64_t position);

// Reads the current writer's disc into DiscState and the free-space panel,
// without the session menu, the variant's way; fills the write speeds.
// 1 when a disc was read.
int ReadDiscStateNoImport();
