// Shared part of the picture-reader fuzz targets: the input goes into a file
// of its own (the readers take file names), the reader runs in a quiet frame
// as an export would, and whatever it left registered is released.
#pragma once

#include "Basic.h"
#include "Errors.h"
#include "ImgBasic.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace peltafuzz {

// The process's input file, removed when the process ends.
inline const std::string& InputFile(const char* extension) {
    static const std::string name = [extension] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/pelta-fuzz-" + std::to_string(getpid()) + extension;
    }();
    static const bool removed = std::atexit([] { ::unlink(name.c_str()); }) == 0;
    (void)removed;
    return name;
}

inline bool PutInput(const std::string& file, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

template <class Fn>
void RunQuiet(Fn&& fn) {
    pelta::MonProcQuiet("fuzz.Run", std::forward<Fn>(fn));
    pelta::MonClearError();
    pelta::MemReport();
}

}  // namespace peltafuzz
