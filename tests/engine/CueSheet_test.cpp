// The cue sheet of a session-at-once pass, byte for byte, and the set-up that
// sends it with the write parameters of each drive class to an emulated
// recorder.
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <string>
#include <vector>

#include "BusTestSupport.h"
#include "Bytes.h"
#include "DriveTestBus.h"
#include "CdDrive.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_aspi_write.h"
#include "Lib_cuesheet.h"
#include "Lib_record.h"
#include "Stringtable.h"
#include "Lib_recstate.h"
#include "Lib_vandrel_dll.h"
#include "Lib_writemachine.h"
#include "Lib_writetable.h"
#include "Stringtable.h"

namespace {

// Checks the four 8-byte entries of the cue sheet and the commands that carry it to an emulated
// recorder. The first suite gives plain numbers to BuildCueSheet and compares the bytes. The
// others fill RecordingState and the writer target, set JobRunFlag to 1, call
// SendCueSheetAndParameters and then read the bus log, the flag and the recorded boxes. The flag
// carries the result: it is still 1 if the job may go on and 0 if it was stopped. This state is
// shared, so the fixtures clear the flag at the end, and the log is emptied where preparing
// commands would be counted.
struct CueCase {
    const char* name;
    // The arguments of BuildCueSheet in their order: next writable address, track number, sectors
    // of data, data mode.
    int next, track, total, mode;
    std::vector<uint8_t> bytes;
};
// GoogleTest finds this overload by the type's namespace and prints the case's name instead of its
// raw bytes.
void PrintTo(const CueCase& c, std::ostream* os) { *os << c.name; }

// The last three bytes of an entry are minute, second and frame in binary, not BCD, counted from
// 150 sectors before address 0. In the third case the pregap stands at 12345 = 2 * 4500 + 44 * 75
// + 45, so 02:44:45 or 0x02, 0x2C, 0x2D. The data follows 150 sectors later at 02:46:45, and the
// lead-out at 12345 + 150 + 4500 + 2 = 16997, which is 03:46:47.
const CueCase kCueCases[] = {
    {"Mode1EmptyDisc", 0, 1, 300, 1,
     {0x41, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00,   // lead-in
      0x41, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00,   // pregap at -150
      0x41, 0x01, 0x01, 0x10, 0x00, 0x00, 0x02, 0x00,   // data at 0
      0x41, 0xAA, 0x01, 0x14, 0x00, 0x00, 0x06, 0x02}},  // lead-out at 302
    {"Mode2EmptyDisc", 0, 1, 1000, 2,
     {0x41, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00, 0x00,
      0x41, 0x01, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00,
      0x41, 0x01, 0x01, 0x20, 0x00, 0x00, 0x02, 0x00,
      0x41, 0xAA, 0x01, 0x24, 0x00, 0x00, 0x0F, 0x1B}},
    {"Mode1AfterThreeTracks", 12345, 4, 4500, 1,
     {0x41, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00,
      0x41, 0x04, 0x00, 0x10, 0x00, 0x02, 0x2C, 0x2D,
      0x41, 0x04, 0x01, 0x10, 0x00, 0x02, 0x2E, 0x2D,
      0x41, 0xAA, 0x01, 0x14, 0x00, 0x03, 0x2E, 0x2F}},
    {"Mode2LaterSession", 30000, 2, 25, 2,
     {0x41, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00, 0x00,
      0x41, 0x02, 0x00, 0x20, 0x00, 0x06, 0x28, 0x00,
      0x41, 0x02, 0x01, 0x20, 0x00, 0x06, 0x2A, 0x00,
      0x41, 0xAA, 0x01, 0x24, 0x00, 0x06, 0x2A, 0x1B}},
};

class CueSheetBytes : public ::testing::TestWithParam<CueCase> {};

TEST_P(CueSheetBytes, FourEntriesExactly) {
    const CueCase& c = GetParam();
    CueSheetEntry entries[kCueSheetEntries];
    BuildCueSheet(c.next, c.track, c.total, c.mode, entries);
    std::vector<uint8_t> got(kCueSheetBytes);
    // The entries are compared as they lie in memory, so padding or a changed field order in
    // CueSheetEntry shows up here as well.
    std::memcpy(got.data(), entries, got.size());
    EXPECT_EQ(got, c.bytes);
}

// GoogleTest builds the test names from these texts, so they have to be unique and free of spaces
// and dashes.
INSTANTIATE_TEST_SUITE_P(Cases, CueSheetBytes, ::testing::ValuesIn(kCueCases),
                         [](const ::testing::TestParamInfo<CueCase>& info) { return std::string(info.param.name); });

// ---- the set-up against an emulated recorder ----

// The texts the set-up shows itself, as the running catalogue.
void InstallSetupMessages() {
    // Static, as the catalogue stays the running one after this function returns and its rows have
    // to live as long. The row with id -1 closes the table.
    static MessageRow rows[] = {
        {1, "Error"},
        {2002, "Waiting destination ..."},
        {30102, "The disc's next writable address cannot be read !"},
        {-1, "?????"},
    };
    static MessageCatalogue catalogue(rows);
    // A second call leaves the installed catalogue alone instead of initialising it again while it
    // is in use.
    if (RunningMessageCatalogue() == &catalogue) return;
    InitMessageCatalogue(catalogue);
    for (MessageRow& row : rows) {
        row.text = row.english;
        // The closing row gets its text like the others but is not marked as loaded.
        row.loaded = row.id != -1 ? 1 : 0;
    }
    // Uses up the once flag with an empty function, so a later call_once on it does not run a
    // preparation over the rows filled in here.
    std::call_once(catalogue.preparation(), [] {});
}

// One recorder at target 1, lun 0, with a CD-R in it; the calls below address it as 0, 1, 0.
const char* kRecorder = R"({"adapters": [{"name": "Setup", "devices": [
  {"target": 1, "lun": 0, "kind": "cd-recorder", "spinUpMs": 0, "medium": {"type": "cd-r", "file": "disc.cdr"}}]}]})";

