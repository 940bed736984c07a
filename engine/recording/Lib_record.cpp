/*
 * Drives one recording pass from the user-interface thread. It checks where the disc will be
 * written, stores the run's addresses in RecordingState, starts the reader, writer and helper
 * threads, and pumps window messages until their idle flags are back at 1. State, data format and
 * idle flags are stored before the thread that reads them starts, and a thread is stopped only
 * once it reports idle. A step that fails clears JobRunFlag; later steps test that flag, and the
 * caller takes its last value as the outcome.
 */
#include "Lib_record.h"

#include <unistd.h>

#include <memory>
#include <vector>

#include "AppSeams.h"
#include "Lib_aspi.h"
#include "Lib_aspi_brimlet.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_aspi_write.h"
#include "Lib_copythread_sao.h"
#include "Lib_copythread_tao.h"
#include "Lib_cuesheet.h"
#include "Lib_global.h"
#include "Lib_openahead.h"
#include "Lib_queuelun.h"
#include "Lib_readthread_sao.h"
#include "Lib_readthread_tao.h"
#include "Lib_recstate.h"
#include "Lib_vandrel_dll.h"
#include "Lib_writemachine.h"
#include "Lib_writetable.h"
#include "Stringtable.h"
#include "TimeSeam.h"

namespace {

constexpr int kMsgError = 1;
constexpr int kMsgBlocks = 119;
constexpr int kMsgTestPhase = 160;
constexpr int kMsgRecordPhase = 161;
constexpr int kMsgCopying = 164;
constexpr int kMsgSyncCacheText = 165;

constexpr int kInvisibleTrack = 0xFF;
constexpr int kPregap = 150;
constexpr int kRunOut = 2;
constexpr int kPauseLength = 150;
constexpr int kWriteTypeTao = 1;
constexpr int kWriteTypeSao = 2;
constexpr int kBlockTypeRaw = 0;
// Pauses of the waiting loops, of the buffer drains, and after the class-1 drain.
constexpr uint32_t kWaitLoopMs = 10;
constexpr uint32_t kDrainPollMs = 500;
constexpr uint32_t kAfterDrainMs = 3000;
// The open-ahead thread gets a head start on the reader.
constexpr uint32_t kOpenAheadHeadStartMs = 50;

RecordPassView gDefaultView;
RecordPassView* gView = nullptr;  // user-interface thread only
// Falls back to the view that does nothing, so a pass can call the view without a null test.
RecordPassView& View() { return gView ? *gView : gDefaultView; }

using Recorder = RecorderAddress;

bool JobRuns() { return JobRunFlag.load() == 1; }

void ShowError(int messageId) {
    MessageBoxToFront(GetMessageText(messageId), GetMessageText(kMsgError), MB_OK | MB_ICONSTOP);
}

// The disc's next writable address on every recorder, which must be the one the
// image was built for. false (JobRunFlag cleared, box shown) when it cannot be
// read or differs: writing the image elsewhere would leave every address in its
// headers wrong. A session-at-once pass (cueSheet) also writes only where the
// recorder's cue sheet puts the track.
bool ReadPassStart(const std::vector<Recorder>& recorders, int imageStart, int* start, bool cueSheet = false) {
    // A fixed imageStart makes the recorders agree, so it does not matter whose address stays in
    // *start; with kAnyImageStart the last one read stays. An empty list leaves *start as it was
    // and returns true.
    for (const Recorder& r : recorders) {
        int trackStart = 0;
        if (ReadTrackInfoRetry(r.adapter, r.target, r.lun, kInvisibleTrack, &trackStart, nullptr, nullptr, nullptr) !=
            0) {
            JobRunFlag.store(0);
            ShowError(kMsgStartUnreadable);
            return false;
        }
        if ((imageStart != kAnyImageStart && trackStart != imageStart) ||
            (cueSheet && TakeCueSheetAddress(r.adapter, r.target, r.lun) != trackStart)) {
            JobRunFlag.store(0);
            ShowError(kMsgStartMismatch);
            return false;
        }
        *start = trackStart;
    }
    return true;
}

// The sector layout of the run's data mode.
void SetDataFormat() {
    RecordingStateRecord& rs = RecordingState;
    // The locals begin with the stored values, so whatever the two lookups leave alone is stored
    // back unchanged.
    const int mode = rs.dataMode.load();
    int sectorSize = rs.sectorSize.load();
    uint8_t sectorType = rs.readSectorType.load();
    uint8_t fieldSelection = rs.readFieldSelection.load();
    int blockType = rs.dataBlockType.load();
    GetTrackReadFormat(mode, &sectorSize, &sectorType, &fieldSelection);
    GetDataBlockType(mode, &blockType);
    rs.sectorSize.store(sectorSize);
    rs.readSectorType.store(sectorType);
    rs.readFieldSelection.store(fieldSelection);
    rs.dataBlockType.store(blockType);
}

// Creates a worker thread suspended, raises its priority and starts it.
template <typename T>
std::unique_ptr<T> StartThread() {
    // Created suspended, so that the higher priority is already in force when the thread takes its
    // first turn.
    auto thread = std::make_unique<T>(true);
    thread->SetHigherPriority();
    thread->Resume();
    return thread;
}

// The waiting loops: window messages, the window changes the workers ask for
// through RecordingState, 10 ms sleeps.
class PassWaiter {
public:
    // One waiter has to serve the waits of a whole pass: it remembers that the write timer and
    // progress bar were switched on, and a second waiter would switch them on again.
    explicit PassWaiter(bool sessionAtOnce) : sessionAtOnce_(sessionAtOnce) {}
    template <typename Condition>
    void WaitWhile(Condition condition) {
        while (condition()) {
            ProcessMessages();
            Follow();
            sleepMs(kWaitLoopMs);
        }
        // Looks once more after the loop, because the writer may have started during the last
        // sleep, or before a wait whose condition was false from the outset.
        Follow();
    }

private:
    void Follow() {
        // The worker threads never touch the windows here; the reader state they leave in
        // RecordingState is polled, and the first sight of a started writer shows its timer and
        // bar.
        if (!writerShown_ && RecordingState.readerState.load() == READER_WRITER_STARTED) {
            writerShown_ = true;
            View().SetWriteTimer(sessionAtOnce_, true);
            View().SetProgressVisible(true);
        }
    }
    bool sessionAtOnce_;
    bool writerShown_ = false;
};

// Processes window messages while sleeping ms.
void PumpFor(uint32_t ms) {
    // Counts its own sleeps, not the clock: 500 ms is 50 rounds of 10 ms, and the time spent
    // handling messages comes on top.
    for (uint32_t waited = 0; waited < ms; waited += kWaitLoopMs) {
        ProcessMessages();
        sleepMs(kWaitLoopMs);
    }
}

// Reads the drive buffer every 500 ms until `settled` says so for a successful
// reading; ends early on an abort and after kBufferDrainLimitMs. true when it
// settled.
template <typename Settled>
bool DrainBuffer(const Recorder& r, Settled settled) {
    const uint64_t begin = nowMs();
    // The limit is tested before each reading, so the last pause can run past it by about 500 ms.
    // With the job already stopped no reading is made and the result is false.
    while (JobRuns() && nowMs() - begin < kBufferDrainLimitMs) {
        uint32_t length = 0, freeBytes = 0;
        // A reading that fails says nothing about the buffer, so it is not shown to `settled` and
        // the loop tries again after the pause.
        if (ReadBufferCapacity(r.adapter, r.target, r.lun, &length, &freeBytes) == 0 && settled(length, freeBytes))
            return true;
        PumpFor(kDrainPollMs);
    }
    return false;
}

void StartMarkers(const std::vector<Recorder>& recorders) {
    for (const Recorder& r : recorders) SendRecordingMarker(r.adapter, r.target, r.lun, 1);
}

// No blank is put between number and text; the catalogue message has to bring its own.
std::string BlocksText(int total) { return std::to_string(total) + GetMessageText(kMsgBlocks); }

}  // namespace

