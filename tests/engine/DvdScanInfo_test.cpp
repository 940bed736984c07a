// The DVD programs' device scan, speed texts and disc information against the
// emulated DVD drives of the virtual bus.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "BusTestSupport.h"
#include "DvdDrive.h"
#include "Lib_aspi_dvd.h"
#include "Lib_dvddevicescan.h"
#include "Lib_dvdinfo.h"
#include "Stringtable.h"

namespace {

// The expected texts below are put together from these rows, blanks included: "[Empty Disc]  No"
// is row 115 followed by row 104, and "[Free Blocks]  0 Blocks" is row 118, the number and row
// 119. A changed row needs changed expectations.
MessageRow gRows[] = {
    {1, "Error"},
    {103, "Yes"},
    {104, "No"},
    {109, "[Track Information]"},
    {110, "Track %02d : Start = %06ld  Length = %06ld  "},
    {112, "(Data)"},
    {115, "[Empty Disc]  "},
    {118, "[Free Blocks]  "},
    {119, " Blocks"},
    {138, "\n\nType : "},
    {139, "\n\nSupport Mode : "},
    {149, "\nBuffer : "},
    {150, "[UnKnown]"},
    {177, "\nCurrent Read : "},
    {179, "\nCurrent Write : "},
    {190, "Disc Free Space: "},
    {191, "No Disc"},
    {1023, "[CSS/CPPM Protected]  "},
    {1024, "[Region Code]  "},
    {30015, "CD-R"},
    {30017, "CD-ROM"},
    {30022, "Unknown"},
    {-1, "?????"},
};
MessageCatalogue gCatalogue(gRows);

// Does nothing when gCatalogue is already the running catalogue, and then the folder argument is
// ignored. The tests can therefore call it in any order; the folder that gets searched is the one
// of the call that installs the catalogue.
void UseCatalogue(const std::string& folder) {
    if (RunningMessageCatalogue() == &gCatalogue) return;
    ScopedMessageBoxRecorder boxes;
    InitMessageCatalogue(gCatalogue);
    LanguageFileSearch search;
    search.workingFolder = folder;
    PrepareMessageCatalogue(gCatalogue, search);
}

// Stands in for the scan window and keeps what the scan tells it. enabled holds the last state
// given to a control, and hidden only grows, since nothing here shows a control again. A control
// that was never set reads as false through enabled[...].
class RecordingScanView : public DeviceScanView {
public:
    void AddDestination(const std::string& line) override { lines.push_back(line); }
    void SelectDestination(int index) override { selected = index; }
    void SetVendorTypeText(const std::string&) override {}
    void SetEnabled(ScanControl control, bool on) override { enabled[control] = on; }
    void Hide(ScanControl control) override { hidden.insert(control); }
    bool IsChecked(ScanControl radio) const override { return checked.count(radio) != 0; }
    // The three radio buttons form one group: the old choice is released first, or IsChecked would
    // report two of them at once.
    void Check(ScanControl radio) override {
        checked.erase(ScanControl::Radio_Test);
        checked.erase(ScanControl::Radio_TestRecord);
        checked.erase(ScanControl::Radio_Record);
        checked.insert(radio);
    }
    std::vector<std::string> lines;
    int selected = -1;
    std::map<ScanControl, bool> enabled;
    std::set<ScanControl> hidden;
    std::set<ScanControl> checked;
};

// Builds one device as JSON. medium and more are pasted in raw, so medium must be a complete JSON
// value and more must begin with a comma. The target number goes into the product name: Device(2,
// ...) is "DVD VD-2", so a listed line tells which device it came from.
std::string Device(int target, const std::string& kind, const std::string& medium, const std::string& more = "") {
    return R"({"target": )" + std::to_string(target) + R"(, "kind": ")" + kind +
           R"(", "vendor": "VANDREL", "product": "DVD VD-)" + std::to_string(target) +
           R"(", "revision": "1.00", "spinUpMs": 0, "medium": )" + medium + more + "}";
}

