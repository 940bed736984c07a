// A raw session written by a test driver with the engine's sector and
// sub-channel toolkit: lead-in with the table of contents in Q, pause, a data
// track (scrambled) and an audio track, lead-out. The emulated recorder
// decodes and checks every block with its own CD code; the disc then reads
// back equal to the source with every Q valid, and its export is read by
// cdrdao and by crcmod (CRC-16/GSM over every Q of the sub-channel file).
// Faults of the stream (a bad CRC, an unscrambled sector, a wrong table of
// contents, a bad EDC, a wrong start) are refused or recorded as a disc would.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Bytes.h"
#include "DriveTestBus.h"
#include "Lib_aspi.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_leadintoc.h"
#include "CdSector.h"
#include "Lib_disclayout.h"
#include "Lib_rawsector.h"

namespace {

using drivetest::DriveTestBus;

std::string RunTool(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        *status = -1;
        return output;
    }
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    *status = ::pclose(pipe);
    return output;
}

struct Sent {
    uint8_t status = 0;
    uint8_t key = 0, asc = 0, ascq = 0;
    bool ok() const { return status == REQUEST_DONE; }
};

Sent Send(ScsiCommand& command) {
    Sent s;
    s.status = command.Execute(0);
    const uint8_t* sense = command.Srb().sense;
    s.key = sense[2] & 0x0F, s.asc = sense[12], s.ascq = sense[13];
    return s;
}

// What a test may do to the stream: change a block before it is sent (its
// main data and its 16- or 96-byte sub-channel, already packed).
using Mutation = std::function<void(int32_t lba, uint8_t* block, int unit)>;

// Changes the Q and the P flag of a block sent with 96 packed P-W bytes; the
// Q's CRC is made again, so only the changed field is wrong.
void ChangeQ(uint8_t* block, const std::function<void(SubQEntry&)>& change) {
    SubQEntry q{};
    bool p = false;
    vbus::cd::qOfSubChannel(block + 2352, q.bytes, &p);
    q.bytes[kSubQPFlag] = p ? kSubQPOn : 0;
    change(q);
    const uint16_t crc = QChannelCrc(q.bytes, 10);
    q.bytes[10] = uint8_t(crc >> 8);
    q.bytes[11] = uint8_t(crc);
    PackSubChannelPW(q, block + 2352);
}

// Frames as the three BCD bytes of a Q time.
void PutTime(uint8_t* at, int frames) {
    at[0] = vbus::cd::toBcd(frames / 4500);
    at[1] = vbus::cd::toBcd(frames / 75 % 60);
    at[2] = vbus::cd::toBcd(frames % 75);
}

class RawSession : public DriveTestBus {
protected:
    void SetUp() override {
        DriveTestBus::SetUp();
        const std::string make =
            "cd '" + scratch_ +
            "' && mkdir tree && yes raw-session-data | head -c 700000 > tree/data.bin && echo raw > tree/readme.txt"
            " && genisoimage -quiet -R -V RAWSRC -o data.iso tree"
            " && sox -n -r 44100 -c 2 -b 16 -e signed-integer -L tone.raw synth 5 sine 440 gain -6";
        ASSERT_EQ(std::system(make.c_str()), 0) << "genisoimage and sox make the source";
        std::ofstream(Scratch("src.cue")) << "FILE \"data.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                                             "FILE \"tone.raw\" BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n"
                                             "    INDEX 01 00:00:00\n";
        std::ofstream(Scratch("two.cue")) << "FILE \"tone.raw\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                             "REM SESSION 02\n"
                                             "FILE \"data.iso\" BINARY\n  TRACK 02 MODE1/2048\n    INDEX 01 00:00:00\n";
        StartDrives("97:26:66");
    }

