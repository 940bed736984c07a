// The shared library exports its C interface by name and nothing else.
#include "PeltaMain.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

// The macro calls its argument once per table entry. A name listed twice collapses in the set,
// which the comparison of its size with PELTA_ORD_COUNT brings to light.
std::set<std::string> OrdinalTable() {
    std::set<std::string> names;
#define PELTA_NAME(n, name) names.insert(#name);
    PELTA_EXPORT_ORDINALS(PELTA_NAME)
#undef PELTA_NAME
    return names;
}

// Names listed under "global:" in the version script.
std::set<std::string> ScriptExports() {
    std::ifstream in(VANDREL_SOURCE_DIR "/pelta/libpelta.map");
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    // Comments go first, since a "global:" or a semicolon inside one would be taken for part of
    // the script.
    for (size_t c; (c = text.find("/*")) != std::string::npos;) text.erase(c, text.find("*/", c) + 2 - c);
    std::set<std::string> names;
    size_t global = text.find("global:");
    if (global == std::string::npos) return names;
    // Skips the seven characters of "global:".
    std::istringstream section(text.substr(global + 7, text.find("local:") - global - 7));
    for (std::string word; std::getline(section, word, ';');) {
        word.erase(0, word.find_first_not_of(" \t\r\n"));
        // For a blank piece the previous line removes everything, and npos + 1 wraps to 0 here, so
        // an empty word is left and skipped.
        word.erase(word.find_last_not_of(" \t\r\n") + 1);
        if (!word.empty()) names.insert(word);
    }
    return names;
}

TEST(Exports, LibraryExportsExactlyTheVersionScriptsNames) {
    // Lists the dynamic symbols the library defines itself, leaving out those it imports.
    std::string command = std::string("nm -D --defined-only ") + PELTA_LIBRARY_FILE;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> exported;
    char line[4096];
    while (fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (!(fields >> address >> type >> name)) continue;
        // Cuts a version suffix, so "name@@V" becomes "name"; without "@" the whole name stays.
        exported.insert(name.substr(0, name.find('@')));
    }
    ASSERT_EQ(pclose(pipe), 0);

    std::set<std::string> intended = ScriptExports();
    EXPECT_EQ(exported, intended);
    std::set<std::string> table = OrdinalTable();
    EXPECT_EQ(table.size(), size_t(PELTA_ORD_COUNT));
    // Each intended name must be in exactly one of the two lists, with an ordinal or declared
    // without.
    std::set<std::string> unnumbered;
#define PELTA_UNNUMBERED(name) unnumbered.insert(#name);
    PELTA_EXPORTS_WITHOUT_ORDINAL(PELTA_UNNUMBERED)
#undef PELTA_UNNUMBERED
    for (const std::string& name : intended)
        EXPECT_TRUE(table.count(name) + unnumbered.count(name) == 1) << name << " has no ordinal";
}

TEST(Exports, LibraryLoadsWithEverySymbolResolved) {
    // RTLD_NOW resolves symbols at load time, so a missing one fails here and not at its first
    // call.
    void* library = dlopen(PELTA_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_EQ(dlclose(library), 0);
}

}  // namespace
