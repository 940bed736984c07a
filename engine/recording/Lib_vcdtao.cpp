/*
 * Records one Mode 2 track at a time by lending the shared track-at-once pass a fill step and a
 * machine step, and works out the figures for the write timers. RecordVcdTrackAtOnce copies the
 * track's values into RecordingState, runs the pass and takes both steps out again. Meanwhile the
 * machine step sends slots to the recorder or appends them to an image file, as the running
 * program's variant row allows. The timers only read the shared state.
 */
#include "Lib_vcdtao.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "Lib_copythread_tao.h"
#include "Lib_discpresence.h"
#include "Lib_global.h"
#include "Lib_readthread_tao.h"
#include "Lib_recstate.h"
#include "Lib_writemachine.h"
#include "Lib_writetable.h"
#include "TimeSeam.h"

VcdTrackRecord VcdTrack;

namespace {

constexpr int kMode2 = 2;
std::atomic<int> gProgram{int(TaoProgram::Reelmaster)};

}  // namespace

const TaoVariant& TaoVariantOf(TaoProgram program) {
    for (const TaoVariant& v : kTaoVariants)
        if (v.program == program) return v;
    // A program without a row gets the first one, so the returned reference is valid for whatever
    // value was stored.
    return kTaoVariants[0];
}

void SetTaoProgram(TaoProgram program) { gProgram.store(int(program)); }

const TaoVariant& RunningTaoVariant() { return TaoVariantOf(TaoProgram(gProgram.load())); }

void RecordVcdTrackAtOnce(uint8_t testFlag, int trackKind) {
    RecordingStateRecord& rs = RecordingState;
    VcdTrack.trackKind.store(trackKind);
    VcdTrack.unitCounter.store(0);
    rs.dataMode.store(kMode2);
    rs.totalSectors.store(VcdTrack.trackLength.load());
    const bool makeImage = VcdTrack.imageOut.load() >= 0 && RunningTaoVariant().imageFile;

    // Both steps must be in place before the pass starts the threads that call them, and are taken
    // out once it returns so that a later pass does not inherit them.
    SetTaoFillStep(VcdTrack.fillStep.load());
    SetTaoMachineStep(VcdTaoWriteMachine);
    TaoPassOptions options;
    options.makeImage = makeImage;
    options.openAhead = VcdTrack.fromImage.load() == 0;
    // An image file has no address on a disc to compare with, so any start is accepted for it.
    RecordTrackAtOnce(testFlag, makeImage ? kAnyImageStart : VcdTrack.expectedStart.load(), options);
    SetTaoMachineStep(nullptr);
    SetTaoFillStep(nullptr);
}

void VcdTaoWriteMachine() {
    TaoMachineSteps steps;
    if (VcdTrack.imageOut.load() >= 0 && RunningTaoVariant().imageFile) {
        steps.writeStep = WriteStepToImage;
        steps.endWithoutClose = true;
    }
    steps.closeTrack = VcdTrack.trackNumber.load();
    RunTaoWriteMachine(steps);
}

int WriteStepToImage() {
    RecordingStateRecord& rs = RecordingState;
    const int index = rs.writerIndex.load();
    const int b = CacheRing.counts[index].load(std::memory_order_acquire);
    if (b == 0) return WRITE_STEP_PROGRESS;
    if (b > kSectorsPerSlot) return WRITE_STEP_FAILED;
    // 25 units make 25 * 2332 = 58300 bytes, which fits a slot of 61200.
    if (!WriteFull(VcdTrack.imageOut.load(), CacheRing.slots[index], size_t(b) * kVcdUnitBytes))
        return WRITE_STEP_FAILED;
    VcdTrack.unitCounter.fetch_add(b);
    // Given back only after the file has the bytes, because the reader may refill the slot at
    // once.
    ReleaseWriterSlot();
    const int next = rs.nextAddress.load() + b;
    rs.nextAddress.store(next);
    rs.writeCounter.store(next, std::memory_order_relaxed);
    // With dataLast 99, a slot of 25 written at 75 gives next = 100 and ends the track.
    return next > rs.dataLast.load() ? WRITE_STEP_TRACK_END : WRITE_STEP_PROGRESS;
}

int64_t RemainingWriteSeconds(int64_t elapsed, int64_t minimum, int64_t maximum, int64_t position) {
    if (position <= minimum) return -1;
    // Elapsed time scaled to the whole range, less what has passed: 20 s at position 100 of 0 to
    // 299 gives 20 * 300 / 100 - 20 = 40 s.
    const double remaining =
        double(elapsed) * double(maximum - minimum + 1) / double(position - minimum) - double(elapsed);
    return std::max<int64_t>(int64_t(remaining), 0);
}

namespace {

WriteTimerFigures CommonFigures(int64_t minimum, int64_t maximum, int64_t position) {
    const RecordingStateRecord& rs = RecordingState;
    WriteTimerFigures f;
    f.cachePosition = rs.filledSlots.load(std::memory_order_relaxed);
    f.gaugePosition = position;
    f.elapsed = std::max<int64_t>(int64_t(nowMs() / 1000) - rs.startTime.load(), 0);
    f.remaining = RemainingWriteSeconds(f.elapsed, minimum, maximum, position);
    return f;
}

}  // namespace

WriteTimerFigures Timer_Write_TAOTimer(int64_t gaugeMinimum, int64_t gaugeMaximum) {
    const RecordingStateRecord& rs = RecordingState;
    const int64_t next = rs.nextAddress.load();
    const int64_t start = rs.dataStart.load();
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires.
    const int64_t position = std::clamp(next, gaugeMinimum, std::max(gaugeMinimum, gaugeMaximum));
    WriteTimerFigures f = CommonFigures(gaugeMinimum, gaugeMaximum, position);
    f.written = next - start + RunningTaoVariant().taoWrittenOffset;
    f.speedCounter = next;
    return f;
}

WriteTimerFigures Timer_Write_SAOTimer(int64_t gaugeMinimum, int64_t gaugeMaximum, int64_t gaugePosition) {
    WriteTimerFigures f = CommonFigures(gaugeMinimum, gaugeMaximum, gaugePosition);
    f.written = gaugePosition - gaugeMinimum;
    f.speedCounter = gaugePosition;
    return f;
}

int ReadDiscStateNoImport() {
    const DestinationRecorder d = CurrentDestination();
    if (!d.valid) return 0;
    const TaoVariant& v = RunningTaoVariant();
    DiscStateReading how;
    how.sessionMenu = false;
    how.preventAround = v.discStatePrevent;
    how.megabytes = v.discStateMegabytes;
    return ReadDiscState(d.recorder, how);
}
