#include "Sectorclone_copyrun.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "AppSeams.h"
#include "Lib_aspi.h"
#include "Lib_aspi_brimlet.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_aspi_write.h"
#include "Lib_cdcopy.h"
#include "Lib_copysource.h"
#include "Lib_cpmimage.h"
#include "Lib_devicescan.h"
#include "Lib_global.h"
#include "Lib_leadintoc.h"
#include "Lib_rawcopy.h"
#include "Lib_record.h"
#include "Lib_recstate.h"
#include "Lib_rmgimage.h"
#include "Lib_writemachine.h"
#include "Lib_writetable.h"
#include "Stringtable.h"
#include "TimeSeam.h"

namespace {

constexpr int kReadyTries = 50;
constexpr int kPause = 150;
constexpr uint16_t kMaximumSpeed = 0xFFFF;
enum : int { PLAN_TEST = 0, PLAN_TEST_RECORD = 1, PLAN_RECORD = 2 };

int Ask(int id) { return MessageBoxToFront(GetMessageText(id), GetMessageText(4), MB_YESNO | MB_ICONQUESTION); }
void Refuse(int id) { MessageBoxToFront(GetMessageText(id), GetMessageText(1), MB_OK | MB_ICONSTOP); }

// The destination made ready at Start: loaded, then up to 50 TEST UNIT READY.
bool LoadDestination(SectorcloneRunView& view, const DeviceEntry& d, bool bridge) {
    bool shown = false;
    auto waitOne = [&](int lun) {
        for (int i = 0; i < kReadyTries; ++i) {
            if (TestUnitReady(d.adapter, d.target, lun, 0) == 1) return true;
            ProcessMessages();
            if (!shown) view.ShowWaitText(GetMessageText(2002));
            shown = true;
            sleepMs(100);
        }
        return false;
    };
    bool ready = true;
    if (bridge) QueueLoadDisc(d.adapter, d.target, 0);
    else LoadDisc(d.adapter, d.target, d.lun, 0);
    for (const RecorderAddress& r : CopyRecorders(d, bridge)) {
        if (!waitOne(r.lun)) {
            EjectDisc(r.adapter, r.target, r.lun, 0);
            ready = false;
            break;
        }
    }
    if (shown) view.CloseWait();
    return ready;
}

// A blank disc in every recorder after a disc change; false: the user said No.
bool ChangeToBlankDiscs(const DeviceEntry& d, bool bridge) {
    for (;;) {
        if (bridge) {
            QueueLoadDisc(d.adapter, d.target, 0);
            QueuePreventAllowRemoval(d.adapter, d.target, 1);
        } else {
            LoadDisc(d.adapter, d.target, d.lun, 0);
            PreventAllowRemoval(d.adapter, d.target, d.lun, 1);
        }
        bool blank = true;
        for (const RecorderAddress& r : CopyRecorders(d, bridge)) {
            WaitDestinationReady(r.adapter, r.target, r.lun);
            WaitDestinationReady(r.adapter, r.target, r.lun);
            if (IsDiscBlank(r.adapter, r.target, r.lun) != 1) {
                PreventAllowRemoval(r.adapter, r.target, r.lun, 0);
                EjectDisc(r.adapter, r.target, r.lun, 0);
                blank = false;
            }
        }
        if (blank) return true;
        if (Ask(168) != IDYES) return false;
    }
}

// The discs behind a bridge must be alike: equal tables of contents and the
// same lead-in start (the raw lead-in begins there on every one).
bool BridgeDiscsAlike(const DeviceEntry& d) {
    if (!BridgeTocsEqual(d, kRmgImageName)) return false;
    bool haveFirst = false;
    int firstLeadIn = 0;
    for (const RecorderAddress& r : CopyRecorders(d, true)) {
        int leadIn = 0;
        ReadDiscInfo(r.adapter, r.target, r.lun, nullptr, nullptr, &leadIn);
        if (haveFirst && leadIn != firstLeadIn) return false;
        firstLeadIn = leadIn;
        haveFirst = true;
    }
    return true;
}

class CopyRun {
public:
    CopyRun(SectorcloneRunView& view, const SectorcloneJob& job) : view_(view), job_(job) {}
    int Run();

private:
    bool Prepare();
    void ImagePhase();
    void Recording();
    void Pass(uint8_t testFlag);
    void End();

