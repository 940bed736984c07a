#include "Wipestack_erase.h"

#include "AppSeams.h"
#include "Lib_aspi_dvd.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_aspi_write.h"
#include "Lib_dvderase.h"
#include "Wipebasic_msg.h"

namespace {

constexpr int kWriteDiscAtOnce = 2;
constexpr int kBlockTypeMode1 = 8;
constexpr int kPauseLength = 150;

// One step of the erase: false after its message (the command's own box, or
// `messageId` when it shows none).
bool Step(bool ok, int messageId) {
    if (!ok && messageId) ShowEraseFailure(messageId);
    return ok;
}

bool Ready(const EraseDrive& d) { return Step(WaitEraseReady(d.adapter, d.target, d.lun), kMsgEraseNotFinished); }

int BarMaximum(uint32_t blocks, uint32_t unit) { return int(blocks / unit); }

// Write parameters, cache, zeros over `count` blocks, cache again.
bool OverwriteWithZeros(const EraseDrive& d, uint32_t count, uint8_t bufe) {
    // Drives differ on the write parameters page for DVD-RAM and DVD+RW: not judged.
    SetWriteParamsSilent(d.adapter, d.target, d.lun, kWriteDiscAtOnce, 0, kBlockTypeMode1, 0, bufe, kPauseLength);
    if (!Step(SynchronizeCache(d.adapter, d.target, d.lun) == 0, kMsgSyncRefused)) return false;
    // A refused write, or one busy past its bound, has shown its box.
    if (ZeroWriteDvd(d.adapter, d.target, d.lun, count) != ZeroWriteResult::Written) return false;
    return Step(SynchronizeCache(d.adapter, d.target, d.lun) == 0, kMsgSyncRefused);
}

// CLOSE TRACK after a zero-write. A random-access medium (DVD-RAM) and a DVD+RW
// have no track to close: drives refuse it, so it is sent but not judged; the
// wait for the drive is.
bool CloseZeroTrack(const EraseDrive& d) {
    CloseTrack(d.adapter, d.target, d.lun, 1, 1, 0);
    return Ready(d);
}

bool EraseRam(const EraseDrive& d, EraseMode mode, uint32_t unit, uint8_t bufe, EraseView& view) {
    const uint32_t count = mode == ERASE_QUICK ? kDvdRamQuickBlocks : GetDvdCapacity(d.adapter, d.target, d.lun);
    StartEraseProgress(view, BarMaximum(count, unit));
    if (!OverwriteWithZeros(d, count, bufe) || !CloseZeroTrack(d)) return false;
    // Function 6 has no meaning for DVD-RAM either: sent, not judged.
    CloseDvdSession(d.adapter, d.target, d.lun, 1, DVD_MEDIA_RAM);
    return Ready(d);
}

bool EraseMinusRw(const EraseDrive& d, EraseMode mode, uint32_t unit, EraseView& view) {
    StartEraseProgress(view,
                       BarMaximum(mode == ERASE_QUICK ? kDvdRwQuickBarBlocks : kDvdRwCompleteBarBlocks, unit));
    if (!Step(BlankDvd(d.adapter, d.target, d.lun, mode) == 0, kMsgBlankRefused)) return false;
    return Ready(d);
}

bool ErasePlusRw(const EraseDrive& d, EraseMode mode, uint32_t unit, uint8_t bufe, EraseView& view) {
    const uint32_t count = GetDvdCapacity(d.adapter, d.target, d.lun);
    StartEraseProgress(view, BarMaximum(count, unit));
    if (!Step(FormatDvdPlusRw(d.adapter, d.target, d.lun, count) == 0, kMsgFormatRefused) || !Ready(d))
        return false;
    if (mode == ERASE_COMPLETE && (!OverwriteWithZeros(d, count, bufe) || !CloseZeroTrack(d))) return false;
    if (!Step(CloseDvdSession(d.adapter, d.target, d.lun, 1, DVD_MEDIA_PLUS_RW) == 0, kMsgCloseRefused))
        return false;
    return Ready(d);
}

}  // namespace

bool EraseDvd(const EraseDrive& d, EraseMode mode, int scanMediaCode, EraseView& view) {
    EraseFrame frame(view);
    if (!ConfirmErase(d)) return false;
    // Underrun protection: without buffer-underrun-free writing, the second
    // scheme is switched on (and left on).
    const uint8_t bufe = uint8_t(HasBufferUnderrunFreeDvd(d.adapter, d.target, d.lun));
    if (bufe == 0 && HasJustLink(d.adapter, d.target, d.lun) == 1) SetJustLink(d.adapter, d.target, d.lun, 1);
    BeginErase(d, view);
    int readKbps = 0, writeKbps = 0;
    GetDvdSpeed(d.adapter, d.target, d.lun, scanMediaCode, &readKbps, &writeKbps);
    const uint32_t unit = DvdEraseProgressUnit(writeKbps);
    int media = DVD_MEDIA_NONE;
    GetDvdMediaType(d.adapter, d.target, d.lun, &media);
    bool erased = false;
    switch (media) {
    case DVD_MEDIA_RAM: erased = EraseRam(d, mode, unit, bufe, view); break;
    case DVD_MEDIA_R:
    case DVD_MEDIA_RW: erased = EraseMinusRw(d, mode, unit, view); break;
    case DVD_MEDIA_PLUS_RW: erased = ErasePlusRw(d, mode, unit, bufe, view); break;
    default:
        // Erasable by its disc information, yet no medium this eraser writes:
        // nothing is sent, and the user is told instead of left without an answer.
        ShowEraseFailure(1015);
        break;
    }
    EndErase(d, view, erased);
    return erased;
}
