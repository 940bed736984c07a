/*
 * Copies a disc in two halves: raw source sectors go into an image file, and the image is then
 * streamed through the cache ring to the recorders. Per track, the session writers publish a
 * header slot and run a reader thread that fills the following slots from the image. The writer
 * thread calls RawWriteStep, which moves the header into gWriter and then works out from the next
 * address alone which region it is in and whether the blocks come from the ring or are made up.
 * The image is read by file position, so tracks must be written in the order they were read.
 * JobRunFlag is the shared stop signal: the loops and waits here test it, and clearing it ends a
 * copy early.
 */
#include "Lib_rawcopy.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "AppSeams.h"
#include "Lib_aspi.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_aspi_write.h"
#include "Lib_global.h"
#include "Lib_leadintoc.h"
#include "Lib_queuelun.h"
#include "Lib_rawsector.h"
#include "Lib_record.h"
#include "Lib_recstate.h"
#include "Lib_rmgimage.h"
#include "Lib_thread.h"
#include "Lib_vandrel_dll.h"
#include "Lib_writemachine.h"
#include "Lib_writetable.h"
#include "Stringtable.h"
#include "TimeSeam.h"

namespace {

constexpr int kSectorBytes = 2352;
// Compared with the distance up to the next start or the lead-out field; tracks up to this size
// have their end searched for by probing instead of computed.
constexpr int kShortTrackSectors = 600;
constexpr int kRunOut = 150;
constexpr int kPause = 150;
// 100 minutes of 75 frames a second (450000) plus the 150 frames between LBA and absolute time.
// Subtracting it turns a lead-in time late in the 100-minute clock into a negative LBA: 97:00:00
// is 436500 frames, giving -13650.
constexpr int kAtipWrap = 450150;
// Lead-in starts above this value are times that still need kAtipWrap subtracted; the cue path
// takes the others as addresses already.
constexpr int kAtipLeadInFloor = 404849;
constexpr int kFirstLeadOut = 6750;
constexpr int kLaterLeadOut = 2250;
constexpr int kLeadInTimeBlockBytes = 96;
constexpr int kWaitLoopMs = 10;
constexpr uint8_t kRead10 = 0x28;

RawCopyView gNoView;
// Never null, since SetRawCopyView swaps null for gNoView, so users call through it without a
// check.
std::atomic<RawCopyView*> gView{&gNoView};

void Post(std::function<void(RawCopyView&)> fn) {
    // The view is looked up when the posted function runs, not when it is posted, so a late update
    // goes to the view set at that moment.
    PostToUiThread([fn = std::move(fn)] { fn(*gView.load()); });
}

void ShowError(int message) {
    MessageBoxToFront(GetMessageText(message), GetMessageText(1), MB_OK | MB_ICONSTOP);
}

// Folds a layout's track mode to the three values the rest of the code handles: 1 and 2 stay,
// anything else counts as audio (0).
int KindOf(int mode) { return mode == 1 || mode == 2 ? mode : 0; }

// The block length of a drive read with READ(10): set for the raw reads, the
// old one given back.
class BlockLength {
public:
    BlockLength(const DiscRecorder& source, int length) : source_(source) {
        // Drives with read method 0 are left alone. saved_ is set only when the change succeeded,
        // so the destructor never restores a length that was not obtained.
        if (source.readMethod != 0 &&
            GetSetBlockLength(source.adapter, source.target, source.lun, length, &old_) == 0)
            saved_ = true;
    }
    ~BlockLength() {
        if (saved_) GetSetBlockLength(source_.adapter, source_.target, source_.lun, old_, nullptr);
    }

private:
    // A copy, so the destructor does not depend on the caller's object.
    DiscRecorder source_;
    int old_ = 0;
    bool saved_ = false;
};

// ---- the writer's state: the header in force (writer thread) ----

struct RawWriterState {
    // The atomics are touched by both threads. The plain fields below are written only in
    // TakeHeader on the writer thread and need no lock as long as other threads keep away from
    // them.
    std::atomic<int> unitSize{0};  // the session's RawUnitSize (user-interface thread, between sessions)
    std::atomic<int> vendorType{0};
    std::atomic<int> tracksFinished{0};
    int session = 0, track = 0, mode = 0, start = 0, end = -1, writeEnd = -1, leadOutLength = 0;
};
// Outlives a session on the raw path: the same writer thread goes from one session's last header
// to the next session's first.
RawWriterState gWriter;

// The writer's made-up blocks (its own; the staging buffer is only read).
std::vector<uint8_t> gMade(kCacheSlotBytes);

// The image the reader reads, straight on from its position.
class RmgRingSource : public RingSource {
public:
    RmgRingSource(int handle, int unit) : handle_(handle), unit_(unit) {}
    int SectorBytes() const override { return unit_ ? unit_ : kSectorBytes; }
    // Fills dest with n blocks; dest must have room for n times the unit size, not just for the
    // 2352-byte sectors first read into it.
    bool ReadRun(int lba, int n, uint8_t* dest) override {
        (void)lba;
        const size_t want = size_t(n) * kSectorBytes;
        size_t done = 0;
        // read() may deliver less than asked, so it is repeated until the run is complete. End of
        // file counts as a failure: a run is never passed on short.
        while (done < want) {
            const ssize_t got = ::read(handle_, dest + done, want - done);
            if (got <= 0) return false;
            done += size_t(got);
        }
        // The sectors arrive packed and are spread in place. With unit 2448, block 1 moves from
        // byte 2352 to 2448 and the 96 bytes behind it are zeroed for the sub-channel. Source and
        // target overlap, hence memmove.
        if (unit_) {
            // Last to first, so no block is overwritten before it moved.
            for (int i = n - 1; i >= 0; --i) {
                uint8_t* to = dest + size_t(i) * size_t(unit_);
                std::memmove(to, dest + size_t(i) * kSectorBytes, kSectorBytes);
                std::memset(to + kSectorBytes, 0, size_t(unit_ - kSectorBytes));
            }
        }
        return true;
    }

private:
    int handle_;
    int unit_;
};

// These three are created and destroyed by the session writers on the user-interface thread. On
// the raw path the writer and partner stay alive between sessions, while the source is replaced
// for each one.
std::unique_ptr<RmgRingSource> gSource;
std::unique_ptr<WorkerThread> gWriterThread;
std::unique_ptr<QueueLun> gPartner;

std::unique_ptr<WorkerThread> StartLoop(std::function<void()> body) {
    auto thread = std::make_unique<WorkerThread>(std::move(body), 0, true);
    // The priority is raised before Resume, so the body does not begin at the lower one.
    thread->SetHigherPriority();
    thread->Resume();
    return thread;
}

template <typename Condition>
void WaitWhile(Condition condition) {
    // Runs on the user-interface thread, so messages must be processed while waiting; otherwise
    // the view updates posted by the writer would not be shown and the user could not stop the
    // job.
    while (condition()) {
        ProcessMessages();
        sleepMs(kWaitLoopMs);
    }
}

int NextIndex(int index) { return index + 1 >= CacheRing.slotCount ? 0 : index + 1; }

void FreeWriterSlot() {
    RecordingStateRecord& rs = RecordingState;
    // The slot's count goes to 0 with release order before the index moves on, so a thread that
    // sees the 0 through an acquire load also sees that the writer is done with the bytes. The
    // slot must not be used after this call.
    const int index = rs.writerIndex.load();
    CacheRing.counts[index].store(0, std::memory_order_release);
    rs.writerIndex.store(NextIndex(index));
    rs.filledSlots.fetch_sub(1);
}

void TakeHeader() {
    RecordingStateRecord& rs = RecordingState;
    // The slot holds plain bytes, so the header is copied out before the slot is freed and
    // possibly refilled. The publisher must have staged a whole RawRingTrackHeader, not just its
    // base part.
    RawRingTrackHeader h;
    std::memcpy(&h, CacheRing.slots[rs.writerIndex.load()], sizeof h);
    gWriter.session = h.session;
    gWriter.track = h.track;
    gWriter.mode = KindOf(h.mode);
    gWriter.start = h.dataStart;
    gWriter.end = h.dataEnd;
    gWriter.writeEnd = h.writeEnd;
    gWriter.leadOutLength = h.leadOutLength;
    // Sets where the track begins on the disc, which replaces the address left by the previous
    // track or by the ring reset. For the first track this can be negative, inside the lead-in.
    rs.nextAddress.store(h.writeStart);
    FreeWriterSlot();
    CopyRingState.runStartMs.store(int64_t(nowMs()));
    const std::string blocks = std::to_string(int64_t(h.dataEnd) - h.dataStart + 1) + GetMessageText(119);
    const std::string track = GetMessageText(kMsgRawTrack) + std::to_string(h.track);
    const int start = h.dataStart, end = h.dataEnd, number = h.track;
    // Everything is captured by value because gWriter may already describe a later track when this
    // runs. The start time is taken here, on the writer thread, not when the view shows it.
    Post([=, started = StartTimeText()](RawCopyView& v) {
        v.SetTimeText(0, started);
        v.SetTimeText(3, blocks);
        v.SetStatusText(1, track);
        v.ShowProgress(start, end);
        v.WriterTrack(number);
    });
}

// The main data of a block the image does not hold: zeros for audio, for data
// an empty sector of the mode with the header of lba, its EDC/ECC, scrambled.
void EmptySector(uint8_t* block, int lba, int mode) {
    if (mode == 0) {
        std::memset(block, 0, kSectorBytes);
        return;
    }
    MakeEmptyDataSector(lba, uint8_t(mode), block);
}

// In address order around one track. A track uses either GAP (lead-out length 0) or POST_GAP
// followed by LEAD_OUT after its data, never both.
enum Region { REGION_LEAD_IN, REGION_PAUSE, REGION_DATA, REGION_GAP, REGION_POST_GAP, REGION_LEAD_OUT };

// track is 1-based and trackMode 0-based, so trackMode[track] is the following track's mode. After
// the layout's last track the current mode is kept.
int NextTrackMode(int track) {
    const DiscLayoutRecord& layout = RawSourceLayout;
    return track >= 1 && track < LayoutTrackCount(layout) ? KindOf(layout.trackMode[track]) : gWriter.mode;
}

// The Q of block lba of the region.
void BlockQ(Region region, int lba, SubQEntry& q) {
    const RawWriterState& w = gWriter;
    // Cleared first, so a lead-in block without prepared entries goes out with an empty Q.
    q = {};
    switch (region) {
    case REGION_LEAD_IN: {
        if (w.session < 0 || w.session >= kQRingSessions) return;
        QRingSpanRecord& span = QRingSpan[w.session];
        if (span.count <= 0) return;
        // The session's entries are repeated in a circle: a position outside first..first+count-1
        // restarts at first. The position advances with each call, so lead-in blocks must be asked
        // for once and in order.
        if (span.next < span.first || span.next >= span.first + span.count) span.next = span.first;
        q = LeadInQRing[span.next];
        span.next = span.next + 1 >= span.first + span.count ? span.first : span.next + 1;
        // The running time ends just before the pause: the last lead-in block is start - 151,
        // which gives 449999 frames, or 99:59:74.
        FixSubQ(q, lba - w.start + kAtipWrap);
        return;
    }
    // A pause counts down to 0 at its last block, the one before index 1.
    case REGION_PAUSE: MakePregapQ(q, w.mode, w.track, w.start - 1 - lba, lba + 150); return;
    case REGION_DATA:
        // The relative time starts at 0 on the track's first block. P is set on that block and on
        // the last 150: with end 1000 those are 851 to 1000.
        MakeTrackQ(q, w.mode, w.track, lba - w.start, lba + 150,
                   lba == w.start || lba > w.end - kRunOut ? kSubQPOn : 0);
        return;
    // writeEnd is the block before the next track's start, so the count reaches 0 there. The Q
    // already names track + 1, as the pause belongs to the track it leads into.
    case REGION_GAP:
        // The next track's pause counts down to 0 at its last block, as the first one does.
        MakePregapQ(q, NextTrackMode(w.track), w.track + 1, w.writeEnd - lba, lba + 150);
        return;
    // The blocks between the last readable sector and the lead-out still belong to the track, so
    // its relative time runs on.
    case REGION_POST_GAP: MakeTrackQ(q, w.mode, w.track, lba - w.start, lba + 150, kSubQPOn); return;
    case REGION_LEAD_OUT:
        // The relative time restarts at 0 in the lead-out: with a length of 6750, the first block
        // gives 6750 - 6750 = 0 and the last, at writeEnd, 6749.
        MakeTrackQ(q, w.mode, kPointLeadOut, w.leadOutLength - (w.writeEnd - lba + 1), lba + 150, kSubQPOn);
        return;
    }
}

}  // namespace

