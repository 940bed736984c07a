/*
 * Carries out a disc copy from drive or image to recorders or an image file. DiscCopyRun::Run
 * drives it: Prepare chooses and claims the devices and reads the layout, WriteCopyImage makes an
 * image where one is wanted, Recording writes the discs pass by pass, and End releases everything
 * and reports. The free functions are the steps these are built from. Once Prepare has armed
 * JobRunFlag, it carries the outcome: a failing step clears it, later steps test it before they
 * act, and its value before End is the job's result.
 */
#include "Lib_copyrun.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "AppSeams.h"
#include "Lib_aspi.h"
#include "Lib_aspi_brimlet.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_aspi_dvd.h"
#include "Lib_aspi_write.h"
#include "Lib_cdcopy.h"
#include "Lib_copysource.h"
#include "Lib_global.h"
#include "Lib_recordjob.h"
#include "Lib_recstate.h"
#include "Lib_writemachine.h"
#include "Lib_writetable.h"
#include "Stringtable.h"
#include "TimeSeam.h"

namespace {

// Each recorder gets up to 50 polls with 100 ms of sleep after each, about 5 seconds plus the time
// the commands take.
constexpr int kReadyTries = 50;
constexpr uint32_t kReadyPollMs = 100;
constexpr int kPause = 150;
constexpr uint16_t kMaximumSpeed = 0xFFFF;
// The captions of the boxes: "Error", "Information", "Question".
enum : int { kCaptionError = 1, kCaptionInformation = 3, kCaptionQuestion = 4 };

bool Running() { return JobRunFlag.load() == 1; }

// The destination's discs loaded, locked (1) or unlocked (0), and ejected: a
// bridge's recorders all at once through the queue, one recorder directly.
void LoadDiscs(const CopyDestination& d) {
    const RecorderAddress& a = d.address;
    if (d.bridge) QueueLoadDisc(a.adapter, a.target, 0);
    else LoadDisc(a.adapter, a.target, a.lun, 0);
}
void LockDiscs(const CopyDestination& d, int prevent) {
    const RecorderAddress& a = d.address;
    if (d.bridge) QueuePreventAllowRemoval(a.adapter, a.target, prevent);
    else PreventAllowRemoval(a.adapter, a.target, a.lun, prevent);
}
void EjectDiscs(const CopyDestination& d) {
    const RecorderAddress& a = d.address;
    if (d.bridge) QueueEjectDisc(a.adapter, a.target, 0);
    else EjectDisc(a.adapter, a.target, a.lun, 0);
}

}  // namespace

void ShowCopyError(int id) {
    MessageBoxToFront(GetMessageText(id), GetMessageText(kCaptionError), MB_OK | MB_ICONSTOP);
}

// Gives back the button pressed; callers go on only for IDYES, so every other answer counts as a
// refusal.
int AskCopyQuestion(int id) {
    return MessageBoxToFront(GetMessageText(id), GetMessageText(kCaptionQuestion), MB_YESNO | MB_ICONQUESTION);
}

// A bridge's recorders share adapter and target and differ in the LUN. The list is read from
// QueueLunList at each call, so after ClearQueueLunList a bridge destination has no recorders:
// whatever must reach them has to come first.
std::vector<RecorderAddress> CopyDestination::Recorders() const {
    if (!bridge) return {address};
    std::vector<RecorderAddress> out;
    for (int i = 0; i < QueueLunList.count.load(); ++i)
        out.push_back({address.adapter, address.target, QueueLunList.lun[i]});
    return out;
}

// An index outside the table returns false with both outputs untouched. A bridge selection that is
// not confirmed also returns false, but by then entry, destination and the writer target are
// already set.
bool ChooseCopyDestination(CopyRunView& view, int index, DeviceEntry& entry, CopyDestination& destination) {
    if (index < 0 || index >= DeviceTable.count) return false;
    entry = DeviceTable.entries[index];
    destination = CopyDestination{{entry.adapter, entry.target, entry.lun}, false};
    SetWriterTarget(entry.adapter, entry.target, entry.lun, entry.vendorType, entry.vendor, entry.product,
                    entry.interfaceClass);
    // WritingToBridge is asked only after the selection, and its answer decides between queue
    // commands for several recorders and direct commands to one.
    if (entry.multiDriveBridge) {
        if (view.SelectBridge() != 1) return false;
        destination.bridge = WritingToBridge();
    }
    return true;
}

