// Fuzz target of the GIF reader: any bytes as a file, described (first frame
// and every frame), read as a still picture with its mask, and read as a movie
// frame by frame and then out of order.
#include "FF_GIF.h"

#include "PeltaFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& file = peltafuzz::InputFile(".gif");
    if (!peltafuzz::PutInput(file, data, size)) return 0;
    // Every input is a new file: no scan of an earlier one is reused.
    pelta::GIFFreeCache();
    for (int32_t scan : {0, 1})
        peltafuzz::RunQuiet([&] {
            pelta::MediaInfo info;
            pelta::GIFInfo(file, info, scan);
        });
    peltafuzz::RunQuiet([&] {
        pelta::Qimg image, alpha;
        pelta::GIFLoadStill(file, image, &alpha);
    });
    pelta::GifFile gf;
    pelta::MonProcQuiet("fuzz.Open", [&] { pelta::GIFOpen(gf, file, 0); });
    if (pelta::MonNoError() && gf.handle != pelta::K_AUTO) {
        pelta::Qimg image, alpha;
        const int32_t frames = std::min(gf.scan.frames, 12);
        for (int32_t n = 1; n <= frames; ++n)
            pelta::MonProcQuiet("fuzz.Load", [&] { pelta::GIFLoad(gf, image, 0, &alpha, 1); });
        if (frames > 1) pelta::MonProcQuiet("fuzz.Load", [&] { pelta::GIFLoad(gf, image, frames / 2, &alpha, 0); });
        pelta::MonProcQuiet("fuzz.Close", [&] { pelta::GIFClose(gf); });
    }
    pelta::MonClearError();
    pelta::MemReport();
    if (pelta::FileCount() != 0) __builtin_trap();
    return 0;
}
