/*
 * Runs a whole recording job: options and recorders are chosen, the discs awaited, the drives
 * claimed, the source prepared once, and then each copy is written in one or two passes.
 * JobRecorders carries the recorder list and sends tray and lock commands either to a single
 * recorder or to the bridge as a group. ShowJobStarted arms JobRunFlag, and after that the code
 * here only clears it, so its value at the end is the result. Before that point a job may simply
 * return; after it EndRecordJob must run to release the drives and restore the windows.
 */
#include "Lib_recordjob.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <utility>

#include "AppSeams.h"
#include "Lib_aspi_brimlet.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_aspi_write.h"
#include "Lib_cuesheet.h"
#include "Lib_devicescan.h"
#include "Lib_disclayout.h"
#include "Lib_discpresence.h"
#include "Lib_global.h"
#include "Lib_record.h"
#include "Lib_recstate.h"
#include "Lib_writemachine.h"
#include "Lib_writetable.h"
#include "Stringtable.h"
#include "TimeSeam.h"

namespace {

constexpr int kMsgError = 1;
constexpr int kMsgInformation = 3;
constexpr int kMsgQuestion = 4;
constexpr int kMsgCopies = 541;
constexpr int kMsgTotalFiles = 6301;
constexpr int kInvisibleTrack = 0xFF;
constexpr int kPauseLength = 150;
constexpr int kBlockTypeMode1 = 8;
constexpr int kBlockTypeRaw = 0;
constexpr uint32_t kCloseWaitPauseMs = 100;

// 0 means no override, and kCloseSessionWaitLimitMs applies.
std::atomic<uint32_t> gCloseWaitLimitForTests{0};
// -1 while a job has no result, which is also what an early end leaves; then 0 for failed and 1
// for done.
int gLastResult = -1;  // user-interface thread only

using Recorder = RecorderAddress;

bool JobRuns() { return JobRunFlag.load() == 1; }

void ShowError(int messageId) {
    MessageBoxToFront(GetMessageText(messageId), GetMessageText(kMsgError), MB_OK | MB_ICONSTOP);
}

bool AskYes(int messageId) {
    return MessageBoxToFront(GetMessageText(messageId), GetMessageText(kMsgQuestion), MB_YESNO | MB_ICONQUESTION) ==
           IDYES;
}

std::string Trimmed(const std::string& text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    // A text of blanks only has no first character to keep; without this test substr would be
    // given npos and throw. For "  ABC " the first index is 2, the last 4, and 3 characters are
    // kept.
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}



// After CLOSE SESSION: every recorder answers TEST UNIT READY and READ DISC
// INFORMATION again, within the bound.
bool RecorderAnswers(int adapter, int target, int lun) {
    // The disc information is asked for only once the unit reports ready. Just the status counts,
    // so no output is taken.
    return TestUnitReady(adapter, target, lun, 0) == 1 && ReadDiscInfo(adapter, target, lun, nullptr, nullptr, nullptr) == 0;
}

// Polls until ready() holds, within the bound; false when the bound passed.
bool WaitBoundedAfterClose(const std::function<bool()>& ready) {
    const uint32_t limit = gCloseWaitLimitForTests.load() ? gCloseWaitLimitForTests.load() : kCloseSessionWaitLimitMs;
    const uint64_t start = nowMs();
    for (;;) {
        // Asked before the clock is looked at, so there is at least one try however short the
        // limit, and a recorder that gets ready during the last pause still counts. JobRunFlag is
        // not tested: an abort does not shorten this wait.
        if (ready()) return true;
        if (nowMs() - start >= limit) return false;
        ProcessMessages();
        sleepMs(kCloseWaitPauseMs);
    }
}

bool WaitAfterClose(const JobRecorders& recorders) {
    return WaitBoundedAfterClose([&] {
        bool all = true;
        // The && skips the remaining recorders of a round once one does not answer; the next round
        // begins again with the first.
        for (const Recorder& r : recorders.List()) all = all && RecorderAnswers(r.adapter, r.target, r.lun);
        return all;
    });
}


// Step 7b: the passes of one copy.
void RecordOneCopy(RecordJobView& view, const JobRecorders& recorders, OptionChoices& choices, int imageStart) {
    // For a test followed by a recording, testFlag and testThenRecord are both 1 at first. The
    // first turn is the test, then both go to 0, and the second turn records and returns. The loop
    // therefore runs twice at most.
    uint8_t testFlag = choices.testFlag;
    const Recorder& first = recorders.First();
    for (;;) {
        // The job arms JobRunFlag once; a pass never re-arms it, so an Abort
        // confirmed between two passes holds.
        if (!JobRuns()) return;
        // The first recorder answers for the whole group, and the one value is used for the pass
        // and for closing the session. JustLink is switched on only where underrun protection is
        // not available.
        uint8_t protection = HasBufferUnderrunFree(first.adapter, first.target, first.lun,
                                                   WriterTarget.vendorType.load()) == 1;
        if (!protection && HasJustLink(first.adapter, first.target, first.lun) == 1)
            for (const Recorder& r : recorders.List()) SetJustLink(r.adapter, r.target, r.lun, 1);
        RecordingState.underrunProtection.store(protection);
        for (const Recorder& r : recorders.List()) IsDiscBlank(r.adapter, r.target, r.lun);
        // Another pass or copy reads the same pack file again. Without going back to byte 0 and
        // resetting the reader it would go on where the last pass stopped. A negative handle means
        // there is no pack file.
        if (PackFileHandle >= 0) {
            ::lseek(PackFileHandle, 0, SEEK_SET);
            ResetPackReader();
        }

        if (choices.writeType == RUN_SESSION_AT_ONCE) {
            for (const Recorder& r : recorders.List()) GetRecordPassView().ApplyWriteSpeed(r.adapter, r.target, r.lun);
            for (const Recorder& r : recorders.List()) {
                // Sending the sheet may end the job, so the flag is tested before each recorder
                // and again before the pass; a pass must not begin with part of the group
                // prepared.
                if (!JobRuns()) break;
                SendCueSheetAndParameters(r.adapter, r.target, r.lun, testFlag, choices.multiSession);
            }
            if (JobRuns()) RecordSessionAtOnce(testFlag, imageStart);
        } else {
            // The track-at-once pass sets write parameters and speed itself, so nothing is sent
            // before it.
            RecordTrackAtOnce(testFlag, imageStart);
        }
        if (!JobRuns()) return;

        // A track-at-once pass leaves the session open, and it is closed here if the options ask
        // for it. The test pass goes in as well; the call sends no close then.
        if (choices.writeType == RUN_TRACK_AT_ONCE) {
            if (choices.closeSession || choices.closeDisc)
                CloseTrackAtOnceSession(view, recorders, choices, testFlag, protection, kBlockTypeRaw);
        } else if (!testFlag) {
            // After a session-at-once test the disc stays in for the recording pass; only a real
            // write puts it out.
            recorders.AllowAndEject();
        }

        view.SetPhaseMessage(0);
        if (!JobRuns() || !choices.testThenRecord) return;
        for (const Recorder& r : recorders.List()) WaitDestinationReady(r.adapter, r.target, r.lun);
        testFlag = 0;
        choices.testThenRecord = 0;
    }
}


}  // namespace

