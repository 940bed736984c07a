/*
 * Converts between UTF-8 text and the fixed-width Latin-1 fields of an ID3v1 tag, and keeps a set
 * of such fields with three encoder numbers in the registry. Saving and loading walk the same name
 * table and use the tag's own offsets, so a stored field has the same bytes as in a finished tag.
 * Loading accepts several registry types and passes over values it cannot place.
 */
#include "Lib_id3v1.h"

#include <cstring>
#include <vector>

#include "Bytes.h"

using bytes::getLe16;
using bytes::getLe32;
using bytes::putLe16;
using bytes::putLe32;
#include "Lib_formconfig.h"
#include "Registry.h"
#include "Utf8.h"

namespace {

struct NamedField {
    const char* name;
    Id3FieldPlace place;
};
// These are the stored value names: changing one cuts the program off from defaults already saved
// under it.
constexpr NamedField kNamedFields[] = {
    {"ID3 Title", kId3Title}, {"ID3 Artist", kId3Artist}, {"ID3 Album", kId3Album},
    {"ID3 Year", kId3Year},   {"ID3 Comment", kId3Comment},
};

}  // namespace

// The width counts output bytes, not UTF-8 bytes: "é" arrives as two bytes and takes one, "€"
// arrives as three and becomes a single "?".
std::string Latin1Field(std::string_view utf8, int width) {
    std::string out;
    // A byte that starts no UTF-8 character counts as one character Latin-1 lacks.
    for (size_t i = 0; i < utf8.size() && int(out.size()) < width;) {
        char32_t cp = 0;
        const size_t length = DecodeUtf8(utf8, i, cp);
        out += length > 0 && cp <= 0xFF ? char(cp) : '?';
        i += length > 0 ? length : 1;
    }
    return out;
}

// Stops at the width as well as at a zero, since a completely filled field has no terminator.
std::string FieldText(const uint8_t* field, int width) {
    std::string out;
    for (int i = 0; i < width && field[i]; ++i) AppendUtf8(out, char32_t(field[i]));
    return out;
}

std::array<uint8_t, kId3v1Bytes> BuildId3v1Tag(const Id3Fields& fields) {
    // Starting from zeros supplies the padding after short texts and the last byte, which no field
    // reaches (97 + 30 = 127).
    std::array<uint8_t, kId3v1Bytes> tag{};
    std::memcpy(tag.data(), "TAG", 3);
    const std::pair<const std::string*, Id3FieldPlace> places[] = {
        {&fields.title, kId3Title}, {&fields.artist, kId3Artist}, {&fields.album, kId3Album},
        {&fields.year, kId3Year},   {&fields.comment, kId3Comment},
    };
    for (const auto& [text, place] : places) {
        const std::string bytes = Latin1Field(*text, place.width);
        std::memcpy(tag.data() + place.offset, bytes.data(), bytes.size());
    }
    return tag;
}

void SaveId3Defaults(const std::string& exeFileName, const Id3Defaults& defaults) {
    const std::string key = FormPlacementKey(exeFileName);
    auto number = [](uint32_t v) {
        std::vector<uint8_t> bytes(4);
        putLe32(bytes.data(), v);
        return RegValue::Binary(std::move(bytes));
    };
    GetRegistry().update([&](RegistryTree& tree) {
        tree.createKey(RegRoot::CurrentUser, key);
        for (const NamedField& f : kNamedFields) {
            const uint8_t* from = defaults.tag.data() + f.place.offset;
            // The full width is stored, zeros included, so loading a short title also clears the
            // tail of a longer one.
            tree.setValue(RegRoot::CurrentUser, key, f.name,
                          RegValue::Binary(std::vector<uint8_t>(from, from + f.place.width)));
        }
        tree.setValue(RegRoot::CurrentUser, key, "ID3 SampleRate", number(defaults.sampleRate));
        tree.setValue(RegRoot::CurrentUser, key, "ID3 Channels", number(defaults.mode));
        tree.setValue(RegRoot::CurrentUser, key, "ID3 Bitrate", number(defaults.bitRate));
        return true;
    });
}

void LoadId3Defaults(const std::string& exeFileName, Id3Defaults& defaults) {
    // Cleared before the key is looked up, so a missing key resets the numbers while the tag bytes
    // stay.
    defaults.sampleRate = defaults.mode = defaults.bitRate = 0;
    const std::string key = FormPlacementKey(exeFileName);
    const RegistryTree tree = GetRegistry().read();
    if (!tree.keyExists(RegRoot::CurrentUser, key)) return;
    // A value is copied when it fits its buffer, as the system's query does.
    auto load = [&](const char* name, uint8_t* into, int width) {
        const auto v = tree.value(RegRoot::CurrentUser, key, name);
        if (!v || v->byteSize() > size_t(width)) return;
        std::vector<uint8_t> bytes = v->type == RegType::Binary ? v->binary : std::vector<uint8_t>{};
        if (v->type == RegType::Dword) {
            bytes.resize(4);
            putLe32(bytes.data(), v->dword);
        } else if (v->type == RegType::String) {
            bytes.assign(v->text.begin(), v->text.end());
            bytes.push_back(0);
        }
        // A shorter value replaces only the leading bytes of its field; a type other than the
        // three above copies nothing.
        std::memcpy(into, bytes.data(), bytes.size());
    };
    for (const NamedField& f : kNamedFields) load(f.name, defaults.tag.data() + f.place.offset, f.place.width);
    uint8_t number[4];
    const std::pair<const char*, uint32_t*> numbers[] = {
        {"ID3 SampleRate", &defaults.sampleRate}, {"ID3 Channels", &defaults.mode}, {"ID3 Bitrate", &defaults.bitRate}};
    for (const auto& [name, out] : numbers) {
        // The zeroed buffer lets numbers share the field loader: a binary value of just the bytes
        // 44 AC fills the low half and reads as 0xAC44, 44100.
        std::memset(number, 0, sizeof number);
        putLe32(number, *out);
        load(name, number, 4);
        *out = getLe32(number);
    }
}

int LeadingNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Clamping after each digit keeps the next multiplication inside 64 bits; "-99999999999"
        // ends as -2147483647.
        if (value > INT32_MAX) value = INT32_MAX;
    }
    return int(negative ? -value : value);
}
