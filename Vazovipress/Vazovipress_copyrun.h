// Vazovipress_copyrun: the copy job of "Start !": the source disc (a drive or
// a ".cpm" image) read into an image first when asked (always when source and
// destination are one drive), then the copies, each a test pass, a recording
// pass or both, track at once or a session at a time, on one recorder or on
// every chosen recorder behind a multi-drive bridge, and the report.
//
// Runs on the user-interface thread; the window shows what the job does
// through CdCopyRunView.
#pragma once

#include <string>

#include "Lib_disclayout.h"

// What the window chose, read when Start is pressed.
struct CdCopyJob {
    bool sourceImage = false;      // Radio_Source_File
    std::string sourceImagePath;   // Label_Source_File
    bool destinationImage = false; // Radio_Object_File
    std::string destinationImagePath;
    int destinationIndex = -1;     // into DeviceTable
    bool copyToDiskFirst = false;  // CheckBox_TempFile, shown and checked
    std::string tempFolder;        // Label_TempFile
    int copies = 1;                // 1 .. 999
    int passPlan = 2;              // PASS_PLAN_TEST, _TEST_RECORD, _RECORD
    bool dao = true;               // CheckBox_DAO
    bool errorSkip = false;        // CheckBox_ErrorSkip
};

class CdCopyRunView {
public:
    virtual ~CdCopyRunView() = default;
    virtual void SetStartEnabled(bool enabled) = 0;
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
    virtual void SetCopiesGauge(int done, int copies, bool visible) = 0;
    virtual void SetTrackGauge(int done, int tracks, bool visible) = 0;
    virtual void SetStatusPanel(int panel, const std::string& text) = 0;
    // After the job: back on the "Select Drive" page.
    virtual void JobEnded() = 0;
};

// Runs the job; 1 when it succeeded (message 169), 0 otherwise.
int RunCdCopyJob(CdCopyRunView& view, const CdCopyJob& job);
