// The bus core on its own terms: addressing, INQUIRY, readiness, tray and lock,
// REQUEST SENSE, the command log and the fault script, sent as CDBs.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "CdDrive.h"
#include "TimeSeam.h"
#include "VbusTestUtil.h"

using namespace vbustest;
using vbus::Bus;
using vbus::FaultRule;
using vbus::Sense;

namespace {

// Each BusCore test builds a bus from this text, sends CDBs through the fixture's short helpers
// and compares status, sense and data with exact values. Those tests run on virtual time, so the
// 500 ms spin-up passes when a test moves the clock, not while it waits. Target 1 starts with a
// writable disc and target 3 starts empty, which puts a ready drive and one without medium side by
// side. Fault rules count matching commands, so the order of commands inside a test is part of
// what it checks. The BusFile tests cover how descriptions are parsed, refused and located, and
// the last test reaches a bus through bound free functions.
const char* kBus = R"({
  "adapters": [{
    "name": "Test Bus",
    "devices": [
      {"target": 1, "lun": 0, "kind": "cd-recorder", "vendor": "ACME", "product": "Writer 52x", "revision": "2.1",
       "version": 2, "spinUpMs": 500, "medium": {"type": "cd-r"}},
      {"target": 3, "lun": 0, "kind": "cd-reader", "medium": {"type": "none"}}
    ]
  }]
})";

const std::vector<uint8_t> kTur = cdbOf({0x00, 0, 0, 0, 0, 0});
// Byte 4 of START STOP UNIT holds LoEj in bit 1 and Start in bit 0, so 0x03 pulls the tray in and
// starts the disc while 0x02 opens it. Bit 0 of byte 1 is IMMED, the one difference between the
// two load commands.
const std::vector<uint8_t> kLoad = cdbOf({0x1B, 0, 0, 0, 0x03, 0});
const std::vector<uint8_t> kLoadImmed = cdbOf({0x1B, 0x01, 0, 0, 0x03, 0});
const std::vector<uint8_t> kEject = cdbOf({0x1B, 0, 0, 0, 0x02, 0});
const std::vector<uint8_t> kPrevent = cdbOf({0x1E, 0, 0, 0, 0x01, 0});
const std::vector<uint8_t> kAllow = cdbOf({0x1E, 0, 0, 0, 0x00, 0});
// The allocation length in byte 4 equals the 56-byte buffer most callers pass, so neither limit
// cuts the reply before the other.
const std::vector<uint8_t> kInquiry = cdbOf({0x12, 0, 0, 0, 56, 0});

class BusCore : public ::testing::Test {
protected:
    // The clock is switched before the bus is built, so a time read during loading already comes
    // from the virtual clock.
    void SetUp() override {
        useVirtualTime();
        std::string error;
        bus = Bus::fromJson(kBus, scratch.path(), &error);
        // A fatal failure in SetUp keeps the test body from running on a null bus, and TearDown
        // still restores the real clock.
        ASSERT_TRUE(bus) << error;
    }
    void TearDown() override { useRealTime(); }

    // Adapter 0 is fixed here because kBus describes one adapter. The sender borrows the raw
    // pointer and the fixture keeps ownership of the bus.
    Reply in(int target, const std::vector<uint8_t>& cdb, size_t length, int lun = 0) {
        return sendIn(BusSender{bus.get()}, 0, target, lun, cdb, length);
    }
    // A length of zero means no data phase. The LUN is the third argument here but the fourth of
    // in(), which takes the length before it.
    Reply none(int target, const std::vector<uint8_t>& cdb, int lun = 0) { return in(target, cdb, 0, lun); }

    // Declared before the bus and therefore destroyed after it, so the folder outlives the bus
    // that was given its path.
    ScratchDir scratch;
    std::unique_ptr<Bus> bus;
};

