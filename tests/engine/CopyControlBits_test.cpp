// A copied track keeps its pre-emphasis and copy permission: the layout
// record takes each track's control nibble from the source's table of
// contents, the copy's cue sheet carries it, and the recorded copy reports it
// again (its own table of contents, and cd-info on its exported .cue).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Lib_writetable.h"
// (before the copy bus support, which uses JobRunFlag)
#include "../enginethreads/CopyBusSupport.h"
#include "../enginethreads/ReaderRunFixture.h"
#include "BusTestSupport.h"
#include "Disc.h"
#include "CdDrive.h"
#include "Lib_cdcopy.h"
#include "Lib_disclayout.h"

namespace {
namespace controlbits {

// Control nibbles: 1 pre-emphasis, 2 copy permitted, 4 data.
struct CtlAdrCase {
    uint8_t control;
    uint8_t modeCtlAdr;
    uint8_t expected;
};

const CtlAdrCase kCtlAdrCases[] = {
    {0x0, 0x01, 0x01}, {0x1, 0x01, 0x11}, {0x2, 0x01, 0x21}, {0x3, 0x01, 0x31},
    // A data track carries its copy permission; bit 0 means no pre-emphasis there.
    {0x6, 0x41, 0x61}, {0x5, 0x41, 0x41},
    // Four channels are not the copy's to carry.
    {0x8, 0x01, 0x01},
};

TEST(CopyControlBits, TheRecordCarriesEachTracksControlIntoItsCtlAdr) {
    DiscLayoutRecord r;
    InitLayoutRecord(r);
    r.sessionCount = 1;
    r.trackCount = int(std::size(kCtlAdrCases));
    for (size_t i = 0; i < std::size(kCtlAdrCases); ++i) {
        EXPECT_EQ(LayoutTrackCtlAdr(r, int(i) + 1, kCtlAdrCases[i].modeCtlAdr), kCtlAdrCases[i].modeCtlAdr)
            << "a record without controls (an older image) changes nothing";
        ASSERT_TRUE(SetLayoutTrackControl(r, int(i) + 1, kCtlAdrCases[i].control));
    }
    for (size_t i = 0; i < std::size(kCtlAdrCases); ++i)
        EXPECT_EQ(LayoutTrackCtlAdr(r, int(i) + 1, kCtlAdrCases[i].modeCtlAdr), kCtlAdrCases[i].expected) << i;
    // The controls live in bytes no session of the record uses.
    for (int s = 0; s < 70; ++s) EXPECT_EQ(r.sessionLastTrack[s], 0) << s;
    EXPECT_EQ(LayoutTrackControl(r, 0), 0);
    EXPECT_EQ(LayoutTrackControl(r, 100), 0);
    EXPECT_FALSE(SetLayoutTrackControl(r, 100, 1));
    r.sessionCount = 71;
    EXPECT_FALSE(SetLayoutTrackControl(r, 1, 1));
}

constexpr int kTrackSectors = 300;

// A pressed audio disc whose tracks carry PRE and DCP, DCP alone, and neither,
// copied session at once onto a CD-R.
class ControlBitsCopy : public ::testing::Test {
protected:
    void SetUp() override {
        readertest::InstallReaderMessages(folder_.path());
        useVirtualTime();
        MarkUiThread();
        ClearQueueLunList();
        ASSERT_EQ(AllocateCache(6), 0);
        const std::string cd = "cd '" + folder_.path() + "' && ";
        for (int i = 1; i <= 3; ++i)
            ASSERT_EQ(std::system((cd + "sox -D -r 44100 -c 2 -n -b 16 -e signed-integer -L a" + std::to_string(i) +
                                   ".raw synth " + std::to_string(kTrackSectors * 588) + "s sine " +
                                   std::to_string(200 + 150 * i) + " gain -6")
                                      .c_str()),
                      0);
        std::ofstream(folder_.path() + "/source.cue")
            << "FILE \"a1.raw\" BINARY\n  TRACK 01 AUDIO\n    FLAGS PRE DCP\n    INDEX 01 00:00:00\n"
               "FILE \"a2.raw\" BINARY\n  TRACK 02 AUDIO\n    FLAGS DCP\n    INDEX 01 00:00:00\n"
               "FILE \"a3.raw\" BINARY\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n";
        std::string error;
        bus_ = vbus::Bus::fromJson(R"({"adapters": [{"name": "Bus", "devices": [
            {"target": 1, "lun": 0, "kind": "cd-reader", "spinUpMs": 0,
             "medium": {"type": "cd-rom", "image": "source.cue"}},)" + std::string(copytest::kCopyRecorderDevices),
                                   folder_.path(), &error);
        ASSERT_TRUE(bus_) << error;
        copytest::BindCopyBus(*bus_, {1, 2});
        if (HasFatalFailure()) return;
        copytest::UseCopyRecorders(false, VENDOR_TYPE_ORDINARY);
        RecordingState.underrunProtection.store(0);
    }
    void TearDown() override { copytest::ReleaseCopyBus(bus_); }

