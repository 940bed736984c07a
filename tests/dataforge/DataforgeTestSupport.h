// Helpers shared by the Dataforge tests.
#pragma once

#include <string>

#include "Dataforge_msg.h"

// Makes Dataforge's catalogue the running one and prepares it from the built
// English language file, once for the whole test program.
inline void UseDataforgeMessages() {
    static const bool installed = [] {
        InitDataforgeMessages();
        LanguageFileSearch search;  // English (United States)
        search.workingFolder = "/nonexistent-working-folder";
        search.executableFolder = std::string(VANDREL_BIN_DIR) + "/";
        PrepareMessageCatalogue(DataforgeMessageCatalogue(), search);
        return true;
    }();
    (void)installed;
}
