/*
 * Drives one recording job on the calling thread, from the options to the final report. The steps
 * share JobRunFlag: a failure or an Abort stores 0, later steps test it and are skipped, and the
 * cleanup at the end still runs. Preparation fills TrackFiles, which the write loop reads row by
 * row, while WriterTarget and RecordingState carry the recorder and its underrun setting to the
 * write functions. Both must be set before a pass begins, since the writers read them at their
 * start.
 */
#include "Soundpress_run.h"

#include <unistd.h>

#include "AppSeams.h"
#include "Lib_aspi.h"
#include "Lib_aspi_brimlet.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_aspi_write.h"
#include "Lib_devicescan.h"
#include "Lib_global.h"
#include "Lib_recstate.h"
#include "Lib_writemachine.h"
#include "Lib_writetable.h"
#include "Stringtable.h"

namespace {

constexpr int kMsgError = 1;
constexpr int kMsgQuestion = 4;
constexpr int kBlockTypeRaw = 0;

bool JobRuns() { return JobRunFlag.load() == 1; }

void ShowError(int id) { MessageBoxToFront(GetMessageText(id), GetMessageText(kMsgError), MB_OK | MB_ICONSTOP); }

// Track at once: every row in its own track; a file that cannot be opened
// asks Abort, Retry or Ignore (the track is skipped).
void WriteTracksAtOnce(SoundpressRunView& view, uint8_t test) {
    // The loop has no step of its own because only a written or ignored row may advance r; Retry
    // opens the same row again.
    const int rows = TrackFiles.count;
    for (int r = 0; r < rows && JobRuns();) {
        const std::string& path = TrackFiles.RecordedPath(r);
        const int handle = OpenFileHandle(path, fmOpenRead | fmShareDenyNone);
        if (handle < 0) {
            const int answer = MessageBoxToFront(TrackFiles.sourcePath[size_t(r)] + "\n\n" + GetMessageText(kMsgReadWavError),
                                                 GetMessageText(kMsgQuestion), MB_ABORTRETRYIGNORE | MB_ICONQUESTION);
            // Abort leaves r alone and ends the loop through JobRuns. An ignored row keeps its
            // number: if r is 1 and is ignored, the next row is still shown as track 3.
            if (answer == IDABORT) JobRunFlag.store(0);
            else if (answer == IDIGNORE) ++r;
            continue;
        }
        const int frames = BytesToFrames(TrackFiles.format[size_t(r)], TrackFiles.dataLength[size_t(r)]);
        view.SetTrackFileText(TrackFiles.sourcePath[size_t(r)]);
        // Returns only after its threads have stopped, so the handle can be closed soon after it.
        WriteAudioTao(view, test, handle, frames, TrackFiles.dataOffset[size_t(r)], r + 1);
        view.SetTrackFileText("");
        ::close(handle);
        ++r;
        view.SetTrackGauge(r, rows, true);
        ProcessMessages();
    }
}

}  // namespace

