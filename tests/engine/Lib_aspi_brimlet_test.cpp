// Bridge boards: identification, the slot map, the bridge commands and the
// judgement of the bridge writes from the per-recorder status reply.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "AppSeams.h"
#include "Lib_aspi.h"
#include "Lib_aspi_brimlet.h"
#include "Lib_aspi_read.h"
#include "ScriptedProvider.h"
#include "TimeSeam.h"

namespace {

using scripted::Answer;

// Lays each text over a zero-filled buffer at its offset, without a terminator, so bytes no text
// covers stay zero. The copy is not bounds-checked: offset plus text size must stay within the
// length. Reply(50, {{44, "K214"}}) fills bytes 44 to 47 and leaves 48 and 49 zero.
std::vector<uint8_t> Reply(size_t length, std::initializer_list<std::pair<size_t, std::string>> texts) {
    std::vector<uint8_t> r(length, 0);
    for (const auto& [offset, text] : texts) std::memcpy(r.data() + offset, text.data(), text.size());
    return r;
}

// ---- INQUIRY of a bridge ----

struct InquiryCase {
    const char* name;
    // Placed at bytes 44 and 49 of the reply; both are empty for a drive that is no bridge.
    std::string model, variant;
    // 0 stands for a reply that names no known bridge family.
    int family;
    // Compared as a prefix of its own length, so a trailing blank kept from the eight-byte field
    // does not matter.
    const char* vendor;
    // The written-out zeros matter: nine characters, three zeros and the literal's own terminator
    // give the 12 bytes that memcmp reads below.
    const char* identifier;
};

// Model and variant together choose the family, in either letter case. With a family, vendor,
// product and revision come from the second set of texts at 56, 64 and 80; without one they come
// from the standard fields at 8, 16 and 32 and the identifier is empty.
TEST(BridgeInquiry, FamilyAndTheDriveBehindIt) {
    const InquiryCase cases[] = {
        {"K214 TRUV", "K214", "TRUV", 1, "DRIVEVEN", "K214 TRUV\0\0\0"},
        {"K214 PLOX", "K214", "PLOX", 2, "DRIVEVEN", "K214 PLOX\0\0\0"},
        {"K214 DWEN", "K214", "DWEN", 3, "DRIVEVEN", "K214 DWEN\0\0\0"},
        {"codes in lower case", "k214", "plox", 2, "DRIVEVEN", "k214 plox\0\0\0"},
        {"unknown variant", "K214", "ABCD", 0, "STDVEND", ""},
        {"multi-drive bridge is no family", "K238", "ZAL ", 0, "STDVEND", ""},
        {"plain drive", "", "", 0, "STDVEND", ""},
    };
    for (const InquiryCase& c : cases) {
        // Both sets of texts are present in every case, so a parser that picks the wrong set
        // returns the wrong strings instead of empty ones.
        std::vector<uint8_t> r = Reply(248, {{8, "STDVEND "}, {16, "STANDARD PRODUCT"}, {32, "1.00"},
                                             {44, c.model}, {49, c.variant}, {56, "DRIVEVEN"},
                                             {64, "DRIVE PRODUCT 16"}, {80, "2.05"}});
        // Byte 48 lies between the four model characters and the variant. It is part of the
        // identifier, which reads "K214 TRUV" from byte 44 on.
        if (!c.model.empty()) r[48] = ' ';
        // The device type is 5, the SCSI code of CD and DVD drives.
        r[0] = 0x05;
        // The removable flag is the top bit of byte 1; it has to come back as 1, not as 0x80.
        r[1] = 0x80;
        const BridgeInquiryInfo info = ParseBridgeInquiry(r.data(), r.size());
        EXPECT_EQ(info.family, c.family) << c.name;
        EXPECT_EQ(info.peripheralType, 5) << c.name;
        EXPECT_EQ(info.removable, 1) << c.name;
        EXPECT_EQ(std::string(info.vendor).substr(0, std::strlen(c.vendor)), c.vendor) << c.name;
        if (c.family) {
            EXPECT_STREQ(info.product, "DRIVE PRODUCT 16") << c.name;
            EXPECT_STREQ(info.revision, "2.05") << c.name;
            // memcmp also checks the zeros behind the text, where a string comparison would stop
            // at the first one.
            EXPECT_EQ(std::memcmp(info.identifier, c.identifier, 12), 0) << c.name;
        } else {
            EXPECT_STREQ(info.product, "STANDARD PRODUCT") << c.name;
            EXPECT_STREQ(info.identifier, "") << c.name;
        }
    }
}

// The reply ends inside the variant, which starts at byte 49. What lies past the end must count as
// zero, so the model alone gives no family, and the untouched vendor field gives an empty string.
TEST(BridgeInquiry, ShortReplyReadsAsZeros) {
    const std::vector<uint8_t> r = Reply(50, {{44, "K214"}});
    const BridgeInquiryInfo info = ParseBridgeInquiry(r.data(), r.size());
    EXPECT_EQ(info.family, 0);
    EXPECT_STREQ(info.vendor, "");
}

// ---- the identification page ----

struct VpdCase {
    const char* name;
    std::string model, variant;
    // Byte 32 tells whether the rate fields count, byte 33 holds the doubling flag and byte 34 the
    // rate code.
    uint8_t b32, b33, b34;
    int expectedModel;
    // Built from a C string, so it ends at the first zero; the comparison below cuts the parsed
    // identifier the same way and compares text, not padding.
    std::string identifier;
    // A rate of -1 means that none is known, while 0 is a rate of its own.
    int doubleFlag, rate;
};

// The rate comes from the code in byte 34 and is doubled when the flag is set: 0xA0 stands for 20
// and gives 40 with the flag. An unknown code stays -1 and is not doubled to -2. With 0x59 or 0x00
// in byte 32 the flag reads 0 and the rate -1. A known model with a foreign variant keeps its
// identifier but gets model 0 and no rate.
TEST(BridgeVpd, ModelIdentifierAndRate) {
    const VpdCase cases[] = {
        {"multi-drive bridge, rate doubled", "K238", "ZAL", 0x5A, 0x01, 0xA0, 4, "K238 ZAL\0\0\0\0", 1, 40},
        {"three variant bytes compared", "K238", "ZALX", 0x5A, 0x00, 0x20, 4, "K238 ZALX\0\0\0", 0, 10},
        {"lower case", "k238", "zal", 0x5A, 0x00, 0x40, 4, "k238 zal\0\0\0\0", 0, 5},
        {"K214 TRUV", "K214", "TRUV", 0x5A, 0x00, 0xC0, 1, "K214 TRUV\0\0\0", 0, 80},
        {"K214 DWEN", "K214", "DWEN", 0x5A, 0x00, 0xB0, 3, "K214 DWEN\0\0\0", 0, 40},
        {"K291 Y7RK, 14 bytes", "K291", "Y7RK", 0x5A, 0x01, 0x00, 5, "K291 Y7RK\0\0\0\0\0", 1, 0},
        {"K293 TRUV", "K293", "TRUV", 0x00, 0x00, 0xA0, 6, "K293 TRUV\0\0\0\0\0", 0, -1},
        {"known model, other variant", "K293", "PLOX", 0x5A, 0x00, 0xA0, 0, "K293 PLOX\0\0\0\0\0", 0, -1},
        {"unknown model", "X999", "TRUV", 0x5A, 0x00, 0xA0, 0, "", 0, -1},
        {"unknown rate code not doubled", "K238", "ZAL", 0x5A, 0x01, 0x50, 4, "K238 ZAL\0\0\0\0", 1, -1},
        {"rate fields not valid", "K238", "ZAL", 0x59, 0x01, 0xA0, 4, "K238 ZAL\0\0\0\0", 0, -1},
    };
    for (const VpdCase& c : cases) {
        // A three-letter variant leaves byte 52 zero, while "ZALX" fills it. Both must give model
        // 4, since three letters decide for this model, yet the fourth still shows in the
        // identifier.
        std::vector<uint8_t> r = Reply(248, {{44, c.model}, {49, c.variant}});
        r[48] = ' ';
        r[32] = c.b32;
        r[33] = c.b33;
        r[34] = c.b34;
        // Bytes after the identifier are not part of it.
        r[58] = 'Q';
        const BridgeVpdInfo info = ParseBridgeVpd(r.data(), r.size());
        EXPECT_EQ(info.model, c.expectedModel) << c.name;
        EXPECT_EQ(std::string(info.identifier), std::string(c.identifier.c_str())) << c.name;
        EXPECT_EQ(info.doubleFlag, c.doubleFlag) << c.name;
        EXPECT_EQ(info.rate, c.rate) << c.name;
    }
}

// The upper four bits select the rate: 0xA7 gives the same 20 as 0xA0. Codes outside the table
// give -1, which must stay distinct from the valid 0 of code 0x00.
TEST(BridgeVpd, RateCodes) {
    const std::pair<uint8_t, int> codes[] = {{0x00, 0},  {0x20, 10}, {0x40, 5},  {0xA0, 20}, {0xB0, 40},
                                             {0xC0, 80}, {0x10, -1}, {0x30, -1}, {0xF0, -1}, {0xA7, 20}};
    for (const auto& [code, rate] : codes) EXPECT_EQ(BridgeRateFromCode(code), rate) << int(code);
}

// ---- the slot map ----

std::vector<uint8_t> Block(std::vector<uint8_t> entries, size_t length = 248) {
    // Entries start at byte 19, and those that do not fit the length are dropped. With length 23
    // four bytes fit, at 19 to 22; with length 20 one fits; with length 10 the loop stores
    // nothing.
    std::vector<uint8_t> b(length, 0);
    for (size_t i = 0; i < entries.size() && 19 + i < length; ++i) b[19 + i] = entries[i];
    return b;
}

struct SlotCase {
    const char* name;
    std::vector<uint8_t> entries;
    // Size of the whole block, not of the entries; short ones put the block's end inside an entry.
    size_t length;
    int lun;
    // -1 when the walk ends without meeting the LUN.
    int slot;
};

// An entry is a tag, a count and that many bytes. Tag 0xFC carries the map; 0xFA, 0xFB, 0xFD and
// 0xFE are stepped over by their count. Counts are signed, so 0x80 and 0xFF are negative and end
// the walk. An entry must lie wholly inside the block: with length 23, a count of 5 is rejected
// although the byte for LUN 1 is there, while a count of 2 ends exactly at the block's end and is
// accepted.
TEST(BridgeSlots, TaggedEntries) {
    // Each map byte holds the LUN in its upper and the slot in its lower four bits. The walk skips
    // 0xFA with its two bytes, then reads three from 0xFC: 0x05 puts LUN 0 in slot 5, 0x12 puts
    // LUN 1 in slot 2 and 0x27 puts LUN 2 in slot 7.
    const std::vector<uint8_t> sample = {0xFA, 0x02, 0x00, 0x00, 0xFC, 0x03, 0x05, 0x12, 0x27, 0x00};
    const SlotCase cases[] = {
        {"sample: LUN 1", sample, 248, 1, 2},
        {"sample: LUN 3 not listed", sample, 248, 3, -1},
        {"sample: LUN 0", sample, 248, 0, 5},
        {"sample: LUN 2", sample, 248, 2, 7},
        {"every skipped tag", {0xFB, 0x01, 0x31, 0xFD, 0x00, 0xFE, 0x02, 0x31, 0x31, 0xFC, 0x01, 0x3E}, 248, 3, 14},
        {"LUN in a later entry", {0xFC, 0x01, 0x05, 0xFA, 0x00, 0xFC, 0x02, 0x16, 0x29}, 248, 2, 9},
        {"unknown tag ends the walk", {0xFA, 0x00, 0x77, 0xFC, 0x01, 0x12}, 248, 1, -1},
        {"negative length ends the walk", {0xFA, 0x80, 0xFC, 0x01, 0x12}, 248, 1, -1},
        {"negative count ends the walk", {0xFC, 0xFF, 0x12}, 248, 1, -1},
        {"skip past the block ends the walk", {0xFA, 0x7F}, 100, 1, -1},
        {"entry running past the block", {0xFC, 0x05, 0x12, 0x23}, 23, 1, -1},
        {"entry ending at the block's end", {0xFC, 0x02, 0x12, 0x23}, 23, 2, 3},
        {"tag as the last byte", {0xFC}, 20, 0, -1},
        {"block shorter than the entries' start", {}, 10, 0, -1},
        {"empty block", {}, 248, 0, -1},
    };
    for (const SlotCase& c : cases) {
        const std::vector<uint8_t> b = Block(c.entries, c.length);
        EXPECT_EQ(FindQueueLunSlot(b.data(), b.size(), c.lun), c.slot) << c.name;
    }
}

// ---- commands through a scripted provider ----

class BridgeCommands : public ::testing::Test {
protected:
    // The recorder list, the buffer wait and the provider are shared by the whole process, so each
    // test clears what an earlier one may have left. The thread is marked as the UI thread because
    // the sink below expects to run on it.
    void SetUp() override {
        // The waits below run for seconds or up to a limit; virtual time lets them pass without
        // real delay.
        useVirtualTime();
        MarkUiThread();
        provider().Bind();
        ClearQueueLunList();
        ResetQueueBufferWait();
        SetQueueMarkSink([this](int index) {
            // The index is the recorder's place in the list, neither its LUN nor its slot.
            marks_.push_back(index);
            EXPECT_TRUE(IsUiThread());
        });
    }
    void TearDown() override {
        // The sink holds a pointer to this fixture and must be gone before the fixture is
        // destroyed.
        SetQueueMarkSink({});
        // A poster set by a test refers to that test's locals, which no longer exist when this
        // runs.
        SetUiPoster({});
        ClearQueueLunList();
        FreeAspiLibrary();
        useRealTime();
    }
    static scripted::Provider& provider() { return scripted::Provider::Get(); }
    // Replaces the list. The order of the pairs sets the index that marks, the failed mask and the
    // status arrays use. A failed ASSERT leaves this helper but not the calling test.
    void List(std::vector<std::pair<int, int>> lunSlots) {
        ClearQueueLunList();
        for (auto [lun, slot] : lunSlots) ASSERT_TRUE(AddQueueLun(lun, slot));
    }

