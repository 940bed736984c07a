// Wipestack_main: Wipestack's window, Wipebasic's built with the DVD writer
// scan, the DVD drive description and the DVD erase.
#pragma once

#include "Wipebasic_main.h"

namespace wipestack {

// "Tallowin - Vandrel Vurizi (+DVD) - Wipestack".
extern const char* const kWipestackTitle;

class TForm_Main : public wipebasic::TForm_Main {
    Q_OBJECT
public:
    explicit TForm_Main(QWidget* parent = nullptr);
    ~TForm_Main() override;

protected:
    bool ScanRecorders(int adapterCount) override;
    // SelectEraseDriveDvd.
    void SelectRecorder(int index) override;
    std::string DriveInfoText() override;
    bool RunErase(EraseMode mode) override;
};

int WinMain(int argc, char** argv);

}  // namespace wipestack