// The list is taken once, here, so WriterTarget and QueueLunList must be set before a JobRecorders
// is made. Clearing QueueLunList later does not empty it.
JobRecorders::JobRecorders() : list_(PassRecorders()) {}

bool ClaimJobRecorders(const JobRecorders& recorders) { return ClaimRecorderList(recorders.List()); }

bool ClaimRecorderList(const std::vector<RecorderAddress>& list) {
    for (size_t i = 0; i < list.size(); ++i) {
        std::string refusal;
        // 0 means claimed. The claim is for the whole list or nothing: one refusal gives back what
        // was taken before it, and does so before the box, which stays up until the user answers.
        if (ClaimRecorder(list[i].adapter, list[i].target, list[i].lun, &refusal) == 0) continue;
        for (size_t j = 0; j <= i; ++j) ReleaseRecorder(list[j].adapter, list[j].target, list[j].lun);
        MessageBoxToFront(refusal, GetMessageText(kMsgError), MB_OK | MB_ICONSTOP);
        return false;
    }
    return true;
}

void ReleaseRecorderList(const std::vector<RecorderAddress>& list) {
    for (const Recorder& r : list) ReleaseRecorder(r.adapter, r.target, r.lun);
}

void ShowJobStarted(RecordJobView& view) {
    // Claimed before the windows change, but a refusal does not return early: JobRunFlag is left
    // at 0, the copy loop is passed over, and the job ends by the usual way through EndRecordJob.
    const bool claimed = ClaimJobRecorders(JobRecorders());
    view.SetAbortEnabled(true);
    view.SetHourglass(true);
    view.SetAcceptDrops(false);
    JobRunFlag.store(claimed ? 1 : 0);
    view.SetFileNameText("");
    view.SetPhaseMessage(kMsgPreparing);
    view.ShowProgress();
}

