// The bus scan against the virtual bus: which drives enter the device table and
// the destination list, with which classes, flags and descriptions, and what
// choosing a writer changes in the windows (through a recording view).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "AppSeams.h"
#include "Lib_aspi.h"
#include "Lib_aspi_brimlet.h"
#include "Lib_devicescan.h"
#include "Lib_dvddevicescan.h"
#include "Lib_vandrel_dll.h"
#include "Stringtable.h"
#include "TimeSeam.h"
#include "VirtualBus.h"

namespace {

// What the scan and the writer choice did to the windows.
class RecordingScanView : public DeviceScanView {
public:
    // Lines keep the order of the calls, so a test can compare lines[i] with entry i of the device
    // table.
    void AddDestination(const std::string& line) override { lines.push_back(line); }
    void SelectDestination(int index) override { selected = index; }
    void SetVendorTypeText(const std::string& text) override { vendorTypeText = text; }
    // The last call for a control wins, and a control that was not set has no key. Tests clear the
    // map first, so that what they find there comes from the call they examine.
    void SetEnabled(ScanControl control, bool on) override { enabled[control] = on; }
    // Hidden controls only accumulate; nothing takes one out again. An empty set at the end of a
    // test therefore means that Hide was not called at all.
    void Hide(ScanControl control) override { hidden.insert(control); }
    // Reads the same set that Check changes, so the code under test sees the radio buttons as its
    // own earlier calls left them.
    bool IsChecked(ScanControl radio) const override { return checked.count(radio) != 0; }
    void Check(ScanControl radio) override {
        // Radio buttons of one group exclude each other.
        static const std::vector<std::set<ScanControl>> groups = {
            {ScanControl::Radio_Test, ScanControl::Radio_TestRecord, ScanControl::Radio_Record},
            {ScanControl::Radio_TAO, ScanControl::Radio_SAO, ScanControl::Radio_DAO}};
        // The whole group of the radio is cleared before the radio itself goes in; the other group
        // stays as it was. With {Radio_Test, Radio_SAO} checked, Check(Radio_TAO) leaves
        // {Radio_Test, Radio_TAO}.
        for (const auto& group : groups)
            if (group.count(radio))
                for (ScanControl other : group) checked.erase(other);
        checked.insert(radio);
    }

