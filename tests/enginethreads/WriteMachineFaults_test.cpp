// The writer threads when the recorder misbehaves: long-write answers, a
// refused write, and every wait of the writer ended by an abort or by its
// bound; the close-track order; the bridge; what the progress window is asked.
#include "WriterRunFixture.h"

#include "BridgeTarget.h"
#include "Lib_sense.h"

namespace writertest {
namespace {

// Keeps what the writer asks of the progress window (calls arrive on any
// thread in tests).
class RecordingView : public WriterProgressView {
public:
    void WriterFailed(bool sessionAtOnce) override { Add(sessionAtOnce ? "failed SAO" : "failed TAO"); }
    void TrackClosing() override { Add("closing"); }
    void SetPhaseMessage(int id) override { Add("phase " + std::to_string(id)); }
    void TrackClosed() override { Add("closed"); }
    // Position updates are dropped on purpose of the log: their number depends on the run, and
    // CloseTrackOrder compares the whole list of calls exactly.
    void SetProgressPosition(int) override {}
    void HideProgressGauge() override { Add("hide gauge"); }
    // Returns a copy taken under the lock, so a test can walk the list while another thread still
    // adds to it.
    std::vector<std::string> Calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    int Count(const std::string& call) const {
        const auto c = Calls();
        return int(std::count(c.begin(), c.end(), call));
    }

private:
    void Add(std::string call) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(std::move(call));
    }
    // Guards calls_; mutable because the const method Calls has to lock it too.
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Bytes 2 to 5 of a WRITE(10) command hold the block address, high byte first. The signed cast
// keeps addresses below zero: 0xFFFFFF6A reads as -150.
int AddressOf(const vbus::LogEntry& e) { return int32_t(bytes::getBe32(e.cdb.data() + 2)); }

// ---- long write in progress ----

struct LongWriteCase {
    const char* name;
    bool sessionAtOnce;
    // How often the ninth write is answered with long write in progress before it is taken; with 5
    // it is sent six times in all.
    uint32_t times;
};
void PrintTo(const LongWriteCase& c, std::ostream* os) { *os << c.name; }
const LongWriteCase kLongWriteCases[] = {
    {"TrackAtOnceOnce", false, 1},
    {"TrackAtOnceFiveTimes", false, 5},
    {"SessionAtOnceOnce", true, 1},
    {"SessionAtOnceFiveTimes", true, 5},
};

class LongWrite : public WriterRun, public ::testing::WithParamInterface<LongWriteCase> {};

TEST_P(LongWrite, SameWriteResentUntilTakenDataIntact) {
    const LongWriteCase& c = GetParam();
    StartRecorder();
    // Sense 02h/04h/08h is the drive's answer for a long write in progress. It asks for the same
    // command again and is no failure, so the run must finish without a box.
    vbus::FaultRule busy = vbus::FaultRule::failNth(0x2A, 9, vbus::Sense{0x02, 0x04, 0x08});
    busy.count = c.times;
    bus_->addFault(busy);
    RunOptions o;
    o.sessionAtOnce = c.sessionAtOnce;
    const std::vector<uint8_t> data = Pattern(o.sectors, 11);
    const RunResult r = Run(o, data);
    EXPECT_TRUE(r.finished);
    EXPECT_TRUE(boxes_->shown().empty());
    EXPECT_EQ(ReadBack(0, r.dataStart, o.sectors), data);

    // The ninth write went out 1 + times times at the same address, and the
    // next address moved on only after it was taken.
    const auto writes = Log(0x2A);
    // The checks below index up to 9 + times, so the log must hold at least one write after the
    // one that was finally taken.
    ASSERT_GT(writes.size(), 9u + c.times);
    const int busyAt = AddressOf(writes[8]);
    for (uint32_t i = 0; i <= c.times; ++i) {
        EXPECT_EQ(AddressOf(writes[8 + i]), busyAt) << i;
        // The whole command is compared, so a resend with another length fails here even when its
        // address is right.
        EXPECT_EQ(writes[8 + i].cdb, writes[8].cdb) << i;
        // With times = 1, entry 8 is faulted and entry 9, the resend, is not.
        EXPECT_EQ(writes[8 + i].faulted, i < c.times) << i;
    }
    // Bytes 7 and 8 hold the block count of the write, so the next write must start exactly that
    // many blocks further on. A gap or an overlap after the resends would show here.
    EXPECT_EQ(AddressOf(writes[9 + c.times]), busyAt + bytes::getBe16(writes[8].cdb.data() + 7));
}

INSTANTIATE_TEST_SUITE_P(Cases, LongWrite, ::testing::ValuesIn(kLongWriteCases),
                         [](const ::testing::TestParamInfo<LongWriteCase>& info) { return std::string(info.param.name); });

// ---- a refused write ----

class RefusedWrite : public WriterRun, public ::testing::WithParamInterface<bool> {};

// The counterpart to the long write: sense 03h/0Ch/00h is a medium error, so the writer must not
// resend. It shows one box, tells the progress window once, clears JobRunFlag and lets its threads
// go idle.
TEST_P(RefusedWrite, OneBoxWithTheSenseTextAndTheRunStops) {
    const bool sao = GetParam();
    StartRecorder();
    RecordingView view;
    SetWriterProgressView(&view);
    bus_->addFault(vbus::FaultRule::failNth(0x2A, 10, vbus::Sense{0x03, 0x0C, 0x00}));
    RunOptions o;
    o.sessionAtOnce = sao;
    const RunResult r = Run(o, Pattern(o.sectors, 12));
    EXPECT_FALSE(r.finished);
    EXPECT_EQ(r.jobRunFlag, 0);
    EXPECT_TRUE(r.threadsIdle);

    const auto writes = Log(0x2A);
    // The refused write is the tenth, so exactly ten entries mean that there was neither a resend
    // nor a following write. The ASSERT also guards the use of back() below.
    ASSERT_EQ(writes.size(), 10u) << "nothing is written after the refusal";
    EXPECT_TRUE(writes.back().faulted);
    const std::vector<MessageBoxRequest> boxes = boxes_->shown();
    ASSERT_EQ(boxes.size(), 1u);
    const MessageBoxRequest& box = boxes[0];
    EXPECT_EQ(box.title, "Error");
    EXPECT_EQ(box.flags, unsigned(MB_OK | MB_ICONSTOP));
    // The number in brackets is the block address of the refused write, taken here from the log so
    // that the text is checked against what was really sent.
    const std::string expected = "WriteDisc - (" + std::to_string(AddressOf(writes.back())) +
                                 ")\n\nError Code = 03h / 0Ch / 00h\n\n" + SenseText(0x03, 0x0C, 0x00);
    EXPECT_EQ(box.text, expected);
    EXPECT_EQ(view.Count(sao ? "failed SAO" : "failed TAO"), 1);
    // Track at once: the track is left open; nothing is closed.
    EXPECT_TRUE(Log(0x5B).empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, RefusedWrite, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "SessionAtOnce" : "TrackAtOnce");
                         });

// ---- every wait of the writer: ended by an abort, or by its bound ----

enum class Wait { Resend, FreeBuffer, AfterCloseTrack, NeverFinished };
// One way for the writer to get stuck and one way out of it. MakeEndless sets up the first, InWait
// tells when it has been reached, and EndsTheRun checks the outcome.
struct WaitCase {
    const char* name;
    Wait wait;
    bool abort;       // else the bound ends it
    const char* box;  // the one box a bound shows (the resend's is the write's own)
};
void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }
const WaitCase kWaitCases[] = {
    {"ResendAborted", Wait::Resend, true, ""},
    {"ResendBounded", Wait::Resend, false, "WriteDisc - ("},
    {"FreeBufferAborted", Wait::FreeBuffer, true, ""},
    {"FreeBufferBounded", Wait::FreeBuffer, false,
     "The recorder's buffer did not free room for the next write in time !"},
    {"AfterCloseTrackAborted", Wait::AfterCloseTrack, true, ""},
    {"AfterCloseTrackBounded", Wait::AfterCloseTrack, false,
     "The recorder did not become ready after closing the track !"},
    {"NeverFinishedBounded", Wait::NeverFinished, false, "The recorder did not finish a write in time !"},
};

