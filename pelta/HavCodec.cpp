// The HAV frame codecs (see HavCodec.h).
#include "HavCodec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace pelta {

namespace {

// ------------------------------------------------------------------ bit writer
//
// Process-wide: one strip is encoded at a time.
struct BitWriter {
    // Pending bits sit at the low end of acc, and free counts the places left above them. Bits
    // above the pending ones may be left over from an earlier value; they are shifted out before a
    // word is stored.
    uint32_t acc = 0;
    int32_t free = 32;
    uint8_t* out = nullptr;
    uint8_t* start = nullptr;
};
BitWriter gBits;

void HVDCStart(uint8_t* output) { gBits = BitWriter{0, 32, output, output}; }

// High byte first, whatever the machine's byte order, because BitReader takes bits from the top of
// each successive byte.
void StoreWord(uint32_t w) {
    gBits.out[0] = uint8_t(w >> 24);
    gBits.out[1] = uint8_t(w >> 16);
    gBits.out[2] = uint8_t(w >> 8);
    gBits.out[3] = uint8_t(w);
    gBits.out += 4;
}

// Appends the low n bits of value, 1 to 32 of them. A word that becomes exactly full stays in acc
// with free at 0 and is stored by the next call. With free 5 and n 9, the top 5 bits complete the
// word and the low 4 stay pending, leaving free 28.
void HVDCPutBits(int32_t n, uint32_t value) {
    if (n < 32) value &= (uint32_t(1) << n) - 1;
    if (n <= gBits.free) {
        gBits.acc = (n == 32 ? 0 : gBits.acc << n) | value;
        gBits.free -= n;
        return;
    }
    int32_t rest = n - gBits.free;  // bits left pending in the accumulator
    // The case of a full accumulator is kept apart because rest then equals n, and for n of 32 the
    // shift would be as wide as the type, which is undefined.
    uint32_t word = gBits.free == 0 ? gBits.acc : (gBits.acc << gBits.free) | (value >> rest);
    StoreWord(word);
    gBits.acc = value;
    gBits.free = 32 - rest;
}

// Pushes the pending bits out with 32 zero bits, then takes back the whole bytes that hold only
// padding. With 10 bits pending, free is 22, so 2 of the 4 bytes stored are given up. All four are
// still written, so the output buffer needs room past the counted end.
void HVDCFlush() {
    HVDCPutBits(32, 0);
    gBits.out -= gBits.free / 8;
}

// Counts stored words only; pending bits are missing until HVDCFlush.
int64_t Stored() { return gBits.out - gBits.start; }

// Writes a length of 2 to 767 so that its leading zeros tell its size. Below 256, n takes 2 * log2
// bits: 5 becomes 0101, with one leading zero. From 256 on, n - 256 is at most 511, so its 16 bits
// begin with at least seven zeros, which no shorter code does. Lengths below 2 write nothing, and
// the reader could not tell, so callers must not depend on them.
void HVDCPutLen(int32_t n) {
    if (n < 2) return;
    if (n >= 256) {
        HVDCPutBits(16, uint32_t(n - 256));
        return;
    }
    int32_t log2 = 1;
    while ((n >> (log2 + 1)) != 0) ++log2;
    HVDCPutBits(2 * log2, uint32_t(n));
}

// Bits of the pixel of a run token: 1 byte; 16-bit value high byte first;
// bytes 0, 2, 1.
void PutPixel(int32_t a, const uint8_t* p) {
    if (a == 1) HVDCPutBits(8, p[0]);
    else if (a == 2) HVDCPutBits(16, uint32_t(p[1]) << 8 | p[0]);
    else HVDCPutBits(24, uint32_t(p[0]) << 16 | uint32_t(p[2]) << 8 | p[1]);
}

// An encoder gives up with 0 once its output passes 95 percent of the raw size, as at 950 bytes
// for a strip of 1000.
int32_t Budget(int64_t n) { return int32_t(std::nearbyint(double(n) * 0.95)); }

// The longest run in bytes: 767 pixels is the most HVDCPutLen can express.
int32_t RunLimit(int32_t a) { return 767 * a; }

// 2 x the number of thresholds of a length code below n: the code's bits - 2.
int32_t LenExtra(int32_t n) {
    int32_t extra = 0;
    for (int32_t t : {3, 7, 15, 31, 63, 127, 255})
        if (n > t) extra += 2;
    return extra;
}

// ------------------------------------------------------------------ bit reader

struct BitReader {
    const uint8_t* in;
    int64_t size;
    int64_t bitPos = 0;

