/*
 * Turns CD addresses into sector bytes and back at the byte level, and builds and reads
 * sub-channel data. The sector encoders work in place on a 2352-byte buffer: sync and header go in
 * first, then the EDC where the form has one, then the parity, because later fields are computed
 * over earlier ones. Lookup tables for the EDC, the field arithmetic, the scrambler and the Q CRC
 * are built once on first use and then only read. The Q functions share the address arithmetic, so
 * negative addresses wrap to times from 90 minutes on.
 */
#include "CdSector.h"

#include <array>
#include <cstring>

namespace vbus::cd {

namespace {

constexpr uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

struct EdcTable {
    std::array<uint32_t, 256> t{};
    EdcTable() {
        // x^32+x^31+x^16+x^15+x^4+x^3+x+1, bit-reversed.
        constexpr uint32_t poly = 0xD8018001u;
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i;
            for (int k = 0; k < 8; ++k) r = (r & 1) ? (r >> 1) ^ poly : r >> 1;
            t[i] = r;
        }
    }
};

// GF(2^8) with the primitive polynomial x^8+x^4+x^3+x^2+1; alpha = 2.
struct Galois {
    // Doubled in length so that a sum of two logarithms, at most 254 + 254 = 508, indexes it
    // without a modulo.
    std::array<uint8_t, 512> exp{};
    std::array<int, 256> log{};
    Galois() {
        int x = 1;
        for (int i = 0; i < 255; ++i) {
            exp[i] = uint8_t(x);
            log[x] = i;
            x <<= 1;
            if (x & 0x100) x ^= 0x11D;
        }
        for (int i = 255; i < 512; ++i) exp[i] = exp[i - 255];
    }
    // Zero has no logarithm, so a zero factor is handled before the tables are used.
    uint8_t mul(uint8_t a, uint8_t b) const { return (a && b) ? exp[log[a] + log[b]] : 0; }
    // Adding 255 keeps the index positive when log[b] exceeds log[a]. The divisor b must not be
    // zero.
    uint8_t div(uint8_t a, uint8_t b) const { return a ? exp[log[a] + 255 - log[b]] : 0; }
    uint8_t alphaPow(int n) const { return exp[n % 255]; }
};

const EdcTable& edcTable() {
    static const EdcTable table;
    return table;
}

const Galois& galois() {
    static const Galois gf;
    return gf;
}

// One Reed-Solomon vector of n symbols whose last two are parity, solved so
// that sum(v) = 0 and sum(alpha^(n-1-i) v_i) = 0 (ECMA-130 annex A).
// get(i)/set(i) address symbol i of the vector inside the sector.
template <typename Get, typename Set>
void solveParity(int n, Get get, Set set) {
    const Galois& gf = galois();
    uint8_t s0 = 0, s1 = 0;
    for (int i = 0; i < n - 2; ++i) {
        const uint8_t v = get(i);
        s0 ^= v;
        s1 ^= gf.mul(gf.alphaPow(n - 1 - i), v);
    }
    // p0 + p1 = s0 and alpha*p0 + p1 = s1.
    const uint8_t p0 = gf.div(uint8_t(s0 ^ s1), uint8_t(gf.alphaPow(1) ^ 1));
    const uint8_t p1 = uint8_t(s0 ^ p0);
    set(n - 2, p0);
    set(n - 1, p1);
}

}  // namespace

int32_t msfToLba(int minute, int second, int frame) {
    // 00:02:00 is 150 frames and gives LBA 0. 90:00:00 is 405000 frames and gives -45150, and
    // 99:59:74 gives -151, the block just before the first pregap.
    const int32_t t = (minute * 60 + second) * kFramesPerSecond + frame;
    return minute >= 90 ? t - 450150 : t - kPregap;
}

void lbaToMsf(int32_t lba, uint8_t* minute, uint8_t* second, uint8_t* frame) {
    int32_t t = lba >= -kPregap ? lba + kPregap : lba + 450150;
    // Reached only below -450150, where no time exists; the result is then 00:00:00.
    if (t < 0) t = 0;
    *minute = uint8_t(t / (60 * kFramesPerSecond));
    *second = uint8_t(t / kFramesPerSecond % 60);
    *frame = uint8_t(t % kFramesPerSecond);
}

