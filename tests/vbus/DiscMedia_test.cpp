// Pressed discs from images, recorded discs kept in their medium files, and
// export as .iso and .bin/.cue, checked with isoinfo, xorriso and cd-info.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "DriveFixture.h"
#include "MediumFile.h"

using namespace vbustest;
using vbus::Sense;
namespace cd = vbus::cd;

namespace {

// Each test makes a disc, pressed from image files in the scratch folder or burned with write
// commands, and reads it back through a drive or an outside tool. DriveBus turns a device list and
// a folder into a running bus, and relative image and medium names resolve against that folder.
// Recorded discs depend on order: write, close the track, close the session. Where a test edits
// the medium file itself, it first lets the drive go out of scope. Exported discs are loaded again
// as pressed ones, which holds exporter and loader to each other.
std::string run(const std::string& command) { return runCommand(command).output; }

std::vector<uint8_t> slurp(const std::string& path) { return readWholeFile(path); }

// The stream is a temporary that closes at the end of the statement, so the file is complete when
// the function returns and a drive or a tool may open it at once.
void writeFile(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// An ISO 9660 image with Joliet names made by genisoimage, of at least 300 blocks.
std::string makeIso(const ScratchDir& dir) {
    const std::string tree = dir.file("tree");
    std::filesystem::create_directories(tree + "/docs");
    std::ofstream(tree + "/readme.txt") << "virtual bus export\n";
    std::ofstream(tree + "/docs/notes.txt") << "second file\n";
    // This file alone takes 350 blocks, which carries the image past the 300 blocks that the
    // export test asks for.
    writeFile(tree + "/big.bin", patternBlocks(350, 2048, 30));
    const std::string iso = dir.file("data.iso");
    // ASSERT macros return without a value and cannot be used in a function that returns a string,
    // so a failure here is recorded and the caller goes on.
    EXPECT_EQ(std::system(("genisoimage -quiet -J -R -V EXPORTED -o '" + iso + "' '" + tree + "'").c_str()), 0);
    return iso;
}

class DiscMedia : public ::testing::Test {
protected:
    // The clock is the whole of the shared setup. Each test builds its own DriveBus because the
    // media differ and some tests need several in turn.
    void SetUp() override { useVirtualTime(); }
    void TearDown() override { useRealTime(); }
    ScratchDir scratch;
};

TEST_F(DiscMedia, APressedCueDiscWithDataAndAudioReportsItsTracks) {
    std::vector<uint8_t> bin;
    // Sector i is filled with the low byte of i and encoded for address i, so data read later
    // tells which sector it came from: block 7 holds nothing but sevens.
    for (int i = 0; i < 300; ++i) {  // track 1: Mode 1
        uint8_t raw[2352] = {};
        std::memset(raw + 16, i & 0xFF, 2048);
        cd::encodeMode1(raw, i);
        bin.insert(bin.end(), raw, raw + 2352);
    }
    const auto audio = patternBlocks(450, 2352, 31);  // track 2: 150 pregap + 300 sound
    bin.insert(bin.end(), audio.begin(), audio.end());
    writeFile(scratch.file("pressed.bin"), bin);
    // Cue times count 75 frames to the second within the file: 00:04:00 is sector 300, where the
    // pregap starts, and 00:06:00 is sector 450, where the sound starts. The file ends at 300 +
    // 450 = 750, which becomes the lead-out address.
    std::ofstream(scratch.file("pressed.cue")) << "FILE \"pressed.bin\" BINARY\n"
                                                  "  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                                                  "  TRACK 02 AUDIO\n    FLAGS DCP\n"
                                                  "    INDEX 00 00:04:00\n    INDEX 01 00:06:00\n";
    DriveBus b(R"([{"target": 1, "kind": "cd-reader", "spinUpMs": 0,
                   "medium": {"type": "cd-rom", "image": "pressed.cue"}}])",
               scratch.path());
    auto toc = b.toc();
    ASSERT_EQ(toc.size(), 3u);
    EXPECT_EQ(toc[0].address, 0);
    EXPECT_EQ(toc[0].control, 4);
    EXPECT_EQ(toc[1].address, 450);
    EXPECT_EQ(toc[1].control, 2);  // audio, copy permitted
    EXPECT_EQ(toc[2].number, 0xAA);
    EXPECT_EQ(toc[2].address, 750);
    EXPECT_EQ(b.trackInfo(1).dataMode, 1);
    // Audio has no data mode, and 0x0F is what the drive reports in its place.
    EXPECT_EQ(b.trackInfo(2).dataMode, 0x0F);
    DiscInfo info = b.discInfo();
    EXPECT_EQ(info.status, 2);
    EXPECT_FALSE(info.erasable);
    EXPECT_EQ(b.in(cdbOf({0x43, 2, 4, 0, 0, 0, 0, 8, 0, 0}), 2048).sense, (Sense{5, 0x24, 0}));  // no ATIP

    // Track 2 begins at sector 300 of the file with its pregap, so address 460 is the 160th sector
    // of the audio data and not the tenth.
    Reply sound = b.readCd(460, 2, 1, 0x10, 2352);
    ASSERT_TRUE(sound.good());
    EXPECT_TRUE(std::equal(sound.data.begin(), sound.data.end(), audio.begin() + 160 * 2352L));
    // The third argument is the expected sector type. Asking for Mode 1 on an audio sector gives
    // 5/64/00, illegal mode for this track, and READ(10), which returns data blocks, is refused in
    // the same way.
    EXPECT_EQ(b.readCd(460, 1, 2, 0x10, 2352).sense, (Sense{5, 0x64, 0}));
    EXPECT_EQ(b.read10(460, 1, 2048).sense, (Sense{5, 0x64, 0}));
    Reply data = b.read10(7, 1, 2048);
    ASSERT_TRUE(data.good());
    EXPECT_EQ(std::count(data.data.begin(), data.data.end(), 7), 2048);
    // The flags 0xF8 select sync, headers, user data and the EDC/ECC bytes, which together make up
    // the full 2352 bytes as they lie in the image.
    Reply raw = b.readCd(7, 1, 2, 0xF8, 2352);
    ASSERT_TRUE(raw.good());
    EXPECT_TRUE(std::equal(raw.data.begin(), raw.data.end(), bin.begin() + 7 * 2352L));
    // Reads of the block length set by MODE SELECT(6): 2352 returns the whole sector.
    ASSERT_TRUE(b.out(cdbOf({0x15, 0x10, 0, 0, 12, 0}), {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x09, 0x30}).good());
    // The last two bytes of the block descriptor, 0x09 and 0x30, give 9 * 256 + 48 = 2352.
    Reply whole = b.read10(7, 1, 2352);
    ASSERT_TRUE(whole.good());
    EXPECT_EQ(whole.data, raw.data);
}

