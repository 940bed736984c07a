// The splash and About pictures: any bytes as the JPEG file the logo form loads.
#include "FuzzSupport.h"
#include "Vazovipress_logo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzsupport::PutFile("logo.jpg", data, size);
    const QImage image = LoadJpegPicture(path);
    if (!image.isNull() && (image.width() <= 0 || image.height() <= 0)) __builtin_trap();
    return 0;
}
