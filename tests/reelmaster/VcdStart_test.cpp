// The Start job of the video disc programs without a window: Make Image, Record
// From Image and Start with a view written here, against emulated recorders on
// the virtual bus, in virtual time. What is recorded is exported from the
// emulated disc and read by vcdimager's vcd-info and vcdxrip and libcdio's
// cd-info.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <set>

#include "../engine/BusTestSupport.h"
#include "../engine/ClaimTestSupport.h"
#include "CdDrive.h"
#include "Disc.h"
#include "Lib_aspi_read.h"
#include "Lib_devicescan.h"
#include "Lib_recstate.h"
#include "Lib_vandrel_dll.h"
#include "Lib_vcdtao.h"
#include "Lib_recordjob.h"
#include "Lib_writemachine.h"
#include "Lib_writetable.h"
#include "ReelTestSupport.h"
#include "Reelmaster_msg.h"
#include "Reelmaster_start.h"
#include "Reelmaster_vcdtrack.h"
#include "Reelmaster_vmg.h"
#include "Tunedisk_iso9660.h"

namespace {

using namespace reeltest;

// The job's windows: the options it is given, what it asked, and hooks that
// abort the run at a chosen moment.
class TestView : public VcdStartView, public RecordPassView, public WriterProgressView {
public:
    // RecordJobView
    void SetStartEnabled(bool) override {}
    void SetPollTimer(bool) override {}
    void SetHourglass(bool) override {}
    void SetAcceptDrops(bool) override {}
    bool Mode1Checked() const override { return false; }
    bool OverburnChecked() const override { return false; }
    bool ShowOptions(OptionChoices& c) override {
        ++optionsShown;
        c = options;
        return true;
    }
    void ShowWaitText(const std::string&) override {}
    void CloseWait() override {}
    void SetBridgeRows(const std::vector<SelectDeviceRow>& r) override { rows = r; }
    bool ShowBridgeSelection() override {
        for (size_t i = 0; i < rows.size(); ++i) rows[i].checked = int(i) < bridgeChecked;
        return true;
    }
    std::vector<SelectDeviceRow> BridgeRows() const override { return rows; }
    void DeleteUncheckedBridgeRows() override {
        rows.erase(std::remove_if(rows.begin(), rows.end(), [](const SelectDeviceRow& r) { return !r.checked; }),
                   rows.end());
    }
    void SetBridgeRowResult(int i, const std::string& text) override { rows[size_t(i)].result = text; }
    void ShowBridgeReport() override { ++reports; }
    void SetAbortEnabled(bool) override {}
    void SetPhaseMessage(int id) override { Phase(id); }
    void SetFileNameText(const std::string&) override {}
    void SetFirstTrackText(const std::string& text) override {
        if (!text.empty()) firstTrack = text;
    }
    void SetCopies(const std::string&, int, int) override {}
    void SetCopiesVisible(bool) override {}
    void ShowProgress() override {}
    void CloseProgress() override {}
    // VcdStartView
    const MpegTrackList& Tracks() const override { return tracks; }
    std::string VolumeLabel() const override { return "NEWSVCD"; }
    VcdFileSetOptions FileSetOptions() const override { return fileSet; }
    void SetTrackFileText(const std::string&) override {}
    void SetFinishedText(const std::string&) override {}
    void SetTrackProgress(const std::string& caption, int done, int) override {
        trackCaption = caption;
        tracksDone = done;
    }
    // RecordPassView: the pass's phases and its write timer.
    void SetWriteTimer(bool, bool enabled) override {
        if (enabled) Phase(kWriting);
    }

    static constexpr int kWriting = -1;  // the writer started on a track
    void Phase(int id) {
        if (!id) return;
        const int seen = ++phases[id];
        if (abortAt && abortAt->first == id && abortAt->second == seen) JobRunFlag.store(0);
    }

