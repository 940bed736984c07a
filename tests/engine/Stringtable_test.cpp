/*
 * Follows a translation from the language file to the text a program shows: a line is split into
 * key and text, the key is matched against the English text of the rows, and lookups by id then
 * read the filled rows. Later tests cover the choice of file by locale and folder, and the
 * catalogue installed for the whole process. Faults in a file or table are reported through
 * message boxes, so a recorder stands in for them and the tests compare what it caught. The
 * catalogue works on the caller's row array, which must outlive it.
 */
#include "Stringtable.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "AppSeams.h"

namespace fs = std::filesystem;

namespace {

// A few rows in the manner of a program's table.
std::vector<MessageRow> sampleRows() {
    return {
        {1, "Error"},
        {6, "System error !\n\nASPI driver initial fail !"},
        {103, "Yes"},
        {104, "No"},
        {30015, "CD-R"},
        {30016, "CD-RW"},
        {30017, "CD-ROM"},
        {30022, "Unknown"},
        {-1, "?????"},
    };
}

// Returns the texts in the order the boxes were raised, and checks on the way that each carries
// the common title and flags.
std::vector<std::string> boxTexts(RecordingMessageBoxService& boxes) {
    std::vector<std::string> texts;
    for (const auto& box : boxes.shown()) {
        EXPECT_EQ(box.title, "Error");
        EXPECT_EQ(box.flags, unsigned(MB_OK | MB_ICONSTOP));
        texts.push_back(box.text);
    }
    return texts;
}

// fmemopen works on a writable buffer, hence the copy, which has to live until fclose. The fatal
// check leaves only this helper, so a caller carries on with unread rows.
void readText(const std::string& content, std::vector<MessageRow>& rows) {
    std::string data = content;
    std::FILE* file = fmemopen(data.data(), data.size(), "r");
    ASSERT_NE(file, nullptr);
    ReadLanguageFile(file, rows.data(), int(rows.size()));
    std::fclose(file);
}

// Gives each test a folder of its own, removed afterwards with everything in it.
class TempTree : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vstr-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so the pattern holds the real name only
        // after this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }
    void put(const std::string& relative, const std::string& content) {
        fs::create_directories((root_ / relative).parent_path());
        // The temporary stream closes at the end of the statement, so the file is complete when
        // put returns.
        std::ofstream(root_ / relative) << content;
    }
    std::string at(const std::string& relative) const { return (root_ / relative).string(); }
    fs::path root_;
};

}  // namespace

// The line is cut at the first ":=", and each side yields what lies between its first and last
// quote, so inner quotes survive. A side without such a pair is reported and kept raw, with the
// "=" still on the right side. In the line with "a:=b" the left side has a single quote and stays
// raw, while the right side runs from the quote after b to the last one, giving :="c. A line with
// no separator, or with nothing before it, gives two empty fields and no box.
TEST(LanguageLine, SplitsAsTheFileFormatSays) {
    struct Case {
        const char* line;
        const char* key;
        const char* text;
        std::vector<std::string> boxes;
    };
    const Case cases[] = {
        {"\"Yes\":=\"Ja\"", "Yes", "Ja", {}},
        {"  \"Yes\"   :=   \"Ja\"  \n", "Yes", "Ja", {}},
        {"\"Yes\":=\"Ja\"\r\n", "Yes", "Ja", {}},
        {"\"Yes\":=\"Ja\"\n\r", "Yes", "Ja", {}},
        {"\"One\\nTwo\":=\"Eins\\n\\nZwei\"", "One\nTwo", "Eins\n\nZwei", {}},
        {"\"say \"hi\"\":=\"sag \"hallo\"\"", "say \"hi\"", "sag \"hallo\"", {}},
        // ":=" inside the first quoted text splits the line there.
        {"\"a:=b\":=\"c\"", "\"a", ":=\"c", {"\"a"}},
        // An empty translation is reported; the raw field stays in the split.
        {"\"Yes\":=\"\"", "Yes", "=\"\"", {"=\"\""}},
        {"Yes := Ja", "Yes ", "= Ja", {"Yes ", "= Ja"}},
        {"\"Yes\":=\"Ja", "Yes", "=\"Ja", {"=\"Ja"}},
        {":=\"x\"", "", "", {}},
        {"; a remark without the separator", "", "", {}},
        {"", "", "", {}},
    };
    for (const Case& c : cases) {
        // A fresh recorder for each case keeps one line's boxes out of the next comparison.
        ScopedMessageBoxRecorder boxes;
        LanguageLine split = SplitLanguageLine(c.line);
        EXPECT_EQ(split.key, c.key) << c.line;
        EXPECT_EQ(split.text, c.text) << c.line;
        EXPECT_EQ(boxTexts(*boxes), c.boxes) << c.line;
    }
}

