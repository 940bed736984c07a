#include "Trackclone_copyrun.h"

#include <unistd.h>

#include <algorithm>

#include "AppSeams.h"
#include "Lib_aspi.h"
#include "Lib_aspi_brimlet.h"
#include "Lib_aspi_read.h"
#include "Lib_audiocopy.h"
#include "Lib_copysource.h"
#include "Lib_cpmimage.h"
#include "Lib_devicescan.h"
#include "Lib_global.h"
#include "Lib_recordjob.h"
#include "Lib_record.h"
#include "Lib_writemachine.h"
#include "Lib_writetable.h"
#include "Stringtable.h"

namespace {

enum : int { kMsgBlankDisc = 166, kMsgSelectTrack = 188 };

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
    void End();

    AudioCopyRunView& view_;
    const AudioCopyJob& job_;
    DeviceEntry entry_{};
    CopyDestination dest_;
    CopyImages images_;
    bool seekPerTrack_ = false;
    // The destination's recorders are held for the job (ClaimRecorderList).
    bool claimed_ = false;
};

int CopyRun::Run() {
    ClearQueueLunList();
    if (!ChooseCopyDestination(view_, job_.destinationIndex, entry_, dest_) || CheckCopyReady(view_, job_) != 1) {
        ClearQueueLunList();
        return -1;
    }
    // The job holds its recorders from here to its end and is armed once,
    // before Abort is offered; a recorder the system holds (its box shown)
    // leaves it unarmed, so that it ends before anything is written.
    claimed_ = ClaimRecorderList(dest_.Recorders());
    JobRunFlag.store(claimed_ ? 1 : 0);
    view_.SetJobRunning(true);
    view_.SetAbortEnabled(true);
    PrepareSource();
    view_.SetHourglass(true);
    SetAudioCopyCheckedTracks(job_.checkedTracks);
    SetAudioCopySourceImage(-1, false);
    // Only audio tracks are copied: a data track would go onto the disc as audio.
    if (JobRunFlag.load() == 1 && CheckAudioTracksOnly(CopySource.record, job_.checkedTracks) != 1)
        JobRunFlag.store(0);
    if (JobRunFlag.load() == 1 && job_.copyToDiskFirst && !job_.sourceImage) CopyToTemporaryImage();
    if (JobRunFlag.load() == 1 && job_.sourceImage) OpenSourceImage();
    if (JobRunFlag.load() == 1) PrepareRecorders();
    if (JobRunFlag.load() == 1)
        RunCopyPasses(job_.passPlan, dest_.Recorders(), [this](uint8_t testFlag) { Pass(testFlag); });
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
    PrepareCopySourceDrive([](const DiscRecorder& src, DiscLayoutRecord& record) {
        record = DiscLayoutRecord{};
        if (ReadTocRecord(src, record) == 0) TrimTrackEnds(src, 1, record);
        if (LayoutTrackCount(record) > 0) TrimSilentTrackTails(src, record);
    });
}

// The checked tracks, back to back after the source's header, in a
// temporary image made exclusively; it goes in every outcome (End).
void CopyRun::CopyToTemporaryImage() {
    CopyImageWriting how;
    how.create = [this](CpmImageWriter& image) { return image.CreateTemporary(job_.tempFolder); };
    for (int t : job_.checkedTracks) how.tracks.emplace_back(-1, t);
    how.gaugeTracks = int(job_.checkedTracks.size());
    how.copyTrack = [](int, int track, int handle) {
        SetAudioCopyTaoTrack(track, track);
        CopyAudioDiscTao(0, true, handle);
    };
    how.finishError = kMsgWriteImageError;
    how.pumpBetweenTracks = false;
    WriteCopyImage(view_, images_, CopySource.record, how);
    seekPerTrack_ = false;
}

