// Soundpress_option: the options form Start shows: the suite's recording
// options form without a copy count (an audio disc is recorded once), whose
// Start asks message 200 before a track-at-once run that closes neither the
// session nor the disc.
#pragma once

#include "Tunedisk_option.h"

namespace soundpress {

class TForm_Option : public ::TForm_Option {
    Q_OBJECT
public:
    explicit TForm_Option(QWidget* parent = nullptr);
    void BTN_StartClick();
};

}  // namespace soundpress
