// Reading commands against emulated drives and discs made at test time: the
// tables of contents, ATIP, disc and track information, the data mode of a
// track, the three send forms of the reads, and replies that must not be read
// out of bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

#include "Bytes.h"
#include "DriveTestBus.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"

namespace {

using drivetest::DriveTestBus;

// Each test builds a JSON list of emulated drives and their media, starts the bus with it, calls a
// reading function of the library and checks two things: the values it hands back and the command
// blocks the drives logged. Disc images are written to the scratch folder while the JSON is put
// together, so they exist before the bus starts. Refusals are planted with fault rules, and bent
// replies come from a hook that changes the data after the drive has answered. Recorded discs are
// made through the bus itself, so RecordSession has to run after StartBus and before the reads
// that look at its result.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Fills each block with one repeated byte, the seed plus the block's index, so a single byte of a
// reply tells which block was read. With seed 1, block 7 is all 8. The value wraps at 256, so
// blocks 256 apart look alike.
std::vector<uint8_t> Blocks(int count, int size, uint8_t seed) {
    std::vector<uint8_t> v(size_t(count) * size_t(size));
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(seed + i / size_t(size));
    return v;
}

// Both `medium` and `settings` are pasted in as raw JSON: the medium is a whole value, the
// settings are members without a leading comma. Empty settings add no comma, which keeps the
// object valid.
std::string Device(int target, const std::string& medium, const std::string& settings = "") {
    return R"({"target": )" + std::to_string(target) +
           R"(, "lun": 0, "kind": "cd-recorder", "vendor": "VANDREL", "product": "CD-RW VR-4816", "revision": "1.00",
              "spinUpMs": 0, "medium": )" + medium + (settings.empty() ? "" : ", " + settings) + "}";
}

// Track starts of the pressed discs below: a Mode 1 track of 300 blocks, a Mode 2
// track and an audio track of 300 blocks each behind a 150-block pregap.
constexpr int kTrack2 = 450, kTrack3 = 900, kLeadOut = 1200;

class ReadCommands : public DriveTestBus {
protected:
    // Track 1 Mode 1, track 2 Mode 2, track 3 audio; with `twoSessions` track 3
    // is a second session of its own.
    std::string PressedDisc(const std::string& name, bool twoSessions = false) {
        WriteFile(Scratch(name + "1.bin"), Blocks(300, 2048, 1));
        // The 450 blocks are the 150 of the pregap and the 300 of the track, as INDEX 01 at
        // 00:02:00 lies 2 * 75 = 150 blocks into the file. File 2 therefore begins at block 300
        // and its track at 450; file 3 begins at 750 and its track at 900.
        WriteFile(Scratch(name + "2.bin"), Blocks(450, 2336, 2));
        WriteFile(Scratch(name + "3.bin"), Blocks(450, 2352, 3));
        std::ofstream(Scratch(name + ".cue"))
            << "REM SESSION 01\n"
            << "FILE \"" << name << "1.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
            << "FILE \"" << name << "2.bin\" BINARY\n  TRACK 02 MODE2/2336\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n"
            << (twoSessions ? "REM SESSION 02\n" : "") << "FILE \"" << name
            << "3.bin\" BINARY\n  TRACK 03 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n";
        // The image is named without its folder. The name also prefixes the track files, so
        // several discs of one test need different names or they overwrite each other.
        return R"({"type": "cd-rom", "image": ")" + name + R"(.cue"})";
    }

    // Records one Mode 1 track of `blocks` blocks track at once and closes the
    // session, leaving the disc appendable when `multiSession`.
    void RecordSession(int target, int blocks, bool multiSession) {
        // A failed ASSERT here leaves only this helper; the calling test goes on with the failure
        // recorded. The ASSERT macros also need the helper to return void.
        ASSERT_EQ(SetWriteParams(0, target, 0, WRITE_TYPE_TAO, 0, DATA_BLOCK_MODE1, multiSession ? 1 : 0, 0, 150), 0);
        int nwa = -1;
        // The start address comes from the drive instead of being taken as 0, so the same helper
        // can put a second session behind the first.
        ASSERT_EQ(ReadTrackInfo(0, target, 0, 0xFF, nullptr, &nwa, nullptr, nullptr), 0);
        const std::vector<uint8_t> data = Blocks(blocks, 2048, 9);
        // Writes go out in chunks of 16 blocks, and the last one takes what is left: 300 blocks
        // make 18 writes of 16 and one of 12.
        for (int done = 0; done < blocks; done += 16) {
            const int n = std::min(16, blocks - done);
            ScsiCommand write(0, target, 0, ASPI_FLAG_DATA_OUT, uint32_t(n) * 2048, 10);
            std::memcpy(write.Data(), data.data() + size_t(done) * 2048, size_t(n) * 2048);
            write.Cdb()[0] = 0x2A;
            // WRITE(10) takes its block address big-endian in bytes 2 to 5 and its block count in
            // bytes 7 and 8. The address moves on with `done`, so the chunks follow each other
            // without a gap.
            bytes::putBe32(write.Cdb() + 2, uint32_t(nwa + done));
            bytes::putBe16(write.Cdb() + 7, uint16_t(n));
            ASSERT_EQ(write.Execute(0), REQUEST_DONE);
        }
        for (uint8_t what : {1, 2}) {  // close the track, then the session
            ScsiCommand close(0, target, 0, 0, 0, 10);
            close.Cdb()[0] = 0x5B;
            close.Cdb()[2] = what;
            // Only the track close names a track, 0xFF as in the track information request above;
            // the session close leaves this byte alone.
            if (what == 1) close.Cdb()[5] = 0xFF;
            ASSERT_EQ(close.Execute(0), REQUEST_DONE);
        }
    }

