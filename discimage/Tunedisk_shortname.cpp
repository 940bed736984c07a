#include "Tunedisk_shortname.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "Lib_global.h"

namespace {

bool IsShortNameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// A name kept as it is may also carry the "~" of a generated name, so that an
// existing "SONG~1.MP3" is never handed out a second time.
bool IsKeptNameChar(char c) { return IsShortNameChar(c) || c == '~'; }

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Length of the UTF-8 sequence at s[i], or 0 when the bytes there are not one.
size_t Utf8Length(std::string_view s, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    unsigned char b0 = byte(0);
    size_t len;
    if (b0 < 0x80) return 1;
    if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF) len = 3;
    else if (b0 >= 0xF0 && b0 <= 0xF4) len = 4;
    else return 0;
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k)
        if ((byte(k) & 0xC0) != 0x80) return 0;
    // Overlong three- and four-byte forms, surrogates and code points above U+10FFFF.
    if ((b0 == 0xE0 && byte(1) < 0xA0) || (b0 == 0xED && byte(1) > 0x9F) || (b0 == 0xF0 && byte(1) < 0x90) ||
        (b0 == 0xF4 && byte(1) > 0x8F))
        return 0;
    return len;
}

// Upper-cased characters of `part` with every character outside A-Z, 0-9 and "_"
// as one "_" (a multi-byte character and every byte that is not UTF-8 alike).
std::string MapToShortChars(std::string_view part) {
    std::string out;
    size_t i = 0;
    while (i < part.size()) {
        size_t len = Utf8Length(part, i);
        if (len == 1) {
            char c = UpperAscii(part[i]);
            out += IsShortNameChar(c) ? c : '_';
        } else {
            out += '_';
        }
        i += len == 0 ? 1 : len;
    }
    return out;
}

// Splits at the last dot unless that dot begins the name.
void SplitExtension(std::string_view name, std::string_view& base, std::string_view& extension, bool& hasDot) {
    size_t dot = name.rfind('.');
    hasDot = dot != std::string_view::npos && dot > 0;
    base = hasDot ? name.substr(0, dot) : name;
    extension = hasDot ? name.substr(dot + 1) : std::string_view();
}

}  // namespace

bool IsShortName(std::string_view name) {
    std::string_view base, extension;
    bool hasDot;
    SplitExtension(name, base, extension, hasDot);
    if (base.empty() || base.size() > 8 || extension.size() > 3 || (hasDot && extension.empty())) return false;
    return std::all_of(base.begin(), base.end(), [](char c) { return IsKeptNameChar(UpperAscii(c)); }) &&
           std::all_of(extension.begin(), extension.end(), [](char c) { return IsKeptNameChar(UpperAscii(c)); });
}

std::vector<std::string> MakeShortNames(const std::vector<std::string>& names) {
    std::vector<size_t> order(names.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        int c = CompareNames(names[a], names[b]);
        return c != 0 ? c < 0 : names[a] < names[b];
    });

    std::vector<std::string> result(names.size());
    std::unordered_set<std::string> taken;
    taken.reserve(names.size());
    // The next number to try for each stem and extension.
    std::unordered_map<std::string, unsigned> nextNumber;
    // Names that are 8.3 already keep it; the first in name order wins a tie.
    for (size_t i : order) {
        if (!IsShortName(names[i])) continue;
        std::string upper;
        for (char c : names[i]) upper += UpperAscii(c);
        if (taken.insert(upper).second) result[i] = std::move(upper);
    }
    for (size_t i : order) {
        if (!result[i].empty()) continue;
        std::string_view base, extension;
        bool hasDot;
        SplitExtension(names[i], base, extension, hasDot);
        std::string stem = MapToShortChars(base);
        std::string tail = MapToShortChars(extension).substr(0, 3);
        if (!tail.empty()) tail.insert(0, ".");
        // A candidate uses at most 6 characters of the stem. Names only join the
        // taken set, so every number below the one remembered is still taken.
        unsigned& n = nextNumber.try_emplace(stem.substr(0, 6) + "|" + tail, 1u).first->second;
        for (;; ++n) {
            std::string number = "~" + std::to_string(n);
            std::string candidate = stem.substr(0, 8 - std::min<size_t>(number.size(), 7)) + number + tail;
            if (taken.insert(candidate).second) {
                result[i] = std::move(candidate);
                ++n;
                break;
            }
        }
    }
    return result;
}