TEST_F(BusCore, AddressesThatNameNoDeviceAreRefusedByTheBus) {
    // The last row is the valid request and each row above it differs from that one in a single
    // field, so a refusal can be traced to that field.
    struct Case {
        int adapter, target, lun, cdbLength;
        uint8_t status;
    } cases[] = {
        {0, 2, 0, 6, ASPI_STATUS_NO_DEVICE},    // empty target
        {0, 1, 1, 6, ASPI_STATUS_NO_DEVICE},    // LUN not present
        {0, 16, 0, 6, ASPI_STATUS_NO_DEVICE},   // beyond the target range
        {1, 1, 0, 6, ASPI_STATUS_BAD_ADAPTER},  // only one adapter
        {0, 1, 0, 7, ASPI_STATUS_BAD_REQUEST},  // no such CDB length
        {0, 1, 0, 6, ASPI_STATUS_DONE},
    };
    for (const Case& c : cases) {
        AspiExecRequest r;
        fillRequest(r, c.adapter, c.target, c.lun, kTur);
        // The CDB stays the six bytes of TEST UNIT READY and the stated length alone changes, so
        // the row with 7 is refused for its length and not for its opcode.
        r.cdbLength = uint8_t(c.cdbLength);
        EXPECT_EQ(bus->send(&r), c.status) << c.adapter << "/" << c.target << "/" << c.lun;
        // The result is given twice, as the return value and in the request block, and callers
        // that poll the block depend on the two agreeing.
        EXPECT_EQ(r.status, c.status);
    }
}

TEST_F(BusCore, AdapterInquiryNamesTheAdapterAndCountsThem) {
    AspiAdapterInquiry q{};
    q.command = ASPI_CMD_HA_INQUIRY;
    EXPECT_EQ(bus->send(&q), ASPI_STATUS_DONE);
    EXPECT_EQ(q.adapterCount, 1);
    EXPECT_EQ(std::string(q.identifier, 8), "Test Bus");
    // The name fills indexes 0 to 7, so index 8 is the first byte after it and shows that the name
    // is terminated.
    EXPECT_EQ(q.identifier[8], '\0');
    q.adapter = 1;
    EXPECT_EQ(bus->send(&q), ASPI_STATUS_BAD_ADAPTER);
    // The low byte is the number of adapters and the byte above it the completion status, both 1
    // here.
    EXPECT_EQ(bus->supportInfo(), 0x0101u);
}

TEST_F(BusCore, InquiryReportsACdDeviceWithTheBusFileStrings) {
    Reply r = in(1, kInquiry, 56);
    ASSERT_TRUE(r.good());
    EXPECT_EQ(r.data[0], 0x05);        // CD/DVD device
    EXPECT_EQ(r.data[1] & 0x80, 0x80); // removable
    EXPECT_EQ(r.data[2], 2);           // version from the bus file
    EXPECT_EQ(trimmed(r.data, 8, 8), "ACME");
    EXPECT_EQ(trimmed(r.data, 16, 16), "Writer 52x");
    EXPECT_EQ(trimmed(r.data, 32, 4), "2.1");
    // The vendor field covers bytes 8 to 15 and "ACME" uses four of them, so byte 15 is the last
    // of the padding.
    EXPECT_EQ(r.data[15], ' ');  // fields are blank-padded

    // An allocation length shorter than the buffer limits the transfer.
    Reply shortReply = sendIn(BusSender{bus.get()}, 0, 1, 0, cdbOf({0x12, 0, 0, 0, 5, 0}), 56, 0xEE);
    ASSERT_TRUE(shortReply.good());
    // Five bytes were allowed, indexes 0 to 4. Byte 4 still announces the full reply of 91 + 5 =
    // 96 bytes, although the transfer was cut, and byte 5 keeps the 0xEE put there beforehand.
    EXPECT_EQ(shortReply.data[4], 91);
    EXPECT_EQ(shortReply.data[5], 0xEE);

    // A page without EVPD, or an unknown vital product page, is refused.
    EXPECT_EQ(in(1, cdbOf({0x12, 0, 0x80, 0, 56, 0}), 56).sense, (Sense{5, 0x24, 0}));
    EXPECT_EQ(in(1, cdbOf({0x12, 1, 0x42, 0, 56, 0}), 56).sense, (Sense{5, 0x24, 0}));
    // Page 0x00 with EVPD set is the list of supported pages. It succeeds with the same bit that
    // page 0x42 had, so the refusal above was about the page.
    EXPECT_TRUE(in(1, cdbOf({0x12, 1, 0x00, 0, 56, 0}), 56).good());
}

