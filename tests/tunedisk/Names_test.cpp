/*
 * Pins down the rules for item names and volume labels in the two naming modes, Joliet and ISO
 * 9660. A name goes through ValidateItemName, which answers yes or no, may rewrite the name in
 * place and hands back the text of the box to show; the tests compare all three. The expected
 * texts come from the message catalogue through small helpers, so the messages must be set up
 * before a table that uses them is built. Character rules, label cutting, trimming, clashes and
 * UTF-16 counting are then checked on their own.
 */
#include "Tunedisk_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Stringtable.h"
#include "TunediskTestSupport.h"

namespace {

// The count n is in units, not bytes: Long(64, euro) is 64 characters but 192 bytes, which is how
// the table tells a limit in UTF-16 units from one in bytes.
std::string Long(size_t n, const std::string& unit = "a") {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += unit;
    return s;
}

// The boxes' texts.
std::string TooLong(const char* limit) { return GetMessageText(237) + limit; }
// Compared as a whole string, so the blank line and the double blank after the question mark are
// part of the expected text.
std::string BadJoliet() { return GetMessageText(238) + "\n\n\\ : * ?  < > |"; }
std::string BadIso() { return GetMessageText(238) + "\n\n\\ : * ?  < > | = [ ] ; ."; }
std::string LongExtension() { return GetMessageText(239) + " 3."; }

// The name is passed by reference, so result matters for refused names too: in ISO mode the
// ten-byte name is refused and still comes back upper-cased.
struct NameCase {
    const char* what;
    NameMode mode;
    std::string name;
    bool accepted;
    std::string result;   // the name afterwards
    std::string message;  // the box, "" for none
};

// Joliet limits count UTF-16 units: 33 clefs are only 33 characters but 66 units, so they fail the
// limit of 64. ISO limits count bytes of the upper-cased name: four two-byte letters fill the base
// of 8, and one more letter is too long.
TEST(Names, ValidateItemNameFollowsTheRulesOfEachNaming) {
    UseTunediskMessages();
    const std::string euro = "\xE2\x82\xAC";             // one character, 3 bytes, 1 UTF-16 unit
    const std::string clef = "\xF0\x9D\x84\x9E";         // one character, 4 bytes, 2 UTF-16 units
    const std::string nihon = "\xE6\x97\xA5\xE6\x9C\xAC";  // two characters
    const NameCase cases[] = {
        {"empty is refused silently", NameModeJoliet, "", false, "", ""},
        {"empty is refused silently (ISO)", NameModeIso9660, "", false, "", ""},
        {"64 characters", NameModeJoliet, Long(64), true, Long(64), ""},
        {"65 characters", NameModeJoliet, Long(65), false, Long(65), TooLong(" 64.")},
        {"64 three-byte characters are 64 units", NameModeJoliet, Long(64, euro), true, Long(64, euro), ""},
        {"65 three-byte characters", NameModeJoliet, Long(65, euro), false, Long(65, euro), TooLong(" 64.")},
        {"32 surrogate pairs are 64 units", NameModeJoliet, Long(32, clef), true, Long(32, clef), ""},
        {"33 surrogate pairs are 66 units", NameModeJoliet, Long(33, clef), false, Long(33, clef), TooLong(" 64.")},
        {"a colon", NameModeJoliet, "a:b", false, "a:b", BadJoliet()},
        {"a control character", NameModeJoliet, "a\tb", false, "a\tb", BadJoliet()},
        {"a byte that is no character", NameModeJoliet, "a\xFF", false, "a\xFF", BadJoliet()},
        {"a character whose bytes hold 0x5C-like values", NameModeJoliet, nihon + ".mp3", true, nihon + ".mp3", ""},
        {"dots, blanks and brackets are Joliet characters", NameModeJoliet, "a.b [1]; c's, d=e", true,
         "a.b [1]; c's, d=e", ""},
        {"upper-cased", NameModeIso9660, "readme.txt", true, "README.TXT", ""},
        {"base of nine", NameModeIso9660, "LONGNAME1.MP3", false, "LONGNAME1.MP3", TooLong(" 8.")},
        {"extension of four", NameModeIso9660, "A.MPEG", false, "A.MPEG", LongExtension()},
        {"blanks pass", NameModeIso9660, "MY FILE.MP3", true, "MY FILE.MP3", ""},
        {"hyphens pass", NameModeIso9660, "a-b.mp3", true, "A-B.MP3", ""},
        {"a dot in the base", NameModeIso9660, "A.B.C", false, "A.B.C", BadIso()},
        {"an equals sign", NameModeIso9660, "A=B", false, "A=B", BadIso()},
        {"a bracket in the extension", NameModeIso9660, "A.[B", false, "A.[B", BadIso()},
        {"no extension", NameModeIso9660, "folder", true, "FOLDER", ""},
        {"eight bytes of the upper-cased name", NameModeIso9660, "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4", true,
         "\xC3\x84\xC3\x84\xC3\x84\xC3\x84", ""},
        {"ten bytes of the upper-cased name", NameModeIso9660, "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4x", false,
         "\xC3\x84\xC3\x84\xC3\x84\xC3\x84X", TooLong(" 8.")},
    };
    // The message starts as "stale" so that a row without a box proves that the call empties it,
    // and does not merely leave it alone.
    for (const NameCase& c : cases) {
        std::string name = c.name;
        std::string message = "stale";
        EXPECT_EQ(ValidateItemName(name, c.mode, message), c.accepted) << c.what;
        EXPECT_EQ(name, c.result) << c.what;
        EXPECT_EQ(message, c.message) << c.what;
    }
}

// Runs through all of ASCII, NUL included, since the std::string keeps it as a real middle
// character. The modes differ, for instance, on the semicolon: allowed in Joliet, refused in ISO.
// The dot is refused in ISO mode as well, although ValidateItemName accepts README.TXT, so this
// check is not meant for a whole name with its extension.
TEST(Names, CheckNameCharactersRejectsEachForbiddenCharacter) {
    for (int c = 0; c < 0x80; ++c) {
        const std::string name = std::string("a") + char(c) + "b";
        const bool control = c < 0x20 || c == 0x7F;
        const bool joliet = !control && std::string("\"*/:<>?\\|").find(char(c)) == std::string::npos;
        const bool iso = !control && std::string("\"'*,./:;<=>?[\\]|").find(char(c)) == std::string::npos;
        EXPECT_EQ(CheckNameCharacters(name, NameModeJoliet), joliet) << c;
        EXPECT_EQ(CheckNameCharacters(name, NameModeIso9660), iso) << c;
    }
    // A character is taken whole: its continuation bytes are never read as ASCII.
    EXPECT_TRUE(CheckNameCharacters("\xE5\xBC\x8F", NameModeIso9660));
    // E5 announces a three-byte character and only one continuation byte follows.
    EXPECT_FALSE(CheckNameCharacters("\xE5\xBC", NameModeJoliet));  // cut short
    // Decoded carelessly, C0 AF would give 2F, the slash, and slip past a check made on bytes.
    EXPECT_FALSE(CheckNameCharacters("\xC0\xAF", NameModeJoliet));  // an over-long slash
}

// A label keeps at most 16 UTF-16 units in Joliet mode and 32 bytes in ISO mode. A character that
// would cross the limit is dropped whole: 15 units plus a surrogate pair make 17, so 15 remain,
// and 31 bytes plus a two-byte letter make 33, so 31 remain.
TEST(Names, VolumeLabelsAreCutOnCharacterBoundaries) {
    struct Case {
        const char* what;
        NameMode mode;
        std::string text;
        std::string label;
    } const cases[] = {
        {"40 characters keep 16 (Joliet)", NameModeJoliet, Long(40, "b"), Long(16, "b")},
        {"40 characters keep 32, upper-cased", NameModeIso9660, Long(40, "b"), Long(32, "B")},
        {"no character rule", NameModeJoliet, "My:Disc*", "My:Disc*"},
        {"16 units of three-byte characters", NameModeJoliet, Long(20, "\xE2\x82\xAC"), Long(16, "\xE2\x82\xAC")},
        {"a surrogate pair is never split", NameModeJoliet, Long(15, "x") + "\xF0\x9D\x84\x9E", Long(15, "x")},
        {"32 bytes never split a character", NameModeIso9660, Long(31, "x") + "\xC3\xA4", Long(31, "X")},
    };
    for (const Case& c : cases) EXPECT_EQ(VolumeLabelOf(c.text, c.mode), c.label) << c.what;
}

// Trimming takes control characters as well as blanks off both ends and leaves inner blanks alone.
// Clashes ignore case beyond ASCII too, as the umlaut shows.
TEST(Names, EditedTextsAreTrimmedAndClashesFollowCompareNames) {
    EXPECT_EQ(TrimEditedName("  \tnew name\r\n "), "new name");
    EXPECT_EQ(TrimEditedName(" \x01 "), "");
    EXPECT_EQ(TrimEditedName("a  b"), "a  b");
    const std::vector<std::string> others = {"Song.mp3", "Album", "\xC3\xA4rger"};
    EXPECT_TRUE(NameClashes(others, "SONG.MP3"));
    EXPECT_TRUE(NameClashes(others, "album"));
    EXPECT_TRUE(NameClashes(others, "\xC3\x84RGER"));
    EXPECT_FALSE(NameClashes(others, "Song.mp"));
    EXPECT_FALSE(NameClashes({}, "x"));
    // One unit for the letter, one for the euro sign and two for the clef, which needs a surrogate
    // pair.
    EXPECT_EQ(Utf16Units("a\xE2\x82\xAC\xF0\x9D\x84\x9E"), 4u);
    // Bytes that are not UTF-8 (F4 9F: above U+10FFFF) count one unit each.
    EXPECT_EQ(Utf16Units("\xF4\x9F\x98\x80"), 4u);
}

}  // namespace