    // The source layout, as a raw copy reads it from the source disc.
    void ReadSourceLayout() {
        const vbus::Disc& src = *bus().drive(0, 2, 0)->disc();
        InitLayoutRecord(source_, kRmgImageName);
        const auto& tracks = src.tracks();
        const auto& sessions = src.sessions();
        for (size_t i = 0; i < tracks.size(); ++i) {
            const bool lastOfSession = i + 1 == tracks.size() || tracks[i + 1].session != tracks[i].session;
            source_.trackMode[i] = tracks[i].mode;
            source_.trackStart[i] = tracks[i].start;
            source_.trackLastReadable[i] =
                (lastOfSession ? sessions[size_t(tracks[i].session - 1)].leadOutStart : tracks[i + 1].pregapStart) - 1;
            const int s = tracks[i].session - 1;
            if (source_.sessionFirstTrack[s] == 0) source_.sessionFirstTrack[s] = int(i) + 1;
            source_.sessionLastTrack[s] = int(i) + 1;
        }
        for (size_t s = 0; s < sessions.size(); ++s) source_.sessionLeadOut[s] = sessions[s].leadOutStart + 150;
        source_.sessionCount = int(sessions.size());
        source_.trackCount = int(tracks.size());
        source_.appendable = sessions.size() > 1 ? 1 : 0;
    }