    OptionChoices options;
    MpegTrackList tracks;
    VcdFileSetOptions fileSet;
    std::vector<SelectDeviceRow> rows;
    int bridgeChecked = 2;
    int optionsShown = 0;
    int reports = 0;
    std::string firstTrack, trackCaption;
    int tracksDone = 0;
    std::map<int, int> phases;
    std::optional<std::pair<int, int>> abortAt;  // (phase, its nth time)
};

OptionChoices RecordAndClose() {
    OptionChoices c;
    c.copies = 1;
    c.testFlag = 0;
    c.testThenRecord = 0;
    c.writeType = RUN_TRACK_AT_ONCE;
    c.closeSession = false;
    c.closeDisc = true;
    return c;
}

// A recorder that closes a track only when CLOSE TRACK names its number.
const char* kOneRecorder = R"({"adapters": [{"name": "Recording", "devices": [{"target": 1, "kind": "cd-recorder",
  "vendor": "VANDREL", "product": "CD-RW VR-4816", "spinUpMs": 0, "closeTrack": "number",
  "medium": {"type": "cd-r", "file": "disc.cdr"}}]}]})";
const char* kBridge = R"({"adapters": [{"name": "Bridge", "devices": [
  {"target": 3, "kind": "bridge", "luns": [
    {"lun": 0, "slot": 5, "vendor": "VANDREL", "product": "CD-RW VR-4816", "spinUpMs": 0,
     "medium": {"type": "cd-r", "file": "lun0.cdr"}},
    {"lun": 1, "slot": 2, "vendor": "VANDREL", "product": "CD-RW VR-4816", "spinUpMs": 0,
     "medium": {"type": "cd-r", "file": "lun1.cdr"}},
    {"lun": 2, "slot": 7, "vendor": "VANDREL", "product": "CD-RW VR-4816", "spinUpMs": 0,
     "medium": {"type": "cd-r", "file": "lun2.cdr"}}]}]}]})";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class VcdStartJob : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        UseCatalogue(ReelmasterMessageCatalogue);
        SetRecordingClockForTests(1700000000);
    }
    static void TearDownTestSuite() { SetRecordingClockForTests(0); }

    void Start(const std::string& json, int expectedDrives = 1) {
        bus_ = std::make_unique<bustest::BoundBus>(json);
        dir_ = bus_->folder();
        SetSupportLibraryPlacesForTests(std::string(VANDREL_BIN_DIR) + "/", dir_ + "/none.so");
        ASSERT_EQ(LoadSupportLibrary(), 1);
        DeviceTable.count = 0;
        ASSERT_EQ(ScanDevices((**bus_).adapterCount()), 1);
        ASSERT_EQ(DeviceTable.count, expectedDrives);
        ASSERT_EQ(AllocateCache(8), 0);
        fs::create_directories(dir_ + "/temp");
        view_.fileSet.tempLocation = dir_ + "/temp";
        view_.options = RecordAndClose();
        SetRecordPassView(&view_);
        SetWriterProgressView(&view_);
        MpegImportMonitor monitor;
        for (const char* clip : {"pal-svcd", "ntsc-svcd"})
            ASSERT_TRUE(AddMpegTrack(VideoDiscProgram::Reelmaster, view_.tracks, LongClip(clip).string(), monitor));
    }
    void TearDown() override {
        SetRecordPassView(nullptr);
        SetWriterProgressView(nullptr);
        JobRunFlag.store(0);
        FreeCache();
        FreeSupportLibrary();
        SetSupportLibraryPlacesForTests("", "");
        DeviceTable.count = 0;
        SelectWriter(-1);
        bus_.reset();
    }
    std::vector<std::string> Boxes() {
        std::vector<std::string> out;
        for (const MessageBoxRequest& r : boxes_->shown()) out.push_back(r.text);
        return out;
    }
    const vbus::Disc* DiscOf(int target, int lun) { return (**bus_).drive(0, target, lun)->disc(); }
    vbus::DiscStatus Status(int target = 1, int lun = 0) {
        std::lock_guard<std::mutex> lock((**bus_).mutex());
        return DiscOf(target, lun)->status();
    }
    // The recorded disc as .bin and .cue.
    fs::path Export(const std::string& name, int target = 1, int lun = 0) {
        const fs::path cue = fs::path(dir_) / (name + ".cue");
        std::lock_guard<std::mutex> lock((**bus_).mutex());
        std::string error;
        EXPECT_TRUE(DiscOf(target, lun)->exportBinCue(cue.string(), &error)) << error;
        return cue;
    }
    fs::path MakeImage(const std::string& name) {
        const fs::path chosen = fs::path(dir_) / name;
        EXPECT_EQ(RunVcdMakeImage(view_, VideoDiscProgram::Reelmaster, chosen.string()), 1) << ::testing::PrintToString(Boxes());
        return VmgFileName(chosen.string());
    }
    // vcd-info, cd-info and vcdxrip accept the disc and give back every MPEG file.
    void CheckDisc(const fs::path& cue) {
        const isocheck::CommandResult info = reeltest::Run("vcd-info -B -c " + Quote(cue.string()) + " 2>&1");
        ASSERT_EQ(info.status, 0) << info.output;
        EXPECT_TRUE(Contains(info.output, "SVCD detected")) << info.output;
        EXPECT_FALSE(Contains(info.output, "** ERROR")) << info.output;
        EXPECT_TRUE(Contains(info.output, " volume id: `NEWSVCD")) << info.output;
        const isocheck::CommandResult toc =
            reeltest::Run("cd-info --no-header --no-device-info --cue-file " + Quote(cue.string()) + " 2>&1");
        ASSERT_EQ(toc.status, 0) << toc.output;
        EXPECT_TRUE(Contains(toc.output, "  1: 00:02:00  000000 XA")) << toc.output;
        EXPECT_TRUE(Contains(toc.output, "  2: 00:12:00  000750 XA")) << toc.output;
        const fs::path rip = cue.parent_path() / (cue.stem().string() + "-rip");
        fs::create_directories(rip);
        const isocheck::CommandResult ripped =
            reeltest::Run("cd " + Quote(rip.string()) + " && vcdxrip -q --nofiles -c " + Quote(cue.string()) + " 2>&1");
        ASSERT_EQ(ripped.status, 0) << ripped.output;
        for (size_t k = 0; k < view_.tracks.rows.size(); ++k) {
            char name[32];
            std::snprintf(name, sizeof name, "avseq%02zu.mpg", k + 1);
            EXPECT_EQ(ReadFile(rip / name), ReadFile(view_.tracks.rows[k].path)) << k;
        }
    }
    // Puts a new blank CD-R kept in `file` into the recorder and closes the tray.
    void NewBlankDisc(const std::string& file, int target = 1, int lun = 0) {
        {
            std::lock_guard<std::mutex> lock((**bus_).mutex());
            vbus::MediumConfig medium;
            medium.type = vbus::MediumType::CdR;
            medium.file = dir_ + "/" + file;
            std::string error;
            ASSERT_TRUE((**bus_).drive(0, target, lun)->insert(medium, &error)) << error;
        }
        LoadDisc(0, target, lun, 0);
    }

    std::unique_ptr<bustest::BoundBus> bus_;
    std::string dir_;
    ScopedMessageBoxRecorder boxes_;
    TestView view_;
};

