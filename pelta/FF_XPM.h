// Unit FF_XPM: XPM still pictures (format identifier 17), read and written at
// 24 bits.
#pragma once

#include "ConForm.h"
#include "ImgBasic.h"

#include <string>

namespace pelta {

void XPMLoad(const std::string& name, Qimg& image);
void XPMSave(const std::string& name, Qimg& image);
void XPMInfo(const std::string& name, MediaInfo& info);

}  // namespace pelta
