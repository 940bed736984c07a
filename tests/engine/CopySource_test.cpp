// The audio copy source against pressed discs made at test time with sox (and
// genisoimage for a data track) in an emulated reader: the all-or-nothing
// trimming of silent track tails, a disc read into a ".cpm" whose tracks are
// sox's own files, a track copied into an image file, the source drive table
// beside the recorders, the track list's rows and totals, and the read-speed
// command.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "AppSeams.h"
#include "BusTestSupport.h"
#include "Bytes.h"
#include "CopyTestSupport.h"
#include "Lib_aspi_read.h"
#include "Lib_audiocopy.h"
#include "Lib_copyring.h"
#include "Lib_copysource.h"
#include "Lib_cpmimage.h"
#include "Lib_devicescan.h"
#include "Lib_recstate.h"
#include "Lib_vandrel_dll.h"
#include "Lib_writetable.h"
#include "VirtualBus.h"

namespace {

constexpr int kSamplesPerSector = 588;

// One track of a pressed disc: sound, then digital silence, in sectors; or a
// data track of that many 2048-byte blocks.
struct PressedTrack {
    int soundSectors;
    int silentSectors;
    bool data = false;
};

class PressedAudioDisc : public ::testing::Test {
protected:
    void SetUp() override {
        copytest::UseCopyCatalogue();
        useVirtualTime();
        MarkUiThread();
        ASSERT_EQ(AllocateCache(kFixedCacheSlots), 0);
    }
    void TearDown() override {
        SetCopySourceView(nullptr);
        SetDeviceScanView(nullptr);
        FreeAspiLibrary();
        vbus::unbindEntryPoints();
        bus_.reset();
        FreeCache();
        useRealTime();
    }

    // Makes the tracks' files and the cue sheet "disc<n>.cue"; returns its name.
    std::string Press(const std::vector<PressedTrack>& tracks) {
        const std::string name = "disc" + std::to_string(++discs_);
        std::ofstream cue(folder_.path() + "/" + name + ".cue");
        for (size_t i = 0; i < tracks.size(); ++i) {
            const PressedTrack& t = tracks[i];
            const std::string file = name + "-t" + std::to_string(i + 1) + (t.data ? ".iso" : ".raw");
            std::string make;
            if (t.data) {
                make = "mkdir -p tree" + std::to_string(i) + " && head -c " + std::to_string(t.soundSectors * 2048) +
                       " /dev/urandom > tree" + std::to_string(i) + "/noise && genisoimage -quiet -o " + file +
                       " tree" + std::to_string(i);
            } else {
                make = "sox -D -r 44100 -c 2 -n -b 16 -e signed-integer -L " + file + " synth " +
                       std::to_string(t.soundSectors * kSamplesPerSector) + "s sine " + std::to_string(300 + 70 * i) +
                       " gain -4 pad 0 " + std::to_string(t.silentSectors * kSamplesPerSector) + "s";
            }
            EXPECT_EQ(std::system(("cd '" + folder_.path() + "' && " + make).c_str()), 0) << make;
            files_.push_back(folder_.path() + "/" + file);
            cue << "FILE \"" << file << "\" BINARY\n  TRACK " << (i + 1 < 10 ? "0" : "") << (i + 1)
                << (t.data ? " MODE1/2048\n" : " AUDIO\n") << "    INDEX 01 00:00:00\n";
        }
        return name + ".cue";
    }

