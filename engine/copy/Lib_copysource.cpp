/*
 * Keeps the source side of a copy job in two globals: SourceDeviceTable, filled by a hook while
 * the engine scans, and CopySource, which holds the chosen drive or image and its layout. A scan
 * picks a drive, the source kind decides whether that drive or an image counts, and LoadSourceToc
 * then builds the layout that the track rows and totals are worked out from. Changes of source or
 * writer also update the window controls through the installed view. The last functions serve the
 * recording side: read speed, the list of recorders and the comparison of discs behind a bridge.
 */
#include "Lib_copysource.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Bytes.h"
#include "Lib_aspi.h"
#include "Lib_aspi_brimlet.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_cpmimage.h"
#include "Lib_global.h"
#include "Lib_recstate.h"
#include "Stringtable.h"
#include "TimeSeam.h"

DeviceTableRecord SourceDeviceTable;
CopySourceRecord CopySource;

namespace {

constexpr int kSilentTail = 152;
// A track of exactly 600 sectors is left alone; 601 is the shortest that gets probed.
constexpr int kShortTrack = 600;
constexpr int kTrackTableRoom = 100;

CopySourceView gNullView;
// Never null, because SetCopySourceView puts the do-nothing view back for nullptr; callers use it
// without a test.
CopySourceView* gView = &gNullView;

// Runs once for each drive the scan reports. Drives beyond the table's room are dropped from both
// the table and the list, so list lines are added in the order of the table entries.
void AddSourceEntry(const DeviceFacts& facts, uint8_t cddaCommands, const std::string& description) {
    if (SourceDeviceTable.count >= kDeviceTableRoom) return;
    DeviceEntry& entry = SourceDeviceTable.entries[SourceDeviceTable.count];
    entry = DeviceEntryOf(facts, cddaCommands, description);
    entry.testWrite = 0;  // a source's test-write flag stays unset
    gView->AddSource(DestinationLine(facts));
    ++SourceDeviceTable.count;
}

// The source and the writer come from different tables, so their indexes cannot be compared; the
// addresses are. Both indexes must be set first, or an address left from no selection could match.
bool IsSourceTheWriter() {
    return CopySource.index >= 0 && CurrentWriter.index.load() >= 0 &&
           CopySource.drive.adapter == CurrentWriter.adapter.load() &&
           CopySource.drive.target == CurrentWriter.target.load() && CopySource.drive.lun == CurrentWriter.lun.load();
}

// The same-drive flag and what it forces in the options window.
void UpdateSameDrive() {
    CopySource.sameDrive = CopySource.kind == SOURCE_KIND_DRIVE && gView->DriveSourceChosen() && IsSourceTheWriter();
    // One drive cannot read the source while it records, so a match ticks the temporary-file box
    // and locks it. Otherwise the box is cleared and left to the user.
    gView->SetChecked(SourceControl::CheckBox_TempFile, CopySource.sameDrive == 1);
    gView->SetEnabled(SourceControl::CheckBox_TempFile, CopySource.sameDrive == 0);
}

bool AllZero(const uint8_t* data, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i)
        if (data[i]) return false;
    return true;
}

}  // namespace

void SetCopySourceView(CopySourceView* view) { gView = view ? view : &gNullView; }

void InstallCopySourceScan() {
    SourceDeviceTable.count = 0;
    SetScannedCdDriveHook(AddSourceEntry);
    SetWriterSelectedHook([](int) {
        // With an image source ApplySourceKind has disabled the temporary-file box; running the
        // update then would enable it again.
        if (CopySource.kind == SOURCE_KIND_DRIVE) UpdateSameDrive();
    });
}

int ScanCopyDevices(int adapterCount) {
    // The hook appends, so without this reset a second scan would list the drives twice.
    SourceDeviceTable.count = 0;
    ScanDevices(adapterCount);
    if (DeviceTable.count < 1) return 0;
    // A plain reader is preferred, which leaves the recorders free for writing. With recorders at
    // entries 0 and 1 and a reader at 2, entry 2 is chosen.
    int first = 0;
    for (int i = 0; i < SourceDeviceTable.count; ++i) {
        if (SourceDeviceTable.entries[i].writerKind == WRITER_KIND_READER) {
            first = i;
            break;
        }
    }
    SelectSourceDrive(SourceDeviceTable.count > 0 ? first : -1);
    return 1;
}

void SelectSourceDrive(int index) {
    const SourceControl controls[] = {SourceControl::Combo_Source, SourceControl::BTN_Source_DriveInfo,
                                      SourceControl::BTN_Source_Eject, SourceControl::BTN_Source_Load};
    CopySource.sameDrive = 0;
    if (index >= 0 && index < SourceDeviceTable.count) {
        const DeviceEntry& entry = SourceDeviceTable.entries[index];
        gView->SelectSource(index);
        CopySource.drive = DiscRecorder{entry.adapter, entry.target, entry.lun, entry.interfaceClass, entry.cddaCommands};
        for (SourceControl c : controls) gView->SetEnabled(c, true);
        CopySource.index = index;
        PauseResume(entry.adapter, entry.target, entry.lun);
    } else {
        for (SourceControl c : controls) gView->SetEnabled(c, false);
    }
    // Must come last, since the comparison reads the index and address stored above.
    UpdateSameDrive();
}

