// Soundpress's conversion of a sound file into a CD-format WAV through the
// media library, on arbitrary bytes: the first byte picks the file's extension
// (as the sound-file probe's target does), the rest is the file. The
// conversion must end; a converted file it leaves is a CD-format WAV whose
// sound lies inside it.
#include "Lib_pelta.h"
#include "Soundpress_intake.h"

#include "FuzzSupport.h"

#include <filesystem>

namespace {

const char* const kExtensions[] = {".wav", ".mp3", ".mp2", ".ogg", ".avi", ".mpg", ".snd", ""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The space check answers the same on every machine.
    static const bool roomy = (SetFreeSpaceForTests(int64_t(1) << 40), true);
    (void)roomy;
    fuzzsupport::ClearFolder();
    const char* extension = kExtensions[data[0] % (sizeof kExtensions / sizeof kExtensions[0])];
    const std::string source = fuzzsupport::PutFile(std::string("sound") + extension, data + 1, size - 1);
    const std::string output = fuzzsupport::Folder() + "/converted.wav";
    std::string error;
    if (!ConvertToCdWave(source, output, &error)) return 0;
    std::error_code ec;
    if (!std::filesystem::exists(output, ec)) return 0;  // nothing to record: no sound came
    PcmFormat format;
    uint32_t offset = 0, length = 0;
    if (!ParseWaveHeader(output, format, offset, length)) __builtin_trap();
    if (format.sampleRate != 44100 || format.channels != 2 || format.bitsPerSample != 16) __builtin_trap();
    if (uint64_t(offset) + length > uint64_t(std::filesystem::file_size(output, ec))) __builtin_trap();
    return 0;
}
