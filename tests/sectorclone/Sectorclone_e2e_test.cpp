// Sectorclone as a user runs it: the real main window (offscreen, boxes
// answered by a script) on an in-process virtual bus in virtual time, with a
// reader at 0:1 holding a pressed two-session disc (a data track and an audio
// track after a pregap, then a data session) and a recorder at 0:2 of the
// class a test names. The wizard is walked page by page and Start pressed;
// the copies are exported and checked with cmp, crcmod (every Q's CRC-16),
// cdrdao and cd-info.
#include <gtest/gtest.h>

#include "Sectorclone_main.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Lib_writetable.h"
#include "BusTestSupport.h"
#include "CdDrive.h"
#include "CdSector.h"
#include "CopyBusSupport.h"
#include "CopyProgramSupport.h"
#include "CopyTestSupport.h"
#include "Disc.h"
#include "E2eTestSupport.h"
#include "Lib_aspi_read.h"
#include "Lib_rmgimage.h"
#include "Registry.h"
#include "Sectorclone_msg.h"
#include "TimeSeam.h"
#include "VirtualBus.h"

namespace {

namespace fs = std::filesystem;

// A long audio track (its end is the next track's start) and a short one (its
// end found by reading sector by sector).
constexpr int kLongAudioSectors = 700;
constexpr int kShortAudioSectors = 320;

// The pressed disc, made once: a data CD image of about 1000 sectors
// (genisoimage), two tones (sox) and the cue sheet of the two sessions.
class SourceDisc : public copyprogram::SourceFolder {
public:
    SourceDisc() {
        Make("mkdir -p tree && seq 1 300000 > tree/numbers.txt && genisoimage -quiet -R -J -V RAWSRC -o data.iso tree");
        Tone("a1.raw", kLongAudioSectors, 500);
        Tone("a2.raw", kShortAudioSectors, 700);
        std::ofstream(Path("two.cue")) << "REM SESSION 01\nFILE \"data.iso\" BINARY\n  TRACK 01 MODE1/2048\n"
                                          "    INDEX 01 00:00:00\n"
                                          "FILE \"a1.raw\" BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n"
                                          "    INDEX 01 00:00:00\n"
                                          "FILE \"a2.raw\" BINARY\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n"
                                          "REM SESSION 02\nFILE \"data.iso\" BINARY\n  TRACK 04 MODE1/2048\n"
                                          "    INDEX 01 00:00:00\n";
    }
};

std::string Tool(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        *status = -1;
        return output;
    }
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    *status = ::pclose(pipe);
    return output;
}

class Sectorclone : public copyprogram::CopyProgramTest<TForm_Main, SourceDisc> {
protected:
    static void SetUpTestSuite() { StartSuite("sectorclone_tests", InitSectorcloneMessages); }