    std::vector<std::string> lines;
    // Stays -1 until SelectDestination is called, so index 0 in a test shows a real selection and
    // not a default.
    int selected = -1;
    std::string vendorTypeText;
    std::map<ScanControl, bool> enabled;
    std::set<ScanControl> hidden;
    std::set<ScanControl> checked;
};

// The expected descriptions and box texts below contain these rows word for word, line breaks and
// spaces included. A changed row needs the same change in the expectations, for example 138 in
// every "Type : " line.
MessageRow gRows[] = {
    {1, "Error"},       {103, "Yes"},    {104, "No"},
    {138, "\n\nType : "}, {139, "\n\nSupport Mode : "}, {140, "\nTest Write Ability : "},
    {143, "\nCDDA Accurate : "}, {147, "[UnKnown]"}, {149, "\nBuffer : "},
    {30011, "Hard Disk"}, {30012, "Tape"}, {30013, "Printer"}, {30014, "Processor"}, {30015, "CD-R"},
    {30016, "CD-RW"}, {30017, "CD-ROM"}, {30018, "Scanner"}, {30019, "Optical Disk"},
    {30020, "Medium Changer"}, {30021, "Communication"}, {30022, "Unknown"},
    {30150, "These drives cannot be used:"}, {-1, "?????"},
};
// Lives as long as the process, because the running catalogue outlasts a single test. SetUp
// compares its address to see whether it has been installed already.
MessageCatalogue gCatalogue(gRows);

// The bus's send, and the bridge targets whose identification page the
// multi-drive bridge board answers ("K238" "ZAL" at byte 44).
SendASPI32CommandFn gBusSend = nullptr;
// The key is adapter and target without a LUN, so one mark covers all LUNs of a bridge. The set is
// static and outlives a test, which is why TearDown empties it.
std::set<std::pair<int, int>>& BridgeTargets() {
    static std::set<std::pair<int, int>> targets;
    return targets;
}
// Addresses (adapter, target) whose device node the system refuses to open.
std::set<std::pair<int, int>>& DeniedTargets() {
    static std::set<std::pair<int, int>> targets;
    return targets;
}
// Stands between the engine and the bus as the provider's send function. It answers refused
// targets and the marked bridge page itself and forwards everything else to gBusSend, which
// StartBus must have set by then. A request answered here does not reach the bus and so leaves no
// trace in the bus log.
uint32_t SendWithBridgePage(void* request) {
    auto* r = static_cast<AspiExecRequest*>(request);
    // Refusal is tested first, so it also wins for a target that is marked as a bridge. Requests
    // other than SCSI commands pass through even for a refused target, as the adapter itself still
    // answers.
    if (r->command == ASPI_CMD_EXEC_SCSI && DeniedTargets().count({r->adapter, r->target})) {
        r->hostStatus = ASPI_HOST_ACCESS_DENIED;
        r->targetStatus = 0;
        // The status is published last, when the host and target status are already in place, so
        // that a caller watching it finds a complete result.
        vbus::publishStatus(&r->status, ASPI_STATUS_ERROR);
        return ASPI_STATUS_ERROR;
    }
    // Matches an INQUIRY (0x12) with the vital product data bit set and page 0x83. The text below
    // ends at byte 44 + 12 = 56, so the demand for 60 bytes keeps the copy inside the caller's
    // buffer.
    if (r->command == ASPI_CMD_EXEC_SCSI && r->cdb[0] == 0x12 && (r->cdb[1] & 0x01) && r->cdb[2] == 0x83 &&
        BridgeTargets().count({r->adapter, r->target}) && r->dataLength >= 60) {
        auto* data = static_cast<uint8_t*>(r->data);
        std::memset(data, 0, r->dataLength);
        // Device type 5 is a CD/DVD device and the next byte repeats the page code, as in the
        // header of a real page. The remaining bytes up to the text stay zero from the memset.
        data[0] = 0x05;
        data[1] = 0x83;
        // Copies twelve characters without a terminator: "K238" lands in bytes 44 to 47, the space
        // in 48 and "ZAL" in 49 to 51.
        std::memcpy(data + 44, "K238 ZAL0001", 12);
        r->hostStatus = 0;
        r->targetStatus = 0;
        vbus::publishStatus(&r->status, ASPI_STATUS_DONE);
        return ASPI_STATUS_DONE;
    }
    return gBusSend(request);
}

// Builds the JSON object of one recorder. The text in more is pasted in just before the closing
// brace, so it must begin with a comma, as in R"(, "version": 2)". The product is not escaped and
// has to be valid inside a JSON string.
std::string Recorder(int target, const std::string& product, const std::string& more = "") {
    return R"({"target": )" + std::to_string(target) + R"(, "kind": "cd-recorder", "vendor": "VANDREL", "product": ")" +
           product + R"(", "revision": "1.10")" + more + "}";
}

// Each test calls StartBus with its own drives, marks bridge or refused targets if it needs them,
// and then scans. The marks are read at every request, so they must be set before the scan that
// should meet them.
class DeviceScan : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a modifiable
        // string and holds the real folder name afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "device-scan-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        useVirtualTime();
        MarkUiThread();
        if (RunningMessageCatalogue() != &gCatalogue) {
            // Prepared once per process; without a language file the English texts stand.
            ScopedMessageBoxRecorder boxes;
            // The order matters: the catalogue is installed, then prepared with a search whose
            // working folder is the new, still empty one, so that no language file is found there.
            // The recorder catches any box shown meanwhile.
            InitMessageCatalogue(gCatalogue);
            LanguageFileSearch search;
            search.workingFolder = folder_;
            PrepareMessageCatalogue(gCatalogue, search);
        }
        // The second place does not exist in the new folder, so the library has to come from the
        // first. The places must be set before LoadSupportLibrary looks for it.
        SetSupportLibraryPlacesForTests(std::string(VANDREL_BIN_DIR) + "/", folder_ + "/none.so");
        ASSERT_EQ(LoadSupportLibrary(), 1);
        SetDeviceScanView(&view_);
        // The table is global and keeps the entries of the previous test; without this, a count
        // could come from an earlier scan.
        DeviceTable.count = 0;
    }
    void TearDown() override {
        // The view is a member of the fixture, so the global pointer to it has to go before the
        // fixture is destroyed.
        SetDeviceScanView(nullptr);
        FreeSupportLibrary();
        SetSupportLibraryPlacesForTests("", "");
        // The provider and the entry points lead into the bus, so both are released before the bus
        // object is deleted.
        FreeAspiLibrary();
        vbus::unbindEntryPoints();
        bus_.reset();
        BridgeTargets().clear();
        DeniedTargets().clear();
        useRealTime();
        // The overload with an error code does not throw, so a folder that cannot be removed does
        // not end the test run.
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    // Creates the bus from JSON and connects the engine to it. Support info goes straight to the
    // bus, while sends take the way through SendWithBridgePage.
    void StartBus(const std::string& json) {
        std::string error;
        bus_ = vbus::Bus::fromJson(json, folder_, &error);
        ASSERT_TRUE(bus_) << error;
        const vbus::EntryPoints entry = vbus::bindEntryPoints(*bus_);
        // Set before the provider is bound, because the wrapper forwards through this pointer from
        // the first request on.
        gBusSend = entry.sendCommand;
        adapters_ = BindAspiProvider(entry.getSupportInfo, SendWithBridgePage);
        ASSERT_EQ(adapters_, bus_->adapterCount());
    }

    std::string folder_;
    std::unique_ptr<vbus::Bus> bus_;
    int adapters_ = 0;
    RecordingScanView view_;
};

