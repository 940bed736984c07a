// Pictures for the image tests: records made from byte lists, pixel read-back,
// and the exchange of 24-bit pictures with ImageMagick through binary PPM files.
#pragma once

#include "Errors.h"
#include "ImgBasic.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace imgtest {

using Bytes = std::vector<uint8_t>;

// Allocates the record at the given size and depth and fills it with bytes
// (repeated when shorter than the picture).
inline void Make(pelta::Qimg& image, int32_t width, int32_t height, int32_t bits, const Bytes& bytes) {
    pelta::_imgalloc_(image, width, height, bits, __LINE__, "test.image");
    uint8_t* p = image.Data();
    for (int64_t i = 0; i < image.size; ++i) p[i] = bytes.empty() ? 0 : bytes[size_t(i % int64_t(bytes.size()))];
}

inline Bytes Pixels(const pelta::Qimg& image) {
    int64_t n = int64_t(image.width) * image.height * image.bytesPerPixel;
    return Bytes(image.Data(), image.Data() + n);
}

inline Bytes Pixel(const pelta::Qimg& image, int64_t index) {
    const uint8_t* p = image.Data() + index * image.bytesPerPixel;
    return Bytes(p, p + image.bytesPerPixel);
}

// Blue, green, red of a pixel of an 8-bit picture, through its palette.
inline Bytes PaletteColour(const pelta::Qimg& image, int64_t index) {
    const uint8_t* e = image.palette + 3 * image.Data()[index];
    return Bytes(e, e + 3);
}

inline void SetPaletteEntry(pelta::Qimg& image, int index, uint8_t blue, uint8_t green, uint8_t red) {
    image.palette[3 * index] = blue;
    image.palette[3 * index + 1] = green;
    image.palette[3 * index + 2] = red;
}

// Runs fn in a quiet frame and gives the error it left as "group:code" ("0:0"
// when none).
template <class Fn>
std::string ErrorOf(Fn&& fn) {
    pelta::MonProcQuiet("test.ErrorOf", std::forward<Fn>(fn));
    return std::to_string(pelta::MonGetErrorGroup()) + ":" + std::to_string(pelta::MonGetErrorCode());
}

// ---------------------------------------------------------------- PPM exchange

// A 24-bit picture as binary PPM (P6, maxval 255).
inline bool WritePpm(const std::string& file, const pelta::Qimg& image) {
    if (image.bitsPerPixel != 24) return false;
    std::ofstream out(file, std::ios::binary);
    out << "P6\n" << image.width << " " << image.height << "\n255\n";
    const uint8_t* p = image.Data();
    for (int64_t i = 0; i < int64_t(image.width) * image.height; ++i, p += 3) {
        const char rgb[3] = {char(p[2]), char(p[1]), char(p[0])};
        out.write(rgb, 3);
    }
    return bool(out);
}

inline bool ReadPpmToken(std::istream& in, int64_t& value) {
    in >> std::ws;
    while (in.peek() == '#') {
        std::string comment;
        std::getline(in, comment);
        in >> std::ws;
    }
    return bool(in >> value);
}

// A binary PPM with maxval 255 into a 24-bit picture; false for anything else.
inline bool ReadPpm(const std::string& file, pelta::Qimg& image) {
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int64_t w = 0, h = 0, maxval = 0;
    if (!(in >> magic) || magic != "P6" || !ReadPpmToken(in, w) || !ReadPpmToken(in, h) || !ReadPpmToken(in, maxval))
        return false;
    if (maxval != 255 || w <= 0 || h <= 0 || w > 100000 || h > 100000) return false;
    in.get();  // the single white-space byte before the samples
    std::vector<char> rgb(size_t(w * h * 3));
    if (!in.read(rgb.data(), std::streamsize(rgb.size()))) return false;
    Make(image, int32_t(w), int32_t(h), 24, {});
    uint8_t* p = image.Data();
    for (size_t i = 0; i < rgb.size(); i += 3, p += 3) {
        p[0] = uint8_t(rgb[i + 2]);
        p[1] = uint8_t(rgb[i + 1]);
        p[2] = uint8_t(rgb[i]);
    }
    return true;
}

// Runs a program (no shell) with its standard output and error into the files
// when given. Returns the exit status, or -1 when it could not run.
inline int RunTool(const std::vector<std::string>& args, const std::string& outFile = "",
                   const std::string& errFile = "") {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!outFile.empty())
        posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!errFile.empty())
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

inline std::string ReadText(const std::string& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace imgtest
