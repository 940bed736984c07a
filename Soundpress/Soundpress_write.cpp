/*
 * Writes the prepared tracks to the recorders, either as one session described by a cue sheet or
 * track by track. In both ways a reader thread fills the copy ring from a WaveRingSource and a
 * writer thread empties it, while the calling thread processes messages and polls their flags. For
 * session at once, BuildAudioCueSheet must first succeed on each recorder, because the ranges it
 * leaves in SaoTrackRanges go into the track headers. The source object and the file handle must
 * outlive the reader, so the threads are stopped before either goes. A failure is passed on by
 * clearing JobRunFlag.
 */
#include "Soundpress_write.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "AppSeams.h"
#include "Lib_aspi.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_aspi_write.h"
#include "Lib_copyring.h"
#include "Lib_copythread_tao.h"
#include "Lib_cuesheet.h"
#include "Lib_global.h"
#include "Lib_queuelun.h"
#include "Lib_record.h"
#include "Lib_recstate.h"
#include "Lib_thread.h"
#include "Lib_vandrel_dll.h"
#include "Lib_writemachine.h"
#include "Lib_writetable.h"
#include "Soundpress_prepare.h"
#include "Stringtable.h"
#include "TimeSeam.h"

SaoTrackRangesRecord SaoTrackRanges;

namespace {

// In sectors; at 75 sectors a second this is two seconds.
constexpr int kPregap = 150;
// Bytes in one CD audio sector: 588 stereo samples of 4 bytes each.
constexpr int kAudioSector = 2352;
constexpr int kMsgErrorCaption = 1;
constexpr int kWaitLoopMs = 10;
constexpr int kMsgTrack = 163;
constexpr int kMsgBlocks = 119;
constexpr int kMsgCopying = 164;
constexpr int kMsgTestPhase = 160;
constexpr int kMsgRecordPhase = 161;

// Shared by all recorders and laid out anew by each BuildAudioCueSheet call, so AudioCueBuffer
// shows the result of the latest call.
uint8_t gCue[kAudioCopyCueBufferBytes];
int gCueEntries = 0;

bool JobRuns() { return JobRunFlag.load() == 1; }

// The priority is set before Resume, so that the body does its work at it. The caller owns the
// thread and ends it with StopAndDelete.
std::unique_ptr<WorkerThread> StartLoop(std::function<void()> body) {
    auto thread = std::make_unique<WorkerThread>(std::move(body), 0, true);
    thread->SetHigherPriority();
    thread->Resume();
    return thread;
}

// Processing messages during the wait keeps the window alive and lets an abort clear JobRunFlag,
// which the conditions used here test. The sleep keeps the polling from taking up a processor.
template <typename Condition>
void WaitWhile(Condition condition) {
    while (condition()) {
        ProcessMessages();
        sleepMs(kWaitLoopMs);
    }
}

// A track's sound read straight on from the open file; a short read is the
// message the run names. Sectors past the file's own (fileFrames) are silence:
// what brings a short track up to the shortest track a disc may hold.
class WaveRingSource : public ImageRingSource {
public:
    WaveRingSource(int handle, int message, int fileFrames = INT_MAX)
        : ImageRingSource(handle, kAudioSector), message_(message), fileFrames_(fileFrames) {}
    int ReadErrorMessage() const override { return message_; }
    bool ReadRun(int lba, int n, uint8_t* dest) override {
        // With a file of 200 frames, a read of 27 at lba 190 takes 10 from the file and fills 17
        // with silence; at lba 220 the clamp gives 0 and the whole run is silence. The default
        // INT_MAX leaves nothing to fill.
        const int fromFile = std::clamp(fileFrames_ - lba, 0, n);
        if (fromFile > 0 && !ImageRingSource::ReadRun(lba, fromFile, dest)) return false;
        std::memset(dest + size_t(fromFile) * kAudioSector, 0, size_t(n - fromFile) * kAudioSector);
        return true;
    }

private:
    int message_;
    int fileFrames_;
};

// Track at once: the engine's machine, the track closed by the number the
// recorder gives its start address.
void AudioTaoMachine() {
    TaoMachineSteps steps;
    steps.closeTrack = 0;
    RunTaoWriteMachine(steps);
}

}  // namespace

int LayoutAudioCueSheet(const DiscLayoutRecord& list, int firstNewTrack, int freeStart, uint8_t* cue,
                        SaoTrackRangesRecord& ranges) {
    // Cleared first, so that a shorter list keeps no ranges of a longer one. Tracks count from 1,
    // which leaves index 0 of the tables unused.
    ranges = SaoTrackRangesRecord{};
    std::vector<int> tracks;
    for (int t = 1; t <= LayoutTrackCount(list) && t < kAudioCopyTableSize; ++t) tracks.push_back(t);
    AudioCopyLayoutRecord layout;
    const int entries = LayoutAudioCopy(list, tracks, firstNewTrack, freeStart, cue, layout);
    for (int t : tracks) {
        ranges.writeStart[t] = layout.destinationStart[t];
        ranges.writeEnd[t] = layout.destinationEnd[t];
    }
    return entries;
}

