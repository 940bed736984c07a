// The emulated DVD drives, checked against what MMC says a drive reports for
// each DVD medium: profiles, physical format, format capacities, disc and
// track information, recording rules, closing, blanking, formatting, speeds,
// and the sparse medium files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "DriveFixture.h"
#include "DvdDrive.h"

using namespace vbustest;
using vbus::Sense;

namespace {

// A Sense lists sense key, ASC and ASCQ in that order. Key 5 is ILLEGAL REQUEST: this one rejects
// a write address, the next one a field of the CDB.
constexpr Sense kInvalidAddress{0x05, 0x21, 0x02};
constexpr Sense kInvalidField{0x05, 0x24, 0x00};

// `medium` is pasted in as a whole JSON object, while `extra` lands right after the spinUpMs value
// and so has to begin with its own comma, as in `, "formatMs": 5000`. The drive is placed at
// target 1, which drive() relies on.
std::string recorderWith(const std::string& medium, const std::string& extra = "") {
    return R"([{"target": 1, "kind": "dvd-recorder", "spinUpMs": 0)" + extra + R"(, "medium": )" + medium + "}]";
}

// A plain file of `blocks` 2048-byte blocks, block i starting with i.
std::string makeImage(const std::string& path, int32_t blocks) {
    std::ofstream out(path, std::ios::binary);
    // One buffer serves for the whole image: only its first four bytes change from block to block,
    // the other 2044 stay zero.
    std::vector<uint8_t> block(2048, 0);
    for (int32_t i = 0; i < blocks; ++i) {
        bytes::putBe32(block.data(), uint32_t(i));
        out.write(reinterpret_cast<const char*>(block.data()), 2048);
    }
    return path;
}

// Each test builds its own bus with start() and then talks to the drive through small helpers that
// assemble a CDB and pick values out of the reply. Time is virtual from before the first drive
// exists, so waits such as blanking or closing pass only when a test advances the clock. The
// helpers that pass no target reach the drive that recorderWith() sets up.
class DvdDrive : public ::testing::Test {
protected:
    void SetUp() override { useVirtualTime(); }
    void TearDown() override { useRealTime(); }

    // The new bus is fully built before the assignment destroys the old one, so both exist for a
    // moment. Tests that call start() twice therefore give each medium a file name of its own.
    void start(const std::string& devices) { b = std::make_unique<DriveBus>(devices, scratch.path()); }

