// Trackshrink_msg: Trackshrink's message catalogue. Trackshrink's start makes it the
// running program's catalogue (InitTrackshrinkMessages), after which GetMessageText
// answers every lookup of the program and of the engine from it.
#pragma once

#include "Stringtable.h"

// Trackshrink's table, closed by the row {-1, "?????"}.
extern MessageCatalogue TrackshrinkMessageCatalogue;

// Makes Trackshrink's catalogue the running program's; called first at start.
void InitTrackshrinkMessages();
