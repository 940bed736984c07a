// The raw sector and sub-channel toolkit against the values ECMA-130 and the
// CRC catalogue give: CRC-16/GSM's check value, the scrambler's first bytes,
// sector headers in and before the program area, and Q records of each kind.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Lib_disclayout.h"
#include "Lib_rawsector.h"

namespace {

// Copies the half-open range [from, to), so Bytes(e, 3, 6) yields the three time bytes 3, 4 and 5.
std::vector<uint8_t> Bytes(const SubQEntry& e, int from, int to) { return {e.bytes + from, e.bytes + to}; }

TEST(RawSector, SubQCrcMatchesTheCatalogueAndTheStandardsExamples) {
    const char* digits = "123456789";
    // The length 9 leaves out the string's terminating zero, which would change the sum.
    EXPECT_EQ(QChannelCrc(reinterpret_cast<const uint8_t*>(digits), 9), 0xCE3C);
    const uint8_t zeros[10] = {};
    // The register starts at 0 and zeros leave it there, so the result is just the final
    // inversion, 0xFFFF. A sum without that inversion would give 0 here.
    EXPECT_EQ(QChannelCrc(zeros, 10), 0xFFFF);
    const uint8_t track1[10] = {0x01, 0x01, 0x01, 0, 0, 0, 0, 0x00, 0x02, 0x00};
    EXPECT_EQ(QChannelCrc(track1, 10), 0x5A28);
}

TEST(RawSector, ScramblerStartsWithTheStandardSequenceAndUndoesItself) {
    uint8_t block[2340] = {};
    // Scrambling is an XOR, so an all-zero block comes out as the scrambler's own sequence and can
    // be compared directly.
    ScrambleSector(block, 2340);
    const uint8_t first[16] = {0x01, 0x80, 0x00, 0x60, 0x00, 0x28, 0x00, 0x1E,
                               0x80, 0x08, 0x60, 0x06, 0xA8, 0x02, 0xFE, 0x81};
    EXPECT_EQ(std::vector<uint8_t>(block, block + 16), std::vector<uint8_t>(first, first + 16));

    std::vector<uint8_t> data(2340);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 3);
    std::vector<uint8_t> copy = data;
    ScrambleSector(copy.data(), 2340);
    // Without this check a scrambler that did nothing would also pass the round trip below.
    EXPECT_NE(copy, data);
    ScrambleSector(copy.data(), 2340);
    EXPECT_EQ(copy, data);

    // The register restarts at each call: a header alone scrambles as in a whole body.
    uint8_t header[12] = {};
    ScrambleSector(header, 12);
    EXPECT_EQ(std::vector<uint8_t>(header, header + 12), std::vector<uint8_t>(block, block + 12));
}

TEST(RawSector, SectorHeadersWrapBeforeTheProgramArea) {
    // The address field is lba + 150 in BCD minutes, seconds and frames, with 450000 (100 minutes)
    // added when the sum is negative. For -11634 that is -11484 + 450000 = 438516, or 97:26:66,
    // and -151 gives 449999, or 99:59:74.
    const struct {
        int lba;
        uint8_t m, s, f;
    } cases[] = {{-150, 0x00, 0x00, 0x00}, {0, 0x00, 0x02, 0x00}, {-151, 0x99, 0x59, 0x74},
                 {-11634, 0x97, 0x26, 0x66}, {359849, 0x79, 0x59, 0x74}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lba);
        uint8_t sector[2352];
        // The filler makes any byte that the header builder leaves alone recognisable.
        std::memset(sector, 0xEE, sizeof sector);
        BuildSectorHeader(c.lba, sector, 2);
        const uint8_t sync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
        EXPECT_EQ(std::memcmp(sector, sync, 12), 0);
        EXPECT_EQ(sector[12], c.m);
        EXPECT_EQ(sector[13], c.s);
        EXPECT_EQ(sector[14], c.f);
        EXPECT_EQ(sector[15], 2);
        EXPECT_EQ(sector[16], 0xEE);  // the body keeps its bytes
    }
}

TEST(RawSector, ProgramAreaAndLeadOutRecords) {
    SubQEntry e;
    MakeTrackQ(e, 0, 1, 0, 150, kSubQPOn);
    EXPECT_EQ(Bytes(e, 0, 16),
              (std::vector<uint8_t>{0x01, 0x01, 0x01, 0, 0, 0, 0, 0x00, 0x02, 0x00, 0x5A, 0x28, 0, 0, 0, 0x80}));

    // The relative time of 74 frames stays below one second, 00:00:74, and 4650 frames are 62
    // seconds, 01:02:00. Both are plain frame counts, so no 150 is added inside.
    MakeTrackQ(e, 1, kPointLeadOut, 74, 4500 + 150, 0x80);
    EXPECT_EQ(e.bytes[0], 0x41);
    EXPECT_EQ(e.bytes[1], 0xAA);  // a code, not a BCD conversion
    EXPECT_EQ(Bytes(e, 3, 6), (std::vector<uint8_t>{0x00, 0x00, 0x74}));
    EXPECT_EQ(Bytes(e, 7, 10), (std::vector<uint8_t>{0x01, 0x02, 0x00}));

    // Index 0 marks the pregap. 150 frames become 00:02:00 and 1000 become 00:13:25 (13 * 75 +
    // 25), and P is on although no argument asks for it.
    MakePregapQ(e, 2, 12, 150, 1000);
    EXPECT_EQ(Bytes(e, 0, 10), (std::vector<uint8_t>{0x41, 0x12, 0x00, 0x00, 0x02, 0x00, 0, 0x00, 0x13, 0x25}));
    EXPECT_EQ(e.bytes[15], 0x80);
    EXPECT_EQ(QChannelCrc(e.bytes, 10), uint16_t(e.bytes[10] << 8 | e.bytes[11]));
}