void ApplySourceKind() {
    const SourceControl driveOnly[] = {SourceControl::MediaPlayer_Play, SourceControl::BTN_WavFile,
                                       SourceControl::BTN_MP3File, SourceControl::CheckBox_TempFile,
                                       SourceControl::Label_TempFile, SourceControl::Label_FreeSpace,
                                       SourceControl::BTN_Location};
    const bool drive = gView->DriveSourceChosen();
    if (drive) {
        // Set before the selection, because UpdateSameDrive reads the kind. The index survives a
        // change to an image, so coming back selects the same drive again.
        CopySource.kind = SOURCE_KIND_DRIVE;
        SelectSourceDrive(CopySource.index);
        for (SourceControl c : driveOnly) gView->SetVisible(c, true);
    } else {
        CopySource.kind = SOURCE_KIND_IMAGE;
        CopySource.sameDrive = 0;
        for (SourceControl c : {SourceControl::Combo_Source, SourceControl::BTN_Source_Eject,
                                SourceControl::BTN_Source_Load, SourceControl::BTN_Source_DriveInfo,
                                SourceControl::BTN_Source_DiscInfo})
            gView->SetEnabled(c, false);
        for (SourceControl c : driveOnly) gView->SetVisible(c, false);
        gView->SetChecked(SourceControl::CheckBox_TempFile, false);
        gView->SetEnabled(SourceControl::CheckBox_TempFile, false);
    }
    gView->SetEnabled(SourceControl::Label_Source_File, !drive);
    gView->SetEnabled(SourceControl::BTN_Source_Browse, !drive);
    CopySource.state = SOURCE_STATE_UNKNOWN;
}

void LoadSourceToc() {
    DiscLayoutRecord& record = CopySource.record;
    // Cleared first so that each early return below leaves an empty layout, not the previous
    // disc's.
    std::memset(&record, 0, sizeof record);
    if (CopySource.kind == SOURCE_KIND_IMAGE) {
        const int handle = OpenFileHandle(CopySource.imageName, fmOpenRead | fmShareDenyNone);
        if (handle >= 0) {
            // A header that does not describe a disc held by the file lists nothing.
            if (ReadImageHeader(handle, record) != IMAGE_HEADER_OK) std::memset(&record, 0, sizeof record);
            ::close(handle);
        }
        return;
    }
    const DiscRecorder& source = CopySource.drive;
    if (TestUnitReady(source.adapter, source.target, source.lun, 0) != 1) return;
    if (ReadTocRecord(source, record) == 0) TrimTrackEnds(source, 0, record);
    if (LayoutTrackCount(record) > 0) TrimSilentTrackTails(source, record);
}

// Works in two phases: tails are shortened track by track as they prove silent, and trimmed
// remembers which. The first tail with sound ends both loops, and the shortened tracks then get
// their sectors back.
void TrimSilentTrackTails(const DiscRecorder& recorder, DiscLayoutRecord& record) {
    bool trimmed[kTrackTableRoom] = {};
    bool allSilent = true;
    const SectorReadFormat format = TrackReadFormat(0);
    std::vector<uint8_t> staging(static_cast<size_t>(kCacheSlotBytes));

    const int sessions = LayoutSessionCount(record);
    for (int s = 0; s < sessions && allSilent; ++s) {
        int first = 0, lastTrack = 0;
        if (!LayoutSessionTracks(record, s, &first, &lastTrack)) continue;
        for (int t = first; t < lastTrack && allSilent; ++t) {
            const int start = record.trackStart[t - 1];
            const int last = record.trackLastReadable[t - 1];
            // The length counts both ends. Data tracks are passed over and do not affect the
            // all-or-nothing decision.
            if (int64_t(last) - start + 1 <= kShortTrack || record.trackMode[t - 1] != 0) continue;
            int savedLength = 0;
            const bool scsi = recorder.readMethod != 0;
            if (scsi) {
                const int length = recorder.readMethod == 1 && format.dataBlockType == 13 ? 2352 : format.sectorSize;
                // The drive's previous block length is kept in savedLength and put back after this
                // track's probe, whether or not sound was found.
                GetSetBlockLength(recorder.adapter, recorder.target, recorder.lun, length, &savedLength);
            }
            // A run that reads with sound in it ends the probe; one that reads
            // silent or does not read counts as silence.
            auto silentRun = [&](int lba, int count) {
                if (ReadSectorsRetry(recorder, format, uint32_t(lba), count, staging.data(), 1) == REQUEST_DONE &&
                    !AllZero(staging.data(), size_t(count) * 2352))
                    return false;
                return true;
            };
            bool silent = true;
            // Probes from the front of the tail in steps of 25 sectors, then the final two. With
            // last at 10000 the runs start at 9849, 9874 and so on up to 9974, then 9999; if all
            // are silent the track now ends at 9848.
            for (int back = 151; back >= 26 && silent; back -= 25) {
                silent = silentRun(last - back, kSectorsPerSlot);
                if (silent) sleepMs(10);
            }
            if (silent) silent = silentRun(last - 1, 2);
            if (silent) {
                record.trackLastReadable[t - 1] = last - kSilentTail;
                trimmed[t - 1] = true;
            } else {
                allSilent = false;
            }
            if (scsi && savedLength > 0)
                GetSetBlockLength(recorder.adapter, recorder.target, recorder.lun, savedLength, nullptr);
        }
    }
    // Also taken when no track qualified, as nothing was shortened then.
    if (allSilent) return;
    for (int i = 0; i < kTrackTableRoom && i < kLayoutArrayRoom; ++i)
        if (trimmed[i]) record.trackLastReadable[i] += kSilentTail;
}