class WriterWait : public WriterRun, public ::testing::WithParamInterface<WaitCase> {
protected:
    // What the recorder does for ever once the wait began, and how the test
    // sees that the writer is in it.
    void MakeEndless(Wait wait) {
        switch (wait) {
        case Wait::Resend: {
            vbus::FaultRule busy = vbus::FaultRule::failNth(0x2A, 6, vbus::Sense{0x02, 0x04, 0x08});
            // A count of 0 keeps the fault in force, so each resend of the sixth write is answered
            // busy again and only the abort or the bound can end the loop.
            busy.count = 0;
            bus_->addFault(busy);
            break;
        }
        case Wait::FreeBuffer:
            // The drive reports its buffer full, whatever it holds.
            Hook() = [](AspiExecRequest& r) {
                // Bytes 8 to 11 of the READ BUFFER CAPACITY answer give the free length, so
                // zeroing them reports no room. The command must have completed with at least 12
                // bytes, otherwise the memset would run past the answer.
                if (r.cdb[0] == 0x5C && r.status == ASPI_STATUS_DONE && r.data && r.dataLength >= 12)
                    std::memset(static_cast<uint8_t*>(r.data) + 8, 0, 4);
            };
            break;
        case Wait::NeverFinished: {
            // The sixth write is taken and never answered.
            vbus::FaultRule never = vbus::FaultRule::failNth(0x2A, 6, vbus::Sense{});
            never.action = vbus::FaultRule::Action::Never;
            bus_->addFault(never);
            break;
        }
        case Wait::AfterCloseTrack:
            // Once the track is closed, the recorder stays busy.
            Hook() = [closed = std::make_shared<std::atomic<bool>>(false)](AspiExecRequest& r) {
                if (r.cdb[0] == 0x5B && r.status == ASPI_STATUS_DONE) closed->store(true);
                // Opcode 0x00 is TEST UNIT READY. Once the CLOSE TRACK has completed, each one is
                // answered not ready, operation in progress; before that the drive's own answers
                // pass through, so the run can start normally.
                if (closed->load() && r.cdb[0] == 0x00) AnswerWithSense(r, 0x02, 0x04, 0x07);
            };
            break;
        }
    }
    bool InWait(Wait wait) const {
        switch (wait) {
        // The sixth write and all later ones are refused, so a log of 41 writes means the sixth
        // has already gone out 36 times. The threshold puts the abort well inside the loop and not
        // at its first turn.
        case Wait::Resend: return Log(0x2A).size() > 40;
        case Wait::FreeBuffer: return Log(0x5C).size() > 40;
        // The state alone would be true on entering the wait; the count of TEST UNIT READY
        // commands shows that the writer has also been polling.
        case Wait::AfterCloseTrack: return TaoMachineState() == TAO_STATE_WAITING && Log(0x00).size() > 40;
        case Wait::NeverFinished: return Log(0x2A).size() >= 6;
        }
        return false;
    }
};