    // Bits past the end read as 0, so a truncated stream cannot make the decoder read outside its
    // input. Overrun then stops the decoding loop.
    uint32_t Bit(int64_t i) const {
        int64_t byte = i >> 3;
        if (byte >= size) return 0;
        return (in[byte] >> (7 - (i & 7))) & 1;
    }
    uint32_t Peek(int32_t n) const {
        uint32_t v = 0;
        for (int32_t i = 0; i < n; ++i) v = v << 1 | Bit(bitPos + i);
        return v;
    }
    uint32_t Get(int32_t n) {
        uint32_t v = Peek(n);
        bitPos += n;
        return v;
    }
    // A stream that ran past its end by more than the 4 bytes a writer may
    // leave unused is broken.
    bool Overrun() const { return (bitPos >> 3) > size + 4; }
    // The zeros are only looked at, not consumed, because they are part of the number. For 0101
    // one zero is found, 4 bits are read and the result is 5.
    int32_t Len() {
        int32_t z = 0;
        while (z < 7 && Bit(bitPos + z) == 0) ++z;
        if (z >= 7) return int32_t(Get(16)) + 256;
        return int32_t(Get(2 * z + 2));
    }
};

// Forward byte-by-byte copy inside the strip (overlaps repeat the pattern).
bool CopyInside(uint8_t* d, int64_t n, int64_t dst, int64_t src, int64_t len) {
    if (src < 0 || len < 0 || dst + len > n || src + len > n) return false;
    for (int64_t k = 0; k < len; ++k) d[dst + k] = d[src + k];
    return true;
}

// Advances p past the run on success and leaves it and the strip untouched on failure. The product
// is taken in 64 bits so that a large count cannot wrap past the check.
bool Run(uint8_t* d, int64_t n, int64_t& p, int32_t a, const uint8_t* pixel, int32_t count) {
    if (p + int64_t(count) * a > n) return false;
    for (int32_t k = 0; k < count; ++k)
        for (int32_t b = 0; b < a; ++b) d[p++] = pixel[b];
    return true;
}

// Must mirror PutPixel exactly, including the 0, 2, 1 byte order of three-byte pixels.
void GetPixel(BitReader& r, int32_t a, uint8_t* px) {
    if (a == 1) {
        px[0] = uint8_t(r.Get(8));
    } else if (a == 2) {
        uint32_t v = r.Get(16);
        px[0] = uint8_t(v);
        px[1] = uint8_t(v >> 8);
    } else {
        px[0] = uint8_t(r.Get(8));
        px[2] = uint8_t(r.Get(8));
        px[1] = uint8_t(r.Get(8));
    }
}

// The limit of 2^31 - 1 bytes lets HVDCFast keep strip offsets in int32_t.
bool ValidShape(int32_t width, int32_t rows, int32_t a) {
    return width > 0 && rows > 0 && a >= 1 && a <= 3 && int64_t(width) * a * rows <= (int64_t(1) << 31) - 1;
}

// Source of a window copy of code v at p (window table T).
int64_t WindowSource(int64_t p, int32_t v, int64_t L) {
    int32_t i = v / 64, o = v % 64;
    int64_t t = i <= 11 ? 64 + i * L : (i - 11) * L;
    return p - t + o;
}

}  // namespace

