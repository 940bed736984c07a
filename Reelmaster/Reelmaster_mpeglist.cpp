/*
 * Edits the track list as a whole: adds files in a batch, deletes, moves and clears rows, and
 * produces the two summary texts. Each edit keeps three things in step: captions number the rows
 * from 1 by place, sectorTotal is the sum of the rows' sectors, and fileCount follows the number
 * of rows.
 */
#include "Reelmaster_mpeglist.h"

#include <cstdio>
#include <utility>

#include "AppSeams.h"
#include "Lib_global.h"
#include "Stringtable.h"

int AddMpegFiles(VideoDiscProgram program, MpegTrackList& list, const std::vector<std::string>& paths,
                 MpegImportMonitor& monitor) {
    int added = 0;
    for (const std::string& path : paths) {
        // Checked before each file, so a full list is reported once and the remaining paths are
        // dropped. A file that fails analysis does not stop the batch.
        if (int(list.rows.size()) >= kMaxMpegTracks) {
            MessageBoxToFront(GetMessageText(kMsgTooManyTracks), GetMessageText(1), MB_OK | MB_ICONSTOP);
            break;
        }
        if (AddMpegTrack(program, list, path, monitor)) ++added;
        if (monitor.Cancelled()) break;
    }
    return added;
}

int DeleteMpegRow(MpegTrackList& list, int row) {
    if (row < 0 || row >= int(list.rows.size())) return -1;
    // The totals must be adjusted before the erase, while the row's sector count still exists.
    list.sectorTotal -= list.rows[size_t(row)].sectors;
    --list.fileCount;
    list.rows.erase(list.rows.begin() + row);
    for (size_t i = size_t(row); i < list.rows.size(); ++i) list.rows[i].caption = std::to_string(i + 1);
    if (list.rows.empty()) {
        ClearMpegList(list);
        return -1;
    }
    // Returns the row to select next: the one that moved into the gap, or the new last row.
    // Deleting row 2 of three gives 1.
    return row < int(list.rows.size()) ? row : int(list.rows.size()) - 1;
}

bool MoveMpegRow(MpegTrackList& list, int row, int delta) {
    const int other = row + delta;
    if (row < 0 || row >= int(list.rows.size()) || other < 0 || other >= int(list.rows.size())) return false;
    MpegAnalysis& a = list.rows[size_t(row)];
    MpegAnalysis& b = list.rows[size_t(other)];
    std::swap(a, b);
    // The second swap returns the captions to their places, so the numbering stays 1, 2, 3 while
    // the contents change position.
    std::swap(a.caption, b.caption);
    return true;
}

void ClearMpegList(MpegTrackList& list) {
    list.rows.clear();
    list.sectorTotal = 0;
    list.fileCount = 0;
}

std::string MpegFilesText(const MpegTrackList& list) {
    std::string count = std::to_string(list.rows.size());
    GroupThousands(count);
    return GetMessageText(5205) + " " + count;
}

std::string MpegSizeText(const MpegTrackList& list) {
    // The first track and 225 sectors of margins per track.
    const float sectors =
        list.sectorTotal == 0 ? 0.0f : float(list.sectorTotal + 598 + 225 * int64_t(list.rows.size()));
    char text[48];
    std::snprintf(text, sizeof text, "%.2fMB", double(sectors * 2048.0f / 1048576.0f));
    return text;
}
