// The ring of the audio and copy programs with its threads: a reader thread per
// track puts a marker slot and the track's sectors into rings of 3 to 150
// slots, the writer thread writes silence from -150, then the tracks, to an
// emulated recorder in session at once; the disc is read back sector for
// sector. Aborts at every stage (the reader's reads, the writer's writes) end
// the run with every thread joined. Built for ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <thread>

#include "Bytes.h"
#include "CdSector.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_aspi_write.h"
#include "Lib_copyring.h"
#include "Lib_recstate.h"
#include "Lib_thread.h"
#include "Lib_writemachine.h"
#include "Lib_writetable.h"
#include "Stringtable.h"
#include "TimeSeam.h"
#include "WriterRunFixture.h"

namespace {

// The sectors of source track t: a pattern of the track and the sector.
uint8_t PatternByte(int track, int lba, size_t i) { return uint8_t(i * 7 + size_t(lba) * 13 + size_t(track) * 101 + (i >> 8)); }

// A source of pattern sectors that can abort the job at its nth read.
class PatternSource : public RingSource {
public:
    // This is also the stride ReadRun uses between the sectors of a run.
    int SectorBytes() const override { return 2352; }
    // Fills n sectors from source address lba. The content depends on the track, the address and
    // the byte offset, so a sector stored under the wrong track or address shows up when the disc
    // is compared.
    bool ReadRun(int lba, int n, uint8_t* dest) override {
        // fetch_add gives the old value, so the first read counts as 1 and the default abortAtRead
        // of -1 matches no read.
        const int read = reads.fetch_add(1) + 1;
        for (int s = 0; s < n; ++s)
            for (size_t i = 0; i < 2352; ++i) dest[size_t(s) * 2352 + i] = PatternByte(track.load(), lba + s, i);
        // The flag is cleared after the buffer is filled and the call still returns true, so the
        // reader meets the abort as a stopped job and not as a read error.
        if (read == abortAtRead.load()) JobRunFlag.store(0);
        return true;
    }
    // Atomic because the test's thread sets the track while ReadRun loads it on the reader thread.
    std::atomic<int> track{0};
    std::atomic<int> reads{0};
    std::atomic<int> abortAtRead{-1};
};

// One run of the parameterized test: the ring size and at most one place where the job is aborted.
// Both abort numbers count from 1.
struct RingCase {
    int slots;
    int abortAtRead;   // -1: none
    int abortAtWrite;  // -1: none
};
// Builds the test name, such as 7SlotsAbortAtRead20. An unused abort is left out, since the minus
// sign of -1 is not allowed in a googletest name.
std::string RingCaseName(const RingCase& c) {
    return std::to_string(c.slots) + "Slots" + (c.abortAtRead > 0 ? "AbortAtRead" + std::to_string(c.abortAtRead) : "") +
           (c.abortAtWrite > 0 ? "AbortAtWrite" + std::to_string(c.abortAtWrite) : "");
}
// googletest finds this overload by argument lookup and prints the case by name in failure
// messages, not as raw bytes.
void PrintTo(const RingCase& c, std::ostream* os) { *os << RingCaseName(c); }

class CopyRing : public writertest::WriterRun, public ::testing::WithParamInterface<RingCase> {
protected:
    // Three source tracks of these lengths (source addresses 1000 on).
    const std::vector<int> lengths_{300, 311, 326};

    // Builds the sheet in entries of eight bytes: the lead-in, track 1's index 0, index 1 of each
    // track, and the lead-out. With the lengths above the tracks start at 0, 300 and 611 and the
    // lead-out at 937, so six entries make 48 bytes.
    std::vector<uint8_t> CueSheet() const {
        std::vector<uint8_t> cue;
        auto entry = [&](int track, int index, int form, int lba) {
            uint8_t m = 0, s = 0, f = 0;
            // Address -150 is 00:00:00 in disc time, which the zeroed fields already hold.
            if (lba > -150) vbus::cd::lbaToMsf(lba, &m, &s, &f);
            for (int b : {0x01, track, index, form, 0, int(m), int(s), int(f)}) cue.push_back(uint8_t(b));
        };
        entry(0, 0, 0x01, -150);
        entry(1, 0, 0x00, -150);
        int start = 0;
        for (size_t t = 0; t < lengths_.size(); ++t) {
            entry(int(t + 1), 1, 0x00, start);
            start += lengths_[t];
        }
        entry(0xAA, 1, 0x01, start);
        return cue;
    }

