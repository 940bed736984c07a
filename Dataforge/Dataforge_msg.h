// Dataforge_msg: Dataforge's message catalogue: Tunedisk's rows without those
// of the player and the playlist editor, with the boot diskette's rows added.
// Dataforge's start makes it the running program's catalogue.
#pragma once

#include <vector>

#include "Stringtable.h"

// The data-disc programs' changes to the catalogue of the program they are a
// build of (Dataforge of Tunedisk's, Dataloom of Tunestack's): the player's and
// the playlist editor's rows go, the boot diskette's come.
const std::vector<int>& DataDiscRemovedMessages();
const std::vector<MessageRow>& DataDiscAddedMessages();

// Dataforge's table, closed by the row {-1, "?????"}; made on first use.
MessageCatalogue& DataforgeMessageCatalogue();

// Makes Dataforge's catalogue the running program's; called first at start.
void InitDataforgeMessages();
