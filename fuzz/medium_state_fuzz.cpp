// The medium state file: any JSON as the newest state of a recordable disc,
// then what a host reads of that disc. A damaged state must leave the drive
// with an unusable medium and a message, never a crash.
#include "MediumFile.h"
#include "VbusFuzz.h"

#include <unistd.h>

namespace {

const char* kBus = R"({"adapters": [{"devices": [{"target": 1, "kind": "cd-recorder", "spinUpMs": 0,
    "medium": {"type": "cd-r", "file": "state.cdr"}}]}]})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const nlohmann::json state = nlohmann::json::parse(data, data + size, nullptr, false);
    if (state.is_discarded()) return 0;  // not JSON: the slot is skipped as torn
    const std::string path = vbusfuzz::Folder() + "/state.cdr";
    ::unlink(path.c_str());
    std::string error;
    {
        auto file = vbus::MediumFile::open(path, true, &error);
        if (!file || !file->commitState(state, &error)) return 0;
    }
    auto bus = vbus::Bus::fromJson(kBus, vbusfuzz::Folder(), &error);
    if (!bus) __builtin_trap();  // the bus itself is sound
    bus->setLogLimits(0, 0);
    vbusfuzz::Host{bus.get()}.readEverything();
    return 0;
}
