#include "Trackclone_copyrun.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "AppSeams.h"
#include "Lib_aspi.h"
#include "Lib_aspi_brimlet.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_aspi_write.h"
#include "Lib_audiocopy.h"
#include "Lib_copysource.h"
#include "Lib_cpmimage.h"
#include "Lib_devicescan.h"
#include "Lib_global.h"
#include "Lib_record.h"
#include "Lib_recstate.h"
#include "Lib_writemachine.h"
#include "Lib_writetable.h"
#include "Stringtable.h"
#include "TimeSeam.h"

namespace {

constexpr int kReadyTries = 50;
constexpr int kPause = 150;
constexpr uint16_t kMaximumSpeed = 0xFFFF;
enum : int {
    kMsgError = 1,
    kMsgInformation = 3,
    kMsgQuestion = 4,
    kMsgNotReady = 134,
    kMsgBlankDisc = 166,
    kMsgSuccess = 169,
    kMsgFailure = 170,
    kMsgSelectTrack = 188,
    kMsgWaitDestination = 2002,
    kMsgSameDiscs = 2204,
};

void ShowError(int id) { MessageBoxToFront(GetMessageText(id), GetMessageText(kMsgError), MB_OK | MB_ICONSTOP); }

class CopyRun {
public:
    CopyRun(AudioCopyRunView& view, const AudioCopyJob& job) : view_(view), job_(job) {}
    int Run();

private:
    void PrepareSource();
    void CopyToTemporaryImage();
    void OpenSourceImage();
    void PrepareRecorders();
    void Pass(uint8_t testFlag);
    void Eject();
    void End();

