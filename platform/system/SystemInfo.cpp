/*
 * Answers questions about the system from three sources: a constant version word, the locale
 * variables of the environment and sysconf. The language goes from the environment through the
 * choice of one locale name to a table lookup that ends in a LANGID. The version word and the
 * memory size can each be replaced through a pair of atomics, a value and a flag that says whether
 * the value counts.
 */
#include "SystemInfo.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

// Windows primary languages and their sublanguages by ISO 3166 territory.
struct Territory {
    const char* code;
    uint8_t sub;
};
struct Language {
    const char* code;  // ISO 639-1 (or -2 where there is no -1 code)
    uint8_t primary;
    std::initializer_list<Territory> territories;
};

// Codes are compared exactly after the input's case is folded, so languages must stay lower case
// and territories upper case here. The primary number is not a unique key: "nb" and "nn" share
// 0x14, "hr" and "sr" share 0x1a, and the sublanguage tells them apart.
const Language kLanguages[] = {
    {"ar", 0x01, {{"SA", 1}, {"IQ", 2}, {"EG", 3}, {"LY", 4}, {"DZ", 5}, {"MA", 6}, {"TN", 7}, {"OM", 8},
                  {"YE", 9}, {"SY", 10}, {"JO", 11}, {"LB", 12}, {"KW", 13}, {"AE", 14}, {"BH", 15}, {"QA", 16}}},
    {"bg", 0x02, {{"BG", 1}}},
    {"ca", 0x03, {{"ES", 1}}},
    {"zh", 0x04, {{"TW", 1}, {"CN", 2}, {"HK", 3}, {"SG", 4}, {"MO", 5}}},
    {"cs", 0x05, {{"CZ", 1}}},
    {"da", 0x06, {{"DK", 1}}},
    {"de", 0x07, {{"DE", 1}, {"CH", 2}, {"AT", 3}, {"LU", 4}, {"LI", 5}}},
    {"el", 0x08, {{"GR", 1}}},
    {"en", 0x09, {{"US", 1}, {"GB", 2}, {"AU", 3}, {"CA", 4}, {"NZ", 5}, {"IE", 6}, {"ZA", 7}, {"JM", 8},
                  {"BZ", 10}, {"TT", 11}, {"ZW", 12}, {"PH", 13}, {"IN", 16}, {"MY", 17}, {"SG", 18}}},
    {"es", 0x0a, {{"ES", 1}, {"MX", 2}, {"GT", 4}, {"CR", 5}, {"PA", 6}, {"DO", 7}, {"VE", 8}, {"CO", 9},
                  {"PE", 10}, {"AR", 11}, {"EC", 12}, {"CL", 13}, {"UY", 14}, {"PY", 15}, {"BO", 16},
                  {"SV", 17}, {"HN", 18}, {"NI", 19}, {"PR", 20}, {"US", 21}}},
    {"fi", 0x0b, {{"FI", 1}}},
    {"fr", 0x0c, {{"FR", 1}, {"BE", 2}, {"CA", 3}, {"CH", 4}, {"LU", 5}, {"MC", 6}}},
    {"he", 0x0d, {{"IL", 1}}},
    {"hu", 0x0e, {{"HU", 1}}},
    {"is", 0x0f, {{"IS", 1}}},
    {"it", 0x10, {{"IT", 1}, {"CH", 2}}},
    {"ja", 0x11, {{"JP", 1}}},
    {"ko", 0x12, {{"KR", 1}}},
    {"nl", 0x13, {{"NL", 1}, {"BE", 2}}},
    {"nb", 0x14, {{"NO", 1}}},
    {"no", 0x14, {{"NO", 1}}},
    {"nn", 0x14, {{"NO", 2}}},
    {"pl", 0x15, {{"PL", 1}}},
    {"pt", 0x16, {{"BR", 1}, {"PT", 2}}},
    {"ro", 0x18, {{"RO", 1}}},
    {"ru", 0x19, {{"RU", 1}}},
    {"hr", 0x1a, {{"HR", 1}}},
    {"sr", 0x1a, {{"RS", 3}, {"ME", 3}}},
    {"sk", 0x1b, {{"SK", 1}}},
    {"sq", 0x1c, {{"AL", 1}}},
    {"sv", 0x1d, {{"SE", 1}, {"FI", 2}}},
    {"th", 0x1e, {{"TH", 1}}},
    {"tr", 0x1f, {{"TR", 1}}},
    {"ur", 0x20, {{"PK", 1}, {"IN", 2}}},
    {"id", 0x21, {{"ID", 1}}},
    {"uk", 0x22, {{"UA", 1}}},
    {"be", 0x23, {{"BY", 1}}},
    {"sl", 0x24, {{"SI", 1}}},
    {"et", 0x25, {{"EE", 1}}},
    {"lv", 0x26, {{"LV", 1}}},
    {"lt", 0x27, {{"LT", 1}}},
    {"fa", 0x29, {{"IR", 1}}},
    {"vi", 0x2a, {{"VN", 1}}},
    {"hy", 0x2b, {{"AM", 1}}},
    {"eu", 0x2d, {{"ES", 1}}},
    {"mk", 0x2f, {{"MK", 1}}},
    {"af", 0x36, {{"ZA", 1}}},
    {"ka", 0x37, {{"GE", 1}}},
    {"hi", 0x39, {{"IN", 1}}},
    {"ms", 0x3e, {{"MY", 1}, {"BN", 2}}},
    {"kk", 0x3f, {{"KZ", 1}}},
    {"sw", 0x41, {{"KE", 1}}},
    {"bn", 0x45, {{"IN", 1}, {"BD", 2}}},
    {"ta", 0x49, {{"IN", 1}}},
    {"gl", 0x56, {{"ES", 1}}},
};