    SectorcloneRunView& view_;
    const SectorcloneJob& job_;
    DeviceEntry dest_{};
    bool bridge_ = false;
    CpmImageWriter image_;
    int readHandle_ = -1;
    bool ownReadHandle_ = false;
};

int CopyRun::Run() {
    if (!Prepare()) return 0;
    if (job_.destinationImage || !job_.sourceImage) ImagePhase();
    if (job_.sourceImage && JobRunFlag.load() == 1) {
        readHandle_ = ::open(job_.sourceImagePath.c_str(), O_RDONLY | O_CLOEXEC);
        ownReadHandle_ = true;
        if (readHandle_ < 0) {
            Refuse(183);
            JobRunFlag.store(0);
        }
    }
    if (!job_.destinationImage && JobRunFlag.load() == 1) Recording();
    const bool success = JobRunFlag.load() == 1;
    End();
    return success ? 1 : 0;
}

bool CopyRun::Prepare() {
    view_.SetStartEnabled(false);
    const DiscRecorder src = CopySource.drive;
    if (!job_.sourceImage) {
        if (TestUnitReady(src.adapter, src.target, src.lun, 1) != 1) {
            view_.SetStartEnabled(true);
            return false;
        }
        SetReadRetryCount(src.adapter, src.target, src.lun, 1);
    }
    ClearQueueLunList();
    if (!job_.destinationImage) {
        if (job_.destinationIndex < 0 || job_.destinationIndex >= DeviceTable.count) {
            view_.SetStartEnabled(true);
            return false;
        }
        dest_ = DeviceTable.entries[job_.destinationIndex];
        SetWriterTarget(dest_.adapter, dest_.target, dest_.lun, dest_.vendorType, dest_.vendor, dest_.product,
                        dest_.interfaceClass);
        if (dest_.multiDriveBridge) {
            if (view_.SelectBridge() != 1) {
                view_.SetStartEnabled(true);
                return false;
            }
            bridge_ = WritingToBridge();
        }
        view_.SetHourglass(true);
        const bool ready = LoadDestination(view_, dest_, bridge_);
        view_.SetHourglass(false);
        if (!ready) {
            Refuse(134);
            ClearQueueLunList();
            view_.SetStartEnabled(true);
            return false;
        }
    }
    view_.SetJobRunning(true);
    DiscLayoutRecord& record = CopySource.record;
    if (!job_.sourceImage) {
        StopPlayScan(src.adapter, src.target, src.lun);
        PreventAllowRemoval(src.adapter, src.target, src.lun, 1);
        if (ReadTocRecord(src, record, kRmgImageName) == 0) TrimRawTrackEnds(src, 1, record);
        TrimSilentTrackTails(src, record);
        SetCdReadSpeed(src.adapter, src.target, src.lun, kMaximumSpeed);
    }
    CopySource.kind = job_.sourceImage ? SOURCE_KIND_IMAGE : SOURCE_KIND_DRIVE;
    JobRunFlag.store(1);
    if (!CheckCopyLayout(record)) JobRunFlag.store(0);
    return true;
}

void CopyRun::ImagePhase() {
    if (JobRunFlag.load() != 1) return;
    const DiscLayoutRecord& record = CopySource.record;
    const int tracks = LayoutTrackCount(record);
    view_.SetTrackGauge(0, tracks, true);
    const int made = job_.destinationImage ? image_.Create(job_.destinationImagePath)
                                           : image_.CreateTemporary(job_.tempFolder, ".rmg");
    if (made != 0 || image_.WriteHeader(record) != 0) {
        Refuse(kMsgOpenTempFileError);
        image_.Discard();
        JobRunFlag.store(0);
        view_.SetTrackGauge(0, 0, false);
        return;
    }
    int done = 0;
    for (int s = 0; s < LayoutSessionCount(record) && JobRunFlag.load() == 1; ++s) {
        int first = 0, last = 0;
        if (!LayoutSessionTracks(record, s, &first, &last)) continue;
        for (int t = first; t <= last && JobRunFlag.load() == 1; ++t) {
            CopyTrackToRmg(CopySource.drive, record, t, image_.Handle());
            if (JobRunFlag.load() != 1) break;
            view_.SetTrackGauge(++done, tracks, true);
            ProcessMessages();
        }
    }
    if (JobRunFlag.load() == 1 && image_.Finish(record) != 0) {
        Refuse(kMsgRawWriteImage);
        JobRunFlag.store(0);
    }
    // An image that is not complete is not kept.
    if (JobRunFlag.load() != 1) image_.Discard();
    readHandle_ = image_.Handle();
    view_.SetTrackGauge(0, 0, false);
}

void CopyRun::Recording() {
    if (CopySource.sameDrive && !job_.sourceImage) {
        PreventAllowRemoval(dest_.adapter, dest_.target, dest_.lun, 0);
        EjectDisc(dest_.adapter, dest_.target, dest_.lun, 0);
        if (Ask(166) != IDYES || !ChangeToBlankDiscs(dest_, false)) {
            JobRunFlag.store(0);
            return;
        }
    }
    DiscLayoutRecord& record = CopySource.record;
    // The file may have changed since it was chosen: its header is checked again.
    if (readHandle_ < 0 || !CheckRmgSourceImage(readHandle_, record) || !CheckCopyLayout(record)) {
        JobRunFlag.store(0);
        return;
    }
    RawSourceLayout = record;
    const std::vector<RecorderAddress> recorders = CopyRecorders(dest_, bridge_);
    const int copies = job_.passPlan == PLAN_RECORD ? std::max(1, job_.copies) : 1;
    view_.SetCopiesGauge(0, copies, true);
    int done = 0;
    while (done < copies && JobRunFlag.load() == 1) {
        if (bridge_) {
            QueuePreventAllowRemoval(dest_.adapter, dest_.target, 1);
            if (!BridgeDiscsAlike(dest_)) {
                JobRunFlag.store(0);
                Refuse(2204);
                return;
            }
        } else {
            StopPlayScan(dest_.adapter, dest_.target, dest_.lun);
            PreventAllowRemoval(dest_.adapter, dest_.target, dest_.lun, 1);
        }
        uint8_t test = job_.passPlan == PLAN_RECORD ? 0 : 1;
        for (;;) {
            Pass(test);
            if (JobRunFlag.load() != 1) return;
            if (test && job_.passPlan == PLAN_TEST_RECORD) {
                for (const RecorderAddress& r : recorders) WaitDestinationReady(r.adapter, r.target, r.lun);
                test = 0;
                continue;
            }
            break;
        }
        view_.SetCopiesGauge(++done, copies, true);
        if (done >= copies) break;
        if (bridge_) {
            QueuePreventAllowRemoval(dest_.adapter, dest_.target, 0);
            QueueEjectDisc(dest_.adapter, dest_.target, 0);
        } else {
            PreventAllowRemoval(dest_.adapter, dest_.target, dest_.lun, 0);
            EjectDisc(dest_.adapter, dest_.target, dest_.lun, 0);
        }
        if (Ask(167) != IDYES) return;
        if (!ChangeToBlankDiscs(dest_, bridge_)) JobRunFlag.store(0);
    }
}

void CopyRun::Pass(uint8_t testFlag) {
    const DiscLayoutRecord& record = RawSourceLayout;
    const std::vector<RecorderAddress> recorders = CopyRecorders(dest_, bridge_);
    JobRunFlag.store(1);
    const uint8_t bufe = HasBufferUnderrunFree(dest_.adapter, dest_.target, dest_.lun, dest_.vendorType) == 1 ? 1 : 0;
    RecordingState.underrunProtection.store(bufe);
    if (!bufe && HasJustLink(dest_.adapter, dest_.target, dest_.lun) == 1)
        for (const RecorderAddress& r : recorders) SetJustLink(r.adapter, r.target, r.lun, 1);
    if (::lseek(readHandle_, kDiscLayoutRecordBytes, SEEK_SET) != kDiscLayoutRecordBytes) {
        Refuse(kMsgReadSourceError);
        JobRunFlag.store(0);
        return;
    }
    const int unit = RawUnitSizeOf(dest_.vendorType);
    const int tracks = LayoutTrackCount(record);
    view_.SetTrackGauge(0, tracks, true);
    for (int s = 0; s < LayoutSessionCount(record) && JobRunFlag.load() == 1; ++s) {
        SetRawUnitSize(0);
        if (unit != 0) {
            SetRawUnitSize(unit);
            if (s == 0) {
                for (const RecorderAddress& r : recorders) {
                    GetRecordPassView().ApplyWriteSpeed(r.adapter, r.target, r.lun);
                    BuildRawCueSheet(r.adapter, r.target, r.lun, testFlag, 0);
                    if (JobRunFlag.load() != 1) break;
                }
            } else if (!BuildLeadInToc(record, s)) {
                Refuse(LeadInTablesOverflowed() ? kMsgLeadInTooLarge : kMsgLayoutNotCopyable);
                JobRunFlag.store(0);
            }
            if (JobRunFlag.load() == 1) WriteRawSession(testFlag, readHandle_, s);
        } else {
            for (const RecorderAddress& r : recorders) {
                GetRecordPassView().ApplyWriteSpeed(r.adapter, r.target, r.lun);
                BuildRawCueSheet(r.adapter, r.target, r.lun, testFlag, s);
                if (JobRunFlag.load() != 1) break;
            }
            if (JobRunFlag.load() == 1) WriteCueSession(testFlag, readHandle_, s);
        }
    }
    // A raw recording stopped between sessions still ends on the recorders.
    EndRawSessions(testFlag);
    view_.SetTrackGauge(0, 0, false);
}

void CopyRun::End() {
    const bool success = JobRunFlag.load() == 1;
    view_.SetCopiesGauge(0, 0, false);
    view_.SetTrackGauge(0, 0, false);
    if (ownReadHandle_ && readHandle_ >= 0) ::close(readHandle_);
    readHandle_ = -1;
    // A finished destination image stays; a temporary or unfinished one goes.
    image_.Close();
    if (!job_.sourceImage) {
        const DiscRecorder& src = CopySource.drive;
        PreventAllowRemoval(src.adapter, src.target, src.lun, 0);
    }
    if (!job_.destinationImage) {
        if (!bridge_) {
            PreventAllowRemoval(dest_.adapter, dest_.target, dest_.lun, 0);
            EjectDisc(dest_.adapter, dest_.target, dest_.lun, 0);
            SetWriteParams(dest_.adapter, dest_.target, dest_.lun, WRITE_TYPE_TAO, 0, 8, 0, 0, kPause);
        } else {
            QueuePreventAllowRemoval(dest_.adapter, dest_.target, 0);
            QueueEjectDisc(dest_.adapter, dest_.target, 0);
            for (const RecorderAddress& r : CopyRecorders(dest_, true)) {
                SendRecordingMarker(r.adapter, r.target, r.lun, 0);
                SetWriteParams(r.adapter, r.target, r.lun, WRITE_TYPE_TAO, 0, 8, 0, 0, kPause);
            }
        }
    }
    view_.SetStatusPanel(2, "");
    if (bridge_) view_.ShowBridgeReport(success);
    else if (success) MessageBoxToFront(GetMessageText(169), GetMessageText(3), MB_OK | MB_ICONINFORMATION);
    else MessageBoxToFront(GetMessageText(170), GetMessageText(3), MB_OK | MB_ICONSTOP);
    view_.SetJobRunning(false);
    ClearQueueLunList();
    view_.JobEnded();
}

}  // namespace

int RunSectorcloneJob(SectorcloneRunView& view, const SectorcloneJob& job) {
    CopyRun run(view, job);
    return run.Run();
}
