// Helpers shared by the Tunedisk tests.
#pragma once

#include <string>

#include "Tunedisk_msg.h"

// Makes Tunedisk's catalogue the running one and prepares it from the built
// English language file, once for the whole test program: a second installation
// would empty the texts of the prepared catalogue.
inline void UseTunediskMessages() {
    static const bool installed = [] {
        InitTunediskMessages();
        LanguageFileSearch search;  // English (United States)
        search.workingFolder = "/nonexistent-working-folder";
        search.executableFolder = std::string(VANDREL_BIN_DIR) + "/";
        PrepareMessageCatalogue(TunediskMessageCatalogue, search);
        return true;
    }();
    (void)installed;
}
