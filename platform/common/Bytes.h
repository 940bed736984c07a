// Byte helpers for on-disc and on-wire records: every multi-byte field is
// written and read explicitly, never through packed structs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bytes {

// Moves 16- to 64-bit values to and from byte arrays by shifting, so the result does not depend on
// the host's byte order or on the alignment of the pointer. No function checks a length: the
// caller provides as many bytes as the width in the name, and twice that for the putBoth pair.
inline void putBe16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void putBe24(uint8_t* p, uint32_t v) { p[0] = uint8_t(v >> 16); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v); }
inline void putBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
inline void putLe16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void putLe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
inline void putLe64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
// ISO 9660 "both-byte-order" fields: little-endian copy first, then big-endian.
inline void putBoth16(uint8_t* p, uint16_t v) { putLe16(p, v); putBe16(p + 2, v); }
// Fills 8 bytes: 0x01020304 becomes 04 03 02 01 01 02 03 04.
inline void putBoth32(uint8_t* p, uint32_t v) { putLe32(p, v); putBe32(p + 4, v); }

inline uint16_t getBe16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t getBe24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
// Each byte is widened before its shift, as a promoted int would take a top byte of 0x80 or more
// into its sign bit.
inline uint32_t getBe32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint16_t getLe16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t getLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t getLe64(const uint8_t* p) {
    uint64_t v = 0;
    // Starts at the highest byte, so p[0] ends in the low 8 bits.
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

}  // namespace bytes