void ShowJobCopies(RecordJobView& view, int copies, int fileCount) {
    // The gauge runs from 0 to the number of copies; RunRecordJob moves it on after each one.
    view.SetCopies(std::to_string(copies) + " " + GetMessageText(kMsgCopies), 0, copies);
    view.SetCopiesVisible(true);
    view.SetFirstTrackText(GetMessageText(kMsgTotalFiles) + std::to_string(fileCount));
}

void EndRecordJob(RecordJobView& view, RecordJobSource& source, const JobRecorders& recorders, int writeType) {
    // The order matters: the run is ended before its source is cleaned up, and the recorders are
    // released before the result is shown, so they are free while a box is open. FinishJobWindows
    // comes last because it clears QueueLunList, from which a bridge job's recorders came.
    EndRecordingRun();
    source.Cleanup();
    view.CloseProgress();
    view.SetCopiesVisible(false);
    ReleaseRecorders(recorders, writeType);
    view.SetPhaseMessage(0);
    view.SetFirstTrackText("");
    const bool succeeded = JobRuns();
    gLastResult = succeeded ? 1 : 0;
    ReportJobResult(view, recorders, succeeded);
    FinishJobWindows(view);
}


void ReleaseRecorders(const JobRecorders& recorders) { ReleaseRecorders(recorders, RUN_TRACK_AT_ONCE); }

// The claims are given back last, because the eject and the parameters are still commands to the
// recorders.
void ReleaseRecorders(const JobRecorders& recorders, int writeType) {
    if (recorders.Several()) {
        recorders.AllowAndEject();
        for (const Recorder& r : recorders.List()) {
            SendRecordingMarker(r.adapter, r.target, r.lun, 0);
            SetWriteParams(r.adapter, r.target, r.lun, writeType, 0, kBlockTypeMode1, 0, 0, kPauseLength);
        }
    } else {
        const Recorder& r = recorders.First();
        recorders.AllowAndEject();
        SetWriteParams(r.adapter, r.target, r.lun, writeType, 0, kBlockTypeMode1, 0, 0, kPauseLength);
    }
    ReleaseRecorderList(recorders.List());
}

