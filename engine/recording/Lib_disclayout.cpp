/*
 * Reads a disc's sessions and tracks into a DiscLayoutRecord, works out where each track's
 * readable sectors end, and turns the result into the free-space text and session menu of a
 * window. ReadDiscState runs the whole chain: ReadTocRecord fills the record, TrimTrackEnds adds
 * the last readable sectors, BuildSessionMenu reads the volume labels, and DiscState keeps the
 * outcome. Drives with read methods 1 and 2 depend on the block length set in the drive, so
 * functions that change it save it first and set it back afterwards.
 */
#include "Lib_disclayout.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "Lib_aspi.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_dvdwrite.h"
#include "Lib_recstate.h"
#include "Stringtable.h"
#include "Utf8.h"

DiscStateRecord DiscState;

namespace {

constexpr uint8_t kRead10 = 0x28;
constexpr int kRawSectorBytes = 2352;
// Tracks up to this length are probed sector by sector.
constexpr int kShortTrackSectors = 600;
// Blocks of a track's run-out (and the post-gap) that do not read.
constexpr int kRunOutBlocks = 150;
constexpr int kRunOutProbeSectors = 25;

// The marks, session types and track controls have no named field here; they are reached as byte
// offsets into the record through these two views.
const uint8_t* BytesOf(const DiscLayoutRecord& record) { return reinterpret_cast<const uint8_t*>(&record); }
uint8_t* BytesOf(DiscLayoutRecord& record) { return reinterpret_cast<uint8_t*>(&record); }

class NullDiscStateView : public DiscStateView {
public:
    void SetDiscSpaceText(const std::string&) override {}
    void SetSessionButton(bool, bool) override {}
    void ClearSessionMenu() override {}
    void AddSessionMenuItem(const std::string&, int) override {}
};

NullDiscStateView g_nullView;
// Never null: SetDiscStateView puts g_nullView back when given nullptr, so callers use the view
// without a test.
DiscStateView* g_view = &g_nullView;
std::function<void()> g_speedFiller;

bool IsIsoDescriptor(const uint8_t* sector, uint8_t type) {
    return sector[0] == type && std::memcmp(sector + 1, "CD001", 5) == 0;
}

}  // namespace

// A type 2 descriptor alone is not enough. The escape sequences "%/@", "%/C" and "%/E" at byte 88
// announce the three UCS-2 levels of Joliet; any other supplementary descriptor is not taken for
// one.
bool IsJolietDescriptor(const uint8_t* sector) {
    if (!IsIsoDescriptor(sector, 2)) return false;
    const uint8_t* escapes = sector + 88;
    return escapes[0] == '%' && escapes[1] == '/' && (escapes[2] == '@' || escapes[2] == 'C' || escapes[2] == 'E');
}