    // A blank CD-R whose ATIP lead-in starts at atipLeadIn, and the source disc in a reader.
    void StartDrives(const std::string& atipLeadIn) {
        StartBus(R"([{"target": 1, "lun": 0, "kind": "cd-recorder", "vendor": "VANDREL", "product": "CD-RW VR-4816",
                      "revision": "1.00", "medium": {"type": "cd-r", "file": "rec.disc", "atipLeadIn": ")" +
                 atipLeadIn + R"("}},
                     {"target": 2, "lun": 0, "kind": "cd-reader", "vendor": "VANDREL", "product": "CD-ROM VR-READ",
                      "revision": "1.00", "medium": {"type": "cd-rom", "image": ")" +
                 sourceCue_ + R"("}}])");
        ReadSourceLayout();
    }

    // The source sector at lba as the copy keeps it: raw, data sectors scrambled.
    std::vector<uint8_t> SourceSector(int32_t lba, bool scrambled) {
        std::vector<uint8_t> raw(2352);
        vbus::SectorKind kind;
        EXPECT_EQ(bus().drive(0, 2, 0)->disc()->readRaw(lba, raw.data(), &kind), vbus::Disc::Read::Ok) << lba;
        if (scrambled && kind != vbus::SectorKind::Audio) ScrambleSector(raw.data() + 12, 2340);
        return raw;
    }

    // Writes the session raw in blocks of `unit` bytes, as the raw writer lays
    // it out; the first refused command's result, or the last good one.
    Sent WriteSession(int unit, const Mutation& mutate = {}, int32_t startShift = 0) {
        int leadIn = 0;
        EXPECT_EQ(ReadDiscInfo(0, 1, 0, nullptr, nullptr, &leadIn), 0);
        RawSessionInputs in;
        in.vendorType = unit == 2368 ? 2 : 5;
        in.atipLeadIn = in.leadInStart = leadIn;
        int freeBlocks = 0;
        ReadTrackInfoRetry(0, 1, 0, 0xFF, &in.nextWritable, nullptr, &freeBlocks, nullptr);
        in.freeBlocks = freeBlocks;
        EXPECT_TRUE(BuildRawSessionTables(source_, in));
        if (tweakRing_) tweakRing_();
        std::vector<uint8_t> staging(61200);
        PrepareRawStaging(staging.data(), 2352);
        int32_t c = leadIn - 450150 + startShift;
        std::vector<uint8_t> command;
        int32_t commandLba = c;
        int blocks = 0;
        auto flush = [&]() -> Sent {
            Sent s;
            s.status = REQUEST_DONE;
            if (blocks == 0) return s;
            ScsiCommand write(0, 1, 0, ASPI_FLAG_DATA_OUT, uint32_t(command.size()), 10);
            write.Cdb()[0] = 0x2A;
            bytes::putBe32(write.Cdb() + 2, uint32_t(commandLba));
            bytes::putBe16(write.Cdb() + 7, uint16_t(blocks));
            std::memcpy(write.Data(), command.data(), command.size());
            s = Send(write);
            command.clear();
            blocks = 0;
            return s;
        };
        // Sessions follow one another in the stream: lead-out, next lead-in, next tracks.
        for (int session = 0; session < source_.sessionCount; ++session) {
            if (session > 0) {
                EXPECT_TRUE(BuildLeadInToc(source_, session));
            }
            QRingSpanRecord& span = QRingSpan[session];
            const int firstTrack = source_.sessionFirstTrack[session], lastTrack = source_.sessionLastTrack[session];
            for (int t = firstTrack; t <= lastTrack; ++t) {
                const int mode = source_.trackMode[t - 1];
                const int start = source_.trackStart[t - 1];
                const int end = source_.trackLastReadable[t - 1];
                const int leadOutLength = t == lastTrack ? (session == 0 ? 6750 : 2250) : 0;
                const int writeEnd = t == lastTrack ? source_.sessionLeadOut[session] - 151 + leadOutLength
                                                    : source_.trackStart[t] - 1;
                const int nextMode = t < lastTrack ? source_.trackMode[t] : mode;
                for (; c <= writeEnd; ++c) {
                    std::vector<uint8_t> block(size_t(unit), 0);
                    SubQEntry q{};
                    auto emptySector = [&](int m) {
                        if (m == 0) return;
                        std::memcpy(block.data(), staging.data(), 2352);
                        std::memset(block.data() + 12, 0, 12);
                        BuildSectorHeader(c, block.data(), uint8_t(m));
                        if (m == 2) block[18] = block[22] = 0x20;
                        ScrambleSector(block.data() + 12, 12);
                    };
                    if (c < start - 150) {
                        emptySector(mode);
                        q = LeadInQRing[span.next];
                        span.next = span.next + 1 >= span.first + span.count ? span.first : span.next + 1;
                        FixSubQ(q, c - start + 450150);
                    } else if (c < start) {
                        emptySector(mode);
                        // The pause, counting down to 0 at its last block.
                        MakePregapQ(q, mode, t, start - 1 - c, c + 150);
                    } else if (c <= end) {
                        const std::vector<uint8_t> s = SourceSector(c, true);
                        std::memcpy(block.data(), s.data(), 2352);
                        MakeTrackQ(q, mode, t, c - start, c + 150, c == start || c > end - 150 ? kSubQPOn : 0);
                    } else if (leadOutLength == 0) {
                        // The next track's pause, counting down to 0 at its last block.
                        emptySector(nextMode);
                        MakePregapQ(q, nextMode, t + 1, writeEnd - c, c + 150);
                    } else if (c < writeEnd - leadOutLength + 1) {
                        emptySector(mode);
                        MakeTrackQ(q, mode, t, c - start, c + 150, kSubQPOn);
                    } else {
                        emptySector(mode);
                        MakeTrackQ(q, mode, kPointLeadOut, leadOutLength - (writeEnd - c + 1), c + 150, kSubQPOn);
                    }
                    if (unit == 2368) std::memcpy(block.data() + 2352, q.bytes, 16);
                    else PackSubChannelPW(q, block.data() + 2352);
                    sentQ_[c] = q;
                    if (mutate) mutate(c, block.data(), unit);
                    if (blocks == 0) commandLba = c;
                    command.insert(command.end(), block.begin(), block.end());
                    if (++blocks == 25) {
                        const Sent s = flush();
                        if (!s.ok()) return s;
                    }
                }
            }
        }
        const Sent s = flush();
        if (!s.ok()) return s;
        ScsiCommand sync(0, 1, 0, 0, 0, 10);
        sync.Cdb()[0] = 0x35;
        return Send(sync);
    }

    bool SetRaw(int unit) {
        // Write type 3 with data block type 1 (16-byte P-Q) or 3 (96 P-W bytes).
        return (unit == 2368 ? SetWriteParamsRaw16(0, 1, 0, WRITE_TYPE_RAW, 0, 128, 0, 0, 150)
                             : SetWriteParamsRawCopy(0, 1, 0, WRITE_TYPE_RAW, 0, 128, 0, 0, 150)) == 0;
    }

    // READ CD of count blocks at lba: 2352 bytes of main data and the formatted Q.
    Sent ReadWithQ(int32_t lba, int count, std::vector<uint8_t>& out) {
        ScsiCommand read(0, 1, 0, ASPI_FLAG_DATA_IN, uint32_t(count * (2352 + 16)), 12);
        read.Cdb()[0] = 0xBE;
        bytes::putBe32(read.Cdb() + 2, uint32_t(lba));
        bytes::putBe24(read.Cdb() + 6, uint32_t(count));
        read.Cdb()[9] = 0xF8;
        read.Cdb()[10] = 0x02;
        const Sent s = Send(read);
        out.assign(read.Data(), read.Data() + count * (2352 + 16));
        return s;
    }

    std::string sourceCue_ = "src.cue";
    DiscLayoutRecord source_{};
    std::map<int32_t, SubQEntry> sentQ_;
    std::function<void()> tweakRing_;
};

