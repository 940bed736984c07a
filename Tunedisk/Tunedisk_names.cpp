/*
 * Checks names and cuts volume labels to the limits of the chosen naming mode, walking UTF-8 text
 * one character at a time. CharAt does each step for the character check, the unit count and the
 * label cut. They differ on a byte that starts no valid character: the check refuses it, while the
 * other two count it as one unit and go on. ValidateItemName combines the length and character
 * rules and can rewrite its argument. No state is kept between calls.
 */
#include "Tunedisk_names.h"

#include <cstring>

#include "Lib_global.h"
#include "Stringtable.h"
#include "Utf8.h"

namespace {

constexpr size_t kJolietNameUnits = 64;
constexpr size_t kIsoBaseBytes = 8;
constexpr size_t kIsoExtensionBytes = 4;  // the dot and three characters
constexpr size_t kJolietLabelUnits = 16;
constexpr size_t kIsoLabelBytes = 32;

// Bytes of the UTF-8 character at `at`, and its UTF-16 units; 0 bytes when the
// byte there does not start a valid character.
struct Char {
    size_t bytes = 0;
    size_t units = 1;
};

Char CharAt(std::string_view s, size_t at) {
    char32_t cp = 0;
    const size_t bytes = DecodeUtf8(s, at, cp);
    // A byte that starts no valid character counts one unit, whatever it decoded to.
    return {bytes, bytes != 0 && cp >= 0x10000 ? size_t(2) : size_t(1)};
}

// An apostrophe, comma, dot, semicolon, equals sign and square brackets are refused only in ISO
// 9660 mode; a space passes in both.
bool RejectedAscii(unsigned char c, NameMode mode) {
    if (c < 0x20 || c == 0x7F) return true;
    const char* rejected = mode == NameModeIso9660 ? "\"'*,./:;<=>?[\\]|" : "\"*/:<>?\\|";
    return std::strchr(rejected, char(c)) != nullptr;
}

bool IsBlankOrControl(unsigned char c) { return c <= 0x20 || c == 0x7F; }

}  // namespace

bool CheckNameCharacters(std::string_view name, NameMode mode) {
    for (size_t i = 0; i < name.size();) {
        const Char c = CharAt(name, i);
        if (c.bytes == 0) return false;
        if (c.bytes == 1 && RejectedAscii(static_cast<unsigned char>(name[i]), mode)) return false;
        i += c.bytes;
    }
    return true;
}

size_t Utf16Units(std::string_view text) {
    size_t units = 0;
    for (size_t i = 0; i < text.size();) {
        const Char c = CharAt(text, i);
        units += c.units;
        // A width of 0 would leave `i` in place and the loop would not end, so a bad byte is
        // stepped over as one.
        i += c.bytes ? c.bytes : 1;
    }
    return units;
}

bool ValidateItemName(std::string& name, NameMode mode, std::string& message) {
    message.clear();
    if (name.empty()) return false;
    if (mode != NameModeIso9660) {
        if (Utf16Units(name) > kJolietNameUnits) {
            message = GetMessageText(237) + " 64.";
            return false;
        }
        if (!CheckNameCharacters(name, mode)) {
            message = GetMessageText(238) + "\n\n\\ : * ?  < > |";
            return false;
        }
        return true;
    }
    // The caller's string is changed before the checks, so it stays upper-cased even when the name
    // is then refused.
    name = UpperCaseName(name);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && name.find_first_of("\\:", dot) != std::string::npos) dot = std::string::npos;
    const std::string_view base = std::string_view(name).substr(0, dot == std::string::npos ? name.size() : dot);
    const std::string_view extension = dot == std::string::npos ? std::string_view() : std::string_view(name).substr(dot);
    if (base.size() > kIsoBaseBytes) {
        message = GetMessageText(237) + " 8.";
        return false;
    }
    // `extension` includes its dot: "readme.txt" gives README with 6 bytes and .TXT with 4 and
    // passes, while "readme.text" gives an extension of 5 bytes and is refused.
    if (extension.size() > kIsoExtensionBytes) {
        message = GetMessageText(239) + " 3.";
        return false;
    }
    // The leading dot is skipped because the ISO 9660 set refuses dots. An earlier dot stays in
    // the base, so "A.B.C" is refused.
    if (!CheckNameCharacters(base, mode) || (!extension.empty() && !CheckNameCharacters(extension.substr(1), mode))) {
        message = GetMessageText(238) + "\n\n\\ : * ?  < > | = [ ] ; .";
        return false;
    }
    return true;
}

std::string TrimEditedName(std::string_view text) {
    size_t first = 0, last = text.size();
    while (first < last && IsBlankOrControl(static_cast<unsigned char>(text[first]))) ++first;
    while (last > first && IsBlankOrControl(static_cast<unsigned char>(text[last - 1]))) --last;
    return std::string(text.substr(first, last - first));
}

std::string VolumeLabelOf(std::string_view text, NameMode mode) {
    const std::string label = mode == NameModeIso9660 ? UpperCaseName(text) : std::string(text);
    size_t bytes = 0, units = 0;
    while (bytes < label.size()) {
        Char c = CharAt(label, bytes);
        if (c.bytes == 0) c = {1, 1};
        // Tested before the character is added, so no character is split. In Joliet mode, 15 units
        // followed by a character above U+FFFF, which needs 2, end the label at 15.
        if (mode == NameModeIso9660 ? bytes + c.bytes > kIsoLabelBytes : units + c.units > kJolietLabelUnits) break;
        bytes += c.bytes;
        units += c.units;
    }
    return label.substr(0, bytes);
}

bool NameClashes(const std::vector<std::string>& others, std::string_view name) {
    for (const std::string& other : others)
        if (CompareNames(other, name) == 0) return true;
    return false;
}