void ReportJobResult(RecordJobView& view, const JobRecorders& recorders, bool succeeded) {
    if (recorders.Several()) {
        // A row counts as good only if the job went through and the row has no result text yet. A
        // text already there marks that recorder as failed even when the others succeeded.
        const std::vector<SelectDeviceRow> rows = view.BridgeRows();
        for (size_t i = 0; i < rows.size(); ++i)
            view.SetBridgeRowResult(int(i), GetMessageText(succeeded && rows[i].result.empty() ? kMsgRecorderOk
                                                                                               : kMsgRecorderFailed));
        view.ShowBridgeReport();
    } else if (succeeded) {
        MessageBoxToFront(GetMessageText(kMsgJobDone), GetMessageText(kMsgInformation), MB_OK | MB_ICONINFORMATION);
    } else {
        MessageBoxToFront(GetMessageText(kMsgJobFailed), GetMessageText(kMsgInformation), MB_OK | MB_ICONSTOP);
    }
}

void FinishJobWindows(RecordJobView& view) {
    view.SetAbortEnabled(false);
    // Set before the poll timer starts again, so that its next turn already finds the forced read.
    DiscReadyState.store(kForceDiscRead);
    view.SetPollTimer(true);
    ClearQueueLunList();
    view.SetAcceptDrops(true);
    view.SetHourglass(false);
}


// Goes by the bridge, not by the length of the list: a bridge with a single chosen LUN also takes
// the bridge commands.
bool JobRecorders::Several() const { return WritingToBridge(); }

void JobRecorders::PreventRemoval(uint8_t mode) const {
    // The bridge form takes no LUN; one command to the adapter and target reaches the group. Mode
    // 1 locks the tray and 0 frees it. Load and Eject choose their form in the same way.
    if (Several()) {
        QueuePreventAllowRemoval(First().adapter, First().target, mode);
        return;
    }
    PreventAllowRemoval(First().adapter, First().target, First().lun, mode);
}

void JobRecorders::Load() const {
    if (Several()) {
        QueueLoadDisc(First().adapter, First().target, 0);
        return;
    }
    LoadDisc(First().adapter, First().target, First().lun, 0);
}

void JobRecorders::Eject() const {
    if (Several()) {
        QueueEjectDisc(First().adapter, First().target, 0);
        return;
    }
    EjectDisc(First().adapter, First().target, First().lun, 0);
}

void JobRecorders::AllowAndEject() const {
    // The lock has to go first, since a drive whose medium removal is prevented refuses to eject.
    PreventRemoval(0);
    Eject();
}

// The disc layout records of every recorder must be the same bytes: a bridge run
// writes one image to all of them.
bool SameDiscsInRecorders(const JobRecorders& recorders) {
    const int readMethod = WriterTarget.interfaceClass.load();
    const uint8_t rawFlag = CurrentWriter.cddaCommands.load();
    // Both records begin from the same initial state, so fields the read leaves alone compare
    // equal in the byte comparison below.
    DiscLayoutRecord first{};
    bool haveFirst = false;
    for (const Recorder& r : recorders.List()) {
        DiscLayoutRecord record{};
        ReadTocRecord({r.adapter, r.target, r.lun, readMethod, rawFlag}, record);
        // The first recorder's layout is the measure for the others, so a list of one is the same
        // by definition.
        if (!haveFirst) {
            first = record;
            haveFirst = true;
        } else if (std::memcmp(&first, &record, sizeof record) != 0) {
            return false;
        }
    }
    return true;
}

// Step 3: the tray closed and every recorder ready. A recorder that does not
// become ready is ejected.
bool CloseTrayAndWait(RecordJobView& view, const JobRecorders& recorders) {
    view.SetHourglass(true);
    recorders.Load();
    bool ready = true;
    bool waitShown = false;
    // Each recorder has its own kTrayReadyTries tries, and one that fails does not end the loop:
    // the others are still waited for, and each that fails is ejected. The wait text is put up
    // once, at the first recorder that is not ready.
    for (const Recorder& r : recorders.List()) {
        bool thisReady = false;
        for (int tries = 0; tries < kTrayReadyTries && !thisReady; ++tries) {
            thisReady = TestUnitReady(r.adapter, r.target, r.lun, 0) == 1;
            if (thisReady) break;
            if (!waitShown) {
                view.ShowWaitText(GetMessageText(kMsgWaitingDestination));
                waitShown = true;
            }
            ProcessMessages();
            sleepMs(kTrayReadyPauseMs);
        }
        if (!thisReady) {
            EjectDisc(r.adapter, r.target, r.lun, 0);
            ready = false;
        }
    }
    // Called whether or not the wait text was shown.
    view.CloseWait();
    view.SetHourglass(false);
    return ready;
}