TEST_F(BusCore, TheLogKeepsTheDataInBufferAsTheHostHandedItOver) {
    AspiExecRequest r;
    fillRequest(r, 0, 1, 0, kInquiry);
    char buffer[80] = {};
    // The marker goes into a buffer meant for incoming data, so finding it in the log proves that
    // the bus copied the buffer before the reply overwrote it.
    std::snprintf(buffer, sizeof buffer, "VANDREL_%d", 1);
    r.flags = ASPI_FLAG_DATA_IN;
    r.data = buffer;
    r.dataLength = 56;
    ASSERT_EQ(bus->send(&r), ASPI_STATUS_DONE);
    auto log = bus->logOf(0x12);
    ASSERT_EQ(log.size(), 1u);
    // The marker has nine characters. The explicit length of 10 brings its terminating zero into
    // the comparison, where a plain literal would stop before it.
    EXPECT_EQ(std::string(log[0].dataInSent.begin(), log[0].dataInSent.begin() + 10), std::string("VANDREL_1\0", 10));
    EXPECT_EQ(log[0].cdb, kInquiry);
    EXPECT_EQ(log[0].status, ASPI_STATUS_DONE);
    EXPECT_EQ(buffer[0], 0x05);  // the reply replaced the marker
}

TEST_F(BusCore, TrayLoadSpinUpAndUnitAttentionFollowOneAnother) {
    // The disc is ready from the start although spinUpMs is 500: a medium present when the bus is
    // built needs no spin-up and raises no unit attention.
    ASSERT_TRUE(none(1, kTur).good());
    ASSERT_TRUE(none(1, kEject).good());
    EXPECT_EQ(none(1, kTur).sense, (Sense{2, 0x3A, 0}));

    ASSERT_TRUE(none(1, kLoadImmed).good());
    EXPECT_EQ(none(1, kTur).sense, (Sense{2, 0x04, 0x01}));
    // At 499 ms the drive is still becoming ready and one more millisecond completes the 500, so
    // the limit itself counts as ready.
    advanceVirtualTime(499);
    EXPECT_EQ(none(1, kTur).sense, (Sense{2, 0x04, 0x01}));
    advanceVirtualTime(1);
    // The first command after spin-up fails with 6/28/00, medium may have changed, even though the
    // disc can now be used. A host has to repeat its command once.
    Reply attention = none(1, kTur);
    EXPECT_EQ(attention.status, ASPI_STATUS_ERROR);
    EXPECT_EQ(attention.targetStatus, vbus::kStatusCheckCondition);
    EXPECT_EQ(attention.sense, (Sense{6, 0x28, 0}));
    EXPECT_TRUE(none(1, kTur).good());  // reported once

    // Without IMMED the load completes before the command does.
    ASSERT_TRUE(none(1, kEject).good());
    // The test does not move the clock here, so finding the unit attention instead of 2/04/01
    // shows that the spin-up lay inside the command.
    ASSERT_TRUE(none(1, kLoad).good());
    EXPECT_EQ(none(1, kTur).sense, (Sense{6, 0x28, 0}));
    EXPECT_TRUE(none(1, kTur).good());

    // INQUIRY does not consume a pending unit attention.
    ASSERT_TRUE(none(1, kEject).good());
    ASSERT_TRUE(none(1, kLoad).good());
    EXPECT_TRUE(in(1, kInquiry, 56).good());
    EXPECT_EQ(none(1, kTur).sense, (Sense{6, 0x28, 0}));

    // An empty drive stays without medium whatever the tray does.
    EXPECT_EQ(none(3, kTur).sense, (Sense{2, 0x3A, 0}));
    // The load itself succeeds on an empty drive, and the next poll reports a missing medium
    // instead of a unit attention.
    ASSERT_TRUE(none(3, kLoad).good());
    EXPECT_EQ(none(3, kTur).sense, (Sense{2, 0x3A, 0}));
}