int RawUnitSizeOf(int vendorType) {
    // The sizes are the 2352 main bytes plus 16 for Q or plus 96 for P-W. RawWriteStep tells the
    // two layouts apart by comparing with 2448.
    switch (vendorType) {
    case 2:
    case 7: return 2368;
    case 5:
    case 6: return 2448;
    default: return 0;
    }
}

bool RawCopyClassRefused(int vendorType) { return vendorType == VENDOR_TYPE_RAW96; }

bool RawCopyDataTracksTaken(int adapter, int target, int lun, int vendorType, const DiscLayoutRecord& source) {
    // The two cheap answers come first, so the recorder receives commands only for data tracks on
    // a cue-sheet class. A failed track-info query then counts as a refusal.
    if (RawUnitSizeOf(vendorType) != 0) return true;
    bool data = false;
    for (int t = 1; t <= LayoutTrackCount(source); ++t) data = data || source.trackMode[t - 1] != 0;
    if (!data) return true;
    int next = 0;
    if (ReadTrackInfoRetry(adapter, target, lun, 0xFF, &next, nullptr, nullptr, nullptr) != 0) return false;
    // Lead-in, the track's pause and its start, a lead-out 300 blocks on: every
    // entry of a data track, the track's own in the CD-DA form (0x00).
    constexpr uint8_t kDataControl = 0x41, kFormDrive = 0x01, kFormHost = 0x00, kLeadOut = 0xAA;
    constexpr int kProbeBlocks = 300;
    const struct {
        uint8_t track, index, form;
        int lba;
    } entries[] = {{0, 0, kFormDrive, 0},
                   {1, 0, kFormHost, next},
                   {1, 1, kFormHost, next + kPause},
                   {kLeadOut, 1, kFormDrive, next + kPause + kProbeBlocks}};
    uint8_t sheet[sizeof entries / sizeof entries[0] * 8] = {};
    uint8_t* e = sheet;
    for (const auto& entry : entries) {
        int m = 0, s = 0, f = 0;
        LbaToMsf(entry.lba, m, s, f);
        const uint8_t bytes[8] = {kDataControl, entry.track, entry.index, entry.form, 0,
                                  uint8_t(m),   uint8_t(s),  uint8_t(f)};
        std::memcpy(e, bytes, sizeof bytes);
        e += sizeof bytes;
    }
    // The sheet is sent only when the write parameters were accepted, and only an accepted sheet
    // has to be dropped again.
    bool taken = SetWriteParamsSilent(adapter, target, lun, WRITE_TYPE_SAO, 1, 0, 0, 0, kPause) == 0 &&
                 SendCueSheetQuiet(adapter, target, lun, sheet, sizeof sheet) == 0;
    if (taken) SynchronizeCache(adapter, target, lun);
    // Runs whatever the answer was, so the recorder is not left set up for the probe.
    SetWriteParamsSilent(adapter, target, lun, WRITE_TYPE_TAO, 0, DATA_BLOCK_MODE1, 0, 0, kPause);
    return taken;
}