// Loads all discs first, then waits for the recorders one after another, so the longest wait grows
// with their number. A recorder that stays unready is ejected and ends the wait; those after it in
// the list are not polled.
bool MakeCopyDestinationReady(CopyRunView& view, const CopyDestination& destination) {
    view.SetHourglass(true);
    // Shared by all recorders through the lambda's reference capture: the wait text is shown once,
    // at the first failed poll, and CloseWait is called only if it was shown.
    bool shown = false;
    const auto ready = [&](const RecorderAddress& r) {
        for (int i = 0; i < kReadyTries; ++i) {
            if (TestUnitReady(r.adapter, r.target, r.lun, 0) == 1) return true;
            if (!shown) view.ShowWaitText(GetMessageText(2002));  // "Waiting destination ..."
            shown = true;
            // Window messages are handled between polls; without this the windows would stand
            // still for the whole wait.
            ProcessMessages();
            sleepMs(kReadyPollMs);
        }
        EjectDisc(r.adapter, r.target, r.lun, 0);
        return false;
    };
    LoadDiscs(destination);
    bool all = true;
    for (const RecorderAddress& r : destination.Recorders())
        if (!(all = ready(r))) break;
    if (shown) view.CloseWait();
    view.SetHourglass(false);
    if (!all) ShowCopyError(134);  // "Destination drive is not ready. ..."
    return all;
}

void PrepareCopySourceDrive(const std::function<void(const DiscRecorder&, DiscLayoutRecord&)>& readLayout) {
    const DiscRecorder src = CopySource.drive;
    StopPlayScan(src.adapter, src.target, src.lun);
    // Locked before the layout is read, so that the disc cannot be taken out by hand between the
    // reading of its layout and the copy. ReleaseCopySourceDrive undoes the lock.
    PreventAllowRemoval(src.adapter, src.target, src.lun, 1);
    readLayout(src, CopySource.record);
    SetCdReadSpeed(src.adapter, src.target, src.lun, kMaximumSpeed);
}

bool LockCopyDestination(const CopyDestination& destination, const std::function<bool()>& alike) {
    const RecorderAddress& d = destination.address;
    if (!destination.bridge) StopPlayScan(d.adapter, d.target, d.lun);
    LockDiscs(destination, 1);
    // The comparison runs only for a bridge, and after the lock, so the discs compared are the
    // ones that stay in. On a mismatch they remain locked until ReleaseCopyDestination unlocks and
    // ejects them.
    if (!destination.bridge || alike()) return true;
    JobRunFlag.store(0);
    ShowCopyError(2204);  // "Please insert the same discs into target recorders !"
    return false;
}

void EjectCopyDiscs(const CopyDestination& destination) {
    // The order matters: a drive whose medium removal is prevented refuses to eject.
    LockDiscs(destination, 0);
    EjectDiscs(destination);
}

// Repeats until usable accepts the disc of every recorder. A refusal by the user returns false
// without touching JobRunFlag; the caller decides what that means for the job.
bool ChangeCopyDiscs(const CopyDestination& destination, bool waitTwice,
                     const std::function<bool(const RecorderAddress&)>& usable) {
    for (;;) {
        LoadDiscs(destination);
        LockDiscs(destination, 1);
        bool all = true;
        for (const RecorderAddress& r : destination.Recorders()) {
            WaitDestinationReady(r.adapter, r.target, r.lun);
            if (waitTwice) WaitDestinationReady(r.adapter, r.target, r.lun);
            // The loop goes on after a refused disc, so one round ejects all unusable discs and
            // asks once. Accepted discs stay in, and the next round loads, locks and tests all
            // recorders again.
            if (!usable(r)) {
                PreventAllowRemoval(r.adapter, r.target, r.lun, 0);
                EjectDisc(r.adapter, r.target, r.lun, 0);
                all = false;
            }
        }
        if (all) return true;
        // "Disc is not empty. ... Please insert another new disc !"
        if (AskCopyQuestion(168) != IDYES) return false;
    }
}

// A result other than 1, whatever its cause, counts as not blank, so ChangeCopyDiscs ejects the
// disc and asks for another.
bool CopyDiscBlank(const RecorderAddress& r) { return IsDiscBlank(r.adapter, r.target, r.lun) == 1; }

bool CopyDestinationHoldsDvd(const RecorderAddress& r) {
    // Profiles from 0x10 on are DVD, then BD and HD DVD; a recorder without
    // GET CONFIGURATION (-1) is a CD recorder.
    constexpr int kFirstDvdProfile = 0x10;
    // For example, 0x0A (CD-RW) gives false and 0x11 (DVD-R) gives true.
    return GetCurrentProfile(r.adapter, r.target, r.lun) >= kFirstDvdProfile;
}

