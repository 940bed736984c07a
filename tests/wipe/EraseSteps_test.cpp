// The erase steps the erasers share, against the emulated drives in virtual
// time: the progress arithmetic, the zero-write in chunks with its resend and
// its bound, the bounded wait for a recorder that is erasing, the count a
// DVD+RW is formatted over, and the drive held for each erase.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppSeams.h"
#include "BusTestSupport.h"
#include "ClaimTestSupport.h"
#include "Bytes.h"
#include "Lib_aspi_dvd.h"
#include "Lib_dvderase.h"
#include "ScriptedProvider.h"
#include "Stringtable.h"
#include "TimeSeam.h"
#include "WipeTestSupport.h"
#include "Wipebasic_erase.h"
#include "Wipebasic_msg.h"
#include "Wipestack_erase.h"

namespace {

const vbus::Sense kLongWrite{0x02, 0x04, 0x08};
const vbus::Sense kWriteError{0x03, 0x0C, 0x00};
const vbus::Sense kNotReady{0x02, 0x04, 0x01};

std::string DvdBus(const std::string& medium, int capacity) {
    return R"({"adapters": [{"name": "One", "devices": [{"target": 1, "kind": "dvd-recorder", "vendor": "VANDREL",
        "product": "DVD-RW VD-1612", "revision": "1.00", "spinUpMs": 0,
        "medium": {"type": ")" + medium + R"(", "file": "d.disc", "capacity": )" + std::to_string(capacity) + "}}]}]}";
}

vbus::FaultRule Rule(uint8_t opcode, uint32_t nth, vbus::Sense sense, uint32_t count = 1) {
    vbus::FaultRule rule = vbus::FaultRule::failNth(opcode, nth, sense);
    rule.count = count;
    return rule;
}

class EraseSteps : public ::testing::Test {
protected:
    static void SetUpTestSuite() { wipetest::UseMessages(InitWipebasicMessages, WipebasicMessageCatalogue); }
    void TearDown() override { SetEraseWaitLimitForTests(0); }
};

// The bar in seconds: the nominal length grows by 60 at the tick that reaches
// it, and the label counts hours, minutes and seconds.
TEST_F(EraseSteps, ProgressGrowsPastTheNominalLength) {
    struct Tick {
        int maximumBefore;
        uint64_t elapsed;
        int maximumAfter;
        const char* label;
    };
    const Tick ticks[] = {{30, 29, 30, "Elapse:00:00:29"},   {30, 30, 90, "Elapse:00:00:30"},
                          {90, 45, 90, "Elapse:00:00:45"},   {300, 300, 360, "Elapse:00:05:00"},
                          {0, 0, 60, "Elapse:00:00:00"},     {3331, 3723, 3391, "Elapse:01:02:03"}};
    for (const Tick& t : ticks) {
        EraseProgress p;
        p.startSeconds = 1000;
        p.maximum = t.maximumBefore;
        p.Tick(1000 + t.elapsed);
        EXPECT_EQ(p.maximum, t.maximumAfter) << t.elapsed;
        EXPECT_EQ(p.position, int(t.elapsed));
        EXPECT_EQ(p.elapsed, t.label);
    }
}

// Half the write speed, the default speed when none is known, never 0 (a
// drive reporting 1 KB/s cannot divide the bar by zero).
TEST_F(EraseSteps, ProgressUnitComesFromTheWriteSpeed) {
    const std::pair<int, uint32_t> units[] = {{0, 690}, {-4, 690}, {1, 1}, {2, 1}, {11080, 5540}, {1385, 692}};
    for (const auto& [kbps, unit] : units) EXPECT_EQ(DvdEraseProgressUnit(kbps), unit) << kbps;
    EXPECT_EQ(kDvdRwQuickBarBlocks / DvdEraseProgressUnit(0), 284u);
    EXPECT_EQ(kDvdRwCompleteBarBlocks / DvdEraseProgressUnit(0), 3331u);
    EXPECT_EQ(kDvdRamQuickBlocks / DvdEraseProgressUnit(0), 0u);
}

