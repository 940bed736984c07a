/*
 * Watches the current drive for a disc coming or going, keeps the job buttons and write modes in
 * step with it, and carries out the eject, load and information commands. The tick and these
 * commands ask CurrentDestination for the drive and reach the window through the one installed
 * view. The tick keeps the last readiness in DiscReadyState and reads the disc state again when it
 * changes; choosing another writer overwrites it to force that read. The two information handlers
 * stop the poll timer while they work and restart it at the end. Closing a session uses the
 * recorder and view passed in instead.
 */
#include "Lib_discpresence.h"

#include "AppSeams.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_aspi_write.h"
#include "Lib_devicescan.h"
#include "Lib_global.h"
#include "Lib_recordjob.h"
#include "Lib_vandrel_dll.h"
#include "Lib_vcdtao.h"
#include "Stringtable.h"

// Starts at a value equal to neither 0 nor 1, so the first tick with a valid writer reads the disc
// state.
std::atomic<int> DiscReadyState{kForceDiscRead};
std::atomic<uint8_t> DiscBlankState{0};

namespace {

class NullPresenceView : public DiscPresenceView {
public:
    void StopPollTimer() override {}
    void StartPollTimer() override {}
    void UpdateStatusBar() override {}
    void SetBusyCursor(bool) override {}
    bool CompilationHasFiles() const override { return false; }
    bool SessionImported() const override { return false; }
    void ShowHints(bool) override {}
    void SetEnabled(PresenceControl, bool) override {}
    void CheckTrackAtOnce() override {}
    void ShowDiscInfo(const DiscInfoTree&, const std::string&) override {}
    std::string DestinationText(int) const override { return {}; }
};

NullPresenceView g_nullView;
// Never null, because SetDiscPresenceView puts g_nullView in place of nullptr; callers therefore
// use the reference unchecked. The view is not owned, so it has to be replaced here before it is
// destroyed.
DiscPresenceView* g_view = &g_nullView;

}  // namespace

void SetDiscPresenceView(DiscPresenceView* view) { g_view = view ? view : &g_nullView; }
DiscPresenceView& GetDiscPresenceView() { return *g_view; }

DestinationRecorder CurrentDestination() {
    DestinationRecorder d;
    const int index = CurrentWriter.index.load();
    // The index is checked against the array's room as well as the count, so a count larger than
    // the array cannot lead past its end. An index out of range returns the default record, whose
    // valid is false.
    if (index < 0 || index >= DeviceTable.count || index >= kDeviceTableRoom) return d;
    const DeviceEntry& entry = DeviceTable.entries[index];
    d.recorder.adapter = CurrentWriter.adapter.load();
    d.recorder.target = CurrentWriter.target.load();
    d.recorder.lun = CurrentWriter.lun.load();
    d.recorder.readMethod = CurrentWriter.interfaceClass.load();
    d.recorder.rawFlag = CurrentWriter.cddaCommands.load();
    d.writerKind = entry.writerKind;
    d.vendorType = entry.vendorType;
    d.description = entry.description;
    d.valid = d.recorder.adapter >= 0 && d.recorder.target >= 0 && d.recorder.lun >= 0;
    return d;
}

int ReadDestinationDiscState() {
    const DestinationRecorder d = CurrentDestination();
    return d.valid ? ReadDiscState(d.recorder) : 0;
}

void ObjectReadyTick(PollForm form) {
    DiscPresenceView& view = GetDiscPresenceView();
    view.StopPollTimer();
    // A movie program's job restarts the poll when it ends.
    if (form == PollForm::MpegList && view.IsBusy()) return;
    view.UpdateStatusBar();
    const DestinationRecorder d = CurrentDestination();
    bool ready = false;
    uint8_t blank = 0;
    if (d.valid) {
        const DiscRecorder& r = d.recorder;
        uint8_t reported = 0;
        // The disc information is asked only of a unit that reports ready, and both must succeed.
        // A drive that answers ready but fails the second call counts as not ready, and its blank
        // flag stays 0.
        ready = TestUnitReady(r.adapter, r.target, r.lun, 0) == 1 &&
                ReadDiscInfo(r.adapter, r.target, r.lun, nullptr, &reported, nullptr) == 0;
        blank = ready ? reported : 0;
        // Compares with the last tick: 1 stored and the disc taken out gives 0 against 1, so the
        // state is read once, and the next tick finds 0 against 0 and skips it. kForceDiscRead
        // differs from both. Without a valid writer the stored value is left alone, so a forced
        // read stays due.
        if (int(ready) != DiscReadyState.load()) {
            view.SetBusyCursor(true);
            // The video disc programs import no session.
            if (form == PollForm::MpegList) ReadDiscStateNoImport();
            else ReadDiscState(r);
            view.SetBusyCursor(false);
        }
        DiscReadyState.store(int(ready));
    }
    DiscBlankState.store(blank);

    const bool hasFiles = view.CompilationHasFiles();
    const bool movie = form == PollForm::MpegList;
    // With files and a ready disc that is not blank, Compilation allows Start and MpegList does
    // not.
    const bool start = hasFiles && ready && (!movie || blank == 1);
    // Making an image needs no disc, so readiness plays no part; an imported session rules it out
    // for a compilation.
    const bool makeImage = hasFiles && (movie || !view.SessionImported());
    if (!movie) view.ShowHints(!hasFiles);

    // Tested after the disc read above, so that openSession belongs to the disc now in the drive.
    // Track at once is checked before the other two modes are disabled, which keeps the choice off
    // a disabled button. The other branch enables them again but leaves the choice as it is.
    if (DiscState.openSession == 1 || d.vendorType == VENDOR_TYPE_TAO_ONLY || d.vendorType == VENDOR_TYPE_TAO_ONLY_7) {
        view.CheckTrackAtOnce();
        view.SetEnabled(PresenceControl::Radio_SAO, false);
        view.SetEnabled(PresenceControl::Radio_DAO, false);
    } else {
        view.SetEnabled(PresenceControl::Radio_SAO, true);
        view.SetEnabled(PresenceControl::Radio_DAO, true);
    }
    view.SetEnabled(PresenceControl::BTN_Object_DiscInfo, ready);
    // No separate test of ready is needed, since blank is 0 whenever the drive is not ready.
    view.SetEnabled(movie ? PresenceControl::BTN_FromImage : PresenceControl::BTN_FromISO, blank == 1);
    view.SetEnabled(PresenceControl::BTN_Start, start);
    view.SetEnabled(movie ? PresenceControl::BTN_MakeImage : PresenceControl::BTN_MakeISO, makeImage);
    view.StartPollTimer();
}