uint32_t edc(const uint8_t* data, size_t length) {
    const auto& t = edcTable().t;
    uint32_t r = 0;
    // Reflected CRC: the register shifts right and starts at zero without a final inversion, so
    // all-zero data gives an EDC of zero.
    for (size_t i = 0; i < length; ++i) r = (r >> 8) ^ t[(r ^ data[i]) & 0xFF];
    return r;
}

static void putEdc(uint8_t* at, uint32_t v) {
    at[0] = uint8_t(v);
    at[1] = uint8_t(v >> 8);
    at[2] = uint8_t(v >> 16);
    at[3] = uint8_t(v >> 24);
}

bool hasSync(const uint8_t* sector) { return std::memcmp(sector, kSync, sizeof kSync) == 0; }

void encodeHeader(uint8_t* sector, int32_t lba, uint8_t mode) {
    std::memcpy(sector, kSync, sizeof kSync);
    uint8_t m, s, f;
    lbaToMsf(lba, &m, &s, &f);
    sector[12] = toBcd(m);
    sector[13] = toBcd(s);
    sector[14] = toBcd(f);
    sector[15] = mode;
}

void computeEcc(uint8_t* sector, bool zeroHeader) {
    uint8_t saved[4] = {};
    // The header bytes are cleared just for the calculation and put back at the end, so the parity
    // does not depend on the sector's address.
    if (zeroHeader) {
        std::memcpy(saved, sector + 12, 4);
        std::memset(sector + 12, 0, 4);
    }
    uint8_t* base = sector + 12;
    // Both parities work on 16-bit words split into a low and a high byte plane.
    for (int plane = 0; plane < 2; ++plane) {
        // P: 43 columns of 24 words (rows 0..23) plus 2 parity rows.
        for (int col = 0; col < 43; ++col) {
            // Rows 24 and 25 land in bytes 2076..2247. P must be finished before Q, since the Q
            // diagonals run over the P bytes as well.
            solveParity(
                26, [&](int i) { return base[2 * (43 * i + col) + plane]; },
                [&](int i, uint8_t v) { base[2 * (43 * i + col) + plane] = v; });
        }
        // Q: 26 diagonals of 43 words over the 1118 words (data and P) plus 2 parity words.
        for (int diag = 0; diag < 26; ++diag) {
            // Each step goes one row down and one column right, and the modulo wraps past the last
            // row: on diagonal 1, word 25 is (1100 + 43) % 1118 = 25. Q parity fills bytes
            // 2248..2351.
            auto word = [&](int i) { return i < 43 ? (44 * i + 43 * diag) % 1118 : 1118 + 26 * (i - 43) + diag; };
            solveParity(
                45, [&](int i) { return base[2 * word(i) + plane]; },
                [&](int i, uint8_t v) { base[2 * word(i) + plane] = v; });
        }
    }
    if (zeroHeader) std::memcpy(sector + 12, saved, 4);
}

void encodeMode1(uint8_t* sector, int32_t lba) {
    encodeHeader(sector, lba, 1);
    // The EDC covers sync, header and 2048 data bytes (12 + 4 + 2048 = 2064). It and the eight
    // zero bytes lie inside the parity's range, so computeEcc has to come last.
    putEdc(sector + 2064, edc(sector, 2064));
    std::memset(sector + 2068, 0, 8);
    computeEcc(sector, false);
}

void encodeMode2Form1(uint8_t* sector, int32_t lba) {
    encodeHeader(sector, lba, 2);
    // Covers the 8-byte sub-header and 2048 data bytes but not the header.
    putEdc(sector + 2072, edc(sector + 16, 2056));
    computeEcc(sector, true);
}

void encodeMode2Form2(uint8_t* sector, int32_t lba) {
    encodeHeader(sector, lba, 2);
    putEdc(sector + 2348, edc(sector + 16, 2332));
}

void encodeMode2Formless(uint8_t* sector, int32_t lba) { encodeHeader(sector, lba, 2); }