// Zeros from LBA 0 in writes of 31 blocks and one of the rest; the sectors read
// back as zeros afterwards.
TEST_F(EraseSteps, ZeroWriteCoversTheCountInChunks) {
    for (uint32_t count : {310u, 1000u, 31u * 20u}) {
        bustest::BoundBus bus(DvdBus("dvd-ram", 2048));
        std::vector<uint32_t> progress;
        ASSERT_EQ(ZeroWriteDvd(0, 1, 0, count, [&](uint32_t written) { progress.push_back(written); }),
                  ZeroWriteResult::Written);
        const std::vector<vbus::LogEntry> writes = bus->logOf(0x2A);
        ASSERT_EQ(writes.size(), (count + 30) / 31) << count;
        uint32_t next = 0;
        for (const vbus::LogEntry& w : writes) {
            EXPECT_EQ(bytes::getBe32(&w.cdb[2]), next);
            const uint32_t blocks = bytes::getBe16(&w.cdb[7]);
            EXPECT_EQ(blocks, std::min(31u, count - next));
            next += blocks;
        }
        EXPECT_EQ(next, count);
        EXPECT_EQ(progress.back(), count);
        EXPECT_EQ(progress.size(), writes.size());
    }
}

// A write answered "long write in progress" goes again to the same address; a
// drive that keeps answering so ends the zero-write after the bound with the
// write's one box. A refused write stops it at once, with its box.
TEST_F(EraseSteps, ZeroWriteResendsALongWriteWithinItsBound) {
    struct Case {
        const char* name;
        vbus::FaultRule fault;
        ZeroWriteResult result;
        size_t boxes;
        uint32_t lastAddress;
    };
    const Case cases[] = {
        {"resent", Rule(0x2A, 3, kLongWrite, 5), ZeroWriteResult::Written, 0, 279},
        {"bound", Rule(0x2A, 3, kLongWrite, 0), ZeroWriteResult::LongWriteLimit, 1, 62},
        {"refused", Rule(0x2A, 3, kWriteError), ZeroWriteResult::Failed, 1, 62},
    };
    for (const Case& c : cases) {
        bustest::BoundBus bus(DvdBus("dvd-ram", 2048));
        SetEraseWaitLimitForTests(2000);
        bus->addFault(c.fault);
        ScopedMessageBoxRecorder boxes;
        EXPECT_EQ(ZeroWriteDvd(0, 1, 0, 310), c.result) << c.name;
        const std::vector<MessageBoxRequest> shown = boxes->shown();
        ASSERT_EQ(shown.size(), c.boxes) << c.name;
        if (c.boxes) {
            EXPECT_NE(shown[0].text.find("WriteDisc - (62)"), std::string::npos) << shown[0].text;
        }
        EXPECT_EQ(bytes::getBe32(&bus->logOf(0x2A).back().cdb[2]), c.lastAddress) << c.name;
    }
}

// The disc information form's DVD-RAM erase: a write still busy after the bound
// ends the erase with one box and a failed result, nothing more is written.
TEST_F(EraseSteps, DvdRamEraseEndsAtTheLongWriteBoundWithOneBox) {
    bustest::BoundBus bus(DvdBus("dvd-ram", 2048));
    SetEraseWaitLimitForTests(2000);
    bus->addFault(Rule(0x2A, 2, kLongWrite, 0));
    ScopedMessageBoxRecorder boxes;
    EXPECT_FALSE(EraseDvdMedium(0, 1, 0, DVD_MEDIA_RAM));
    ASSERT_EQ(boxes->shown().size(), 1u);
    EXPECT_NE(boxes->shown()[0].text.find("WriteDisc - (31)"), std::string::npos) << boxes->shown()[0].text;
    for (const vbus::LogEntry& w : bus->logOf(0x2A)) EXPECT_LE(bytes::getBe32(&w.cdb[2]), 31u);
}