class RawSessionUnits : public RawSession, public ::testing::WithParamInterface<int> {};

TEST_P(RawSessionUnits, ReadsBackEqualToTheSourceWithEveryQValid) {
    const int unit = GetParam();
    ASSERT_TRUE(SetRaw(unit));
    const Sent done = WriteSession(unit);
    EXPECT_EQ(Log(0x2A).front().cdb[2], 0xFF);  // the first write goes to -11634, in the lead-in
    EXPECT_EQ(int32_t(bytes::getBe32(Log(0x2A).front().cdb.data() + 2)), -11634);
    ASSERT_TRUE(done.ok()) << bus().drive(0, 1, 0)->rawFault() << " sense " << int(done.key) << "/" << int(done.asc);

    // The table of contents the lead-in carried: the source's tracks and lead-out.
    int count = 0, starts[8] = {}, kinds[8] = {};
    ASSERT_EQ(ReadToc(0, 1, 0, 0, 0, &count, starts, kinds, 8), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(starts[0], source_.trackStart[0]);
    EXPECT_EQ(starts[1], source_.trackStart[1]);
    const vbus::Disc& disc = *bus().drive(0, 1, 0)->disc();
    ASSERT_EQ(disc.sessions().size(), 1u);
    EXPECT_EQ(disc.sessions()[0].leadOutStart + 150, source_.sessionLeadOut[0]);
    EXPECT_FALSE(disc.sessions()[0].nextAllowed);  // B0 named no next area

    // Every block from the first pause to the end of the lead-out: main data as
    // the source has it (descrambled), and a Q with a good CRC equal to the one sent.
    const int32_t leadOut = source_.sessionLeadOut[0] - 150;
    int badQ = 0, differentMain = 0, differentQ = 0;
    for (int32_t lba = -150; lba < leadOut + 6750; lba += 25) {
        const int n = std::min<int32_t>(25, leadOut + 6750 - lba);
        std::vector<uint8_t> got;
        const Sent r = ReadWithQ(lba, n, got);
        ASSERT_TRUE(r.ok()) << lba;
        for (int i = 0; i < n; ++i) {
            const uint8_t* block = got.data() + i * (2352 + 16);
            const uint8_t* q = block + 2352;
            if (QChannelCrc(q, 10) != uint16_t(q[10] << 8 | q[11])) ++badQ;
            const SubQEntry& sent = sentQ_[lba + i];
            if (std::memcmp(q, sent.bytes, 12) != 0 || (q[15] & 0x80) != (sent.bytes[15] & 0x80)) ++differentQ;
            const int32_t at = lba + i;
            const bool inTrack = (at >= source_.trackStart[0] && at <= source_.trackLastReadable[0]) ||
                                 (at >= source_.trackStart[1] && at <= source_.trackLastReadable[1]);
            if (inTrack && SourceSector(at, false) != std::vector<uint8_t>(block, block + 2352)) ++differentMain;
        }
    }
    EXPECT_EQ(badQ, 0);
    EXPECT_EQ(differentQ, 0);
    EXPECT_EQ(differentMain, 0);

    // The data track's user data is the image it was made from.
    std::ifstream iso(Scratch("data.iso"), std::ios::binary);
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(iso)), std::istreambuf_iterator<char>());
    ScsiCommand read(0, 1, 0, ASPI_FLAG_DATA_IN, 16 * 2048, 10);
    read.Cdb()[0] = 0x28;
    bytes::putBe16(read.Cdb() + 7, 16);
    ASSERT_TRUE(Send(read).ok());
    EXPECT_TRUE(std::equal(read.Data(), read.Data() + 16 * 2048, image.begin()));

    // The export: cdrdao reads the TOC; crcmod's CRC-16/GSM agrees with every Q of the sub-channel file.
    std::string error;
    ASSERT_TRUE(disc.exportToc(Scratch("out.toc"), &error)) << error;
    int status = 0;
    const std::string toc = RunTool("cd '" + scratch_ + "' && cdrdao show-toc out.toc", &status);
    ASSERT_EQ(status, 0) << toc;
    EXPECT_NE(toc.find("Mode MODE1_RAW"), std::string::npos) << toc;
    EXPECT_NE(toc.find("Mode AUDIO"), std::string::npos) << toc;
    // CRC-16/GSM in crcmod's terms (its initCrc is the preset before the final XOR).
    std::ofstream(Scratch("qcheck.py")) << "import crcmod, sys\n"
                                           "crc = crcmod.mkCrcFun(0x11021, initCrc=0xFFFF, rev=False, xorOut=0xFFFF)\n"
                                           "data = open(sys.argv[1], 'rb').read()\n"
                                           "assert crc(b'123456789') == 0xCE3C\n"
                                           "blocks = len(data) // 96\n"
                                           "bad = sum(1 for i in range(blocks) if crc(data[i*96+12:i*96+22]) != "
                                           "int.from_bytes(data[i*96+22:i*96+24], 'big'))\n"
                                           "print(blocks, bad)\n";
    const std::string check = RunTool("/usr/bin/python3 '" + Scratch("qcheck.py") + "' '" + Scratch("out.sub") + "'", &status);
    ASSERT_EQ(status, 0) << check;
    int blocks = -1, bad = -1;
    ASSERT_EQ(std::sscanf(check.c_str(), "%d %d", &blocks, &bad), 2) << check;
    EXPECT_EQ(blocks, leadOut) << "one sub-channel block for every block of the .bin";
    EXPECT_EQ(bad, 0);
}

