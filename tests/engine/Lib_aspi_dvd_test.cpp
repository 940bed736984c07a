// The DVD command set against the virtual bus's DVD drives: drive class,
// medium, capacity and used size for each profile list and medium, the
// format-capacities fallback, reservations, speeds, copy protection, and each
// medium's close, blank and format as the emulated drive carries them out.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "Bytes.h"
#include "DriveTestBus.h"
#include "DvdDrive.h"
#include "Lib_aspi_brimlet.h"
#include "Lib_aspi_dvd.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_aspi_write.h"

namespace {

using drivetest::DriveTestBus;

// Whole blocks of 2048 bytes, the unit in which Write sends them.
std::vector<uint8_t> Blocks(int count, uint8_t fill = 0) { return std::vector<uint8_t>(size_t(count) * 2048, fill); }

// An ISO 9660 primary volume descriptor at block 16 giving `volumeBlocks`.
void PutPrimaryDescriptor(std::vector<uint8_t>& image, uint32_t volumeBlocks) {
    // The image must hold at least 17 blocks, since nothing here checks its size.
    uint8_t* pvd = image.data() + 16 * 2048;
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    // The volume size stands at byte 80 in both byte orders, as ISO 9660 lays it down.
    bytes::putBoth32(pvd + 80, volumeBlocks);
}

// A UDF partition descriptor at block 34 whose partition ends at start + length.
void PutPartitionDescriptor(std::vector<uint8_t>& image, uint32_t start, uint32_t length) {
    // The image must reach past block 34. The rest of the block has to be zero already, because
    // the checksum below adds up whatever the tag holds.
    uint8_t* d = image.data() + 34 * 2048;
    d[0] = 5;
    d[2] = 2;
    std::memcpy(d + 25, "+NSR02", 6);
    bytes::putLe32(d + 188, start);
    bytes::putLe32(d + 192, length);
    // The tag's checksum is the sum of its 16 bytes modulo 256, leaving out byte 4, where it is
    // stored. It has to come after the tag's other bytes are set; here it is 5 + 2 = 7.
    uint8_t sum = 0;
    for (int i = 0; i < 16; ++i)
        if (i != 4) sum = uint8_t(sum + d[i]);
    d[4] = sum;
}

class DvdCommands : public DriveTestBus {
protected:
    // One DVD drive at target 1 (or the given devices).
    void Start(const std::string& kind, const std::string& medium, const std::string& extra = "") {
        // The text of extra goes in between two keys, so it must begin with a comma, and medium
        // must be a complete JSON object.
        StartBus(R"([{"target": 1, "kind": ")" + kind + R"(", "spinUpMs": 0)" + extra + R"(, "medium": )" + medium +
                 "}]");
    }
    // Sends the data in pieces of at most 32 blocks: 40 blocks at address 0 become 32 at 0 and 8
    // at 32. The data must be whole blocks, as a remainder would be cut off in the count. A failed
    // ASSERT leaves this helper, not the calling test.
    void Write(int address, std::vector<uint8_t> data) {
        for (size_t done = 0; done < data.size(); done += 32 * 2048) {
            const int count = int(std::min<size_t>(32 * 2048, data.size() - done) / 2048);
            ASSERT_EQ(WriteDisc(0, 1, 0, 2048, address + int(done / 2048), count, data.data() + done, 0, 0),
                      REQUEST_DONE);
        }
    }
    // Disc status of READ DISC INFORMATION (0 blank, 1 appendable, 2 complete, 3 other).
    int DiscStatus() {
        // Asks for 34 bytes; the status is in the low two bits of byte 2. A refused command gives
        // -1, which matches none of the four states.
        ScsiCommand c(0, 1, 0, ASPI_FLAG_DATA_IN, 34, 10);
        c.Cdb()[0] = 0x51;
        c.Cdb()[8] = 34;
        return c.Execute(0) == REQUEST_DONE ? c.Data()[2] & 3 : -1;
    }
    // Returns 0 when the call stores no block count.
    int FormatUnitCapacity() {
        uint32_t blocks = 0;
        MediaTypeFromFormatCapacities(0, 1, 0, nullptr, &blocks);
        return int(blocks);
    }
};

// One row: a drive (kind and profile list) and a medium (with what is written
// on it) → the class, medium, capacity and used size the command set reports.
struct ClassCase {
    const char* name;
    const char* kind;
    // Goes into the drive's JSON as it stands, so it is a list in brackets with decimal profile
    // numbers.
    const char* profiles;  // "" for the drive's own list
    const char* medium;
    int content;  // 0 nothing, 1 ISO of 1000 blocks left open, 2 ISO 1000 + UDF to 1200 on a formatted disc
    // Makes command 0xAD fail, so the medium has to be told from other replies.
    bool structureFails;
    int driveClass, media;
    uint32_t capacity, used;
};

// Expected values follow from the medium and its content. A DVD-RW of 2298496 blocks with 1000
// written keeps 2297496, while DVD-R and DVD+R with data report 0. On the formatted DVD+RW the UDF
// partition ends at 257 + 943 = 1200, past the ISO volume's 1000, and the larger end is the used
// size.
TEST_F(DvdCommands, ProfilesAndBookTypesGiveClassMediumCapacityAndUsedSize) {
    const ClassCase cases[] = {
        {"blank DVD-R", "dvd-recorder", "", "dvd-r", 0, false, 102, 102, 2298496, 0},
        {"DVD-R with data takes nothing more", "dvd-recorder", "", "dvd-r", 1, false, 102, 102, 0, 1000},
        {"DVD-RW keeps its free blocks", "dvd-recorder", "", "dvd-rw", 1, false, 102, 103, 2297496, 1000},
        {"blank DVD+R", "dvd-recorder", "", "dvd+r", 0, false, 102, 104, 2295104, 0},
        {"DVD+R with data", "dvd-recorder", "", "dvd+r", 1, false, 102, 104, 0, 1000},
        {"unformatted DVD+RW", "dvd-recorder", "", "dvd+rw", 0, false, 102, 105, 2295104, 0},
        {"DVD+RW with ISO and UDF", "dvd-recorder", "", "dvd+rw", 2, false, 102, 105, 2295104, 1200},
        {"DVD-RAM", "dvd-recorder", "", "dvd-ram", 0, false, 102, 101, 2236704, 0},
        {"ROM and +R profiles only: a reader", "dvd-recorder", "[16, 27]", "dvd+r", 0, false, 100, 104, 2295104, 0},
        {"a DVD reader", "dvd-reader", "", "dvd-r", 0, false, 100, 102, 2298496, 0},
        {"no structure: +RW by its format type", "dvd-recorder", "", "dvd+rw", 0, true, 102, 105, 2295104, 0},
        {"no structure: +R by its size", "dvd-recorder", "", "dvd+r", 0, true, 102, 104, 2295104, 0},
        {"no structure: a DVD-R looks like +R", "dvd-recorder", "", "dvd-r", 0, true, 102, 104, 2298496, 0},
        {"a CD recorder", "cd-recorder", "", "cd-r", 0, false, -1, -1, 0, 0},
    };
    for (const ClassCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh bus. This first undoes the SetUp the framework ran, and the last
        // SetUp in the loop is undone by the framework's own TearDown.
        TearDown();
        SetUp();
        const std::string extra = *c.profiles ? std::string(R"(, "profiles": )") + c.profiles : "";
        Start(c.kind, std::string(R"({"type": ")") + c.medium + R"(", "file": "disc"})", extra);
        if (c.content) {
            // 40 blocks are enough for both descriptors; the sizes they claim may exceed what is
            // really written.
            std::vector<uint8_t> image = Blocks(c.content == 2 ? 40 : 1000, 0x5A);
            // Clears blocks 16 to 34, so the fill byte cannot be taken for a descriptor or spoil
            // the checksum of the one at 34.
            std::fill(image.begin() + 16 * 2048, image.begin() + 35 * 2048, 0);
            PutPrimaryDescriptor(image, 1000);
            if (c.content == 2) {
                PutPartitionDescriptor(image, 257, 943);
                // An unformatted DVD+RW is formatted before the image is written to it.
                ASSERT_EQ(FormatDvdPlusRw(0, 1, 0, 2295104), 0);
            }
            Write(0, image);
        }
        if (c.structureFails) Fail(0xAD, 1, vbus::sense::kCannotReadMedium, 0);
        int driveClass = 0, bufferKb = 0, media = 0;
        // Succeeds for the CD recorder too: the call returns 0 and the class -1 says that it is no
        // DVD drive.
        EXPECT_EQ(GetDvdDriveClass(0, 1, 0, &driveClass, &bufferKb), 0);
        EXPECT_EQ(driveClass, c.driveClass);
        EXPECT_EQ(bufferKb, 2048);
        GetDvdMediaType(0, 1, 0, &media);
        EXPECT_EQ(media, c.media);
        EXPECT_EQ(GetDvdCapacity(0, 1, 0), c.capacity);
        // 7 is no expected size, so a result of 0 must have been stored by the call.
        uint32_t used = 7, length = 0;
        GetUsedDvdSize(0, 1, 0, &used, &length);
        EXPECT_EQ(used, c.used);
    }
}

// Checks the used size against an image from a real mastering tool instead of descriptors made
// here. It needs genisoimage on the path and stops at once without it.
TEST_F(DvdCommands, APressedDiscMadeByGenisoimageUsesItsVolumeSize) {
    const std::string folder = Scratch("tree");
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/a.txt") << std::string(300000, 'a');
    const std::string iso = Scratch("pressed.iso");
    ASSERT_EQ(std::system(("genisoimage -quiet -o '" + iso + "' '" + folder + "'").c_str()), 0);
    // The image consists of whole blocks, and its size has to equal the volume size that the
    // descriptor gives.
    const uint32_t blocks = uint32_t(std::filesystem::file_size(iso) / 2048);
    Start("dvd-reader", R"({"type": "dvd-rom", "image": "pressed.iso", "protection": "css", "region": 254})");
    int media = 0;
    EXPECT_EQ(GetDvdMediaType(0, 1, 0, &media), 0);
    EXPECT_EQ(media, DVD_MEDIA_ROM);
    // Nothing can be written to a pressed disc, so its capacity is 0 although it holds data.
    EXPECT_EQ(GetDvdCapacity(0, 1, 0), 0u);
    uint32_t used = 0, length = 0;
    GetUsedDvdSize(0, 1, 0, &used, &length);
    EXPECT_EQ(used, blocks);
    EXPECT_EQ(length, 2048u);
    uint8_t protection = 9, region = 0;
    EXPECT_EQ(GetDvdCopyright(0, 1, 0, &protection, &region), 0);
    EXPECT_EQ(protection, 1);
    EXPECT_EQ(region, 254);
}

// The hook rewrites the first byte behind the reply's four-byte header. Systems 0 and 2 map to 0
// and system 1 to 1; for 3 the caller's 9 stays.
TEST_F(DvdCommands, CopyrightSystemsMapAndAnUnknownOneLeavesTheByte) {
    struct Case {
        uint8_t system, expected;
    } cases[] = {{0, 0}, {1, 1}, {2, 0}, {3, 9}};
    Start("dvd-reader", R"({"type": "dvd-r", "file": "disc"})");
    for (const Case& c : cases) {
        SetReplyHook([&](AspiExecRequest& r) {
            if (r.cdb[0] == 0xAD && r.status == REQUEST_DONE) static_cast<uint8_t*>(r.data)[4] = c.system;
        });
        // Set again on each pass, since the unknown system is recognised by this value being left
        // alone.
        uint8_t protection = 9;
        EXPECT_EQ(GetDvdCopyright(0, 1, 0, &protection, nullptr), 0);
        EXPECT_EQ(protection, c.expected) << int(c.system);
    }
    // An unknown book type: media -1, yet the read succeeded.
    SetReplyHook([](AspiExecRequest& r) {
        // The book type is in the upper four bits, so 0x51 gives type 5.
        if (r.cdb[0] == 0xAD && r.status == REQUEST_DONE) static_cast<uint8_t*>(r.data)[4] = 0x51;
    });
    int media = 0;
    EXPECT_EQ(GetDvdMediaType(0, 1, 0, &media), 0);
    EXPECT_EQ(media, -1);
}

// Sizes are rounded up to multiples of 16 blocks, so 17 becomes 32. The three tracks start at 0,
// 16 and 32, each directly behind the one before.
TEST_F(DvdCommands, ReservationsAreRoundedToWholeEccBlocks) {
    struct Case {
        uint32_t asked, reserved;
    } cases[] = {{1, 16}, {16, 16}, {17, 32}};
    Start("dvd-recorder", R"({"type": "dvd-r", "file": "disc"})");
    int32_t start = 0;
    for (const Case& c : cases) {
        ASSERT_EQ(ReserveDvdTrack(0, 1, 0, c.asked), 0);
        // Each pass adds one 0x53 to the log, so the log's size is also the number of the newest
        // track.
        const auto log = Log(0x53);
        // The size is a big-endian value at bytes 5 to 8 of the command.
        EXPECT_EQ(bytes::getBe32(log.back().cdb.data() + 5), c.reserved);
        int trackStart = 0, free = 0;
        ASSERT_EQ(ReadTrackInfo(0, 1, 0, int(log.size()), &trackStart, nullptr, &free, nullptr), 0);
        EXPECT_EQ(trackStart, start);
        EXPECT_EQ(uint32_t(free), c.reserved);
        start += int32_t(c.reserved);
    }
}

// The drive offers 40 speeds, 1385 to 55400 in steps of 1385, more than the reply area holds. The
// list runs from the fastest down, so its 32nd entry is 40 - 31 = 9 times 1385.
TEST_F(DvdCommands, SpeedsAreListedSetAndShownAsFactors) {
    std::string speeds = "[";
    for (int i = 1; i <= 40; ++i) speeds += std::to_string(i * 1385) + (i < 40 ? "," : "]");
    Start("dvd-recorder", R"({"type": "dvd+r", "file": "disc"})", R"(, "dvdSpeeds": )" + speeds);
    int list[kMaxDvdWriteSpeeds] = {}, count = 0;
    ASSERT_EQ(ListDvdWriteSpeeds(0, 1, 0, list, &count), 0);
    EXPECT_EQ(count, 32);  // the 32nd descriptor fits the reply area
    EXPECT_EQ(list[0], 40 * 1385);
    EXPECT_EQ(list[31], 9 * 1385);
    int read = 0, write = 0;
    ASSERT_EQ(GetDvdSpeed(0, 1, 0, DVD_MEDIA_PLUS_R, &read, &write), 0);
    EXPECT_EQ(write, 40 * 1385);
    EXPECT_GT(read, 0);
    vbus::DvdDrive& drive = *bus().dvdDrive(0, 1, 0);
    // 5540 is 4 * 1385, one of the speeds offered.
    ASSERT_EQ(SetDvdWriteSpeed(0, 1, 0, 5540), 0);
    EXPECT_EQ(drive.writeSpeed(), 4u * 1385);
    ASSERT_EQ(RestoreDefaultSpeed(0, 1, 0), 0);
    EXPECT_EQ(drive.writeSpeed(), 40u * 1385);
    // Restoring sends a descriptor too, with 0x04 in byte 0, which asks for the drive's defaults
    // in place of a given speed.
    const auto sent = Log(0xB6).back();
    EXPECT_EQ(sent.dataOut.size(), kStreamingDescriptorSize);
    EXPECT_EQ(sent.dataOut[0], 0x04);

    // A 0 in third place ends the list.
    SetReplyHook([](AspiExecRequest& r) {
        // Descriptors of 16 bytes follow an 8-byte header, with the write speed at byte 12 of
        // each: the third is at 8 + 2 * 16 + 12 = 52.
        if (r.cdb[0] == 0xAC && r.status == REQUEST_DONE) bytes::putBe32(static_cast<uint8_t*>(r.data) + 52, 0);
    });
    ASSERT_EQ(ListDvdWriteSpeeds(0, 1, 0, list, &count), 0);
    EXPECT_EQ(count, 2);

    struct Factor {
        int kbps;
        float x;
    } factors[] = {{1380, 1.0f}, {2770, 2.0f}, {3324, 2.4f}, {11080, 8.0f}};
    // 3324 / 1385 is 2.4. 1380 is slightly below 1385 and must still show as 1.0, so the factor is
    // rounded.
    for (const Factor& f : factors) EXPECT_FLOAT_EQ(KbpsToDvdX(f.kbps), f.x) << f.kbps;
}

// Goes through the media one after another, each on a fresh bus, because closing and formatting
// change the disc for good. The function number in byte 2 of command 0x5B shows which close was
// chosen for the medium.
TEST_F(DvdCommands, EachMediumClosesBlanksAndFormatsAsTheDriveAllows) {
    // DVD-R at once: the drive closes the disc when the reservation is full;
    // the session close is the one DVD-R knows (function 2), taken on the
    // finished disc; a finalizing close (function 6, DVD+R's) is refused.
    Start("dvd-recorder", R"({"type": "dvd-r", "file": "r"})");
    ASSERT_EQ(SetWriteParams(0, 1, 0, WRITE_TYPE_SAO, 0, DATA_BLOCK_MODE1, 0, 0, 150), 0);
    // 100 blocks are rounded up to 112, and that is why 112 are written: a smaller write would
    // leave the reservation open.
    ASSERT_EQ(ReserveDvdTrack(0, 1, 0, 100), 0);
    Write(0, Blocks(112, 1));
    ASSERT_EQ(SynchronizeCache(0, 1, 0), 0);
    EXPECT_EQ(DiscStatus(), 2);
    EXPECT_EQ(CloseDvdSession(0, 1, 0, 0, DVD_MEDIA_R), 0);
    EXPECT_EQ(Log(0x5B).back().cdb[2], 2);
    EXPECT_EQ(DiscStatus(), 2);
    EXPECT_EQ(ReadDvdDiscStatus(0, 1, 0), kDvdDiscComplete);
    // The close is really sent, as the log shows next, and it is the drive's refusal that gives
    // -1.
    EXPECT_EQ(CloseDvdSession(0, 1, 0, 1, DVD_MEDIA_PLUS_R), -1);
    EXPECT_EQ(Log(0x5B).back().cdb[2], 6);

    // DVD+R: written from 0 and finalized by function 6.
    TearDown();
    SetUp();
    Start("dvd-recorder", R"({"type": "dvd+r", "file": "p"})");
    Write(0, Blocks(40, 2));
    // Unlike the full DVD-R reservation above, 40 blocks leave the disc appendable until it is
    // closed.
    EXPECT_EQ(DiscStatus(), 1);
    ASSERT_EQ(CloseDvdSession(0, 1, 0, 0, DVD_MEDIA_PLUS_R), 0);
    EXPECT_EQ(DiscStatus(), 2);

    // DVD+RW: formatted over its capacity, then the compatible close (function 3).
    TearDown();
    SetUp();
    Start("dvd-recorder", R"({"type": "dvd+rw", "file": "prw"})");
    uint8_t erasable = 0, blank = 0;
    int leadIn = 0;
    ASSERT_EQ(ReadDiscInfo(0, 1, 0, &erasable, &blank, &leadIn), 0);
    EXPECT_EQ(blank, 1);
    // Takes the size from the drive's own format capacities instead of a fixed number.
    ASSERT_EQ(FormatDvdPlusRw(0, 1, 0, uint32_t(FormatUnitCapacity())), 0);
    ASSERT_EQ(CloseDvdSession(0, 1, 0, 1, DVD_MEDIA_PLUS_RW), 0);
    EXPECT_EQ(Log(0x5B).back().cdb[2], 3);
    // The disc information is read after the drive is ready again, since the close may still be
    // going on.
    ASSERT_EQ(WaitDiscReady(0, 1, 0), 0);
    ASSERT_EQ(ReadDiscInfo(0, 1, 0, &erasable, &blank, &leadIn), 0);
    EXPECT_EQ(erasable, 1);
    EXPECT_EQ(blank, 0);
    EXPECT_EQ(DiscStatus(), 2);
    // A closed DVD+RW reads as complete and yet takes further writes, here from block 100, which
    // is not a multiple of 16.
    Write(100, Blocks(16, 3));

    // DVD-RW: recorded, closed, then blanked minimally back to blank.
    TearDown();
    SetUp();
    Start("dvd-recorder", R"({"type": "dvd-rw", "file": "rw"})", R"(, "blankMinimalMs": 20000)");
    Write(0, Blocks(64, 4));
    // The track is closed before the session that contains it.
    ASSERT_EQ(CloseTrack(0, 1, 0, 1, 0, 1), 0);
    ASSERT_EQ(CloseSession(0, 1, 0, 0), 0);
    EXPECT_EQ(DiscStatus(), 2);
    EXPECT_EQ(IsDiscBlank(0, 1, 0), 0);
    ASSERT_EQ(BlankDvd(0, 1, 0, 1), 0);
    // 0x11 is blanking type 1 with the immediate bit 0x10: the drive answers before the blanking
    // is over, and the disc must still read as blank in the next line.
    EXPECT_EQ(Log(0xA1).back().cdb[1], 0x11);
    EXPECT_EQ(IsDiscBlank(0, 1, 0), 1);
    // Blanking type 5 is refused with -1.
    EXPECT_EQ(BlankDvd(0, 1, 0, 5), -1);

    // DVD-RAM: nothing to close; writing needs no preparation.
    TearDown();
    SetUp();
    Start("dvd-recorder", R"({"type": "dvd-ram", "file": "ram"})");
    Write(0, Blocks(31, 5));
    EXPECT_EQ(CloseDvdSession(0, 1, 0, 0, DVD_MEDIA_RAM), -1);
    EXPECT_EQ(DiscStatus(), 3);
    EXPECT_EQ(FormatDvdPlusRw(0, 1, 0, 1000), -1);  // DVD-RAM formats with another type
}

// The bridge close picks the function from the medium as the single-drive close does: 6 for DVD+R
// and 3 for DVD+RW. Both recorders share one target, so the selection decides which of them a
// bridge command reaches.
TEST_F(DvdCommands, TheBridgeClosesItsDvdRecordersTogether) {
    StartBus(R"([{"target": 3, "kind": "bridge", "luns": [
        {"lun": 0, "kind": "dvd-recorder", "spinUpMs": 0, "medium": {"type": "dvd+r", "file": "a"}},
        {"lun": 1, "kind": "dvd-recorder", "spinUpMs": 0, "medium": {"type": "dvd+rw", "file": "b"}}]}])");
    // Formatted through its own LUN, not through the bridge commands.
    ASSERT_EQ(FormatDvdPlusRw(0, 3, 1, 2295104), 0);
    // Mask 0x01 selects LUN 0 alone; 0x02 further down selects LUN 1.
    ASSERT_EQ(QueueSelectDrives(0, 3, 0x01), 0);
    std::vector<uint8_t> data = Blocks(16, 6);
    ASSERT_EQ(WriteDisc(0, 3, 0, 2048, 0, 16, data.data(), 0, 0), REQUEST_DONE);
    EXPECT_EQ(BridgeCloseSession(0, 3, 0, DVD_MEDIA_PLUS_R), REQUEST_DONE);
    EXPECT_EQ(Log(0xDE).back().cdb[2], 6);
    ASSERT_EQ(QueueSelectDrives(0, 3, 0x02), 0);
    EXPECT_EQ(BridgeCloseSession(0, 3, 1, DVD_MEDIA_PLUS_RW), REQUEST_DONE);
    EXPECT_EQ(Log(0xDE).back().cdb[2], 3);
    EXPECT_EQ(Log(0xDE).back().cdb[1], 1);
    // Looks at the emulated disc itself, as the status returned by the bridge does not show which
    // recorder was closed.
    const vbus::DvdMedium* plusR = bus().dvdDrive(0, 3, 0)->medium();
    EXPECT_EQ(plusR->status(), vbus::DvdStatus::Complete);
}

