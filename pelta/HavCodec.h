// The HAV frame codecs: one strip of packed pixel rows (rows x L bytes, L =
// width x bytes per pixel) to a bit stream and back.
//
//   FAST  literals, pixel runs, copies from the row above and skips.
//   BEST  adds copies from a window 12 rows up and a dictionary of the last
//         1024 window copies; the encoder takes the candidate that saves most.
//   BEST-P is BEST over HAVPredict's byte differences of 3-byte pixels.
//
// Streams are written most significant bit first in big-endian 32-bit words.
// The encoders return the bytes written, or 0 when the output would exceed 95 %
// of the strip (the caller then stores the strip raw). The decoders read only
// the given stream (bytes past its end read as 0), never write outside the
// strip and never copy from before it; they return false for a bad stream.
#pragma once

#include <cstdint>

namespace pelta {

// Room an encoder needs in its output buffer beyond the raw strip size.
constexpr int32_t kHavCodecSlack = 8192;

int32_t HVDCFast(const uint8_t* source, uint8_t* output, const uint8_t* previous, bool delta, int32_t bytesPerPixel,
                 int32_t rows, int32_t width);
int32_t HVDCBest(const uint8_t* source, uint8_t* output, const uint8_t* previous, bool delta, int32_t bytesPerPixel,
                 int32_t rows, int32_t width);

bool HVDCFastUnpack(const uint8_t* input, int64_t inputSize, uint8_t* destination, int32_t width, int32_t rows,
                    int32_t bytesPerPixel);
bool HVDCBestUnpack(const uint8_t* input, int64_t inputSize, uint8_t* destination, int32_t width, int32_t rows,
                    int32_t bytesPerPixel);

// Byte differences to the previous 3-byte pixel (the first pixel kept) and back.
void HAVPredict(int64_t pixels, uint8_t* destination, const uint8_t* source);
void HAVUnpredict(int64_t pixels, uint8_t* destination, const uint8_t* source);

// Number of equal leading bytes of a and b, at most n.
int32_t HVDCSameBytes(int32_t n, const uint8_t* a, const uint8_t* b);
// Byte length of the run of equal pixels at p, at most n pixels; 0 unless the
// first two pixels are equal.
int32_t HVDCRunLen(int32_t bytesPerPixel, int32_t n, const uint8_t* p);

}  // namespace pelta
