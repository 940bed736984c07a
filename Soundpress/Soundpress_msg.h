// Soundpress_msg: Soundpress's message catalogue. Soundpress's start makes it
// the running program's catalogue (InitSoundpressMessages).
#pragma once

#include "Stringtable.h"

// Soundpress's table, closed by the row {-1, "?????"}.
extern MessageCatalogue SoundpressMessageCatalogue;

void InitSoundpressMessages();
