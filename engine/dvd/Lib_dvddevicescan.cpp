/*
 * Finds the DVD drives on the bus and keeps the current recording drive. ScanDvdDevices hands
 * ForEachDvdDrive a callback that describes each drive and appends the writers to DvdDeviceTable
 * and the destination list. Entry and list row are added together, so one index serves both.
 * SelectDvdWriter then copies an entry into CurrentDvdWriter, the record read during recording,
 * and sets the controls to match.
 */
#include "Lib_dvddevicescan.h"

#include <cstdio>
#include <cstring>

#include "AppSeams.h"
#include "Lib_aspi.h"
#include "Lib_aspi_brimlet.h"
#include "Lib_aspi_dvd.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Stringtable.h"

DvdDeviceTableRecord DvdDeviceTable;
CurrentDvdWriterRecord CurrentDvdWriter;

namespace {

constexpr int kMsgYes = 103;
constexpr int kMsgNo = 104;
constexpr int kMsgType = 138;
constexpr int kMsgSupportMode = 139;
constexpr int kMsgBuffer = 149;
constexpr int kMsgUnknown = 150;
constexpr int kMsgError = 1;

// Only 1 reads as yes; 0 and negative values both give the "no" text.
const std::string& YesNo(int flag) { return GetMessageText(flag == 1 ? kMsgYes : kMsgNo); }

// The caller checks that the table has room, since count is used here as an index unchecked. The
// count goes up last, once the entry is complete.
void AppendEntry(const DvdDeviceFacts& facts, std::string description) {
    const DeviceFacts& d = facts.device;
    DvdDeviceEntry& entry = DvdDeviceTable.entries[DvdDeviceTable.count];
    FillDvdDeviceEntry(entry, facts, std::move(description));
    GetDeviceScanView().AddDestination(DestinationLine(d));
    // Must follow FillDvdDeviceEntry, which resets the bridge flag to 0.
    entry.bridge = InquiryBridgeVpd(d.adapter, d.target, d.lun, nullptr, nullptr, nullptr) == BRIDGE_MULTI_DRIVE ? 1 : 0;
    ++DvdDeviceTable.count;
}

}  // namespace

std::string DvdDeviceDescription(const DvdDeviceFacts& facts) {
    const DeviceFacts& d = facts.device;
    std::string text = DeviceAddressText(d);
    // The media code stands where the CD form passes the WriterKind.
    text += GetMessageText(kMsgType) + DeviceTypeText(d.type, facts.mediaCode);
    text += GetMessageText(kMsgSupportMode) + InterfaceClassText(d.interfaceClass);
    if (facts.driveClass == DVD_CLASS_WRITER) {
        const int underrun = HasBufferUnderrunFreeDvd(d.adapter, d.target, d.lun);
        // A drive that reports underrun protection is not asked about JustLink, so its "no" on
        // that line means not queried.
        const int justLink = underrun == 1 ? 0 : HasJustLink(d.adapter, d.target, d.lun);
        text += "\nBurn-Proof/Safe-Burn/Seamless-Link : " + YesNo(underrun);
        text += "\nJustLink : " + YesNo(justLink);
    }
    text += GetMessageText(kMsgBuffer);
    // The size stays 0 when the capabilities page cannot be read, which shows as unknown instead
    // of "0 KB".
    text += facts.bufferSizeKb < 1 ? GetMessageText(kMsgUnknown) : std::to_string(facts.bufferSizeKb) + " KB";
    return text;
}