struct ClassCase {
    const char* name;
    int vendorType;
    uint8_t writeType;      // of the page at the end
    int modeSelects;        // MODE SELECT(10) commands sent
    uint8_t armed;          // the first vendor write is armed
};
void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.name; }

// The classes share the write type and differ in two points: VENDOR_TYPE_SAO_REWRITE sends the
// parameters twice, and VENDOR_TYPE_RAW96 leaves the vendor write armed.
const ClassCase kClassCases[] = {
    {"Ordinary", VENDOR_TYPE_ORDINARY, 2, 1, 0},
    {"Class1WritesParametersAgain", VENDOR_TYPE_SAO_REWRITE, 2, 2, 0},
    {"Class3", VENDOR_TYPE_RELOAD, 2, 1, 0},
    {"Class4", VENDOR_TYPE_RELOAD_WRITE12, 2, 1, 0},
    {"Class6ArmsTheVendorWrite", VENDOR_TYPE_RAW96, 2, 1, 1},
    {"Class9", VENDOR_TYPE_UNDERRUN_FREE, 2, 1, 0},
};

class CueSheetSetup : public ::testing::TestWithParam<ClassCase> {
protected:
    CueSheetSetup() : bus_(kRecorder) {}
    void SetUp() override {
        ASSERT_EQ(TestUnitReady(0, 1, 0, 0), 1);
        SetWriterTarget(0, 1, 0, GetParam().vendorType, "VANDREL", "CD-RW VR-4816");
        RecordingState.totalSectors.store(500);
        RecordingState.dataMode.store(1);
        RecordingState.dataBlockType.store(8);
        RecordingState.writeType.store(RUN_SESSION_AT_ONCE);
        RecordingState.underrunProtection.store(0);
        // Starts at 0, so a 1 found afterwards was set by this run and not left by an earlier
        // case.
        RecordingState.vendorWriteArmed.store(0);
        JobRunFlag.store(1);
        // Comes last, so the unit check above is not in the log the test counts.
        bus_->clearLog();
    }
    void TearDown() override { JobRunFlag.store(0); }

    bustest::BoundBus bus_;
    ScopedMessageBoxRecorder boxes_;
};

