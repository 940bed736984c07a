#include "Lib_global.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "AppSeams.h"

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

struct NameCase {
    const char* a;
    const char* b;
    int expectedSign;
};

// Test names stay ASCII: bytes above 0x7E are printed as hex.
std::string printable(const char* s) {
    std::string out;
    for (; *s; ++s) {
        unsigned char ch = static_cast<unsigned char>(*s);
        if (ch >= 0x20 && ch < 0x7F) {
            out += char(ch);
        } else {
            static const char hex[] = "0123456789ABCDEF";
            out += "%";
            out += hex[ch >> 4];
            out += hex[ch & 15];
        }
    }
    return out.empty() ? "(empty)" : out;
}

// Test names take letters, digits and '_' only: the printable text with its
// "%" of a hex byte as "x" and every other sign as "_".
std::string nameOf(const char* s) {
    std::string out = *s ? printable(s) : "empty";
    for (char& ch : out) {
        if (ch == '%') ch = 'x';
        else if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return out;
}

void PrintTo(const NameCase& c, std::ostream* os) { *os << printable(c.a) << " vs " << printable(c.b); }

class CompareNamesTable : public ::testing::TestWithParam<NameCase> {};

TEST_P(CompareNamesTable, OrdersAndIsAntisymmetric) {
    const NameCase& c = GetParam();
    EXPECT_EQ(sign(CompareNames(c.a, c.b)), c.expectedSign) << c.a << " vs " << c.b;
    EXPECT_EQ(sign(CompareNames(c.b, c.a)), -c.expectedSign) << c.b << " vs " << c.a;
}

INSTANTIATE_TEST_SUITE_P(Names, CompareNamesTable, ::testing::Values(
    NameCase{"abc", "ABC", 0},
    NameCase{"A~B", "A0", -1},
    NameCase{"AB", "A", 1},
    NameCase{"A~1", "A1", -1},
    NameCase{"A~1", "AB", -1},
    NameCase{"A", "A~", -1},          // "~" sorts after the end of a name
    NameCase{"A~", "A ", -1},         // ... and before a blank
    NameCase{"A", "A\xC3\xA9", 1},    // a continuation byte of 0x80 or above sorts before the end
    NameCase{"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", 0},  // été / ÉTÉ
    NameCase{"\xCF\x80", "\xCE\xA0", 0},                    // π / Π
    NameCase{"\xD1\x8F", "\xD0\xAF", 0},                    // я / Я
    NameCase{"stra\xC3\x9F" "e", "STRASSE", -1},            // ß has no single upper-case letter
    NameCase{"A\xFF", "a\xFF", 0},    // a stray byte is compared as it is
    NameCase{"", "", 0},
    NameCase{"a", "", 1},
    NameCase{"track10", "TRACK2", -1},
    NameCase{"a_b", "A-B", 1},
    // Upper cases of another length: ı (2 bytes) is I, ſ is S, ȿ (2) is Ȿ (3).
    NameCase{"\xC4\xB1x", "IX", 0},
    NameCase{"\xC5\xBF" "a", "SA", 0},
    NameCase{"\xC8\xBF", "\xE2\xB1\xBE", 0},
    NameCase{"\xC8\xBF" "a", "\xE2\xB1\xBE", 1},
    NameCase{"\xE2\x82", "\xE2", -1}),  // a cut character: its bytes as they are
    [](const ::testing::TestParamInfo<NameCase>& info) {
        return nameOf(info.param.a) + "_vs_" + nameOf(info.param.b);
    });

// The order is that of the upper-cased texts compared byte by byte, as it
// always was, for names of every kind of character.
TEST(CompareNames, IsTheOrderOfTheUpperCasedTexts) {
    const char* const pieces[] = {"a", "B", "~", " ", "1", "\xC3\xA9", "\xC3\x89", "\xC4\xB1", "I", "\xC5\xBF",
                                  "s", "\xC8\xBF", "\xE2\xB1\xBE", "\xFF", "\xE2\x82", "\xF0\x90\x90\xA8", "z"};
    const auto weight = [](char c) { return c == '~' ? 1 : int(static_cast<signed char>(c)); };
    std::srand(7);
    for (int round = 0; round < 20000; ++round) {
        std::string a, b;
        for (int k = std::rand() % 5; k > 0; --k) a += pieces[std::rand() % std::size(pieces)];
        b = std::rand() % 3 == 0 ? a : std::string();
        for (int k = std::rand() % 5; k > 0; --k) b += pieces[std::rand() % std::size(pieces)];
        const std::string ua = UpperCaseName(a) + '\0', ub = UpperCaseName(b) + '\0';
        size_t i = 0;
        while (ua[i] == ub[i] && ua[i] != '\0') ++i;
        EXPECT_EQ(CompareNames(a, b), weight(ua[i]) - weight(ub[i])) << printable(a.c_str()) << " vs " << printable(b.c_str());
    }
}

TEST(CompareNames, GivesFirstMinusSecondAtTheFirstDifference) {
    EXPECT_EQ(CompareNames("AB", "A"), 'B');
    EXPECT_EQ(CompareNames("A~", "A0"), 1 - '0');
    EXPECT_EQ(CompareNames("A\xC3\xA9", "A"), -0x3D);  // 0xC3 as a signed byte
}

TEST(CompareNames, TildeSortsBeforeEveryOtherPrintableCharacter) {
    for (char ch = 0x20; ch < 0x7F; ++ch) {
        if (ch == '~') continue;
        std::string other = std::string("X") + ch;
        EXPECT_LT(CompareNames("X~", other), 0) << other;
    }
}

TEST(CompareNames, SortingIsConsistentWithTheComparison) {
    std::vector<std::string> names = {"b", "A~1", "a1", "AB", "A", "\xC3\xA4", "a~", "z", "A0", "ab~"};
    std::sort(names.begin(), names.end(),
              [](const std::string& x, const std::string& y) { return CompareNames(x, y) < 0; });
    std::vector<std::string> expected = {"\xC3\xA4", "A", "a~", "A~1", "A0", "a1", "AB", "ab~", "b", "z"};
    EXPECT_EQ(names, expected);
}

TEST(UpperCaseName, MapsEachCharacterAndKeepsBrokenBytes) {
    EXPECT_EQ(UpperCaseName("abc-xyz"), "ABC-XYZ");
    EXPECT_EQ(UpperCaseName("\xC3\xBF"), "\xC5\xB8");                // ÿ -> Ÿ changes the lead byte
    EXPECT_EQ(UpperCaseName("\xC4\xB1"), "I");                       // dotless i -> I, shorter
    EXPECT_EQ(UpperCaseName("\xC9\x90"), "\xE2\xB1\xAF");            // ɐ -> Ɐ, longer
    EXPECT_EQ(UpperCaseName("\xF0\x90\x90\xA8"), "\xF0\x90\x90\x80");  // Deseret, four bytes
    EXPECT_EQ(UpperCaseName("a\xC3"), "A\xC3");                      // a cut sequence stays
    EXPECT_EQ(UpperCaseName("\xC0\xA1"), "\xC0\xA1");                // an overlong form stays
}

struct GroupCase {
    const char* in;
    const char* out;
};

void PrintTo(const GroupCase& c, std::ostream* os) { *os << printable(c.in); }

class GroupThousandsTable : public ::testing::TestWithParam<GroupCase> {};

TEST_P(GroupThousandsTable, Rewrites) {
    std::string text = GetParam().in;
    GroupThousands(text);
    EXPECT_EQ(text, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Numbers, GroupThousandsTable, ::testing::Values(
    GroupCase{"1234567", "1,234,567"},
    GroupCase{"1000", "1,000"},
    GroupCase{"999", "999"},
    GroupCase{"1000000", "1,000,000"},
    GroupCase{"1001", "1,001"},
    GroupCase{"100010", "100,010"},
    GroupCase{"1000000000000", "1,000,000,000,000"},
    GroupCase{"9223372036854775807", "9,223,372,036,854,775,807"},
    GroupCase{"0", "0"},
    GroupCase{"-5000", "-5000"},
    // Not a number: left as it is instead of failing.
    GroupCase{"", ""},
    GroupCase{"12a", "12a"},
    GroupCase{"abc", "abc"},
    GroupCase{"1,234", "1,234"},
    GroupCase{"99999999999999999999", "99999999999999999999"}),
    [](const ::testing::TestParamInfo<GroupCase>& info) { return nameOf(info.param.in); });

TEST(MessageBoxToFront, ShowsTheBoxInFrontAndReturnsTheAnswer) {
    ScopedMessageBoxRecorder boxes;
    boxes->script({IDNO});
    EXPECT_EQ(MessageBoxToFront("Really?", "Question", MB_YESNO | MB_ICONQUESTION), IDNO);
    auto shown = boxes->shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Really?");
    EXPECT_EQ(shown[0].title, "Question");
    EXPECT_EQ(shown[0].flags, unsigned(MB_YESNO | MB_ICONQUESTION));
    EXPECT_TRUE(shown[0].toFront);
}

class FileFacts : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vandrel-global-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    std::string path(const char* name) const { return dir_ + "/" + name; }

    std::string dir_;
};

TEST_F(FileFacts, WriteModeCreatesPrivateEmptyFileOpenForReadAndWrite) {
    std::string p = path("out.iso");
    int h = OpenFileHandle(p, fmOpenWrite);
    ASSERT_GT(h, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(h, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(IsEndOfFile(h), 1);  // empty file right after opening
    ASSERT_EQ(::write(h, "0123456789", 10), 10);
    ASSERT_EQ(::lseek(h, 2, SEEK_SET), 2);
    char buf[3] = {};
    ASSERT_EQ(::read(h, buf, 2), 2);  // readable too
    EXPECT_STREQ(buf, "23");
    EXPECT_NE(::fcntl(h, F_GETFD) & FD_CLOEXEC, 0);
    ::close(h);

    // Opening for writing again empties the file.
    h = OpenFileHandle(p, fmOpenWrite | fmShareDenyNone);
    ASSERT_GT(h, 0);
    EXPECT_EQ(FileSizeOf(h), 0);
    ::close(h);
}

TEST_F(FileFacts, ReadModeFailsOnMissingFileAndWriteModeInMissingFolder) {
    EXPECT_LT(OpenFileHandle(path("missing"), fmOpenRead), 0);
    EXPECT_LT(OpenFileHandle(path("no/such/out.iso"), fmOpenWrite), 0);
}

TEST_F(FileFacts, SizeAndPositionAre64BitAndSizeKeepsThePosition) {
    std::string p = path("big");
    int h = OpenFileHandle(p, fmOpenWrite);
    ASSERT_GT(h, 0);
    const int64_t big = (int64_t(5) << 30) + 3;  // past 4 GiB, sparse
    ASSERT_EQ(::ftruncate(h, big), 0);
    ASSERT_EQ(::lseek(h, (int64_t(4) << 30) + 7, SEEK_SET), (int64_t(4) << 30) + 7);
    EXPECT_EQ(FileSizeOf(h), big);
    EXPECT_EQ(FilePositionOf(h), (int64_t(4) << 30) + 7);
    EXPECT_EQ(IsEndOfFile(h), 0);
    ASSERT_EQ(::lseek(h, big, SEEK_SET), big);
    EXPECT_EQ(IsEndOfFile(h), 1);
    ASSERT_EQ(::lseek(h, big + 10, SEEK_SET), big + 10);
    EXPECT_EQ(IsEndOfFile(h), 1);  // past the end counts as the end
    ::close(h);
}

TEST_F(FileFacts, HandleIsNeverZeroEvenWithStandardInputClosed) {
    int savedStdin = ::dup(0);
    ASSERT_GE(savedStdin, 0);
    ::close(0);
    int h = OpenFileHandle(path("zero"), fmOpenWrite);
    int r = OpenFileHandle(path("zero"), fmOpenRead);
    ::dup2(savedStdin, 0);
    ::close(savedStdin);
    EXPECT_GT(h, 0);
    EXPECT_GT(r, 0);
    if (h > 0) ::close(h);
    if (r > 0) ::close(r);
}

}  // namespace