namespace {

// The scrambler's output for 2340 bytes: a 15-bit register with feedback
// x^15 + x + 1, preset to 1, whose low bit is the next scramble bit.
struct ScrambleTable {
    std::array<uint8_t, 2448> t{};
    ScrambleTable() {
        uint16_t r = 1;
        for (auto& byte : t) {
            for (int bit = 0; bit < 8; ++bit) {
                if (r & 1) byte = uint8_t(byte | (1u << bit));
                // Feedback is the XOR of the two lowest bits and enters at bit 14. From the preset
                // 1 the first two table bytes come out as 0x01 and 0x80.
                const uint16_t carry = uint16_t((r ^ (r >> 1)) & 1);
                r = uint16_t((r >> 1) | (carry << 14));
            }
        }
    }
};

struct QCrcTable {
    std::array<uint16_t, 256> t{};
    QCrcTable() {
        for (unsigned i = 0; i < 256; ++i) {
            uint16_t r = uint16_t(i << 8);
            for (int k = 0; k < 8; ++k) r = uint16_t((r & 0x8000) ? (r << 1) ^ 0x1021 : r << 1);
            t[i] = r;
        }
    }
};

void putBcdMsf(uint8_t* at, int32_t frames) {
    at[0] = toBcd(int(frames / 4500));
    at[1] = toBcd(int(frames / 75 % 60));
    at[2] = toBcd(int(frames % 75));
}

}  // namespace

void scramble(uint8_t* bytes, size_t length) {
    static const ScrambleTable table;
    // Bytes past the end of the table are left as they are.
    for (size_t i = 0; i < length && i < table.t.size(); ++i) bytes[i] ^= table.t[i];
}

uint16_t qCrc(const uint8_t* q, size_t length) {
    static const QCrcTable table;
    uint16_t r = 0;
    for (size_t i = 0; i < length; ++i) r = uint16_t((r << 8) ^ table.t[((r >> 8) ^ q[i]) & 0xFF]);
    // Because of the inversion, ten zero bytes give 0xFFFF, so a Q of twelve zero bytes is not
    // valid.
    return uint16_t(~r);
}

bool qValid(const uint8_t* q) { return qCrc(q, 10) == uint16_t(q[10] << 8 | q[11]); }

void makeQ(uint8_t* q, uint8_t control, uint8_t track, uint8_t index, int32_t relative, int32_t lba) {
    q[0] = uint8_t(control << 4 | 0x01);
    // 0xAA is a marker and not a number, so it must bypass the BCD conversion.
    q[1] = track == 0xAA ? track : toBcd(track);
    q[2] = toBcd(index);
    putBcdMsf(q + 3, relative < 0 ? -relative : relative);
    q[6] = 0;
    int32_t t = lba + kPregap;
    // Wraps as lbaToMsf does: LBA -151 becomes -1 + 450000 = 449999, which is 99:59:74.
    if (t < 0) t += 450000;
    putBcdMsf(q + 7, t);
    const uint16_t crc = qCrc(q, 10);
    q[10] = uint8_t(crc >> 8);
    q[11] = uint8_t(crc);
}

void interleaveSubChannel(const uint8_t* q, bool p, uint8_t* pw) {
    for (int i = 0; i < kSubChannelBytes; ++i)
        pw[i] = uint8_t((p ? 0x80 : 0) | (((q[i / 8] >> (7 - i % 8)) & 1) << 6));
}

void qOfSubChannel(const uint8_t* pw, uint8_t* q, bool* p) {
    int pSet = 0;
    for (int i = 0; i < kQBytes; ++i) q[i] = 0;
    for (int i = 0; i < kSubChannelBytes; ++i) {
        q[i / 8] = uint8_t(q[i / 8] | (((pw[i] >> 6) & 1) << (7 - i % 8)));
        // P is decided by majority, so single wrong bits do not flip it; 48 set bytes out of 96
        // are enough.
        pSet += pw[i] >> 7;
    }
    *p = pSet * 2 >= kSubChannelBytes;
}

void deinterleaveSubChannel(const uint8_t* pw, uint8_t* channels) {
    for (int c = 0; c < 8; ++c) {
        for (int i = 0; i < kQBytes; ++i) {
            uint8_t v = 0;
            // Channel c sits in bit 7 - c of each interleaved byte; eight such bytes make one
            // output byte, first one in the top bit.
            for (int k = 0; k < 8; ++k) v = uint8_t(v << 1 | ((pw[8 * i + k] >> (7 - c)) & 1));
            channels[12 * c + i] = v;
        }
    }
}

}  // namespace vbus::cd