    // The starting values differ from what the tests expect, so an output that the call never
    // writes shows up as a mismatch.
    struct FullToc {
        int result = -2, discType = -2, sessions = -2;
        std::vector<int> first, last, leadOut;
        uint8_t appendable = 9;
    };
    // Hands the call arrays of exactly `capacity` entries and then cuts them to the number of
    // sessions found: with room for 4 and two sessions, {1, 3, -1, -1} becomes {1, 3}. A count
    // outside 0 to `capacity` leaves them at full length, so comparing them with the expected
    // lists fails instead of resizing to a bad size.
    FullToc ReadFull(int target, int capacity = kMaxSessions) {
        FullToc t;
        t.first.assign(size_t(capacity), -1);
        t.last.assign(size_t(capacity), -1);
        t.leadOut.assign(size_t(capacity), -1);
        t.result = ReadFullToc(0, target, 0, 0, &t.discType, &t.sessions, t.first.data(), t.last.data(),
                               t.leadOut.data(), &t.appendable, capacity);
        if (t.sessions >= 0 && t.sessions <= capacity) {
            t.first.resize(size_t(t.sessions));
            t.last.resize(size_t(t.sessions));
            t.leadOut.resize(size_t(t.sessions));
        }
        return t;
    }
    // The lead-out starts the drive gives for its sessions, as MSF without removing 2 seconds.
    std::vector<int> DriveLeadOuts(int target) {
        std::vector<int> out;
        // The 150 blocks are the 2 seconds at 75 blocks each: a lead-out at block 1200 is expected
        // as 1350.
        for (const vbus::Session& s : bus().drive(0, target, 0)->disc()->sessions()) out.push_back(s.leadOutStart + 150);
        return out;
    }
};

TEST_F(ReadCommands, TocOnTheSecondTryGivesTracksLeadOutAndModes) {
    StartBus("[" + Device(1, PressedDisc("three")) + "]");
    // One planted refusal makes the first READ TOC fail, so the values checked below can come only
    // from the second try.
    Fail(0x43, 1, vbus::Sense{0x05, 0x24, 0x00});
    int count = -1;
    std::vector<int> start(kMaxTocEntries, -1), kind(kMaxTocEntries, -1);
    ASSERT_EQ(ReadToc(0, 1, 0, 0, 0, &count, start.data(), kind.data(), kMaxTocEntries), 0);
    EXPECT_EQ(count, 3);
    // The start array holds one entry more than `count`: the lead-out follows the last track, so
    // three tracks fill four places. The kinds have no such extra entry to check.
    EXPECT_EQ(std::vector<int>(start.begin(), start.begin() + 4), (std::vector<int>{0, kTrack2, kTrack3, kLeadOut}));
    EXPECT_EQ(std::vector<int>(kind.begin(), kind.begin() + 3), (std::vector<int>{1, 2, 0}));
    const auto tocs = Log(0x43);
    ASSERT_EQ(tocs.size(), 2u);  // the refused try and the good one
    EXPECT_EQ(tocs[0].cdb[6], 0);
    // The two tries differ in the starting track in byte 6, first 0 and then 1.
    EXPECT_EQ(tocs[1].cdb[6], 1);
    EXPECT_EQ(bytes::getBe16(tocs[1].cdb.data() + 7), 2048);
    EXPECT_EQ(tocs[1].cdb[1] & 0x02, 0);  // block addresses

    // Two refusals: no table of contents.
    bus().clearLog();
    // The last argument is how many times the rule refuses. Two uses up both tries, and the log
    // shows that no third one is sent.
    Fail(0x43, 1, vbus::Sense{0x05, 0x24, 0x00}, 2);
    EXPECT_EQ(ReadToc(0, 1, 0, 0, 0, &count, start.data(), nullptr, kMaxTocEntries), -1);
    EXPECT_EQ(Log(0x43).size(), 2u);
}

