// Lib_devicescan: the bus scan every disc program runs once at start, the table
// of the recorders it finds, their description texts, and the choice of the
// current writer. Each program's global unit (Tunedisk_global) names these; the
// implementation is shared.
//
// The scan and the writer choice change controls of windows that the programs
// build (the main window's destination list and buttons, the options form's
// radio buttons). They reach them only through DeviceScanView, which the forms
// implement and tests replace with a recorder.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

// WriterKind.
enum : int32_t {
    WRITER_KIND_READER = 0,
    WRITER_KIND_CDR = 1,
    WRITER_KIND_CDRW = 2,
    WRITER_KIND_NOT_RECORDER = 255,  // a CD device not used as a recorder
};
// InterfaceClass.
enum : int32_t { INTERFACE_ATAPI = 0, INTERFACE_SCSI_1 = 1, INTERFACE_SCSI_2 = 2 };

// Peripheral device types of INQUIRY the scan looks at.
enum : int { PERIPHERAL_WRITE_ONCE = 4, PERIPHERAL_CD = 5 };

// Catalogue row naming drives the operating system refuses to open.
constexpr int kMsgDrivesDenied = 30150;

// Sizes of the INQUIRY text outputs of InquiryDevice (with their zero).
constexpr int kVendorTextBytes = 9;
constexpr int kProductTextBytes = 17;
constexpr int kRevisionTextBytes = 5;

// One recorder found by the scan. The texts are as the INQUIRY gave them.
struct DeviceEntry {
    int32_t adapter = 0;
    int32_t target = 0;
    int32_t lun = 0;
    int32_t writerKind = WRITER_KIND_NOT_RECORDER;
    int32_t bufferSizeKb = 0;
    uint8_t testWrite = 0;
    uint8_t cddaStreamAccurate = 0;
    uint8_t cddaCommands = 0;
    char vendor[11] = {};
    char product[19] = {};
    char revision[7] = {};
    int32_t interfaceClass = INTERFACE_ATAPI;
    int32_t vendorType = 0;
    uint8_t multiDriveBridge = 0;
    std::string description;
};

// The recorders the support library knows, filled once by ScanDevices on the
// user-interface thread before any run; nothing removes entries.
constexpr int kDeviceTableRoom = 20;
struct DeviceTableRecord {
    DeviceEntry entries[kDeviceTableRoom];
    int count = 0;
};
extern DeviceTableRecord DeviceTable;

// The current writer, set only by SelectWriter (user-interface thread, between
// runs); read by the recording engine, also on its threads.
struct CurrentWriterRecord {
    std::atomic<int> index{-1};
    std::atomic<int> adapter{0};
    std::atomic<int> target{0};
    std::atomic<int> lun{0};
    std::atomic<int> interfaceClass{INTERFACE_ATAPI};
    std::atomic<uint8_t> cddaCommands{0};
    std::atomic<uint8_t> multiDriveBridge{0};
};
extern CurrentWriterRecord CurrentWriter;

// The controls the scan and SelectWriter change, by the names the forms give them.
enum class ScanControl {
    // main window
    Combo_Object,
    BTN_Object_DriveInfo,
    BTN_Object_Eject,
    BTN_Object_Load,
    Group_Object,
    BTN_Start,
    BTN_FromISO,
    // options form
    Radio_Test,
    Radio_TestRecord,
    Radio_Record,
    Radio_TAO,
    Radio_SAO,
    Radio_DAO,
};

// The windows' side of the scan. Every text handed over carries text a drive
// supplied; a form shows it as plain text, never as markup.
class DeviceScanView {
public:
    virtual ~DeviceScanView() = default;
    // Appends a line to Combo_Object's item list.
    virtual void AddDestination(const std::string& line) = 0;
    // Selects item `index` of Combo_Object.
    virtual void SelectDestination(int index) = 0;
    // The text of Label_VendorType.
    virtual void SetVendorTypeText(const std::string& text) = 0;
    virtual void SetEnabled(ScanControl control, bool enabled) = 0;
    // Hides a control; a button also gets width 0.
    virtual void Hide(ScanControl control) = 0;
    // Radio buttons of the options form.
    virtual bool IsChecked(ScanControl radio) const = 0;
    virtual void Check(ScanControl radio) = 0;
};

