// Fuzz target of the universal reader: the first byte picks the file's
// extension, the rest is the file. It is identified (by extension, then by
// probing every readable format), opened, and its first frame and first
// sample frames are loaded.
#include "UniIO.h"

#include "PeltaFuzz.h"

namespace {

const char* const kExtensions[] = {".tga", ".pcx", ".bmp", ".wav", ".hav", ".mpg", ".mp2",
                                   ".ogg", ".ppm", ".rgb", ".ras", ".bay", ".gif", ".avi"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t count = sizeof kExtensions / sizeof kExtensions[0];
    const std::string& file = peltafuzz::InputFile(kExtensions[data[0] % count]);
    if (!peltafuzz::PutInput(file, data + 1, size - 1)) return 0;
    peltafuzz::RunQuiet([&] {
        pelta::UniInfoRec info;
        if (!pelta::UniInfo(file, info, 4, 0, nullptr, nullptr)) return;
        pelta::UniStream reader;
        pelta::UniOpen(reader, info);
        if (info.videoReadable) {
            pelta::Qimg image;
            pelta::MonProcQuiet("fuzz.frame", [&] { pelta::UniImgLoad(reader, image, 1, 0); });
        }
        if (info.audioReadable && info.mode == 3) {
            pelta::SndRec sound;
            pelta::MonProcQuiet("fuzz.sound", [&] { pelta::UniSndLoad(reader, sound, 0, 4096, 1); });
        }
        pelta::UniClose(reader);
    });
    return 0;
}
