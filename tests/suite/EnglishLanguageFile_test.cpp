/*
 * Checks the English language file from both ends: the built file has to satisfy the suite's
 * catalogues, and the code that writes such a file has to refuse texts that would not read back
 * unchanged. The first test prepares copies of the rows, so the shared catalogues stay as they
 * are. The second writes one message at a time and reads it back from memory, and the third
 * compares the written lines for two catalogues with a text in common. Message boxes are recorded,
 * so a complaint from the reader shows up as a failed expectation.
 */
#include <filesystem>
#include <gtest/gtest.h>
#include <vector>

#include "AppSeams.h"
#include "SuiteCatalogues.h"

namespace {

// A fresh copy of a catalogue's rows, unprepared.
std::vector<MessageRow> freshRows(const MessageCatalogue& catalogue) {
    std::vector<MessageRow> rows(catalogue.rows(), catalogue.rows() + catalogue.count());
    for (auto& row : rows) {
        // The shared catalogue may already have been prepared in this process; a text or loaded
        // flag carried over in the copy would let the checks pass without the file being read.
        row.text.clear();
        row.loaded = 0;
    }
    return rows;
}

}  // namespace

// A start in the English locale reads the built 0901.txt: every catalogue
// passes its checks and finds every one of its texts there, so no box is shown.
TEST(EnglishLanguageFile, DefinesEveryIdOfEveryCatalogue) {
    const std::string bin = VANDREL_BIN_DIR;
    ASSERT_TRUE(std::filesystem::exists(bin + "/StringTable/0901.txt"));
    LanguageFileSearch search;  // English (United States)
    // A folder that does not exist leaves the executable's folder as the place to find the file,
    // so the result does not depend on where the test is started.
    search.workingFolder = "/nonexistent-working-folder";
    search.executableFolder = bin + "/";
    ASSERT_EQ(FindLanguageFile(search), bin + "/StringTable/0901.txt");

    auto catalogues = SuiteMessageCatalogues();
    ASSERT_FALSE(catalogues.empty());
    for (const NamedCatalogue& named : catalogues) {
        ScopedMessageBoxRecorder boxes;
        auto rows = freshRows(*named.catalogue);
        // The catalogue works on the vector's own storage, which is why the results can be read
        // from rows afterwards. The vector must outlive the copy and must not be resized while it
        // is in use.
        MessageCatalogue copy(rows.data(), int(rows.size()));
        PrepareMessageCatalogue(copy, search);
        // The streamed part is evaluated just when the expectation fails, so shown()[0] is not
        // touched while the list is empty.
        EXPECT_TRUE(boxes->shown().empty()) << named.program << ": " << boxes->shown()[0].text;
        for (size_t i = 0; i + 1 < rows.size(); ++i) {
            EXPECT_EQ(rows[i].loaded, 1) << named.program << " message " << rows[i].id;
            EXPECT_EQ(rows[i].text, rows[i].english) << named.program << " message " << rows[i].id;
        }
        EXPECT_EQ(LookupMessage(copy, -1), "?????");
    }
}

// The line format is "text":="text", so a text holding := is refused while plain quotes pass. An
// accepted text has to survive the round trip exactly, padding and line feeds included.
TEST(EnglishLanguageFile, RefusesTextsALineCannotCarry) {
    struct Case {
        const char* english;
        bool writable;
    };
    const Case cases[] = {
        {"Session %02d : Track %02d", true},
        {"Line one\n\nLine two", true},
        {"  padded  ", true},
        {"say \"hi\"", true},
        {"C:\\temp", true},
        {"", false},
        {"a := b", false},
        {"C:\\new", false},  // backslash-n would read back as a line feed
        {"with\rreturn", false},
        {nullptr, false},  // a text longer than one line of the reader
    };
    const std::string longText(1100, 'x');
    for (const Case& c : cases) {
        // The null entry stands for the 1100-character text, which is built at run time.
        const char* english = c.english ? c.english : longText.c_str();
        MessageRow rows[] = {{5, english}, {-1, "?????"}};
        MessageCatalogue catalogue(rows);
        std::string out, error;
        EXPECT_EQ(MakeEnglishLanguageFile({{"Test", &catalogue}}, out, &error), c.writable) << english;
        if (!c.writable) {
            // The error has to name both the label given with the catalogue and the message id, so
            // the offending row can be found.
            EXPECT_NE(error.find("Test message 5"), std::string::npos) << error;
            continue;
        }
        // What was written reads back as the text itself.
        ScopedMessageBoxRecorder boxes;
        MessageRow fresh[] = {{5, english}, {-1, "?????"}};
        // The stream reads straight from the bytes of out, so out must stay unchanged until
        // fclose.
        std::FILE* file = fmemopen(out.data(), out.size(), "r");
        ASSERT_NE(file, nullptr);
        ReadLanguageFile(file, fresh, 2);
        std::fclose(file);
        EXPECT_EQ(fresh[0].loaded, 1) << english;
        EXPECT_EQ(fresh[0].text, english);
        EXPECT_TRUE(boxes->shown().empty());
    }
}

TEST(EnglishLanguageFile, SharedTextsAppearOnce) {
    MessageRow a[] = {{1, "Error"}, {2, "Only A"}, {-1, "?????"}};
    MessageRow b[] = {{1, "Error"}, {7, "Only B"}, {-1, "?????"}};
    MessageCatalogue ca(a), cb(b);
    std::string out;
    ASSERT_TRUE(MakeEnglishLanguageFile({{"A", &ca}, {"B", &cb}}, out, nullptr));
    // The first line is skipped and not compared. "Error" is in both catalogues but is written
    // once, and the lines keep the order of first appearance: A's two texts, then the one that B
    // adds.
    EXPECT_EQ(out.substr(out.find('\n') + 1), "\"Error\":=\"Error\"\n\"Only A\":=\"Only A\"\n\"Only B\":=\"Only B\"\n");
}