// Installs the view (not owned; nullptr: a view that does nothing).
void SetDeviceScanView(DeviceScanView* view);
DeviceScanView& GetDeviceScanView();

// INQUIRY (6 bytes, 56 bytes of data) of one address. Every output is optional.
// On failure the type is -1, removable 0 and the vendor text empty; the other
// outputs are left alone. vendor, product and revision hold kVendorTextBytes,
// kProductTextBytes and kRevisionTextBytes. The interface class is the ANSI
// version (above 2 taken as 2), checked for CD devices against the drive's
// block length: a class 1 or 2 drive whose block length cannot be read (or
// reads 0) is ATAPI; a class 2 drive that is not a bridge and refuses 2336-byte
// blocks is SCSI-I. hostStatus, when given, receives the provider's host status
// of the INQUIRY (ASPI_HOST_ACCESS_DENIED: the system refuses the device node).
void InquiryDevice(int adapter, int target, int lun, int* type, uint8_t* removable, char* vendor, char* product,
                   char* revision, int* interfaceClass, uint8_t* hostStatus = nullptr);

// Walks every LUN of every target of adapters 0 .. adapterCount - 1, enters the
// recorders the support library knows (up to kDeviceTableRoom, table and
// destination list alike), describes them and selects the first; with none,
// hides the destination group and the Start and record-from-image buttons.
// Drives the operating system refuses to open are named in one box (row
// kMsgDrivesDenied) instead of vanishing. Returns 1.
int ScanDevices(int adapterCount);

// Makes entry `index` the current writer (a negative index, or one outside the
// table: none, and the writer's controls are disabled).
void SelectWriter(int index);

// What the scans of the CD and DVD programs share: hiding the destination
// group and the Start and record-from-image buttons when no writer was found,
// and enabling or disabling the writer's controls (Combo_Object and the Drive
// Info, Eject and Load buttons).
void HideRecordingControls();
void SetWriterControlsEnabled(bool enabled);

// "ATAPI", "SCSI-I", "SCSI-II".
const char* InterfaceClassText(int interfaceClass);

// A drive-supplied text as the windows show it: every byte outside printable
// ASCII becomes "?", so no control character, line break or broken UTF-8 from a
// drive reaches a window.
std::string PlainDriveText(const char* text, size_t maxLength);
// The same without leading and trailing blanks.
std::string TrimmedDriveText(const char* text, size_t maxLength);

// What the scan learnt of one device, for its description.
struct DeviceFacts {
    int adapter = 0;
    int target = 0;
    int lun = 0;
    std::string adapterName;
    char vendor[kVendorTextBytes] = {};
    char product[kProductTextBytes] = {};
    char revision[kRevisionTextBytes] = {};
    int type = PERIPHERAL_CD;
    int writerKind = WRITER_KIND_NOT_RECORDER;
    int interfaceClass = INTERFACE_ATAPI;
    int vendorType = 0;
    int bufferSizeKb = 0;
    uint8_t testWrite = 0;
    uint8_t cddaStreamAccurate = 0;
    uint8_t barCode = 0;
    uint8_t upc = 0;
    uint8_t isrc = 0;
};
// The head of every description: "Host : a (adapter name)   ID : t   Lun : l",
// a blank line, "vendor product   Rev revision".
std::string DeviceAddressText(const DeviceFacts& facts);
// The description text of a device. For a recorder (WriterKind 1 or 2) it asks
// the drive about buffer-underrun protection and JustLink.
std::string DeviceDescription(const DeviceFacts& facts);
// The destination list's line: "[a,t,l]  vendor  product  Rev:revision", trimmed.
std::string DestinationLine(const DeviceFacts& facts);

// The table entry of a scanned device (the bridge flag unset).
DeviceEntry DeviceEntryOf(const DeviceFacts& facts, uint8_t cddaCommands, std::string description);

// Program hooks (set at start-up, before the scan). The scan calls the first
// for every CD drive (peripheral type 4 or 5 after the classification, readers
// and recorders alike, in scan order) with its facts, CD-DA-commands flag and
// description; the audio and copy programs keep their source table with it.
// SelectWriter calls the second after it made an entry the writer.
void SetScannedCdDriveHook(std::function<void(const DeviceFacts&, uint8_t cddaCommands, const std::string& description)> hook);
void SetWriterSelectedHook(std::function<void(int index)> hook);
