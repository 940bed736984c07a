// Sectorclone_msg: Sectorclone's message catalogue. The program's start makes it
// the running program's catalogue, after which GetMessageText answers every
// lookup of the program and of the engine from it.
#pragma once

#include "Stringtable.h"

// Sectorclone's table, closed by the row {-1, "?????"}.
extern MessageCatalogue SectorcloneMessageCatalogue;

// Makes Sectorclone's catalogue the running program's; called first at start.
void InitSectorcloneMessages();