// The plan decides the flags handed to pass: COPY_PLAN_RECORD runs once with 0,
// COPY_PLAN_TEST_RECORD runs with 1 and then 0, any other plan runs once with 1. True means that
// the last pass ended with JobRunFlag still 1.
bool RunCopyPasses(int passPlan, const std::vector<RecorderAddress>& recorders,
                   const std::function<void(uint8_t testFlag)>& pass) {
    uint8_t test = passPlan == COPY_PLAN_RECORD ? 0 : 1;
    for (;;) {
        // The job arms JobRunFlag once: an Abort confirmed while the recorders
        // were waited for between two passes holds, and no pass follows it.
        if (!Running()) return false;
        pass(test);
        // A pass returns nothing; clearing JobRunFlag is how it tells that it failed or was
        // stopped.
        if (!Running()) return false;
        if (!test || passPlan != COPY_PLAN_TEST_RECORD) return true;
        for (const RecorderAddress& r : recorders) WaitDestinationReady(r.adapter, r.target, r.lun);
        test = 0;
    }
}

void BeginCopyPass(const CopyDestination& destination, int vendorType) {
    const RecorderAddress& d = destination.address;
    const uint8_t bufe = HasBufferUnderrunFree(d.adapter, d.target, d.lun, vendorType) == 1 ? 1 : 0;
    RecordingState.underrunProtection.store(bufe);
    // JustLink is tried only where buffer underrun free recording is not reported, and
    // underrunProtection stays 0 then. The abilities are asked of the destination's own address,
    // while the switch goes to every recorder.
    if (!bufe && HasJustLink(d.adapter, d.target, d.lun) == 1)
        for (const RecorderAddress& r : destination.Recorders()) SetJustLink(r.adapter, r.target, r.lun, 1);
}

void ReleaseCopyDestination(const CopyDestination& destination) {
    EjectCopyDiscs(destination);
    for (const RecorderAddress& r : destination.Recorders()) {
        if (destination.bridge) SendRecordingMarker(r.adapter, r.target, r.lun, 0);
        // Leaves track-at-once Mode 1 parameters in the recorder in place of those the last pass
        // set.
        SetWriteParams(r.adapter, r.target, r.lun, WRITE_TYPE_TAO, 0, DATA_BLOCK_MODE1, 0, 0, kPause);
    }
}

void ReleaseCopySourceDrive() {
    const DiscRecorder& src = CopySource.drive;
    PreventAllowRemoval(src.adapter, src.target, src.lun, 0);
}

// The catalogue text serves as the printf format, so it must hold exactly one int conversion. A
// result over 159 characters is cut. An empty string tells the caller that there is nothing to
// mention.
std::string ReplacedSectorsText(int replacedSectors) {
    if (replacedSectors <= 0) return {};
    char line[160];
    std::snprintf(line, sizeof line, GetMessageText(kMsgReplacedSectors).c_str(), replacedSectors);
    return line;
}

// Replaced sectors are reported after a failure as well as after a success: in a box of their own
// behind a bridge's report, otherwise below the result in the same box.
void ReportCopyResult(CopyRunView& view, bool bridge, bool success, int replacedSectors) {
    // What the copy holds in place of sectors it could not read.
    const std::string replaced = ReplacedSectorsText(replacedSectors);
    // "Disc copy job successfully !" or "Disc copy job error !".
    if (bridge) {
        view.ShowBridgeReport(success);
        if (!replaced.empty())
            MessageBoxToFront(replaced, GetMessageText(kCaptionInformation), MB_OK | MB_ICONWARNING);
    } else {
        MessageBoxToFront(GetMessageText(success ? 169 : 170) + (replaced.empty() ? "" : "\n\n" + replaced),
                          GetMessageText(kCaptionInformation), MB_OK | (success ? MB_ICONINFORMATION : MB_ICONSTOP));
    }
}

bool CopyImages::OpenSource(const std::string& path) {
    readHandle_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Marks the descriptor as opened here, which obliges Close to close it.
    ownRead_ = true;
    return readHandle_ >= 0;
}

void CopyImages::Close() {
    // A read handle not opened by OpenSource is only forgotten here, not closed. The reset below
    // makes a second call harmless to a descriptor number that has since been reused.
    if (ownRead_ && readHandle_ >= 0) ::close(readHandle_);
    readHandle_ = -1;
    ownRead_ = false;
    written_.Close();
}