// Only the pointer is kept: the view must outlive its use, or be replaced with null before it is
// destroyed.
void SetRawCopyView(RawCopyView* view) { gView.store(view ? view : &gNoView); }

int RawTracksFinished() { return gWriter.tracksFinished.load(); }

// ---- reading ----

uint8_t ReadRawSectors(const DiscRecorder& source, const SectorReadFormat& format, int lba, int count,
                       uint8_t* buffer, int attempts) {
    const int a = source.adapter, t = source.target, l = source.lun;
    const bool audio = format.dataBlockType == 0;
    uint8_t status = ASPI_STATUS_BAD_REQUEST;
    // At least one command is sent, even for zero or negative attempts, and the loop stops at the
    // first success.
    for (int attempt = 0; attempt < std::max(attempts, 1); ++attempt) {
        if (source.readMethod == 0 || (audio && source.rawFlag == 1)) {
            status = ReadCD(a, t, l, kSectorBytes, uint32_t(lba), count, buffer, audio ? 1 : 0, 0xF8, 0, 0);
        } else {
            // READ(10) delivers 2352 bytes only while the drive's block length is set to that, so
            // callers must hold a BlockLength during data reads with a read method other than 0.
            const uint8_t opcode = !audio ? kRead10 : source.readMethod == 1 ? 0xD4 : 0xD8;
            status = ReadSectors(a, t, l, opcode, kSectorBytes, uint32_t(lba), count, buffer, 0, 0);
        }
        if (status == REQUEST_DONE) break;
    }
    return status;
}

