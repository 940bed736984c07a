/*
 * Derives Tunestack's message table from Tunedisk's at run time: unwanted ids are dropped, a few
 * rows are added, and the result is sorted by id. The table is built once, on first use, and kept
 * for the life of the program because the catalogue points into it.
 */
#include "Tunestack_msg.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "Tunedisk_msg.h"

namespace {

// Tunedisk's ids that Tunestack has no use for.
constexpr int kLeftOut[] = {102,  105,  106,  107,  108,  111,  113,  114,  140,  143,  146,  147,
                            148,  174,  175,  250,  428,  436,  442,  443,  444,  1001, 1004, 1011,
                            1012, 1016, 1018, 1019, 1020, 1021, 1022, 2101, 2102, 2103};

const MessageRow kAdded[] = {
    {109, "[Track Information]"},
    {150, "[UnKnown]"},
    {1023, "[CSS/CPPM Protected]  "},
    {1024, "[Region Code]  "},
};

// Tunedisk's rows less the left-out ids, with the added rows, in id order and
// closed by Tunedisk's closing row.
std::vector<MessageRow>& Rows() {
    static std::vector<MessageRow> rows = [] {
        const MessageRow* tunedisk = TunediskMessageCatalogue.rows();
        const int count = TunediskMessageCatalogue.count();
        std::vector<MessageRow> out;
        // Stops one short of the end to leave out the closing row: with a count of 200, rows 0 to
        // 198 are considered and row 199 is appended after the sort. Its id of -1 would otherwise
        // sort to the front.
        for (int i = 0; i + 1 < count; ++i)
            if (std::find(std::begin(kLeftOut), std::end(kLeftOut), tunedisk[i].id) == std::end(kLeftOut))
                out.push_back({tunedisk[i].id, tunedisk[i].english});
        for (const MessageRow& row : kAdded) out.push_back({row.id, row.english});
        std::sort(out.begin(), out.end(), [](const MessageRow& a, const MessageRow& b) { return a.id < b.id; });
        out.push_back({tunedisk[count - 1].id, tunedisk[count - 1].english});
        return out;
    }();
    return rows;
}

}  // namespace

MessageCatalogue& TunestackMessageCatalogue() {
    // The catalogue gets a bare pointer to the rows, so the vector must not grow or change after
    // this.
    static MessageCatalogue catalogue(Rows().data(), int(Rows().size()));
    return catalogue;
}

void InitTunestackMessages() { InitMessageCatalogue(TunestackMessageCatalogue()); }
