#include "Lib_aspi.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "AppSeams.h"
#include "SystemInfo.h"
#include "TimeSeam.h"

namespace fs = std::filesystem;

namespace {

// A private folder with copies of the stand-in providers under the names the
// loader looks for.
class LibraryFolder {
public:
    LibraryFolder() {
        // mkdtemp replaces the XXXXXX inside this buffer, so it must be a writable string. The
        // returned pointer points into it, hence the copy into path_.
        std::string pattern = (fs::temp_directory_path() / "aspi-lib-XXXXXX").string();
        char* made = mkdtemp(pattern.data());
        EXPECT_NE(made, nullptr);
        path_ = made ? made : "";
    }
    ~LibraryFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // Installs the stand-in `variant` (e.g. "vandrel") as lib<name>.so.
    void install(const std::string& variant, const std::string& name) {
        fs::copy_file(fs::path(VANDREL_FAKE_ASPI_DIR) / ("libfake_aspi_" + variant + ".so"),
                      fs::path(path_) / ("lib" + name + ".so"), fs::copy_options::overwrite_existing);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Fed to SetSystemVersionWordForTests to choose the search order: this word tries libVandrelASPI
// before libwnaspi32, while the Windows 98 word looks for libwnaspi32 alone.
constexpr uint32_t kNtVersionWord = 0x00000105u;
constexpr uint32_t kWin98VersionWord = 0xC0000A04u;

std::string AdapterName(int adapter) {
    char name[17];
    // The buffer holds 16 characters and a terminator. Filling it with 'x' means the terminator
    // has to come from GetHostAdapterName, not from zeros that happened to be there.
    std::memset(name, 'x', sizeof name);
    GetHostAdapterName(adapter, name);
    return name;
}

class AspiLoader : public ::testing::Test {
protected:
    void TearDown() override {
        // TearDown runs before folder_ is destroyed, so the provider is released before its file
        // is deleted, even when an ASSERT ended the test early.
        FreeAspiLibrary();
        SetAspiLibraryFolder("");
        SetSystemVersionWordForTests(std::nullopt);
    }
    LibraryFolder folder_;
};

struct LoadCase {
    const char* what;
    uint32_t versionWord;
    const char* vandrelVariant;  // installed as libVandrelASPI.so, or nullptr
    const char* wnaspiVariant;   // installed as libwnaspi32.so, or nullptr
    // What LoadAspiLibrary returns: -1 when loading fails, 0 when the provider loads but has no
    // adapters, otherwise the number of adapters.
    int expectedCount;
    const char* expectedAdapter;  // identifier of adapter 0 when loaded
};

const LoadCase kLoadCases[] = {
    {"NT family takes VandrelASPI first", kNtVersionWord, "vandrel", "wnaspi", 2, "FAKE VANDREL"},
    {"NT family falls back to wnaspi32", kNtVersionWord, nullptr, "wnaspi", 1, "FAKE WNASPI"},
    {"Windows 98 takes only wnaspi32", kWin98VersionWord, "vandrel", "wnaspi", 1, "FAKE WNASPI"},
    {"Windows 98 ignores VandrelASPI alone", kWin98VersionWord, "vandrel", nullptr, -1, nullptr},
    {"no provider at all", kNtVersionWord, nullptr, nullptr, -1, nullptr},
    {"status 1 with no adapters gives 0", kNtVersionWord, "zero", "wnaspi", 0, nullptr},
    {"a status other than 1 fails without falling back", kNtVersionWord, "refuse", "wnaspi", -1, nullptr},
    {"a missing entry point fails without falling back", kNtVersionWord, "nosend", "wnaspi", -1, nullptr},
};

TEST_F(AspiLoader, LoadsByFamilyAndJudgesTheSupportInfo) {
    for (const LoadCase& c : kLoadCases) {
        SCOPED_TRACE(c.what);
        // A fresh folder per case, so a library installed for one row cannot be found by the next.
        LibraryFolder folder;
        if (c.vandrelVariant) folder.install(c.vandrelVariant, "VandrelASPI");
        if (c.wnaspiVariant) folder.install(c.wnaspiVariant, "wnaspi32");
        SetAspiLibraryFolder(folder.path());
        SetSystemVersionWordForTests(c.versionWord);
        EXPECT_EQ(LoadAspiLibrary(), c.expectedCount);
        if (c.expectedAdapter) {
            EXPECT_EQ(GetHostAdapterCount(), c.expectedCount);
            EXPECT_EQ(AdapterName(0), c.expectedAdapter);
        }
        FreeAspiLibrary();
    }
}

// Every relative form names a folder that holds the providers, seen from the
// current folder; none of them is loaded.
TEST_F(AspiLoader, NeverLoadsFromTheCurrentFolderOrByRelativePath) {
    const fs::path root = folder_.path();
    // With root/cwd as the current folder, "." reaches the first of these, "lib" the second and
    // "../x" the third, so a refusal cannot be explained by a missing file.
    for (const fs::path& dir : {root / "cwd", root / "cwd" / "lib", root / "x"}) {
        fs::create_directories(dir);
        for (const auto& [variant, name] : {std::pair{"vandrel", "VandrelASPI"}, std::pair{"wnaspi", "wnaspi32"}})
            fs::copy_file(fs::path(VANDREL_FAKE_ASPI_DIR) / (std::string("libfake_aspi_") + variant + ".so"),
                          dir / ("lib" + std::string(name) + ".so"));
    }
    const fs::path before = fs::current_path();
    // The current folder belongs to the whole process. The checks below are EXPECTs, which carry
    // on after a failure, so the restore at the end is still reached.
    fs::current_path(root / "cwd");
    for (const char* relative : {".", "./", "lib", "lib/", "../x", "./lib"}) {
        SCOPED_TRACE(std::string("folder \"") + relative + "\"");
        SetAspiLibraryFolder(relative);
        EXPECT_EQ(LoadAspiLibrary(), -1);
        EXPECT_EQ(GetHostAdapterCount(), 0);
        FreeAspiLibrary();
    }
    // The same folders by absolute path do load: the refusal is the path's form.
    SetAspiLibraryFolder((root / "x").string());
    EXPECT_EQ(LoadAspiLibrary(), 2);
    FreeAspiLibrary();
    fs::current_path(before);
}

TEST_F(AspiLoader, FreeUnbindsTheProvider) {
    folder_.install("vandrel", "VandrelASPI");
    SetAspiLibraryFolder(folder_.path());
    ASSERT_EQ(LoadAspiLibrary(), 2);
    FreeAspiLibrary();
    EXPECT_EQ(GetHostAdapterCount(), 0);
    // With no provider bound, Execute has to report a bad adapter itself instead of calling into
    // the library that was just released.
    ScsiCommand command(0, 0, 0, 0, 0, 6);
    EXPECT_EQ(command.Execute(0), ASPI_STATUS_BAD_ADAPTER);
}

// ---- in-process stand-ins for the request wait ----

// The identifier the in-process provider reports for every adapter.
char gIdentifier[16];
// When false, FakeInquiryOnly leaves the status untouched, which the waiting side sees as a
// request still in progress.
std::atomic<bool> gAnswerInquiries{true};

// Status 1 in the high byte and one adapter in the low byte, which is why BindAspiProvider is
// expected to return 1 with it.
uint32_t FakeSupportInfo() { return 0x0101; }

uint32_t FakeInquiryOnly(void* request) {
    auto* inquiry = static_cast<AspiAdapterInquiry*>(request);
    if (inquiry->command != ASPI_CMD_HA_INQUIRY || !gAnswerInquiries.load()) return 0;
    inquiry->adapterCount = 1;
    std::memcpy(inquiry->identifier, gIdentifier, 16);
    // The release store comes last, so a reader that acquires the status also sees the count and
    // identifier written above.
    std::atomic_ref<uint8_t>(inquiry->status).store(ASPI_STATUS_DONE, std::memory_order_release);
    return ASPI_STATUS_DONE;
}

TEST(AspiAdapterName, IsCutAtTheFirstByteOutsidePrintableAscii) {
    struct Case {
        const char* what;
        unsigned char identifier[16];
        const char* expected;
    };
    // Bytes 0x20 to 0x7F are kept and the first one outside ends the name, even if printable bytes
    // follow. In the 0x7F row the name stops at 0x1F, giving three characters. Its expected
    // literal is split because "\x7FB" would read the B as another hex digit.
    const Case cases[] = {
        {"sixteen printable bytes, terminated after 16", {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L',
                                                          'M', 'N', 'O', 'P'}, "ABCDEFGHIJKLMNOP"},
        {"control byte after the eighth character", {'V', 'B', 'U', 'S', ' ', 'H', 'B', 'A', 0x01, 'x', 'y'},
         "VBUS HBA"},
        {"byte above 0x7F", {'A', 'B', 0x80, 'C'}, "AB"},
        {"0x7F itself is kept", {'A', 0x7F, 'B', 0x1F, 'C'}, "A\x7F" "B"},
        {"padding zeros", {'S', 'C', 'S', 'I'}, "SCSI"},
        {"nothing printable", {0x00, 'A'}, ""},
    };
    ASSERT_EQ(BindAspiProvider(FakeSupportInfo, FakeInquiryOnly), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::memcpy(gIdentifier, c.identifier, 16);
        EXPECT_EQ(AdapterName(3), c.expected);
    }
    FreeAspiLibrary();
}

class AspiWait : public ::testing::Test {
protected:
    void SetUp() override { useVirtualTime(); }
    void TearDown() override {
        FreeAspiLibrary();
        // Pumps set by the tests capture their locals by reference, so none may stay installed for
        // the next test.
        SetMessagePump(nullptr);
        gAnswerInquiries = true;
        useRealTime();
    }
};

TEST_F(AspiWait, AdapterInquiryThatIsNeverAnsweredIsBounded) {
    gAnswerInquiries = false;
    ASSERT_EQ(BindAspiProvider(FakeSupportInfo, FakeInquiryOnly), 1);
    const uint64_t start = nowMs();
    EXPECT_EQ(GetHostAdapterCount(), 0);
    const uint64_t waited = nowMs() - start;
    EXPECT_GE(waited, kAdapterInquiryLimitMs);
    EXPECT_LT(waited, kAdapterInquiryLimitMs + 1000);
    // Asking for the name meets the same silence and must give an empty string, not leftover
    // buffer contents.
    EXPECT_EQ(AdapterName(0), "");
}

// A provider that writes the sense data at once and publishes the status only
// after 50 ms of (virtual) time, from a thread of its own.
std::thread gLateCompleter;

// Fills in sense key 5 and additional code 0x24 straight away, so a wait that took sense data for
// completion would return before the 50 ms are up. The thread sleeps in real time but watches the
// virtual clock, which the waiting caller moves forward.
uint32_t SenseFirstThenStatus(void* request) {
    auto* srb = static_cast<ScsiRequestBlock*>(request);
    srb->sense[0] = 0x70;
    srb->sense[2] = 0x05;
    srb->sense[12] = 0x24;
    const uint64_t due = nowMs() + 50;
    gLateCompleter = std::thread([srb, due] {
        while (nowMs() < due) std::this_thread::sleep_for(std::chrono::microseconds(50));
        std::atomic_ref<uint8_t>(srb->status).store(ASPI_STATUS_ERROR, std::memory_order_release);
    });
    return ASPI_STATUS_PENDING;
}

TEST_F(AspiWait, OnlyTheStatusEndsTheWait) {
    ASSERT_EQ(BindAspiProvider(FakeSupportInfo, SenseFirstThenStatus), 1);
    ScsiCommand command(0, 1, 0, 0, 0, 10);
    const uint64_t start = nowMs();
    EXPECT_EQ(command.Execute(0), ASPI_STATUS_ERROR);
    EXPECT_GE(nowMs() - start, 50u);
    EXPECT_EQ(SenseKey(command.Srb()), 5);
    EXPECT_EQ(SenseAsc(command.Srb()), 0x24);
    advanceVirtualTime(50);  // lets the provider's thread end even when the wait ended early
    // The join is required: the thread writes into the command's request, and a std::thread that
    // is still joinable when destroyed or reassigned ends the program.
    gLateCompleter.join();
}

// A provider that never finishes an execute request; it keeps the last one so a
// test can complete it late, as a provider that wakes up would.
std::atomic<ScsiRequestBlock*> gHeldRequest{nullptr};

// Adapter inquiries are still answered through FakeInquiryOnly. An execute request falls through
// it with its status unchanged, so only the time limit can end the wait.
uint32_t NeverCompletes(void* request) {
    auto* srb = static_cast<ScsiRequestBlock*>(request);
    if (srb->command == ASPI_CMD_EXEC_SCSI) gHeldRequest = srb;
    return FakeInquiryOnly(request);
}

TEST_F(AspiWait, RequestNeverCompletedTimesOutWithItsOwnStatus) {
    ASSERT_EQ(BindAspiProvider(FakeSupportInfo, NeverCompletes), 1);
    ScsiRequestBlock srb;
    PrepareScsiRequest(srb, 0, 1, 0, 0, nullptr, 0, 6);
    const uint64_t start = nowMs();
    // Passing 0 selects the plain wait with kScsiWaitLimitMs; 1, as in the pumping tests, selects
    // the longer kScsiPumpedWaitLimitMs.
    ExecScsiCommand(&srb, 0);
    const uint64_t waited = nowMs() - start;
    EXPECT_EQ(GetRequestStatus(srb), REQUEST_TIMED_OUT);
    EXPECT_NE(REQUEST_TIMED_OUT, REQUEST_LONG_WRITE);
    EXPECT_GE(waited, kScsiWaitLimitMs);
    EXPECT_LT(waited, kScsiWaitLimitMs + 1000);
}

TEST_F(AspiWait, PumpingWaitRunsMessagesAndHasTheLongLimit) {
    ASSERT_EQ(BindAspiProvider(FakeSupportInfo, NeverCompletes), 1);
    // Messages are pumped only on the thread marked here, so the mark has to be made by the thread
    // that calls Execute.
    MarkUiThread();
    int pumped = 0;
    // Each round of messages takes a virtual minute, so the long wait passes quickly.
    SetMessagePump([&] {
        ++pumped;
        advanceVirtualTime(60'000);
    });
    ScsiCommand command(0, 1, 0, 0, 0, 10);
    const uint64_t start = nowMs();
    EXPECT_EQ(command.Execute(1), REQUEST_TIMED_OUT);
    const uint64_t waited = nowMs() - start;
    EXPECT_GE(waited, kScsiPumpedWaitLimitMs);
    EXPECT_LT(waited, kScsiPumpedWaitLimitMs + 120'000);
    // Each round advances 60,000 ms, so a limit of 600,000 ms, for instance, would need at least 9
    // rounds. The one round of slack allows for time that passes outside the pump.
    EXPECT_GE(pumped, int(kScsiPumpedWaitLimitMs / 60'000) - 1);
}

TEST_F(AspiWait, PumpingOffTheUiThreadOnlySleeps) {
    ASSERT_EQ(BindAspiProvider(FakeSupportInfo, NeverCompletes), 1);
    MarkUiThread();
    std::atomic<int> pumped{0};
    SetMessagePump([&] { ++pumped; });
    std::atomic<uint8_t> status{0};
    std::atomic<bool> done{false};
    // The worker is not the marked thread, so its wait may sleep but must not run the pump,
    // although Execute(1) asks for pumping.
    std::thread worker([&] {
        ScsiCommand command(0, 1, 0, 0, 0, 10);
        command.Cdb()[0] = 0x35;
        status = command.Execute(1);
        done = true;
    });
    // The long limit passes in virtual minutes played from here.
    while (!done) {
        advanceVirtualTime(60'000);
        // A real pause, giving the worker a chance to notice the new virtual time and finish.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.join();
    EXPECT_EQ(status, REQUEST_TIMED_OUT);
    EXPECT_EQ(pumped.load(), 0);
}

// A provider may still write to a request after the caller has given up on it. The request block
// and its data buffer therefore must not be freed along with the ScsiCommand, which is destroyed
// at the end of the inner block.
TEST_F(AspiWait, TimedOutRequestOutlivesItsCommandForALateCompletion) {
    ASSERT_EQ(BindAspiProvider(FakeSupportInfo, NeverCompletes), 1);
    {
        ScsiCommand command(0, 1, 0, ASPI_FLAG_DATA_IN, 96, 6);
        command.Cdb()[0] = 0x12;
        ASSERT_EQ(command.Execute(0), REQUEST_TIMED_OUT);
    }
    // The provider finishes after the caller gave up: its writes must land in
    // live memory (the address sanitizer reports them otherwise).
    ScsiRequestBlock* late = gHeldRequest.load();
    ASSERT_NE(late, nullptr);
    std::memset(late->data, 0x41, late->dataLength);
    late->sense[2] = 0x02;
    std::atomic_ref<uint8_t>(late->status).store(ASPI_STATUS_DONE, std::memory_order_release);
}

TEST_F(AspiWait, EachSynchronousCallHasARequestOfItsOwn) {
    ASSERT_EQ(BindAspiProvider(FakeSupportInfo, NeverCompletes), 1);
    ScsiCommand first(0, 1, 0, ASPI_FLAG_DATA_IN, 36, 6);
    ScsiCommand second(0, 2, 0, ASPI_FLAG_DATA_IN, 36, 6);
    // Separate blocks and buffers keep one command's reply from overwriting another's. None of
    // these commands is executed; only what the constructor prepared is checked.
    EXPECT_NE(&first.Srb(), &second.Srb());
    EXPECT_NE(first.Data(), second.Data());
    EXPECT_EQ(first.Srb().data, first.Data());
    EXPECT_EQ(first.Srb().dataLength, 36u);
    EXPECT_EQ(first.Srb().command, ASPI_CMD_EXEC_SCSI);
    EXPECT_EQ(first.Srb().senseLength, 14);
    EXPECT_EQ(second.Srb().target, 2);
    ScsiCommand noData(0, 1, 0, 0, 0, 6);
    EXPECT_EQ(noData.Data(), nullptr);
    EXPECT_EQ(noData.Srb().data, nullptr);
}

TEST(AspiConversions, AddressesBcdAndSpeedFactors) {
    struct MsfCase {
        int lba, minutes, seconds, frames;
    };
    const MsfCase msf[] = {
        {0, 0, 0, 0},       {74, 0, 0, 74},        {75, 0, 1, 0},         {4499, 0, 59, 74},
        {4500, 1, 0, 0},    {4649, 1, 1, 74},      {150, 0, 2, 0},        {333000, 74, 0, 0},
        {359999, 79, 59, 74},
    };
    // Uses 75 frames to the second and 60 seconds to the minute, with no lead-in offset: 4649 = 1
    // * 4500 + 1 * 75 + 74 gives 1:01:74. Starting from -1 exposes an output that was never
    // written, and MsfToLba must lead back to the same address.
    for (const MsfCase& c : msf) {
        SCOPED_TRACE(c.lba);
        int m = -1, s = -1, f = -1;
        LbaToMsf(c.lba, m, s, f);
        EXPECT_EQ(m, c.minutes);
        EXPECT_EQ(s, c.seconds);
        EXPECT_EQ(f, c.frames);
        EXPECT_EQ(MsfToLba(c.minutes, c.seconds, c.frames), c.lba);
    }

    struct ByteCase {
        int in, out;
    };
    const ByteCase bcd[] = {{0x00, 0}, {0x09, 9}, {0x10, 10}, {0x59, 59}, {0x74, 74}, {0x99, 99}};
    for (const ByteCase& c : bcd) EXPECT_EQ(BcdToBin(uint8_t(c.in)), c.out) << std::hex << c.in;

    // The expected factors equal the rate divided by 176 with the remainder dropped: 175 gives 0,
    // 705 gives 4, and 8467 gives 48 with 19 left over.
    const ByteCase speeds[] = {{175, 0}, {176, 1}, {352, 2}, {705, 4}, {706, 4}, {1764, 10}, {8467, 48}};
    for (const ByteCase& c : speeds) EXPECT_EQ(KbpsToSpeedFactor(c.in), c.out) << c.in;
}

}  // namespace
