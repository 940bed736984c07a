#include "Lib_dvderase.h"

#include <algorithm>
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

uint64_t Limit(uint64_t normal) {
    const uint64_t test = EraseWaitLimitForTests();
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
    // Drives differ on the write parameters page for DVD-RAM: not judged.
    SetWriteParamsSilent(adapter, target, lun, 2, 0, 8, 0, 0, 150);
    const bool synchronized = SynchronizeCache(adapter, target, lun) == 0;
    // A write that fails would fail for the next blocks too: the first ends it
    // (with its one box).
    const bool written = ZeroWriteDvd(adapter, target, lun, kDvdRamQuickBlocks) == ZeroWriteResult::Written;
    // What was written reaches the disc either way.
    return SynchronizeCache(adapter, target, lun) == 0 && synchronized && written;
}

// The refusal of an erase command: the drive's own answer in the error box.
bool Refused(const ScsiRequestBlock& refusal, const char* operation) {
    ShowScsiError(refusal, operation);
    return false;
}

bool ErasePlusRw(int adapter, int target, int lun) {
    ScsiRequestBlock refusal{};
    if (FormatDvdPlusRw(adapter, target, lun, DvdPlusRwFormatBlocks(adapter, target, lun), &refusal) != 0)
        return Refused(refusal, "FormatDvdPlusRw");
    if (!WaitEraseReady(adapter, target, lun)) return false;
    if (CloseDvdSession(adapter, target, lun, 1, DVD_MEDIA_PLUS_RW, &refusal) != 0)
        return Refused(refusal, "CloseDvdSession");
    return WaitEraseReady(adapter, target, lun);
}

bool BlankMinimal(int adapter, int target, int lun) {
    ScsiRequestBlock refusal{};
    const int result = BlankDvd(adapter, target, lun, 1, &refusal);
    if (result == -1) return Refused(refusal, "BlankDvd");
    return result == 0;
}

}  // namespace

bool EraseDvdMedium(int adapter, int target, int lun, int media) {
    switch (media) {
    case DVD_MEDIA_RAM: return EraseDvdRam(adapter, target, lun);
    case DVD_MEDIA_R:
    case DVD_MEDIA_RW: return BlankMinimal(adapter, target, lun);
    case DVD_MEDIA_PLUS_RW: return ErasePlusRw(adapter, target, lun);
    default: return false;
    }
}

uint32_t DvdPlusRwFormatBlocks(int adapter, int target, int lun) {
    const uint32_t offered = OfferedFormatBlocks(adapter, target, lun, kFormatTypePlusRw);
    return offered ? offered : GetDvdCapacity(adapter, target, lun);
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

uint32_t DvdEraseProgressUnit(int writeKbps) {
    const int kbps = writeKbps > 0 ? writeKbps : kDvdEraseDefaultKbps;
    return std::max<uint32_t>(uint32_t(kbps / 2), 1u);
}
