/*
 * Derives this program's message table from a larger one by dropping ten ids and replacing the
 * text of 253, then installs it as the current catalogue.
 */
#include "Moviestack_msg.h"

#include "Tunestack_msg.h"

MessageCatalogue& MoviestackMessageCatalogue() {
    static std::vector<MessageRow> rows =
        DerivedMessageRows(TunestackMessageCatalogue(), {240, 246, 429, 4004, 4005, 5110, 6331, 6332, 6333, 6334},
                           {{253, "Allowed files in the VIDEO_TS directory are :"}});
    static MessageCatalogue catalogue(rows.data(), int(rows.size()));
    return catalogue;
}

void InitMoviestackMessages() { InitMessageCatalogue(MoviestackMessageCatalogue()); }