const uint8_t* AudioCueBuffer() { return gCue; }

// Prepares one recorder for the session: the start address is read first, the sheet is laid out
// from it, and the write parameters are set before the sheet is sent, since they select the
// session at once mode it belongs to. There is no return value; the caller tests JobRunFlag.
void BuildAudioCueSheet(int adapter, int target, int lun, uint8_t test, uint8_t multisession) {
    RecordingStateRecord& rs = RecordingState;
    const int vendorType = WriterTarget.vendorType.load();
    // These resets come before the first check, so that an early return leaves no sheet, ranges or
    // armed flag of a previous recorder behind.
    rs.vendorWriteArmed.store(0);
    SaoTrackRanges = SaoTrackRangesRecord{};
    std::memset(gCue, 0, sizeof gCue);
    gCueEntries = 0;
    if (IsRawSessionClass(vendorType)) {
        // These recorders take a session only as raw blocks with sub-channel.
        ShowRawSessionRefused();
        JobRunFlag.store(0);
        return;
    }
    WaitDestinationReady(adapter, target, lun);
    WaitDestinationReady(adapter, target, lun);
    if (!JobRuns()) return;
    // New tracks count on from those already on the disc: with 3 there, the first new one is 4.
    const int firstNewTrack = DestinationTrackCount(adapter, target, lun) + 1;
    int start = 0;
    if (ReadTrackInfoRetry(adapter, target, lun, 0xFF, &start, nullptr, nullptr, nullptr) != 0) {
        // A cue sheet placed at a guessed address would describe another disc.
        JobRunFlag.store(0);
        MessageBoxToFront(GetMessageText(kMsgStartUnreadable), GetMessageText(kMsgErrorCaption), MB_OK | MB_ICONSTOP);
        return;
    }
    gCueEntries = LayoutAudioCueSheet(TrackListLayout, firstNewTrack, start, gCue, SaoTrackRanges);
    const uint8_t underrun = rs.underrunProtection.load();
    const int result =
        vendorType == VENDOR_TYPE_RAW96
            ? SetWriteParamsRaw96(adapter, target, lun, WRITE_TYPE_SAO, test, 0, multisession, underrun, kPregap)
            : SetWriteParams(adapter, target, lun, WRITE_TYPE_SAO, test, 0, multisession, underrun, kPregap);
    if (result != 0) {
        JobRunFlag.store(0);
        return;
    }
    // The length is in bytes, entries times entry size. When sending fails, the wait for readiness
    // is not started.
    if (SendCueSheet(adapter, target, lun, gCue, uint32_t(gCueEntries * int(sizeof(CueSheetEntry)))) != 0 ||
        !WaitReadyAfterCueSheet(adapter, target, lun)) {
        JobRunFlag.store(0);
        return;
    }
    // Set last, once the recorder has taken the parameters and the sheet.
    if (JobRuns() && vendorType == VENDOR_TYPE_RAW96) rs.vendorWriteArmed.store(1);
}