// A session starting at block N has its marker in block N + 15, and the marker gives the start of
// the next session. The walk follows these links and reports the last start it reached. It has to
// end when a link leads back and when the chain exceeds the bound.
TEST_F(DvdCommands, TheSessionMarkerWalkStopsOnALoopAndAfterItsBound) {
    Start("dvd-recorder", R"({"type": "dvd+rw", "file": "m"})");
    ASSERT_EQ(FormatDvdPlusRw(0, 1, 0, 2295104), 0);
    // Builds one block with the tag at byte 1 and the next session's start as a little-endian
    // value at byte 36.
    auto marker = [](uint32_t next) {
        std::vector<uint8_t> s = Blocks(1);
        s[0] = 12;
        std::memcpy(&s[1], "!!ms", 4);
        bytes::putLe32(&s[36], next);
        return s;
    };
    // 0 -> 100 -> 300 -> 100 again: a loop.
    Write(15, marker(100));
    Write(115, marker(300));
    Write(315, marker(100));
    uint32_t used = 0;
    GetUsedDvdSize(0, 1, 0, &used, nullptr);
    // The marker at 315 points back to 100, so the walk ends with 300 as the furthest start.
    EXPECT_EQ(used, 300u);
    // A chain longer than any disc's sessions ends at the bound.
    for (uint32_t a = 0; a <= uint32_t(kMaxSessionMarkers) + 10; ++a) Write(int(a * 16 + 15), marker((a + 1) * 16));
    const size_t readsBefore = Log(0x28).size();
    GetUsedDvdSize(0, 1, 0, &used, nullptr);
    EXPECT_EQ(used, uint32_t(kMaxSessionMarkers) * 16);
    // One read for each marker followed; a further read would mean that the bound is checked too
    // late.
    EXPECT_EQ(Log(0x28).size() - readsBefore, size_t(kMaxSessionMarkers));
}

