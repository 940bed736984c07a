// Shared part of the virtual-bus fuzz targets: a private folder for the bus
// file's media, and commands sent to a bus as a host sends them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "TimeSeam.h"
#include "VbusTestUtil.h"
#include "VirtualBus.h"

namespace vbusfuzz {

// The process's folder; the drives wait for spin-up and pacing in virtual time.
inline const std::string& Folder() {
    static const bool virtualTime = (useVirtualTime(), true);
    (void)virtualTime;
    return fuzzsupport::Folder();
}

using fuzzsupport::PlainName;

struct Host {
    vbus::Bus* bus;
    vbustest::Reply in(const std::vector<uint8_t>& cdb, size_t length) const {
        return vbustest::sendIn(vbustest::BusSender{bus}, 0, 1, 0, cdb, length);
    }
    vbustest::Reply out(const std::vector<uint8_t>& cdb, std::vector<uint8_t> data) const {
        return vbustest::sendOut(vbustest::BusSender{bus}, 0, 1, 0, cdb, std::move(data));
    }
    // What a host reads of a disc: its state, table of contents in every
    // format, track information and a few sectors.
    void readEverything() const {
        using vbustest::cdbOf;
        in(cdbOf({0x00, 0, 0, 0, 0, 0}), 0);
        in(cdbOf({0x00, 0, 0, 0, 0, 0}), 0);
        in(cdbOf({0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}), 34);
        for (int format = 0; format <= 5; ++format)
            for (int msf : {0, 2}) in(cdbOf({0x43, msf, format, 0, 0, 0, 0, 0x08, 0, 0}), 2048);
        for (int track : {0, 1, 2, 99, 0xFF}) in(cdbOf({0x52, 1, 0, 0, 0, track, 0, 0, 36, 0}), 36);
        in(cdbOf({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 8);
        in(cdbOf({0x28, 0, 0, 0, 0, 16, 0, 0, 1, 0}), 2048);
        in(cdbOf({0xBE, 0, 0, 0, 0, 0, 0, 0, 1, 0xF8, 0, 0}), 2352);
        in(cdbOf({0xBE, 0, 0xFF, 0xFF, 0xFF, 0x00, 0, 0, 1, 0x10, 0, 0}), 2352);
    }
};

}  // namespace vbusfuzz
