// Every file filter of the suite's catalogues ("description|*.a;*.b") reaches
// a file dialog as "description (*.a *.b)": a dialog reads the patterns between
// the last parentheses, separated by spaces.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Lib_global.h"
#include "SuiteCatalogues.h"

namespace {

// Empty parts are dropped, so a doubled or trailing separator adds nothing: "*.a;;*.b;" gives two
// patterns.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, separator);)
        if (!part.empty()) out.push_back(part);
    return out;
}

TEST(FileDialogFilters, EveryCatalogueFilterListsItsPatternsApart) {
    int filters = 0;
    for (const NamedCatalogue& named : SuiteMessageCatalogues()) {
        const MessageCatalogue& catalogue = *named.catalogue;
        for (int i = 0; i + 1 < catalogue.count(); ++i) {
            const std::string text = catalogue.rows()[i].english;
            const size_t bar = text.find('|');
            // A row counts as a filter when it has a bar with a "*." somewhere after it; other
            // messages are passed over.
            if (bar == std::string::npos || text.find("*.", bar) == std::string::npos) continue;
            ++filters;
            SCOPED_TRACE(std::string(named.program) + " " + std::to_string(catalogue.rows()[i].id));
            const std::string filter = NameFilterText(text);
            ASSERT_FALSE(filter.empty());
            ASSERT_EQ(filter.back(), ')') << filter;
            const size_t open = filter.rfind('(');
            ASSERT_NE(open, std::string::npos) << filter;
            // Takes what stands between the last parentheses. In "iso File (*.iso)" the bracket is
            // at 9 and the length is 16, so 16 - 9 - 2 = 5 characters are read: "*.iso".
            const std::vector<std::string> read = Split(filter.substr(open + 1, filter.size() - open - 2), ' ');
            const std::vector<std::string> wanted = Split(text.substr(bar + 1), ';');
            EXPECT_EQ(read, wanted) << filter;
            // A file of each extension is listed, in any case of the description.
            for (const std::string& pattern : wanted) {
                // Dropping the star turns "*.mpg" into "clip.mpg", a name the pattern has to
                // match. If the patterns were still joined by semicolons, fnmatch would take them
                // as one long pattern and match nothing.
                const std::string name = "clip" + pattern.substr(1);
                bool listed = false;
                for (const std::string& p : read) listed |= ::fnmatch(p.c_str(), name.c_str(), 0) == 0;
                EXPECT_TRUE(listed) << name << " under " << filter;
            }
            // The description ends before " (" in the catalogue text, and the space is put back
            // because open is the position of the bracket itself.
            EXPECT_EQ(filter.substr(0, open), text.substr(0, text.find(" (")) + " ") << filter;
        }
    }
    // Without a lower bound the test would pass even if the loop had skipped every row.
    EXPECT_GE(filters, 8) << "the catalogues' filters were found";
}

// A description without parentheses gets the patterns from behind the bar appended. A text without
// a bar has the list in its own parentheses respaced, so "; " becomes a single space, and a text
// without patterns comes back unchanged.
TEST(FileDialogFilters, TextsWithoutPatternsOrBar) {
    const struct {
        const char* filter;
        const char* text;
    } cases[] = {
        {"iso File (*.iso)|*.iso", "iso File (*.iso)"},
        {"mpeg File (*.mpeg;*.mpg;*.mpe;*.dat)|*.mpeg;*.mpg;*.mpe;*.dat", "mpeg File (*.mpeg *.mpg *.mpe *.dat)"},
        {"Images|*.iso;*.bin", "Images (*.iso *.bin)"},
        {"Images (*.iso; *.bin)", "Images (*.iso *.bin)"},
        {"All files", "All files"},
    };
    for (const auto& c : cases) EXPECT_EQ(NameFilterText(c.filter), c.text) << c.filter;
}

}  // namespace
