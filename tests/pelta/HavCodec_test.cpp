// HAV frame codecs: byte-exact streams for known strips, round trips of
// synthetic strips through both codecs, and the decoders' bounds.
#include "HavCodec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace pelta {
namespace {

using Bytes = std::vector<uint8_t>;
using Encoder = int32_t (*)(const uint8_t*, uint8_t*, const uint8_t*, bool, int32_t, int32_t, int32_t);
using Decoder = bool (*)(const uint8_t*, int64_t, uint8_t*, int32_t, int32_t, int32_t);

struct Codec {
    const char* name;
    Encoder encode;
    Decoder decode;
};
const Codec kCodecs[] = {{"FAST", HVDCFast, HVDCFastUnpack}, {"BEST", HVDCBest, HVDCBestUnpack}};

Bytes Encode(const Codec& c, const Bytes& src, const Bytes* prev, int32_t a, int32_t rows, int32_t width) {
    Bytes out(src.size() + kHavCodecSlack);
    int32_t n = c.encode(src.data(), out.data(), prev ? prev->data() : nullptr, prev != nullptr, a, rows, width);
    out.resize(size_t(n));
    return out;
}

TEST(HavCodec, DeltaStripEqualToPreviousGivesKnownStreams) {
    Bytes frame(1000, 0x33), prev = frame;
    const Bytes fast = {0x79, 0x84, 0x1C, 0x00}, best = {0x1E, 0x61, 0x01, 0xC0};
    EXPECT_EQ(Encode(kCodecs[0], frame, &prev, 1, 1, 1000), fast);
    EXPECT_EQ(Encode(kCodecs[1], frame, &prev, 1, 1, 1000), best);
    for (const auto& [codec, stream] : {std::pair{kCodecs[0], fast}, std::pair{kCodecs[1], best}}) {
        Bytes dest(1000);
        for (size_t i = 0; i < dest.size(); ++i) dest[i] = uint8_t(i * 7);
        Bytes before = dest;
        ASSERT_TRUE(codec.decode(stream.data(), int64_t(stream.size()), dest.data(), 1000, 1, 1)) << codec.name;
        EXPECT_EQ(dest, before) << codec.name;
    }
}

TEST(HavCodec, KeyStripOfEqualBytesIsTwoRunsAndTheEnd) {
    // run of 767 (16-bit length code 511), run of 233 (14 bits), end code.
    Bytes frame(1000, 0x5A);
    const Bytes fast = {0x16, 0x80, 0x7F, 0xC5, 0xA0, 0x3A, 0x5C, 0x00};
    EXPECT_EQ(Encode(kCodecs[0], frame, nullptr, 1, 1, 1000), fast);
    for (const Codec& codec : kCodecs) {
        Bytes stream = Encode(codec, frame, nullptr, 1, 1, 1000);
        Bytes dest(1000, 0);
        ASSERT_TRUE(codec.decode(stream.data(), int64_t(stream.size()), dest.data(), 1000, 1, 1)) << codec.name;
        EXPECT_EQ(dest, frame) << codec.name;
    }
}

TEST(HavCodec, IncompressibleStripGivesUp) {
    Bytes frame(3000), prev(3000);
    std::mt19937 rng(7);
    for (size_t i = 0; i < frame.size(); ++i) {
        do frame[i] = uint8_t(rng());
        while ((i > 0 && frame[i] == frame[i - 1]) || (i >= 100 && frame[i] == frame[i - 100]));
        prev[i] = uint8_t(frame[i] + 1);
    }
    for (const Codec& codec : kCodecs) {
        EXPECT_EQ(Encode(codec, frame, nullptr, 1, 30, 100).size(), 0u) << codec.name;
        EXPECT_EQ(Encode(codec, frame, &prev, 1, 30, 100).size(), 0u) << codec.name;
    }
}

// Strips of runs, repeats from rows and columns above, noise and changes
// against a previous frame.
Bytes Synthetic(int32_t n, int32_t L, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(static_cast<size_t>(n));
    int32_t p = 0;
    while (p < n) {
        int32_t kind = int32_t(rng() % 5), len = int32_t(1 + rng() % 300);
        for (int32_t k = 0; k < len && p < n; ++k, ++p) {
            switch (kind) {
            case 0: b[size_t(p)] = uint8_t(seed); break;
            case 1: b[size_t(p)] = uint8_t(rng()); break;
            case 2: b[size_t(p)] = p >= L ? b[size_t(p - L)] : uint8_t(k); break;
            case 3: b[size_t(p)] = p >= 3 * L + 17 ? b[size_t(p - 3 * L - 17)] : uint8_t(k * 3); break;
            default: b[size_t(p)] = uint8_t((k / 3) & 0xF0); break;
            }
        }
    }
    return b;
}

struct Shape {
    int32_t a, width, rows;
};
const Shape kShapes[] = {{1, 200, 40}, {2, 130, 33}, {3, 640, 24}, {3, 47, 9}, {1, 1, 50}, {2, 7, 3}, {3, 2, 1}};

TEST(HavCodec, SyntheticStripsRoundTripKeyAndDelta) {
    for (const Shape& s : kShapes) {
        const int32_t L = s.width * s.a, n = L * s.rows;
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            Bytes prev = Synthetic(n, L, seed);
            Bytes frame = prev;
            std::mt19937 rng(seed * 31);
            for (int32_t k = 0; k < n / 20 + 1; ++k) frame[rng() % size_t(n)] = uint8_t(rng());
            for (const Codec& codec : kCodecs) {
                for (bool delta : {false, true}) {
                    const Bytes& src = delta ? frame : prev;
                    Bytes stream = Encode(codec, src, delta ? &prev : nullptr, s.a, s.rows, s.width);
                    if (stream.empty()) continue;  // gave up: stored raw by the caller
                    Bytes dest = delta ? prev : Bytes(size_t(n), 0xEE);
                    ASSERT_TRUE(codec.decode(stream.data(), int64_t(stream.size()), dest.data(), s.width, s.rows, s.a))
                        << codec.name << " a=" << s.a << " w=" << s.width << " seed=" << seed;
                    ASSERT_EQ(dest, src) << codec.name << " a=" << s.a << " w=" << s.width << " seed=" << seed;
                }
            }
        }
    }
}

