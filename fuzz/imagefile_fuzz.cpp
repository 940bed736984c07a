// OpenImageFile: any bytes as an image file offered for recording. The first
// byte places the rest where the 2048-byte form keeps sector 16, where the
// 2352-byte form keeps its user data, or at the start of the file.
#include <fcntl.h>
#include <unistd.h>

#include "EngineFuzz.h"
#include "FuzzSupport.h"
#include "Tunedisk_imagebuild.h"
#include "Tunedisk_imagefile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    enginefuzz::Prepare();
    static Compilation compilation;
    static ProgressDisplay progress;
    static ImageBuilder builder(compilation, progress);
    const off_t offsets[] = {16 * 2048, 16 * 2352 + 24, 0, 16 * 2048 - 7};
    const off_t offset = offsets[data[0] % 4];
    const std::string path = fuzzsupport::Folder() + "/image.iso";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    const bool written = ::pwrite(fd, data + 1, size - 1, offset) == ssize_t(size - 1);
    if (::close(fd) != 0 || !written) std::abort();
    ImageFileInfo info;
    if (OpenImageFile(builder, path, &info) == 1 && info.totalSectors * 2048 > uint64_t(offset) + size)
        __builtin_trap();  // more sectors than the file holds
    return 0;
}
