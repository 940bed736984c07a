/*
 * Carries a DVD job from the Start click to its clean-up: the recorder is chosen, the tray closed,
 * the image prepared and measured against the disc, then each copy takes one turn of a loop.
 * RunDvdRecordJob drives this and hands a copy to RecordOneDvdCopy, which runs one or two passes.
 * JobRunFlag is the shared verdict, looked at between the steps. Ends before ShowJobStarted go
 * through earlyEnd; later failures clear the flag and still reach EndRecordJob.
 */
#include "Lib_dvdrecordjob.h"

#include <unistd.h>

#include <string>

#include "AppSeams.h"
#include "Lib_aspi_brimlet.h"
#include "Lib_aspi_dvd.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_dvddevicescan.h"
#include "Lib_dvdrecord.h"
#include "Lib_global.h"
#include "Lib_record.h"
#include "Lib_recstate.h"
#include "Lib_writemachine.h"
#include "Lib_writetable.h"
#include "Stringtable.h"

namespace {

constexpr int kMsgError = 1;
constexpr int kMsgNotIsoImage = 235;  // "This is not a valid ISO image file !"

bool JobRuns() { return JobRunFlag.load() == 1; }

void ShowError(int messageId) {
    MessageBoxToFront(GetMessageText(messageId), GetMessageText(kMsgError), MB_OK | MB_ICONSTOP);
}

// Step 7.2 to 7.4: the passes of one copy.
void RecordOneDvdCopy(RecordJobView& view, const JobRecorders& recorders, OptionChoices choices) {
    // The options come in by value, so what the loop clears lasts for this disc only and the next
    // copy gets its own test pass. With testFlag 1 and testThenRecord 1, the first turn tests; the
    // second records with both at 0 and returns.
    uint8_t testFlag = choices.testFlag;
    const RecorderAddress& first = recorders.First();
    for (;;) {
        if (!JobRuns()) return;
        const uint8_t protection = HasBufferUnderrunFreeDvd(first.adapter, first.target, first.lun) == 1;
        // Only the first recorder is asked, and its answer serves all of them. Just Link is the
        // fallback for a drive that does not report underrun protection.
        if (!protection && HasJustLink(first.adapter, first.target, first.lun) == 1)
            for (const RecorderAddress& r : recorders.List()) SetJustLink(r.adapter, r.target, r.lun, 1);
        RecordingState.underrunProtection.store(protection);
        // The pack handle stays open between passes. Without the rewind, a record pass after a
        // test pass would go on reading where the test stopped.
        if (PackFileHandle >= 0) {
            ::lseek(PackFileHandle, 0, SEEK_SET);
            ResetPackReader();
        }
        for (const RecorderAddress& r : recorders.List()) GetRecordPassView().ApplyWriteSpeed(r.adapter, r.target, r.lun);
        RecordDvdSession(testFlag);
        if (!JobRuns()) return;
        if (!testFlag) recorders.AllowAndEject();
        view.SetPhaseMessage(0);
        if (!choices.testThenRecord) return;
        for (const RecorderAddress& r : recorders.List()) WaitDestinationReady(r.adapter, r.target, r.lun);
        testFlag = 0;
        choices.testThenRecord = 0;
    }
}

// A disc loaded for the next copy takes it when nothing is written on it.
bool ReadyAndEmptyDvd(const RecorderAddress& r) {
    WaitDestinationReady(r.adapter, r.target, r.lun);
    // Starting at 1 makes a query that stores nothing count as a written disc.
    uint32_t used = 1;
    GetUsedDvdSize(r.adapter, r.target, r.lun, &used, nullptr);
    return used == 0;
}

// Every recorder of a bridge job holds a disc of the first one's capacity.
bool SameDvdCapacities(const JobRecorders& recorders) {
    const RecorderAddress& first = recorders.First();
    const uint32_t capacity = GetDvdCapacity(first.adapter, first.target, first.lun);
    for (const RecorderAddress& r : recorders.List())
        if (GetDvdCapacity(r.adapter, r.target, r.lun) != capacity) return false;
    return true;
}

}  // namespace

