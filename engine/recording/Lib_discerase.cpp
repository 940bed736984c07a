/*
 * Takes one disc through checking, asking, locking, the caller's erase and unlocking, and tells
 * the view what to show at each stage. The drive commands run in the calling thread, so the call
 * returns only when the erase is over.
 */
#include "Lib_discerase.h"

#include "AppSeams.h"
#include "Lib_aspi_read.h"
#include "Lib_aspi_write.h"
#include "Lib_discpresence.h"
#include "Lib_global.h"
#include "Stringtable.h"

namespace {

constexpr int kMsgError = 1;
constexpr int kMsgInformation = 3;
constexpr int kMsgQuestion = 4;
constexpr int kMsgEraseQuestion = 1013;
constexpr int kMsgErased = 1014;
constexpr int kMsgNotErasable = 1015;
constexpr int kMsgErasing = 1017;

}  // namespace

int EraseDiscAsked(int a, int t, int l, DiscEraseView& view, const std::function<bool()>& erase) {
    view.SetHourglass(true);
    // The returns below go through this, so the hourglass is taken down whatever the result.
    const auto end = [&](int result) {
        view.SetHourglass(false);
        return result;
    };
    if (TestUnitReady(a, t, l, 1) != 1) return end(0);
    if (IsDiscErasable(a, t, l) != 1) {
        MessageBoxToFront(GetMessageText(kMsgNotErasable), GetMessageText(kMsgError), MB_OK | MB_ICONSTOP);
        return end(0);
    }
    if (MessageBoxToFront(GetMessageText(kMsgEraseQuestion), GetMessageText(kMsgQuestion),
                          MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return end(0);
    // The disc may have been taken out while the question was open, so readiness is asked again
    // before the drive is locked.
    if (TestUnitReady(a, t, l, 1) != 1) return end(0);
    view.SetStatusText(GetMessageText(kMsgErasing));
    view.SetOperationControlsEnabled(false);
    SendRecordingMarker(a, t, l, 1);
    PreventAllowRemoval(a, t, l, 1);
    const bool erased = erase();
    // Unlocks before the result is looked at: the failure path must leave the disc removable, and
    // the success path ejects it.
    PreventAllowRemoval(a, t, l, 0);
    view.SetStatusText("");
    DiscReadyState.store(kForceDiscRead);
    if (!erased) {
        // The drive's own refusal (if it gave one) has been shown; the box stays
        // open on the disc, which the user may look at or try again.
        MessageBoxToFront(GetMessageText(kMsgEraseFailed), GetMessageText(kMsgError), MB_OK | MB_ICONSTOP);
        view.SetOperationControlsEnabled(true);
        return end(0);
    }
    EjectDisc(a, t, l, 0);
    MessageBoxToFront(GetMessageText(kMsgErased), GetMessageText(kMsgInformation), MB_OK | MB_ICONINFORMATION);
    view.EnableEraseControls();
    return end(1);
}