class DvdScan : public ::testing::Test {
protected:
    // The bus comes first because the catalogue is searched for in its folder. The view must be
    // set before a test scans, as the scan reports through it.
    void Bind(const std::string& json) {
        bus_ = std::make_unique<bustest::BoundBus>(json);
        UseCatalogue(bus_->folder());
        SetDeviceScanView(&view_);
    }
    // The device table and the view pointer outlive the test. The pointer is cleared while view_
    // still exists, and the count goes back to 0 so that the next test does not start with this
    // one's drives.
    void TearDown() override {
        SetDeviceScanView(nullptr);
        DvdDeviceTable.count = 0;
        bus_.reset();
    }
    std::unique_ptr<bustest::BoundBus> bus_;
    RecordingScanView view_;
};

TEST_F(DvdScan, KeepsTwentyWritersAndDescribesReadersWithoutListingThem) {
    // A DVD reader, a CD recorder and 21 DVD writers on two adapters.
    std::string first = Device(0, "dvd-reader", R"({"type": "none"})") + "," +
                        Device(1, "cd-recorder", R"({"type": "cd-r", "file": "cd.disc"})");
    // Targets 2 to 15 make 14 writers here; targets 0 to 6 of the second adapter add 7, one more
    // than the table has room for.
    for (int t = 2; t < 16; ++t) first += "," + Device(t, "dvd-recorder", R"({"type": "none"})");
    std::string second;
    for (int t = 0; t < 7; ++t)
        second += std::string(t ? "," : "") + Device(t, "dvd-recorder", R"({"type": "dvd+r", "file": "d.disc"})");
    Bind(R"({"adapters": [{"name": "One", "devices": [)" + first + R"(]}, {"name": "Two", "devices": [)" + second +
         "]}]}");
    // The argument matches the number of adapters bound above.
    EXPECT_EQ(ScanDvdDevices(2), 1);
    ASSERT_EQ(DvdDeviceTable.count, kDvdDeviceTableRoom);
    EXPECT_EQ(view_.lines.size(), size_t(kDvdDeviceTableRoom));
    EXPECT_EQ(view_.lines.front(), "[0,2,0]  VANDREL  DVD VD-2  Rev:1.00");
    // The first adapter fills entries 0 to 13, so targets 0 to 5 of the second one take entries 14
    // to 19. Its target 6 is the writer left out.
    EXPECT_EQ(view_.lines.back(), "[1,5,0]  VANDREL  DVD VD-5  Rev:1.00");
    const DvdDeviceEntry& e = DvdDeviceTable.entries[0];
    EXPECT_EQ(e.driveClass, DVD_CLASS_WRITER);
    // The emulated writer lists DVD+R (0x1B, read as 100) first, then DVD+RW.
    EXPECT_EQ(e.mediaCode, DVD_MEDIA_PLUS_RW);
    EXPECT_EQ(e.bridge, 0);
    const std::string& d = e.description;
    // rfind with position 0 can match at the start alone, so this is a "begins with" test. The
    // text inside the parentheses is left open by this check and the next.
    EXPECT_EQ(d.rfind("Host : 0 (", 0), 0u) << d;
    EXPECT_NE(d.find(")   ID : 2   Lun : 0\n\nVANDREL DVD VD-2   Rev 1.00\n\nType : CD-ROM\n\nSupport Mode : "),
              std::string::npos)
        << d;
    EXPECT_NE(d.find("\nBurn-Proof/Safe-Burn/Seamless-Link : "), std::string::npos) << d;
    EXPECT_NE(d.find("\nJustLink : "), std::string::npos) << d;
    EXPECT_NE(d.find("\nBuffer : "), std::string::npos) << d;
    // Entry 0 is the current drive; its controls are enabled and the test choices offered.
    EXPECT_EQ(view_.selected, 0);
    EXPECT_EQ(CurrentDvdWriter.index.load(), 0);
    EXPECT_EQ(CurrentDvdWriter.target.load(), 2);
    EXPECT_EQ(CurrentDvdWriter.mediaCode.load(), DVD_MEDIA_PLUS_RW);
    EXPECT_TRUE(view_.enabled[ScanControl::Combo_Object]);
    EXPECT_TRUE(view_.enabled[ScanControl::Radio_Test]);
    EXPECT_TRUE(view_.hidden.empty());
    // A reader is probed and described, but kept nowhere.
    EXPECT_EQ((*bus_)->logOf(0x46).size(), 44u) << "two GET CONFIGURATIONs for the reader and each writer";

    // -1 selects no drive. The combo box was enabled above, so the false below shows that this
    // call switched it off.
    SelectDvdWriter(-1);
    EXPECT_FALSE(view_.enabled[ScanControl::Combo_Object]);
    EXPECT_FALSE(view_.enabled[ScanControl::BTN_Object_Eject]);
}

