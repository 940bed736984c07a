// Fuzz target of the TIFF tag query: any bytes as a file, each of a few tags
// asked with buffers of several sizes and with none.
#include "FF_TIF.h"

#include "PeltaFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& file = peltafuzz::InputFile(".tif");
    if (!peltafuzz::PutInput(file, data, size)) return 0;
    static const int32_t kTags[] = {256, 257, 258, 259, 273, 282, 320, 33432, 34071};
    static const int32_t kSizes[] = {0, 1, 2, 4, 8, 64};
    uint8_t buffer[64];
    for (int32_t tag : kTags)
        for (int32_t room : kSizes)
            peltafuzz::RunQuiet([&] {
                const int32_t n = pelta::TIFGetTag(file, tag, buffer, room);
                if (n < 0 || n > room) __builtin_trap();
            });
    peltafuzz::RunQuiet([&] { pelta::TIFGetTag(file, 258, nullptr, 16); });
    if (pelta::FileCount() != 0) __builtin_trap();
    return 0;
}
