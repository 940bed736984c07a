// The ASPI layer against the virtual bus: the provider library loaded as the
// programs load it, and an in-process bus whose fault script plays failures.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "AppSeams.h"
#include "Lib_aspi.h"
#include "Lib_sense.h"
#include "TimeSeam.h"
#include "VirtualBus.h"

namespace fs = std::filesystem;

namespace {

// Targets 1 and 4 are occupied. Target 2 is left empty, and the provider test relies on that to
// get ASPI_STATUS_NO_DEVICE.
const char* kBus = R"({
  "adapters": [{
    "name": "Aspi Test Bus",
    "devices": [
      {"target": 1, "lun": 0, "kind": "cd-recorder", "vendor": "TALLOWIN", "product": "CDRW-4816 Bus", "revision": "1.2c",
       "medium": {"type": "cd-r"}},
      {"target": 4, "lun": 0, "kind": "cd-reader", "vendor": "READR", "product": "ROM 52", "revision": "9",
       "medium": {"type": "none"}}
    ]
  }]
})";

class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "aspi-vbus-XXXXXX").string();
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~ScratchFolder() {
        // As the cleanup runs in a destructor, removal errors go into ec instead of being thrown.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Inquiry fields have a fixed width, so trailing spaces and zeros are padding: "READR   " becomes
// "READR". Spaces inside the text stay.
std::string Text(const uint8_t* bytes, size_t length) {
    std::string s(reinterpret_cast<const char*>(bytes), length);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

struct InquiryStrings {
    uint8_t status;
    std::string vendor, product, revision;
};

// Sends a 36-byte INQUIRY and cuts the reply into vendor (bytes 8 to 15), product (16 to 31) and
// revision (32 to 35). The strings are copies, since the buffer belongs to the local command. They
// are worth reading only when status is ASPI_STATUS_DONE.
InquiryStrings Inquiry(int adapter, int target, int lun) {
    ScsiCommand inquiry(adapter, target, lun, ASPI_FLAG_DATA_IN, 36, 6);
    inquiry.Cdb()[0] = 0x12;
    // The LUN goes in the top three bits of this byte, so LUN 1 would be 0x20.
    inquiry.Cdb()[1] = uint8_t(lun << 5);
    inquiry.Cdb()[4] = 36;
    const uint8_t status = inquiry.Execute(0);
    const uint8_t* d = inquiry.Data();
    return {status, Text(d + 8, 8), Text(d + 16, 16), Text(d + 32, 4)};
}

TEST(AspiOverProvider, InquiryReturnsTheBusFileStrings) {
    ScratchFolder scratch;
    const std::string busFile = scratch.path() + "/bus.json";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // library is loaded.
    std::ofstream(busFile) << kBus;
    setenv("VANDREL_BUS", busFile.c_str(), 1);
    setenv("VANDREL_REAL_DRIVES", "0", 1);
    SetAspiLibraryFolder(VANDREL_BIN_DIR);

    ASSERT_EQ(LoadAspiLibrary(), 1);
    EXPECT_EQ(GetHostAdapterCount(), 1);
    char name[17];
    GetHostAdapterName(0, name);
    EXPECT_STREQ(name, "Aspi Test Bus");

    const InquiryStrings recorder = Inquiry(0, 1, 0);
    EXPECT_EQ(recorder.status, ASPI_STATUS_DONE);
    EXPECT_EQ(recorder.vendor, "TALLOWIN");
    EXPECT_EQ(recorder.product, "CDRW-4816 Bus");
    EXPECT_EQ(recorder.revision, "1.2c");
    const InquiryStrings reader = Inquiry(0, 4, 0);
    EXPECT_EQ(reader.status, ASPI_STATUS_DONE);
    EXPECT_EQ(reader.vendor, "READR");
    EXPECT_EQ(reader.product, "ROM 52");
    EXPECT_EQ(reader.revision, "9");
    EXPECT_EQ(Inquiry(0, 2, 0).status, ASPI_STATUS_NO_DEVICE);

    // The library folder and the environment belong to the process and would otherwise carry over
    // into later tests.
    FreeAspiLibrary();
    SetAspiLibraryFolder("");
    unsetenv("VANDREL_BUS");
}

class AspiOverBus : public ::testing::Test {
protected:
    void SetUp() override {
        useVirtualTime();
        MarkUiThread();
        std::string error;
        bus_ = vbus::Bus::fromJson(kBus, scratch_.path(), &error);
        ASSERT_TRUE(bus_) << error;
        // The entry points work on *bus_, so the bus has to stay alive until unbindEntryPoints.
        // TearDown therefore undoes the steps in reverse: the ASPI layer lets go first, then the
        // entry points, then the bus.
        const vbus::EntryPoints entry = vbus::bindEntryPoints(*bus_);
        ASSERT_EQ(BindAspiProvider(entry.getSupportInfo, entry.sendCommand), 1);
    }
    void TearDown() override {
        FreeAspiLibrary();
        vbus::unbindEntryPoints();
        bus_.reset();
        useRealTime();
    }

    ScratchFolder scratch_;
    std::unique_ptr<vbus::Bus> bus_;
};

TEST_F(AspiOverBus, RefusedModeSelectShowsTheErrorBox) {
    // Makes the first command with opcode 0x55 fail with sense 05/24/00, the three numbers
    // expected in the box text.
    bus_->addFault(vbus::FaultRule::failNth(0x55, 1, vbus::Sense{0x05, 0x24, 0x00}));
    ScopedMessageBoxRecorder boxes;

    // MODE SELECT(10) with a write parameters page, as a mode-page operation sends it.
    const uint32_t length = 8 + 52;
    ScsiCommand select(0, 1, 0, ASPI_FLAG_DATA_OUT, length, 10);
    select.Cdb()[0] = 0x55;
    select.Cdb()[1] = 0x10;
    select.Cdb()[8] = uint8_t(length);
    select.Data()[8] = 0x05;
    select.Data()[9] = 0x32;
    if (select.Execute(0) != REQUEST_DONE) ShowScsiError(select.Srb(), "ModeSelect10");

    const auto shown = boxes->shown();
    // An ASSERT, because shown[0] is read next and must exist.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text,
              "ModeSelect10\n\n"
              "Error Code = 05h / 24h / 00h\n\n"
              "Invalid field in command packet\n(Invalid field in CDB.)");
    EXPECT_EQ(shown[0].title, "Error");
    EXPECT_EQ(shown[0].flags, unsigned(MB_OK | MB_ICONSTOP));
    EXPECT_TRUE(shown[0].toFront);
    // A single log entry shows that the refused command was not sent again.
    ASSERT_EQ(bus_->logOf(0x55).size(), 1u);
}

TEST_F(AspiOverBus, RequestHeldBackIsAwaitedUntilItsStatus) {
    vbus::FaultRule slow;
    slow.opcode = 0x12;
    slow.action = vbus::FaultRule::Action::Pending;
    // Holding the reply for 2500 polls must take at least 2500 virtual milliseconds, so the check
    // below counts on a poll costing a millisecond or more on average.
    slow.polls = 2500;
    bus_->addFault(slow);

    const uint64_t start = nowMs();
    const InquiryStrings reply = Inquiry(0, 1, 0);
    EXPECT_GE(nowMs() - start, 2500u);
    EXPECT_EQ(reply.status, ASPI_STATUS_DONE);
    EXPECT_EQ(reply.vendor, "TALLOWIN");
}

TEST_F(AspiOverBus, RequestThatNeverCompletesTimesOutInVirtualTime) {
    vbus::FaultRule never;
    never.opcode = 0x12;
    never.action = vbus::FaultRule::Action::Never;
    // Nothing removes this rule before the second inquiry, so the last check relies on the first
    // request having used it up.
    bus_->addFault(never);

    const uint64_t start = nowMs();
    EXPECT_EQ(Inquiry(0, 1, 0).status, REQUEST_TIMED_OUT);
    const uint64_t waited = nowMs() - start;
    EXPECT_GE(waited, kScsiWaitLimitMs);
    EXPECT_LT(waited, kScsiWaitLimitMs + 1000);

    // The next request to the drive is answered as usual.
    EXPECT_EQ(Inquiry(0, 1, 0).status, ASPI_STATUS_DONE);
}

}  // namespace
