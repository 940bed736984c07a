// What the erasers' tests share: a program's catalogue made the running one,
// prepared once with the English language file of the build.
#pragma once

#include <string>

#include "Stringtable.h"

namespace wipetest {

inline void UseMessages(void (*init)(), MessageCatalogue& catalogue) {
    init();
    LanguageFileSearch search;  // English (United States)
    search.workingFolder = "/nonexistent-working-folder";
    search.executableFolder = std::string(VANDREL_BIN_DIR) + "/";
    PrepareMessageCatalogue(catalogue, search);
}

}  // namespace wipetest
