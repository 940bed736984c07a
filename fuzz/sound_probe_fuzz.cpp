// The sound-file probe of Soundpress's track list on arbitrary bytes: the WAV
// parser, the MP3 probe and the media library's probe in turn, as a chosen
// file goes through them. The first byte picks the file's extension; the rest
// is the file. A row the probe accepts is at least one frame long.
#include "Lib_pelta.h"
#include "Soundpress_intake.h"

#include "FuzzSupport.h"

namespace {

const char* const kExtensions[] = {".wav", ".mp3", ".mp2", ".ogg", ".avi", ".mpg", ".snd", ""};

bool MediaLibraryFacts(const std::string& path, SoundFileFacts& f) {
    return GetSoundFileInfo(path, &f.channels, &f.sampleRate, nullptr, nullptr, &f.bitsPerSample, &f.minutes,
                            &f.seconds, &f.frames);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const bool probeSet = (SetSoundFileInfoProbe(MediaLibraryFacts), true);
    (void)probeSet;
    fuzzsupport::ClearFolder();
    const char* extension = kExtensions[data[0] % (sizeof kExtensions / sizeof kExtensions[0])];
    const std::string path = fuzzsupport::PutFile(std::string("sound") + extension, data + 1, size - 1);
    SoundFileRow row;
    if (ProbeSoundFile(path, row)) {
        if (row.totalFrames < 1 || row.path != path) __builtin_trap();
    } else {
        RefusedFileText(path);
    }
    return 0;
}
