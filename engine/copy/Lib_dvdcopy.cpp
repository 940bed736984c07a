#include "Lib_dvdcopy.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "AppSeams.h"
#include "Lib_aspi.h"
#include "Lib_aspi_brimlet.h"
#include "Lib_aspi_dvd.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_aspi_write.h"
#include "Lib_cdcopy.h"
#include "Lib_copyrun.h"
#include "Lib_dvdrecord.h"
#include "Lib_dvdwrite.h"
#include "Lib_global.h"
#include "Lib_record.h"
#include "Lib_recstate.h"
#include "Lib_thread.h"
#include "Lib_writemachine.h"
#include "Lib_writetable.h"
#include "Stringtable.h"
#include "TimeSeam.h"

DvdCopyRunRecord DvdCopyRun;

namespace {

constexpr int kMsgError = 1;
constexpr int kMsgInformation = 3;
constexpr int kMsgQuestion = 4;
constexpr int kMsgDestinationNotReady = 134;
constexpr int kMsgNewBlankDisc = 166;
constexpr int kMsgAnotherDisc = 167;
constexpr int kMsgDiscNotEmpty = 168;
constexpr int kMsgJobDone = 169;
constexpr int kMsgJobFailed = 170;
constexpr int kMsgImageOpenFailed = 183;
constexpr int kMsgImageNotUsable = 184;
constexpr int kMsgWaitingDestination = 2002;
constexpr int kReadyTries = 50;
constexpr int kPause = 150;
constexpr uint32_t kWaitLoopMs = 10;
constexpr uint32_t kReadyPollMs = 100;

constexpr int kTemporaryNameTries = 1000;

bool JobRuns() { return JobRunFlag.load() == 1; }

// Some part of an image of `sectors` sectors by this name exists already.
bool TemporaryNameTaken(const std::string& name, uint32_t sectors) {
    const uint64_t bytes = kDvmHeaderBytes + uint64_t(sectors) * kDvdSectorBytes;
    const uint64_t parts = (bytes + DvmPartLimit() - 1) / DvmPartLimit() + 1;
    for (uint64_t part = 0; part <= parts; ++part) {
        struct stat st {};
        if (::lstat(DvmPartName(name, int(part)).c_str(), &st) == 0) return true;
    }
    return false;
}

void ShowError(int id) { MessageBoxToFront(GetMessageText(id), GetMessageText(kMsgError), MB_OK | MB_ICONSTOP); }
int Ask(int id) {
    return MessageBoxToFront(GetMessageText(id), GetMessageText(kMsgQuestion), MB_YESNO | MB_ICONQUESTION);
}

std::unique_ptr<WorkerThread> StartLoop(std::function<void()> body) {
    auto thread = std::make_unique<WorkerThread>(std::move(body), 0, true);
    thread->SetHigherPriority();
    thread->Resume();
    return thread;
}

template <typename Condition>
void WaitWhile(Condition condition) {
    while (condition()) {
        ProcessMessages();
        sleepMs(kWaitLoopMs);
    }
}

// The write run of one pass over the DVD read ring: the writer first (it waits
// on its gate), then the reader, which opens the gate once the ring is full or
// the whole disc is in it; both waited for with the window alive.
void RunDvdRingThreads(int total) {
    RecordingStateRecord& rs = RecordingState;
    RecordPassView& view = GetRecordPassView();
    ResetCopyRingForRun(0);
    rs.writeFinished.store(0);
    rs.idleCopySao.store(0);
    std::unique_ptr<WorkerThread> writer = StartLoop(RingCopySaoLoop(WriteDvdStep));
    PublishDvdReadRange(0, total - 1);
    std::unique_ptr<WorkerThread> reader = StartLoop(RingReadSaoLoop(FillDvdReadRing));
    view.SetReadTimer(true);
    WaitWhile([&] { return (JobRuns() && CopyRingState.allRead.load() == 0) || rs.idleReadSao.load() == 0; });
    StopAndDelete(reader);
    rs.readerGate.store(0);
    view.SetReadTimer(false);
    view.SetReadWriteText("");
    WaitWhile([&] { return JobRuns() && rs.writeFinished.load() == 0; });
    // The writer step never closes its gate: closed here, the loop goes idle
    // once the step in hand (with its write in flight) has returned.
    rs.writerGate.store(0);
    WaitWhile([&] { return rs.idleCopySao.load() == 0; });
    StopAndDelete(writer);
    view.SetWriteTimer(true, false);
    view.SetProgressVisible(false);
    view.SetCacheVisible(false);
    view.ClearRunTexts();
}

// Every recorder behind a bridge holds the same kind of DVD.
bool SameDvdMedia(const std::vector<RecorderAddress>& recorders) {
    int first = DVD_MEDIA_NONE;
    for (size_t i = 0; i < recorders.size(); ++i) {
        int medium = DVD_MEDIA_NONE;
        GetDvdMediaType(recorders[i].adapter, recorders[i].target, recorders[i].lun, &medium);
        if (i == 0) first = medium;
        else if (medium != first) return false;
    }
    return true;
}

class CopyRun {
public:
    CopyRun(DvdCopyRunView& view, const DvdCopyJob& job) : view_(view), job_(job) {}
    int Run();

private:
    bool Prepare();
    void ImagePhase();
    void Recording();
    void Pass(uint8_t testFlag);
    void End();
    bool LoadDestination();
    bool ChangeDiscs(bool firstChange);
    std::vector<RecorderAddress> Recorders() const { return PassRecorders(); }

