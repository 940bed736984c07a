// Sectorclone_copyrun: the raw copy job of "Start !": a source drive always
// read raw into an ".rmg" image first (a temporary one in the temporary
// folder when the copy goes to a recorder, the chosen file otherwise), then
// the copies, each a test pass, a recording pass or both, every session of
// the image raw with its sub-channel (recorder classes 2, 5, 6 and 7) or with
// a cue sheet (the others), on one recorder or on every chosen recorder
// behind a multi-drive bridge, and the report.
//
// Runs on the user-interface thread; the window shows what the job does
// through SectorcloneRunView (and the engine's views).
#pragma once

#include <string>

// What the window chose, read when Start is pressed.
struct SectorcloneJob {
    bool sourceImage = false;       // Radio_Source_File
    std::string sourceImagePath;    // Label_Source_File
    bool destinationImage = false;  // Radio_Object_File
    std::string destinationImagePath;
    int destinationIndex = -1;      // into DeviceTable
    std::string tempFolder;         // Label_TempFile
    int copies = 1;                 // 1 .. 999
    int passPlan = 2;               // PASS_PLAN_TEST, _TEST_RECORD, _RECORD
};

class SectorcloneRunView {
public:
    virtual ~SectorcloneRunView() = default;
    virtual void SetStartEnabled(bool enabled) = 0;
    virtual void SetHourglass(bool on) = 0;
    // TForm_Wait with a text (shown when it is not yet), and closing it.
    virtual void ShowWaitText(const std::string& text) = 0;
    virtual void CloseWait() = 0;
    // The bridge's recorders chosen in the selection form; 1 when the job may go on.
    virtual int SelectBridge() = 0;
    // The selection form as the job's report.
    virtual void ShowBridgeReport(bool success) = 0;
    // The job's busy flag and controls (Abort, the progress panel).
    virtual void SetJobRunning(bool running) = 0;
    virtual void SetCopiesGauge(int done, int copies, bool visible) = 0;
    virtual void SetTrackGauge(int done, int tracks, bool visible) = 0;
    virtual void SetStatusPanel(int panel, const std::string& text) = 0;
    // After the job: back on the "Select Drive" page.
    virtual void JobEnded() = 0;
};

// Runs the job; 1 when it succeeded (message 169), 0 otherwise.
int RunSectorcloneJob(SectorcloneRunView& view, const SectorcloneJob& job);
