// The sequence-header scan on arbitrary bytes: the first four bytes give the
// start and end positions, the rest is the buffer, which ends exactly where
// the input ends. Nested start codes must cost linear work, found sizes fit
// their 12-bit fields, and the scan stops at or behind its start.
#include "Reelmaster_mpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    // The analysis scans at most a raw sector (2352 bytes) from behind a pack.
    const size_t start = size_t(data[0] << 8 | data[1]) % 4096;
    const size_t end = size_t(data[2] << 8 | data[3]) % 4096;
    const std::span<const uint8_t> buffer(data + 4, size - 4);
    int width = -1, height = -1, rate = -1;
    const size_t stop = MpegScanHeaders(buffer, start, end, &width, &height, &rate);
    if (stop < start) __builtin_trap();
    if (width > 4095 || height > 4095 || rate > 15) __builtin_trap();
    if ((width < 0) != (height < 0) || (width < 0) != (rate < 0)) __builtin_trap();
    MpegScanHeaders(buffer, start, end, nullptr, nullptr, nullptr);
    return 0;
}