// The wait after an erase step: ready again, or false once the bound passed.
TEST_F(EraseSteps, WaitAfterAnEraseIsBounded) {
    {
        bustest::BoundBus bus(DvdBus("dvd-rw", 4096));
        EXPECT_TRUE(WaitEraseReady(0, 1, 0));
    }
    bustest::BoundBus bus(DvdBus("dvd-rw", 4096));
    SetEraseWaitLimitForTests(10u * 60u * 1000u);
    bus->addFault(Rule(0x00, 1, kNotReady, 0));
    const uint64_t before = nowMs();
    EXPECT_FALSE(WaitEraseReady(0, 1, 0));
    EXPECT_GE(nowMs() - before, 10u * 60u * 1000u);
    EXPECT_LT(nowMs() - before, 11u * 60u * 1000u);
}

// The window of an erase flow, keeping nothing but the progress record.
class QuietEraseView : public EraseView {
public:
    void SetHourglass(bool) override {}
    void SetReadyPoll(bool) override {}
    void SetEraseTimer(bool) override {}
    void ShowProgress(const EraseProgress&) override {}
    void SetStatusText(const std::string&) override {}
    void ShowProgressGroup(bool) override {}
    void SetControlsEnabled(bool) override {}
    void SetEraseRunning(bool) override {}
    EraseProgress& Progress() override { return progress; }
    EraseProgress progress;
};

struct FormatPath {
    const char* name;
    bool (*erase)();
};

void PrintTo(const FormatPath& p, std::ostream* os) { *os << p.name; }

class DvdPlusRwFormat : public EraseSteps, public ::testing::WithParamInterface<FormatPath> {
protected:
    void TearDown() override {
        EraseSteps::TearDown();
        scripted::Provider::Get().Reset();
        FreeAspiLibrary();
        useRealTime();
    }
};

// A formatted DVD+RW whose READ CAPACITY gives the space it holds data in
// (1000 blocks) while READ FORMAT CAPACITIES offers the DVD+RW format over the
// whole disc: the format asks for what the drive offers, the count drives take.
TEST_P(DvdPlusRwFormat, AsksForTheCountTheDriveOffers) {
    using scripted::Answer;
    constexpr uint32_t kOffered = 2295104;
    useVirtualTime();
    MarkUiThread();
    scripted::Provider& drive = scripted::Provider::Get();
    drive.Bind();
    std::vector<uint8_t> discInformation(34, 0);
    discInformation[1] = 32;
    discInformation[2] = 0x10 | 0x02;  // erasable, complete
    std::vector<uint8_t> structure(2052, 0);
    structure[4] = 0x90;  // book type 9: DVD+RW
    std::vector<uint8_t> capacity(8, 0);
    bytes::putBe32(&capacity[0], 999);
    bytes::putBe32(&capacity[4], 2048);
    std::vector<uint8_t> formats(4 + 16, 0);
    formats[3] = 16;
    bytes::putBe32(&formats[4], 1000);
    formats[8] = 0x02;  // formatted
    bytes::putBe24(&formats[9], 2048);
    bytes::putBe32(&formats[12], kOffered);
    formats[16] = 0x26 << 2;
    drive.Script(0x51, -1, {Answer::Done(discInformation)});
    drive.Script(0xAD, -1, {Answer::Done(structure)});
    drive.Script(0x25, -1, {Answer::Done(capacity)});
    drive.Script(0x23, -1, {Answer::Done(formats)});
    ScopedMessageBoxRecorder boxes;
    boxes->script({IDYES});

    EXPECT_TRUE(GetParam().erase()) << ::testing::PrintToString(boxes->shown().size());

    const std::vector<scripted::Sent> sent = drive.SentOf(0x04);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].dataOut.size(), 12u);
    EXPECT_EQ(bytes::getBe32(&sent[0].dataOut[4]), kOffered);
    EXPECT_EQ(sent[0].dataOut[8] >> 2, 0x26);
}

INSTANTIATE_TEST_SUITE_P(
    Erasers, DvdPlusRwFormat,
    ::testing::Values(FormatPath{"disc_information_box", [] { return EraseDvdMedium(0, 0, 0, DVD_MEDIA_PLUS_RW); }},
                      FormatPath{"wipestack", [] {
                                     QuietEraseView view;
                                     return EraseDvd(EraseDrive{0, 0, 0}, ERASE_QUICK, DVD_MEDIA_PLUS_RW, view);
                                 }}),
    [](const ::testing::TestParamInfo<FormatPath>& info) { return std::string(info.param.name); });