// Step 7b.6 of a track-at-once pass with a close option.
void CloseTrackAtOnceSession(RecordJobView& view, const JobRecorders& recorders, const OptionChoices& choices,
                             uint8_t testFlag, uint8_t protection, int blockType) {
    // Abort is off from here until the recorders have answered, because closing a session is not
    // something to break off halfway.
    view.SetAbortEnabled(false);
    view.SetPhaseMessage(kMsgCloseSession);
    // closeDisc wins over closeSession: with it the value is 0 and no further session can follow;
    // with closeSession alone it is 1 and the disc stays open for more.
    const uint8_t multiSession = choices.closeDisc ? 0 : 1;
    for (const Recorder& r : recorders.List())
        SetWriteParams(r.adapter, r.target, r.lun, RUN_TRACK_AT_ONCE, testFlag, blockType, multiSession, protection,
                       kPauseLength);
    // A test pass has written nothing to close. It only gets its parameters set back, with the
    // test flag, multisession and protection at 0, ready for the recording pass.
    if (testFlag) {
        for (const Recorder& r : recorders.List())
            SetWriteParams(r.adapter, r.target, r.lun, RUN_TRACK_AT_ONCE, 0, blockType, 0, 0, kPauseLength);
    } else if (recorders.Several()) {
        QueueCloseSession(recorders.First().adapter, recorders.First().target, 1);
    } else {
        CloseSession(recorders.First().adapter, recorders.First().target, recorders.First().lun, 1);
    }
    // Waits for a test pass too. A recorder that does not answer within the bound fails the job,
    // but the steps below still run, so the disc comes out and Abort is usable again.
    if (!WaitAfterClose(recorders)) {
        JobRunFlag.store(0);
        ShowError(kMsgCloseSessionTimeout);
    }
    if (!testFlag) recorders.AllowAndEject();
    view.SetAbortEnabled(true);
}

// Step 7d: the next blank disc in every recorder. false ends the job.
bool AskForNextDisc(const JobRecorders& recorders) {
    return AskForNextDisc(recorders, [](const RecorderAddress& r) {
        WaitDestinationReady(r.adapter, r.target, r.lun);
        WaitDestinationReady(r.adapter, r.target, r.lun);
        // Only 1 counts as blank; with any other answer the user is asked again.
        return IsDiscBlank(r.adapter, r.target, r.lun) == 1;
    });
}

bool AskForNextDisc(const JobRecorders& recorders, const std::function<bool(const RecorderAddress&)>& readyAndEmpty) {
    recorders.AllowAndEject();
    // A No here returns false with JobRunFlag untouched, so a job that ends with fewer copies than
    // asked for still counts as done. A No after a disc that was not empty, further down, clears
    // the flag and the job counts as failed.
    if (!AskYes(kMsgInsertNewDisc)) return false;
    for (;;) {
        recorders.Load();
        recorders.PreventRemoval(1);
        bool allBlank = true;
        for (const Recorder& r : recorders.List()) {
            // The loop goes on after a bad disc so that the whole group is checked in one round.
            // Behind a bridge just the recorders with a bad disc are opened and the good discs
            // stay in; a single recorder is opened below.
            if (!readyAndEmpty(r)) {
                allBlank = false;
                if (recorders.Several()) {
                    PreventAllowRemoval(r.adapter, r.target, r.lun, 0);
                    EjectDisc(r.adapter, r.target, r.lun, 0);
                }
            }
        }
        if (allBlank) return true;
        if (!recorders.Several()) recorders.AllowAndEject();
        if (!AskYes(kMsgDiscNotEmpty)) {
            JobRunFlag.store(0);
            return false;
        }
    }
}

