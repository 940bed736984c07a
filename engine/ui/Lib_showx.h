// Lib_showx: the read and write speed labels of the progress window, refreshed
// once a second by its speed timer, and the time texts its write timers show.
#pragma once

#include <cstdint>
#include <string>

class QLabel;

// The counters the progress display's timers publish for the labels: sectors
// read so far, and the writer's next address. Written by the read and write
// timers, read by the speed timer; all on the user-interface thread.
extern int64_t ReadSpeedCounter;
extern int64_t WriteSpeedCounter;

// "%dx" of the sectors moved since the previous call at single CD speed (75
// sectors a second), or a single blank when that is not above 0; `previous`
// becomes `counter`.
std::string CdSpeedText(int64_t counter, int64_t& previous);

// Set the label from ReadSpeedCounter / WriteSpeedCounter. Each remembers its
// counter from the previous call (0 at start, never reset).
void ShowReadSpeed(QLabel* label);
void ShowWriteSpeed(QLabel* label);
// The DVD programs' labels: "%.1fx" at 690 sectors a second (DvdProgressSpeedText).
void ShowDvdReadSpeed(QLabel* label);
void ShowDvdWriteSpeed(QLabel* label);

// "Elapse:%02d:%02d:%02d" and "Remain:%02d:%02d:%02d" (messages 154 and 155)
// of whole seconds.
std::string ElapsedText(int64_t seconds);
std::string RemainingText(int64_t seconds);
// Seconds left when `done` of `total` sectors took `elapsed` seconds; -1 while
// nothing is done (no estimate).
int64_t RemainingSeconds(int64_t elapsed, int64_t done, int64_t total);
// Seconds of the time seam's monotonic clock, the unit of RecordingState.startTime.
int64_t RecordingClockSeconds();
