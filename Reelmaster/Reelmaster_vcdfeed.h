// Reelmaster_vcdfeed: the Mode 2 units of 2332 bytes (an 8-byte XA sub-header
// and a 2324-byte payload) that every track of a video disc is written as,
// made from the pieces of the track's write table or read back from an image.
// The formatting is pure (slot bytes from staged source bytes); VcdTrackFeeder
// does the file side for one track, and FillVcdCacheSlot is the reader thread's
// step over the engine's cache ring and open-ahead ring.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "Reelmaster_mpeg.h"
#include "Reelmaster_vcdtrack.h"

inline constexpr int kVcdUnitSize = 2332;
inline constexpr int kXaSubheaderSize = 8;
inline constexpr int kVcdUnitsPerSlot = 25;
// Staging room: 25 raw sectors, and three bytes more that the pack walk may look at.
inline constexpr size_t kVcdStagingBytes = size_t(kVcdUnitsPerSlot) * kRawSectorSize + 4;

// Submode bits.
enum : uint8_t {
    XaEndOfFile = 0x80,
    XaRealTime = 0x40,
    XaForm2 = 0x20,
    XaData = 0x08,
    XaAudio = 0x04,
    XaVideo = 0x02,
    XaEndOfRecord = 0x01,
};

struct XaSubheader {
    uint8_t fileNumber = 0;
    uint8_t channel = 0;
    uint8_t submode = 0;
    uint8_t coding = 0;
};
// Bytes 0-3 and their repeat at 4-7 of a unit.
void PutXaSubheader(uint8_t* unit, const XaSubheader& header);

// Track kinds of the feeder.
enum : int { VcdDataTrackKind = 0, VcdMpegTrackKind = 1 };

// Data track: `validBytes` of staged file bytes become Form 1 units (2048
// bytes each, a partial last sector zero-padded), at most maxUnits; the
// control-file sectors get the end-of-file submode. Returns the units made.
int FormatVcdDataUnits(uint8_t* slot, int maxUnits, std::span<const uint8_t> staged, int64_t firstIndex,
                       int trackNumber, VideoDiscProgram program);

// Margin units (piece kind 1 or 2) from staged zero sectors: the real-time
// Form 2 submode, the end-of-file mark at trackLength - 3 and plain Form 2 on
// the last two units. Returns the units made (partial last sector counted).
int FormatVcdMarginUnits(uint8_t* slot, int maxUnits, std::span<const uint8_t> staged, int pieceKind,
                         int64_t firstIndex, int64_t trackLength, int trackNumber);

// MPEG units, one pack each, from staged sectors of `sectorLength` bytes
// (2048 or 2324: packs found by the pack walk, zeros before a pack dropped, a
// pack longer than a sector spread over further units but never over the end
// of the slot; 2352: raw sectors from byte 16, keeping their own sub-header
// except the file number). Every copy is bounded by the staged bytes. With
// `sourceEnds` false a pack not wholly staged is left for the next slot.
// Each pack starts the payload of its unit; a pack shorter than the payload
// (2048-byte packs, a short last pack) is followed by zero bytes, the form a
// Video CD's audio sectors already have (20 zero bytes after the pack), so a
// 2324-byte source is copied unchanged and its packs come back byte for byte.
struct VcdMpegFormat {
    int units = 0;
    size_t consumed = 0;  // staged bytes used (the rest goes back to the file)
};
VcdMpegFormat FormatVcdMpegUnits(uint8_t* slot, int maxUnits, std::span<const uint8_t> staged, int sectorLength,
                                 int64_t firstIndex, int64_t trackLength, int trackNumber, bool sourceEnds);

// The feeding of one track from its write table, the file side of the
// formatters. `open` gives the opened file of a piece (a handle above 0,
// positioned at the piece's offset) or a value <= 0 when it cannot be had.
class VcdTrackFeeder {
public:
    using PieceOpener = std::function<int(int piece)>;
    VcdTrackFeeder(const VcdWriteTable& table, int trackNumber, VideoDiscProgram program, PieceOpener open);
    ~VcdTrackFeeder();
    VcdTrackFeeder(const VcdTrackFeeder&) = delete;
    VcdTrackFeeder& operator=(const VcdTrackFeeder&) = delete;

    // Fills the next units of the track into `slot` (room for 25 units; the
    // units placed are zeroed first). Returns the units placed, 0 once the track
    // is complete, -1 when a piece could not be opened or read.
    int FillSlot(uint8_t* slot);

    int64_t NextIndex() const { return nextIndex_; }
    int64_t TrackLength() const { return trackLength_; }

private:
    int ReadPieceBytes(size_t bytes, int64_t& got);
    void ClosePiece();

    const VcdWriteTable& table_;
    int trackNumber_;
    VideoDiscProgram program_;
    PieceOpener open_;
    int kind_;
    int64_t trackLength_;
    int64_t nextIndex_ = 0;
    int pieceIndex_ = 0;
    int64_t pieceUnitsLeft_ = 0;
    int handle_ = -1;
    std::vector<uint8_t> staging_;
};

// Opens a write-table piece read-only and positions it at its offset (the
// open-ahead thread's work for a piece); a handle above 0, or <= 0.
int OpenVcdPiece(const VcdWritePiece& piece);

// Feeds a whole track single-threaded, handing each slot's units to `sink`
// (false from the sink stops). True when every unit of the track was fed.
bool FeedVcdTrack(const VcdWriteTable& table, int trackNumber, VideoDiscProgram program,
                  const std::function<bool(const uint8_t* units, int count)>& sink);

// Record from image: `units` units read straight from the image file into the
// slot; false on a short read.
bool ReadVcdImageUnits(int imageHandle, uint8_t* slot, int units);

// The per-track feeding state of the reader thread that others read.
struct VcdFeedRecord {
    // Set by the user-interface thread before the track's threads start.
    std::atomic<int> trackNumber{1};
    std::atomic<int64_t> trackLength{0};
    // Recording from an image: its handle (the image flag), else -1.
    std::atomic<int> imageHandle{-1};
    // The next unit to feed: written by the reader thread, read by the timers.
    std::atomic<int64_t> nextIndex{0};
};
extern VcdFeedRecord VcdFeed;

// The user-interface thread's set-up of one track before its threads start
// (after the engine's ring and open-ahead reset): the feeding state, and the
// pieces entered into the engine's write table for its open-ahead thread.
// imageHandle > 0 feeds the track from that image file instead.
void PrepareVcdTrackFeeding(const VcdWriteTable& table, int trackNumber, VideoDiscProgram program,
                            int imageHandle = -1);
// After the track's threads are stopped: closes the piece still open.
void EndVcdTrackFeeding();

// One step of the reader thread: fills the free slot at the reader index with
// up to 25 units of the track and hands it to the writer. A piece that cannot
// be had or read clears JobRunFlag and has "Read file error !" shown; a short
// image read clears JobRunFlag silently. Either way the slot is abandoned.
void FillVcdCacheSlot();