    // A reader on 0:1:0 holding the cue sheet (with these defects), and any
    // further devices.
    void Insert(const std::string& cue, const std::string& defects = "", const std::string& more = "") {
        const std::string json = R"({"adapters": [{"name": "Bus", "devices": [{"target": 1, "lun": 0,
            "kind": "cd-reader", "spinUpMs": 0, "medium": {"type": "cd-rom", "image": ")" +
                                 cue + "\"" + (defects.empty() ? "" : ", \"defects\": " + defects) + "}}" + more +
                                 "]}]}";
        std::string error;
        bus_ = vbus::Bus::fromJson(json, folder_.path(), &error);
        ASSERT_TRUE(bus_) << error;
        const vbus::EntryPoints entry = vbus::bindEntryPoints(*bus_);
        ASSERT_EQ(BindAspiProvider(entry.getSupportInfo, entry.sendCommand), 1);
        TestUnitReady(0, 1, 0, 0);  // the new disc's unit attention
        ASSERT_EQ(TestUnitReady(0, 1, 0, 0), 1);
    }

    // The record before the silent tails are looked at.
    DiscLayoutRecord EngineRecord() {
        DiscLayoutRecord r;
        EXPECT_EQ(ReadTocRecord(kReader, r), 0);
        TrimTrackEnds(kReader, 0, r);
        return r;
    }

    void LoadFromReader() {
        CopySource.kind = SOURCE_KIND_DRIVE;
        CopySource.drive = kReader;
        LoadSourceToc();
    }

    const DiscRecorder kReader{0, 1, 0, 0, 0};
    bustest::ScratchFolder folder_;
    std::unique_ptr<vbus::Bus> bus_;
    std::vector<std::string> files_;
    int discs_ = 0;
};

TEST_F(PressedAudioDisc, SilentTailsAreTrimmedOnlyWhenEveryProbedTailIsSilent) {
    struct Case {
        const char* what;
        std::vector<PressedTrack> tracks;
        std::set<int> trimmed;   // tracks that lose 152 sectors
        std::set<int> unprobed;  // tracks whose sectors no read may touch
        bool fourthTailUnreadable = false;
    };
    const PressedTrack silent{700, 152}, loud{852, 0};
    const Case cases[] = {
        {"the fourth tail has sound: nothing is trimmed", {silent, silent, silent, loud, silent}, {}, {}},
        {"every tail silent: all but the session's last", {silent, silent, silent, silent, silent}, {1, 2, 3, 4}, {}},
        {"a tail that does not read counts as silent", {silent, silent, silent, loud, silent}, {1, 2, 3, 4}, {},
         true},
        {"a track of 600 sectors is not probed", {silent, {600, 0}, silent, silent}, {1, 3}, {2}},
        {"a data track is not probed", {{900, 0, true}, silent, silent, silent}, {2, 3}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string cue = Press(c.tracks);
        std::string defects;
        if (c.fourthTailUnreadable) {
            // The fourth track's last 152 sectors (its start after three tracks of 852).
            defects = "{\"unreadable\": [[" + std::to_string(3 * 852 + 700) + ", " + std::to_string(4 * 852 - 1) + "]]}";
        }
        Insert(cue, defects);
        const DiscLayoutRecord before = EngineRecord();
        ASSERT_EQ(LayoutTrackCount(before), int(c.tracks.size()));
        bus_->clearLog();
        DiscLayoutRecord after = before;
        TrimSilentTrackTails(kReader, after);
        for (int t = 1; t <= int(c.tracks.size()); ++t) {
            EXPECT_EQ(after.trackStart[t - 1], before.trackStart[t - 1]) << t;
            EXPECT_EQ(after.trackLastReadable[t - 1], before.trackLastReadable[t - 1] - (c.trimmed.count(t) ? 152 : 0))
                << "track " << t;
        }
        for (int t : c.unprobed) {
            const int start = before.trackStart[t - 1], last = before.trackLastReadable[t - 1];
            for (const vbus::LogEntry& e : bus_->logOf(0xBE)) {
                const int lba = int(bytes::getBe32(&e.cdb[2]));
                EXPECT_FALSE(lba >= start && lba <= last) << "track " << t << " read at " << lba;
            }
        }
    }
}

TEST_F(PressedAudioDisc, ADiscReadIntoACpmImageHoldsTheSourcesTracks) {
    Press({{400, 0}, {700, 20}, {650, 0}});
    Insert("disc1.cue");
    LoadFromReader();
    const DiscLayoutRecord record = CopySource.record;
    ASSERT_EQ(LayoutTrackCount(record), 3);

    // Every track appended in runs of 25 from the drive, as the image copy reads it.
    CpmImageWriter image;
    ASSERT_EQ(image.CreateTemporary(folder_.path()), 0);
    ASSERT_EQ(image.WriteHeader(record), 0);
    DriveRingSource drive(kReader, TrackReadFormat(0));
    std::vector<uint8_t> run(kCacheSlotBytes);
    for (int t = 1; t <= 3; ++t) {
        int start = 0, last = 0;
        ASSERT_EQ(GetTrackRange(record, t, &start, &last), 0);
        for (int lba = start; lba <= last; lba += 25) {
            const int n = std::min(25, last - lba + 1);
            ASSERT_TRUE(drive.ReadRun(lba, n, run.data()));
            ASSERT_EQ(image.Append(run.data(), size_t(n) * 2352), 0);
        }
    }
    ASSERT_EQ(image.Finish(record), 0);

    const std::vector<uint8_t> file = copytest::ReadWhole(image.Path());
    ASSERT_EQ(int64_t(file.size()), kDiscLayoutRecordBytes + ImageDataBytes(record));
    const int handle = image.Handle();
    DiscLayoutRecord header;
    ASSERT_EQ(ReadImageHeader(handle, header), IMAGE_HEADER_OK);
    for (int t = 1; t <= 3; ++t) {
        SCOPED_TRACE(t);
        const std::vector<uint8_t> source = copytest::ReadWhole(files_[size_t(t - 1)]);
        const size_t bytes = size_t(record.trackLastReadable[t - 1] - record.trackStart[t - 1] + 1) * 2352;
        ASSERT_LE(bytes, source.size());
        ASSERT_EQ(SeekImageTrack(handle, t), 0);
        std::vector<uint8_t> track(bytes);
        ASSERT_EQ(::read(handle, track.data(), bytes), ssize_t(bytes));
        EXPECT_TRUE(std::equal(track.begin(), track.end(), source.begin())) << "track " << t << " differs from sox's";
    }
    // Whole tracks: the session lead-out (LBA + 150) less the run-out of 150
    // is the last track's end; the silence of track 2 is kept, as track 1's
    // tail has sound.
    EXPECT_EQ(record.trackLastReadable[0] - record.trackStart[0] + 1, 400);
    EXPECT_EQ(record.trackLastReadable[1] - record.trackStart[1] + 1, 720);
    EXPECT_EQ(record.trackLastReadable[2] - record.trackStart[2] + 1, 650);
    EXPECT_EQ(record.trackStart[3], 400 + 720 + 650);  // the lead-out after the last track

    // The image as a source lists the same tracks.
    CopySource.kind = SOURCE_KIND_IMAGE;
    CopySource.imageName = image.Path();
    LoadSourceToc();
    EXPECT_EQ(std::memcmp(&CopySource.record, &record, sizeof record), 0);
    // A damaged copy of it lists nothing.
    const std::string damaged = folder_.path() + "/damaged.cpm";
    std::ofstream(damaged, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), 2456 + 100);
    CopySource.imageName = damaged;
    LoadSourceToc();
    EXPECT_EQ(LayoutTrackCount(CopySource.record), 0);
    CopySource.kind = SOURCE_KIND_DRIVE;
}

// The source and options windows' controls as a recording view.
class RecordingSourceView : public CopySourceView {
public:
    void AddSource(const std::string& line) override { lines.push_back(line); }
    void SelectSource(int index) override { selected = index; }
    void SetEnabled(SourceControl c, bool on) override { enabled[c] = on; }
    void SetChecked(SourceControl c, bool on) override { checked[c] = on; }
    bool DriveSourceChosen() const override { return drive; }
    std::vector<std::string> lines;
    int selected = -1;
    std::map<SourceControl, bool> enabled, checked;
    bool drive = true;
};

TEST_F(PressedAudioDisc, EveryCdDriveIsASourceAndTheFirstReaderIsChosen) {
    Press({{400, 0}});
    SetSupportLibraryPlacesForTests(std::string(VANDREL_BIN_DIR) + "/", folder_.path() + "/none.so");
    ASSERT_EQ(LoadSupportLibrary(), 1);
    // A recorder on target 0 comes first in the scan; readers on 1 and 2.
    Insert("disc1.cue", "",
           R"(, {"target": 0, "kind": "cd-recorder", "vendor": "VANDREL", "product": "CD-RW VR-CLASS1", "spinUpMs": 0,
                 "medium": {"type": "cd-r", "file": "blank.cdr"}},
               {"target": 2, "kind": "cd-reader", "spinUpMs": 0, "medium": {"type": "none"}})");
    RecordingSourceView view;
    SetCopySourceView(&view);
    InstallCopySourceScan();
    {
        ScopedMessageBoxRecorder boxes;
        EXPECT_EQ(ScanCopyDevices(1), 1);
    }
    SetScannedCdDriveHook(nullptr);
    SetWriterSelectedHook(nullptr);
    EXPECT_EQ(DeviceTable.count, 1);
    ASSERT_EQ(SourceDeviceTable.count, 3);
    EXPECT_EQ(view.lines.size(), 3u);
    EXPECT_EQ(SourceDeviceTable.entries[0].target, 0);
    EXPECT_NE(SourceDeviceTable.entries[0].vendorType, 0);
    EXPECT_EQ(SourceDeviceTable.entries[1].vendorType, 0);
    EXPECT_EQ(view.selected, 1);
    EXPECT_EQ(CopySource.drive.target, 1);
    EXPECT_EQ(CopySource.sameDrive, 0);
    EXPECT_TRUE(view.enabled[SourceControl::CheckBox_TempFile]);

