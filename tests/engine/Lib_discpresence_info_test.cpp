// The disc information tree and the drive text against emulated recorders.
#include "Lib_discpresence_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DiscLayoutSupport.h"
#include "DriveTestBus.h"

namespace {

using layouttest::IsoSession;
using layouttest::RecordTrack;

// Target 1 and lun 0 here must agree with kAtapi and with the drive(0, 1, 0) lookups below. The
// spin-up time of 0 lets SetUp expect a ready disc at once.
const char* kRecorder =
    R"([{"target": 1, "lun": 0, "kind": "cd-recorder", "spinUpMs": 0, "medium": {"type": "cd-r", "file": "disc.cdr"}}])";
const DiscRecorder kAtapi{0, 1, 0, 0, 0};

// Each test gets a started bus with a blank CD-R in the recorder. The ASSERT in SetUp is fatal, so
// a test body does not run when the disc fails to become ready.
class DiscInfo : public drivetest::DriveTestBus {
protected:
    void SetUp() override {
        DriveTestBus::SetUp();
        layouttest::UseCatalogue();
        StartBus(kRecorder);
        ASSERT_EQ(TestUnitReady(0, 1, 0, 0), 1);
    }
};

// Gathers the direct children only, so a session's tracks have to be read from that session's own
// node.
std::vector<std::string> Texts(const DiscInfoNode& node) {
    std::vector<std::string> out;
    for (const DiscInfoNode& child : node.children) out.push_back(child.text);
    return out;
}

// The block numbers follow from each other. Session 1 holds 702 blocks from 0 and its lead-out is
// at 702 + 150 = 852. Session 2 starts at 852 + 11250 = 12102, and its lead-out at 12654 lies 552
// blocks later, although the track is listed with 400.
TEST_F(DiscInfo, TreeOfATwoSessionDisc) {
    // RecordTrack gives back the start block of the track: 0 for the first on a blank disc, a
    // positive number for a later one. The last argument closes the session.
    ASSERT_EQ(RecordTrack(1, 1, IsoSession(700, "ONE", ""), 2048, 8, true), 0);
    ASSERT_GT(RecordTrack(1, 2, IsoSession(400, "TWO", ""), 2048, 8, true), 0);

    const DiscInfoTree tree = BuildDiscInfoTree(kAtapi, 1, DISC_INFO_FULL);
    EXPECT_EQ(tree.sessionsLabel, "[Sessions]  2");
    EXPECT_EQ(tree.tracksLabel, "[Tracks]  2");
    EXPECT_EQ(tree.erasableLabel, "[Re-Writable Disc]  No");
    EXPECT_EQ(tree.openSession, 0);
    ASSERT_EQ(tree.roots.size(), 2u);
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with". The same idiom is used throughout these tests.
    EXPECT_EQ(tree.roots[0].text.rfind("ATIP:[97m24s15f]", 0), 0u) << tree.roots[0].text;
    ASSERT_EQ(tree.sessionsRoot, 1);
    const DiscInfoNode& sessions = tree.roots[1];
    EXPECT_EQ(sessions.text, "[Sessions Information]");
    EXPECT_EQ(Texts(sessions), (std::vector<std::string>{
                                   "Session 01 : Track 01 - 01  Lead Out : 000852  Complete",
                                   "Session 02 : Track 02 - 02  Lead Out : 012654  Complete",
                               }));
    EXPECT_EQ(Texts(sessions.children[0]),
              std::vector<std::string>{"Track 01 : Start = 000000  Length = 000702  (Data)"});
    EXPECT_EQ(Texts(sessions.children[1]),
              std::vector<std::string>{"Track 02 : Start = 012102  Length = 000400  (Data)"});
    EXPECT_EQ(tree.freeBlocksLabel, "[Free Blocks]  " + std::to_string(tree.freeBlocks) + " Blocks");
    EXPECT_GT(tree.freeBlocks, 300000);
    EXPECT_TRUE(boxes_->shown().empty());
}

// A track written at once into a second session that was not closed: the
// session comes from the track information and is marked incomplete.
TEST_F(DiscInfo, SessionLeftOpenIsShownIncomplete) {
    ASSERT_EQ(RecordTrack(1, 1, IsoSession(700, "ONE", ""), 2048, 8, true), 0);
    const int second = RecordTrack(1, 2, IsoSession(400, "TWO", ""), 2048, 8, false);
    ASSERT_GT(second, 0);
    const int third = RecordTrack(1, 3, IsoSession(300, "THREE", ""), 2048, 8, false);
    ASSERT_GT(third, second);

    const DiscInfoTree tree = BuildDiscInfoTree(kAtapi, 2, DISC_INFO_FULL);
    EXPECT_EQ(tree.openSession, 1);
    EXPECT_EQ(tree.sessionsLabel, "[Sessions]  2");
    EXPECT_EQ(tree.tracksLabel, "[Tracks]  3");
    ASSERT_GE(tree.sessionsRoot, 0);
    const DiscInfoNode& sessions = tree.roots[size_t(tree.sessionsRoot)];
    ASSERT_EQ(sessions.children.size(), 2u);
    // The two leading spaces matter: "InComplete" also ends in "Complete", so comparing the word
    // alone could not tell a closed session from an open one.
    EXPECT_EQ(sessions.children[0].text.substr(sessions.children[0].text.size() - 10), "  Complete");
    const std::string& open = sessions.children[1].text;
    EXPECT_EQ(open.rfind("Session 02 : Track 02 - 03  Lead Out : ", 0), 0u) << open;
    EXPECT_EQ(open.substr(open.size() - 12), "  InComplete");
    const std::vector<std::string> tracks = Texts(sessions.children[1]);
    ASSERT_EQ(tracks.size(), 2u);
    // Rebuilds the six-digit zero padding of the tree's text from the block that RecordTrack
    // returned. A start of 12102 has five digits, so one zero goes in front and the text reads
    // 012102.
    EXPECT_EQ(tracks[0].rfind("Track 02 : Start = " + std::string(6 - std::to_string(second).size(), '0') +
                                  std::to_string(second),
                              0),
              0u)
        << tracks[0];
    EXPECT_NE(tracks[1].find("(Data)"), std::string::npos);

    // On the same disc the brief form counts only the closed session, 1 instead of 2, and reports
    // no open session. The labels for erasable discs and free blocks stay empty.
    const DiscInfoTree brief = BuildDiscInfoTree(kAtapi, 2, DISC_INFO_BRIEF);
    EXPECT_EQ(brief.openSession, 0);
    EXPECT_TRUE(brief.erasableLabel.empty());
    EXPECT_TRUE(brief.freeBlocksLabel.empty());
    EXPECT_EQ(brief.sessionsLabel, "[Sessions]  1");
}

// With nothing recorded the sessions label turns into the empty disc text, the tracks label stays
// empty and sessionsRoot is -1. That value must be checked before it is used as an index into
// roots.
TEST_F(DiscInfo, EmptyDiscShowsNoSessions) {
    const DiscInfoTree tree = BuildDiscInfoTree(kAtapi, 1, DISC_INFO_FULL);
    EXPECT_EQ(tree.sessionsLabel, "[Empty Disc]  Yes");
    EXPECT_EQ(tree.tracksLabel, "");
    EXPECT_EQ(tree.sessionsRoot, -1);
    ASSERT_EQ(tree.roots.size(), 1u) << "the ATIP alone";
    EXPECT_EQ(tree.freeBlocksLabel, "[Free Blocks]  359847 Blocks");
}

TEST_F(DiscInfo, DriveTextOfAVirtualRecorder) {
    const std::string text = BuildDriveInfoText(kAtapi, 2, "[0,1,0]  VANDREL  CD-RW");
    EXPECT_EQ(text.rfind("[0,1,0]  VANDREL  CD-RW\nMax Read : 40x\nMax Write : 40x\nCurrent Read : ", 0), 0u)
        << text;
    EXPECT_NE(text.find("\nCurrent Write : "), std::string::npos) << text;
    // A drive just started reads and writes at its highest speeds: 7,056 KB/s each.
    EXPECT_EQ(text, "[0,1,0]  VANDREL  CD-RW\nMax Read : 40x\nMax Write : 40x\nCurrent Read : 40x\nCurrent Write : 40x");
    const std::string reader = BuildDriveInfoText(kAtapi, 0, "reader");
    EXPECT_EQ(reader.find("Write"), std::string::npos) << reader;
}

TEST_F(DiscInfo, DriveTextWithoutADiscHasNoCurrentSpeeds) {
    {
        // The inner block limits the lock to the exchange of the medium, so the bus mutex is free
        // again before the drive text is built.
        std::lock_guard<std::mutex> lock(bus().mutex());
        std::string error;
        // A default MediumConfig stands for no disc, so this insert empties the drive.
        ASSERT_TRUE(bus().drive(0, 1, 0)->insert(vbus::MediumConfig{}, &error)) << error;
    }
    const std::string text = BuildDriveInfoText(kAtapi, 1, "d");
    EXPECT_EQ(text.find("Current"), std::string::npos) << text;
}

// A language file's format is used only with the conversions of the English one.
TEST(DiscInfoFormat, TranslatedFormatNeedsTheEnglishConversions) {
    // The arguments are three ints and a long. A %s would take an int for a pointer, %n would
    // write through one, and a fifth conversion would read an argument that was never passed, so
    // these rows must fall back to English. The last row passes because %% consumes no argument.
    struct Case {
        const char* translation;
        const char* expected;
    } cases[] = {
        {"Sitzung %02d : Spur %02d - %02d  Ende : %06ld", "Sitzung 01 : Spur 02 - 03  Ende : 000004"},
        {"%s %s %s %s", "Session 01 : Track 02 - 03  Lead Out : 000004"},
        {"%02d %02d %n", "Session 01 : Track 02 - 03  Lead Out : 000004"},
        {"%02d %02d %02d %06ld %06ld", "Session 01 : Track 02 - 03  Lead Out : 000004"},
        {"100%% %02d %02d %02d %06ld", "100% 01 02 03 000004"},
    };
    for (const Case& c : cases) {
        // Both lists are static because the catalogue works on the rows through a raw pointer and
        // the last one stays installed after the test. Holding them by unique_ptr keeps the rows
        // and catalogues in place when the outer vectors grow.
        static std::vector<std::unique_ptr<std::vector<MessageRow>>> keep;
        static std::vector<std::unique_ptr<MessageCatalogue>> catalogues;
        keep.push_back(std::make_unique<std::vector<MessageRow>>(
            std::vector<MessageRow>{{106, "Session %02d : Track %02d - %02d  Lead Out : %06ld"}, {-1, "?????"}}));
        catalogues.push_back(std::make_unique<MessageCatalogue>(keep.back()->data(), 2));
        InitMessageCatalogue(*catalogues.back());
        (*keep.back())[0].text = c.translation;
        (*keep.back())[0].loaded = 1;
        // Uses up the catalogue's once flag with an empty function, so a later call_once on it
        // runs nothing and the translation set by hand stays in the row.
        std::call_once(catalogues.back()->preparation(), [] {});
        EXPECT_EQ(FormatMessageText(106, "Session %02d : Track %02d - %02d  Lead Out : %06ld", 1, 2, 3, 4L),
                  c.expected)
            << c.translation;
    }
}

}  // namespace