// Lists (session index, track number) pairs in disc order, skipping sessions for which no tracks
// are given. Session 0 with tracks 1 to 3 and session 1 with track 4 give (0,1), (0,2), (0,3),
// (1,4).
std::vector<std::pair<int, int>> LayoutCopyTracks(const DiscLayoutRecord& record) {
    std::vector<std::pair<int, int>> tracks;
    for (int s = 0; s < LayoutSessionCount(record); ++s) {
        int first = 0, last = 0;
        if (!LayoutSessionTracks(record, s, &first, &last)) continue;
        for (int t = first; t <= last; ++t) tracks.emplace_back(s, t);
    }
    return tracks;
}

// Returns nothing: the caller learns of a failure from JobRunFlag, and a job already stopped
// creates no image.
void WriteCopyImage(CopyRunView& view, CopyImages& images, const DiscLayoutRecord& record,
                    const CopyImageWriting& how) {
    if (!Running()) return;
    CpmImageWriter& image = images.Written();
    view.SetTrackGauge(0, how.gaugeTracks, true);
    if (how.create(image) != 0 || image.WriteHeader(record) != 0) {
        ShowCopyError(kMsgOpenTempFileError);
        image.Discard();
        JobRunFlag.store(0);
        view.SetTrackGauge(0, 0, false);
        return;
    }
    int done = 0;
    for (size_t i = 0; i < how.tracks.size() && Running(); ++i) {
        how.copyTrack(how.tracks[i].first, how.tracks[i].second, image.Handle());
        // copyTrack reports failure or an abort through JobRunFlag only; testing it here keeps a
        // broken track from being counted on the gauge.
        if (!Running()) break;
        view.SetTrackGauge(++done, how.gaugeTracks, true);
        if (how.pumpBetweenTracks) ProcessMessages();
    }
    // Only an image with all its tracks is finished. A failure here clears JobRunFlag, which makes
    // the test below discard the image.
    if (Running() && image.Finish(record) != 0) {
        ShowCopyError(how.finishError);
        JobRunFlag.store(0);
    }
    // An image that is not complete is not kept.
    if (!Running()) image.Discard();
    images.ReadWritten();
    view.SetTrackGauge(0, 0, false);
}

int DiscCopyRun::Run() {
    // No End after a failed Prepare, which has already undone its own steps. Once it succeeds,
    // every path below leads to End.
    if (!Prepare()) return 0;
    if (job_.destinationImage || ImageFirst()) {
        CopyImageWriting how;
        how.create = [this](CpmImageWriter& image) {
            return job_.destinationImage ? image.Create(job_.destinationImagePath)
                                         : image.CreateTemporary(job_.tempFolder, format_.extension);
        };
        how.tracks = LayoutCopyTracks(CopySource.record);
        how.gaugeTracks = LayoutTrackCount(CopySource.record);
        how.copyTrack = [this](int session, int track, int handle) { CopyTrackToImage(session, track, handle); };
        how.finishError = format_.imageWriteError;
        WriteCopyImage(view_, images_, CopySource.record, how);
    }
    // A format may ask for the source image to be opened even after the job was stopped; Recording
    // is skipped all the same.
    const bool openSource = job_.sourceImage && (Running() || format_.openSourceAfterFailure);
    if (openSource && !images_.OpenSource(job_.sourceImagePath)) {
        ShowCopyError(183);  // "Can't open source image file ! ..."
        JobRunFlag.store(0);
    }
    if (!job_.destinationImage && Running()) Recording();
    // Taken before End, so the return value does not depend on what the teardown does to the flag.
    const bool success = Running();
    End();
    return success ? 1 : 0;
}

