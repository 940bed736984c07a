// Unit FF_SGI: SGI image files (format identifier 13), plain or run-length
// coded, one byte per channel: reading (1 to 4 channels), writing (3 or 4
// channels), and their file information.
#pragma once

#include "ConForm.h"
#include "ImgBasic.h"

#include <cstdint>
#include <string>

namespace pelta {

// One open SGI file: the header fields in host order.
struct SgiFileRec {
    int32_t handle = K_AUTO;
    int64_t fileSize = 0;
    int32_t supported = 0;  // 0 or -1
    int32_t magic = 0;
    int32_t storage = 0;  // 0 plain, 1 run-length
    int32_t bytesPerChannel = 0;
    int32_t dimension = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    int32_t minimum = 0;
    int32_t maximum = 0;
    int32_t colourMap = 0;
};

void SGIOpen_(SgiFileRec& file, const std::string& name);
void SGILoad(const std::string& name, Qimg& image);
void SGISave(const std::string& name, Qimg& image);
void SGIInfo(const std::string& name, MediaInfo& info);
// Non-zero: later files are written run-length coded (the start); K_AUTO only
// asks. Returns the setting (-1 or 0).
int32_t SGISetCodec(int32_t value);
// Codes one channel line; out must hold 2 x count + 2 bytes. Returns the bytes
// written, the closing 0 included.
int64_t SGIRLELine(const uint8_t* line, int64_t count, uint8_t* out);

}  // namespace pelta
