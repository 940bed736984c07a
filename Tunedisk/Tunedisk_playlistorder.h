// Tunedisk_playlistorder: the orderings of the playlist editor on its rows,
// without the list control: moves of the selection, the shuffle and the sort
// back by text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PlaylistRow {
    std::string text;
    bool selected = false;
};
using PlaylistRows = std::vector<PlaylistRow>;

// Inserts a copy of row `from` before position `to` (at the end when `to` is
// the row count) and deletes the row that was copied.
void MovePlaylistItem(PlaylistRows& rows, size_t from, size_t to);
// The selection goes down (up) one row; the selected entries stay selected.
// Returns the row to scroll into view (the first selected one), or -1 when
// nothing moved.
int MovePlaylistSelectionDown(PlaylistRows& rows);
int MovePlaylistSelectionUp(PlaylistRows& rows);
// Clears the selection and moves every row once to the end, in an order drawn
// from a generator of non-negative 31-bit numbers seeded with `seedSeconds`.
void ShufflePlaylist(PlaylistRows& rows, uint32_t seedSeconds);
// Orders the rows by their full text (CompareNames); equal texts keep their order.
void SortPlaylist(PlaylistRows& rows);
