// Reelmaster_msg: Reelmaster's message catalogue. The program's start makes it
// the running program's catalogue (InitReelmasterMessages), after which
// GetMessageText answers every lookup of the program and of the engine from it.
#pragma once

#include "Stringtable.h"

// Reelmaster's table, closed by the row {-1, "?????"}.
extern MessageCatalogue ReelmasterMessageCatalogue;

// Makes Reelmaster's catalogue the running program's; called first at start.
void InitReelmasterMessages();

// Messages of the image commands beside the table's own.
constexpr int kMsgImageCannotOpen = 30201;    // an image file that cannot be opened
constexpr int kMsgImageReplace = 30202;       // the final name of a new image exists
constexpr int kMsgImageInvalid = 30203;       // an image file whose header does not hold