void TrimRawTrackEnds(const DiscRecorder& source, int rawProbe, DiscLayoutRecord& layout) {
    const int sessions = LayoutSessionCount(layout);
    // Returns before BlockLength is built, so an empty layout sends the drive nothing.
    if (sessions == 0 || LayoutTrackCount(layout) == 0) return;
    // Every read here is a raw 2352-byte read.
    BlockLength length(source, kSectorBytes);
    std::vector<uint8_t> probe(kSectorBytes);
    for (int s = 0; s < sessions; ++s) {
        int first = 0, last = 0;
        if (!LayoutSessionTracks(layout, s, &first, &last)) continue;
        for (int track = first; track <= last; ++track) {
            const int i = track - 1;
            const SectorReadFormat format = TrackReadFormat(layout.trackMode[i]);
            const bool data = layout.trackMode[i] != 0;
            const int64_t start = layout.trackStart[i];
            // The lead-out field is an absolute time (LBA + 150).
            int64_t end = int64_t(track < last ? layout.trackStart[i + 1] : layout.sessionLeadOut[s]) - 1;
            // One attempt only: this asks whether a sector reads at all, and its contents are
            // thrown away.
            const auto reads = [&](int64_t lba) {
                return ReadRawSectors(source, format, int(lba), 1, probe.data(), 1) == REQUEST_DONE;
            };
            if (end - start + 1 <= kShortTrackSectors) {
                // A session's last track ends before its lead-out.
                end = ProbeShortTrackEnd(source, layout.trackMode[i], start, track == last ? end - kRunOut : end);
            } else if (data || track == last) {
                // For a session's last track this also removes the 150 in the absolute lead-out
                // time: a lead-out at LBA 10000 is stored as 10150, end starts at 10149 and
                // becomes 9999. For a data track before another it cuts off the next track's
                // pause.
                end -= kRunOut;
                // The run-out of a track written at once does not read; a pressed
                // disc's last sectors do, and are kept.
                if (rawProbe == 1 && !reads(end - 1) && !reads(end)) end -= kTrackRunOutBlocks;
            }
            // The arithmetic is done in 64 bits and clamped here, so odd start or lead-out values
            // cannot wrap when narrowed.
            layout.trackLastReadable[i] = int32_t(std::clamp<int64_t>(end, INT32_MIN, INT32_MAX));
        }
    }
}

