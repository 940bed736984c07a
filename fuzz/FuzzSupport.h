// What every fuzz target outside libpelta shares: a private folder for the
// files a parser reads, removed when the process ends.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzsupport {

inline const std::string& Folder() {
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vandrel-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    static const bool removed = std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }) == 0;
    (void)removed;
    return path;
}

// Empties the folder (what a parser set aside or left behind).
inline void ClearFolder() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(Folder(), ec))
        std::filesystem::remove_all(entry.path(), ec);
}

inline bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// The input as a file of the folder; its full path.
inline std::string PutFile(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = Folder() + "/" + name;
    if (!WriteFile(path, data, size)) std::abort();
    return path;
}

// Names that stay inside the folder: no separator, no parent.
inline bool PlainName(const std::string& text) {
    return text.find('/') == std::string::npos && text.find("..") == std::string::npos;
}

}  // namespace fuzzsupport