TEST_F(BusCore, EjectIsRefusedWhileRemovalIsPrevented) {
    ASSERT_TRUE(none(1, kPrevent).good());
    Reply refused = none(1, kEject);
    EXPECT_EQ(refused.sense, (Sense{5, 0x53, 0x02}));
    // Had the refused eject moved the tray, this would answer 2/3A/00 as it does after a real
    // eject.
    EXPECT_TRUE(none(1, kTur).good());  // the disc stayed in
    ASSERT_TRUE(none(1, kAllow).good());
    EXPECT_TRUE(none(1, kEject).good());
    // Good status alone would not show that the tray moved, so the drive's own state is read as
    // well.
    EXPECT_TRUE(bus->drive(0, 1, 0)->trayOpen());
}

TEST_F(BusCore, RequestSenseReportsTheLastErrorOnceThenTheCurrentState) {
    // An opcode the drive does not know is a simple way to leave sense behind without changing the
    // tray or the disc.
    ASSERT_EQ(none(1, cdbOf({0x01, 0, 0, 0, 0, 0})).sense, (Sense{5, 0x20, 0}));
    Reply first = in(1, cdbOf({0x03, 0, 0, 0, 18, 0}), 18);
    ASSERT_TRUE(first.good());
    EXPECT_EQ(first.data[0], 0x70);
    EXPECT_EQ(first.data[2], 0x05);
    // Additional length counts the bytes after byte 7, so 8 + 10 gives the 18 bytes requested.
    // Bytes 2 and 12 repeat the key and the code of the failed command.
    EXPECT_EQ(first.data[7], 10);
    EXPECT_EQ(first.data[12], 0x20);
    Reply second = in(1, cdbOf({0x03, 0, 0, 0, 18, 0}), 18);
    EXPECT_EQ(second.data[2], 0x00);
    EXPECT_EQ(second.data[12], 0x00);

    ASSERT_TRUE(none(1, kEject).good());
    ASSERT_TRUE(none(1, kLoadImmed).good());
    // No command has failed since the sense was last read, so 2/04/01 here describes the drive's
    // present state and not a stored error.
    Reply becoming = in(1, cdbOf({0x03, 0, 0, 0, 18, 0}), 18);
    EXPECT_EQ(becoming.data[2], 0x02);
    EXPECT_EQ(becoming.data[12], 0x04);
    EXPECT_EQ(becoming.data[13], 0x01);
}

TEST_F(BusCore, UnknownCommandsAnswerInvalidOpcode) {
    for (int op : {0x01, 0x4A, 0xC5}) {
        // The CDB length follows the opcode's group: 6 bytes for 0x01, 10 for 0x4A and 12 for
        // 0xC5. A length that does not exist would be refused by the bus before the drive could
        // judge the opcode.
        std::vector<uint8_t> cdb(op >= 0xA0 ? 12 : op >= 0x20 ? 10 : 6, 0);
        cdb[0] = uint8_t(op);
        Reply r = none(1, cdb);
        EXPECT_EQ(r.status, ASPI_STATUS_ERROR) << op;
        // Host status stays 0 because the command did reach the device; the error is the target's
        // own check condition.
        EXPECT_EQ(r.hostStatus, 0) << op;
        EXPECT_EQ(r.sense, (Sense{5, 0x20, 0})) << op;
    }
}

TEST_F(BusCore, FaultScriptFailsTheNthMatchingCommandOnly) {
    bus->addFault(FaultRule::failNth(0x00, 2, Sense{3, 0x02, 0x00}));
    EXPECT_TRUE(in(1, kInquiry, 56).good());  // another opcode does not count
    EXPECT_TRUE(none(1, kTur).good());
    Reply second = none(1, kTur);
    EXPECT_EQ(second.sense, (Sense{3, 0x02, 0}));
    EXPECT_EQ(second.targetStatus, 2);
    EXPECT_TRUE(none(1, kTur).good());
    auto log = bus->logOf(0x00);
    // The log is filtered by opcode, so the INQUIRY is absent and entry 1 is the second TEST UNIT
    // READY, the one that was failed.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_FALSE(log[0].faulted);
    EXPECT_TRUE(log[1].faulted);
    EXPECT_EQ(log[1].sense, (Sense{3, 0x02, 0}));
}