// Two adapters with 22 recorders of the support library's classes (three of
// them the LUNs of a multi-drive bridge), a CD and a DVD reader, and a recorder
// the library does not know.
std::string TwentyTwoRecorders() {
    // The first adapter holds 15 known recorders: targets 0 and 1, three LUNs at 4, and 5 to 10
    // and 12 to 15. The second adds 7, which makes 22. Targets 2, 3 and 11 should be passed over.
    // In the raw strings the escapes of target 10 are left to the JSON parser, so the drive really
    // reports a line break and a control character.
    std::string first = "[" + Recorder(0, "CD-RW VR-CLASS1", R"(, "version": 2)") + "," +
                        Recorder(1, "CD-RW VR-CLASS2", R"(, "version": 1)") + "," +
                        R"({"target": 2, "kind": "cd-reader", "vendor": "VANDREL", "product": "CD-ROM VR-READ"},)" +
                        Recorder(3, "CD-RW VR-UNKNOWN") + "," +
                        R"({"target": 4, "kind": "bridge", "luns": [)" + R"({"lun": 0, "product": "CD-RW VR-4816", "revision": "1.10"},)" +
                        R"({"lun": 1, "product": "CD-RW VR-4816", "revision": "1.10"},)" +
                        R"({"lun": 2, "product": "CD-RW VR-4816", "revision": "1.10"}]},)" +
                        Recorder(5, "CD-RW VR-CLASS7", R"(, "writesCdRw": false, "testWrite": false)") + "," +
                        Recorder(6, "CD-RW VR-CLASS3", R"(, "version": 4)") + "," + Recorder(7, "CD-RW VR-CLASS4") +
                        "," + Recorder(8, "CD-RW VR-CLASS6") + "," +
                        Recorder(9, "CD-RW VR-CLASS9", R"(, "bufferKB": 512)") + "," +
                        R"({"target": 10, "kind": "cd-recorder", "vendor": "<b>X</b>", "product": "Line\nBreak&amp;", "revision": "\u0007r1"},)" +
                        R"({"target": 11, "kind": "dvd-reader"},)";
    // The comma is left out after target 15, since JSON allows none before the closing bracket.
    for (int t = 12; t < 16; ++t) first += Recorder(t, "CD-RW VR-4816") + (t < 15 ? "," : "");
    first += "]";
    std::string second = "[";
    for (int t = 0; t < 7; ++t) second += Recorder(t, "CD-RW VR-4816") + (t < 6 ? "," : "");
    second += "]";
    return R"({"adapters": [{"name": "Primary Bus", "devices": )" + first +
           R"(}, {"name": "Second Bus", "devices": )" + second + "}]}";
}

