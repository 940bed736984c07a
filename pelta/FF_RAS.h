// Unit FF_RAS: Sun raster files (format identifier 14), plain or run-length
// coded, at 8, 24 and 32 bits per pixel: reading, writing and their file
// information.
#pragma once

#include "ConForm.h"
#include "ImgBasic.h"

#include <cstdint>
#include <string>

namespace pelta {

constexpr uint32_t kRasMagic = 0x59A66A95;

// One open Sun raster file: the eight header values in host order.
struct RasFileRec {
    int32_t handle = K_AUTO;
    int64_t fileSize = 0;
    int32_t supported = 0;  // 0 or -1
    uint32_t magic = 0;
    int64_t width = 0;
    int64_t height = 0;
    int64_t depth = 0;
    int64_t length = 0;
    int64_t type = 0;  // 0 old, 1 standard, 2 run-length, 3 red, green, blue order
    int64_t mapType = 0;
    int64_t mapLength = 0;
};

void RASOpen_(RasFileRec& file, const std::string& name);
void RASLoad(const std::string& name, Qimg& image);
void RASSave(const std::string& name, Qimg& image);
void RASInfo(const std::string& name, MediaInfo& info);
// Non-zero: later files are written run-length coded, type 2 (the start);
// K_AUTO only asks. Returns the setting (-1 or 0).
int32_t RASSetCodec(int32_t value);
// Codes one row; out must hold 2 x count + 2 bytes. Returns the bytes written.
int64_t RASRLERow(const uint8_t* row, int64_t count, uint8_t* out);

}  // namespace pelta
