// The emulated recorder's handling of what a host sends: a series of commands
// with any CDB and any data out (cue sheets, mode pages, blocks to write),
// on a blank CD-R, then what a host reads of the result.
//
// Input: commands of [kind][CDB, 12 bytes][data length, 2 bytes][data]. The
// kind picks the opcode (SEND CUE SHEET, MODE SELECT(10), WRITE(10),
// WRITE(12), or the CDB's own) and whether data goes out or comes in.
#include "VbusFuzz.h"

#include <algorithm>

namespace {

const char* kBus = R"({"adapters": [{"devices": [{"target": 1, "kind": "cd-recorder", "spinUpMs": 0,
    "medium": {"type": "cd-rw"}}]}]})";

constexpr uint8_t kOpcodes[] = {0x5D, 0x55, 0x2A, 0xAA, 0x5B, 0x35, 0xA1, 0x53};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A fresh blank disc for every input.
    std::string error;
    auto bus = vbus::Bus::fromJson(kBus, vbusfuzz::Folder(), &error);
    if (!bus) __builtin_trap();
    bus->setLogLimits(0, 0);
    const vbusfuzz::Host host{bus.get()};
    host.in(vbustest::cdbOf({0x00, 0, 0, 0, 0, 0}), 0);
    size_t at = 0;
    for (int n = 0; n < 16 && at + 15 <= size; ++n) {
        const uint8_t kind = data[at];
        std::vector<uint8_t> cdb(data + at + 1, data + at + 13);
        const size_t length = std::min<size_t>(size_t(data[at + 13]) << 8 | data[at + 14], 65535);
        at += 15;
        if ((kind & 0x0F) < sizeof kOpcodes) cdb[0] = kOpcodes[kind & 0x0F];
        if (cdb[0] == 0x5D || cdb[0] == 0x55) {
            // Parameter list length as the data that goes out.
            cdb[7] = uint8_t(length >> 8);
            cdb[8] = uint8_t(length);
            if (cdb[0] == 0x5D) cdb[6] = uint8_t(length >> 16);
        }
        cdb.resize((kind & 0x10) ? 10 : 12);
        if (kind & 0x80) {
            host.in(cdb, length);
        } else {
            const size_t taken = std::min(length, size - at);
            std::vector<uint8_t> out(data + at, data + at + taken);
            out.resize(length);
            at += taken;
            host.out(cdb, std::move(out));
        }
    }
    host.readEverything();
    return 0;
}
