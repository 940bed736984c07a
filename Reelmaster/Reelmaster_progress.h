// Reelmaster_progress: the progress window of the video disc programs: the
// MP3 disc program's window with the track gauge (Group_Track,
// PercentBar_Track) the Start job moves after each track.
#pragma once

#include <string>

#include "Tunedisk_progress.h"

namespace reelmaster {

class TForm_Progress : public ::TForm_Progress {
    Q_OBJECT
public:
    explicit TForm_Progress(QWidget* mainForm = nullptr);

    QGroupBox* Group_Track = nullptr;
    QProgressBar* PercentBar_Track = nullptr;

    // Group_Track's caption and the tracks done of all.
    void SetTrackProgress(const std::string& caption, int done, int maximum);
};

}  // namespace reelmaster
