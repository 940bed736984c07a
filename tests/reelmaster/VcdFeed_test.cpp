// The Mode 2 units of the feeder: packs into Form 2 units, margins, raw
// sectors, data-track units, and the piece boundaries of a track.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "Lib_cachereader.h"
#include "Lib_openahead.h"
#include "Lib_recstate.h"
#include "Lib_writetable.h"
#include "TimeSeam.h"
#include "ReelTestSupport.h"
#include "Reelmaster_vcdfeed.h"

namespace {

using namespace reeltest;
using Bytes = std::vector<uint8_t>;

// An MPEG-1 pack of `total` bytes: pack header and one video or audio packet.
Bytes Pack(size_t total, bool audio) {
    // Twelve bytes of pack header, then the packet's start code, stream id and length. The fill,
    // 0xA5 for audio and 0x5A for video, cannot be mistaken for zero padding.
    Bytes pack = {0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x00, 0x01,
                  0x00, 0x00, 0x01, uint8_t(audio ? 0xC0 : 0xE0), 0x00, 0x00};
    // The packet length counts what follows its own 6-byte header, so 18 bytes come off: a
    // 2324-byte pack stores 2306, or 0x09 0x02 in big-endian order. `total` must be at least 18,
    // or the unsigned subtraction wraps.
    const size_t length = total - 18;
    pack[16] = uint8_t(length >> 8);
    pack[17] = uint8_t(length);
    pack.resize(total, uint8_t(audio ? 0xA5 : 0x5A));
    return pack;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}
// The pointer leads into the vector, so it lasts only until the slot is resized or destroyed.
const uint8_t* Unit(const Bytes& slot, int j) { return slot.data() + size_t(j) * kVcdUnitSize; }
Bytes Payload(const Bytes& slot, int j, size_t n) {
    return Bytes(Unit(slot, j) + kXaSubheaderSize, Unit(slot, j) + kXaSubheaderSize + n);
}
// `from` counts from the start of the payload, after the sub-header. The scan stops at the
// payload's end and does not touch the next unit's sub-header.
bool ZeroFrom(const Bytes& slot, int j, size_t from) {
    const uint8_t* p = Unit(slot, j) + kXaSubheaderSize;
    for (size_t i = from; i < size_t(kForm2SectorSize); ++i)
        if (p[i] != 0) return false;
    return true;
}
// The four sub-header bytes are stored twice in a row. Comparing all eight catches a second copy
// that was not updated with the first.
void ExpectSubheader(const uint8_t* unit, uint8_t file, uint8_t channel, uint8_t submode, uint8_t coding) {
    const uint8_t expected[8] = {file, channel, submode, coding, file, channel, submode, coding};
    EXPECT_EQ(Bytes(unit, unit + 8), Bytes(expected, expected + 8));
}

TEST(VcdMpegUnits, PacksBecomeForm2Units) {
    struct Case {
        const char* name;
        int sectorLength;
        Bytes staged;
        int maxUnits;
        int64_t firstIndex;
        bool sourceEnds;
        int units;
        size_t consumed;
        std::vector<uint8_t> submodes;
    };
    const Bytes video2324 = Pack(2324, false), audio2048 = Pack(2048, true), video2048 = Pack(2048, false);
    const Bytes big = Pack(3000, false);
    const Bytes zeros4(4, 0);
    // The calls below pass a track length of 1000. In the third row unit 956 gets 0x63, as the
    // last one before the 43 rear margin units at 957 to 999. In the fifth row 2048 + 4 + 3000 =
    // 5052 bytes fill three units. The sixth has room for two, so the 3000-byte pack does not fit
    // after the first one, and even the 4 zeros stay unconsumed.
    const Case cases[] = {
        {"one pack per unit", 2324, Cat({video2324, video2324}), 25, 30, true, 2, 4648, {0x62, 0x62}},
        {"2048-byte audio packs", 2048, Cat({audio2048, video2048}), 25, 30, true, 2, 4096, {0x64, 0x62}},
        {"last MPEG unit ends the record", 2324, Cat({video2324, video2324}), 25, 1000 - 45, true, 2, 4648,
         {0x62, 0x63}},
        {"zeros before a pack dropped", 2324, Cat({Bytes(100, 0), video2324}), 25, 30, true, 1, 2424, {0x62}},
        {"a pack over two units", 2048, Cat({video2048, zeros4, big}), 3, 30, true, 3, 5052, {0x62, 0x62, 0x62}},
        {"a pack that would straddle the slot starts the next", 2048, Cat({video2048, zeros4, big}), 2, 30, true, 1,
         2048, {0x62}},
        {"a pack not wholly staged waits for the next slot", 2324, Cat({video2324, Bytes(8, 0), Bytes(video2324.begin(), video2324.begin() + 1000)}),
         25, 30, false, 1, 2324, {0x62}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes slot(size_t(kVcdUnitsPerSlot) * kVcdUnitSize, 0);
        // Track number 3 gives the file number 2 checked below. With sourceEnds false an
        // incomplete pack at the end is left staged, since the rest of it can still arrive.
        const VcdMpegFormat made =
            FormatVcdMpegUnits(slot.data(), c.maxUnits, c.staged, c.sectorLength, c.firstIndex, 1000, 3, c.sourceEnds);
        EXPECT_EQ(made.units, c.units);
        EXPECT_EQ(made.consumed, c.consumed);
        // A failed EXPECT does not end the test, so the loop is held to both counts and a wrong
        // unit count cannot index past the submodes.
        for (int j = 0; j < made.units && j < int(c.submodes.size()); ++j) {
            // Bit 0 marks the end of a record and is masked off, so 0x65 would pass as audio just
            // like 0x64.
            const bool audio = (c.submodes[size_t(j)] & 0xFE) == 0x64;
            ExpectSubheader(Unit(slot, j), 2, 1, c.submodes[size_t(j)], audio ? 0x7F : 0x0F);
        }
        // The slot began as zeros, so any payload or submode byte set past the reported count
        // means the formatter wrote too far.
        for (int j = made.units; j < kVcdUnitsPerSlot; ++j) EXPECT_TRUE(ZeroFrom(slot, j, 0) && Unit(slot, j)[2] == 0);
    }
}

TEST(VcdMpegUnits, PayloadBytes) {
    Bytes slot(size_t(kVcdUnitsPerSlot) * kVcdUnitSize, 0);
    // 2048-byte packs: the pack, then 276 zero bytes.
    const Bytes pack = Pack(2048, true);
    FormatVcdMpegUnits(slot.data(), 25, pack, 2048, 30, 1000, 2, true);
    EXPECT_EQ(Payload(slot, 0, 2048), pack);
    EXPECT_TRUE(ZeroFrom(slot, 0, 2048));

    // Zeros before a pack are dropped; other bytes before a pack go with it.
    const Bytes video = Pack(2324, false);
    // Without clearing, bytes left by the previous call could satisfy the next comparison.
    std::fill(slot.begin(), slot.end(), 0);
    FormatVcdMpegUnits(slot.data(), 25, Cat({Bytes(100, 0), video}), 2324, 30, 1000, 2, true);
    EXPECT_EQ(Payload(slot, 0, 2324), video);
    std::fill(slot.begin(), slot.end(), 0);
    const Bytes lead(100, 0xEE);
    // Lead and pack make 2424 bytes, 100 more than a unit holds, so the first unit takes the lead
    // and the first 2224 bytes of the pack.
    FormatVcdMpegUnits(slot.data(), 25, Cat({lead, video}), 2324, 30, 1000, 2, true);
    EXPECT_EQ(Payload(slot, 0, 100), lead);
    EXPECT_EQ(Payload(slot, 0, 2324), Cat({lead, Bytes(video.begin(), video.end() - 100)}));

    // A pack over two units: the second unit repeats the sub-header and takes the rest.
    std::fill(slot.begin(), slot.end(), 0);
    const Bytes big = Pack(3000, false);
    // The sector length of 2048 sets the split, although a unit has room for 2324: 3000 - 2048
    // leaves 952 bytes for the second unit. The dropped zeros do not shift the split.
    FormatVcdMpegUnits(slot.data(), 25, Cat({Bytes(4, 0), big}), 2048, 30, 1000, 2, true);
    EXPECT_EQ(Payload(slot, 0, 2048), Bytes(big.begin(), big.begin() + 2048));
    EXPECT_EQ(Payload(slot, 1, 952), Bytes(big.begin() + 2048, big.end()));
    EXPECT_TRUE(ZeroFrom(slot, 1, 952));
    EXPECT_EQ(Bytes(Unit(slot, 1), Unit(slot, 1) + 8), Bytes(Unit(slot, 0), Unit(slot, 0) + 8));

    // A pack whose packet claims more than the staged bytes: only the staged bytes are copied.
    std::fill(slot.begin(), slot.end(), 0);
    const Bytes cut(video.begin(), video.begin() + 500);
    // The packet header still claims 2306 bytes. Because the source has ended, the short pack is
    // written and consumed instead of being held for the next slot.
    const VcdMpegFormat made = FormatVcdMpegUnits(slot.data(), 25, cut, 2324, 30, 1000, 2, true);
    EXPECT_EQ(made.units, 1);
    EXPECT_EQ(made.consumed, 500u);
    EXPECT_EQ(Payload(slot, 0, 500), cut);
    EXPECT_TRUE(ZeroFrom(slot, 0, 500));
}

TEST(VcdMpegUnits, RawSectorsKeepTheirSubheader) {
    // Each sector has 16 leading bytes left zero, the 8-byte sub-header, 2324 data bytes from 24
    // and the EDC at 2348. The two differ in submode, coding and fill, so swapped sectors would
    // show.
    Bytes raw(2 * kRawSectorSize, 0);
    for (int s = 0; s < 2; ++s) {
        uint8_t* sector = raw.data() + size_t(s) * kRawSectorSize;
        const uint8_t sub[8] = {9, 1, uint8_t(s ? 0x64 : 0x62), uint8_t(s ? 0x7F : 0x0F), 9, 1,
                                uint8_t(s ? 0x64 : 0x62), uint8_t(s ? 0x7F : 0x0F)};
        std::memcpy(sector + 16, sub, 8);
        std::memset(sector + 24, 0x30 + s, 2324);
        std::memset(sector + 2348, 0xCC, 4);  // EDC
    }
    Bytes slot(size_t(kVcdUnitsPerSlot) * kVcdUnitSize, 0);
    // Submode and coding come from the sector itself, but its file number 9 is replaced by 3, one
    // less than track number 4. The EDC is not part of the payload.
    const VcdMpegFormat made = FormatVcdMpegUnits(slot.data(), 25, raw, 2352, 30, 1000, 4, true);
    EXPECT_EQ(made.units, 2);
    EXPECT_EQ(made.consumed, raw.size());
    ExpectSubheader(Unit(slot, 0), 3, 1, 0x62, 0x0F);
    ExpectSubheader(Unit(slot, 1), 3, 1, 0x64, 0x7F);
    EXPECT_EQ(Payload(slot, 1, 2324), Bytes(2324, 0x31));
}

TEST(VcdUnits, MarginsAndDataTrack) {
    Bytes slot(size_t(kVcdUnitsPerSlot) * kVcdUnitSize, 0);
    const Bytes zeros(size_t(25) * kForm2SectorSize, 0);
    // Rear margin of a track of 100 units: 0x60 up to unit 96, 0xE1 at 97, 0x20 at 98 and 99.
    EXPECT_EQ(FormatVcdMarginUnits(slot.data(), 25, std::span(zeros.data(), size_t(5) * 2324), VcdPieceRearMargin, 95,
                                   100, 2),
              5);
    const uint8_t rear[] = {0x60, 0x60, 0xE1, 0x20, 0x20};
    for (int j = 0; j < 5; ++j) ExpectSubheader(Unit(slot, j), 1, 0, rear[j], 0);
    // The slot is not cleared first: unit 2 still holds 0xE1 from the rear margin, so the 0x60
    // found below must come from this call.
    EXPECT_EQ(FormatVcdMarginUnits(slot.data(), 25, std::span(zeros.data(), size_t(3) * 2324), VcdPieceFrontMargin, 0,
                                   100, 2),
              3);
    ExpectSubheader(Unit(slot, 2), 1, 0, 0x60, 0);

    // Data track: Form 1 units, a partial last sector zero-padded, control-file sectors marked.
    const struct {
        VideoDiscProgram program;
        int64_t first;
        // 0x89 is the plain data submode 0x08 with bits 7 and 0 added. Which index gets it depends
        // on the program: from 183 on, Reelmaster marks 183 to 187, Reelbasic just 183 and 184.
        std::vector<uint8_t> submodes;
    } cases[] = {
        // The last sector of each control file (INFO, ENTRIES, LOT, PSD, ...)
        // ends its record and its file.
        {VideoDiscProgram::Reelmaster, 183, {0x89, 0x89, 0x89, 0x89, 0x89, 0x08}},
        {VideoDiscProgram::Reelbasic, 183, {0x89, 0x89, 0x08, 0x08, 0x08, 0x08}},
        {VideoDiscProgram::Reelbasic, 149, {0x08, 0x89, 0x89, 0x08, 0x08, 0x08}},
    };
    Bytes staged(size_t(5) * 2048 + 100, 0x77);
    for (const auto& c : cases) {
        std::fill(slot.begin(), slot.end(), 0);
        EXPECT_EQ(FormatVcdDataUnits(slot.data(), 25, staged, c.first, 1, c.program), 6);
        for (int j = 0; j < 6; ++j) ExpectSubheader(Unit(slot, j), 0, 0, c.submodes[size_t(j)], 0);
        EXPECT_EQ(Payload(slot, 4, 2048), Bytes(2048, 0x77));
        // Form 1 data ends at 2048, so even a full sector leaves the last 276 payload bytes zero.
        EXPECT_TRUE(ZeroFrom(slot, 4, 2048));
        EXPECT_EQ(Payload(slot, 5, 100), Bytes(100, 0x77));
        EXPECT_TRUE(ZeroFrom(slot, 5, 100));
    }
}

// Slots of a data track whose files hold 3, 30 and 1 sectors (the last one
// partial) and of an MPEG track whose file is shorter than its count.
TEST(VcdTrackFeeding, SlotsNeverMixPieces) {
    JobRunFlag = 1;
    const fs::path folder = WorkFolder() / "feeding";
    fs::create_directories(folder);
    std::vector<std::string> paths;
    const size_t sizes[] = {3 * 2048, 30 * 2048, 1000};
    for (size_t i = 0; i < 3; ++i) {
        paths.push_back((folder / ("piece" + std::to_string(i))).string());
        WriteFile(paths.back(), Bytes(sizes[i], uint8_t(i + 1)));
    }
    VcdWriteTable table;
    // The three pieces carry the same sector count whatever their files hold, so the end of a
    // piece has to come from the file itself. The fill bytes 1 to 3 tell afterwards which piece a
    // unit came from.
    for (size_t i = 0; i < 3; ++i) table.pieces[i] = {paths[i], VcdPieceFile, 0, 0, kVcdDataPieceSectors};
    table.pieceCount = 3;
    table.trackLength = 34;
    std::vector<int> counts;
    std::vector<uint8_t> firstBytes;
    EXPECT_TRUE(FeedVcdTrack(table, 1, VideoDiscProgram::Reelbasic, [&](const uint8_t* units, int count) {
        counts.push_back(count);
        for (int j = 0; j < count; ++j) firstBytes.push_back(units[size_t(j) * kVcdUnitSize + 8]);
        return true;
    }));
    // A slot takes at most 25 units and ends with its piece: 30 sectors give 25 and 5, and the 5
    // are not topped up from the last file. Its 1000 bytes still make a unit.
    EXPECT_EQ(counts, (std::vector<int>{3, 25, 5, 1}));
    EXPECT_EQ(firstBytes, Cat({Bytes(3, 1), Bytes(30, 2), Bytes(1, 3)}));

    // The same data track cut at 30 sectors stops there.
    table.trackLength = 30;
    counts.clear();
    EXPECT_TRUE(FeedVcdTrack(table, 1, VideoDiscProgram::Reelbasic, [&](const uint8_t*, int count) {
        counts.push_back(count);
        return true;
    }));
    // 3 + 25 leaves 2, so the second file is cut short and the third is not reached. Reaching the
    // track length counts as success even with data left over.
    EXPECT_EQ(counts, (std::vector<int>{3, 25, 2}));

    // An MPEG track whose pieces give out before the track's length fails; a missing file fails.
    const fs::path margin = folder / "margin";
    WriteFile(margin, Bytes(size_t(30) * 2324, 0));
    const fs::path mpeg = folder / "short.mpg";
    WriteFile(mpeg, Cat({Pack(2324, false), Pack(2324, true)}));
    table.pieces.fill({});
    table.pieces[0] = {margin.string(), VcdPieceFrontMargin, 0, 0, 30};
    // The piece claims 5 units, which together with the margin's 30 matches the track length, but
    // the file holds two packs.
    table.pieces[1] = {mpeg.string(), VcdPieceFile, 0, 2324, 5};
    table.pieceCount = 2;
    table.trackLength = 35;
    counts.clear();
    EXPECT_FALSE(FeedVcdTrack(table, 2, VideoDiscProgram::Reelbasic, [&](const uint8_t*, int count) {
        counts.push_back(count);
        return true;
    }));
    // The 32 units that exist reach the callback before the feed fails, so delivered units are no
    // proof of success; the return value has to be checked.
    EXPECT_EQ(counts, (std::vector<int>{25, 5, 2}));
    table.pieces[1].path = (folder / "missing.mpg").string();
    EXPECT_FALSE(FeedVcdTrack(table, 2, VideoDiscProgram::Reelbasic, [](const uint8_t*, int) { return true; }));
}

TEST(VcdTrackFeeding, RecordFromImageReadsWholeUnits) {
    const fs::path image = WorkFolder() / "image.units";
    Bytes units(size_t(3) * kVcdUnitSize);
    for (size_t i = 0; i < units.size(); ++i) units[i] = uint8_t(i * 7);
    WriteFile(image, units);
    const int handle = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GT(handle, 0);
    Bytes slot(size_t(kVcdUnitsPerSlot) * kVcdUnitSize, 0);
    EXPECT_TRUE(ReadVcdImageUnits(handle, slot.data(), 2));
    EXPECT_EQ(Bytes(slot.begin(), slot.begin() + 2 * kVcdUnitSize), Bytes(units.begin(), units.begin() + 2 * kVcdUnitSize));
    // Reading goes on from where the first call left the file position. A slot that cannot be
    // filled to the requested count is a failure, not a short read.
    EXPECT_FALSE(ReadVcdImageUnits(handle, slot.data(), 2));  // one unit left
    ::close(handle);
}

}  // namespace

// The reader thread's step over the engine's ring, with the engine's
// open-ahead thread opening the pieces: the units equal the single-threaded
// feeding's, and a record-from-image run gives them back unchanged.
class VcdCacheFeeding : public ::testing::Test {
protected:
    void SetUp() override {
        useVirtualTime();
        ASSERT_EQ(AllocateCache(4), 0);
        // The wait for the open-ahead thread is limited by a count of tries, set high here so that
        // a slow thread does not fail a run.
        SetOpenAheadWaitTriesForTests(2'000'000);
    }
    // The thread is stopped before the feeding state and the ring are taken down. Run has usually
    // stopped it already, so these calls must bear repeating.
    void TearDown() override {
        StopAndDelete(openAhead_);
        EndVcdTrackFeeding();
        EndRecordingRun();
        FreeCache();
        WriteTable.clear();
        JobRunFlag.store(0);
        SetOpenAheadWaitTriesForTests(0);
        useRealTime();
    }
    // Runs the track: the open-ahead thread, the step on this thread, and this
    // thread draining each filled slot as the writer would. The units fed, in order.
    Bytes Run(const VcdWriteTable& table, int trackNumber, int imageHandle = -1) {
        // Ring, reader and open-ahead state are reset before the run flag goes to 1, and the track
        // is prepared before the thread starts, so the thread meets this run's pieces and not an
        // earlier run's.
        ResetCacheForRun();
        ResetReaderForRun();
        InitOpenAhead();
        JobRunFlag.store(1);
        PrepareVcdTrackFeeding(table, trackNumber, VideoDiscProgram::Reelbasic, imageHandle);
        // An image run takes finished units from one open handle, so there are no pieces to open
        // ahead.
        if (imageHandle <= 0) {
            openAhead_ = std::make_unique<SOpenThread>(true);
            openAhead_->Resume();
        }
        Bytes units;
        RecordingStateRecord& rs = RecordingState;
        // The step limit turns a stuck reader into a failed comparison instead of a hang. Filling
        // and draining share one pass, so the slot that completes the track is drained before the
        // condition is tested again.
        for (long steps = 0; JobRunFlag.load() == 1 && VcdFeed.nextIndex.load() < VcdFeed.trackLength.load() &&
                             steps < 1'000'000;
             ++steps) {
            FillVcdCacheSlot();
            const int index = rs.writerIndex.load();
            // The count says whether the slot is filled. The acquire load must come before the
            // unit bytes are read, so that bytes written ahead of a release store of the count are
            // visible.
            const uint8_t count = CacheRing.counts[index].load(std::memory_order_acquire);
            if (count == 0) continue;
            EXPECT_LE(count, kVcdUnitsPerSlot);
            units.insert(units.end(), CacheRing.slots[index], CacheRing.slots[index] + size_t(count) * kVcdUnitSize);
            // Zero hands the slot back for refilling, so it has to follow the copy.
            CacheRing.counts[index].store(0, std::memory_order_release);
            rs.filledSlots.fetch_sub(1, std::memory_order_relaxed);
            rs.writerIndex.store((index + 1) % CacheRing.slotCount);
        }
        StopAndDelete(openAhead_);
        EndVcdTrackFeeding();
        return units;
    }
    std::unique_ptr<SOpenThread> openAhead_;
};

TEST_F(VcdCacheFeeding, ThreadedUnitsEqualSingleThreadedAndImageReplay) {
    MpegTrackList tracks;
    MpegImportMonitor monitor;
    ASSERT_TRUE(AddMpegTrack(VideoDiscProgram::Reelbasic, tracks, MakeTargetClip("pal-vcd").string(), monitor));
    const fs::path folder = WorkFolder() / "cache-feeding";
    fs::create_directories(folder);
    VcdTempFiles temp;
    temp.frontMargin = (folder / "front").string();
    temp.rearMargin = (folder / "rear").string();
    WriteFile(temp.frontMargin, Bytes(size_t(30) * 2324, 0));
    WriteFile(temp.rearMargin, Bytes(size_t(43) * 2324, 0));
    VcdWriteTable table;
    // Row 0 of the track list is fed as track 2, because track 1 is the data track.
    ASSERT_TRUE(BuildVcdWriteTable(table, VcdWriteMpegTrack, 0, {}, tracks, temp));

    Bytes single;
    ASSERT_TRUE(FeedVcdTrack(table, 2, VideoDiscProgram::Reelbasic, [&](const uint8_t* units, int count) {
        single.insert(single.end(), units, units + size_t(count) * kVcdUnitSize);
        return true;
    }));
    const Bytes threaded = Run(table, 2);
    EXPECT_EQ(JobRunFlag.load(), 1);
    EXPECT_EQ(RecordingState.readerState.load(), READER_PREFILLED);
    // The 73 extra units are the margins, 30 in front and 43 behind.
    EXPECT_EQ(threaded.size(), size_t(tracks.rows[0].sectors + 73) * kVcdUnitSize);
    EXPECT_TRUE(threaded == single);

    // The units as an image file, fed back from it.
    const fs::path image = folder / "track.units";
    WriteFile(image, threaded);
    const int handle = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    // Zero is refused too, since Run takes a handle of zero or less to mean that there is no
    // image.
    ASSERT_GT(handle, 0);
    const Bytes replayed = Run(table, 2, handle);
    EXPECT_TRUE(replayed == threaded);
    // An image one unit short stops the job at its last slot.
    ASSERT_EQ(::lseek(handle, kVcdUnitSize, SEEK_SET), kVcdUnitSize);
    // Starting at the second unit leaves the image one unit shorter than the table asks for.
    const Bytes cut = Run(table, 2, handle);
    EXPECT_EQ(JobRunFlag.load(), 0);
    EXPECT_LT(cut.size(), threaded.size());
    ::close(handle);

    // A piece that cannot be opened stops the job with nothing handed on.
    table.pieces[0].path = (folder / "missing").string();
    // The missing piece will not open however long the wait, so a few tries are enough to see the
    // job stopped.
    SetOpenAheadWaitTriesForTests(50);
    const Bytes none = Run(table, 2);
    EXPECT_EQ(JobRunFlag.load(), 0);
    EXPECT_TRUE(none.empty());
}
