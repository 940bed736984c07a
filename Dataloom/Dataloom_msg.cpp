/*
 * Applies the same removed and added row lists as Dataforge to Tunestack's catalogue, building the
 * result once, on first use.
 */
#include "Dataloom_msg.h"

#include "Dataforge_msg.h"
#include "Tunestack_msg.h"

MessageCatalogue& DataloomMessageCatalogue() {
    static std::vector<MessageRow> rows =
        DerivedMessageRows(TunestackMessageCatalogue(), DataDiscRemovedMessages(), DataDiscAddedMessages());
    static MessageCatalogue catalogue(rows.data(), int(rows.size()));
    return catalogue;
}

void InitDataloomMessages() { InitMessageCatalogue(DataloomMessageCatalogue()); }