int32_t HVDCSameBytes(int32_t n, const uint8_t* a, const uint8_t* b) {
    int32_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// Takes n in pixels but returns bytes, counting the first pixel: four equal 3-byte pixels give 12.
// The result is 0 or at least 2 * a.
int32_t HVDCRunLen(int32_t a, int32_t n, const uint8_t* p) {
    if (n < 2 || std::memcmp(p, p + a, size_t(a)) != 0) return 0;
    int32_t k = 2;
    while (k < n && std::memcmp(p, p + int64_t(k) * a, size_t(a)) == 0) ++k;
    return k * a;
}

// Differences wrap modulo 256: 250 followed by 4 in the same channel is stored as 10. The buffers
// must be separate, since going forward in place would overwrite source[i - 3] before it is used.
void HAVPredict(int64_t pixels, uint8_t* destination, const uint8_t* source) {
    if (pixels <= 0) return;
    std::memcpy(destination, source, 3);
    for (int64_t i = 3; i < pixels * 3; ++i) destination[i] = uint8_t(source[i] - source[i - 3]);
}

// Adds to the output already rebuilt, not to the input, so the order must be forward: 250 + 10
// wraps back to 4.
void HAVUnpredict(int64_t pixels, uint8_t* destination, const uint8_t* source) {
    if (pixels <= 0) return;
    std::memcpy(destination, source, 3);
    for (int64_t i = 3; i < pixels * 3; ++i) destination[i] = uint8_t(source[i] + destination[i - 3]);
}

// ------------------------------------------------------------------------ FAST

int32_t HVDCFast(const uint8_t* s, uint8_t* output, const uint8_t* previous, bool delta, int32_t a, int32_t rows,
                 int32_t width) {
    if (!ValidShape(width, rows, a)) return 0;
    const int32_t L = width * a;
    const int32_t N = L * rows;
    const int32_t budget = Budget(N);
    delta = delta && previous;
    HVDCStart(output);
    enum Choice { kLiteral, kSkip, kRun, kAbove };
    int32_t p = 0;
    while (p < N) {
        int32_t f = 1;
        Choice c = kLiteral;
        // Two equal bytes are required because a one-byte skip would take 10 bits against 9 for a
        // literal.
        if (delta && p + 2 <= N && s[p] == previous[p] && s[p + 1] == previous[p + 1]) {
            // 49089 is the longest skip that can be written: (49089 + 62) / 64 is 767, the largest
            // length code.
            f = HVDCSameBytes(std::min(49089, N - p), s + p, previous + p);
            c = kSkip;
        }
        if (f < RunLimit(a)) {
            int32_t run = HVDCRunLen(a, std::min(767, (N - p) / a), s + p);
            if (run > f) {
                f = run;
                c = kRun;
            }
            if (f <= 65 && p >= L && p + 2 <= N && s[p] == s[p - L] && s[p + 1] == s[p + 1 - L]) {
                int32_t above = HVDCSameBytes(std::min(65, N - p), s + p, s + p - L);
                // A tie goes to the row above, whose 9-bit token is shorter than any skip or run.
                if (above >= f) {
                    f = above;
                    c = kAbove;
                }
            }
        }
        if (p + f > N) f = N - p;
        if (c == kRun && a > 1) {
            f = a * (f / a);
            if (f < 2 * a) f = 1;
        }
        if (f <= 1) {
            f = 1;
            c = kLiteral;
        }
        switch (c) {
        case kLiteral:
            HVDCPutBits(9, 0x100u | s[p]);
            break;
        case kAbove:
            HVDCPutBits(9, 0x80u | uint32_t(f - 2));
            break;
        case kRun:
            HVDCPutBits(2, 0);
            PutPixel(a, s + p);
            HVDCPutLen(f / a);
            break;
        case kSkip:
            if (f <= 65) {
                HVDCPutBits(10, 0x180u | uint32_t(f - 2));
            } else {
                // The decoder rebuilds the length as low part - 62 + 64 * length code. For f 100
                // the parts are 34 and 2, and 34 - 62 + 128 is 100.
                HVDCPutBits(10, 0x1C0u | uint32_t((f - 66) % 64));
                HVDCPutLen((f + 62) / 64);
            }
            break;
        }
        p += f;
        if (p == N) {
            // The end mark is a long skip without its length code. The decoder recognises it by
            // having reached N, where no real skip can follow.
            HVDCPutBits(10, 0x1C0);
            HVDCFlush();
        }
        // Tested after each token, so the output may run somewhat past the budget before the
        // encoder stops, and the buffer must allow for that.
        if (Stored() > budget) return 0;
    }
    return int32_t(Stored());
}

// Decodes until the end mark, returning false on a broken stream, possibly with part of the strip
// already written. Skips leave bytes as they are, so for a delta strip d must hold the previous
// picture on entry.
bool HVDCFastUnpack(const uint8_t* input, int64_t inputSize, uint8_t* d, int32_t width, int32_t rows, int32_t a) {
    if (!ValidShape(width, rows, a) || !input || inputSize < 0) return false;
    const int64_t L = int64_t(width) * a;
    const int64_t N = L * rows;
    BitReader r{input, inputSize};
    int64_t p = 0;
    uint8_t px[3];
    for (;;) {
        if (r.Overrun()) return false;
        if (r.Get(1)) {  // literal
            if (p >= N) return false;
            d[p++] = uint8_t(r.Get(8));
        } else if (r.Get(1) == 0) {  // run
            GetPixel(r, a, px);
            if (!Run(d, N, p, a, px, r.Len())) return false;
        } else if (r.Get(1) == 0) {  // copy from the row above
            int64_t n = int64_t(r.Get(6)) + 2;
            if (!CopyInside(d, N, p, p - L, n)) return false;
            p += n;
        } else if (r.Get(1) == 0) {  // short skip
            p += int64_t(r.Get(6)) + 2;
            if (p > N) return false;
        } else {
            int64_t c = r.Get(6);
            // Must come before the length is read, since the end mark has none.
            if (p == N) return true;
            p += c - 62 + 64 * int64_t(r.Len());
            if (p > N) return false;
        }
    }
}

// ------------------------------------------------------------------------ BEST

namespace {

constexpr int32_t kDictSize = 1024;

// Joins the low 5 bits of two neighbouring bytes. Equal hashes do not prove equal bytes, so
// candidates are still compared.
uint32_t WindowHash(const uint8_t* s, int64_t q, int64_t n) {
    uint32_t b0 = s[q], b1 = q + 1 < n ? s[q + 1] : 0;
    return (b0 * 32 + b1 % 32) % 1024;
}
uint32_t DictHash(const uint8_t* s, int64_t q, int64_t n) {
    uint32_t b0 = s[q], b1 = q + 1 < n ? s[q + 1] : 0;
    return (b0 * 128 + b1 % 128) % 16384;
}

// The encoder's search tables. Chains are kept newest first by position (window
// ring) or by window-copy number (dictionary); an entry that has left the ring
// or been replaced in the dictionary ends its chain.
struct BestTables {
    // The ring spans 12 rows, the farthest that a window code reaches, and each row is divided
    // into blocks of 64 columns, the last possibly shorter.
    int64_t L, ring, blocks;
    std::vector<int64_t> chainHead;   // ChFrs: (column block, hash) -> newest position
    std::vector<int64_t> chainOlder;  // ChTab: ring slot -> next older position of the chain
    std::vector<int64_t> dictHead;    // 16384 hashes -> newest copy number
    struct Entry {
        int64_t pos = 0, len = 0, older = -1;
    };
    std::vector<Entry> dict;          // IdxTab
    int64_t copies = 0;

    explicit BestTables(int64_t rowBytes)
        : L(rowBytes), ring(12 * rowBytes), blocks((rowBytes + 63) / 64), chainHead(size_t(blocks) * 1024, -1),
          chainOlder(size_t(ring), -1), dictHead(16384, -1), dict(kDictSize) {}

    // Reuses the slot of the position one ring earlier, so a chain walk must stop at positions
    // older than p - ring.
    void Insert(const uint8_t* s, int64_t q, int64_t n) {
        size_t head = size_t((q % L) / 64 * 1024 + WindowHash(s, q, n));
        chainOlder[size_t(q % ring)] = chainHead[head];
        chainHead[head] = q;
    }
    // Must run once for each window copy and for no other token: the decoder numbers its copies
    // the same way, and dictionary tokens name the slot.
    void AddCopy(const uint8_t* s, int64_t p, int64_t len, int64_t n) {
        Entry& e = dict[size_t(copies % kDictSize)];
        uint32_t h = DictHash(s, p, n);
        e.pos = p;
        e.len = len;
        e.older = dictHead[h];
        dictHead[h] = copies++;
    }
};

}  // namespace

// Weighs the choices by bits saved, 8 for each byte covered less the size of the token, instead of
// by length alone as HVDCFast does. The window and dictionary searches look only at bytes the
// decoder will already have rebuilt.
int32_t HVDCBest(const uint8_t* s, uint8_t* output, const uint8_t* previous, bool delta, int32_t a, int32_t rows,
                 int32_t width) {
    if (!ValidShape(width, rows, a)) return 0;
    const int64_t L = int64_t(width) * a;
    const int64_t N = L * rows;
    const int32_t budget = Budget(N);
    delta = delta && previous;
    BestTables t(L);
    HVDCStart(output);
    enum Choice { kLiteral, kSkip, kRun, kDict, kWindow, kAbove };
    int64_t p = 0;
    while (p < N) {
        int64_t u = 1, gain = 0, pick = 0;
        Choice c = kLiteral;
        auto offer = [&](Choice what, int64_t len, int64_t g, int64_t which) {
            // Strictly greater, so on a tie the choice offered earlier stays. One-byte matches
            // have a negative gain and cannot displace the literal.
            if (g > gain) {
                gain = g;
                u = len;
                c = what;
                pick = which;
            }
        };
        if (delta) {
            int64_t C = HVDCSameBytes(int32_t(std::min<int64_t>(49089, N - p)), s + p, previous + p);
            if (C >= 2) {
                int64_t D = (C + 62) / 64, extra = 0;
                // The threshold 1 counts the first length bits, which skips up to 65 bytes do not
                // have. For C 100, D is 2 and extra is 2, so the gain is 800 - 12 - 2 = 786.
                for (int64_t th : {1, 3, 7, 15, 31, 63, 127, 255})
                    if (D > th) extra += 2;
                u = C;
                c = kSkip;
                gain = 8 * C - 12 - extra;
            }
        }
        if (u < RunLimit(a)) {
            int64_t R = HVDCRunLen(a, int32_t(std::min<int64_t>(767, (N - p) / a)), s + p);
            if (R > 0) offer(kRun, R, 8 * R - 8 * (a - 1) - 14 - LenExtra(int32_t(R / a)), 0);
            if (u <= 767) {
                // Dictionary.
                int64_t w = u - 1, best = -1;
                // Stops at copy numbers whose slot has since been reused; following them would
                // lead into a different chain.
                for (int64_t k = t.dictHead[DictHash(s, p, N)]; k >= 0 && k >= t.copies - kDictSize;) {
                    const BestTables::Entry& e = t.dict[size_t(k % kDictSize)];
                    if (e.len > w && p + e.len <= N && std::memcmp(s + e.pos, s + p, size_t(e.len)) == 0) {
                        w = e.len;
                        best = k % kDictSize;
                    }
                    k = e.older;
                }
                if (best >= 0) offer(kDict, w, 8 * w - 12, best);
                // Window.
                if (p > 0) {
                    // Starting from at least 1 keeps window matches at 2 bytes or more, which
                    // HVDCPutLen requires.
                    w = std::max<int64_t>(u, 2) - 1;
                    int64_t from = -1, code = 0;
                    const int64_t left = (p - 64) % L;
                    const int64_t cb0 = int64_t((uint32_t(p - 64) % uint32_t(L)) / 64);
                    const int64_t cb1 = int64_t((uint32_t(p + 63) % uint32_t(L)) / 64);
                    const uint32_t h = WindowHash(s, p, N);
                    int64_t steps = (cb1 - cb0 + t.blocks) % t.blocks;
                    if (steps == 0) steps = t.blocks - 1;
                    const int64_t avail = std::min<int64_t>(767, N - p);
                    for (int64_t b = 0, cb = cb0; b <= steps; ++b, cb = (cb + 1) % t.blocks) {
                        for (int64_t S = t.chainHead[size_t(cb * 1024 + h)]; S >= 0 && S >= p - t.ring;
                             S = t.chainOlder[size_t(S % t.ring)]) {
                            int64_t d = (S - left) % L;
                            if (d < 0 || d > 127 || w + 1 > avail) continue;
                            // Only sources whose window code leads back to them.
                            int64_t D = p - S, U = (D + L - 65) / L, r = D - U * L;
                            // The inverse of WindowSource. With L 960, a distance of 1018 gives U
                            // 1, r 58 and code 70; a distance of 955 gives U 1, r -5 and code 773.
                            int64_t v = r > 0 ? 64 * U + 64 - r : 64 * (U + 11) - r;
                            if (v < 0 || v >= 1536 || WindowSource(p, int32_t(v), L) != S) continue;
                            bool head = true;
                            // Compares backwards from offset w, since a candidate that differs
                            // there cannot beat the best length so far.
                            for (int64_t k = w; k >= 0 && head; --k) head = s[S + k] == s[p + k];
                            if (!head) continue;
                            int64_t len = w + 1;
                            while (len < avail && s[S + len] == s[p + len]) ++len;
                            w = len;
                            from = S;
                            code = v;
                        }
                    }
                    if (from >= 0) offer(kWindow, w, 8 * w - 14 - LenExtra(int32_t(w)), code);
                }
                if (p >= L) {
                    int64_t I = HVDCSameBytes(int32_t(std::min<int64_t>(129, N - p)), s + p, s + p - L);
                    offer(kAbove, I, 8 * I - 12, 0);
                }
            }
        }
        if (p + u > N) u = N - p;
        if (c == kRun && a > 1) {
            u = a * (u / a);
            if (u < 2 * a) u = 1;
        }
        if (u <= 1) {
            u = 1;
            c = kLiteral;
        }
        // The 12-bit values divide into ranges the decoder tests: 0x100 for the row above, 0x180
        // for short skips, 0x1C0 for long skips, 0x200 for the dictionary and 0x600 for the
        // window. Window codes end at 0xBFF, leaving the leading bits 11 to literals and 0000 to
        // runs.
        switch (c) {
        case kLiteral:
            HVDCPutBits(10, 0x300u | s[p]);
            break;
        case kRun:
            HVDCPutBits(4, 0);
            PutPixel(a, s + p);
            HVDCPutLen(int32_t(u / a));
            break;
        case kAbove:
            HVDCPutBits(12, uint32_t(u + 254));
            break;
        case kSkip:
            if (u <= 65) {
                HVDCPutBits(12, uint32_t(u + 382));
            } else {
                HVDCPutBits(12, 0x1C0u + uint32_t((u - 66) % 64));
                HVDCPutLen(int32_t((u + 62) / 64));
            }
            break;
        case kDict:
            HVDCPutBits(12, uint32_t(pick + 512));
            break;
        case kWindow:
            HVDCPutBits(12, uint32_t(pick + 1536));
            HVDCPutLen(int32_t(u));
            t.AddCopy(s, p, u, N);
            break;
        }
        // The last token closes the strip without a budget test, unlike in HVDCFast.
        if (p + u == N) {
            HVDCPutBits(12, 0x1C0);
            HVDCFlush();
        } else if (Stored() > budget) {
            return 0;
        }
        // Every byte covered is entered, not just the token's first, and only after the token is
        // chosen, so the chains hold nothing at or beyond p during a search.
        for (int64_t q = p; q < p + u; ++q) t.Insert(s, q, N);
        p += u;
    }
    return int32_t(Stored());
}

// Follows the same rules as HVDCFastUnpack for d and failures, and rebuilds the encoder's copy
// table as it goes.
bool HVDCBestUnpack(const uint8_t* input, int64_t inputSize, uint8_t* d, int32_t width, int32_t rows, int32_t a) {
    if (!ValidShape(width, rows, a) || !input || inputSize < 0) return false;
    const int64_t L = int64_t(width) * a;
    const int64_t N = L * rows;
    BitReader r{input, inputSize};
    int64_t dictPos[kDictSize] = {}, dictLen[kDictSize] = {};
    int64_t copies = 0;
    int64_t p = 0;
    uint8_t px[3];
    for (;;) {
        if (r.Overrun()) return false;
        // The tokens have prefixes of different lengths, so literals and runs are recognised by
        // peeking before 12 bits are taken.
        if (r.Peek(2) == 3) {
            r.Get(2);
            if (p >= N) return false;
            d[p++] = uint8_t(r.Get(8));
            continue;
        }
        if (r.Peek(4) == 0) {
            r.Get(4);
            GetPixel(r, a, px);
            if (!Run(d, N, p, a, px, r.Len())) return false;
            continue;
        }
        uint32_t code = r.Get(12);
        if (code < 0x180) {
            // At least 2, because the run test above has already taken every code below 0x100.
            int64_t n = code - 254;
            if (!CopyInside(d, N, p, p - L, n)) return false;
            p += n;
        } else if (code < 0x1C0) {
            p += code - 382;
            if (p > N) return false;
        } else if (code < 0x200) {
            if (p == N) return true;
            p += int64_t(code - 0x1C0) - 62 + 64 * int64_t(r.Len());
            if (p > N) return false;
        } else if (code < 0x600) {
            uint32_t e = code - 512;
            if (uint64_t(copies) <= e && copies < kDictSize) return false;  // never filled
            // Only the place and length are kept, not the bytes: those before p are final, so they
            // still read as they did when recorded.
            if (!CopyInside(d, N, p, dictPos[e], dictLen[e])) return false;
            p += dictLen[e];
        } else {
            int64_t n = r.Len();
            if (!CopyInside(d, N, p, WindowSource(p, int32_t(code - 1536), L), n)) return false;
            // Records the target of the copy, in the same slot order as AddCopy; any difference
            // would make later dictionary tokens name the wrong bytes.
            dictPos[copies % kDictSize] = p;
            dictLen[copies % kDictSize] = n;
            ++copies;
            p += n;
        }
    }
}

}  // namespace pelta