    // Runs the copy as the copy driver does; true when the wait ended because
    // the threads were done.
    bool Copy(PatternSource& source, int abortAtWrite) {
        RecordingStateRecord& rs = RecordingState;
        std::atomic<int> writes{0};
        // Counts WRITE(10) commands from 1 and clears the run flag at the chosen one. The opcode
        // is tested first, so other commands do not move the count. The lambda holds references to
        // locals of this function and must be taken out before they go.
        writertest::Hook() = [&](AspiExecRequest& r) {
            if (r.cdb[0] == 0x2A && writes.fetch_add(1) + 1 == abortAtWrite) JobRunFlag.store(0);
        };
        JobRunFlag.store(1);
        // The drive has to be in session-at-once mode before it is sent a cue sheet, so these two
        // calls keep this order.
        EXPECT_EQ(SetWriteParams(0, 1, 0, WRITE_TYPE_SAO, 0, 0, 0, 0, 150), 0);
        const std::vector<uint8_t> cue = CueSheet();
        EXPECT_EQ(SendCueSheet(0, 1, 0, cue.data(), uint32_t(cue.size())), 0);
        ResetCopyRingForRun(0);
        CopyRingState.firstCopiedTrack.store(1);
        CopyRingState.source.store(&source);
        auto start = [](std::unique_ptr<WorkerThread>& thread) {
            thread->SetHigherPriority();
            thread->Resume();
        };
        // Polls until busy() turns false, or gives up after 120 seconds and returns false, so a
        // stuck thread fails the test and does not hang it. The limit is taken from the steady
        // clock, which the test's own clock cannot move.
        auto waitWhile = [](const std::function<bool()>& busy) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (busy()) {
                if (std::chrono::steady_clock::now() >= until) return false;
                sleepMs(10);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            return true;
        };
        // The writer starts before any track is published, so it also has to cope with a ring that
        // is still empty.
        std::unique_ptr<WorkerThread> writer = std::make_unique<WorkerThread>(RingCopySaoLoop(), 0, true);
        start(writer);
        bool done = true;
        int dataStart = 0;
        // One track at a time: publish the header, run a reader for it, wait, and remove that
        // reader before the next header. An abort seen here keeps further tracks from being
        // published.
        for (size_t t = 0; t < lengths_.size() && JobRunFlag.load() == 1; ++t) {
            RingTrackHeader h;
            h.track = int(t + 1);
            h.mode = 0;
            h.dataStart = dataStart;
            h.dataEnd = dataStart + lengths_[t] - 1;
            // The first track's write range begins 150 sectors early for the silence, so it is
            // -150 to 299. The others follow without a gap: 300 to 610 and 611 to 936.
            h.writeStart = t == 0 ? dataStart - 150 : dataStart;
            h.writeEnd = h.dataEnd;
            h.blockType = 0;
            source.track.store(int(t + 1));
            // Both ends of the source range count, so track 1 is 1000 to 1299. Every track is read
            // from address 1000 on; the track number in the pattern tells them apart.
            PublishRingTrack(h, 1000, 1000 + lengths_[t] - 1);
            std::unique_ptr<WorkerThread> reader = std::make_unique<WorkerThread>(RingReadSaoLoop(), 0, true);
            start(reader);
            // The wait ends when the track is fully read or the job is stopped, and the reader has
            // also reported itself idle. The call stands before "&& done" so that an earlier
            // timeout does not skip it.
            done = waitWhile([&] {
                       return (CopyRingState.allRead.load() == 0 && JobRunFlag.load() == 1) ||
                              rs.idleReadSao.load() == 0;
                   }) && done;
            StopAndDelete(reader);
            dataStart += lengths_[t];
        }
        // The same pattern for the writer: all three tracks written or the job stopped, and then
        // the writer idle.
        done = waitWhile([&] {
                   return (JobRunFlag.load() == 1 && CopyRingState.tracksWritten.load() < int(lengths_.size())) ||
                          rs.idleCopySao.load() == 0;
               }) && done;
        StopAndDelete(writer);
        // The hook and the source are dropped once both threads are gone; the hook refers to the
        // local counter and the source belongs to the caller.
        writertest::Hook() = nullptr;
        CopyRingState.source.store(nullptr);
        // Done after an abort too, so the drive gets its flush and a wait for readiness however
        // the run ended.
        SynchronizeCache(0, 1, 0);
        WaitDiscReady(0, 1, 0);
        return done;
    }
};

// Without an abort, checks the ring's end state, the order of the writes and the disc's content.
// With one, the job must be stopped and fewer than three tracks counted as written.
TEST_P(CopyRing, ReaderAndWriterMoveEveryTrackOrStopTogether) {
    const RingCase& c = GetParam();
    ASSERT_EQ(AllocateCache(c.slots), 0);
    StartRecorder();
    PatternSource source;
    source.abortAtRead.store(c.abortAtRead);
    const bool done = Copy(source, c.abortAtWrite);
    EXPECT_TRUE(done) << "the threads did not come to rest";
    if (c.abortAtRead < 0 && c.abortAtWrite < 0) {
        ASSERT_EQ(JobRunFlag.load(), 1);
        EXPECT_EQ(CopyRingState.tracksWritten.load(), 3);
        // Every slot, markers included, has been given back by the writer.
        EXPECT_EQ(RecordingState.filledSlots.load(), 0);
        // Six silence writes of 25 from -150 come first.
        const auto writes = Log(0x2A);
        // An assertion that ends the test, because the checks below index the first seven entries.
        ASSERT_GE(writes.size(), 7u);
        for (int i = 0; i < 6; ++i) {
            // Bytes 2 to 5 of the command hold the address in big-endian order. The cast brings
            // back the sign: 0xFFFFFF6A is -150.
            EXPECT_EQ(int32_t(bytes::getBe32(&writes[size_t(i)].cdb[2])), -150 + 25 * i);
            EXPECT_EQ(bytes::getBe16(&writes[size_t(i)].cdb[7]), 25);
        }
        EXPECT_EQ(bytes::getBe32(&writes[6].cdb[2]), 0u);
        // The recorded disc holds every track, sector for sector.
        int start = 0;
        std::vector<uint8_t> sector(2352);
        for (size_t t = 0; t < lengths_.size(); ++t) {
            // Samples one sector in 37, which is nine per track, 0 to 296. Since 37 and 25 share
            // no factor, the samples fall at different places within the runs of 25.
            for (int s = 0; s < lengths_[t]; s += 37) {
                ASSERT_EQ(ReadCD(0, 1, 0, 2352, uint32_t(start + s), 1, sector.data(), 1, 0x10, 0, 0), REQUEST_DONE);
                bool same = true;
                // Disc address start + s must hold what the source gave for 1000 + s of this
                // track; disc address 337, for example, is source address 1037 of track 2.
                for (size_t i = 0; i < 2352 && same; ++i) same = sector[i] == PatternByte(int(t + 1), 1000 + s, i);
                EXPECT_TRUE(same) << "track " << t + 1 << " sector " << s;
            }
            start += lengths_[t];
        }
    } else {
        EXPECT_EQ(JobRunFlag.load(), 0);
        EXPECT_LT(CopyRingState.tracksWritten.load(), 3);
    }
    FreeCache();
}

// At 25 sectors a run the tracks take 12, 13 and 14 reads, 39 together, which is where the last
// reader abort sits. Write 7 is the first with data because six silence writes of 25 cover the 150
// sectors. A change to the lengths moves these numbers.
INSTANTIATE_TEST_SUITE_P(Slots, CopyRing,
                         ::testing::Values(RingCase{3, -1, -1}, RingCase{4, -1, -1}, RingCase{7, -1, -1},
                                           RingCase{150, -1, -1},
                                           // the reader's first, second, a middle and its last read
                                           RingCase{3, 1, -1}, RingCase{4, 2, -1}, RingCase{7, 20, -1},
                                           RingCase{150, 39, -1},
                                           // a silence write, the first data write, the middle, the last
                                           RingCase{3, -1, 1}, RingCase{4, -1, 7}, RingCase{7, -1, 20},
                                           RingCase{150, -1, 43}),
                         [](const auto& info) { return RingCaseName(info.param); });

}  // namespace

