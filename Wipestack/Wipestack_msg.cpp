/*
 * Builds the message table once, on first call, from Wipebasic's rows; both statics last until
 * exit, keeping the returned reference valid.
 */
#include "Wipestack_msg.h"

#include <vector>

#include "Wipebasic_msg.h"

MessageCatalogue& WipestackMessageCatalogue() {
    static std::vector<MessageRow> rows =
        DerivedMessageRows(WipebasicMessageCatalogue, {140, 143, 146, 147, 148}, {{150, "[UnKnown]"}});
    static MessageCatalogue catalogue(rows.data(), int(rows.size()));
    return catalogue;
}

void InitWipestackMessages() { InitMessageCatalogue(WipestackMessageCatalogue()); }