    // Bytes 6-7 of the GET CONFIGURATION header hold the current profile. 0xFFFF stands for a
    // failed command, so a comparison with an expected profile fails instead of reading an empty
    // reply.
    uint16_t currentProfile() {
        Reply r = b->in(cdbOf({0x46, 0, 0, 0, 0, 0, 0, 0x04, 0, 0}), 1024);
        return r.good() ? bytes::getBe16(&r.data[6]) : 0xFFFF;
    }
    std::vector<uint16_t> profileList() {
        // Request type 2 asks for a single feature, here feature 0, the profile list. Its
        // descriptor starts at byte 8, after the feature header.
        Reply r = b->in(cdbOf({0x46, 0x02, 0, 0, 0, 0, 0, 0x04, 0, 0}), 1024);
        std::vector<uint16_t> out;
        if (!r.good() || bytes::getBe16(&r.data[8]) != 0) return out;
        // Byte 11 is the length of the profile entries, four bytes each. With two profiles it is
        // 8, so the loop reads at 12 and 16 and stops at 20.
        for (size_t at = 12; at < 12u + r.data[11]; at += 4) out.push_back(bytes::getBe16(&r.data[at]));
        return out;
    }
    Reply structure(int format, int layer = 0) {
        // The allocation length 0x0804 is 2052: a 4-byte header and 2048 bytes of structure. The
        // structure's own fields therefore start at data[4].
        return b->in(cdbOf({0xAD, 0, 0, 0, 0, 0, layer, format, 0x08, 0x04, 0, 0}), 2052);
    }
    // The reply has a 4-byte header, then the current capacity descriptor at bytes 4-11.
    // Formattable descriptors, if there are any, follow from byte 12.
    Reply formatCapacities() { return b->in(cdbOf({0x23, 0, 0, 0, 0, 0, 0, 0, 248, 0}), 248); }
    // READ CAPACITY's last address.
    int32_t lastAddress() {
        Reply r = b->in(cdbOf({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 8);
        // -1 marks a failed command and has to differ from 0, which is the valid answer for a disc
        // with nothing recorded.
        return r.good() ? int32_t(bytes::getBe32(r.data.data())) : -1;
    }
    Reply reserve(uint32_t blocks) {
        std::vector<uint8_t> cdb(10, 0);
        cdb[0] = 0x53;
        // RESERVE TRACK takes the size as a big-endian count in bytes 5-8. The drive may reserve
        // more than was asked, as it rounds up to whole ECC blocks.
        bytes::putBe32(&cdb[5], blocks);
        return b->none(cdb);
    }
    // The tests use function 1 for a track, 2 for a session, 3 to stop a background format and 6
    // to finalize. `track` matters only for function 1. With `immediate` the command returns at
    // once and the unit reports not ready until the work is done.
    Reply close(int function, int track = 0, bool immediate = false) {
        return b->none(cdbOf({0x5B, immediate ? 1 : 0, function, 0, 0, track, 0, 0, 0, 0}));
    }
    // Sends FORMAT UNIT with a 4-byte list header and one 8-byte descriptor. The format type fills
    // the upper six bits of byte 8, so 0x26 is sent as 0x98. Despite the name it also formats a
    // DVD-RW when given type 0x15.
    Reply formatPlusRw(uint32_t blocks, bool immediate, int type = 0x26) {
        std::vector<uint8_t> list(12, 0);
        list[1] = immediate ? 0x02 : 0x00;
        list[3] = 8;
        bytes::putBe32(&list[4], blocks);
        list[8] = uint8_t(type << 2);
        return b->out(cdbOf({0x04, 0x11, 0, 0, 0, 0, 0, 0, 0, 0}), list);
    }
    Reply setStreaming(uint32_t kbps, bool restore) {
        std::vector<uint8_t> d(28, 0);
        d[0] = restore ? 0x04 : 0;
        bytes::putBe32(&d[12], kbps);
        bytes::putBe32(&d[16], 1);
        bytes::putBe32(&d[20], kbps);
        // The write rate is sent as a size in KB over a time in ms. With 1000 ms the size is the
        // rate in KB/s, the unit in which writeSpeed() is compared.
        bytes::putBe32(&d[24], 1000);
        return b->out(cdbOf({0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 28, 0}), d);
    }
    // Asks GET PERFORMANCE for at most `most` write speed descriptors and returns their speeds in
    // the order the drive lists them, or an empty list if the command fails.
    std::vector<uint32_t> writeSpeeds(int most) {
        Reply r = b->in(cdbOf({0xAC, 0, 0, 0, 0, 0, 0, 0, most >> 8, most & 0xFF, 3, 0}), 8 + 16 * size_t(most));
        std::vector<uint32_t> out;
        if (!r.good()) return out;
        // The length field does not count its own four bytes. Six descriptors give 8 + 6 * 16 =
        // 104 bytes and a field of 100.
        const size_t length = bytes::getBe32(r.data.data()) + 4;
        // Both limits are needed: the drive may announce more descriptors than the reply had room
        // for, and may announce fewer than the buffer could hold.
        for (size_t at = 8; at + 16 <= length && at + 16 <= r.data.size(); at += 16)
            out.push_back(bytes::getBe32(&r.data[at + 12]));
        return out;
    }
    // Looks up adapter 0, target 1, LUN 0 and dereferences the result unchecked, so it may be
    // called only while a DVD drive sits there. Don't keep the reference across start(), which
    // replaces the bus.
    vbus::DvdDrive& drive() { return *b->bus->dvdDrive(0, 1, 0); }

    // Declared before `b`, so it is destroyed after it: the bus goes first, while the directory
    // holding its medium files still has its owner.
    ScratchDir scratch;
    std::unique_ptr<DriveBus> b;
};

// What each DVD medium reports before anything is written to it.
struct MediumCase {
    const char* type;
    uint16_t profile;
    int bookType;
    int layerType;  // 1 embossed, 2 recordable, 4 rewritable
    // 0 is blank, 1 incomplete, 2 complete, and 3 is the value for randomly writable media such as
    // DVD-RAM.
    int discStatus;
    bool erasable;
    int32_t capacity;
    int currentDescriptorType;  // READ FORMAT CAPACITIES: 1 unformatted or blank, 2 formatted
    int formattable;            // first formattable descriptor's type, -1 none
    // 0 for media with nothing recorded or formatted yet. Otherwise it is one less than the
    // capacity, as the 1000-block image with 999 shows.
    int32_t lastAddress;        // READ CAPACITY
};

TEST_F(DvdDrive, EachMediumReportsItsProfileBookTypeCapacityAndState) {
    makeImage(scratch.file("pressed.iso"), 1000);
    const MediumCase cases[] = {
        {"dvd-rom", 0x10, 0, 1, 2, false, 1000, 2, -1, 999},
        {"dvd-r", 0x11, 2, 2, 0, false, 2298496, 1, -1, 0},
        {"dvd-rw", 0x14, 3, 4, 0, true, 2298496, 1, 0x10, 0},
        {"dvd+r", 0x1B, 10, 2, 0, false, 2295104, 1, -1, 0},
        {"dvd+rw", 0x1A, 9, 4, 0, true, 2295104, 1, 0x26, 0},
        {"dvd-ram", 0x12, 1, 4, 3, true, 2236704, 2, 0x00, 2236703},
    };
    for (const MediumCase& m : cases) {
        SCOPED_TRACE(m.type);
        const std::string type = m.type;
        // The pressed disc is backed by a ready image, while each recordable type gets a medium
        // file named after it, so no case meets the state of another.
        start(recorderWith(type == "dvd-rom" ? R"({"type": "dvd-rom", "image": "pressed.iso"})"
                                             : R"({"type": ")" + type + R"(", "file": ")" + type + R"(.disc"})"));
        EXPECT_EQ(currentProfile(), m.profile);
        Reply s = structure(0);
        ASSERT_TRUE(s.good());
        // The length counts what follows its own two bytes: 2052 - 2.
        EXPECT_EQ(bytes::getBe16(s.data.data()), 2050);
        EXPECT_EQ(s.data[4] >> 4, m.bookType);
        EXPECT_EQ(s.data[6] & 0x0F, m.layerType);
        EXPECT_EQ(s.data[6] >> 5, 0);  // one layer
        DiscInfo info = b->discInfo();
        ASSERT_TRUE(info.ok);
        EXPECT_EQ(info.status, m.discStatus);
        EXPECT_EQ(info.erasable, m.erasable);
        Reply caps = formatCapacities();
        ASSERT_TRUE(caps.good());
        EXPECT_EQ(int32_t(bytes::getBe32(&caps.data[4])), m.capacity);
        EXPECT_EQ(caps.data[8] & 0x03, m.currentDescriptorType);
        // Byte 3 is the length of the descriptor list. A value of 8 means the current descriptor
        // stands alone. Above 8, the first formattable one starts at byte 12 and has its type in
        // the upper six bits of byte 16.
        EXPECT_EQ(caps.data[3] > 8 ? caps.data[16] >> 2 : -1, m.formattable);
        EXPECT_EQ(lastAddress(), m.lastAddress);
    }
}

TEST_F(DvdDrive, ProfilesFollowTheDriveAndReadersSeeEveryDvdAsRom) {
    // JSON has no hexadecimal numbers: the profiles 16 and 27 are 0x10 and 0x1B. The reader's
    // DVD-R is expected to appear as 0x10, just like a pressed disc.
    start(R"([{"target": 1, "kind": "dvd-reader", "spinUpMs": 0, "medium": {"type": "dvd-r", "file": "r.disc"}},
              {"target": 2, "kind": "dvd-recorder", "spinUpMs": 0, "profiles": [16, 27],
               "medium": {"type": "dvd+r", "file": "p.disc"}}])");
    EXPECT_EQ(profileList(), (std::vector<uint16_t>{0x10, 0x08}));
    EXPECT_EQ(currentProfile(), 0x10);
    Reply write = b->write10(0, patternBlocks(16, 2048, 1), 2048);
    EXPECT_EQ(write.sense, (Sense{0x05, 0x20, 0x00}));  // a reader has no WRITE
    // The same request as in profileList(), sent out by hand because that helper has no parameter
    // for target 2.
    Reply r = b->in(cdbOf({0x46, 0x02, 0, 0, 0, 0, 0, 0x04, 0, 0}), 1024, 2);
    ASSERT_TRUE(r.good());
    EXPECT_EQ(bytes::getBe16(&r.data[6]), 0x1B);
    EXPECT_EQ(r.data[11], 8);
    EXPECT_EQ(bytes::getBe16(&r.data[12]), 0x10);
    EXPECT_EQ(bytes::getBe16(&r.data[16]), 0x1B);
    // Bit 0 in the third byte of a profile entry marks it as current. The entry at 16 is the DVD+R
    // one, matching the medium in the drive.
    EXPECT_EQ(r.data[18] & 1, 1);  // current
}

TEST_F(DvdDrive, DiscAtOnceOnDvdRFillsTheReservationAndCompletesTheDisc) {
    start(recorderWith(R"({"type": "dvd-r", "file": "dao.disc"})"));
    // Write type 2 is disc-at-once, 1 is incremental. The fourth argument turns on test writing
    // and the last is the multi-session field.
    ASSERT_TRUE(b->setWriteParameters(2, 8, 4, false, 0).good());
    ASSERT_TRUE(reserve(1000).good());
    TrackInfo t = b->trackInfo(1);
    // 1000 / 16 is 62.5, so the drive reserves 63 ECC blocks, 63 * 16 = 1008.
    EXPECT_EQ(t.size, 1008);  // whole ECC blocks of 16
    EXPECT_EQ(t.free, 1008);
    EXPECT_EQ(b->trackInfo(0xFF).start, 1008);
    EXPECT_EQ(reserve(16).sense, vbus::sense::kNone);  // the invisible track may be reserved too
    const auto data = patternBlocks(1008, 2048, 7);
    // The track is still empty, so its next writable address is 0 and a write at 16 would leave a
    // gap.
    EXPECT_EQ(b->write10(16, patternBlocks(16, 2048, 1), 2048).sense, kInvalidAddress);
    // Stopping at 992 leaves exactly one ECC block of the 1008. A write of 32 blocks from there
    // would end at 1024, beyond the reservation, while the 16-block tail just fits. That the tail
    // is then accepted also shows that the refused write did not move the next writable address.
    const std::vector<uint8_t> head(data.begin(), data.begin() + 992 * 2048), tail(data.begin() + 992 * 2048, data.end());
    ASSERT_TRUE(b->writeRun(0, head, 2048).good());
    EXPECT_EQ(b->write10(992, patternBlocks(32, 2048, 1), 2048).sense, kInvalidAddress);  // past the reservation
    ASSERT_TRUE(b->write10(992, tail, 2048).good());
    ASSERT_TRUE(b->synchronize().good());
    EXPECT_EQ(b->discInfo().status, 1);  // a second reservation is still empty
    // Fills the second reservation, blocks 1008 to 1023. With no reservation left open, the next
    // synchronize completes the disc without any close command.
    ASSERT_TRUE(b->writeRun(1008, patternBlocks(16, 2048, 2), 2048).good());
    ASSERT_TRUE(b->synchronize().good());
    DiscInfo info = b->discInfo();
    EXPECT_EQ(info.status, 2);
    EXPECT_EQ(info.lastSessionState, 3);
    EXPECT_EQ(lastAddress(), 1023);
    EXPECT_EQ(close(6).sense, kInvalidField);   // finalizing is a DVD+R function
    EXPECT_TRUE(close(1, 1).good());            // a complete track closes without effect
    EXPECT_EQ(b->write10(1024, patternBlocks(1, 2048, 1), 2048).sense, kInvalidAddress);
    Reply back = b->read10(0, 32, 2048);
    ASSERT_TRUE(back.good());
    EXPECT_TRUE(std::equal(back.data.begin(), back.data.end(), data.begin()));
    // The state and the blocks survive the drive.
    b->reload();
    EXPECT_EQ(b->discInfo().status, 2);
    // Blocks 1000 to 1007 are the last ones of the first track, so this read covers the rounded-up
    // part of the reservation too.
    Reply again = b->read10(1000, 8, 2048);
    ASSERT_TRUE(again.good());
    EXPECT_TRUE(std::equal(again.data.begin(), again.data.end(), data.begin() + 1000 * 2048));
}

TEST_F(DvdDrive, IncrementalTracksCloseToWholeEccBlocksAndSessionsFollowTheMultiSessionField) {
    start(recorderWith(R"({"type": "dvd-r", "file": "inc.disc"})"));
    // Multi-session field 3 leaves the disc appendable: closing the session below opens a new,
    // empty one, hence two sessions and last session state 0.
    ASSERT_TRUE(b->setWriteParameters(1, 8, 4, false, 3).good());
    ASSERT_TRUE(b->writeRun(0, patternBlocks(100, 2048, 1), 2048).good());
    EXPECT_EQ(close(2).sense, (Sense{0x05, 0x72, 0x03}));  // the track is still open
    ASSERT_TRUE(close(1, 1).good());
    TrackInfo first = b->trackInfo(1);
    // 100 blocks are padded to 7 ECC blocks, 7 * 16 = 112, and the next track starts right behind
    // the padding.
    EXPECT_EQ(first.size, 112);
    EXPECT_EQ(b->trackInfo(0xFF).start, 112);
    ASSERT_TRUE(close(2).good());
    DiscInfo info = b->discInfo();
    EXPECT_EQ(info.status, 1);
    EXPECT_EQ(info.sessions, 2);
    EXPECT_EQ(info.lastSessionState, 0);
    ASSERT_TRUE(b->writeRun(112, patternBlocks(20, 2048, 2), 2048).good());
    EXPECT_EQ(b->trackInfo(0xFF).session, 2);
    ASSERT_TRUE(close(1, 2).good());
    // The field must be 0 before the session is closed, as the close reads it to decide whether
    // another session may follow. This time none is opened and the disc becomes complete.
    ASSERT_TRUE(b->setWriteParameters(1, 8, 4, false, 0).good());
    ASSERT_TRUE(close(2).good());
    info = b->discInfo();
    EXPECT_EQ(info.status, 2);
    EXPECT_EQ(info.sessions, 2);
    // The second track holds 20 blocks padded to 32, so it covers 112 to 143. Block 140, read
    // below, lies in that padding, behind the last data block 131.
    EXPECT_EQ(lastAddress(), 143);
    EXPECT_TRUE(b->read10(112, 20, 2048).good());
    EXPECT_EQ(b->read10(140, 1, 2048).sense, vbus::sense::kNone);  // padding reads as zeros
}

TEST_F(DvdDrive, DvdPlusRFinalizesWithCloseFunctionSix) {
    start(recorderWith(R"({"type": "dvd+r", "file": "plus.disc"})"));
    ASSERT_TRUE(b->writeRun(0, patternBlocks(40, 2048, 3), 2048).good());
    // One finalize does it all: the still open track is padded from 40 to 48 blocks and the disc
    // becomes complete. The immediate bit makes the not-ready phase visible.
    ASSERT_TRUE(close(6, 0, true).good());
    EXPECT_EQ(b->tur().sense, (Sense{0x02, 0x04, 0x07}));  // closing in the background
    advanceVirtualTime(drive().dvdSettings().closeMs);
    EXPECT_TRUE(b->tur().good());
    DiscInfo info = b->discInfo();
    EXPECT_EQ(info.status, 2);
    EXPECT_EQ(b->trackInfo(1).size, 48);
    EXPECT_EQ(b->write10(48, patternBlocks(1, 2048, 1), 2048).sense, kInvalidAddress);
}

TEST_F(DvdDrive, TestWritingMovesTheNextWritableAddressAndRecordsNothing) {
    start(recorderWith(R"({"type": "dvd-r", "file": "test.disc"})") );
    ASSERT_TRUE(b->setWriteParameters(2, 8, 4, true, 0).good());
    ASSERT_TRUE(reserve(64).good());
    ASSERT_TRUE(b->writeRun(0, patternBlocks(48, 2048, 1), 2048).good());
    // The address advances as in a real write, so a host's sequential writing can run through
    // unchanged.
    EXPECT_EQ(b->trackInfo(1).nwa, 48);
    // Ends the test run. The reservation of 64 blocks is gone as well, since the whole disc is
    // free again.
    ASSERT_TRUE(b->synchronize().good());
    EXPECT_EQ(b->discInfo().status, 0);
    EXPECT_EQ(b->trackInfo(1).free, 2298496);
    EXPECT_EQ(b->read10(0, 1, 2048).sense, vbus::sense::kLbaOutOfRange);
    // DVD+R knows no test write: the drive refuses rather than writing for real.
    start(recorderWith(R"({"type": "dvd+r", "file": "plustest.disc"})"));
    // Selecting test mode succeeds even on DVD+R. The refusal comes only with the first write,
    // which is why the check is there.
    ASSERT_TRUE(b->setWriteParameters(2, 8, 4, true, 0).good());
    EXPECT_EQ(b->write10(0, patternBlocks(16, 2048, 1), 2048).sense, (Sense{0x05, 0x26, 0x00}));
    EXPECT_EQ(b->discInfo().status, 0);
}

TEST_F(DvdDrive, BlankingADvdRwIsNotReadyUntilItsTimeHasPassed) {
    start(recorderWith(R"({"type": "dvd-rw", "file": "rw.disc"})", R"(, "blankMinimalMs": 3000, "blankFullMs": 9000)"));
    ASSERT_TRUE(b->writeRun(0, patternBlocks(32, 2048, 1), 2048).good());
    ASSERT_TRUE(close(1, 1).good());
    ASSERT_TRUE(b->setWriteParameters(1, 8, 4, false, 0).good());
    ASSERT_TRUE(close(2).good());
    EXPECT_EQ(b->discInfo().status, 2);
    // Blanking type 1 is the minimal one and 0 the full one, each with the duration set in the
    // drive's configuration above. The second round starts from the disc the first one already
    // blanked.
    struct Case {
        int type;
        uint32_t ms;
    } cases[] = {{1, 3000}, {0, 9000}};
    for (const Case& c : cases) {
        // Bit 4 of byte 1 is the immediate bit: the command returns at once and the blanking runs
        // on in virtual time.
        ASSERT_TRUE(b->none(cdbOf({0xA1, 0x10 | c.type, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})).good());
        Reply busy = b->tur();
        EXPECT_EQ(busy.sense, (Sense{0x02, 0x04, 0x07}));
        EXPECT_FALSE(b->discInfo().ok);
        // Stops one millisecond short, then adds the last one, which pins the end of the blanking
        // to its exact time.
        advanceVirtualTime(c.ms - 1);
        EXPECT_FALSE(b->tur().good());
        advanceVirtualTime(1);
        ASSERT_TRUE(b->tur().good());
        DiscInfo info = b->discInfo();
        EXPECT_EQ(info.status, 0);
        EXPECT_TRUE(info.erasable);
        EXPECT_EQ(b->trackInfo(0xFF).free, 2298496);
    }
    // Only a DVD-RW blanks.
    start(recorderWith(R"({"type": "dvd-r", "file": "r.disc"})"));
    EXPECT_EQ(b->none(cdbOf({0xA1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})).sense, (Sense{0x05, 0x30, 0x05}));
}

TEST_F(DvdDrive, DvdPlusRwIsFormattedBeforeItTakesBlocksAnywhere) {
    start(recorderWith(R"({"type": "dvd+rw", "file": "prw.disc"})", R"(, "formatMs": 5000)"));
    // Sense 05/30/10 says the medium is not formatted. Reads and writes are both refused with it
    // until FORMAT UNIT has run.
    EXPECT_EQ(b->read10(0, 16, 2048).sense, (Sense{0x05, 0x30, 0x10}));
    EXPECT_EQ(b->write10(0, patternBlocks(16, 2048, 1), 2048).sense, (Sense{0x05, 0x30, 0x10}));
    EXPECT_EQ(formatPlusRw(1000, false, 0x00).sense, (Sense{0x05, 0x26, 0x00}));
    ASSERT_TRUE(formatPlusRw(2295104, true).good());
    EXPECT_EQ(b->tur().sense, (Sense{0x02, 0x04, 0x04}));
    // No virtual time has passed since the 5000 ms format began, so it is this close that makes
    // the unit ready, not the end of the format.
    ASSERT_TRUE(close(3, 0, false).good());  // stops the background format
    EXPECT_TRUE(b->tur().good());
    DiscInfo info = b->discInfo();
    EXPECT_EQ(info.status, 2);
    EXPECT_TRUE(info.erasable);
    EXPECT_EQ(lastAddress(), 2295103);
    EXPECT_EQ(formatCapacities().data[8] & 3, 2);
    const auto data = patternBlocks(16, 2048, 5);
    // 5000 is not a multiple of 16, and the write jumps far ahead of any recorded block. DVD+RW
    // accepts both.
    ASSERT_TRUE(b->write10(5000, data, 2048).good());
    ASSERT_TRUE(b->write10(32, data, 2048).good());
    ASSERT_TRUE(b->write10(32, patternBlocks(16, 2048, 6), 2048).good());  // overwritten in place
    Reply back = b->read10(5000, 16, 2048);
    EXPECT_TRUE(back.good() && back.data == data);
    EXPECT_EQ(b->read10(100, 1, 2048).data, std::vector<uint8_t>(2048, 0));
    EXPECT_EQ(close(1, 1).sense, kInvalidField);
    EXPECT_EQ(reserve(16).sense, (Sense{0x05, 0x30, 0x05}));
}

TEST_F(DvdDrive, DvdRamIsWrittenAnywhereAndClosesNothing) {
    start(recorderWith(R"({"type": "dvd-ram", "file": "ram.disc"})"));
    const auto data = patternBlocks(31, 2048, 9);
    // Neither 279 nor a length of 31 fits the 16-block ECC grid, yet the write is accepted and
    // reads back unchanged.
    ASSERT_TRUE(b->write10(279, data, 2048).good());
    Reply back = b->read10(279, 31, 2048);
    EXPECT_TRUE(back.good() && back.data == data);
    // Starts 8 blocks before the end and is 16 long. The start address is valid, so the drive has
    // to check the end of the range.
    EXPECT_EQ(b->write10(2236704 - 8, patternBlocks(16, 2048, 1), 2048).sense, vbus::sense::kLbaOutOfRange);
    EXPECT_EQ(close(6).sense, kInvalidField);
    EXPECT_EQ(b->discInfo().status, 3);
}

TEST_F(DvdDrive, WriteSpeedDescriptorsAndStreaming) {
    std::string speeds = "[";
    for (int i = 1; i <= 40; ++i) speeds += std::to_string(i * 1385) + (i < 40 ? "," : "]");
    start(recorderWith(R"({"type": "dvd-r", "file": "s.disc"})", R"(, "dvdSpeeds": )" + speeds));
    const auto list = writeSpeeds(32);
    ASSERT_EQ(list.size(), 32u);  // as many as asked for, fastest first
    EXPECT_EQ(list.front(), 40u * 1385);
    // The 32 fastest of 40 speeds run from 40 down to 9 times 1385, so the slowest eight are left
    // out.
    EXPECT_EQ(list.back(), 9u * 1385);
    ASSERT_TRUE(setStreaming(5000, false).good());
    // The drive picks the fastest speed not above the request: 3 * 1385 = 4155 fits into 5000, 4 *
    // 1385 = 5540 does not. A request below the slowest speed, as in the next step, gets the
    // slowest.
    EXPECT_EQ(drive().writeSpeed(), 3u * 1385);
    ASSERT_TRUE(setStreaming(100, false).good());
    EXPECT_EQ(drive().writeSpeed(), 1385u);
    ASSERT_TRUE(setStreaming(0, true).good());
    EXPECT_EQ(drive().writeSpeed(), 40u * 1385);
    // A list of 20 bytes is too short for the 28-byte descriptor, which the drive reports as a
    // parameter list length error.
    Reply bad = b->out(cdbOf({0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 0}), std::vector<uint8_t>(20, 0));
    EXPECT_EQ(bad.sense, (Sense{0x05, 0x1A, 0x00}));
}

TEST_F(DvdDrive, APacedDriveRefusesWritesWhileItsBufferIsFull) {
    start(recorderWith(R"({"type": "dvd-r", "file": "p.disc"})", R"(, "pace": true, "bufferKB": 256)"));
    const auto chunk = patternBlocks(64, 2048, 1);  // 128 KB
    ASSERT_TRUE(b->write10(0, chunk, 2048).good());
    // Two chunks of 128 KB fill the 256 KB buffer exactly. Virtual time stands still between the
    // writes, so nothing has drained when the third one arrives.
    ASSERT_TRUE(b->write10(64, chunk, 2048).good());
    EXPECT_EQ(b->write10(128, chunk, 2048).sense, (Sense{0x02, 0x04, 0x08}));
    advanceVirtualTime(20);  // 11080 KB/s drains more than 128 KB in 20 ms
    EXPECT_TRUE(b->write10(128, chunk, 2048).good());
}

TEST_F(DvdDrive, PressedDiscsCarryProtectionRegionAndTheirLayers) {
    const std::string iso = scratch.file("big.iso");
    {
        std::ofstream touch(iso);
    }
    // Gives the file its length without writing data. The cast comes before the multiplication
    // because 3000000 * 2048 is about 6.1 billion, too much for a 32-bit int. That is more than
    // one layer holds, so the drive has to report two.
    ASSERT_EQ(::truncate(iso.c_str(), off_t(3000000) * 2048), 0);
    start(recorderWith(R"({"type": "dvd-rom", "image": "big.iso", "protection": "css", "region": 254,
        "unreadable": [[20, 25]]})"));
    Reply copy = structure(1);
    ASSERT_TRUE(copy.good());
    EXPECT_EQ(copy.data[4], 1);
    EXPECT_EQ(copy.data[5], 254);
    Reply physical = structure(0);
    // The field holds the number of layers minus one. The layer argument below counts from 0 too,
    // so 1 is the second layer and 2 is refused.
    EXPECT_EQ(physical.data[6] >> 5, 1);  // two layers
    EXPECT_TRUE(structure(0, 1).good());
    EXPECT_EQ(structure(0, 2).sense, kInvalidField);
    EXPECT_EQ(lastAddress(), 2999999);
    EXPECT_TRUE(b->read10(19, 1, 2048).good());
    // The unreadable range is 20 to 25. This read covers 24 to 27 and fails because part of it is
    // bad, while block 19 just before the range reads well.
    EXPECT_EQ(b->read10(24, 4, 2048).sense, vbus::sense::kUnrecoveredRead);
    EXPECT_EQ(b->write10(0, patternBlocks(16, 2048, 1), 2048).sense, (Sense{0x05, 0x30, 0x05}));
}

TEST_F(DvdDrive, AMediumFileCostsWhatWasWritten) {
    start(recorderWith(R"({"type": "dvd+rw", "file": "sparse.disc"})"));
    ASSERT_TRUE(formatPlusRw(2295104, false).good());
    const auto data = patternBlocks(512, 2048, 3);  // 1 MB
    // Writing the last 512 blocks forces the file to its full length, 2295104 * 2048 or about 4.7
    // billion bytes, while all before them stays a hole.
    ASSERT_TRUE(b->write10(2295104 - 512, data, 2048).good());
    ASSERT_TRUE(b->synchronize().good());
    struct stat st{};
    ASSERT_EQ(::stat(scratch.file("sparse.disc").c_str(), &st), 0);
    EXPECT_GT(st.st_size, off_t(4'000'000'000));
    // st_size counts holes, st_blocks only what is allocated, in units of 512 bytes.
    EXPECT_LT(int64_t(st.st_blocks) * 512, 4'000'000);  // the header, the state slots and 1 MB
}

// Wipestack's complete erase writes zeros over the whole disc: the medium
// file keeps no block for them, also where data was written before, and the
// disc reads back as zeros.
TEST_F(DvdDrive, ZerosWrittenOverTheWholeDiscKeepTheFileSparse) {
    constexpr int32_t kCapacity = 16384;
    const struct {
        const char* name;
        const char* medium;
        const char* file;
        bool format;
    } cases[] = {
        {"DVD+RW", R"({"type": "dvd+rw", "file": "plus.disc", "capacity": 16384})", "plus.disc", true},
        {"DVD-RAM", R"({"type": "dvd-ram", "file": "ram.disc", "capacity": 16384})", "ram.disc", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(recorderWith(c.medium));
        if (c.format) {
            ASSERT_TRUE(formatPlusRw(kCapacity, false).good());
        }
        ASSERT_TRUE(b->writeRun(1000, patternBlocks(1024, 2048, 5), 2048).good());  // 2 MB of data
        ASSERT_TRUE(b->synchronize().good());
        struct stat st{};
        ASSERT_EQ(::stat(scratch.file(c.file).c_str(), &st), 0);
        // Proves that the 2 MB really occupy space first. Otherwise the limit at the end could be
        // met without any block having been given back.
        ASSERT_GT(int64_t(st.st_blocks) * 512, 2'000'000);
        // Runs of 31 blocks are 63488 bytes, which is 15.5 times 4096, so runs do not line up with
        // 4 KB units or ECC blocks. 528 runs reach 16368 and the last one is cut to 16 blocks.
        for (int32_t lba = 0; lba < kCapacity; lba += 31) {
            const int32_t n = std::min(31, kCapacity - lba);
            ASSERT_TRUE(b->write10(lba, std::vector<uint8_t>(size_t(n) * 2048, 0), 2048).good()) << lba;
        }
        ASSERT_TRUE(b->synchronize().good());
        ASSERT_EQ(::stat(scratch.file(c.file).c_str(), &st), 0);
        EXPECT_LT(int64_t(st.st_blocks) * 512, 512 * 1024);  // the header and the state slots
        // 1000 and 2000 lie in the range 1000 to 2023 that held data, while the first and last
        // blocks were only ever written with zeros.
        for (int32_t lba : {0, 1000, 2000, kCapacity - 16}) {
            Reply back = b->read10(lba, 16, 2048);
            ASSERT_TRUE(back.good()) << lba;
            EXPECT_EQ(back.data, std::vector<uint8_t>(16 * 2048, 0)) << lba;
        }
    }
}

TEST_F(DvdDrive, BridgeLunsCanBeDvdRecordersAndAreClosedTogether) {
    start(R"([{"target": 3, "kind": "bridge", "luns": [
        {"lun": 0, "kind": "dvd-recorder", "spinUpMs": 0, "medium": {"type": "dvd+r", "file": "a.disc"}},
        {"lun": 1, "kind": "dvd-recorder", "spinUpMs": 0, "medium": {"type": "dvd+r", "file": "b.disc"}}]}])");
    ASSERT_TRUE(b->none(cdbOf({0x3A, 0x04, 0, 0, 0, 0, 0, 0x03, 0x00, 0}), 3).good());
    for (int lun = 0; lun < 2; ++lun) {
        // The write is built by hand because it has to name target 3 and the LUN. The address
        // bytes stay zero, so each LUN gets 16 blocks from block 0.
        std::vector<uint8_t> cdb(10, 0);
        cdb[0] = 0x2A;
        bytes::putBe16(&cdb[7], 16);
        ASSERT_TRUE(b->out(cdb, patternBlocks(16, 2048, 1), 3, lun).good());
    }
    // A single command without a LUN of its own. The loop below then finds both discs complete,
    // status 2 in the low bits of byte 2.
    ASSERT_TRUE(b->none(cdbOf({0xDE, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 3).good());
    for (int lun = 0; lun < 2; ++lun) {
        Reply info = b->in(cdbOf({0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}), 34, 3, lun);
        ASSERT_TRUE(info.good());
        EXPECT_EQ(info.data[2] & 3, 2);
    }
}

TEST_F(DvdDrive, TheFaultScriptReachesDvdReadsAndWrites) {
    start(recorderWith(R"({"type": "dvd-ram", "file": "f.disc"})"));
    vbus::FaultRule rule = vbus::FaultRule::failNth(0x28, 1, vbus::sense::kUnrecoveredRead);
    // The rule covers block 100 alone. Reading 96 to 99 stops one block short of it and succeeds,
    // while reading 99 and 100 overlaps it and fails.
    rule.lbaFirst = 100;
    rule.lbaLast = 100;
    rule.count = 0;
    b->bus->addFault(rule);
    // Counts WRITE(10) commands and has no address range, so the first write passes and the second
    // one fails.
    b->bus->addFault(vbus::FaultRule::failNth(0x2A, 2, Sense{0x03, 0x0C, 0x00}));
    EXPECT_TRUE(b->read10(96, 4, 2048).good());
    EXPECT_EQ(b->read10(99, 2, 2048).sense, vbus::sense::kUnrecoveredRead);
    EXPECT_TRUE(b->write10(0, patternBlocks(16, 2048, 1), 2048).good());
    EXPECT_EQ(b->write10(16, patternBlocks(16, 2048, 1), 2048).sense, (Sense{0x03, 0x0C, 0x00}));
}

TEST_F(DvdDrive, AMediumFileOfAnotherKindIsADamagedDisc) {
    start(R"([{"target": 1, "kind": "cd-recorder", "spinUpMs": 0, "medium": {"type": "cd-r", "file": "x.disc"}}])");
    ASSERT_TRUE(b->setWriteParameters(1, 8).good());
    ASSERT_TRUE(b->writeRun(0, patternBlocks(300, 2048, 1), 2048).good());
    ASSERT_TRUE(b->closeTrack(1).good());
    // Lets go of the CD drive before another bus opens the same x.disc.
    b.reset();
    std::string error;
    // Builds the bus directly, since the test needs its warnings. A medium file of the wrong kind
    // is no configuration error: the bus still comes up, with one warning, and the drive reports a
    // corrupted medium instead.
    auto bus = vbus::Bus::fromJson(
        R"({"adapters": [{"devices": [{"target": 1, "kind": "dvd-recorder", "spinUpMs": 0,
            "medium": {"type": "dvd-r", "file": "x.disc"}}]}]})",
        scratch.path(), &error);
    ASSERT_TRUE(bus) << error;
    ASSERT_EQ(bus->warnings().size(), 1u);
    EXPECT_NE(bus->warnings()[0].find("holds no dvd-r disc"), std::string::npos) << bus->warnings()[0];
    Reply tur = sendIn(BusSender{bus.get()}, 0, 1, 0, cdbOf({0, 0, 0, 0, 0, 0}), 0);
    EXPECT_EQ(tur.sense, (Sense{0x03, 0x31, 0x00}));
}

