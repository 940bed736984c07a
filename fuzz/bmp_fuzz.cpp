// Fuzz target of the BMP reader: any bytes as a file, read and described.
#include "Bytes.h"
#include "ConForm.h"

#include "PeltaFuzz.h"

namespace {

// The reader's own bound on a run-length picture (ConForm.cpp).
constexpr int64_t kRle8ReaderLimit = int64_t(128) << 20;

// An RLE8 picture may leave any part unwritten, so the reader bounds it only at
// 128 MB and a fuzzer's corpus fills with such legal, costly pictures. The
// target decodes an RLE8 picture only when its code could fill it (255 pixels
// for every two bytes) or when the reader refuses it for its size.
bool WorthDecoding(const uint8_t* data, size_t size) {
    if (size < 54 || data[0] != 'B' || data[1] != 'M' || bytes::getLe32(data + 14) < 40) return true;
    if (bytes::getLe16(data + 28) != 8 || bytes::getLe32(data + 30) != 1) return true;
    const int64_t width = int32_t(bytes::getLe32(data + 18));
    const int64_t height = int32_t(bytes::getLe32(data + 22));
    if (width <= 0 || height == 0) return true;
    const int64_t pixels = width * (height < 0 ? -height : height);
    return pixels <= int64_t(size) * 128 || pixels > kRle8ReaderLimit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& file = peltafuzz::InputFile(".bmp");
    if (!peltafuzz::PutInput(file, data, size)) return 0;
    if (WorthDecoding(data, size))
        peltafuzz::RunQuiet([&] {
            pelta::Qimg image;
            pelta::DIBLoad_(file, image);
        });
    peltafuzz::RunQuiet([&] {
        pelta::MediaInfo info;
        pelta::DIBInfo(file, info);
    });
    return 0;
}
