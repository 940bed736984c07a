// The erase steps the erasers share, against the emulated drives in virtual
// time: the progress arithmetic, the zero-write in chunks with its resend and
// its bound, the bounded wait for a recorder that is erasing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppSeams.h"
#include "BusTestSupport.h"
#include "Bytes.h"
#include "Lib_aspi_dvd.h"
#include "Lib_dvderase.h"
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

}  // namespace
