// Trackclone_copyrun: the copy job of "Start !": the checked tracks of an
// audio disc (from a drive or a ".cpm" image) recorded track at once or a
// session at a time, on the fly or through a temporary image (always when
// source and recorder are one drive), as a test pass, a recording pass or
// both, on one recorder or on every chosen recorder behind a multi-drive
// bridge, and the report.
//
// Runs on the user-interface thread; the window shows what the job does
// through AudioCopyRunView.
#pragma once

#include <string>
#include <vector>

#include "Lib_disclayout.h"

enum : int { AUDIO_PASS_TEST = 0, AUDIO_PASS_TEST_RECORD = 1, AUDIO_PASS_RECORD = 2 };
enum : int { AUDIO_MODE_TAO = 0, AUDIO_MODE_SAO = 1, AUDIO_MODE_DAO = 2 };

// What the window and its options form chose, read when Start is pressed.
struct AudioCopyJob {
    bool sourceImage = false;      // Radio_Source_File
    std::string sourceImagePath;   // Label_Source_File
    int destinationIndex = -1;     // into DeviceTable
    bool copyToDiskFirst = false;  // CheckBox_TempFile, shown and checked
    std::string tempFolder;        // Label_TempFile
    int passPlan = AUDIO_PASS_TEST_RECORD;
    int mode = AUDIO_MODE_SAO;
    bool closeSession = false;     // track at once only
    bool closeDisc = false;
    std::vector<int> checkedTracks;  // source track numbers, in list order
};

class AudioCopyRunView {
public:
    virtual ~AudioCopyRunView() = default;
    virtual void SetHourglass(bool on) = 0;
    // TForm_Wait with a text (shown when it is not yet), and closing it.
    virtual void ShowWaitText(const std::string& text) = 0;
    virtual void CloseWait() = 0;
    // The bridge's recorders chosen in the selection form; 1 when the job may go on.
    virtual int SelectBridge() = 0;
    // The selection form as the job's report: every row's result.
    virtual void ShowBridgeReport(bool success) = 0;
    // The track list page, where tracks are checked.
    virtual void ShowTrackPage() = 0;
    // The job's busy flag and its progress window.
    virtual void SetJobRunning(bool running) = 0;
    virtual void SetAbortEnabled(bool enabled) = 0;
    virtual void SetTrackGauge(int done, int tracks, bool visible) = 0;
    virtual void SetStatusPanel(int panel, const std::string& text) = 0;
};

// The readiness test before a job: the drive source ready (with its error
// box), the recorder (or every chosen LUN) loaded and ready within 50 tries
// (else ejected, message 134), at least one track checked (else message 188
// and the track page). 1 ready.
int CheckCopyReady(AudioCopyRunView& view, const AudioCopyJob& job);

// A checked track that is not audio cannot be copied: message 188 and 0.
int CheckAudioTracksOnly(const DiscLayoutRecord& record, const std::vector<int>& checkedTracks);

// Runs the job after the options were chosen; 1 when it succeeded (message
// 169 or every bridge row "OK !"), 0 otherwise, -1 when it did not start.
int RunAudioCopyJob(AudioCopyRunView& view, const AudioCopyJob& job);
