// Lib_copysource: the source of the audio and copy programs: a table of every
// CD drive beside the engine's table of recorders, the chosen source drive or
// ".cpm" image, its DiscLayoutRecord (from the drive with the end trimming and
// the all-or-nothing trimming of silent track tails, or from the image's
// checked header), the rows of the track list and their totals.
//
// Everything here runs on the user-interface thread, between runs; the copy
// runs read CopySource only after it was set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Lib_devicescan.h"
#include "Lib_disclayout.h"
#include "Lib_record.h"

// Catalogue rows.
constexpr int kMsgTracks = 192;  // "Tracks"
constexpr int kMsgLength = 193;  // "Length"

// Every CD drive the scan found (readers and recorders), in scan order. The
// test-write and bridge flags stay unset.
extern DeviceTableRecord SourceDeviceTable;

enum : int { SOURCE_KIND_DRIVE = 0, SOURCE_KIND_IMAGE = 1 };
enum : int { SOURCE_STATE_UNKNOWN = -2, SOURCE_STATE_NOT_READY = 0, SOURCE_STATE_READY = 1 };

struct CopySourceRecord {
    int index = -1;          // into SourceDeviceTable; -1 none
    DiscRecorder drive;      // address, read method (InterfaceClass), CD-DA-commands flag
    int sameDrive = 0;       // the drive source is also the selected recorder
    int kind = SOURCE_KIND_DRIVE;
    std::string imageName;   // the chosen ".cpm"
    DiscLayoutRecord record{};  // all zero when nothing could be read
    int state = SOURCE_STATE_UNKNOWN;
    // UpdateListTotals: the checked rows for the Start test.
    int checkedTracks = 0;
    int checkedSectors = 0;
};
extern CopySourceRecord CopySource;

// The controls the source choice changes, by the names the forms give them.
enum class SourceControl {
    Combo_Source,
    BTN_Source_DriveInfo,
    BTN_Source_Eject,
    BTN_Source_Load,
    BTN_Source_DiscInfo,
    Label_Source_File,
    BTN_Source_Browse,
    MediaPlayer_Play,
    BTN_WavFile,
    BTN_MP3File,
    // options window
    CheckBox_TempFile,
    Label_TempFile,
    Label_FreeSpace,
    BTN_Location,
};

// The windows' side of the source choice (main window and options window).
class CopySourceView {
public:
    virtual ~CopySourceView() = default;
    virtual void AddSource(const std::string& line) { (void)line; }
    virtual void SelectSource(int index) { (void)index; }
    virtual void SetEnabled(SourceControl control, bool enabled) { (void)control, (void)enabled; }
    virtual void SetVisible(SourceControl control, bool visible) { (void)control, (void)visible; }
    virtual void SetChecked(SourceControl checkBox, bool checked) { (void)checkBox, (void)checked; }
    // Radio_Source_Drive is checked.
    virtual bool DriveSourceChosen() const { return true; }
};
// Installs the view (not owned; nullptr: a view that does nothing).
void SetCopySourceView(CopySourceView* view);

// Installs the scan hooks that fill SourceDeviceTable (and the source list)
// from the engine's scan and keep the same-drive flag when the writer changes;
// called once at start-up before ScanDevices.
void InstallCopySourceScan();
// The engine's scan with the source table: then the first plain reader (entry
// 0 when there is none) becomes the source. 1 when a recorder was found.
int ScanCopyDevices(int adapterCount);

// Makes source entry n the source drive (n < 0: none).
void SelectSourceDrive(int index);
// Drive or image source, by Radio_Source_Drive; the source state becomes unknown.
void ApplySourceKind();

// Rebuilds CopySource.record: from the image's header (left zero unless the
// header passes CheckImageHeader), or from a ready drive: ReadTocRecord,
// TrimTrackEnds and TrimSilentTrackTails.
void LoadSourceToc();

// Shortens by 152 sectors every audio track (not a session's last, longer than
// 600 sectors) whose last 152 sectors are digital silence, but only when every
// such track's are: the first tail that is not silent undoes the trimming.
void TrimSilentTrackTails(const DiscRecorder& recorder, DiscLayoutRecord& record);

// A row of the track list.
struct SourceTrackRow {
    std::string caption;     // the track number
    std::string length;      // "%02d:%02d"
    std::string mode;        // "Audio", "Data", "CDXA" or empty
    int image = -1;          // 0 audio, 1 data, -1 none
};
std::vector<SourceTrackRow> SourceTrackRows(const DiscLayoutRecord& record);

// The totals of the checked tracks (track numbers from the rows' captions).
void CountCheckedTracks(const DiscLayoutRecord& record, const std::vector<int>& checkedTracks, int* trackCount,
                        int* sectorCount);
// The status-bar texts of the totals: "Tracks: n" and "Length: mm:ss:ff (M:S:F)";
// the totals are kept in CopySource for the Start test.
void UpdateListTotals(const std::vector<int>& checkedTracks, std::string& tracksText, std::string& lengthText);

// SET CD SPEED with the read speed in KB/s (0xFFFF the drive's maximum) and
// no write speed. 0 when the command completed, else -1.
int SetCdReadSpeed(int adapter, int target, int lun, uint16_t readSpeedKbps);

// The recorders of a copy job: every LUN of the bridge list, or the one recorder.
std::vector<RecorderAddress> CopyRecorders(const DeviceEntry& d, bool bridge);
// The discs in the recorders behind a bridge have equal tables of contents, byte
// for byte, read into layout records named imageName.
bool BridgeTocsEqual(const DeviceEntry& d, const char* imageName = kCpmImageName);
