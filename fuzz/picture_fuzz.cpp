// PNG, JPEG, TIFF and XPM through the still-picture dispatch: the first byte
// picks the format identifier (or the file name's extension, K_AUTO) and
// whether an alpha picture is asked for; the rest is the file, read through
// ImgLoad as the conversion engine reads every still picture, and described
// through the universal reader. Whatever the input, the reader ends with a
// picture or an error and leaves no file open.
#include "ConForm.h"
#include "UniIO.h"

#include "PeltaFuzz.h"

namespace {

struct Choice {
    int32_t id;
    const char* extension;
};
constexpr Choice kChoices[] = {
    {pelta::kFmtPng, ".png"},  {pelta::kFmtJpeg, ".jpg"}, {pelta::kFmtTiff, ".tif"}, {pelta::kFmtXpm, ".xpm"},
    {pelta::K_AUTO, ".png"},   {pelta::K_AUTO, ".jpg"},   {pelta::K_AUTO, ".jpeg"},  {pelta::K_AUTO, ".tif"},
    {pelta::K_AUTO, ".tiff"},  {pelta::K_AUTO, ".xpm"},   {pelta::kFmtPng, ".jpg"},  {pelta::kFmtJpeg, ".png"},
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
    peltafuzz::RunQuiet([&] {
        pelta::UniInfoRec info;
        pelta::UniInfo(file, info, 4, 0, nullptr, nullptr);
    });
    std::remove(file.c_str());
    if (pelta::FileCount() != 0) __builtin_trap();
    return 0;
}
