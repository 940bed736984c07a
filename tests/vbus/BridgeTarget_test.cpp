// The multi-drive bridge board: identification, slot map, selection, the vendor
// commands passed on to the selected recorders and the per-recorder status.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "BridgeTarget.h"
#include "DriveFixture.h"

namespace {

using namespace vbustest;

// Three recorders on LUNs 0 to 2 of target 3, in slots 5, 2 and 7, with blank CD-Rs.
const char* kBridge = R"([{"target": 3, "kind": "bridge", "luns": [
    {"lun": 0, "slot": 5, "vendor": "TALLOWIN", "product": "CDRW-A", "spinUpMs": 0, "medium": {"type": "cd-r"}},
    {"lun": 1, "slot": 2, "vendor": "TALLOWIN", "product": "CDRW-B", "spinUpMs": 0, "medium": {"type": "cd-r"}},
    {"lun": 2, "slot": 7, "vendor": "TALLOWIN", "product": "CDRW-C", "spinUpMs": 0, "medium": {"type": "cd-r"}}]}])";

// Runs every command against the board at target 3 on a virtual bus. Board commands such as
// select, status and write go to LUN 0, while the state of one recorder is read through its own
// LUN or through b.drive. The LUN order 0, 1, 2 deliberately differs from the slot order 5, 2, 7,
// so mixing the two up shows in the results.
class Bridge : public ::testing::Test {
protected:
    Bridge() : b(kBridge, scratch.path()) {}
    void SetUp() override {
        useVirtualTime();
        // The first command after the disc became ready reports the medium change.
        for (int lun = 0; lun < 3; ++lun) b.tur(3, lun);
    }
    // The clock choice is made by a free function and outlives the fixture, so it is undone here
    // for the tests that follow.
    void TearDown() override { useRealTime(); }