    // The recorder itself as the source forces the copy to disk first.
    SelectSourceDrive(0);
    EXPECT_EQ(CopySource.sameDrive, 1);
    EXPECT_TRUE(view.checked[SourceControl::CheckBox_TempFile]);
    EXPECT_FALSE(view.enabled[SourceControl::CheckBox_TempFile]);
    // An image source never is the same drive.
    view.drive = false;
    ApplySourceKind();
    EXPECT_EQ(CopySource.sameDrive, 0);
    EXPECT_EQ(CopySource.state, SOURCE_STATE_UNKNOWN);
    EXPECT_TRUE(view.enabled[SourceControl::BTN_Source_Browse]);
    view.drive = true;
    ApplySourceKind();
    EXPECT_EQ(CopySource.sameDrive, 1);
    SelectSourceDrive(1);
    FreeSupportLibrary();
    SetSupportLibraryPlacesForTests("", "");
}

TEST_F(PressedAudioDisc, TheReadSpeedCommandCarriesOnlyTheReadSpeed) {
    Press({{400, 0}});
    Insert("disc1.cue");
    for (uint16_t speed : {uint16_t(706), uint16_t(0xFFFF)}) {
        bus_->clearLog();
        EXPECT_EQ(SetCdReadSpeed(0, 1, 0, speed), 0);
        const auto cdbs = bustest::CdbsOf(*bus_, 0xBB);
        ASSERT_EQ(cdbs.size(), 1u);
        EXPECT_EQ(cdbs[0].size(), 12u);
        EXPECT_EQ(bytes::getBe16(&cdbs[0][2]), speed);
        EXPECT_EQ(bytes::getBe16(&cdbs[0][4]), 0);
    }
}

TEST(CopySourceList, RowsAndTotalsOfTheTrackList) {
    copytest::UseCopyCatalogue();
    DiscLayoutRecord r = copytest::Header({2, 1}, {{0, 0, 4499}, {1, 4500, 4574}, {2, 20000, 20749}});
    r.trackMode[1] = 1;
    const std::vector<SourceTrackRow> rows = SourceTrackRows(r);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].caption, "1");
    EXPECT_EQ(rows[0].length, "01:00");
    EXPECT_EQ(rows[0].mode, "Audio");
    EXPECT_EQ(rows[0].image, 0);
    EXPECT_EQ(rows[1].length, "00:01");
    EXPECT_EQ(rows[1].mode, "Data");
    EXPECT_EQ(rows[2].mode, "CDXA");
    EXPECT_EQ(rows[2].image, 1);

    CopySource.record = r;
    std::string tracks, length;
    UpdateListTotals({1, 3}, tracks, length);
    EXPECT_EQ(tracks, "Tracks: 2");
    EXPECT_EQ(length, "Length: 01:10:00 (M:S:F)");
    EXPECT_EQ(CopySource.checkedSectors, 5250);
    UpdateListTotals({}, tracks, length);
    EXPECT_EQ(tracks, "Tracks: 0");
    EXPECT_EQ(CopySource.checkedSectors, 0);
    CopySource.record = DiscLayoutRecord{};
}