RecordPassView& GetRecordPassView() { return View(); }

int SynchronizeRecorders(const std::vector<RecorderAddress>& recorders) {
    // Behind a bridge one queued command stands for the whole group, so the list passed in is not
    // used there.
    if (WritingToBridge())
        return QueueSyncCache(WriterTarget.adapter.load(), WriterTarget.target.load()) == REQUEST_DONE ? 0 : -1;
    // A refusal is remembered but does not end the loop, so the recorders after it still get their
    // SYNCHRONIZE CACHE. An empty list gives 0.
    int result = 0;
    for (const RecorderAddress& r : recorders)
        if (SynchronizeCache(r.adapter, r.target, r.lun) != 0) result = -1;
    return result;
}

void BeginSessionPass(uint8_t testFlag) {
    RecordPassView& view = View();
    // The ring is emptied before the gauge is set to 0 and shown, so the gauge does not start on
    // the level of the run before. testFlag only picks the panel text here.
    ResetCacheForRun();
    view.SetCachePosition(0);
    view.SetReadWriteText("");
    view.SetPhaseMessage(kMsgCopying);
    view.SetPassMessage(testFlag ? kMsgTestPhase : kMsgRecordPhase);
    view.SetFileNameText(view.ChosenWriteSpeedText());
    view.SetCacheVisible(true);
}