void ObjectEject() {
    DiscPresenceView& view = GetDiscPresenceView();
    const DestinationRecorder d = CurrentDestination();
    if (!d.valid) return;
    view.SetBusyCursor(true);
    // A drive told to prevent removal refuses to eject, so the lock is lifted first.
    PreventAllowRemoval(d.recorder.adapter, d.recorder.target, d.recorder.lun, 0);
    EjectDisc(d.recorder.adapter, d.recorder.target, d.recorder.lun, 0);
    view.SetBusyCursor(false);
}

void ObjectLoad() {
    DiscPresenceView& view = GetDiscPresenceView();
    const DestinationRecorder d = CurrentDestination();
    if (!d.valid) return;
    view.SetBusyCursor(true);
    LoadDisc(d.recorder.adapter, d.recorder.target, d.recorder.lun, 0);
    view.SetBusyCursor(false);
}

void ObjectChange(int index) {
    SelectWriter(index);
    // Set after the writer is selected; in the other order a tick falling between the two would
    // spend the forced read on the old drive.
    DiscReadyState.store(kForceDiscRead);
}

void ObjectDiscInfo() {
    DiscPresenceView& view = GetDiscPresenceView();
    const DestinationRecorder d = CurrentDestination();
    view.SetBusyCursor(true);
    view.StopPollTimer();
    if (d.valid && TestUnitReady(d.recorder.adapter, d.recorder.target, d.recorder.lun, 1) == 1) {
        const DiscRecorder& r = d.recorder;
        PreventAllowRemoval(r.adapter, r.target, r.lun, 1);
        const DiscInfoTree tree = BuildDiscInfoTree(r, d.writerKind, DISC_INFO_FULL);
        // The disc is locked only while the tree is read. The lock is lifted before the modal form
        // opens, so the disc can be taken out while the form is showing.
        PreventAllowRemoval(r.adapter, r.target, r.lun, 0);
        view.SetBusyCursor(false);
        view.ShowDiscInfo(tree, view.DestinationText(CurrentWriter.index.load()));
    } else {
        view.SetBusyCursor(false);
    }
    view.StartPollTimer();
}

void ObjectDriveInfo() {
    DiscPresenceView& view = GetDiscPresenceView();
    const DestinationRecorder d = CurrentDestination();
    view.SetBusyCursor(true);
    view.StopPollTimer();
    if (d.valid) {
        const std::string text = BuildDriveInfoText(d.recorder, d.writerKind, d.description);
        view.SetBusyCursor(false);
        MessageBoxToFront(text, GetMessageText(307), MB_OK | MB_ICONINFORMATION);
    } else {
        view.SetBusyCursor(false);
    }
    view.StartPollTimer();
}

int CloseSessionOrDisc(const DiscRecorder& recorder, int closeSessionFlag, DiscEraseView& view) {
    constexpr int kWriteTrackAtOnce = 1;
    constexpr int kBlockTypeMode1 = 8;
    constexpr uint8_t kNextSessionAllowed = 1;  // SetWriteParams sets the multi-session field to 11b
    constexpr int kPauseLength = 150;
    const int a = recorder.adapter, t = recorder.target, l = recorder.lun;
    const bool session = closeSessionFlag == 1;
    if (TestUnitReady(a, t, l, 1) != 1) return 0;
    // Nothing on the disc has been changed up to here, and No is the default button, so a stray
    // Enter does not close the disc.
    if (MessageBoxToFront(GetMessageText(session ? 1011 : 1018), GetMessageText(4),
                          MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return 0;
    view.SetStatusText(GetMessageText(session ? 1016 : 1020));
    view.SetOperationControlsEnabled(false);
    SendRecordingMarker(a, t, l, 1);
    PreventAllowRemoval(a, t, l, 1);
    int failure = 0;
    // The close is sent only if the write parameters were accepted, because their multi-session
    // field decides whether the disc stays appendable. The wait for the recorder follows only when
    // both commands succeeded.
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
        // Only the failure path enables the controls again; after success the disc is ejected and
        // 1 is returned with them still disabled.
        view.SetOperationControlsEnabled(true);
        return 0;
    }
    EjectDisc(a, t, l, 0);
    MessageBoxToFront(GetMessageText(session ? 1012 : 1019), GetMessageText(3), MB_OK | MB_ICONINFORMATION);
    return 1;
}