TEST_P(CueSheetSetup, ParametersAndCueSheetPerClass) {
    const ClassCase& c = GetParam();
    SendCueSheetAndParameters(0, 1, 0, 0, 1);
    EXPECT_EQ(JobRunFlag.load(), 1);
    EXPECT_TRUE(boxes_->shown().empty());
    const auto cues = bus_->logOf(0x5D);
    ASSERT_EQ(cues.size(), 1u);
    // Track 1 at address 0: pregap at 00:00:00, data at 00:02:00, lead-out after
    // 500 sectors and the 2 run-out sectors at 652 = 00:08:52.
    const std::vector<uint8_t> want = {0x41, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00,
                                       0x41, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00,
                                       0x41, 0x01, 0x01, 0x10, 0x00, 0x00, 0x02, 0x00,
                                       0x41, 0xAA, 0x01, 0x14, 0x00, 0x00, 0x08, 52};
    EXPECT_EQ(cues[0].dataOut, want);
    EXPECT_EQ(int(bus_->logOf(0x55).size()), c.modeSelects);
    {
        // The drive's mode pages are read under the bus mutex. The block ends the lock before the
        // bus is asked for its log again.
        std::lock_guard<std::mutex> lock(bus_->mutex());
        EXPECT_EQ(bus_->drive(0, 1, 0)->modePages().writeType(), c.writeType);
    }
    EXPECT_EQ(RecordingState.vendorWriteArmed.load(), c.armed);
    if (c.vendorType == VENDOR_TYPE_SAO_REWRITE) {
        // The second MODE SELECT follows the cue sheet.
        const auto all = bus_->log();
        // Both indexes keep the last match. With the two selects counted above, the comparison
        // places the second one behind the cue sheet; it says nothing about the first.
        size_t cueAt = 0, lastSelect = 0;
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i].opcode == 0x5D) cueAt = i;
            if (all[i].opcode == 0x55) lastSelect = i;
        }
        EXPECT_GT(lastSelect, cueAt);
    }
}

INSTANTIATE_TEST_SUITE_P(Classes, CueSheetSetup, ::testing::ValuesIn(kClassCases),
                         [](const ::testing::TestParamInfo<ClassCase>& info) { return std::string(info.param.name); });

// The block type and the session format of the write parameters, and the forms
// of the cue sheet, follow the job's data mode in every class, whatever block
// type the run before left in RecordingState.
class SetupByDataMode : public ::testing::TestWithParam<std::tuple<int, ClassCase>> {
protected:
    SetupByDataMode() : bus_(kRecorder) {}
    void TearDown() override { JobRunFlag.store(0); }
    bustest::BoundBus bus_;
    ScopedMessageBoxRecorder boxes_;
};

TEST_P(SetupByDataMode, BlockTypeAndSessionFormatFollowTheDataMode) {
    const int mode = std::get<0>(GetParam());
    const ClassCase& c = std::get<1>(GetParam());
    ASSERT_EQ(TestUnitReady(0, 1, 0, 0), 1);
    SetWriterTarget(0, 1, 0, c.vendorType, "VANDREL", "CD-RW VR-4816");
    RecordingState.totalSectors.store(500);
    RecordingState.dataMode.store(mode);
    // The opposite of the expected value on purpose: mode 1 starts with 13 and has to end with 8,
    // mode 2 the other way round. A set-up that kept the old value would fail in both modes.
    RecordingState.dataBlockType.store(mode == 2 ? 8 : 13);  // what the last run of the other mode left
    RecordingState.writeType.store(RUN_SESSION_AT_ONCE);
    RecordingState.underrunProtection.store(0);
    JobRunFlag.store(1);
    bus_->clearLog();

    SendCueSheetAndParameters(0, 1, 0, 0, 1);
    EXPECT_EQ(JobRunFlag.load(), 1);
    EXPECT_TRUE(boxes_->shown().empty());
    const uint8_t blockType = mode == 2 ? 13 : 8;
    const uint8_t sessionFormat = mode == 2 ? 0x20 : 0x00;
    EXPECT_EQ(RecordingState.dataBlockType.load(), blockType);
    // Every page 5 sent says so.
    const auto selects = bus_->logOf(0x55);
    // Without this the loop would pass on an empty log and check nothing.
    ASSERT_FALSE(selects.empty());
    for (const auto& select : selects) {
        ASSERT_GE(select.dataOut.size(), size_t(8 + 16));
        // The parameter list starts with an 8-byte header whose bytes 6 and 7 give the length of
        // the block descriptors, and the page follows these. Without descriptors it begins at byte
        // 8, with one of 8 bytes at 16. Both size checks are needed before the bytes are read. In
        // the page, byte 4 is the block type and byte 8 the session format.
        const size_t page = 8 + bytes::getBe16(&select.dataOut[6]);
        ASSERT_GE(select.dataOut.size(), page + 16);
        EXPECT_EQ(select.dataOut[page + 4], blockType);
        EXPECT_EQ(select.dataOut[page + 8], sessionFormat);
    }
    const auto cues = bus_->logOf(0x5D);
    ASSERT_EQ(cues.size(), 1u);
    ASSERT_EQ(cues[0].dataOut.size(), size_t(kCueSheetBytes));
    // The form is byte 3 of an entry, so the four stand at 3, 11, 19 and 27. Lead-in and lead-out
    // carry the data form plus 4, while pregap and data use it unchanged.
    const uint8_t leadInForm = mode == 2 ? 0x24 : 0x14, dataForm = mode == 2 ? 0x20 : 0x10;
    EXPECT_EQ(cues[0].dataOut[3], leadInForm);
    EXPECT_EQ(cues[0].dataOut[8 + 3], dataForm);
    EXPECT_EQ(cues[0].dataOut[16 + 3], dataForm);
    EXPECT_EQ(cues[0].dataOut[24 + 3], leadInForm);
}

