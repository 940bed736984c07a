// Fuzz target of the Bayer raw reader: the first five bytes state a layout
// (width, height, pattern, sample order) and the rest are the samples; the
// same bytes are also read as a BAY file.
#include "FF_BAY.h"

#include "PeltaFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const std::string& file = peltafuzz::InputFile(".bay");
    if (!peltafuzz::PutInput(file, data + 5, size - 5)) return 0;
    const int32_t width = data[0] % 64, height = data[1] % 64, colorType = data[2] % 7 - 1, order = data[3] & 1;
    peltafuzz::RunQuiet([&] {
        pelta::Qimg image;
        pelta::BayLoadCustom(file, image, width, height, colorType, order);
    });
    peltafuzz::RunQuiet([&] {
        pelta::Qimg image;
        pelta::BayLoad(file, image);
    });
    peltafuzz::RunQuiet([&] {
        pelta::MediaInfo info;
        pelta::BayInfo(file, info);
    });
    return 0;
}