TEST(HavCodec, ManyWindowCopiesReuseDictionaryEntries) {
    // A 256-byte row of repeated 4-byte words, each row a shifted copy of one of
    // a dozen rows above: hundreds of window and dictionary copies.
    const int32_t width = 256, rows = 600;
    Bytes frame(size_t(width * rows));
    std::mt19937 rng(5);
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < width; ++c) {
            int32_t p = r * width + c;
            frame[size_t(p)] = r < 12 ? uint8_t(rng() % 4 + (c / 8) * 4) : frame[size_t(p - (1 + r % 12) * width + 5)];
        }
    for (const Codec& codec : kCodecs) {
        Bytes stream = Encode(codec, frame, nullptr, 1, rows, width);
        ASSERT_FALSE(stream.empty()) << codec.name;
        Bytes dest(frame.size(), 0);
        ASSERT_TRUE(codec.decode(stream.data(), int64_t(stream.size()), dest.data(), width, rows, 1)) << codec.name;
        EXPECT_EQ(dest, frame) << codec.name;
    }
}

// A hand-made BEST stream: 1025 times a literal and a 2-byte window copy of it,
// then a dictionary copy of entry 0, which by then holds the 1025th copy.
TEST(HavCodec, DictionaryEntryZeroIsReplacedByThe1025thCopy) {
    std::string bits;
    auto put = [&](uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) bits += char('0' + ((value >> i) & 1));
    };
    for (uint32_t k = 0; k < 1025; ++k) {
        put(0x300 | (k % 200 + 1), 10);  // literal
        put(1536 + 63, 12);              // window copy from p - 1
        put(2, 2);                       // of 2 bytes
    }
    put(512, 12);    // dictionary entry 0
    put(0x1C0, 12);  // end
    bits.append((8 - bits.size() % 8) % 8, '0');
    Bytes stream;
    for (size_t i = 0; i < bits.size(); i += 8) stream.push_back(uint8_t(std::stoi(bits.substr(i, 8), nullptr, 2)));
    const int32_t n = 1025 * 3 + 2;
    Bytes dest(size_t(n), 0);
    ASSERT_TRUE(HVDCBestUnpack(stream.data(), int64_t(stream.size()), dest.data(), n, 1, 1));
    EXPECT_EQ(dest[3 * 1024], 1024 % 200 + 1);
    EXPECT_EQ(dest[size_t(n) - 2], 1024 % 200 + 1);
    EXPECT_EQ(dest[size_t(n) - 1], 1024 % 200 + 1);
}

TEST(HavCodec, DecodersRefuseStreamsLeavingTheStrip) {
    // FAST: run of 767 pixels into a 100-byte strip; a copy from the row above in
    // the first row; no end code. BEST: a window copy reaching before the strip;
    // a dictionary entry never filled.
    const Bytes fastRun = {0x16, 0x80, 0x7F, 0xC0};
    const Bytes fastAbove = {0x40, 0x00};
    const Bytes fastNoEnd = {0xAA};
    const Bytes bestWindow = {0xBF, 0xF8};
    const Bytes bestDict = {0x20, 0x00};
    struct Case {
        Decoder decode;
        const Bytes* stream;
    } cases[] = {{HVDCFastUnpack, &fastRun},   {HVDCFastUnpack, &fastAbove}, {HVDCFastUnpack, &fastNoEnd},
                 {HVDCBestUnpack, &bestWindow}, {HVDCBestUnpack, &bestDict}};
    for (const Case& c : cases) {
        Bytes dest(100, 1);
        EXPECT_FALSE(c.decode(c.stream->data(), int64_t(c.stream->size()), dest.data(), 10, 10, 1));
    }
}

TEST(HavCodec, PredictionInvertsOverRowEnds) {
    Bytes src = Synthetic(3 * 500, 90, 3), pred(src.size()), back(src.size());
    HAVPredict(500, pred.data(), src.data());
    EXPECT_EQ(pred[0], src[0]);
    EXPECT_EQ(pred[4], uint8_t(src[4] - src[1]));
    HAVUnpredict(500, back.data(), pred.data());
    EXPECT_EQ(back, src);
}

}  // namespace
}  // namespace pelta
