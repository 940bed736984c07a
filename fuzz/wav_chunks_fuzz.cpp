// The WAV reader on arbitrary bytes: open (chunk search and format record),
// load every frame in steps, load again from a frame, close. Whatever the input,
// the reader must end with a result or a library error, and leave no file open
// and no block allocated.
#include "Errors.h"
#include "FF_WAV.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

namespace {

std::string gPath;

void RemoveInput() { ::unlink(gPath.c_str()); }

bool WriteInput(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(gPath.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/wav-fuzz-XXXXXX";
    int fd = ::mkstemp(pattern);
    if (fd < 0) std::abort();
    ::close(fd);
    gPath = pattern;
    std::atexit(RemoveInput);
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pelta;
    if (!WriteInput(data, size)) return 0;
    {
        WavFile file;
        SndRec sound;
        try {
            MonProc("Fuzz.WAV", [&] {
                WAVOpen(file, gPath);
                int32_t pos = 0;
                for (int i = 0; i < 256; ++i) {
                    WAVLoad(file, sound, pos, kWavContinue, 4096);
                    if (sound.frames == 0) break;
                    pos += sound.frames;
                }
                WAVLoad(file, sound, int32_t(size % 5000), 0, 700);
            });
        } catch (const EMon&) {
        }
        try {
            MonProc("Fuzz.Close", [&] {
                WAVClose(file);
                SndFree(sound);
            });
        } catch (const EMon&) {
        }
    }
    if (FileCount() != 0 || MemHandleCount() != 0) __builtin_trap();
    MonClearError();
    return 0;
}
