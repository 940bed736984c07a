// A recording job claims its recorders once, at its start, and lets them go at
// its end; a recorder the system holds (its disc mounted) ends the job before
// anything is written, with a box that names the device and the reason. The
// emulated DVD writer stands behind a provider that answers the claims as the
// real-drive provider does and logs claims and commands in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "RecordJobTestView.h"
#include "../enginethreads/ReaderRunFixture.h"
#include "AppSeams.h"
#include "BusTestSupport.h"
#include "ClaimTestSupport.h"
#include "Lib_aspi_write.h"
#include "Lib_dvddevicescan.h"
#include "Lib_dvdrecordjob.h"
#include "Lib_record.h"
#include "Lib_recstate.h"
#include "Lib_writemachine.h"
#include "Lib_writetable.h"
#include "Stringtable.h"

namespace {
namespace recorderclaim {

namespace fs = std::filesystem;

using claimtest::ClaimAnswer;
using claimtest::ClaimBus;
using claimtest::kClaim;
using claimtest::kRelease;

// Checks who holds a recorder during a job, first with the claim call alone and then with a whole
// DVD recording job. The claim bus gives a preset answer to each claim and logs claims, releases
// and commands in one list, so their order can be compared. The job reads a small image file
// through FileSource and takes its options from a quiet view. Write table, cache, device table and
// run flag are shared by the whole process, so the job test puts them back at its end.
const char* const kDvdWriter = R"({"adapters": [{"name": "Dvd", "devices": [{"target": 1, "kind": "dvd-recorder",
    "vendor": "VANDREL", "product": "DVD-RW VD-1612", "spinUpMs": 0, "closeMs": 1500,
    "medium": {"type": "dvd-r", "file": "disc0.dvd"}}]}]})";

struct CommandCase {
    const char* name;
    ClaimAnswer answer;
    int result;
    bool named;  // the refusal names the device and the reason
};

const CommandCase kCommandCases[] = {
    {"granted", ClaimAnswer::Grant, 0, false},
    {"mounted", ClaimAnswer::RefuseBusy, -1, true},
    {"provider without claims", ClaimAnswer::Unknown, 0, false},
};

TEST(RecorderClaim, ClaimRecorderReportsTheDeviceAndReasonOfARefusal) {
    for (const CommandCase& c : kCommandCases) {
        SCOPED_TRACE(c.name);
        ClaimBus bus(kDvdWriter);
        bus.SetAnswer(c.answer);
        std::string refusal;
        EXPECT_EQ(ClaimRecorder(0, 1, 0, &refusal), c.result);
        if (c.named) {
            EXPECT_NE(refusal.find("/dev/sr1"), std::string::npos) << refusal;
            EXPECT_NE(refusal.find("mounted"), std::string::npos) << refusal;
        } else {
            EXPECT_EQ(refusal, "");
        }
        // The release also follows a refused claim, and the log is expected to show claim and
        // release in both cases.
        ReleaseRecorder(0, 1, 0);
        if (c.answer != ClaimAnswer::Unknown) {
            EXPECT_EQ(bus.Events(), (std::vector<int>{kClaim, kRelease}));
        }
    }
}

using JobView = recordjobtest::QuietJobView;

// One data file of `sectors` blocks as the whole image.
class FileSource : public RecordJobSource {
public:
    FileSource(std::string path, int sectors) : path_(std::move(path)), sectors_(sectors) {}
    uint8_t Kind() const override { return SOURCE_COMPILATION; }
    // Reports a Mode 1 image that starts at block 0 and always succeeds, so a job that ends early
    // here was not stopped by its source.
    bool Prepare(int, int, int, bool, int& dataMode, int& imageStart, int& totalSectors) override {
        dataMode = 1;
        imageStart = 0;
        totalSectors = sectors_;
        return true;
    }
    // Clears the shared table first, so a repeated build does not add the file twice. The size is
    // taken from the file itself, which has to exist by then: 160 sectors are 327680 bytes.
    void BuildWriteTable() override {
        WriteTable.clear();
        WriteTableHeaderCount = 0;
        WriteTableEntry entry;
        entry.path = path_;
        entry.expectedSize = fs::file_size(path_);
        WriteTable.push_back(entry);
    }
    int FileCount() const override { return 1; }
    void Cleanup() override {}

private:
    std::string path_;
    int sectors_;
};