// A track copied into an image file in reads of 25 sectors; a sector that does
// not read and a file that takes no more each end the copy with one box.
TEST_F(PressedAudioDisc, ATrackCopiedToAnImageFileInReadsOfTwentyFive) {
    struct Case {
        const char* what;
        std::string defects;
        const char* file;  // empty: a file in the scratch folder
        int result;
        const char* box;
    };
    const Case cases[] = {
        {"copied", "", "", 1, nullptr},
        {"an unreadable sector", "{\"unreadable\": [[27, 27]]}", "", 0, "Read source disc data error !"},
        {"a full file system", "", "/dev/full", 0, "Write image file error !"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        files_.clear();
        const std::string cue = Press({{30, 0}, {400, 0}});
        Insert(cue, c.defects);
        LoadFromReader();
        // The table of contents' length (the end probe of a short track stops
        // at an unreadable sector).
        ASSERT_EQ(CopySource.record.trackStart[0], 0);
        CopySource.record.trackLastReadable[0] = 29;
        const std::string path = *c.file ? std::string(c.file) : folder_.path() + "/track.bin";
        const int handle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(handle, 0);
        ScopedMessageBoxRecorder boxes;
        bus_->clearLog();
        JobRunFlag.store(1);
        EXPECT_EQ(CopyTrackToImage(handle, 1), c.result);
        ::close(handle);
        JobRunFlag.store(0);
        const auto shown = boxes->shown();
        if (!c.box) {
            EXPECT_TRUE(shown.empty());
            std::vector<int> lengths;
            for (const vbus::LogEntry& e : bus_->logOf(0xBE)) lengths.push_back(int(bytes::getBe32(&e.cdb[5]) & 0xFFFFFF));
            EXPECT_EQ(lengths, (std::vector<int>{25, 5}));
            const std::vector<uint8_t> written = copytest::ReadWhole(path);
            std::vector<uint8_t> source = copytest::ReadWhole(files_[0]);
            ASSERT_EQ(written.size(), 70560u);
            source.resize(70560);
            EXPECT_TRUE(written == source);
        } else {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].text, c.box);
            EXPECT_EQ(shown[0].title, "Error");
        }
    }
}

}  // namespace
