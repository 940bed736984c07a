// The strict MPEG audio start test on arbitrary bytes.
#include "Mp3Probe.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HasStrictMpegStart(data, size);
    return 0;
}