INSTANTIATE_TEST_SUITE_P(BlockTypes, RawSessionUnits, ::testing::Values(2368, 2448));

// Two sessions in one stream: the first lead-out (6750 blocks) runs straight
// into the second lead-in, whose Q carries the table of contents built for it.
TEST_F(RawSession, TwoSessionsFollowEachOtherInOneStream) {
    bus_.reset();
    sourceCue_ = "two.cue";
    StartDrives("99:50:00");
    ASSERT_EQ(source_.sessionCount, 2);
    ASSERT_TRUE(SetRaw(2448));
    const Sent done = WriteSession(2448);
    ASSERT_TRUE(done.ok()) << bus().drive(0, 1, 0)->rawFault();
    const vbus::Disc& disc = *bus().drive(0, 1, 0)->disc();
    ASSERT_EQ(disc.sessions().size(), 2u);
    EXPECT_TRUE(disc.sessions()[0].nextAllowed);  // B0 named the next area
    // A multisession copy (the write parameters say so) stays open: the last
    // B0 names where a further session may start.
    EXPECT_EQ(source_.appendable, 1);
    EXPECT_TRUE(disc.sessions()[1].nextAllowed);
    EXPECT_EQ(disc.sessions()[0].leadOutStart + 150, source_.sessionLeadOut[0]);
    EXPECT_EQ(disc.sessions()[1].leadOutStart + 150, source_.sessionLeadOut[1]);
    ASSERT_EQ(disc.tracks().size(), 2u);
    EXPECT_EQ(disc.tracks()[1].start, source_.trackStart[1]);
    EXPECT_EQ(disc.tracks()[1].mode, 1);
    // The second lead-in's sub-channel is on the disc as it was sent.
    const int32_t secondLeadIn = disc.sessions()[0].leadOutStart + 6750;
    EXPECT_TRUE(disc.hasRecordedSubChannel(secondLeadIn));
    uint8_t pw[96];
    disc.subChannelAt(secondLeadIn, pw);
    uint8_t q[12];
    bool p = true;
    vbus::cd::qOfSubChannel(pw, q, &p);
    EXPECT_EQ(std::memcmp(q, sentQ_[secondLeadIn].bytes, 12), 0);
    EXPECT_EQ(q[1], 0x00);  // a lead-in entry
    EXPECT_FALSE(p);
    // The data of the second session reads back as the image.
    std::ifstream iso(Scratch("data.iso"), std::ios::binary);
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(iso)), std::istreambuf_iterator<char>());
    ScsiCommand read(0, 1, 0, ASPI_FLAG_DATA_IN, 16 * 2048, 10);
    read.Cdb()[0] = 0x28;
    bytes::putBe32(read.Cdb() + 2, uint32_t(source_.trackStart[1]));
    bytes::putBe16(read.Cdb() + 7, 16);
    ASSERT_TRUE(Send(read).ok());
    EXPECT_TRUE(std::equal(read.Data(), read.Data() + 16 * 2048, image.begin()));
}