// Two modes with six classes give twelve tests.
INSTANTIATE_TEST_SUITE_P(ModesAndClasses, SetupByDataMode,
                         ::testing::Combine(::testing::Values(1, 2), ::testing::ValuesIn(kClassCases)),
                         [](const ::testing::TestParamInfo<std::tuple<int, ClassCase>>& info) {
                             // Each class occurs once per mode, so the mode in front keeps the
                             // names apart, as in "Mode2_Class3".
                             return "Mode" + std::to_string(std::get<0>(info.param)) + "_" +
                                    std::get<1>(info.param).name;
                         });

// Fixture for set-ups that are refused, stall or are aborted, on an ordinary drive with a mode 1
// job of 500 sectors. Failures are prepared with Fail or a reply hook before the call.
class CueSheetSetupFailures : public drivetest::DriveTestBus {
protected:
    void SetUp() override {
        drivetest::DriveTestBus::SetUp();
        StartBus(R"([{"target": 1, "lun": 0, "kind": "cd-recorder", "spinUpMs": 0,
                      "medium": {"type": "cd-r", "file": "disc.cdr"}}])");
        ASSERT_EQ(TestUnitReady(0, 1, 0, 0), 1);
        SetWriterTarget(0, 1, 0, VENDOR_TYPE_ORDINARY, "VANDREL", "CD-RW VR-4816");
        RecordingState.totalSectors.store(500);
        RecordingState.dataMode.store(1);
        RecordingState.dataBlockType.store(8);
        RecordingState.writeType.store(RUN_SESSION_AT_ONCE);
        JobRunFlag.store(1);
    }
    void TearDown() override {
        // The pump of the abort test refers to a counter local to that test, which is gone by now,
        // so it is removed before anything here can call it.
        SetMessagePump({});
        JobRunFlag.store(0);
        drivetest::DriveTestBus::TearDown();
    }
    // From the accepted cue sheet on, the recorder answers TEST UNIT READY with
    // "not ready, in progress" for ever.
    void BusyAfterCueSheet() {
        // The hook keeps cueSeen as its own state between requests. Only a cue sheet that ended
        // with ASPI_STATUS_DONE sets it, so unit checks before that are answered normally, and
        // commands other than TEST UNIT READY pass unchanged even afterwards.
        SetReplyHook([cueSeen = false](AspiExecRequest& r) mutable {
            if (r.cdb[0] == 0x5D && r.status == ASPI_STATUS_DONE) cueSeen = true;
            if (!cueSeen || r.cdb[0] != 0x00) return;
            std::memset(r.sense, 0, sizeof r.sense);
            // Fixed-format sense data with key 02h and code 04h / 07h, the three values the box of
            // the bounded wait has to show. Target status 0x02 is CHECK CONDITION, which tells the
            // caller that the sense bytes count.
            r.sense[0] = 0x70;
            r.sense[2] = 0x02;
            r.sense[7] = 10;
            r.sense[12] = 0x04;
            r.sense[13] = 0x07;
            r.targetStatus = 0x02;
            r.status = ASPI_STATUS_ERROR;
        });
    }
};