TEST_P(WriterWait, EndsTheRun) {
    const WaitCase& c = GetParam();
    // The wait for buffer room gets a drive with a small, paced buffer, and further down the
    // vendor type and session-at-once mode that go with it. The other waits run track at once on
    // an ordinary drive.
    StartRecorder(c.wait == Wait::FreeBuffer ? R"(, "pace": true, "bufferKB": 160)" : "");
    SetWriterTarget(0, 1, 0, c.wait == Wait::FreeBuffer ? VENDOR_TYPE_RAW96 : VENDOR_TYPE_ORDINARY, "VANDREL",
                    "CD-RW VR-4816");
    // Only the bounded cases shorten the limit. In the abort cases it stays as it was, so that a
    // run ended by the bound is not taken for one ended by the abort.
    if (!c.abort) SetWriterWaitLimitForTests(3000);
    MakeEndless(c.wait);
    RunOptions o;
    o.sessionAtOnce = c.wait == Wait::FreeBuffer;
    o.finish = false;
    bool aborted = false;
    const uint64_t start = nowMs();
    o.duringRun = [&] {
        // Aborts once, and only after InWait has seen the writer stuck. The flag is checked
        // afterwards, because a run that ended before reaching the wait would otherwise pass as an
        // aborted one.
        if (c.abort && !aborted && InWait(c.wait)) {
            JobRunFlag.store(0);  // Abort
            aborted = true;
        }
    };
    const RunResult r = Run(o, Pattern(o.sectors, 13));
    EXPECT_EQ(r.jobRunFlag, 0);
    EXPECT_FALSE(r.finished);
    EXPECT_TRUE(r.threadsIdle);
    if (c.abort) {
        EXPECT_TRUE(aborted);
        // An abort is the user's own wish, so it must end the run without any box.
        EXPECT_TRUE(boxes_->shown().empty());
    } else {
        // The run must not give up before the bound; the check at the end of the test sets the
        // upper limit of ten minutes.
        EXPECT_GE(nowMs() - start, 3000u);
        // The bound is named in one box; the job has failed.
        const std::vector<MessageBoxRequest> boxes = boxes_->shown();
        ASSERT_EQ(boxes.size(), 1u);
        // Only the beginning is compared, because the text of the resend case goes on with an
        // address and the sense.
        EXPECT_EQ(boxes[0].text.substr(0, std::strlen(c.box)), c.box);
        EXPECT_EQ(boxes[0].title, "Error");
        EXPECT_EQ(boxes[0].flags, unsigned(MB_OK | MB_ICONSTOP));
        if (c.wait == Wait::Resend) {
            // The long write given up is reported with its sense.
            EXPECT_NE(boxes[0].text.find("Error Code = 02h / 04h / 08h"), std::string::npos);
        }
    }
    EXPECT_LT(nowMs() - start, 10u * 60u * 1000u);
}

