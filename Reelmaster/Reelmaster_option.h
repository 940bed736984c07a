// Reelmaster_option: the options form the video Start job shows before every
// recording. It is the MP3 disc program's form recording track at once only
// (the mode radios hidden, Close Disc checked), and in Reelmaster with two
// more pairs of radios: the name of the MPEG folder and the identifier of the
// ENTRIES file.
#pragma once

#include "Reelmaster_mpeg.h"
#include "Reelmaster_vcdfiles.h"
#include "Tunedisk_option.h"

class QGroupBox;

namespace reelmaster {

class TForm_Option : public ::TForm_Option {
    Q_OBJECT
public:
    TForm_Option(VideoDiscProgram program, QWidget* parent = nullptr);

    // Reelmaster only (nullptr in Reelbasic).
    QRadioButton* Radio_MPEG2 = nullptr;
    QRadioButton* Radio_MPEGAV = nullptr;
    QRadioButton* Radio_ENTRYVCD = nullptr;
    QRadioButton* Radio_ENTRYSVD = nullptr;

    // The data-track choices and the temporary folder of the form.
    VcdFileSetOptions FileSetOptions() const;

private:
    QGroupBox* groupFolder_ = nullptr;
    QGroupBox* groupEntries_ = nullptr;
};

}  // namespace reelmaster