int SelectDvdBridgeWriters(RecordJobView& view) {
    const int current = CurrentDvdWriter.index.load();
    if (current < 0 || current >= DvdDeviceTable.count) return 0;
    const DvdDeviceEntry& writer = DvdDeviceTable.entries[current];
    std::vector<SelectDeviceRow> rows;
    for (int i = 0; i < DvdDeviceTable.count && i < kDvdDeviceTableRoom; ++i) {
        const DvdDeviceEntry& e = DvdDeviceTable.entries[i];
        // Drives behind one bridge share adapter and target and differ only in their LUN.
        if (!e.bridge || e.adapter != writer.adapter || e.target != writer.target) continue;
        rows.push_back(BridgeSelectRow(e.adapter, e.target, e.lun, e.vendor, e.product, e.revision, i == current));
    }
    return SelectBridgeRows(view, writer.adapter, writer.target, rows);
}

void RunDvdRecordJob(RecordJobView& view, RecordJobSource& source) {
    view.SetStartEnabled(false);
    view.SetPollTimer(false);
    const auto earlyEnd = [&] {
        ClearQueueLunList();
        view.SetPollTimer(true);
        view.SetStartEnabled(true);
    };
    if (source.Kind() == SOURCE_COMPILATION && !source.BeforeOptions()) return earlyEnd();
    OptionChoices choices;
    if (!view.ShowOptions(choices)) return earlyEnd();

    // A list left by an earlier job would decide the LUN below. For a writer without a bridge the
    // count stays 0, so the writer's own LUN is used.
    ClearQueueLunList();
    const int current = CurrentDvdWriter.index.load();
    if (current < 0 || current >= DvdDeviceTable.count) return earlyEnd();
    const DvdDeviceEntry& writer = DvdDeviceTable.entries[current];
    if (writer.bridge && SelectDvdBridgeWriters(view) != 1) return earlyEnd();
    // One recorder chosen of a bridge: that one records.
    const int lun = QueueLunList.count.load() == 1 ? QueueLunList.lun[0] : writer.lun;
    SetWriterTarget(writer.adapter, writer.target, lun, 0, writer.vendor, writer.product, writer.interfaceClass);
    const JobRecorders recorders;
    if (!CloseTrayAndWait(view, recorders)) {
        ShowError(kMsgNotReady);
        return earlyEnd();
    }

    ShowJobStarted(view);

    RecordingStateRecord& rs = RecordingState;
    rs.sourceKind.store(source.Kind());
    rs.writeType.store(RUN_SESSION_AT_ONCE);
    int dataMode = 1;
    int imageStart = 0;
    int totalSectors = 0;
    const RecorderAddress& first = recorders.First();
    if (!source.Prepare(first.adapter, first.target, first.lun, false, dataMode, imageStart, totalSectors)) {
        JobRunFlag.store(0);
    } else if (dataMode != 1) {
        // An image of raw CD sectors would put their headers onto the DVD.
        ShowError(kMsgNotIsoImage);
        JobRunFlag.store(0);
    } else if (uint64_t(totalSectors) > GetDvdCapacity(first.adapter, first.target, first.lun)) {
        // An image that fills the disc exactly passes. The widening cast turns a negative count
        // such as -1 into a huge one, so that is refused here too.
        ShowError(kMsgOverDiscSpace);
        JobRunFlag.store(0);
    }

    if (JobRuns()) {
        rs.dataMode.store(1);
        // With this layout the cache reader copies an image file straight through, instead of
        // cutting the user data out of 2352-byte sectors.
        rs.imageLayout.store(IMAGE_LAYOUT_2048);
        rs.totalSectors.store(totalSectors);
        source.BuildWriteTable();
        ShowJobCopies(view, choices.copies, source.FileCount());
    }

    const int total = choices.copies;
    int done = 0;
    for (int copies = total; copies > 0 && JobRuns(); --copies) {
        if (!recorders.Several()) {
            StopPlayScan(first.adapter, first.target, first.lun);
            PreventAllowRemoval(first.adapter, first.target, first.lun, 1);
        } else {
            recorders.PreventRemoval(1);
            // Compared anew for every copy, because the discs may have been changed since the last
            // one.
            if (!SameDvdCapacities(recorders)) {
                ShowError(kMsgSameDiscs);
                JobRunFlag.store(0);
                break;
            }
        }
        RecordOneDvdCopy(view, recorders, choices);
        if (!JobRuns()) break;
        ++done;
        view.SetCopies(std::to_string(done) + "/" + std::to_string(total) + " " + "Copies", done, total);
        ProcessMessages();
        // With three copies the question comes after the first and the second, not after the last.
        // A false answer leaves the loop without clearing JobRunFlag here.
        if (copies > 1 && !AskForNextDisc(recorders, ReadyAndEmptyDvd)) break;
    }

    EndRecordJob(view, source, recorders, RUN_SESSION_AT_ONCE);
}