// A test write goes through every check of both sessions and leaves the disc blank.
TEST_F(RawSession, ATestWriteChecksTheStreamAndRecordsNothing) {
    bus_.reset();
    sourceCue_ = "two.cue";
    StartDrives("99:50:00");
    ASSERT_EQ(SetWriteParamsRawCopy(0, 1, 0, WRITE_TYPE_RAW, 1, 128, 1, 0, 150), 0);
    const Sent done = WriteSession(2448);
    ASSERT_TRUE(done.ok()) << bus().drive(0, 1, 0)->rawFault();
    const vbus::Disc& disc = *bus().drive(0, 1, 0)->disc();
    EXPECT_TRUE(disc.sessions().empty());
    EXPECT_TRUE(disc.tracks().empty());
    EXPECT_FALSE(disc.hasRecordedSubChannel(0));
    uint8_t blank = 0;
    ReadDiscInfo(0, 1, 0, nullptr, &blank, nullptr);
    EXPECT_EQ(blank, 1);
}

TEST_F(RawSession, FaultsInTheStreamAreRefusedOrRecordedAsADiscWould) {
    const int32_t dataBlock = source_.trackStart[0] + 40;
    // The audio track's index 1 and its pause before it; the lead-in (from
    // 99:50:00) and the lead-out of the disc made below.
    const int32_t dataStart = source_.trackStart[0], audioStart = source_.trackStart[1], leadInBlock = -500;
    const int32_t leadOutStart = source_.sessionLeadOut[0] - 150;
    const struct {
        const char* name;
        Mutation mutate;
        std::function<void()> tweakRing;
        int32_t startShift;
        uint8_t key, asc, ascq;
        const char* fault;
    } cases[] = {
        {"a Q with a broken CRC",
         [=](int32_t lba, uint8_t* b, int) {
             if (lba == dataBlock) b[2352 + 8 * 10] ^= 0x40;  // one bit of the CRC
         },
         nullptr, 0, 0x05, 0x26, 0x00, "CRC"},
        {"a data sector sent unscrambled",
         [=](int32_t lba, uint8_t* b, int) {
             if (lba == dataBlock) ScrambleSector(b + 12, 2340);
         },
         nullptr, 0, 0x05, 0x26, 0x00, "header"},
        {"a lead-in whose A2 misses the lead-out",
         nullptr,
         [] {
             for (int i = 0; i < QRingSpan[0].count; ++i)
                 if (LeadInQRing[i].bytes[2] == kPointA2) LeadInQRing[i].bytes[9] ^= 0x01;
         },
         0, 0x05, 0x72, 0x03, "A2"},
        {"a start after the lead-in's first block", nullptr, nullptr, 1, 0x05, 0x21, 0x02, ""},
        {"a Q relative time two seconds ahead",
         [=](int32_t lba, uint8_t* b, int) {
             if (lba == dataBlock) ChangeQ(b, [&](SubQEntry& q) { PutTime(q.bytes + 3, lba - dataStart + 150); });
         },
         nullptr, 0, 0x05, 0x26, 0x00, "distance from the track's index 1"},
        {"a pause whose relative time stops counting down",
         [=](int32_t lba, uint8_t* b, int) {
             if (lba == audioStart - 100) ChangeQ(b, [](SubQEntry& q) { PutTime(q.bytes + 3, 101); });
         },
         nullptr, 0, 0x05, 0x26, 0x00, "count down"},
        {"a lead-out relative time one frame ahead",
         [=](int32_t lba, uint8_t* b, int) {
             if (lba == leadOutStart + 5) ChangeQ(b, [](SubQEntry& q) { PutTime(q.bytes + 3, 6); });
         },
         nullptr, 0, 0x05, 0x26, 0x00, "lead-out's start"},
        {"P off in a pause",
         [=](int32_t lba, uint8_t* b, int) {
             if (lba == audioStart - 10) ChangeQ(b, [](SubQEntry& q) { q.bytes[kSubQPFlag] = 0; });
         },
         nullptr, 0, 0x05, 0x26, 0x00, "P off in a pause"},
        {"a track's first block without P",
         [=](int32_t lba, uint8_t* b, int) {
             if (lba == audioStart) ChangeQ(b, [](SubQEntry& q) { q.bytes[kSubQPFlag] = 0; });
         },
         nullptr, 0, 0x05, 0x26, 0x00, "first block"},
        {"P on in the lead-in",
         [=](int32_t lba, uint8_t* b, int) {
             if (lba == leadInBlock) ChangeQ(b, [](SubQEntry& q) { q.bytes[kSubQPFlag] = kSubQPOn; });
         },
         nullptr, 0, 0x05, 0x26, 0x00, "P on in the lead-in"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bus_.reset();
        std::filesystem::remove(Scratch("rec.disc"));
        StartDrives("99:50:00");  // a short lead-in keeps the table quick
        ASSERT_TRUE(SetRaw(2448));
        tweakRing_ = c.tweakRing;
        const Sent s = WriteSession(2448, c.mutate, c.startShift);
        tweakRing_ = nullptr;
        EXPECT_FALSE(s.ok());
        EXPECT_EQ(s.key, c.key);
        EXPECT_EQ(s.asc, c.asc);
        EXPECT_EQ(s.ascq, c.ascq);
        EXPECT_NE(bus().drive(0, 1, 0)->rawFault().find(c.fault), std::string::npos)
            << bus().drive(0, 1, 0)->rawFault();
        // Nothing of a refused session is left on the disc.
        EXPECT_TRUE(bus().drive(0, 1, 0)->disc()->sessions().empty());
    }
}

TEST_F(RawSession, ADataSectorWithABadEdcIsRecordedAndReadsBackUnreadable) {
    bus_.reset();
    StartDrives("99:50:00");
    ASSERT_TRUE(SetRaw(2448));
    const int32_t bad = source_.trackStart[0] + 33;
    const Sent s = WriteSession(2448, [=](int32_t lba, uint8_t* b, int) {
        if (lba == bad) b[100] ^= 0x01;  // a user data byte changes, the EDC stays
    });
    ASSERT_TRUE(s.ok()) << bus().drive(0, 1, 0)->rawFault();
    for (int32_t lba : {bad - 1, bad, bad + 1}) {
        ScsiCommand read(0, 1, 0, ASPI_FLAG_DATA_IN, 2048, 10);
        read.Cdb()[0] = 0x28;
        bytes::putBe32(read.Cdb() + 2, uint32_t(lba));
        bytes::putBe16(read.Cdb() + 7, 1);
        const Sent r = Send(read);
        EXPECT_EQ(r.ok(), lba != bad) << lba;
        if (lba == bad) {
            EXPECT_EQ(r.key, 0x03);
            EXPECT_EQ(r.asc, 0x11);
        }
    }
}

}  // namespace
