/*
 * Reorders playlist rows through one insert-then-erase move, which the selection moves and the
 * shuffle share, while the sort works on the whole list at once.
 */
#include "Tunedisk_playlistorder.h"

#include <algorithm>
#include <cstddef>
#include <random>

#include "Lib_global.h"

void MovePlaylistItem(PlaylistRows& rows, size_t from, size_t to) {
    if (from >= rows.size() || to > rows.size()) return;
    rows.insert(rows.begin() + std::ptrdiff_t(to), rows[from]);
    // Inserting at or before `from` pushes the original down by one: from 3 to 1 erases row 4,
    // from 1 to 3 erases row 1.
    rows.erase(rows.begin() + std::ptrdiff_t(from < to ? from : from + 1));
}

namespace {
int FirstSelected(const PlaylistRows& rows) {
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].selected) return int(i);
    return -1;
}
}  // namespace

int MovePlaylistSelectionDown(PlaylistRows& rows) {
    const int first = FirstSelected(rows);
    if (first < 0) return -1;
    size_t below = size_t(first);
    while (below < rows.size() && rows[below].selected) ++below;
    if (below == rows.size()) return -1;
    // The row below the first selected block jumps above it: with rows 1 and 2 selected, row 3
    // goes to 1.
    MovePlaylistItem(rows, below, size_t(first));
    return first + 1;
}

int MovePlaylistSelectionUp(PlaylistRows& rows) {
    const int first = FirstSelected(rows);
    if (first <= 0) return -1;
    size_t below = size_t(first);
    while (below < rows.size() && rows[below].selected) ++below;
    MovePlaylistItem(rows, size_t(first - 1), below);
    return first - 1;
}

void ShufflePlaylist(PlaylistRows& rows, uint32_t seedSeconds) {
    for (PlaylistRow& row : rows) row.selected = false;
    std::minstd_rand random(seedSeconds);  // draws lie in [1, 2^31 - 2]
    // Draws only among the first n rows, since those behind them have already been moved.
    for (size_t n = rows.size(); n >= 1; --n) MovePlaylistItem(rows, size_t(random()) % n, rows.size());
}

void SortPlaylist(PlaylistRows& rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const PlaylistRow& a, const PlaylistRow& b) { return CompareNames(a.text, b.text) < 0; });
}
