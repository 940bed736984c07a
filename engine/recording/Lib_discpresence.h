// Lib_discpresence: the destination group of the main window (Group_Object):
// the disc-presence poll behind Timer_ObjectReady, which notices a disc being
// inserted or removed, re-reads the disc state when readiness changes and
// enables the job buttons; and the Eject, Load, Drive Info and Disc Info
// handlers. The recorder is the current writer of the device table.
//
// The logic is Qt-free and reaches the windows through DiscPresenceView (the
// main window implements it and calls the handlers from its own).
#pragma once

#include <atomic>
#include <string>

#include "Lib_discerase.h"
#include "Lib_disclayout.h"
#include "Lib_discpresence_info.h"

// The controls the poll enables, by the names the windows give them.
enum class PresenceControl {
    BTN_Start,
    BTN_MakeISO,
    BTN_FromISO,
    BTN_Object_DiscInfo,
    BTN_FromImage,  // the movie programs' record-from-image and make-image buttons
    BTN_MakeImage,
    Radio_SAO,  // options form
    Radio_DAO,
};

// The windows' side. Texts handed over are plain text.
class DiscPresenceView {
public:
    virtual ~DiscPresenceView() = default;
    virtual void StopPollTimer() = 0;
    virtual void StartPollTimer() = 0;
    // UpdateStatusBar of the main window.
    virtual void UpdateStatusBar() = 0;
    // The hourglass (true) and the cursor before it (false).
    virtual void SetBusyCursor(bool busy) = 0;
    // The compilation holds files (its file list or a folder below the root);
    // in the movie programs: the MPEG list holds a file.
    virtual bool CompilationHasFiles() const = 0;
    // The movie programs' busy flag (a job is running).
    virtual bool IsBusy() const { return false; }
    // A session of the disc was imported into the compilation.
    virtual bool SessionImported() const = 0;
    // The folder tree's and file list's hints.
    virtual void ShowHints(bool show) = 0;
    virtual void SetEnabled(PresenceControl control, bool enabled) = 0;
    // Checks Radio_TAO of the options form.
    virtual void CheckTrackAtOnce() = 0;
    // Shows TForm_DiscInfo modally with the tree and the caption.
    virtual void ShowDiscInfo(const DiscInfoTree& tree, const std::string& caption) = 0;
    // The text of entry `index` of Combo_Object.
    virtual std::string DestinationText(int index) const = 0;
};
// Installs the view (not owned; nullptr: a view that does nothing).
void SetDiscPresenceView(DiscPresenceView* view);
DiscPresenceView& GetDiscPresenceView();

// Readiness the poll remembers: 1 ready, 0 not, kForceDiscRead after a job or a
// change of drive, so the next tick reads the disc state.
constexpr int kForceDiscRead = -2;
extern std::atomic<int> DiscReadyState;
// What the last tick found: the disc is blank.
extern std::atomic<uint8_t> DiscBlankState;

// The current writer as the disc reads see it; valid is false without one.
struct DestinationRecorder {
    bool valid = false;
    DiscRecorder recorder;
    int writerKind = 0;
    int vendorType = 0;
    std::string description;
};
DestinationRecorder CurrentDestination();

// ReadDiscState of the current writer (0 without one).
int ReadDestinationDiscState();

// The programs' forms of the poll: a compilation with session import and hints
// (the data and MP3 programs), or an MPEG list (the movie programs: nothing is
// done while their busy flag is set, Start needs a blank disc).
enum class PollForm { Compilation, MpegList };
// One tick of Timer_ObjectReady: stops the timer, reads the recorder's
// readiness, reads the disc state when it changed, enables the job buttons and
// the options form's modes, restarts the timer.
void ObjectReadyTick(PollForm form = PollForm::Compilation);
// The destination group's handlers: eject (removal allowed first), load,
// another writer chosen (the next tick re-reads the disc), the disc
// information form (with the poll stopped) and the Drive Info box.
void ObjectEject();
void ObjectLoad();
void ObjectChange(int index);
void ObjectDiscInfo();
void ObjectDriveInfo();

// A write-parameters or close command the recorder refused.
constexpr int kMsgCloseCommandFailed = 30107;
// Close Session (flag 1: the disc stays appendable) or Close Disc (flag 0:
// final) of the disc information forms, after asking: 1 when done (the disc
// is ejected), 0 when not ready, not confirmed, or a command failed or the
// recorder did not answer again in time (each shown in a box). The form shows
// the progress and disables its controls through the view.
int CloseSessionOrDisc(const DiscRecorder& recorder, int closeSessionFlag, DiscEraseView& view);