    AudioCopyRunView& view_;
    const AudioCopyJob& job_;
    DeviceEntry dest_{};
    bool bridge_ = false;
    CpmImageWriter temporary_;
    int readHandle_ = -1;
    bool ownReadHandle_ = false;
    bool seekPerTrack_ = false;
};

int CopyRun::Run() {
    ClearQueueLunList();
    if (job_.destinationIndex < 0 || job_.destinationIndex >= DeviceTable.count) return -1;
    dest_ = DeviceTable.entries[job_.destinationIndex];
    SetWriterTarget(dest_.adapter, dest_.target, dest_.lun, dest_.vendorType, dest_.vendor, dest_.product,
                    dest_.interfaceClass);
    if (dest_.multiDriveBridge) {
        if (view_.SelectBridge() != 1) {
            ClearQueueLunList();
            return -1;
        }
        bridge_ = WritingToBridge();
    }
    if (CheckCopyReady(view_, job_) != 1) {
        ClearQueueLunList();
        return -1;
    }
    view_.SetJobRunning(true);
    view_.SetAbortEnabled(true);
    PrepareSource();
    JobRunFlag.store(1);
    view_.SetHourglass(true);
    SetAudioCopyCheckedTracks(job_.checkedTracks);
    SetAudioCopySourceImage(-1, false);
    // Only audio tracks are copied: a data track would go onto the disc as audio.
    if (CheckAudioTracksOnly(CopySource.record, job_.checkedTracks) != 1) JobRunFlag.store(0);
    if (JobRunFlag.load() == 1 && job_.copyToDiskFirst && !job_.sourceImage) CopyToTemporaryImage();
    if (JobRunFlag.load() == 1 && job_.sourceImage) OpenSourceImage();
    if (JobRunFlag.load() == 1) PrepareRecorders();
    uint8_t test = job_.passPlan == AUDIO_PASS_RECORD ? 0 : 1;
    while (JobRunFlag.load() == 1) {
        Pass(test);
        if (JobRunFlag.load() != 1 || !test || job_.passPlan != AUDIO_PASS_TEST_RECORD) break;
        for (const RecorderAddress& r : CopyRecorders(dest_, bridge_)) WaitDestinationReady(r.adapter, r.target, r.lun);
        test = 0;
    }
    const bool success = JobRunFlag.load() == 1;
    End();
    return success ? 1 : 0;
}

void CopyRun::PrepareSource() {
    if (job_.sourceImage) {
        CopySource.kind = SOURCE_KIND_IMAGE;
        return;
    }
    CopySource.kind = SOURCE_KIND_DRIVE;
    const DiscRecorder src = CopySource.drive;
    DiscLayoutRecord& record = CopySource.record;
    StopPlayScan(src.adapter, src.target, src.lun);
    PreventAllowRemoval(src.adapter, src.target, src.lun, 1);
    record = DiscLayoutRecord{};
    if (ReadTocRecord(src, record) == 0) TrimTrackEnds(src, 1, record);
    if (LayoutTrackCount(record) > 0) TrimSilentTrackTails(src, record);
    SetCdReadSpeed(src.adapter, src.target, src.lun, kMaximumSpeed);
}

// The checked tracks, back to back after the source's header, in a
// temporary image made exclusively; it goes in every outcome (End).
void CopyRun::CopyToTemporaryImage() {
    const DiscLayoutRecord& record = CopySource.record;
    const int tracks = int(job_.checkedTracks.size());
    view_.SetTrackGauge(0, tracks, true);
    if (temporary_.CreateTemporary(job_.tempFolder) != 0 || temporary_.WriteHeader(record) != 0) {
        ShowError(kMsgOpenTempFileError);
        temporary_.Discard();
        JobRunFlag.store(0);
        view_.SetTrackGauge(0, 0, false);
        return;
    }
    int done = 0;
    for (int t : job_.checkedTracks) {
        SetAudioCopyTaoTrack(t, t);
        CopyAudioDiscTao(0, true, temporary_.Handle());
        if (JobRunFlag.load() != 1) break;
        view_.SetTrackGauge(++done, tracks, true);
    }
    if (JobRunFlag.load() == 1 && temporary_.Finish(record) != 0) {
        ShowError(kMsgWriteImageError);
        JobRunFlag.store(0);
    }
    if (JobRunFlag.load() != 1) temporary_.Discard();
    readHandle_ = temporary_.Handle();
    seekPerTrack_ = false;
    view_.SetTrackGauge(0, 0, false);
}

void CopyRun::OpenSourceImage() {
    readHandle_ = ::open(job_.sourceImagePath.c_str(), O_RDONLY | O_CLOEXEC);
    ownReadHandle_ = true;
    seekPerTrack_ = true;
    // The header is read again and checked whole against the file (message 184).
    if (readHandle_ < 0) {
        ShowError(kMsgImageNotUsable);
        JobRunFlag.store(0);
    } else if (CheckSourceImage(readHandle_, CopySource.record) != 1) {
        JobRunFlag.store(0);
    } else if (CheckAudioTracksOnly(CopySource.record, job_.checkedTracks) != 1) {
        JobRunFlag.store(0);
    }
}

void CopyRun::PrepareRecorders() {
    if (CopySource.sameDrive && !job_.sourceImage) {
        PreventAllowRemoval(dest_.adapter, dest_.target, dest_.lun, 0);
        EjectDisc(dest_.adapter, dest_.target, dest_.lun, 0);
        if (MessageBoxToFront(GetMessageText(kMsgBlankDisc), GetMessageText(kMsgQuestion),
                              MB_YESNO | MB_ICONQUESTION) != IDYES) {
            JobRunFlag.store(0);
            return;
        }
        LoadDisc(dest_.adapter, dest_.target, dest_.lun, 0);
        PreventAllowRemoval(dest_.adapter, dest_.target, dest_.lun, 1);
        WaitDestinationReady(dest_.adapter, dest_.target, dest_.lun);
    }
    if (bridge_) {
        QueuePreventAllowRemoval(dest_.adapter, dest_.target, 1);
        if (!BridgeTocsEqual(dest_)) {
            JobRunFlag.store(0);
            ShowError(kMsgSameDiscs);
        }
    } else {
        StopPlayScan(dest_.adapter, dest_.target, dest_.lun);
        PreventAllowRemoval(dest_.adapter, dest_.target, dest_.lun, 1);
    }
}

void CopyRun::Pass(uint8_t testFlag) {
    const std::vector<RecorderAddress> recorders = CopyRecorders(dest_, bridge_);
    const uint8_t bufe = HasBufferUnderrunFree(dest_.adapter, dest_.target, dest_.lun, dest_.vendorType) == 1 ? 1 : 0;
    RecordingState.underrunProtection.store(bufe);
    if (!bufe && HasJustLink(dest_.adapter, dest_.target, dest_.lun) == 1)
        for (const RecorderAddress& r : recorders) SetJustLink(r.adapter, r.target, r.lun, 1);
    if (readHandle_ >= 0) ::lseek(readHandle_, kDiscLayoutRecordBytes, SEEK_SET);
    const int tracks = int(job_.checkedTracks.size());
    view_.SetTrackGauge(0, tracks, true);
    if (job_.mode != AUDIO_MODE_TAO) {
        SetAudioCopySourceImage(readHandle_, seekPerTrack_);
        for (const RecorderAddress& r : recorders) {
            GetRecordPassView().ApplyWriteSpeed(r.adapter, r.target, r.lun);
            BuildAudioCopyCueSheet(r.adapter, r.target, r.lun, testFlag, job_.mode == AUDIO_MODE_SAO ? 1 : 0);
            if (JobRunFlag.load() != 1) break;
        }
        if (JobRunFlag.load() == 1) CopyAudioDiscSao(testFlag);
        if (JobRunFlag.load() == 1) view_.SetTrackGauge(tracks, tracks, true);
    } else {
        // Track at once reads each track where it lies: a chosen image is
        // positioned per track, the temporary image holds the tracks in order.
        SetAudioCopySourceImage(readHandle_, false);
        std::vector<int> ordered = job_.checkedTracks;
        std::sort(ordered.begin(), ordered.end());
        const bool closing = job_.closeSession || job_.closeDisc;
        int destinationTrack = 1;
        for (size_t i = 0; i < ordered.size() && JobRunFlag.load() == 1; ++i) {
            const int t = ordered[i];
            if (seekPerTrack_ && SeekImageTrack(readHandle_, t) != 0) {
                ShowError(kMsgImageNotUsable);
                JobRunFlag.store(0);
                break;
            }
            TrackAtOnceCopy how;
            how.sourceTrack = t;
            how.closeTrack = destinationTrack;
            how.closeSession = closing && i + 1 == ordered.size();
            how.multisession = job_.closeDisc ? 0 : 1;
            if (how.closeSession) view_.SetAbortEnabled(false);
            CopyTrackAtOnce(testFlag, false, -1, how);
            view_.SetAbortEnabled(true);
            if (JobRunFlag.load() != 1) break;
            view_.SetTrackGauge(int(i) + 1, tracks, true);
            ++destinationTrack;
            ProcessMessages();
        }
    }
    view_.SetTrackGauge(0, 0, false);
    SetAudioCopySourceImage(-1, false);
    // A finished recording is ejected; a track-at-once one only once closed.
    if (JobRunFlag.load() == 1 && !testFlag && (job_.mode != AUDIO_MODE_TAO || job_.closeSession || job_.closeDisc))
        Eject();
    view_.SetStatusPanel(2, "");
}

void CopyRun::Eject() {
    if (bridge_) {
        QueuePreventAllowRemoval(dest_.adapter, dest_.target, 0);
        QueueEjectDisc(dest_.adapter, dest_.target, 0);
    } else {
        PreventAllowRemoval(dest_.adapter, dest_.target, dest_.lun, 0);
        EjectDisc(dest_.adapter, dest_.target, dest_.lun, 0);
    }
}

void CopyRun::End() {
    const bool success = JobRunFlag.load() == 1;
    view_.SetTrackGauge(0, 0, false);
    if (ownReadHandle_ && readHandle_ >= 0) ::close(readHandle_);
    readHandle_ = -1;
    SetAudioCopySourceImage(-1, false);
    // The temporary image goes whatever happened.
    temporary_.Close();
    if (!job_.sourceImage) {
        const DiscRecorder& src = CopySource.drive;
        PreventAllowRemoval(src.adapter, src.target, src.lun, 0);
    }
    Eject();
    for (const RecorderAddress& r : CopyRecorders(dest_, bridge_)) {
        if (bridge_) SendRecordingMarker(r.adapter, r.target, r.lun, 0);
        SetWriteParams(r.adapter, r.target, r.lun, 1, 0, 8, 0, 0, kPause);
    }
    view_.SetStatusPanel(2, "");
    view_.SetHourglass(false);
    view_.SetJobRunning(false);
    if (bridge_) view_.ShowBridgeReport(success);
    else if (success) MessageBoxToFront(GetMessageText(kMsgSuccess), GetMessageText(kMsgInformation),
                                        MB_OK | MB_ICONINFORMATION);
    else MessageBoxToFront(GetMessageText(kMsgFailure), GetMessageText(kMsgInformation), MB_OK | MB_ICONSTOP);
    ClearQueueLunList();
}

}  // namespace

