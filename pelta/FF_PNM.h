// Unit FF_PNM: portable any-map files (format identifier 15): grey and colour
// maps read in their ASCII (P2, P3) and binary (P5, P6) forms, colour maps
// written binary (P6) or ASCII (P3), and their file information.
#pragma once

#include "ConForm.h"
#include "ImgBasic.h"

#include <cstdint>
#include <string>

namespace pelta {

// One open PNM file.
struct PnmFileRec {
    int32_t handle = K_AUTO;
    int32_t ascii = 0;      // -1 for the magic digits 2 and 3
    int32_t supported = 0;  // 0 or -1
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerPixel = 0;
    int32_t bitsPerPixel = 0;  // 8 for P2 and P5, 24 for P3 and P6, else 0
    int32_t maxValue = 0;
    int32_t sampleShift = 0;  // left shift of samples below 128 (maxima below 128)
    int32_t sampleRightShift = 0;  // right shift of two-byte samples (maxima above 255)
    int64_t fileSize = 0;
};

void PNMOpen_(PnmFileRec& file, const std::string& name);
void PNMLoad(const std::string& name, Qimg& image);
void PNMSave(const std::string& name, Qimg& image);
void PNMInfo(const std::string& name, MediaInfo& info);
// Non-zero: later files are written ASCII (P3), 0 binary (P6, the start);
// K_AUTO only asks. Returns the setting (-1 or 0).
int32_t PNMSetCodec(int32_t value);

}  // namespace pelta
