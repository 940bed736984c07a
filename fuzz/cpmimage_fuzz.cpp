// ReadImageHeader and SeekImageTrack: any bytes as a ".cpm" file. The first
// byte picks the track to seek to; the rest is the file. A header that passes
// the check must place every one of its tracks inside the file.
#include <unistd.h>

#include <fcntl.h>

#include <cstdlib>

#include "FuzzInputFile.h"
#include "Lib_cpmimage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const bool made = (fuzzinput::MakeInputFile("cpm-fuzz"), true);
    (void)made;
    if (!fuzzinput::WriteInput(data + 1, size - 1)) std::abort();
    const int handle = ::open(fuzzinput::Path().c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0) std::abort();
    DiscLayoutRecord record;
    const bool usable = ReadImageHeader(handle, record) == IMAGE_HEADER_OK;
    const int track = data[0] % 101;
    const int sought = SeekImageTrack(handle, track);
    if (!usable && sought == 0) __builtin_trap();  // a refused header positioned the file
    if (usable) {
        if ((track >= 1 && track <= record.trackCount) != (sought == 0)) __builtin_trap();
        if (sought == 0) {
            const off_t at = ::lseek(handle, 0, SEEK_CUR);
            const int64_t bytes = (int64_t(record.trackLastReadable[track - 1]) - record.trackStart[track - 1] + 1) *
                                  ImageSectorBytes(record.trackMode[track - 1]);
            if (at < kDiscLayoutRecordBytes || int64_t(at) + bytes > int64_t(size - 1)) __builtin_trap();
        }
    }
    ::close(handle);
    return 0;
}