TEST_F(BusCore, FaultScriptCanLimitARuleToOneDevice) {
    FaultRule r = FaultRule::failNth(0x12, 1, Sense{4, 0x44, 0});
    r.target = 3;
    // A count of 0 lifts the limit on how often the rule fires: from the first match on, each
    // INQUIRY to target 3 fails until the faults are cleared.
    r.count = 0;
    bus->addFault(r);
    EXPECT_TRUE(in(1, kInquiry, 56).good());
    EXPECT_EQ(in(3, kInquiry, 56).sense, (Sense{4, 0x44, 0}));
    EXPECT_EQ(in(3, kInquiry, 56).sense, (Sense{4, 0x44, 0}));
    bus->clearFaults();
    EXPECT_TRUE(in(3, kInquiry, 56).good());
}

TEST_F(BusCore, FaultScriptCanFailWithAllZeroSense) {
    FaultRule r;
    r.opcode = 0x00;
    r.action = FaultRule::Action::ZeroSense;
    bus->addFault(r);
    AspiExecRequest req;
    fillRequest(req, 0, 1, 0, kTur);
    // The sense area is filled with 0xAA first, so the zeros checked below must have been written
    // by the bus and cannot be left over.
    std::memset(req.sense, 0xAA, sizeof req.sense);
    EXPECT_EQ(bus->send(&req), ASPI_STATUS_ERROR);
    EXPECT_EQ(req.targetStatus, 2);
    for (int i = 0; i < 14; ++i) EXPECT_EQ(req.sense[i], 0) << i;
}

// Polls in real time, for about two seconds at least, because a held request may be completed by
// another thread. The acquire load keeps the caller's later reads of the data buffer from moving
// ahead of the status check.
bool waitForStatus(const AspiExecRequest& r, uint8_t want) {
    for (int i = 0; i < 2000; ++i) {
        if (std::atomic_ref<const uint8_t>(r.status).load(std::memory_order_acquire) == want) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST_F(BusCore, FaultScriptHoldsARequestPendingForItsPolls) {
    FaultRule r;
    r.opcode = 0x12;
    r.action = FaultRule::Action::Pending;
    r.polls = 5;
    bus->addFault(r);
    // The bus writes to this request and its buffer after send has returned, so both must stay
    // alive until the final status is seen.
    AspiExecRequest req;
    fillRequest(req, 0, 1, 0, kInquiry);
    uint8_t data[56] = {};
    req.flags = ASPI_FLAG_DATA_IN;
    req.data = data;
    req.dataLength = sizeof data;
    EXPECT_EQ(bus->send(&req), ASPI_STATUS_PENDING);
    // With polls set to 5, four calls of sleepMs must leave the request pending and the fifth
    // releases it. The real two-millisecond pause gives a completion that comes too early the time
    // to show itself.
    for (int poll = 0; poll < 4; ++poll) {
        sleepMs(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(std::atomic_ref<uint8_t>(req.status).load(std::memory_order_acquire), 0) << poll;
    }
    sleepMs(1);
    ASSERT_TRUE(waitForStatus(req, ASPI_STATUS_DONE));
    EXPECT_EQ(data[0], 0x05);
}

TEST_F(BusCore, FaultScriptCanLeaveARequestForeverPending) {
    FaultRule r;
    r.opcode = 0x00;
    r.action = FaultRule::Action::Never;
    bus->addFault(r);
    AspiExecRequest req;
    fillRequest(req, 0, 1, 0, kTur);
    EXPECT_EQ(bus->send(&req), ASPI_STATUS_PENDING);
    // An hour of virtual time followed by a short real pause rules out both a hidden timeout and a
    // late completion.
    advanceVirtualTime(3'600'000);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(req.status, ASPI_STATUS_PENDING);
    EXPECT_TRUE(none(1, kTur).good());  // only the first one
}

TEST_F(BusCore, FaultsComeFromTheBusFileToo) {
    std::string error;
    auto withFaults = Bus::fromJson(R"({"adapters": [{"devices": [{"target": 0, "kind": "cd-recorder",
        "medium": {"type": "cd-r"}}]}],
      "faults": [{"opcode": "0x00", "nth": 2, "sense": "2/04/08"}]})", scratch.path(), &error);
    ASSERT_TRUE(withFaults) << error;
    auto send = BusSender{withFaults.get()};
    EXPECT_TRUE(sendIn(send, 0, 0, 0, kTur, 0).good());
    EXPECT_EQ(sendIn(send, 0, 0, 0, kTur, 0).sense, (Sense{2, 0x04, 0x08}));
    EXPECT_TRUE(sendIn(send, 0, 0, 0, kTur, 0).good());
}

