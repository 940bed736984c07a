// Fuzz target of the SUN reader: any bytes as a file, read and described.
#include "FF_RAS.h"

#include "PeltaFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& file = peltafuzz::InputFile(".ras");
    if (!peltafuzz::PutInput(file, data, size)) return 0;
    peltafuzz::RunQuiet([&] {
        pelta::Qimg image;
        pelta::RASLoad(file, image);
    });
    peltafuzz::RunQuiet([&] {
        pelta::MediaInfo info;
        pelta::RASInfo(file, info);
    });
    return 0;
}