    // Bit n of the mask stands for slot n, not LUN n, and the low byte goes first. Slots 5 and 7
    // give 0xA0 in byte 7 and 0 in byte 8.
    Reply select(uint16_t mask) { return b.none(cdbOf({0x3A, 0x04, 0, 0, 0, 0, 0, mask & 0xFF, mask >> 8, 0}), 3, 0); }
    // The reply is a big-endian byte count, then three bytes for each selected recorder: LUN in
    // the high half and sense key in the low half of the first, then the two additional sense
    // bytes.
    Reply status() { return b.in(cdbOf({0x38, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 64, 3, 0); }
    // The CDB carries both the block count (bytes 7 and 8) and the byte count (bytes 10 and 11).
    // The latter has 16 bits, so at 2048 bytes a block one call can take at most 31 blocks.
    Reply write(int32_t lba, const std::vector<uint8_t>& data, uint32_t blockSize) {
        std::vector<uint8_t> cdb(12, 0);
        cdb[0] = 0xF0;
        bytes::putBe32(&cdb[2], uint32_t(lba));
        bytes::putBe16(&cdb[7], uint16_t(data.size() / blockSize));
        bytes::putBe16(&cdb[10], uint16_t(data.size()));
        return b.out(cdb, data, 3, 0);
    }
    // Track-at-once, Mode 1 on one recorder, as a host sets it on each LUN.
    void trackAtOnce(int lun) {
        // MODE SENSE(10) for page 5, the write parameters, with block descriptors disabled. The
        // sensed page is edited and sent back, so fields not touched here keep the recorder's own
        // values.
        Reply sensed = b.in(cdbOf({0x5A, 0x08, 0x05, 0, 0, 0, 0, 0, 248, 0}), 248, 3, lun);
        ASSERT_TRUE(sensed.good());
        std::vector<uint8_t> page = sensed.data;
        // The page starts after the 8-byte header and any block descriptors, whose length is in
        // byte 7; with none it starts at 8.
        const size_t p = 8 + page[7];
        const size_t length = p + 2 + page[p + 1];
        page.resize(length);
        // The mode data length in the header is reserved when the list is sent back with MODE
        // SELECT, so it must be zero.
        page[0] = page[1] = 0;
        page[p] &= 0x7F;                                  // PS is reserved in MODE SELECT
        page[p + 2] = uint8_t((page[p + 2] & 0xE0) | 1);  // track at once
        page[p + 3] = uint8_t(0xC0 | 4);                  // multisession, data track
        page[p + 4] = 8;                                  // Mode 1, 2048 bytes
        ASSERT_TRUE(b.out(cdbOf({0x55, 0x10, 0, 0, 0, 0, 0, 0, int(length), 0}), page, 3, lun).good());
    }
    vbus::BridgeTarget& board() { return *vbus::bridgeAt(*b.bus, 0, 3); }
    // READ TRACK INFORMATION for track 0xFF, the one still open for writing; its next writable
    // address is at bytes 12 to 15. After blocks 0 to 9 are written it is 10. A failed command
    // fails the test and gives -1.
    int32_t nextWritable(int lun) {
        std::vector<uint8_t> cdb(10, 0);
        cdb[0] = 0x52;
        cdb[1] = 1;
        bytes::putBe32(&cdb[2], 0xFF);
        bytes::putBe16(&cdb[7], 128);
        Reply r = b.in(cdb, 128, 3, lun);
        EXPECT_TRUE(r.good());
        return r.good() ? int32_t(bytes::getBe32(&r.data[12])) : -1;
    }
    // The low two bits of byte 2 of READ DISC INFORMATION: 0 is blank, 1 incomplete, 2 complete.
    int discStatus(int lun) {
        Reply r = b.in(cdbOf({0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}), 34, 3, lun);
        EXPECT_TRUE(r.good());
        return r.data[2] & 3;
    }

    // Must stay declared before b: members are built in declaration order, and b's constructor
    // takes scratch.path().
    ScratchDir scratch;
    DriveBus b;
};

TEST_F(Bridge, IdentificationPageOnEveryLun) {
    for (int lun = 0; lun < 3; ++lun) {
        Reply r = b.in(cdbOf({0x12, 0x01, 0x83, 0, 248, 0}), 248, 3, lun);
        ASSERT_TRUE(r.good()) << lun;
        EXPECT_EQ(r.data[1], 0x83);
        EXPECT_EQ(std::string(r.data.begin() + 44, r.data.begin() + 48), "K238");
        EXPECT_EQ(std::string(r.data.begin() + 49, r.data.begin() + 52), "ZAL");
        EXPECT_EQ(r.data[32], 0x5A);
        EXPECT_EQ(r.data[34] & 0xF0, 0xA0);
    }
    // The standard INQUIRY names the recorder of the LUN.
    Reply standard = b.in(cdbOf({0x12, 0, 0, 0, 96, 0}), 96, 3, 1);
    ASSERT_TRUE(standard.good());
    EXPECT_EQ(trimmed(standard.data, 16, 16), "CDRW-B");
}

TEST_F(Bridge, ParameterBlockMapsEachLunToItsSlot) {
    Reply r = b.in(cdbOf({0x1A, 0x08, 0x00, 0x78, 248, 0}), 248, 3, 0);
    ASSERT_TRUE(r.good());
    ASSERT_EQ(r.data.size(), 248u);
    // Walk the tagged entries from byte 19 as the layout says.
    std::vector<std::pair<int, int>> slots;
    // Each entry is a tag, a length n and n bytes. The first tag outside 0xFA to 0xFE ends the
    // list, and the bound keeps both header bytes inside the reply.
    for (size_t at = 19; at + 1 < r.data.size();) {
        const uint8_t tag = r.data[at];
        const uint8_t n = r.data[at + 1];
        if (tag < 0xFA || tag > 0xFE) break;
        // Each byte under this tag packs a LUN in its high half and its slot in the low half: LUN
        // 2 in slot 7 is 0x27.
        if (tag == 0xFC)
            for (size_t i = 0; i < n; ++i) slots.emplace_back(r.data[at + 2 + i] >> 4, r.data[at + 2 + i] & 0x0F);
        at += 2 + n;
    }
    EXPECT_EQ(slots, (std::vector<std::pair<int, int>>{{0, 5}, {1, 2}, {2, 7}}));
}

TEST_F(Bridge, SelectionOfSlots) {
    // Nothing selected: the board has nobody to pass a command on to.
    Reply none = b.none(cdbOf({0xDD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 3, 0);
    EXPECT_EQ(none.sense, vbus::sense::kCommandSequenceError);
    // A slot without a recorder is refused.
    EXPECT_EQ(select(1u << 3).sense, vbus::sense::kInvalidFieldInCdb);
    ASSERT_TRUE(select(1u << 5 | 1u << 7).good());
    EXPECT_EQ(board().selectedSlots(), 1u << 5 | 1u << 7);
    // Board commands go to LUN 0 only.
    EXPECT_EQ(b.none(cdbOf({0xDD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 3, 1).sense, vbus::sense::kInvalidOpcode);
}

// Byte 4 of 0xD4 locks with 1 and unlocks with 0; byte 4 of 0xD3 ejects with 2 and loads with 3.
// Slots 5 and 7 are LUNs 0 and 2, so LUN 1 must stay untouched throughout.
TEST_F(Bridge, LockAndEjectReachTheSelectedRecordersOnly) {
    ASSERT_TRUE(select(1u << 5 | 1u << 7).good());
    ASSERT_TRUE(b.none(cdbOf({0xD4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}), 3, 0).good());
    EXPECT_TRUE(b.drive(3, 0).removalPrevented());
    EXPECT_FALSE(b.drive(3, 1).removalPrevented());
    EXPECT_TRUE(b.drive(3, 2).removalPrevented());
    // Locked: ejecting is refused by both, and the status tells each one's sense.
    Reply refused = b.none(cdbOf({0xD3, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}), 3, 0);
    EXPECT_EQ(refused.sense, vbus::sense::kRemovalPrevented);
    // Read straight after the refusal, since the status describes the last command passed on.
    Reply s = status();
    ASSERT_TRUE(s.good());
    EXPECT_EQ(bytes::getBe16(s.data.data()), 6);
    // 0x05 is LUN 0 with sense key 5 and 0x25 is LUN 2 with the same key, each followed by 0x53
    // 0x02, removal prevented.
    EXPECT_EQ(std::vector<uint8_t>(s.data.begin() + 2, s.data.begin() + 8),
              (std::vector<uint8_t>{0x05, 0x53, 0x02, 0x25, 0x53, 0x02}));
    ASSERT_TRUE(b.none(cdbOf({0xD4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 3, 0).good());
    ASSERT_TRUE(b.none(cdbOf({0xD3, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}), 3, 0).good());
    EXPECT_TRUE(b.drive(3, 0).trayOpen());
    EXPECT_FALSE(b.drive(3, 1).trayOpen());
    EXPECT_TRUE(b.drive(3, 2).trayOpen());
    ASSERT_TRUE(b.none(cdbOf({0xD3, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}), 3, 0).good());
    EXPECT_FALSE(b.drive(3, 0).trayOpen());
}

TEST_F(Bridge, WriteGoesToTheSelectedRecordersAndAFaultToOneIsReportedByLun) {
    ASSERT_TRUE(select(1u << 5 | 1u << 2).good());  // LUNs 0 and 1
    trackAtOnce(0);
    trackAtOnce(1);
    const std::vector<uint8_t> data = patternBlocks(20, 2048, 4);
    ASSERT_TRUE(write(0, std::vector<uint8_t>(data.begin(), data.begin() + 10 * 2048), 2048).good());
    Reply s = status();
    // Slots 5 and 2 were selected, yet LUN 0 comes first: entries follow LUN order. 0x00 and 0x10
    // are LUNs 0 and 1 with sense key 0, no error.
    EXPECT_EQ(std::vector<uint8_t>(s.data.begin(), s.data.begin() + 8),
              (std::vector<uint8_t>{0, 6, 0x00, 0, 0, 0x10, 0, 0}));

    // LUN 1 refuses the next write; LUN 0 takes it.
    vbus::FaultRule fault = vbus::FaultRule::failNth(0x2A, 1, vbus::Sense{0x03, 0x0C, 0x00});
    fault.lun = 1;
    // The rule matches opcode 0x2A, WRITE(10), because that is what a recorder receives when the
    // board is sent 0xF0. It is added after the first write, so the next one is the first it
    // counts.
    board().addRecorderFault(fault);
    Reply refused = write(10, std::vector<uint8_t>(data.begin() + 10 * 2048, data.end()), 2048);
    // One failing recorder is enough to fail the board's command, even though the other took the
    // data; only the status tells which one it was.
    EXPECT_EQ(refused.sense, (vbus::Sense{0x03, 0x0C, 0x00}));
    s = status();
    EXPECT_EQ(std::vector<uint8_t>(s.data.begin(), s.data.begin() + 8),
              (std::vector<uint8_t>{0, 6, 0x00, 0, 0, 0x13, 0x0C, 0x00}));

    // All 20 blocks on LUN 0, the first 10 on LUN 1; LUN 2 never selected.
    EXPECT_EQ(nextWritable(0), 20);
    EXPECT_EQ(nextWritable(1), 10);
    EXPECT_EQ(discStatus(2), 0);  // blank
    EXPECT_EQ(b.drive(3, 2).disc()->tracks().size(), 0u);
}

TEST_F(Bridge, CddaReadGoesToTheAddressedRecorder) {
    // A pressed audio disc on a bridge of its own.
    std::vector<uint8_t> bin(2352 * 300);
    // The i / 2352 term makes each sector start 81 higher than the one before, modulo 256, so no
    // two of sectors 0 to 255 are alike and a read from a wrong address shows. Sector 10 starts
    // with 42.
    for (size_t i = 0; i < bin.size(); ++i) bin[i] = uint8_t(i * 7 + i / 2352);
    std::ofstream(scratch.file("audio.bin"), std::ios::binary).write(reinterpret_cast<const char*>(bin.data()), long(bin.size()));
    std::ofstream(scratch.file("audio.cue")) << "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    DriveBus audio(R"([{"target": 4, "kind": "bridge", "luns": [
        {"lun": 0, "spinUpMs": 0, "medium": {"type": "cd-r"}},
        {"lun": 1, "spinUpMs": 0, "medium": {"type": "cd-rom", "image": "audio.cue"}}]}])",
                   scratch.path());
    audio.tur(4, 1);
    std::vector<uint8_t> cdb(12, 0);
    // The opcode that locks when sent to the board on LUN 0 reads audio here on LUN 1: address in
    // bytes 2 to 5, sector count in bytes 6 to 9. No slot was selected on this bus, so the read
    // does not depend on the selection.
    cdb[0] = 0xD4;
    bytes::putBe32(&cdb[2], 10);
    bytes::putBe32(&cdb[6], 3);
    Reply r = audio.in(cdb, 3 * 2352, 4, 1);
    ASSERT_TRUE(r.good());
    EXPECT_TRUE(std::equal(r.data.begin(), r.data.end(), bin.begin() + 10 * 2352L));
}

// A slot must be a number that fits the 16-bit selection mask, 0 to 15, and no two LUNs may share
// one; the error has to mention the slot.
TEST(BridgeBusFile, SlotsMustBeValidAndUnique) {
    ScratchDir scratch;
    const char* bad[] = {
        R"({"adapters": [{"devices": [{"target": 3, "kind": "bridge", "luns": [{"lun": 0, "slot": 16}]}]}]})",
        R"({"adapters": [{"devices": [{"target": 3, "kind": "bridge", "luns": [{"lun": 0, "slot": "1"}]}]}]})",
        R"({"adapters": [{"devices": [{"target": 3, "kind": "bridge", "luns": [{"lun": 0, "slot": 1}, {"lun": 1, "slot": 1}]}]}]})",
    };
    for (const char* json : bad) {
        std::string error;
        EXPECT_FALSE(vbus::Bus::fromJson(json, scratch.path(), &error)) << json;
        EXPECT_NE(error.find("slot"), std::string::npos) << error;
    }
    std::string error;
    auto bus = vbus::Bus::fromJson(
        R"({"adapters": [{"devices": [{"target": 3, "kind": "bridge", "luns": [{"lun": 0}, {"lun": 2}]}]}]})",
        scratch.path(), &error);
    ASSERT_TRUE(bus) << error;
    ASSERT_TRUE(vbus::bridgeAt(*bus, 0, 3));
    // Without a "slot" entry a LUN takes the slot of its own number, and a gap in the LUNs is
    // allowed: LUN 1 simply has no device.
    EXPECT_EQ(vbus::bridgeAt(*bus, 0, 3)->slotOf(2), 2);
    EXPECT_TRUE(bus->drive(0, 3, 2));
    EXPECT_FALSE(bus->device(0, 3, 1));
}

}  // namespace
