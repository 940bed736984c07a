// The bus file: any text as the description of a virtual bus, media paths
// kept inside a private folder. A bus that loads answers a host's reads.
#include "VbusFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!vbusfuzz::PlainName(text)) return 0;
    std::string error;
    auto bus = vbus::Bus::fromJson(text, vbusfuzz::Folder(), &error);
    if (!bus) {
        if (error.empty()) __builtin_trap();  // a refusal always says why
        return 0;
    }
    bus->setLogLimits(0, 0);
    vbusfuzz::Host{bus.get()}.readEverything();
    return 0;
}
