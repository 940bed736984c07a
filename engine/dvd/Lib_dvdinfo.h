// Lib_dvdinfo: what the DVD programs show of a DVD writer and its disc: the
// medium names, the write speed list of the options form, the disc state of the
// status bar, the drive information text, the disc information tree and the
// speed labels of the progress window. Qt-free; the forms put the texts into
// their controls (the tree through ShowDiscInfoTree of Lib_discpresence_info).
//
// Speeds are shown in DVD units (1380 KB/s is 1x) to one decimal, counted in
// integer tenths so that no float rounding shows (2.4x is 3312 KB/s, not 3311).
#pragma once

#include <cstdint>
#include <string>

#include "Lib_discpresence.h"
#include "Lib_discpresence_info.h"
#include "Lib_writespeed.h"

// "[DVD-ROM]" .. "[DVD+RW]", message 150 ("[UnKnown]") for any other value.
std::string DvdMediaTypeName(int media);

// A speed in KB/s as tenths of 1x (KbpsToDvdX's one decimal).
int DvdSpeedTenths(int kbps);
// "%dx (%d KB/Sec)" for a whole factor, else "%d.%dx (%d KB/Sec)"; the KB/s shown
// is the factor x 1380.
std::string DvdSpeedText(int kbps);

// The speed list of the options form for the medium in the drive: the drive's
// defaults restored, its listed write speeds in its order (on DVD+R and DVD+RW
// none of 2x or less), the drive's current write speed (asked with the media
// code of the current drive's table entry) selected; when it is not in the list,
// one entry for it (1380 KB/s when the drive gives none). Speeds above 100x
// (138000 KB/s) are nonsense: a list naming one counts as unreadable, a current
// speed of that kind as none.
void FillDvdWriteSpeeds(int adapter, int target, int lun, int mediaCode, WriteSpeedList& list);

// ApplyWriteSpeed of the DVD options form: SET STREAMING with the KB/s of the
// selected entry; nothing without a selection (-1 then, else the command's result).
int SendDvdWriteSpeed(int adapter, int target, int lun, const WriteSpeedList& list);
// Combo_WriteSpeedChange of the DVD options form: the entry at `index` becomes
// the selection of both lists and its speed is sent at once (the form shows the
// hourglass meanwhile). The command's result, -1 for an index outside the list.
int ChangeDvdWriteSpeed(int adapter, int target, int lun, WriteSpeedList& list, int index);

// ReadDvdDiscState: the status panel text and the speed list.
struct DvdDiscState {
    std::string panelText;  // message 190, then "%.2fMB" of the capacity or message 191
    bool present = false;
    uint32_t capacity = 0;  // writable blocks
    WriteSpeedList speeds;
};
DvdDiscState ReadDvdDiscState(int adapter, int target, int lun, int mediaCode);

// The drive information text: the description, then the current read speed and,
// for a writer (class 102), the current write speed when a disc is ready; a
// speed above 100x is left out as an unread one is.
std::string BuildDvdDriveInfoText(int adapter, int target, int lun, int driveClass, int mediaCode,
                                  const std::string& description);

// The disc information form of the current drive: its five labels and the
// track tree (one root, expanded, with the one data track of the used blocks).
struct DvdDiscInfo {
    std::string discTypeLabel;
    std::string emptyDiscLabel;
    std::string freeBlocksLabel;
    std::string protectionLabel;
    std::string regionLabel;
    DiscInfoTree tree;  // roots and the root to expand; its labels stay empty
};
DvdDiscInfo BuildDvdDiscInfoTree(int adapter, int target, int lun);
// The region label's list: each region 1 to 8 whose bit is clear, with a blank after.
std::string RegionList(uint8_t regionByte);

// The progress window's DVD speed labels: "%.1fx" of the sectors moved since
// the previous call at 1x (690 sectors a second), or a single blank when none
// moved; `previous` becomes `counter`.
std::string DvdProgressSpeedText(int64_t counter, int64_t& previous);

// The DVD programs' side of the disc-presence poll.
class DvdPresenceView : public DiscPresenceView {
public:
    // What ReadDvdDiscState read: the status panel's text and the options
    // form's Combo_WriteSpeed and Combo_WriteSpeedID; the session tool button
    // is marked and disabled.
    virtual void ShowDvdDiscState(const DvdDiscState& state) = 0;
};
// One tick of the DVD programs' Timer_ObjectReady for the current DVD writer:
// stops the timer, refreshes the status bar, reads the disc state when the
// drive's readiness changed (then BTN_FromISO is enabled exactly when a disc
// with writable blocks is in), enables BTN_Start, BTN_MakeISO and
// BTN_Object_DiscInfo, shows the hints of an empty compilation, restarts the timer.
void DvdObjectReadyTick(DvdPresenceView& view);
