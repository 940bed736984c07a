// Tunedisk_msg: Tunedisk's message catalogue. Tunedisk's start makes it the
// running program's catalogue (InitTunediskMessages), after which GetMessageText
// (Stringtable) answers every lookup of the program and of the engine from it.
#pragma once

#include "Stringtable.h"

// Tunedisk's table, closed by the row {-1, "?????"}.
extern MessageCatalogue TunediskMessageCatalogue;

// Makes Tunedisk's catalogue the running program's; called first at start.
void InitTunediskMessages();
