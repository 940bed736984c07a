// The emulated DVD recorder's handling of what a host sends: a series of
// commands with any CDB and any data out (mode pages, reservations, streaming
// descriptors, blocks to write, formats and closes) on a blank disc of the
// kind the first byte picks, then what a host reads of the result.
//
// Input: byte 0 the disc's kind; then commands as HostCommandsFuzz.h reads
// them. Opcodes: MODE SELECT(10), RESERVE TRACK, WRITE(10), WRITE(12), CLOSE
// TRACK/SESSION, FORMAT UNIT, BLANK, SET STREAMING, SYNCHRONIZE CACHE, SEND
// OPC INFORMATION, or the CDB's own.
#include <string>

#include "DvdBusFuzz.h"
#include "HostCommandsFuzz.h"

namespace {

const char* const kTypes[] = {"dvd-r", "dvd-rw", "dvd+r", "dvd+rw", "dvd-ram"};
constexpr uint8_t kOpcodes[] = {0x55, 0x53, 0x2A, 0xAA, 0x5B, 0x04, 0xA1, 0xB6, 0x35, 0x54};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // A fresh blank disc for every input.
    const std::string json = std::string(R"({"adapters": [{"devices": [{"target": 1, "kind": "dvd-recorder", )") +
                             R"("spinUpMs": 0, "medium": {"type": ")" + kTypes[data[0] % 5] + R"("}}]}]})";
    std::string error;
    auto bus = vbus::Bus::fromJson(json, vbusfuzz::Folder(), &error);
    if (!bus) __builtin_trap();
    bus->setLogLimits(0, 0);
    const vbusfuzz::Host host{bus.get()};
    host.in(vbustest::cdbOf({0x00, 0, 0, 0, 0, 0}), 0);
    hostcommandsfuzz::Send(bus.get(), 1, data + 1, size - 1, kOpcodes, 16);
    dvdbusfuzz::ReadEverything(host);
    return 0;
}