TEST(BusFile, BadDescriptionsAreRefusedWithAMessage) {
    // Each text carries one defect, and the message must point at it. Target 16 is one past the
    // highest target, opcode 300 does not fit in a byte, and a fault with nothing but an opcode
    // says nothing about how to fail.
    struct Case {
        const char* text;
        const char* expect;
    } cases[] = {
        {"", "not valid JSON"},
        {"[]", "\"adapters\""},
        {R"({"adapters": [{"devices": [{"kind": "cd-reader"}]}]})", "\"target\""},
        {R"({"adapters": [{"devices": [{"target": 16, "kind": "cd-reader"}]}]})", "\"target\""},
        {R"({"adapters": [{"devices": [{"target": 1, "kind": "tape"}]}]})", "unknown device kind"},
        {R"({"adapters": [{"devices": [{"target": 1, "kind": "cd-reader", "medium": {"type": "lp"}}]}]})",
         "unknown medium type"},
        {R"({"adapters": [{"devices": [{"target": 1, "kind": "cd-reader"}, {"target": 1, "kind": "cd-reader"}]}]})",
         "two devices"},
        {R"({"adapters": [{"devices": [{"target": 1, "kind": "cd-reader", "vendor": 7}]}]})", "\"vendor\""},
        {R"({"adapters": [], "faults": [{"opcode": 0}]})", "exactly one"},
        {R"({"adapters": [], "faults": [{"sense": "5/24"}]})", "\"sense\""},
        {R"({"adapters": [], "faults": [{"opcode": 300, "never": true}]})", "\"opcode\""},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(Bus::fromJson(c.text, "/tmp", &error)) << c.text;
        EXPECT_NE(error.find(c.expect), std::string::npos) << c.text << " -> " << error;
    }
}

// Keys of the wrong type (files that once threw out of the parser): the bus is
// refused with the file, the key and what it must be; a medium key makes the
// medium unusable with the same message.
TEST(BusFile, WronglyTypedKeysAreNamedWithWhatTheyMustBe) {
    struct Case {
        const char* file;
        const char* expect;
        bool loads;  // the drive loads, its medium does not
    } cases[] = {
        {"bus-never-not-bool.json", "fault 0: \"never\" must be true or false", false},
        {"bus-zerosense-string.json", "fault 0: \"zeroSense\" must be true or false", false},
        {"bus-serial-number.json", "\"serial\" must be text", false},
        {"bus-bridge-lun-not-object.json", "bridge LUN: must be an object", false},
        {"bus-durable-not-bool.json", "\"durable\" must be true or false", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = std::string(VANDREL_SOURCE_DIR) + "/fuzz/corpus/bus_fuzz/" + c.file;
        std::string error;
        auto bus = Bus::fromFile(path, &error);
        if (!c.loads) {
            EXPECT_FALSE(bus);
            // Searching backwards from position 0 can match at the start alone, so this demands
            // that the message begins with the file's path.
            EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
            EXPECT_NE(error.find(c.expect), std::string::npos) << error;
            // The bus is null in these rows, so the checks on its warnings below must not be
            // reached.
            continue;
        }
        ASSERT_TRUE(bus) << error;
        ASSERT_EQ(bus->warnings().size(), 1u);
        EXPECT_NE(bus->warnings()[0].find(c.expect), std::string::npos) << bus->warnings()[0];
    }
}

TEST(BusFile, RelativeMediumPathsResolveAgainstTheBusFolder) {
    std::string error;
    auto bus = Bus::fromJson(R"({"adapters": [{"devices": [{"target": 1, "kind": "cd-recorder",
        "medium": {"type": "cd-r", "file": "media/a.disc"}},
        {"target": 2, "kind": "cd-recorder", "medium": {"type": "cd-r", "file": "/abs/b.disc"}}]}]})",
                             "/data/bus", &error);
    ASSERT_TRUE(bus) << error;
    // Neither file has to exist for this: the comparison is on the configured path, joined to the
    // folder when relative and kept as written when absolute.
    EXPECT_EQ(bus->device(0, 1, 0)->config().medium.file, "/data/bus/media/a.disc");
    EXPECT_EQ(bus->device(0, 2, 0)->config().medium.file, "/abs/b.disc");
}

