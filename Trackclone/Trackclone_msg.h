// Trackclone_msg: Trackclone's message catalogue. Trackclone's start makes it the
// running program's catalogue (InitTrackcloneMessages), after which GetMessageText
// answers every lookup of the program and of the engine from it.
#pragma once

#include "Stringtable.h"

// Trackclone's table, closed by the row {-1, "?????"}.
extern MessageCatalogue TrackcloneMessageCatalogue;

// Makes Trackclone's catalogue the running program's; called first at start.
void InitTrackcloneMessages();
