// The DVD disc-state file: any JSON as the newest state of a recordable DVD of
// the kind the first byte picks, then what a host reads of that disc and one
// write at its next writable address. A damaged state must leave the drive
// with an unusable medium and a message, never a crash.
#include "Bytes.h"
#include "DvdBusFuzz.h"
#include "MediumFile.h"

#include <unistd.h>

namespace {

const char* const kTypes[] = {"dvd-r", "dvd-rw", "dvd+r", "dvd+rw", "dvd-ram"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const nlohmann::json state = nlohmann::json::parse(data + 1, data + size, nullptr, false);
    if (state.is_discarded()) return 0;  // not JSON: the slot is skipped as torn
    const std::string path = vbusfuzz::Folder() + "/state.dvd";
    ::unlink(path.c_str());
    std::string error;
    {
        auto file = vbus::MediumFile::open(path, true, &error);
        if (!file || !file->commitState(state, &error)) return 0;
    }
    const std::string bus = std::string(R"({"adapters": [{"devices": [{"target": 1, "kind": "dvd-recorder", )") +
                            R"("spinUpMs": 0, "medium": {"type": ")" + kTypes[data[0] % 5] +
                            R"(", "file": "state.dvd"}}]}]})";
    auto b = vbus::Bus::fromJson(bus, vbusfuzz::Folder(), &error);
    if (!b) __builtin_trap();  // the bus itself is sound
    b->setLogLimits(0, 0);
    const vbusfuzz::Host host{b.get()};
    dvdbusfuzz::ReadEverything(host);
    // One block at the next writable address of the invisible track, then the track closed.
    const vbustest::Reply track = host.in(vbustest::cdbOf({0x52, 1, 0, 0, 0, 0xFF, 0, 0, 40, 0}), 40);
    if (track.good() && track.data.size() >= 16) {
        const uint32_t next = bytes::getBe32(&track.data[12]);
        std::vector<uint8_t> cdb = vbustest::cdbOf({0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0});
        bytes::putBe32(&cdb[2], next);
        host.out(cdb, std::vector<uint8_t>(2048, 0x5A));
        host.in(vbustest::cdbOf({0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0);
        host.in(vbustest::cdbOf({0x5B, 0, 1, 0, 0, 0xFF, 0, 0, 0, 0}), 0);
    }
    dvdbusfuzz::ReadEverything(host);
    return 0;
}