int CheckAudioTracksOnly(const DiscLayoutRecord& record, const std::vector<int>& checkedTracks) {
    const int tracks = LayoutTrackCount(record);
    for (int t : checkedTracks) {
        if (t < 1 || t > tracks || record.trackMode[t - 1] != 0) {
            ShowError(kMsgSelectTrack);
            return 0;
        }
    }
    return 1;
}

int CheckCopyReady(AudioCopyRunView& view, const AudioCopyJob& job) {
    if (!job.sourceImage) {
        const DiscRecorder& src = CopySource.drive;
        if (TestUnitReady(src.adapter, src.target, src.lun, 1) != 1) return 0;
    }
    if (job.destinationIndex < 0 || job.destinationIndex >= DeviceTable.count) return 0;
    const DeviceEntry& d = DeviceTable.entries[job.destinationIndex];
    const bool bridge = WritingToBridge();
    view.SetHourglass(true);
    bool shown = false;
    auto waitOne = [&](int lun) {
        for (int i = 0; i < kReadyTries; ++i) {
            if (TestUnitReady(d.adapter, d.target, lun, 0) == 1) return true;
            if (!shown) view.ShowWaitText(GetMessageText(kMsgWaitDestination));
            shown = true;
            ProcessMessages();
            sleepMs(100);
        }
        EjectDisc(d.adapter, d.target, lun, 0);
        return false;
    };
    bool ready = true;
    if (bridge) {
        QueueLoadDisc(d.adapter, d.target, 0);
        for (const RecorderAddress& r : CopyRecorders(d, true))
            if (!(ready = waitOne(r.lun))) break;
    } else {
        LoadDisc(d.adapter, d.target, d.lun, 0);
        ready = waitOne(d.lun);
    }
    if (shown) view.CloseWait();
    view.SetHourglass(false);
    if (!ready) {
        ShowError(kMsgNotReady);
        return 0;
    }
    if (job.checkedTracks.empty()) {
        ShowError(kMsgSelectTrack);
        view.ShowTrackPage();
        return 0;
    }
    return 1;
}

int RunAudioCopyJob(AudioCopyRunView& view, const AudioCopyJob& job) {
    CopyRun run(view, job);
    return run.Run();
}
