// Dataforge_msg: Dataforge's message catalogue: Tunedisk's rows without those
// of the player and the playlist editor, with the boot diskette's rows added.
// Dataforge's start makes it the running program's catalogue.
#pragma once

#include "Stringtable.h"

// Dataforge's table, closed by the row {-1, "?????"}; made on first use.
MessageCatalogue& DataforgeMessageCatalogue();

// Makes Dataforge's catalogue the running program's; called first at start.
void InitDataforgeMessages();