// A matched row gets loaded 1 even when its translation is unusable and the English text takes its
// place. A row that no line names keeps an empty text and loaded 0; its English text comes only
// with the preparation of the catalogue.
TEST(LanguageFile, LinesSetTheRowsTheirKeysName) {
    struct Case {
        const char* name;
        std::string file;
        int id;
        std::string expected;  // the row's text after reading
        int loaded;
        size_t boxes;
    };
    const Case cases[] = {
        {"plain", "\"Yes\":=\"Ja\"\n", 103, "Ja", 1, 0},
        {"later duplicate wins", "\"Yes\":=\"Ja\"\n\"Yes\":=\"Jawohl\"\n", 103, "Jawohl", 1, 0},
        {"empty translation shows English", "\"Yes\":=\"\"\n", 103, "Yes", 1, 1},
        {"unquoted translation shows English", "\"Yes\":=Ja\n", 103, "Yes", 1, 1},
        {"empty translation after a good one", "\"Yes\":=\"Ja\"\n\"Yes\":=\"\"\n", 103, "Yes", 1, 1},
        {"key must match case", "\"yes\":=\"Ja\"\n", 103, "", 0, 0},
        {"key spells line feeds as backslash-n", "\"System error !\\n\\nASPI driver initial fail !\":=\"Fehler\\n!\"\n",
         6, "Fehler\n!", 1, 0},
        {"byte-order mark and CR LF", "\xEF\xBB\xBF\"Yes\":=\"Ja\"\r\n\"No\":=\"Nein\"\r\n", 104, "Nein", 1, 0},
        {"byte-order mark before the first key", "\xEF\xBB\xBF\"Yes\":=\"Ja\"\r\n", 103, "Ja", 1, 0},
        {"closing row is never matched", "\"?????\":=\"!!!\"\n", -1, "", 0, 0},
        {"unknown key ignored", "\"Maybe\":=\"Vielleicht\"\n\n; remark\n", 103, "", 0, 0},
    };
    for (const Case& c : cases) {
        ScopedMessageBoxRecorder boxes;
        // Reading writes into the rows, so each case starts from new ones.
        auto rows = sampleRows();
        readText(c.file, rows);
        auto row = std::find_if(rows.begin(), rows.end(), [&](const MessageRow& r) { return r.id == c.id; });
        ASSERT_NE(row, rows.end());
        EXPECT_EQ(row->text, c.expected) << c.name;
        EXPECT_EQ(row->loaded, c.loaded) << c.name;
        EXPECT_EQ(boxes->shown().size(), c.boxes) << c.name;
    }
}

TEST(LanguageFile, LongLinesArriveInPieces) {
    ScopedMessageBoxRecorder boxes;
    auto rows = sampleRows();
    // 3000 bytes of blanks before the pair: the pieces before it have no ":=".
    readText(std::string(3000, ' ') + "\"Yes\":=\"Ja\"\n", rows);
    // rows[2] is the row with id 103.
    EXPECT_EQ(rows[2].text, "Ja");
    EXPECT_TRUE(boxes->shown().empty());
}

TEST(MessageCatalogue, LookupPreparesOnceAndAnswersMissingIds) {
    ScopedMessageBoxRecorder boxes;
    auto rows = sampleRows();
    MessageCatalogue catalogue(rows.data(), int(rows.size()));
    LanguageFileSearch nowhere;
    // An empty working folder means the current directory, where a language file could be found by
    // chance; a folder that does not exist prevents that.
    nowhere.workingFolder = "/nonexistent-vandrel-folder";
    PrepareMessageCatalogue(catalogue, nowhere);

    // Without a language file every row is reported and shows its English text.
    EXPECT_EQ(boxTexts(*boxes), std::vector<std::string>{"Not defined MessageID\n\n   1   6   103   104   30015   30016   30017   30022"});
    EXPECT_EQ(LookupMessage(catalogue, 103), "Yes");
    EXPECT_EQ(LookupMessage(catalogue, 1), "Error");
    EXPECT_EQ(LookupMessage(catalogue, 30022), "Unknown");
    EXPECT_EQ(LookupMessage(catalogue, 2), "?????");
    EXPECT_EQ(LookupMessage(catalogue, -1), "?????");
    EXPECT_EQ(LookupMessage(catalogue, 99999), "?????");
    // The closing row has loaded 1 once the catalogue is prepared, though the report above leaves
    // its id out.
    EXPECT_EQ(rows.back().loaded, 1);
    EXPECT_EQ(boxes->shown().size(), 1u) << "prepared once only";
    // The same string every time: callers may keep the reference.
    EXPECT_EQ(&LookupMessage(catalogue, 104), &LookupMessage(catalogue, 104));
}

