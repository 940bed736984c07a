// Lib_copyrun: the copy job the CD copy programs share. The destination
// chosen (a bridge's recorders selected) and made ready (loaded, up to 50
// tries for it to be ready, the wait form), the source drive prepared, the
// source read into an image track by track, each copy's test and recording
// passes, the disc changes between copies, the end that always runs and the
// report. What differs between the programs comes in as parameters (the image
// format, the plan) or as small hooks (how the layout is read, how a track goes
// into the image, how a pass writes).
//
// DiscCopyRun is the whole job of a copy wizard's "Start !" (Vazovipress,
// Sectorclone); the free functions are its steps, for a job of another shape
// (Trackclone's copy of checked tracks).
//
// Everything runs on the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Lib_cpmimage.h"
#include "Lib_devicescan.h"
#include "Lib_disclayout.h"
#include "Lib_record.h"

// The pass plan of the Option page.
enum : int { COPY_PLAN_TEST = 0, COPY_PLAN_TEST_RECORD = 1, COPY_PLAN_RECORD = 2 };

// What every copy job shows.
class CopyRunView {
public:
    virtual ~CopyRunView() = default;
    virtual void SetHourglass(bool on) = 0;
    // TForm_Wait with a text (shown when it is not yet), and closing it.
    virtual void ShowWaitText(const std::string& text) = 0;
    virtual void CloseWait() = 0;
    // The bridge's recorders chosen in the selection form (SelectBridgeWriters);
    // 1 when the job may go on.
    virtual int SelectBridge() = 0;
    // The selection form as the job's report: every row's result (OK or failed).
    virtual void ShowBridgeReport(bool success) = 0;
    // The job's busy flag and controls (Abort, the progress panel).
    virtual void SetJobRunning(bool running) = 0;
    virtual void SetTrackGauge(int done, int tracks, bool visible) = 0;
    virtual void SetStatusPanel(int panel, const std::string& text) = 0;
};

// A copy wizard's job: Start, the copies gauge, the page after the job.
class DiscCopyRunView : public CopyRunView {
public:
    virtual void SetStartEnabled(bool enabled) = 0;
    virtual void SetCopiesGauge(int done, int copies, bool visible) = 0;
    // After the job: back on the "Select Drive" page.
    virtual void JobEnded() = 0;
};

// Error box (caption message 1) and Yes/No question (caption message 4).
void ShowCopyError(int id);
int AskCopyQuestion(int id);

// The recorder a job writes to: one drive, or the LUNs of QueueLunList behind
// a multi-drive bridge at its adapter and target.
struct CopyDestination {
    RecorderAddress address{};
    bool bridge = false;
    std::vector<RecorderAddress> Recorders() const;
};

// DeviceTable's entry `index` (into `entry`) as the writer target, a bridge's
// recorders chosen by the user. false when the job does not start (no such
// entry, the selection cancelled).
bool ChooseCopyDestination(CopyRunView& view, int index, DeviceEntry& entry, CopyDestination& destination);

// The destination loaded (a bridge: every LUN at once) and given up to 50
// TEST UNIT READY a recorder, message 2002 in the wait form meanwhile; one
// that stays not ready is ejected and message 134 shown. true ready.
bool MakeCopyDestinationReady(CopyRunView& view, const CopyDestination& destination);

// The source drive (CopySource.drive) before it is read: play stopped,
// removal prevented, the layout read again into CopySource.record by the
// program's way, the maximum read speed.
void PrepareCopySourceDrive(const std::function<void(const DiscRecorder&, DiscLayoutRecord&)>& readLayout);

// Before a copy's passes: a bridge's recorders locked and their discs
// `alike` (else JobRunFlag cleared and message 2204), one recorder's play
// stopped and the recorder locked. false when the discs differ.
bool LockCopyDestination(const CopyDestination& destination, const std::function<bool()>& alike);
// Unlocked and ejected (a bridge: every recorder through the queue).
void EjectCopyDiscs(const CopyDestination& destination);

// After a disc change: loaded and locked, each recorder waited for
// (`waitTwice`: two rounds) and asked whether its disc is `usable`; one that
// is not is unlocked and ejected, and message 168 asks for another. false:
// the user said No.
bool ChangeCopyDiscs(const CopyDestination& destination, bool waitTwice,
                     const std::function<bool(const RecorderAddress&)>& usable);
// A blank disc in the recorder.
bool CopyDiscBlank(const RecorderAddress& r);
// The CD copies write CD-R and CD-RW discs only: a recorder holding a DVD
// (its current profile one of the DVD or later families) is refused on the
// drive page with this message, before Start.
constexpr int kMsgDestinationHoldsDvd = 30173;
bool CopyDestinationHoldsDvd(const RecorderAddress& r);

// One copy's passes by the plan: a test pass, a recording pass, or a test pass
// and, when it succeeded, every recorder waited for and the recording pass.
// No pass starts once JobRunFlag is clear (an Abort between two passes). true
// when the last pass succeeded (JobRunFlag).
bool RunCopyPasses(int passPlan, const std::vector<RecorderAddress>& recorders,
                   const std::function<void(uint8_t testFlag)>& pass);

// The start of a pass: underrun protection asked of the recorder (of
// `vendorType`); without it, JustLink switched on where the recorder has it.
void BeginCopyPass(const CopyDestination& destination, int vendorType);

