// Movies in the reader tests: the MD5 of every frame ffmpeg decodes (its
// framemd5 listing), the MD5 of our own pixels, and the peak signal-to-noise
// ratio of two pictures.
#pragma once

#include "SoundTestUtil.h"

extern "C" {
#include <libavutil/md5.h>
}

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

inline std::string Md5(const uint8_t* data, size_t size) {
    uint8_t sum[16];
    av_md5_sum(sum, data, size);
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (uint8_t b : sum) {
        text += hex[b >> 4];
        text += hex[b & 15];
    }
    return text;
}

inline std::string Md5(const std::vector<uint8_t>& bytes) { return Md5(bytes.data(), bytes.size()); }

// The MD5 of every frame ffmpeg decodes, in its framemd5 listing.
inline std::vector<std::string> FrameMd5(const std::string& file, const std::string& pixFmt) {
    ToolResult r = RunTool("ffmpeg -v error -i '" + file + "' -map 0:v -pix_fmt " + pixFmt + " -f framemd5 -");
    EXPECT_EQ(r.status, 0) << r.output;
    std::vector<std::string> sums;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        sums.push_back(line.substr(line.rfind(',') + 1));
        sums.back().erase(0, sums.back().find_first_not_of(' '));
    }
    return sums;
}

// In decibels; 99 for equal pictures, 0 for pictures of different sizes.
inline double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += double(int(a[i]) - int(b[i])) * double(int(a[i]) - int(b[i]));
    if (sum == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}
