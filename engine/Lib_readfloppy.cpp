#include "Lib_readfloppy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "AppSeams.h"
#include "Paths.h"

namespace {

constexpr size_t kFloppySectorSize = 512;

// One sector, or fewer bytes at the end of the medium or on an error.
size_t ReadSector(int device, uint8_t* sector) {
    size_t done = 0;
    while (done < kFloppySectorSize) {
        ssize_t got = ::read(device, sector + done, kFloppySectorSize - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += size_t(got);
    }
    return done;
}

bool AppendSector(int handle, const uint8_t* sector) {
    size_t done = 0;
    while (done < kFloppySectorSize) {
        ssize_t put = ::write(handle, sector + done, kFloppySectorSize - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += size_t(put);
    }
    return true;
}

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
        if (ReadSector(device, sector) < kFloppySectorSize) break;
        if (!AppendSector(handle, sector)) {
            appended = false;
            break;
        }
    }
    ::close(device);
    return appended;
}
