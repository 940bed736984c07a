// Unit FF_JPG: JPEG still pictures (format identifier 8) through libjpeg-turbo:
// grey files read as 8 bits with the grey palette, colour files as 24 bits;
// every picture written at 24 bits with the quality setting.
#pragma once

#include "ConForm.h"
#include "ImgBasic.h"

#include <cstdint>
#include <string>

namespace pelta {

void JPGLoad(const std::string& name, Qimg& image);
void JPGSave(const std::string& name, Qimg& image);
void JPGInfo(const std::string& name, MediaInfo& info);
// K_AUTO queries; other values are clamped to 0..100 and stored.
int32_t JPGQuality(int32_t quality);

}  // namespace pelta
