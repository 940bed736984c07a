// Lib_copyring: the ring protocol of the audio and copy programs. A reader
// thread fills the CacheRing with a track's sectors, announcing each track by a
// marker slot (count kSlotTrackHeader) that carries its RingTrackHeader; a
// writer thread drains the ring to the recorder, writing silence before and
// after a track's data where the header asks for it, with one write in
// flight. The track-at-once reader uses the same ring without markers.
//
// One implementation for every program: the header type (RingTrackHeader or a
// record that extends it), the reader's source of sectors (a drive, an image,
// or a program's own) and an extra step at each header are the program's.
//
// Ownership: a slot belongs to the reader while its count byte is 0 and to the
// writer while it is not; the owner writes the slot's bytes before it stores
// the count (release), the other side loads the count (acquire) before it
// touches them. The gates, indices, write status, first-write and partner-poll
// flags and the filled count are RecordingState's (Lib_recstate); the
// variables below are this protocol's own. Every one is an atomic with one
// writing side at a time (named beside it).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>

#include "Lib_disclayout.h"
#include "Lib_recstate.h"

// Catalogue rows the protocol shows.
constexpr int kMsgModeAudio = 111;       // "(Audio)"
constexpr int kMsgModeData = 112;        // "(Data)"
constexpr int kMsgModeCdxa = 113;        // "(CDXA)"
constexpr int kMsgReadSourceError = 172; // "Read source disc data error !"

// The record a marker slot carries ahead of a track. Programs that need more
// fields extend it (a struct whose first member is a RingTrackHeader).
struct RingTrackHeader {
    int32_t vendorType = 0;   // destination VendorType; 1 sends the write parameters again
    int32_t track = 0;        // number of the track on the source or in the compilation
    int32_t mode = 0;         // TrackDataMode: 0 audio, 1 Mode 1, 2 Mode 2
    int32_t writeStart = 0;   // first LBA to write (the first track: data start - 150)
    int32_t writeEnd = 0;     // last LBA to write
    int32_t dataStart = 0;    // the track's index 1 on the new disc
    int32_t dataEnd = 0;      // the track's last sector on the new disc
    int32_t blockType = 0;    // DataBlockType: 0, 8, 13
    uint8_t test = 0;         // 1: test write
    uint8_t multisession = 0; // 1: leave the disc open
    int32_t pause = 150;      // audio pause length
};
static_assert(std::is_trivially_copyable_v<RingTrackHeader>);

// Room for a header in a marker slot.
constexpr size_t kRingHeaderRoom = 4096;

// Where the reader takes a track's sectors from. Set per run (or per track)
// on the user-interface thread while no reader thread exists.
class RingSource {
public:
    virtual ~RingSource() = default;
    // Bytes one sector takes in a slot.
    virtual int SectorBytes() const = 0;
    // Reads n sectors starting at lba into dest; true when every byte came.
    virtual bool ReadRun(int lba, int n, uint8_t* dest) = 0;
    // While the ring stays full: a drive is given a one-sector read now and
    // then (into a buffer that is no slot); an image is left alone.
    virtual bool WantsKeepAlive() const { return false; }
    virtual void KeepAlive(int lba) { (void)lba; }
    // The catalogue message a failed read shows (caption "Error", stop icon).
    virtual int ReadErrorMessage() const { return kMsgReadSourceError; }
};

// Error skipping: a run whose read failed is zero-filled and each of its
// sectors read alone once into its place; the run then counts as read. A
// sector whose single read failed is left zero (zeroed again: the failed read
// may have put part of a transfer there) and counted in `replaced` when given.
// `read`(lba, n, dest) is the source's one try. true when the run counts as read.
bool ReadRunSkippingErrors(int lba, int n, int sectorBytes, uint8_t* dest, bool errorSkip,
                           const std::function<bool(int, int, uint8_t*)>& read, std::atomic<int>* replaced = nullptr);

// A CD drive: ReadSectorsRetry with one try in the track's read format.
class DriveRingSource : public RingSource {
public:
    DriveRingSource(const DiscRecorder& recorder, const SectorReadFormat& format)
        : recorder_(recorder), format_(format) {}
    int SectorBytes() const override { return format_.sectorSize; }
    bool ReadRun(int lba, int n, uint8_t* dest) override;
    bool WantsKeepAlive() const override { return true; }
    void KeepAlive(int lba) override;

protected:
    DiscRecorder recorder_;
    SectorReadFormat format_;
};

