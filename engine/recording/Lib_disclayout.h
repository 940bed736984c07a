// Lib_disclayout: what the engine knows about the disc in a recorder. The
// DiscLayoutRecord is built from the tables of contents and refined by probing
// the readable end of each track; it is also the 2456-byte header of the ".cpm"
// and ".rmg" image files, so its bytes are a file format. Beside it: the volume
// label of a data session, the import-session menu, and the disc state that the
// main window shows and the recording choices depend on.
//
// Counts in a record may come from a drive or from an image file: every walk
// over a record clamps them (sessions and tracks at 99, track numbers to the
// tracks the record holds) before they index an array.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>

constexpr int kLayoutArrayRoom = 101;
constexpr int kLayoutMaxSessions = 99;
constexpr int kLayoutMaxTracks = 99;
constexpr int kDiscLayoutRecordBytes = 2456;

// The image names written through "%s V1.00 " into the first 16 bytes.
inline constexpr const char* kCpmImageName = "CPM Image";
inline constexpr const char* kRmgImageName = "RMG Image";

// Little-endian 32-bit integers; sessions and tracks are numbered from 1 and
// element n describes session or track n + 1.
struct DiscLayoutRecord {
    char imageName[16];                       // not terminated
    int32_t discType;                         // as the full TOC reports it
    int32_t sessionCount;
    int32_t trackCount;
    int32_t appendable;                       // the disc takes another session
    int32_t sessionFirstTrack[kLayoutArrayRoom];
    int32_t sessionLastTrack[kLayoutArrayRoom];
    int32_t trackMode[kLayoutArrayRoom];      // TrackDataMode
    int32_t sessionLeadOut[kLayoutArrayRoom];  // LBA
    int32_t trackStart[kLayoutArrayRoom];      // LBA
    int32_t trackLastReadable[kLayoutArrayRoom];  // LBA
};
static_assert(std::endian::native == std::endian::little, "the record is stored as the machine holds it");
static_assert(std::is_trivially_copyable_v<DiscLayoutRecord> && std::is_standard_layout_v<DiscLayoutRecord>);
static_assert(sizeof(DiscLayoutRecord) == kDiscLayoutRecordBytes);
static_assert(offsetof(DiscLayoutRecord, discType) == 16);
static_assert(offsetof(DiscLayoutRecord, sessionCount) == 20);
static_assert(offsetof(DiscLayoutRecord, trackCount) == 24);
static_assert(offsetof(DiscLayoutRecord, appendable) == 28);
static_assert(offsetof(DiscLayoutRecord, sessionFirstTrack) == 32);
static_assert(offsetof(DiscLayoutRecord, sessionLastTrack) == 436);
static_assert(offsetof(DiscLayoutRecord, trackMode) == 840);
static_assert(offsetof(DiscLayoutRecord, sessionLeadOut) == 1244);
static_assert(offsetof(DiscLayoutRecord, trackStart) == 1648);
static_assert(offsetof(DiscLayoutRecord, trackLastReadable) == 2052);

// Two byte fields overlay the first-track array where sessions 71 and above
// would be: a mark that the table of contents was read, and from the next word
// on one disc type byte per session (as ReadSessionTrackList gives it).
constexpr size_t kLayoutTocMarkOffset = 312;
constexpr size_t kLayoutSessionTypeOffset = 316;
constexpr uint8_t kLayoutTocMark = 0x55;
static_assert(kLayoutSessionTypeOffset + kLayoutMaxSessions <= offsetof(DiscLayoutRecord, sessionLastTrack));

// Each track's control nibble (bit 0 pre-emphasis, bit 1 copy permitted,
// bit 2 data, bit 3 four channels) as the table of contents gave it, one byte
// a track, overlays the last-track array in the same way where sessions 71
// and above would be, after a mark of its own. A record without the mark (an
// image written before) has none: 0.
constexpr size_t kLayoutControlMarkOffset = offsetof(DiscLayoutRecord, sessionLastTrack) + 70 * 4;
constexpr size_t kLayoutTrackControlOffset = kLayoutControlMarkOffset + 4;
static_assert(kLayoutTrackControlOffset + kLayoutMaxTracks <= offsetof(DiscLayoutRecord, trackMode));
// Track 1 .. 99; 0 outside and without the mark.
uint8_t LayoutTrackControl(const DiscLayoutRecord& record, int track);
// Sets the mark; only for records of at most 70 sessions (false otherwise).
bool SetLayoutTrackControl(DiscLayoutRecord& record, int track, uint8_t control);
// The CTL/ADR byte of a copied track's cue sheet entries: ctlAdr (its mode's)
// with the source track's copy permission and, on an audio track, its
// pre-emphasis.
uint8_t LayoutTrackCtlAdr(const DiscLayoutRecord& record, int track, uint8_t ctlAdr);