// A blank disc holds nothing to look for, so the size has to come out as 0 before any READ(10) is
// sent.
TEST_F(DvdCommands, ABlankDiscIsMeasuredWithoutReadingASector) {
    Start("dvd-recorder", R"({"type": "dvd-r", "file": "b"})");
    uint32_t used = 9, length = 9;
    GetUsedDvdSize(0, 1, 0, &used, &length);
    EXPECT_EQ(used, 0u);
    EXPECT_TRUE(Log(0x28).empty());
}

// What counts is whether the drive lets the bit be changed, not its current value: a bit fixed at
// on gives 0, just like one fixed at off.
TEST_F(DvdCommands, UnderrunProtectionIsTheChangeableBitOnly) {
    struct Case {
        const char* bufe;
        int expected;
    } cases[] = {{"changeable", 1}, {"changeable-on", 1}, {"on", 0}, {"off", 0}};
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        Start("dvd-recorder", R"({"type": "dvd-r", "file": "u"})", std::string(R"(, "bufe": ")") + c.bufe + "\"");
        EXPECT_EQ(HasBufferUnderrunFreeDvd(0, 1, 0), c.expected) << c.bufe;
    }
    // Both forms of MODE SENSE, 10 and 6 bytes, have to fail, or one could stand in for the other.
    Fail(0x5A, 1, vbus::sense::kInvalidFieldInCdb, 0);
    Fail(0x1A, 1, vbus::sense::kInvalidFieldInCdb, 0);
    int driveClass = 0, bufferKb = 9;
    // On failure the outputs are still written: the class becomes -1 and the buffer size 0 instead
    // of the 9 set before.
    EXPECT_EQ(GetDvdDriveClass(0, 1, 0, &driveClass, &bufferKb), -1);
    EXPECT_EQ(driveClass, -1);
    EXPECT_EQ(bufferKb, 0);
    EXPECT_EQ(HasBufferUnderrunFreeDvd(0, 1, 0), 0);
}

}  // namespace
