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
#include "Lib_record.h"
#include "Lib_recstate.h"
#include "Lib_writemachine.h"
#include "Lib_writetable.h"

namespace {

constexpr int kMsgSyncCacheText = 165;
constexpr int kPauseLength = 150;
constexpr int kProbeSectors = 16;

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

// The end of a pass: the cache written out, track 1 and the session closed.
// false when the cache was not written out.
bool CloseDvdPass(const std::vector<RecorderAddress>& recorders, const std::vector<int>& media) {
    const int adapter = WriterTarget.adapter.load(), target = WriterTarget.target.load();
    if (WritingToBridge()) {
        const bool synchronized = SynchronizeRecorders(recorders) == 0;
        QueueCloseTrack(adapter, target, 1, 1, 1);
        for (const RecorderAddress& r : recorders) WaitDestinationReady(r.adapter, r.target, r.lun);
        BridgeCloseSession(adapter, target, 1, media.empty() ? DVD_MEDIA_NONE : media.back());
        for (const RecorderAddress& r : recorders) WaitDestinationReady(r.adapter, r.target, r.lun);
        return synchronized;
    }
    bool synchronized = true;
    for (size_t i = 0; i < recorders.size(); ++i) {
        const RecorderAddress& r = recorders[i];
        if (SynchronizeCache(r.adapter, r.target, r.lun) != 0) synchronized = false;
        CloseTrack(r.adapter, r.target, r.lun, 1, 1, 1);
        WaitDestinationReady(r.adapter, r.target, r.lun);
        CloseDvdSession(r.adapter, r.target, r.lun, 1, i < media.size() ? media[i] : DVD_MEDIA_NONE);
        WaitDestinationReady(r.adapter, r.target, r.lun);
    }
    return synchronized;
}

}  // namespace

int PrepareDvdRecorder(int adapter, int target, int lun, uint8_t testFlag, int sectors, uint8_t underrunProtection) {
    RecordPassView& view = GetRecordPassView();
    const RecorderAddress r{adapter, target, lun};
    int medium = DVD_MEDIA_NONE;
    GetDvdMediaType(adapter, target, lun, &medium);
    SendRecordingMarker(adapter, target, lun, 1);
    if (medium == DVD_MEDIA_PLUS_RW &&
        ReadDvdSectors(adapter, target, lun, 0, kProbeSectors, CacheRing.stagingBuffer, 1) != REQUEST_DONE) {
        // Unreadable at 0: not formatted yet.
        view.ShowWaitForm(kMsgDvdWaitFormat);
        ProcessMessages();
        FormatDvdPlusRw(adapter, target, lun, uint32_t(sectors));
        WaitDiscReadyLong(adapter, target, lun);
        view.CloseWaitForm();
    }
    if (medium == DVD_MEDIA_R || medium == DVD_MEDIA_RW) {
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
    RecordingStateRecord& rs = RecordingState;
    RecordPassView& view = GetRecordPassView();
    const std::vector<RecorderAddress> recorders = PassRecorders();
    const int total = rs.totalSectors.load();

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
    for (const RecorderAddress& r : recorders)
        media.push_back(PrepareDvdRecorder(r.adapter, r.target, r.lun, testFlag, total, bufe));

    if (JobRuns()) {
        rs.bufferAware.store(0);
        rs.driveFreeBytes.store(0);
        SetSessionWriteStep(WriteDvdStep);
        RunSessionThreads(false);
        SetSessionWriteStep(nullptr);
    } else {
        rs.readerGate.store(0);
        view.SetCacheVisible(false);
        view.ClearRunTexts();
    }

    view.SetPhaseMessage(kMsgSyncCacheText);
    // A record pass whose cache the recorder does not write out has failed.
    if (!CloseDvdPass(recorders, media) && testFlag == 0) JobRunFlag.store(0);
    for (size_t i = 0; i < recorders.size(); ++i) {
        const int medium = i < media.size() ? media[i] : DVD_MEDIA_NONE;
        WriteParameters(recorders[i], medium, 0, 0);
    }
    view.SetPassMessage(0);
    rs.bufferAware.store(0);
    rs.driveFreeBytes.store(0);
}
