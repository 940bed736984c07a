// File and disc names: names a user types for the compilation's folders, files
// and volume label (character rules, upper-casing, trimming and cutting), the
// 8.3 names of one folder, the UTF-16 forms of the Joliet tree, the volume
// label read back from a disc's descriptor and a drive's texts as the windows
// show them.
//
// Input: byte 0 the name mode (bit 0: Joliet, else ISO 9660) and a cut length
// (bits 1-7); the rest is names separated by line feeds (at most 64), and the
// same bytes as a volume descriptor sector.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Lib_devicescan.h"
#include "Lib_disclayout.h"
#include "Tunedisk_iso9660.h"
#include "Tunedisk_names.h"
#include "Tunedisk_shortname.h"
#include "Utf8.h"

namespace {

bool ValidUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        char32_t c;
        const size_t n = DecodeUtf8(text, i, c);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

bool HighSurrogateAt(std::string_view utf16be, size_t unit) {
    const unsigned hi = uint8_t(utf16be[2 * unit]);
    return hi >= 0xD8 && hi <= 0xDB;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const NameMode mode = (data[0] & 1) ? NameModeJoliet : NameModeIso9660;
    const size_t cut = data[0] >> 1;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    std::vector<std::string> names;
    for (size_t at = 0; at <= text.size() && names.size() < 64;) {
        const size_t end = std::min(text.find('\n', at), text.size());
        names.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    for (std::string name : names) {
        const std::string typed = name;
        CheckNameCharacters(name, mode);
        std::string message;
        if (ValidateItemName(name, mode, message)) {
            // An accepted Joliet name passes the character rules; an accepted
            // ISO 9660 name is upper-cased 8.3 (the dot between its parts).
            if (mode == NameModeJoliet && !CheckNameCharacters(name, mode)) __builtin_trap();
            if (mode == NameModeIso9660 &&
                (name.size() > 12 || std::any_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; })))
                __builtin_trap();
        } else if (!typed.empty() && message.empty()) {
            __builtin_trap();  // a refusal of a typed name says why
        }
        const std::string trimmed = TrimEditedName(typed);
        if (!trimmed.empty() && (uint8_t(trimmed.front()) <= 0x20 || uint8_t(trimmed.back()) <= 0x20))
            __builtin_trap();
        // The label's length as the editor counts it (a byte that is not
        // UTF-8 counts one unit).
        const std::string label = VolumeLabelOf(typed, mode);
        if (mode == NameModeIso9660 && label.size() > 32) __builtin_trap();
        if (mode == NameModeJoliet && Utf16Units(label) > 16) __builtin_trap();
        if (ValidUtf8(typed) && !ValidUtf8(label)) __builtin_trap();
        const std::string_view head = CutUtf8(typed, cut);
        if (head.size() > cut || typed.compare(0, head.size(), head) != 0) __builtin_trap();
        if (ValidUtf8(typed) && !ValidUtf8(head)) __builtin_trap();
        const std::string utf16 = ToUtf16Be(typed);
        if (utf16.size() % 2 != 0) __builtin_trap();
        const std::string_view units = CutUtf16Be(utf16, cut);
        if (units.size() % 2 != 0 || units.size() > 2 * cut) __builtin_trap();
        if (!units.empty() && HighSurrogateAt(units, units.size() / 2 - 1)) __builtin_trap();
        const std::string drive = PlainDriveText(typed.c_str(), typed.size());
        for (char c : drive)
            if (uint8_t(c) < 0x20 || uint8_t(c) > 0x7E) __builtin_trap();
        TrimmedDriveText(typed.c_str(), typed.size());
    }
    if (!names.empty() && !NameClashes(names, names.back())) __builtin_trap();

    // The 8.3 names of one folder: short, distinct, and the same for the same set in any order.
    std::vector<std::string> distinct = names;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    const std::vector<std::string> shortNames = MakeShortNames(distinct);
    if (shortNames.size() != distinct.size()) __builtin_trap();
    std::vector<std::string> reversed(distinct.rbegin(), distinct.rend());
    const std::vector<std::string> again = MakeShortNames(reversed);
    std::set<std::string> seen;
    for (size_t i = 0; i < distinct.size(); ++i) {
        if (!IsShortName(shortNames[i]) || !seen.insert(shortNames[i]).second) __builtin_trap();
        if (again[distinct.size() - 1 - i] != shortNames[i]) __builtin_trap();
    }

    // A disc's volume label from its descriptor sector.
    std::vector<uint8_t> sector(2048);
    std::copy_n(data + 1, std::min<size_t>(size - 1, sector.size()), sector.begin());
    IsJolietDescriptor(sector.data());
    for (int kind : {VOLUME_LABEL_ISO9660, VOLUME_LABEL_JOLIET}) {
        const std::string label = VolumeLabelOf(sector.data(), kind);
        if (!ValidUtf8(label)) __builtin_trap();
        for (char c : label)
            if (uint8_t(c) < 0x20) __builtin_trap();
    }
    return 0;
}