INSTANTIATE_TEST_SUITE_P(Waits, WriterWait, ::testing::ValuesIn(kWaitCases),
                         [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

// A pass that ended in the wait after CLOSE TRACK leaves nothing behind: the
// next pass writes its own track from the start.
TEST_F(WriterRun, NextPassStartsAFreshMachine) {
    StartRecorder();
    Hook() = [closed = std::make_shared<std::atomic<bool>>(false)](AspiExecRequest& r) {
        if (r.cdb[0] == 0x5B && r.status == ASPI_STATUS_DONE) closed->store(true);
        if (closed->load() && r.cdb[0] == 0x00) AnswerWithSense(r, 0x02, 0x04, 0x07);
    };
    RunOptions o;
    o.finish = false;
    // Clearing the flag in this state leaves the machine parked in the wait after CLOSE TRACK,
    // which is the leftover that the second run has to cope with.
    o.duringRun = [] {
        if (TaoMachineState() == TAO_STATE_WAITING) JobRunFlag.store(0);
    };
    const std::vector<uint8_t> first = Pattern(o.sectors, 21);
    const RunResult r1 = Run(o, first);
    EXPECT_FALSE(r1.finished);
    // Confirms the precondition: the first run has ended and the state was not reset by it, so a
    // fresh start must come from the second run.
    ASSERT_EQ(TaoMachineState(), TAO_STATE_WAITING);

    // Without the hook the recorder answers for itself again; left in place, it would keep
    // reporting busy and the wait for the disc below could not succeed.
    Hook() = nullptr;
    ASSERT_EQ(WaitDiscReady(0, 1, 0), 0);
    RunOptions again;
    const std::vector<uint8_t> second = Pattern(again.sectors, 22);
    const RunResult r2 = Run(again, second);
    EXPECT_TRUE(r2.finished);
    // The first track was written before the abort and takes up space, so the second must begin
    // behind it. Both are read back to show that neither damaged the other.
    EXPECT_GT(r2.dataStart, r1.dataStart);
    EXPECT_TRUE(boxes_->shown().empty());
    EXPECT_EQ(ReadBack(0, r1.dataStart, o.sectors), first);
    EXPECT_EQ(ReadBack(0, r2.dataStart, again.sectors), second);
}

// ---- closing the track ----

struct CloseCase {
    const char* name;
    const char* vendor;
    const char* product;
    const char* settings;
    std::vector<uint8_t> fields;  // CDB[5] of each CLOSE TRACK sent
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }
// FFh stands in the track number field where no number is named. An ordinary recorder gets FFh
// first and the number 1 only if that is refused, hence {FF, 01} for a drive that wants the
// number. The TEAC models get the number at once, so a single command is enough.
const CloseCase kCloseCases[] = {
    {"OrdinaryFfFirst", "VANDREL", "CD-RW VR-4816", "", {0xFF}},
    {"OrdinaryNumberOnRetry", "VANDREL", "CD-RW VR-4816", R"(, "closeTrack": "number")", {0xFF, 0x01}},
    {"TeacW24ENumberFirst", "TEAC", "CD-W24E", R"(, "closeTrack": "number")", {0x01}},
    {"TeacW216AnySuffixNumberFirst", "teac", "cd-w216x9", "", {0x01}},
};

class CloseTrackOrder : public WriterRun, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseTrackOrder, NamesTheTrackWithImmed) {
    const CloseCase& c = GetParam();
    StartRecorder(c.settings, c.vendor, c.product);
    RecordingView view;
    SetWriterProgressView(&view);
    RunOptions o;
    const std::vector<uint8_t> data = Pattern(o.sectors, 5);
    const RunResult r = Run(o, data);
    EXPECT_TRUE(r.finished);
    EXPECT_TRUE(boxes_->shown().empty());
    std::vector<uint8_t> fields;
    for (const vbus::LogEntry& e : Log(0x5B)) {
        // Byte 2 is the close function: 1 closes a track, and other values are left out so that
        // only the writer's own command is counted.
        if (e.cdb[2] != 1) continue;  // the session close of the test
        // Bit 0 of byte 1 is Immed: the command returns at once, and the writer then has to poll
        // until the recorder is ready.
        EXPECT_EQ(e.cdb[1] & 0x01, 1);
        fields.push_back(e.cdb[5]);
    }
    EXPECT_EQ(fields, c.fields);
    EXPECT_EQ(ReadBack(0, r.dataStart, o.sectors), data);
    // What the progress window was asked, in order.
    const std::vector<std::string> expected = {"closing", "phase 165", "phase 174", "phase 2002", "phase 0", "closed"};
    EXPECT_EQ(view.Calls(), expected);
}

INSTANTIATE_TEST_SUITE_P(Recorders, CloseTrackOrder, ::testing::ValuesIn(kCloseCases),
                         [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

// Letter case and trailing blanks, as in padded inquiry strings, do not matter, but the whole
// prefix must be there: CD-W21 is too short for CD-W216. A null vendor gives false.
TEST(TeacCloseOrder, MatchesOnVendorAndProductPrefixes) {
    EXPECT_TRUE(TeacCloseOrder("TEAC", "CD-W24E"));
    EXPECT_TRUE(TeacCloseOrder("TEAC    ", "CD-W216E        "));
    EXPECT_TRUE(TeacCloseOrder("teac", "cd-w216"));
    EXPECT_FALSE(TeacCloseOrder("TEAC", "CD-W21"));
    EXPECT_FALSE(TeacCloseOrder("TEA", "CD-W24E"));
    EXPECT_FALSE(TeacCloseOrder("VANDREL", "CD-W24E"));
    EXPECT_FALSE(TeacCloseOrder("TEAC", "CD-W58E"));
    EXPECT_FALSE(TeacCloseOrder(nullptr, "CD-W24E"));
}

// ---- several recorders behind a bridge ----

class BridgeWriterRun : public WriterRun, public ::testing::WithParamInterface<bool> {};

TEST_P(BridgeWriterRun, EveryChosenRecorderGetsTheTrack) {
    const bool sao = GetParam();
    StartBus(R"({"adapters": [{"name": "Bridge", "devices": [
      {"target": 3, "kind": "bridge", "luns": [
        {"lun": 0, "slot": 5, "spinUpMs": 0, "medium": {"type": "cd-r", "file": "lun0.cdr"}},
        {"lun": 1, "slot": 2, "spinUpMs": 0, "medium": {"type": "cd-r", "file": "lun1.cdr"}},
        {"lun": 2, "slot": 7, "spinUpMs": 0, "medium": {"type": "cd-r", "file": "lun2.cdr"}}]}]}]})");
    for (int lun = 0; lun < 3; ++lun) ASSERT_EQ(TestUnitReady(0, 3, lun, 0), 1);
    // Recorders 0 and 2 are chosen and 1 is left out, so the test can tell the chosen ones from a
    // bridge that simply writes to everything.
    ASSERT_TRUE(AddQueueLun(0, GetQueueLunSlot(0, 3, 0)));
    ASSERT_TRUE(AddQueueLun(2, GetQueueLunSlot(0, 3, 2)));
    // The drives are selected on the bridge before the run, from the slot mask that the two
    // AddQueueLun calls have built up.
    ASSERT_EQ(QueueSelectDrives(0, 3, QueueLunList.slotMask.load()), 0);
    SetWriterTarget(0, 3, 0, VENDOR_TYPE_ORDINARY, "VANDREL", "CD-RW VR-4816");
    RunOptions o;
    o.sessionAtOnce = sao;
    const std::vector<uint8_t> data = Pattern(o.sectors, 31);
    const RunResult r = Run(o, data);
    EXPECT_TRUE(r.finished);
    for (const auto& box : boxes_->shown()) ADD_FAILURE() << box.text;
    // Behind the bridge the data must travel in the bridge's own write command F0h; a plain
    // WRITE(10) on the bus would mean that the single-recorder path was taken.
    EXPECT_TRUE(Log(0x2A).empty());
    EXPECT_FALSE(Log(0xF0).empty());
    for (int lun : {0, 2}) EXPECT_EQ(ReadBack(lun, r.dataStart, o.sectors), data) << lun;
    // The recorder that was not chosen must still hold a blank disc.
    EXPECT_EQ(IsDiscBlank(0, 3, 1), 1);
    if (!sao) {
        EXPECT_FALSE(Log(0xDE).empty());  // the bridge's close track
    }
}

