#include "Tunedisk_discops.h"

#include "AppSeams.h"
#include "Lib_global.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_aspi_write.h"
#include "Lib_discpresence.h"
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

int EraseDisc(const DiscRecorder& recorder, DiscOpsView& view) {
    return EraseDiscAsked(recorder.adapter, recorder.target, recorder.lun, view,
                          [&] { return BlankCDRW(recorder.adapter, recorder.target, recorder.lun, kBlankMinimal) == 0; });
}

bool ConfirmOverburn() {
    return MessageBoxToFront(GetMessageText(2102) + GetMessageText(2103), GetMessageText(2101),
                             MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}
