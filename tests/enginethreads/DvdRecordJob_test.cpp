// The DVD programs' recording job without a window: RunDvdRecordJob with a view
// and a source written here (a genisoimage ISO 9660 / UDF bridge image staged as
// one data file), against an emulated DVD writer found by the DVD scan. The
// discs are exported and read by isoinfo and 7-Zip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../engine/BusTestSupport.h"
#include "../engine/RecordJobTestView.h"
#include "AppSeams.h"
#include "DvdDrive.h"
#include "Lib_aspi_brimlet.h"
#include "Lib_aspi_dvd.h"
#include "Lib_cachereader.h"
#include "Lib_dvddevicescan.h"
#include "Lib_dvdrecordjob.h"
#include "Lib_record.h"
#include "Lib_recstate.h"
#include "Lib_writemachine.h"
#include "Lib_writetable.h"
#include "ReaderRunFixture.h"
#include "Stringtable.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

using JobView = recordjobtest::QuietJobView;

// The image staged as one data file, claiming `sectors`.
class ImageSource : public RecordJobSource {
public:
    ImageSource(std::string path, int sectors) : path_(std::move(path)), sectors_(sectors) {}
    uint8_t Kind() const override { return SOURCE_COMPILATION; }
    bool Prepare(int, int, int, bool, int& dataMode, int& imageStart, int& totalSectors) override {
        dataMode = 1;
        imageStart = 0;
        totalSectors = sectors_;
        ++prepared;
        return true;
    }
    void BuildWriteTable() override {
        WriteTable.clear();
        WriteTableHeaderCount = 0;
        WriteTableEntry entry;
        entry.path = path_;
        entry.expectedSize = fs::file_size(path_);
        WriteTable.push_back(entry);
    }
    int FileCount() const override { return 1; }
    void Cleanup() override { ++cleaned; }
    int prepared = 0;
    int cleaned = 0;

private:
    std::string path_;
    int sectors_;
};

// Answers the boxes; at the question for the next disc, a blank one of the
// same kind goes into the drive.
class DiscChanger : public MessageBoxService {
public:
    int show(const MessageBoxRequest& request) override {
        texts.push_back(request.text);
        if (request.text == GetMessageText(kMsgInsertNewDisc) && onNextDisc) onNextDisc();
        if (answers.empty()) return IDOK;
        const int answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    std::vector<std::string> texts;
    std::vector<int> answers;
    std::function<void()> onNextDisc;
};

struct JobCase {
    const char* name;
    const char* medium;
    int copies;
    uint8_t test;
    uint8_t testThenRecord;
    int extraSectors;
    std::vector<int> boxes;  // message ids shown, in order
    size_t discs;            // discs that end up holding the image
    bool refuseCloses = false;  // the recorder refuses every CLOSE TRACK/SESSION
};

class DvdRecordJob : public ::testing::TestWithParam<JobCase> {
protected:
    void SetUp() override {
        const JobCase& c = GetParam();
        bus_ = std::make_unique<bustest::BoundBus>(
            std::string(R"({"adapters": [{"name": "Dvd", "devices": [{"target": 1, "kind": "dvd-recorder",
              "vendor": "VANDREL", "product": "DVD-RW VD-1612", "spinUpMs": 0, "formatMs": 3000,
              "closeMs": 1500, "medium": {"type": ")") +
            c.medium + R"(", "file": "disc0.dvd"}}]}]})");
        readertest::InstallReaderMessages(bus_->folder());
        ASSERT_EQ(ScanDvdDevices(1), 1);
        ASSERT_EQ(DvdDeviceTable.count, 1);
        ASSERT_EQ(AllocateCache(8, kDvdCacheSlotBytes), 0);
        SetRecordPassView(&passView_);
        SetOpenAheadWaitTriesForTests(2'000'000);

        const std::string root = bus_->folder() + "/tree";
        fs::create_directories(root + "/Album");
        readertest::WriteFile(root + "/one.mp3", readertest::FileBytes(70001, 5));
        readertest::WriteFile(root + "/Album/two.mp3", readertest::FileBytes(2048, 6));
        image_ = bus_->folder() + "/bridge.iso";
        ASSERT_EQ(Shell("genisoimage -quiet -udf -J -V TUNESTACK -o '" + image_ + "' '" + root + "'"), 0);
        imageBytes_ = ReadAll(image_);
    }
    void TearDown() override {
        SetMessageBoxService(nullptr);
        SetRecordPassView(nullptr);
        EndRecordingRun();
        FreeCache();
        WriteTable.clear();
        ClearQueueLunList();
        JobRunFlag.store(0);
        SetOpenAheadWaitTriesForTests(0);
        SelectDvdWriter(-1);
        DvdDeviceTable.count = 0;
        bus_.reset();
    }
    const vbus::DvdMedium* Medium() { return (*bus_)->dvdDrive(0, 1, 0)->medium(); }
    // The disc in the drive exported and checked: it starts with the image, and
    // isoinfo and 7-Zip read its files.
    void ExpectImageOnDisc(const std::string& name) {
        const std::string path = bus_->folder() + "/" + name + ".iso";
        std::string error;
        {
            std::lock_guard<std::mutex> lock((*bus_)->mutex());
            ASSERT_NE(Medium(), nullptr);
            ASSERT_TRUE(Medium()->exportIso(path, &error)) << error;
        }
        std::vector<uint8_t> exported = ReadAll(path);
        exported.resize(std::min(exported.size(), imageBytes_.size()));
        EXPECT_TRUE(exported == imageBytes_) << name;
        EXPECT_EQ(Shell("isoinfo -J -l -i '" + path + "' | grep -q two.mp3"), 0) << name;
        EXPECT_EQ(Shell("7zz t '" + path + "'"), 0) << name;
        EXPECT_EQ(Shell("udfinfo '" + path + "'"), 0) << name;
    }

    std::unique_ptr<bustest::BoundBus> bus_;
    RecordPassView passView_;
    std::string image_;
    std::vector<uint8_t> imageBytes_;
};