// With 15 recorders on the first adapter, 5 places of the 20 remain for the second. Its targets 0
// to 4 get in, and 5 and 6 find neither a table entry nor a line in the list.
TEST_F(DeviceScan, TwentyRecordersEnterTheTableAndTheList) {
    StartBus(TwentyTwoRecorders());
    // Without this mark the identification page would come from the bus, and the test would not
    // control what makes target 4 a multi-drive bridge.
    BridgeTargets().insert({0, 4});
    ScopedMessageBoxRecorder boxes;
    EXPECT_EQ(ScanDevices(adapters_), 1);
    // ASSERT and not EXPECT, because the checks below index the table and the list by fixed
    // positions.
    ASSERT_EQ(DeviceTable.count, kDeviceTableRoom);
    ASSERT_EQ(view_.lines.size(), size_t(kDeviceTableRoom)) << "the list stops where the table does";

    struct Expect {
        int adapter, target, lun, kind, vendorType, interfaceClass;
        uint8_t testWrite, bridge;
        int bufferKb;
    };
    // Rows follow the scan order: adapter, then target, then LUN. The interface class follows the
    // version in the JSON: 2 at target 0 and 4 at target 6 give SCSI-II, 1 at target 1 gives
    // SCSI-I, and the recorders without a version come out as ATAPI.
    const Expect expected[kDeviceTableRoom] = {
        {0, 0, 0, WRITER_KIND_CDRW, 1, INTERFACE_SCSI_2, 1, 0, 2048},
        {0, 1, 0, WRITER_KIND_CDRW, 2, INTERFACE_SCSI_1, 1, 0, 2048},
        {0, 4, 0, WRITER_KIND_CDRW, 0, INTERFACE_ATAPI, 1, 1, 2048},
        {0, 4, 1, WRITER_KIND_CDRW, 0, INTERFACE_ATAPI, 1, 1, 2048},
        {0, 4, 2, WRITER_KIND_CDRW, 0, INTERFACE_ATAPI, 1, 1, 2048},
        {0, 5, 0, WRITER_KIND_CDR, 7, INTERFACE_ATAPI, 0, 0, 2048},
        {0, 6, 0, WRITER_KIND_CDRW, 3, INTERFACE_SCSI_2, 1, 0, 2048},
        {0, 7, 0, WRITER_KIND_CDRW, 4, INTERFACE_ATAPI, 1, 0, 2048},
        {0, 8, 0, WRITER_KIND_CDRW, 6, INTERFACE_ATAPI, 1, 0, 2048},
        {0, 9, 0, WRITER_KIND_CDRW, 9, INTERFACE_ATAPI, 1, 0, 512},
        {0, 10, 0, WRITER_KIND_CDRW, 0, INTERFACE_ATAPI, 1, 0, 2048},
        {0, 12, 0, WRITER_KIND_CDRW, 0, INTERFACE_ATAPI, 1, 0, 2048},
        {0, 13, 0, WRITER_KIND_CDRW, 0, INTERFACE_ATAPI, 1, 0, 2048},
        {0, 14, 0, WRITER_KIND_CDRW, 0, INTERFACE_ATAPI, 1, 0, 2048},
        {0, 15, 0, WRITER_KIND_CDRW, 0, INTERFACE_ATAPI, 1, 0, 2048},
        {1, 0, 0, WRITER_KIND_CDRW, 0, INTERFACE_ATAPI, 1, 0, 2048},
        {1, 1, 0, WRITER_KIND_CDRW, 0, INTERFACE_ATAPI, 1, 0, 2048},
        {1, 2, 0, WRITER_KIND_CDRW, 0, INTERFACE_ATAPI, 1, 0, 2048},
        {1, 3, 0, WRITER_KIND_CDRW, 0, INTERFACE_ATAPI, 1, 0, 2048},
        {1, 4, 0, WRITER_KIND_CDRW, 0, INTERFACE_ATAPI, 1, 0, 2048},
    };
    for (int i = 0; i < kDeviceTableRoom; ++i) {
        const DeviceEntry& e = DeviceTable.entries[i];
        const Expect& x = expected[i];
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_EQ(e.adapter, x.adapter);
        EXPECT_EQ(e.target, x.target);
        EXPECT_EQ(e.lun, x.lun);
        EXPECT_EQ(e.writerKind, x.kind);
        EXPECT_EQ(e.vendorType, x.vendorType);
        EXPECT_EQ(e.interfaceClass, x.interfaceClass);
        EXPECT_EQ(e.testWrite, x.testWrite);
        EXPECT_EQ(e.multiDriveBridge, x.bridge);
        EXPECT_EQ(e.bufferSizeKb, x.bufferKb);
        // These two are the same for all drives of this bus, so they have no column in the table
        // of expectations.
        EXPECT_EQ(e.cddaCommands, 1);
        EXPECT_EQ(e.cddaStreamAccurate, 1);
    }
    // INQUIRY text has fixed widths padded with spaces: "VANDREL" has 7 of 8 characters and "CD-RW
    // VR-CLASS1" 15 of 16, hence one trailing space each. The revision fills its 4.
    EXPECT_STREQ(DeviceTable.entries[0].vendor, "VANDREL ") << "the INQUIRY text as the drive gave it";
    EXPECT_STREQ(DeviceTable.entries[0].product, "CD-RW VR-CLASS1 ");
    EXPECT_STREQ(DeviceTable.entries[0].revision, "1.10");

    // The list line drops the padding and puts two spaces between the parts.
    EXPECT_EQ(view_.lines[0], "[0,0,0]  VANDREL  CD-RW VR-CLASS1  Rev:1.10");
    EXPECT_EQ(view_.lines[3], "[0,4,1]  VANDREL  CD-RW VR-4816  Rev:1.10");
    EXPECT_EQ(view_.lines[19], "[1,4,0]  VANDREL  CD-RW VR-4816  Rev:1.10");
    // Drive-supplied text reaches the windows as plain text: markup stays
    // literal, control characters become "?".
    EXPECT_EQ(view_.lines[10], "[0,10,0]  <b>X</b>  Line?Break&amp;  Rev:?r1");

    EXPECT_EQ(DeviceTable.entries[0].description,
              "Host : 0 (Primary Bus)   ID : 0   Lun : 0\n\nVANDREL CD-RW VR-CLASS1   Rev 1.10"
              "\n\nType : CD-RW\n\nSupport Mode : SCSI-II"
              "\nBurn-Proof/Safe-Burn/Seamless-Link : Yes\nJustLink : No"
              "\nBAR CODE : No\nUPC : Yes\nISRC : Yes\nTest Write Ability : Yes\nCDDA Accurate : Yes"
              "\nBuffer : 2048 KB");
    // Entry 5 was declared with writesCdRw and testWrite false, which turns the type into CD-R and
    // the test write line into No. The rest matches entry 0 except for the names and the support
    // mode.
    EXPECT_EQ(DeviceTable.entries[5].description,
              "Host : 0 (Primary Bus)   ID : 5   Lun : 0\n\nVANDREL CD-RW VR-CLASS7   Rev 1.10"
              "\n\nType : CD-R\n\nSupport Mode : ATAPI"
              "\nBurn-Proof/Safe-Burn/Seamless-Link : Yes\nJustLink : No"
              "\nBAR CODE : No\nUPC : Yes\nISRC : Yes\nTest Write Ability : No\nCDDA Accurate : Yes"
              "\nBuffer : 2048 KB");
    EXPECT_NE(DeviceTable.entries[9].description.find("\nBuffer : 512 KB"), std::string::npos);
    // The revision is three characters long here, and its padding space survives in the
    // description, unlike in the list line above.
    EXPECT_NE(DeviceTable.entries[10].description.find("\n\n<b>X</b> Line?Break&amp;   Rev ?r1 \n\nType"),
              std::string::npos)
        << DeviceTable.entries[10].description;
    // Entries 0 to 14 belong to the first adapter, so entry 16 is the second drive of the second
    // one.
    EXPECT_NE(DeviceTable.entries[16].description.find("Host : 1 (Second Bus)   ID : 1"), std::string::npos);

    // The first recorder became the writer; nothing was hidden.
    EXPECT_EQ(CurrentWriter.index.load(), 0);
    EXPECT_EQ(view_.selected, 0);
    // The text belongs to vendor type 1, the class of entry 0.
    EXPECT_EQ(view_.vendorTypeText, "MMC recorder (SAO, buffer drain)");
    EXPECT_TRUE(view_.hidden.empty());
    EXPECT_TRUE(boxes->shown().empty());
}