// False is returned only before the recorders are claimed and the job is armed, so these exits
// just clear the list and enable Start again. Later trouble leaves JobRunFlag at 0 and still
// returns true, because End must then release what is held.
bool DiscCopyRun::Prepare() {
    view_.SetStartEnabled(false);
    const DiscRecorder src = CopySource.drive;
    if (!job_.sourceImage) {
        if (TestUnitReady(src.adapter, src.target, src.lun, 1) != 1) {
            view_.SetStartEnabled(true);
            return false;
        }
        SetReadRetryCount(src.adapter, src.target, src.lun, 1);
    }
    // Emptied before a destination is chosen, since Recorders takes every entry of the list for a
    // recorder of this job.
    ClearQueueLunList();
    if (!job_.destinationImage) {
        if (!ChooseCopyDestination(view_, job_.destinationIndex, entry_, dest_)) {
            view_.SetStartEnabled(true);
            return false;
        }
        if (!MakeCopyDestinationReady(view_, dest_)) {
            ClearQueueLunList();
            view_.SetStartEnabled(true);
            return false;
        }
    }
    // The job holds its recorders from here to its end and is armed once,
    // before Abort is offered; a recorder the system holds (its box shown)
    // leaves it unarmed, so that it ends before anything is written.
    claimed_ = job_.destinationImage || ClaimRecorderList(dest_.Recorders());
    JobRunFlag.store(claimed_ ? 1 : 0);
    view_.SetJobRunning(true);
    if (!job_.sourceImage)
        PrepareCopySourceDrive(
            [this](const DiscRecorder& d, DiscLayoutRecord& record) { ReadSourceLayout(d, record); });
    CopySource.kind = job_.sourceImage ? SOURCE_KIND_IMAGE : SOURCE_KIND_DRIVE;
    SetUpJob();
    // A layout that no copy can describe ends here, with its box.
    if (Running() && !CheckCopyLayout(CopySource.record)) JobRunFlag.store(0);
    return true;
}

bool DiscCopyRun::BridgeDiscsAlike() { return BridgeTocsEqual(entry_, format_.imageName); }

void DiscCopyRun::Recording() {
    if (CopySource.sameDrive && !job_.sourceImage) {
        // The source's own drive: one recorder, whatever its kind.
        const CopyDestination drive{dest_.address, false};
        // The disc in the recorder is the source itself, so it has to come out and a blank one go
        // in before anything is written.
        EjectCopyDiscs(drive);
        // "Please insert new blank disc ! ..."
        if (AskCopyQuestion(166) != IDYES || !ChangeCopyDiscs(drive, true, CopyDiscBlank)) {
            JobRunFlag.store(0);
            return;
        }
    }
    if (!ReadyToRecord(CopySource.record)) {
        JobRunFlag.store(0);
        return;
    }
    const std::vector<RecorderAddress> recorders = dest_.Recorders();
    // Only plain recording repeats: 3 copies under a plan with a test pass become 1, and a count
    // of 0 becomes 1.
    const int copies = job_.passPlan == COPY_PLAN_RECORD ? std::max(1, job_.copies) : 1;
    view_.SetCopiesGauge(0, copies, true);
    int done = 0;
    while (done < copies && Running()) {
        // Repeated for each copy, because the discs were changed since the last one and a bridge's
        // new set must be compared again.
        if (!LockCopyDestination(dest_, [this] { return BridgeDiscsAlike(); })) return;
        if (!RunCopyPasses(job_.passPlan, recorders, [this](uint8_t testFlag) { Pass(testFlag); })) return;
        view_.SetCopiesGauge(++done, copies, true);
        // The last disc is not ejected here; ReleaseCopyDestination does that at the job's end.
        if (done >= copies) break;
        EjectCopyDiscs(dest_);
        // No more discs: the copies made so far are the job's result.
        if (AskCopyQuestion(167) != IDYES) return;  // "Please insert another new disc ! ..."
        // Declining here clears the flag and the job ends as failed, whereas No to the question
        // above keeps the success of the copies already made.
        if (!ChangeCopyDiscs(dest_, true, CopyDiscBlank)) JobRunFlag.store(0);
    }
}

void DiscCopyRun::BeginPass() { BeginCopyPass(dest_, entry_.vendorType); }

// The order counts: the outcome is read first, the recorders are released while QueueLunList still
// names them, and the replaced sectors are asked for before TearDownJob. JobEnded comes last, when
// nothing is held any more.
void DiscCopyRun::End() {
    const bool success = Running();
    view_.SetCopiesGauge(0, 0, false);
    view_.SetTrackGauge(0, 0, false);
    // A finished destination image stays; a temporary or unfinished one goes.
    images_.Close();
    if (!job_.sourceImage) ReleaseCopySourceDrive();
    if (!job_.destinationImage) {
        ReleaseCopyDestination(dest_);
        if (claimed_) ReleaseRecorderList(dest_.Recorders());
    }
    view_.SetStatusPanel(2, "");
    ReportCopyResult(view_, dest_.bridge, success, ReplacedSectors());
    TearDownJob();
    view_.SetJobRunning(false);
    ClearQueueLunList();
    view_.JobEnded();
}
