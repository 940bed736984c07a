// The support library's drive list (VandrelSupp.json): any text as the list,
// and a look-up of a few drives in a list that parses.
#include "DriveTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    const auto table = vsupp::DriveTable::parse(std::string_view(reinterpret_cast<const char*>(data), size), &error);
    if (!table) {
        if (error.empty()) __builtin_trap();  // a refusal always says why
        return 0;
    }
    for (const char* product : {"CD-RW VR-4816", "DVD-ROM VD-1648", "", "[*?"}) {
        const int32_t type = table->classOf("VANDREL", product, "1.00");
        table->textOf(type);
    }
    return 0;
}