// Each erase holds its drive from after the question to the end, as a record
// job does: one claim, before anything is sent that changes the disc or the
// drive, let go after the disc is ejected. A drive the system holds ends the
// erase with the box that names it and the reason, and nothing is sent.
struct ClaimCase {
    const char* name;
    const char* bus;
    bool (*erase)();
    claimtest::ClaimAnswer answer;
};

void PrintTo(const ClaimCase& c, std::ostream* os) { *os << c.name; }

class EraseClaim : public EraseSteps, public ::testing::WithParamInterface<ClaimCase> {};

// What an erase sends that changes the disc or the drive's state.
bool ChangesTheDrive(int opcode) {
    switch (opcode) {
    case 0xA1: case 0x04: case 0x2A: case 0x35: case 0x5B: case 0x1E: case 0x1B: case 0x55: case 0x12: return true;
    default: return false;
    }
}

TEST_P(EraseClaim, TheEraseHoldsItsDrive) {
    const ClaimCase& c = GetParam();
    claimtest::ClaimBus bus(c.bus);
    bus.SetAnswer(c.answer);
    ScopedMessageBoxRecorder boxes;
    boxes->script({IDYES});
    const bool granted = c.answer == claimtest::ClaimAnswer::Grant;

    EXPECT_EQ(c.erase(), granted);

    std::vector<std::string> texts;
    for (const MessageBoxRequest& r : boxes->shown()) texts.push_back(r.text);
    ASSERT_EQ(texts.size(), 2u) << ::testing::PrintToString(texts);
    EXPECT_EQ(texts[0], GetMessageText(1013));
    const std::vector<int> events = bus.Events();
    const claimtest::ClaimOrder order(events, ChangesTheDrive);
    EXPECT_EQ(order.claims, 1);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), claimtest::kRelease);
    if (granted) {
        EXPECT_EQ(texts[1], GetMessageText(1014));
        EXPECT_LT(order.firstClaim, order.firstCommand);
        EXPECT_GT(order.lastRelease, order.lastCommand);
    } else {
        EXPECT_NE(texts[1].find("/dev/sr1"), std::string::npos) << texts[1];
        EXPECT_EQ(order.firstCommand, events.size()) << "nothing sent that changes the drive";
    }
}

const char* const kCdRwRecorder = R"({"adapters": [{"name": "One", "devices": [{"target": 1, "kind": "cd-recorder",
    "vendor": "VANDREL", "product": "CD-RW VR-4816", "spinUpMs": 0, "medium": {"type": "cd-rw", "file": "c.disc"}}]}]})";
const char* const kDvdRwWriter = R"({"adapters": [{"name": "One", "devices": [{"target": 1, "kind": "dvd-recorder",
    "vendor": "VANDREL", "product": "DVD-RW VD-1612", "spinUpMs": 0, "medium": {"type": "dvd-rw", "file": "d.disc"}}]}]})";

bool WipebasicErase() {
    QuietEraseView view;
    return EraseRewritableCd(EraseDrive{0, 1, 0}, ERASE_QUICK, view);
}
bool WipestackErase() {
    QuietEraseView view;
    return EraseDvd(EraseDrive{0, 1, 0}, ERASE_QUICK, DVD_MEDIA_RW, view);
}

INSTANTIATE_TEST_SUITE_P(
    Erasers, EraseClaim,
    ::testing::Values(ClaimCase{"wipebasic", kCdRwRecorder, WipebasicErase, claimtest::ClaimAnswer::Grant},
                      ClaimCase{"wipebasic_mounted", kCdRwRecorder, WipebasicErase, claimtest::ClaimAnswer::RefuseBusy},
                      ClaimCase{"wipestack", kDvdRwWriter, WipestackErase, claimtest::ClaimAnswer::Grant},
                      ClaimCase{"wipestack_mounted", kDvdRwWriter, WipestackErase,
                                claimtest::ClaimAnswer::RefuseBusy}),
    [](const ::testing::TestParamInfo<ClaimCase>& info) { return std::string(info.param.name); });

}  // namespace