// A target whose LUN 0 does not answer is left: its LUN 1 is never asked.
TEST_F(DeviceScan, ATargetWhoseLunDoesNotAnswerIsLeft) {
    StartBus(R"({"adapters": [{"name": "A", "devices": [)" + Recorder(3, "CD-RW VR-4816") +
             R"(, {"target": 5, "lun": 1, "kind": "cd-recorder"}]}]})");
    ScanDevices(adapters_);
    ASSERT_EQ(DeviceTable.count, 1);
    EXPECT_EQ(DeviceTable.entries[0].target, 3);
    // Any log entry for target 5 fails the test, whichever LUN it names.
    for (const vbus::LogEntry& e : bus_->log()) EXPECT_FALSE(e.target == 5) << "target 5 LUN " << int(e.lun) << " was asked";
}

// A drive the system refuses to open is named in one box; the others are
// scanned as usual.
TEST_F(DeviceScan, ADriveTheSystemRefusesIsExplained) {
    StartBus(R"({"adapters": [{"name": "A", "devices": [)" + Recorder(3, "CD-RW VR-4816") + "]}]}");
    // Neither target exists on the bus; the refusal comes from SendWithBridgePage before the bus
    // is asked. Both must end up in the same box.
    DeniedTargets() = {{0, 6}, {0, 9}};
    ScopedMessageBoxRecorder boxes;
    ScanDevices(adapters_);
    ASSERT_EQ(DeviceTable.count, 1);
    const auto shown = boxes->shown();
    ASSERT_EQ(shown.size(), 1u);
    // Row 30150 is the heading, and each refused drive follows with its address and the name of
    // its adapter. LUN 0 appears once per target, so a refused target is not tried again at its
    // other LUNs.
    EXPECT_EQ(shown[0].text, "These drives cannot be used:\n\n[0,6,0]  A\n[0,9,0]  A");
    EXPECT_EQ(shown[0].title, "Error");
}

