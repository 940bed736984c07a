// Unit FF_PNG: PNG still pictures (format identifier 9) through libpng, their
// data passing through the library's file table.
#pragma once

#include "ConForm.h"
#include "ImgBasic.h"

#include <cstdint>
#include <string>

struct ImgPngReader;

namespace pelta {

// One open PNG file (the header as read, before any transform).
struct PngFile {
    int32_t handle = K_AUTO;
    ImgPngReader* reader = nullptr;  // libpng's read and information structures
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t channels = 0;
    int32_t bitDepth = 0;
    int32_t colourType = 0;
    int32_t interlace = 0;
    int32_t compression = 0;
    int32_t filter = 0;

    PngFile() = default;
    PngFile(const PngFile&) = delete;
    PngFile& operator=(const PngFile&) = delete;
    ~PngFile();
};

void PNGLoad(const std::string& name, Qimg& image);
void PNGSave(const std::string& name, Qimg& image);
void PNGInfo(const std::string& name, MediaInfo& info);
// K_AUTO queries; other values are clamped to 0..9 and stored.
int32_t PNGLevel(int32_t level);

void PNGOpen_(PngFile& file, const std::string& name);
void PNGClose_(PngFile& file);

}  // namespace pelta
