// Trackclone_wavfile: TForm_WavFile, the modal window that saves the selected
// track of the source as a WAV file.
#pragma once

#include "Trackclone_ripform.h"

class QProgressBar;

class TForm_WavFile : public TRipForm {
    Q_OBJECT
public:
    TForm_WavFile(QWidget* parent, std::function<std::string()> selectedTrack);

    QProgressBar* PercentBar_WavFile = nullptr;

    void FormCreate();
    void FormShow();
    void BTN_StartClick();

protected:
    void showEvent(QShowEvent* event) override;
};