TEST_F(DvdScan, WithoutAWriterOnlyImageFilesCanBeMade) {
    Bind(R"({"adapters": [{"name": "One", "devices": [)" + Device(0, "dvd-reader", R"({"type": "none"})") + "]}]}");
    // The result is 1 even though no writer is found; the empty table is what tells the two cases
    // apart.
    EXPECT_EQ(ScanDvdDevices(1), 1);
    EXPECT_EQ(DvdDeviceTable.count, 0);
    EXPECT_TRUE(view_.lines.empty());
    // Comparing the whole set also proves that no other control was hidden.
    EXPECT_EQ(view_.hidden, (std::set<ScanControl>{ScanControl::Group_Object, ScanControl::BTN_Start,
                                                   ScanControl::BTN_FromISO}));
}

TEST(DvdSpeedTexts, AreExactTenthsOfOneX) {
    struct Case {
        int kbps;
        const char* text;
    };
    // The speed is rounded to the nearest tenth of 1380, and the KB figure is worked out again
    // from the tenths, 138 each. 3324 / 138 is 24.09, so 24 tenths and 3312 KB; 22160 / 138 is
    // 160.58, so 161 tenths and 22218 KB. The last is the case that tells rounding from cutting
    // off. Whole speeds have no ".0".
    for (const Case& c : {Case{1380, "1x (1380 KB/Sec)"}, Case{2770, "2x (2760 KB/Sec)"},
                          Case{3324, "2.4x (3312 KB/Sec)"}, Case{5540, "4x (5520 KB/Sec)"},
                          Case{11080, "8x (11040 KB/Sec)"}, Case{22080, "16x (22080 KB/Sec)"}, Case{22160, "16.1x (22218 KB/Sec)"},
                          Case{8310, "6x (8280 KB/Sec)"}, Case{1, "0x (0 KB/Sec)"}})
        EXPECT_EQ(DvdSpeedText(c.kbps), c.text) << c.kbps;
}

TEST(DvdSpeedTexts, ProgressLabelsCountTenthsAt690SectorsASecond) {
    struct Case {
        int64_t moved;
        const char* text;
    };
    // One tenth is 69 sectors, so 1656 sectors give 24 tenths. Unlike the drive speeds above,
    // whole values keep their ".0". No movement, or a step back, gives a single blank instead of a
    // number.
    for (const Case& c : {Case{0, " "}, Case{-5, " "}, Case{690, "1.0x"}, Case{1656, "2.4x"}, Case{69, "0.1x"},
                          Case{5520, "8.0x"}, Case{690 * 16 + 69 * 3, "16.3x"}}) {
        // previous is passed in and out: the call measures from it and then moves it to the new
        // position, also when the label is blank. It therefore starts afresh for each case.
        int64_t previous = 1000;
        EXPECT_EQ(DvdProgressSpeedText(1000 + c.moved, previous), c.text) << c.moved;
        EXPECT_EQ(previous, 1000 + c.moved);
    }
}

TEST(DvdRegions, ListTheRegionsWhoseBitIsClear) {
    UseCatalogue("/nonexistent-working-folder");
    // Bit 0 stands for region 1. In 0xFE it is the one clear bit, hence "1 "; each number is
    // followed by a blank, the last one too.
    EXPECT_EQ(RegionList(0xFE), "1 ");
    EXPECT_EQ(RegionList(0x00), "1 2 3 4 5 6 7 8 ");
    EXPECT_EQ(RegionList(0xFF), "");
    EXPECT_EQ(DvdMediaTypeName(104), "[DVD+R]");
    EXPECT_EQ(DvdMediaTypeName(-1), "[UnKnown]");
}

