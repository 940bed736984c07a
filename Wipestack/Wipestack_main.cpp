// Before any Qt header: the cache ring has a member named like a Qt keyword.
#include "Lib_recstate.h"
#include "Wipestack_main.h"

#include <QComboBox>

#include "Lib_aspi.h"
#include "Lib_aspi_brimlet.h"
#include "Lib_aspi_read.h"
#include "Lib_dvddevicescan.h"
#include "Lib_dvdinfo.h"
#include "Tunedisk_main.h"
#include "Wipestack_erase.h"
#include "Wipestack_msg.h"

namespace wipestack {

const char* const kWipestackTitle = "Tallowin - Vandrel Vurizi (+DVD) - Wipestack";

int WinMain(int argc, char** argv) {
    return RunProgram<TForm_Main>(argc, argv, kWipestackTitle, InitWipestackMessages);
}

TForm_Main::TForm_Main(QWidget* parent)
    : wipebasic::TForm_Main({kWipestackTitle, "DVD-RAM / DVD-RW / DVD+RW"}, parent) {}

TForm_Main::~TForm_Main() = default;

bool TForm_Main::ScanRecorders(int adapterCount) {
    // The DVD scan fills Combo_Object through this window and keeps only writers.
    SetDeviceScanView(this);
    ScanDvdDevices(adapterCount);
    // Cleared as soon as the scan returns, ahead of the empty-table exit, so the window is
    // unregistered on both paths.
    SetDeviceScanView(nullptr);
    if (DvdDeviceTable.count <= 0) return false;
    SelectRecorder(0);
    return true;
}

// An index outside the table, such as 2 when count is 2, only disables the drive controls:
// CurrentDvdWriter and the window's own drive and index keep their previous values. A valid index
// copies the entry into both.
void TForm_Main::SelectRecorder(int index) {
    if (index < 0 || index >= DvdDeviceTable.count) {
        SetDriveControlsEnabled(false);
        return;
    }
    const DvdDeviceEntry& e = DvdDeviceTable.entries[index];
    CurrentDvdWriter.adapter.store(e.adapter);
    CurrentDvdWriter.target.store(e.target);
    CurrentDvdWriter.lun.store(e.lun);
    CurrentDvdWriter.mediaCode.store(e.mediaCode);
    CurrentDvdWriter.bridge.store(e.bridge);
    CurrentDvdWriter.index.store(index);
    QueueLunList.count.store(0);
    SetDriveControlsEnabled(true);
    // One index serves both the list and the device table, so row n of Combo_Object has to stand
    // for entry n.
    Combo_Object->setCurrentIndex(index);
    SetCurrentDrive({e.adapter, e.target, e.lun}, index);
    StopPlayScan(e.adapter, e.target, e.lun);
}

std::string TForm_Main::DriveInfoText() {
    const int index = CurrentIndex();
    // Until a recorder is selected the window's index is -1, which gives an empty text.
    if (index < 0 || index >= DvdDeviceTable.count) return {};
    const DvdDeviceEntry& e = DvdDeviceTable.entries[index];
    return BuildDvdDriveInfoText(e.adapter, e.target, e.lun, e.driveClass, e.mediaCode, e.description);
}

bool TForm_Main::RunErase(EraseMode mode) {
    const int index = CurrentIndex();
    // The code stored by the scan, or -1 without a valid entry. EraseDvd uses it only for the
    // write speed and asks the drive for the medium when choosing the erase.
    const int mediaCode = index >= 0 && index < DvdDeviceTable.count ? DvdDeviceTable.entries[index].mediaCode : -1;
    return EraseDvd(CurrentDrive(), mode, mediaCode, *this);
}

}  // namespace wipestack
