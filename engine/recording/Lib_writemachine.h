// Lib_writemachine: the writer side of a recording run. The write steps send
// the filled cache slots to the recorder (or to every chosen recorder behind a
// multi-drive bridge) with one command in flight at a time; the track-at-once
// machine synchronizes and closes the track after its last sector, the
// session-at-once machine writes pregap, data and run-out. The copy threads
// (Lib_copythread_tao, Lib_copythread_sao) run the machines.
//
// The machines run on their writer thread and touch no window: what the
// progress window should show is posted to the user-interface thread through
// the WriterProgressView, and the rest is read from RecordingState by the
// drivers' waiting loops and the write timers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

// The recorder the writer threads write to. Set on the user-interface thread
// by the job that records (from the current writer's device-table entry)
// before any writer thread or the session-at-once set-up runs; read by them.
// With two or more LUNs in QueueLunList the adapter and target are those of
// the multi-drive bridge and the bridge commands are used.
struct WriterTargetRecord {
    std::atomic<int> adapter{0};
    std::atomic<int> target{0};
    std::atomic<int> lun{0};
    std::atomic<int> vendorType{0};
    std::atomic<int> interfaceClass{0};  // 0 ATAPI, 1 SCSI-I, 2 SCSI-II: how its tables are read
    // INQUIRY texts as the drive gave them (zero-terminated); written only while
    // no writer thread exists.
    char vendor[9] = {};
    char product[17] = {};
};
extern WriterTargetRecord WriterTarget;
void SetWriterTarget(int adapter, int target, int lun, int vendorType, const char* vendor, const char* product,
                     int interfaceClass = 0);
// True when the run writes to several recorders behind a multi-drive bridge.
bool WritingToBridge();

// Results of the write steps.
enum : int { WRITE_STEP_PROGRESS = 1, WRITE_STEP_TRACK_END = 2, WRITE_STEP_FAILED = 4 };
// States of the track-at-once machine.
enum : int {
    TAO_STATE_WRITING = 0,
    TAO_STATE_CLOSING = 1,
    TAO_STATE_WAITING = 2,
    TAO_STATE_CLOSING_SESSION = 3,
    TAO_STATE_SESSION_WAITING = 4
};

// Catalogue messages the writer puts into the progress window's phase panel.
constexpr int kMsgSyncCache = 165;           // "Sync Cache ..."
constexpr int kMsgCloseTrack = 174;          // "Close Track ..."
constexpr int kMsgCloseSession = 175;        // "Close Session ..."
constexpr int kMsgWaitingDestination = 2002; // "Waiting destination ..."

// Bounds of the waits the drive could otherwise hold open for ever. Each ends
// the pass as failed (JobRunFlag cleared).
// One write answered "long write in progress" again and again.
constexpr uint32_t kLongWriteLimitMs = 5u * 60u * 1000u;
// A write whose request the provider never finishes.
constexpr uint32_t kWritePendingLimitMs = 3u * 60u * 1000u;
// VendorType 6: the drive buffer never frees room for the next write.
constexpr uint32_t kFreeBufferLimitMs = 5u * 60u * 1000u;
// Track at once: the recorder never becomes ready after CLOSE TRACK.
constexpr uint32_t kCloseTrackReadyLimitMs = 10u * 60u * 1000u;
// Catalogue messages of the boxes that say which bound ended the run (caption
// message 1, stop icon).
constexpr int kMsgWriteNeverFinished = 30111;     // a write the recorder never finished
constexpr int kMsgBufferNeverFreed = 30112;       // VendorType 6: no room in the drive buffer
constexpr int kMsgNotReadyAfterClose = 30113;     // not ready after CLOSE TRACK
constexpr int kMsgFirstWriteRefused = 30114;      // the empty first vendor write refused (bridge)
constexpr int kMsgSlotCountInvalid = 30118;       // a slot's block count past what a slot holds
// Test seam: scales every bound above to `ms` (0 restores them).
void SetWriterWaitLimitForTests(uint32_t ms);

// One track-at-once write step: nothing to do or one slot written
// (WRITE_STEP_PROGRESS), the track's last slot written (WRITE_STEP_TRACK_END),
// or a failure (WRITE_STEP_FAILED; the command operation has shown its box).
int WriteStepTAO();
// One session-at-once write step: WRITE_STEP_PROGRESS or WRITE_STEP_FAILED.
int WriteStepSAO();
// One session-at-once write of `count` blocks of `blockLength` bytes from
// `source` at `address`, in the command form of the writer's class (WRITE(10),
// WRITE(12), the class-6 continued write after room in the drive buffer; the
// bridge forms after WaitQueueBuffers), with one request in flight: sent, and
// sent again after "long write in progress", until done. The first write of a
// run raises the partner poll around its send. SAO_WRITE_DONE, SAO_WRITE_FAILED
// (the command's box or the bound's box shown), or SAO_WRITE_STOPPED when the
// job stopped before the write was done (nothing written).
enum : int { SAO_WRITE_STOPPED = 0, SAO_WRITE_DONE = 1, SAO_WRITE_FAILED = 4 };
int SendSaoWrite(int blockLength, int address, int count, uint8_t* source);
// One step of each writer, as the copy threads call them.
void TaoWriteMachine();