TEST_F(DiscMedia, APressedCueKeepsItsSessions) {
    std::vector<uint8_t> bin = patternBlocks(300 + 150 + 300, 2048, 32);
    writeFile(scratch.file("two.bin"), bin);
    std::ofstream(scratch.file("two.cue")) << "FILE \"two.bin\" BINARY\n"
                                              "REM SESSION 01\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                                              "REM SESSION 02\n  TRACK 02 MODE1/2048\n"
                                              "    INDEX 00 00:04:00\n    INDEX 01 00:06:00\n";
    DriveBus b(R"([{"target": 1, "kind": "cd-reader", "spinUpMs": 0,
                   "medium": {"type": "cd-rom", "image": "two.cue"}}])",
               scratch.path());
    auto toc = b.toc();
    ASSERT_EQ(toc.size(), 3u);
    // The second session lies further out on the disc than in the file: after the 300 blocks of
    // the first come 6750 of lead-out, 4500 of lead-in and 150 of pregap, so its track starts at
    // 11700.
    const int32_t second = 300 + 6750 + 4500 + 150;
    EXPECT_EQ(toc[1].address, second);
    int sessions = 0;
    // The first byte of a full TOC entry is its session number, so the largest one gives the
    // number of sessions.
    for (const auto& e : b.fullToc()) sessions = std::max<int>(sessions, e[0]);
    EXPECT_EQ(sessions, 2);
    Reply r = b.read10(second, 1, 2048);
    ASSERT_TRUE(r.good());
    // In the file the same block is number 450, after the 300 blocks of track 1 and the 150 of
    // pregap, because lead-out and lead-in are not stored there.
    EXPECT_TRUE(std::equal(r.data.begin(), r.data.end(), bin.begin() + 450 * 2048L));
}

