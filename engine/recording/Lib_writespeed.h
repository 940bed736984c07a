// Lib_writespeed: the list of write speeds a recorder offers, as the options
// form shows it, and the sending of the chosen one. The form keeps two lists of
// the same length: the texts of its drop-down list and, at the same index, the
// KB/s value the drive reported for each.
#pragma once

#include <string>
#include <vector>

struct WriteSpeedList {
    std::vector<std::string> texts;  // "%dx (%d KB/Sec)"
    std::vector<int> speeds;         // KB/s as the drive reports it
    int selected = -1;               // index into both, -1 none

    int SelectedSpeed() const;       // the selected entry's KB/s, 0 when none
    std::string SelectedText() const;
};

// "%dx (%d KB/Sec)" with the factor and factor x 150.
std::string WriteSpeedText(int factor);

// Fills the list from the recorder: its maximum write speed, then, when a disc
// is ready, every factor 1 and every even factor up to that maximum that the
// drive really takes (SET CD SPEED, read back), else the one current speed.
// Last the entry of the drive's current speed is selected. A speed below 1x
// (a drive reporting 0) gives no entry. Leaves the drive at the speed selected.
void FillWriteSpeedList(int adapter, int target, int lun, WriteSpeedList& list);

// SET CD SPEED with a write speed from the list. Nothing is sent for a speed
// that is not above 0 (0 would mean no write speed at all to some drives);
// -1 then, else the command's result.
int SendWriteSpeed(int adapter, int target, int lun, int speedKbps);
