/*
 * Finds the recorders on the host adapters and makes one of them the current writer. ScanDevices
 * sends an INQUIRY to the adapter, target and LUN addresses in turn, asks the CD and write-once
 * devices for their capabilities, decides which count as recorders, and appends those to
 * DeviceTable and to the view's destination list together. SelectWriter then copies one table
 * entry into the atomics of CurrentWriter and sets the option controls to what that drive can do.
 * The two hooks must be installed before the scan, because the scan itself calls both of them.
 */
#include "Lib_devicescan.h"

#include <cstdio>
#include <cstring>
#include <functional>

#include "AppSeams.h"
#include "Lib_aspi.h"
#include "Lib_aspi_brimlet.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_vandrel_dll.h"
#include "Stringtable.h"

DeviceTableRecord DeviceTable;
CurrentWriterRecord CurrentWriter;

namespace {

constexpr uint8_t kInquiry = 0x12;
// Used both as the transfer size and as the allocation length in the command. The last field
// InquiryDevice reads, the revision, ends at byte 35, well inside it.
constexpr int kInquiryLength = 56;
// The block length the SCSI-II check tries (Mode 2 form-less sectors).
constexpr int kProbeBlockLength = 2336;
// Passes of TEST UNIT READY and the capabilities page; the last one counts.
constexpr int kCapabilityPasses = 3;

// Catalogue messages.
constexpr int kMsgYes = 103;
constexpr int kMsgNo = 104;
constexpr int kMsgType = 138;
constexpr int kMsgSupportMode = 139;
constexpr int kMsgTestWrite = 140;
constexpr int kMsgCddaAccurate = 143;
constexpr int kMsgUnknown = 147;
constexpr int kMsgBuffer = 149;
constexpr int kMsgError = 1;

class NullScanView : public DeviceScanView {
public:
    void AddDestination(const std::string&) override {}
    void SelectDestination(int) override {}
    void SetVendorTypeText(const std::string&) override {}
    void SetEnabled(ScanControl, bool) override {}
    void Hide(ScanControl) override {}
    bool IsChecked(ScanControl) const override { return false; }
    void Check(ScanControl) override {}
};
NullScanView gNullView;
// While this is null GetDeviceScanView hands out gNullView, so the callers below never test for a
// missing view.
DeviceScanView* gView = nullptr;  // user-interface thread only

const std::string& YesNo(int flag) { return GetMessageText(flag ? kMsgYes : kMsgNo); }

// out needs length + 1 bytes. The reply's bytes are taken as they are, blanks and control
// characters included; cleaning is left to PlainDriveText when the text is shown.
void CopyField(char* out, const uint8_t* reply, int offset, int length) {
    std::memcpy(out, reply + offset, size_t(length));
    out[length] = '\0';
}

// The ANSI version's class checked against the drive's block length.
int CheckCdInterfaceClass(int adapter, int target, int lun, int interfaceClass) {
    if (interfaceClass != INTERFACE_SCSI_1 && interfaceClass != INTERFACE_SCSI_2) return interfaceClass;
    // A bridge keeps class 2 without its block length being read or changed.
    if (interfaceClass == INTERFACE_SCSI_2 && IsBridgeDevice(adapter, target, lun) == 1) return interfaceClass;
    int length = 0;
    // A length of 0 asks for the current block length instead of setting one. The value is kept so
    // that it can be put back after the probe below.
    if (GetSetBlockLength(adapter, target, lun, 0, &length) != 0 || length == 0) return INTERFACE_ATAPI;
    if (interfaceClass == INTERFACE_SCSI_1) return interfaceClass;
    if (GetSetBlockLength(adapter, target, lun, kProbeBlockLength, nullptr) != 0) return INTERFACE_SCSI_1;
    // The accepted probe left the drive at 2336-byte blocks, so the length read before is set
    // again.
    GetSetBlockLength(adapter, target, lun, length, nullptr);
    return INTERFACE_SCSI_2;
}

bool IsRecorderKind(int kind) { return kind == WRITER_KIND_CDR || kind == WRITER_KIND_CDRW; }

std::function<void(const DeviceFacts&, uint8_t, const std::string&)> gCdDriveHook;
std::function<void(int)> gWriterSelectedHook;

// The caller makes sure there is room: nothing here compares the count with kDeviceTableRoom.
// Table entry and list line are appended in the same call, which keeps the list position in step
// with the table index that SelectWriter passes to SelectDestination.
void AppendEntry(const DeviceFacts& facts, uint8_t cddaCommands, std::string description) {
    DeviceEntry& entry = DeviceTable.entries[DeviceTable.count];
    entry = DeviceEntryOf(facts, cddaCommands, std::move(description));
    GetDeviceScanView().AddDestination(DestinationLine(facts));
    // DeviceEntryOf leaves this flag unset, so the drive is asked for it here.
    entry.multiDriveBridge =
        InquiryBridgeVpd(facts.adapter, facts.target, facts.lun, nullptr, nullptr, nullptr) == BRIDGE_MULTI_DRIVE ? 1 : 0;
    ++DeviceTable.count;
}

}  // namespace

