/*
 * Builds the names of ripped files and keeps the user's choice of MP3 name parts. The choice is a
 * fixed byte array for the registry and a list of entries for the code, with a pair of functions
 * to convert between them. BuildMp3FileName walks the list and joins the enabled parts, and
 * PathInFolder puts a finished name behind its folder.
 */
#include "Trackshrink_filename.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Lib_formconfig.h"
#include "Lib_id3v1.h"
#include "Registry.h"
#include "Stringtable.h"

namespace {

constexpr const char* kOrderValue = "MP3 Filename Option";
constexpr const char* kMp3Extension = ".mp3";
// An entry takes two bytes: the component's number, then 1 if it is enabled or 0 if not.
constexpr int kOrderEntries = kMp3FileNameOrderBytes / 2;

std::string Trimmed(const std::string& text) {
    // The cast matters: where char is signed, the bytes of UTF-8 letters beyond ASCII are negative
    // and would count as blank.
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; };
    size_t from = 0, to = text.size();
    while (from < to && blank(text[from])) ++from;
    while (to > from && blank(text[to - 1])) --to;
    return text.substr(from, to - from);
}

// A text as one name component: nothing in it may name another folder.
std::string NameSafe(std::string text) {
    for (char& c : text)
        if (c == '/' || c == '\0') c = '_';
    return text;
}

}  // namespace

Mp3FileNameOrder DefaultMp3FileNameOrder() {
    return PackMp3FileNameOrder({{NAME_ALBUM, true},
                                 {NAME_TRACK, true},
                                 {NAME_TITLE, true},
                                 {NAME_ARTIST, false},
                                 {NAME_YEAR, false},
                                 {NAME_SAMPLE_RATE, false},
                                 {NAME_CHANNELS, false},
                                 {NAME_BITRATE, false},
                                 {NAME_COMMENT, false}});
}

std::vector<NameComponent> Mp3FileNameOrderEntries(const Mp3FileNameOrder& order) {
    std::vector<NameComponent> entries;
    // A component number of 0 ends the list. The count is tested first, so a full array is not
    // read past its end. Disabled entries are returned too, which keeps their place in the order.
    for (int n = 0; n < kOrderEntries && order[2 * n] != 0; ++n) entries.push_back({order[2 * n], order[2 * n + 1] != 0});
    return entries;
}

Mp3FileNameOrder PackMp3FileNameOrder(const std::vector<NameComponent>& entries) {
    // Starts as zeros, so the first unused place ends the list for the reader. Entries beyond the
    // array's room are dropped.
    Mp3FileNameOrder order{};
    for (size_t n = 0; n < entries.size() && n < size_t(kOrderEntries); ++n) {
        order[2 * n] = uint8_t(entries[n].id);
        order[2 * n + 1] = entries[n].enabled ? 1 : 0;
    }
    return order;
}

void SaveMp3FileNameOrder(const std::string& exeFileName, const uint8_t* buffer, int size) {
    const std::string key = FormPlacementKey(exeFileName);
    GetRegistry().update([&](RegistryTree& tree) {
        tree.createKey(RegRoot::CurrentUser, key);
        tree.setValue(RegRoot::CurrentUser, key, kOrderValue,
                      RegValue::Binary(std::vector<uint8_t>(buffer, buffer + std::max(size, 0))));
        return true;
    });
}

int LoadMp3FileNameOrder(const std::string& exeFileName, uint8_t* buffer, int size) {
    const RegistryTree tree = GetRegistry().read();
    const auto value = tree.value(RegRoot::CurrentUser, FormPlacementKey(exeFileName), kOrderValue);
    // A missing value, one of another type or one larger than the buffer gives 0 and leaves the
    // buffer untouched. A shorter value overwrites only its front.
    if (!value || value->type != RegType::Binary || value->binary.size() > size_t(std::max(size, 0))) return 0;
    std::copy(value->binary.begin(), value->binary.end(), buffer);
    return 1;
}

std::string NameComponentCaption(int id) {
    // Stands in the order of the component numbers, so 1 takes message 432 and 9 takes 447.
    static const int kCaptions[] = {432, 4141, 4142, 4143, 4144, 4145, 437, 439, 447};
    if (id < 1 || id > 9) return {};
    return GetMessageText(kCaptions[id - 1]);
}

// Each part brings an underscore behind it, and the last underscore is dropped: album Blue, track
// 3 and title Sky, in that order, grow to Blue_03_Sky_ and end as Blue_03_Sky.mp3. A blank text
// adds nothing, not even its underscore.
std::string BuildMp3FileName(const Mp3NameParts& parts, const std::vector<NameComponent>& order) {
    std::string name;
    char number[32];
    for (const NameComponent& c : order) {
        if (!c.enabled) continue;
        const std::string* text = nullptr;
        switch (c.id) {
        case NAME_TRACK:
            std::snprintf(number, sizeof number, "%02d", parts.track);
            name += std::string(number) + "_";
            continue;
        case NAME_SAMPLE_RATE:
        case NAME_BITRATE:
            name += std::to_string(LeadingNumber(c.id == NAME_SAMPLE_RATE ? parts.sampleRate : parts.bitrate)) + "_";
            continue;
        case NAME_TITLE: text = &parts.title; break;
        case NAME_ARTIST: text = &parts.artist; break;
        case NAME_ALBUM: text = &parts.album; break;
        case NAME_YEAR: text = &parts.year; break;
        case NAME_COMMENT: text = &parts.comment; break;
        case NAME_CHANNELS: text = &parts.channels; break;
        default: continue;
        }
        const std::string trimmed = Trimmed(*text);
        if (!trimmed.empty()) name += NameSafe(trimmed) + "_";
    }
    // When no part gave any text, the track number alone is the name: track 7 becomes 07.mp3.
    if (name.empty()) {
        std::snprintf(number, sizeof number, "%02d", parts.track);
        return std::string(number) + ".mp3";
    }
    name.pop_back();
    // The file system takes names of kMaxFileNameBytes: the name is cut before
    // the extension, never inside a character.
    const size_t room = kMaxFileNameBytes - std::strlen(kMp3Extension);
    if (name.size() > room) {
        // The byte at cut is the first to go. If it continues a UTF-8 character, cut moves back to
        // where that character begins, so a two-byte letter across the limit is dropped whole.
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return name + kMp3Extension;
}

std::string WavBatchFileName(int track) {
    char name[32];
    std::snprintf(name, sizeof name, "Track%02d.wav", track);
    return name;
}

std::string PathInFolder(const std::string& folder, const std::string& name) {
    // A folder that already ends in a slash, such as the root, gets no second one.
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}
