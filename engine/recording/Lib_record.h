// Lib_record: one pass of a recording. RecordSessionAtOnce writes the prepared
// image as the one track of a session-at-once (or disc-at-once) session whose
// cue sheet was sent before; RecordTrackAtOnce writes it as one track in
// track-at-once mode. Both run on the user-interface thread: they reset the
// run's state, place the image at the disc's next writable address, start the
// worker threads, keep the windows alive while waiting for them, stop them and
// finish the recorder. The outcome is JobRunFlag (1 the pass went through).
//
// The recorder is WriterTarget (Lib_writemachine), or every LUN of QueueLunList
// behind a multi-drive bridge. The job sets RecordingState's total sectors,
// data mode and underrun protection and fills the write table before a pass.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The windows a pass changes (the progress window, the main window's timers,
// the options form's speed). Every call comes on the user-interface thread;
// the default does nothing.
class RecordPassView {
public:
    virtual ~RecordPassView() = default;
    // The phase panel shows catalogue message `messageId` (0 clears it).
    virtual void SetPhaseMessage(int messageId) { (void)messageId; }
    // The first phase panel: "Test phase" or "Record phase" (0 clears it).
    virtual void SetPassMessage(int messageId) { (void)messageId; }
    // The file-name panel.
    virtual void SetFileNameText(const std::string& text) { (void)text; }
    // The read/write panel ("" clears it).
    virtual void SetReadWriteText(const std::string& text) { (void)text; }
    // Clears the time, track and read/write texts and the current file number.
    virtual void ClearRunTexts() {}
    virtual void SetProgressRange(int minimum, int maximum, int position) {
        (void)minimum;
        (void)maximum;
        (void)position;
    }
    virtual void SetProgressVisible(bool visible) { (void)visible; }
    virtual void SetCachePosition(int position) { (void)position; }
    virtual void SetCacheVisible(bool visible) { (void)visible; }
    // Timer_Read, and Timer_Write_SAO or Timer_Write_TAO.
    virtual void SetReadTimer(bool enabled) { (void)enabled; }
    virtual void SetWriteTimer(bool sessionAtOnce, bool enabled) {
        (void)sessionAtOnce;
        (void)enabled;
    }
    // The text of the write speed chosen in the options form, and sending that
    // speed to one recorder.
    virtual std::string ChosenWriteSpeedText() { return {}; }
    virtual void ApplyWriteSpeed(int adapter, int target, int lun) {
        (void)adapter;
        (void)target;
        (void)lun;
    }
    // TForm_Wait with catalogue message `messageId`, and closing it.
    virtual void ShowWaitForm(int messageId) { (void)messageId; }
    virtual void CloseWaitForm() {}
};
// Installs the view (not owned; nullptr restores the default). Set while no
// pass runs.
void SetRecordPassView(RecordPassView* view);
// The installed view (the default one when none is).
RecordPassView& GetRecordPassView();

struct RecorderAddress {
    int adapter;
    int target;
    int lun;
};
// The recorders of a pass: every LUN of QueueLunList behind a multi-drive
// bridge, else WriterTarget.
std::vector<RecorderAddress> PassRecorders();

// The start address of an image whose addresses do not depend on where it is
// written: no check of the disc's next writable address.
constexpr int kAnyImageStart = -1;

// Catalogue messages of a pass that the drivers show themselves.
constexpr int kMsgStartUnreadable = 30102;  // the next writable address cannot be read
constexpr int kMsgStartMismatch = 30103;    // the disc's next writable address is not the image's

// Bounds of the drive-buffer drains after a session-at-once pass; a drive that
// never settles within them is synchronized anyway.
constexpr uint32_t kBufferDrainLimitMs = 5u * 60u * 1000u;

// One session-at-once pass (testFlag 1: a test write). imageStart is the
// address the image was built for (kAnyImageStart: any); a disc whose next
// writable address differs, or cannot be read, fails the pass with a box and
// nothing is written; so does a disc whose next writable address is not the
// one of the cue sheet SendCueSheetAndParameters sent. A SYNCHRONIZE CACHE the recorder refuses after a record
// pass fails it too.
void RecordSessionAtOnce(uint8_t testFlag, int imageStart);

// SYNCHRONIZE CACHE on the recorders of a pass (the bridge form for several). 0 / -1.
int SynchronizeRecorders(const std::vector<RecorderAddress>& recorders);

// The start of a session-at-once pass: the ring reset for the run, the cache
// gauge at 0 and shown, "Copying ...", the pass's phase and the chosen speed.
void BeginSessionPass(uint8_t testFlag);

// The worker threads of a session-at-once pass, once its figures are set: the
// writer (and QueueLun when withPartner), the open-ahead thread and 50 ms later
// the reader, waited for with the windows alive and stopped again; the read
// and write timers and gauges follow the run. The data format follows the
// run's data mode.
void RunSessionThreads(bool withPartner);

// How a track-at-once pass of the programs that write a disc track by track
// differs.
struct TaoPassOptions {
    // The track goes to an image file: no recorder command at all, start
    // address 0, "Make Image" in the pass panel, no cache gauge.
    bool makeImage = false;
    // The reader takes its files from the open-ahead thread; false when it
    // reads an image file it holds itself.
    bool openAhead = true;
};
constexpr int kMsgMakeImagePhase = 231;  // "Make Image"

// The end of a session-at-once pass after its threads: "Sync Cache ...", a
// class-1 recorder's buffer drained before and a class-6 recorder's after the
// SYNCHRONIZE CACHE (a record pass the recorder refuses it fails), then on every
// recorder the disc waited for and, while the job runs, reloaded.
void EndSessionOnRecorders(const std::vector<RecorderAddress>& recorders, int vendorType, uint8_t testFlag);
// The write parameters back to session at once, no test, raw block type, no
// multisession, no underrun protection, pause 150, on every recorder.
void ResetSessionWriteParams(const std::vector<RecorderAddress>& recorders);

// One track-at-once pass, the same way. The writer thread synchronizes and
// closes the track; the session stays open for the job to close.
void RecordTrackAtOnce(uint8_t testFlag, int imageStart, const TaoPassOptions& options = {});
