/*
 * Turns a DVD drive's answers into the label texts, the write speed list and the disc tree that
 * the forms show. The readers query the drive through the command layer and return plain structs
 * or strings, keeping nothing themselves. Speeds are checked with PlausibleKbps and then worded in
 * tenths of 1x. DvdObjectReadyTick drives the polling: it compares the drive's readiness with the
 * shared DiscReadyState and on a change calls ReadDvdDiscState, which also refills the speed list.
 * SendDvdWriteSpeed and ChangeDvdWriteSpeed send a selection from such a list back to the drive.
 */
#include "Lib_dvdinfo.h"

#include <cmath>
#include <cstdio>

#include "Lib_aspi.h"
#include "Lib_aspi_dvd.h"
#include "Lib_aspi_read.h"
#include "Lib_dvddevicescan.h"
#include "Stringtable.h"

namespace {

constexpr int kKbpsAt1x = 1380;
// A 2048-byte sector is 2 KB, so 690 sectors a second are the 1380 KB/s above; the two values
// belong together.
constexpr int kSectorsAt1x = 690;
constexpr int kMsgYes = 103;
constexpr int kMsgNo = 104;
constexpr int kMsgTrackInformation = 109;
constexpr int kMsgData = 112;
constexpr int kMsgEmptyDisc = 115;
constexpr int kMsgFreeBlocks = 118;
constexpr int kMsgBlocks = 119;
constexpr int kMsgUnknown = 150;
constexpr int kMsgCurrentRead = 177;
constexpr int kMsgCurrentWrite = 179;
constexpr int kMsgDiscFreeSpace = 190;
constexpr int kMsgNoDisc = 191;
constexpr int kMsgProtection = 1023;
constexpr int kMsgRegion = 1024;

// No DVD turns at a hundred times its speed: a drive naming more answers nonsense.
constexpr int kDvdKbpsLimit = 100 * kKbpsAt1x;

// 0 and negative values fail too, so a speed that was never filled in counts as none; 138000
// itself still passes.
bool PlausibleKbps(int kbps) { return kbps > 0 && kbps <= kDvdKbpsLimit; }

// "2" or "2.4": tenths of 1x as the factor's text.
std::string TenthsText(int tenths) {
    return tenths % 10 == 0 ? std::to_string(tenths / 10)
                            : std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

// Both vectors grow together, because the one index in list.selected stands for the text and its
// speed.
void Append(WriteSpeedList& list, int kbps) {
    list.texts.push_back(DvdSpeedText(kbps));
    list.speeds.push_back(kbps);
}

}  // namespace

std::string DvdMediaTypeName(int media) {
    switch (media) {
    case DVD_MEDIA_ROM: return "[DVD-ROM]";
    case DVD_MEDIA_RAM: return "[DVD-RAM]";
    case DVD_MEDIA_R: return "[DVD-R]";
    case DVD_MEDIA_RW: return "[DVD-RW]";
    case DVD_MEDIA_PLUS_R: return "[DVD+R]";
    case DVD_MEDIA_PLUS_RW: return "[DVD+RW]";
    default: return GetMessageText(kMsgUnknown);
    }
}

// Rounded, not cut: a factor a hair below 2.4 gives 24, where a plain cast would give 23.
int DvdSpeedTenths(int kbps) { return int(std::lround(double(KbpsToDvdX(kbps)) * 10.0)); }

std::string DvdSpeedText(int kbps) {
    const int tenths = DvdSpeedTenths(kbps);
    // Computed back from the rounded tenths, so 3324 KB/s reads "2.4x (3312 KB/Sec)". The product
    // is taken in 64 bits because a very large speed would overflow an int.
    return TenthsText(tenths) + "x (" + std::to_string(int64_t(tenths) * kKbpsAt1x / 10) + " KB/Sec)";
}

void FillDvdWriteSpeeds(int adapter, int target, int lun, int mediaCode, WriteSpeedList& list) {
    list = WriteSpeedList{};
    int media = DVD_MEDIA_NONE;
    GetDvdMediaType(adapter, target, lun, &media);
    // Sent before the speeds are asked, so that the answers describe the drive after the restore.
    RestoreDefaultSpeed(adapter, target, lun);
    int speeds[kMaxDvdWriteSpeeds] = {};
    int count = 0;
    if (ListDvdWriteSpeeds(adapter, target, lun, speeds, &count) != 0) count = 0;
    // A list naming a speed no DVD has is refused whole, as an unreadable one.
    for (int i = 0; i < count && i < kMaxDvdWriteSpeeds; ++i)
        if (!PlausibleKbps(speeds[i])) count = 0;
    int readKbps = 0, preselect = 0;
    GetDvdSpeed(adapter, target, lun, mediaCode, &readKbps, &preselect);
    // From here on 0 means that no speed is preselected yet.
    if (!PlausibleKbps(preselect)) preselect = 0;

    const bool plus = media == DVD_MEDIA_PLUS_R || media == DVD_MEDIA_PLUS_RW;
    for (int i = 0; i < count && i < kMaxDvdWriteSpeeds; ++i) {
        const int v = speeds[i];
        // DVD+ media: nothing of 2x or less.
        if (plus && DvdSpeedTenths(v) <= 20) {
            if (v == preselect) preselect = 0;
            continue;
        }
        if (preselect == 0) preselect = v;
        Append(list, v);
    }
    // Compared by exact KB/s, not by text: 5540 and 5520 both read "4x" but do not match. Of equal
    // entries the first is selected.
    for (size_t i = 0; i < list.speeds.size(); ++i)
        if (list.speeds[i] == preselect) {
            list.selected = int(i);
            return;
        }
    // Reached when no entry equals the preselected speed, also with an empty list. With 5520 and
    // 11040 listed and 8280 current, only "6x (8280 KB/Sec)" remains. The caller thus gets at
    // least one entry and a valid selection.
    list = WriteSpeedList{};
    if (preselect == 0) preselect = kKbpsAt1x;
    Append(list, preselect);
    list.selected = 0;
}

int SendDvdWriteSpeed(int adapter, int target, int lun, const WriteSpeedList& list) {
    const int kbps = list.SelectedSpeed();
    return kbps > 0 ? SetDvdWriteSpeed(adapter, target, lun, kbps) : -1;
}

int ChangeDvdWriteSpeed(int adapter, int target, int lun, WriteSpeedList& list, int index) {
    // Checked before anything changes, so a bad index leaves the old selection. A valid one stays
    // selected even when the drive refuses the speed.
    if (index < 0 || size_t(index) >= list.speeds.size()) return -1;
    list.selected = index;
    return SendDvdWriteSpeed(adapter, target, lun, list);
}

DvdDiscState ReadDvdDiscState(int adapter, int target, int lun, int mediaCode) {
    DvdDiscState state;
    std::string capacityText = GetMessageText(kMsgNoDisc);
    // The two calls report success differently: TestUnitReady with 1, ReadDiscInfo with 0.
    if (TestUnitReady(adapter, target, lun, 0) == 1 && ReadDiscInfo(adapter, target, lun, nullptr, nullptr, nullptr) == 0) {
        // The disc is locked in while its capacity is read; a return added before the matching
        // call with 0 would leave it locked.
        PreventAllowRemoval(adapter, target, lun, 1);
        state.capacity = GetDvdCapacity(adapter, target, lun);
        char text[32];
        // Converted to double first, since 2097152 blocks times 2048 would already wrap 32 bits.
        // 512000 blocks give "1000.00MB".
        std::snprintf(text, sizeof text, "%.2fMB", double(state.capacity) * 2048.0 / 1024.0 / 1024.0);
        capacityText = text;
        PreventAllowRemoval(adapter, target, lun, 0);
        state.present = true;
    }
    state.panelText = GetMessageText(kMsgDiscFreeSpace) + capacityText;
    FillDvdWriteSpeeds(adapter, target, lun, mediaCode, state.speeds);
    return state;
}

std::string BuildDvdDriveInfoText(int adapter, int target, int lun, int driveClass, int mediaCode,
                                  const std::string& description) {
    std::string text = description;
    if (TestUnitReady(adapter, target, lun, 0) != 1) return text;
    RestoreDefaultSpeed(adapter, target, lun);
    int readKbps = 0, writeKbps = 0;
    GetDvdSpeed(adapter, target, lun, mediaCode, &readKbps, &writeKbps);
    // Speeds no DVD has are left out, as unread ones are.
    if (PlausibleKbps(readKbps)) text += GetMessageText(kMsgCurrentRead) + DvdSpeedText(readKbps);
    if (driveClass == DVD_CLASS_WRITER && PlausibleKbps(writeKbps))
        text += GetMessageText(kMsgCurrentWrite) + DvdSpeedText(writeKbps);
    return text;
}

// Bit n - 1 stands for region n and a set bit excludes it: 0xFE gives "1 ", 0xFF an empty string.
std::string RegionList(uint8_t regionByte) {
    std::string out;
    for (int n = 1; n <= 8; ++n)
        if (!(regionByte & (1 << (n - 1)))) out += std::to_string(n) + " ";
    return out;
}

DvdDiscInfo BuildDvdDiscInfoTree(int adapter, int target, int lun) {
    DvdDiscInfo info;
    PauseResume(adapter, target, lun);
    int media = DVD_MEDIA_NONE;
    GetDvdMediaType(adapter, target, lun, &media);
    info.discTypeLabel = DvdMediaTypeName(media);
    if (media == DVD_MEDIA_NONE) return info;
    uint32_t used = 0, blockLength = 0;
    GetUsedDvdSize(adapter, target, lun, &used, &blockLength);
    uint8_t protection = 0, region = 0;
    // When this read fails both labels stay empty, rather than claiming an unprotected disc.
    if (GetDvdCopyright(adapter, target, lun, &protection, &region) == 0) {
        info.protectionLabel = GetMessageText(kMsgProtection) + GetMessageText(protection == 1 ? kMsgYes : kMsgNo);
        info.regionLabel = GetMessageText(kMsgRegion) + RegionList(region);
    }
    info.emptyDiscLabel = GetMessageText(kMsgEmptyDisc) + (used == 0 ? "Yes" : "No");
    if (used > 0) {
        DiscInfoNode root{GetMessageText(kMsgTrackInformation), {}};
        DiscInfoNode track;
        track.text = FormatMessageText(110, "Track %02d : Start = %06ld  Length = %06ld  ", 1, 0L, long(used)) +
                     GetMessageText(kMsgData);
        root.children.push_back(std::move(track));
        // The index of the root pushed next, which is the first.
        info.tree.sessionsRoot = 0;
        info.tree.roots.push_back(std::move(root));
    }
    info.freeBlocksLabel = GetMessageText(kMsgFreeBlocks) +
                           std::to_string(GetDvdCapacity(adapter, target, lun)) + GetMessageText(kMsgBlocks);
    return info;
}

std::string DvdProgressSpeedText(int64_t counter, int64_t& previous) {
    const int64_t moved = counter - previous;
    // Stored before the early return, so a counter that fell back shows one blank and is then
    // measured from its new value.
    previous = counter;
    if (moved <= 0) return " ";
    // Tenths of 1x, rounded to the nearest.
    const int64_t tenths = (moved * 10 + kSectorsAt1x / 2) / kSectorsAt1x;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "x";
}

void DvdObjectReadyTick(DvdPresenceView& view) {
    // Stopped until the end of the tick, since the drive commands may take long; an early return
    // would have to restart it or the polling ends.
    view.StopPollTimer();
    view.UpdateStatusBar();
    const int a = CurrentDvdWriter.adapter.load(), t = CurrentDvdWriter.target.load(),
              l = CurrentDvdWriter.lun.load();
    // A negative address means no writer is chosen; the short circuit then sends no command for
    // this test.
    const bool present = a >= 0 && t >= 0 && l >= 0 && TestUnitReady(a, t, l, 0) == 1 &&
                         ReadDiscInfo(a, t, l, nullptr, nullptr, nullptr) == 0;
    // The slow read runs only on a change. A stored value other than 0 or 1 matches neither state
    // and so forces it.
    if (int(present) != DiscReadyState.load()) {
        view.SetBusyCursor(true);
        const DvdDiscState state = ReadDvdDiscState(a, t, l, CurrentDvdWriter.mediaCode.load());
        view.ShowDvdDiscState(state);
        view.SetBusyCursor(false);
        view.SetEnabled(PresenceControl::BTN_FromISO, present && state.capacity > 0);
    }
    DiscReadyState.store(int(present));
    const bool hasFiles = view.CompilationHasFiles();
    // Set on every tick, not just on a disc change, because the compilation can change while the
    // disc stays.
    view.SetEnabled(PresenceControl::BTN_Start, hasFiles && present);
    view.SetEnabled(PresenceControl::BTN_MakeISO, hasFiles && !view.SessionImported());
    view.SetEnabled(PresenceControl::BTN_Object_DiscInfo, present);
    view.ShowHints(!hasFiles);
    view.StartPollTimer();
}
