// The disc layout record against emulated recorders: its bytes for a
// two-session disc, readable track ends, volume labels, the disc state, and
// drives or files that report counts the record cannot hold.
#include "Lib_disclayout.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "Bytes.h"
#include "DiscLayoutSupport.h"
#include "DriveTestBus.h"

namespace {

using layouttest::IsoSession;
using layouttest::RecordTrack;

const char* kRecorder =
    R"([{"target": 1, "lun": 0, "kind": "cd-recorder", "spinUpMs": 0, "medium": {"type": "cd-r", "file": "disc.cdr"}}])";

const DiscRecorder kAtapi{0, 1, 0, 0, 0};

class StateView : public DiscStateView {
public:
    void SetDiscSpaceText(const std::string& text) override { spaceText = text; }
    void SetSessionButton(bool down, bool enabled) override {
        buttonDown = down;
        buttonEnabled = enabled;
    }
    void ClearSessionMenu() override { items.clear(); }
    void AddSessionMenuItem(const std::string& caption, int start) override { items.push_back({caption, start}); }

    std::string spaceText;
    bool buttonDown = false, buttonEnabled = true;
    std::vector<std::pair<std::string, int>> items;
};

class DiscLayout : public drivetest::DriveTestBus {
protected:
    void SetUp() override {
        DriveTestBus::SetUp();
        layouttest::UseCatalogue();
        SetDiscStateView(&view_);
        StartBus(kRecorder);
        ASSERT_EQ(TestUnitReady(0, 1, 0, 0), 1);
    }
    void TearDown() override {
        SetDiscStateView(nullptr);
        SetWriteSpeedFiller(nullptr);
        DriveTestBus::TearDown();
    }
    // Session 1: a 700-block Mode 1 track with a Joliet label; session 2: a
    // 400-block one with a primary label only.
    void RecordTwoSessions() {
        ASSERT_EQ(RecordTrack(1, 1, IsoSession(700, "FIRST_ISO", "First Joliet"), 2048, 8, true), 0);
        ASSERT_GT(RecordTrack(1, 2, IsoSession(400, "SECOND & MORE", ""), 2048, 8, true), 0);
    }

