// The WAV header parser on arbitrary bytes: it must end with an answer, and an
// accepted file's sound must lie inside the file and measure without fault.
#include "FuzzInputFile.h"
#include "Soundpress_intake.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzinput::MakeInputFile("soundpress-wave-fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzinput::WriteInput(data, size)) return 0;
    PcmFormat format;
    uint32_t offset = 0, length = 0;
    if (!ParseWaveHeader(fuzzinput::Path(), format, offset, length)) return 0;
    if (uint64_t(offset) + length > size) __builtin_trap();
    if (BytesToFrames(format, length) < 0) __builtin_trap();
    return 0;
}
