/*
 * Supplies the raw steps that the shared copy run calls on: reading a source drive into an image,
 * checking that image, and writing its sessions to the recorders. The layout goes from the image's
 * header through ReadyToRecord into RawSourceLayout, and Pass takes it from there. JobRunFlag ties
 * the steps together: 1 means go on, and Pass stores 0 to end the job when it fails.
 */
#include "Sectorclone_copyrun.h"

#include <unistd.h>

#include "AppSeams.h"
#include "Lib_aspi_read.h"
#include "Lib_cdcopy.h"
#include "Lib_copysource.h"
#include "Lib_global.h"
#include "Lib_leadintoc.h"
#include "Lib_rawcopy.h"
#include "Lib_record.h"
#include "Lib_rmgimage.h"
#include "Lib_writetable.h"
#include "Stringtable.h"

namespace {

class RawCopy : public DiscCopyRun {
public:
    RawCopy(SectorcloneRunView& view, const SectorcloneJob& job)
        : DiscCopyRun(view, job, DiscCopyFormat{kRmgImageName, ".rmg", kMsgRawWriteImage, false}) {}

private:
    // A source drive is always read into an image first.
    bool ImageFirst() const override { return !Job().sourceImage; }
    // Track ends are trimmed only when the table of contents was read, which ReadTocRecord reports
    // as 0. The silent tails are handled in either case.
    void ReadSourceLayout(const DiscRecorder& src, DiscLayoutRecord& record) override {
        if (ReadTocRecord(src, record, kRmgImageName) == 0) TrimRawTrackEnds(src, 1, record);
        TrimSilentTrackTails(src, record);
    }
    // The address of the counter goes along with each track, so ReplacedSectors can report on the
    // image after the copying.
    void CopyTrackToImage(int, int track, int handle) override {
        CopyTrackToRmg(CopySource.drive, CopySource.record, track, handle, &madeUp_);
    }
    bool ReadyToRecord(DiscLayoutRecord& record) override;
    bool BridgeDiscsAlike() override;
    void Pass(uint8_t testFlag) override;
    int ReplacedSectors() const override { return madeUp_; }

    // Sectors the image holds made up for sectors the disc kept from the drive.
    int madeUp_ = 0;
};

// The file may have changed since it was chosen: its header is checked again.
bool RawCopy::ReadyToRecord(DiscLayoutRecord& record) {
    // RawSourceLayout changes only after both checks pass, so a refused image leaves the earlier
    // layout in place.
    const int handle = ReadHandle();
    if (handle < 0 || !CheckRmgSourceImage(handle, record) || !CheckCopyLayout(record)) return false;
    RawSourceLayout = record;
    return true;
}

// The discs behind a bridge must be alike: equal tables of contents and the
// same lead-in start (the raw lead-in begins there on every one).
bool RawCopy::BridgeDiscsAlike() {
    if (!DiscCopyRun::BridgeDiscsAlike()) return false;
    bool haveFirst = false;
    int firstLeadIn = 0;
    for (const RecorderAddress& r : Destination().Recorders()) {
        int leadIn = 0;
        ReadDiscInfo(r.adapter, r.target, r.lun, nullptr, nullptr, &leadIn);
        if (haveFirst && leadIn != firstLeadIn) return false;
        // This overwrites the value on each turn, but only with an equal one, since a difference
        // has already returned.
        firstLeadIn = leadIn;
        haveFirst = true;
    }
    return true;
}

void RawCopy::Pass(uint8_t testFlag) {
    const DiscLayoutRecord& record = RawSourceLayout;
    const std::vector<RecorderAddress> recorders = Destination().Recorders();
    const int handle = ReadHandle();
    BeginPass();
    // A pass must start at the first byte after the layout record, wherever an earlier pass or the
    // header check left the file position. It is set once here and not again for each session.
    if (::lseek(handle, kDiscLayoutRecordBytes, SEEK_SET) != kDiscLayoutRecordBytes) {
        ShowCopyError(kMsgReadSourceError);
        JobRunFlag.store(0);
        return;
    }
    // One unit size, taken from the destination entry, serves all recorders of the pass. Zero
    // selects the cue sheet branch below.
    const int unit = RawUnitSizeOf(DestinationEntry().vendorType);
    const int tracks = LayoutTrackCount(record);
    View().SetTrackGauge(0, tracks, true);
    for (int s = 0; s < LayoutSessionCount(record) && JobRunFlag.load() == 1; ++s) {
        SetRawUnitSize(0);
        if (unit != 0) {
            SetRawUnitSize(unit);
            // In a raw pass the recorders are prepared for the first session only. Later sessions
            // need just a new lead-in table, while the cue sheet branch prepares the recorders
            // again for each session.
            if (s == 0) {
                for (const RecorderAddress& r : recorders) {
                    GetRecordPassView().ApplyWriteSpeed(r.adapter, r.target, r.lun);
                    BuildRawCueSheet(r.adapter, r.target, r.lun, testFlag, 0);
                    if (JobRunFlag.load() != 1) break;
                }
            } else if (!BuildLeadInToc(record, s)) {
                ShowCopyError(LeadInTablesOverflowed() ? kMsgLeadInTooLarge : kMsgLayoutNotCopyable);
                JobRunFlag.store(0);
            }
            // Preparation may have cleared the flag, and then nothing of this session is written.
            if (JobRunFlag.load() == 1) WriteRawSession(testFlag, handle, s);
        } else {
            for (const RecorderAddress& r : recorders) {
                GetRecordPassView().ApplyWriteSpeed(r.adapter, r.target, r.lun);
                BuildRawCueSheet(r.adapter, r.target, r.lun, testFlag, s);
                if (JobRunFlag.load() != 1) break;
            }
            if (JobRunFlag.load() == 1) WriteCueSession(testFlag, handle, s);
        }
    }
    // A raw recording stopped between sessions still ends on the recorders.
    EndRawSessions(testFlag);
    View().SetTrackGauge(0, 0, false);
}

}  // namespace

int RunSectorcloneJob(SectorcloneRunView& view, const SectorcloneJob& job) {
    // A fresh object for each job starts the count of made-up sectors at zero.
    RawCopy run(view, job);
    return run.Run();
}