TEST(RawSector, LeadInEntriesGetTheirRunningTimeAndCrcPerBlock) {
    SubQEntry e{};
    MakeA0Entry(e, 0x41, 1, 0x20);
    // P is set beforehand so that the later check for 0 proves FixSubQ clears it.
    e.bytes[15] = 0x80;
    // 450000 frames are exactly 100 minutes, which two BCD digits can't hold, so the running time
    // wraps to 00:00:00. One frame less gives the highest value, 99:59:74.
    FixSubQ(e, 450000);
    EXPECT_EQ(Bytes(e, 0, 10), (std::vector<uint8_t>{0x41, 0, 0xA0, 0, 0, 0, 0, 0x01, 0x20, 0}));
    EXPECT_EQ(e.bytes[15], 0);
    EXPECT_EQ(QChannelCrc(e.bytes, 10), uint16_t(e.bytes[10] << 8 | e.bytes[11]));
    FixSubQ(e, 450000 - 1);
    EXPECT_EQ(Bytes(e, 3, 6), (std::vector<uint8_t>{0x99, 0x59, 0x74}));

    SubQEntry p{};
    MakeA2Entry(p, 0x01, 200000);
    EXPECT_EQ(Bytes(p, 7, 10), (std::vector<uint8_t>{0x44, 0x26, 0x50}));
    MakeTrackPointEntry(p, 0x01, 10, 150);
    EXPECT_EQ(p.bytes[2], 0x10);
    MakeA1Entry(p, 0x01, 99);
    EXPECT_EQ(p.bytes[7], 0x99);

    // B0 and C0 keep their own time fields: only the CRC and P change.
    for (bool b0 : {true, false}) {
        SubQEntry m{};
        if (b0) MakeB0Entry(m, -1, 2, 359849 + 152);
        else MakeC0Entry(m, 438516);
        m.bytes[15] = 0x80;
        SubQEntry before = m;
        // As a running time 1234 would read 00:16:34 in bytes 3 to 5, so a wrongly applied time
        // shows up in the comparison.
        FixSubQ(m, 1234);
        for (int i = 0; i < 16; ++i)
            if (i != 10 && i != 11 && i != 15) {
                EXPECT_EQ(m.bytes[i], before.bytes[i]) << i;
            }
        EXPECT_EQ(m.bytes[15], 0);
    }
    SubQEntry b{};
    MakeB0Entry(b, -1, 2, 4500);
    EXPECT_EQ(Bytes(b, 0, 10), (std::vector<uint8_t>{0x45, 0, 0xB0, 0xFF, 0xFF, 0xFF, 2, 0x01, 0x00, 0x00}));
    EXPECT_EQ(QChannelCrc(b.bytes, 10), uint16_t(b.bytes[10] << 8 | b.bytes[11]));
    SubQEntry c{};
    MakeC0Entry(c, 438516);
    EXPECT_EQ(Bytes(c, 0, 10), (std::vector<uint8_t>{0x45, 0, 0xC0, 0x80, 0, 0, 0, 0x97, 0x26, 0x66}));
}

TEST(RawSector, PackingSpreadsQOverBitSixAndPOverBitSeven) {
    SubQEntry e{};
    // 0x41 is 0100 0001, so with the most significant bit first only output bytes 1 and 7 carry a
    // Q bit, 0x40.
    e.bytes[0] = 0x41;
    for (uint8_t p : {uint8_t(0x00), uint8_t(0x80)}) {
        e.bytes[15] = p;
        uint8_t out[96];
        PackSubChannelPW(e, out);
        const uint8_t expect[8] = {0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40};
        for (int k = 0; k < 8; ++k) EXPECT_EQ(out[k], expect[k] | p) << k;
        for (int k = 0; k < 96; ++k) EXPECT_EQ(out[k] & 0x80, p) << k;
        // Bits 0 to 5 hold the R to W channels, which stay empty.
        for (int k = 0; k < 96; ++k) EXPECT_EQ(out[k] & 0x3F, 0) << k;
    }
    // Every Q bit comes back out of bit 6 in order.
    MakeTrackQ(e, 1, 7, 1234, 56789, 0);
    uint8_t out[96];
    PackSubChannelPW(e, out);
    // Twelve bytes of eight bits fill the 96 output bytes, so the CRC in bytes 10 and 11 is packed
    // too, while byte 15 supplies just P.
    for (int i = 0; i < 12; ++i) {
        uint8_t q = 0;
        for (int k = 0; k < 8; ++k) q = uint8_t(q << 1 | ((out[8 * i + k] >> 6) & 1));
        EXPECT_EQ(q, e.bytes[i]) << i;
    }
}

}  // namespace