// Class 6: the empty continued write that opens the run refused. One box names
// it (the single recorder's own command box, or the writer's for the bridge),
// nothing is written and the run has failed.
class FirstVendorWrite : public WriterRun, public ::testing::WithParamInterface<bool> {};

TEST_P(FirstVendorWrite, RefusedShowsOneBox) {
    const bool bridge = GetParam();
    StartBus(R"({"adapters": [{"name": "Bridge", "devices": [
      {"target": 1, "kind": "cd-recorder", "spinUpMs": 0, "medium": {"type": "cd-r", "file": "single.cdr"}},
      {"target": 3, "kind": "bridge", "luns": [
        {"lun": 0, "slot": 5, "spinUpMs": 0, "medium": {"type": "cd-r", "file": "lun0.cdr"}},
        {"lun": 2, "slot": 7, "spinUpMs": 0, "medium": {"type": "cd-r", "file": "lun2.cdr"}}]}]}]})");
    // Sense 05h/24h/00h is an illegal request, an invalid field in the command. The rule hits the
    // first E1h command, which is the one that opens the run.
    const vbus::FaultRule refusal = vbus::FaultRule::failNth(0xE1, 1, vbus::Sense{0x05, 0x24, 0x00});
    if (bridge) {
        for (int lun : {0, 2}) ASSERT_EQ(TestUnitReady(0, 3, lun, 0), 1);
        ASSERT_TRUE(AddQueueLun(0, GetQueueLunSlot(0, 3, 0)));
        ASSERT_TRUE(AddQueueLun(2, GetQueueLunSlot(0, 3, 2)));
        ASSERT_EQ(QueueSelectDrives(0, 3, QueueLunList.slotMask.load()), 0);
        SetWriterTarget(0, 3, 0, VENDOR_TYPE_RAW96, "VANDREL", "CD-RW VR-4816");
        // The faults are added directly to the bridge's recorders, so the bus mutex is held while
        // they change. Each chosen recorder gets its own copy of the rule, so both refuse.
        std::lock_guard<std::mutex> lock(bus_->mutex());
        for (int lun : {0, 2}) {
            vbus::FaultRule rule = refusal;
            rule.lun = lun;
            vbus::bridgeAt(*bus_, 0, 3)->addRecorderFault(rule);
        }
    } else {
        ASSERT_EQ(TestUnitReady(0, 1, 0, 0), 1);
        SetWriterTarget(0, 1, 0, VENDOR_TYPE_RAW96, "VANDREL", "CD-RW VR-4816");
        bus_->addFault(refusal);
    }
    RunOptions o;
    o.sessionAtOnce = true;
    o.finish = false;
    const RunResult r = Run(o, Pattern(o.sectors, 41));
    EXPECT_EQ(r.jobRunFlag, 0);
    EXPECT_FALSE(r.finished);
    EXPECT_TRUE(r.threadsIdle);
    const std::vector<MessageBoxRequest> boxes = boxes_->shown();
    // Two recorders refuse in the bridge case, yet the user must still see a single box.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Error");
    if (bridge) {
        EXPECT_EQ(boxes[0].text, "The recorder refused the first write of the session !");
    } else {
        // Thirteen is the length of WriteContinue, the name at the start of the command's own box;
        // the rest of the text is not checked.
        EXPECT_EQ(boxes[0].text.substr(0, 13), "WriteContinue");
    }
    // Both vendor writes carry their length in bytes 6 to 9. The opening write has length zero, so
    // any other value means that data followed the refusal.
    for (const vbus::LogEntry& e : bus_->log())
        if (e.opcode == 0xE1 || e.opcode == 0xF2) {
            EXPECT_EQ(bytes::getBe32(e.cdb.data() + 6), 0u) << "data was sent";
        }
}

INSTANTIATE_TEST_SUITE_P(Recorders, FirstVendorWrite, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Bridge" : "SingleRecorder");
                         });

INSTANTIATE_TEST_SUITE_P(Modes, BridgeWriterRun, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "SessionAtOnce" : "TrackAtOnce");
                         });

}  // namespace
}  // namespace writertest
