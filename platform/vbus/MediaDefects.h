// Flaws of a disc as a drive meets them: sectors it cannot read, sectors it
// reads only slowly, and a disc it never gets ready. They come from the
// "defects" object of a medium in the bus file:
//   {"unreadable": [1000, [2000, 2009]], "sense": "3/11/05",
//    "slow": [{"lba": [500, 599], "ms": 250}], "neverReady": true}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ScsiTypes.h"

namespace vbus {

struct MediaDefects {
    struct Range {
        int32_t first = 0, last = 0;
        uint32_t ms = 0;  // slow ranges: extra time per sector
    };
    std::vector<Range> unreadable;
    std::vector<Range> slow;
    // The sense of an unreadable sector; by default the one a drive gives for
    // the sector's kind (see unreadableSense).
    std::optional<Sense> sense;
    bool neverReady = false;

    // Reads the "defects" key of a medium object (absent: no defects); false
    // with a message for a value of the wrong shape.
    static bool parse(const nlohmann::json& medium, MediaDefects* out, std::string* error);

    bool isUnreadable(int32_t lba) const;
    uint32_t slowMs(int32_t lba) const;
    // L-EC uncorrectable for sectors with layered error correction (Mode 1,
    // Mode 2 Form 1), else an unrecovered CIRC error, unless the bus file names one.
    Sense unreadableSense(bool layeredCorrection) const;
};

}  // namespace vbus
