// Shared part of the HAV decoder fuzz targets: the first 4 bytes pick the
// strip's shape (width, rows, bytes per pixel) and whether it is encoded again
// as a delta frame; the rest is the stream. A stream that decodes is encoded
// again and must come back equal.
#pragma once

#include "HavCodec.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace havfuzz {

using Encoder = int32_t (*)(const uint8_t*, uint8_t*, const uint8_t*, bool, int32_t, int32_t, int32_t);
using Decoder = bool (*)(const uint8_t*, int64_t, uint8_t*, int32_t, int32_t, int32_t);

inline int Run(const uint8_t* data, size_t size, Encoder encode, Decoder decode) {
    if (size < 4) return 0;
    const int32_t width = 1 + data[0] + (data[1] & 3) * 256;
    const int32_t rows = 1 + (data[1] >> 2) % 32;
    const int32_t a = 1 + data[2] % 3;
    const bool delta = data[3] & 1;
    const size_t n = size_t(width) * size_t(a) * size_t(rows);
    std::vector<uint8_t> prev(n);
    for (size_t i = 0; i < n; ++i) prev[i] = uint8_t(i * 13 / 7);
    std::vector<uint8_t> dest = prev;
    if (!decode(data + 4, int64_t(size - 4), dest.data(), width, rows, a)) return 0;
    std::vector<uint8_t> out(n + pelta::kHavCodecSlack), back = prev;
    int32_t len = encode(dest.data(), out.data(), prev.data(), delta, a, rows, width);
    if (len == 0) return 0;
    if (!decode(out.data(), len, back.data(), width, rows, a) || back != dest) __builtin_trap();
    return 0;
}

}  // namespace havfuzz
