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
    uint8_t mul(uint8_t a, uint8_t b) const { return (a && b) ? exp[log[a] + log[b]] : 0; }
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
    const int32_t t = (minute * 60 + second) * kFramesPerSecond + frame;
    return minute >= 90 ? t - 450150 : t - kPregap;
}

void lbaToMsf(int32_t lba, uint8_t* minute, uint8_t* second, uint8_t* frame) {
    int32_t t = lba >= -kPregap ? lba + kPregap : lba + 450150;
    if (t < 0) t = 0;
    *minute = uint8_t(t / (60 * kFramesPerSecond));
    *second = uint8_t(t / kFramesPerSecond % 60);
    *frame = uint8_t(t % kFramesPerSecond);
}

uint32_t edc(const uint8_t* data, size_t length) {
    const auto& t = edcTable().t;
    uint32_t r = 0;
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
    if (zeroHeader) {
        std::memcpy(saved, sector + 12, 4);
        std::memset(sector + 12, 0, 4);
    }
    uint8_t* base = sector + 12;
    // Both parities work on 16-bit words split into a low and a high byte plane.
    for (int plane = 0; plane < 2; ++plane) {
        // P: 43 columns of 24 words (rows 0..23) plus 2 parity rows.
        for (int col = 0; col < 43; ++col) {
            solveParity(
                26, [&](int i) { return base[2 * (43 * i + col) + plane]; },
                [&](int i, uint8_t v) { base[2 * (43 * i + col) + plane] = v; });
        }
        // Q: 26 diagonals of 43 words over the 1118 words (data and P) plus 2 parity words.
        for (int diag = 0; diag < 26; ++diag) {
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
    putEdc(sector + 2064, edc(sector, 2064));
    std::memset(sector + 2068, 0, 8);
    computeEcc(sector, false);
}

void encodeMode2Form1(uint8_t* sector, int32_t lba) {
    encodeHeader(sector, lba, 2);
    putEdc(sector + 2072, edc(sector + 16, 2056));
    computeEcc(sector, true);
}

void encodeMode2Form2(uint8_t* sector, int32_t lba) {
    encodeHeader(sector, lba, 2);
    putEdc(sector + 2348, edc(sector + 16, 2332));
}

void encodeMode2Formless(uint8_t* sector, int32_t lba) { encodeHeader(sector, lba, 2); }

}  // namespace vbus::cd
