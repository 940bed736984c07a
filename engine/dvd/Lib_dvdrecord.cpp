#include "Lib_dvdrecord.h"

#include <string>
#include <vector>

#include "AppSeams.h"
#include "Lib_aspi.h"
#include "Lib_aspi_brimlet.h"
#include "Lib_aspi_dvd.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_aspi_write.h"
#include "Lib_dvdwrite.h"
#include "Lib_global.h"
#include "Lib_record.h"
#include "Lib_recstate.h"
#include "Lib_writemachine.h"
#include "Lib_writetable.h"
#include "Stringtable.h"
#include "TimeSeam.h"

namespace {

constexpr int kMsgSyncCacheText = 165;
constexpr int kPauseLength = 150;
constexpr int kProbeSectors = 16;
constexpr int kDvdEccBlocks = 16;
constexpr int kMsgErrorCaption = 1;

bool JobRuns() { return JobRunFlag.load() == 1; }

// DVD-R and DVD-RW take the write parameters page; the drives of the other
// media may refuse it, which is no error of theirs.
bool TakesWriteParameters(int medium) { return medium == DVD_MEDIA_R || medium == DVD_MEDIA_RW; }

int WriteParameters(const RecorderAddress& r, int medium, uint8_t test, uint8_t bufe) {
    if (TakesWriteParameters(medium))
        return SetWriteParams(r.adapter, r.target, r.lun, WRITE_TYPE_SAO, test, DATA_BLOCK_MODE1, 0, bufe,
                              kPauseLength);
    return SetWriteParamsSilent(r.adapter, r.target, r.lun, WRITE_TYPE_SAO, test, DATA_BLOCK_MODE1, 0, bufe,
                                kPauseLength);
}

bool Sequential(int medium) { return medium == DVD_MEDIA_R || medium == DVD_MEDIA_RW; }

// Waits for a bridge write sent with QueueWriteDisc; a long-write answer sends
// it again. The final status.
uint8_t FinishBridgeWrite(int adapter, int target, int address, int count, uint8_t* data) {
    uint8_t status = QueueWriteDisc(adapter, target, kUserBlockBytes, address, count, data, 0);
    const uint64_t since = nowMs();
    while (status == REQUEST_PENDING || status == REQUEST_LONG_WRITE) {
        if (nowMs() - since > WriterWaitLimit(kLongWriteLimitMs)) {
            AbandonPendingQueueWrites();
            return REQUEST_TIMED_OUT;
        }
        sleepMs(1);
        status = status == REQUEST_LONG_WRITE ? QueueWriteDisc(adapter, target, kUserBlockBytes, address, count, data, 0)
                                              : QueueWriteDisc(adapter, target, kUserBlockBytes, address, 0, nullptr, 1);
    }
    return status;
}

// Disc at once on DVD-R and DVD-RW: the drive finalises the track only once its
// reservation (the image rounded up to whole ECC blocks) is written to its
// end, so the blocks between the image's end and the reservation's end are
// written as zeros. false when a recorder refused them.
bool FillDvdReservation(const std::vector<RecorderAddress>& recorders, const std::vector<int>& media, int total) {
    // 64-bit: a count near the largest int rounds up past it.
    const int64_t reserved = (int64_t(total) + kDvdEccBlocks - 1) / kDvdEccBlocks * kDvdEccBlocks;
    const int count = int(reserved - total);
    if (count <= 0 || media.empty() || !Sequential(media.back())) return true;
    std::vector<uint8_t> zeros(size_t(count) * kUserBlockBytes, 0);
    const int adapter = WriterTarget.adapter.load(), target = WriterTarget.target.load();
    if (WritingToBridge()) return FinishBridgeWrite(adapter, target, total, count, zeros.data()) == REQUEST_DONE;
    for (size_t i = 0; i < recorders.size(); ++i) {
        if (!Sequential(i < media.size() ? media[i] : DVD_MEDIA_NONE)) continue;
        const RecorderAddress& r = recorders[i];
        uint8_t status = WriteDisc(r.adapter, r.target, r.lun, kUserBlockBytes, total, count, zeros.data(), 0, 0);
        const uint64_t since = nowMs();
        while (status == REQUEST_LONG_WRITE && nowMs() - since <= WriterWaitLimit(kLongWriteLimitMs)) {
            sleepMs(10);
            status = WriteDisc(r.adapter, r.target, r.lun, kUserBlockBytes, total, count, zeros.data(), 0, 0);
        }
        if (status != REQUEST_DONE) return false;
    }
    return true;
}

struct PassEnd {
    bool synchronized = true;  // every recorder wrote its cache out
    bool closed = true;        // every close was taken and every DVD-R and DVD-RW reports its disc complete
};

// After a record pass a DVD-R or DVD-RW must report its disc complete.
bool DiscComplete(const RecorderAddress& r, int medium, uint8_t testFlag) {
    if (testFlag || !Sequential(medium)) return true;
    return ReadDvdDiscStatus(r.adapter, r.target, r.lun) == kDvdDiscComplete;
}

// The end of a pass: the cache written out, track 1 and the session closed
// with the functions the medium knows (DVD+RW takes no track close, DVD-RAM
// no close at all), and every answer judged.
PassEnd CloseDvdPass(const std::vector<RecorderAddress>& recorders, const std::vector<int>& media, uint8_t testFlag) {
    PassEnd end;
    const int adapter = WriterTarget.adapter.load(), target = WriterTarget.target.load();
    if (WritingToBridge()) {
        const int medium = media.empty() ? DVD_MEDIA_NONE : media.back();
        end.synchronized = SynchronizeRecorders(recorders) == 0;
        if (medium != DVD_MEDIA_RAM) {
            if (medium != DVD_MEDIA_PLUS_RW && QueueCloseTrack(adapter, target, 1, 1, 1) != REQUEST_DONE)
                end.closed = false;
            for (const RecorderAddress& r : recorders) WaitDestinationReady(r.adapter, r.target, r.lun);
            if (BridgeCloseSession(adapter, target, 1, medium) != REQUEST_DONE) end.closed = false;
            for (const RecorderAddress& r : recorders) WaitDestinationReady(r.adapter, r.target, r.lun);
        }
        for (size_t i = 0; i < recorders.size(); ++i)
            if (!DiscComplete(recorders[i], i < media.size() ? media[i] : medium, testFlag)) end.closed = false;
        return end;
    }
    for (size_t i = 0; i < recorders.size(); ++i) {
        const RecorderAddress& r = recorders[i];
        const int medium = i < media.size() ? media[i] : DVD_MEDIA_NONE;
        if (SynchronizeCache(r.adapter, r.target, r.lun) != 0) end.synchronized = false;
        if (medium == DVD_MEDIA_RAM) continue;
        if (medium != DVD_MEDIA_PLUS_RW && CloseTrack(r.adapter, r.target, r.lun, 1, 1, 1) != 0) end.closed = false;
        WaitDestinationReady(r.adapter, r.target, r.lun);
        if (CloseDvdSession(r.adapter, r.target, r.lun, 1, medium) != 0) end.closed = false;
        WaitDestinationReady(r.adapter, r.target, r.lun);
        if (!DiscComplete(r, medium, testFlag)) end.closed = false;
    }
    return end;
}

// Set by PrepareDvdRecorder when it refused the disc (user-interface thread).
bool gPassRefused = false;

void ShowPassError(int messageId) {
    MessageBoxToFront(GetMessageText(messageId), GetMessageText(kMsgErrorCaption), MB_OK | MB_ICONSTOP);
}

}  // namespace