TEST_P(DvdRecordJob, RecordsCopiesAndRefusesWhatDoesNotFit) {
    const JobCase& c = GetParam();
    JobView view;
    view.options.copies = c.copies;
    view.options.testFlag = c.test;
    view.options.testThenRecord = c.testThenRecord;
    view.options.writeType = RUN_SESSION_AT_ONCE;
    const int sectors = int(imageBytes_.size() / 2048);
    const int claimed = c.extraSectors ? int(GetDvdCapacity(0, 1, 0)) + c.extraSectors : sectors;
    ImageSource source(image_, claimed);

    DiscChanger boxes;
    boxes.answers = {IDYES};
    int nextDisc = 0;
    boxes.onNextDisc = [&] {
        ExpectImageOnDisc(std::string(c.name) + "-first");
        vbus::MediumConfig blank;
        blank.type = Medium()->type();
        blank.file = bus_->folder() + "/disc" + std::to_string(++nextDisc) + ".dvd";
        std::string error;
        std::lock_guard<std::mutex> lock((*bus_)->mutex());
        ASSERT_TRUE((*bus_)->dvdDrive(0, 1, 0)->insert(blank, &error)) << error;
    };
    SetMessageBoxService(&boxes);
    (*bus_)->clearLog();
    if (c.refuseCloses) {
        vbus::FaultRule refuse = vbus::FaultRule::failNth(0x5B, 1, vbus::Sense{0x05, 0x2C, 0x00});
        refuse.count = 0;
        (*bus_)->addFault(refuse);
    }
    RunDvdRecordJob(view, source);
    SetMessageBoxService(nullptr);

    std::vector<std::string> expected;
    for (int id : c.boxes) expected.push_back(GetMessageText(id));
    EXPECT_EQ(boxes.texts, expected);
    EXPECT_EQ(source.prepared, 1);
    EXPECT_EQ(source.cleaned, 1);
    EXPECT_EQ(nextDisc, c.copies - 1);
    if (c.discs == 0) {
        EXPECT_TRUE((*bus_)->logOf(0x2A).empty()) << "nothing is written";
        return;
    }
    ExpectImageOnDisc(c.name);
    std::lock_guard<std::mutex> lock((*bus_)->mutex());
    // A DVD-R ends finalised (with the closes refused, the drive did it alone).
    if (Medium()->type() == vbus::MediumType::DvdR) EXPECT_EQ(Medium()->status(), vbus::DvdStatus::Complete);
}