// The order check names 4, which follows 5, and passes over the closing -1. The duplicate check
// pairs a row with the next one of the same text, so three "Copy" rows give 5 with 7 and 7 with 9,
// but not 5 with 9. It gathers all pairs in one box, ordered by the first row of the pair.
TEST(MessageCatalogue, ChecksReportOrderAndDuplicates) {
    ScopedMessageBoxRecorder boxes;
    std::vector<MessageRow> rows = {
        {1, "Error"}, {5, "Copy"}, {4, "Paste"}, {7, "Copy"}, {8, "Error"}, {9, "Copy"}, {-1, "?????"},
    };
    CheckMessageIdOrder(rows.data(), int(rows.size()));
    CheckDuplicateMessages(rows.data(), int(rows.size()));
    EXPECT_EQ(boxTexts(*boxes), (std::vector<std::string>{
                                    "MessageID is larger then the previous one !  4",
                                    "MessageID defined the same string  \n\n"
                                    "    1  Error\n    8  Error\n"
                                    "    5  Copy\n    7  Copy\n"
                                    "    7  Copy\n    9  Copy\n",
                                }));
    // Empties the recorder so that the check below sees only boxes from the well-formed table.
    boxes->clear();
    auto good = sampleRows();
    CheckMessageIdOrder(good.data(), int(good.size()));
    CheckDuplicateMessages(good.data(), int(good.size()));
    EXPECT_TRUE(boxes->shown().empty());
}

// Nothing prepares the catalogue beforehand, so the first lookups set it off while other threads
// may be asking too. None of them may get an empty text from a half-filled row.
TEST(MessageCatalogue, WorkersLookingUpDuringPreparationWaitForIt) {
    ScopedMessageBoxRecorder boxes;
    auto rows = sampleRows();
    MessageCatalogue catalogue(rows.data(), int(rows.size()));
    std::vector<std::thread> workers;
    std::vector<std::string> seen(8);
    // seen already has its eight elements, so each thread writes its own without a lock. i is
    // captured by value because the loop goes on changing it.
    for (int i = 0; i < 8; ++i) workers.emplace_back([&, i] { seen[i] = LookupMessage(catalogue, i % 2 ? 103 : 30017); });
    for (auto& w : workers) w.join();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(seen[i], i % 2 ? "Yes" : "CD-ROM");
    EXPECT_EQ(rows.back().loaded, 1);
}

// The file name is language and sublanguage as two hex digits each, so 4 and 2 give 0402.txt. The
// exact name is tried first, then sublanguage 01, then 0901.txt. Each name is looked for in all
// folders before the next name gets its turn: 1101.txt beside the executable's folder beats
// 0901.txt in the working folder.
TEST_F(TempTree, LanguageFileChosenByLocaleAndFolder) {
    struct Case {
        const char* name;
        std::vector<const char*> files;  // under root: "work/..." is the working folder, "app/bin/" the executable's
        unsigned primary, sub;
        const char* expected;  // relative to root; "" = none
    };
    const Case cases[] = {
        {"English in the working folder", {"work/0901.txt"}, 9, 1, "work/0901.txt"},
        {"working folder before StringTable", {"work/0401.txt", "work/StringTable/0401.txt"}, 4, 1, "work/0401.txt"},
        {".\\StringTable\\", {"work/StringTable/0401.txt"}, 4, 1, "work/StringTable/0401.txt"},
        {"..\\StringTable\\", {"StringTable/0401.txt"}, 4, 1, "StringTable/0401.txt"},
        {"exact sublanguage first", {"work/0402.txt", "work/0401.txt"}, 4, 2, "work/0402.txt"},
        {"sublanguage 1 of the same language", {"work/0401.txt", "work/0901.txt"}, 4, 3, "work/0401.txt"},
        {"English last", {"work/0901.txt"}, 0x11, 1, "work/0901.txt"},
        {"any folder of a better name wins", {"work/0901.txt", "app/StringTable/1101.txt"}, 0x11, 1, "app/StringTable/1101.txt"},
        {"executable's folder after the working folder", {"work/StringTable/0701.txt", "app/bin/0701.txt"}, 7, 1,
         "work/StringTable/0701.txt"},
        {"executable's own folder", {"app/bin/0701.txt"}, 7, 1, "app/bin/0701.txt"},
        {"executable's StringTable", {"app/bin/StringTable/0701.txt"}, 7, 1, "app/bin/StringTable/0701.txt"},
        {"executable's ..\\StringTable\\", {"app/StringTable/0703.txt"}, 7, 3, "app/StringTable/0703.txt"},
        {"names use lower-case hex", {"work/0C03.txt"}, 0x0c, 3, ""},
        {"a folder is not a file", {"work/0901.txt/x"}, 9, 1, ""},
        {"nothing anywhere", {}, 9, 1, ""},
    };
    for (const Case& c : cases) {
        // Files left from the case before could win the search, so the tree is rebuilt each time.
        fs::remove_all(root_);
        fs::create_directories(root_ / "work");
        fs::create_directories(root_ / "app" / "bin");
        for (const char* f : c.files) put(f, "\"Yes\":=\"x\"\n");
        LanguageFileSearch search;
        search.primary = c.primary;
        search.sub = c.sub;
        search.workingFolder = at("work") + "/";
        search.executableFolder = at("app/bin") + "/";
        // at("") would give the root folder with a slash, not the empty string that means no file.
        // The path found holds no "..": from work/ the parent's StringTable comes back directly
        // under the root.
        EXPECT_EQ(FindLanguageFile(search), *c.expected ? at(c.expected) : std::string()) << c.name;
    }
}