TEST_F(DvdDrive, ACdInADvdRecorderIsACd) {
    start(recorderWith(R"({"type": "cd-r", "file": "cd.disc"})"));
    EXPECT_EQ(currentProfile(), 0x09);
    EXPECT_EQ(structure(0).sense, (Sense{0x05, 0x30, 0x02}));
    TrackInfo t = b->trackInfo(0xFF);
    EXPECT_EQ(t.free, 359847);
    // Asks for up to 32 descriptors and gets six, so here the announced length ends the loop in
    // writeSpeeds().
    EXPECT_EQ(writeSpeeds(32).size(), 6u);
}

}  // namespace

// What a real drive refuses, the emulator refuses too: a disc-at-once
// reservation closed before it is written to its end, a DVD+RW format of
// another count than READ FORMAT CAPACITIES offers. A formatted DVD-RW is a
// restricted-overwrite disc (profile 0x13) written in whole ECC blocks only,
// without test writes, until blanking makes it sequential again.
TEST_F(DvdDrive, StricterWhereRealDrivesAre) {
    start(recorderWith(R"({"type": "dvd-r", "file": "partly.disc"})"));
    ASSERT_TRUE(b->setWriteParameters(2, 8, 4, false, 0).good());
    ASSERT_TRUE(reserve(1000).good());
    // 992 of the 1008 reserved blocks leave one ECC block open. Closing the track and closing the
    // session are refused with different senses, and both must leave the reservation writable, as
    // the 16 blocks below then complete it.
    ASSERT_TRUE(b->writeRun(0, patternBlocks(992, 2048, 1), 2048).good());
    EXPECT_EQ(close(1, 1).sense, vbus::sense::kCommandSequenceError);
    EXPECT_EQ(close(2).sense, vbus::sense::kEmptyReservedTrack);
    EXPECT_EQ(b->discInfo().status, 1);
    ASSERT_TRUE(b->write10(992, patternBlocks(16, 2048, 2), 2048).good());
    ASSERT_TRUE(close(1, 1).good());
    ASSERT_TRUE(close(2).good());
    EXPECT_EQ(b->discInfo().status, 2);

    start(recorderWith(R"({"type": "dvd+rw", "file": "count.disc"})"));
    EXPECT_EQ(formatPlusRw(1000, false).sense, (Sense{0x05, 0x26, 0x00}));
    EXPECT_TRUE(formatPlusRw(2295104, false).good());

    start(recorderWith(R"({"type": "dvd-rw", "file": "ro.disc"})"));
    EXPECT_EQ(currentProfile(), 0x14);
    // Type 0x15 turns the sequential DVD-RW into a restricted-overwrite one, seen in the profile
    // changing from 0x14 to 0x13. Reserving is refused from then on.
    EXPECT_EQ(formatPlusRw(2298496, false, 0x15).sense, vbus::sense::kNone);
    EXPECT_EQ(currentProfile(), 0x13);
    EXPECT_EQ(reserve(16).sense, (Sense{0x05, 0x30, 0x05}));
    const auto data = patternBlocks(32, 2048, 3);
    // 4096 is 256 * 16 and 32 is two ECC blocks, so start and length both fit. The two writes
    // after it break one condition each: 4100 starts 4 blocks into an ECC block, and 31 blocks end
    // inside one.
    ASSERT_TRUE(b->write10(4096, data, 2048).good());
    EXPECT_EQ(b->write10(4100, patternBlocks(16, 2048, 1), 2048).sense, kInvalidAddress);
    EXPECT_EQ(b->write10(4096, patternBlocks(31, 2048, 1), 2048).sense, kInvalidAddress);
    Reply back = b->read10(4096, 32, 2048);
    EXPECT_TRUE(back.good() && back.data == data);
    ASSERT_TRUE(b->setWriteParameters(2, 8, 4, true, 0).good());
    EXPECT_EQ(b->write10(0, patternBlocks(16, 2048, 1), 2048).sense, (Sense{0x05, 0x26, 0x00}));
    // A minimal blank without the immediate bit, so the new profile can be checked at once, with
    // no clock to advance.
    ASSERT_TRUE(b->none(cdbOf({0xA1, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})).good());
    EXPECT_EQ(currentProfile(), 0x14);
    EXPECT_EQ(b->discInfo().status, 0);
}