TEST_F(VcdStartJob, ImageHeaderRecordingAndDirectRecordingAgree) {
    Start(kOneRecorder);
    if (HasFatalFailure()) return;
    const fs::path image = MakeImage("disc.dat");
    EXPECT_EQ(image.filename(), "disc.dat.vmg");
    EXPECT_EQ(Boxes(), std::vector<std::string>{GetMessageText(kMsgImageDone)});
    EXPECT_EQ(view_.optionsShown, 0) << "Make Image asks for no options";
    EXPECT_EQ(Status(), vbus::DiscStatus::Blank) << "Make Image sends nothing to the recorder";
    EXPECT_TRUE(fs::is_empty(dir_ + "/temp"));

    // The header: signature, tracks, 598 data units and N + 73 for every MPEG
    // track; the size is the header and the units.
    const std::vector<uint8_t> bytes = ReadFile(image);
    ASSERT_GE(bytes.size(), kVmgHeaderBytes);
    VmgHeader header;
    std::copy_n(bytes.begin(), kVmgHeaderBytes, header.begin());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data())), "Tallowin VMG Image File");
    EXPECT_EQ(VmgWord(header, 6), 3u);
    EXPECT_EQ(VmgWord(header, 7), 598u);
    int64_t units = 598;
    for (size_t k = 0; k < view_.tracks.rows.size(); ++k) {
        EXPECT_EQ(VmgWord(header, 8 + int(k)), uint32_t(view_.tracks.rows[k].sectors + 73)) << k;
        units += view_.tracks.rows[k].sectors + 73;
    }
    for (int w = 10; w < kVmgHeaderWords; ++w) EXPECT_EQ(VmgWord(header, w), 0u) << w;
    EXPECT_EQ(int64_t(bytes.size()), 424 + 2332 * units);

    // The test tool's raw image of the .vmg is a disc vcd-info reads.
    const fs::path imageCue = fs::path(dir_) / "image.cue";
    const isocheck::CommandResult made = reeltest::Run(std::string(VCD_UNITS_TO_BIN) + " --vmg " + Quote(image.string()) + " " +
                                             Quote((fs::path(dir_) / "image.bin").string()) + " " +
                                             Quote(imageCue.string()));
    ASSERT_EQ(made.status, 0) << made.output;
    CheckDisc(imageCue);

    // Recorded from the image onto a blank CD-R.
    boxes_->clear();
    ASSERT_EQ(RunVcdFromImage(view_, VideoDiscProgram::Reelmaster, image.string()), 1)
        << ::testing::PrintToString(Boxes());
    EXPECT_EQ(Boxes(), std::vector<std::string>{GetMessageText(kMsgJobDone)});
    EXPECT_EQ(Status(), vbus::DiscStatus::Complete);
    const fs::path fromImage = Export("from-image");
    CheckDisc(fromImage);
    // Each track is closed by its own number, after the 0xFF this drive refuses.
    std::vector<int> closed;
    for (const std::vector<uint8_t>& cdb : bustest::CdbsOf(**bus_, 0x5B))
        if ((cdb[2] & 7) == 1) closed.push_back(cdb[5]);
    EXPECT_EQ(closed, (std::vector<int>{0xFF, 1, 0xFF, 2, 0xFF, 3}));
    // Recorded straight from the MPEG files: the same disc, unit for unit.
    NewBlankDisc("second.cdr");
    boxes_->clear();
    ASSERT_EQ(RunVcdStart(view_, VideoDiscProgram::Reelmaster), 1) << ::testing::PrintToString(Boxes());
    EXPECT_EQ(view_.optionsShown, 2);
    const fs::path direct = Export("direct");
    // Read back from the recorded disc: the data track's Form 1 sectors, the
    // last sector of each control file (INFO, ENTRIES, LOT, PSD, SCANDATA,
    // SEARCH, TRACKS) marked as the end of its record and of its file.
    {
        const std::vector<uint8_t> disc = ReadFile(fs::path(direct).replace_extension(".bin"));
        ASSERT_GE(disc.size(), size_t(598) * 2352);
        const std::set<int> fileEnds = {150, 151, 183, 184, 185, 186, 187};
        for (int lba = 0; lba < 598; ++lba) {
            const uint8_t* sector = disc.data() + size_t(lba) * 2352;
            const int msf = lba + 150;
            EXPECT_EQ(sector[14], uint8_t(msf % 75 / 10 << 4 | msf % 75 % 10)) << "sector " << lba << " out of place";
            EXPECT_EQ(sector[15], 2) << lba;
            EXPECT_EQ(sector[18], fileEnds.count(lba) ? 0x89 : 0x08) << "submode of sector " << lba;
            EXPECT_EQ(sector[22], sector[18]) << lba;
        }
    }
    // The same disc, unit for unit, but for the dates of the directory records
    // in the file-system area of the data track: they are the times the control
    // files were made in each run.
    const std::vector<uint8_t> a = ReadFile(fs::path(direct).replace_extension(".bin"));
    const std::vector<uint8_t> b = ReadFile(fs::path(fromImage).replace_extension(".bin"));
    ASSERT_EQ(a.size(), b.size());
    std::set<size_t> differing;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) differing.insert(i / 2352);
    EXPECT_LE(differing.size(), 4u) << ::testing::PrintToString(differing);
    for (size_t sector : differing) EXPECT_LT(sector, 150u) << sector;
    EXPECT_TRUE(fs::is_empty(dir_ + "/temp"));
}