// How a program's track-at-once machine differs from the engine's own.
struct TaoMachineSteps {
    // The write step (results as WriteStepTAO).
    int (*writeStep)() = WriteStepTAO;
    // The track's last slot ends the track: writer finished, no cache
    // synchronisation and no CLOSE TRACK (the track went to an image file).
    bool endWithoutClose = false;
    // The track CLOSE TRACK names; 0 asks the drive which track holds the
    // track's start address.
    int closeTrack = 0;
    // The track is its session's last: once it is closed and the recorders are
    // ready, the session is closed too (write parameters of write type 1, no
    // test, `blockType`, `multisession`, `underrun`, pause 150, then CLOSE
    // SESSION immediate) and waited for until every recorder answers ready and
    // reads its disc information. A test pass (`testPass`) closes nothing: the
    // write parameters are reset (block type 0, no multisession, no underrun
    // protection).
    bool closeSession = false;
    uint8_t testPass = 0;
    int blockType = 0;
    uint8_t multisession = 0;
    uint8_t underrun = 0;
};
// One step of the track-at-once machine with these steps; TaoWriteMachine is
// RunTaoWriteMachine({}).
void RunTaoWriteMachine(const TaoMachineSteps& steps);
// Frees the slot at the writer index after its units went out (writer thread).
void ReleaseWriterSlot();
void SaoWriteMachine();
// The step SaoWriteMachine runs: WriteStepSAO, or the DVD programs' step
// (nullptr restores WriteStepSAO). Set on the user-interface thread while no
// writer thread runs.
using SessionWriteStep = int (*)();
void SetSessionWriteStep(SessionWriteStep step);
// The track-at-once machine's state (TAO_STATE_*); the waiting loops read it.
int TaoMachineState();
// A fresh pass: the track-at-once machine writing, the class-6 free bytes
// unknown. The copy threads' constructors call it.
void ResetWriteMachines();

// Set to 1 by the session-at-once loop before each step; cleared by a send.
extern std::atomic<uint8_t> WriterNothingIssued;

// Puts "Waiting destination ..." into the phase panel, waits with
// WaitDiscReadyLong, clears the panel. The wait's result (0 ready, -1 not).
// The audio and copy programs' form (rounds > 0) polls instead until TEST
// UNIT READY and READ DISC INFORMATION both succeed, at most `rounds` rounds
// 50 ms apart.
int WaitDestinationReady(int adapter, int target, int lun, int rounds = 0);
// The same, ended by an Abort (JobRunFlag cleared) before the recorder is ready.
int WaitDestinationReadyUnlessAborted(int adapter, int target, int lun);

// Session at once with a recorder of class 2 or 7, which records sessions
// only in raw 2368-byte blocks that a cache slot does not hold: refused with
// this catalogue message (caption "Error", stop icon) before anything is sent.
constexpr int kMsgRawSessionRefused = 30104;
bool IsRawSessionClass(int vendorType);
void ShowRawSessionRefused();

// CLOSE TRACK names the track before 0xFF for these recorders: vendor "TEAC"
// with product "CD-W24E" or "CD-W216..." (case ignored).
bool TeacCloseOrder(const char* vendor, const char* product);

// What the writer asks of the progress window. Every call arrives on the
// user-interface thread (posted there); the default does nothing.
class WriterProgressView {
public:
    virtual ~WriterProgressView() = default;
    // A write failed and the run stops: stop the write timer of the run
    // (sessionAtOnce picks Timer_Write_SAO or Timer_Write_TAO), clear the time,
    // read/write and phase texts.
    virtual void WriterFailed(bool sessionAtOnce) { (void)sessionAtOnce; }
    // Track at once, closing begins: stop Timer_Write_TAO, disable BTN_Abort,
    // hide the progress and cache gauges, clear the time and counter texts.
    virtual void TrackClosing() {}
    // The phase panel shows catalogue message `messageId` (0 clears it).
    virtual void SetPhaseMessage(int messageId) { (void)messageId; }
    // The track is closed and the recorder ready: enable BTN_Abort.
    virtual void TrackClosed() {}
    // Session at once: the progress gauge's position, and hiding it once the
    // run-out is written.
    virtual void SetProgressPosition(int position) { (void)position; }
    virtual void HideProgressGauge() {}
};
// Installs the view (not owned; nullptr restores the default). Set on the
// user-interface thread while no writer runs.
void SetWriterProgressView(WriterProgressView* view);

// What the session-at-once steps share with the DVD programs' writer step.
// Frees the slot at the writer index once its write was judged done.
void ReleaseWrittenSlot();
// Runs fn on the installed view, on the user-interface thread.
void PostToWriterView(std::function<void(WriterProgressView&)> fn);
// The answer of an asynchronous send: true when the write is in flight (write
// status pending), false when it failed at once (its status kept).
bool TakeWriteSendAnswer(uint8_t status, uint64_t& pendingSince);
// A judge answer other than done: pending or long write goes on until its
// bound (then a box and WRITE_STEP_FAILED), anything else fails the step.
int JudgeUnfinishedWriteOf(uint8_t status, int adapter, int target, int lun, int address, uint64_t pendingSince,
                           uint64_t& longWriteSince);
// The bound of the waits (a test's scaled one when set).
uint32_t WriterWaitLimit(uint32_t normal);
// The box of a bound that ended the run (caption "Error", stop icon).
void ShowWriterLimitBox(int messageId);