TEST_F(DiscMedia, BrokenImagesLeaveADriveWithADamagedDiscAndAMessage) {
    // The extra 5 bytes here and 7 bytes below make the sizes no multiple of a sector, which is
    // the defect being tested.
    writeFile(scratch.file("odd.iso"), std::vector<uint8_t>(2048 * 3 + 5, 0));
    writeFile(scratch.file("short.bin"), std::vector<uint8_t>(2352 * 10 + 7, 0));
    std::ofstream(scratch.file("short.cue")) << "FILE \"short.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
    // An INDEX without a TRACK before it belongs to nothing, so this sheet is refused for its
    // order.
    std::ofstream(scratch.file("order.cue")) << "FILE \"short.bin\" BINARY\n    INDEX 01 00:00:00\n";
    std::ofstream(scratch.file("missing.cue")) << "FILE \"nowhere.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
    std::ofstream(scratch.file("garbage.disc")) << "not a disc file";
    const char* media[] = {R"({"type": "cd-rom", "image": "odd.iso"})", R"({"type": "cd-rom", "image": "short.cue"})",
                           R"({"type": "cd-rom", "image": "order.cue"})", R"({"type": "cd-rom", "image": "missing.cue"})",
                           R"({"type": "cd-r", "file": "garbage.disc"})", R"({"type": "cd-rom"})"};
    for (const char* medium : media) {
        DriveBus b(std::string(R"([{"target": 1, "kind": "cd-reader", "spinUpMs": 0, "medium": )") + medium + "}]",
                   scratch.path());
        // A bad medium must not take the bus down with it: the drive still answers, with 3/31/00,
        // medium format corrupted, and the reason goes into a single warning.
        ASSERT_TRUE(b.bus) << medium;
        EXPECT_EQ(b.bus->warnings().size(), 1u) << medium;
        EXPECT_EQ(b.tur().sense, (Sense{3, 0x31, 0})) << medium;
        EXPECT_EQ(b.read10(0, 1, 2048).sense, (Sense{3, 0x31, 0})) << medium;
    }
    EXPECT_EQ(slurp(scratch.file("garbage.disc")).size(), 15u) << "a file that is no disc is left alone";
}

// Adds one recorder with a medium file and two tracks of known content. The device list is kept as
// text so that a second DriveBus on the same folder finds the disc that the first one left behind.
class RecordedDisc : public DiscMedia {
protected:
    const std::string devices = R"([{"target": 1, "kind": "cd-recorder", "spinUpMs": 0,
                                    "medium": {"type": "cd-r", "file": "media/disc.cdr"}}])";

    // Track 1 takes 320 blocks and closing it adds 2 run-out blocks; with 150 of pregap the next
    // track starts at 320 + 2 + 150 = 472. The session is left open so that each test decides when
    // to close it.
    void recordTwoTracks(DriveBus& b) {
        ASSERT_TRUE(b.setWriteParameters(1, 8).good());
        ASSERT_TRUE(b.writeRun(0, first, 2048).good());
        ASSERT_TRUE(b.closeTrack(1).good());
        ASSERT_TRUE(b.writeRun(472, second, 2048).good());
        ASSERT_TRUE(b.closeTrack(2).good());
    }
    // The reads cover the 320 and 300 blocks that were written and leave out the run-out blocks,
    // which hold no data of the test.
    void expectTwoTracks(DriveBus& b) {
        Reply one = b.read10(0, 320, 2048);
        ASSERT_TRUE(one.good());
        EXPECT_EQ(one.data, first);
        Reply two = b.read10(472, 300, 2048);
        ASSERT_TRUE(two.good());
        EXPECT_EQ(two.data, second);
    }
    // The two tracks use different pattern seeds, so data returned from the wrong track does not
    // compare equal.
    const std::vector<uint8_t> first = patternBlocks(320, 2048, 40);
    const std::vector<uint8_t> second = patternBlocks(300, 2048, 41);
};

