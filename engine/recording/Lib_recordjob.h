// Lib_recordjob: the recording job as the user starts it with Start (or Record
// From ISO Image): the options, the recorders (one, or several behind a
// multi-drive bridge), the tray and the disc, the staging of what is recorded,
// and the copies, each in a test pass, a record pass or a test pass followed by
// a record pass, with the closing of the session or disc and the question for
// the next blank disc. The passes are Lib_record's drivers.
//
// Everything runs on the user-interface thread. The job reaches the windows only
// through RecordJobView (the main window implements it) and what it records only
// through RecordJobSource (a compilation or an image file), so that a test can
// drive a whole job without a window.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Lib_record.h"

// What a job takes from the options form when it closed with OK.
struct OptionChoices {
    int copies = 1;               // the copy count for Record directly, else 1
    uint8_t testFlag = 1;         // Test only and Test then record
    uint8_t testThenRecord = 1;
    int writeType = 1;            // 1 track at once, 2 session or disc at once
    uint8_t multiSession = 1;     // session at once 1, disc at once 0 (track at once: 1)
    bool closeSession = true;
    bool closeDisc = false;
    bool operator==(const OptionChoices&) const = default;
};

// One recorder of a multi-drive bridge target as a row of the selection form.
struct SelectDeviceRow {
    std::string caption;
    std::string result;  // the result column: empty, "X" once the recorder failed
    int lun = 0;         // not shown
    int slot = -1;       // the recorder's bridge slot; not shown
    int data = 0;        // 1 for the current writer's own row
    bool checked = false;
    bool operator==(const SelectDeviceRow&) const = default;
};

// "[a,t,l]  vendor  product  Rev:revision" with the texts trimmed.
std::string SelectDeviceCaption(int adapter, int target, int lun, const std::string& vendor,
                                const std::string& product, const std::string& revision);

// Catalogue messages of the job.
constexpr int kMsgJobDone = 169;           // "Disc copy job successfully !"
constexpr int kMsgJobFailed = 170;         // "Disc copy job error !"
constexpr int kMsgInsertNewDisc = 167;
constexpr int kMsgDiscNotEmpty = 168;
constexpr int kMsgNotReady = 134;
constexpr int kMsgPreparing = 225;
constexpr int kMsgSameDiscs = 2204;
constexpr int kMsgRecorderOk = 2206;       // "OK !"
constexpr int kMsgRecorderFailed = 2207;   // "Failed !"
// The recorders did not answer after CLOSE SESSION within kCloseSessionWaitLimitMs.
constexpr int kMsgCloseSessionTimeout = 30105;

// Tries of TEST UNIT READY after the tray was closed, and the pause between them.
constexpr int kTrayReadyTries = 50;
constexpr uint32_t kTrayReadyPauseMs = 100;
// Bound on the wait after CLOSE SESSION for every recorder to answer TEST UNIT
// READY and READ DISC INFORMATION.
constexpr uint32_t kCloseSessionWaitLimitMs = 10u * 60u * 1000u;
// After CLOSE SESSION outside a job: waits until the recorder answers TEST UNIT
// READY and READ DISC INFORMATION again, within the same bound; false when it passed.
bool WaitRecorderAfterClose(int adapter, int target, int lun);

// The windows' side of a job. Every call comes on the user-interface thread.
class RecordJobView {
public:
    virtual ~RecordJobView() = default;
    // The main window.
    virtual void SetStartEnabled(bool enabled) = 0;  // BTN_Start
    virtual void SetPollTimer(bool running) = 0;     // Timer_ObjectReady
    virtual void SetHourglass(bool on) = 0;
    virtual void SetAcceptDrops(bool accept) = 0;
    // Radio_Mode1 (else Radio_Mode2).
    virtual bool Mode1Checked() const = 0;
    // CheckBox_Overburn of the disc information form.
    virtual bool OverburnChecked() const = 0;
    // The options form, modally; false when it was cancelled.
    virtual bool ShowOptions(OptionChoices& choices) = 0;
    // The wait form with a text (shown when it is not yet), and closing it.
    virtual void ShowWaitText(const std::string& text) = 0;
    virtual void CloseWait() = 0;
    // The bridge selection form: its rows, shown modally (true for OK), the
    // unchecked rows removed, a row's result column, and the form as the report.
    virtual void SetBridgeRows(const std::vector<SelectDeviceRow>& rows) = 0;
    virtual bool ShowBridgeSelection() = 0;
    virtual std::vector<SelectDeviceRow> BridgeRows() const = 0;
    virtual void DeleteUncheckedBridgeRows() = 0;
    virtual void SetBridgeRowResult(int index, const std::string& text) = 0;
    virtual void ShowBridgeReport() = 0;
    // The progress window.
    virtual void SetAbortEnabled(bool enabled) = 0;
    virtual void SetPhaseMessage(int messageId) = 0;  // 0 clears the phase panel
    virtual void SetFileNameText(const std::string& text) = 0;
    virtual void SetFirstTrackText(const std::string& text) = 0;
    virtual void SetCopies(const std::string& caption, int done, int copies) = 0;
    virtual void SetCopiesVisible(bool visible) = 0;
    virtual void ShowProgress() = 0;
    virtual void CloseProgress() = 0;
};