void CopyRun::OpenSourceImage() {
    seekPerTrack_ = true;
    // The header is read again and checked whole against the file (message 184).
    if (!images_.OpenSource(job_.sourceImagePath)) {
        ShowCopyError(kMsgImageNotUsable);
        JobRunFlag.store(0);
    } else if (CheckSourceImage(images_.ReadHandle(), CopySource.record) != 1) {
        JobRunFlag.store(0);
    } else if (CheckAudioTracksOnly(CopySource.record, job_.checkedTracks) != 1) {
        JobRunFlag.store(0);
    }
}

void CopyRun::PrepareRecorders() {
    const RecorderAddress& d = dest_.address;
    if (CopySource.sameDrive && !job_.sourceImage) {
        PreventAllowRemoval(d.adapter, d.target, d.lun, 0);
        EjectDisc(d.adapter, d.target, d.lun, 0);
        // A disc that is not blank is ejected again and another asked for (168).
        if (AskCopyQuestion(kMsgBlankDisc) != IDYES ||
            !ChangeCopyDiscs(CopyDestination{d, false}, false, CopyDiscBlank)) {
            JobRunFlag.store(0);
            return;
        }
    }
    LockCopyDestination(dest_, [this] { return BridgeTocsEqual(entry_); });
}

void CopyRun::Pass(uint8_t testFlag) {
    const std::vector<RecorderAddress> recorders = dest_.Recorders();
    const int handle = images_.ReadHandle();
    BeginCopyPass(dest_, entry_.vendorType);
    if (handle >= 0) ::lseek(handle, kDiscLayoutRecordBytes, SEEK_SET);
    const int tracks = int(job_.checkedTracks.size());
    view_.SetTrackGauge(0, tracks, true);
    if (job_.mode != AUDIO_MODE_TAO) {
        SetAudioCopySourceImage(handle, seekPerTrack_);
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
        SetAudioCopySourceImage(handle, false);
        std::vector<int> ordered = job_.checkedTracks;
        std::sort(ordered.begin(), ordered.end());
        const bool closing = job_.closeSession || job_.closeDisc;
        int destinationTrack = 1;
        for (size_t i = 0; i < ordered.size() && JobRunFlag.load() == 1; ++i) {
            const int t = ordered[i];
            if (seekPerTrack_ && SeekImageTrack(handle, t) != 0) {
                ShowCopyError(kMsgImageNotUsable);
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
        EjectCopyDiscs(dest_);
    view_.SetStatusPanel(2, "");
}

void CopyRun::End() {
    const bool success = JobRunFlag.load() == 1;
    view_.SetTrackGauge(0, 0, false);
    // The temporary image goes whatever happened.
    images_.Close();
    SetAudioCopySourceImage(-1, false);
    if (!job_.sourceImage) ReleaseCopySourceDrive();
    ReleaseCopyDestination(dest_);
    if (claimed_) ReleaseRecorderList(dest_.Recorders());
    view_.SetStatusPanel(2, "");
    view_.SetHourglass(false);
    view_.SetJobRunning(false);
    ReportCopyResult(view_, dest_.bridge, success);
    ClearQueueLunList();
}

}  // namespace

int CheckAudioTracksOnly(const DiscLayoutRecord& record, const std::vector<int>& checkedTracks) {
    const int tracks = LayoutTrackCount(record);
    for (int t : checkedTracks) {
        if (t < 1 || t > tracks || record.trackMode[t - 1] != 0) {
            ShowCopyError(kMsgSelectTrack);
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
    const CopyDestination destination{{d.adapter, d.target, d.lun}, WritingToBridge()};
    if (!MakeCopyDestinationReady(view, destination)) return 0;
    // An audio copy goes onto a CD: a DVD is refused before it is touched.
    for (const RecorderAddress& r : destination.Recorders()) {
        if (!CopyDestinationHoldsDvd(r)) continue;
        ShowCopyError(kMsgDestinationHoldsDvd);
        return 0;
    }
    if (job.checkedTracks.empty()) {
        ShowCopyError(kMsgSelectTrack);
        view.ShowTrackPage();
        return 0;
    }
    return 1;
}

int RunAudioCopyJob(AudioCopyRunView& view, const AudioCopyJob& job) {
    CopyRun run(view, job);
    return run.Run();
}