    StateView view_;
};

// Little-endian 32-bit value at a byte offset of the record.
void PutField(std::vector<uint8_t>& bytes, size_t offset, int32_t value) { bytes::putLe32(&bytes[offset], uint32_t(value)); }

TEST_F(DiscLayout, TwoSessionRecordHasItsGoldenBytes) {
    RecordTwoSessions();
    DiscLayoutRecord record;
    ASSERT_EQ(ReadTocRecord(kAtapi, record), 0);
    TrimTrackEnds(kAtapi, 0, record);

    std::vector<uint8_t> golden(kDiscLayoutRecordBytes, 0);
    std::memcpy(golden.data(), "CPM Image V1.00 ", 16);
    const struct {
        size_t offset;
        int32_t value;
    } fields[] = {
        {16, 0x00},     // disc type: CD-ROM
        {20, 2},        // sessions
        {24, 2},        // tracks
        {28, 1},        // appendable
        {32, 1},        // session 1: track 1
        {36, 2},        // session 2: track 2
        {436, 1},       // session 1 ends with track 1
        {440, 2},       //
        {840, 1},       // track 1: Mode 1
        {844, 1},       // track 2: Mode 1
        {1244, 852},    // lead-out of session 1: 700 blocks, 2 run-out, 150 post-gap
        {1248, 12654},  // of session 2
        {1648, 0},      // track 1 start
        {1652, 12102},  // track 2: 6750 lead-out and 4500 lead-in blocks after session 1
        {1656, 12504},  // after the last track: the disc's lead-out as READ TOC reports it
        {2052, 701},    // a long data track loses its 150-block run-out
        {2056, 12501},  // a short one is probed: its 400 blocks read, the run-out does not
    };
    for (const auto& f : fields) PutField(golden, f.offset, f.value);
    golden[312] = 0x55;  // the table of contents was read
    golden[316] = 0x00;  // both sessions CD-ROM
    golden[317] = 0x00;
    golden[716] = 0x55;  // the tracks' control nibbles were read:
    golden[720] = 0x04;  // both data tracks, copy not permitted
    golden[721] = 0x04;

    std::vector<uint8_t> bytes(kDiscLayoutRecordBytes);
    std::memcpy(bytes.data(), &record, bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(int(bytes[i]), int(golden[i])) << "byte " << i;

    int start = -1, last = -1;
    EXPECT_EQ(GetTrackRange(record, 2, &start, &last), 0);
    EXPECT_EQ(start, 12102);
    EXPECT_EQ(last, 12501);
    EXPECT_EQ(GetTrackRange(record, 3, &start, &last), -1);
}

TEST_F(DiscLayout, SectorClonesRecordCarriesItsOwnName) {
    DiscLayoutRecord record;
    InitLayoutRecord(record, kRmgImageName);
    EXPECT_EQ(std::string(record.imageName, 16), "RMG Image V1.00 ");
}

// A full TOC of 120 sessions, each claiming tracks 1 to 99, and a READ TOC of
// more tracks than a disc holds: the record keeps at most 99 of each, and no
// walk over it leaves it.
TEST_F(DiscLayout, MalformedFullTocDoesNotOverflowTheRecord) {
    RecordTwoSessions();
    SetReplyHook([](AspiExecRequest& r) {
        if (r.cdb[0] != 0x43 || r.targetStatus != 0) return;
        const int format = (r.cdb[2] & 0x0F) ? (r.cdb[2] & 0x0F) : (r.cdb[9] >> 6);
        uint8_t* d = static_cast<uint8_t*>(r.data);
        std::memset(d, 0, r.dataLength);
        size_t n = 0;
        const auto put = [&](const std::vector<uint8_t>& entry) {
            if (4 + n + entry.size() <= r.dataLength) std::memcpy(d + 4 + n, entry.data(), entry.size());
            n += entry.size();
        };
        if (format == 2) {
            for (int s = 1; s <= 120; ++s) {
                put({uint8_t(s), 0x14, 0, 0xA0, 0, 0, 0, 0, 1, 0x20, 0});
                put({uint8_t(s), 0x14, 0, 0xA1, 0, 0, 0, 0, 99, 0, 0});
                put({uint8_t(s), 0x14, 0, 0xA2, 0, 0, 0, 0, 79, 59, 74});
                put({uint8_t(s), 0x54, 0, 0xB0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF});
            }
        } else if (format == 0) {
            for (int t = 1; t <= 200; ++t) put({0, 0x14, uint8_t(t), 0, 0, 0, uint8_t(t), 0});
        } else {
            return;
        }
        bytes::putBe16(d, uint16_t(std::min<size_t>(n + 2, 0xFFFF)));
        d[2] = 1;
        d[3] = 0xFF;
    });

    struct Guarded {
        uint8_t before[64];
        DiscLayoutRecord record;
        uint8_t after[64];
    } g;
    std::memset(&g, 0xA5, sizeof g);
    ReadTocRecord(kAtapi, g.record);
    TrimTrackEnds(kAtapi, 0, g.record);
    EXPECT_LE(g.record.sessionCount, 99);
    EXPECT_LE(g.record.trackCount, 99);
    for (int s = 0; s < LayoutSessionCount(g.record); ++s) {
        int first = 0, last = 0;
        if (!LayoutSessionTracks(g.record, s, &first, &last)) continue;
        EXPECT_GE(first, 1);
        EXPECT_LE(last, LayoutTrackCount(g.record));
    }
    for (uint8_t b : g.before) ASSERT_EQ(b, 0xA5);
    for (uint8_t b : g.after) ASSERT_EQ(b, 0xA5);
}

// A record read from an image file may hold any counts: every walk clamps them.
TEST_F(DiscLayout, RecordFromAFileWithImpossibleCountsIsWalkedWithinItsArrays) {
    struct Case {
        const char* what;
        int32_t sessions, tracks, first, last;
    } cases[] = {
        {"huge counts", 5000, 5000, 1, 4000},
        {"negative counts", -7, -1, 1, 1},
        {"tracks past the end", 1, 2, 50, 101},
        {"first after last", 2, 3, 3, 1},
        {"track numbers below 1", 1, 3, -20, 0},
    };
    for (const Case& c : cases) {
        DiscLayoutRecord record;
        InitLayoutRecord(record);
        record.sessionCount = c.sessions;
        record.trackCount = c.tracks;
        for (int s = 0; s < kLayoutArrayRoom; ++s) {
            record.sessionFirstTrack[s] = c.first;
            record.sessionLastTrack[s] = c.last;
            record.sessionLeadOut[s] = 2000;
        }
        for (int t = 0; t < kLayoutArrayRoom; ++t) record.trackMode[t] = 1;
        EXPECT_LE(LayoutSessionCount(record), 99) << c.what;
        EXPECT_GE(LayoutSessionCount(record), 0) << c.what;
        TrimTrackEnds(kAtapi, 0, record);
        BuildSessionMenu(kAtapi, record);
        EXPECT_EQ(GetTrackRange(record, 100, nullptr, nullptr), -1) << c.what;
        EXPECT_EQ(GetTrackRange(record, 0, nullptr, nullptr), -1) << c.what;
    }
}

// A short track is probed one by one from start + 16 to its end: a sector
// that does not read is a read error inside the track, never its end; of the
// last sectors that do not read only 2, the run-out of a track written at
// once (here at 300 and 301), are left out.
TEST_F(DiscLayout, ShortTrackEndIsNotWhereAReadFails) {
    ASSERT_EQ(RecordTrack(1, 1, IsoSession(300, "SHORT", ""), 2048, 8, true), 0);
    struct Case {
        int unreadableFrom;  // -1: none injected
        int expected;
    } cases[] = {{-1, 299}, {298, 299}, {100, 299}, {16, 299}};
    for (const Case& c : cases) {
        bus().clearFaults();
        bus().clearLog();
        if (c.unreadableFrom >= 0) {
            vbus::FaultRule rule = vbus::FaultRule::failNth(0xBE, 1, {3, 0x11, 0x05});
            rule.lbaFirst = c.unreadableFrom;
            rule.count = 0;
            bus().addFault(rule);
        }
        DiscLayoutRecord record;
        ASSERT_EQ(ReadTocRecord(kAtapi, record), 0);
        TrimTrackEnds(kAtapi, 0, record);
        EXPECT_EQ(record.trackLastReadable[0], c.expected) << c.unreadableFrom;
        const auto reads = Log(0xBE);
        ASSERT_FALSE(reads.empty());
        EXPECT_EQ(bytes::getBe32(&reads.front().cdb[2]), 16u);
    }
    EXPECT_TRUE(boxes_->shown().empty());
}

// A start no CD can have: the READ TOC reply is refused. A record that holds
// such addresses anyway (one read from a file) is walked in 64 bits, and the
// short-track probe never reads more than a short track's sectors.
TEST_F(DiscLayout, TocAddressesOutsideTheCdRangeAreRefused) {
    ASSERT_EQ(RecordTrack(1, 1, IsoSession(300, "SHORT", ""), 2048, 8, true), 0);
    SetReplyHook([](AspiExecRequest& r) {
        if (r.cdb[0] != 0x43 || r.targetStatus != 0 || (r.cdb[2] & 0x0F) != 0 || (r.cdb[9] >> 6) != 0) return;
        uint8_t* d = static_cast<uint8_t*>(r.data);
        for (uint32_t at = 4; at + 8 <= r.dataLength; at += 8)
            if (d[at + 2] == 0xAA) bytes::putBe32(d + at + 4, 0x7FFFFFF0u);
    });
    DiscLayoutRecord record;
    EXPECT_NE(ReadTocRecord(kAtapi, record), 0);
    EXPECT_EQ(LayoutTrackCount(record), 0);
    SetReplyHook(nullptr);

    const struct {
        const char* what;
        int32_t start, leadOut;
    } cases[] = {
        {"start near the largest number", INT32_MAX - 5, 2000},
        {"lead-out near the largest number", 0, INT32_MAX},
        {"start near the smallest number", INT32_MIN + 5, 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bus().clearLog();
        InitLayoutRecord(record);
        record.sessionCount = 1;
        record.trackCount = 1;
        record.sessionFirstTrack[0] = record.sessionLastTrack[0] = 1;
        record.sessionLeadOut[0] = c.leadOut;
        record.trackStart[0] = c.start;
        record.trackMode[0] = 1;
        TrimTrackEnds(kAtapi, 0, record);
        EXPECT_LE(Log(0xBE).size(), 600u);
    }
}

// Mode 2 sectors read raw lose sync and header in place; the sectors overlap,
// so every byte is checked against a plain raw read.
TEST_F(DiscLayout, Mode2RunIsCompactedInPlace) {
    std::vector<uint8_t> data(size_t(300) * 2332);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13 + (i >> 9));
    for (int i = 0; i < 300; ++i) {
        uint8_t* s = &data[size_t(i) * 2332];
        s[0] = s[4] = 0, s[1] = s[5] = 0, s[2] = s[6] = 0x08, s[3] = s[7] = 0;
    }
    ASSERT_EQ(RecordTrack(1, 1, data, 2332, 13, true), 0);
    constexpr int kCount = 5;
    std::vector<uint8_t> raw(size_t(kCount) * 2352);
    ASSERT_EQ(ReadCD(0, 1, 0, 2352, 20, kCount, raw.data(), 0, 0xF8, 0, 0), REQUEST_DONE);

    for (int method : {0, 1}) {
        const DiscRecorder recorder{0, 1, 0, method, 0};
        const SectorReadFormat format = TrackReadFormat(TRACK_MODE_2);
        ASSERT_EQ(format.dataBlockType, 13);
        ASSERT_EQ(format.sectorSize, 2336);
        if (method == 1) {
            ASSERT_EQ(GetSetBlockLength(0, 1, 0, 2352, nullptr), 0);
        }
        std::vector<uint8_t> buffer(size_t(kCount) * 2352);
        ASSERT_EQ(ReadSectorsRetry(recorder, format, 20, kCount, buffer.data(), 3), REQUEST_DONE) << method;
        for (int i = 0; i < kCount; ++i) {
            ASSERT_TRUE(std::equal(raw.begin() + i * 2352 + 16, raw.begin() + i * 2352 + 2352,
                                   buffer.begin() + i * 2336))
                << "method " << method << " sector " << i;
        }
    }
}

// The SCSI read methods switch the block length for the probe and put the
// drive's own back; a long data track loses 2 more blocks with the run-out
// probe only when its end does not read.
TEST_F(DiscLayout, ScsiReadMethodsRestoreTheBlockLength) {
    ASSERT_EQ(RecordTrack(1, 1, IsoSession(300, "SCSI", ""), 2048, 8, true), 0);
    for (int method : {1, 2}) {
        const DiscRecorder recorder{0, 1, 0, method, 0};
        int before = 0;
        ASSERT_EQ(GetSetBlockLength(0, 1, 0, 0, &before), 0);
        DiscLayoutRecord record;
        ASSERT_EQ(ReadTocRecord(recorder, record), 0);
        bus().clearLog();
        TrimTrackEnds(recorder, 0, record);
        EXPECT_EQ(record.trackLastReadable[0], 299) << method;
        EXPECT_FALSE(Log(0x28).empty()) << "data is read with READ(10)";
        EXPECT_TRUE(Log(0xBE).empty());
        int after = 0;
        ASSERT_EQ(GetSetBlockLength(0, 1, 0, 0, &after), 0);
        EXPECT_EQ(after, before) << method;
    }
    EXPECT_TRUE(boxes_->shown().empty());
}

// Track at once leaves 2 run-out blocks that do not read before the 150 the
// trimming takes off: only the run-out probe finds them.
TEST_F(DiscLayout, RunOutProbeOfALongDataTrack) {
    ASSERT_EQ(RecordTrack(1, 1, IsoSession(700, "LONG", ""), 2048, 8, true), 0);
    struct Case {
        int probe;
        int expected;
        size_t reads;
    } cases[] = {{0, 701, 0}, {1, 699, 1}};
    for (const Case& c : cases) {
        DiscLayoutRecord record;
        ASSERT_EQ(ReadTocRecord(kAtapi, record), 0);
        bus().clearLog();
        TrimTrackEnds(kAtapi, c.probe, record);
        EXPECT_EQ(record.trackLastReadable[0], c.expected) << c.probe;
        const auto reads = Log(0xBE);
        ASSERT_EQ(reads.size(), c.reads);
        if (c.reads) {
            EXPECT_EQ(bytes::getBe32(&reads[0].cdb[2]), 677u) << "25 sectors ending at 701";
        }
    }
}

TEST_F(DiscLayout, ReadSectorsRetryTriesAsOftenAsAskedAndStopsAtSuccess) {
    ASSERT_EQ(RecordTrack(1, 1, IsoSession(300, "TRIES", ""), 2048, 8, true), 0);
    const SectorReadFormat format = TrackReadFormat(TRACK_MODE_1);
    std::vector<uint8_t> buffer(2352);
    Fail(0xBE, 1, {3, 0x11, 0x05}, 2);
    EXPECT_EQ(ReadSectorsRetry(kAtapi, format, 20, 1, buffer.data(), 3), REQUEST_DONE);
    EXPECT_EQ(Log(0xBE).size(), 3u);
    bus().clearLog();
    Fail(0xBE, 1, {3, 0x11, 0x05}, 5);
    EXPECT_NE(ReadSectorsRetry(kAtapi, format, 20, 1, buffer.data(), 2), REQUEST_DONE);
    EXPECT_EQ(Log(0xBE).size(), 2u);
    EXPECT_TRUE(boxes_->shown().empty());
}

TEST_F(DiscLayout, VolumeLabelOfJolietAndPlainSessions) {
    RecordTwoSessions();
    struct Case {
        int start;
        const char* label;
        int kind;
    } cases[] = {{0, "First Joliet", VOLUME_LABEL_JOLIET}, {12102, "SECOND & MORE", VOLUME_LABEL_ISO9660}};
    // The DVD form reads the same labels without touching the block length.
    struct Reader {
        const char* name;
        int (*read)(const DiscRecorder&, int, std::string&, int&);
        bool switchesBlockLength;
    } readers[] = {{"CD", ReadSessionVolumeLabel, true}, {"DVD", ReadDvdSessionVolumeLabel, false}};
    for (const Reader& r : readers) {
        SCOPED_TRACE(r.name);
        bus().clearLog();
        for (const Case& c : cases) {
            std::string label;
            int kind = 0;
            EXPECT_EQ(r.read(kAtapi, c.start, label, kind), 1) << c.start;
            EXPECT_EQ(label, c.label);
            EXPECT_EQ(kind, c.kind);
        }
        std::string label = "unchanged";
        int kind = 0;
        EXPECT_EQ(r.read(kAtapi, 100, label, kind), 0) << "no primary descriptor at 116";
        EXPECT_EQ(label, "unchanged");
        EXPECT_EQ(Log(0x1A).size() + Log(0x15).size() > 0, r.switchesBlockLength);
    }
}

// Joliet labels beyond ASCII: the UTF-16 units of the supplementary descriptor,
// surrogate pairs included, come back as UTF-8 text.
TEST_F(DiscLayout, JolietLabelsBeyondAsciiReadAsUtf8) {
    struct Case {
        const char* name;
        std::vector<uint16_t> units;  // big-endian on the disc, blank-padded to 16
        const char* label;
    } cases[] = {
        {"e acute", {'C', 'a', 'f', 0x00E9}, "Caf\xC3\xA9"},
        {"outside the BMP", {'G', 0xD834, 0xDD1E, 'x'}, "G\xF0\x9D\x84\x9Ex"},
        {"both, full length", {0x00E9, 0xD83D, 0xDE00, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm'},
         "\xC3\xA9\xF0\x9F\x98\x80" "abcdefghijklm"},
    };
    int track = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> data = IsoSession(400, "PLAIN", "x");
        uint8_t* id = data.data() + 17 * 2048 + 40;
        for (int i = 0; i < 16; ++i) bytes::putBe16(id + 2 * i, i < int(c.units.size()) ? c.units[size_t(i)] : ' ');
        const int start = RecordTrack(1, track++, data, 2048, 8, true);
        ASSERT_GE(start, 0);
        std::string label;
        int kind = 0;
        EXPECT_EQ(ReadSessionVolumeLabel(kAtapi, start, label, kind), 1);
        EXPECT_EQ(kind, VOLUME_LABEL_JOLIET);
        EXPECT_EQ(label, c.label);
    }
}

// A damaged descriptor set: the walk ends after a bounded number of sectors, or
// at the first sector that does not read, without an error box.
TEST_F(DiscLayout, VolumeLabelWalkIsBoundedAndStopsAtAFailedRead) {
    std::vector<uint8_t> data = IsoSession(300, "ENDLESS", "");
    for (int i = 17; i < 300; ++i) layouttest::PutDescriptor(&data[size_t(i) * 2048], 1, "AGAIN", false);
    ASSERT_EQ(RecordTrack(1, 1, data, 2048, 8, true), 0);

    std::string label;
    int kind = 0;
    bus().clearLog();
    EXPECT_EQ(ReadSessionVolumeLabel(kAtapi, 0, label, kind), 0);
    EXPECT_EQ(Log(0x28).size(), size_t(1 + kMaxVolumeDescriptors));

    bus().clearLog();
    vbus::FaultRule rule = vbus::FaultRule::failNth(0x28, 1, {3, 0x11, 0x05});
    rule.lbaFirst = rule.lbaLast = 20;
    rule.count = 0;
    bus().addFault(rule);
    EXPECT_EQ(ReadSessionVolumeLabel(kAtapi, 0, label, kind), 0);
    EXPECT_EQ(Log(0x28).size(), 5u) << "sectors 16 to 20";
    EXPECT_TRUE(boxes_->shown().empty());
}

TEST_F(DiscLayout, DiscStateOfAnEmptyDisc) {
    int fills = 0;
    SetWriteSpeedFiller([&] { ++fills; });
    EXPECT_EQ(ReadDiscState(kAtapi), 1);
    EXPECT_EQ(DiscState.nextTrack, 1);
    EXPECT_EQ(DiscState.openSession, 0);
    EXPECT_EQ(DiscState.freeBlocks, 359847);
    EXPECT_EQ(view_.spaceText, "Disc Free Space: 702.83MB   79:57:72 (M:S:F)");
    EXPECT_TRUE(view_.items.empty());
    EXPECT_TRUE(view_.buttonDown);
    EXPECT_FALSE(view_.buttonEnabled);
    EXPECT_EQ(fills, 1);
    EXPECT_FALSE(bus().drive(0, 1, 0)->removalPrevented());
}

TEST_F(DiscLayout, DiscStateOfTwoSessionsListsTheirLabels) {
    RecordTwoSessions();
    EXPECT_EQ(ReadDiscState(kAtapi), 1);
    EXPECT_EQ(DiscState.nextTrack, 3);
    EXPECT_EQ(DiscState.openSession, 0);
    ASSERT_EQ(view_.items.size(), 2u);
    EXPECT_EQ(view_.items[0].first, "# Session 1 - [First Joliet] (JOLIET)");
    EXPECT_EQ(view_.items[0].second, 0);
    EXPECT_EQ(view_.items[1].first, "# Session 2 - [SECOND & MORE] (ISO9660)");
    EXPECT_EQ(view_.items[1].second, 12102);
    EXPECT_FALSE(view_.buttonDown);
    EXPECT_TRUE(view_.buttonEnabled);
    EXPECT_EQ(view_.spaceText.rfind("Disc Free Space: ", 0), 0u);
}

TEST_F(DiscLayout, DiscStateNoticesASessionLeftOpen) {
    ASSERT_EQ(RecordTrack(1, 1, IsoSession(300, "OPEN", ""), 2048, 8, false), 0);
    EXPECT_EQ(ReadDiscState(kAtapi), 1);
    EXPECT_EQ(DiscState.nextTrack, 1);
    EXPECT_EQ(DiscState.openSession, 1);
}

TEST_F(DiscLayout, DiscStateWithoutADisc) {
    {
        std::lock_guard<std::mutex> lock(bus().mutex());
        std::string error;
        ASSERT_TRUE(bus().drive(0, 1, 0)->insert(vbus::MediumConfig{}, &error)) << error;
    }
    int fills = 0;
    SetWriteSpeedFiller([&] { ++fills; });
    EXPECT_EQ(ReadDiscState(kAtapi), 0);
    EXPECT_EQ(view_.spaceText, "No Disc");
    EXPECT_EQ(DiscState.freeBlocks, 0);
    EXPECT_EQ(fills, 1);
    for (const auto& box : boxes_->shown()) ADD_FAILURE() << box.title << ": " << box.text;
}

}  // namespace
