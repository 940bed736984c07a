/*
 * Passes lists of sibling names to MakeShortNames and compares the results position by position,
 * since each short name must stay at the index of its long name. The table holds one naming rule
 * per row, and a run of 120 names with a common stem tests the numbering. IsShortName is checked
 * by itself and also against the generated names.
 */
#include "Tunedisk_shortname.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

struct ShortNameCase {
    const char* what;
    std::vector<std::string> names;
    std::vector<std::string> expected;
};

// For example "Long Song 2.mp3" becomes LONG_SONG_2, is cut to six characters and gets ~2, which
// fills the eight characters of the base.
const ShortNameCase kCases[] = {
    {"valid 8.3 names are kept in upper case", {"readme.txt", "A", "SONG_01.MP3"}, {"README.TXT", "A", "SONG_01.MP3"}},
    {"siblings numbered in name order whatever the given order",
     {"Long Song 2.mp3", "Long Song 1.mp3", "Long Song 3.mp3"},
     {"LONG_S~2.MP3", "LONG_S~1.MP3", "LONG_S~3.MP3"}},
    {"file and folder with one stem", {"Long Name", "Long Name.mp3"}, {"LONG_N~1", "LONG_N~1.MP3"}},
    {"file and folder with one name collide", {"music.mp3", "MUSIC.MP3"}, {"MUSIC~1.MP3", "MUSIC.MP3"}},
    {"an existing 8.3 name is never taken by a generated one",
     {"My Song.mp3", "MY_SON~1.MP3"},
     {"MY_SON~2.MP3", "MY_SON~1.MP3"}},
    {"characters outside A-Z, 0-9 and _ become _", {"a-b.mp3", "x y", "a.b.c"}, {"A_B~1.MP3", "X_Y~1", "A_B~1.C"}},
    {"one _ per non-ASCII character", {"\xC3\xBC" "ber.mp3", "\xE6\x97\xA5\xE6\x9C\xAC.mp3"}, {"_BER~1.MP3", "__~1.MP3"}},
    {"one _ per byte that is not UTF-8", {"a\xFF\xFE.mp3"}, {"A__~1.MP3"}},
    {"long extension cut to three", {"clip.mpeg", "page.html"}, {"CLIP~1.MPE", "PAGE~1.HTM"}},
    {"trailing dot is not an 8.3 name", {"abc."}, {"ABC~1"}},
    {"leading dot is part of the base", {".hidden"}, {"_HIDDE~1"}},
};

TEST(ShortNames, Table) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MakeShortNames(c.names), c.expected);
    }
}

TEST(ShortNames, NumberWidensAtTenAndStaysUnique) {
    std::vector<std::string> names;
    // Starting at 1001 gives all the numbers four digits, so name order equals index order and
    // shorts[8] must carry ~9.
    for (int i = 1; i <= 120; ++i) names.push_back("Track number " + std::to_string(1000 + i) + ".mp3");
    std::vector<std::string> shorts = MakeShortNames(names);
    EXPECT_EQ(shorts[0], "TRACK_~1.MP3");
    EXPECT_EQ(shorts[8], "TRACK_~9.MP3");
    // The stem gives up a character for each further digit: TRACK_~9, TRACK~10, TRAC~100.
    EXPECT_EQ(shorts[9], "TRACK~10.MP3");
    EXPECT_EQ(shorts[98], "TRACK~99.MP3");
    EXPECT_EQ(shorts[99], "TRAC~100.MP3");
    std::set<std::string> unique(shorts.begin(), shorts.end());
    EXPECT_EQ(unique.size(), names.size());
    for (const auto& s : shorts) EXPECT_TRUE(IsShortName(s)) << s;
}

// Lower case passes, and so does ~, without which generated names would fail the check.
TEST(ShortNames, ValidityRule) {
    const std::pair<const char*, bool> cases[] = {
        {"A", true},         {"ABCDEFGH.ABC", true}, {"abc_1.mp3", true}, {"ABCDEFGHI", false},
        {"A.ABCD", false},   {"A.B.C", false},       {"A B", false},      {"A~1", true},
        {".MP3", false},     {"", false},            {"A.", false},       {"\xC3\x84.MP3", false},
    };
    for (auto [name, valid] : cases) EXPECT_EQ(IsShortName(name), valid) << name;
}

}  // namespace