    // The bus with the pressed disc in the reader (unreadable sectors listed)
    // and a blank CD-R in a recorder of `product` (and `capacity` blocks, 0 the
    // default; `settings`: more keys of the recorder); the window started on it.
    // (`kind` and `medium` the recorder's kind and its disc's type; `unreadableSense`
    // the sense the unreadable sectors answer with, a medium error when empty).
    void Start(const std::string& product, const std::vector<int>& unreadable = {}, int capacity = 0,
               const std::string& settings = "", const std::string& kind = "cd-recorder",
               const std::string& medium = "cd-r", const std::string& unreadableSense = "") {
        const std::string size = capacity ? ", \"capacity\": " + std::to_string(capacity) : "";
        boxes_.answer = [](const MessageBoxRequest& r) { return (r.flags & 0x0F) == MB_YESNO ? IDYES : IDOK; };
        const std::string recorder = R"(
            {"target": 2, "lun": 0, "kind": ")" + kind + R"(", "vendor": "VANDREL", "product": ")" +
                                     product + R"(", "spinUpMs": 0)" + settings + R"(, "medium": {"type": ")" +
                                     medium + R"(", "file": "copy.cdr")" + size + "}}]}]}";
        std::string defects = copyprogram::UnreadableSectors(unreadable);
        if (!unreadableSense.empty()) defects.insert(defects.size() - 1, R"(, "sense": ")" + unreadableSense + "\"");
        StartWindow(copyprogram::ReaderDevice(source_->Path("two.cue"), defects) + recorder,
                    InitSectorcloneMessages);
    }

    // From "Select Drive" to "Information", with "Record directly" (or "Test
    // first and then record"); each page
    // grabbed when screenshots are asked for.
    void WalkToInformation(const std::function<void()>& drivePage = {}, bool testFirst = false) {
        ASSERT_EQ(form_->CurrentPage(), TForm_CopyWizard::PAGE_DRIVE);
        if (drivePage) drivePage();
        Grab("select-drive");
        form_->BTN_Next->click();
        if (form_->CurrentPage() == TForm_CopyWizard::PAGE_OPTION) {
            if (testFirst) form_->Radio_TestRecord->click();
            else form_->Radio_Record->click();
            Grab("option");
            form_->BTN_Next->click();
        }
        ASSERT_EQ(form_->CurrentPage(), TForm_CopyWizard::PAGE_INFORMATION) << ::testing::PrintToString(boxes_.Texts());
        Grab("information");
        if (screenshots_) {
            // The summary of the copy's options.
            form_->PageControl_Information->setCurrentIndex(2);
            Grab("information-option");
            form_->PageControl_Information->setCurrentIndex(0);
        }
    }

    // The destination a ".rmg" file of this name in the scratch folder, and
    // Next to the "Information" page (the Option page skipped).
    void ToImageDestination(const std::string& name) {
        saveAs_ = P(name);
        form_->Radio_Object_File->click();
        form_->BTN_Object_Browse->click();
        form_->BTN_Next->click();
        ASSERT_EQ(form_->CurrentPage(), TForm_CopyWizard::PAGE_INFORMATION) << ::testing::PrintToString(boxes_.Texts());
    }

    void Grab(const std::string& page) {
        if (screenshots_) SaveGrab(*form_, "sectorclone-" + page);
    }

    const vbus::Disc& SourceDiscOnBus() { return *(**bus_).drive(0, 1, 0)->disc(); }
    const vbus::Disc& CopyDisc() { return *(**bus_).drive(0, 2, 0)->disc(); }

    // The copy against the source: the main data of the exported .bin equal
    // (cmp), every Q of the exported sub-channel with a good CRC-16/GSM
    // (crcmod), cdrdao reading the TOC of each session, cd-info listing the
    // source's tracks, and both sessions in the copy's table of contents.
    void ExpectCopyOfTheSource() {
        std::string error;
        ASSERT_TRUE(SourceDiscOnBus().exportToc(P("src.toc"), &error)) << error;
        ASSERT_TRUE(CopyDisc().exportToc(P("copy.toc"), &error)) << error;
        int status = 0;
        // Each track from its index 1 to its end, at its place in each .bin.
        // (The pause before a data track is the writer's own empty sectors,
        // whose EDC and ECC it does not compute.)
        const auto sourceTracks = SourceDiscOnBus().imageLayout();
        const auto copyTracks = CopyDisc().imageLayout();
        ASSERT_EQ(copyTracks.size(), sourceTracks.size());
        for (size_t i = 0; i < sourceTracks.size(); ++i) {
            const auto& s = sourceTracks[i];
            const auto& c = copyTracks[i];
            ASSERT_EQ(c.track->start, s.track->start);
            ASSERT_EQ(c.to, s.to);
            const int64_t sourceAt = (s.position + (s.track->start - s.from)) * 2352;
            const int64_t copyAt = (c.position + (c.track->start - c.from)) * 2352;
            const int64_t bytes = int64_t(s.to - s.track->start) * 2352;
            const std::string cmp = Tool("cmp -i " + std::to_string(sourceAt) + ":" + std::to_string(copyAt) + " -n " +
                                             std::to_string(bytes) + " '" + P("src.bin") + "' '" + P("copy.bin") + "'",
                                         &status);
            EXPECT_EQ(status, 0) << "track " << s.track->number << " differs: " << cmp;
        }

        std::ofstream(P("qcheck.py")) << "import crcmod, sys\n"
                                         "crc = crcmod.mkCrcFun(0x11021, initCrc=0xFFFF, rev=False, xorOut=0xFFFF)\n"
                                         "assert crc(b'123456789') == 0xCE3C\n"
                                         "data = open(sys.argv[1], 'rb').read()\n"
                                         "blocks = len(data) // 96\n"
                                         "bad = sum(1 for i in range(blocks) if crc(data[i*96+12:i*96+22]) != "
                                         "int.from_bytes(data[i*96+22:i*96+24], 'big'))\n"
                                         "print(blocks, bad)\n";
        const std::string check = Tool("/usr/bin/python3 '" + P("qcheck.py") + "' '" + P("copy.sub") + "'", &status);
        ASSERT_EQ(status, 0) << check;
        int blocks = -1, bad = -1;
        ASSERT_EQ(std::sscanf(check.c_str(), "%d %d", &blocks, &bad), 2) << check;
        EXPECT_EQ(int64_t(blocks) * 2352, int64_t(fs::file_size(P("copy.bin")))) << "a Q block for every block";
        EXPECT_EQ(bad, 0) << "Q blocks failing the CRC";

        for (const std::string& toc : {std::string("copy.toc"), std::string("copy-session2.toc")}) {
            const std::string out = Tool("cd '" + dir_.string() + "' && cdrdao show-toc " + toc, &status);
            EXPECT_EQ(status, 0) << toc << "\n" << out;
            EXPECT_NE(out.find("MODE1_RAW"), std::string::npos) << out;
        }
        const std::string first = Tool("cd '" + dir_.string() + "' && cdrdao show-toc copy.toc", &status);
        EXPECT_NE(first.find("AUDIO"), std::string::npos) << first;

        ASSERT_TRUE(CopyDisc().exportBinCue(P("listed.cue"), &error)) << error;
        std::string info;
        EXPECT_EQ(copyprogram::CdInfoTrackKinds(P("listed.cue"), &info), "daad") << info;

        // The source disc is closed, and so is its copy.
        EXPECT_EQ(CopyDisc().status(), vbus::DiscStatus::Complete);

        int read = -1;
        const DiscLayoutRecord copy = copyprogram::ReadLayoutOf(2, 0, &read);
        ASSERT_EQ(read, 0);
        DiscLayoutRecord source{};
        ASSERT_EQ(ReadTocRecord(DiscRecorder{0, 1, 0, 0, 0}, source), 0);
        EXPECT_EQ(LayoutSessionCount(copy), 2);
        EXPECT_EQ(LayoutTrackCount(copy), 4);
        for (int t = 1; t <= 4; ++t) EXPECT_EQ(copy.trackStart[t - 1], source.trackStart[t - 1]) << "track " << t;
    }

    // Bytes per block of the recorder's WRITE commands.
    std::vector<uint32_t> WriteBlockSizes() {
        std::vector<uint32_t> sizes;
        for (const vbus::LogEntry& e : (**bus_).logOf(0x2A)) {
            const uint32_t blocks = uint32_t(e.cdb[7]) << 8 | e.cdb[8];
            if (e.target == 2 && blocks) {
                const uint32_t size = e.dataLength / blocks;
                if (std::find(sizes.begin(), sizes.end(), size) == sizes.end()) sizes.push_back(size);
            }
        }
        return sizes;
    }

    // The one pressed disc.
    static inline std::unique_ptr<SourceDisc>& source_ = sources_;
    bool screenshots_ = false;
};