TEST_F(TempTree, RelativeSearchUsesTheWorkingFolder) {
    put("StringTable/0901.txt", "\"Yes\":=\"Yes!\"\n");
    char saved[4096];
    // The current directory belongs to the whole process and is about to be changed, so it is kept
    // here and restored at the end, before TearDown removes the folder.
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(root_.c_str()), 0);
    LanguageFileSearch search;
    EXPECT_EQ(FindLanguageFile(search), "StringTable/0901.txt");
    ScopedMessageBoxRecorder boxes;
    auto rows = sampleRows();
    EXPECT_TRUE(LoadLanguageFile(rows.data(), int(rows.size()), search));
    EXPECT_EQ(rows[2].text, "Yes!");
    ASSERT_EQ(chdir(saved), 0);
}

TEST(DeviceType, TextsComeFromTheRunningCatalogue) {
    // The rows and the catalogue are static because the process keeps pointing to the installed
    // catalogue after the test ends.
    static std::vector<MessageRow> rows = sampleRows();
    static MessageCatalogue catalogue(rows.data(), int(rows.size()));
    ScopedMessageBoxRecorder boxes;
    InitMessageCatalogue(catalogue);
    struct Case {
        int type, kind;
        const char* text;
    };
    // For type 4 only kind 2 gives CD-RW; the other kinds tried, 255 among them, give CD-R. Type 5
    // gives CD-ROM whatever kind is passed here.
    const Case cases[] = {
        {4, 2, "CD-RW"}, {4, 1, "CD-R"}, {4, 0, "CD-R"}, {4, 255, "CD-R"}, {5, 255, "CD-ROM"}, {5, 2, "CD-ROM"}, {14, 0, "Unknown"},
    };
    for (const Case& c : cases) EXPECT_EQ(DeviceTypeText(c.type, c.kind), c.text) << c.type << "/" << c.kind;
    EXPECT_EQ(GetMessageText(103), "Yes");
    EXPECT_EQ(RunningMessageCatalogue(), &catalogue);
}

// Two programs' catalogues in one process (as the suite's tests have): going
// back to a catalogue already prepared finds its texts again.
TEST(RunningCatalogue, ReinstallingAPreparedCatalogueKeepsItsTexts) {
    // Each catalogue has its own rows, so preparing the second cannot fill in texts for the first.
    static std::vector<MessageRow> first = sampleRows(), second = sampleRows();
    static MessageCatalogue one(first.data(), int(first.size())), two(second.data(), int(second.size()));
    ScopedMessageBoxRecorder boxes;
    InitMessageCatalogue(one);
    // This lookup makes sure the first catalogue is prepared before it is replaced, which the
    // return to it below depends on.
    ASSERT_EQ(GetMessageText(103), "Yes");
    InitMessageCatalogue(two);
    ASSERT_EQ(GetMessageText(103), "Yes");
    InitMessageCatalogue(one);
    EXPECT_EQ(GetMessageText(103), "Yes");
    EXPECT_EQ(RunningMessageCatalogue(), &one);
}
