/*
 * Turns the pieces of a track into units, each an XA subheader followed by its payload, and hands
 * them over a slot at a time. VcdTrackFeeder opens the pieces in order, stages their bytes and
 * calls one of three formatters, for data, margins or MPEG packs. FeedVcdTrack runs it in a plain
 * loop; during recording, PrepareVcdTrackFeeding sets it up, FillVcdCacheSlot moves its units into
 * the cache ring on the reader thread, and EndVcdTrackFeeding takes it down. An image file skips
 * the formatting, as its units are already complete.
 */
#include "Reelmaster_vcdfeed.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "Lib_cachereader.h"
#include "Lib_global.h"
#include "Lib_recstate.h"
#include "Lib_thread.h"
#include "Lib_writetable.h"
#include "TimeSeam.h"

namespace {

constexpr int kDataSectorSize = kPlainSectorSize;
// The pack of the last MPEG unit lies this many units before the track's end.
constexpr int64_t kLastMpegUnitFromEnd = 44;
// A raw CD sector begins with 12 sync bytes and a 4-byte header; the subheader follows them.
constexpr int kRawSubheaderOffset = 16;

uint8_t* PayloadOf(uint8_t* unit) { return unit + kXaSubheaderSize; }

// The last sector of each control file of the data track: INFO (150),
// ENTRIES (151), LOT (152 to 183), PSD (184); Reelmaster also SCANDATA,
// SEARCH and TRACKS (185 to 187).
bool IsControlFileEnd(int64_t index, VideoDiscProgram program) {
    if (index == 150 || index == 151 || index == 183 || index == 184) return true;
    return program == VideoDiscProgram::Reelmaster && index >= 185 && index <= 187;
}

// Rounds up: two sectors and one byte make 3 units, no bytes make 0.
int UnitsOfBytes(size_t bytes, size_t sectorLength) { return int((bytes + sectorLength - 1) / sectorLength); }

bool ValidMpegSectorSize(int size) {
    return size == kPlainSectorSize || size == kForm2SectorSize || size == kRawSectorSize;
}

}  // namespace

// CD-ROM XA stores the four subheader bytes twice in a row, hence the paired assignments.
void PutXaSubheader(uint8_t* unit, const XaSubheader& header) {
    unit[0] = unit[4] = header.fileNumber;
    unit[1] = unit[5] = header.channel;
    unit[2] = unit[6] = header.submode;
    unit[3] = unit[7] = header.coding;
}

// Makes at most maxUnits units and returns their number. A short last sector fills only the front
// of its payload; the rest keeps the zeros FillSlot put into the slot beforehand.
int FormatVcdDataUnits(uint8_t* slot, int maxUnits, std::span<const uint8_t> staged, int64_t firstIndex,
                       int trackNumber, VideoDiscProgram program) {
    const int units = std::min(maxUnits, UnitsOfBytes(staged.size(), kDataSectorSize));
    for (int j = 0; j < units; ++j) {
        uint8_t* unit = slot + size_t(j) * kVcdUnitSize;
        const int64_t index = firstIndex + j;
        // A control file's last sector ends its record and its file.
        const uint8_t submode = IsControlFileEnd(index, program) ? XaEndOfFile | XaData | XaEndOfRecord : XaData;
        // File numbers run one behind track numbers: 0 for the data track, 1 for the first MPEG
        // track.
        PutXaSubheader(unit, {uint8_t(trackNumber - 1), 0, submode, 0});
        const size_t from = size_t(j) * kDataSectorSize;
        std::memcpy(PayloadOf(unit), staged.data() + from, std::min<size_t>(kDataSectorSize, staged.size() - from));
    }
    return units;
}

