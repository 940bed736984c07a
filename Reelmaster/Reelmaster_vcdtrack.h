// Reelmaster_vcdtrack: how long every track of a video disc is, where each
// starts, and the write table of the one track about to be written: the data
// track (598 sectors from the staged write list) or one MPEG track (front
// margin, the MPEG file, rear margin).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "Reelmaster_mpeg.h"
#include "Reelmaster_vcdfiles.h"

inline constexpr int64_t kVcdDataTrackSectors = 598;
inline constexpr int64_t kVcdFirstMpegLba = 750;
// Sectors between the end of a track and the start of the next.
inline constexpr int64_t kVcdTrackGap = 152;
// The control files carry times of LBA + 150 up to 99:59:74: a layout may
// use the sectors below this address.
inline constexpr int64_t kVcdLayoutSectorLimit = 99 * 4500 + 59 * 75 + 74 + 1 - 150;

// Sectors from the start of the first MPEG track to the end of the last: the
// sum of N + 73 plus 152 between tracks; 0 for an empty list.
int64_t SizeVcdTracks(const MpegTrackList& tracks);
// First LBA of each row's track: 750, then + N + 225 per row.
std::vector<int64_t> VcdTrackStarts(const MpegTrackList& tracks);
// Whether the disc (750 + SizeVcdTracks sectors) ends by 99:59:74.
bool VcdLayoutFits(const MpegTrackList& tracks);

// Kinds of a write-table piece.
enum : int { VcdPieceFile = 0, VcdPieceFrontMargin = 1, VcdPieceRearMargin = 2 };

struct VcdWritePiece {
    std::string path;
    int kind = VcdPieceFile;
    int64_t offset = 0;       // bytes to skip at the start of the file
    int sectorSize = 0;       // the MPEG piece's 2048, 2324 or 2352; 0 otherwise
    int64_t sectorCount = 0;  // sectors the piece supplies (data-track pieces: 25 at a time)
};

inline constexpr size_t kVcdWriteTablePieces = 200;
// Sectors of 2048 bytes the feeder takes from a data-track file at one time.
inline constexpr int64_t kVcdDataPieceSectors = 25;

// The source pieces of the track being written. The user-interface thread
// builds it before the track's threads start; the open-ahead and reader
// threads only read it while the track is written.
struct VcdWriteTable {
    std::array<VcdWritePiece, kVcdWriteTablePieces> pieces{};
    // Writer: the user-interface thread (build, end of run); readers: the track's threads.
    std::atomic<int> pieceCount{0};
    std::atomic<int64_t> trackLength{-1};
};

// Data-track and MPEG-track kinds of BuildVcdWriteTable.
enum : int { VcdWriteDataTrack = 0, VcdWriteMpegTrack = 1 };

// Clears the whole table, then describes the data track (kind 0: one piece per
// write-list file, length 598) or the MPEG track of `row` (kind 1: three
// pieces, length N + 73); any other kind, a row out of range or a write list
// longer than the table only clears it and gives false.
bool BuildVcdWriteTable(VcdWriteTable& table, int kind, int row, const std::vector<std::string>& writeList,
                        const MpegTrackList& tracks, const VcdTempFiles& temp);