namespace {

// What the writer shows, kept for the test (calls arrive on this thread).
class RecordingRingView : public CopyRingView {
public:
    // Appends one element to each of the three lists, so the same index in them belongs to the
    // same track start. The two numbers passed along are not kept.
    void TrackStarted(const std::string& blocks, const std::string& track, int, int, bool advance) override {
        blocksTexts.push_back(blocks);
        trackTexts.push_back(track);
        advances.push_back(advance);
    }
    void ShowStartTime(const std::string& text) override { startTexts.push_back(text); }
    std::vector<std::string> blocksTexts, trackTexts, startTexts;
    std::vector<bool> advances;
};

// A source that only counts its keep-alive reads.
class KeepAliveSource : public PatternSource {
public:
    // The flag decides the answer of WantsKeepAlive; reading sectors stays as in the base class.
    explicit KeepAliveSource(bool drive) : drive_(drive) {}
    bool WantsKeepAlive() const override { return drive_; }
    void KeepAlive(int lba) override { keepAlives.push_back(lba); }
    // The addresses asked for, in order. They do not enter the base class's read count.
    std::vector<int> keepAlives;

private:
    bool drive_;
};

// The protocol's steps one by one on the test's thread, against the recorder.
class CopyRingSteps : public writertest::WriterRun {
protected:
    // Leaves a running job on a four-slot ring with parameters and cue sheet sent and no worker
    // threads, so each test moves the ring itself through FillSaoReadRing and DrainWriteRing.
    void SetUp() override {
        WriterRun::SetUp();
            ASSERT_EQ(AllocateCache(4), 0);
        StartRecorder();
        SetCopyRingView(&view_);
        JobRunFlag.store(1);
        ASSERT_EQ(SetWriteParams(0, 1, 0, WRITE_TYPE_SAO, 0, 0, 0, 0, 150), 0);
        // Four entries of eight bytes, the last three bytes being minute, second and frame. Track
        // 1 starts at 00:02:00, which is address 0, and the lead-out is at 00:06:00: 450 frames
        // less 150 gives address 300.
        const uint8_t cue[] = {0x01, 0,    0, 0x01, 0, 0, 0, 0, 0x01, 1, 0, 0, 0, 0, 0, 0,
                               0x01, 1,    1, 0,    0, 0, 2, 0, 0x01, 0xAA, 1, 0x01, 0, 0, 6, 0};
        ASSERT_EQ(SendCueSheet(0, 1, 0, cue, sizeof cue), 0);
        ResetCopyRingForRun(0);
        CopyRingState.firstCopiedTrack.store(1);
        CopyRingState.source.store(&source_);
    }
    // The view and the source are members of this fixture, so the ring's pointers to them are
    // cleared before the fixture is destroyed.
    void TearDown() override {
        SetCopyRingView(nullptr);
        CopyRingState.source.store(nullptr);
        WriterRun::TearDown();
    }
    // Builds a header whose end addresses are inclusive. Track(1, 0, 0, 10, true) has data 0 to 9
    // and is written from -150 to 9; without first, the write range equals the data range.
    static RingTrackHeader Track(int number, int mode, int dataStart, int length, bool first) {
        RingTrackHeader h;
        h.track = number;
        h.mode = mode;
        h.dataStart = dataStart;
        h.dataEnd = dataStart + length - 1;
        h.writeStart = first ? dataStart - 150 : dataStart;
        h.writeEnd = h.dataEnd;
        return h;
    }
    // What a slot holds: a number of sectors, the marker value for a track header, or 0 when it is
    // free.
    int Count(int slot) const { return CacheRing.counts[slot].load(); }
    // Start addresses of the logged writes in order, signed so that those before address 0 read as
    // negative.
    std::vector<int32_t> WrittenLbas() const {
        std::vector<int32_t> out;
        for (const auto& e : Log(0x2A)) out.push_back(int32_t(bytes::getBe32(&e.cdb[2])));
        return out;
    }