int FormatVcdMarginUnits(uint8_t* slot, int maxUnits, std::span<const uint8_t> staged, int pieceKind,
                         int64_t firstIndex, int64_t trackLength, int trackNumber) {
    const int units = std::min(maxUnits, UnitsOfBytes(staged.size(), kForm2SectorSize));
    for (int j = 0; j < units; ++j) {
        uint8_t* unit = slot + size_t(j) * kVcdUnitSize;
        const int64_t index = firstIndex + j;
        uint8_t submode = XaRealTime | XaForm2;
        if (pieceKind == VcdPieceRearMargin) {
            // In a track of 1000 units the rear margin's unit 997 carries the end marks, 998 and
            // 999 are bare Form 2, and the units before them stay real-time.
            if (index == trackLength - 3) submode = XaEndOfFile | XaRealTime | XaForm2 | XaEndOfRecord;
            else if (index > trackLength - 3) submode = XaForm2;
        }
        PutXaSubheader(unit, {uint8_t(trackNumber - 1), 0, submode, 0});
        const size_t from = size_t(j) * kForm2SectorSize;
        std::memcpy(PayloadOf(unit), staged.data() + from, std::min<size_t>(kForm2SectorSize, staged.size() - from));
    }
    return units;
}

// Returns the units made and the bytes used up. The two need not match, because zeros between
// packs are dropped and an unfinished pack is left, so the caller must move its file back by the
// unused bytes.
VcdMpegFormat FormatVcdMpegUnits(uint8_t* slot, int maxUnits, std::span<const uint8_t> staged, int sectorLength,
                                 int64_t firstIndex, int64_t trackLength, int trackNumber, bool sourceEnds) {
    VcdMpegFormat result;
    const size_t valid = staged.size();
    const uint8_t fileNumber = uint8_t(trackNumber - 1);
    size_t p = 0;
    int j = 0;
    // Raw sectors bring their own subheader. They are copied from there on, and only the file
    // number is replaced, in both of its copies.
    if (sectorLength == kRawSectorSize) {
        for (; j < maxUnits && p < valid; ++j) {
            uint8_t* unit = slot + size_t(j) * kVcdUnitSize;
            const size_t sector = std::min<size_t>(kRawSectorSize, valid - p);
            if (sector > kRawSubheaderOffset)
                std::memcpy(unit, staged.data() + p + kRawSubheaderOffset,
                            std::min<size_t>(kVcdUnitSize, sector - kRawSubheaderOffset));
            unit[0] = unit[4] = fileNumber;
            p += sector;
        }
        return {j, p};
    }
    if (sectorLength != kPlainSectorSize && sectorLength != kForm2SectorSize) return result;
    const size_t length = size_t(sectorLength);
    while (j < maxUnits && p < valid) {
        size_t offset = 0, packLength = 0;
        int audio = 0;
        // Finds the next pack from p on: the distance to it, its length and whether it is audio.
        MpegPackWalk(staged.subspan(p), length, &offset, &packLength, &audio);
        const size_t start = p + offset;
        if (start >= valid) {  // nothing but zeros left
            p = valid;
            break;
        }
        const size_t available = valid - start;
        // At least one byte means at least one unit, so the loop moves on with every pack.
        packLength = std::max<size_t>(packLength, 1);
        int need = UnitsOfBytes(packLength, length);
        // With 8 of 10 units filled, a pack needing 3 is left for the next slot, as is one whose
        // end is not staged yet. The first pack of a slot is taken regardless, or the call would
        // make nothing and the caller would stand still.
        if (j > 0 && (j + need > maxUnits || (!sourceEnds && packLength > available))) break;  // starts the next slot
        need = std::min(need, maxUnits - j);  // a pack larger than a whole slot is cut to it
        XaSubheader header{fileNumber, 1, uint8_t(audio ? 0x64 : 0x62), uint8_t(audio ? 0x7F : 0x0F)};
        // Tested at the pack's first unit: in a track of 1000 units that is index 956.
        if (firstIndex + j == trackLength - kLastMpegUnitFromEnd) header.submode |= XaEndOfRecord;
        // Never reads past the staged bytes or the units reserved. Units left without bytes keep a
        // zero payload.
        size_t left = std::min({packLength, available, size_t(need) * length});
        p = start;
        for (int k = 0; k < need; ++k, ++j) {
            uint8_t* unit = slot + size_t(j) * kVcdUnitSize;
            PutXaSubheader(unit, header);
            const size_t piece = std::min(left, length);
            std::memcpy(PayloadOf(unit), staged.data() + p, piece);
            p += piece;
            left -= piece;
        }
    }
    return {j, p};
}