int ReadRawTrackToImage(const DiscRecorder& source, const DiscLayoutRecord& layout, int track, int handle,
                        int* madeUp) {
    int start = 0, last = -1;
    if (GetTrackRange(layout, track, &start, &last) != 0) return 0;
    const int mode = KindOf(layout.trackMode[track - 1]);
    const SectorReadFormat format = TrackReadFormat(mode);
    RawCopyView& view = *gView.load();
    view.SetStatusText(2, GetMessageText(kMsgRawCopyToFile));
    view.ShowProgress(start, last);
    int result = 1;
    {
        // Lives for the inner block only, so the drive has its old block length back before the
        // function returns, also after an error.
        BlockLength length(source, kSectorBytes);
        std::vector<uint8_t> buffer(size_t(kRawRunSectors) * kSectorBytes);
        bool multi = true;
        int goodSingles = 0;
        // A cleared JobRunFlag leaves the loop with result still 1: a stop by the user is not
        // reported as an error.
        for (int position = start; position <= last && JobRunFlag.load() == 1;) {
            const int n = multi ? std::min(kRawRunSectors, last - position + 1) : 1;
            // Example: a run of 25 at 100 fails, so reading goes on singly from 100. If 110 is
            // made up, the count restarts there, and after the 201 good sectors 111 to 311 runs of
            // 25 resume at 312.
            if (ReadRawSectors(source, format, position, n, buffer.data(), 1) != REQUEST_DONE) {
                if (multi) {
                    // The same place again, one sector at a time.
                    multi = false;
                    goodSingles = 0;
                    continue;
                }
                // Only a sector the disc's surface keeps from the drive is made
                // up; a drive that is not ready, a disc taken out or a failed
                // transfer would make up the rest of the disc.
                if (!IsMediumError(LastReadOutcome())) {
                    ShowError(kMsgReadSourceError);
                    result = 0;
                    break;
                }
                // The made-up data sector is built unscrambled, like one just read, because the
                // scrambling below is applied to both.
                if (mode != 0) FillUnreadableDataSector(buffer.data(), position, mode);
                else std::memset(buffer.data(), 0, kSectorBytes);
                if (madeUp) ++*madeUp;
                goodSingles = 0;
            } else if (!multi && ++goodSingles > kRawGoodSinglesToResume) {
                multi = true;
            }
            // Skips the 12 sync bytes, which are not scrambled; 12 + 2340 makes the full 2352.
            // Audio is stored as read.
            if (mode != 0)
                for (int k = 0; k < n; ++k) ScrambleSector(buffer.data() + size_t(k) * kSectorBytes + 12, 2340);
            // The position moves on only after the whole run is in the file, so the image has no
            // holes. The writing half depends on that, since it finds sectors purely by counting
            // bytes.
            if (!WriteFull(handle, buffer.data(), size_t(n) * kSectorBytes)) {
                ShowError(kMsgRawWriteImage);
                result = 0;
                break;
            }
            position += n;
            view.SetStatusText(3, GetMessageText(kMsgRawReadCount) + std::to_string(position - start) + "]");
            view.SetProgress(position);
            ProcessMessages();
        }
    }
    view.HideProgress();
    return result;
}

void CopyTrackToRmg(const DiscRecorder& source, const DiscLayoutRecord& layout, int track, int handle, int* madeUp) {
    RawCopyView& view = *gView.load();
    int start = 0, last = -1;
    GetTrackRange(layout, track, &start, &last);
    view.SetStatusText(3, "");
    view.SetStatusText(4, "");
    view.SetTimeText(3, std::to_string(int64_t(last) - start + 1) + GetMessageText(119));
    view.SetStatusText(1, GetMessageText(kMsgRawTrack) + std::to_string(track));
    // Clearing the flag stops the whole copy, not just this track. A track stopped by the user
    // returns 1, but then the flag is clear already.
    if (ReadRawTrackToImage(source, layout, track, handle, madeUp) == 0) JobRunFlag.store(0);
    view.HideProgress();
    for (int panel : {2, 3, 1}) view.SetStatusText(panel, "");
    view.SetTimeText(3, "");
}

// ---- the ring headers ----

RawRingTrackHeader RawPathHeader(const DiscLayoutRecord& layout, int session, int track, int vendorType,
                                 int leadInStart, int previousWriteEnd) {
    RawRingTrackHeader h;
    int first = 0, last = 0;
    // The session must exist and have tracks; WriteRawSession checks this before it asks for
    // headers. track is 1-based, so index track - 1 is this track and index track the next.
    LayoutSessionTracks(layout, session, &first, &last);
    h.vendorType = vendorType;
    h.session = session;
    h.track = track;
    h.mode = KindOf(layout.trackMode[track - 1]);
    h.dataStart = layout.trackStart[track - 1];
    h.dataEnd = layout.trackLastReadable[track - 1];
    // Session 0 begins in the lead-in and a later session on the block right after the previous
    // one's lead-out. Other tracks begin at their data, because the track before already wrote
    // their pause up to its own writeEnd.
    if (track == first) h.writeStart = session == 0 ? leadInStart - kAtipWrap : previousWriteEnd + 1;
    else h.writeStart = h.dataStart;
    h.leadOutLength = track == last ? (session == 0 ? kFirstLeadOut : kLaterLeadOut) : 0;
    // The lead-out field is an absolute time, so 151 less is the last block before it. In session
    // 0 a field of 10150 gives 9999 + 6750 = 16749: the lead-out covers 10000 to 16749.
    h.writeEnd = track == last ? layout.sessionLeadOut[session] - 151 + h.leadOutLength : layout.trackStart[track] - 1;
    h.blockType = TrackReadFormat(h.mode).dataBlockType;
    h.multisession = RawCopyMultisession(layout, session, vendorType);
    h.pause = kPause;
    return h;
}

