// The whole AVI load path on arbitrary bytes: described, then opened and read
// as the conversion engine reads a movie (frames in order, a frame far ahead,
// the position set back, sound sought and read in steps), then closed; and
// the same file through the universal reader. Whatever the input, the reader
// ends with a result or an error and leaves no file open and no block
// allocated.
#include "FFBasic.h"
#include "FF_AVI.h"
#include "SndBasic.h"
#include "UniIO.h"

#include "PeltaFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pelta;
    const std::string& file = peltafuzz::InputFile(".avi");
    if (!peltafuzz::PutInput(file, data, size)) return 0;
    peltafuzz::RunQuiet([&] {
        MediaInfo info;
        AviInfo(file, info);
    });
    {
        AviFile avi;
        Qimg image;
        SndRec sound;
        MonProcQuiet("fuzz.Open", [&] { AviOpen(avi, file); });
        if (MonNoError() && avi.reader) {
            const int32_t frames = std::min(avi.frameCount, 8);
            if (avi.hasVideo) {
                for (int32_t n = 1; n <= frames; ++n) MonProcQuiet("fuzz.Frame", [&] { AviImgLoad(avi, image, 0, 1); });
                MonProcQuiet("fuzz.Far", [&] { AviImgLoad(avi, image, avi.frameCount, 0); });
                MonProcQuiet("fuzz.Back", [&] {
                    AviImgSetPos(avi, 1);
                    AviImgLoad(avi, image, 0, 1);
                });
            }
            if (avi.hasSound) {
                MonProcQuiet("fuzz.Sound", [&] {
                    int32_t pos = 0;
                    for (int i = 0; i < 16; ++i) {
                        AviSndLoad(avi, sound, pos, 0, 4096);
                        if (sound.frames == 0) break;
                        pos += sound.frames;
                    }
                });
                MonProcQuiet("fuzz.Seek", [&] {
                    AviSndSeek(avi, int32_t(size % 7000));
                    AviSndLoad(avi, sound, int32_t(size % 5000), 0, 700);
                });
            }
            std::string text;
            AviGetCustomInfo(avi, MakeFourCC('I', 'N', 'A', 'M'), text);
        }
        MonProcQuiet("fuzz.Close", [&] {
            AviClose(avi);
            SndFree(sound);
        });
        MonClearError();
    }
    peltafuzz::RunQuiet([&] {
        UniInfoRec info;
        if (!UniInfo(file, info, 4, 0, nullptr, nullptr)) return;
        UniStream reader;
        UniOpen(reader, info);
        if (info.videoReadable) {
            Qimg image;
            MonProcQuiet("fuzz.UniFrame", [&] {
                UniImgLoad(reader, image, 1, 0);
                UniImgLoad(reader, image, 2, 0);
            });
        }
        if (info.audioReadable && info.mode == 3) {
            SndRec sound;
            MonProcQuiet("fuzz.UniSound", [&] { UniSndLoad(reader, sound, 0, 4096, 1); });
        }
        UniClose(reader);
    });
    if (FileCount() != 0 || MemHandleCount() != 0) __builtin_trap();
    return 0;
}