// Two of the bridge's three recorders are chosen: both get the disc, the
// third stays blank, and the report marks the two as done.
TEST_F(VcdStartJob, TwoOfThreeBridgeRecorders) {
    Start(kBridge, 3);
    if (HasFatalFailure()) return;
    SelectWriter(0);
    ASSERT_EQ(RunVcdStart(view_, VideoDiscProgram::Reelmaster), 1) << ::testing::PrintToString(Boxes());
    EXPECT_TRUE(Boxes().empty()) << ::testing::PrintToString(Boxes());
    EXPECT_EQ(view_.reports, 1);
    ASSERT_EQ(view_.rows.size(), 2u);
    for (const SelectDeviceRow& row : view_.rows) EXPECT_EQ(row.result, GetMessageText(kMsgRecorderOk));
    EXPECT_EQ(Status(3, 0), vbus::DiscStatus::Complete);
    EXPECT_EQ(Status(3, 1), vbus::DiscStatus::Complete);
    EXPECT_EQ(Status(3, 2), vbus::DiscStatus::Blank);
    CheckDisc(Export("lun1", 3, 1));
}

// Start holds its recorder as the record jobs do: one claim before anything is
// written, let go at the end. A recorder the system holds (its disc mounted)
// ends the job with the box that names it and the reason, and nothing is
// written.
bool WritesOrCloses(int opcode) { return opcode == 0x2A || opcode == 0x5B || opcode == 0x35; }

