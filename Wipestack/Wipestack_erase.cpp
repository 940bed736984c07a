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

// The outcome of an erase: the first step that fails shows its box (its
// message, or none when the command showed its own); the steps after it still
// run, but a user told once is not told again.
class EraseOutcome {
public:
    bool Step(bool ok, int messageId) {
        if (!ok && ok_) {
            if (messageId) ShowEraseFailure(messageId);
            ok_ = false;
        }
        return ok;
    }
    bool Ok() const { return ok_; }

private:
    bool ok_ = true;
};

int BarMaximum(uint32_t blocks, uint32_t unit) { return int(blocks / unit); }

void Ready(const EraseDrive& d, EraseOutcome& outcome) {
    outcome.Step(WaitEraseReady(d.adapter, d.target, d.lun), kMsgEraseNotFinished);
}

// Write parameters, cache, zeros over `count` blocks (a refused write, or one
// busy past its bound, has shown its box), then the end of the writing, which
// runs whether or not the zeros were written: cache, CLOSE TRACK and the wait.
// A random-access medium (DVD-RAM) and a DVD+RW have no track to close: drives
// refuse it, so it is sent but not judged; the wait for the drive is.
void OverwriteWithZeros(const EraseDrive& d, uint32_t count, uint8_t bufe, EraseOutcome& outcome) {
    // Drives differ on the write parameters page for DVD-RAM and DVD+RW: not judged.
    SetWriteParamsSilent(d.adapter, d.target, d.lun, kWriteDiscAtOnce, 0, kBlockTypeMode1, 0, bufe, kPauseLength);
    if (outcome.Step(SynchronizeCache(d.adapter, d.target, d.lun) == 0, kMsgSyncRefused))
        outcome.Step(ZeroWriteDvd(d.adapter, d.target, d.lun, count) == ZeroWriteResult::Written, 0);
    outcome.Step(SynchronizeCache(d.adapter, d.target, d.lun) == 0, kMsgSyncRefused);
    CloseTrack(d.adapter, d.target, d.lun, 1, 1, 0);
    Ready(d, outcome);
}

bool EraseRam(const EraseDrive& d, EraseMode mode, uint32_t unit, uint8_t bufe, EraseView& view) {
    const uint32_t count = mode == ERASE_QUICK ? kDvdRamQuickBlocks : GetDvdCapacity(d.adapter, d.target, d.lun);
    StartEraseProgress(view, BarMaximum(count, unit));
    EraseOutcome outcome;
    OverwriteWithZeros(d, count, bufe, outcome);
    // Function 6 has no meaning for DVD-RAM either: sent, not judged.
    CloseDvdSession(d.adapter, d.target, d.lun, 1, DVD_MEDIA_RAM);
    Ready(d, outcome);
    return outcome.Ok();
}

bool EraseMinusRw(const EraseDrive& d, EraseMode mode, uint32_t unit, EraseView& view) {
    StartEraseProgress(view,
                       BarMaximum(mode == ERASE_QUICK ? kDvdRwQuickBarBlocks : kDvdRwCompleteBarBlocks, unit));
    EraseOutcome outcome;
    const int blanked = BlankDvd(d.adapter, d.target, d.lun, mode);
    outcome.Step(blanked != -1, kMsgBlankRefused);
    outcome.Step(blanked != kBlankNotReady, kMsgEraseNotFinished);
    return outcome.Ok();
}

bool ErasePlusRw(const EraseDrive& d, EraseMode mode, uint32_t unit, uint8_t bufe, EraseView& view) {
    // Formatted over the count the drive offers for the format (it refuses any
    // other), which the zeros then cover.
    const uint32_t count = DvdPlusRwFormatBlocks(d.adapter, d.target, d.lun);
    StartEraseProgress(view, BarMaximum(count, unit));
    EraseOutcome outcome;
    // A disc the drive did not format is left as it was.
    if (!outcome.Step(FormatDvdPlusRw(d.adapter, d.target, d.lun, count) == 0, kMsgFormatRefused)) return false;
    Ready(d, outcome);
    if (!outcome.Ok()) return false;
    if (mode == ERASE_COMPLETE) OverwriteWithZeros(d, count, bufe, outcome);
    outcome.Step(CloseDvdSession(d.adapter, d.target, d.lun, 1, DVD_MEDIA_PLUS_RW) == 0, kMsgCloseRefused);
    Ready(d, outcome);
    return outcome.Ok();
}

}  // namespace

bool EraseDvd(const EraseDrive& d, EraseMode mode, int scanMediaCode, EraseView& view) {
    EraseFrame frame(view);
    if (!ConfirmErase(d) || !ClaimEraseDrive(d)) return false;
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