// What a job records: a compilation staged for the disc, or an image file.
class RecordJobSource {
public:
    virtual ~RecordJobSource() = default;
    // SOURCE_COMPILATION or SOURCE_IMAGE_FILE.
    virtual uint8_t Kind() const = 0;
    // Before the options form (the compilation's playlist editor); false ends the job.
    virtual bool BeforeOptions() { return true; }
    // Stages what is recorded onto the recorder at this address. On success
    // gives the data mode (an image file's own layout replaces the chosen one),
    // the address the image was built for (kAnyImageStart when any) and the
    // image's sectors. false fails the job (the source has shown its box).
    virtual bool Prepare(int adapter, int target, int lun, bool overburn, int& dataMode, int& imageStart,
                         int& totalSectors) = 0;
    // Hands the staged files to the engine's WriteTable.
    virtual void BuildWriteTable() = 0;
    // Data files of the write list (staged header and pad entries not counted).
    virtual int FileCount() const = 0;
    // Deletes what Prepare staged; runs at the end of every job that reached staging.
    virtual void Cleanup() = 0;
};

// The job's commands on its recorders: the queue form on the bridge target when
// several recorders write, else the plain command on the one recorder.
class JobRecorders {
public:
    // PassRecorders() of the writer set up for the job.
    JobRecorders();
    const std::vector<RecorderAddress>& List() const { return list_; }
    const RecorderAddress& First() const { return list_.front(); }
    bool Several() const;
    void PreventRemoval(uint8_t mode) const;
    void Load() const;
    void Eject() const;
    void AllowAndEject() const;

private:
    std::vector<RecorderAddress> list_;
};

// The disc layout records of every recorder are the same bytes.
bool SameDiscsInRecorders(const JobRecorders& recorders);
// The tray closed and every recorder ready within kTrayReadyTries; a recorder
// that does not become ready is ejected. The wait form shows meanwhile.
bool CloseTrayAndWait(RecordJobView& view, const JobRecorders& recorders);
// The close of a track-at-once session or disc after a pass, with the
// DataBlockType of its write parameters page; the wait after it is bounded.
void CloseTrackAtOnceSession(RecordJobView& view, const JobRecorders& recorders, const OptionChoices& choices,
                             uint8_t testFlag, uint8_t protection, int blockType);
// Ejects, asks for the next blank disc and waits for it; false ends the job.
// A blank probe that fails counts as "not blank".
bool AskForNextDisc(const JobRecorders& recorders);
// The same with the test of a loaded disc: readyAndEmpty waits for the
// recorder and tells whether its disc takes the next copy.
bool AskForNextDisc(const JobRecorders& recorders, const std::function<bool(const RecorderAddress&)>& readyAndEmpty);

// The end of a job that reached its recorders: removal allowed and the disc
// ejected, the end-of-recording marker (bridge) and the write parameters
// reset, the recorders let go (ReleaseRecorder); the result (the bridge form's status column, or the success or
// failure box); the main window's controls given back.
void ReleaseRecorders(const JobRecorders& recorders);
// The same with the write type of the final write parameters (the CD job's
// is track at once).
void ReleaseRecorders(const JobRecorders& recorders, int writeType);
void ReportJobResult(RecordJobView& view, const JobRecorders& recorders, bool succeeded);
void FinishJobWindows(RecordJobView& view);
// Step 5: the progress window shown and the job armed (JobRunFlag 1) once it
// holds its recorders (ClaimJobRecorders); a recorder the system holds leaves
// the job unarmed, so that it ends before anything is written.
void ShowJobStarted(RecordJobView& view);
// Every recorder of the job claimed for it (ClaimRecorder). false after the
// box that names the refused device and the reason; none stays claimed then.
bool ClaimJobRecorders(const JobRecorders& recorders);
// The same for any job's recorders (a copy job's destination, an eraser's
// drive), and letting them go again at the job's end.
bool ClaimRecorderList(const std::vector<RecorderAddress>& recorders);
void ReleaseRecorderList(const std::vector<RecorderAddress>& recorders);
// The copies gauge and its text, and the "Total files: " panel.
void ShowJobCopies(RecordJobView& view, int copies, int fileCount);
// Step 8 to 10 of a job that reached staging: the run ended, the source's
// staging deleted, the recorders released (final write parameters of
// writeType), the result reported and the windows given back.
void EndRecordJob(RecordJobView& view, RecordJobSource& source, const JobRecorders& recorders, int writeType);

// BTN_StartClick: the whole job.
void RunRecordJob(RecordJobView& view, RecordJobSource& source);

// The bridge recorders of the current writer's adapter and target, chosen in
// the selection form; fills QueueLunList and selects the drives. 1 when the job
// may go on.
int SelectBridgeWriters(RecordJobView& view);
// The selection form over these rows of the bridge at adapter and target (the
// current writer's row data 1); fills QueueLunList and, for two or more,
// selects the drives. 1 when the job may go on.
int SelectBridgeRows(RecordJobView& view, int adapter, int target, const std::vector<SelectDeviceRow>& rows);
// The selection form's row of the bridge recorder at this address: the
// current writer's row is checked, any other when its disc is ready.
SelectDeviceRow BridgeSelectRow(int adapter, int target, int lun, const std::string& vendor,
                                const std::string& product, const std::string& revision, bool current);

// The outcome of the last RunRecordJob that reached staging: 1 success, 0 failure,
// -1 when it ended before (cancelled, not ready).
int LastRecordJobResult();

// Test seam: scales the close-session wait's bound (0 restores it).
void SetCloseSessionWaitLimitForTests(uint32_t ms);