uint8_t LayoutTocMark(const DiscLayoutRecord& record);
// Disc type byte of session index 0 .. 98 (0 outside).
uint8_t LayoutSessionDiscType(const DiscLayoutRecord& record, int sessionIndex);

// Zeroes the record and writes "<imageName> V1.00 " (16 characters, no zero).
void InitLayoutRecord(DiscLayoutRecord& record, const char* imageName = kCpmImageName);

// Clamped counts: 0 .. 99.
int LayoutSessionCount(const DiscLayoutRecord& record);
int LayoutTrackCount(const DiscLayoutRecord& record);
// First and last track of session index 0 .. count - 1, clamped to the tracks the
// record holds; false when the session has none.
bool LayoutSessionTracks(const DiscLayoutRecord& record, int sessionIndex, int* first, int* last);

// The recorder a read goes to: its address, read method (InterfaceClass: 0
// ATAPI, 1 SCSI-I, 2 SCSI-II) and raw flag (its CD-DA command byte).
struct DiscRecorder {
    int adapter = 0;
    int target = 0;
    int lun = 0;
    int readMethod = 0;
    uint8_t rawFlag = 0;
};

// Zeroes the record and writes its text; the full TOC gives disc type, sessions,
// first and last track and lead-out per session and the appendable flag; then
// READ TOC (with the read method) the tracks, their starts and modes, the mark
// and the session disc types. 0 on success, else the first failing result.
int ReadTocRecord(const DiscRecorder& recorder, DiscLayoutRecord& record, const char* imageName = kCpmImageName);

// How the sectors of a track are read: sector size, READ CD expected sector
// type and field selection, and DataBlockType.
struct SectorReadFormat {
    int sectorSize = 2048;
    uint8_t sectorType = 0;
    uint8_t fieldSelection = 0x10;
    int dataBlockType = 8;
};
SectorReadFormat TrackReadFormat(int trackMode);
// The running job's format, from RecordingState.
SectorReadFormat RunReadFormat();

// Bytes one sector of the format takes in a ReadSectorsRetry buffer before any
// compaction.
int TransferBlockSize(int readMethod, uint8_t rawFlag, const SectorReadFormat& format);

// Reads `count` sectors at lba into buffer (count x TransferBlockSize bytes),
// `tries` times at most; the RequestStatus of the last try. Method 0: READ CD;
// methods 1 and 2: READ CD for audio with the raw flag, else 0xD4 / 0xD8 for
// audio and READ(10) for data. A Mode 2 run read raw (method 0 or 1) is
// compacted in place to sectorSize bytes a sector.
uint8_t ReadSectorsRetry(const DiscRecorder& recorder, const SectorReadFormat& format, uint32_t lba, int count,
                         uint8_t* buffer, int tries);

// Fills the last-readable-address array: short tracks (600 sectors or fewer)
// are probed sector by sector (ProbeShortTrackEnd), long data tracks and the
// last track of a session lose their 150-block run-out (and with the run-out
// probe the 2 blocks of a track written at once when its end does not read).
void TrimTrackEnds(const DiscRecorder& recorder, int runOutProbe, DiscLayoutRecord& record);

// Blocks at the end of a track written at once that cannot be read.
constexpr int kTrackRunOutBlocks = 2;

// The last sector of a short track of `trackMode` starting at `start`, read
// sector by sector from start + 16 up to probeEnd: the sector before the first
// that lies beyond the track (its Q sub-channel names a pause, the lead-out or
// another track; for a data track its sync or header is not of the track's
// mode), else probeEnd. A sector that does not read belongs to the track all
// the same (a copy meets it as a read error), but when the sectors right before
// that end do not read, the last kTrackRunOutBlocks of them are a run-out and
// left out. Read methods 1 and 2 without the raw flag are read raw without the
// sub-channel and need the block length at 2352.
int64_t ProbeShortTrackEnd(const DiscRecorder& recorder, int trackMode, int64_t start, int64_t probeEnd);