std::vector<RecorderAddress> PassRecorders() {
    const int adapter = WriterTarget.adapter.load();
    const int target = WriterTarget.target.load();
    std::vector<RecorderAddress> out;
    if (WritingToBridge()) {
        // The bridge's recorders share adapter and target and differ in the LUN. The second bound
        // keeps the index inside the LUN array whatever the count says.
        const int count = QueueLunList.count.load();
        for (int i = 0; i < count && i < kQueueLunMax; ++i) out.push_back({adapter, target, QueueLunList.lun[i]});
    } else {
        out.push_back({adapter, target, WriterTarget.lun.load()});
    }
    return out;
}

void SetRecordPassView(RecordPassView* view) { gView = view; }

// Starts the writer before the reader, since the writer waits at its gate until the reader reaches
// pre-fill. The threads are stopped in the order the data runs, reader, open-ahead, then writer,
// so that the writer can still empty the ring after the last sector is read.
void RunSessionThreads(bool withPartner) {
    RecordingStateRecord& rs = RecordingState;
    RecordPassView& view = View();
    const int total = rs.totalSectors.load();
    // The format is set before any thread starts; the writer reads it once
    // the reader opens its gate.
    SetDataFormat();
    ResetReaderForRun();
    std::unique_ptr<QueueLun> partner;
    if (withPartner) partner = StartThread<QueueLun>();
    // The idle flag goes to 0 before the thread exists. A 1 left from an earlier pass would
    // otherwise let the wait below end before the thread had taken its first turn. The reader's
    // flag is handled the same way.
    rs.idleCopySao.store(0);
    std::unique_ptr<CopyThread_SAO> writer = StartThread<CopyThread_SAO>();
    view.SetReadWriteText(BlocksText(total));

    rs.readerGate.store(1);
    // InitOpenAhead sets the open-ahead idle flag to 1, so the store of 0 has to come after it,
    // and both before the thread starts.
    InitOpenAhead();
    rs.idleOpenAhead.store(0);
    std::unique_ptr<SOpenThread> openAhead = StartThread<SOpenThread>();
    sleepMs(kOpenAheadHeadStartMs);
    rs.idleReadSao.store(0);
    std::unique_ptr<ReadThread_SAO> reader = StartThread<ReadThread_SAO>();
    view.SetReadTimer(true);

    PassWaiter waiter(true);
    // An abort ends the first half of the condition at once, but the wait goes on until the reader
    // is idle, so it is not stopped in the middle of a fill step.
    waiter.WaitWhile([&] {
        return (JobRuns() && rs.readFinished.load() == 0) || rs.idleReadSao.load() == 0;
    });
    StopAndDelete(reader);
    // The open-ahead thread goes after the reader, which takes its files from it. It may still be
    // inside an open, so its idle flag is waited for too.
    waiter.WaitWhile([&] { return rs.idleOpenAhead.load() == 0; });
    StopAndDelete(openAhead);
    rs.readerGate.store(0);
    view.SetReadTimer(false);
    view.SetReadWriteText("");

    // With reading over, the writer works through what is left in the ring; on an abort only its
    // current step is waited for.
    waiter.WaitWhile([&] {
        return (JobRuns() && rs.writeFinished.load() == 0) || rs.idleCopySao.load() == 0;
    });
    StopAndDelete(writer);
    // The partner poll is kept until the writer is gone, because it serves the writer's commands.
    if (partner) StopAndDelete(partner);

    rs.writerGate.store(0);
    view.SetWriteTimer(true, false);
    view.SetProgressVisible(false);
    view.SetCacheVisible(false);
    view.ClearRunTexts();
}