    RecordingRingView view_;
    PatternSource source_;
};

// Follows one ten-sector track through the ring: a single fill step stores marker and data, then
// seven write steps send six runs of silence and the data.
TEST_F(CopyRingSteps, AShortTrackIsAMarkerSlotAndOneDataSlotFreedAfterItsWrite) {
    source_.track.store(1);
    PublishRingTrack(Track(1, 0, 0, 10, true), 1000, 1009);
    FillSaoReadRing();
    EXPECT_EQ(Count(0), kSlotTrackHeader);
    EXPECT_EQ(Count(1), 10);
    EXPECT_EQ(RecordingState.filledSlots.load(), 2);
    EXPECT_EQ(CopyRingState.allRead.load(), 1);
    // The reader counts as prefilled with two of four slots used, because the track has nothing
    // more to read.
    EXPECT_EQ(RecordingState.readerState.load(), READER_PREFILLED);
    EXPECT_EQ(CopyRingState.headerPending.load(), 0);

    // The header is taken and its slot freed at once; six silence runs follow.
    EXPECT_EQ(DrainWriteRing(), WRITE_STEP_PROGRESS);
    EXPECT_EQ(Count(0), 0);
    EXPECT_EQ(Count(1), 10);
    // Starts at 1 because the step above that took the header also wrote the first silence run, at
    // -150.
    for (int i = 1; i < 6; ++i) EXPECT_EQ(DrainWriteRing(), WRITE_STEP_PROGRESS);
    EXPECT_EQ(Count(1), 10) << "silence frees nothing";
    EXPECT_EQ(RecordingState.nextAddress.load(), 0);
    EXPECT_EQ(DrainWriteRing(), WRITE_STEP_PROGRESS);
    EXPECT_EQ(Count(1), 0);
    EXPECT_EQ(CopyRingState.tracksWritten.load(), 1);
    EXPECT_EQ(RecordingState.filledSlots.load(), 0);
    EXPECT_EQ(WrittenLbas(), (std::vector<int32_t>{-150, -125, -100, -75, -50, -25, 0}));
    // Nothing more to write: the step sends nothing.
    EXPECT_EQ(DrainWriteRing(), WRITE_STEP_PROGRESS);
    EXPECT_EQ(Log(0x2A).size(), 7u);
    ASSERT_EQ(view_.trackTexts.size(), 1u);
    EXPECT_EQ(view_.trackTexts[0], "Track:1  (Audio)");
    EXPECT_EQ(view_.blocksTexts[0], "10 Blocks");
    // The track's start in the time panel: "Start:", the date and the time.
    ASSERT_EQ(view_.startTexts.size(), 1u);
    const std::string start = GetMessageText(101);
    // rfind with position 0 can match at the very start only, so this is a prefix test. It must
    // hold before substr cuts the prefix off.
    ASSERT_EQ(view_.startTexts[0].rfind(start, 0), 0u) << view_.startTexts[0];
    EXPECT_TRUE(std::regex_match(view_.startTexts[0].substr(start.size()),
                                 std::regex(" [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}")))
        << view_.startTexts[0];
}

// Runs four headers in a row through the same ring state, so each row also depends on the one
// before: mode 7 is not known and leaves the sector size at the 2048 of row two.
TEST_F(CopyRingSteps, HeadersSetTheWriteParametersOnlyForClassOneAndKeepTheSizeOfAnUnknownMode) {
    struct Step {
        int vendorType;
        int mode;
        const char* trackText;
        int sectorSize;
        size_t modeSelects;  // write-parameter pages sent so far
    };
    const Step steps[] = {
        {1, 0, "Track:1  (Audio)", 2352, 1},
        {0, 1, "Track:2  (Data)", 2048, 1},
        {1, 7, "Track:3  ", 2048, 2},
        {1, 2, "Track:4  (CDXA)", 2336, 3},
    };
    // Drops the commands SetUp sent, since its write parameters would otherwise count among the
    // MODE SELECTs below.
    bus_->clearLog();
    int start = 0;
    for (const Step& s : steps) {
        RingTrackHeader h = Track(int(&s - steps) + 1, s.mode, start, 1, false);
        h.vendorType = s.vendorType;
        // The end lies one before the start, so the reader has just the marker to store.
        PublishRingTrack(h, 1000, 999);  // no sectors to read
        FillSaoReadRing();
        ASSERT_EQ(DrainWriteRing(), WRITE_STEP_PROGRESS);
        EXPECT_EQ(view_.trackTexts.back(), s.trackText);
        EXPECT_EQ(CopyRingState.sectorSize.load(), s.sectorSize);
        // The expected count is cumulative. It stays at 1 in the second row, whose vendor type is
        // 0, and grows by one in each of the others.
        EXPECT_EQ(Log(0x55).size(), s.modeSelects) << s.trackText;
        ++start;
    }
    // The view is told to advance for each track but the first.
    EXPECT_EQ(view_.advances, (std::vector<bool>{false, true, true, true}));
}

// The first write is refused with sense 2/04/08, long write in progress. One write step repeats it
// with the same address and length, so the log shows -150 twice and the step still reports
// progress.
TEST_F(CopyRingSteps, ALongWriteInProgressSendsTheSameWriteAgain) {
    bus_->addFault(vbus::FaultRule::failNth(0x2A, 1, vbus::Sense{2, 0x04, 0x08}));
    source_.track.store(1);
    PublishRingTrack(Track(1, 0, 0, 10, true), 1000, 1009);
    FillSaoReadRing();
    EXPECT_EQ(DrainWriteRing(), WRITE_STEP_PROGRESS);
    EXPECT_EQ(WrittenLbas(), (std::vector<int32_t>{-150, -150}));
    for (const auto& e : Log(0x2A)) EXPECT_EQ(bytes::getBe16(&e.cdb[7]), 25);
}

TEST_F(CopyRingSteps, AFullRingGivesADriveOneKeepAliveReadAfterTwoSecondsAndAnImageNone) {
    // Each pass resets the ring, so the second starts with empty slots and the same counts as the
    // first.
    for (bool drive : {true, false}) {
        SCOPED_TRACE(drive ? "drive" : "image");
        ResetCopyRingForRun(0);
        KeepAliveSource source(drive);
        source.track.store(1);
        CopyRingState.source.store(&source);
        PublishRingTrack(Track(1, 0, 0, 300, true), 1000, 1299);
        for (int i = 0; i < 3; ++i) FillSaoReadRing();  // the marker with the first run, then two: full
        EXPECT_EQ(RecordingState.filledSlots.load(), 4);
        // Filling the last slot does not end the filling state; the next call does, when it finds
        // no free slot.
        EXPECT_EQ(RecordingState.readerState.load(), READER_FILLING);
        FillSaoReadRing();  // finds it full
        EXPECT_EQ(RecordingState.readerState.load(), READER_PREFILLED);
        // No write step runs in this test, so the gate is set by hand before each later call of
        // the reader.
        RecordingState.readerGate.store(1);
        advanceVirtualTime(2000);
        FillSaoReadRing();
        EXPECT_TRUE(source.keepAlives.empty());
        RecordingState.readerGate.store(1);
        advanceVirtualTime(1500);
        FillSaoReadRing();
        // The keep-alive read goes to the next address the reader wants: three runs of 25 from
        // 1000 make 1075. It does not use that address up, as nextLba stays there.
        EXPECT_EQ(source.keepAlives, drive ? std::vector<int>{1075} : std::vector<int>{});
        EXPECT_EQ(CopyRingState.nextLba.load(), 1075);
        // The source is local to this pass, so the ring is pointed back at the fixture's own
        // before it goes out of scope.
        CopyRingState.source.store(&source_);
    }
}

}  // namespace

