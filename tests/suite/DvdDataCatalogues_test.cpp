// Dataloom's and Moviestack's catalogues are Tunestack's with their documented
// changes; every other row keeps Tunestack's text.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Dataloom_msg.h"
#include "Moviestack_msg.h"
#include "Tunestack_msg.h"

namespace {

// Stops one short of count(), so the closing row (id -1) stays out of the map and out of the size
// comparison. A repeated id would silently overwrite the earlier text here; the strictly ascending
// check in the test rules that out.
std::map<int, std::string> Texts(const MessageCatalogue& catalogue) {
    std::map<int, std::string> out;
    for (int i = 0; i + 1 < catalogue.count(); ++i) out[catalogue.rows()[i].id] = catalogue.rows()[i].english;
    return out;
}

TEST(DvdDataCatalogues, TunestackRowsWithTheirChanges) {
    const struct {
        const char* program;
        MessageCatalogue& catalogue;
        std::vector<int> removed;
        std::map<int, std::string> added;
    } cases[] = {
        {"Dataloom",
         DataloomMessageCatalogue(),
         {429, 4004, 4005, 6331, 6332, 6333, 6334},
         {{247, "Please insert a bootable floppy diskette in drive A:"},
          {248, "There is a bootable floppy image file on your disk.\n\nDo you want to create a new one ?"},
          {249, "Diskette read error !"},
          {252, "Bootable CD"}}},
        {"Moviestack",
         MoviestackMessageCatalogue(),
         {240, 246, 429, 4004, 4005, 5110, 6331, 6332, 6333, 6334},
         {{253, "Allowed files in the VIDEO_TS directory are :"}}},
    };
    const std::map<int, std::string> stack = Texts(TunestackMessageCatalogue());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const MessageCatalogue& catalogue = c.catalogue;
        // The closing row is left out of the order check because its id of -1 would break the
        // ascent.
        for (int i = 1; i + 1 < catalogue.count(); ++i) EXPECT_LT(catalogue.rows()[i - 1].id, catalogue.rows()[i].id);
        EXPECT_EQ(catalogue.rows()[catalogue.count() - 1].id, -1);
        EXPECT_STREQ(catalogue.rows()[catalogue.count() - 1].english, "?????");
        const std::map<int, std::string> own = Texts(catalogue);
        for (int gone : c.removed) {
            // A listed id has to exist in Tunestack, otherwise it would be subtracted from the
            // expected size without standing for a dropped row.
            EXPECT_TRUE(stack.count(gone)) << gone;
            EXPECT_FALSE(own.count(gone)) << gone;
        }
        for (const auto& [id, text] : c.added) {
            EXPECT_FALSE(stack.count(id)) << id;
            EXPECT_EQ(own.at(id), text) << id;
        }
        for (const auto& [id, text] : own) {
            if (!c.added.count(id)) {
                // An id that is neither in Tunestack nor in the added list makes at() throw, which
                // also fails the test.
                EXPECT_EQ(stack.at(id), text) << id;
            }
        }
        // Catches a Tunestack row that is missing without being listed as removed, which the loops
        // above cannot see. Moviestack drops ten ids and gains one, so it has to hold nine texts
        // fewer than Tunestack.
        EXPECT_EQ(own.size(), stack.size() - c.removed.size() + c.added.size());
    }
}

}  // namespace