struct SpeedCase {
    const char* medium;
    std::vector<std::string> texts;
};
// GoogleTest finds this by argument lookup, so it must stay in the namespace of SpeedCase.
// Failures then name the medium instead of dumping the struct's bytes.
void PrintTo(const SpeedCase& c, std::ostream* os) { *os << c.medium; }

class DvdWriteSpeeds : public DvdScan, public ::testing::WithParamInterface<SpeedCase> {};

// The drive reports its speeds in ascending order and the list turns them round, fastest first.
// Both cases pass the same media code and differ in the loaded medium alone, so it is the disc in
// the drive that decides whether 1380 is dropped.
TEST_P(DvdWriteSpeeds, ListTheDrivesSpeedsAndLeaveSlowOnesOffDvdPlus) {
    Bind(R"({"adapters": [{"name": "One", "devices": [)" +
         Device(1, "dvd-recorder", R"({"type": ")" + std::string(GetParam().medium) + R"(", "file": "d.disc"})",
                R"(, "dvdSpeeds": [1380, 3324, 5540, 11080])") +
         "]}]}");
    WriteSpeedList list;
    FillDvdWriteSpeeds(0, 1, 0, DVD_MEDIA_PLUS_RW, list);
    EXPECT_EQ(list.texts, GetParam().texts);
    // The drive's current speed after its defaults are restored: its fastest.
    EXPECT_EQ(list.SelectedText(), "8x (11040 KB/Sec)");
    EXPECT_EQ(list.SelectedSpeed(), 11080);
    // The chosen entry goes to the drive as read and write size per second.
    list.selected = 1;
    EXPECT_EQ(SendDvdWriteSpeed(0, 1, 0, list), 0);
    // A copy of the log at this point; its size is used below to show that a selection of -1 sends
    // no further command.
    const std::vector<vbus::LogEntry> sent = (*bus_)->logOf(0xB6);
    ASSERT_FALSE(sent.empty());
    // back() is the latest command, whatever was sent while the list was filled. The write size is
    // the big-endian number at offset 20 of its data.
    EXPECT_EQ(bytes::getBe32(&sent.back().dataOut[20]), 5540u);
    EXPECT_EQ((*bus_)->dvdDrive(0, 1, 0)->writeSpeed(), 5540u);
    list.selected = -1;
    EXPECT_EQ(SendDvdWriteSpeed(0, 1, 0, list), -1);
    EXPECT_EQ((*bus_)->logOf(0xB6).size(), sent.size());
    // A change of the box's entry goes to the drive at once.
    EXPECT_EQ(ChangeDvdWriteSpeed(0, 1, 0, list, int(list.speeds.size()) - 1), 0);
    EXPECT_EQ(list.selected, int(list.speeds.size()) - 1);
    EXPECT_EQ((*bus_)->dvdDrive(0, 1, 0)->writeSpeed(), uint32_t(list.speeds.back()));
    // An index equal to the size is one past the end: it is refused, and the earlier selection
    // stays.
    EXPECT_EQ(ChangeDvdWriteSpeed(0, 1, 0, list, int(list.speeds.size())), -1);
    EXPECT_EQ(list.selected, int(list.speeds.size()) - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Media, DvdWriteSpeeds,
    ::testing::Values(SpeedCase{"dvd-r",
                                {"8x (11040 KB/Sec)", "4x (5520 KB/Sec)", "2.4x (3312 KB/Sec)", "1x (1380 KB/Sec)"}},
                      SpeedCase{"dvd+r", {"8x (11040 KB/Sec)", "4x (5520 KB/Sec)", "2.4x (3312 KB/Sec)"}}),
    [](const ::testing::TestParamInfo<SpeedCase>& info) {
        // Test names may not contain "+" or "-", so the media are spelled out. Any medium other
        // than "dvd+r" is named "DvdR"; a third case needs a name of its own here, or two tests
        // would share one.
        return std::string(info.param.medium) == "dvd+r" ? "DvdPlusR" : "DvdR";
    });

TEST_F(DvdScan, WithoutASpeedListTheDriveGetsOneEntryOf1x) {
    Bind(R"({"adapters": [{"name": "One", "devices": [)" + Device(1, "dvd-recorder", R"({"type": "none"})") +
         "]}]}");
    WriteSpeedList list;
    // With no dvdSpeeds given and no disc loaded, the list still gets one selected entry, so the
    // caller has a speed to show.
    FillDvdWriteSpeeds(0, 1, 0, DVD_MEDIA_R, list);
    EXPECT_EQ(list.texts, std::vector<std::string>{"1x (1380 KB/Sec)"});
    EXPECT_EQ(list.selected, 0);
    const DvdDiscState state = ReadDvdDiscState(0, 1, 0, DVD_MEDIA_R);
    EXPECT_FALSE(state.present);
    EXPECT_EQ(state.panelText, "Disc Free Space: No Disc");
}

TEST_F(DvdScan, DiscInformationOfAPressedAndABlankDisc) {
    const bustest::ScratchFolder tree;
    std::filesystem::create_directories(tree.path() + "/t");
    // Needs genisoimage on the machine; the test ends here if either command fails. The image is
    // written beside the folder "t", not into it, so that it does not become part of itself.
    ASSERT_EQ(std::system(("head -c 3000000 /dev/urandom > '" + tree.path() + "/t/a.bin' && genisoimage -quiet -o '" +
                           tree.path() + "/p.iso' '" + tree.path() + "/t'")
                              .c_str()),
              0);
    // An ISO image is made of 2048-byte sectors, so this is the length expected for the single
    // track.
    const uint32_t isoBlocks = uint32_t(std::filesystem::file_size(tree.path() + "/p.iso") / 2048);
    Bind(R"({"adapters": [{"name": "One", "devices": [)" +
         Device(1, "dvd-recorder", R"({"type": "dvd-rom", "image": ")" + tree.path() + R"(/p.iso"})") + "," +
         Device(2, "dvd-recorder", R"({"type": "dvd-r", "file": "blank.disc"})") + "]}]}");

    const DvdDiscInfo pressed = BuildDvdDiscInfoTree(0, 1, 0);
    EXPECT_EQ(pressed.discTypeLabel, "[DVD-ROM]");
    EXPECT_EQ(pressed.emptyDiscLabel, "[Empty Disc]  No");
    EXPECT_EQ(pressed.freeBlocksLabel, "[Free Blocks]  0 Blocks");
    EXPECT_EQ(pressed.protectionLabel, "[CSS/CPPM Protected]  No");
    EXPECT_EQ(pressed.regionLabel.rfind("[Region Code]  ", 0), 0u);
    ASSERT_EQ(pressed.tree.roots.size(), 1u);
    EXPECT_EQ(pressed.tree.sessionsRoot, 0);
    EXPECT_EQ(pressed.tree.roots[0].text, "[Track Information]");
    // Asserted, not just expected, because the child is read by index below.
    ASSERT_EQ(pressed.tree.roots[0].children.size(), 1u);
    char line[96];
    // Rows 110 and 112 joined, with the whole image as one data track that starts at sector 0.
    std::snprintf(line, sizeof line, "Track 01 : Start = 000000  Length = %06u  (Data)", isoBlocks);
    EXPECT_EQ(pressed.tree.roots[0].children[0].text, line);

    const DvdDiscInfo blank = BuildDvdDiscInfoTree(0, 2, 0);
    EXPECT_EQ(blank.discTypeLabel, "[DVD-R]");
    EXPECT_EQ(blank.emptyDiscLabel, "[Empty Disc]  Yes");
    EXPECT_TRUE(blank.tree.roots.empty());
    EXPECT_EQ(blank.freeBlocksLabel, "[Free Blocks]  " + std::to_string(GetDvdCapacity(0, 2, 0)) + " Blocks");
    // The line above takes its expected number from the same function, so this lower bound is what
    // shows that the capacity is a real one and not, say, 0.
    EXPECT_GT(GetDvdCapacity(0, 2, 0), 2'000'000u);

    const DvdDiscState state = ReadDvdDiscState(0, 2, 0, DVD_MEDIA_R);
    EXPECT_TRUE(state.present);
    char panel[64];
    // The capacity is in sectors of 2048 bytes. Converting it to double first keeps the product
    // from overflowing and the two decimals from being lost: 2000000 sectors would read 3906.25MB.
    std::snprintf(panel, sizeof panel, "Disc Free Space: %.2fMB", double(state.capacity) * 2048 / 1024 / 1024);
    EXPECT_EQ(state.panelText, panel);

    const std::string text = BuildDvdDriveInfoText(0, 2, 0, DVD_CLASS_WRITER, DVD_MEDIA_R, "Desc");
    EXPECT_EQ(text, "Desc\nCurrent Read : 16.1x (22218 KB/Sec)\nCurrent Write : 8x (11040 KB/Sec)");
}

// Stands in for the main window during a poll. It keeps the order of the timer calls and one panel
// text for each time the disc state is shown, so the number of panels counts the reads that
// reached the window.
class PollView : public DvdPresenceView {
public:
    void StopPollTimer() override { log.push_back("stop"); }
    void StartPollTimer() override { log.push_back("start"); }
    void UpdateStatusBar() override {}
    void SetBusyCursor(bool) override {}
    bool CompilationHasFiles() const override { return files; }
    bool SessionImported() const override { return false; }
    void ShowHints(bool show) override { hints = show; }
    void SetEnabled(PresenceControl control, bool on) override { enabled[control] = on; }
    void CheckTrackAtOnce() override {}
    void ShowDiscInfo(const DiscInfoTree&, const std::string&) override {}
    std::string DestinationText(int) const override { return {}; }
    void ShowDvdDiscState(const DvdDiscState& state) override { panels.push_back(state.panelText); }
    bool files = true;
    // Starts as true so that a false after the first tick proves that the poll hid the hints.
    bool hints = true;
    std::vector<std::string> log, panels;
    std::map<PresenceControl, bool> enabled;
};

TEST_F(DvdScan, ThePollRereadsTheDiscOnlyWhenReadinessChanges) {
    Bind(R"({"adapters": [{"name": "One", "devices": [)" +
         Device(1, "dvd-recorder", R"({"type": "dvd-r", "file": "blank.disc"})") + "," +
         Device(2, "dvd-recorder", R"({"type": "none"})") + "]}]}");
    ASSERT_EQ(ScanDvdDevices(1), 1);
    PollView poll;
    // The readiness is shared state; this value makes the next tick read the disc whatever an
    // earlier test left there.
    DiscReadyState.store(kForceDiscRead);
    DvdObjectReadyTick(poll);
    EXPECT_EQ(poll.log, (std::vector<std::string>{"stop", "start"}));
    ASSERT_EQ(poll.panels.size(), 1u);
    EXPECT_EQ(poll.panels[0].rfind("Disc Free Space: ", 0), 0u);
    // The check above would also pass for an empty drive, so that text is ruled out here.
    EXPECT_NE(poll.panels[0], "Disc Free Space: No Disc");
    EXPECT_TRUE(poll.enabled[PresenceControl::BTN_FromISO]);
    EXPECT_TRUE(poll.enabled[PresenceControl::BTN_Start]);
    EXPECT_TRUE(poll.enabled[PresenceControl::BTN_Object_DiscInfo]);
    EXPECT_FALSE(poll.hints);
    // The stored readiness now agrees with the drive, so this tick must add no panel.
    DvdObjectReadyTick(poll);
    EXPECT_EQ(poll.panels.size(), 1u) << "read again without a change";

    // Another drive, without a disc: read once, nothing to record onto.
    SelectDvdWriter(1);
    DiscReadyState.store(kForceDiscRead);
    poll.files = false;
    DvdObjectReadyTick(poll);
    ASSERT_EQ(poll.panels.size(), 2u);
    EXPECT_EQ(poll.panels[1], "Disc Free Space: No Disc");
    // The poll enabled this button and BTN_Start for the first drive, so false here means that
    // they were switched off again.
    EXPECT_FALSE(poll.enabled[PresenceControl::BTN_FromISO]);
    EXPECT_FALSE(poll.enabled[PresenceControl::BTN_Start]);
    EXPECT_FALSE(poll.enabled[PresenceControl::BTN_MakeISO]);
    EXPECT_TRUE(poll.hints);
}

}  // namespace