TEST_F(VcdStartJob, TheJobHoldsItsRecorder) {
    for (const claimtest::ClaimAnswer answer : {claimtest::ClaimAnswer::RefuseBusy, claimtest::ClaimAnswer::Grant}) {
        const bool granted = answer == claimtest::ClaimAnswer::Grant;
        SCOPED_TRACE(granted ? "granted" : "mounted");
        Start(kOneRecorder);
        if (HasFatalFailure()) return;
        claimtest::ClaimProvider claims(**bus_);
        claims.SetAnswer(answer);

        EXPECT_EQ(RunVcdStart(view_, VideoDiscProgram::Reelmaster), granted ? 1 : 0);

        const std::vector<std::string> shown = Boxes();
        if (granted) {
            EXPECT_EQ(shown, std::vector<std::string>{GetMessageText(kMsgJobDone)});
            EXPECT_EQ(Status(), vbus::DiscStatus::Complete);
        } else {
            ASSERT_EQ(shown.size(), 2u) << ::testing::PrintToString(shown);
            EXPECT_TRUE(Contains(shown[0], "/dev/sr1")) << shown[0];
            EXPECT_EQ(shown[1], GetMessageText(kMsgJobFailed));
            EXPECT_EQ(Status(), vbus::DiscStatus::Blank);
        }
        const std::vector<int> events = claims.Events();
        const claimtest::ClaimOrder order(events, WritesOrCloses);
        EXPECT_EQ(order.claims, 1) << "one claim per job";
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), claimtest::kRelease);
        if (granted) {
            EXPECT_LT(order.firstClaim, order.firstCommand);
            EXPECT_GT(order.lastRelease, order.lastCommand);
        } else {
            EXPECT_EQ(order.firstCommand, events.size()) << "nothing written";
        }
        EXPECT_TRUE(fs::is_empty(dir_ + "/temp"));
        boxes_->clear();
        view_.tracks = {};
        TearDown();
    }
}