TEST(BusFile, DefaultPathFollowsTheEnvironment) {
    // The rows run from the strongest source to the weakest. An XDG folder that is not absolute is
    // passed over, and an empty VANDREL_BUS counts as unset.
    struct Case {
        const char* bus;
        const char* xdg;
        const char* home;
        const char* expect;
    } cases[] = {
        {"/x/my-bus.json", "/xdg", "/home/u", "/x/my-bus.json"},
        {nullptr, "/xdg", "/home/u", "/xdg/vandrel/bus.json"},
        {nullptr, "relative", "/home/u", "/home/u/.local/share/vandrel/bus.json"},
        {nullptr, nullptr, "/home/u", "/home/u/.local/share/vandrel/bus.json"},
        {"", nullptr, "/home/v", "/home/v/.local/share/vandrel/bus.json"},
    };
    // Null stands for a variable that is absent, which setenv cannot express, so it is removed and
    // nothing from the previous row remains.
    auto set = [](const char* name, const char* value) {
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    };
    for (const Case& c : cases) {
        set("VANDREL_BUS", c.bus);
        set("XDG_DATA_HOME", c.xdg);
        set("HOME", c.home);
        EXPECT_EQ(vbus::defaultBusPath(), c.expect);
    }
}

TEST(BusFile, FirstUseCreatesTheDefaultSet) {
    ScratchDir scratch;
    // The two folders in this path do not exist yet, so creating the file includes creating them.
    const std::string path = scratch.file("nested/vandrel/bus.json");
    std::string error;
    ASSERT_TRUE(vbus::ensureBusFile(path, &error)) << error;
    auto bus = Bus::fromFile(path, &error);
    ASSERT_TRUE(bus) << error;
    ASSERT_EQ(bus->adapterCount(), 1);
    const auto& devices = bus->configuration()[0].devices;
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].kind, vbus::DeviceKind::CdRecorder);
    EXPECT_EQ(devices[0].medium.type, vbus::MediumType::CdR);
    EXPECT_EQ(devices[1].kind, vbus::DeviceKind::DvdRecorder);
    EXPECT_EQ(devices[1].medium.type, vbus::MediumType::DvdR);
    EXPECT_EQ(devices[2].kind, vbus::DeviceKind::DvdReader);
    EXPECT_EQ(devices[0].medium.file.rfind(scratch.path(), 0), 0u);  // beside the bus file
    // An existing file is left as it is.
    ASSERT_TRUE(vbus::ensureBusFile(path, &error));
}

TEST(EntryPoints, BoundFunctionsReachTheBus) {
    ScratchDir scratch;
    std::string error;
    auto bus = Bus::fromJson(kBus, scratch.path(), &error);
    ASSERT_TRUE(bus) << error;
    vbus::EntryPoints entry = vbus::bindEntryPoints(*bus);
    EXPECT_EQ(entry.getSupportInfo(), 0x0101u);
    Reply r = sendIn(entry.sendCommand, 0, 1, 0, kInquiry, 56);
    ASSERT_TRUE(r.good());
    EXPECT_EQ(trimmed(r.data, 8, 8), "ACME");
    // The log entry ties the reply to this very bus, since the bound functions take no bus
    // argument.
    EXPECT_EQ(bus->logOf(0x12).size(), 1u);
    vbus::unbindEntryPoints();
    // The function pointers stay callable after unbinding and answer as a system without adapters:
    // support info 0 here, and a bad-adapter status for a command below.
    EXPECT_EQ(entry.getSupportInfo(), 0u);
    EXPECT_EQ(sendIn(entry.sendCommand, 0, 1, 0, kInquiry, 56).status, ASPI_STATUS_BAD_ADAPTER);
}

}  // namespace
