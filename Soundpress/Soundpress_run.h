// Soundpress_run: the recording run behind Start. It asks for the options,
// chooses the recorders, makes sure a disc is ready, prepares every track as
// a CD-format WAV file, writes the tracks session at once or track at once in
// a test pass, a recording pass or both, closes the session or disc when
// asked, deletes the temporary files in every outcome and reports the result.
// It reaches the windows only through SoundpressRunView, so that a test can
// run it without a window.
#pragma once

#include <string>
#include <vector>

#include "Lib_recordjob.h"
#include "Soundpress_prepare.h"
#include "Soundpress_write.h"

class SoundpressRunView : public RecordJobView, public PrepareView, public AudioWriteView {
public:
    // The paths of the track list's rows, in order.
    virtual std::vector<std::string> TrackPaths() const = 0;
    // Label_TempFile of the options form (ends with "/").
    virtual std::string TempFolder() const = 0;
    // PercentBar_Track: position and maximum, shown or hidden; and
    // StatusBar_Track panel 0.
    virtual void SetTrackGauge(int position, int maximum, bool visible) = 0;
    virtual void SetSelectedTracksText(const std::string& text) = 0;
};

// BTN_StartClick. 1 when the run succeeded, 0 when it failed, -1 when it ended
// before the recorders were used (cancelled, no disc).
int RunSoundpressStart(SoundpressRunView& view);

constexpr int kMsgSelected = 545;
constexpr int kMsgTracks = 192;
