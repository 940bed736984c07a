// Colour conversion into packed rows. libswscale's fast converters work in
// groups of 8 pixels and leave the last (width mod 8) columns untouched unless
// the row has room for a whole group, so the conversion goes through a buffer
// whose rows are padded, and the rows are copied from there.
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <cstring>
#include <vector>

namespace pelta_codecs {

// Converts frame by scaler into pixels: height rows of width x bytes each.
inline bool ScalePacked(SwsContext* scaler, const AVFrame* frame, uint8_t* pixels, int width, int height, int bytes,
                        std::vector<uint8_t>& work) {
    const int rowBytes = width * bytes;
    // Whole groups of 16 pixels, rounded up to 64 bytes.
    const int stride = ((width + 15) / 16 * 16 * bytes + 63) / 64 * 64;
    work.resize(size_t(stride) * size_t(height) + 64);
    uint8_t* planes[4] = {work.data(), nullptr, nullptr, nullptr};
    int strides[4] = {stride, 0, 0, 0};
    if (sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides) != height) return false;
    for (int y = 0; y < height; ++y)
        std::memcpy(pixels + size_t(y) * size_t(rowBytes), work.data() + size_t(y) * size_t(stride), size_t(rowBytes));
    return true;
}

}  // namespace pelta_codecs
