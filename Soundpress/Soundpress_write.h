// Soundpress_write: the prepared tracks (TrackFiles, TrackListLayout) onto the
// recorder as CD-DA. Session at once: one cue sheet for every track, one
// writer for the session and a reader per track over the engine's ring
// protocol. Track at once: one track per call with the engine's track-at-once
// threads and write machine. Everything here runs on the user-interface
// thread; the threads read only the ring and the run's variables.
#pragma once

#include <cstdint>
#include <string>

#include "Lib_audiocopy.h"
#include "Lib_recordjob.h"

// What the writing shows beyond the engine's pass view (user-interface thread).
class AudioWriteView {
public:
    virtual ~AudioWriteView() = default;
    // StatusBar_FileName panel 0: the track's source path ("" clears it).
    virtual void SetTrackFileText(const std::string& text) { (void)text; }
    // StatusBar_Track panel 1: "Track:3  (Audio)".
    virtual void SetTrackText(const std::string& text) { (void)text; }
};

// Write start and end of each list track (1 .. 99) on the disc, as the last
// cue sheet placed them.
struct SaoTrackRangesRecord {
    int32_t writeStart[kAudioCopyTableSize] = {};
    int32_t writeEnd[kAudioCopyTableSize] = {};
};
extern SaoTrackRangesRecord SaoTrackRanges;

// Lays the list's tracks out from the disc's free area at `freeStart` with
// first new track number `firstNewTrack`: the cue sheet into `cue`
// (kAudioCopyCueBufferBytes) and the ranges. The number of cue entries.
int LayoutAudioCueSheet(const DiscLayoutRecord& list, int firstNewTrack, int freeStart, uint8_t* cue,
                        SaoTrackRangesRecord& ranges);
// The cue buffer as last built.
const uint8_t* AudioCueBuffer();

// Sends one recorder the write parameters and the cue sheet of the list
// (TrackListLayout). Failure clears JobRunFlag (the failing command has shown
// its box). Recorders that write sessions only raw are refused.
void BuildAudioCueSheet(int adapter, int target, int lun, uint8_t test, uint8_t multisession);

// Records every prepared track in one session-at-once run (multisession 1:
// the disc stays open; 0: disc at once). The outcome is JobRunFlag.
void WriteAudioSao(AudioWriteView& view, uint8_t test, uint8_t multisession);

// Records one track track at once from `handle` (positioned by the call at
// `dataOffset`), `frames` frames long, numbered `track` in the list. A short
// read shows message 195. The outcome is JobRunFlag.
void WriteAudioTao(AudioWriteView& view, uint8_t test, int handle, int frames, uint32_t dataOffset, int track);

constexpr int kMsgReadWavError = 195;