void WriteAudioSao(AudioWriteView& audio, uint8_t test, uint8_t multisession) {
    RecordingStateRecord& rs = RecordingState;
    RecordPassView& view = GetRecordPassView();
    const std::vector<RecorderAddress> recorders = PassRecorders();
    const int vendorType = WriterTarget.vendorType.load();
    const int n = LayoutTrackCount(TrackListLayout);
    // Each recorder gets a sheet of its own, while SaoTrackRanges keeps the values of the last
    // call. No thread runs yet, so the return below has nothing to stop.
    for (const RecorderAddress& r : recorders) {
        if (!JobRuns()) break;
        BuildAudioCueSheet(r.adapter, r.target, r.lun, test, multisession);
    }
    if (!JobRuns()) return;

    BeginSessionPass(test);
    int writePosition = 0;
    for (const RecorderAddress& r : recorders)
        ReadTrackInfoRetry(r.adapter, r.target, r.lun, 0xFF, &writePosition, nullptr, nullptr, nullptr);
    ResetCopyRingForRun(writePosition);
    CopyRingState.firstCopiedTrack.store(1);
    for (const RecorderAddress& r : recorders) SendRecordingMarker(r.adapter, r.target, r.lun, 1);

    auto partner = std::make_unique<QueueLun>(true);
    partner->SetHigherPriority();
    partner->Resume();
    // Cleared before the writer starts, because the final wait takes any other value as a writer
    // at rest; a 1 left from an earlier run could end that wait too soon after an abort.
    rs.idleCopySao.store(0);
    std::unique_ptr<WorkerThread> writer = StartLoop(RingCopySaoLoop());

    // One writer serves the whole session, while each track gets a reader, a source and a file
    // handle of its own.
    for (int i = 1; i <= n; ++i) {
        const int r = i - 1;
        const int handle = OpenFileHandle(TrackFiles.RecordedPath(r), fmOpenRead | fmShareDenyNone);
        const int frames = BytesToFrames(TrackFiles.format[size_t(r)], TrackFiles.dataLength[size_t(r)]);
        // The track as the disc holds it: a file shorter than the shortest
        // track is followed by silence up to that length.
        int first = 0, last = -1;
        GetTrackRange(TrackListLayout, i, &first, &last);
        // A file of 200 frames has a range of 300 sectors in the layout, so trackFrames is 300 and
        // the source adds 100 sectors of silence.
        const int trackFrames = std::max(frames, last - first + 1);
        // The ring counts the track's sectors from 0 at its first sound byte, so the bytes before
        // the sound are skipped once here and the reads run on from there.
        if (handle >= 0) ::lseek(handle, off_t(TrackFiles.dataOffset[size_t(r)]), SEEK_SET);
        WaveRingSource source(handle, kMsgReadSourceError, frames);
        CopyRingState.source.store(&source);
        audio.SetTrackFileText(TrackFiles.sourcePath[size_t(r)]);
        view.SetReadWriteText("");

        RingTrackHeader h;
        h.vendorType = vendorType;
        h.track = i;
        h.mode = 0;
        h.dataStart = SaoTrackRanges.writeStart[i];
        h.dataEnd = SaoTrackRanges.writeEnd[i];
        // Only the first track is written from its pregap on: with a data start of 0 it begins at
        // -150. The later tracks begin at their data start.
        h.writeStart = i == 1 ? h.dataStart - kPregap : h.dataStart;
        h.writeEnd = h.dataEnd;
        h.blockType = 0;
        h.test = test;
        // The header's page is sent again to class-1 recorders: it must keep
        // the run's session choice, or an SAO disc would be closed.
        h.multisession = multisession;
        h.pause = kPregap;
        if (frames < 1) {
            // A track without one whole frame would never finish its read.
            JobRunFlag.store(0);
            MessageBoxToFront(GetMessageText(kMsgReadSourceError), GetMessageText(kMsgErrorCaption),
                              MB_OK | MB_ICONSTOP);
            // No reader exists yet for this track, so the source and the handle can be let go at
            // once. The break still leads to the wait for the writer and the session end below.
            CopyRingState.source.store(nullptr);
            if (handle >= 0) ::close(handle);
            break;
        }
        PublishRingTrack(h, 0, trackFrames - 1);
        std::unique_ptr<WorkerThread> reader = StartLoop(RingReadSaoLoop());
        view.SetReadTimer(true);
        // The idle flag is awaited after an abort too: the reader may still be inside a read, and
        // the source and the handle are taken away below.
        WaitWhile([&] { return (JobRuns() && CopyRingState.allRead.load() == 0) || rs.idleReadSao.load() == 0; });
        StopAndDelete(reader);
        rs.readerGate.store(0);
        view.SetReadTimer(false);
        view.SetReadWriteText("");
        audio.SetTrackFileText("");
        CopyRingState.source.store(nullptr);
        if (handle >= 0) ::close(handle);
        if (!JobRuns()) break;
    }

    // Everything is read by now, but the ring may still hold sectors to write, so the number of
    // written tracks decides. After an abort only the writer's idle flag counts.
    WaitWhile([&] {
        return (JobRuns() && CopyRingState.tracksWritten.load() < n) || rs.idleCopySao.load() == 0;
    });
    StopAndDelete(writer);
    StopAndDelete(partner);
    rs.writerGate.store(0);
    view.SetWriteTimer(true, false);
    view.SetProgressVisible(false);
    view.SetCacheVisible(false);
    view.ClearRunTexts();
    // An aborted write passes through here as well, as nothing returns once the threads have
    // started.
    EndSessionOnRecorders(recorders, vendorType, test);
    ResetSessionWriteParams(recorders);
    view.SetPassMessage(0);
}