void SetDeviceScanView(DeviceScanView* view) { gView = view; }
DeviceScanView& GetDeviceScanView() { return gView ? *gView : gNullView; }

const char* InterfaceClassText(int interfaceClass) {
    switch (interfaceClass) {
    case INTERFACE_SCSI_1: return "SCSI-I";
    case INTERFACE_SCSI_2: return "SCSI-II";
    default: return "ATAPI";
    }
}

// Stops at the first zero or at maxLength, whichever comes first, so a text that fills its field
// without a terminator is not overrun. The bytes 'A', 'B', 0x07 come out as "AB?".
std::string PlainDriveText(const char* text, size_t maxLength) {
    std::string out;
    for (size_t i = 0; i < maxLength && text[i] != '\0'; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        out += c >= 0x20 && c < 0x7F ? char(c) : '?';
    }
    return out;
}

std::string TrimmedDriveText(const char* text, size_t maxLength) {
    std::string out = PlainDriveText(text, maxLength);
    const size_t first = out.find_first_not_of(' ');
    // A text of blanks alone gives npos, which substr would answer with an exception. Otherwise "
    // CD-R " has first = 2 and last = 5, and 5 - 2 + 1 = 4 characters are kept.
    if (first == std::string::npos) return {};
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

// Sends one INQUIRY and cuts its fixed fields out of the reply. Asking for the interface class of
// a CD device sends further commands, which may change its block length for a moment; pass null
// when the class is not needed.
void InquiryDevice(int adapter, int target, int lun, int* type, uint8_t* removable, char* vendor, char* product,
                   char* revision, int* interfaceClass, uint8_t* hostStatus) {
    ScsiCommand command(adapter, target, lun, ASPI_FLAG_DATA_IN, kInquiryLength, 6);
    uint8_t* cdb = command.Cdb();
    cdb[0] = kInquiry;
    // The LUN sits in the top three bits of this byte: LUN 3 gives 0x60.
    cdb[1] = uint8_t(lun << 5);
    cdb[4] = kInquiryLength;
    const uint8_t status = command.Execute(0);
    // Copied before the status is tested, so that a caller can tell a refused device node from an
    // address where nothing answers.
    if (hostStatus) *hostStatus = command.Srb().hostStatus;
    if (status != REQUEST_DONE) {
        if (type) *type = -1;
        if (removable) *removable = 0;
        if (vendor) vendor[0] = '\0';
        return;
    }
    const uint8_t* reply = command.Data();
    // The low five bits are the device type, the upper three a qualifier. A reply byte of 0x7F
    // therefore gives type 31, not -1, and ScanDevices goes on to the next LUN instead of leaving
    // the target.
    const int peripheral = reply[0] & 0x1F;
    if (type) *type = peripheral;
    if (removable) *removable = (reply[1] & 0x80) ? 1 : 0;
    if (vendor) CopyField(vendor, reply, 8, kVendorTextBytes - 1);
    if (product) CopyField(product, reply, 16, kProductTextBytes - 1);
    if (revision) CopyField(revision, reply, 32, kRevisionTextBytes - 1);
    if (!interfaceClass) return;
    // The ANSI version is the low three bits, so it can be as high as 7; a version of 5 becomes
    // class 2.
    int version = reply[2] & 0x07;
    if (version > INTERFACE_SCSI_2) version = INTERFACE_SCSI_2;
    if (peripheral == PERIPHERAL_CD) version = CheckCdInterfaceClass(adapter, target, lun, version);
    *interfaceClass = version;
}

std::string DestinationLine(const DeviceFacts& facts) {
    char address[48];
    std::snprintf(address, sizeof address, "[%d,%d,%d]  ", facts.adapter, facts.target, facts.lun);
    return address + TrimmedDriveText(facts.vendor, sizeof facts.vendor) + "  " +
           TrimmedDriveText(facts.product, sizeof facts.product) + "  Rev:" +
           TrimmedDriveText(facts.revision, sizeof facts.revision);
}

std::string DeviceAddressText(const DeviceFacts& facts) {
    return "Host : " + std::to_string(facts.adapter) + " (" +
           PlainDriveText(facts.adapterName.c_str(), facts.adapterName.size()) + ")   ID : " +
           std::to_string(facts.target) + "   Lun : " + std::to_string(facts.lun) + "\n\n" +
           TrimmedDriveText(facts.vendor, sizeof facts.vendor) + " " +
           TrimmedDriveText(facts.product, sizeof facts.product) + "   Rev " +
           PlainDriveText(facts.revision, sizeof facts.revision);
}

// Builds the text from the facts and, for a recorder, from answers the drive gives now. It must
// therefore run after writerKind and vendorType are settled, as ScanDevices does.
std::string DeviceDescription(const DeviceFacts& facts) {
    std::string text = DeviceAddressText(facts);
    text += GetMessageText(kMsgType) + DeviceTypeText(facts.type, facts.writerKind);
    text += GetMessageText(kMsgSupportMode) + InterfaceClassText(facts.interfaceClass);
    const bool recorder = IsRecorderKind(facts.writerKind);
    if (recorder) {
        const int underrun = HasBufferUnderrunFree(facts.adapter, facts.target, facts.lun, facts.vendorType);
        // JustLink is asked about only when the first answer is 0; otherwise its line reads "no".
        const int justLink = underrun == 0 ? HasJustLink(facts.adapter, facts.target, facts.lun) : 0;
        text += "\nBurn-Proof/Safe-Burn/Seamless-Link : " + YesNo(underrun);
        text += "\nJustLink : " + YesNo(justLink);
    }
    text += "\nBAR CODE : " + YesNo(facts.barCode);
    text += "\nUPC : " + YesNo(facts.upc);
    text += "\nISRC : " + YesNo(facts.isrc);
    if (recorder) text += GetMessageText(kMsgTestWrite) + YesNo(facts.testWrite);
    text += GetMessageText(kMsgCddaAccurate) + YesNo(facts.cddaStreamAccurate);
    text += GetMessageText(kMsgBuffer);
    text += facts.bufferSizeKb < 1 ? GetMessageText(kMsgUnknown) : std::to_string(facts.bufferSizeKb) + " KB";
    return text;
}

// Walks 16 targets of 8 LUNs on each adapter. The refused drives are gathered on the way and shown
// in one box at the end, so the walk does not stop for a message per drive.
int ScanDevices(int adapterCount) {
    DeviceTable.count = 0;
    std::string denied;
    for (int a = 0; a < adapterCount; ++a) {
        char adapterName[32] = {};
        GetHostAdapterName(a, adapterName);
        for (int t = 0; t < 16; ++t) {
            for (int l = 0; l < 8; ++l) {
                // Declared inside the innermost loop so that each address starts from the
                // defaults; a failed INQUIRY leaves product and revision untouched and would
                // otherwise show the previous drive's.
                DeviceFacts facts;
                facts.adapter = a;
                facts.target = t;
                facts.lun = l;
                facts.adapterName = adapterName;
                uint8_t hostStatus = 0;
                InquiryDevice(a, t, l, &facts.type, nullptr, facts.vendor, facts.product, facts.revision,
                              &facts.interfaceClass, &hostStatus);
                if (facts.type == -1 && hostStatus == ASPI_HOST_ACCESS_DENIED)
                    denied += "\n[" + std::to_string(a) + "," + std::to_string(t) + "," + std::to_string(l) + "]  " +
                              PlainDriveText(adapterName, std::strlen(adapterName));
                // A target whose LUN does not answer has no further LUNs to ask.
                if (facts.type == -1) break;
                // Other device types are passed over, but the remaining LUNs of the target are
                // still asked.
                if (facts.type != PERIPHERAL_WRITE_ONCE && facts.type != PERIPHERAL_CD) continue;
                uint8_t cddaCommands = 0;
                for (int pass = 0; pass < kCapabilityPasses; ++pass) {
                    TestUnitReady(a, t, l, 0);
                    GetDriveCapabilities(a, t, l, &facts.writerKind, &facts.testWrite, &facts.cddaStreamAccurate,
                                         &cddaCommands, nullptr, nullptr, &facts.bufferSizeKb, &facts.barCode,
                                         &facts.upc, &facts.isrc);
                }
                // The capabilities decide here, not the INQUIRY type. A drive of type 5 that
                // reports CD-RW and is in the support library's list becomes type 4 and reaches
                // the table. The same drive missing from the list goes back to type 5 with kind
                // 255, so it is described as a drive that does not record and stays out of the
                // table.
                if (IsRecorderKind(facts.writerKind)) {
                    facts.type = PERIPHERAL_WRITE_ONCE;
                    facts.vendorType = CheckCdromList(facts.vendor, facts.product, facts.revision);
                    if (facts.vendorType == VENDOR_TYPE_UNKNOWN) {
                        facts.type = PERIPHERAL_CD;
                        facts.writerKind = WRITER_KIND_NOT_RECORDER;
                    }
                } else {
                    facts.vendorType = 0;
                }
                std::string description = DeviceDescription(facts);
                // Has to come before AppendEntry, which takes the description by move.
                if (gCdDriveHook) gCdDriveHook(facts, cddaCommands, description);
                // The table holds kDeviceTableRoom recorders; further ones enter
                // neither the table nor the destination list.
                if (facts.type == PERIPHERAL_WRITE_ONCE && DeviceTable.count < kDeviceTableRoom)
                    AppendEntry(facts, cddaCommands, std::move(description));
            }
        }
    }
    if (!denied.empty())
        ShowMessageBox(GetMessageText(kMsgDrivesDenied) + "\n" + denied, GetMessageText(kMsgError),
                       MB_OK | MB_ICONSTOP);
    if (DeviceTable.count > 0) SelectWriter(0);
    else HideRecordingControls();
    return 1;
}

void HideRecordingControls() {
    DeviceScanView& view = GetDeviceScanView();
    view.Hide(ScanControl::Group_Object);
    view.Hide(ScanControl::BTN_Start);
    view.Hide(ScanControl::BTN_FromISO);
}

void SetWriterControlsEnabled(bool enabled) {
    for (ScanControl c : {ScanControl::Combo_Object, ScanControl::BTN_Object_DriveInfo, ScanControl::BTN_Object_Eject,
                          ScanControl::BTN_Object_Load})
        GetDeviceScanView().SetEnabled(c, enabled);
}

// An index outside the table only disables the controls; CurrentWriter keeps the values it had. A
// valid index updates CurrentWriter first and the controls after it.
void SelectWriter(int index) {
    DeviceScanView& view = GetDeviceScanView();
    if (index < 0 || index >= DeviceTable.count) {
        SetWriterControlsEnabled(false);
        return;
    }
    const DeviceEntry& entry = DeviceTable.entries[index];
    // The fields are stored one by one, so a change of writer must not overlap a run whose threads
    // read them.
    CurrentWriter.adapter.store(entry.adapter);
    CurrentWriter.target.store(entry.target);
    CurrentWriter.lun.store(entry.lun);
    CurrentWriter.interfaceClass.store(entry.interfaceClass);
    CurrentWriter.cddaCommands.store(entry.cddaCommands);
    CurrentWriter.multiDriveBridge.store(entry.multiDriveBridge);
    // Empties the LUN list, so that nothing entered under the previous writer carries over.
    QueueLunList.count.store(0);
    SetWriterControlsEnabled(true);
    view.SetVendorTypeText(GetVendorTypeString(entry.vendorType));
    view.SelectDestination(index);
    CurrentWriter.index.store(index);
    // Without test writing both test choices are disabled and plain recording is checked, so the
    // selection does not rest on a disabled button.
    if (entry.testWrite == 0) {
        view.SetEnabled(ScanControl::Radio_Test, false);
        view.SetEnabled(ScanControl::Radio_TestRecord, false);
        view.Check(ScanControl::Radio_Record);
    } else {
        view.SetEnabled(ScanControl::Radio_Test, true);
        view.SetEnabled(ScanControl::Radio_TestRecord, true);
        // With test writing available, plain recording is moved to test-then-record. If Radio_Test
        // is checked instead, it stays.
        if (view.IsChecked(ScanControl::Radio_Record)) view.Check(ScanControl::Radio_TestRecord);
    }
    // The two track-at-once types lose the session and disc modes, and TAO is checked so that one
    // usable mode is selected. Other types get the three modes enabled and keep the one that was
    // checked.
    if (entry.vendorType == VENDOR_TYPE_TAO_ONLY || entry.vendorType == VENDOR_TYPE_TAO_ONLY_7) {
        view.SetEnabled(ScanControl::Radio_TAO, true);
        view.Check(ScanControl::Radio_TAO);
        view.SetEnabled(ScanControl::Radio_SAO, false);
        view.SetEnabled(ScanControl::Radio_DAO, false);
    } else {
        view.SetEnabled(ScanControl::Radio_TAO, true);
        view.SetEnabled(ScanControl::Radio_SAO, true);
        view.SetEnabled(ScanControl::Radio_DAO, true);
    }
    StopPlayScan(entry.adapter, entry.target, entry.lun);
    // Runs last, so the hook finds CurrentWriter and the controls already set for this entry.
    if (gWriterSelectedHook) gWriterSelectedHook(index);
}

// Copies what a run needs later. The bar code, UPC and ISRC flags are not carried over and survive
// only in the description. The 9, 17 and 5 byte texts fit the entry's 11, 19 and 7 byte fields
// uncut.
DeviceEntry DeviceEntryOf(const DeviceFacts& facts, uint8_t cddaCommands, std::string description) {
    DeviceEntry entry;
    entry.adapter = facts.adapter;
    entry.target = facts.target;
    entry.lun = facts.lun;
    entry.writerKind = facts.writerKind;
    entry.bufferSizeKb = facts.bufferSizeKb;
    entry.testWrite = facts.testWrite;
    entry.cddaStreamAccurate = facts.cddaStreamAccurate;
    entry.cddaCommands = cddaCommands;
    std::snprintf(entry.vendor, sizeof entry.vendor, "%s", facts.vendor);
    std::snprintf(entry.product, sizeof entry.product, "%s", facts.product);
    std::snprintf(entry.revision, sizeof entry.revision, "%s", facts.revision);
    entry.interfaceClass = facts.interfaceClass;
    entry.vendorType = facts.vendorType;
    entry.description = std::move(description);
    return entry;
}

// An empty function switches the hook off; the scan tests for one before calling.
void SetScannedCdDriveHook(std::function<void(const DeviceFacts&, uint8_t, const std::string&)> hook) {
    gCdDriveHook = std::move(hook);
}

void SetWriterSelectedHook(std::function<void(int)> hook) { gWriterSelectedHook = std::move(hook); }
