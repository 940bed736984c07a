/*
 * Builds a message table by taking rows out of another program's catalogue and adding the boot
 * diskette's, then installs it for the running program.
 */
#include "Dataforge_msg.h"

#include "Tunedisk_msg.h"

const std::vector<int>& DataDiscRemovedMessages() {
    static const std::vector<int> removed{429, 4004, 4005, 6331, 6332, 6333, 6334};
    return removed;
}

const std::vector<MessageRow>& DataDiscAddedMessages() {
    static const std::vector<MessageRow> added{
        {247, "Please insert a bootable floppy diskette in drive A:"},
        {248, "There is a bootable floppy image file on your disk.\n\nDo you want to create a new one ?"},
        {249, "Diskette read error !"},
        {252, "Bootable CD"},
    };
    return added;
}

MessageCatalogue& DataforgeMessageCatalogue() {
    static std::vector<MessageRow> rows =
        DerivedMessageRows(TunediskMessageCatalogue, DataDiscRemovedMessages(), DataDiscAddedMessages());
    // The rows are static and built before the catalogue, so the pointer and count handed over
    // here stay good as long as the catalogue exists.
    static MessageCatalogue catalogue(rows.data(), int(rows.size()));
    return catalogue;
}

void InitDataforgeMessages() { InitMessageCatalogue(DataforgeMessageCatalogue()); }