// Opens a piece and moves to its offset; a result of 0 or less means failure. The caller owns the
// handle.
int OpenVcdPiece(const VcdWritePiece& piece) {
    const int handle = OpenFileHandle(piece.path, fmOpenRead | fmShareDenyNone);
    if (handle <= 0) return handle;
    if (piece.offset > 0 && ::lseek(handle, off_t(piece.offset), SEEK_SET) != off_t(piece.offset)) {
        ::close(handle);
        return -1;
    }
    return handle;
}

// The kind and the length are fixed here for the whole track, so the table has to be complete
// before a feeder is made.
VcdTrackFeeder::VcdTrackFeeder(const VcdWriteTable& table, int trackNumber, VideoDiscProgram program,
                               PieceOpener open)
    : table_(table),
      trackNumber_(trackNumber),
      program_(program),
      open_(std::move(open)),
      kind_(trackNumber <= 1 ? VcdDataTrackKind : VcdMpegTrackKind),
      trackLength_(std::max<int64_t>(table.trackLength.load(std::memory_order_acquire), 0)),
      staging_(kVcdStagingBytes, 0) {}

VcdTrackFeeder::~VcdTrackFeeder() { ClosePiece(); }

void VcdTrackFeeder::ClosePiece() {
    if (handle_ > 0) ::close(handle_);
    // -1 tells FillSlot to open the piece at pieceIndex_ next.
    handle_ = -1;
}

// Clears the staging area before reading, so a short read leaves zeros and not the bytes of an
// earlier piece. got is the number really read, which may be less than asked at the end of the
// file.
int VcdTrackFeeder::ReadPieceBytes(size_t bytes, int64_t& got) {
    bytes = std::min(bytes, staging_.size());
    std::memset(staging_.data(), 0, bytes);
    got = ReadFull(handle_, staging_.data(), bytes);
    return got < 0 ? -1 : 0;
}

// Returns the units placed, 0 once the whole track is out, or -1 when a piece is missing or cannot
// be read. A slot holds units of one piece only, so it can come back partly filled.
int VcdTrackFeeder::FillSlot(uint8_t* slot) {
    const int64_t remaining = trackLength_ - nextIndex_;
    if (remaining <= 0) return 0;
    const int units = int(std::min<int64_t>(kVcdUnitsPerSlot, remaining));
    // The formatters copy only the bytes they have and rely on this for the padding.
    std::memset(slot, 0, size_t(units) * kVcdUnitSize);
    const int pieceCount = std::min<int>(table_.pieceCount.load(std::memory_order_acquire), int(kVcdWriteTablePieces));
    int placed = 0;
    // Repeats only while a piece yields nothing, for example a file whose rest is all zeros; the
    // next piece is then tried for the same slot.
    while (placed == 0) {
        if (handle_ < 0) {
            if (pieceIndex_ >= pieceCount) return -1;
            handle_ = open_(pieceIndex_);
            if (handle_ <= 0) {
                handle_ = -1;
                return -1;
            }
            pieceUnitsLeft_ = table_.pieces[size_t(pieceIndex_)].sectorCount;
        }
        const VcdWritePiece& piece = table_.pieces[size_t(pieceIndex_)];
        int64_t got = 0;
        if (kind_ == VcdDataTrackKind) {
            // Each data piece is read to its end; its end ends the slot.
            bool ended = false;
            while (placed < units && !ended) {
                const int n = int(std::min<int64_t>({int64_t(units - placed), piece.sectorCount, kVcdDataPieceSectors}));
                if (n <= 0 || ReadPieceBytes(size_t(n) * kDataSectorSize, got) < 0) return -1;
                placed += FormatVcdDataUnits(slot + size_t(placed) * kVcdUnitSize, n,
                                             std::span(staging_.data(), size_t(got)), nextIndex_ + placed,
                                             trackNumber_, program_);
                // A short read marks the end, and the second test catches a file that stops
                // exactly at a sector boundary.
                ended = got < int64_t(n) * kDataSectorSize || IsEndOfFile(handle_) == 1;
            }
            if (ended) {
                ClosePiece();
                ++pieceIndex_;
            }
            continue;
        }
        const int n = int(std::min<int64_t>(units, pieceUnitsLeft_));
        const bool isFile = piece.kind == VcdPieceFile;
        const int sectorLength = isFile ? piece.sectorSize : kForm2SectorSize;
        if (isFile && !ValidMpegSectorSize(sectorLength)) return -1;
        VcdMpegFormat made;
        if (n > 0) {
            // One sector more than the slot needs lets a pack behind dropped zeros be staged whole.
            const size_t want = size_t(n + (isFile && sectorLength != kRawSectorSize ? 1 : 0)) * size_t(sectorLength);
            if (ReadPieceBytes(want, got) < 0) return -1;
            const std::span<const uint8_t> staged(staging_.data(), size_t(got));
            // A short read means nothing more will come, so the formatter may take a pack that is
            // cut off at the end.
            const bool sourceEnds = got < int64_t(want);
            if (isFile) {
                made = FormatVcdMpegUnits(slot, n, staged, sectorLength, nextIndex_, trackLength_, trackNumber_,
                                          sourceEnds);
            } else {
                made.units = FormatVcdMarginUnits(slot, n, staged, piece.kind, nextIndex_, trackLength_, trackNumber_);
                made.consumed = std::min<size_t>(staged.size(), size_t(made.units) * kForm2SectorSize);
            }
            const int64_t giveBack = got - int64_t(made.consumed);
            // Bytes staged but not used are read again for the next slot. With 11 sectors read and
            // 9 used, the file goes back by 2.
            if (giveBack > 0 && ::lseek(handle_, -off_t(giveBack), SEEK_CUR) < 0) return -1;
            placed = made.units;
            pieceUnitsLeft_ -= placed;
        }
        // A piece ends at its unit count or at the end of its file, whichever comes first.
        if (pieceUnitsLeft_ <= 0 || n <= 0 || IsEndOfFile(handle_) == 1) {
            ClosePiece();
            ++pieceIndex_;
        }
    }
    // Advances by what was placed, not by what was asked, so the indexes of the next slot join on
    // without a gap.
    nextIndex_ += placed;
    return placed;
}

