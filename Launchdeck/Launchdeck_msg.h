// Launchdeck_msg: Launchdeck's message catalogue.
#pragma once

#include "Stringtable.h"

// Launchdeck's table, closed by the row {-1, "?????"}.
extern MessageCatalogue LaunchdeckMessageCatalogue;

// Makes Launchdeck's catalogue the running program's; called first at start.
void InitLaunchdeckMessages();