    DvdCopyRunView& view_;
    const DvdCopyJob& job_;
    DvmHeader header_;
    bool bridge_ = false;
    RecorderAddress dest_{};
    std::string readImage_;  // the image each pass reads ("" for the source drive)
    std::string tempImage_;
    int extraParts_ = 0;
    DvmReader reader_;
    // The destination's recorders are held for the job (ClaimRecorderList).
    bool claimed_ = false;
};

int CopyRun::Run() {
    if (!Prepare()) return 0;
    if (job_.destinationImage || job_.copyToDiskFirst) ImagePhase();
    if (!job_.destinationImage && JobRuns()) Recording();
    const bool success = JobRuns();
    End();
    return success ? 1 : 0;
}

bool CopyRun::LoadDestination() {
    bool shown = false;
    auto waitOne = [&](int lun) {
        for (int i = 0; i < kReadyTries; ++i) {
            if (TestUnitReady(dest_.adapter, dest_.target, lun, 0) == 1) return true;
            if (!shown) view_.ShowWaitText(GetMessageText(kMsgWaitingDestination));
            shown = true;
            ProcessMessages();
            sleepMs(kReadyPollMs);
        }
        return false;
    };
    bool ready = true;
    if (!bridge_) {
        LoadDisc(dest_.adapter, dest_.target, dest_.lun, 0);
        if (!waitOne(dest_.lun)) {
            EjectDisc(dest_.adapter, dest_.target, dest_.lun, 0);
            ready = false;
        }
    } else {
        QueueLoadDisc(dest_.adapter, dest_.target, 0);
        for (const RecorderAddress& r : Recorders()) {
            if (!waitOne(r.lun)) {
                EjectDisc(r.adapter, r.target, r.lun, 0);
                ready = false;
                break;
            }
        }
    }
    if (shown) view_.CloseWait();
    return ready;
}

bool CopyRun::Prepare() {
    view_.SetStartEnabled(false);
    const DvdAddress& src = job_.source;
    if (!job_.sourceImage) {
        if (TestUnitReady(src.adapter, src.target, src.lun, 1) != 1) {
            view_.SetStartEnabled(true);
            return false;
        }
        SetReadRetryCount(src.adapter, src.target, src.lun, 1);
        // A copy-protected disc is refused before any of it is read (the
        // used size reads the file system's descriptors).
        uint8_t protection = 0, region = 0;
        GetDvdCopyright(src.adapter, src.target, src.lun, &protection, &region);
        if (protection == 1) {
            ShowError(kMsgDvdCopyProtected);
            view_.SetStartEnabled(true);
            return false;
        }
        int medium = DVD_MEDIA_NONE;
        GetDvdMediaType(src.adapter, src.target, src.lun, &medium);
        uint32_t used = 0;
        if (medium != DVD_MEDIA_NONE) GetUsedDvdSize(src.adapter, src.target, src.lun, &used, nullptr);
        if (used == 0) {
            ShowError(kMsgDvdSourceEmpty);
            view_.SetStartEnabled(true);
            return false;
        }
        // A size no DVD has is the drive's invalid answer, not a disc to read.
        if (!DvdSectorCountValid(used)) {
            ShowError(kMsgDvdSizeInvalid);
            view_.SetStartEnabled(true);
            return false;
        }
        InitDvmHeader(header_);
        header_.SetSectorCount(used);
    } else {
        header_ = job_.sourceHeader;
        readImage_ = job_.sourceImagePath;
    }

    ClearQueueLunList();
    if (!job_.destinationImage) {
        const DvdDeviceEntry& d = job_.destination;
        dest_ = {d.adapter, d.target, d.lun};
        SetWriterTarget(d.adapter, d.target, d.lun, 0, d.vendor, d.product, d.interfaceClass);
        if (d.bridge) {
            if (view_.SelectBridge() != 1) {
                view_.SetStartEnabled(true);
                return false;
            }
            bridge_ = WritingToBridge();
            // One recorder chosen of a bridge: that one records alone.
            if (!bridge_ && QueueLunList.count.load() == 1) {
                dest_.lun = QueueLunList.lun[0];
                ClearQueueLunList();
                SetWriterTarget(d.adapter, d.target, dest_.lun, 0, d.vendor, d.product, d.interfaceClass);
            }
        }
        view_.SetHourglass(true);
        const bool ready = LoadDestination();
        view_.SetHourglass(false);
        if (!ready) {
            ShowError(kMsgDestinationNotReady);
            ClearQueueLunList();
            view_.SetStartEnabled(true);
            return false;
        }
    }
    // The job holds its recorders from here to its end and is armed once,
    // before Abort is offered; a recorder the system holds (its box shown)
    // leaves it unarmed, so that it ends before anything is written.
    claimed_ = job_.destinationImage || ClaimRecorderList(Recorders());
    JobRunFlag.store(claimed_ ? 1 : 0);
    view_.SetJobRunning(true);
    ProcessMessages();
    if (!job_.sourceImage) {
        StopPlayScan(src.adapter, src.target, src.lun);
        PreventAllowRemoval(src.adapter, src.target, src.lun, 1);
        RestoreDefaultSpeed(src.adapter, src.target, src.lun);
    }
    DvdCopyRun.replacedSectors.store(0);
    DvdCopyRun.passes.store(0);
    DvdCopyRun.temporaryImage.clear();
    return true;
}

void CopyRun::ImagePhase() {
    const bool temporary = !job_.destinationImage;
    std::string name = job_.destinationImagePath;
    if (temporary) {
        // A name of which any part is taken (a file, a link) is passed over
        // for the next second's; the parts are created exclusively anyway.
        uint64_t seconds = uint64_t(std::time(nullptr));
        name = DvdTemporaryImageName(job_.tempFolder, seconds);
        for (int tries = 0; tries < kTemporaryNameTries && TemporaryNameTaken(name, header_.SectorCount()); ++tries)
            name = DvdTemporaryImageName(job_.tempFolder, ++seconds);
    }
    int extra = 0;
    const int done = ReadDvdToImage(name, header_, extra, job_.source, job_.errorSkip, temporary, &view_,
                                    &DvdCopyRun.replacedSectors);
    // A failed read ends the job; a finished one leaves an Abort standing.
    if (done != 1) JobRunFlag.store(0);
    if (done == 1 && temporary) {
        tempImage_ = name;
        extraParts_ = extra;
        readImage_ = name;
        DvdCopyRun.temporaryImage = name;
    }
}

bool CopyRun::ChangeDiscs(bool firstChange) {
    const uint32_t sectors = header_.SectorCount();
    for (;;) {
        if (bridge_) {
            QueueLoadDisc(dest_.adapter, dest_.target, 0);
            QueuePreventAllowRemoval(dest_.adapter, dest_.target, 1);
        } else {
            LoadDisc(dest_.adapter, dest_.target, dest_.lun, 0);
            PreventAllowRemoval(dest_.adapter, dest_.target, dest_.lun, 1);
        }
        bool room = true;
        for (const RecorderAddress& r : Recorders()) {
            WaitDestinationReady(r.adapter, r.target, r.lun);
            if (!firstChange) WaitDestinationReady(r.adapter, r.target, r.lun);
            if (GetDvdCapacity(r.adapter, r.target, r.lun) < sectors) {
                PreventAllowRemoval(r.adapter, r.target, r.lun, 0);
                EjectDisc(r.adapter, r.target, r.lun, 0);
                room = false;
            }
        }
        if (room) return true;
        if (Ask(kMsgDiscNotEmpty) != IDYES) return false;
    }
}

void CopyRun::Recording() {
    if (job_.sameDrive && !job_.sourceImage) {
        PreventAllowRemoval(dest_.adapter, dest_.target, dest_.lun, 0);
        EjectDisc(dest_.adapter, dest_.target, dest_.lun, 0);
        if (Ask(kMsgNewBlankDisc) != IDYES || !ChangeDiscs(true)) {
            JobRunFlag.store(0);
            return;
        }
    }
    const int copies = job_.passPlan == DVD_PLAN_RECORD ? std::max(1, job_.copies) : 1;
    view_.SetCopiesGauge(0, copies, true);
    int done = 0;
    while (done < copies && JobRuns()) {
        if (bridge_) {
            QueuePreventAllowRemoval(dest_.adapter, dest_.target, 1);
        } else {
            StopPlayScan(dest_.adapter, dest_.target, dest_.lun);
            PreventAllowRemoval(dest_.adapter, dest_.target, dest_.lun, 1);
        }
        uint8_t test = job_.passPlan == DVD_PLAN_RECORD ? 0 : 1;
        for (;;) {
            // No pass starts once the job was aborted (also while the
            // recorders were waited for between the two passes).
            if (!JobRuns()) return;
            Pass(test);
            if (!JobRuns()) return;
            if (test && job_.passPlan == DVD_PLAN_TEST_RECORD) {
                for (const RecorderAddress& r : Recorders()) WaitDestinationReady(r.adapter, r.target, r.lun);
                test = 0;
                continue;
            }
            break;
        }
        view_.SetCopiesGauge(++done, copies, true);
        ProcessMessages();
        if (done >= copies) break;
        if (bridge_) {
            QueuePreventAllowRemoval(dest_.adapter, dest_.target, 0);
            QueueEjectDisc(dest_.adapter, dest_.target, 0);
        } else {
            PreventAllowRemoval(dest_.adapter, dest_.target, dest_.lun, 0);
            EjectDisc(dest_.adapter, dest_.target, dest_.lun, 0);
        }
        // No more discs: the copies made so far are the job's result.
        if (Ask(kMsgAnotherDisc) != IDYES) return;
        if (!ChangeDiscs(false)) JobRunFlag.store(0);
    }
}

void CopyRun::Pass(uint8_t testFlag) {
    const std::vector<RecorderAddress> recorders = Recorders();
    if (!readImage_.empty()) {
        DvmHeader check;
        const DvmCheck checked = CheckDvmImage(readImage_, check);
        if (checked == DvmCheck::CannotOpen || !reader_.Open(readImage_)) {
            ShowError(kMsgImageOpenFailed);
            JobRunFlag.store(0);
        } else if (checked != DvmCheck::Ok || check.SectorCount() != header_.SectorCount()) {
            ShowError(kMsgImageNotUsable);
            JobRunFlag.store(0);
        }
    }
    const uint8_t protection = HasBufferUnderrunFreeDvd(dest_.adapter, dest_.target, dest_.lun) == 1 ? 1 : 0;
    if (!protection && HasJustLink(dest_.adapter, dest_.target, dest_.lun) == 1)
        for (const RecorderAddress& r : recorders) SetJustLink(r.adapter, r.target, r.lun, 1);
    RecordingState.underrunProtection.store(protection);
    for (const RecorderAddress& r : recorders) GetRecordPassView().ApplyWriteSpeed(r.adapter, r.target, r.lun);
    if (JobRuns() && !DvdSectorCountValid(header_.SectorCount())) {
        ShowError(kMsgDvdSizeInvalid);
        JobRunFlag.store(0);
    }
    RecordingState.totalSectors.store(JobRuns() ? int(header_.SectorCount()) : 0);
    if (JobRuns()) {
        DvmRingSource image(reader_);
        DvdDriveRingSource drive(job_.source, job_.errorSkip, &DvdCopyRun.replacedSectors);
        DvdCopyRun.passes.fetch_add(1);
        WriteDvd(testFlag, readImage_.empty() ? static_cast<RingSource&>(drive) : image);
    }
    reader_.Close();
}

void CopyRun::End() {
    const bool success = JobRuns();
    view_.SetCopiesGauge(0, 0, false);
    reader_.Close();
    if (!job_.sourceImage) {
        const DvdAddress& src = job_.source;
        PreventAllowRemoval(src.adapter, src.target, src.lun, 0);
    }
    if (!job_.destinationImage) {
        if (!tempImage_.empty()) DeleteDvmImage(tempImage_, extraParts_);
        if (!bridge_) {
            PreventAllowRemoval(dest_.adapter, dest_.target, dest_.lun, 0);
            EjectDisc(dest_.adapter, dest_.target, dest_.lun, 0);
            SetWriteParams(dest_.adapter, dest_.target, dest_.lun, WRITE_TYPE_SAO, 0, DATA_BLOCK_MODE1, 0, 0, kPause);
        } else {
            QueuePreventAllowRemoval(dest_.adapter, dest_.target, 0);
            QueueEjectDisc(dest_.adapter, dest_.target, 0);
            for (const RecorderAddress& r : Recorders()) {
                SendRecordingMarker(r.adapter, r.target, r.lun, 0);
                SetWriteParams(r.adapter, r.target, r.lun, WRITE_TYPE_SAO, 0, DATA_BLOCK_MODE1, 0, 0, kPause);
            }
        }
    }
    if (claimed_ && !job_.destinationImage) ReleaseRecorderList(Recorders());
    view_.SetStatusPanel(2, "");
    // Sectors error skipping could not read are on the copy as zeros: the
    // report says how many.
    std::string replaced = ReplacedSectorsText(DvdCopyRun.replacedSectors.load());
    if (!replaced.empty()) replaced = "\n\n" + replaced;
    if (bridge_) {
        view_.ShowBridgeReport(success);
        if (!replaced.empty())
            MessageBoxToFront(replaced.substr(2), GetMessageText(kMsgInformation), MB_OK | MB_ICONWARNING);
    } else if (success) {
        MessageBoxToFront(GetMessageText(kMsgJobDone) + replaced, GetMessageText(kMsgInformation),
                          MB_OK | MB_ICONINFORMATION);
    } else {
        MessageBoxToFront(GetMessageText(kMsgJobFailed) + replaced, GetMessageText(kMsgInformation),
                          MB_OK | MB_ICONSTOP);
    }
    view_.SetJobRunning(false);
    ClearQueueLunList();
    view_.JobEnded();
}

}  // namespace

