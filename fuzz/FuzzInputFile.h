// The input file of a fuzz target whose parser reads a file: made once with
// mkstemp under $TMPDIR (or /tmp), removed at exit, rewritten for every input.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzinput {

inline std::string& Path() {
    static std::string path;
    return path;
}

inline void RemoveInput() { ::unlink(Path().c_str()); }

// Makes the file (stem: "wav-fuzz", ...); aborts when it cannot.
inline void MakeInputFile(const char* stem) {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/" + stem + "-XXXXXX";
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) std::abort();
    ::close(fd);
    Path() = pattern;
    std::atexit(RemoveInput);
}

inline bool WriteInput(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(Path().c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace fuzzinput
