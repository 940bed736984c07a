#include "Dataforge_msg.h"

#include <algorithm>
#include <vector>

#include "Tunedisk_msg.h"

namespace {

// Rows of the player and the playlist editor, which Dataforge has not.
constexpr int kRemoved[] = {429, 4004, 4005, 6331, 6332, 6333, 6334};

const MessageRow kAdded[] = {
    {247, "Please insert a bootable floppy diskette in drive A:"},
    {248, "There is a bootable floppy image file on your disk.\n\nDo you want to create a new one ?"},
    {249, "Diskette read error !"},
    {252, "Bootable CD"},
};

std::vector<MessageRow> MakeRows() {
    std::vector<MessageRow> rows;
    const MessageCatalogue& tunedisk = TunediskMessageCatalogue;
    // Tunedisk's rows without the closing one, then the added ones, in id order.
    for (int i = 0; i + 1 < tunedisk.count(); ++i) {
        const MessageRow& row = tunedisk.rows()[i];
        if (std::find(std::begin(kRemoved), std::end(kRemoved), row.id) == std::end(kRemoved))
            rows.push_back({row.id, row.english});
    }
    for (const MessageRow& row : kAdded) rows.push_back({row.id, row.english});
    std::sort(rows.begin(), rows.end(), [](const MessageRow& a, const MessageRow& b) { return a.id < b.id; });
    rows.push_back({-1, "?????"});
    return rows;
}

}  // namespace

MessageCatalogue& DataforgeMessageCatalogue() {
    static std::vector<MessageRow> rows = MakeRows();
    static MessageCatalogue catalogue(rows.data(), int(rows.size()));
    return catalogue;
}

void InitDataforgeMessages() { InitMessageCatalogue(DataforgeMessageCatalogue()); }
