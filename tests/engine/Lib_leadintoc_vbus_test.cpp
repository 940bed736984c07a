// The session set-up of a raw copy against an emulated recorder: the write
// parameters each recorder class gets, the cue sheet for the classes written
// with one (accepted by the drive), and a refused MODE SELECT stopping the job.
#include <gtest/gtest.h>

#include <vector>

#include "DriveTestBus.h"
#include "Lib_devicescan.h"
#include "Lib_leadintoc.h"
#include "Lib_record.h"
#include "Stringtable.h"
#include "Lib_writetable.h"

namespace {

using drivetest::DriveTestBus;

class RawCueSheetDrives : public DriveTestBus {
protected:
    void SetUp() override {
        DriveTestBus::SetUp();
        // Three audio tracks of 1000 blocks.
        InitLayoutRecord(RawSourceLayout, kRmgImageName);
        for (int i = 0; i < 3; ++i) {
            RawSourceLayout.trackMode[i] = 0;
            RawSourceLayout.trackStart[i] = i * 1000;
            RawSourceLayout.trackLastReadable[i] = i * 1000 + 999;
        }
        RawSourceLayout.sessionCount = 1;
        RawSourceLayout.trackCount = 3;
        RawSourceLayout.sessionFirstTrack[0] = 1;
        RawSourceLayout.sessionLastTrack[0] = 3;
        RawSourceLayout.sessionLeadOut[0] = 3000 + 150;
    }
    void TearDown() override {
        DeviceTable.count = 0;
        CurrentWriter.index.store(-1);
        JobRunFlag.store(0);
        DriveTestBus::TearDown();
    }
    void Destination(int vendorType) {
        StartBus(R"([{"target": 1, "lun": 0, "kind": "cd-recorder", "vendor": "VANDREL", "product": "CD-RW VR-4816",
                      "revision": "1.00", "medium": {"type": "cd-r"}}])");
        DeviceTable.count = 1;
        DeviceTable.entries[0].vendorType = vendorType;
        CurrentWriter.index.store(0);
        JobRunFlag.store(1);
    }
};

TEST_F(RawCueSheetDrives, EachClassGetsItsWriteParametersAndOnlyCueSheetClassesACueSheet) {
    const struct {
        int vendorType;
        uint8_t writeType, blockType;
        bool cueSheet;
    } classes[] = {
        {1, 2, 0, true}, {2, 3, 1, false}, {7, 3, 1, false}, {5, 3, 3, false}, {6, 2, 3, false},
    };
    for (const auto& c : classes) {
        SCOPED_TRACE(c.vendorType);
        bus_.reset();
        Destination(c.vendorType);
        BuildRawCueSheet(0, 1, 0, 0, 0);
        EXPECT_EQ(JobRunFlag.load(), 1);
        const auto selects = Log(0x55);
        ASSERT_FALSE(selects.empty());
        const std::vector<uint8_t>& page = selects.back().dataOut;
        ASSERT_GE(page.size(), 8u + 16u);
        EXPECT_EQ(page[8 + 2] & 0x0F, c.writeType);
        EXPECT_EQ(page[8 + 4], c.blockType);
        const auto cues = Log(0x5D);
        EXPECT_EQ(cues.size(), c.cueSheet ? 1u : 0u);
        if (c.cueSheet && !cues.empty()) {
            // The drive took the sheet as built: lead-in, track 1's pause, three tracks, lead-out.
            EXPECT_EQ(cues[0].dataOut, std::vector<uint8_t>(RawCueSheet, RawCueSheet + RawCueSheetLength));
            EXPECT_EQ(RawCueSheetLength, 6 * 8);
            EXPECT_EQ(bus().drive(0, 1, 0)->lastCueSheet(), cues[0].dataOut);
        }
        // The ring holds the session's table of contents: 18 pointer entries and 6 per track.
        EXPECT_EQ(QRingSpan[0].count, 18 + 3 * 6);
    }
}

TEST_F(RawCueSheetDrives, ARefusedModeSelectStopsTheJob) {
    Destination(2);
    bus_->addFault(vbus::FaultRule::failNth(0x55, 1, vbus::Sense{0x05, 0x26, 0x00}));
    BuildRawCueSheet(0, 1, 0, 0, 0);
    EXPECT_EQ(JobRunFlag.load(), 0);
    EXPECT_TRUE(Log(0x5D).empty());
}

// The set-up never goes on silently: a next writable address that cannot be
// read, or a recorder that never becomes ready after the cue sheet, ends the
// job with one box.
TEST_F(RawCueSheetDrives, AnUnreadableStartOrARecorderNeverReadyEndsTheJobWithABox) {
    Destination(1);
    vbus::FaultRule noTrackInfo = vbus::FaultRule::failNth(0x52, 1, vbus::Sense{0x05, 0x24, 0x00});
    noTrackInfo.count = 0;
    bus_->addFault(noTrackInfo);
    BuildRawCueSheet(0, 1, 0, 0, 0);
    EXPECT_EQ(JobRunFlag.load(), 0);
    EXPECT_TRUE(Log(0x55).empty()) << "nothing is set up at address 0";
    ASSERT_EQ(boxes_->shown().size(), 1u);
    EXPECT_EQ(boxes_->shown()[0].text, GetMessageText(kMsgStartUnreadable));

    // How many TEST UNIT READY a set-up sends before its cue sheet.
    bus_.reset();
    Destination(1);
    BuildRawCueSheet(0, 1, 0, 0, 0);
    ASSERT_EQ(JobRunFlag.load(), 1);
    uint32_t before = 0;
    for (const vbus::LogEntry& e : bus_->log()) {
        if (e.opcode == 0x5D) break;
        if (e.opcode == 0x00) ++before;
    }
    bus_.reset();
    Destination(1);
    vbus::FaultRule notReady = vbus::FaultRule::failNth(0x00, before + 1, vbus::Sense{0x02, 0x04, 0x01});
    notReady.count = 0;
    bus_->addFault(notReady);
    BuildRawCueSheet(0, 1, 0, 0, 0);
    EXPECT_EQ(JobRunFlag.load(), 0);
    ASSERT_EQ(boxes_->shown().size(), 2u);
    EXPECT_EQ(boxes_->shown()[1].text, GetMessageText(kMsgNotReadyAfterCueSheet));
}

}  // namespace
