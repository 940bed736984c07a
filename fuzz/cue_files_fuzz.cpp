// Cue sheets naming several files: any text as a .cue beside four files of
// different sizes (a whole number of raw sectors, a cut one, an empty one and a
// cooked image). A sheet that parses and names only those files is loaded as
// a pressed disc, read at every track's edges, and read by a host through a
// drive. Every track of a loaded disc lies on the disc.
#include <fstream>
#include <set>

#include "CueSheetFile.h"
#include "Disc.h"
#include "VbusFuzz.h"

namespace {

struct Source {
    const char* name;
    size_t bytes;
};
constexpr Source kSources[] = {
    {"a.bin", 2352 * 300}, {"b.bin", 2352 * 37 + 100}, {"c.bin", 0}, {"d.iso", 2048 * 40}};

const char* kBus = R"({"adapters": [{"devices": [{"target": 1, "kind": "cd-reader", "spinUpMs": 0,
    "medium": {"type": "cd-rom", "image": "a.cue"}}]}]})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    vbus::CueSheetFile sheet;
    std::string error;
    if (!vbus::CueSheetFile::parse(text, &sheet, &error)) {
        if (error.empty()) __builtin_trap();  // a refusal always says why
        return 0;
    }
    std::set<std::string> known;
    for (const Source& s : kSources) known.insert(s.name);
    for (const std::string& file : sheet.files)
        if (!known.count(file)) return 0;
    for (const vbus::CueTrackEntry& t : sheet.tracks)
        if (t.file < 0 || t.file >= int(sheet.files.size())) __builtin_trap();
    const std::string& folder = vbusfuzz::Folder();
    static const bool made = [&folder] {
        for (const Source& s : kSources) {
            std::ofstream(folder + "/" + s.name, std::ios::binary);
            std::error_code ec;
            std::filesystem::resize_file(folder + "/" + s.name, s.bytes, ec);
            if (ec) return false;
        }
        return true;
    }();
    if (!made) return 0;
    std::ofstream(folder + "/a.cue", std::ios::binary | std::ios::trunc) << text;
    vbus::MediumConfig medium;
    medium.type = vbus::MediumType::CdRom;
    medium.image = folder + "/a.cue";
    auto disc = vbus::Disc::open(medium, &error);
    if (!disc) return 0;
    uint8_t raw[2352];
    vbus::SectorKind kind;
    for (const vbus::Track& t : disc->tracks()) {
        if (t.length < 0 || t.pregapStart > t.start) __builtin_trap();
        for (int32_t lba : {t.pregapStart, t.start - 1, t.start, t.start + t.length - 1, t.start + t.length})
            disc->readRaw(lba, raw, &kind);
    }
    for (int32_t lba : {-150, 0, 16, 399, 400, 10000}) disc->readRaw(lba, raw, &kind);
    disc.reset();
    auto bus = vbus::Bus::fromJson(kBus, folder, &error);
    if (!bus) return 0;
    bus->setLogLimits(0, 0);
    vbusfuzz::Host{bus.get()}.readEverything();
    return 0;
}
