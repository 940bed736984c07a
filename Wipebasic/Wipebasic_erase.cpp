/*
 * Takes one CD-RW through the checks, the claim, BLANK and the clean-up, with EraseRewritableCd
 * setting the order and EraseView showing each step. The view owns the one EraseProgress record,
 * which the flow sets up and the window's timer refreshes. Once BeginErase has run, EndErase must
 * follow whatever BLANK returned, or the tray stays locked and the controls disabled.
 */
#include "Wipebasic_erase.h"

#include "AppSeams.h"
#include "Lib_aspi_read.h"
#include "Lib_aspi_write.h"
#include "Lib_discpresence_info.h"
#include "Lib_global.h"
#include "Lib_recordjob.h"
#include "Stringtable.h"
#include "TimeSeam.h"
#include "Wipebasic_msg.h"

void EraseProgress::Tick(uint64_t nowSeconds) {
    // Signed, so a clock value before the start gives a negative count instead of a huge one. 3725
    // seconds are shown as 01:02:05.
    const int64_t seconds = int64_t(nowSeconds) - int64_t(startSeconds);
    elapsed = FormatMessageText(154, "Elapse:%02d:%02d:%02d", int(seconds / 3600), int((seconds / 60) % 60),
                                int(seconds % 60));
    // One step for each refresh: a quick erase reaching second 30 gets a maximum of 90, and at
    // second 90 one of 150.
    if (seconds >= int64_t(maximum)) maximum += kProgressGrowthSeconds;
    position = int(seconds);
}

uint64_t EraseClockSeconds() { return nowMs() / 1000; }

bool ConfirmErase(const EraseDrive& d) {
    if (TestUnitReady(d.adapter, d.target, d.lun, 1) != 1) return false;
    if (IsDiscErasable(d.adapter, d.target, d.lun) != 1) {
        MessageBoxToFront(GetMessageText(1015), GetMessageText(1), MB_OK | MB_ICONSTOP);
        return false;
    }
    // No is the default button, so a stray Enter does not erase the disc.
    if (MessageBoxToFront(GetMessageText(1013), GetMessageText(4), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) !=
        IDYES)
        return false;
    // Asked again because the disc may have been taken out while the question was open.
    return TestUnitReady(d.adapter, d.target, d.lun, 1) == 1;
}

bool ClaimEraseDrive(const EraseDrive& d) { return ClaimRecorderList({{d.adapter, d.target, d.lun}}); }

void BeginErase(const EraseDrive& d, EraseView& view) {
    // The flag is up before ProcessMessages below lets clicks through, so a second erase cannot
    // start from there.
    view.SetEraseRunning(true);
    view.SetControlsEnabled(false);
    SendRecordingMarker(d.adapter, d.target, d.lun, 1);
    PreventAllowRemoval(d.adapter, d.target, d.lun, 1);
    view.SetStatusText(GetMessageText(1017));
    view.ShowProgressGroup(true);
    ProcessMessages();
}

void StartEraseProgress(EraseView& view, int maximum) {
    EraseProgress& p = view.Progress();
    p.maximum = maximum;
    // Set before the timer starts, or the first refresh would count from the previous erase.
    p.startSeconds = EraseClockSeconds();
    view.ShowProgress(p);
    view.SetEraseTimer(true);
}

void EndErase(const EraseDrive& d, EraseView& view, bool erased) {
    // Stopped first, so that no late refresh moves the bar back from full.
    view.SetEraseTimer(false);
    EraseProgress& p = view.Progress();
    p.position = p.maximum;
    view.ShowProgress(p);
    view.SetStatusText("");
    // The tray is unlocked before the eject, which a locked drive would refuse, and the drive is
    // let go only after its last command.
    PreventAllowRemoval(d.adapter, d.target, d.lun, 0);
    EjectDisc(d.adapter, d.target, d.lun, 0);
    ReleaseRecorder(d.adapter, d.target, d.lun);
    if (erased) MessageBoxToFront(GetMessageText(1014), GetMessageText(3), MB_OK | MB_ICONINFORMATION);
    view.ShowProgressGroup(false);
    view.SetControlsEnabled(true);
    view.SetEraseRunning(false);
}

void ShowEraseFailure(int messageId) {
    MessageBoxToFront(GetMessageText(messageId), GetMessageText(1), MB_OK | MB_ICONSTOP);
}

EraseFrame::EraseFrame(EraseView& view) : view_(view) {
    view_.SetHourglass(true);
    view_.SetReadyPoll(false);
    EraseProgress& p = view_.Progress();
    p.elapsed.clear();
    p.position = 0;
    view_.ShowProgress(p);
}

// Runs on every return of the flow, so a refused or cancelled erase also gets the poll and the
// cursor back.
EraseFrame::~EraseFrame() {
    view_.SetReadyPoll(true);
    view_.SetHourglass(false);
}

bool EraseRewritableCd(const EraseDrive& d, EraseMode mode, EraseView& view) {
    EraseFrame frame(view);
    const int maximum = mode == ERASE_QUICK ? kQuickEraseSeconds : kCompleteEraseSeconds;
    // The claim is tried only after a confirmed question. Leaving here needs no EndErase, as
    // nothing has been locked or disabled yet.
    if (!ConfirmErase(d) || !ClaimEraseDrive(d)) return false;
    BeginErase(d, view);
    StartEraseProgress(view, maximum);
    // BlankCDRW shows its own box when the recorder refuses; once accepted, the
    // blank counts only when the recorder is ready with the disc again.
    const int blanked = BlankCDRW(d.adapter, d.target, d.lun, mode);
    if (blanked == kBlankNotReady) ShowEraseFailure(kMsgEraseNotFinished);
    const bool erased = blanked == 0;
    EndErase(d, view, erased);
    return erased;
}
