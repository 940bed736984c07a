// Tunestack_msg: Tunestack's message catalogue: Tunedisk's without the texts of
// the CD-only controls and disc facts, with the DVD disc information texts.
// Tunestack's start makes it the running program's catalogue
// (InitTunestackMessages), after which GetMessageText answers every lookup of
// the program and of the engine from it.
#pragma once

#include "Stringtable.h"

// Tunestack's table, closed by the row {-1, "?????"}; made from Tunedisk's on
// the first call (never during static initialization).
MessageCatalogue& TunestackMessageCatalogue();

// Makes Tunestack's catalogue the running program's; called first at start.
void InitTunestackMessages();