// The DVD scan explains a refused drive as the CD scan does.
TEST_F(DeviceScan, TheDvdScanExplainsADriveTheSystemRefuses) {
    StartBus(R"({"adapters": [{"name": "A", "devices": [{"target": 3, "kind": "dvd-recorder", "vendor": "VANDREL",
      "product": "DVD-RW VD-1612", "spinUpMs": 0}]}]})");
    DeniedTargets() = {{0, 5}};
    ScopedMessageBoxRecorder boxes;
    ScanDvdDevices(adapters_);
    ASSERT_EQ(DvdDeviceTable.count, 1);
    const auto shown = boxes->shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "These drives cannot be used:\n\n[0,5,0]  A");
    EXPECT_EQ(shown[0].title, "Error");
    // The fixture resets the CD table alone, so this test puts the global DVD state back itself.
    SelectDvdWriter(-1);
    DvdDeviceTable.count = 0;
}

// A reader's description: no recorder lines, and an unknown buffer size.
TEST_F(DeviceScan, ReaderDescriptionWithUnknownBuffer) {
    // The adapter has no devices. The facts are filled in by hand, and the bus serves to show that
    // no command is sent.
    StartBus(R"({"adapters": [{"name": "A", "devices": []}]})");
    DeviceFacts facts;
    facts.adapter = 1;
    facts.target = 2;
    facts.lun = 3;
    facts.adapterName = "Bus\x01";
    // The fields have the widths of INQUIRY data, 8, 16 and 4 characters. The product is padded on
    // both sides, to show that leading spaces are dropped as well.
    std::strcpy(facts.vendor, "ACME    ");
    std::strcpy(facts.product, "  READER        ");
    std::strcpy(facts.revision, "0.9 ");
    facts.type = PERIPHERAL_CD;
    facts.writerKind = WRITER_KIND_READER;
    facts.interfaceClass = INTERFACE_SCSI_1;
    // Zero stands for a size that is not known and is printed as row 147 instead of "0 KB".
    facts.bufferSizeKb = 0;
    facts.barCode = 1;
    facts.cddaStreamAccurate = 0;
    EXPECT_EQ(DeviceDescription(facts),
              "Host : 1 (Bus?)   ID : 2   Lun : 3\n\nACME READER   Rev 0.9 \n\nType : CD-ROM\n\nSupport Mode : SCSI-I"
              "\nBAR CODE : Yes\nUPC : No\nISRC : No\nCDDA Accurate : No\nBuffer : [UnKnown]");
    EXPECT_TRUE(bus_->log().empty()) << "a reader's description asks the drive nothing";
    EXPECT_EQ(DestinationLine(facts), "[1,2,3]  ACME  READER  Rev:0.9");
}