TEST_F(RecordedDisc, SurvivesTheProviderAndATrayCycle) {
    DriveBus b(devices, scratch.path());
    recordTwoTracks(b);
    ASSERT_TRUE(b.closeSession().good());
    const auto tocBefore = b.toc();
    ASSERT_EQ(tocBefore.size(), 3u);

    ASSERT_TRUE(b.none(cdbOf({0x1B, 0, 0, 0, 2, 0})).good());
    ASSERT_TRUE(b.none(cdbOf({0x1B, 0, 0, 0, 3, 0})).good());
    // Loading the tray raised a unit attention. It has to be taken here, or the first read of
    // expectTwoTracks would fail with it.
    EXPECT_EQ(b.tur().sense, (Sense{6, 0x28, 0}));
    expectTwoTracks(b);

    // The tray cycle kept the same bus running; from here on the disc has to come back from its
    // medium file.
    b.reload();
    auto toc = b.toc();
    ASSERT_EQ(toc.size(), tocBefore.size());
    for (size_t i = 0; i < toc.size(); ++i) EXPECT_EQ(toc[i].address, tocBefore[i].address);
    // Status 1 is a disc that is not finished: the session is closed, but another one may follow.
    EXPECT_EQ(b.discInfo().status, 1);
    expectTwoTracks(b);
    // Track 2 starts at 472 and takes 300 + 2 blocks, so the first session ends at 774. The next
    // writable address follows after lead-out, lead-in and pregap, at 12174.
    EXPECT_EQ(b.trackInfo(0xFF).start, 774 + 6750 + 4500 + 150);

    // Sparse: the sectors of a few hundred blocks, not the space up to them.
    struct stat st{};
    ASSERT_EQ(::stat(scratch.file("media/disc.cdr").c_str(), &st), 0);
    // st_blocks counts allocated units of 512 bytes, not the file's length. The 620 recorded
    // blocks need about 1.2 MiB, so 4 MiB leaves room for the rest of the file but not for a
    // filled gap.
    EXPECT_LT(st.st_blocks * 512, 4 * 1024 * 1024);
}