int PrepareDvdRecorder(int adapter, int target, int lun, uint8_t testFlag, int sectors, uint8_t underrunProtection) {
    RecordPassView& view = GetRecordPassView();
    const RecorderAddress r{adapter, target, lun};
    int medium = DVD_MEDIA_NONE;
    GetDvdMediaType(adapter, target, lun, &medium);
    // Nothing is sent to a disc the pass cannot record as asked.
    if (medium == DVD_MEDIA_RW && GetCurrentProfile(adapter, target, lun) == kProfileDvdRwRestricted) {
        ShowPassError(kMsgDvdRwRestricted);
        JobRunFlag.store(0);
        gPassRefused = true;
        return medium;
    }
    if (testFlag && !Sequential(medium)) {
        ShowPassError(kMsgDvdTestNotPossible);
        JobRunFlag.store(0);
        gPassRefused = true;
        return medium;
    }
    SendRecordingMarker(adapter, target, lun, 1);
    if (medium == DVD_MEDIA_PLUS_RW &&
        ReadDvdSectors(adapter, target, lun, 0, kProbeSectors, CacheRing.stagingBuffer, 1) != REQUEST_DONE) {
        // Unreadable at 0: not formatted yet. The whole disc is formatted, by
        // the count the drive offers for the format.
        view.ShowWaitForm(kMsgDvdWaitFormat);
        ProcessMessages();
        const uint32_t offered = OfferedFormatBlocks(adapter, target, lun, kFormatTypePlusRw);
        FormatDvdPlusRw(adapter, target, lun, offered ? offered : uint32_t(sectors));
        WaitDiscReadyLong(adapter, target, lun);
        view.CloseWaitForm();
    }
    if (Sequential(medium)) {
        WriteParameters(r, medium, testFlag, underrunProtection);
        ReserveDvdTrack(adapter, target, lun, uint32_t(sectors));
    } else if (medium == DVD_MEDIA_PLUS_R || medium == DVD_MEDIA_PLUS_RW) {
        // The bridge form acts on every active LUN; it is sent once for each.
        if (WritingToBridge()) QueueSyncCache(adapter, target);
        else SynchronizeCache(adapter, target, lun);
        WriteParameters(r, medium, testFlag, underrunProtection);
    }
    return medium;
}