std::vector<SourceTrackRow> SourceTrackRows(const DiscLayoutRecord& record) {
    std::vector<SourceTrackRow> rows;
    const int tracks = LayoutTrackCount(record);
    for (int t = 1; t <= tracks; ++t) {
        SourceTrackRow row;
        row.caption = std::to_string(t);
        int minutes = 0, seconds = 0, frames = 0;
        // The last sector is inclusive, hence the 1: start 0 and last 599 make 600 sectors. The
        // row shows no frames.
        LbaToMsf(record.trackLastReadable[t - 1] - record.trackStart[t - 1] + 1, minutes, seconds, frames);
        char length[32];
        std::snprintf(length, sizeof length, "%02d:%02d", minutes, seconds);
        row.length = length;
        switch (record.trackMode[t - 1]) {
        case 0: row.mode = "Audio", row.image = 0; break;
        case 1: row.mode = "Data", row.image = 1; break;
        case 2: row.mode = "CDXA", row.image = 1; break;
        default: break;
        }
        rows.push_back(row);
    }
    return rows;
}

// Tracks whose range cannot be found count in neither total. Ranges 0 to 999 and 1000 to 2499 give
// 2 tracks and 2500 sectors. Either output may be null.
void CountCheckedTracks(const DiscLayoutRecord& record, const std::vector<int>& checkedTracks, int* trackCount,
                        int* sectorCount) {
    int count = 0, sectors = 0;
    for (int track : checkedTracks) {
        int start = 0, last = 0;
        if (GetTrackRange(record, track, &start, &last) != 0) continue;
        ++count;
        sectors += last - start + 1;
    }
    if (trackCount) *trackCount = count;
    if (sectorCount) *sectorCount = sectors;
}

void UpdateListTotals(const std::vector<int>& checkedTracks, std::string& tracksText, std::string& lengthText) {
    CountCheckedTracks(CopySource.record, checkedTracks, &CopySource.checkedTracks, &CopySource.checkedSectors);
    tracksText = GetMessageText(kMsgTracks) + ": " + std::to_string(CopySource.checkedTracks);
    int minutes = 0, seconds = 0, frames = 0;
    LbaToMsf(CopySource.checkedSectors, minutes, seconds, frames);
    char text[64];
    std::snprintf(text, sizeof text, ": %02d:%02d:%02d (M:S:F)", minutes, seconds, frames);
    lengthText = GetMessageText(kMsgLength) + text;
}

int SetCdReadSpeed(int adapter, int target, int lun, uint16_t readSpeedKbps) {
    ScsiCommand command(adapter, target, lun, 0, 0, 12);
    uint8_t* cdb = command.Cdb();
    cdb[0] = 0xBB;
    // The LUN goes in the top three bits, so LUN 2 gives 0x40.
    cdb[1] = uint8_t(lun << 5);
    // Big-endian, as SCSI fields are: 706 KB/s is stored as 02 C2.
    bytes::putBe16(cdb + 2, readSpeedKbps);
    return command.Execute(0) == REQUEST_DONE ? 0 : -1;
}

// Behind a bridge the recorders share the adapter and target of d and differ only in LUN; an empty
// LUN list gives an empty result.
std::vector<RecorderAddress> CopyRecorders(const DeviceEntry& d, bool bridge) {
    if (!bridge) return {{d.adapter, d.target, d.lun}};
    std::vector<RecorderAddress> out;
    for (int i = 0; i < QueueLunList.count.load(); ++i) out.push_back({d.adapter, d.target, QueueLunList.lun[i]});
    return out;
}

// The first disc is the reference for each later one, and the first difference ends the reading.
// With fewer than two recorders there is nothing to compare and the result is true.
bool BridgeTocsEqual(const DeviceEntry& d, const char* imageName) {
    DiscLayoutRecord first{}, other{};
    bool haveFirst = false;
    for (const RecorderAddress& r : CopyRecorders(d, true)) {
        DiscLayoutRecord& into = haveFirst ? other : first;
        // The comparison covers the whole record, so what the previous disc left in it must be
        // cleared before each read.
        into = DiscLayoutRecord{};
        ReadTocRecord(DiscRecorder{r.adapter, r.target, r.lun, d.interfaceClass, 0}, into, imageName);
        if (haveFirst && std::memcmp(&first, &other, sizeof first) != 0) return false;
        haveFirst = true;
    }
    return true;
}