TEST_F(RecordedDisc, ADamagedNewestStateFallsBackToTheOneBefore) {
    {
        // The inner block ends the drive's life before the file is edited, so the drive cannot
        // write to it again.
        DriveBus b(devices, scratch.path());
        recordTwoTracks(b);  // each closed track was committed
        ASSERT_TRUE(b.closeSession().good());
    }
    // Tear the newest state slot as a crash in the middle of its write would.
    const std::string path = scratch.file("media/disc.cdr");
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    uint64_t newest = 0;
    int64_t newestAt = 0;
    // Two slots hold the state, and the sequence number at byte 8 of each, little-endian, tells
    // which was written last. The larger one marks the slot to tear.
    for (int slot = 0; slot < 2; ++slot) {
        const int64_t at = vbus::MediumFile::kSlotOffset + slot * vbus::MediumFile::kSlotSize;
        uint8_t head[16];
        f.seekg(at);
        f.read(reinterpret_cast<char*>(head), 16);
        const uint64_t seq = bytes::getLe64(head + 8);
        if (seq > newest) newest = seq, newestAt = at;
    }
    // Byte 40 lies past the 16 bytes read above, so the sequence number stays the highest and the
    // damage must be noticed from the slot's content.
    f.seekp(newestAt + 40);
    f.write("XXXX", 4);
    // Closing flushes the four bytes to the file before the next drive opens it.
    f.close();

    DriveBus b(devices, scratch.path());
    DiscInfo info = b.discInfo();
    EXPECT_EQ(info.status, 1);
    // Closing the session was the last commit. With that one torn, the disc is back at the state
    // after track 2 was closed.
    EXPECT_EQ(info.lastSessionState, 1) << "tracks closed, session not yet";
    bool ok = true;
    // No session is closed in the older state, so there is no TOC to read and the command must
    // fail, while the track data stays readable.
    b.toc(&ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(b.trackInfo(2).size, 302);
    expectTwoTracks(b);
}

// States that pass the slot's checksum but describe no disc (files that once
// crashed READ TOC or overflowed the drive's arithmetic) are refused whole:
// with a sound state before them the drive takes that one; without, the
// medium is unusable with a message and the drive answers with an error.
TEST_F(RecordedDisc, ADamagedStateIsRefusedAndThePreviousGoodOneKept) {
    {
        DriveBus b(devices, scratch.path());
        recordTwoTracks(b);
        ASSERT_TRUE(b.closeSession().good());
    }
    const std::string path = scratch.file("media/disc.cdr");
    // This copy of the sound file is written back before each case, so no case inherits the damage
    // of the one before.
    const std::vector<uint8_t> good = slurp(path);
    using Damage = void (*)(nlohmann::json&);
    // Each entry edits the decoded state, which is then stored through the normal commit, so its
    // checksum is right and its content alone can give it away. A lead-out at 2147483600 is 47
    // below the 32-bit limit, so adding a 150-block pregap to it would overflow.
    const struct {
        const char* what;
        Damage damage;
    } cases[] = {
        {"a closed session without tracks",
         [](nlohmann::json& s) {
             s["sessions"].push_back(
                 {{"number", 2}, {"discType", 0}, {"leadOutStart", 30000}, {"nextAllowed", true}});
         }},
        {"a lead-out near the largest number",
         [](nlohmann::json& s) { s["sessions"][0]["leadOutStart"] = 2147483600; }},
        {"a track start near the largest number", [](nlohmann::json& s) { s["tracks"][1]["start"] = 2147483000; }},
        {"a track length past every disc", [](nlohmann::json& s) { s["tracks"][1]["length"] = 2147483000; }},
        {"a disc type byte out of range", [](nlohmann::json& s) { s["sessions"][0]["discType"] = 300; }},
        {"a track without a mode", [](nlohmann::json& s) { s["tracks"][0].erase("mode"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(good.data()), std::streamsize(good.size()));
        std::string error;
        nlohmann::json state;
        {
            auto file = vbus::MediumFile::open(path, false, &error);
            ASSERT_TRUE(file) << error;
            ASSERT_TRUE(file->loadState(&state, &error));
            c.damage(state);
            // One commit replaces one of the two slots, so the damaged state becomes the newest
            // and a sound one remains beside it.
            ASSERT_TRUE(file->commitState(state, &error)) << error;
        }
        {
            DriveBus b(devices, scratch.path());
            // Falling back to the sound state raises no warning; the drive shows the disc as it
            // was before the damage.
            EXPECT_TRUE(b.bus->warnings().empty());
            expectTwoTracks(b);
            EXPECT_EQ(b.toc().size(), 3u);
        }
        {
            auto file = vbus::MediumFile::open(path, false, &error);
            ASSERT_TRUE(file) << error;
            // A second commit of the same state replaces the remaining sound slot, which leaves
            // the drive nothing to fall back on.
            ASSERT_TRUE(file->commitState(state, &error)) << error;  // both slots damaged
        }
        DriveBus b(devices, scratch.path());
        ASSERT_EQ(b.bus->warnings().size(), 1u);
        EXPECT_NE(b.bus->warnings()[0].find("the disc state is damaged"), std::string::npos) << b.bus->warnings()[0];
        // READ TOC is tried in its plain, session and full forms, since each builds its answer
        // from the sessions and tracks in its own way.
        for (int format : {0, 1, 2}) EXPECT_FALSE(b.in(cdbOf({0x43, 2, format, 0, 0, 0, 0, 8, 0, 0}), 2048).good());
    }
}

TEST_F(DiscMedia, ASessionAtOnceDataDiscExportsAsAnIsoThatToolsCanList) {
    const std::string iso = makeIso(scratch);
    const auto image = slurp(iso);
    ASSERT_EQ(image.size() % 2048, 0u);
    const int32_t blocks = int32_t(image.size() / 2048);
    ASSERT_GE(blocks, 300);
    DriveBus b(R"([{"target": 1, "kind": "cd-recorder", "spinUpMs": 0,
                   "medium": {"type": "cd-r", "file": "sao.cdr"}}])",
               scratch.path());
    ASSERT_TRUE(b.setWriteParameters(2, 8, 4, false, 0).good());
    std::vector<uint8_t> cue;
    // Builds one 8-byte cue sheet entry: control, track, index, data form, a zero byte and the
    // time. Times are absolute, so address 0 becomes 00:02:00; the lead-in entry has no address
    // and gets zeros instead.
    auto add = [&](int ctl, int tno, int index, int form, int32_t lba) {
        uint8_t m, s, f;
        cd::lbaToMsf(lba, &m, &s, &f);
        if (tno == 0) m = s = f = 0;
        cue.insert(cue.end(), {uint8_t(ctl), uint8_t(tno), uint8_t(index), uint8_t(form), 0, m, s, f});
    };
    add(0x41, 0, 0, 0x14, 0);
    add(0x41, 1, 0, 0x10, -150);
    add(0x41, 1, 1, 0x10, 0);
    // The lead-out is placed two blocks after the image, which matches the two zero blocks added
    // to the stream below.
    add(0x41, 0xAA, 1, 0x14, blocks + 2);
    std::vector<uint8_t> cdb(10, 0);
    cdb[0] = 0x5D;
    // Four entries of 8 bytes give 32, the cue sheet length the command announces.
    cdb[8] = uint8_t(cue.size());
    ASSERT_TRUE(b.out(cdb, cue).good());
    // In session-at-once recording the host sends the pregap too: 150 zero blocks, the image, then
    // two more zero blocks. The run starts at -150 so that the image's first block lands on
    // address 0.
    std::vector<uint8_t> stream(150 * 2048, 0);
    stream.insert(stream.end(), image.begin(), image.end());
    stream.resize(stream.size() + 2 * 2048, 0);
    ASSERT_TRUE(b.writeRun(-150, stream, 2048, 25).good());
    ASSERT_TRUE(b.synchronize().good());

    std::string error;
    const std::string exported = scratch.file("exported.iso");
    ASSERT_TRUE(b.drive().disc()->exportIso(exported, &error)) << error;
    const auto back = slurp(exported);
    // The exported track may be longer than the image because the two padding blocks belong to it,
    // so the image is compared as the beginning of the export.
    ASSERT_GE(back.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), back.begin()));
    const std::string listing = run("isoinfo -l -i '" + exported + "'");
    // isoinfo lists the plain ISO 9660 names in upper case here, while xorriso below shows the
    // names as the files were created, so the two tools check different name records.
    EXPECT_NE(listing.find("README.TXT"), std::string::npos) << listing;
    EXPECT_NE(listing.find("BIG.BIN"), std::string::npos) << listing;
    const std::string found = run("xorriso -indev '" + exported + "' -find / -type f");
    EXPECT_NE(found.find("/docs/notes.txt"), std::string::npos) << found;
    EXPECT_NE(found.find("/big.bin"), std::string::npos) << found;

    // The whole disc as .bin/.cue, as cd-info reads it, and loaded back as a pressed disc.
    const std::string cuePath = scratch.file("whole.cue");
    ASSERT_TRUE(b.drive().disc()->exportBinCue(cuePath, &error)) << error;
    const std::string info = run("cd-info --no-device-info --no-cddb --cue-file '" + cuePath + "'");
    EXPECT_NE(info.find("CD-ROM Track List (1 - 1)"), std::string::npos) << info;
    EXPECT_NE(info.find("label `EXPORTED"), std::string::npos) << info;
    // Every exported Mode 1 sector of the track passes the ECC check.
    std::ifstream binFile(scratch.file("whole.bin"), std::ios::binary);
    const std::vector<uint8_t> bin((std::istreambuf_iterator<char>(binFile)), std::istreambuf_iterator<char>());
    ASSERT_GE(bin.size(), size_t(blocks) * 2352);
    int checked = 0;
    for (size_t at = 0; at + 2352 <= bin.size() && checked < blocks; at += 2352) {
        // Byte 15 of a raw sector is its mode. Sectors that are not Mode 1 are passed over and do
        // not count.
        if (bin[at + 15] != 1) continue;
        ASSERT_TRUE(vbustest::EccSyndromesVanish(&bin[at], false)) << "sector " << at / 2352;
        ++checked;
    }
    // Without this count, a file with too few Mode 1 sectors would get through the loop unnoticed.
    EXPECT_EQ(checked, blocks);
    DriveBus pressed(R"([{"target": 1, "kind": "cd-reader", "spinUpMs": 0,
                         "medium": {"type": "cd-rom", "image": "whole.cue"}}])",
                     scratch.path());
    // Block 16 is where an ISO 9660 volume keeps its first volume descriptor, so these four blocks
    // are real file system data and not padding.
    Reply r = pressed.read10(16, 4, 2048);
    ASSERT_TRUE(r.good());
    EXPECT_TRUE(std::equal(r.data.begin(), r.data.end(), image.begin() + 16 * 2048L));
    EXPECT_EQ(pressed.toc().back().address, blocks + 2);
}