// Needs no threads: it opens each piece itself and passes the slots to sink. True only when the
// full track length went through; a false from sink ends it at once.
bool FeedVcdTrack(const VcdWriteTable& table, int trackNumber, VideoDiscProgram program,
                  const std::function<bool(const uint8_t* units, int count)>& sink) {
    VcdTrackFeeder feeder(table, trackNumber, program,
                          [&table](int piece) { return OpenVcdPiece(table.pieces[size_t(piece)]); });
    std::vector<uint8_t> slot(size_t(kVcdUnitsPerSlot) * kVcdUnitSize);
    for (;;) {
        const int units = feeder.FillSlot(slot.data());
        if (units < 0) return false;
        if (units == 0) return feeder.NextIndex() == feeder.TrackLength();
        if (!sink(slot.data(), units)) return false;
    }
}

bool ReadVcdImageUnits(int imageHandle, uint8_t* slot, int units) {
    const size_t bytes = size_t(std::max(units, 0)) * kVcdUnitSize;
    // A short read counts as failure, since part of a unit cannot be recorded.
    return ReadFull(imageHandle, slot, bytes) == int64_t(bytes);
}

// ---- the reader thread's step ------------------------------------------------------

VcdFeedRecord VcdFeed;

namespace {

// The feeder of the track being written: made by the user-interface thread
// before the track's threads start, then used by the reader thread only.
std::unique_ptr<VcdTrackFeeder> gFeeder;
// Borrowed, not owned: the table must stay alive and unchanged until EndVcdTrackFeeding.
const VcdWriteTable* gFeedTable = nullptr;

// A piece file from the open-ahead ring, positioned at the piece's offset.
int TakeVcdPiece(int piece) {
    int handle = -1;
    // The ring hands out files in the order of WriteTable and does not look at piece, which only
    // picks the offset. This holds because the feeder asks for its pieces strictly in order.
    if (TakeOpenedFile(handle) != Take::Handle) return -1;
    const int64_t offset = gFeedTable->pieces[size_t(piece)].offset;
    if (offset > 0 && ::lseek(handle, off_t(offset), SEEK_SET) != off_t(offset)) {
        ::close(handle);
        return -1;
    }
    return handle;
}

}  // namespace