RawRingTrackHeader CuePathHeader(const DiscLayoutRecord& layout, int session, int track, int vendorType,
                                 int leadInStart) {
    RawRingTrackHeader h;
    int first = 0, last = 0;
    LayoutSessionTracks(layout, session, &first, &last);
    // Subtracted from the writing addresses only. StreamTrack still takes the source range from
    // the unshifted layout.
    const int shift = CopyAddressShift;
    h.vendorType = vendorType;
    h.session = session;
    h.track = track;
    h.mode = KindOf(layout.trackMode[track - 1]);
    h.dataStart = layout.trackStart[track - 1] - shift;
    h.dataEnd = layout.trackLastReadable[track - 1] - shift;
    if (track == first && session == 0) {
        int t = -kPause;
        // For these recorders a start of 436500 lies above the floor and becomes -13650, while a
        // value at or below the floor is used unchanged. The others start with the 150-block pause
        // at -150.
        if (IsLeadInTimeClass(vendorType)) t = leadInStart > kAtipLeadInFloor ? leadInStart - kAtipWrap : leadInStart;
        h.writeStart = t;
    } else if (track == first) {
        // A later session starts with its pause; unlike on the raw path, no lead-in blocks are
        // sent for it here.
        h.writeStart = h.dataStart - kPause;
    } else {
        h.writeStart = h.dataStart;
    }
    h.writeEnd = track == last ? layout.sessionLeadOut[session] - 151 - shift : layout.trackStart[track] - 1 - shift;
    // With 0, RawWriteStep sends whatever follows the data as gap and stops at writeEnd, so no
    // lead-out blocks are sent.
    h.leadOutLength = 0;
    h.blockType = TrackReadFormat(h.mode).dataBlockType;
    h.multisession = RawCopyMultisession(layout, session, vendorType);
    h.pause = kPause;
    return h;
}

// ---- the ring steps ----

void FillRawReadRing() { FillSaoReadRing(); }

// Sends at most one command per call. A run is cut at the region's border, so a command never
// mixes ring data with made-up blocks. The address and slot change only after a successful send.
int RawWriteStep() {
    RecordingStateRecord& rs = RecordingState;
    RawWriterState& w = gWriter;
    int index = rs.writerIndex.load();
    // A header can stand at the writer's index only once the previous track's last slot was freed,
    // which happens after its gap or lead-out is written. It is taken first because the region
    // tests below depend on it.
    if (CacheRing.counts[index].load(std::memory_order_acquire) == kSlotTrackHeader) {
        TakeHeader();
        index = rs.writerIndex.load();
    }
    const int c = rs.nextAddress.load();
    const int unit = w.unitSize.load();
    const int blockBytes = unit ? unit : kSectorBytes;
    Region region;
    int n;
    if (c < w.start - kPause) {
        region = REGION_LEAD_IN;
        // With start 0 and c at -160 only 10 blocks are sent, so the next step begins exactly at
        // the pause.
        n = std::min(kRawRunSectors, w.start - kPause - c);
    } else if (c < w.start) {
        region = REGION_PAUSE;
        n = std::min(kRawRunSectors, w.start - c);
    } else if (c <= w.end) {
        region = REGION_DATA;
        // Data goes out in the runs the reader staged. A count of 0 means the slot is not filled
        // yet, and the step ends below without sending.
        n = CacheRing.counts[index].load(std::memory_order_acquire);
        if (n > kRawRunSectors) return WRITE_STEP_FAILED;  // a header inside a track's data
    } else if (w.leadOutLength == 0) {
        region = REGION_GAP;
        n = std::min(kRawRunSectors, w.writeEnd - c + 1);
    } else if (c < w.writeEnd - w.leadOutLength + 1) {
        // writeEnd - leadOutLength + 1 is the first lead-out block, so this branch fills what lies
        // between the track's last readable sector and the lead-out.
        region = REGION_POST_GAP;
        n = std::min(kRawRunSectors, w.writeEnd - w.leadOutLength - c + 1);
    } else {
        region = REGION_LEAD_OUT;
        n = std::min(kRawRunSectors, w.writeEnd - c + 1);
    }
    if (n <= 0) return WRITE_STEP_PROGRESS;

    uint8_t* buffer = gMade.data();
    int commandBlock = blockBytes;
    if (region == REGION_DATA) {
        buffer = CacheRing.slots[index];
    } else if (region == REGION_LEAD_IN && IsLeadInTimeClass(w.vendorType.load())) {
        // These recorders make their lead-in themselves from 96 zero bytes a block.
        buffer = CacheRing.zeroBuffer;
        commandBlock = kLeadInTimeBlockBytes;
    } else {
        // A gap is the next track's pause, so its main data follows that track's mode, matching
        // the Q that BlockQ makes for it.
        const int mode = region == REGION_GAP ? NextTrackMode(w.track) : w.mode;
        for (int i = 0; i < n; ++i)
            EmptySector(buffer + size_t(i) * size_t(blockBytes), c + i, mode);
    }
    // Skipped for cue-sheet recorders and for the 96-byte lead-in blocks, which have no room for a
    // sub-channel. For track data the bytes are written into the ring slot itself, in the space
    // the image source zeroed.
    if (unit && commandBlock == blockBytes) {
        for (int i = 0; i < n; ++i) {
            SubQEntry q;
            BlockQ(region, c + i, q);
            uint8_t* sub = buffer + size_t(i) * size_t(blockBytes) + kSectorBytes;
            if (unit == 2448) PackSubChannelPW(q, sub);
            else std::memcpy(sub, q.bytes, sizeof q.bytes);
        }
    }
    const int sent = SendSaoWrite(commandBlock, c, n, buffer);
    if (sent == SAO_WRITE_FAILED) return WRITE_STEP_FAILED;
    // The address stays where it was, as these blocks do not count as written.
    if (sent == SAO_WRITE_STOPPED) return WRITE_STEP_PROGRESS;

    const int now = c + n;
    rs.nextAddress.store(now);
    rs.writeCounter.store(now, std::memory_order_relaxed);
    bool consumed = false;
    if (now > w.start) {
        // Limited to the track's end, the maximum given to the progress bar, because gap and
        // lead-out blocks lie beyond it.
        const int shown = std::min(now, w.end);
        Post([shown](RawCopyView& v) { v.SetProgress(shown); });
        // The run that reaches the track's end keeps its slot. If it were freed here, the next
        // track's header could be taken at once and the gap or lead-out skipped. With end 1000 and
        // writeEnd 1150, the slot is freed when the address passes 1150.
        if (region == REGION_DATA && now <= w.end) consumed = true;
    }
    if (now > w.writeEnd) {
        // Counts the track once its gap or lead-out is out too; StopWriter waits on this number.
        w.tracksFinished.fetch_add(1);
        Post([](RawCopyView& v) { v.HideProgress(); });
        consumed = true;
    }
    // Frees only a slot that holds sectors, so a waiting header is left for the next step.
    if (consumed && CacheRing.counts[rs.writerIndex.load()].load(std::memory_order_acquire) != 0 &&
        CacheRing.counts[rs.writerIndex.load()].load(std::memory_order_acquire) != kSlotTrackHeader)
        FreeWriterSlot();
    return WRITE_STEP_PROGRESS;
}

