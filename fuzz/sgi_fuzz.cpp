// Fuzz target of the SGI reader: any bytes as a file, read and described.
#include "FF_SGI.h"

#include "PeltaFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& file = peltafuzz::InputFile(".sgi");
    if (!peltafuzz::PutInput(file, data, size)) return 0;
    peltafuzz::RunQuiet([&] {
        pelta::Qimg image;
        pelta::SGILoad(file, image);
    });
    peltafuzz::RunQuiet([&] {
        pelta::MediaInfo info;
        pelta::SGIInfo(file, info);
    });
    return 0;
}