void EndSessionOnRecorders(const std::vector<RecorderAddress>& recorders, int vendorType, uint8_t testFlag) {
    RecordPassView& view = View();
    view.SetPhaseMessage(kMsgSyncCacheText);
    if (vendorType == VENDOR_TYPE_SAO_REWRITE) {
        // Until every recorder's buffer is empty or no longer changes.
        bool drained = false;
        // DrainBuffer stands first in the || so that it runs for each recorder, even when an
        // earlier one has already settled. With the operands the other way round, the first
        // success would skip the rest.
        for (const Recorder& r : recorders) {
            uint32_t previous = 0;
            drained = DrainBuffer(r, [&](uint32_t length, uint32_t freeBytes) {
                          // With a length of 1000, free bytes of 1000 settle at once; readings of
                          // 400, 700 and 700 settle at the third, because nothing has moved since
                          // the second.
                          const bool settled = freeBytes == length || freeBytes == previous;
                          previous = freeBytes;
                          return settled;
                      }) ||
                      drained;
        }
        // One settled recorder is enough for the extra pause; after an abort or a timeout on all
        // of them it is left out.
        if (drained) PumpFor(kAfterDrainMs);
    }
    // A record pass whose cache the recorder does not write out has failed.
    if (SynchronizeRecorders(recorders) != 0 && testFlag == 0) JobRunFlag.store(0);
    // Here an unchanged reading is not enough, the buffer must be empty. The result is not used: a
    // recorder that never gets there is left at the limit and the pass goes on.
    if (vendorType == VENDOR_TYPE_RAW96)
        for (const Recorder& r : recorders)
            DrainBuffer(r, [](uint32_t length, uint32_t freeBytes) { return freeBytes == length; });
    for (const Recorder& r : recorders) {
        // The disc is waited for even after an abort, so that the recorder can take the commands
        // that follow; only the reload depends on the job.
        WaitDestinationReady(r.adapter, r.target, r.lun);
        if (JobRuns()) ReloadDisc(r.adapter, r.target, r.lun, vendorType);
    }
}

void ResetSessionWriteParams(const std::vector<RecorderAddress>& recorders) {
    for (const Recorder& r : recorders)
        SetWriteParams(r.adapter, r.target, r.lun, kWriteTypeSao, 0, kBlockTypeRaw, 0, 0, kPauseLength);
}

void RecordSessionAtOnce(uint8_t testFlag, int imageStart) {
    RecordingStateRecord& rs = RecordingState;
    RecordPassView& view = View();
    const std::vector<Recorder> recorders = PassRecorders();
    const int vendorType = WriterTarget.vendorType.load();
    const int total = rs.totalSectors.load();

    BeginSessionPass(testFlag);

    int start = 0;
    // The cue sheet is already with the recorders, so the start address is checked against both
    // the image and the sheet before any state is set.
    if (JobRuns() && ReadPassStart(recorders, imageStart, &start, true)) {
        // With a start of 0 and a total of 1000, writing begins at -150 for the pregap, the data
        // takes 0 to 999 and the run-out ends at 1001.
        rs.nextAddress.store(start - kPregap);
        rs.dataStart.store(start);
        rs.dataLast.store(start + total - 1);
        rs.runOutEnd.store(start + total - 1 + kRunOut);
        view.SetProgressRange(start, start + total - 1, start);

        // These flags still hold the values of the last pass. A finished flag left at 1 would end
        // the waits in RunSessionThreads at once, and a writer gate left open would let the writer
        // go before pre-fill. partnerPoll 0 keeps QueueLun silent until it is raised.
        rs.writerGate.store(0);
        rs.writeFinished.store(0);
        rs.readFinished.store(0);
        rs.firstWrite.store(1);
        rs.partnerPoll.store(0);
        StartMarkers(recorders);

        RunSessionThreads(true);

        EndSessionOnRecorders(recorders, vendorType, testFlag);
    } else {
        // Nothing was written: the pass ends before its threads.
        rs.readerGate.store(0);
        view.SetCacheVisible(false);
        view.ClearRunTexts();
    }

    // Both branches come here, so a pass that failed its start check also leaves the recorders
    // with the plain parameters.
    ResetSessionWriteParams(recorders);
    view.SetPassMessage(0);
}