struct JobCase {
    const char* name;
    ClaimAnswer answer;
    uint8_t testThenRecord;
    bool written;
};

class RecorderClaimJob : public ::testing::TestWithParam<JobCase> {};

// Recording commands of a DVD job: none may precede the claim or follow the release.
bool Records(int opcode) {
    // These are WRITE(10), RESERVE TRACK, CLOSE TRACK/SESSION, SYNCHRONIZE CACHE, FORMAT UNIT and
    // BLANK. Reads and status queries are left out, so they may come before the claim.
    return opcode == 0x2A || opcode == 0x53 || opcode == 0x5B || opcode == 0x35 || opcode == 0x04 || opcode == 0xA1;
}

TEST_P(RecorderClaimJob, TheJobHoldsItsRecorderFromStartToEnd) {
    const JobCase& c = GetParam();
    ClaimBus bus(kDvdWriter);
    readertest::InstallReaderMessages(bus.bus().folder());
    ASSERT_EQ(ScanDvdDevices(1), 1);
    ASSERT_EQ(AllocateCache(8, kDvdCacheSlotBytes), 0);
    RecordPassView passView;
    SetRecordPassView(&passView);
    SetOpenAheadWaitTriesForTests(2'000'000);
    const std::string image = bus.bus().folder() + "/image.bin";
    readertest::WriteFile(image, readertest::FileBytes(160 * 2048, 9));
    FileSource source(image, 160);
    JobView view;
    view.options.copies = 1;
    view.options.testFlag = c.testThenRecord;
    view.options.testThenRecord = c.testThenRecord;
    view.options.writeType = RUN_SESSION_AT_ONCE;
    // Set only after the device scan, so the scan runs under the bus's starting answer and the
    // refusal meets the job alone.
    bus.SetAnswer(c.answer);

    ScopedMessageBoxRecorder boxes;
    RunDvdRecordJob(view, source);

    std::vector<std::string> texts;
    for (const auto& request : boxes->shown()) texts.push_back(request.text);
    ASSERT_FALSE(texts.empty());
    // The last box tells the outcome, message 169 for a written disc and 170 otherwise. A refused
    // claim shows its own box before that, which makes two.
    EXPECT_EQ(texts.back(), GetMessageText(c.written ? 169 : 170));
    if (!c.written) {
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_NE(texts[0].find("/dev/sr1"), std::string::npos) << texts[0];
    }

    const std::vector<int> events = bus.Events();
    const claimtest::ClaimOrder order(events, Records);
    EXPECT_EQ(order.claims, 1) << "one claim per job, whatever its passes";
    ASSERT_FALSE(events.empty());
    // The release has to be the very last event, after a refusal too, so nothing reaches the drive
    // once the job has let it go.
    EXPECT_EQ(events.back(), kRelease);
    if (c.written) {
        EXPECT_LT(order.firstClaim, order.firstCommand);
        EXPECT_GT(order.lastRelease, order.lastCommand);
    } else {
        // A first command equal to the length of the log means that no recording command was found
        // in it.
        EXPECT_EQ(order.firstCommand, events.size()) << "nothing recorded";
        EXPECT_TRUE(bus.bus()->logOf(0x2A).empty());
    }

    // The pass view is a local object, so the shared pointer to it must be cleared before the test
    // returns.
    SetRecordPassView(nullptr);
    EndRecordingRun();
    FreeCache();
    WriteTable.clear();
    JobRunFlag.store(0);
    SetOpenAheadWaitTriesForTests(0);
    SelectDvdWriter(-1);
    DvdDeviceTable.count = 0;
}

// The second case runs a test pass before the recording and still expects a single claim. The
// names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Claims, RecorderClaimJob,
                         ::testing::Values(JobCase{"granted", ClaimAnswer::Grant, 0, true},
                                           JobCase{"granted_test_then_record", ClaimAnswer::Grant, 1, true},
                                           JobCase{"mounted", ClaimAnswer::RefuseBusy, 0, false}),
                         [](const ::testing::TestParamInfo<JobCase>& info) { return std::string(info.param.name); });

}  // namespace recorderclaim
}  // namespace
