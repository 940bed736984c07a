// Fuzz target of the TGA reader: any bytes as a file, read and described.
#include "ConForm.h"

#include "PeltaFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& file = peltafuzz::InputFile(".tga");
    if (!peltafuzz::PutInput(file, data, size)) return 0;
    peltafuzz::RunQuiet([&] {
        pelta::Qimg image;
        pelta::TGALoad_(file, image);
    });
    peltafuzz::RunQuiet([&] {
        pelta::MediaInfo info;
        pelta::TGAInfo(file, info);
    });
    return 0;
}
