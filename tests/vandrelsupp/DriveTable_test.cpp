// The drive list's reading and matching, apart from the library around it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "DriveTable.h"

using vsupp::DriveTable;

namespace {

// One refused list. messagePart must occur in the error, so a case cannot pass by being refused
// for some other reason.
struct BadList {
    const char* name;
    std::string json;
    const char* messagePart;
};

TEST(DriveTable, RefusesListsThatAreNotWhollyValid) {
    // One character over each limit, the shortest texts that must be refused.
    const std::string longText(vsupp::kMaxClassText + 1, 'x');
    const std::string longPattern(vsupp::kMaxPattern + 1, '*');
    // Classes and drives are counted from 0 in the messages, so a bad second row is "drive 1". The
    // type 4294967296 is 2^32, which would become 0 if cut to 32 bits before the range check and
    // so pass as a valid class.
    const BadList cases[] = {
        {"not json", "{\"classes\": [", "not a JSON object"},
        {"array at top", "[]", "not a JSON object"},
        {"no drives", R"({"classes": []})", "\"drives\""},
        {"drives not array", R"({"classes": [], "drives": {}})", "\"drives\""},
        {"class not object", R"({"classes": [1], "drives": []})", "class 0"},
        {"class text too long", R"({"classes": [{"type": 1, "text": ")" + longText + R"("}], "drives": []})",
         "at most 63"},
        {"class named twice", R"({"classes": [{"type": 1, "text": "a"}, {"type": 1, "text": "b"}], "drives": []})",
         "named twice"},
        {"type is text", R"({"classes": [], "drives": [{"vendor": "*", "product": "*", "revision": "*", "type": "1"}]})",
         "whole number"},
        {"type out of range",
         R"({"classes": [], "drives": [{"vendor": "*", "product": "*", "revision": "*", "type": 4294967296}]})",
         "out of range"},
        {"missing revision", R"({"classes": [], "drives": [{"vendor": "*", "product": "*", "type": 0}]})",
         "\"revision\""},
        {"empty vendor", R"({"classes": [], "drives": [{"vendor": "", "product": "*", "revision": "*", "type": 0}]})",
         "\"vendor\""},
        {"pattern too long",
         R"({"classes": [], "drives": [{"vendor": "*", "product": ")" + longPattern + R"(", "revision": "*", "type": 0}]})",
         "\"product\""},
        // A bad row after good ones refuses the whole list.
        {"bad last row",
         R"({"classes": [], "drives": [{"vendor": "A", "product": "B", "revision": "*", "type": 1}, 7]})", "drive 1"},
    };
    for (const BadList& c : cases) {
        // Fresh for each case, so a message left by the previous one cannot satisfy the search
        // below.
        std::string error;
        EXPECT_FALSE(DriveTable::parse(c.json, &error)) << c.name;
        EXPECT_NE(error.find(c.messagePart), std::string::npos) << c.name << ": " << error;
    }
}

TEST(DriveTable, RefusesOversizedFile) {
    // Blanks alone are not a JSON object either; only the word "larger" in the message shows that
    // the size was the reason.
    std::string huge(vsupp::kMaxTableFile + 1, ' ');
    std::string error;
    EXPECT_FALSE(DriveTable::parse(huge, &error));
    EXPECT_NE(error.find("larger"), std::string::npos);
}

TEST(DriveTable, FirstMatchingRowGivesTheClass) {
    // Rows are tried from the top and the first whose three patterns all match wins. "WRITER 123"
    // fails row one because "?" stands for exactly one character, so "WRITER*" gives 3. Revision
    // "1.0" still matches "1.0*", since "*" may stand for nothing. Class 3 is used by a row
    // without being named under "classes", which the parser accepts.
    auto table = DriveTable::parse(R"(
        // comments are allowed
        {"classes": [{"type": 5, "text": "Five"}, {"type": 0, "text": ""}],
         "drives": [
           {"vendor": "ACME", "product": "WRITER 1?", "revision": "1.0*", "type": 5},
           {"vendor": "ACME", "product": "WRITER*", "revision": "*", "type": 3},
           {"vendor": "*", "product": "*", "revision": "*", "type": 0}]})",
                                   nullptr);
    ASSERT_TRUE(table);
    struct Case {
        const char* vendor;
        const char* product;
        const char* revision;
        int32_t type;
    } cases[] = {
        {"ACME", "WRITER 12", "1.02", 5},
        {"acme", "writer 12", "1.0", 5},   // any case
        {"ACME", "WRITER 12", "2.00", 3},  // revision pattern decides
        {"ACME", "WRITER 123", "1.02", 3},
        {"OTHER", "DRIVE", "0001", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(table->classOf(c.vendor, c.product, c.revision), c.type) << c.vendor << "/" << c.product;
    ASSERT_TRUE(table->textOf(5));
    EXPECT_EQ(*table->textOf(5), "Five");
    // A null pointer means the class has no entry, which differs from an entry whose text is
    // empty, as class 0 has here.
    EXPECT_EQ(table->textOf(3), nullptr);
    EXPECT_EQ(table->rows().size(), 3u);
}

TEST(DriveTable, UnmatchedDriveIsUnknown) {
    auto table = DriveTable::parse(R"({"classes": [], "drives": [{"vendor": "A", "product": "B", "revision": "C", "type": 2}]})",
                                   nullptr);
    ASSERT_TRUE(table);
    // Two matching fields are not enough: the revision differs and there is no catch-all row, so
    // the result is -1. A default-constructed table gives the same answer.
    EXPECT_EQ(table->classOf("A", "B", "D"), -1);
    EXPECT_EQ(DriveTable().classOf("A", "B", "C"), -1);
}

TEST(DriveTable, TrimsInquiryTextsWithinTheirWidth) {
    // An INQUIRY field is padded with blanks and need not be terminated.
    const char vendor[8] = {'V', 'A', 'N', 'D', 'R', 'E', 'L', ' '};
    EXPECT_EQ(vsupp::TrimInquiryText(vendor, sizeof vendor), "VANDREL");
    // The width counts from the first character, leading blanks included: 2 blanks, 13 characters
    // of name and 1 blank make 16, and the last two blanks are never reached. In the same way,
    // width 4 cuts "1.00EXTRA" to "1.00".
    EXPECT_EQ(vsupp::TrimInquiryText("  CD-RW VR-4816   ", 16), "CD-RW VR-4816");
    EXPECT_EQ(vsupp::TrimInquiryText("1.00EXTRA", 4), "1.00");
    EXPECT_EQ(vsupp::TrimInquiryText("    ", 4), "");
    EXPECT_EQ(vsupp::TrimInquiryText(nullptr, 4), "");
}

TEST(DriveTable, ShippedListIsValidAndEndsWithTheOrdinaryRow) {
    std::string error;
    auto table = DriveTable::load(VANDREL_SOURCE_DIR "/platform/vandrelsupp/VandrelSupp.json", &error);
    ASSERT_TRUE(table) << error;
    // Stops the test here, because back() on an empty list is undefined.
    ASSERT_FALSE(table->rows().empty());
    const vsupp::DriveRow& last = table->rows().back();
    // The first match wins, so a row of three "*" hides whatever follows it and has to come last.
    // It also gives unlisted drives class 0 instead of -1.
    EXPECT_EQ(last.vendor, "*");
    EXPECT_EQ(last.product, "*");
    EXPECT_EQ(last.revision, "*");
    EXPECT_EQ(last.type, 0);
    // A recorder nobody listed (a real drive on Linux) is usable.
    EXPECT_EQ(table->classOf("ACME", "DVD-RW AW-716", "1.11"), 0);
    for (const vsupp::DriveClass& c : table->classes()) EXPECT_LE(c.text.size(), vsupp::kMaxClassText);
}

}  // namespace