    bustest::ScratchFolder folder_;
    std::unique_ptr<vbus::Bus> bus_;
    ScopedMessageBoxRecorder boxes_;
};

TEST_F(ControlBitsCopy, TheCopyKeepsPreEmphasisAndCopyPermission) {
    const uint8_t expected[3] = {0x3, 0x2, 0x0};
    const DiscLayoutRecord& source = CopySource.record;
    ASSERT_EQ(LayoutTrackCount(source), 3);
    for (int t = 1; t <= 3; ++t) EXPECT_EQ(LayoutTrackControl(source, t), expected[t - 1]) << "source track " << t;

    JobRunFlag.store(1);
    CdCopyRun.session.store(0);
    ASSERT_EQ(BuildCopyCueSheet(0, 2, 0, 0, 0), 1);
    // Lead-in, index 0 and 1 of track 1, index 1 of tracks 2 and 3, lead-out.
    const uint8_t* cue = CopyCueBuffer();
    EXPECT_EQ(cue[1 * 8], 0x31);
    EXPECT_EQ(cue[2 * 8], 0x31);
    EXPECT_EQ(cue[3 * 8], 0x21);
    EXPECT_EQ(cue[4 * 8], 0x01);
    CopySessionSao(0);
    ASSERT_EQ(JobRunFlag.load(), 1);
    for (const auto& box : boxes_->shown()) ADD_FAILURE() << box.text;

    // The copy's own table of contents.
    DiscLayoutRecord copy;
    ASSERT_EQ(ReadTocRecord(DiscRecorder{0, 2, 0, 0, 0}, copy), 0);
    ASSERT_EQ(LayoutTrackCount(copy), 3);
    for (int t = 1; t <= 3; ++t) EXPECT_EQ(LayoutTrackControl(copy, t), expected[t - 1]) << "copied track " << t;

    // cd-info reads the exported disc's tracks with their flags.
    std::string error;
    ASSERT_TRUE(bus_->drive(0, 2, 0)->disc()->exportBinCue(folder_.path() + "/copy.cue", &error)) << error;
    const std::string info = copytest::RunTool("cd '" + folder_.path() +
                                               "' && cd-info --no-header --no-cddb --no-device-info -c copy.cue 2>&1");
    // Track rows: "  1: 00:02:00  000000 audio  false  yes   2        yes"
    // (number, MSF, LSN, type, green, copy, channels, pre-emphasis).
    std::vector<std::vector<std::string>> rows;
    size_t from = 0;
    while (from < info.size()) {
        size_t end = info.find('\n', from);
        if (end == std::string::npos) end = info.size();
        std::vector<std::string> words;
        std::string word;
        for (char c : info.substr(from, end - from) + " ") {
            if (c != ' ') {
                word += c;
            } else if (!word.empty()) {
                words.push_back(word);
                word.clear();
            }
        }
        if (words.size() >= 8 && words[3] == "audio" && words[0].back() == ':') rows.push_back(words);
        from = end + 1;
    }
    ASSERT_EQ(rows.size(), 3u) << info;
    const char* copyFlags[3] = {"yes", "yes", "no"};
    const char* emphasis[3] = {"yes", "no", "no"};
    for (int t = 0; t < 3; ++t) {
        EXPECT_EQ(rows[size_t(t)][5], copyFlags[t]) << info;
        EXPECT_EQ(rows[size_t(t)][7], emphasis[t]) << info;
    }
}

}  // namespace controlbits
}  // namespace
