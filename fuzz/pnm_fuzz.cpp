// Fuzz target of the PNM reader: any bytes as a file, read and described.
#include "FF_PNM.h"

#include "PeltaFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& file = peltafuzz::InputFile(".pnm");
    if (!peltafuzz::PutInput(file, data, size)) return 0;
    peltafuzz::RunQuiet([&] {
        pelta::Qimg image;
        pelta::PNMLoad(file, image);
    });
    peltafuzz::RunQuiet([&] {
        pelta::MediaInfo info;
        pelta::PNMInfo(file, info);
    });
    return 0;
}