TEST_F(ReadCommands, TocWalkStaysWithinTheCallersArray) {
    StartBus("[" + Device(1, PressedDisc("three")) + "]");
    // Room for two entries: one track and the lead-out's place.
    std::vector<int> start(2, -1), kind(2, -1);
    int count = -1;
    // The lead-out needs a place of its own, so a capacity of 2 leaves room for one track. The
    // count is expected as 1 although the disc has three tracks.
    ASSERT_EQ(ReadToc(0, 1, 0, 0, 0, &count, start.data(), kind.data(), 2), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(start[0], 0);
    EXPECT_EQ(kind[0], 1);
}

// Takes both ways to a track's mode. With the block length flag at 0 a single READ CD fetches the
// sector and no MODE SELECT is sent; with 1 the drive is switched to 2352-byte blocks, and
// switched back afterwards.
TEST_F(ReadCommands, TrackDataModeOnBothBlockLengthPathsRestoresTheOldLength) {
    StartBus("[" + Device(1, PressedDisc("three")) + "]");
    const struct {
        int start, mode;
    } tracks[] = {{0, 1}, {kTrack2, 2}};
    for (const auto& t : tracks) {
        bus().clearLog();
        EXPECT_EQ(GetTrackDataMode(0, 1, 0, 0, 0, t.start), t.mode);
        const auto readCd = Log(0xBE);
        ASSERT_EQ(readCd.size(), 1u);
        // The sector looked at lies 16 blocks into the track: for track 2 at 450 the command has
        // to ask for block 466.
        EXPECT_EQ(bytes::getBe32(readCd[0].cdb.data() + 2), uint32_t(t.start + 16));
        // 0xF8 asks for sync, all headers, user data and EDC/ECC, that is the whole raw sector.
        // The mode byte is in its header, which a read of user data alone would not return.
        EXPECT_EQ(readCd[0].cdb[9], 0xF8);
        EXPECT_TRUE(Log(0x15).empty());

        bus().clearLog();
        EXPECT_EQ(GetTrackDataMode(0, 1, 0, 1, 0, t.start), t.mode);
        EXPECT_TRUE(Log(0xBE).empty());
        const auto selects = Log(0x15);
        ASSERT_EQ(selects.size(), 2u);
        // In the MODE SELECT(6) data a 4-byte header comes before the block descriptor, whose last
        // three bytes, 9 to 11, hold the block length. Reading two bytes at 10 gives its low 16
        // bits, enough for 2352 and 2048.
        EXPECT_EQ(bytes::getBe16(selects[0].dataOut.data() + 10), 2352);
        EXPECT_EQ(bytes::getBe16(selects[1].dataOut.data() + 10), 2048);
        int length = 0;
        // Asks the drive for its current length, so the restore is checked by its effect and not
        // only by the command that was logged. A drive left at 2352 would give later reads another
        // block size than they expect.
        EXPECT_EQ(GetSetBlockLength(0, 1, 0, 0, &length), 0);
        EXPECT_EQ(length, 2048);
    }
    // When the sector cannot be read the fallback flag decides.
    const struct {
        int blockLengthFlag;
        uint8_t refused;  // the opcode the drive refuses
        int fallback, mode;
    } failures[] = {{0, 0xBE, 0, 1}, {0, 0xBE, 1, 2}, {1, 0x15, 0x20, 2}, {1, 0x28, 0, 1}};
    for (const auto& f : failures) {
        // A rule with a count of 0 keeps refusing without end, so the previous case's rule has to
        // go before the next one is planted.
        bus().clearFaults();
        Fail(f.refused, 1, vbus::Sense{0x05, 0x24, 0x00}, 0);
        EXPECT_EQ(GetTrackDataMode(0, 1, 0, f.blockLengthFlag, f.fallback, 0), f.mode)
            << f.blockLengthFlag << " " << int(f.refused) << " " << f.fallback;
    }
    EXPECT_TRUE(boxes_->shown().empty());
}

TEST_F(ReadCommands, FullTocOfPressedAndRecordedDiscs) {
    StartBus("[" + Device(1, PressedDisc("one")) + ", " + Device(2, PressedDisc("two", true)) + ", " +
             Device(3, PressedDisc("bcd", true), R"("fullTocBcd": true)") + ", " +
             Device(4, R"({"type": "cd-r", "file": "open.cdr"})") + ", " +
             Device(5, R"({"type": "cd-r", "file": "closed.cdr"})") + ", " +
             Device(6, R"({"type": "cd-r", "file": "closed2.cdr"})") + ", " +
             Device(7, R"({"type": "cd-r", "file": "open2.cdr"})") + "]");
    RecordSession(4, 300, true);
    RecordSession(5, 300, false);
    // Both discs get their first session with `multiSession` true, since a closed disc would take
    // no second one. The second session then decides: target 6 is closed and target 7 stays
    // appendable.
    for (int target : {6, 7}) {
        RecordSession(target, 300, true);
        RecordSession(target, 300, target == 7);
    }
    // `first` and `last` hold one track number per session. {1, 3} with {2, 3} means that session
    // 1 has tracks 1 to 2 and session 2 has track 3 alone.
    struct Disc {
        const char* name;
        int target;
        std::vector<int> first, last;
        uint8_t appendable;
    } discs[] = {
        // A first session's lead-in names the next program area in B0 when
        // another session follows it; only the last session's B0 says whether
        // the disc takes one more, pressed or recorded alike.
        {"one session", 1, {1}, {3}, 0},
        {"two sessions", 2, {1, 3}, {2, 3}, 0},
        {"two sessions, BCD drive", 3, {1, 3}, {2, 3}, 0},
        {"recorded, appendable", 4, {1}, {1}, 1},
        {"recorded, closed", 5, {1}, {1}, 0},
        {"recorded, two sessions, closed", 6, {1, 2}, {1, 2}, 0},
        {"recorded, two sessions, appendable", 7, {1, 2}, {1, 2}, 1},
    };
    for (const Disc& d : discs) {
        SCOPED_TRACE(d.name);
        const FullToc t = ReadFull(d.target);
        EXPECT_EQ(t.result, 0);
        EXPECT_EQ(t.sessions, int(d.first.size()));
        EXPECT_EQ(t.first, d.first);
        EXPECT_EQ(t.last, d.last);
        EXPECT_EQ(t.leadOut, DriveLeadOuts(d.target));
        EXPECT_EQ(t.appendable, d.appendable);
        // The one disc type the call returns is that of the first session, on discs with two
        // sessions as well.
        EXPECT_EQ(t.discType, bus().drive(0, d.target, 0)->disc()->sessions()[0].discType);
    }
}

TEST_F(ReadCommands, FullTocFromADriveThatReadsTheFormatOnlyFromCdb9) {
    StartBus("[" + Device(1, PressedDisc("two", true), R"("tocFormatInCdb9": true)") + "]");
    const FullToc t = ReadFull(1);
    EXPECT_EQ(t.result, 0);
    EXPECT_EQ(t.sessions, 2);
    EXPECT_EQ(t.first, (std::vector<int>{1, 3}));
    EXPECT_EQ(t.last, (std::vector<int>{2, 3}));
    // The first try asks in CDB[2] and finds no session; the second asks in CDB[9].
    const auto tocs = Log(0x43);
    ASSERT_GE(tocs.size(), 2u);
    EXPECT_EQ(tocs[0].cdb[2], 0x02);
    EXPECT_EQ(tocs[0].cdb[9], 0x00);
    EXPECT_EQ(tocs[1].cdb[2], 0x00);
    // 0x80 is format 2 in the top two bits of byte 9 (2 << 6). Byte 2 has to be 0 in this try, so
    // the format is given in one place only.
    EXPECT_EQ(tocs[1].cdb[9], 0x80);
    uint8_t types[4] = {9, 9, 9, 9};
    EXPECT_EQ(ReadSessionTrackList(0, 1, 0, types, 4), 0);
    // The disc has two sessions, so the third place must keep the 9 it was given.
    EXPECT_EQ(types[2], 9);
}

// Full tables of contents bent after the drive answered: descriptors past the
// reply, sessions without their A1 or A2, sessions numbered oddly, more sessions
// than the caller has room for.
TEST_F(ReadCommands, MalformedFullTocsStayWithinTheReplyAndTheArrays) {
    StartBus("[" + Device(1, PressedDisc("two", true)) + "]");
    // Descriptors begin after the 4-byte header: two bytes of length, then the first and last
    // session numbers.
    const auto descriptors = [](AspiExecRequest& r) { return static_cast<uint8_t*>(r.data) + 4; };
    // Bends only successful replies to a full table of contents request, in either place the
    // format can stand. Other commands pass through unchanged, and a failed request is not treated
    // as if it carried a table.
    const auto isFullToc = [](const AspiExecRequest& r) {
        return r.cdb[0] == 0x43 && r.status == ASPI_STATUS_DONE && ((r.cdb[2] & 0x0F) == 2 || r.cdb[9] == 0x80);
    };
    struct Bend {
        const char* name;
        std::function<void(AspiExecRequest&)> bend;
        int sessions;
        std::vector<int> first, last;
    } bends[] = {
        {"length past the buffer, garbage after the real descriptors",
         [&](AspiExecRequest& r) {
             if (!isFullToc(r)) return;
             auto* d = static_cast<uint8_t*>(r.data);
             // The length field does not count its own two bytes, so adding 2 gives the size of
             // the real reply. All that follows it in the buffer becomes garbage, and the length
             // then claims 65535 bytes more, far past the buffer. The expected sessions are those
             // of the unbent reply.
             const int real = bytes::getBe16(d) + 2;
             std::memset(d + real, 0xA0, r.dataLength - uint32_t(real));
             bytes::putBe16(d, 0xFFFF);
         },
         2, {1, 3}, {2, 3}},
        {"second session's A1 and A2 missing",
         [&](AspiExecRequest& r) {
             if (!isFullToc(r)) return;
             // The length counts the two session number bytes and then 11 bytes per descriptor, so
             // a length of 101 means (101 - 2) / 11 = 9 descriptors.
             const int n = (bytes::getBe16(static_cast<uint8_t*>(r.data)) - 2) / 11;
             for (int i = 0; i < n; ++i) {
                 uint8_t* e = descriptors(r) + 11 * i;
                 // Byte 0 is the session number and byte 3 the POINT. Renaming A1 and A2 leaves
                 // session 2 without a last track and a lead-out, and it must not be counted.
                 if (e[0] == 2 && (e[3] == 0xA1 || e[3] == 0xA2)) e[3] = 0x55;
             }
         },
         1, {1}, {2}},
        {"second session starting at track 5 with last track 5",
         [&](AspiExecRequest& r) {
             if (!isFullToc(r)) return;
             const int n = (bytes::getBe16(static_cast<uint8_t*>(r.data)) - 2) / 11;
             for (int i = 0; i < n; ++i) {
                 uint8_t* e = descriptors(r) + 11 * i;
                 // For the points A0 and A1, byte 8 carries a track number. The 5 planted in both
                 // must not reach the result: session 2 is still expected as track 3 to 3.
                 if (e[0] == 2 && (e[3] == 0xA0 || e[3] == 0xA1)) e[8] = 5;
             }
         },
         2, {1, 3}, {2, 3}},
        {"last track before the first",
         [&](AspiExecRequest& r) {
             if (!isFullToc(r)) return;
             const int n = (bytes::getBe16(static_cast<uint8_t*>(r.data)) - 2) / 11;
             for (int i = 0; i < n; ++i) {
                 uint8_t* e = descriptors(r) + 11 * i;
                 // Session 1 now claims a last track of 0 below its first track 1. The expected
                 // answer is one session whose last track equals its first.
                 if (e[0] == 1 && e[3] == 0xA1) e[8] = 0;
             }
         },
         1, {1}, {1}},
        {"sixty sessions",
         [&](AspiExecRequest& r) {
             if (!isFullToc(r)) return;
             auto* d = static_cast<uint8_t*>(r.data);
             // Builds sixty sessions of one track each from the points A0, A1 and A2. Session 5,
             // for example, gets first and last track 5 and a lead-out at minute 70. The length is
             // 2 + 11 * 180 = 1982.
             for (int s = 0; s < 60; ++s) {
                 for (int p = 0; p < 3; ++p) {
                     uint8_t* e = d + 4 + 11 * (3 * s + p);
                     std::memset(e, 0, 11);
                     e[0] = uint8_t(s + 1);
                     e[1] = 0x14;
                     e[3] = uint8_t(0xA0 + p);
                     e[8] = p == 2 ? 70 : uint8_t(s + 1);
                 }
             }
             bytes::putBe16(d, uint16_t(2 + 11 * 180));
         },
         4, {1, 2, 3, 4}, {1, 2, 3, 4}},
    };
    for (const Bend& b : bends) {
        SCOPED_TRACE(b.name);
        SetReplyHook(b.bend);
        // The arrays have four places, ample for the disc's two sessions but not for sixty, where
        // the count itself must stop at 4.
        const FullToc t = ReadFull(1, 4);
        EXPECT_EQ(t.result, 0);
        EXPECT_EQ(t.sessions, b.sessions);
        EXPECT_EQ(t.first, b.first);
        EXPECT_EQ(t.last, b.last);
        uint8_t types[4] = {};
        EXPECT_EQ(ReadSessionTrackList(0, 1, 0, types, 4), 0);
    }
}

TEST_F(ReadCommands, SessionTrackListGivesEachSessionsDiscType) {
    StartBus("[" + Device(1, PressedDisc("two", true)) + "]");
    uint8_t types[3] = {0xEE, 0xEE, 0xEE};
    EXPECT_EQ(ReadSessionTrackList(0, 1, 0, types, 3), 0);
    const auto& sessions = bus().drive(0, 1, 0)->disc()->sessions();
    ASSERT_EQ(sessions.size(), 2u);
    // The expected types are read from the emulated disc, session by session. The third place has
    // no session behind it and must keep its 0xEE.
    EXPECT_EQ(types[0], sessions[0].discType);
    EXPECT_EQ(types[1], sessions[1].discType);
    EXPECT_EQ(types[2], 0xEE);
}

TEST_F(ReadCommands, AtipNamesTheDiscMaker) {
    // The lead-in times share their minute, so seconds and frames have to decide: 97:25:00 gives
    // no maker while 97:25:01, one frame later, gives one. Without a maker the text ends at the
    // bracket, with no dash after it.
    const struct {
        const char* leadIn;
        const char* text;
    } cases[] = {
        {"97:24:15", "ATIP:[97m24s15f] -- (SONY Corporation)"},
        {"97:33:00", "ATIP:[97m33s00f]"},
        {"97:10:00", "ATIP:[97m10s00f] -- (Ritek Co.)"},
        {"97:25:00", "ATIP:[97m25s00f]"},
        {"97:25:01", "ATIP:[97m25s01f] -- (MPO)"},
        {"97:51:59", "ATIP:[97m51s59f] -- (Hile Optical Disc Technology Corp.)"},
    };
    std::string devices = "[";
    for (size_t i = 0; i < std::size(cases); ++i)
        devices += Device(int(i + 1), std::string(R"({"type": "cd-r", "atipLeadIn": ")") + cases[i].leadIn + "\"}") + ",";
    // Each device added by the loop leaves a comma behind it, so this last one closes the list as
    // valid JSON.
    devices += Device(9, PressedDisc("pressed")) + "]";
    StartBus(devices);
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(ReadAtip(0, int(i + 1), 0), cases[i].text);
    EXPECT_EQ(ReadAtip(0, 9, 0), "0");  // a pressed disc has no ATIP
}

TEST_F(ReadCommands, DiscInformationOfBlankRecordedPressedAndRewritableDiscs) {
    StartBus("[" + Device(1, R"({"type": "cd-r"})") + ", " + Device(2, R"({"type": "cd-rw"})") + ", " +
             Device(3, PressedDisc("pressed")) + ", " + Device(4, R"({"type": "cd-r", "file": "rec.cdr"})") + "]");
    RecordSession(4, 300, true);
    const struct {
        // A recorded disc that is still appendable counts as not blank, as target 4 shows; being
        // blank and being erasable are separate answers, as target 2 has both.
        int target;
        int blank, erasable;
    } cases[] = {{1, 1, 0}, {2, 1, 1}, {3, 0, 0}, {4, 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(IsDiscBlank(0, c.target, 0), c.blank) << c.target;
        EXPECT_EQ(IsDiscErasable(0, c.target, 0), c.erasable) << c.target;
    }
    int leadIn = 0;
    uint8_t erasable = 9, blank = 9;
    EXPECT_EQ(ReadDiscInfo(0, 1, 0, &erasable, &blank, &leadIn), 0);
    // Device 1 sets no `atipLeadIn`, so 97:24:15 is the time the emulated disc has by default.
    EXPECT_EQ(leadIn, MsfToLba(97, 24, 15));  // a blank disc's next lead-in is its ATIP lead-in start
}

TEST_F(ReadCommands, TrackInformationOfARecordedDisc) {
    StartBus("[" + Device(1, R"({"type": "cd-r", "file": "rec.cdr"})") + "]");
    int start = -1, nwa = -1, free = -1, mode = -1;
    ASSERT_EQ(ReadTrackInfo(0, 1, 0, 0xFF, &start, &nwa, &free, &mode), 0);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(nwa, 0);
    EXPECT_EQ(free, 359847);
    RecordSession(1, 300, true);
    ASSERT_EQ(ReadTrackInfo(0, 1, 0, 1, &start, &nwa, &free, &mode), 0);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(mode, 4);
    ASSERT_EQ(ReadTrackInfo(0, 1, 0, 0xFF, &start, &nwa, &free, &mode), 0);
    // The next session's program area cannot follow the 300 recorded blocks directly, since the
    // first session's lead-out and the next lead-in lie between them. The new track is still
    // empty, so its next writable address is its start.
    EXPECT_GT(start, 300);
    EXPECT_EQ(nwa, start);
    const auto requests = Log(0x52);
    // Bit 0 of byte 1 says that bytes 2 to 5 hold a track number and not a block address; without
    // it 0xFF would mean block 255.
    EXPECT_EQ(requests.back().cdb[1] & 0x01, 0x01);
    EXPECT_EQ(bytes::getBe32(requests.back().cdb.data() + 2), 0xFFu);
    EXPECT_EQ(bytes::getBe16(requests.back().cdb.data() + 7), 128);
}

TEST_F(ReadCommands, TrackInformationRefusesEmptyRepliesAndClampsNegativeAddresses) {
    StartBus("[" + Device(1, R"({"type": "cd-r"})") + "]");
    // A reply without length or with session 0 makes the call fail, and all four outputs then go
    // from -1 to 0. A negative address is no failure: -150, sent as 0xFFFFFF6A, comes back as 0,
    // and the other address keeps its value, as the 7 shows.
    const struct {
        const char* name;
        std::function<void(uint8_t*)> bend;
        int result, start, nwa;
    } cases[] = {
        {"length 0", [](uint8_t* d) { d[0] = d[1] = 0; }, -1, 0, 0},
        {"session 0", [](uint8_t* d) { d[3] = 0; }, -1, 0, 0},
        {"negative next writable address", [](uint8_t* d) { bytes::putBe32(d + 12, uint32_t(-150)); }, 0, 0, 0},
        {"negative start", [](uint8_t* d) { bytes::putBe32(d + 8, uint32_t(-150)); bytes::putBe32(d + 12, 7); }, 0, 0,
         7},
    };
    for (const auto& c : cases) {
        // The hook holds a reference to this turn's case, so each turn has to set its own before
        // it calls ReadTrackInfo.
        SetReplyHook([&c](AspiExecRequest& r) {
            if (r.cdb[0] == 0x52 && r.status == ASPI_STATUS_DONE) c.bend(static_cast<uint8_t*>(r.data));
        });
        int start = -1, nwa = -1, free = -1, mode = -1;
        EXPECT_EQ(ReadTrackInfo(0, 1, 0, 0xFF, &start, &nwa, &free, &mode), c.result) << c.name;
        EXPECT_EQ(start, c.start) << c.name;
        EXPECT_EQ(nwa, c.nwa) << c.name;
        if (c.result != 0) {
            EXPECT_EQ(free, 0) << c.name;
            EXPECT_EQ(mode, 0) << c.name;
        }
    }
}

TEST_F(ReadCommands, TrackInformationRetriesFiveTimes) {
    StartBus("[" + Device(1, R"({"type": "cd-r"})") + "]");
    // Two refusals and then a good reply give three requests. The lower bound of 600 ms below
    // covers the two waits between them, 300 ms each on average.
    Fail(0x52, 1, vbus::Sense{0x02, 0x04, 0x01}, 2);
    const uint64_t start = nowMs();
    EXPECT_EQ(ReadTrackInfoRetry(0, 1, 0, 0xFF, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_GE(nowMs() - start, 600u);
    EXPECT_EQ(Log(0x52).size(), 3u);
    bus().clearLog();
    // With a count of 0 the refusals never end, so the call gives up with -1 after its fifth
    // request.
    Fail(0x52, 1, vbus::Sense{0x02, 0x04, 0x01}, 0);
    EXPECT_EQ(ReadTrackInfoRetry(0, 1, 0, 0xFF, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(Log(0x52).size(), 5u);
}

TEST_F(ReadCommands, ReadyWaitCountsThreeGoodPassesOnAFlappingDrive) {
    StartBus("[" + Device(1, R"({"type": "cd-r"})") + "]");
    // Not ready for a pass, ready, not ready for a pass, ready, then a pass whose
    // disc information fails, then ready again. (A later rule counts only the
    // commands the earlier ones let through: its 2nd is the 5th TEST UNIT READY.)
    Fail(0x00, 1, vbus::Sense{0x02, 0x04, 0x01}, 3);
    Fail(0x00, 2, vbus::Sense{0x02, 0x04, 0x01}, 3);
    Fail(0x51, 3, vbus::Sense{0x02, 0x04, 0x01}, 1);
    EXPECT_EQ(WaitDiscReady(0, 1, 0), 0);
    // Three refused tests make a pass not ready: tests 1 to 3 fail, 4 is good, 5 to 7 fail, and 8,
    // 9 and 10 are good. Disc information is asked for after tests 4, 8, 9 and 10, and the third
    // of these fails. That leaves three good passes, which need not follow one another.
    EXPECT_EQ(Log(0x00).size(), 10u);
    EXPECT_EQ(Log(0x51).size(), 4u);
    EXPECT_TRUE(boxes_->shown().empty());
}

TEST_F(ReadCommands, SectorReadsInTheirThreeSendForms) {
    StartBus("[" + Device(1, PressedDisc("three")) + "]");
    std::vector<uint8_t> sync(2 * 2048), async(2 * 2352, 0xEE);
    // Synchronous READ(10): block 7 of track 1 holds the seed 1 + 7.
    EXPECT_EQ(ReadSectors(0, 1, 0, 0x28, 2048, 7, 2, sync.data(), 0, 0), ASPI_STATUS_DONE);
    EXPECT_EQ(std::count(sync.begin(), sync.begin() + 2048, 8), 2048);
    EXPECT_EQ(std::count(sync.begin() + 2048, sync.end(), 9), 2048);

    // Asynchronous READ CD held back by the drive, then judged until done.
    vbus::FaultRule slow;
    slow.opcode = 0xBE;
    slow.action = vbus::FaultRule::Action::Pending;
    slow.polls = 200;
    // Holds the READ CD back for 200 polls, so that the calls below meet it while it is still
    // pending.
    bus().addFault(slow);
    EXPECT_EQ(ReadCD(0, 1, 0, 2352, kTrack3 + 10, 2, async.data(), 1, 0x10, 0, 1), REQUEST_PENDING);
    // With the next-to-last argument at 1 the call only judges the request already sent, so the
    // address, size and buffer are left at zero. The buffer handed over at the start must stay
    // alive until the request is done.
    EXPECT_EQ(ReadCD(0, 0, 0, 0, 0, 0, nullptr, 0, 0, 1, 0), REQUEST_PENDING);
    // The other read's own request is not disturbed by it.
    EXPECT_EQ(ReadSectors(0, 1, 0, 0x28, 2048, 7, 1, sync.data(), 0, 1), ASPI_STATUS_DONE);
    // The limit of 5000 turns makes a request that never ends fail the check below instead of
    // hanging the test.
    int polls = 0;
    while (ReadCD(0, 0, 0, 0, 0, 0, nullptr, 0, 0, 1, 0) == REQUEST_PENDING && polls++ < 5000) sleepMs(1);
    EXPECT_EQ(ReadCD(0, 0, 0, 0, 0, 0, nullptr, 0, 0, 1, 0), ASPI_STATUS_DONE);
    // The file of track 3 has seed 3 and begins with 150 pregap blocks, so block 10 of the track
    // is block 160 of the file and holds 163.
    EXPECT_EQ(std::count(async.begin(), async.begin() + 2352, 3 + 160), 2352);  // audio block 10 of track 3
    EXPECT_EQ(ReadSectors(0, 0, 0, 0, 0, 0, 0, nullptr, 1, 0), ASPI_STATUS_DONE);
    const auto readCd = Log(0xBE);
    // One READ CD in the log proves that judging sends nothing, however often it was repeated.
    ASSERT_EQ(readCd.size(), 1u);
    EXPECT_EQ(readCd[0].cdb[1], 1 << 2);  // CD-DA
    EXPECT_EQ(readCd[0].cdb[6], 0);
    // READ CD has a 24-bit count in bytes 6 to 8. Byte 6 is checked above as its high part, so
    // these two bytes give the rest.
    EXPECT_EQ(bytes::getBe16(readCd[0].cdb.data() + 7), 2);
    EXPECT_EQ(readCd[0].cdb[9], 0x10);

    // The drives' own CD-DA reads carry a 32-bit count; an unknown opcode is not sent.
    bus().clearLog();
    // The result is left unchecked on purpose of the test's question: only the command block that
    // reached the drive counts here.
    ReadSectors(0, 1, 0, 0xD8, 2352, kTrack3, 1, async.data(), 0, 0);
    const auto vendor = Log(0xD8);
    ASSERT_EQ(vendor.size(), 1u);
    EXPECT_EQ(vendor[0].cdb.size(), 12u);
    EXPECT_EQ(bytes::getBe32(vendor[0].cdb.data() + 6), 1u);
    EXPECT_EQ(ReadSectors(0, 1, 0, 0xA8, 2048, 0, 1, sync.data(), 0, 0), ASPI_STATUS_BAD_REQUEST);
    EXPECT_TRUE(Log(0xA8).empty());
    EXPECT_TRUE(boxes_->shown().empty());
}

TEST_F(ReadCommands, DiskSectorReadShowsItsBoxOnFailure) {
    StartBus("[" + Device(1, PressedDisc("three")) + "]");
    std::vector<uint8_t> block(2048, 0xEE);
    EXPECT_EQ(ReadDiskSector(0, 1, 0, 2048, 3, 1, block.data()), 0);
    EXPECT_EQ(std::count(block.begin(), block.end(), 4), 2048);
    EXPECT_TRUE(boxes_->shown().empty());
    // READ(10) of an audio block: illegal mode for the track.
    EXPECT_EQ(ReadDiskSector(0, 1, 0, 2048, kTrack3, 1, block.data()), -1);
    // The first read left the buffer full of 4, so zeros can only come from the failed call
    // itself.
    EXPECT_EQ(std::count(block.begin(), block.end(), 0), 2048);  // zeroed before sending
    const auto shown = boxes_->shown();
    ASSERT_EQ(shown.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this checks the
    // beginning of the text and leaves the rest open.
    EXPECT_EQ(shown[0].text.rfind("ReadDiskSector\n\nError Code = 05h / 64h / 00h", 0), 0u) << shown[0].text;
}

TEST_F(ReadCommands, BufferCapacityOfARecorder) {
    StartBus("[" + Device(1, R"({"type": "cd-r"})", R"("bufferKB": 2048)") + "]");
    uint32_t length = 0, freeBytes = 0;
    EXPECT_EQ(ReadBufferCapacity(0, 1, 0, &length, &freeBytes), 0);
    EXPECT_EQ(length, 2048u * 1024u);
    // Nothing has been written to the recorder yet, so all of its 2048 * 1024 = 2097152 bytes are
    // free.
    EXPECT_EQ(freeBytes, length);
}

}  // namespace
