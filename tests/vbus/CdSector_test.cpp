// Sector arithmetic checked against sectors made by someone else: vcdimager's
// Mode 2 Form 1 and Form 2 sectors must come out of our encoder bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "CdSector.h"
#include "VbusTestUtil.h"

namespace cd = vbus::cd;

namespace {

TEST(CdSector, AddressesConvertBetweenLbaAndAbsoluteTime) {
    struct Case {
        int32_t lba;
        int m, s, f;
    } cases[] = {{0, 0, 2, 0}, {-150, 0, 0, 0}, {4649, 1, 3, 74}, {359847, 79, 59, 72}, {-11835, 97, 24, 15},
                 {-1, 0, 1, 74}};
    for (const Case& c : cases) {
        uint8_t m, s, f;
        cd::lbaToMsf(c.lba, &m, &s, &f);
        EXPECT_EQ(m, c.m) << c.lba;
        EXPECT_EQ(s, c.s) << c.lba;
        EXPECT_EQ(f, c.f) << c.lba;
        EXPECT_EQ(cd::msfToLba(c.m, c.s, c.f), c.lba);
    }
}

// Mode 1 sectors carry an ECC over their header and data that an independent
// implementation of the code accepts; vcdimager's Mode 2 Form 1 sectors pass
// the same check with their header taken as zero (below), which shows the check
// itself is sound.
TEST(CdSector, Mode1EccHoldsByItsDefinition) {
    for (int32_t lba : {0, 16, 4649, 359847, -150}) {
        uint8_t sector[2352];
        std::memset(sector, 0, sizeof sector);
        for (int i = 0; i < 2048; ++i) sector[16 + i] = uint8_t(i * 7 + lba);
        cd::encodeMode1(sector, lba);
        EXPECT_TRUE(vbustest::EccSyndromesVanish(sector, false)) << lba;
        EXPECT_FALSE(vbustest::EccSyndromesVanish(sector, true)) << lba;
        sector[2000] ^= 1;
        EXPECT_FALSE(vbustest::EccSyndromesVanish(sector, false)) << lba;
    }
}

TEST(CdSector, EncoderReproducesVcdimagerSectors) {
    vbustest::ScratchDir dir;
    const std::string make = "cd '" + dir.path() +
                             "' && ffmpeg -loglevel error -f lavfi -i testsrc=size=352x240:rate=29.97 -t 0.5 "
                             "-target ntsc-vcd clip.mpg && vcdimager -t vcd2 clip.mpg >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0) << "ffmpeg and vcdimager make the fixture";
    std::ifstream in(dir.file("videocd.bin"), std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(image.size(), 600u * 2352);
    int form1 = 0, form2 = 0;
    for (size_t at = 0; at + 2352 <= image.size(); at += 2352) {
        const uint8_t* sector = &image[at];
        ASSERT_TRUE(cd::hasSync(sector));
        ASSERT_EQ(sector[15], 2);
        const int32_t lba = cd::msfToLba(cd::fromBcd(sector[12]), cd::fromBcd(sector[13]), cd::fromBcd(sector[14]));
        uint8_t mine[2352];
        std::memset(mine, 0, sizeof mine);
        if (sector[18] & 0x20) {
            std::memcpy(mine + 16, sector + 16, 8 + 2324);
            cd::encodeMode2Form2(mine, lba);
            ++form2;
        } else {
            std::memcpy(mine + 16, sector + 16, 8 + 2048);
            cd::encodeMode2Form1(mine, lba);
            if (form1 < 20) {
                EXPECT_TRUE(vbustest::EccSyndromesVanish(sector, true)) << "sector " << at / 2352;
            }
            ++form1;
        }
        ASSERT_EQ(std::memcmp(mine, sector, 2352), 0) << "sector " << at / 2352;
    }
    EXPECT_GT(form1, 100);
    EXPECT_GT(form2, 100);
}

}  // namespace

namespace {

// The Q sub-channel and the scrambler by the values ECMA-130 and the CRC
// catalogue give (the engine's own toolkit is held to the same values).
TEST(CdSector, QCrcAndScramblerGiveTheStandardsValues) {
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(cd::qCrc(digits, 9), 0xCE3C);
    const uint8_t zeros[10] = {};
    EXPECT_EQ(cd::qCrc(zeros, 10), 0xFFFF);

    uint8_t q[cd::kQBytes];
    cd::makeQ(q, 0, 1, 1, 0, 0);  // audio track 1, index 1, 00:00:00, absolute 00:02:00
    const uint8_t expected[cd::kQBytes] = {0x01, 0x01, 0x01, 0, 0, 0, 0, 0x00, 0x02, 0x00, 0x5A, 0x28};
    EXPECT_EQ(std::memcmp(q, expected, sizeof q), 0);
    EXPECT_TRUE(cd::qValid(q));
    q[4] ^= 0x01;
    EXPECT_FALSE(cd::qValid(q));

    uint8_t body[2340] = {};
    cd::scramble(body, sizeof body);
    const uint8_t first[16] = {0x01, 0x80, 0x00, 0x60, 0x00, 0x28, 0x00, 0x1E,
                               0x80, 0x08, 0x60, 0x06, 0xA8, 0x02, 0xFE, 0x81};
    EXPECT_EQ(std::memcmp(body, first, sizeof first), 0);
    cd::scramble(body, sizeof body);
    EXPECT_EQ(std::count(body, body + sizeof body, 0), 2340);
}

TEST(CdSector, SubChannelInterleavesPAndQBitBySameBit) {
    uint8_t q[cd::kQBytes];
    cd::makeQ(q, 4, 0xAA, 1, 74, 4500);  // a data disc's lead-out
    EXPECT_EQ(q[0], 0x41);
    EXPECT_EQ(q[1], 0xAA);
    for (bool p : {false, true}) {
        uint8_t pw[cd::kSubChannelBytes];
        cd::interleaveSubChannel(q, p, pw);
        // Control/ADR 0x41 spreads over the first eight bytes in bit 6, most significant first.
        const uint8_t head[8] = {0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40};
        for (int k = 0; k < 8; ++k) EXPECT_EQ(pw[k], head[k] | (p ? 0x80 : 0)) << k;
        uint8_t back[cd::kQBytes];
        bool pBack = !p;
        cd::qOfSubChannel(pw, back, &pBack);
        EXPECT_EQ(std::memcmp(back, q, sizeof q), 0);
        EXPECT_EQ(pBack, p);
        uint8_t channels[cd::kSubChannelBytes];
        cd::deinterleaveSubChannel(pw, channels);
        EXPECT_EQ(std::count(channels, channels + 12, p ? 0xFF : 0x00), 12);
        EXPECT_EQ(std::memcmp(channels + 12, q, sizeof q), 0);
        EXPECT_EQ(std::count(channels + 24, channels + 96, 0), 72);
    }
}

}  // namespace
