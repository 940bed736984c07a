// Vazovipress_msg: Vazovipress's message catalogue. The program's start makes it
// the running program's catalogue, after which GetMessageText answers every
// lookup of the program and of the engine from it.
#pragma once

#include "Stringtable.h"

// Vazovipress's table, closed by the row {-1, "?????"}.
extern MessageCatalogue VazovipressMessageCatalogue;

// Makes Vazovipress's catalogue the running program's; called first at start.
void InitVazovipressMessages();
