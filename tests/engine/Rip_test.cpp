// Ripping audio tracks from an emulated reader holding a pressed audio disc
// made with sox: WAV files checked by soxi and against the track bytes, MP3
// files through the encoder library of the build checked by ffprobe, mpg123,
// mp3val and id3v2, the encoder binding against stand-in libraries, the ID3v1
// tag and the ID3 defaults.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../vbus/VbusTestUtil.h"
#include "RipTestSupport.h"
#include "AppSeams.h"
#include "BusTestSupport.h"
#include "Bytes.h"

using bytes::getLe16;
using bytes::getLe32;
using bytes::putLe16;
using bytes::putLe32;
#include "DiscLayoutSupport.h"
#include "Lib_aspi_read.h"
#include "Lib_global.h"
#include "Lib_id3v1.h"
#include "Lib_mp3encode.h"
#include "Lib_recstate.h"
#include "Lib_wavrip.h"
#include "Registry.h"

namespace {

using vbustest::Outcome;
using vbustest::readWholeFile;
using vbustest::runCommand;
using vbustest::ScratchDir;
using namespace riptest;

// Rips tracks of one sox-made disc into files and checks these with outside tools, then tests the
// pure helpers (headers, tags, texts, defaults) without a drive. The disc is built once for the
// suite and shared through this pointer, while each fixture test gets its own bus, output folder
// and registry store. RipWav and RipMp3 open the file, hand the engine an atomic state and return
// its final value. RIP_RUNNING at the end means success, as only a failure or a cancel changes it.
// Cache, registry and encoder folder are set outside the fixture, so SetUp and TearDown must stay
// paired.
AudioDisc* gDisc = nullptr;

const DiscRecorder kReader{0, 1, 0, 0, 0};
const DiscRecorder kDamagedReader{0, 2, 0, 0, 0};

class Rip : public ::testing::Test {
protected:
    // Later tests only read the disc. A failed sox run does not stop the suite here; it leaves ok
    // false, and SetUp then ends each test before a bus is built.
    static void SetUpTestSuite() { gDisc = new AudioDisc; }
    static void TearDownTestSuite() {
        delete gDisc;
        gDisc = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(gDisc->ok) << "sox makes the fixture";
        // A new bus per test means an empty command log, which the counts of read commands below
        // depend on.
        bus_ = std::make_unique<bustest::BoundBus>(AudioDiscBus(*gDisc));
        for (int target : {1, 2}) {
            TestUnitReady(0, target, 0, 0);  // takes the unit attention of the new disc
            ASSERT_EQ(TestUnitReady(0, target, 0, 0), 1);
        }
        ASSERT_EQ(AllocateCache(3), 0);
        // The rows supply the texts the engine looks up by number; the box test below compares
        // against 1 and 172.
        layouttest::UseRows({{1, "Error"}, {172, "Read source disc data error !"}, {432, "Track"}});
        SetRegistry(&registry_);
        SetEncoderFolderForTests("");
    }
    void TearDown() override {
        // The engine holds a plain pointer to registry_, so it is cleared before the member is
        // destroyed.
        SetRegistry(nullptr);
        SetEncoderFolderForTests("");
        FreeCache();
        bus_.reset();
    }

    std::string Out(const std::string& name) const { return out_.file(name); }

    // Rips a track to a WAV file; the final rip state.
    int32_t RipWav(const DiscRecorder& source, const std::string& path, int first, int last) {
        const int handle = OpenFileHandle(path, fmOpenWrite);
        EXPECT_GT(handle, 0);
        // The engine does not set a success value, so the state must start as RIP_RUNNING for the
        // result to mean anything.
        std::atomic<int32_t> state{RIP_RUNNING};
        RipTrackToWave(source, handle, first, last, state);
        ::close(handle);
        return state.load();
    }
    // Encodes a track to MP3 and appends the tag as the MP3 form does.
    int32_t RipMp3(const std::string& path, int first, int last, uint16_t bitRate, const Id3Fields& fields = {}) {
        const int handle = OpenFileHandle(path, fmOpenWrite);
        EXPECT_GT(handle, 0);
        std::atomic<int32_t> state{RIP_RUNNING};
        EncodeTrackToMp3(kReader, handle, first, last, 44100, 0, bitRate, state);
        // The tag is added only after a good encoding, so a failed job leaves no tag in its file.
        // It has to go at the very end, where readers of ID3v1 look for it.
        if (state.load() != RIP_FAILED) {
            const auto tag = BuildId3v1Tag(fields);
            ::lseek(handle, 0, SEEK_END);
            // A tag written only in part fails the job like a failed encoding.
            if (!WriteFull(handle, tag.data(), tag.size())) state.store(RIP_FAILED);
        }
        ::close(handle);
        return state.load();
    }