namespace {

// A ready drive gives 0 at once; one that stays not ready gives -1 after the given number of
// rounds.
TEST_F(CopyRingSteps, TheAudioProgramsWaitForTheDestinationAtMostFiveRounds) {
    EXPECT_EQ(WaitDestinationReady(0, 1, 0, 5), 0);
    vbus::FaultRule notReady = vbus::FaultRule::failNth(0x00, 1, vbus::Sense{2, 0x04, 0x01});
    // With a count of 0 the fault keeps applying, so all fifteen tries fail and not just the
    // first.
    notReady.count = 0;
    bus_->addFault(notReady);
    bus_->clearLog();
    const uint64_t before = nowMs();
    EXPECT_EQ(WaitDestinationReady(0, 1, 0, 5), -1);
    EXPECT_EQ(Log(0x00).size(), 15u);  // five rounds of TestUnitReady's three tries
    // Five rounds have four pauses between them, at 50 ms each at least 200 ms.
    EXPECT_GE(nowMs() - before, 4u * 50u);
}

}  // namespace

namespace {

// What an earlier run left of a class-6 recorder's free buffer says nothing
// of this one: every run reads the drive's buffer before its first write.
TEST_F(CopyRingSteps, EveryRunReadsAClassSixRecordersFreeBufferAfresh) {
    SetWriterTarget(0, 1, 0, VENDOR_TYPE_RAW96, "VANDREL", "CD-RW VR-4816");
    // A large leftover value. If it survived the reset, the writer could take the drive's buffer
    // for nearly empty and write without asking.
    RecordingState.driveFreeBytes.store(1 << 30);
    ResetCopyRingForRun(0);
    EXPECT_EQ(RecordingState.driveFreeBytes.load(), 0);
    source_.track.store(1);
    PublishRingTrack(Track(1, 0, 0, 10, true), 1000, 1009);
    FillSaoReadRing();
    // Cleared after the fill, so the first entry in the log is the first command of the write
    // step.
    bus_->clearLog();
    DrainWriteRing();
    const auto log = bus_->log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().opcode, 0x5C) << "READ BUFFER CAPACITY comes before the first write";
}

}  // namespace
