// The WAV reader on arbitrary bytes: open (chunk search and format record),
// load every frame in steps, load again from a frame, close. Whatever the input,
// the reader must end with a result or a library error, and leave no file open
// and no block allocated.
#include "Errors.h"
#include "FF_WAV.h"
#include "FuzzInputFile.h"

extern "C" {
#include <libavutil/log.h>
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzinput::MakeInputFile("wav-fuzz");
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pelta;
    if (!fuzzinput::WriteInput(data, size)) return 0;
    {
        WavFile file;
        SndRec sound;
        try {
            MonProc("Fuzz.WAV", [&] {
                WAVOpen(file, fuzzinput::Path());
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
