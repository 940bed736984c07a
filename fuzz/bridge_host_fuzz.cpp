// The emulated multi-drive bridge board's handling of what a host sends: a
// series of commands to its LUNs (the board's own commands go to LUN 0: select,
// status, lock, load and eject, synchronize, close and the three writes; any
// other command to the recorder of its LUN), then what a host reads of each
// recorder.
//
// Input: commands as HostCommandsFuzz.h reads them. Opcodes: select, the
// per-recorder status, lock, load and eject, synchronize, close, the three
// writes, INQUIRY, MODE SENSE(6), MODE SELECT(10), or the CDB's own.
#include "HostCommandsFuzz.h"

namespace {

// Three recorders with blank discs on LUNs 0 to 2 of target 1, in slots 5, 2 and 7.
const char* kBus = R"({"adapters": [{"devices": [{"target": 1, "kind": "bridge", "luns": [
    {"lun": 0, "slot": 5, "spinUpMs": 0, "medium": {"type": "cd-r"}},
    {"lun": 1, "slot": 2, "spinUpMs": 0, "medium": {"type": "cd-rw"}},
    {"lun": 2, "slot": 7, "kind": "dvd-recorder", "spinUpMs": 0, "medium": {"type": "dvd+r"}}]}]}]})";

constexpr uint8_t kOpcodes[] = {0x3A, 0x38, 0xD4, 0xD3, 0xDD, 0xDE, 0xF0, 0xF1, 0xF2, 0x12, 0x1A, 0x55};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    auto bus = vbus::Bus::fromJson(kBus, vbusfuzz::Folder(), &error);
    if (!bus) __builtin_trap();
    bus->setLogLimits(0, 0);
    const vbustest::BusSender sender{bus.get()};
    for (int lun = 0; lun < 3; ++lun) vbustest::sendIn(sender, 0, 1, lun, vbustest::cdbOf({0, 0, 0, 0, 0, 0}), 0);
    hostcommandsfuzz::Send(bus.get(), 1, data, size, kOpcodes, 16);
    for (int lun = 0; lun < 3; ++lun) {
        vbustest::sendIn(sender, 0, 1, lun, vbustest::cdbOf({0x38, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 64);
        vbustest::sendIn(sender, 0, 1, lun, vbustest::cdbOf({0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}), 34);
        vbustest::sendIn(sender, 0, 1, lun, vbustest::cdbOf({0x43, 0, 0, 0, 0, 0, 0, 0x08, 0, 0}), 2048);
        vbustest::sendIn(sender, 0, 1, lun, vbustest::cdbOf({0x52, 1, 0, 0, 0, 0xFF, 0, 0, 36, 0}), 36);
    }
    return 0;
}
