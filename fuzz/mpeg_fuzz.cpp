// The MPEG reader on arbitrary bytes held in a memory file: scan (MpgInfo), open
// (MpgOpen), load the first frames, the last frame and some sound, close.
// Whatever the input, the reader must end with a result or a library error in
// bounded time, and leave no file open and no block allocated.
#include "Basic.h"
#include "Errors.h"
#include "FF_MPG.h"

#include <sys/mman.h>
#include <unistd.h>

#include <string>

extern "C" {
#include <libavutil/log.h>
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pelta;
    // A new memory file for every input, made while the previous one is still
    // open so that it never gets the previous file's identity: the reader's
    // scan cache sees each input as a file of its own.
    static int previous = -1;
    const int fd = memfd_create("mpeg-fuzz", MFD_CLOEXEC);
    if (previous >= 0) close(previous);
    previous = fd;
    if (fd < 0 || write(fd, data, size) != ssize_t(size)) return 0;
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    {
        MediaInfo info;
        MpgFile file;
        Qimg image;
        SndRec sound;
        try {
            MonProc("Fuzz.MPEG", [&] {
                MpgInfo(name, info, nullptr, nullptr);
                MpgOpen(file, name, 0, nullptr, nullptr);
                for (int i = 0; i < 3 && file.hasVideo; ++i) MpgImgLoad(file, image, 0, 0);
                if (file.hasVideo) MpgImgLoad(file, image, file.frameCount, 0);
                if (file.hasVideo && file.frameCount > 2) MpgImgLoad(file, image, 2, 0);
                if (file.hasAudio) {
                    MpgSndLoad(file, sound, 0, 0, 3000);
                    MpgSndLoad(file, sound, file.audioInfo.totalFrames / 2, 0, 3000);
                }
            });
        } catch (const EMon&) {
        }
        try {
            MonProc("Fuzz.Close", [&] {
                MpgClose(file);
                ImgFree(image);
                SndFree(sound);
            });
        } catch (const EMon&) {
        }
    }
    if (FileCount() != 0 || MemHandleCount() != 0) __builtin_trap();
    MonClearError();
    return 0;
}
