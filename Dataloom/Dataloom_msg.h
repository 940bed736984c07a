// Dataloom_msg: Dataloom's message catalogue: Tunestack's rows with the changes
// Dataforge makes to Tunedisk's (no player or playlist editor rows, the boot
// diskette's rows added). Dataloom's start makes it the running program's catalogue.
#pragma once

#include "Stringtable.h"

// Dataloom's table, closed by the row {-1, "?????"}; made on first use.
MessageCatalogue& DataloomMessageCatalogue();

// Makes Dataloom's catalogue the running program's; called first at start.
void InitDataloomMessages();
