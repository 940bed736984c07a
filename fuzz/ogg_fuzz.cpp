// The Ogg Vorbis reader on arbitrary bytes: described, opened, read in steps,
// read again from a frame, sought and closed. Whatever the input, the reader
// ends with a result or a library error and leaves no file open and no block
// allocated.
#include "FF_OGG.h"
#include "SndBasic.h"

#include "PeltaFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pelta;
    const std::string& file = peltafuzz::InputFile(".ogg");
    if (!peltafuzz::PutInput(file, data, size)) return 0;
    peltafuzz::RunQuiet([&] {
        MediaInfo info;
        OggInfo(file, info);
    });
    {
        // Open and close in frames of their own, as the exports call them; the
        // reader's blocks stay registered in between.
        OggFile ogg;
        SndRec sound;
        MonProcQuiet("fuzz.Read", [&] {
            OggOpen(ogg, file);
            int32_t pos = 0;
            for (int i = 0; i < 64; ++i) {
                OggLoad(ogg, sound, pos, 0, 4096);
                if (sound.frames == 0) break;
                pos += sound.frames;
            }
            OggSeek(ogg, int32_t(size % 3000));
            OggLoad(ogg, sound, int32_t(size % 5000), 0, 700);
        });
        MonProcQuiet("fuzz.Close", [&] {
            OggClose(ogg);
            SndFree(sound);
        });
        MonClearError();
    }
    if (FileCount() != 0 || MemHandleCount() != 0) __builtin_trap();
    return 0;
}
