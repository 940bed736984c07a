// Wipestack_msg: Wipestack's message catalogue: Wipebasic's without the CD
// drive description rows, with the DVD description's "[UnKnown]" (150).
#pragma once

#include "Stringtable.h"

// Wipestack's table, closed by the row {-1, "?????"}; made from Wipebasic's on
// the first call (never during static initialization).
MessageCatalogue& WipestackMessageCatalogue();

// Makes Wipestack's catalogue the running program's; called first at start.
void InitWipestackMessages();
