#include "Tunedisk_discops.h"

#include <functional>

#include "AppSeams.h"
#include "Lib_global.h"
#include "Lib_aspi_dvd.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_aspi_write.h"
#include "Lib_discpresence.h"
#include "Lib_dvderase.h"
#include "Lib_recordjob.h"
#include "Stringtable.h"

namespace {

constexpr int kWriteTrackAtOnce = 1;
constexpr int kBlockTypeMode1 = 8;
constexpr uint8_t kNextSessionAllowed = 1;  // SetWriteParams sets the multi-session field to 11b
constexpr int kPauseLength = 150;
constexpr int kBlankMinimal = 1;

bool Ask(int id) {
    return MessageBoxToFront(GetMessageText(id), GetMessageText(4), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) ==
           IDYES;
}

}  // namespace

int CloseSessionOrDisc(const DiscRecorder& recorder, int closeSessionFlag, DiscOpsView& view) {
    const int a = recorder.adapter, t = recorder.target, l = recorder.lun;
    const bool session = closeSessionFlag == 1;
    if (TestUnitReady(a, t, l, 1) != 1) return 0;
    if (!Ask(session ? 1011 : 1018)) return 0;
    view.SetStatusText(GetMessageText(session ? 1016 : 1020));
    view.SetOperationControlsEnabled(false);
    SendRecordingMarker(a, t, l, 1);
    PreventAllowRemoval(a, t, l, 1);
    int failure = 0;
    if (SetWriteParams(a, t, l, kWriteTrackAtOnce, 0, kBlockTypeMode1, session ? kNextSessionAllowed : 0, 0,
                       kPauseLength) != 0 ||
        CloseSession(a, t, l, 1) != 0)
        failure = kMsgCloseCommandFailed;
    else if (!WaitRecorderAfterClose(a, t, l))
        failure = kMsgCloseSessionTimeout;
    PreventAllowRemoval(a, t, l, 0);
    view.SetStatusText("");
    if (failure) {
        MessageBoxToFront(GetMessageText(failure), GetMessageText(1), MB_OK | MB_ICONSTOP);
        view.SetOperationControlsEnabled(true);
        return 0;
    }
    EjectDisc(a, t, l, 0);
    MessageBoxToFront(GetMessageText(session ? 1012 : 1019), GetMessageText(3), MB_OK | MB_ICONINFORMATION);
    return 1;
}

namespace {

// The erase flow around the medium's own erase step: true from `erase` when
// every command of it succeeded.
int EraseWith(const DiscRecorder& recorder, DiscOpsView& view, const std::function<bool()>& erase) {
    const int a = recorder.adapter, t = recorder.target, l = recorder.lun;
    view.SetHourglass(true);
    const auto end = [&](int result) {
        view.SetHourglass(false);
        return result;
    };
    if (TestUnitReady(a, t, l, 1) != 1) return end(0);
    if (IsDiscErasable(a, t, l) != 1) {
        MessageBoxToFront(GetMessageText(1015), GetMessageText(1), MB_OK | MB_ICONSTOP);
        return end(0);
    }
    if (!Ask(1013)) return end(0);
    if (TestUnitReady(a, t, l, 1) != 1) return end(0);
    view.SetStatusText(GetMessageText(1017));
    view.SetOperationControlsEnabled(false);
    SendRecordingMarker(a, t, l, 1);
    PreventAllowRemoval(a, t, l, 1);
    const bool erased = erase();
    PreventAllowRemoval(a, t, l, 0);
    EjectDisc(a, t, l, 0);
    view.SetStatusText("");
    if (erased) MessageBoxToFront(GetMessageText(1014), GetMessageText(3), MB_OK | MB_ICONINFORMATION);
    view.EnableEraseControls();
    DiscReadyState.store(kForceDiscRead);
    return end(1);
}

}  // namespace

int EraseDisc(const DiscRecorder& recorder, DiscOpsView& view) {
    return EraseWith(recorder, view,
                     [&] { return BlankCDRW(recorder.adapter, recorder.target, recorder.lun, kBlankMinimal) == 0; });
}

int EraseDvdDisc(const DiscRecorder& recorder, DiscOpsView& view) {
    return EraseWith(recorder, view, [&] {
        int media = DVD_MEDIA_NONE;
        GetDvdMediaType(recorder.adapter, recorder.target, recorder.lun, &media);
        return EraseDvdMedium(recorder.adapter, recorder.target, recorder.lun, media);
    });
}

bool ConfirmOverburn() {
    return MessageBoxToFront(GetMessageText(2102) + GetMessageText(2103), GetMessageText(2101),
                             MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}