TEST_F(DeviceScan, NoRecorderHidesTheRecordingControls) {
    StartBus(R"({"adapters": [{"name": "A", "devices": [{"target": 0, "kind": "cd-reader"},)" +
             Recorder(1, "CD-RW VR-UNKNOWN") + "]}]}");
    // The scan returns 1 although it found no usable recorder, so a caller has to look at the
    // table's count to learn whether there is one.
    EXPECT_EQ(ScanDevices(adapters_), 1);
    EXPECT_EQ(DeviceTable.count, 0);
    EXPECT_TRUE(view_.lines.empty());
    EXPECT_EQ(view_.hidden, (std::set<ScanControl>{ScanControl::Group_Object, ScanControl::BTN_Start,
                                                   ScanControl::BTN_FromISO}));
}

// The interface class: the ANSI version, checked against the drive's block length.
TEST_F(DeviceScan, InterfaceClassFromVersionAndBlockLength) {
    // All five drives share one product and differ in version. Target 4 has version 2 like target
    // 2, so a different class for it below can come from the injected fault alone.
    StartBus(R"({"adapters": [{"name": "A", "devices": [)" + Recorder(0, "CD-RW VR-4816", R"(, "version": 0)") +
             "," + Recorder(1, "CD-RW VR-4816", R"(, "version": 1)") + "," +
             Recorder(2, "CD-RW VR-4816", R"(, "version": 2)") + "," +
             Recorder(3, "CD-RW VR-4816", R"(, "version": 4)") + "," +
             Recorder(4, "CD-RW VR-4816", R"(, "version": 2)") + "]}]}");
    struct Case {
        int target;
        int expected;
    } cases[] = {{0, INTERFACE_ATAPI}, {1, INTERFACE_SCSI_1}, {2, INTERFACE_SCSI_2}, {3, INTERFACE_SCSI_2}};
    for (const Case& c : cases) {
        int type = 0, interfaceClass = -1;
        char vendor[kVendorTextBytes], product[kProductTextBytes], revision[kRevisionTextBytes];
        InquiryDevice(0, c.target, 0, &type, nullptr, vendor, product, revision, &interfaceClass);
        EXPECT_EQ(type, PERIPHERAL_CD);
        EXPECT_EQ(interfaceClass, c.expected) << "target " << c.target;
    }
    // A drive that refuses 2336-byte blocks is SCSI-I.
    vbus::FaultRule refuse = vbus::FaultRule::failNth(0x15, 1, vbus::Sense{5, 0x26, 0});
    refuse.target = 4;
    bus_->addFault(refuse);
    int interfaceClass = -1;
    InquiryDevice(0, 4, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &interfaceClass);
    EXPECT_EQ(interfaceClass, INTERFACE_SCSI_1);
    // One whose block length cannot be read is ATAPI.
    bus_->clearFaults();
    vbus::FaultRule noLength = vbus::FaultRule::failNth(0x1A, 1, vbus::Sense{5, 0x24, 0});
    noLength.target = 4;
    noLength.count = 0;
    bus_->addFault(noLength);
    InquiryDevice(0, 4, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &interfaceClass);
    EXPECT_EQ(interfaceClass, INTERFACE_ATAPI);
    // No device: type -1, empty vendor, the rest untouched.
    int type = 7;
    uint8_t removable = 9;
    char vendor[kVendorTextBytes] = "XXXXXXXX";
    interfaceClass = 42;
    // The outputs start with values the call would not produce, which shows which of them it
    // writes. A caller must check the type first, because the interface class keeps its old value
    // when no device answers.
    InquiryDevice(0, 9, 0, &type, &removable, vendor, nullptr, nullptr, &interfaceClass);
    EXPECT_EQ(type, -1);
    EXPECT_EQ(removable, 0);
    EXPECT_STREQ(vendor, "");
    EXPECT_EQ(interfaceClass, 42);
}

