/*
 * Drives one job from the user's command to its report, with a VcdRun object holding everything
 * the job prepares. Run checks the recorders and asks for options, Prepare builds or reads the
 * source and fixes the track starts, Copies repeats WriteTracks for each pass and disc, and End
 * cleans up whatever happened. The two file handles decide the form of the job: an output image
 * replaces the recorders, an input image replaces the track list. JobRunFlag is the shared stop
 * signal and also the result, so a failing step stores 0 and the loops end by themselves.
 */
#include "Reelmaster_start.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "AppSeams.h"
#include "Lib_aspi_brimlet.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_aspi_write.h"
#include "Lib_devicescan.h"
#include "Lib_discpresence.h"
#include "Lib_global.h"
#include "Lib_recstate.h"
#include "Lib_vandrel_dll.h"
#include "Lib_vcdtao.h"
#include "Lib_writemachine.h"
#include "Lib_writetable.h"
#include "Reelmaster_msg.h"
#include "Reelmaster_vcdfeed.h"
#include "Reelmaster_vcdimage.h"
#include "Reelmaster_vcdtrack.h"
#include "Reelmaster_vmg.h"
#include "Stringtable.h"
#include "Tunedisk_compilation.h"

namespace {

constexpr int kMsgError = 1;
constexpr int kMsgInformation = 3;
constexpr int kMsgQuestion = 4;
constexpr int kMsgCopies = 541;
constexpr int kMsgTracks = 542;
constexpr int kMsgTotalFiles = 6301;
constexpr int kMsgFinishedFiles = 6302;
constexpr int kInvisibleTrack = 0xFF;
constexpr int kBlockTypeMode2 = 13;

// Every loop and later step tests this flag, so a failure deep in a track needs no other way to
// end the job.
bool JobRuns() { return JobRunFlag.load() == 1; }

void ShowError(int messageId) {
    MessageBoxToFront(GetMessageText(messageId), GetMessageText(kMsgError), MB_OK | MB_ICONSTOP);
}

// Reads exactly n bytes at offset; false on a short read.
bool ReadAt(int handle, uint8_t* bytes, size_t n, off_t offset) {
    while (n > 0) {
        const ssize_t got = ::pread(handle, bytes, n, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        n -= size_t(got);
        offset += got;
    }
    return true;
}

// Continues after a partial write until all n bytes are out. pwrite takes its own offset and
// leaves the file position where it was, which WriteTrack has to allow for.
bool WriteAt(int handle, const uint8_t* bytes, size_t n, off_t offset) {
    while (n > 0) {
        const ssize_t done = ::pwrite(handle, bytes, n, offset);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        bytes += done;
        n -= size_t(done);
        offset += done;
    }
    return true;
}

// One run of the Start body.
class VcdRun {
public:
    // At most one of the two handles is given; -1 for both records the track list. The run borrows
    // the handles, and its callers close them.
    VcdRun(VcdStartView& view, VideoDiscProgram program, int makeImage, int fromImage)
        : view_(view), program_(program), imageOut_(makeImage), imageIn_(fromImage) {}
    // The run's outcome: 1 success, 0 failure, -1 nothing was started.
    int Run();

private:
    // True for Record From Image too, since only an output image takes the place of the recorders.
    bool Recording() const { return imageOut_ < 0; }
    void EarlyEnd();
    bool Prepare();
    void Copies();
    bool WriteTracks(uint8_t testFlag);
    bool WriteTrack(uint8_t testFlag, int index);
    void End();
    std::string TrackCaption(int done) const;

    VcdStartView& view_;
    VideoDiscProgram program_;
    int imageOut_;  // Make Image: the image file being written, else -1
    int imageIn_;   // Record From Image: the image file read, else -1
    // Filled by Run only when recording, so each use must stand behind Recording().
    std::optional<JobRecorders> recorders_;
    OptionChoices choices_;
    uint8_t protection_ = 0;

    Compilation compilation_;
    VcdTempFiles temp_;
    VcdImageHeaders headers_;
    VcdWriteTable table_;
    VmgHeader header_{};
    VmgLayout layout_;
    std::vector<int64_t> starts_;  // the layout's start of every track
    // MPEG tracks only. The data track comes on top, so loops run from 0 to this number inclusive
    // and captions count one more.
    int mpegTracks_ = 0;
    int64_t total_ = 0;
};

// With 3 MPEG tracks the maximum is 4: a done of -1 gives "4" and the word for tracks, a done of 2
// gives "2/4" and the same word.
std::string VcdRun::TrackCaption(int done) const {
    const int maximum = mpegTracks_ + 1;
    const std::string tail = " " + GetMessageText(kMsgTracks);
    return done < 0 ? std::to_string(maximum) + tail : std::to_string(done) + "/" + std::to_string(maximum) + tail;
}

// Undoes the first steps of Run for the exits taken before the progress window opens. Later exits
// go through End instead.
void VcdRun::EarlyEnd() {
    ClearQueueLunList();
    view_.SetPollTimer(true);
    view_.SetStartEnabled(true);
}

int VcdRun::Run() {
    view_.SetStartEnabled(false);
    view_.SetPollTimer(false);
    if (Recording()) {
        ClearQueueLunList();
        const int current = CurrentWriter.index.load();
        if (current < 0 || current >= DeviceTable.count) return EarlyEnd(), -1;
        const DeviceEntry& writer = DeviceTable.entries[current];
        if (writer.multiDriveBridge && SelectBridgeWriters(view_) != 1) return EarlyEnd(), -1;
        SetWriterTarget(writer.adapter, writer.target, writer.lun, writer.vendorType, writer.vendor, writer.product,
                        writer.interfaceClass);
        recorders_.emplace();
        // The control files hold absolute addresses from 0: only a blank disc
        // will do, and a probe that fails is not one. TEST UNIT READY first
        // takes the attention a disc just inserted raises.
        for (const RecorderAddress& r : recorders_->List()) {
            TestUnitReady(r.adapter, r.target, r.lun, 0);
            if (IsDiscBlank(r.adapter, r.target, r.lun) != 1) {
                ShowError(kMsgNotEmptyDisc);
                return EarlyEnd(), -1;
            }
        }
        if (!view_.ShowOptions(choices_)) return EarlyEnd(), -1;
        if (!CloseTrayAndWait(view_, *recorders_)) {
            ShowError(kMsgNotReady);
            return EarlyEnd(), -1;
        }
        choices_.writeType = RUN_TRACK_AT_ONCE;
    } else {
        // Make Image shows no options form, so one plain pass is set here, with no test and no
        // second copy.
        choices_ = OptionChoices{};
        choices_.copies = 1;
        choices_.testFlag = 0;
        choices_.testThenRecord = 0;
    }

    // The job holds its recorders from here to its end (End lets them go); a
    // recorder the system holds ends the job before anything is prepared or
    // written, after the box that names it and the reason.
    const bool claimed = !Recording() || ClaimJobRecorders(*recorders_);
    view_.SetAbortEnabled(true);
    // An unclaimed recorder leaves the flag at 0, which skips Prepare and Copies but still reaches
    // End, so the windows are restored and the result is 0 and not -1.
    JobRunFlag.store(claimed ? 1 : 0);
    view_.SetHourglass(true);
    view_.SetAcceptDrops(false);
    view_.SetFileNameText("");
    view_.SetPhaseMessage(kMsgPreparing);
    view_.ShowProgress();
    if (JobRuns() && !Prepare()) JobRunFlag.store(0);
    if (JobRuns()) {
        view_.SetFirstTrackText(GetMessageText(kMsgTotalFiles) + std::to_string(mpegTracks_));
        view_.SetCopies(std::to_string(choices_.copies) + " " + GetMessageText(kMsgCopies), 0, choices_.copies);
        view_.SetTrackProgress(TrackCaption(-1), 0, mpegTracks_ + 1);
        view_.SetCopiesVisible(Recording());
        Copies();
    }
    End();
    // The flag is the outcome: it is still 1 only when no step failed and nobody aborted.
    return JobRuns() ? 1 : 0;
}

// Leaves the track count, the start of every track and the source of its units ready for
// WriteTrack. False ends the job; End then removes whatever temporary files had been made by that
// point.
bool VcdRun::Prepare() {
    RecordingStateRecord& rs = RecordingState;
    rs.sourceKind.store(imageIn_ >= 0 ? SOURCE_IMAGE_FILE : SOURCE_COMPILATION);
    rs.writeType.store(RUN_TRACK_AT_ONCE);
    const MpegTrackList& tracks = view_.Tracks();
    if (imageIn_ < 0) {
        compilation_.NewCompilation();
        if (!BuildVcdFileSet(program_, compilation_, tracks, view_.FileSetOptions(), temp_)) return false;
        compilation_.Root()->text = view_.VolumeLabel();
        mpegTracks_ = int(tracks.rows.size());
        // The data track starts at 0 and the MPEG tracks follow, so starts_ is indexed by track
        // with 0 for the data track, while the rows of the list are one behind.
        starts_ = {0};
        for (int64_t start : VcdTrackStarts(tracks)) starts_.push_back(start);
    }

    if (!Recording()) {
        if (!BuildVcdImageHeaders(program_, compilation_, tracks, temp_, 0, headers_)) return false;
        header_ = NewVmgHeader(mpegTracks_ + 1);
        // This first header only reserves its place at the front of the file. The unit counts are
        // not known yet; WriteTracks writes the header again once every track is in.
        return WriteAt(imageOut_, header_.data(), kVmgHeaderBytes, 0);
    }

    const RecorderAddress& first = recorders_->First();
    // Starting at -1 makes the test below fail unless the drive really reports address 0 as the
    // next writable one.
    int nextWritable = -1, freeBlocks = 0;
    if (ReadTrackInfoRetry(first.adapter, first.target, first.lun, kInvisibleTrack, nullptr, &nextWritable,
                           &freeBlocks, nullptr) != 0 ||
        nextWritable != 0) {
        // The control files and the image's units name absolute addresses from 0.
        ShowError(kMsgNotEmptyDisc);
        return false;
    }
    if (imageIn_ >= 0) {
        struct stat st {};
        if (!ReadAt(imageIn_, header_.data(), kVmgHeaderBytes, 0) || ::fstat(imageIn_, &st) != 0 ||
            CheckVmgHeader(header_, uint64_t(st.st_size), &layout_) != VmgFault::None) {
            ShowError(kMsgImageInvalid);
            return false;
        }
        // The image counts the data track as well: a trackCount of 4 means 3 MPEG tracks.
        mpegTracks_ = layout_.trackCount - 1;
        total_ = layout_.discBlocks;
        starts_ = {0};
        int64_t at = 0;
        // Each start is the sum of the units before it plus one gap per earlier track. Units of
        // 300, 1000 and 2000 with a gap g give 0, 300 + g and 1300 + 2g. The last length opens no
        // further track and is left out.
        for (size_t t = 0; t + 1 < layout_.units.size(); ++t) {
            at += layout_.units[t] + kVcdTrackGap;
            starts_.push_back(at);
        }
    } else {
        if (!BuildVcdImageHeaders(program_, compilation_, tracks, temp_, 0, headers_)) return false;
        total_ = kVcdFirstMpegLba + SizeVcdTracks(tracks);
    }
    // An exact fit passes. With overburn checked, the size is not held against the free space at
    // all.
    if (total_ > freeBlocks && !view_.OverburnChecked()) {
        ShowError(kMsgOverFreeSpace);
        return false;
    }
    return true;
}

// Writes one track, index 0 being the data track and index n the MPEG file in row n - 1. The order
// is fixed: length first, then the VcdTrack record, then the feeder, and only then the recording
// that draws on all three.
bool VcdRun::WriteTrack(uint8_t testFlag, int index) {
    const MpegTrackList& tracks = view_.Tracks();
    const int kind = index == 0 ? TaoDataTrack : TaoMpegTrack;
    if (imageIn_ >= 0) {
        // An image already holds finished units, so there are no pieces to open and only the
        // length counts.
        table_.pieceCount.store(0);
        table_.trackLength.store(layout_.units[size_t(index)]);
    } else {
        if (index > 0)
            view_.SetTrackFileText(std::to_string(index) + ": " + tracks.rows[size_t(index - 1)].path);
        if (!BuildVcdWriteTable(table_, index == 0 ? VcdWriteDataTrack : VcdWriteMpegTrack, index - 1,
                                headers_.writeList, tracks, temp_)) {
            JobRunFlag.store(0);
            return false;
        }
    }
    const int number = index + 1;
    // A test write leaves the disc as it was: every track of a test pass is
    // the blank disc's first track, at the address where the pass began.
    VcdTrack.trackNumber.store(testFlag ? 1 : number);
    VcdTrack.trackLength.store(int(table_.trackLength.load()));
    VcdTrack.expectedStart.store(int(starts_[testFlag ? 0 : size_t(index)]));
    VcdTrack.imageOut.store(imageOut_);
    VcdTrack.fromImage.store(imageIn_ >= 0 ? 1 : 0);
    VcdTrack.fillStep.store(FillVcdCacheSlot);
    // The header went out with pwrite, which left the file position at 0. Without this seek the
    // first track would be written over the header.
    if (imageOut_ >= 0 && ::lseek(imageOut_, 0, SEEK_END) < 0) JobRunFlag.store(0);
    // The feeder gets the real number even in a test pass, because it picks the data or MPEG form
    // and the file number from it.
    PrepareVcdTrackFeeding(table_, number, program_, imageIn_);
    if (JobRuns()) RecordVcdTrackAtOnce(testFlag, kind);
    EndVcdTrackFeeding();
    VcdTrack.imageOut.store(-1);
    // Tested only after the feeding has ended and the image handle is withdrawn, so a failed track
    // leaves neither behind.
    if (!JobRuns()) return false;
    // The count of units goes into the header in memory, at the word belonging to this track, and
    // reaches the file when the last track is done.
    if (imageOut_ >= 0) PutVmgWord(header_, kVmgDataUnitsWord + index, uint32_t(VcdTrack.unitCounter.load()));
    view_.SetTrackProgress(TrackCaption(index + 1), index + 1, mpegTracks_ + 1);
    if (index > 0) view_.SetFinishedText(GetMessageText(kMsgFinishedFiles) + std::to_string(index));
    return true;
}

// One pass over all tracks, repeated for a test, a recording and each further copy, so whatever a
// pass uses up is set again here.
bool VcdRun::WriteTracks(uint8_t testFlag) {
    view_.SetTrackProgress(TrackCaption(-1), 0, mpegTracks_ + 1);
    view_.SetFinishedText("");
    if (Recording()) {
        const RecorderAddress& first = recorders_->First();
        protection_ = HasBufferUnderrunFree(first.adapter, first.target, first.lun,
                                            WriterTarget.vendorType.load()) == 1;
        // Only the first recorder is asked, but the setting is made in every recorder of the job.
        if (!protection_ && HasJustLink(first.adapter, first.target, first.lun) == 1)
            for (const RecorderAddress& r : recorders_->List()) SetJustLink(r.adapter, r.target, r.lun, 1);
        RecordingState.underrunProtection.store(protection_);
    }
    // Tracks lie one after another behind the header and are read without further seeks, so each
    // pass has to begin again at the first unit.
    if (imageIn_ >= 0 && ::lseek(imageIn_, off_t(kVmgHeaderBytes), SEEK_SET) < 0) JobRunFlag.store(0);
    for (int index = 0; index <= mpegTracks_ && JobRuns(); ++index)
        if (!WriteTrack(testFlag, index)) break;
    // Only a complete run gets the header with its unit counts.
    if (imageOut_ >= 0 && JobRuns() && !WriteAt(imageOut_, header_.data(), kVmgHeaderBytes, 0))
        JobRunFlag.store(0);
    // When recording from an image this text holds the image's path, which RunVcdFromImage sets
    // and clears.
    if (imageIn_ < 0) view_.SetTrackFileText("");
    return JobRuns();
}

// Counts discs down in copies and up in done. Three copies ask for a new disc twice, since the
// question comes only while another copy remains.
void VcdRun::Copies() {
    const int total = choices_.copies;
    int copies = total;
    int done = 0;
    while (copies > 0 && JobRuns()) {
        if (Recording()) {
            const RecorderAddress& first = recorders_->First();
            if (recorders_->Several()) {
                recorders_->PreventRemoval(1);
                if (!SameDiscsInRecorders(*recorders_)) {
                    JobRunFlag.store(0);
                    ShowError(kMsgSameDiscs);
                    break;
                }
            } else {
                StopPlayScan(first.adapter, first.target, first.lun);
                PreventAllowRemoval(first.adapter, first.target, first.lun, 1);
            }
        }
        // A test pass, a record pass, or a test pass and then the record pass.
        // JobRunFlag is armed once per job, so an Abort between passes holds.
        uint8_t testFlag = choices_.testFlag;
        uint8_t thenRecord = choices_.testThenRecord;
        for (;;) {
            // An image is finished after its single pass; closing and ejecting concern recorders
            // only.
            if (!WriteTracks(testFlag) || !Recording()) break;
            if (choices_.closeSession || choices_.closeDisc) {
                // Runs after a test pass as well, with testFlag passed on.
                CloseTrackAtOnceSession(view_, *recorders_, choices_, testFlag, protection_, kBlockTypeMode2);
            } else if (!testFlag) {
                recorders_->AllowAndEject();
            }
            view_.SetPhaseMessage(0);
            if (!JobRuns() || !thenRecord) break;
            // Every recorder must be ready again before the recording that follows the test.
            // Clearing both flags then makes that pass the last.
            for (const RecorderAddress& r : recorders_->List()) WaitDestinationReadyUnlessAborted(r.adapter, r.target, r.lun);
            testFlag = 0;
            thenRecord = 0;
        }
        ++done;
        view_.SetCopies(std::to_string(done) + "/" + std::to_string(total) + " " + GetMessageText(kMsgCopies), done,
                        total);
        ProcessMessages();
        if (!Recording() || !JobRuns()) break;
        if (copies > 1 && !AskForNextDisc(*recorders_)) break;
        --copies;
    }
}

// Runs for every job that got past the early exits, even when Prepare failed halfway. The
// recording run is ended before the temporary files it reads are removed.
void VcdRun::End() {
    EndRecordingRun();
    CleanupVcdImageHeaders(headers_);
    temp_.Remove();
    view_.CloseProgress();
    view_.SetCopiesVisible(false);

    // Read before the recorders are released, so the report speaks of the job itself.
    const bool succeeded = JobRuns();
    if (Recording()) ReleaseRecorders(*recorders_);
    view_.SetPhaseMessage(0);
    view_.SetFirstTrackText("");
    if (Recording()) ReportJobResult(view_, *recorders_, succeeded);
    FinishJobWindows(view_);
}

bool EndsWithVmg(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    // The cast matters: tolower is undefined for a negative char, which a byte of a UTF-8 name can
    // be.
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return tail == ".vmg";
}

}  // namespace

// "film.VMG" stays as it is, "film.mpg" becomes "film.mpg.vmg".
std::string VmgFileName(const std::string& chosen) { return EndsWithVmg(chosen) ? chosen : chosen + ".vmg"; }

int RunVcdStart(VcdStartView& view, VideoDiscProgram program) {
    // A run that never started (-1) counts as 0 for the caller.
    return VcdRun(view, program, -1, -1).Run() == 1 ? 1 : 0;
}

int RunVcdMakeImage(VcdStartView& view, VideoDiscProgram program, const std::string& chosenPath) {
    const std::string path = VmgFileName(chosenPath);
    // The save dialog asked about the name chosen; a name made longer asks here.
    struct stat existing {};
    // lstat looks at the name itself, so a link that points nowhere also counts as existing; the
    // rename would replace it.
    if (path != chosenPath && ::lstat(path.c_str(), &existing) == 0 &&
        MessageBoxToFront(path + "\n\n" + GetMessageText(kMsgImageReplace), GetMessageText(kMsgQuestion),
                          MB_YESNO | MB_ICONQUESTION) != IDYES)
        return 0;
    // Written beside the final name and renamed over it when complete, so that
    // a failed run leaves no file and an older image as it was.
    std::string temporary = path + ".XXXXXX";
    // mkostemp fills in the X characters and creates the file. Staying in the target's folder
    // keeps the later rename within one file system, where it replaces the old file in one step.
    const int handle = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (handle < 0) {
        ShowError(kMsgImageCannotWrite);
        return 0;
    }
    // The image gets the permissions of a file made in the ordinary way.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(handle, 0666 & ~mask);
    const int result = VcdRun(view, program, handle, -1).Run();
    // close can report a write error that came late, so the image takes its final name only after
    // close succeeds.
    const bool closed = ::close(handle) == 0;
    if (result == 1 && closed && ::rename(temporary.c_str(), path.c_str()) == 0) {
        MessageBoxToFront(GetMessageText(kMsgImageDone), GetMessageText(kMsgInformation), MB_OK | MB_ICONINFORMATION);
        return 1;
    }
    ::unlink(temporary.c_str());
    if (result >= 0) ShowError(kMsgImageFailed);
    return 0;
}

int RunVcdFromImage(VcdStartView& view, VideoDiscProgram program, const std::string& path) {
    const int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0) {
        ShowError(kMsgImageCannotOpen);
        return 0;
    }
    view.SetTrackFileText(path);
    const int result = VcdRun(view, program, -1, handle).Run();
    view.SetTrackFileText("");
    ::close(handle);
    return result == 1 ? 1 : 0;
}