// ---- the session writers ----

namespace {

// The staging of one track: header, source range and reader; waited for
// until the reader has read the track (or the job stopped).
void StreamTrack(const RawRingTrackHeader& h, const DiscLayoutRecord& layout) {
    RecordingStateRecord& rs = RecordingState;
    int first = 0, last = -1;
    GetTrackRange(layout, h.track, &first, &last);
    // Published before the reader starts, so the header precedes the track's sectors in the ring.
    PublishRingTrack(h, first, last);
    std::unique_ptr<WorkerThread> reader = StartLoop(RingReadSaoLoop(FillRawReadRing));
    WaitWhile([&] {
        // A stopped job ends the first wait, but the reader's idle flag is awaited in either case
        // before the thread is deleted. Being read is enough: the writer may still be busy with
        // this track while the next is staged.
        return (JobRunFlag.load() == 1 && CopyRingState.allRead.load() == 0) || rs.idleReadSao.load() == 0;
    });
    StopAndDelete(reader);
    rs.readerGate.store(0);
}

// The ring, the partner keeper and the writer of a pass, from the recorders'
// next writable address (replaced by the first header).
void StartWriter(uint8_t testFlag) {
    RecordingStateRecord& rs = RecordingState;
    const std::vector<RecorderAddress> recorders = PassRecorders();
    int writePosition = 0;
    for (const RecorderAddress& r : recorders)
        ReadTrackInfoRetry(r.adapter, r.target, r.lun, 0xFF, &writePosition, nullptr, nullptr, nullptr);
    // Drops slots and counters of an earlier pass, so it must come before the writer starts
    // looking at the ring.
    ResetCopyRingForRun(writePosition);
    gWriter.tracksFinished.store(0);
    Post([testFlag](RawCopyView& v) {
        v.SetStatusText(2, GetMessageText(kMsgRawCopying));
        v.SetStatusText(0, GetMessageText(testFlag ? 160 : 161));
        v.SetCacheVisible(true);
    });
    for (const RecorderAddress& r : recorders) SendRecordingMarker(r.adapter, r.target, r.lun, 1);
    gPartner = std::make_unique<QueueLun>(true);
    gPartner->SetHigherPriority();
    gPartner->Resume();
    // Cleared before the thread starts, or StopWriter could take an old idle flag for a writer
    // that has already stopped.
    rs.idleCopySao.store(0);
    gWriterThread = StartLoop(RingCopySaoLoop(RawWriteStep));
}

// Waits for the writer (every track of `tracks` finished, or the job stopped)
// and stops the threads.
void StopWriter(int tracks) {
    RecordingStateRecord& rs = RecordingState;
    WaitWhile([&] {
        // tracks must match the headers published since StartWriter reset the count; a larger
        // number would wait until the job is stopped.
        return (JobRunFlag.load() == 1 && gWriter.tracksFinished.load() < tracks) || rs.idleCopySao.load() == 0;
    });
    StopAndDelete(gWriterThread);
    StopAndDelete(gPartner);
    rs.writerGate.store(0);
    RawCopyView& view = *gView.load();
    view.HideProgress();
    for (int panel = 0; panel < 4; ++panel) view.SetTimeText(panel, "");
    for (int panel = 0; panel < 5; ++panel) view.SetStatusText(panel, "");
    view.SetCacheVisible(false);
    // Set after the loop above, which has just emptied this panel too.
    view.SetStatusText(2, GetMessageText(kMsgRawSyncCache));
}

// Synchronize, wait and reload each recorder; the write parameters back.
void EndOnRecorders(uint8_t testFlag, int blockType) {
    const std::vector<RecorderAddress> recorders = PassRecorders();
    EndSessionOnRecorders(recorders, WriterTarget.vendorType.load(), testFlag);
    for (const RecorderAddress& r : recorders)
        SetWriteParams(r.adapter, r.target, r.lun, WRITE_TYPE_TAO, 0, blockType, 0, 0, kPause);
    // Returns the shared buffer, when there is one, to zeros, which the lead-in of the time-class
    // recorders relies on.
    if (CacheRing.zeroBuffer) std::memset(CacheRing.zeroBuffer, 0, kCacheSlotBytes);
    gView.load()->SetStatusText(2, "");
}

int LeadInStart() {
    int leadIn = 0;
    ReadDiscInfo(WriterTarget.adapter.load(), WriterTarget.target.load(), WriterTarget.lun.load(), nullptr, nullptr,
                 &leadIn);
    return leadIn;
}

// Rewritten for each track, so after a session it holds the end of that session's lead-out. Only a
// later session's first track uses it, so a value left from an earlier copy does not matter to
// session 0.
int gLastWriteEnd = 0;

}  // namespace