// Abort in each phase of a run: the run reports its failure, leaves no
// temporary file and no image, and the disc is not closed.
TEST_F(VcdStartJob, AbortInEachPhase) {
    struct Case {
        const char* what;
        bool makeImage;
        int phase;  // the phase whose nth showing aborts
        int nth;
    };
    const Case cases[] = {
        {"preparing", false, kMsgPreparing, 1},
        {"waiting for the recorder", false, kMsgWaitingDestination, 1},
        {"data track", false, TestView::kWriting, 1},
        {"first MPEG track", false, TestView::kWriting, 2},
        {"last MPEG track", false, 164, 3},
        {"make image, data track", true, TestView::kWriting, 1},
        {"make image, MPEG track", true, TestView::kWriting, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(kOneRecorder);
        if (HasFatalFailure()) return;
        view_.abortAt = std::make_pair(c.phase, c.nth);
        if (c.makeImage) {
            const fs::path chosen = fs::path(dir_) / "aborted.vmg";
            EXPECT_EQ(RunVcdMakeImage(view_, VideoDiscProgram::Reelmaster, chosen.string()), 0);
            EXPECT_EQ(Boxes(), std::vector<std::string>{GetMessageText(kMsgImageFailed)});
            for (const fs::directory_entry& e : fs::directory_iterator(dir_))
                EXPECT_EQ(e.path().filename().string().rfind("aborted", 0), std::string::npos) << e.path();
        } else {
            EXPECT_EQ(RunVcdStart(view_, VideoDiscProgram::Reelmaster), 0);
            EXPECT_EQ(Boxes(), std::vector<std::string>{GetMessageText(kMsgJobFailed)});
            EXPECT_NE(Status(), vbus::DiscStatus::Complete);
        }
        EXPECT_GE(view_.phases[c.phase], c.nth) << "the phase was reached";
        EXPECT_TRUE(fs::is_empty(dir_ + "/temp"));
        EXPECT_EQ(RecordingState.totalSectors.load(), -1);
        boxes_->clear();
        view_.phases.clear();
        view_.abortAt.reset();
        view_.tracks = {};
        TearDown();
    }
}

// A damaged image is refused before anything is written, with a message and
// the run's failure message; the disc stays blank.
TEST_F(VcdStartJob, DamagedImagesAreRefused) {
    Start(kOneRecorder);
    if (HasFatalFailure()) return;
    const std::vector<uint8_t> good = ReadFile(MakeImage("good.vmg"));
    ASSERT_GT(good.size(), kVmgHeaderBytes);
    auto word = [](std::vector<uint8_t>& b, int w, uint32_t v) {
        for (int k = 0; k < 4; ++k) b[size_t(w) * 4 + size_t(k)] = uint8_t(v >> (8 * k));
    };
    struct Case {
        const char* what;
        VmgFault fault;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    const Case cases[] = {
        {"signature", VmgFault::Signature, [](std::vector<uint8_t>& b) { b[0] = 'X'; }},
        {"signature's zero", VmgFault::Signature, [](std::vector<uint8_t>& b) { b[23] = '!'; }},
        {"one track", VmgFault::TrackCount, [&](std::vector<uint8_t>& b) { word(b, 6, 1); }},
        {"100 tracks", VmgFault::TrackCount, [&](std::vector<uint8_t>& b) { word(b, 6, 100); }},
        {"huge track count", VmgFault::TrackCount, [&](std::vector<uint8_t>& b) { word(b, 6, 0xFFFFFFFF); }},
        {"data track not 598", VmgFault::TrackUnits, [&](std::vector<uint8_t>& b) { word(b, 7, 597); }},
        {"MPEG track without its margins", VmgFault::TrackUnits, [&](std::vector<uint8_t>& b) { word(b, 8, 73); }},
        {"MPEG track past 99:59:74", VmgFault::TrackUnits, [&](std::vector<uint8_t>& b) { word(b, 9, 0x7FFFFFFF); }},
        {"a word past the last track", VmgFault::TrackUnits, [&](std::vector<uint8_t>& b) { word(b, 10, 5); }},
        {"one byte short", VmgFault::FileSize, [](std::vector<uint8_t>& b) { b.pop_back(); }},
        {"one byte more", VmgFault::FileSize, [](std::vector<uint8_t>& b) { b.push_back(0); }},
        {"header only, cut", VmgFault::FileSize, [](std::vector<uint8_t>& b) { b.resize(100); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = good;
        c.damage(bytes);
        EXPECT_EQ(CheckVmgBytes(bytes.data(), bytes.size(), bytes.size(), nullptr), c.fault);
        const fs::path path = fs::path(dir_) / "damaged.vmg";
        WriteFile(path, bytes);
        boxes_->clear();
        EXPECT_EQ(RunVcdFromImage(view_, VideoDiscProgram::Reelmaster, path.string()), 0);
        EXPECT_EQ(Boxes(), (std::vector<std::string>{GetMessageText(kMsgImageInvalid), GetMessageText(kMsgJobFailed)}));
        EXPECT_EQ(Status(), vbus::DiscStatus::Blank);
        LoadDisc(0, 1, 0, 0);
    }
    VmgLayout layout;
    EXPECT_EQ(CheckVmgBytes(good.data(), good.size(), good.size(), &layout), VmgFault::None);
    EXPECT_EQ(layout.trackCount, 3);
}

// What the image commands say about their files: one that cannot be opened,
// one that cannot be made, and the question before a longer name replaces a file.
TEST_F(VcdStartJob, ImageFilesThatCannotBeUsed) {
    Start(kOneRecorder);
    if (HasFatalFailure()) return;
    EXPECT_EQ(RunVcdFromImage(view_, VideoDiscProgram::Reelmaster, dir_ + "/missing.vmg"), 0);
    EXPECT_EQ(Boxes(), std::vector<std::string>{GetMessageText(kMsgImageCannotOpen)});
    boxes_->clear();
    EXPECT_EQ(RunVcdMakeImage(view_, VideoDiscProgram::Reelmaster, dir_ + "/no-such-folder/x.vmg"), 0);
    EXPECT_EQ(Boxes(), std::vector<std::string>{GetMessageText(kMsgImageCannotWrite)});

    // "old.dat" becomes "old.dat.vmg", which exists: No keeps it as it was, Yes replaces it.
    const fs::path existing = fs::path(dir_) / "old.dat.vmg";
    WriteFile(existing, {1, 2, 3});
    boxes_->clear();
    boxes_->script({IDNO});
    EXPECT_EQ(RunVcdMakeImage(view_, VideoDiscProgram::Reelmaster, dir_ + "/old.dat"), 0);
    ASSERT_EQ(boxes_->shown().size(), 1u);
    EXPECT_EQ(boxes_->shown()[0].flags, unsigned(MB_YESNO | MB_ICONQUESTION));
    EXPECT_EQ(ReadFile(existing), (std::vector<uint8_t>{1, 2, 3}));
    boxes_->clear();
    boxes_->script({IDYES, IDOK});
    EXPECT_EQ(RunVcdMakeImage(view_, VideoDiscProgram::Reelmaster, dir_ + "/old.dat"), 1);
    EXPECT_GT(fs::file_size(existing), kVmgHeaderBytes);
    // A name that ends in .VMG is kept.
    EXPECT_EQ(VmgFileName("/x/A.VMG"), "/x/A.VMG");
}

// Only a blank disc is recorded: one with a track on it is refused before the
// options, and so is a disc whose blank probe fails.
TEST_F(VcdStartJob, OnlyABlankDiscIsRecorded) {
    Start(kOneRecorder);
    if (HasFatalFailure()) return;
    ASSERT_EQ(RunVcdStart(view_, VideoDiscProgram::Reelmaster), 1);
    LoadDisc(0, 1, 0, 0);
    boxes_->clear();
    EXPECT_EQ(RunVcdStart(view_, VideoDiscProgram::Reelmaster), 0);
    EXPECT_EQ(Boxes(), std::vector<std::string>{GetMessageText(kMsgNotEmptyDisc)});
    EXPECT_EQ(view_.optionsShown, 1);
    {
        std::lock_guard<std::mutex> lock((**bus_).mutex());
        vbus::MediumConfig none;
        std::string error;
        (**bus_).drive(0, 1, 0)->insert(none, &error);
    }
    boxes_->clear();
    EXPECT_EQ(RunVcdStart(view_, VideoDiscProgram::Reelmaster), 0);
    EXPECT_EQ(Boxes(), std::vector<std::string>{GetMessageText(kMsgNotEmptyDisc)});
}

}  // namespace
