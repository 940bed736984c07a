// Shared part of the picture-reader fuzz targets: the input goes into a file
// of its own (the readers take file names), the reader runs in a quiet frame
// as an export would, and whatever it left registered is released.
#pragma once

#include "Basic.h"
#include "Errors.h"
#include "ImgBasic.h"

#include "FuzzSupport.h"

#include <cstdint>
#include <string>

namespace peltafuzz {

// The input file of the process (in its private folder), by extension.
inline std::string InputFile(const char* extension) { return fuzzsupport::Folder() + "/input" + extension; }

inline bool PutInput(const std::string& file, const uint8_t* data, size_t size) {
    return fuzzsupport::WriteFile(file, data, size);
}

template <class Fn>
void RunQuiet(Fn&& fn) {
    pelta::MonProcQuiet("fuzz.Run", std::forward<Fn>(fn));
    pelta::MonClearError();
    pelta::MemReport();
}

}  // namespace peltafuzz