INSTANTIATE_TEST_SUITE_P(
    Media, DvdRecordJob,
    ::testing::Values(JobCase{"dvd_r_test_then_record", "dvd-r", 1, 1, 1, 0, {169}, 1},
                      JobCase{"dvd_plus_rw_record", "dvd+rw", 1, 0, 0, 0, {169}, 1},
                      JobCase{"dvd_r_two_copies", "dvd-r", 2, 0, 0, 0, {167, 169}, 2},
                      JobCase{"dvd_r_over_capacity", "dvd-r", 1, 0, 0, 1, {244, 170}, 0},
                      // A close the recorder refuses fails the job with a box.
                      JobCase{"dvd_r_close_refused", "dvd-r", 1, 0, 0, 0, {30107, 170}, 1, true},
                      // Only DVD-R and DVD-RW know a test write: the pass itself refuses it.
                      JobCase{"dvd_plus_r_test", "dvd+r", 1, 1, 0, 0, {30115, 170}, 0},
                      JobCase{"dvd_plus_rw_test", "dvd+rw", 1, 1, 1, 0, {30115, 170}, 0},
                      JobCase{"dvd_ram_test", "dvd-ram", 1, 1, 0, 0, {30115, 170}, 0}),
    [](const ::testing::TestParamInfo<JobCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Abort confirmed between the test pass and the recording pass ("Test first
// and then record"): the view's phase panel is cleared after each pass, and
// there the user's Abort clears JobRunFlag. The recording pass never runs:
// no WRITE after it, the job ends with message 170 and the disc stays blank.
class AbortingView : public JobView {
public:
    void SetPhaseMessage(int messageId) override {
        if (messageId != 0 || !onPassEnd) return;
        onPassEnd();
        onPassEnd = nullptr;
    }
    std::function<void()> onPassEnd;
};

class DvdRecordJobAbort : public DvdRecordJob {};

TEST_P(DvdRecordJobAbort, AbortBetweenThePassesHolds) {
    AbortingView view;
    view.options.copies = 1;
    view.options.testFlag = 1;
    view.options.testThenRecord = 1;
    view.options.writeType = RUN_SESSION_AT_ONCE;
    ImageSource source(image_, int(imageBytes_.size() / 2048));
    size_t writesAtAbort = 0;
    view.onPassEnd = [&] {
        writesAtAbort = (*bus_)->logOf(0x2A).size();
        EXPECT_GT(writesAtAbort, 0u) << "the test pass wrote";
        JobRunFlag.store(0);
    };
    DiscChanger boxes;
    SetMessageBoxService(&boxes);
    (*bus_)->clearLog();
    RunDvdRecordJob(view, source);
    SetMessageBoxService(nullptr);
    EXPECT_FALSE(view.onPassEnd) << "the job never ended a pass";
    EXPECT_EQ(boxes.texts, std::vector<std::string>{GetMessageText(kMsgJobFailed)});
    EXPECT_EQ((*bus_)->logOf(0x2A).size(), writesAtAbort) << "written after the abort";
    EXPECT_EQ(source.cleaned, 1);
    std::lock_guard<std::mutex> lock((*bus_)->mutex());
    EXPECT_EQ(Medium()->status(), vbus::DvdStatus::Blank);
}

INSTANTIATE_TEST_SUITE_P(Media, DvdRecordJobAbort,
                         ::testing::Values(JobCase{"dvd_r", "dvd-r", 1, 1, 1, 0, {170}, 0},
                                           JobCase{"dvd_rw", "dvd-rw", 1, 1, 1, 0, {170}, 0}),
                         [](const ::testing::TestParamInfo<JobCase>& info) { return std::string(info.param.name); });

}  // namespace
