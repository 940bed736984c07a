// The text cue sheet of a .bin/.cue disc image: files, tracks with their
// modes, indexes and gaps, and sessions ("REM SESSION nn").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vbus {

struct CueTrackEntry {
    int number = 0;
    int session = 1;
    int file = 0;                // index into CueSheetFile::files
    std::string type;            // AUDIO, MODE1/2048, MODE1/2352, MODE2/2336, MODE2/2352, CDI/2336, CDI/2352
    uint32_t sectorSize = 2352;
    uint8_t mode = 0;            // 0 audio, 1, 2
    uint8_t flags = 0;           // control bits from FLAGS: 1 PRE, 2 DCP, 8 4CH
    int32_t index0 = -1;         // frames from the start of the file; -1 when absent
    int32_t index1 = -1;
    int32_t pregap = 0;          // PREGAP: frames not in the file
    int32_t postgap = 0;         // POSTGAP: frames not in the file
};

struct CueSheetFile {
    std::vector<std::string> files;  // as written, relative to the cue sheet's folder
    std::vector<CueTrackEntry> tracks;

    // Parses a cue sheet; false with a message naming the line at fault.
    static bool parse(const std::string& text, CueSheetFile* out, std::string* error);
};

}  // namespace vbus