// Writes one file into its own track and returns when both threads have stopped. The caller opens
// and closes the handle. `track` serves only the text shown; the address comes from the recorder.
void WriteAudioTao(AudioWriteView& audio, uint8_t test, int handle, int frames, uint32_t dataOffset, int track) {
    RecordingStateRecord& rs = RecordingState;
    RecordPassView& view = GetRecordPassView();
    const std::vector<RecorderAddress> recorders = PassRecorders();
    const uint8_t underrun = rs.underrunProtection.load();

    int start = 0;
    for (const RecorderAddress& r : recorders) {
        view.SetPhaseMessage(kMsgWaitingDestination);
        WaitDestinationReady(r.adapter, r.target, r.lun);
        view.SetPhaseMessage(0);
    }
    for (const RecorderAddress& r : recorders) {
        // The start address is read while the page is set to real writing, and the last call then
        // sets the test flag of this pass, so it has to stay last. The multisession value is 1
        // whatever the user chose, because RunSoundpressStart closes the session or disc later if
        // asked.
        SetWriteParams(r.adapter, r.target, r.lun, WRITE_TYPE_TAO, 1, 0, 1, underrun, kPregap);
        SetWriteParams(r.adapter, r.target, r.lun, WRITE_TYPE_TAO, 0, 0, 1, underrun, kPregap);
        ReadTrackInfoRetry(r.adapter, r.target, r.lun, 0xFF, &start, nullptr, nullptr, nullptr);
        SetWriteParams(r.adapter, r.target, r.lun, WRITE_TYPE_TAO, test, 0, 1, underrun, kPregap);
    }
    for (const RecorderAddress& r : recorders) view.ApplyWriteSpeed(r.adapter, r.target, r.lun);

    view.SetPassMessage(test ? kMsgTestPhase : kMsgRecordPhase);
    view.SetFileNameText(view.ChosenWriteSpeedText());
    view.SetReadWriteText(std::to_string(frames + 2) + GetMessageText(kMsgBlocks));
    audio.SetTrackText(GetMessageText(kMsgTrack) + std::to_string(track) + "  " + GetMessageText(kMsgModeAudio));
    ResetCacheForRun();
    rs.writeFinished.store(0);
    rs.dataBlockType.store(0);
    rs.sectorSize.store(kAudioSector);

    if (JobRuns()) {
        ::lseek(handle, off_t(dataOffset), SEEK_SET);
        WaveRingSource source(handle, kMsgReadWavError);
        view.SetPhaseMessage(kMsgCopying);
        rs.dataStart.store(start);
        // The end is inclusive: with a start of 1000 and 300 frames the track covers 1000 to 1299,
        // while the ring counts the same sectors from 0 to 299.
        rs.dataLast.store(start + frames - 1);
        rs.nextAddress.store(start);
        view.SetProgressRange(start, start + frames - 1, start);
        view.SetCachePosition(0);
        view.SetCacheVisible(true);
        rs.writerGate.store(0);
        CopyRingState.source.store(&source);
        PublishTaoTrack(0, frames - 1, 0);
        for (const RecorderAddress& r : recorders) SendRecordingMarker(r.adapter, r.target, r.lun, 1);
        SetTaoMachineStep(AudioTaoMachine);
        // Both flags are cleared before the threads start; a 1 left from the previous track could
        // let an aborted wait end while a thread still runs.
        rs.idleReadTao.store(0);
        rs.idleCopyTao.store(0);
        std::unique_ptr<WorkerThread> reader = StartLoop(RingReadTaoLoop());
        auto writer = std::make_unique<CopyThread_TAO>(true);
        writer->SetHigherPriority();
        writer->Resume();
        view.SetReadTimer(true);
        // Ends when the track is written or the job is stopped, and in both cases only once reader
        // and writer are idle.
        WaitWhile([&] {
            return (JobRuns() && rs.writeFinished.load() == 0) || rs.idleReadTao.load() == 0 ||
                   rs.idleCopyTao.load() == 0;
        });
        // The source lives in this block and the ring holds only its address, so the threads stop
        // first and the address is cleared before the block ends.
        StopAndDelete(reader);
        StopAndDelete(writer);
        SetTaoMachineStep(nullptr);
        CopyRingState.source.store(nullptr);
    }
    view.SetReadTimer(false);
    view.SetWriteTimer(false, false);
    rs.readerGate.store(0);
    rs.writerGate.store(0);
    // A stopped job can leave sectors in a recorder's buffer, so the caches are flushed and each
    // recorder is awaited before the caller goes on to release them.
    if (!JobRuns()) {
        view.SetPhaseMessage(kMsgSyncCache);
        SynchronizeRecorders(recorders);
        for (const RecorderAddress& r : recorders) WaitDestinationReady(r.adapter, r.target, r.lun);
    }
    view.SetProgressVisible(false);
    view.SetCacheVisible(false);
    view.SetPhaseMessage(0);
    view.ClearRunTexts();
    audio.SetTrackText("");
}
