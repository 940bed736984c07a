// Fuzz target of the HAV reader: any bytes as a file, described, every frame
// read in order and one at random, and the sound read across its chunks.
#include "FF_HAV.h"

#include "ConForm.h"
#include "PeltaFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& file = peltafuzz::InputFile(".hav");
    if (!peltafuzz::PutInput(file, data, size)) return 0;
    peltafuzz::RunQuiet([&] {
        pelta::MediaInfo info;
        pelta::HAVInfo(file, info);
    });
    pelta::HavFile hf;
    peltafuzz::RunQuiet([&] { pelta::HAVOpen(hf, file); });
    if (hf.handle) {
        pelta::Qimg image;
        const int32_t frames = std::min(hf.header.frames, 8);
        for (int32_t n = 1; n <= frames; ++n) peltafuzz::RunQuiet([&] { pelta::HAVImgLoad(hf, image, 0, 1); });
        if (frames > 0) peltafuzz::RunQuiet([&] { pelta::HAVImgLoad(hf, image, frames, 0); });
        pelta::SndRec sound;
        peltafuzz::RunQuiet([&] { pelta::HAVSndLoad(hf, sound, 0, 4096, 0); });
        peltafuzz::RunQuiet([&] { pelta::HAVSndLoad(hf, sound, 10, 100, 1); });
        peltafuzz::RunQuiet([&] { pelta::HAVClose(hf); });
    }
    return 0;
}