    std::unique_ptr<bustest::BoundBus> bus_;
    ScopedMessageBoxRecorder boxes_;
    MemoryRegistryStore registry_;
    ScratchDir out_;
};

TEST(WaveHeader, SizesAndFieldsForOneSectorAndAWholeTrack) {
    // One sector, the test track, and a size far above what a CD holds in 16 bits of either count;
    // 200000 sectors are 470,400,000 bytes of samples.
    for (uint32_t sectors : {1u, 301u, 200000u}) {
        SCOPED_TRACE(sectors);
        const auto h = WaveFileHeader(sectors);
        EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "RIFF");
        // The RIFF size leaves out its own first 8 bytes: 44 + 2352 - 8 = 2388 for one sector,
        // which the literal after the loop confirms without the formula.
        EXPECT_EQ(getLe32(&h[4]), sectors * 2352 + 36);
        EXPECT_EQ(std::string(h.begin() + 8, h.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(getLe32(&h[16]), 16u);
        EXPECT_EQ(getLe16(&h[20]), 1);
        EXPECT_EQ(getLe16(&h[22]), 2);
        EXPECT_EQ(getLe32(&h[24]), 44100u);
        // Bytes per second: 44100 samples of 2 channels with 2 bytes each.
        EXPECT_EQ(getLe32(&h[28]), 176400u);
        EXPECT_EQ(getLe16(&h[32]), 4);
        EXPECT_EQ(getLe16(&h[34]), 16);
        EXPECT_EQ(std::string(h.begin() + 36, h.begin() + 40), "data");
        EXPECT_EQ(getLe32(&h[40]), sectors * 2352);
    }
    EXPECT_EQ(getLe32(&WaveFileHeader(1)[4]), 2388u);
}

TEST_F(Rip, WavFilesHoldTheTrackBytesAndPassSoxi) {
    // first and last are both included, so 5 to 5 is one sector. A null bytes pointer marks the
    // case compared with the middle of track 1 instead of a whole track.
    struct Case {
        const char* name;
        int first, last;
        const std::vector<uint8_t>* bytes;
    } cases[] = {{"Track01.wav", 0, kTrack1Sectors - 1, &gDisc->track1},
                 {"Track02.wav", kTrack2Start, kTrack2Start + kTrack2Sectors - 1, &gDisc->track2},
                 {"one.wav", 5, 5, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Out(c.name);
        ASSERT_EQ(RipWav(kReader, path, c.first, c.last), RIP_RUNNING);
        const std::vector<uint8_t> file = readWholeFile(path);
        const size_t sectors = size_t(c.last - c.first + 1);
        // This must stay fatal: the comparisons below pass no end for the expected bytes, so a
        // file that is too long would read past them.
        ASSERT_EQ(file.size(), 44 + sectors * 2352);
        if (c.bytes) EXPECT_TRUE(std::equal(file.begin() + 44, file.end(), c.bytes->begin()));
        else EXPECT_TRUE(std::equal(file.begin() + 44, file.end(), gDisc->track1.begin() + 5 * 2352));
        // An outside reader checks the header as well. A sector has 588 samples per channel, so
        // track 1 shows 176988.
        const Outcome soxi = runCommand("soxi '" + path + "'");
        ASSERT_EQ(soxi.status, 0) << soxi.output;
        EXPECT_NE(soxi.output.find("Sample Rate    : 44100"), std::string::npos) << soxi.output;
        EXPECT_NE(soxi.output.find("Channels       : 2"), std::string::npos);
        EXPECT_NE(soxi.output.find("Precision      : 16-bit"), std::string::npos);
        EXPECT_NE(soxi.output.find(std::to_string(sectors * 588) + " samples"), std::string::npos) << soxi.output;
    }
    EXPECT_TRUE(boxes_->shown().empty());
    // Reads of 25 sectors: 301 sectors take 12 full blocks and one of 1.
    std::vector<int> counts;
    // Bytes 6 to 8 of READ CD hold the sector count, high byte first. The log covers all three
    // rips in order, so the first 13 reads belong to track 1.
    for (const auto& cdb : bustest::CdbsOf(**bus_, 0xBE)) counts.push_back(bytes::getBe24(&cdb[6]));
    ASSERT_GE(counts.size(), 13u);
    EXPECT_EQ(std::count(counts.begin(), counts.begin() + 13, 25), 12);
    EXPECT_EQ(counts[12], 1);
}

TEST_F(Rip, AnUnreadableBlockShowsOneBoxAndFailsTheRip) {
    int blocks = 0;
    std::atomic<int32_t> state{RIP_RUNNING};
    const int handle = OpenFileHandle(Out("bad.wav"), fmOpenWrite);
    RipTrackToWave(kDamagedReader, handle, 0, kTrack1Sectors - 1, state, [&](int) { ++blocks; });
    ::close(handle);
    EXPECT_EQ(state.load(), RIP_FAILED);
    // Exactly one box, although the rip is also reported as failed through the state.
    ASSERT_EQ(boxes_->shown().size(), 1u);
    EXPECT_EQ(boxes_->shown()[0].text, "Read source disc data error !");
    EXPECT_EQ(boxes_->shown()[0].title, "Error");
    EXPECT_EQ(boxes_->shown()[0].flags, unsigned(MB_OK | MB_ICONSTOP));
    // Sector 160 lies in block 160 / 25 = 6, counted from 0, which spans 150 to 174. The callback
    // runs for that block too, giving 7 calls, and no further block follows.
    EXPECT_EQ(blocks, kUnreadable / 25 + 1) << "the loop goes on after the failed block";
}

TEST_F(Rip, ACancelBetweenBlocksEndsTheLoop) {
    std::atomic<int32_t> state{RIP_RUNNING};
    int blocks = 0;
    const int handle = OpenFileHandle(Out("cancel.wav"), fmOpenWrite);
    RipTrackToWave(kReader, handle, 0, kTrack1Sectors - 1, state, [&](int) {
        // A cancel uses the same state value as a failure. The rip sees it before the fourth
        // block, so 3 calls are made, and no box appears because no read went wrong.
        if (++blocks == 3) state.store(RIP_FAILED);
    });
    ::close(handle);
    EXPECT_EQ(blocks, 3);
    EXPECT_TRUE(boxes_->shown().empty());
}

TEST_F(Rip, AFullDiskFailsTheRipWithoutABox) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // On Linux writes to this device fail with "no space left", which gives a full disk without
    // filling one. Unlike a read error, it shows only in the state.
    const int handle = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(handle, 0);
    std::atomic<int32_t> state{RIP_RUNNING};
    RipTrackToWave(kReader, handle, 0, 30, state);
    ::close(handle);
    EXPECT_EQ(state.load(), RIP_FAILED);
    EXPECT_TRUE(boxes_->shown().empty());
}

TEST(RipTexts, LengthAndSize) {
    layouttest::UseRows({{432, "Track"}});
    EXPECT_EQ(TrackLengthText(3, 1000, 1074), "Track 3 (00:01:02 M:S:F)");
    EXPECT_EQ(MegabytesText(2396), "0.00 MB");
    // The size is cut, not rounded: 707996 bytes are 0.675 MB and give 0.67.
    EXPECT_EQ(MegabytesText(int64_t(301) * 2352 + 44), "0.67 MB");
    // 5 GiB does not fit in 32 bits, so the byte count has to stay 64 bits wide throughout.
    EXPECT_EQ(MegabytesText(int64_t(5) << 30), "5120.00 MB");
}

// MP3 files made through the build's encoder library: the bit rate picks the
// library, the stream is what ffprobe, mpg123 and mp3val accept, it decodes to
// the track's length give or take the encoder's delay, and the ID3v1 tag is
// the only tag.
TEST_F(Rip, Mp3FilesThroughTheEncoderLibrary) {
    SetEncoderFolderForTests(VANDREL_BIN_DIR);
    // 64 goes to Lame_Enc.so, 128 and 320 to BladeEnc.so; the border is at 128.
    for (uint16_t bitRate : {64, 128, 320}) {
        SCOPED_TRACE(bitRate);
        const std::string path = Out("Track01-" + std::to_string(bitRate) + ".mp3");
        Id3Fields fields{"Track01", "Vandrel Tests", "Pressed Tones", "2026", "ripped"};
        ASSERT_EQ(RipMp3(path, 0, kTrack1Sectors - 1, bitRate, fields), RIP_RUNNING);
        const Outcome probe = runCommand(
            "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,bit_rate -of default=nw=1 '" + path +
            "'");
        ASSERT_EQ(probe.status, 0) << probe.output;
        EXPECT_NE(probe.output.find("codec_name=mp3"), std::string::npos) << probe.output;
        EXPECT_NE(probe.output.find("sample_rate=44100"), std::string::npos) << probe.output;
        EXPECT_NE(probe.output.find("channels=2"), std::string::npos) << probe.output;
        EXPECT_NE(probe.output.find("bit_rate=" + std::to_string(bitRate * 1000)), std::string::npos) << probe.output;
        const Outcome test = runCommand("mpg123 -q -t '" + path + "'");
        EXPECT_EQ(test.status, 0) << test.output;
        const Outcome val = runCommand("mp3val '" + path + "'");
        // Only a warning in the text counts here; the tool's exit status is not looked at.
        EXPECT_EQ(val.output.find("WARNING"), std::string::npos) << val.output;
        // soxi -s prints the bare sample count, so the output can be parsed as a number.
        const Outcome decode = runCommand("mpg123 -q -w '" + path + ".wav' '" + path + "' && soxi -s '" + path + ".wav'");
        ASSERT_EQ(decode.status, 0) << decode.output;
        const long samples = std::stol(decode.output);
        EXPECT_GE(samples, kTrack1Sectors * 588);
        // An MP3 frame holds 1152 samples per channel, so up to two frames and a half more are
        // allowed: 176988 + 2880 = 179868. The lower bound ensures no sample of the track is lost.
        EXPECT_LE(samples, kTrack1Sectors * 588 + 2 * 1152 + 576) << "more than the encoder's delay and padding";
        const Outcome tags = runCommand("id3v2 -l '" + path + "'");
        EXPECT_NE(tags.output.find("Title  : Track01"), std::string::npos) << tags.output;
        EXPECT_NE(tags.output.find("Artist: Vandrel Tests"), std::string::npos) << tags.output;
        EXPECT_NE(tags.output.find("Album  : Pressed Tones"), std::string::npos) << tags.output;
        EXPECT_NE(tags.output.find("Year: 2026"), std::string::npos) << tags.output;
        EXPECT_NE(tags.output.find("No ID3v2 tag"), std::string::npos) << tags.output;
        const std::vector<uint8_t> file = readWholeFile(path);
        ASSERT_GT(file.size(), 128u);
        // An ID3v1 tag is the last 128 bytes of the file.
        EXPECT_EQ(std::string(file.end() - 128, file.end() - 125), "TAG");
    }
    EXPECT_TRUE(boxes_->shown().empty());
}

// The stand-in encoders show the calls made: a track that is a whole number of
// chunks ends with a chunk of 0 samples before the flush.
TEST_F(Rip, ChunksAndTheEmptyLastChunk) {
    SetEncoderFolderForTests(std::string(VANDREL_FAKE_ENC_DIR) + "/log");
    const std::string path = Out("log.mp3");
    const int handle = OpenFileHandle(path, fmOpenWrite);
    std::atomic<int32_t> state{RIP_RUNNING};
    EncodeTrackToMp3(kReader, handle, kTrack2Start, kTrack2Start + kTrack2Sectors - 1, 44100, 0, 128, state);
    ::close(handle);
    ASSERT_EQ(state.load(), RIP_RUNNING);
    const std::vector<uint8_t> file = readWholeFile(path);
    // 96 sectors are 49 chunks of 2304 samples.
    ASSERT_EQ(file.size(), 50u * 5 + 4);
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(file[size_t(i) * 5], 'C');
        EXPECT_EQ(getLe32(&file[size_t(i) * 5 + 1]), i < 49 ? 2304u : 0u) << "chunk " << i;
    }
    EXPECT_EQ(std::string(file.end() - 4, file.end()), "END!");
}

TEST_F(Rip, EncoderLibrariesThatCannotServeFailTheJobSilently) {
    // Each case breaks the binding at a different step, and all must look the same from outside:
    // failed state, empty file, no box.
    struct Case {
        const char* folder;
        uint16_t bitRate;
    } cases[] = {
        {"noversion", 128},  // an entry point is missing
        {"initfails", 128},  // the stream is refused
        {"hugechunk", 128},  // chunks larger than the slots (2^31 samples)
        {"log", 64},         // Lame_Enc.so is not there
        {"nowhere", 128},    // no library at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        SetEncoderFolderForTests(std::string(VANDREL_FAKE_ENC_DIR) + "/" + c.folder);
        const std::string path = Out(std::string(c.folder) + ".mp3");
        const int handle = OpenFileHandle(path, fmOpenWrite);
        std::atomic<int32_t> state{RIP_RUNNING};
        EncodeTrackToMp3(kReader, handle, 0, 30, 44100, 0, c.bitRate, state);
        ::close(handle);
        EXPECT_EQ(state.load(), RIP_FAILED);
        // The file was created by opening it; the size shows that nothing was written before the
        // encoder was ready.
        EXPECT_EQ(std::filesystem::file_size(path), 0u);
    }
    EXPECT_TRUE(boxes_->shown().empty());
    // The encoder has to be bound before the first read, so a job that cannot encode does not
    // touch the disc.
    EXPECT_TRUE(bustest::CdbsOf(**bus_, 0xBE).empty()) << "a sector was read without an encoder";
}

// The program's folder first, then ../../library/mp3/ from it; never the
// working folder.
TEST_F(Rip, TheLibraryIsFoundBesideTheProgramOrInItsLibraryFolder) {
    const std::string root = Out("install");
    const std::string fake = std::string(VANDREL_FAKE_ENC_DIR) + "/log/BladeEnc.so";
    std::filesystem::create_directories(root + "/a/b");
    std::filesystem::create_directories(root + "/library/mp3");
    std::filesystem::copy_file(fake, root + "/library/mp3/BladeEnc.so");
    // From root/a/b/ two steps up lead to root, so the copy in root/library/mp3 is found.
    SetEncoderFolderForTests(root + "/a/b/");
    EXPECT_TRUE(Mp3EncoderBinding(128));
    // Unloading between the checks keeps a library already bound from answering for the next
    // lookup.
    UnloadEncoder();
    EXPECT_FALSE(Mp3EncoderBinding(64)) << "Lame_Enc.so is nowhere";
    UnloadEncoder();

    // The working folder belongs to the whole process, so it is kept here and restored below for
    // the tests that follow.
    const std::string cwd = std::filesystem::current_path();
    std::filesystem::create_directories(root + "/work");
    std::filesystem::copy_file(fake, root + "/work/BladeEnc.so");
    std::filesystem::current_path(root + "/work");
    // Neither this folder nor library/mp3 two steps above it holds a library, so the copy in the
    // working folder is the only one a wrong search could find.
    SetEncoderFolderForTests(root + "/empty/");
    EXPECT_FALSE(Mp3EncoderBinding(128)) << "loaded from the working folder";
    UnloadEncoder();
    std::filesystem::current_path(cwd);
    EXPECT_STREQ(EncoderLibraryName(127), "Lame_Enc.so");
    EXPECT_STREQ(EncoderLibraryName(128), "BladeEnc.so");
}

TEST(Mp3Config, TheRecordsBytes) {
    uint8_t config[27];
    // The filler makes any byte the function leaves unset fail the comparison.
    std::memset(config, 0xEE, sizeof config);
    FillMp3EncoderConfig(config, 44100, 3, 320);
    // Little-endian and without padding: 44100 is 0xAC44 at offset 4, the mode follows at 8, and
    // 320, or 0x0140, starts at the odd offset 9. The bytes not listed must be 0.
    const uint8_t expected[27] = {0, 0, 0, 0, 0x44, 0xAC, 0, 0, 3, 0x40, 0x01};
    EXPECT_EQ(0, std::memcmp(config, expected, sizeof expected));
}

TEST(Id3Tag, FieldsWidthsAndLatin1) {
    Id3Fields f;
    f.title = "Café ünd Straße";
    f.artist = std::string(40, 'A');
    f.album = "日本 Album";
    f.year = "2026";
    f.comment = std::string(29, 'x') + "é";  // the 30th character is two bytes in UTF-8
    const auto tag = BuildId3v1Tag(f);
    EXPECT_EQ(std::string(tag.begin(), tag.begin() + 3), "TAG");
    // A text shorter than its field is followed by zeros, so it can be read as a C string. The
    // literal is split because the e would otherwise be taken as part of the hex escape.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&tag[3])), "Caf\xE9 \xFCnd Stra\xDF" "e");
    // 40 characters are cut to the field's 30, with no terminating zero inside the field.
    EXPECT_EQ(std::string(tag.begin() + 33, tag.begin() + 63), std::string(30, 'A'));
    // A character outside Latin-1 becomes one question mark, not one for each of its UTF-8 bytes.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&tag[63])), "?? Album");
    EXPECT_EQ(std::string(tag.begin() + 93, tag.begin() + 97), "2026");
    // The width is counted after conversion: 29 + 1 characters fit in 30, although the UTF-8 text
    // has 31 bytes. Cutting first would lose the last one.
    EXPECT_EQ(tag[97 + 29], 0xE9);
    EXPECT_EQ(tag[127], 0);
    EXPECT_EQ(FieldText(&tag[3], 30), "Café ünd Straße");
    EXPECT_EQ(FieldText(&tag[93], 4), "2026");
    EXPECT_EQ(Latin1Field("\xFF\xFE" "ab", 30), "??ab") << "bytes that are not UTF-8";
}

TEST(Id3Defaults, RoundTripMissingKeyAndOversizedValues) {
    MemoryRegistryStore store;
    SetRegistry(&store);
    Id3Defaults loaded;
    loaded.tag[3] = 'K';
    loaded.bitRate = 99;
    // A missing key treats the two kinds of value differently: tag texts stay as the caller set
    // them, while the bit rate goes from 99 to 0.
    LoadId3Defaults("trackclone", loaded);
    EXPECT_EQ(loaded.tag[3], 'K') << "a missing key leaves the fields";
    EXPECT_EQ(loaded.bitRate, 0u);

    Id3Defaults saved;
    saved.tag = BuildId3v1Tag({"Title", "Artist", "Album", "1999", "Comment"});
    saved.sampleRate = 44100;
    saved.mode = 3;
    saved.bitRate = 192;
    SaveId3Defaults("trackclone", saved);
    const std::string key = "Software\\Tallowin\\Vandrel Vurizi\\trackclone";
    auto artist = store.value(RegRoot::CurrentUser, key, "ID3 Artist");
    ASSERT_TRUE(artist);
    EXPECT_EQ(artist->type, RegType::Binary);
    // The whole field is stored, zeros included, so a 6-letter artist still takes 30 bytes.
    EXPECT_EQ(artist->binary.size(), 30u);
    EXPECT_EQ(store.value(RegRoot::CurrentUser, key, "ID3 Year")->binary.size(), 4u);
    // Numbers are stored as 4 bytes, low byte first, in a binary value.
    EXPECT_EQ(store.value(RegRoot::CurrentUser, key, "ID3 Bitrate")->binary, (std::vector<uint8_t>{192, 0, 0, 0}));

    Id3Defaults back;
    LoadId3Defaults("trackclone", back);
    EXPECT_EQ(back.sampleRate, 44100u);
    EXPECT_EQ(back.mode, 3u);
    EXPECT_EQ(back.bitRate, 192u);
    // Only the text fields are compared, title to comment, bytes 3 to 126; the signature before
    // them and the last byte are left out.
    for (int i = 3; i < 127; ++i) EXPECT_EQ(back.tag[size_t(i)], saved.tag[size_t(i)]) << i;

    // A value larger than its field leaves the field as it was.
    store.setValue(RegRoot::CurrentUser, key, "ID3 Year", RegValue::Binary({'1', '2', '3', '4', '5'}));
    Id3Defaults kept;
    kept.tag[93] = 'Y';
    LoadId3Defaults("trackclone", kept);
    EXPECT_EQ(kept.tag[93], 'Y');
    EXPECT_EQ(kept.tag[33], 'A');
    // store is local to this test, so the engine's pointer to it must be cleared before it goes
    // out of scope.
    SetRegistry(nullptr);
}

// Leading spaces and one sign are accepted, and reading stops at the first character that is not a
// digit. No digits give 0, and a number too large for 32 bits stops at INT32_MAX instead of
// wrapping.
TEST(LeadingNumber, Texts) {
    const std::pair<const char*, int> cases[] = {
        {"44100 Hz", 44100}, {"128 kBit/s", 128}, {"  -7x", -7}, {"+12", 12}, {"Stereo", 0}, {"", 0}, {"99999999999", INT32_MAX},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(LeadingNumber(text), value) << text;
}

}  // namespace
