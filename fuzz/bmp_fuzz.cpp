// Fuzz target of the BMP reader: any bytes as a file, read and described.
#include "ConForm.h"

#include "PeltaFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& file = peltafuzz::InputFile(".bmp");
    if (!peltafuzz::PutInput(file, data, size)) return 0;
    peltafuzz::RunQuiet([&] {
        pelta::Qimg image;
        pelta::DIBLoad_(file, image);
    });
    peltafuzz::RunQuiet([&] {
        pelta::MediaInfo info;
        pelta::DIBInfo(file, info);
    });
    return 0;
}
