// Shared part of the fuzz targets that send a virtual bus's device a series of
// commands as a host would: [kind][LUN][CDB, 12 bytes][data length, 2 bytes]
// [data]. The kind's low four bits pick the opcode from the target's table
// (or keep the CDB's own), bit 4 makes the CDB 10 bytes long, bit 7 sends
// data in instead of out; the LUN byte's low three bits address the LUN.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "VbusFuzz.h"

namespace hostcommandsfuzz {

inline void Send(vbus::Bus* bus, int target, const uint8_t* data, size_t size, std::span<const uint8_t> opcodes,
                 int maxCommands) {
    const vbustest::BusSender sender{bus};
    size_t at = 0;
    for (int n = 0; n < maxCommands && at + 16 <= size; ++n) {
        const uint8_t kind = data[at];
        const int lun = data[at + 1] & 0x07;
        std::vector<uint8_t> cdb(data + at + 2, data + at + 14);
        const size_t length = std::min<size_t>(size_t(data[at + 14]) << 8 | data[at + 15], 65535);
        at += 16;
        if ((kind & 0x0F) < opcodes.size()) cdb[0] = opcodes[kind & 0x0F];
        cdb.resize((kind & 0x10) ? 10 : 12);
        if (kind & 0x80) {
            vbustest::sendIn(sender, 0, target, lun, cdb, length);
        } else {
            const size_t taken = std::min(length, size - at);
            std::vector<uint8_t> out(data + at, data + at + taken);
            out.resize(length);
            at += taken;
            vbustest::sendOut(sender, 0, target, lun, cdb, std::move(out));
        }
    }
}

}  // namespace hostcommandsfuzz