int RunSoundpressStart(SoundpressRunView& view) {
    view.SetPollTimer(false);
    view.SetStartEnabled(false);
    // Undoes the two view changes above for the exits before the job starts. No recorder has been
    // locked by then, so none is released.
    const auto earlyEnd = [&] {
        ClearQueueLunList();
        view.SetPollTimer(true);
        view.SetStartEnabled(true);
        return -1;
    };
    OptionChoices choices;
    if (!view.ShowOptions(choices)) return earlyEnd();

    ClearQueueLunList();
    const int current = CurrentWriter.index.load();
    if (current < 0 || current >= DeviceTable.count) return earlyEnd();
    const DeviceEntry& writer = DeviceTable.entries[current];
    if (writer.multiDriveBridge && SelectBridgeWriters(view) != 1) return earlyEnd();
    SetWriterTarget(writer.adapter, writer.target, writer.lun, writer.vendorType, writer.vendor, writer.product,
                    writer.interfaceClass);
    const JobRecorders recorders;
    if (!CloseTrayAndWait(view, recorders)) {
        ShowError(kMsgNotReady);
        return earlyEnd();
    }

    // No return follows until the end of the function: from here a failure clears JobRunFlag and
    // runs on, so that DeleteTemporaryFiles and ReleaseRecorders are reached.
    ShowJobStarted(view);
    const RecorderAddress& first = recorders.First();
    if (recorders.Several()) {
        recorders.PreventRemoval(1);
        if (!SameDiscsInRecorders(recorders)) {
            JobRunFlag.store(0);
            ShowError(kMsgSameDiscs);
        }
    } else {
        StopPlayScan(first.adapter, first.target, first.lun);
        PreventAllowRemoval(first.adapter, first.target, first.lun, 1);
    }
    const std::vector<std::string> paths = view.TrackPaths();
    if (JobRuns()) PrepareAllTracks(view, paths, view.TempFolder());
    view.SetPhaseMessage(0);

    uint8_t test = choices.testFlag;
    uint8_t testThenRecord = choices.testThenRecord;
    const int rows = TrackFiles.count;
    // Runs once, or twice for a test followed by a recording. With testFlag and testThenRecord
    // both 1, the first pass writes with test 1, both are then set to 0, and the second pass
    // leaves at the testThenRecord check.
    while (JobRuns()) {
        const uint8_t protection =
            HasBufferUnderrunFree(first.adapter, first.target, first.lun, WriterTarget.vendorType.load()) == 1;
        // The first recorder's answers decide for all of them, and JustLink is tried only when it
        // reports no underrun protection.
        if (!protection && HasJustLink(first.adapter, first.target, first.lun) == 1)
            for (const RecorderAddress& r : recorders.List()) SetJustLink(r.adapter, r.target, r.lun, 1);
        RecordingState.underrunProtection.store(protection);
        view.SetTrackGauge(0, rows, true);
        view.SetSelectedTracksText(GetMessageText(kMsgSelected) + std::to_string(rows) + " " +
                                   GetMessageText(kMsgTracks));

        if (choices.writeType == RUN_SESSION_AT_ONCE) {
            for (const RecorderAddress& r : recorders.List())
                GetRecordPassView().ApplyWriteSpeed(r.adapter, r.target, r.lun);
            view.SetPhaseMessage(kMsgPrepareTrackData);
            if (JobRuns()) WriteAudioSao(view, test, choices.multiSession);
        } else {
            WriteTracksAtOnce(view, test);
        }
        view.SetTrackGauge(0, rows, false);
        if (!JobRuns()) break;

        // WriteAudioTao leaves the session open, so closing it is a separate step, taken only on
        // request. Session at once has ended its session by now; a test pass skips the eject,
        // which keeps the disc in for a recording pass.
        if (choices.writeType == RUN_TRACK_AT_ONCE) {
            if (choices.closeSession || choices.closeDisc)
                CloseTrackAtOnceSession(view, recorders, choices, test, protection, kBlockTypeRaw);
        } else if (!test) {
            recorders.AllowAndEject();
        }
        view.SetPhaseMessage(0);
        if (!JobRuns() || !testThenRecord) break;
        for (const RecorderAddress& r : recorders.List()) WaitDestinationReady(r.adapter, r.target, r.lun);
        test = 0;
        testThenRecord = 0;
    }

    // The temporary files go in every outcome: done, failed or aborted.
    DeleteTemporaryFiles();
    EndRecordingRun();
    view.CloseProgress();
    ReleaseRecorders(recorders, RUN_TRACK_AT_ONCE);
    view.SetPhaseMessage(0);
    // Read once, after the cleanup, so that the report and the return value agree.
    const bool succeeded = JobRuns();
    ReportJobResult(view, recorders, succeeded);
    FinishJobWindows(view);
    return succeeded ? 1 : 0;
}