// To be called after the table is built and before the track's threads start, because the reader
// thread uses what is set here without a lock.
void PrepareVcdTrackFeeding(const VcdWriteTable& table, int trackNumber, VideoDiscProgram program, int imageHandle) {
    gFeeder.reset();
    gFeedTable = &table;
    VcdFeed.trackNumber.store(trackNumber);
    VcdFeed.trackLength.store(std::max<int64_t>(table.trackLength.load(std::memory_order_acquire), 0));
    VcdFeed.nextIndex.store(0);
    VcdFeed.imageHandle.store(imageHandle);
    if (imageHandle > 0) {
        // An image is read through its own handle, so the open-ahead thread must find no files to
        // open.
        WriteTable.clear();
        return;
    }
    // The engine's open-ahead thread opens the pieces in order; the feeder positions them.
    const int count = std::min<int>(table.pieceCount.load(std::memory_order_acquire), int(kVcdWriteTablePieces));
    WriteTable.assign(size_t(std::max(count, 0)), WriteTableEntry{});
    for (int i = 0; i < count; ++i) WriteTable[size_t(i)].path = table.pieces[size_t(i)].path;
    gFeeder = std::make_unique<VcdTrackFeeder>(table, trackNumber, program, TakeVcdPiece);
}

// To be called once the reader thread has stopped: dropping the feeder closes its open piece and
// frees memory that FillVcdCacheSlot uses.
void EndVcdTrackFeeding() {
    gFeeder.reset();
    gFeedTable = nullptr;
    VcdFeed.imageHandle.store(-1);
}

void FillVcdCacheSlot() {
    RecordingStateRecord& rs = RecordingState;
    // The gate admits one step at a time. It is shut on entry and opened again at the end only
    // while units remain and the job runs, so an early return after an error keeps it shut.
    if (rs.readerGate.load() == 0) {
        sleepMs(1);
        return;
    }
    rs.readerGate.store(0);
    const int64_t length = VcdFeed.trackLength.load();
    const int64_t next = VcdFeed.nextIndex.load();
    const int units = int(std::clamp<int64_t>(length - next, 0, kVcdUnitsPerSlot));
    const int slotIndex = rs.readerIndex.load(std::memory_order_relaxed);
    std::atomic<uint8_t>& count = CacheRing.counts[slotIndex];
    // A count other than 0 marks a slot still waiting to be written. The acquire here pairs with
    // the writing side's release of the slot.
    const bool ringFull = count.load(std::memory_order_acquire) != 0;
    if (ringFull) {
        int filling = READER_FILLING;
        // The exchange succeeds only from READER_FILLING, so a state set elsewhere in the meantime
        // is not overwritten.
        rs.readerState.compare_exchange_strong(filling, READER_PREFILLED);
    }
    if (ringFull || units == 0) {
        sleepMs(1);
    } else {
        uint8_t* slot = CacheRing.slots[slotIndex];
        const int imageHandle = VcdFeed.imageHandle.load();
        int placed = 0;
        if (imageHandle > 0) {
            if (!ReadVcdImageUnits(imageHandle, slot, units)) {
                // Clearing the flag stops the whole job, not just this track.
                JobRunFlag.store(0);
                return;
            }
            placed = units;
        } else {
            placed = gFeeder ? gFeeder->FillSlot(slot) : -1;
            if (placed <= 0) {
                // An abort seen while waiting for a file ends the step silently.
                if (JobRunFlag.load() == 1 && !ThreadStopRequested()) ReportReadError();
                return;
            }
        }
        // Stored after the slot is filled, with release order, so whoever sees the count also sees
        // the units. The count is one byte, so a slot must not exceed 255 units.
        count.store(uint8_t(placed), std::memory_order_release);
        rs.readerIndex.store((slotIndex + 1) % CacheRing.slotCount, std::memory_order_relaxed);
        rs.filledSlots.fetch_add(1, std::memory_order_relaxed);
        rs.sectorsRead.fetch_add(placed, std::memory_order_relaxed);
        VcdFeed.nextIndex.store(next + placed);
    }
    // A track shorter than the ring never meets a full slot, so its end has to mark the prefilling
    // as done too.
    if (VcdFeed.nextIndex.load() >= length) {
        int filling = READER_FILLING;
        rs.readerState.compare_exchange_strong(filling, READER_PREFILLED);
    } else if (JobRunFlag.load() == 1) {
        rs.readerGate.store(1);
    }
}
