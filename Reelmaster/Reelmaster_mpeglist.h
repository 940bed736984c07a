// Reelmaster_mpeglist: the editing of the track list ListView_Mpeg shows
// (adding chosen files up to the list's limit, deleting with renumbering,
// moving a row) and the status bar's texts. Qt-free; the window's model shows
// the rows after each change.
#pragma once

#include <string>
#include <vector>

#include "Reelmaster_mpeg.h"

// Adds the chosen files in their order: a file past the list's limit shows
// message 198 once and ends the adding; an invalid file is reported by
// AddMpegTrack and the next one is tried; a cancelled import ends the adding.
// Returns the number of rows added.
int AddMpegFiles(VideoDiscProgram program, MpegTrackList& list, const std::vector<std::string>& paths,
                 MpegImportMonitor& monitor);

// Deletes a row: the totals lose its sectors and one file, the captions from
// its position on are renumbered. Returns the row to select (the one now at the
// position, or the last row), -1 for an empty list or a row out of range.
int DeleteMpegRow(MpegTrackList& list, int row);

// Moves a row one place up (delta -1) or down (+1); each position keeps its
// caption. False when the row is first (up), last (down) or out of range.
bool MoveMpegRow(MpegTrackList& list, int row, int delta);

// Empties the list and zeroes both totals.
void ClearMpegList(MpegTrackList& list);

// StatusBar_Selected panel 0 ("Files: " and the row count, grouped) and
// panel 1 (the estimated disc size, "%.2fMB").
std::string MpegFilesText(const MpegTrackList& list);
std::string MpegSizeText(const MpegTrackList& list);

// Catalogue message of a full list.
constexpr int kMsgTooManyTracks = 198;
