// Tunestack's catalogue is Tunedisk's less the CD-only texts, with the DVD
// disc information texts.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Tunedisk_msg.h"
#include "Tunestack_msg.h"

namespace {

// Leaves out the closing row, whose id and text are checked separately, so that the sizes compared
// below count messages alone.
std::map<int, std::string> Texts(const MessageCatalogue& catalogue) {
    std::map<int, std::string> out;
    for (int i = 0; i + 1 < catalogue.count(); ++i) out[catalogue.rows()[i].id] = catalogue.rows()[i].english;
    return out;
}

TEST(TunestackCatalogue, TunediskTextsLessTheCdOnesWithTheDvdOnes) {
    const MessageCatalogue& stack = TunestackMessageCatalogue();
    // Ids ascend strictly and the closing row is last.
    for (int i = 1; i + 1 < stack.count(); ++i) EXPECT_LT(stack.rows()[i - 1].id, stack.rows()[i].id);
    EXPECT_EQ(stack.rows()[stack.count() - 1].id, -1);
    EXPECT_STREQ(stack.rows()[stack.count() - 1].english, "?????");

    const std::map<int, std::string> disk = Texts(TunediskMessageCatalogue), own = Texts(stack);
    const std::map<int, std::string> added = {
        {109, "[Track Information]"}, {150, "[UnKnown]"}, {1023, "[CSS/CPPM Protected]  "}, {1024, "[Region Code]  "}};
    for (int gone : {102, 105, 106, 107, 108, 111, 113, 114, 140, 143, 146, 147, 148, 174, 175, 250, 428,
                     436, 442, 443, 444, 1001, 1004, 1011, 1012, 1016, 1018, 1019, 1020, 1021, 1022, 2101, 2102,
                     2103}) {
        // The id has to be in Tunedisk too, so that each entry of the list really accounts for one
        // of the 34 texts subtracted below.
        EXPECT_TRUE(disk.count(gone)) << gone;
        EXPECT_FALSE(own.count(gone)) << gone;
    }
    for (const auto& [id, text] : added) EXPECT_EQ(own.at(id), text) << id;
    for (const auto& [id, text] : own)
        if (!added.count(id)) EXPECT_EQ(disk.at(id), text) << id;
    // 34 is the length of the list of removed ids above and must change with it. With 34 removed
    // and 4 added, Tunestack holds 30 texts fewer than Tunedisk. Together with the loops, the
    // equality proves that no other text was dropped and that the added ids are new, since an
    // added id already in Tunedisk would leave the sum too high.
    EXPECT_EQ(own.size(), disk.size() - 34 + added.size());
    // What the DVD engine and the Start handler show.
    for (int used : {165, 167, 168, 169, 170, 190, 191, 244, 1013, 1014, 1015, 1017, 2002, 2204})
        EXPECT_TRUE(own.count(used)) << used;
}

}  // namespace
