// Fuzz target of the FLIC reader and writer: any bytes as a file, described
// and read frame by frame and out of order; the first frames read are written
// to an FLC file of their own, which must read back to the same pixels.
#include "FF_FLC.h"

#include "PeltaFuzz.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& file = peltafuzz::InputFile(".flc");
    const std::string& copy = peltafuzz::InputFile("-copy.flc");
    if (!peltafuzz::PutInput(file, data, size)) return 0;
    peltafuzz::RunQuiet([&] {
        pelta::MediaInfo info;
        pelta::FLCInfo(file, info);
    });
    std::vector<std::vector<uint8_t>> frames;
    uint8_t palette[pelta::kPaletteBytes] = {};
    {
        pelta::FlcFile ff;
        pelta::Qimg image;
        peltafuzz::RunQuiet([&] {
            pelta::FLCOpen(ff, file);
            const int32_t count = std::min(ff.frames, 6);
            for (int32_t n = 1; n <= count; ++n) {
                pelta::FLCLoad(ff, image, 0, 1);
                frames.emplace_back(image.Data(), image.Data() + image.size);
                std::memcpy(palette, image.palette, sizeof palette);
            }
            if (count > 1) pelta::FLCLoad(ff, image, count / 2, 0);
        });
        peltafuzz::RunQuiet([&] { pelta::FLCClose(ff); });
    }
    // Our writer on what was decoded, read back by our reader.
    if (!frames.empty() && frames[0].size() <= 1 << 16) {
        int32_t width = 0, height = 0;
        peltafuzz::RunQuiet([&] {
            pelta::FlcFile ff;
            pelta::FLCOpen(ff, file);
            width = ff.width, height = ff.height;
            pelta::FLCClose(ff);
        });
        bool written = false;
        pelta::FlcFile out;
        peltafuzz::RunQuiet([&] {
            pelta::FLCCreate(out, copy, 25);
            for (const std::vector<uint8_t>& f : frames) {
                pelta::Qimg image;
                pelta::_imgalloc_(image, width, height, 8, __LINE__, "fuzz.frame");
                std::memcpy(image.Data(), f.data(), f.size());
                std::memcpy(image.palette, palette, sizeof palette);
                pelta::FLCSave(out, image);
            }
            written = true;
        });
        bool closed = false;
        peltafuzz::RunQuiet([&] {
            pelta::FLCClose(out);
            closed = true;
        });
        written = written && closed;
        if (written)
            peltafuzz::RunQuiet([&] {
                pelta::FlcFile back;
                pelta::FLCOpen(back, copy);
                pelta::Qimg image;
                for (const std::vector<uint8_t>& f : frames) {
                    pelta::FLCLoad(back, image, 0, 1);
                    if (std::memcmp(image.Data(), f.data(), f.size()) != 0) __builtin_trap();
                }
                pelta::FLCClose(back);
            });
    }
    if (pelta::FileCount() != 0) __builtin_trap();
    return 0;
}
