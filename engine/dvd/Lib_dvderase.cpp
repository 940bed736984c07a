#include "Lib_dvderase.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <string>

#include "AppSeams.h"
#include "Lib_aspi.h"
#include "Lib_aspi_dvd.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_aspi_write.h"
#include "Lib_sense.h"
#include "TimeSeam.h"

namespace {

constexpr int kUserBlockBytes = 2048;

std::atomic<uint64_t> gTestLimitMs{0};

uint64_t Limit(uint64_t normal) {
    const uint64_t test = gTestLimitMs.load();
    return test ? test : normal;
}

// The box of a write the drive kept answering "long write in progress" past
// the bound: the write's own box, with that sense.
void ShowLongWriteGivenUp(int adapter, int target, int lun, int address) {
    ScsiRequestBlock srb{};
    srb.status = ASPI_STATUS_ERROR;
    srb.adapter = uint8_t(adapter);
    srb.target = uint8_t(target);
    srb.lun = uint8_t(lun);
    srb.targetStatus = 0x02;
    srb.sense[0] = 0x70;
    srb.sense[2] = 0x02;
    srb.sense[7] = 10;
    srb.sense[12] = 0x04;
    srb.sense[13] = 0x08;
    ShowScsiError(srb, ("WriteDisc - (" + std::to_string(address) + ")").c_str());
}

// One write of `blocks` zero blocks at `address`, sent again while the drive
// answers "long write in progress", up to the bound.
ZeroWriteResult WriteZeros(int adapter, int target, int lun, int address, int blocks, uint8_t* zeros) {
    uint8_t status = WriteDisc(adapter, target, lun, kUserBlockBytes, address, blocks, zeros, 0, 0);
    const uint64_t since = nowMs();
    while (status == REQUEST_LONG_WRITE) {
        if (nowMs() - since > Limit(kEraseLongWriteLimitMs)) {
            ShowLongWriteGivenUp(adapter, target, lun, address);
            return ZeroWriteResult::LongWriteLimit;
        }
        sleepMs(1);
        status = WriteDisc(adapter, target, lun, kUserBlockBytes, address, blocks, zeros, 0, 0);
    }
    return status == REQUEST_DONE ? ZeroWriteResult::Written : ZeroWriteResult::Failed;
}

std::unique_ptr<uint8_t[]> ZeroChunk() {
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size_t(kDvdRamEraseBlocks) * kUserBlockBytes]());
}

bool EraseDvdRam(int adapter, int target, int lun) {
    std::unique_ptr<uint8_t[]> zeros = ZeroChunk();
    if (!zeros) return false;
    // Drives differ on the write parameters page for DVD-RAM: not judged.
    SetWriteParamsSilent(adapter, target, lun, 2, 0, 8, 0, 0, 150);
    bool ok = SynchronizeCache(adapter, target, lun) == 0;
    for (int i = 0; i < kDvdRamEraseWrites; ++i) {
        const ZeroWriteResult r = WriteZeros(adapter, target, lun, i * kDvdRamEraseBlocks, kDvdRamEraseBlocks,
                                             zeros.get());
        // A drive still busy after the bound would be busy for the next write too.
        if (r == ZeroWriteResult::LongWriteLimit) return false;
        ok = r == ZeroWriteResult::Written && ok;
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

ZeroWriteResult ZeroWriteDvd(int adapter, int target, int lun, uint32_t count,
                             const std::function<void(uint32_t written)>& afterChunk) {
    std::unique_ptr<uint8_t[]> zeros = ZeroChunk();
    if (!zeros) return ZeroWriteResult::Failed;
    uint32_t written = 0;
    while (written < count) {
        const int blocks = int(std::min<uint32_t>(uint32_t(kDvdRamEraseBlocks), count - written));
        const ZeroWriteResult r = WriteZeros(adapter, target, lun, int(written), blocks, zeros.get());
        if (r != ZeroWriteResult::Written) return r;
        written += uint32_t(blocks);
        if (afterChunk) afterChunk(written);
        ProcessMessages();
    }
    return ZeroWriteResult::Written;
}

bool WaitEraseReady(int adapter, int target, int lun) {
    const uint64_t since = nowMs();
    const uint64_t limit = Limit(kEraseReadyLimitMs);
    const auto late = [since, limit] { return nowMs() - since >= limit; };
    // Each wait ends after its own bound; the erase's bound is the longer one.
    while (!late())
        if (WaitDiscReadyLong(adapter, target, lun, late) == 0) return true;
    return false;
}

void SetEraseWaitLimitForTests(uint64_t ms) { gTestLimitMs.store(ms); }

uint32_t DvdEraseProgressUnit(int writeKbps) {
    const int kbps = writeKbps > 0 ? writeKbps : kDvdEraseDefaultKbps;
    return std::max<uint32_t>(uint32_t(kbps / 2), 1u);
}
