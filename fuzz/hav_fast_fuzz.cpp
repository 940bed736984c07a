// Fuzz target of the HAV FAST decoder (see HavCodecFuzz.h).
#include "HavCodecFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return havfuzz::Run(data, size, pelta::HVDCFast, pelta::HVDCFastUnpack);
}