    std::vector<int> marks_;
    // Large enough for the longest transfer here, the continued write of 0x12345 (74565) bytes.
    std::vector<uint8_t> data_ = std::vector<uint8_t>(0x20000, 0x33);
};

// The first half checks the good replies and the exact command blocks, the second that a refusal
// overwrites what the outputs held before.
TEST_F(BridgeCommands, InquiriesAndTheParameterBlock) {
    std::vector<uint8_t> vpd = Reply(248, {{44, "K238 ZAL"}});
    vpd[32] = 0x5A;
    // Code 0xB0 stands for 40, and with byte 33 left zero it is not doubled.
    vpd[34] = 0xB0;
    provider().Script(0x12, 0, {Answer::Done(vpd)});
    // 14 characters and a terminator.
    char identifier[15];
    // -5 is neither a result nor the failure value, so an output left untouched shows.
    int doubleFlag = -5, rate = -5;
    EXPECT_EQ(InquiryBridgeVpd(0, 3, 0, identifier, &doubleFlag, &rate), BRIDGE_MULTI_DRIVE);
    EXPECT_STREQ(identifier, "K238 ZAL");
    EXPECT_EQ(doubleFlag, 0);
    EXPECT_EQ(rate, 40);
    EXPECT_EQ(provider().SentOf(0x12).back().cdb, (std::vector<uint8_t>{0x12, 0x01, 0x83, 0, 248, 0}));

    // A LUN's slot comes from the block read from LUN 0.
    provider().Script(0x1A, 0, {Answer::Done(Block({0xFA, 0x02, 0x00, 0x00, 0xFC, 0x03, 0x05, 0x12, 0x27}))});
    // LUN 1 is found in the map byte 0x12, hence slot 2. The map lists LUNs 0 to 2, so LUN 3 gives
    // -1.
    EXPECT_EQ(GetQueueLunSlot(0, 3, 1), 2);
    EXPECT_EQ(GetQueueLunSlot(0, 3, 3), -1);
    const scripted::Sent sense = provider().SentOf(0x1A).back();
    // The question was about LUN 3, yet the command has to go to LUN 0, which holds the map for
    // all.
    EXPECT_EQ(sense.lun, 0);
    EXPECT_EQ(sense.cdb, (std::vector<uint8_t>{0x1A, 0x08, 0x00, 0x78, 248, 0}));

    // Refusals.
    provider().Script(0x12, -1, {Answer::Check(5, 0x24, 0)});
    provider().Script(0x1A, 0, {Answer::Check(5, 0x24, 0)});
    EXPECT_EQ(InquiryBridgeVpd(0, 3, 1, identifier, &doubleFlag, &rate), BRIDGE_NONE);
    // The 40 of the earlier good reply must not survive the refusal.
    EXPECT_EQ(rate, -1);
    // The upper three bits of byte 1 carry the LUN: 1 << 5 is 0x20, plus the 0x01 that asks for a
    // page.
    EXPECT_EQ(provider().SentOf(0x12).back().cdb[1], 0x21);  // LUN bits of LUN 1
    EXPECT_EQ(GetQueueLunSlot(0, 3, 1), -1);
    int type = 9, removable = 9, family = 9;
    char vendor[9] = "XXXXXXX";
    // Outputs the caller does not want may be null; the others must leave their starting values
    // even though the inquiry fails.
    InquiryBridge(0, 3, 1, &type, &removable, &family, nullptr, vendor, nullptr, nullptr);
    EXPECT_EQ(type, -1);
    EXPECT_EQ(removable, 0);
    EXPECT_EQ(family, 0);
    EXPECT_STREQ(vendor, "");
    EXPECT_EQ(IsBridgeDevice(0, 3, 1), 0);
}

// Sends each bridge command once and compares the blocks byte for byte. Every one of them must go
// to LUN 0, although the listed recorders are LUNs 1 and 2.
TEST_F(BridgeCommands, CommandBlocksGoToLunZeroWithoutLunBits) {
    // Slots 2 and 7 give the mask 1 << 2 | 1 << 7 = 0x84, expected in byte 7 of the selection.
    List({{1, 2}, {2, 7}});
    QueueSelectDrives(0, 3, QueueLunList.slotMask.load());
    QueuePreventAllowRemoval(0, 3, 0x01);
    QueueLoadDisc(0, 3, 1);
    QueueEjectDisc(0, 3, 0);
    QueueSyncCache(0, 3);
    QueueCloseTrack(0, 3, 4, 1, 1);
    QueueCloseSession(0, 3, 0);
    // Address -150 goes out as 0xFFFFFF6A, and 3 blocks of 2048 are 6144 = 0x1800 bytes in the
    // last two bytes.
    QueueWriteDisc(0, 3, 2048, -150, 3, data_.data(), 0);
    // Address 70000 is 0x00011170, and 2 blocks of 2352 are 4704 = 0x1260 bytes.
    QueueWriteDisc12(0, 3, 2352, 70000, 2, data_.data(), 0);
    // The length stands in bytes 7 to 9 as 01 23 45, and its low 16 bits are repeated in bytes 10
    // and 11.
    QueueWriteContinue(0, 3, 0x12345, data_.data(), 0);
    ReadQueueStatus(0, 3, nullptr, nullptr, nullptr, nullptr);

    const std::vector<std::vector<uint8_t>> expected = {
        {0x3A, 0x04, 0, 0, 0, 0, 0, 0x84, 0x00, 0},
        {0xD4, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0},
        {0xD3, 0x01, 0, 0, 0x03, 0, 0, 0, 0, 0, 0, 0},
        {0xD3, 0x00, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0},
        {0xDD, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0xDE, 0x01, 0x01, 0, 0, 0x04, 0, 0, 0, 0, 0, 0},
        {0xDE, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0xF0, 0, 0xFF, 0xFF, 0xFF, 0x6A, 0, 0, 3, 0, 0x18, 0x00},
        {0xF1, 0, 0, 1, 0x11, 0x70, 0, 0, 0, 2, 0x12, 0x60},
        {0xF2, 0, 0, 0, 0, 0, 0, 1, 0x23, 0x45, 0x23, 0x45},
        {0x38, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    std::vector<scripted::Sent> sent;
    for (const scripted::Sent& s : provider().All())
        if (s.cdb[0] != 0x00 && s.cdb[0] != 0x51) sent.push_back(s);  // the ready wait after the cache
    // Has to stop the test on a mismatch, since the indexes below rely on the count.
    ASSERT_EQ(sent.size(), expected.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].cdb, expected[i]) << i;
        EXPECT_EQ(sent[i].lun, 0) << i;
    }
    // Entry 7 is the 0xF0 write and entry 10 the status read, in the order of the calls above.
    EXPECT_EQ(sent[7].dataLength, 2048u * 3);
    EXPECT_EQ(sent[7].flags, ASPI_FLAG_DATA_OUT);
    EXPECT_EQ(sent[10].dataLength, 64u);
    // The ready wait after the cache goes to the first listed recorder.
    for (const scripted::Sent& s : provider().SentOf(0x00)) EXPECT_EQ(s.lun, 1);
    // Without this the loop above would also pass if no ready wait had been sent at all.
    EXPECT_FALSE(provider().SentOf(0x00).empty());
}

// A status reply: entries of (LUN << 4 | key, ASC, ASCQ) from byte 2.
std::vector<uint8_t> Status(std::vector<std::array<uint8_t, 3>> entries) {
    // The reply is 64 bytes, so at most 20 entries of three bytes fit behind the first two. {0x13,
    // 0x0C, 0x00} says that LUN 1 has key 3 with ASC 0x0C. Places without an entry stay zero and
    // look like LUN 0 without an error.
    std::vector<uint8_t> r(64, 0);
    for (size_t i = 0; i < entries.size(); ++i) std::memcpy(r.data() + 2 + 3 * i, entries[i].data(), 3);
    return r;
}

// One write, the status reply that follows it, and how the two are judged together.
struct BridgeWriteCase {
    const char* name;
    // Selects which of the three write functions the loop calls.
    uint8_t opcode;
    std::vector<std::pair<int, int>> list;  // LUN, slot
    Answer write;
    bool statusFails;
    std::vector<std::array<uint8_t, 3>> entries;
    // The judged status of the write as a whole, which can be done although the command itself
    // failed.
    uint8_t expected;
    // List indexes of the recorders newly given up, in the order the sink hears of them.
    std::vector<int> marks;
    // Whether the per-recorder status may be asked for at all; a write that passed or got lost
    // must not cause a 0x38.
    bool statusRead;
};

// A write that ends with a check is judged from the status reply. If at least one recorder is
// done, the write counts as done and the others are marked. If all report a long write (2/04/08),
// nobody is marked and the caller sends the blocks again. In a continued write a long write is a
// plain failure. With the list {2, 1}, {1, 0} and LUN 1 failing, index 1 is marked, because LUN 1
// is second in the list.
TEST_F(BridgeCommands, JudgementOfTheBridgeWrites) {
    const Answer check = Answer::Check(3, 0x0C, 0x00);
    const std::vector<std::pair<int, int>> two = {{1, 0}, {2, 1}};
    const BridgeWriteCase cases[] = {
        {"done passes without a status read", 0xF0, two, Answer::Done(), false, {}, REQUEST_DONE, {}, false},
        {"one recorder fails, the other goes on", 0xF0, two, check, false, {{0x13, 0x0C, 0x00}, {0x20, 0, 0}},
         REQUEST_DONE, {0}, true},
        {"both fail", 0xF0, two, check, false, {{0x13, 0x0C, 0x00}, {0x25, 0x21, 0x02}}, ASPI_STATUS_ERROR, {0, 1},
         true},
        {"long write on both: send again", 0xF0, two, Answer::Check(2, 4, 8), false,
         {{0x12, 0x04, 0x08}, {0x22, 0x04, 0x08}}, REQUEST_LONG_WRITE, {}, true},
        {"long write then done: the busy one missed the blocks", 0xF0, two, Answer::Check(2, 4, 8), false,
         {{0x12, 0x04, 0x08}, {0x20, 0, 0}}, REQUEST_DONE, {0}, true},
        {"done then long write", 0xF0, two, Answer::Check(2, 4, 8), false, {{0x10, 0, 0}, {0x22, 0x04, 0x08}},
         REQUEST_DONE, {1}, true},
        {"entries matched by LUN, not by place", 0xF0, {{2, 1}, {1, 0}}, check, false,
         {{0x13, 0x0C, 0x00}, {0x20, 0, 0}}, REQUEST_DONE, {1}, true},
        {"LUN 0 failing is not nothing", 0xF0, {{0, 0}, {1, 1}}, check, false, {{0x03, 0x0C, 0x00}, {0x10, 0, 0}},
         REQUEST_DONE, {0}, true},
        {"LUN 0 all zero is done", 0xF0, {{0, 0}, {1, 1}}, check, false, {{0x00, 0, 0}, {0x13, 0x0C, 0x00}},
         REQUEST_DONE, {1}, true},
        {"status read fails: stays failed", 0xF0, two, check, true, {}, ASPI_STATUS_ERROR, {}, true},
        {"lost request: stays failed", 0xF0, two, Answer::Lost(), false, {{0x10, 0, 0}, {0x20, 0, 0}},
         ASPI_STATUS_ERROR, {}, false},
        {"WRITE(12) form, one fails", 0xF1, two, check, false, {{0x10, 0, 0}, {0x23, 0x0C, 0x00}}, REQUEST_DONE,
         {1}, true},
        {"WRITE(12) form, long write on both", 0xF1, two, Answer::Check(2, 4, 8), false,
         {{0x12, 0x04, 0x08}, {0x22, 0x04, 0x08}}, REQUEST_LONG_WRITE, {}, true},
        {"continued write: long write is a failure", 0xF2, two, Answer::Check(2, 4, 8), false,
         {{0x12, 0x04, 0x08}, {0x20, 0, 0}}, REQUEST_DONE, {0}, true},
        {"continued write: long write on both fails", 0xF2, two, Answer::Check(2, 4, 8), false,
         {{0x12, 0x04, 0x08}, {0x22, 0x04, 0x08}}, ASPI_STATUS_ERROR, {0, 1}, true},
        {"three recorders, middle one fails", 0xF0, {{0, 3}, {1, 4}, {2, 5}}, check, false,
         {{0x00, 0, 0}, {0x13, 0x11, 0x00}, {0x20, 0, 0}}, REQUEST_DONE, {1}, true},
    };
    for (const BridgeWriteCase& c : cases) {
        // Starts each case with an empty log, so the count of status reads below belongs to this
        // case alone.
        provider().Reset();
        marks_.clear();
        // Also has to forget the failures of the case before, since the failed mask is compared
        // exactly.
        List(c.list);
        provider().Script(c.opcode, 0, {c.write});
        provider().Script(0x38, 0, {c.statusFails ? Answer::Check(5, 0x24, 0) : Answer::Done(Status(c.entries))});
        uint8_t status = 0;
        if (c.opcode == 0xF0) status = QueueWriteDisc(0, 3, 2048, 100, 3, data_.data(), 0);
        if (c.opcode == 0xF1) status = QueueWriteDisc12(0, 3, 2048, 100, 3, data_.data(), 0);
        // 6144 bytes are the same three blocks of 2048 that the other two forms write.
        if (c.opcode == 0xF2) status = QueueWriteContinue(0, 3, 6144, data_.data(), 0);
        EXPECT_EQ(status, c.expected) << c.name;
        EXPECT_EQ(marks_, c.marks) << c.name;
        EXPECT_EQ(provider().SentOf(0x38).size(), c.statusRead ? 1u : 0u) << c.name;
        uint8_t mask = 0;
        // One bit for each list index: marks {0, 1} give the mask 3.
        for (int i : c.marks) mask |= uint8_t(1u << i);
        EXPECT_EQ(QueueFailedMask(), mask) << c.name;
        // The judge form sends nothing and returns the judged status.
        const size_t sent = provider().All().size();
        uint8_t again = 0;
        if (c.opcode == 0xF0) again = QueueWriteDisc(0, 3, 0, 100, 0, nullptr, 1);
        if (c.opcode == 0xF1) again = QueueWriteDisc12(0, 3, 0, 100, 0, nullptr, 1);
        if (c.opcode == 0xF2) again = QueueWriteContinue(0, 3, 0, nullptr, 1);
        EXPECT_EQ(again, c.expected) << c.name;
        EXPECT_EQ(provider().All().size(), sent) << c.name;
    }
}

// The failed mask carries over from one write to the next. A recorder that missed blocks cannot
// rejoin, even when its later status entry shows no error.
TEST_F(BridgeCommands, RecorderThatFailedEarlierStaysFailed) {
    List({{1, 0}, {2, 1}});
    provider().Script(0xF0, 0, {Answer::Check(3, 0x0C, 0)});
    provider().Script(0x38, 0,
                      {Answer::Done(Status({{0x13, 0x0C, 0x00}, {0x20, 0, 0}})),
                       Answer::Done(Status({{0x10, 0, 0}, {0x23, 0x0C, 0x00}}))});
    // LUN 1 fails and LUN 2 goes on, so the write counts as done with index 0 marked.
    EXPECT_EQ(QueueWriteDisc(0, 3, 2048, 0, 3, data_.data(), 0), REQUEST_DONE);
    // Now the second fails, and the first, already ruined, reports nothing:
    // no recorder is left.
    EXPECT_EQ(QueueWriteDisc(0, 3, 2048, 3, 3, data_.data(), 0), ASPI_STATUS_ERROR);
    // Index 0 is reported once, at the first write; the second adds index 1, which makes the mask
    // 1 | 2 = 3.
    EXPECT_EQ(marks_, (std::vector<int>{0, 1}));
    EXPECT_EQ(QueueFailedMask(), 3);
}

// The judgement runs on the writer thread, but the sink belongs to the UI thread. The failed mask
// changes at once, while the call of the sink travels through the poster and waits until the UI
// thread runs it.
TEST_F(BridgeCommands, MarkFromAWriterThreadReachesTheSinkOnTheUiThread) {
    std::mutex mutex;
    std::deque<std::function<void()>> posted;
    SetUiPoster([&](std::function<void()> fn) {
        // The poster is called on the writer thread, while the queue belongs to the test's thread.
        std::lock_guard<std::mutex> lock(mutex);
        posted.push_back(std::move(fn));
    });
    List({{1, 0}, {2, 1}});
    provider().Script(0xF0, 0, {Answer::Check(3, 0x0C, 0)});
    provider().Script(0x38, 0, {Answer::Done(Status({{0x10, 0, 0}, {0x23, 0x0C, 0x00}}))});
    uint8_t status = 0;
    std::thread writer([&] { status = QueueWriteDisc(0, 3, 2048, 0, 3, data_.data(), 0); });
    // Joined before status and the queue are read, so the writer no longer touches them.
    writer.join();
    EXPECT_EQ(status, REQUEST_DONE);
    // Noted at once; the sink has not run on the writer thread.
    EXPECT_EQ(QueueFailedMask(), 2);
    EXPECT_TRUE(marks_.empty());
    ASSERT_EQ(posted.size(), 1u);
    // Run here, on the thread SetUp marked, which satisfies the sink's own check of the thread.
    posted.front()();
    EXPECT_EQ(marks_, (std::vector<int>{1}));
}

// The reply lists LUN 0 before LUN 2 and leaves out LUN 5, while the list runs 2, 0, 5. Results
// come back in list order: 0x25 gives key 5 at index 0, 0x03 gives key 3 at index 1, and index 2
// stays zero.
TEST_F(BridgeCommands, ReadQueueStatusMatchesByLunAndReportsFailure) {
    List({{2, 0}, {0, 1}, {5, 2}});
    provider().Script(0x38, 0, {Answer::Done(Status({{0x03, 0x11, 0x05}, {0x25, 0x24, 0x00}})),
                                Answer::Check(5, 0x20, 0)});
    // One element for each listed recorder; the arrays start without values, so each element
    // checked must have been written by the call.
    uint8_t lun[3], key[3], asc[3], ascq[3];
    ASSERT_EQ(ReadQueueStatus(0, 3, lun, key, asc, ascq), 0);
    EXPECT_EQ(std::vector<uint8_t>(key, key + 3), (std::vector<uint8_t>{5, 3, 0}));
    EXPECT_EQ(std::vector<uint8_t>(asc, asc + 3), (std::vector<uint8_t>{0x24, 0x11, 0}));
    EXPECT_EQ(std::vector<uint8_t>(ascq, ascq + 3), (std::vector<uint8_t>{0x00, 0x05, 0}));
    // The third element is 0 and not 5: an entry missing from the reply leaves its LUN zero too.
    EXPECT_EQ(std::vector<uint8_t>(lun, lun + 3), (std::vector<uint8_t>{2, 0, 0}));
    // A refused status command gives -1 and zeros, never an old reply.
    EXPECT_EQ(ReadQueueStatus(0, 3, lun, key, asc, ascq), -1);
    EXPECT_EQ(std::vector<uint8_t>(key, key + 3), (std::vector<uint8_t>{0, 0, 0}));
}

// Whether loading is tried again depends on the status of each recorder. If all refuse with
// 5/24/00, one try is enough; if one gives another reason, such as 2/04/01, tries go on until the
// time limit.
TEST_F(BridgeCommands, LoadStopsWhenNoRecorderCanLoadAndIsBoundedOtherwise) {
    List({{0, 0}, {1, 1}});
    provider().Script(0xD3, 0, {Answer::Check(5, 0x24, 0)});
    provider().Script(0x38, 0, {Answer::Done(Status({{0x05, 0x24, 0x00}, {0x15, 0x24, 0x00}}))});
    EXPECT_EQ(QueueLoadDisc(0, 3, 0), -1);
    EXPECT_EQ(provider().SentOf(0xD3).size(), 1u);

    // One recorder keeps refusing for another reason: tries go on until the limit.
    provider().Reset();
    provider().Script(0xD3, 0, {Answer::Check(2, 0x04, 0x01)});
    provider().Script(0x38, 0, {Answer::Done(Status({{0x05, 0x24, 0x00}, {0x12, 0x04, 0x01}}))});
    // Virtual time, so running into the limit takes no real wait.
    const uint64_t start = nowMs();
    EXPECT_EQ(QueueLoadDisc(0, 3, 0), -1);
    EXPECT_GE(nowMs() - start, kTrayWaitLimitMs);
    EXPECT_GT(provider().SentOf(0xD3).size(), 2u);

    // Eject and the repeated lock are bounded the same way.
    provider().Script(0xD3, 0, {Answer::Check(2, 0x04, 0x01)});
    provider().Script(0xD4, 0, {Answer::Check(5, 0x53, 0x02)});
    EXPECT_EQ(QueueEjectDisc(0, 3, 0), -1);
    // With 0x80 added, the lock is repeated until the time limit; the plain 0x01 further down
    // stops after two tries, hence locks + 2.
    EXPECT_EQ(QueuePreventAllowRemoval(0, 3, 0x81), -1);
    const size_t locks = provider().SentOf(0xD4).size();
    EXPECT_GT(locks, 2u);
    EXPECT_EQ(QueuePreventAllowRemoval(0, 3, 0x01), -1);
    EXPECT_EQ(provider().SentOf(0xD4).size(), locks + 2);

    // Accepted after two refusals.
    provider().Script(0xD3, 0, {Answer::Check(2, 0x04, 0x01), Answer::Check(2, 0x04, 0x01), Answer::Done()});
    // The third answer accepts the load, so earlier refusals must not turn the result into a
    // failure.
    EXPECT_EQ(QueueLoadDisc(0, 3, 1), 0);
}

// The second try differs from the first. The cache command drops 0x02 from byte 1, and the track
// close goes from track number 0xFF to the number given.
TEST_F(BridgeCommands, ClosingCommandsTryTwiceAndReturnTheLastStatus) {
    List({{1, 0}, {2, 1}});
    provider().Script(0xDD, 0, {Answer::Check(5, 0x24, 0)});
    provider().Script(0xDE, 0, {Answer::Check(5, 0x24, 0)});
    EXPECT_EQ(QueueSyncCache(0, 3), ASPI_STATUS_ERROR);
    EXPECT_EQ(QueueCloseTrack(0, 3, 2, 0, 0), ASPI_STATUS_ERROR);
    EXPECT_EQ(QueueCloseSession(0, 3, 1), ASPI_STATUS_ERROR);
    const auto syncs = provider().SentOf(0xDD);
    ASSERT_EQ(syncs.size(), 2u);
    EXPECT_EQ(syncs[0].cdb[1], 0x02);
    EXPECT_EQ(syncs[1].cdb[1], 0x00);
    const auto closes = provider().SentOf(0xDE);
    // Two tries come from the track and one from the session, which is not repeated.
    ASSERT_EQ(closes.size(), 3u);
    EXPECT_EQ(closes[0].cdb[5], 0xFF);
    EXPECT_EQ(closes[1].cdb[5], 0x02);
    EXPECT_EQ(closes[2].cdb[2], 0x02);
    // A failed cache command waits for no recorder.
    EXPECT_TRUE(provider().SentOf(0x00).empty());
}

// Buffer readings of a recorder: (length, free) in order; the last repeats.
Answer Capacity(uint32_t length, uint32_t free) {
    // Byte 1 counts the bytes that follow the first two, 12 - 2 = 10. Length and free space follow
    // as big-endian values at 4 and 8.
    std::vector<uint8_t> r(12, 0);
    r[1] = 10;
    r[4] = uint8_t(length >> 24), r[5] = uint8_t(length >> 16), r[6] = uint8_t(length >> 8), r[7] = uint8_t(length);
    r[8] = uint8_t(free >> 24), r[9] = uint8_t(free >> 16), r[10] = uint8_t(free >> 8), r[11] = uint8_t(free);
    return Answer::Done(r);
}

// A recorder is short when little data is left in its buffer, that is when free space comes close
// to the length. One short recorder is enough to make the writer pause for all of them.
TEST_F(BridgeCommands, WaitQueueBuffersLetsTheRecordersDrain) {
    List({{1, 0}, {2, 1}});
    // 2 << 20 is 2097152 bytes.
    const uint32_t mb = 2u << 20;
    // Recorder 1 is full; recorder 2 runs short, then drains.
    provider().Script(0x5C, 1, {Capacity(mb, 0), Capacity(mb, 1000), Capacity(mb, mb)});
    provider().Script(0x5C, 2, {Capacity(mb, mb - 1000), Capacity(mb, mb - 500), Capacity(mb, mb)});
    // Recorder 1 has 0 bytes free and is full; recorder 2 has mb - 1000 free, so 1000 bytes are
    // left and the wait begins. LUN 1 then reads 1000, mb, mb and LUN 2 reads mb - 500, mb, mb:
    // three readings each until two agree.
    WaitQueueBuffers(0, 3);
    const auto readings = provider().SentOf(0x5C);
    // Scan: LUN 1, LUN 2 (short). Wait: each until two readings agree.
    std::vector<int> luns;
    // The LUN stands in the upper three bits of byte 1.
    for (const auto& s : readings) luns.push_back(s.cdb[1] >> 5);
    EXPECT_EQ(luns, (std::vector<int>{1, 2, 1, 1, 1, 2, 2, 2}));

    // Within the next 3 seconds nothing is read.
    sleepMs(1000);
    WaitQueueBuffers(0, 3);
    EXPECT_EQ(provider().SentOf(0x5C).size(), readings.size());
    // 1000 + 2100 ms pass the 3 seconds, so the next call reads again.
    sleepMs(2100);
    WaitQueueBuffers(0, 3);
    EXPECT_GT(provider().SentOf(0x5C).size(), readings.size());
}

// Two equal readings end the wait, so a buffer whose readings keep changing would hold it forever
// without the limit.
TEST_F(BridgeCommands, WaitQueueBuffersIsBounded) {
    List({{1, 0}});
    const uint32_t limit = 2000;
    SetQueueBufferWaitLimit(limit);
    // A buffer that runs short and changes at every reading.
    std::vector<Answer> changing;
    // Free space alternates between 1000 and 1001 bytes below the length, so no two neighbouring
    // readings agree. The list is longer than the wait can use up; its last answer would repeat
    // and end the wait early.
    for (uint32_t i = 0; i < limit + 100; ++i) changing.push_back(Capacity(1u << 20, (1u << 20) - 1000 - (i % 2)));
    provider().Script(0x5C, 1, changing);
    const uint64_t start = nowMs();
    WaitQueueBuffers(0, 3);
    const uint64_t waited = nowMs() - start;
    SetQueueBufferWaitLimit(0);
    EXPECT_GE(waited, limit);
    EXPECT_LT(waited, limit + 100);
    // A millisecond's pause between readings (each request also waits one).
    const size_t readings = provider().SentOf(0x5C).size();
    // At about 2 ms for a reading, 2000 ms give near 1000 of them. The bounds are 666 and 1010:
    // fewer would mean longer pauses, more a loop without a pause.
    EXPECT_GE(readings, limit / 3);
    EXPECT_LE(readings, limit / 2 + 10);
}

}  // namespace
