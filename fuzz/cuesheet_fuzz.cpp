// Cue sheet files: any text as a .cue, parsed; a sheet that parses and names
// only the folder's "a.bin" is also loaded as a pressed disc and read.
#include "CueSheetFile.h"
#include "Disc.h"
#include "VbusFuzz.h"

#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    vbus::CueSheetFile sheet;
    std::string error;
    if (!vbus::CueSheetFile::parse(text, &sheet, &error)) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    for (const std::string& file : sheet.files)
        if (file != "a.bin") return 0;
    const std::string& folder = vbusfuzz::Folder();
    static const bool binMade = [&folder] {
        std::ofstream(folder + "/a.bin", std::ios::binary);
        std::error_code ec;
        std::filesystem::resize_file(folder + "/a.bin", 2352 * 400, ec);  // 400 zero sectors
        return !ec;
    }();
    if (!binMade) return 0;
    std::ofstream(folder + "/a.cue", std::ios::binary | std::ios::trunc) << text;
    vbus::MediumConfig medium;
    medium.type = vbus::MediumType::CdRom;
    medium.image = folder + "/a.cue";
    auto disc = vbus::Disc::open(medium, &error);
    if (!disc) return 0;
    uint8_t raw[2352];
    vbus::SectorKind kind;
    for (int32_t lba : {-150, 0, 16, 150, 399, 400, 10000}) disc->readRaw(lba, raw, &kind);
    return 0;
}