std::string SelectDeviceCaption(int adapter, int target, int lun, const std::string& vendor,
                                const std::string& product, const std::string& revision) {
    // Adapter 0, target 1, LUN 0 with " ABC ", "X1" and "1.0 " gives "[0,1,0]  ABC  X1  Rev:1.0".
    return "[" + std::to_string(adapter) + "," + std::to_string(target) + "," + std::to_string(lun) + "]  " +
           Trimmed(vendor) + "  " + Trimmed(product) + "  Rev:" + Trimmed(revision);
}

int LastRecordJobResult() { return gLastResult; }

bool WaitRecorderAfterClose(int adapter, int target, int lun) {
    return WaitBoundedAfterClose([&] { return RecorderAnswers(adapter, target, lun); });
}

void SetCloseSessionWaitLimitForTests(uint32_t ms) { gCloseWaitLimitForTests.store(ms); }

int SelectBridgeWriters(RecordJobView& view) {
    const int current = CurrentWriter.index.load();
    // Without a valid current writer there is no adapter and target to gather the group for; 0
    // ends the job early.
    if (current < 0 || current >= DeviceTable.count) return 0;
    const DeviceEntry& writer = DeviceTable.entries[current];
    std::vector<SelectDeviceRow> rows;
    for (int i = 0; i < DeviceTable.count && i < kDeviceTableRoom; ++i) {
        const DeviceEntry& e = DeviceTable.entries[i];
        // Only LUNs behind the same bridge as the current writer are offered, since the group
        // commands go to one adapter and target.
        if (!e.multiDriveBridge || e.adapter != writer.adapter || e.target != writer.target) continue;
        rows.push_back(BridgeSelectRow(e.adapter, e.target, e.lun, e.vendor, e.product, e.revision, i == current));
    }
    return SelectBridgeRows(view, writer.adapter, writer.target, rows);
}

SelectDeviceRow BridgeSelectRow(int adapter, int target, int lun, const std::string& vendor,
                                const std::string& product, const std::string& revision, bool current) {
    SelectDeviceRow row;
    row.caption = SelectDeviceCaption(adapter, target, lun, vendor, product, revision);
    row.lun = lun;
    row.slot = GetQueueLunSlot(adapter, target, lun);
    row.data = current ? 1 : 0;
    // The current writer is ticked without being asked; any other drive is ticked if it reports
    // ready.
    row.checked = current || TestUnitReady(adapter, target, lun, 0) == 1;
    return row;
}

int SelectBridgeRows(RecordJobView& view, int adapter, int target, const std::vector<SelectDeviceRow>& rows) {
    view.SetBridgeRows(rows);
    // With fewer than two rows there is nothing to choose, so the dialog is left out. Cancelling
    // it returns 0 before QueueLunList is touched.
    if (rows.size() >= 2) {
        if (!view.ShowBridgeSelection()) return 0;
        view.DeleteUncheckedBridgeRows();
    }
    ClearQueueLunList();
    // Reads the rows back from the view, not from the argument, because the user's ticks are
    // there.
    for (const SelectDeviceRow& row : view.BridgeRows())
        if (row.checked) AddQueueLun(row.lun, row.slot);
    const int count = QueueLunList.count.load();
    // The drive selection is sent only for a real group, and after the rows are added, when
    // slotMask covers them. One drive gives 1 without it, none gives 0.
    if (count >= 2) {
        QueueSelectDrives(adapter, target, QueueLunList.slotMask.load());
        return 1;
    }
    return count == 1 ? 1 : 0;
}

