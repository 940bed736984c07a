// Fuzz target of the XPM reader: any bytes as a file, described and read.
#include "FF_XPM.h"

#include "PeltaFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& file = peltafuzz::InputFile(".xpm");
    if (!peltafuzz::PutInput(file, data, size)) return 0;
    peltafuzz::RunQuiet([&] {
        pelta::MediaInfo info;
        pelta::XPMInfo(file, info);
    });
    peltafuzz::RunQuiet([&] {
        pelta::Qimg image;
        pelta::XPMLoad(file, image);
        if (image.bitsPerPixel != 24) __builtin_trap();
    });
    return 0;
}
