// Fuzz target of the packed-DIB reader: the input is a DIB as a host hands it
// over in memory (header, colour table, rows). What it reads must write back
// as a DIB that reads again to the same picture.
#include "PeltaFuzz.h"

#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A block of exactly the input's size, so that any read past it is seen.
    std::unique_ptr<uint8_t[]> dib(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(dib.get(), data, size);
    peltafuzz::RunQuiet([&] {
        pelta::Qimg image;
        pelta::DibToQimg(image, dib.get(), int64_t(size));
        if (!pelta::ImgIsAllocated(image)) return;
        void* handle = nullptr;
        if (!pelta::QimgToGlobalDIB(image, handle)) return;
        pelta::Qimg again;
        pelta::DibToQimg(again, static_cast<const uint8_t*>(handle), pelta::GlobalDIBSize(image));
        if (again.bitsPerPixel != image.bitsPerPixel || again.size != image.size ||
            std::memcmp(again.Data(), image.Data(), size_t(image.size)) != 0)
            __builtin_trap();
        pelta::GlobalDIBFree(handle);
    });
    return 0;
}
