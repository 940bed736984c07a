// Wipebasic_msg: Wipebasic's message catalogue. Wipebasic's start makes it the
// running program's catalogue (InitWipebasicMessages); the erase flow, the
// scan and the drive description then look their texts up in it.
#pragma once

#include "Stringtable.h"

// Rows of the erase flow's own boxes (caption message 1, stop icon): the
// recorder did not become ready again after the erase, or refused one of its
// steps that shows no box of its own.
constexpr int kMsgEraseNotFinished = 30120;
constexpr int kMsgBlankRefused = 30121;
constexpr int kMsgFormatRefused = 30122;
constexpr int kMsgCloseRefused = 30123;
constexpr int kMsgSyncRefused = 30124;

// Wipebasic's table, closed by the row {-1, "?????"}.
extern MessageCatalogue WipebasicMessageCatalogue;

// Makes Wipebasic's catalogue the running program's; called first at start.
void InitWipebasicMessages();
