// Shared part of the DVD fuzz targets of the virtual bus: what a host reads of
// a DVD recorder and its disc.
#pragma once

#include <cstdint>
#include <vector>

#include "VbusFuzz.h"

namespace dvdbusfuzz {

// The disc's state, profiles, structures, capacities, tracks, speeds and a few
// blocks, as the DVD programs read them.
inline void ReadEverything(const vbusfuzz::Host& host) {
    using vbustest::cdbOf;
    host.in(cdbOf({0x00, 0, 0, 0, 0, 0}), 0);
    host.in(cdbOf({0x00, 0, 0, 0, 0, 0}), 0);
    host.in(cdbOf({0x46, 0, 0, 0, 0, 0, 0, 0x01, 0, 0}), 256);
    host.in(cdbOf({0x46, 1, 0, 0, 0, 0, 0, 0, 248, 0}), 248);
    host.in(cdbOf({0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}), 34);
    for (int format : {0x00, 0x01, 0x0E})
        host.in(cdbOf({0xAD, 0, 0, 0, 0, 0, 0, format, 0x08, 0x04, 0, 0}), 2052);
    host.in(cdbOf({0x23, 0, 0, 0, 0, 0, 0, 0, 248, 0}), 248);
    host.in(cdbOf({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 8);
    for (int track : {1, 2, 0xFF}) host.in(cdbOf({0x52, 1, 0, 0, 0, track, 0, 0, 40, 0}), 40);
    host.in(cdbOf({0x43, 0, 0, 0, 0, 0, 0, 0x08, 0, 0}), 2048);
    host.in(cdbOf({0xAC, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0x03, 0}), 8 + 16 * 32);
    host.in(cdbOf({0xAC, 0x10, 0, 0, 0, 0, 0, 0, 0, 8, 0x00, 0}), 8 + 16 * 8);
    host.in(cdbOf({0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0, 248, 0}), 248);
    host.in(cdbOf({0x5A, 0x08, 0x05, 0, 0, 0, 0, 0, 248, 0}), 248);
    host.in(cdbOf({0x5C, 0, 0, 0, 0, 0, 0, 0, 12, 0}), 12);
    for (int lba : {0, 16, 0xFFFF}) host.in(cdbOf({0x28, 0, 0, 0, lba >> 8, lba & 0xFF, 0, 0, 1, 0}), 2048);
}

}  // namespace dvdbusfuzz