void WriteRawSession(uint8_t testFlag, int imageHandle, int session) {
    const DiscLayoutRecord& layout = RawSourceLayout;
    const int vendorType = WriterTarget.vendorType.load();
    gWriter.vendorType.store(vendorType);
    int first = 0, last = 0;
    // The flag is cleared before ending, so the wait for the writer does not hold out for tracks
    // that will not come.
    if (!LayoutSessionTracks(layout, session, &first, &last)) {
        JobRunFlag.store(0);
        EndRawSessions(testFlag);
        return;
    }
    // The reader spreads the image's sectors to the session's unit.
    gSource = std::make_unique<RmgRingSource>(imageHandle, gWriter.unitSize.load());
    CopyRingState.source.store(gSource.get());
    int leadIn = 0;
    if (session == 0) {
        leadIn = LeadInStart();
        StartWriter(testFlag);
    }
    for (int t = first; t <= last && JobRunFlag.load() == 1; ++t) {
        const RawRingTrackHeader h = RawPathHeader(layout, session, t, vendorType, leadIn, gLastWriteEnd);
        RawRingTrackHeader staged = h;
        staged.test = testFlag;
        gLastWriteEnd = h.writeEnd;
        StreamTrack(staged, layout);
    }
    // Between sessions the threads are left running, so the writer can finish this session while
    // the next is staged.
    if (session + 1 >= LayoutSessionCount(layout) || JobRunFlag.load() != 1) EndRawSessions(testFlag);
}

void EndRawSessions(uint8_t testFlag) {
    // Makes a second call harmless, for instance when WriteRawSession already ended the recording
    // itself.
    if (!gWriterThread && !gPartner) return;
    // The whole layout's tracks are counted, because one writer has served the sessions since
    // session 0.
    StopWriter(LayoutTrackCount(RawSourceLayout));
    // The shared pointer is cleared before the object it points to is destroyed.
    CopyRingState.source.store(nullptr);
    gSource.reset();
    EndOnRecorders(testFlag, 8);
}

void WriteCueSession(uint8_t testFlag, int imageHandle, int session) {
    const DiscLayoutRecord& layout = RawSourceLayout;
    const int vendorType = WriterTarget.vendorType.load();
    gWriter.vendorType.store(vendorType);
    // Sectors go out as plain 2352-byte blocks, and RawWriteStep builds no sub-channel for them.
    gWriter.unitSize.store(0);
    int first = 0, last = 0;
    if (!LayoutSessionTracks(layout, session, &first, &last)) {
        JobRunFlag.store(0);
        return;
    }
    gSource = std::make_unique<RmgRingSource>(imageHandle, 0);
    CopyRingState.source.store(gSource.get());
    const int leadIn = session == 0 ? LeadInStart() : 0;
    StartWriter(testFlag);
    for (int t = first; t <= last && JobRunFlag.load() == 1; ++t) {
        RawRingTrackHeader h = CuePathHeader(layout, session, t, vendorType, leadIn);
        h.test = testFlag;
        StreamTrack(h, layout);
    }
    // Only this session's tracks, since StartWriter set the count to 0 for it. If the loop ended
    // early, the cleared JobRunFlag ends the wait instead.
    StopWriter(last - first + 1);
    CopyRingState.source.store(nullptr);
    gSource.reset();
    EndOnRecorders(testFlag, 0);
}

void SetRawUnitSize(int unit) { gWriter.unitSize.store(unit); }