// The disc read raw into a temporary image and written back: raw with a
// 16-byte Q (class 2), raw with 96 P-W bytes (class 5), or with a cue sheet
// (an ordinary recorder); one of them after a test pass. Every block of the lead-in, the pauses, the tracks
// and the lead-outs (the writer's own Q) must pass the recorder's checks.
struct ClassCase {
    const char* name;
    const char* product;
    const char* settings;              // of the recorder
    std::vector<uint32_t> blockSizes;  // of the WRITE commands
    bool testFirst;                    // "Test first and then record"
};

void PrintTo(const ClassCase& c, std::ostream* out) { *out << c.name; }

class SectorcloneClasses : public Sectorclone, public ::testing::WithParamInterface<ClassCase> {};

TEST_P(SectorcloneClasses, CopiesTheTwoSessionDisc) {
    const ClassCase& c = GetParam();
    Start(c.product, {}, 0, c.settings);
    ASSERT_FALSE(HasFatalFailure());
    screenshots_ = std::string(c.name) == "Raw2368";
    WalkToInformation({}, c.testFirst);
    ASSERT_FALSE(HasFatalFailure());
    PressStart();
    ExpectSuccess();
    EXPECT_EQ(TempFiles(), 0u) << "the temporary image is removed";
    EXPECT_EQ(WriteBlockSizes(), c.blockSizes);
    EXPECT_EQ((**bus_).drive(0, 2, 0)->rawFault(), "");
    ExpectCopyOfTheSource();
}