void RecordTrackAtOnce(uint8_t testFlag, int imageStart, const TaoPassOptions& options) {
    RecordingStateRecord& rs = RecordingState;
    RecordPassView& view = View();
    // For an image file the list is empty, so the loops over recorders send nothing and the start
    // address stays 0.
    const std::vector<Recorder> recorders = options.makeImage ? std::vector<Recorder>{} : PassRecorders();
    const int total = rs.totalSectors.load();

    SetDataFormat();
    for (const Recorder& r : recorders) WaitDestinationReadyUnlessAborted(r.adapter, r.target, r.lun);

    const int blockType = rs.dataBlockType.load();
    const uint8_t bufe = rs.underrunProtection.load();
    int start = 0;
    for (const Recorder& r : recorders) {
        if (!JobRuns()) break;
        // The results of these two settings, test on and test off, are not looked at; the setting
        // with the pass's own testFlag further down decides.
        SetWriteParams(r.adapter, r.target, r.lun, kWriteTypeTao, 1, blockType, 1, bufe, kPauseLength);
        SetWriteParams(r.adapter, r.target, r.lun, kWriteTypeTao, 0, blockType, 1, bufe, kPauseLength);
        // A failure has already cleared JobRunFlag and shown its box, so leaving the loop is
        // enough; the tests of JobRuns below skip the rest.
        if (!ReadPassStart({r}, imageStart, &start)) break;
        // The pass's own parameters must hold: a test pass that the recorder
        // would take as a real write (or the reverse) is a failed pass.
        if (SetWriteParams(r.adapter, r.target, r.lun, kWriteTypeTao, testFlag, blockType, 1, bufe, kPauseLength) !=
            0)
            JobRunFlag.store(0);
    }
    if (JobRuns())
        for (const Recorder& r : recorders) view.ApplyWriteSpeed(r.adapter, r.target, r.lun);

    if (options.makeImage) {
        view.SetPassMessage(kMsgMakeImagePhase);
    } else {
        view.SetPassMessage(testFlag ? kMsgTestPhase : kMsgRecordPhase);
        view.SetFileNameText(view.ChosenWriteSpeedText());
    }
    ResetCacheForRun();
    view.SetReadWriteText("");

    if (JobRuns()) {
        view.SetPhaseMessage(kMsgCopying);
        ResetReaderForRun();
        // The track begins at the start address itself, without the 150 sectors that session at
        // once writes before it: start 0 and total 300 give 0 to 299.
        rs.dataStart.store(start);
        rs.dataLast.store(start + total - 1);
        rs.nextAddress.store(start);
        view.SetProgressRange(start, start + total - 1, start);
        view.SetCachePosition(0);
        view.SetCacheVisible(!options.makeImage);
        // The gate stays shut until the reader opens it at pre-fill, so the order in which reader
        // and writer start below does not matter.
        rs.writerGate.store(0);
        StartMarkers(recorders);

        // Set before the threads exist, so that the common wait below cannot pass on idle flags
        // left at 1 by an earlier pass.
        rs.idleReadTao.store(0);
        rs.idleCopyTao.store(0);
        std::unique_ptr<SOpenThread> openAhead;
        if (options.openAhead) {
            InitOpenAhead();
            rs.idleOpenAhead.store(0);
            openAhead = StartThread<SOpenThread>();
            sleepMs(kOpenAheadHeadStartMs);
        }
        std::unique_ptr<ReadThread_TAO> reader = StartThread<ReadThread_TAO>();
        std::unique_ptr<CopyThread_TAO> writer = StartThread<CopyThread_TAO>();
        view.SetReadTimer(true);
        view.SetReadWriteText(BlocksText(total));

        PassWaiter waiter(false);
        // One wait serves both threads, because the track-at-once reader keeps taking turns until
        // the writer has finished, not until the last sector is read.
        waiter.WaitWhile([&] {
            return (JobRuns() && rs.writeFinished.load() == 0) || rs.idleReadTao.load() == 0 ||
                   rs.idleCopyTao.load() == 0;
        });
        StopAndDelete(reader);
        StopAndDelete(writer);
        if (openAhead) {
            // Stopped after the reader, its user; on an abort it may still be in an open.
            waiter.WaitWhile([&] { return rs.idleOpenAhead.load() == 0; });
            StopAndDelete(openAhead);
        }
        // The source file the reader was in when the pass ended.
        const int handle = rs.currentHandle.load();
        // Closed only now that the reader has stopped, since it may have been reading through this
        // handle. The -1 keeps a later pass from closing it a second time.
        if (handle > 0) ::close(handle);
        rs.currentHandle.store(-1);
    }

    // From here on the steps also run for a pass that failed before its threads, so gates, timers
    // and panels end in the same state.
    view.SetReadTimer(false);
    view.SetWriteTimer(false, false);
    rs.readerGate.store(0);
    rs.writerGate.store(0);
    // After a good pass the writer thread has synchronized the track itself. A stopped one may
    // leave data in the recorder's cache, so it is written out here and the recorder waited for.
    if (!JobRuns() && !options.makeImage) {
        view.SetPhaseMessage(kMsgSyncCacheText);
        SynchronizeRecorders(recorders);
        for (const Recorder& r : recorders) WaitDestinationReady(r.adapter, r.target, r.lun);
    }
    view.SetProgressVisible(false);
    view.SetCacheVisible(false);
    view.SetPhaseMessage(0);
    view.ClearRunTexts();
}