void RecordDvdSession(uint8_t testFlag) {
    RecordDvdSession(testFlag, [] {
        SetSessionWriteStep(WriteDvdStep);
        RunSessionThreads(false);
        SetSessionWriteStep(nullptr);
    });
}

void RecordDvdSession(uint8_t testFlag, const std::function<void()>& runWrite) {
    RecordingStateRecord& rs = RecordingState;
    RecordPassView& view = GetRecordPassView();
    const std::vector<RecorderAddress> recorders = PassRecorders();
    const int total = rs.totalSectors.load();
    // A pass of no sector records nothing: it is no success.
    if (total < 1) {
        JobRunFlag.store(0);
        return;
    }

    BeginSessionPass(testFlag);

    // No pregap and no run-out: the image is the session, from address 0.
    rs.nextAddress.store(0);
    rs.dataStart.store(0);
    rs.dataLast.store(total - 1);
    rs.runOutEnd.store(total - 1);
    view.SetProgressRange(0, total - 1, 0);
    rs.writerGate.store(0);
    rs.writeFinished.store(0);
    rs.readFinished.store(0);
    rs.firstWrite.store(0);
    rs.partnerPoll.store(0);
    rs.dataMode.store(1);

    std::vector<int> media;
    for (const RecorderAddress& r : recorders) SendRecordingMarker(r.adapter, r.target, r.lun, 1);
    const uint8_t bufe = rs.underrunProtection.load();
    gPassRefused = false;
    for (const RecorderAddress& r : recorders) {
        media.push_back(PrepareDvdRecorder(r.adapter, r.target, r.lun, testFlag, total, bufe));
        if (gPassRefused) break;
    }
    const bool refused = gPassRefused;

    if (JobRuns()) {
        rs.bufferAware.store(0);
        rs.driveFreeBytes.store(0);
        runWrite();
    } else {
        rs.readerGate.store(0);
        view.SetCacheVisible(false);
        view.ClearRunTexts();
    }

    if (JobRuns() && rs.nextAddress.load() >= total && !FillDvdReservation(recorders, media, total))
        JobRunFlag.store(0);

    if (refused) {
        // The pass was refused before anything was written: nothing to close.
        view.SetPassMessage(0);
        return;
    }
    view.SetPhaseMessage(kMsgSyncCacheText);
    const bool ran = JobRuns();
    const PassEnd end = CloseDvdPass(recorders, media, testFlag);
    // A record pass whose cache the recorder does not write out has failed; so
    // has every pass a recorder did not close.
    if (!end.synchronized && testFlag == 0) JobRunFlag.store(0);
    if (ran && !end.closed) {
        JobRunFlag.store(0);
        ShowPassError(kMsgDvdCloseRefused);
    }
    for (size_t i = 0; i < recorders.size(); ++i) {
        const int medium = i < media.size() ? media[i] : DVD_MEDIA_NONE;
        WriteParameters(recorders[i], medium, 0, 0);
    }
    view.SetPassMessage(0);
    rs.bufferAware.store(0);
    rs.driveFreeBytes.store(0);
}