TEST_F(CueSheetSetupFailures, RefusedCueSheetStopsTheJobWithItsBox) {
    Fail(0x5D, 1, vbus::Sense{0x05, 0x26, 0x00});
    SendCueSheetAndParameters(0, 1, 0, 0, 1);
    EXPECT_EQ(JobRunFlag.load(), 0);
    ASSERT_EQ(boxes_->shown().size(), 1u);
    // The box begins with the name of the command that failed; its 12 characters are compared and
    // the rest is left open.
    EXPECT_EQ(boxes_->shown()[0].text.substr(0, 12), "SendCueSheet");
}

// A disc whose next writable address cannot be read gets no cue sheet at a
// guessed address: the job stops with the engine's own box, before the write
// parameters change, and no cue sheet counts as sent.
TEST_F(CueSheetSetupFailures, UnreadableNextAddressStopsWithItsOwnBox) {
    // The expected text is a row of this catalogue, so it has to be running before the box is
    // shown.
    InstallSetupMessages();
    Fail(0x52, 1, vbus::Sense{0x05, 0x24, 0x00}, 0);
    SendCueSheetAndParameters(0, 1, 0, 0, 1);
    EXPECT_EQ(JobRunFlag.load(), 0);
    ASSERT_EQ(boxes_->shown().size(), 1u);
    EXPECT_EQ(boxes_->shown()[0].text, "The disc's next writable address cannot be read !");
    EXPECT_EQ(boxes_->shown()[0].title, "Error");
    EXPECT_EQ(boxes_->shown()[0].flags, unsigned(MB_OK | MB_ICONSTOP));
    EXPECT_TRUE(Log(0x5D).empty()) << "a cue sheet was sent";
    EXPECT_TRUE(Log(0x55).empty()) << "the write parameters changed";
    // An address left here would let a later step treat the cue sheet as accepted.
    EXPECT_EQ(TakeCueSheetAddress(0, 1, 0), kNoCueSheet);
}

TEST_F(CueSheetSetupFailures, RecorderBusyAfterTheCueSheetIsBounded) {
    BusyAfterCueSheet();
    const uint64_t start = nowMs();
    SendCueSheetAndParameters(0, 1, 0, 0, 1);
    EXPECT_EQ(JobRunFlag.load(), 0);
    // The wait has to last the full limit, so a slow recorder is not given up early. That it ends
    // at all is shown by the call returning.
    EXPECT_GE(nowMs() - start, uint64_t(kCueSheetReadyLimitMs));
    ASSERT_EQ(boxes_->shown().size(), 1u);
    EXPECT_EQ(boxes_->shown()[0].text.substr(0, 13), "TestUnitReady");
    EXPECT_NE(boxes_->shown()[0].text.find("02h / 04h / 07h"), std::string::npos) << boxes_->shown()[0].text;
}

TEST_F(CueSheetSetupFailures, AbortWhileWaitingAfterTheCueSheetEndsIt) {
    BusyAfterCueSheet();
    int polls = 0;
    SetMessagePump([&polls] {
        // The flag falls once, at the 40th call of the pump, so the wait is well under way by then
        // and has to look at the flag between its checks.
        if (++polls == 40) JobRunFlag.store(0);  // Abort pressed
    });
    const uint64_t start = nowMs();
    SendCueSheetAndParameters(0, 1, 0, 0, 1);
    EXPECT_EQ(JobRunFlag.load(), 0);
    EXPECT_LT(nowMs() - start, uint64_t(kCueSheetReadyLimitMs));
    // An abort is the user's own wish, so unlike the expired limit it ends without a box.
    EXPECT_TRUE(boxes_->shown().empty());
    EXPECT_TRUE(Log(0x2A).empty());
}

