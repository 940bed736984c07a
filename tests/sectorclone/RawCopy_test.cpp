// The raw copy's reading side and its image against a pressed disc in an
// emulated reader: the trimming of track ends with raw reads, the reading of a
// track into an ".rmg" image with the fall-back to single sectors and the
// made-up sectors of what cannot be read, the image header check, and the
// lead-in tables' bound.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Bytes.h"
#include "CdSector.h"
#include "DriveTestBus.h"
#include "Lib_aspi.h"
#include "Lib_aspi_read.h"
#include "Lib_leadintoc.h"
#include "Lib_rawcopy.h"
#include "Lib_recstate.h"
#include "Lib_rmgimage.h"
#include "Lib_writetable.h"
#include "Stringtable.h"

namespace {

using drivetest::DriveTestBus;

constexpr int kAudioSectors = 400;

// A reader at 0:2 with a pressed disc: a data track (genisoimage, about 1500
// sectors) and a 400-sector audio track after a 2-second pregap.
class RawReading : public DriveTestBus {
protected:
    void SetUp() override {
        DriveTestBus::SetUp();
        const std::string make = "cd '" + scratch_ +
                                 "' && mkdir tree && seq 1 450000 > tree/numbers.txt"
                                 " && genisoimage -quiet -R -V RAWREAD -o data.iso tree"
                                 " && sox -D -r 44100 -c 2 -n -b 16 -e signed-integer -L tone.raw synth " +
                                 std::to_string(kAudioSectors * 588) + "s sine 440 gain -6";
        ASSERT_EQ(std::system(make.c_str()), 0) << "genisoimage and sox make the source";
        std::ofstream(Scratch("src.cue")) << "FILE \"data.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                                             "FILE \"tone.raw\" BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n"
                                             "    INDEX 01 00:00:00\n";
        // The pressed layout: the data track from 0, the audio pregap right after it.
        std::ifstream iso(Scratch("data.iso"), std::ios::binary | std::ios::ate);
        dataSectors_ = int(iso.tellg() / 2048);
        MarkUiThread();
        JobRunFlag.store(1);
    }
    void TearDown() override {
        JobRunFlag.store(0);
        DriveTestBus::TearDown();
    }

    // The reader, with these sectors unreadable (with the sense given, else a
    // medium error).
    void StartReader(const std::vector<int>& unreadable, const std::string& sense = "") {
        std::string list;
        for (int lba : unreadable) list += (list.empty() ? "" : ",") + std::to_string(lba);
        const std::string senseKey = sense.empty() ? "" : R"(, "sense": ")" + sense + "\"";
        StartBus(R"([{"target": 2, "lun": 0, "kind": "cd-reader", "spinUpMs": 0, "medium": {"type": "cd-rom",
                      "image": "src.cue", "defects": {"unreadable": [)" + list + "]" + senseKey + "}}}]");
        ASSERT_FALSE(HasFatalFailure());
        TestUnitReady(0, 2, 0, 0);
        ASSERT_EQ(ReadTocRecord(source_, layout_, kRmgImageName), 0);
        ASSERT_EQ(LayoutTrackCount(layout_), 2);
        ASSERT_EQ(AudioStart(), dataSectors_ + 150);
    }

    std::string Scratch(const std::string& name) const { return scratch_ + "/" + name; }
    int AudioStart() const { return dataSectors_ + 150; }

    // The sector as the image must hold it: the disc's raw sector, data scrambled
    // with the emulator's own scrambler.
    std::vector<uint8_t> Expected(int lba, bool data) {
        std::vector<uint8_t> raw(2352);
        vbus::SectorKind kind;
        const vbus::Disc& disc = *bus().drive(0, 2, 0)->disc();
        EXPECT_EQ(disc.readRaw(lba, raw.data(), &kind), vbus::Disc::Read::Ok) << lba;
        if (data) vbus::cd::scramble(raw.data() + 12, 2340);
        return raw;
    }

    const DiscRecorder source_{0, 2, 0, 0, 1};
    int dataSectors_ = 0;
    DiscLayoutRecord layout_{};
};

// The ends a raw copy takes: a long data track ends 150 sectors before the
// next track (its pregap is the writer's), 2 sooner when the raw probe finds
// its last two sectors unreadable; a short audio track ends at its session's
// lead-out, sectors that do not read inside it included (the copy makes them
// up) but for the last 2, taken as a run-out.
struct TrimCase {
    const char* name;
    int rawProbe;
    bool dataEndUnreadable;  // the data track's last two sectors
    int audioTailUnreadable; // sectors at the end of the audio track
    int dataEndFromPregap;   // expected data end: the audio pregap's start - this
    int audioEndFromStart;   // expected audio end: its start + this
};

class RawTrimming : public RawReading, public ::testing::WithParamInterface<TrimCase> {};

