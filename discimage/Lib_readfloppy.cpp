#include "Lib_readfloppy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "AppSeams.h"
#include "Paths.h"
#include "Tunedisk_imagebuild.h"

namespace {
constexpr size_t kFloppySectorSize = 512;
}  // namespace

bool ReadFloppyDevice(int handle) {
    // A regular image file or the block device, for which O_NONBLOCK changes
    // nothing; a pipe or terminal named by mistake can then never hold the
    // window: its first empty read ends the copy.
    const int device = ::open(FloppyDevicePath().c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (device < 0) return true;
    uint8_t sector[kFloppySectorSize];
    bool appended = true;
    for (;;) {
        ProcessMessages();
        if (ReadFull(device, sector, kFloppySectorSize) != int64_t(kFloppySectorSize)) break;
        if (!WriteFull(handle, sector, kFloppySectorSize)) {
            appended = false;
            break;
        }
    }
    ::close(device);
    return appended;
}