// A CD drive with error skipping: a run that cannot be read is read sector by
// sector, the unreadable ones replaced by zeros and counted.
class SkippingDriveRingSource : public DriveRingSource {
public:
    SkippingDriveRingSource(const DiscRecorder& recorder, const SectorReadFormat& format, std::atomic<int>& replaced)
        : DriveRingSource(recorder, format), replaced_(replaced) {}
    bool ReadRun(int lba, int n, uint8_t* dest) override;

private:
    std::atomic<int>& replaced_;
};

// An open image, read on from its current position (positioned per track by
// SeekImageTrack, or straight through).
class ImageRingSource : public RingSource {
public:
    ImageRingSource(int handle, int sectorBytes) : handle_(handle), sectorBytes_(sectorBytes) {}
    int SectorBytes() const override { return sectorBytes_; }
    bool ReadRun(int lba, int n, uint8_t* dest) override;

private:
    int handle_;
    int sectorBytes_;
};

// What the protocol asks of the progress window. Every call arrives on the
// user-interface thread (posted there); the default does nothing.
class CopyRingView {
public:
    virtual ~CopyRingView() = default;
    // A header reached the writer: panel 0 of StatusBar_RdWr the block count
    // text, panel 1 of StatusBar_Track the track text, PercentBar_Progress from
    // data start to data end and shown; PercentBar_Track advances when
    // advanceTrackGauge.
    virtual void TrackStarted(const std::string& blocksText, const std::string& trackText, int dataStart,
                              int dataEnd, bool advanceTrackGauge) {
        (void)blocksText, (void)trackText, (void)dataStart, (void)dataEnd, (void)advanceTrackGauge;
    }
    virtual void SetProgressPosition(int position) { (void)position; }
    virtual void HideProgressGauge() {}
    // The writer started (reader loops): Timer_Write_SAO, or for track at once
    // Timer_Write_TAO and PercentBar_Progress shown.
    virtual void WriterStarted(bool sessionAtOnce) { (void)sessionAtOnce; }
    // A track's or the run's start (StartTimeText): panel 0 of StatusBar_Time.
    virtual void ShowStartTime(const std::string& text) { (void)text; }
    // A header reached the writer: the number of its track (the copy wizards'
    // track gauge stands at track - 1).
    virtual void WriterTrack(int track) { (void)track; }
    // The writer step failed: Timer_Write_SAO stopped, the time, read/write
    // and phase panels emptied.
    virtual void WriterFailed() {}
};
void SetCopyRingView(CopyRingView* view);
// Message 101 "Start:" followed by the local date and time now, as the time
// panel shows the start of a track or a run.
std::string StartTimeText();

// The protocol's own run variables.
struct CopyRingStateRecord {
    // Copy driver stores 1 after staging the header; the reader clears it after
    // placing the header (release / acquire: they hand over headerBytes).
    std::atomic<uint8_t> headerPending{0};
    // The staged header: written by the driver only while headerPending is 0
    // and no reader thread runs; read by the reader only while it is 1.
    uint8_t headerBytes[kRingHeaderRoom] = {};
    std::atomic<size_t> headerSize{sizeof(RingTrackHeader)};
    // Source sectors still to read for the track: the driver sets both, the
    // reader advances nextLba.
    std::atomic<int> nextLba{0};
    std::atomic<int> lastLba{-1};
    // The track's first source sector (driver), which the read panel counts from.
    std::atomic<int> firstLba{0};
    // Reader sets when nextLba passed lastLba; the driver clears it per track.
    std::atomic<uint8_t> allRead{0};
    // Reader: seconds of the time seam when it found the ring full, 0 when not waiting.
    std::atomic<int64_t> keepAliveStamp{0};
    // The reader's source (driver, between tracks).
    std::atomic<RingSource*> source{nullptr};
    // Track at once: the track's DataBlockType (driver); 13 packs sectors to 2332.
    std::atomic<int> taoBlockType{0};
    // Writer, from the last header.
    std::atomic<int> currentTrack{0};
    std::atomic<int> writeEnd{0};
    std::atomic<int> dataStart{0};
    std::atomic<int> dataEnd{-1};
    std::atomic<int> sectorSize{2352};
    // Bytes of the zero sectors before the track's data and after it: the
    // track's own sector size (a program's header step may change the second).
    std::atomic<int> gapSectorSize{2352};
    std::atomic<int> runOutSectorSize{2352};
    std::atomic<int> tracksWritten{0};
    std::atomic<int64_t> runStartMs{0};
    // Copy driver (its cue-sheet step): the run's first track number.
    std::atomic<int> firstCopiedTrack{1};
};
extern CopyRingStateRecord CopyRingState;

