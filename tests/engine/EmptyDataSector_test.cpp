// Empty data sectors made up for the blocks of a raw session that have no
// source (lead-in, pauses, gaps, lead-out of a data track) must read back as
// good sectors: their EDC and, in Mode 1, their P and Q parity are checked
// here with a bit-serial CRC and the Reed-Solomon syndromes of every P and Q
// codeword, computed in this file, and the bytes are compared with the
// emulated drive's own sector encoder.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "CdSector.h"
#include "Lib_rawsector.h"

namespace {
namespace emptysector {

namespace cd = vbus::cd;

// ECMA-130 annex B scrambler, bit by bit: x^15 + x + 1, preset 1.
void Descramble(uint8_t* bytes, size_t length) {
    unsigned reg = 1;
    for (size_t i = 0; i < length; ++i) {
        uint8_t mask = 0;
        for (int bit = 0; bit < 8; ++bit) {
            mask = uint8_t(mask | ((reg & 1u) << bit));
            const unsigned feedback = (reg ^ (reg >> 1)) & 1u;
            reg = (reg >> 1) | (feedback << 14);
        }
        bytes[i] ^= mask;
    }
}

// EDC: the CRC of x^32 + x^31 + x^16 + x^15 + x^4 + x^3 + x + 1, bits taken
// least significant first, preset 0.
uint32_t BitwiseEdc(const uint8_t* bytes, size_t length) {
    uint32_t reg = 0;
    for (size_t i = 0; i < length; ++i)
        for (int bit = 0; bit < 8; ++bit) {
            const uint32_t in = ((bytes[i] >> bit) ^ reg) & 1u;
            reg >>= 1;
            if (in) reg ^= 0xD8018001u;  // the polynomial, bit-reversed
        }
    return reg;
}

uint32_t StoredLe32(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1 by exponent and logarithm tables.
struct Field {
    std::array<uint8_t, 512> exp{};
    std::array<int, 256> log{};
    Field() {
        unsigned x = 1;
        for (int i = 0; i < 255; ++i) {
            exp[size_t(i)] = exp[size_t(i + 255)] = uint8_t(x);
            log[x] = i;
            x <<= 1;
            if (x & 0x100u) x ^= 0x11Du;
        }
    }
    uint8_t TimesAlphaPower(uint8_t v, int power) const {
        return v == 0 ? 0 : exp[size_t((log[v] + power) % 255)];
    }
};

// Both syndromes (roots alpha^0 and alpha^1) of every P and Q codeword of a
// Mode 1 sector (bytes 12-2351 as 1170 words of two byte planes) are zero.
bool ParityHolds(const uint8_t* sector) {
    static const Field field;
    const uint8_t* body = sector + 12;
    auto codewordHolds = [&](int length, auto wordAt, int plane) {
        uint8_t s0 = 0, s1 = 0;
        for (int i = 0; i < length; ++i) {
            const uint8_t v = body[2 * wordAt(i) + plane];
            s0 ^= v;
            s1 ^= field.TimesAlphaPower(v, length - 1 - i);
        }
        return s0 == 0 && s1 == 0;
    };
    for (int plane = 0; plane < 2; ++plane) {
        for (int column = 0; column < 43; ++column)
            if (!codewordHolds(26, [&](int i) { return 43 * i + column; }, plane)) return false;
        for (int diagonal = 0; diagonal < 26; ++diagonal)
            if (!codewordHolds(
                    45, [&](int i) { return i < 43 ? (44 * i + 43 * diagonal) % 1118 : 1118 + 26 * (i - 43) + diagonal; },
                    plane))
                return false;
    }
    return true;
}

struct EmptyCase {
    int lba;
    uint8_t mode;
};

// Lead-in (negative times wrap), the first pause, the program area and a late
// lead-out, in both modes.
const EmptyCase kCases[] = {{-11634, 1}, {-150, 1}, {-1, 2}, {0, 1}, {16, 2}, {1234, 1}, {1234, 2}, {359849, 1}};

TEST(EmptyDataSector, ReadsBackAsAGoodSectorOfItsAddressAndMode) {
    for (const EmptyCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << "LBA " << c.lba << ", mode " << int(c.mode));
        std::vector<uint8_t> sector(2352, 0xEE);
        MakeEmptyDataSector(c.lba, c.mode, sector.data());
        Descramble(sector.data() + 12, 2340);

        // Sync, the header's time and mode.
        EXPECT_EQ(sector[0], 0x00);
        EXPECT_EQ(sector[11], 0x00);
        for (int i = 1; i < 11; ++i) EXPECT_EQ(sector[size_t(i)], 0xFF);
        const int t = c.lba < -150 ? c.lba + 450150 : c.lba + 150;
        EXPECT_EQ(cd::fromBcd(sector[12]) * 4500 + cd::fromBcd(sector[13]) * 75 + cd::fromBcd(sector[14]), t);
        EXPECT_EQ(sector[15], c.mode);

        if (c.mode == 1) {
            for (size_t i = 16; i < 2064; ++i) ASSERT_EQ(sector[i], 0) << i;
            EXPECT_EQ(StoredLe32(&sector[2064]), BitwiseEdc(sector.data(), 2064));
            EXPECT_NE(StoredLe32(&sector[2064]), 0u);
            for (size_t i = 2068; i < 2076; ++i) EXPECT_EQ(sector[i], 0) << i;
            EXPECT_TRUE(ParityHolds(sector.data()));
        } else {
            const uint8_t subHeader[8] = {0, 0, 0x20, 0, 0, 0, 0x20, 0};
            EXPECT_EQ(std::memcmp(&sector[16], subHeader, 8), 0);
            for (size_t i = 24; i < 2348; ++i) ASSERT_EQ(sector[i], 0) << i;
            EXPECT_EQ(StoredLe32(&sector[2348]), BitwiseEdc(sector.data() + 16, 2332));
        }

        // The emulated drive encodes the same sector byte for byte.
        std::vector<uint8_t> expected(2352, 0);
        if (c.mode == 1) {
            cd::encodeMode1(expected.data(), c.lba);
        } else {
            expected[18] = expected[22] = 0x20;
            cd::encodeMode2Form2(expected.data(), c.lba);
        }
        EXPECT_EQ(sector, expected);
    }
}

// The parity check above catches a damaged byte anywhere in the protected
// area and accepts the emulated drive's own Mode 1 sectors.
TEST(EmptyDataSector, TheParityCheckSeesOneChangedByte) {
    std::vector<uint8_t> sector(2352, 0);
    for (size_t i = 16; i < 2064; ++i) sector[i] = uint8_t(i * 7);
    cd::encodeMode1(sector.data(), 4321);
    ASSERT_TRUE(ParityHolds(sector.data()));
    for (const size_t at : {size_t(12), size_t(700), size_t(2063), size_t(2100), size_t(2351)}) {
        std::vector<uint8_t> damaged = sector;
        damaged[at] ^= 0x10;
        EXPECT_FALSE(ParityHolds(damaged.data())) << at;
    }
}

}  // namespace emptysector
}  // namespace
