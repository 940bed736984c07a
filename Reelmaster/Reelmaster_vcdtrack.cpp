/*
 * Works out where the MPEG tracks of a video disc lie and fills the table that feeds one track to
 * the writer. The size, start and fit functions rest on the same margins and gap, so a change to
 * either must reach all of them. The table describes one track at a time, either the staged write
 * list or one MPEG row between its two margin files.
 */
#include "Reelmaster_vcdtrack.h"

int64_t SizeVcdTracks(const MpegTrackList& tracks) {
    int64_t total = 0;
    for (const MpegAnalysis& row : tracks.rows) total += row.sectors + kFrontMarginSectors + kRearMarginSectors;
    if (!tracks.rows.empty()) total += kVcdTrackGap * int64_t(tracks.rows.size() - 1);
    return total;
}

// The gap is added after the last row too, but that address is not stored. Rows of 1000 and 2000
// sectors start at 750 and 1975.
std::vector<int64_t> VcdTrackStarts(const MpegTrackList& tracks) {
    std::vector<int64_t> starts;
    int64_t lba = kVcdFirstMpegLba;
    for (const MpegAnalysis& row : tracks.rows) {
        starts.push_back(lba);
        lba += row.sectors + kFrontMarginSectors + kRearMarginSectors + kVcdTrackGap;
    }
    return starts;
}

bool VcdLayoutFits(const MpegTrackList& tracks) {
    // Bounding each row first keeps the sum in SizeVcdTracks far from overflow.
    for (const MpegAnalysis& row : tracks.rows)
        if (row.sectors < 0 || row.sectors > kVcdLayoutSectorLimit) return false;
    return kVcdFirstMpegLba + SizeVcdTracks(tracks) <= kVcdLayoutSectorLimit;
}

bool BuildVcdWriteTable(VcdWriteTable& table, int kind, int row, const std::vector<std::string>& writeList,
                        const MpegTrackList& tracks, const VcdTempFiles& temp) {
    table.pieces.fill(VcdWritePiece{});
    table.pieceCount.store(0, std::memory_order_release);
    if (kind == VcdWriteDataTrack) {
        if (writeList.size() > table.pieces.size()) return false;
        for (size_t i = 0; i < writeList.size(); ++i) {
            VcdWritePiece& piece = table.pieces[i];
            piece.path = writeList[i];
            piece.sectorCount = kVcdDataPieceSectors;
        }
        // The count is released after the pieces are filled, so a reader that acquires it sees
        // them complete.
        table.pieceCount.store(int(writeList.size()), std::memory_order_release);
        // The feeder stops after 598 sectors, whatever the files hold beyond.
        table.trackLength.store(kVcdDataTrackSectors, std::memory_order_release);
        return true;
    }
    if (kind != VcdWriteMpegTrack || row < 0 || size_t(row) >= tracks.rows.size()) return false;
    const MpegAnalysis& mpeg = tracks.rows[size_t(row)];
    table.pieces[0] = {temp.frontMargin, VcdPieceFrontMargin, 0, 0, kFrontMarginSectors};
    table.pieces[1] = {mpeg.path, VcdPieceFile, mpeg.offset, mpeg.sectorSize, mpeg.sectors};
    table.pieces[2] = {temp.rearMargin, VcdPieceRearMargin, 0, 0, kRearMarginSectors};
    table.pieceCount.store(3, std::memory_order_release);
    table.trackLength.store(mpeg.sectors + kFrontMarginSectors + kRearMarginSectors, std::memory_order_release);
    return true;
}