// Unlocked and ejected, then every recorder's write parameters back to track
// at once (block type 8, pause 150); a bridge's recorders each get an
// end-of-recording marker first.
void ReleaseCopyDestination(const CopyDestination& destination);
// The source drive unlocked.
void ReleaseCopySourceDrive();
// The report: the bridge's result list, or message 169 (success) or 170.
// Sectors the copy could not read and replaced (replacedSectors above 0) are
// counted below the message (row kMsgReplacedSectors; behind a bridge in a box
// of their own after the list).
constexpr int kMsgReplacedSectors = 30172;  // "...: %d"
void ReportCopyResult(CopyRunView& view, bool bridge, bool success, int replacedSectors = 0);
// Row kMsgReplacedSectors with the count; empty for none.
std::string ReplacedSectorsText(int replacedSectors);

// The images of a job: the one it writes (the destination, or a temporary
// image that goes in every outcome) and the handle its passes read, which is
// the written image's or a source image's it opened.
class CopyImages {
public:
    CopyImages() = default;
    CopyImages(const CopyImages&) = delete;
    CopyImages& operator=(const CopyImages&) = delete;
    ~CopyImages() { Close(); }

    CpmImageWriter& Written() { return written_; }
    int ReadHandle() const { return readHandle_; }
    // The written image becomes the one read.
    void ReadWritten() { readHandle_ = written_.Handle(); }
    // A source image opened for reading; false when it cannot be.
    bool OpenSource(const std::string& path);
    // Both closed; a finished destination image stays, a temporary or
    // unfinished one goes.
    void Close();

private:
    CpmImageWriter written_;
    int readHandle_ = -1;
    bool ownRead_ = false;
};

// An image written track by track.
struct CopyImageWriting {
    // The file made (a chosen destination or a temporary image); 0 made.
    std::function<int(CpmImageWriter&)> create;
    // The tracks in the order written, each with its session (-1 none named),
    // and the gauge's total.
    std::vector<std::pair<int, int>> tracks;
    int gaugeTracks = 0;
    // One track appended at the handle.
    std::function<void(int session, int track, int handle)> copyTrack;
    // The message of a header that cannot be written at the end.
    int finishError = 0;
    // Window messages processed after each track.
    bool pumpBetweenTracks = true;
};

// Every track of `record`'s sessions, in order, with its session.
std::vector<std::pair<int, int>> LayoutCopyTracks(const DiscLayoutRecord& record);

// Writes the image with the track gauge: its header first and again at the
// end; an image that cannot be made (message 185) or is not complete is
// deleted, and JobRunFlag is cleared. The written image becomes the one read.
void WriteCopyImage(CopyRunView& view, CopyImages& images, const DiscLayoutRecord& record,
                    const CopyImageWriting& how);

// What a copy wizard chose, read when Start is pressed.
struct DiscCopyJob {
    bool sourceImage = false;       // Radio_Source_File
    std::string sourceImagePath;    // Label_Source_File
    bool destinationImage = false;  // Radio_Object_File
    std::string destinationImagePath;
    int destinationIndex = -1;      // into DeviceTable
    std::string tempFolder;         // Label_TempFile
    int copies = 1;                 // 1 .. 999
    int passPlan = COPY_PLAN_RECORD;
};

// The image format of a copy program and what its job does with it.
struct DiscCopyFormat {
    const char* imageName = kCpmImageName;  // the header's text
    const char* extension = ".cpm";         // of a temporary image
    int imageWriteError = 0;                // header not written again at the end
    // A source image opened even when the preparation has already failed.
    bool openSourceAfterFailure = false;
};

// A copy wizard's job: preparation, the image phase (when imageFirst says
// so or the destination is an image), the source image opened, the copies,
// the end and the report.
class DiscCopyRun {
public:
    DiscCopyRun(DiscCopyRunView& view, const DiscCopyJob& job, const DiscCopyFormat& format)
        : view_(view), job_(job), format_(format) {}
    virtual ~DiscCopyRun() = default;
    // 1 when the job succeeded, 0 otherwise.
    int Run();

protected:
    // Read through the image first (besides an image destination).
    virtual bool ImageFirst() const = 0;
    // The source drive's layout into `record` (the table of contents and the
    // program's trimming).
    virtual void ReadSourceLayout(const DiscRecorder& src, DiscLayoutRecord& record) = 0;
    // The job's own state once the source is prepared.
    virtual void SetUpJob() {}
    // One track of the source drive appended to the image.
    virtual void CopyTrackToImage(int session, int track, int handle) = 0;
    // Before the copies: the source read again and checked; false stops the job.
    virtual bool ReadyToRecord(DiscLayoutRecord& record) = 0;
    // Behind a bridge: every recorder's disc fit for the copy (2204 otherwise).
    virtual bool BridgeDiscsAlike();
    // One pass of every session; its outcome is JobRunFlag.
    virtual void Pass(uint8_t testFlag) = 0;
    // Sectors of the source the job could not read and replaced, for the report.
    virtual int ReplacedSectors() const { return 0; }
    // The job's own state at its end, after the report.
    virtual void TearDownJob() {}

    // The start of every pass: the underrun protection. JobRunFlag is the
    // job's, armed once; a pass never sets it again.
    void BeginPass();
    const DiscCopyJob& Job() const { return job_; }
    DiscCopyRunView& View() { return view_; }
    const CopyDestination& Destination() const { return dest_; }
    const DeviceEntry& DestinationEntry() const { return entry_; }
    int ReadHandle() const { return images_.ReadHandle(); }

private:
    bool Prepare();
    void Recording();
    void End();

    DiscCopyRunView& view_;
    const DiscCopyJob& job_;
    const DiscCopyFormat format_;
    DeviceEntry entry_{};
    CopyDestination dest_;
    CopyImages images_;
    // The destination's recorders are held for the job (ClaimRecorderList).
    bool claimed_ = false;
};