TEST_F(CueSheetSetupFailures, SessionAtOnceRefusedForRawOnlyClasses) {
    for (int vendorType : {VENDOR_TYPE_TAO_ONLY, VENDOR_TYPE_TAO_ONLY_7}) {
        // Each round starts afresh: the refusal of the round before left a box and set the flag to
        // 0.
        boxes_->clear();
        bus().clearLog();
        JobRunFlag.store(1);
        SetWriterTarget(0, 1, 0, vendorType, "VANDREL", "CD-RW VR-4816");
        SendCueSheetAndParameters(0, 1, 0, 0, 1);
        EXPECT_EQ(JobRunFlag.load(), 0) << vendorType;
        ASSERT_EQ(boxes_->shown().size(), 1u) << vendorType;
        EXPECT_EQ(boxes_->shown()[0].text, GetMessageText(kMsgRawSessionRefused));
        // Nothing was changed on the recorder.
        EXPECT_TRUE(Log(0x55).empty());
        EXPECT_TRUE(Log(0x5D).empty());
    }
}

TEST_F(CueSheetSetupFailures, TrackNumberFollowsTheTracksOnTheDisc) {
    // Three closed tracks of 300 sectors in an open session, written at once.
    for (int t = 0; t < 3; ++t) {
        ASSERT_EQ(SetWriteParams(0, 1, 0, 1, 0, 8, 1, 0, 150), 0);
        // Track number 0xFF asks for the track still to be written, and its next writable address
        // is where this round's data begins.
        int next = -1;
        ASSERT_EQ(ReadTrackInfo(0, 1, 0, 0xFF, &next, nullptr, nullptr, nullptr), 0);
        std::vector<uint8_t> data(300 * 2048, uint8_t(t + 1));
        // 300 sectors in 15 writes of 20, with disc address and buffer position moving on
        // together.
        for (int done = 0; done < 300; done += 20)
            ASSERT_EQ(WriteDisc(0, 1, 0, 2048, next + done, 20, data.data() + size_t(done) * 2048, 0, 0), 1);
        // The drive's buffer is emptied onto the disc before the track is closed.
        ASSERT_EQ(SynchronizeCache(0, 1, 0), 0);
        ASSERT_EQ(CloseTrack(0, 1, 0, t + 1, 0, 1), 0);
    }
    ASSERT_EQ(CloseSession(0, 1, 0, 0), 0);
    // Read again instead of computed, because closing the session moves the next writable address
    // beyond the end of track 3.
    int next = -1;
    ASSERT_EQ(ReadTrackInfo(0, 1, 0, 0xFF, &next, nullptr, nullptr, nullptr), 0);
    bus_->clearLog();
    SendCueSheetAndParameters(0, 1, 0, 0, 1);
    EXPECT_EQ(JobRunFlag.load(), 1);
    const auto cues = bus_->logOf(0x5D);
    ASSERT_EQ(cues.size(), 1u);
    ASSERT_EQ(cues[0].dataOut.size(), size_t(kCueSheetBytes));
    // Byte 9 is the track number of the second entry: 8 bytes of lead-in, then one of control and
    // address.
    EXPECT_EQ(cues[0].dataOut[9], 4);  // the pregap entry names track 4
    // Absolute times of the pregap (N - 150), the data (N) and the lead-out
    // (N + 500 + 2), each minute, second, frame.
    auto msf = [](int lba) {
        // 4500 sectors make a minute and 75 a second; 652, for example, gives 0, 8 and 52.
        return std::vector<uint8_t>{uint8_t(lba / 4500), uint8_t(lba / 75 % 60), uint8_t(lba % 75)};
    };
    std::vector<uint8_t> want = {0x41, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00};
    // Track, index and absolute time of the three entries behind the lead-in. Absolute time is the
    // address plus 150, so the pregap at next - 150 stands at next itself, and 0xAA marks the
    // lead-out.
    for (const auto& [track, index, at] : {std::tuple<int, int, int>{4, 0, next}, {4, 1, next + 150},
                                          {0xAA, 1, next + 150 + 500 + 2}}) {
        const std::vector<uint8_t> time = msf(at);
        const uint8_t form = track == 0xAA ? 0x14 : 0x10;
        want.insert(want.end(), {0x41, uint8_t(track), uint8_t(index), form, 0x00, time[0], time[1], time[2]});
    }
    EXPECT_EQ(cues[0].dataOut, want);
}

}  // namespace
