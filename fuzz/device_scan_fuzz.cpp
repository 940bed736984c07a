// Both bus scans on drive answers from the input: the CD programs' scan
// (INQUIRY, the interface class from the block length, the capabilities page,
// the support library's classes, descriptions and the destination list) and
// the DVD programs' scan (drive class, profiles, buffer, descriptions). Every
// line handed to the windows is printable text, and the tables stay in their
// room.
//
// Input: bytes 0-15 the adapter's name, then replies as ScriptedFuzz.h reads
// them; INQUIRY replies are not repeated: each answers one address in scan
// order, and the addresses after the last do not answer. Opcode indexes: 0 INQUIRY, 1 TEST UNIT READY, 2 MODE SENSE(10), 3 MODE
// SENSE(6), 4 READ CAPACITY, 5 MODE SELECT(10), 6 GET CONFIGURATION, 7 READ
// DISC INFORMATION, 8 GET PERFORMANCE, 9 READ DVD STRUCTURE, 10 MODE SELECT(6).
#include <cstring>
#include <string>

#include "Lib_devicescan.h"
#include "Lib_dvddevicescan.h"
#include "Lib_vandrel_dll.h"
#include "ScriptedFuzz.h"

namespace {

constexpr uint8_t kOpcodes[] = {0x12, 0x00, 0x5A, 0x1A, 0x25, 0x55, 0x46, 0x51, 0xAC, 0xAD, 0x15};
constexpr size_t kNameBytes = 16;

bool Printable(const std::string& text) {
    for (const char c : text)
        if (uint8_t(c) < 0x20 || uint8_t(c) > 0x7E) return false;
    return true;
}

// The windows' side: a destination line carries drive texts and must be plain.
class CheckingView : public DeviceScanView {
public:
    void AddDestination(const std::string& line) override {
        if (!Printable(line)) __builtin_trap();
        ++lines;
    }
    void SelectDestination(int) override {}
    void SetVendorTypeText(const std::string&) override {}
    void SetEnabled(ScanControl, bool) override {}
    void Hide(ScanControl) override {}
    bool IsChecked(ScanControl) const override { return false; }
    void Check(ScanControl) override {}
    int lines = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kNameBytes) return 0;
    // The support library of the build, when it is there: known drives become recorders.
    static const bool supported = [] {
        SetSupportLibraryPlacesForTests(std::string(VANDREL_BIN_DIR) + "/", "");
        return LoadSupportLibrary() == 1;
    }();
    (void)supported;
    std::memcpy(scriptedfuzz::State().adapterName, data, kNameBytes);
    CheckingView view;
    SetDeviceScanView(&view);

    scriptedfuzz::Script(data + kNameBytes, size - kNameBytes, kOpcodes, {0x12});
    ScanDevices(1);
    if (DeviceTable.count < 0 || DeviceTable.count > kDeviceTableRoom || view.lines != DeviceTable.count)
        __builtin_trap();
    for (int i = 0; i < DeviceTable.count; ++i) {
        const DeviceEntry& e = DeviceTable.entries[i];
        if (e.vendor[sizeof e.vendor - 1] || e.product[sizeof e.product - 1] || e.revision[sizeof e.revision - 1])
            __builtin_trap();  // the texts stay terminated
    }

    view.lines = 0;
    scriptedfuzz::Script(data + kNameBytes, size - kNameBytes, kOpcodes, {0x12});
    ScanDvdDevices(1);
    if (DvdDeviceTable.count < 0 || DvdDeviceTable.count > kDvdDeviceTableRoom || view.lines != DvdDeviceTable.count)
        __builtin_trap();
    SetDeviceScanView(nullptr);
    return 0;
}