void WriteDvd(uint8_t testFlag, RingSource& source) {
    const std::vector<RecorderAddress> recorders = PassRecorders();
    if (WritingToBridge() && !SameDvdMedia(recorders)) {
        // One session close serves every recorder of a bridge: discs of
        // different kinds would be closed with one kind's function.
        ShowError(kMsgSameDiscs);
        JobRunFlag.store(0);
        return;
    }
    const int total = RecordingState.totalSectors.load();
    CopyRingState.source.store(&source);
    RecordDvdSession(testFlag, [total] { RunDvdRingThreads(total); });
    CopyRingState.source.store(nullptr);
}

int SelectDvdCopyBridgeWriters(RecordJobView& view, const DvdDeviceTableRecord& table, int index) {
    if (index < 0 || index >= table.count) return 0;
    const DvdDeviceEntry& writer = table.entries[index];
    std::vector<SelectDeviceRow> rows;
    for (int i = 0; i < table.count && i < kDvdDeviceTableRoom; ++i) {
        const DvdDeviceEntry& e = table.entries[i];
        if (!e.bridge || e.adapter != writer.adapter || e.target != writer.target) continue;
        rows.push_back(BridgeSelectRow(e.adapter, e.target, e.lun, e.vendor, e.product, e.revision, i == index));
    }
    return SelectBridgeRows(view, writer.adapter, writer.target, rows);
}

std::string DvdTemporaryImageName(const std::string& folder, uint64_t seconds) {
    return folder + std::to_string(seconds) + ".dvm";
}

int RunDvdCopyJob(DvdCopyRunView& view, const DvdCopyJob& job) {
    CopyRun run(view, job);
    return run.Run();
}
