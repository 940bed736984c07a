/*
 * Gathers the programs' message catalogues into one list and turns such a list into a language
 * file that maps each English text to itself. MakeEnglishLanguageFile walks the catalogues in list
 * order and passes over texts it has already met. It has unwritable judge each new text and escape
 * spell its line feeds, and the first text that fails ends the run.
 */
#include "SuiteCatalogues.h"

#include <cstring>
#include <set>

#include "Dataforge_msg.h"
#include "Dataloom_msg.h"
#include "Launchdeck_msg.h"
#include "Moviestack_msg.h"
#include "Reelbasic_msg.h"
#include "Reelmaster_msg.h"
#include "Soundpress_msg.h"
#include "Trackclone_msg.h"
#include "Trackshrink_msg.h"
#include "Tunedisk_msg.h"
#include "Tunestack_msg.h"
#include "Vazovipress_msg.h"
#include "Wipebasic_msg.h"
#include "Wipestack_msg.h"

std::vector<NamedCatalogue> SuiteMessageCatalogues() {
    // A program joins with one line here and its library in suite/CMakeLists.txt.
    return {
        {"Tunedisk", &TunediskMessageCatalogue},
        {"Dataforge", &DataforgeMessageCatalogue()},
        {"Tunestack", &TunestackMessageCatalogue()},
        {"Soundpress", &SoundpressMessageCatalogue},
        {"Reelmaster", &ReelmasterMessageCatalogue},
        {"Trackclone", &TrackcloneMessageCatalogue},
        {"Trackshrink", &TrackshrinkMessageCatalogue},
        {"Reelbasic", &ReelbasicMessageCatalogue()},
        {"Dataloom", &DataloomMessageCatalogue()},
        {"Moviestack", &MoviestackMessageCatalogue()},
        {"Vazovipress", &VazovipressMessageCatalogue},
        {"Wipebasic", &WipebasicMessageCatalogue},
        {"Wipestack", &WipestackMessageCatalogue()},
        {"Launchdeck", &LaunchdeckMessageCatalogue},
    };
}

namespace {

// Why text cannot stand in a language file as a quoted key and translation,
// or "" when it can.
std::string unwritable(const char* text) {
    if (!*text) return "empty text";
    if (std::strstr(text, ":=")) return "contains \":=\"";
    // The reader could not tell this from a line feed, which escape writes as the same two
    // characters.
    if (std::strstr(text, "\\n")) return "contains a backslash followed by \"n\"";
    // escape rewrites line feeds only, so a carriage return would reach the file raw.
    if (std::strchr(text, '\r')) return "contains a carriage return";
    return "";
}

std::string escape(const char* text) {
    std::string s;
    for (const char* p = text; *p; ++p) {
        if (*p == '\n') s += "\\n";
        else s += *p;
    }
    return s;
}

}  // namespace

bool MakeEnglishLanguageFile(const std::vector<NamedCatalogue>& catalogues, std::string& out, std::string* error) {
    out = "; English language file, made by the build from the programs' message catalogues.\n";
    std::set<std::string> written;
    for (const NamedCatalogue& named : catalogues) {
        const MessageRow* rows = named.catalogue->rows();
        // The last row counted is left out, and a count of 0 or 1 gives no lines.
        for (int i = 0; i + 1 < named.catalogue->count(); ++i) {
            const char* english = rows[i].english;
            // The set compares contents, not pointers, so a text shared by two programs is written
            // once, at its first place.
            if (!written.insert(english).second) continue;
            std::string why = unwritable(english);
            // An escaped text of n bytes makes a line of 2n + 7, so 1020 bytes give exactly 2047
            // and still pass.
            std::string line = "\"" + escape(english) + "\":=\"" + escape(english) + "\"\n";
            // The reader takes lines in pieces of at most 2047 bytes.
            if (why.empty() && line.size() > 2047) why = "too long for one language-file line";
            if (!why.empty()) {
                if (error) *error = std::string(named.program) + " message " + std::to_string(rows[i].id) + ": " + why;
                // out keeps the lines made so far, so a caller must not use it after false.
                return false;
            }
            out += line;
        }
    }
    return true;
}
