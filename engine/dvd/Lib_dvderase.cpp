#include "Lib_dvderase.h"

#include <memory>
#include <new>

#include "AppSeams.h"
#include "Lib_aspi.h"
#include "Lib_aspi_dvd.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_aspi_write.h"
#include "TimeSeam.h"

namespace {

constexpr int kUserBlockBytes = 2048;
// How long a zero write may keep being answered "long write in progress".
constexpr uint64_t kLongWriteLimitMs = 60u * 1000u;

uint8_t WriteZeros(int adapter, int target, int lun, int address, uint8_t* zeros) {
    uint8_t status = WriteDisc(adapter, target, lun, kUserBlockBytes, address, kDvdRamEraseBlocks, zeros, 0, 0);
    const uint64_t since = nowMs();
    while (status == REQUEST_LONG_WRITE && nowMs() - since <= kLongWriteLimitMs) {
        sleepMs(1);
        status = WriteDisc(adapter, target, lun, kUserBlockBytes, address, kDvdRamEraseBlocks, zeros, 0, 0);
    }
    return status;
}

bool EraseDvdRam(int adapter, int target, int lun) {
    const size_t bytes = size_t(kDvdRamEraseBlocks) * kUserBlockBytes;
    std::unique_ptr<uint8_t[]> zeros(new (std::nothrow) uint8_t[bytes]());
    if (!zeros) return false;
    // Drives differ on the write parameters page for DVD-RAM: not judged.
    SetWriteParamsSilent(adapter, target, lun, 2, 0, 8, 0, 0, 150);
    bool ok = SynchronizeCache(adapter, target, lun) == 0;
    for (int i = 0; i < kDvdRamEraseWrites; ++i) {
        ok = WriteZeros(adapter, target, lun, i * kDvdRamEraseBlocks, zeros.get()) == REQUEST_DONE && ok;
        ProcessMessages();
    }
    return SynchronizeCache(adapter, target, lun) == 0 && ok;
}

}  // namespace

bool EraseDvdMedium(int adapter, int target, int lun, int media) {
    switch (media) {
    case DVD_MEDIA_RAM:
        return EraseDvdRam(adapter, target, lun);
    case DVD_MEDIA_R:
    case DVD_MEDIA_RW:
        return BlankDvd(adapter, target, lun, 1) == 0;
    case DVD_MEDIA_PLUS_RW: {
        bool ok = FormatDvdPlusRw(adapter, target, lun, GetDvdCapacity(adapter, target, lun)) == 0;
        ok = WaitDiscReadyLong(adapter, target, lun) == 0 && ok;
        ok = CloseDvdSession(adapter, target, lun, 1, media) == 0 && ok;
        return WaitDiscReadyLong(adapter, target, lun) == 0 && ok;
    }
    default:
        return false;
    }
}
