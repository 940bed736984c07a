// The still-picture dispatch: the first byte picks the format identifier (or
// the file name's extension, K_AUTO) and whether an alpha picture is asked
// for; the rest is the file, read through ImgLoad as the conversion engine
// reads every still picture.
#include "ConForm.h"

#include "PeltaFuzz.h"

namespace {

struct Choice {
    int32_t id;
    const char* extension;
};
constexpr Choice kChoices[] = {
    {pelta::kFmtTga, ".tga"},       {pelta::kFmtPcx, ".pcx"}, {pelta::kFmtBmp, ".bmp"},
    {pelta::kFmtSgi, ".sgi"},       {pelta::kFmtSunRaster, ".ras"}, {pelta::kFmtPnm, ".ppm"},
    {pelta::kFmtBayer, ".bay"},     {pelta::K_AUTO, ".rle"},  {pelta::K_AUTO, ".rgba"},
    {pelta::K_AUTO, ".pgm"},        {pelta::K_AUTO, ".im1"},  {pelta::kFmtGif, ".gif"},
    {pelta::kFmtWav, ".wav"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const Choice& c = kChoices[(data[0] & 0x7F) % (sizeof kChoices / sizeof kChoices[0])];
    const std::string file = peltafuzz::InputFile(c.extension);
    if (!peltafuzz::PutInput(file, data + 1, size - 1)) return 0;
    peltafuzz::RunQuiet([&] {
        pelta::Qimg image, alpha;
        pelta::ImgLoad(file, image, c.id, (data[0] & 0x80) ? &alpha : nullptr);
    });
    std::remove(file.c_str());
    if (pelta::FileCount() != 0) __builtin_trap();
    return 0;
}