namespace {

std::string TrimBlanks(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

// Zero after InitLayoutRecord, and equal to kLayoutTocMark once ReadTocRecord has stored the
// tracks.
uint8_t LayoutTocMark(const DiscLayoutRecord& record) { return BytesOf(record)[kLayoutTocMarkOffset]; }

uint8_t LayoutSessionDiscType(const DiscLayoutRecord& record, int sessionIndex) {
    if (sessionIndex < 0 || sessionIndex >= kLayoutMaxSessions) return 0;
    return BytesOf(record)[kLayoutSessionTypeOffset + size_t(sessionIndex)];
}

// Gives 0 unless the control mark is set, so a record that never had controls stored reads as "no
// control bits" instead of whatever those bytes hold.
uint8_t LayoutTrackControl(const DiscLayoutRecord& record, int track) {
    if (track < 1 || track > kLayoutMaxTracks || BytesOf(record)[kLayoutControlMarkOffset] != kLayoutTocMark) return 0;
    return BytesOf(record)[kLayoutTrackControlOffset + size_t(track - 1)] & 0x0F;
}

// Sets the mark together with the control, because LayoutTrackControl ignores the controls without
// it. With more than 70 sessions nothing is written and the mark stays as it was.
bool SetLayoutTrackControl(DiscLayoutRecord& record, int track, uint8_t control) {
    if (track < 1 || track > kLayoutMaxTracks || record.sessionCount > 70) return false;
    BytesOf(record)[kLayoutControlMarkOffset] = kLayoutTocMark;
    BytesOf(record)[kLayoutTrackControlOffset + size_t(track - 1)] = control & 0x0F;
    return true;
}

// Adds the source track's control bits to a CTL/ADR byte. Data 0x41 with control 6 carries only
// bit 2 and becomes 0x61; audio 0x01 with control 3 carries both bits and becomes 0x31. Bit 0
// means pre-emphasis on audio tracks only, hence the test of the data bit 0x40.
uint8_t LayoutTrackCtlAdr(const DiscLayoutRecord& record, int track, uint8_t ctlAdr) {
    const uint8_t control = LayoutTrackControl(record, track);
    uint8_t carried = control & 0x02;  // copy permitted
    if (!(ctlAdr & 0x40)) carried |= control & 0x01;  // pre-emphasis, on audio only
    return uint8_t(ctlAdr | carried << 4);
}

// Clears the whole record, marks included, before the name goes in. The text is cut to 39
// characters and then to the field, and is copied without its zero, so a name that fills the field
// has no terminator. A null name leaves just the version text.
void InitLayoutRecord(DiscLayoutRecord& record, const char* imageName) {
    std::memset(&record, 0, sizeof record);
    char text[40];
    std::snprintf(text, sizeof text, "%s V1.00 ", imageName ? imageName : "");
    std::memcpy(record.imageName, text, std::min(sizeof record.imageName, std::strlen(text)));
}

// The loops over sessions use this instead of the raw field, so a count outside the range cannot
// lead them past the arrays.
int LayoutSessionCount(const DiscLayoutRecord& record) {
    return std::clamp<int>(record.sessionCount, 0, kLayoutMaxSessions);
}

int LayoutTrackCount(const DiscLayoutRecord& record) {
    return std::clamp<int>(record.trackCount, 0, kLayoutMaxTracks);
}

// Cuts the recorded range to tracks that exist: tracks 1 to 3 in a record of two tracks give 1 to
// 2, and a first track of 0 counts as 1. When nothing is left the result is false and the outputs
// stay untouched.
bool LayoutSessionTracks(const DiscLayoutRecord& record, int sessionIndex, int* first, int* last) {
    const int tracks = LayoutTrackCount(record);
    if (sessionIndex < 0 || sessionIndex >= LayoutSessionCount(record) || tracks == 0) return false;
    const int f = std::max<int>(record.sessionFirstTrack[sessionIndex], 1);
    const int l = std::min<int>(record.sessionLastTrack[sessionIndex], tracks);
    if (f > l) return false;
    if (first) *first = f;
    if (last) *last = l;
    return true;
}

// Reads the sessions first and the tracks second, each into a freshly cleared record. A failure
// returns the reader's code at once and leaves what was stored so far, with the TOC mark unset.
int ReadTocRecord(const DiscRecorder& recorder, DiscLayoutRecord& record, const char* imageName) {
    InitLayoutRecord(record, imageName);
    const int a = recorder.adapter, t = recorder.target, l = recorder.lun;
    int discType = 0, sessions = 0;
    uint8_t appendable = 0;
    int result = ReadFullToc(a, t, l, recorder.readMethod, &discType, &sessions, record.sessionFirstTrack,
                             record.sessionLastTrack, record.sessionLeadOut, &appendable, kLayoutMaxSessions);
    record.discType = discType;
    // Has to be stored before the track loop, since SetLayoutTrackControl looks at the session
    // count.
    record.sessionCount = std::clamp(sessions, 0, kLayoutMaxSessions);
    record.appendable = appendable;
    if (result != 0) return result;

    // READ TOC keeps room for the lead-out after the last track.
    int tracks = 0;
    // Local arrays take the drive's answer first; only the clamped number of tracks, and the
    // lead-out after them, is copied into the record.
    int starts[kLayoutArrayRoom] = {};
    int modes[kLayoutArrayRoom] = {};
    uint8_t controls[kLayoutArrayRoom] = {};
    result = ReadToc(a, t, l, recorder.readMethod, discType == 0x20 ? 1 : 0, &tracks, starts, modes,
                     kLayoutMaxTracks + 1, controls);
    if (result != 0) return result;
    record.trackCount = std::clamp(tracks, 0, kLayoutMaxTracks);
    for (int i = 0; i < record.trackCount; ++i) {
        record.trackStart[i] = starts[i];
        record.trackMode[i] = modes[i];
        SetLayoutTrackControl(record, i + 1, controls[i]);
    }
    // The entry after the last track: the lead-out as READ TOC reports it.
    record.trackStart[record.trackCount] = starts[record.trackCount];
    // Set before the session list is read, so the mark vouches for the tracks even when that last
    // call returns an error.
    BytesOf(record)[kLayoutTocMarkOffset] = kLayoutTocMark;
    return ReadSessionTrackList(a, t, l, BytesOf(record) + kLayoutSessionTypeOffset, record.sessionCount);
}

// Derives the format from a track's own mode. RunReadFormat gives the one RecordingState holds for
// the current run instead.
SectorReadFormat TrackReadFormat(int trackMode) {
    SectorReadFormat f;
    GetTrackReadFormat(trackMode, &f.sectorSize, &f.sectorType, &f.fieldSelection);
    GetDataBlockType(trackMode, &f.dataBlockType);
    return f;
}

SectorReadFormat RunReadFormat() {
    SectorReadFormat f;
    f.sectorSize = RecordingState.sectorSize.load();
    f.sectorType = RecordingState.readSectorType.load();
    f.fieldSelection = RecordingState.readFieldSelection.load();
    f.dataBlockType = RecordingState.dataBlockType.load();
    return f;
}

namespace {

// Mode 2 read raw by method 0 (READ CD, every field) or method 1 (2352-byte blocks).
bool ReadsRawMode2(int readMethod, const SectorReadFormat& format) {
    return format.dataBlockType == DATA_BLOCK_MODE2_XA && (readMethod == 0 || readMethod == 1);
}

}  // namespace

// Bytes per sector the drive delivers, which can be more than format.sectorSize. Buffers for
// ReadSectorsRetry must be sized with this: 25 raw Mode 2 sectors need 25 * 2352 = 58800 bytes,
// although fewer remain after the headers are removed.
int TransferBlockSize(int readMethod, uint8_t rawFlag, const SectorReadFormat& format) {
    (void)rawFlag;
    if (ReadsRawMode2(readMethod, format)) return kRawSectorBytes;
    return std::clamp(format.sectorSize, 1, kRawSectorBytes);
}

// Picks the command from the read method, the raw flag and whether the format is audio, repeats it
// until it succeeds or the tries run out, and packs raw Mode 2 sectors together afterwards. The
// status of the last attempt is returned. The buffer must hold count times TransferBlockSize; a
// null buffer or a count below 1 is refused without a command.
uint8_t ReadSectorsRetry(const DiscRecorder& recorder, const SectorReadFormat& format, uint32_t lba, int count,
                         uint8_t* buffer, int tries) {
    if (!buffer || count < 1) return ASPI_STATUS_BAD_REQUEST;
    const int a = recorder.adapter, t = recorder.target, l = recorder.lun;
    const int block = TransferBlockSize(recorder.readMethod, recorder.rawFlag, format);
    const bool audio = format.dataBlockType == DATA_BLOCK_RAW;
    uint8_t status = ASPI_STATUS_BAD_REQUEST;
    // A tries value of 0 or less still gives one attempt.
    for (int attempt = 0; attempt < std::max(tries, 1); ++attempt) {
        if (recorder.readMethod == 0) {
            // Mode 2 asks for every field of the sector, to match the 2352-byte block computed
            // above; with fewer fields the 16-byte cut below would remove user data.
            const uint8_t fields = format.dataBlockType == DATA_BLOCK_MODE2_XA ? 0xF8 : format.fieldSelection;
            status = ReadCD(a, t, l, block, lba, count, buffer, format.sectorType, fields, 0, 0);
        } else if (audio && recorder.rawFlag == 1) {
            status = ReadCD(a, t, l, block, lba, count, buffer, format.sectorType, format.fieldSelection, 0, 0);
        } else {
            // Audio without READ CD uses opcode 0xD4 for method 1 and 0xD8 for the others; data
            // goes through READ(10).
            const uint8_t opcode = audio ? (recorder.readMethod == 1 ? 0xD4 : 0xD8) : kRead10;
            status = ReadSectors(a, t, l, opcode, block, lba, count, buffer, 0, 0);
        }
        if (status == REQUEST_DONE) break;
    }
    if (status == REQUEST_DONE && ReadsRawMode2(recorder.readMethod, format)) {
        // Each sector loses its sync and header; source and target overlap.
        const size_t size = size_t(std::clamp(format.sectorSize, 0, kRawSectorBytes - 16));
        // Ascending order matters. With a size of 2336, sector 1 moves from byte 2368 to byte
        // 2336, and each target ends before the next sector's source begins; going backwards would
        // overwrite sectors not yet moved.
        for (int i = 0; i < count; ++i)
            std::memmove(buffer + size_t(i) * size, buffer + size_t(i) * kRawSectorBytes + 16, size);
    }
    return status;
}

// CRC with polynomial 0x1021, highest bit first, starting from 0 and inverted at the end, as the Q
// sub-channel stores it. Ten zero bytes give 0xFFFF, so an empty Q with a zero checksum does not
// pass as valid.
uint16_t QChannelCrc(const uint8_t* bytes, size_t count) {
    unsigned reg = 0;
    for (size_t i = 0; i < count; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            const unsigned in = (bytes[i] >> bit) & 1u;
            const unsigned top = (reg >> 15) & 1u;
            reg = (reg << 1) & 0xFFFFu;
            if (in ^ top) reg ^= 0x1021u;
        }
    }
    return uint16_t(reg ^ 0xFFFFu);
}

namespace {

// A sector of a short track's probe: the track's own, a sector of what
// follows the track, or one that did not read.
enum class Probed { Track, Beyond, Unreadable };

// READ CD's whole sector (sync, headers, user data, EDC/ECC) and its
// formatted Q after it.
constexpr int kProbeBlockBytes = kRawSectorBytes + 16;
constexpr uint8_t kEverything = 0xF8;
constexpr uint8_t kFormattedQ = 2;
// ILLEGAL REQUEST: a sector not of the mode asked for (ASC 0x64), and a
// command or field the drive does not know (0x20, 0x24).
constexpr uint8_t kIllegalRequest = 5, kIllegalMode = 0x64, kInvalidOpcode = 0x20, kInvalidFieldInCdb = 0x24;

// Byte 15 follows the 12 sync bytes and the three address bytes and holds the sector's mode.
// Sectors without the sync pattern, such as audio, fail the first comparison.
bool DataSectorOfMode(const uint8_t* sector, int mode) {
    static constexpr uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    return std::memcmp(sector, kSync, sizeof kSync) == 0 && sector[15] == mode;
}

// A failed read: a data track's sector of another mode lies beyond it; any
// other failure is a sector that does not read.
Probed FailedProbe(bool data) {
    // The outcome belongs to the latest read, so this must be called before any other command goes
    // to the drive.
    const ReadOutcome failed = LastReadOutcome();
    if (data && failed.senseKey == kIllegalRequest && failed.asc == kIllegalMode) return Probed::Beyond;
    return Probed::Unreadable;
}

// Reads one sector of a track of `mode` and says whose it is. Its Q (mode 1,
// CRC holding) names a pause (index 0), the lead-out or another track than the
// one the probe met first (trackNumber, -1 until then) when it lies beyond the
// track; a data sector whose sync or header is not of the track's mode does too.
// READ CD with the formatted Q goes to drives that read with READ CD (method
// 0, or the raw flag); the others, and a drive that refuses the sub-channel,
// are read raw without it (methods 1 and 2 with the block length at 2352).
Probed ProbeSector(const DiscRecorder& r, int mode, int64_t lba, int& trackNumber, uint8_t* block) {
    // The block must hold kProbeBlockBytes, the sector and the 16 bytes of Q after it, even for
    // drives that end up being read without the Q.
    const int a = r.adapter, t = r.target, l = r.lun;
    const bool data = mode != TRACK_MODE_AUDIO;
    const bool readCd = r.readMethod == 0 || r.rawFlag == 1;
    if (readCd) {
        if (ReadCD(a, t, l, kProbeBlockBytes, uint32_t(lba), 1, block, 0, kEverything, 0, 0, kFormattedQ) ==
            REQUEST_DONE) {
            const uint8_t* q = block + kRawSectorBytes;
            // A Q of another mode, or one whose checksum fails, proves nothing either way; the
            // decision then falls to the data sector's own header, and an audio sector counts as
            // the track's.
            if ((q[0] & 0x0F) == 1 && QChannelCrc(q, 10) == (q[10] << 8 | q[11])) {
                // Track numbers are only compared for equality. The first valid one met becomes
                // the reference, and trackNumber is not changed by a sector found to lie beyond.
                if (q[2] == 0 || q[1] == 0xAA || (trackNumber >= 0 && q[1] != trackNumber)) return Probed::Beyond;
                trackNumber = q[1];
            }
            return data && !DataSectorOfMode(block, mode) ? Probed::Beyond : Probed::Track;
        }
        const ReadOutcome failed = LastReadOutcome();
        // Only a drive that rejects the command or one of its fields is tried again without the Q.
        // Other failures concern the sector itself and are reported at once.
        const bool refused = failed.senseKey == kIllegalRequest &&
                             (failed.asc == kInvalidOpcode || failed.asc == kInvalidFieldInCdb);
        if (!refused) return FailedProbe(data);
    }
    uint8_t status;
    // Drives with the raw flag but method 1 or 2 arrive in the second branch after a refusal. It
    // relies on the caller having set the block length to 2352.
    if (r.readMethod == 0)
        status = ReadCD(a, t, l, kRawSectorBytes, uint32_t(lba), 1, block, 0, kEverything, 0, 0);
    else
        status = ReadSectors(a, t, l, data ? kRead10 : r.readMethod == 1 ? 0xD4 : 0xD8, kRawSectorBytes,
                             uint32_t(lba), 1, block, 0, 0);
    if (status != REQUEST_DONE) return FailedProbe(data);
    return data && !DataSectorOfMode(block, mode) ? Probed::Beyond : Probed::Track;
}

}  // namespace

// Walks forward from the 17th sector and stops at the first one that lies beyond the track. With
// start 0 and a foreign sector at 152, the end is 151. The first 16 sectors count as the track's
// without being read, and if probeEnd lies before the 17th, it is returned unchanged.
int64_t ProbeShortTrackEnd(const DiscRecorder& recorder, int trackMode, int64_t start, int64_t probeEnd) {
    std::vector<uint8_t> block(kProbeBlockBytes);
    int trackNumber = -1;
    int64_t end = probeEnd;
    int unreadableRun = 0;
    for (int64_t lba = start + 16; lba <= probeEnd; ++lba) {
        const Probed probed = ProbeSector(recorder, trackMode, lba, trackNumber, block.data());
        if (probed == Probed::Beyond) {
            end = lba - 1;
            break;
        }
        // Only an unbroken run up to the end counts: a sector that reads resets it. The break
        // above keeps the run, so unreadable sectors just before a foreign one are still taken
        // off, up to kTrackRunOutBlocks.
        unreadableRun = probed == Probed::Unreadable ? unreadableRun + 1 : 0;
    }
    // A track whose last sectors do not read ends in a run-out (the blocks a
    // track written at once ends with): those are left out, the others before
    // them are the track's own.
    end -= std::min(unreadableRun, kTrackRunOutBlocks);
    return end;
}

// Fills trackLastReadable for the tracks of each session. It needs trackStart, trackMode and
// sessionLeadOut from ReadTocRecord, and does nothing for a record without sessions or tracks.
void TrimTrackEnds(const DiscRecorder& recorder, int runOutProbe, DiscLayoutRecord& record) {
    const int sessions = LayoutSessionCount(record);
    if (sessions == 0 || LayoutTrackCount(record) == 0) return;
    const int a = recorder.adapter, t = recorder.target, l = recorder.lun;
    // Methods 1 and 2 read with the block length set in the drive, so it is saved here, changed
    // for each track and set back after the last session.
    const bool blockLength = recorder.readMethod == 1 || recorder.readMethod == 2;
    int savedLength = 0;
    if (blockLength) GetSetBlockLength(a, t, l, 0, &savedLength);

    std::vector<uint8_t> probe(size_t(kRunOutProbeSectors) * kRawSectorBytes);
    for (int s = 0; s < sessions; ++s) {
        int first = 0, last = 0;
        if (!LayoutSessionTracks(record, s, &first, &last)) continue;
        for (int track = first; track <= last; ++track) {
            const int i = track - 1;
            // 64-bit: the record may come from a drive that reports anything.
            const int64_t start = record.trackStart[i];
            // One sector before the next track, or before the lead-out for a session's last track.
            // That lead-out is 150 too high: an address of 20000 is recorded as 20150 and gives
            // 20149 here, which the subtraction of kRunOutBlocks further down turns into 19999.
            int64_t end = int64_t(track < last ? record.trackStart[i + 1] : record.sessionLeadOut[s]) - 1;
            const int mode = record.trackMode[i];
            const SectorReadFormat format = TrackReadFormat(mode);
            if (blockLength) {
                // Method 1 reads Mode 2 raw, so the drive needs 2352-byte blocks there; this has
                // to agree with TransferBlockSize.
                const int length = recorder.readMethod == 1 && format.dataBlockType == DATA_BLOCK_MODE2_XA
                                       ? kRawSectorBytes
                                       : format.sectorSize;
                GetSetBlockLength(a, t, l, length, nullptr);
            }
            // For a session's last track this still includes the 150 sectors of the lead-out
            // offset. A track from 0 with a recorded lead-out of 600 counts 600 sectors, is
            // probed, and has its own end at 449.
            const int64_t sectors = end - start + 1;
            if (sectors <= kShortTrackSectors) {
                // Never more than the short track's own sectors; a session's last
                // track ends before its lead-out (the record's lead-out is an
                // absolute time, 150 past the lead-out's address).
                const int64_t ownEnd = track == last ? end - kRunOutBlocks : end;
                // The probe reads whole sectors whatever the track's mode. The next track sets its
                // own length again at the top of the loop.
                if (blockLength) GetSetBlockLength(a, t, l, kRawSectorBytes, nullptr);
                end = ProbeShortTrackEnd(recorder, mode, start, std::min(ownEnd, start + kShortTrackSectors - 1));
            } else if (mode != TRACK_MODE_AUDIO || track == last) {
                // Two cases share this step: a last track loses the lead-out offset, and a data
                // track followed by another loses the 150 blocks ahead of it. With the next track
                // at 10000 a data track ends at 9849, while a long audio track in the middle of a
                // session keeps 9999.
                end -= kRunOutBlocks;
                // The run-out a track written at once ends with does not read; a
                // pressed disc's last sectors do, and are kept.
                if (runOutProbe == 1 && ReadSectorsRetry(recorder, format, uint32_t(end - (kRunOutProbeSectors - 1)),
                                                         kRunOutProbeSectors, probe.data(), 1) != REQUEST_DONE)
                    end -= kTrackRunOutBlocks;
            }
            // The arithmetic is done in 64 bits and held to the record's 32-bit field, so extreme
            // addresses from a drive cannot wrap around.
            record.trackLastReadable[i] = int32_t(std::clamp<int64_t>(end, INT32_MIN, INT32_MAX));
        }
    }
    if (blockLength) GetSetBlockLength(a, t, l, savedLength, nullptr);
}

// Returns -1 for a track outside the record and leaves the outputs alone. The last sector is 0
// until TrimTrackEnds has run, as InitLayoutRecord clears it.
int GetTrackRange(const DiscLayoutRecord& record, int track, int* start, int* last) {
    if (track < 1 || track > LayoutTrackCount(record)) return -1;
    if (start) *start = record.trackStart[track - 1];
    if (last) *last = record.trackLastReadable[track - 1];
    return 0;
}

// The volume identifier is 32 bytes at offset 40: 16 big-endian units in Joliet, single bytes
// otherwise. Both forms end at a zero, come out as UTF-8 and lose their padding blanks.
std::string VolumeLabelOf(const uint8_t* descriptor, int kind) {
    const uint8_t* id = descriptor + 40;
    std::string text;
    if (kind == VOLUME_LABEL_JOLIET) {
        for (int i = 0; i < 16; ++i) {
            uint32_t c = uint32_t(id[2 * i]) << 8 | id[2 * i + 1];
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
            // bound on i + 1 keeps the second half inside the field.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < 16) {
                const uint32_t low = uint32_t(id[2 * i + 2]) << 8 | id[2 * i + 3];
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
            if (c == 0) break;
            // Half a pair on its own has no valid UTF-8 form, so it becomes "?" like a control
            // character.
            if (c < 0x20 || (c >= 0xD800 && c <= 0xDFFF)) c = '?';
            AppendUtf8(text, c);
        }
    } else {
        // Bytes from 0x80 up are taken as the code points of the same number and so become two
        // UTF-8 bytes.
        for (int i = 0; i < 32 && id[i] != 0; ++i) AppendUtf8(text, id[i] < 0x20 ? uint32_t('?') : id[i]);
    }
    return TrimBlanks(text);
}

// The descriptor walk of a session's volume label over one sector reader.
static int WalkVolumeLabel(const std::function<bool(int, uint8_t*)>& read, int sessionStart, std::string& label,
                           int& kind) {
    // Sector 16 of the session must be a primary descriptor, or there is no label. The sectors
    // after it are searched for a Joliet descriptor, which wins over the primary.
    std::vector<uint8_t> primary(2048), sector(2048);
    if (sessionStart < 0 || !read(sessionStart + 16, primary.data()) || !IsIsoDescriptor(primary.data(), 1)) return 0;
    // The bound ends the walk on a disc that never delivers a terminator. Then, as after a failed
    // read, the result is 0 and label and kind are left as they were.
    for (int n = 1; n <= kMaxVolumeDescriptors; ++n) {
        if (!read(sessionStart + 16 + n, sector.data())) break;
        if (IsJolietDescriptor(sector.data())) {
            label = VolumeLabelOf(sector.data(), VOLUME_LABEL_JOLIET);
            kind = VOLUME_LABEL_JOLIET;
            return 1;
        }
        // The primary's label is used only at the terminator, because a Joliet descriptor may
        // still come before it.
        if (IsIsoDescriptor(sector.data(), 255)) {
            label = VolumeLabelOf(primary.data(), VOLUME_LABEL_ISO9660);
            kind = VOLUME_LABEL_ISO9660;
            return 1;
        }
    }
    return 0;
}

int ReadSessionVolumeLabel(const DiscRecorder& recorder, int sessionStart, std::string& label, int& kind) {
    const int a = recorder.adapter, t = recorder.target, l = recorder.lun;
    int savedLength = 0;
    // Remembers whether the length could be read at all; without a usable value the drive is left
    // at 2048 instead of being sent a made-up length.
    const bool haveLength = GetSetBlockLength(a, t, l, 0, &savedLength) == 0;
    GetSetBlockLength(a, t, l, 2048, nullptr);
    const int result = WalkVolumeLabel(
        [&](int lba, uint8_t* into) {
            return ReadSectors(a, t, l, kRead10, 2048, uint32_t(lba), 1, into, 0, 0) == REQUEST_DONE;
        },
        sessionStart, label, kind);
    if (haveLength && savedLength > 0) GetSetBlockLength(a, t, l, savedLength, nullptr);
    return result;
}

// The same walk over DVD reads, with no block length to set or put back.
int ReadDvdSessionVolumeLabel(const DiscRecorder& recorder, int sessionStart, std::string& label, int& kind) {
    return WalkVolumeLabel(
        [&](int lba, uint8_t* into) {
            return ReadDvdSectors(recorder.adapter, recorder.target, recorder.lun, lba, 1, into, 1) == REQUEST_DONE;
        },
        sessionStart, label, kind);
}

// The view is not owned and is called through a plain pointer, so it must be replaced before it is
// destroyed.
void SetDiscStateView(DiscStateView* view) { g_view = view ? view : &g_nullView; }
DiscStateView& GetDiscStateView() { return *g_view; }
void SetWriteSpeedFiller(std::function<void()> filler) { g_speedFiller = std::move(filler); }

// Lists the sessions that begin with a data track and have a readable label. Each item carries the
// address where the session starts, and its caption keeps the session's number on the disc: with
// session 2 skipped, the menu shows 1 and 3. Returns how many were added.
int BuildSessionMenu(const DiscRecorder& recorder, const DiscLayoutRecord& record) {
    DiscStateView& view = GetDiscStateView();
    view.ClearSessionMenu();
    int added = 0;
    for (int s = 0; s < LayoutSessionCount(record); ++s) {
        int first = 0;
        if (!LayoutSessionTracks(record, s, &first, nullptr)) continue;
        if (record.trackMode[first - 1] == TRACK_MODE_AUDIO) continue;
        const int start = record.trackStart[first - 1];
        std::string label;
        int kind = 0;
        if (ReadSessionVolumeLabel(recorder, start, label, kind) != 1) continue;
        const std::string caption = GetMessageText(246) + " " + std::to_string(s + 1) + " - [" + label + "] " +
                                    (kind == VOLUME_LABEL_JOLIET ? "(JOLIET)" : "(ISO9660)");
        view.AddSessionMenuItem(caption, start);
        ++added;
    }
    // With no item the button stays in the state ReadDiscState gave it before the disc was read.
    if (added > 0) view.SetSessionButton(false, true);
    return added;
}

// Counts 2048 bytes a block and 1024 * 1024 bytes a megabyte: 333000 blocks show as 650.39MB.
std::string FreeSpaceText(int freeBlocks) {
    int m = 0, s = 0, f = 0;
    LbaToMsf(freeBlocks, m, s, f);
    char text[96];
    std::snprintf(text, sizeof text, "%.2fMB   %02d:%02d:%02d (M:S:F)",
                  double(freeBlocks) * 2048.0 / 1024.0 / 1024.0, m, s, f);
    return text;
}

std::string MsfSpaceText(int freeBlocks) {
    int m = 0, s = 0, f = 0;
    LbaToMsf(freeBlocks, m, s, f);
    char text[48];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d (M:S:F)", m, s, f);
    return text;
}

int ReadDiscState(const DiscRecorder& recorder) { return ReadDiscState(recorder, DiscStateReading{}); }

// Resets DiscState and the window first, then reads the disc if one is ready, and stores free
// blocks and text at the end for either case. Returns 1 when a disc was read and 0 otherwise; a
// failed table of contents alone still counts as read.
int ReadDiscState(const DiscRecorder& recorder, const DiscStateReading& how) {
    DiscStateView& view = GetDiscStateView();
    const int a = recorder.adapter, t = recorder.target, l = recorder.lun;
    std::string result = GetMessageText(191);
    int freeBlocks = 0;
    int read = 0;
    view.SetDiscSpaceText(GetMessageText(190));
    if (how.sessionMenu) view.SetSessionButton(true, false);
    // Cleared before the readiness test, so that without a disc nothing of the previous one
    // remains.
    InitLayoutRecord(DiscState.layout);
    DiscState.nextTrack = 1;
    DiscState.openSession = 0;

    if (TestUnitReady(a, t, l, 0) == 1 && ReadDiscInfo(a, t, l, nullptr, nullptr, nullptr) == 0) {
        read = 1;
        if (how.preventAround) PreventAllowRemoval(a, t, l, 1);
        DiscLayoutRecord& record = DiscState.layout;
        if (ReadTocRecord(recorder, record) == 0) TrimTrackEnds(recorder, 0, record);
        int last = 0;
        const int sessions = LayoutSessionCount(record);
        // Follows the last track of the last session: tracks 1 to 3 give 4. Without a usable
        // session it stays at 1.
        if (sessions > 0 && LayoutSessionTracks(record, sessions - 1, nullptr, &last)) DiscState.nextTrack = last + 1;
        SetWriteParams(a, t, l, WRITE_TYPE_TAO, 0, DATA_BLOCK_MODE1, 0, 0, 150);
        // Starts at -1 so that only a track for which the drive reports 0 free blocks sets
        // openSession; a failed query leaves it at 0.
        int trackFree = -1;
        if (DiscState.nextTrack <= kLayoutMaxTracks &&
            ReadTrackInfoRetry(a, t, l, DiscState.nextTrack, nullptr, nullptr, &trackFree, nullptr) == 0 &&
            trackFree == 0)
            DiscState.openSession = 1;
        // Track number 0xFF asks for the incomplete track at the end of the disc, whose free
        // blocks are the space left. A negative answer is taken as 0 in the next line.
        ReadTrackInfoRetry(a, t, l, 0xFF, nullptr, nullptr, &freeBlocks, nullptr);
        freeBlocks = std::max(freeBlocks, 0);
        // Reads sectors for the labels, so it has to run before the drive is unlocked again.
        if (how.sessionMenu) BuildSessionMenu(recorder, record);
        result = how.megabytes ? FreeSpaceText(freeBlocks) : MsfSpaceText(freeBlocks);
        if (how.preventAround) PreventAllowRemoval(a, t, l, 0);
        view.SetDiscSpaceText(GetMessageText(190) + result);
    } else {
        view.SetDiscSpaceText(result);
    }
    DiscState.freeBlocks = freeBlocks;
    DiscState.resultText = result;
    // Runs last, with or without a disc, so the filler finds DiscState complete.
    if (g_speedFiller) g_speedFiller();
    return read;
}