// Choosing a writer: the current-writer state, the destination controls and
// the options form's radio buttons as the drive's class and test write say.
TEST_F(DeviceScan, SelectWriterSetsTheOptionsByTheDrive) {
    StartBus(TwentyTwoRecorders());
    BridgeTargets().insert({0, 4});
    ScanDevices(adapters_);
    ASSERT_EQ(DeviceTable.count, kDeviceTableRoom);
    // The radios checked before are what the user had chosen. A choice the new drive supports
    // stays; otherwise the nearest one replaces it. Entry 5 has no test write and is of class 7,
    // so Radio_TestRecord falls back to Radio_Record and Radio_SAO to Radio_TAO.
    struct Case {
        const char* name;
        int index;
        std::set<ScanControl> checkedBefore;
        std::set<ScanControl> checkedAfter;
        bool testRadios;  // Radio_Test and Radio_TestRecord enabled
        bool sessionRadios;  // Radio_SAO and Radio_DAO enabled
    } cases[] = {
        {"record becomes test then record", 0, {ScanControl::Radio_Record, ScanControl::Radio_SAO},
         {ScanControl::Radio_TestRecord, ScanControl::Radio_SAO}, true, true},
        {"test stays test", 2, {ScanControl::Radio_Test, ScanControl::Radio_DAO},
         {ScanControl::Radio_Test, ScanControl::Radio_DAO}, true, true},
        {"class 2 is track at once only", 1, {ScanControl::Radio_Test, ScanControl::Radio_SAO},
         {ScanControl::Radio_Test, ScanControl::Radio_TAO}, true, false},
        {"no test write, class 7", 5, {ScanControl::Radio_TestRecord, ScanControl::Radio_SAO},
         {ScanControl::Radio_Record, ScanControl::Radio_TAO}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // State is put in place anew for each case, since the scan and the cases before have
        // already chosen a writer and left their marks in the view and the log.
        view_.checked = c.checkedBefore;
        view_.enabled.clear();
        bus_->clearLog();
        // Pretends that two LUNs are still queued from the previous writer; choosing a writer must
        // empty that queue.
        QueueLunList.count.store(2);
        SelectWriter(c.index);
        const DeviceEntry& e = DeviceTable.entries[c.index];
        EXPECT_EQ(CurrentWriter.index.load(), c.index);
        EXPECT_EQ(CurrentWriter.adapter.load(), e.adapter);
        EXPECT_EQ(CurrentWriter.target.load(), e.target);
        EXPECT_EQ(CurrentWriter.lun.load(), e.lun);
        EXPECT_EQ(CurrentWriter.interfaceClass.load(), e.interfaceClass);
        EXPECT_EQ(CurrentWriter.multiDriveBridge.load(), e.multiDriveBridge);
        EXPECT_EQ(QueueLunList.count.load(), 0);
        EXPECT_EQ(view_.selected, c.index);
        EXPECT_EQ(view_.checked, c.checkedAfter);
        EXPECT_EQ(view_.enabled[ScanControl::Radio_Test], c.testRadios);
        EXPECT_EQ(view_.enabled[ScanControl::Radio_TestRecord], c.testRadios);
        EXPECT_TRUE(view_.enabled[ScanControl::Radio_TAO]);
        EXPECT_EQ(view_.enabled[ScanControl::Radio_SAO], c.sessionRadios);
        EXPECT_EQ(view_.enabled[ScanControl::Radio_DAO], c.sessionRadios);
        for (ScanControl control : {ScanControl::Combo_Object, ScanControl::BTN_Object_DriveInfo,
                                    ScanControl::BTN_Object_Eject, ScanControl::BTN_Object_Load})
            EXPECT_TRUE(view_.enabled[control]);
        EXPECT_EQ(view_.vendorTypeText, GetVendorTypeString(e.vendorType));
        // The log was cleared just before the choice, so the single 0x4E command was caused by it,
        // and its address must be that of the new writer.
        const auto stops = bus_->logOf(0x4E);
        ASSERT_EQ(stops.size(), 1u) << "STOP PLAY/SCAN to the new writer";
        EXPECT_EQ(stops[0].adapter, e.adapter);
        EXPECT_EQ(stops[0].target, e.target);
        EXPECT_EQ(stops[0].lun, e.lun);
    }
    // No writer: the destination controls are disabled, the writer stays.
    view_.enabled.clear();
    // One index on each side of the valid range 0 to kDeviceTableRoom - 1.
    for (int none : {-1, kDeviceTableRoom}) {
        SelectWriter(none);
        for (ScanControl control : {ScanControl::Combo_Object, ScanControl::BTN_Object_DriveInfo,
                                    ScanControl::BTN_Object_Eject, ScanControl::BTN_Object_Load})
            EXPECT_FALSE(view_.enabled.at(control));
    }
    // 5 is the index of the last case above; an index out of range does not replace the current
    // writer.
    EXPECT_EQ(CurrentWriter.index.load(), 5);
}

}  // namespace