TEST_P(RawTrimming, TrackEndsFollowTheRawReads) {
    const TrimCase& c = GetParam();
    const int pregap = AudioStart() - 150;
    std::vector<int> bad;
    if (c.dataEndUnreadable) bad = {pregap - 2, pregap - 1};
    for (int i = 0; i < c.audioTailUnreadable; ++i) bad.push_back(AudioStart() + kAudioSectors - 1 - i);
    StartReader(bad);
    ASSERT_FALSE(HasFatalFailure());
    TrimRawTrackEnds(source_, c.rawProbe, layout_);
    EXPECT_EQ(layout_.trackLastReadable[0], pregap - c.dataEndFromPregap);
    EXPECT_EQ(layout_.trackLastReadable[1], AudioStart() + c.audioEndFromStart);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, RawTrimming,
    ::testing::Values(TrimCase{"AllReadableProbed", 1, false, 0, 1, kAudioSectors - 1},
                      TrimCase{"DataEndUnreadableProbed", 1, true, 0, 3, kAudioSectors - 1},
                      TrimCase{"DataEndUnreadableNotProbed", 0, true, 0, 1, kAudioSectors - 1},
                      TrimCase{"AudioTailUnreadable", 0, false, 30, 1, kAudioSectors - 3}),
    [](const auto& info) { return std::string(info.param.name); });

// A data sector that cannot be read is stored as 0x55 with a header of its own
// address and mode, scrambled; an audio one as zeros; everything else as the
// disc has it. After the failed run of 25 the reader goes on one sector at a
// time and returns to runs of 25 only after 201 good single reads.
TEST_F(RawReading, UnreadableSectorsAreMadeUpAndRunsOf25Return) {
    ASSERT_GT(AudioStart(), 1300);
    StartReader({1000, AudioStart() + 100});
    ASSERT_FALSE(HasFatalFailure());
    TrimRawTrackEnds(source_, 1, layout_);
    // The short audio track keeps its length: its unreadable sector is one the
    // image makes up.
    EXPECT_EQ(layout_.trackLastReadable[1], AudioStart() + kAudioSectors - 1);

    const int fd = ::open(Scratch("out.rmg").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ReadRawTrackToImage(source_, layout_, 1, fd), 1);
    ASSERT_EQ(ReadRawTrackToImage(source_, layout_, 2, fd), 1);
    ::close(fd);
    std::ifstream in(Scratch("out.rmg"), std::ios::binary);
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int dataSectors = layout_.trackLastReadable[0] + 1;
    const int audioSectors = layout_.trackLastReadable[1] - AudioStart() + 1;
    ASSERT_EQ(image.size(), size_t(dataSectors + audioSectors) * 2352);

    // LBA 1000 is 00:15:25; the made-up sector is scrambled like any data sector.
    std::vector<uint8_t> madeUp(2352, 0x55);
    const uint8_t header[16] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00,
                                0x00, 0x15, 0x25, 0x01};
    std::copy(std::begin(header), std::end(header), madeUp.begin());
    vbus::cd::scramble(madeUp.data() + 12, 2340);
    int differing = 0;
    for (int lba = 0; lba < dataSectors; ++lba) {
        const std::vector<uint8_t> want = lba == 1000 ? madeUp : Expected(lba, true);
        if (!std::equal(want.begin(), want.end(), image.begin() + long(lba) * 2352)) ++differing;
    }
    EXPECT_EQ(differing, 0) << "data sectors unlike the disc's";
    differing = 0;
    for (int i = 0; i < audioSectors; ++i) {
        const std::vector<uint8_t> want = i == 100 ? std::vector<uint8_t>(2352, 0) : Expected(AudioStart() + i, false);
        if (!std::equal(want.begin(), want.end(), image.begin() + long(dataSectors + i) * 2352)) ++differing;
    }
    EXPECT_EQ(differing, 0) << "audio sectors unlike the disc's";

    // The READ CD commands of the data track: runs of 25 up to 975, the failed
    // run at 1000, single sectors 1000 to 1201, runs of 25 again from 1202.
    std::vector<std::pair<int, int>> reads;
    for (const vbus::LogEntry& e : Log(0xBE)) {
        const int lba = int(bytes::getBe32(e.cdb.data() + 2));
        if (lba >= 950 && lba < 1300) reads.emplace_back(lba, int(bytes::getBe24(e.cdb.data() + 6)));
    }
    std::vector<std::pair<int, int>> want = {{950, 25}, {975, 25}, {1000, 25}};
    for (int lba = 1000; lba <= 1201; ++lba) want.emplace_back(lba, 1);
    for (int lba = 1202; lba < 1300; lba += 25) want.emplace_back(lba, 25);
    // The trimming probes read single sectors elsewhere; only the image's reads are here.
    ASSERT_GE(reads.size(), want.size());
    reads.erase(reads.begin(), reads.end() - long(want.size()));
    EXPECT_EQ(reads, want);
}