void RunRecordJob(RecordJobView& view, RecordJobSource& source) {
    view.SetStartEnabled(false);
    view.SetPollTimer(false);
    // For the ends before ShowJobStarted, when no drive is claimed and no progress window is open;
    // later ends go through EndRecordJob.
    const auto earlyEnd = [&] {
        ClearQueueLunList();
        view.SetPollTimer(true);
        view.SetStartEnabled(true);
    };
    gLastResult = -1;
    if (source.Kind() == SOURCE_COMPILATION && !source.BeforeOptions()) return earlyEnd();
    OptionChoices choices;
    if (!view.ShowOptions(choices)) return earlyEnd();

    // Emptied first, so that a group left from an earlier job cannot turn a plain writer's job
    // into a bridge job.
    ClearQueueLunList();
    const int current = CurrentWriter.index.load();
    if (current < 0 || current >= DeviceTable.count) return earlyEnd();
    const DeviceEntry& writer = DeviceTable.entries[current];
    if (writer.multiDriveBridge && SelectBridgeWriters(view) != 1) return earlyEnd();
    // Must come before the JobRecorders below, whose constructor builds its list from
    // WriterTarget.
    SetWriterTarget(writer.adapter, writer.target, writer.lun, writer.vendorType, writer.vendor, writer.product,
                    writer.interfaceClass);
    const JobRecorders recorders;

    if (!CloseTrayAndWait(view, recorders)) {
        ShowError(kMsgNotReady);
        return earlyEnd();
    }

    ShowJobStarted(view);

    RecordingStateRecord& rs = RecordingState;
    rs.sourceKind.store(source.Kind());
    rs.writeType.store(choices.writeType);
    int dataMode = view.Mode1Checked() ? 1 : 2;
    // kAnyImageStart turns the address check of the passes off; it holds unless Prepare gives an
    // address.
    int imageStart = kAnyImageStart;
    int totalSectors = 0;
    const Recorder& first = recorders.First();
    // A failure only clears the flag and does not return, because the drives are claimed by now
    // and EndRecordJob has to release them.
    if (!source.Prepare(first.adapter, first.target, first.lun, view.OverburnChecked(), dataMode, imageStart,
                        totalSectors))
        JobRunFlag.store(0);

    if (JobRuns()) {
        // Stored before the write table is built and the first pass starts. The table is built
        // once and serves each copy.
        rs.dataMode.store(dataMode);
        rs.imageLayout.store(dataMode == 2 ? IMAGE_LAYOUT_2352 : IMAGE_LAYOUT_2048);
        rs.totalSectors.store(totalSectors);
        source.BuildWriteTable();
        ShowJobCopies(view, choices.copies, source.FileCount());
    }

    const int total = choices.copies;
    int copies = total;
    int done = 0;
    // With two copies, the first turn asks for the next disc and lowers the count to 1; the second
    // does not ask, because no copy follows, and ends the loop.
    while (copies > 0 && JobRuns()) {
        if (recorders.Several()) {
            // The trays are locked before the discs are compared, so that none can be changed
            // between the check and the write.
            recorders.PreventRemoval(1);
            if (!SameDiscsInRecorders(recorders)) {
                JobRunFlag.store(0);
                ShowError(kMsgSameDiscs);
                break;
            }
        } else {
            StopPlayScan(first.adapter, first.target, first.lun);
            PreventAllowRemoval(first.adapter, first.target, first.lun, 1);
        }
        // A fresh copy for each disc, because RecordOneCopy clears testThenRecord. If the cleared
        // value were kept while testFlag is still 1, the second disc would get its test pass and
        // no recording.
        OptionChoices passes = choices;
        RecordOneCopy(view, recorders, passes, imageStart);

        ++done;
        view.SetCopies(std::to_string(done) + "/" + std::to_string(total) + " " + "Copies", done, total);
        ProcessMessages();
        if (copies > 1 && JobRuns() && !AskForNextDisc(recorders)) break;
        if (!JobRuns()) break;
        --copies;
    }

    // Reached after success, failure and abort alike; JobRunFlag tells EndRecordJob which it was.
    EndRecordJob(view, source, recorders, RUN_TRACK_AT_ONCE);
}
