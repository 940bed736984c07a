/*
 * Supplies the CD-specific steps of a disc copy, while the base class DiscCopyRun runs the job. A
 * source is either copied to an image first or read directly, and each pass writes it session by
 * session, as a whole session or track by track. The steps talk to the copy engine through shared
 * state: CdCopyRun holds the current session, track and error handling, and JobRunFlag is tested
 * between steps so that a stop ends the loops.
 */
#include "Vazovipress_copyrun.h"

#include <unistd.h>

#include "AppSeams.h"
#include "Lib_audiocopy.h"
#include "Lib_cdcopy.h"
#include "Lib_copysource.h"
#include "Lib_global.h"
#include "Lib_record.h"
#include "Lib_writetable.h"
#include "Stringtable.h"

namespace {

class CdCopy : public DiscCopyRun {
public:
    CdCopy(CdCopyRunView& view, const CdCopyJob& job)
        : DiscCopyRun(view, job, DiscCopyFormat{kCpmImageName, ".cpm", kMsgWriteImageError, true}), job_(job) {}

private:
    bool ImageFirst() const override { return job_.copyToDiskFirst; }
    void ReadSourceLayout(const DiscRecorder& src, DiscLayoutRecord& record) override;
    void SetUpJob() override;
    void CopyTrackToImage(int session, int track, int handle) override;
    bool ReadyToRecord(DiscLayoutRecord& record) override;
    void Pass(uint8_t testFlag) override;
    void TearDownJob() override { CdCopyRun.errorSkip.store(0); }
    // "Ignore read errors": the sectors it replaced with zeros.
    int ReplacedSectors() const override { return job_.errorSkip ? CdCopyRun.replacedSectors.load() : 0; }

    // A reference, so the job must outlive the run.
    const CdCopyJob& job_;
};

void CdCopy::ReadSourceLayout(const DiscRecorder& src, DiscLayoutRecord& record) {
    // Track ends are trimmed only if the table of contents was read, which a result of 0 signals.
    if (ReadTocRecord(src, record) == 0) TrimTrackEnds(src, 1, record);
    TrimSilentTrackTails(src, record);
}

void CdCopy::SetUpJob() {
    CdCopyRun.errorSkip.store(job_.errorSkip ? 1 : 0);
    // The count starts again for each job, so ReplacedSectors does not report sectors from an
    // earlier one.
    CdCopyRun.replacedSectors.store(0);
    SetAudioCopySourceImage(-1, false);
}

void CdCopy::CopyTrackToImage(int session, int track, int handle) {
    // Session and track are published before the copy starts, because CopyTrackTao is not given
    // them as arguments.
    CdCopyRun.session.store(session);
    CdCopyRun.track.store(track);
    CopyTrackTao(0, true, handle);
}

// An image read is checked again (it may have changed since it was chosen);
// track at once the track ends are shortened once for the whole job.
bool CdCopy::ReadyToRecord(DiscLayoutRecord& record) {
    const int handle = ReadHandle();
    // A negative handle means no image is being read, and both image checks are skipped.
    if (handle >= 0 && (!CheckSourceImage(handle, record) || !CheckCopyLayout(record))) return false;
    if (!job_.dao) AdjustTaoTrackEnds(record);
    return true;
}

void CdCopy::Pass(uint8_t testFlag) {
    const DiscLayoutRecord& record = CopySource.record;
    const std::vector<RecorderAddress> recorders = Destination().Recorders();
    const int handle = ReadHandle();
    BeginPass();
    // The image begins with the layout record, so reading starts just behind it.
    if (handle >= 0) ::lseek(handle, kDiscLayoutRecordBytes, SEEK_SET);
    SetAudioCopySourceImage(handle, false);
    const int tracks = LayoutTrackCount(record);
    int done = 0;
    View().SetTrackGauge(0, tracks, true);
    for (int s = 0; s < LayoutSessionCount(record) && JobRunFlag.load() == 1; ++s) {
        int first = 0, last = 0;
        if (!LayoutSessionTracks(record, s, &first, &last)) {
            CheckCopyLayout(record);
            JobRunFlag.store(0);
            break;
        }
        CdCopyRun.session.store(s);
        if (job_.dao) {
            // Each recorder gets its write speed and then its cue sheet before the session is
            // written to all of them together.
            for (const RecorderAddress& r : recorders) {
                GetRecordPassView().ApplyWriteSpeed(r.adapter, r.target, r.lun);
                if (BuildCopyCueSheet(r.adapter, r.target, r.lun, testFlag, s) != 1) break;
            }
            if (JobRunFlag.load() == 1) CopySessionSao(testFlag);
            // Counts the session's tracks at once: tracks 1 to 12 bring the gauge to 12, and a
            // second session holding only track 13 brings it to 13.
            done += last - first + 1;
            if (JobRunFlag.load() == 1) View().SetTrackGauge(done, tracks, true);
        } else {
            for (int t = first; t <= last && JobRunFlag.load() == 1; ++t) {
                // Each track is sought by number, so its start in the image does not depend on
                // where the previous copy left the file position.
                if (handle >= 0 && SeekImageTrack(handle, t) != 0) {
                    ShowCopyError(kMsgImageNotUsable);
                    JobRunFlag.store(0);
                    break;
                }
                CdCopyRun.track.store(t);
                CopyTrackTao(testFlag, false, handle);
                if (JobRunFlag.load() == 1) View().SetTrackGauge(++done, tracks, true);
            }
        }
    }
    // Reached after a stop as well, so the gauge is cleared and the audio source no longer refers
    // to the image handle.
    View().SetTrackGauge(0, 0, false);
    SetAudioCopySourceImage(-1, false);
}

}  // namespace

int RunCdCopyJob(CdCopyRunView& view, const CdCopyJob& job) {
    CdCopy run(view, job);
    return run.Run();
}
