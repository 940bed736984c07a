// Lib_discerase: Erase Disc of the disc information boxes, Qt-free: the
// questions, the disc locked while the medium's own erase runs, unlocked and
// ejected (or, after a failure, the failure line with the disc left in), and
// the disc-presence poll told to read the disc again. The box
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

// The failure line of an erase that did not succeed (caption message 1, stop
// icon); every program whose disc information box erases carries it.
constexpr int kMsgEraseFailed = 30125;

// Erase Disc after asking (1013; 1015 when the drive calls the disc not
// erasable): `erase` runs with the disc locked and returns true when every
// command of it succeeded (a refusal shows the drive's answer itself). Then:
// 1014, the disc ejected and 1 (the box closes); or, when `erase` failed, the
// failure line kMsgEraseFailed, the disc unlocked but left in the drive, the
// box's controls back as it was shown and 0 (the box stays open). 0 also when
// nothing was done. The disc-presence poll reads the disc again after an erase
// either way.
int EraseDiscAsked(int adapter, int target, int lun, DiscEraseView& view, const std::function<bool()>& erase);