// A program's extra step at each header, with the header's bytes as the
// reader placed them (0 goes on, anything else fails the writer step). Set
// while no writer runs; none by default.
using RingHeaderStep = std::function<int(const uint8_t* header, size_t size)>;
void SetRingHeaderStep(RingHeaderStep step);

// Recorders of classes 2 and 7 take 2368-byte blocks: a sector's 2352 bytes
// and its 16-byte P-Q block, which `fill` makes for the block's LBA (the
// program's layout tells what each block is; blocks are asked for in order).
// Set while no writer runs; without one such a recorder is refused, and so is
// a track whose sectors are not 2352 bytes.
using RingRawSubChannel = std::function<void(int lba, uint8_t* pq)>;
void SetRingRawSubChannel(RingRawSubChannel fill);

// The start of a run, before any ring thread: indices 0, every count 0, reader
// state 0, filled count 0, reader gate open, write status 1, write position
// `writePosition` (replaced by the first header), writer gate closed, tracks
// written 0, first-write flag 1, partner poll 0, the class-6 free-buffer count
// 0, no header pending, all-read 0.
void ResetCopyRingForRun(int writePosition);

// Publishes the next track (copy driver, while no reader thread runs and no
// header is pending): stages the header, sets the source range, clears the
// all-read flag, sets the header-pending flag, opens the reader gate and
// marks the session-at-once reader loop busy. The driver then starts a reader
// thread and waits for allRead (or JobRunFlag cleared) and the loop idle.
void StageRingHeaderBytes(const void* header, size_t size);
template <typename Header>
void PublishRingTrack(const Header& header, int firstLba, int lastLba) {
    static_assert(std::is_trivially_copyable_v<Header> && sizeof(Header) <= kRingHeaderRoom);
    static_assert(std::is_base_of_v<RingTrackHeader, Header> || std::is_same_v<RingTrackHeader, Header>);
    StageRingHeaderBytes(&header, sizeof header);
    CopyRingState.firstLba.store(firstLba);
    CopyRingState.nextLba.store(firstLba);
    CopyRingState.lastLba.store(lastLba);
    CopyRingState.allRead.store(0);
    CopyRingState.headerPending.store(1, std::memory_order_release);
    RecordingState.readerGate.store(1);
    RecordingState.idleReadSao.store(0);
}
// The track-at-once form: the source range and the block type, the reader
// gate opened (no marker).
void PublishTaoTrack(int firstLba, int lastLba, int dataBlockType);

// The header a marker slot carries, copied out.
template <typename Header>
Header SlotHeader(const uint8_t* slot) {
    Header h;
    std::memcpy(&h, slot, sizeof h);
    return h;
}

// The session-at-once reader step: runs of up to the ring's sectors per slot
// (25, or 31 in a ring of DVD slots).
void FillSaoReadRing();
// The session-at-once writer step: 1 one write done or nothing to write, 4 a
// command failed.
int DrainWriteRing();
// The track-at-once reader step (no markers, no keep-alive; Mode 2 sectors of
// block type 13 packed to 2332 bytes).
void FillReadRing();

// Loop bodies for WorkerThread (pause 0): the session-at-once reader (the
// step runs while JobRunFlag is 1 and the track is not all read; at pre-fill
// the writer starts), the session-at-once writer (the step runs while
// JobRunFlag and the writer gate are 1; a failed step stops the writer and
// clears JobRunFlag) and the track-at-once reader. The steps are the
// protocol's by default; a program passes its own.
std::function<void()> RingReadSaoLoop(std::function<void()> step = FillSaoReadRing);
std::function<void()> RingCopySaoLoop(std::function<int()> step = DrainWriteRing);
std::function<void()> RingReadTaoLoop(std::function<void()> step = FillReadRing);