// CRC-16 of the Q sub-channel (polynomial 0x1021, preset 0, inverted), as
// bytes 10 and 11 of a Q carry it over bytes 0 to 9 (CRC-16/GSM: 0xCE3C over
// "123456789"). The raw writers make their Q with it; the probes check a Q read back.
uint16_t QChannelCrc(const uint8_t* bytes, size_t count);

// A track's (numbered from 1) start and last readable address; -1 when the
// record holds no such track.
int GetTrackRange(const DiscLayoutRecord& record, int track, int* start, int* last);

// The volume label of the ISO 9660 session at sessionStart: kind 2 and the UCS-2
// label of the first Joliet descriptor, else kind 1 and the
// primary label. 1 when a label was read. The walk reads at most
// kMaxVolumeDescriptors sectors and ends at the first one that does not read.
constexpr int kMaxVolumeDescriptors = 32;
enum : int { VOLUME_LABEL_ISO9660 = 1, VOLUME_LABEL_JOLIET = 2 };
int ReadSessionVolumeLabel(const DiscRecorder& recorder, int sessionStart, std::string& label, int& kind);
// The same walk on a DVD: each sector read with ReadDvdSectors (one round), the
// drive's block length left as it is.
int ReadDvdSessionVolumeLabel(const DiscRecorder& recorder, int sessionStart, std::string& label, int& kind);
// A supplementary descriptor (type 2, "CD001") with a Joliet escape sequence
// ("%/@", "%/C" or "%/E") at byte 88.
bool IsJolietDescriptor(const uint8_t* sector);
// The same from the two descriptor sectors (primary, and the supplementary or
// terminator that ended the walk).
std::string VolumeLabelOf(const uint8_t* descriptor, int kind);

// The main window's side of the disc state. Labels handed over are plain text.
class DiscStateView {
public:
    virtual ~DiscStateView() = default;
    // The fourth panel of the status bar.
    virtual void SetDiscSpaceText(const std::string& text) = 0;
    // SpeedButton_Session: down (marked) and enabled.
    virtual void SetSessionButton(bool down, bool enabled) = 0;
    // PopupMenu_Session: delete every item but the first; add one (image index
    // 1, the first item's click handler, the start address as its tag).
    virtual void ClearSessionMenu() = 0;
    virtual void AddSessionMenuItem(const std::string& caption, int sessionStart) = 0;
};
// Installs the view (not owned; nullptr: a view that does nothing).
void SetDiscStateView(DiscStateView* view);
DiscStateView& GetDiscStateView();

// The options form refills its write-speed list when the disc state is read; it
// installs how (empty: nothing).
void SetWriteSpeedFiller(std::function<void()> filler);

// What the last ReadDiscState learnt.
struct DiscStateRecord {
    DiscLayoutRecord layout{};
    int nextTrack = 1;
    uint8_t openSession = 0;  // closed tracks of a session not closed
    int freeBlocks = 0;
    std::string resultText;   // "No Disc" or the free space
};
extern DiscStateRecord DiscState;

// The session menu of the record: one item for each session whose first track
// is a data track with a readable label. Returns the items added.
int BuildSessionMenu(const DiscRecorder& recorder, const DiscLayoutRecord& record);

// "%.2fMB   %02d:%02d:%02d (M:S:F)" of a block count.
std::string FreeSpaceText(int freeBlocks);
// "%02d:%02d:%02d (M:S:F)" of a block count.
std::string MsfSpaceText(int freeBlocks);

// Reads the disc in the recorder into DiscState and updates the view; fills the
// write speeds last. 1 when a disc was read, 0 for no disc.
int ReadDiscState(const DiscRecorder& recorder);

// How the programs that import no session read the disc state: no session
// button or menu; whether removal is prevented around the probe and whether
// the free space shows megabytes (else only "%02d:%02d:%02d (M:S:F)").
struct DiscStateReading {
    bool sessionMenu = true;
    bool preventAround = true;
    bool megabytes = true;
};
int ReadDiscState(const DiscRecorder& recorder, const DiscStateReading& how);
