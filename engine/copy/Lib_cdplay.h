// Lib_cdplay: a track played through the drive's own audio output. The drive
// plays; the program sends PLAY AUDIO MSF, PAUSE/RESUME and polls READ
// SUB-CHANNEL for the position. The audio programs' play window runs on these.
#pragma once

#include <cstdint>

// The drive, track and sector range a window sets before it shows the play window.
struct PlayTargetRecord {
    int adapter = 0, target = 0, lun = 0;
    int track = 0;
    int first = 0, last = 0;
};
extern PlayTargetRecord PlayTarget;

// Audio status values of READ SUB-CHANNEL.
enum : int { AUDIO_PLAYING = 0x11, AUDIO_PAUSED = 0x12, AUDIO_COMPLETED = 0x13, AUDIO_NO_STATUS = 0x15 };

// PLAY AUDIO MSF from lba over count sectors (end address lba + count - 1).
// The outcome is not examined.
void PlayAudioMsf(int adapter, int target, int lun, int lba, int count);
// PAUSE/RESUME with the resume bit set.
void ResumeAudioPlay(int adapter, int target, int lun);

struct PlayPosition {
    int audioStatus = AUDIO_NO_STATUS;
    int track = 0;
    int minutes = 0, seconds = 0, frames = 0;  // relative to the track
};
// READ SUB-CHANNEL (current position, MSF). 0, or -1 when the request failed
// (the position then reads no status at 0:0:0).
int ReadSubChannelPosition(int adapter, int target, int lun, PlayPosition& position);