INSTANTIATE_TEST_SUITE_P(Classes, SectorcloneClasses,
                         ::testing::Values(ClassCase{"Raw2368", "CD-RW VR-CLASS2", "", {2368}, false},
                                           ClassCase{"Raw2448TestFirst", "CD-RW VR-CLASS5", "", {2448}, true},
                                           // The cue sheet names the data tracks in the CD-DA form
                                           // (their sectors sent scrambled): a recorder that takes it.
                                           ClassCase{"CueSheet", "CD-RW VR-4816", R"(, "dataInAudioForm": true)",
                                                     {2352}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The disc read into a chosen ".rmg" file (the Option page skipped both ways):
// every track as raw sectors, data scrambled, an unreadable data sector as
// 0x55 with its own header and an unreadable sector of the long audio track
// (whose end is not probed) as zeros. The file
// then recorded raw: the same disc, the made-up sector included.
TEST_F(Sectorclone, ImageWithUnreadableSectorsThenDiscFromIt) {
    // The long audio track starts after the data track and its 150-sector pregap.
    const int audioStart = int(fs::file_size(source_->Path("data.iso")) / 2048) + 150;
    const int badData = 600, badAudio = audioStart + 50;
    Start("CD-RW VR-CLASS2", {badData, badAudio});
    ASSERT_FALSE(HasFatalFailure());
    ToImageDestination("disc.rmg");
    ASSERT_FALSE(HasFatalFailure());
    form_->BTN_Previous->click();
    ASSERT_EQ(form_->CurrentPage(), TForm_CopyWizard::PAGE_DRIVE);
    EXPECT_FALSE(form_->BTN_Previous->isEnabled()) << "no page before Select Drive";
    form_->BTN_Next->click();
    PressStart();
    // The report counts the sectors made up.
    EXPECT_EQ(form_->LastResult(), 1) << ::testing::PrintToString(boxes_.Texts());
    ASSERT_FALSE(boxes_.shown.empty());
    EXPECT_EQ(boxes_.shown.back().text, GetMessageText(169) + "\n\nUnreadable sectors made up in the copy: 2");

    const std::vector<uint8_t> image = copytest::ReadWhole(saveAs_);
    ASSERT_GE(image.size(), size_t(kDiscLayoutRecordBytes));
    DiscLayoutRecord header{};
    std::memcpy(&header, image.data(), sizeof header);
    EXPECT_EQ(std::string(header.imageName, 16), "RMG Image V1.00 ");
    ASSERT_EQ(CheckRmgHeader(header, int64_t(image.size())), IMAGE_HEADER_OK);
    EXPECT_EQ(int64_t(image.size()), kDiscLayoutRecordBytes + RmgDataBytes(header));
    const auto sectorAt = [&](int track, int lba) {
        const int64_t at = RmgTrackOffset(header, track) + int64_t(lba - header.trackStart[track - 1]) * 2352;
        return std::vector<uint8_t>(image.begin() + at, image.begin() + at + 2352);
    };
    std::vector<uint8_t> fill(2352, 0x55);
    const uint8_t sync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(std::begin(sync), std::end(sync), fill.begin());
    fill[12] = 0x00, fill[13] = 0x10, fill[14] = 0x00, fill[15] = 0x01;  // LBA 600: 00:10:00, Mode 1
    vbus::cd::scramble(fill.data() + 12, 2340);
    EXPECT_EQ(sectorAt(1, badData), fill);
    EXPECT_EQ(sectorAt(2, badAudio), std::vector<uint8_t>(2352, 0));
    // A readable data sector is the disc's raw sector, scrambled.
    std::vector<uint8_t> raw(2352);
    vbus::SectorKind kind;
    ASSERT_EQ(SourceDiscOnBus().readRaw(601, raw.data(), &kind), vbus::Disc::Read::Ok);
    vbus::cd::scramble(raw.data() + 12, 2340);
    EXPECT_EQ(sectorAt(1, 601), raw);

    // The image as the source of a raw copy.
    openPath_ = saveAs_;
    form_->Radio_Object_Drive->click();
    form_->Radio_Source_File->click();
    form_->BTN_Source_Browse->click();
    boxes_.shown.clear();
    WalkToInformation();
    ASSERT_FALSE(HasFatalFailure());
    PressStart();
    ExpectSuccess();
    EXPECT_TRUE(fs::exists(saveAs_)) << "the chosen image stays";
    EXPECT_EQ((**bus_).drive(0, 2, 0)->rawFault(), "");
    LoadDisc(0, 2, 0, 0);
    for (int i = 0; i < 20 && TestUnitReady(0, 2, 0, 0) != 1; ++i) sleepMs(100);
    DiscLayoutRecord copy{};
    ASSERT_EQ(ReadTocRecord(DiscRecorder{0, 2, 0, 0, 0}, copy), 0);
    EXPECT_EQ(LayoutSessionCount(copy), 2);
    // The made-up sector reads back as the fill with its header.
    std::vector<uint8_t> got(2352);
    ASSERT_EQ(CopyDisc().readRaw(badData, got.data(), &kind), vbus::Disc::Read::Ok);
    vbus::cd::scramble(fill.data() + 12, 2340);
    EXPECT_TRUE(std::equal(fill.begin(), fill.begin() + 16, got.begin()));
    EXPECT_EQ(got[100], 0x55);
}

// A source drive that stops being ready while the disc is read: the job stops
// with the read error, nothing made up, and no image is left.
TEST_F(Sectorclone, ASourceThatIsNotReadyStopsTheImage) {
    Start("CD-RW VR-CLASS2", {600, 601}, 0, "", "cd-recorder", "cd-r", "2/04/00");
    ASSERT_FALSE(HasFatalFailure());
    ToImageDestination("disc.rmg");
    ASSERT_FALSE(HasFatalFailure());
    PressStart();
    EXPECT_EQ(form_->LastResult(), 0);
    EXPECT_EQ(boxes_.Texts(), (std::vector<std::string>{GetMessageText(172), GetMessageText(170)}));
    EXPECT_FALSE(fs::exists(saveAs_));
}

// What the drive page refuses, each with its box, the page kept: a ".rmg"
// source that is a ".cpm" image or is cut short (184), a recorder whose class
// the raw copy cannot write (30170), a blank disc without room for the source
// and its 6750-block lead-out (137).
TEST_F(Sectorclone, TheDrivePageRefuses) {
    Start("CD-RW VR-CLASS2");
    ASSERT_FALSE(HasFatalFailure());
    saveAs_ = P("good.rmg");
    form_->Radio_Object_File->click();
    form_->BTN_Object_Browse->click();
    form_->BTN_Next->click();
    PressStart();
    ExpectSuccess();
    const std::vector<uint8_t> good = copytest::ReadWhole(saveAs_);
    DiscLayoutRecord header{};
    std::memcpy(&header, good.data(), sizeof header);
    const int discSize = header.trackStart[header.trackCount];
    TearDown();

    struct Row {
        const char* name;
        const char* product;
        int capacity;
        std::function<void(std::vector<uint8_t>&)> damage;  // an image source when set
        int message;                                         // 0: accepted
        const char* settings = "";                           // more keys of the recorder
        const char* kind = "cd-recorder";
        const char* medium = "cd-r";
    };
    const Row rows[] = {
        {"cpm image", "CD-RW VR-CLASS2", 0, [](std::vector<uint8_t>& b) { std::memcpy(b.data(), "CPM", 3); }, 184},
        {"lower-case name", "CD-RW VR-CLASS2", 0, [](std::vector<uint8_t>& b) { std::memcpy(b.data(), "rmg image", 9); },
         0},
        {"one sector short", "CD-RW VR-CLASS2", 0, [](std::vector<uint8_t>& b) { b.resize(b.size() - 2352); }, 184},
        {"class 6 recorder", "CD-RW VR-CLASS6", 0, {}, 30170},
        {"no room for the lead-out", "CD-RW VR-CLASS2", discSize + 6749, {}, 137},
        {"room for the lead-out", "CD-RW VR-CLASS2", discSize + 6750, {}, 0},
        // Written with a cue sheet, the data tracks go in the CD-DA form.
        {"cue-sheet recorder refusing data in the CD-DA form", "CD-RW VR-4816", 0, {}, kMsgRawDataFormRefused},
        {"cue-sheet recorder taking it", "CD-RW VR-4816", 0, {}, 0, R"(, "dataInAudioForm": true)"},
        {"a DVD in the recorder", "DVD-RW VD-1640", 0, {}, kMsgDestinationHoldsDvd, "", "dvd-recorder", "dvd-r"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Start(row.product, {}, row.capacity, row.settings, row.kind, row.medium);
        ASSERT_FALSE(HasFatalFailure());
        (**bus_).clearLog();
        if (row.damage) {
            std::vector<uint8_t> bytes = good;
            row.damage(bytes);
            openPath_ = P("source.rmg");
            std::ofstream(openPath_, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
            form_->Radio_Source_File->click();
            form_->BTN_Source_Browse->click();
        }
        boxes_.shown.clear();
        form_->BTN_Next->click();
        if (row.message) {
            EXPECT_EQ(form_->CurrentPage(), TForm_CopyWizard::PAGE_DRIVE);
            ASSERT_EQ(boxes_.shown.size(), 1u) << ::testing::PrintToString(boxes_.Texts());
            EXPECT_EQ(boxes_.shown[0].text, GetMessageText(row.message));
        } else {
            EXPECT_EQ(form_->CurrentPage(), TForm_CopyWizard::PAGE_OPTION) << ::testing::PrintToString(boxes_.Texts());
        }
        // Nothing reached the disc: no write, no reservation, no close.
        EXPECT_EQ(CommandsTo(2, {0x2A, 0xAA, 0x53, 0x5B}), 0u);
        if (std::string(row.kind) == "cd-recorder") EXPECT_TRUE(CopyDisc().sessions().empty());
        TearDown();
    }
}

// The recorder of the bus the provider makes when none is named: the raw copy
// of a disc with data tracks goes onto it (with a cue sheet, the data tracks
// in the CD-DA form).
TEST_F(Sectorclone, TheDefaultBussRecorderCopies) {
    const nlohmann::json bus = nlohmann::json::parse(vbus::defaultBusJson());
    nlohmann::json recorder;
    for (const nlohmann::json& device : bus.at("adapters").at(0).at("devices"))
        if (device.at("kind") == "cd-recorder") recorder = device;
    ASSERT_FALSE(recorder.is_null());
    std::string settings;
    for (const auto& [key, value] : recorder.items())
        if (key != "target" && key != "lun" && key != "kind" && key != "vendor" && key != "product" &&
            key != "medium")
            settings += ", \"" + key + "\": " + value.dump();
    Start(recorder.at("product").get<std::string>(), {}, 0, settings);
    ASSERT_FALSE(HasFatalFailure());
    WalkToInformation();
    ASSERT_FALSE(HasFatalFailure());
    PressStart();
    ExpectSuccess();
    EXPECT_EQ(WriteBlockSizes(), std::vector<uint32_t>{2352});
    ExpectCopyOfTheSource();
}

// The job holds its recorder from its start to its end, claimed once for a
// test pass and a recording pass; a recorder whose disc the system has mounted
// ends the job before anything is written, with a box naming the device.
TEST_F(Sectorclone, TheJobClaimsItsRecorderOnce) {
    for (const bool mounted : {false, true}) {
        SCOPED_TRACE(mounted ? "mounted" : "granted");
        Start("CD-RW VR-CLASS2");
        ASSERT_FALSE(HasFatalFailure());
        {
            copyprogram::ClaimingProvider claims(*bus_);
            if (mounted) claims.answer = copyprogram::ClaimingProvider::Answer::RefuseMounted;
            WalkToInformation({}, true);
            ASSERT_FALSE(HasFatalFailure());
            boxes_.shown.clear();
            PressStart();
            ExpectClaimedOnce(claims, mounted);
            EXPECT_EQ(TempFiles(), 0u);
        }
        TearDown();
    }
}

// "Test first and then record", Abort confirmed while the recorder is waited
// for between the passes: no recording pass, message 170, the blank stays
// blank and the temporary image is gone.
TEST_F(Sectorclone, AbortBetweenThePassesHolds) {
    Start("CD-RW VR-CLASS2");
    ASSERT_FALSE(HasFatalFailure());
    WalkToInformation({}, true);
    ASSERT_FALSE(HasFatalFailure());
    AbortBetweenPasses(2);
    PressStart();
    ExpectAbortedBetweenPasses(2);
    EXPECT_TRUE(CopyDisc().sessions().empty() && CopyDisc().tracks().empty()) << "the disc was written";
    EXPECT_EQ(TempFiles(), 0u);
}

// Abort while the disc is being read: the job reports failure and leaves no
// image behind, neither the temporary one nor a chosen file.
TEST_F(Sectorclone, AbortWhileReadingLeavesNoImage) {
    for (const bool toFile : {false, true}) {
        SCOPED_TRACE(toFile ? "chosen file" : "temporary image");
        Start("CD-RW VR-CLASS2");
        ASSERT_FALSE(HasFatalFailure());
        saveAs_ = P("aborted.rmg");
        WalkToInformation([&] {
            if (!toFile) return;
            form_->Radio_Object_File->click();
            form_->BTN_Object_Browse->click();
        });
        ASSERT_FALSE(HasFatalFailure());
        // Clicked at the first window messages the reading lets through.
        QTimer::singleShot(0, form_.get(), [this] { form_->BTN_Abort->click(); });
        PressStart();
        EXPECT_EQ(form_->LastResult(), 0);
        ASSERT_FALSE(boxes_.shown.empty());
        EXPECT_EQ(boxes_.shown.back().text, GetMessageText(170));
        EXPECT_EQ(TempFiles(), 0u);
        EXPECT_FALSE(fs::exists(saveAs_));
        TearDown();
    }
}

}  // namespace
