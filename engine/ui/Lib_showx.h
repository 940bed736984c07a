// Lib_showx: the read and write speed labels of the progress window, refreshed
// once a second by its speed timer.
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