// A sector is made up only when the drive reports it unreadable (a medium
// error, sense key 3) and is counted; a drive that is not ready, a disc taken
// out or a failed transfer stops the reading with the read error and makes
// nothing up.
TEST_F(RawReading, OnlyMediumErrorsAreMadeUp) {
    const struct {
        const char* name;
        const char* sense;  // of the unreadable sectors; nullptr: a transfer without sense
        bool madeUp;
    } cases[] = {
        {"medium error", "3/11/05", true},
        {"unrecovered read", "3/11/00", true},
        {"not ready", "2/04/00", false},
        {"medium not present", "2/3A/00", false},
        {"failed transfer", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> bad = {1000, 1001};
        if (!c.sense) bad.clear();
        StartReader(bad, c.sense ? c.sense : "");
        ASSERT_FALSE(HasFatalFailure());
        if (!c.sense) {
            vbus::FaultRule rule = vbus::FaultRule::failNth(0xBE, 1, {});
            rule.action = vbus::FaultRule::Action::ZeroSense;
            rule.lbaFirst = 1000;
            rule.lbaLast = 1001;
            rule.count = 0;
            bus().addFault(rule);
        }
        boxes_->clear();
        layout_.trackLastReadable[0] = 1100;
        const int fd = ::open(Scratch("out.rmg").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        int madeUp = 0;
        const int result = ReadRawTrackToImage(source_, layout_, 1, fd, &madeUp);
        ::close(fd);
        EXPECT_EQ(result, c.madeUp ? 1 : 0);
        EXPECT_EQ(madeUp, c.madeUp ? 2 : 0);
        if (c.madeUp) {
            EXPECT_TRUE(boxes_->shown().empty());
        } else {
            ASSERT_EQ(boxes_->shown().size(), 1u);
            EXPECT_EQ(boxes_->shown()[0].text, GetMessageText(kMsgReadSourceError));
            // Nothing from the failing sector on is in the image.
            EXPECT_LE(std::filesystem::file_size(Scratch("out.rmg")), size_t(1000) * 2352);
        }
        FreeAspiLibrary();
        vbus::unbindEntryPoints();
        bus_.reset();
    }
}

// The ".rmg" header: the layout checks of a ".cpm" header, the name in any
// case, and the file's size counted in raw 2352-byte sectors (a file missing
// the last sector is refused, though at ".cpm" sizes it would hold the data).
TEST(RmgHeader, RefusesWhatTheFileCannotHold) {
    DiscLayoutRecord r{};
    InitLayoutRecord(r, kRmgImageName);
    r.sessionCount = 1;
    r.trackCount = 1;
    r.sessionFirstTrack[0] = r.sessionLastTrack[0] = 1;
    r.trackMode[0] = 1;
    r.trackStart[0] = 0;
    r.trackLastReadable[0] = 999;
    r.trackStart[1] = 1150;
    r.sessionLeadOut[0] = 1150 + 150;
    const int64_t whole = kDiscLayoutRecordBytes + 1000LL * 2352;
    struct Row {
        const char* name;
        const char* text;
        int64_t size;
        ImageHeaderCheck want;
    };
    const Row rows[] = {
        {"complete", "RMG Image", whole, IMAGE_HEADER_OK},
        {"lower case", "rmg image", whole, IMAGE_HEADER_OK},
        {"a .cpm header", "CPM Image", whole, IMAGE_HEADER_NAME},
        {"one sector short", "RMG Image", whole - 2352, IMAGE_HEADER_SHORT_FILE},
        {"header only", "RMG Image", kDiscLayoutRecordBytes, IMAGE_HEADER_SHORT_FILE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DiscLayoutRecord h = r;
        std::memcpy(h.imageName, row.text, 9);
        EXPECT_EQ(CheckRmgHeader(h, row.size), row.want);
    }
    // The size a ".cpm" header of the same layout needs: far less.
    EXPECT_EQ(CheckImageHeader(r, whole - 2352, kRmgImageName), IMAGE_HEADER_OK);
}

// The lead-in tables hold 3000 entries: a later session whose stretch would
// run past them is refused (the caller shows why), and nothing is written
// beyond the ring.
TEST(LeadInTables, ALaterSessionPastTheRingIsRefused) {
    DiscLayoutRecord r{};
    InitLayoutRecord(r, kRmgImageName);
    r.sessionCount = 2;
    r.trackCount = 2;
    r.sessionFirstTrack[0] = r.sessionLastTrack[0] = 1;
    r.sessionFirstTrack[1] = r.sessionLastTrack[1] = 2;
    r.trackStart[0] = 0;
    r.trackLastReadable[0] = 999;
    r.sessionLeadOut[0] = 1150;
    r.trackStart[1] = 12400;
    r.trackLastReadable[1] = 13399;
    r.sessionLeadOut[1] = 13550;
    r.trackStart[2] = 13400;
    QRingSpan[0] = {0, 24, 0};
    ASSERT_TRUE(BuildLeadInToc(r, 1));
    EXPECT_FALSE(LeadInTablesOverflowed());
    EXPECT_EQ(QRingSpan[1].first, 24);

    QRingSpan[0] = {kLeadInQRingSize - 10, 9, kLeadInQRingSize - 10};
    EXPECT_FALSE(BuildLeadInToc(r, 1));
    EXPECT_TRUE(LeadInTablesOverflowed());
    EXPECT_LE(QRingSpan[1].first + QRingSpan[1].count, kLeadInQRingSize);
    QRingSpan[0] = {};
    QRingSpan[1] = {};
}

}  // namespace
