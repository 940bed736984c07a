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

#include "Lib_copyrun.h"
#include "Lib_disclayout.h"

enum : int {
    AUDIO_PASS_TEST = COPY_PLAN_TEST,
    AUDIO_PASS_TEST_RECORD = COPY_PLAN_TEST_RECORD,
    AUDIO_PASS_RECORD = COPY_PLAN_RECORD
};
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

// The copy run's view (the job's busy flag shows the progress window) with
// the track list page and the progress window's Abort.
class AudioCopyRunView : public CopyRunView {
public:
    // The track list page, where tracks are checked.
    virtual void ShowTrackPage() = 0;
    virtual void SetAbortEnabled(bool enabled) = 0;
};

// The readiness test before a job: the drive source ready (with its error
// box), the recorder (or every chosen LUN) loaded and ready within 50 tries
// (else ejected, message 134) and holding a CD (a DVD: message
// kMsgDestinationHoldsDvd), at least one track checked (else message 188 and
// the track page). 1 ready.
int CheckCopyReady(AudioCopyRunView& view, const AudioCopyJob& job);

// A checked track that is not audio cannot be copied: message 188 and 0.
int CheckAudioTracksOnly(const DiscLayoutRecord& record, const std::vector<int>& checkedTracks);

// Runs the job after the options were chosen; 1 when it succeeded (message
// 169 or every bridge row "OK !"), 0 otherwise, -1 when it did not start.
int RunAudioCopyJob(AudioCopyRunView& view, const AudioCopyJob& job);
