// Reelbasic_msg: Reelbasic's message catalogue: Reelmaster's rows without 445
// and with Reelbasic's MPEG file filter (194).
#pragma once

#include "Stringtable.h"

// Reelbasic's table, closed by the row {-1, "?????"}; made on first use.
MessageCatalogue& ReelbasicMessageCatalogue();

// Makes Reelbasic's catalogue the running program's; called first at start.
void InitReelbasicMessages();
