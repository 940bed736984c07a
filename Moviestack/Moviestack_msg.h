// Moviestack_msg: Moviestack's message catalogue: Tunestack's rows without
// those of the session import, the player and the playlist editor, with the
// text that lists the allowed VIDEO_TS names. Moviestack's start makes it the
// running program's catalogue.
#pragma once

#include "Stringtable.h"

// Moviestack's table, closed by the row {-1, "?????"}; made on first use.
MessageCatalogue& MoviestackMessageCatalogue();

// Makes Moviestack's catalogue the running program's; called first at start.
void InitMoviestackMessages();
