// Unit FF_BAY: raw sensor pictures taken through a 2 x 2 colour filter
// pattern, turned into 24-bit colour by bilinear interpolation or into 8-bit
// grey (read only): BAY files recognised by their size, and sample blocks of a
// layout the caller states.
#pragma once

#include "ConForm.h"
#include "ImgBasic.h"

#include <cstdint>
#include <string>

namespace pelta {

// The state of an opened BAY file.
struct BayFile {
    int32_t handle = K_AUTO;
    int32_t loadable = 0;  // -1 when bytesPerPixel is not 0
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerPixel = 0;  // 3 colour, 1 monochrome, 0 any other sensor kind
    int32_t colorType = 0;      // 0..3 filter pattern, 4 monochrome
    int32_t pixelOrder = 0;     // 0 cell order, 1 row order
    int32_t fileSize = 0;
    double fps = 0;
    std::string maker;
};

constexpr int32_t kBayMono = 4;

void BayOpen_(BayFile& file, const std::string& name);
void BayLoad(const std::string& name, Qimg& image);
void BayLoadCustom(const std::string& name, Qimg& image, int32_t width, int32_t height, int32_t colorType,
                   int32_t pixelOrder);
// Samples (width x height bytes, only read) into the pixels of a picture
// allocated for width x height at 8 bits (colorType 4) or 24 bits (others).
void BayDecode(const uint8_t* samples, uint8_t* pixels, int32_t width, int32_t height, int32_t colorType,
               int32_t pixelOrder);
void FixCmpsData(const uint8_t* source, uint8_t* destination, int32_t width, int32_t height);
void BayMakePattern_(uint8_t* table, int32_t colorType);
void BayColor_(const uint8_t* samples, uint8_t* pixels, int32_t width, int32_t height, int32_t colorType);
void BayInfo(const std::string& name, MediaInfo& info);
// Copies the trailer of a 512 x 384 file; returns the bytes copied.
int32_t BayGetHdr(const std::string& name, uint8_t* buffer, int32_t bufferSize);

}  // namespace pelta
