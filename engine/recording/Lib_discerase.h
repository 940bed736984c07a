// Lib_discerase: Erase Disc of the disc information boxes, Qt-free: the
// questions, the disc locked while the medium's own erase runs, unlocked and
// ejected, and the disc-presence poll told to read the disc again. The box
// shows the progress and disables its controls through DiscEraseView.
#pragma once

#include <functional>
#include <string>

class DiscEraseView {
public:
    virtual ~DiscEraseView() = default;
    // The box's status bar.
    virtual void SetStatusText(const std::string& text) = 0;
    // Every button of the box, off while the erase runs.
    virtual void SetOperationControlsEnabled(bool enabled) = 0;
    // The erase buttons again after the erase.
    virtual void EnableEraseControls() = 0;
    virtual void SetHourglass(bool on) = 0;
};

// Erase Disc after asking (1013; 1015 when the drive calls the disc not
// erasable): `erase` runs with the disc locked and returns true when every
// command of it succeeded; 1014 only then. 1 when the erase ran (the box
// closes), 0 when nothing was done.
int EraseDiscAsked(int adapter, int target, int lun, DiscEraseView& view, const std::function<bool()>& erase);