// Written by tests before the value is read; read by any thread.
std::atomic<bool> gVersionOverridden{false};
// Counts only while its flag is true. The separate flag lets a test install 0 as a real value.
std::atomic<uint32_t> gVersionWord{0};
std::atomic<bool> gMemoryOverridden{false};
std::atomic<uint64_t> gMemoryBytes{0};

// NT 5.1, build 2600 in the high word, non-NT bit clear.
constexpr uint32_t kNtVersionWord = 2600u << 16 | 1u << 8 | 5u;

}  // namespace

// The acquire load pairs with the release store in the setter, so a thread that sees the flag set
// also sees the word stored before it. Without an override the result is 0x0A280105: build 2600
// (0x0A28), minor 1, major 5.
uint32_t SystemVersionWord() {
    return gVersionOverridden.load(std::memory_order_acquire) ? gVersionWord.load(std::memory_order_relaxed)
                                                              : kNtVersionWord;
}

// The word has to be stored before the flag; in the other order a reader could find the flag set
// and still load the old word.
void SetSystemVersionWordForTests(std::optional<uint32_t> word) {
    gVersionWord.store(word.value_or(0), std::memory_order_relaxed);
    gVersionOverridden.store(word.has_value(), std::memory_order_release);
}

// "de_AT.UTF-8" is cut to "de_AT" and split into "de" and "AT"; the table gives primary 7 and
// sublanguage 3, and 7 | 3 << 10 is 0x0C07.
uint16_t LangIdFromLocaleName(const std::string& locale) {
    // language[_territory][.codeset][@modifier]
    std::string name = locale.substr(0, locale.find_first_of(".@"));
    auto underscore = name.find('_');
    std::string language = name.substr(0, underscore);
    // The test for npos is needed because npos + 1 wraps to 0, which would make the whole name the
    // territory.
    std::string territory = underscore == std::string::npos ? "" : name.substr(underscore + 1);
    // Folds ASCII letters by hand, so the result does not depend on the C locale of the process;
    // other bytes stay as they are.
    for (char& c : language)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    for (char& c : territory)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');

    for (const Language& l : kLanguages) {
        if (language != l.code) continue;
        for (const Territory& t : l.territories)
            if (territory == t.code) return MakeLangId(l.primary, t.sub);
        // Reached with an empty territory too, since no row has an empty code: "de" and "de_BE"
        // both give 0x0407.
        return MakeLangId(l.primary, 1);
    }
    return kLangIdEnglishUs;  // "C", "POSIX", "" and languages Windows has no number for here
}

// A variable that is set but empty is passed over like an unset one. The first name found wins
// even if the table does not know it, so LC_ALL=C hides LANG=de_DE and leads to English.
std::string MessagesLocale(const char* lcAll, const char* lcMessages, const char* lang) {
    for (const char* v : {lcAll, lcMessages, lang})
        if (v && *v) return v;
    return "";
}

// Reads the environment anew on each call, so a later change of the variables shows in the next
// result. No other thread may change the environment meanwhile.
uint16_t SystemDefaultLangId() {
    return LangIdFromLocaleName(MessagesLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG")));
}

uint64_t PhysicalMemoryBytes() {
    if (gMemoryOverridden.load(std::memory_order_acquire)) return gMemoryBytes.load(std::memory_order_relaxed);
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    // sysconf reports failure as -1, so 0 tells the caller that the size is unknown.
    if (pages <= 0 || pageSize <= 0) return 0;
    // Both factors are widened first, because the product can exceed a 32-bit long: 2097152 pages
    // of 4096 bytes are 8589934592 bytes.
    return uint64_t(pages) * uint64_t(pageSize);
}

// Same order as for the version word: the value first, then the flag that publishes it.
void SetPhysicalMemoryForTests(std::optional<uint64_t> bytes) {
    gMemoryBytes.store(bytes.value_or(0), std::memory_order_relaxed);
    gMemoryOverridden.store(bytes.has_value(), std::memory_order_release);
}