TEST_F(DiscMedia, ABinCueExportKeepsSessionsAndAudio) {
    DriveBus b(R"([{"target": 1, "kind": "cd-recorder", "spinUpMs": 0, "medium": {"type": "cd-r"}}])", scratch.path());
    // Block type 0 takes raw 2352-byte sectors, as audio needs. The parameters change to 2048-byte
    // data blocks further down, after the audio session has been closed.
    ASSERT_TRUE(b.setWriteParameters(1, 0, 0).good());  // audio track
    const auto sound = patternBlocks(300, 2352, 50);
    ASSERT_TRUE(b.writeRun(0, sound, 2352).good());
    ASSERT_TRUE(b.closeTrack(1).good());
    ASSERT_TRUE(b.closeSession().good());
    ASSERT_TRUE(b.setWriteParameters(1, 8).good());
    // Track number 0xFF asks for the track still to be written. It is read after the session was
    // closed because that moves the next writable address past lead-out and lead-in.
    const int32_t start = b.trackInfo(0xFF).start;
    const auto data = patternBlocks(300, 2048, 51);
    ASSERT_TRUE(b.writeRun(start, data, 2048).good());
    ASSERT_TRUE(b.closeTrack(2).good());
    ASSERT_TRUE(b.closeSession().good());
    std::string error;
    ASSERT_TRUE(b.drive().disc()->exportBinCue(scratch.file("mixed.cue"), &error)) << error;
    const std::string text = run("cat '" + scratch.file("mixed.cue") + "'");
    EXPECT_NE(text.find("REM SESSION 02"), std::string::npos) << text;
    EXPECT_NE(text.find("TRACK 01 AUDIO"), std::string::npos) << text;
    EXPECT_NE(text.find("TRACK 02 MODE1/2352"), std::string::npos) << text;
    EXPECT_EQ(b.drive().disc()->exportIso(scratch.file("mixed.iso"), &error), true) << error;
    // The export holds the data track alone, exactly the 300 blocks written: neither the audio nor
    // the run-out blocks appear in it.
    EXPECT_EQ(slurp(scratch.file("mixed.iso")), data);

    DriveBus pressed(R"([{"target": 1, "kind": "cd-reader", "spinUpMs": 0,
                         "medium": {"type": "cd-rom", "image": "mixed.cue"}}])",
                     scratch.path());
    auto toc = pressed.toc();
    ASSERT_EQ(toc.size(), 3u);
    // The cue sheet's session marks let the loader put the gap between the sessions back, so track
    // 2 returns to the address it was recorded at.
    EXPECT_EQ(toc[1].address, start);
    Reply r = pressed.readCd(3, 1, 1, 0x10, 2352);
    ASSERT_TRUE(r.good());
    EXPECT_TRUE(std::equal(r.data.begin(), r.data.end(), sound.begin() + 3 * 2352L));
    Reply d = pressed.read10(start + 5, 1, 2048);
    ASSERT_TRUE(d.good());
    EXPECT_TRUE(std::equal(d.data.begin(), d.data.end(), data.begin() + 5 * 2048L));
}

}  // namespace