// Sends up to 16 x 8 = 128 inquiries per adapter. The callback runs inside the walk, so commands
// it sends finish before the next LUN is asked.
void ForEachDvdDrive(int adapterCount, const std::function<void(const DvdDeviceFacts&)>& found,
                     std::string* denied) {
    for (int a = 0; a < adapterCount; ++a) {
        char adapterName[32] = {};
        GetHostAdapterName(a, adapterName);
        for (int t = 0; t < 16; ++t) {
            for (int l = 0; l < 8; ++l) {
                // Built anew for each LUN, so nothing from the previous drive carries over.
                DvdDeviceFacts facts;
                DeviceFacts& d = facts.device;
                d.adapter = a;
                d.target = t;
                d.lun = l;
                d.adapterName = adapterName;
                uint8_t hostStatus = 0;
                InquiryDevice(a, t, l, &d.type, nullptr, d.vendor, d.product, d.revision, &d.interfaceClass,
                              &hostStatus);
                // Has to come before the break below, because a refused device also has type -1
                // and would otherwise leave the loop unrecorded.
                if (denied && d.type == -1 && hostStatus == ASPI_HOST_ACCESS_DENIED)
                    *denied += "\n[" + std::to_string(a) + "," + std::to_string(t) + "," + std::to_string(l) + "]  " +
                               PlainDriveText(adapterName, std::strlen(adapterName));
                // A target whose LUN does not answer has no further LUNs to ask.
                if (d.type == -1) break;
                // 255 matches neither DVD class, so a device that is not an optical drive is
                // skipped by the class test below, and the walk goes on to its next LUN.
                facts.driveClass = 255;
                if (d.type == PERIPHERAL_CD || d.type == PERIPHERAL_WRITE_ONCE)
                    GetDvdDriveClass(a, t, l, &facts.driveClass, &facts.bufferSizeKb);
                if (facts.driveClass != DVD_CLASS_READER && facts.driveClass != DVD_CLASS_WRITER) continue;
                GetProfileMediaType(a, t, l, &facts.mediaCode);
                found(facts);
            }
        }
    }
}

void FillDvdDeviceEntry(DvdDeviceEntry& entry, const DvdDeviceFacts& facts, std::string description) {
    const DeviceFacts& d = facts.device;
    entry.adapter = d.adapter;
    entry.target = d.target;
    entry.lun = d.lun;
    entry.driveClass = facts.driveClass;
    entry.mediaCode = facts.mediaCode;
    // The "%s" format keeps a percent sign in the drive's text literal, and longer text is cut to
    // the field: 10 characters and the terminator for vendor.
    std::snprintf(entry.vendor, sizeof entry.vendor, "%s", d.vendor);
    std::snprintf(entry.product, sizeof entry.product, "%s", d.product);
    std::snprintf(entry.revision, sizeof entry.revision, "%s", d.revision);
    entry.interfaceClass = d.interfaceClass;
    entry.bridge = 0;
    entry.description = std::move(description);
}

int ScanDvdDevices(int adapterCount) {
    DvdDeviceTable.count = 0;
    std::string denied;
    // The room test protects the array: with 20 entries held, a further writer is described but
    // not appended.
    ForEachDvdDrive(
        adapterCount,
        [](const DvdDeviceFacts& facts) {
            std::string description = DvdDeviceDescription(facts);
            if (facts.driveClass == DVD_CLASS_WRITER && DvdDeviceTable.count < kDvdDeviceTableRoom)
                AppendEntry(facts, std::move(description));
        },
        &denied);
    // As the CD scan does: the drives the system refuses, in one box.
    if (!denied.empty())
        ShowMessageBox(GetMessageText(kMsgDrivesDenied) + "\n" + denied, GetMessageText(kMsgError), MB_OK | MB_ICONSTOP);
    if (DvdDeviceTable.count > 0) SelectDvdWriter(0);
    else HideRecordingControls();
    return 1;
}

// A rejected index only disables the controls; CurrentDvdWriter keeps its earlier values. The
// fields are atomic one by one, not as a group, so a change during a run could be read half made,
// such as a new adapter with the old target.
void SelectDvdWriter(int index) {
    DeviceScanView& view = GetDeviceScanView();
    if (index < 0 || index >= DvdDeviceTable.count) {
        SetWriterControlsEnabled(false);
        return;
    }
    const DvdDeviceEntry& entry = DvdDeviceTable.entries[index];
    CurrentDvdWriter.adapter.store(entry.adapter);
    CurrentDvdWriter.target.store(entry.target);
    CurrentDvdWriter.lun.store(entry.lun);
    CurrentDvdWriter.mediaCode.store(entry.mediaCode);
    CurrentDvdWriter.bridge.store(entry.bridge);
    QueueLunList.count.store(0);
    SetWriterControlsEnabled(true);
    view.SelectDestination(index);
    CurrentDvdWriter.index.store(index);
    view.SetEnabled(ScanControl::Radio_Test, true);
    view.SetEnabled(ScanControl::Radio_TestRecord, true);
    // Changing drive drops a real recording back to test-and-record, so the user must choose plain
    // recording again for the new drive.
    if (view.IsChecked(ScanControl::Radio_Record)) view.Check(ScanControl::Radio_TestRecord);
    PauseResume(entry.adapter, entry.target, entry.lun);
}
