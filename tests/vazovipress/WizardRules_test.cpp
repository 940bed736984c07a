// The copy wizard's rules and the copy run's layout steps without a window:
// the page changes, the "Use DAO" rule by recorder class, the copies key
// filter, the track-at-once track ends and the refusal of a layout no copy
// can describe.
#include <gtest/gtest.h>

#include "Vazovipress_wizard.h"

#include "AppSeams.h"
#include "Lib_cdcopy.h"
#include "Lib_disclayout.h"
#include "Vazovipress_msg.h"

namespace {

TEST(CopyWizardRules, PageChanges) {
    struct Case {
        int from;
        bool forward, image;
        int to;
    } cases[] = {
        {0, true, false, 1}, {1, true, false, 2}, {2, true, false, 3}, {3, true, false, 3},
        {1, true, true, 3},  {3, false, true, 1}, {3, false, false, 2}, {2, false, true, 1},
        {1, false, false, 0}, {0, false, false, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WizardTargetPage(c.from, c.forward, c.image), c.to)
            << c.from << (c.forward ? " next" : " previous") << (c.image ? " image" : "");
}

// A layout of tracks with the given modes, sessions split before the tracks listed.
DiscLayoutRecord Layout(const std::vector<int>& modes, const std::vector<int>& sessionStarts = {1}) {
    DiscLayoutRecord r;
    InitLayoutRecord(r);
    r.trackCount = int32_t(modes.size());
    r.sessionCount = int32_t(sessionStarts.size());
    for (size_t t = 0; t < modes.size(); ++t) {
        r.trackMode[t] = modes[t];
        r.trackStart[t] = int32_t(t * 1000);
        r.trackLastReadable[t] = int32_t(t * 1000 + 999);
    }
    r.trackStart[modes.size()] = int32_t(modes.size() * 1000);
    for (size_t s = 0; s < sessionStarts.size(); ++s) {
        r.sessionFirstTrack[s] = sessionStarts[s];
        r.sessionLastTrack[s] = s + 1 < sessionStarts.size() ? sessionStarts[s + 1] - 1 : int32_t(modes.size());
        r.sessionLeadOut[s] = r.trackStart[r.sessionLastTrack[s]] + 150;
    }
    return r;
}

TEST(CopyWizardRules, DaoByRecorderClass) {
    const DiscLayoutRecord dataThenAudio = Layout({1, 0, 0});
    const DiscLayoutRecord audioThenData = Layout({0, 0, 1});
    const DiscLayoutRecord twoSessionData = Layout({0, 1}, {1, 2});
    const DiscLayoutRecord audio = Layout({0, 0});
    struct Case {
        int vendorType;
        const DiscLayoutRecord* layout;
        bool allowed;
    } cases[] = {
        {0, &audioThenData, true},  {1, &twoSessionData, true}, {2, &audio, false},         {7, &audio, false},
        {6, &audio, true},          {6, &dataThenAudio, true},  {6, &audioThenData, false}, {6, &twoSessionData, false},
    };
    for (const Case& c : cases) EXPECT_EQ(DaoAllowed(c.vendorType, *c.layout), c.allowed) << "class " << c.vendorType;
}

TEST(CopyWizardRules, CopiesFieldTakesDigitsOnly) {
    EXPECT_EQ(CopiesKeyFilter("12"), "12");
    EXPECT_EQ(CopiesKeyFilter("a"), "");
    EXPECT_EQ(CopiesKeyFilter("\b"), "");
    EXPECT_EQ(CopiesKeyFilter("3x-"), "3");
}

// Track at once the recorder puts 152 sectors between tracks: a track that
// runs up to the next loses them, one already trimmed by its run-out loses 2.
TEST(CopyRunLayout, TrackAtOnceEnds) {
    DiscLayoutRecord r = Layout({0, 0, 1, 0});
    r.trackLastReadable[1] = 2000 - 151;  // the run-out already trimmed
    r.trackLastReadable[2] = 2900;        // ends well before the next track
    AdjustTaoTrackEnds(r);
    EXPECT_EQ(r.trackLastReadable[0], 1000 - 153);
    EXPECT_EQ(r.trackLastReadable[1], 2000 - 153);
    EXPECT_EQ(r.trackLastReadable[2], 2900);
    // The session's last track, trimmed to the sector before its lead-out at
    // 4000 (the field holds LBA + 150), loses the 2 sectors of its run-out.
    EXPECT_EQ(r.trackLastReadable[3], 4000 - 3);
}

// A record of more than 99 tracks, or a session without tracks, ends the copy
// with a box instead of silently.
TEST(CopyRunLayout, UncopyableLayoutEndsWithABox) {
    InitVazovipressMessages();
    ScopedMessageBoxRecorder boxes;
    GetMessageText(1);  // the catalogue's first use, with its own report of missing translations
    boxes->clear();
    EXPECT_EQ(CheckCopyLayout(Layout({0, 1})), 1);
    EXPECT_TRUE(boxes->shown().empty());

    DiscLayoutRecord many = Layout({0, 0});
    many.trackCount = 100;
    DiscLayoutRecord missing = Layout({0, 1}, {1, 2});
    missing.sessionFirstTrack[1] = 3;  // the second session names no track the disc holds
    missing.sessionLastTrack[1] = 3;
    for (const DiscLayoutRecord* r : {&many, &missing}) {
        boxes->clear();
        EXPECT_EQ(CheckCopyLayout(*r), 0);
        ASSERT_EQ(boxes->shown().size(), 1u);
        EXPECT_EQ(boxes->shown()[0].text, GetMessageText(kMsgLayoutNotCopyable));
    }
}

}  // namespace
