// The WAV file information (what the universal reader asks of every sound
// file before opening it) on arbitrary bytes.
#include "FF_WAV.h"

#include "PeltaFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& file = peltafuzz::InputFile(".wav");
    if (!peltafuzz::PutInput(file, data, size)) return 0;
    peltafuzz::RunQuiet([&] {
        pelta::MediaInfo info;
        pelta::WAVInfo(file, info);
    });
    if (pelta::FileCount() != 0 || pelta::MemHandleCount() != 0) __builtin_trap();
    return 0;
}
