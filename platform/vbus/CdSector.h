// CD sector arithmetic as ECMA-130 and the Orange Book give it: addresses in
// minutes/seconds/frames, sync and header, EDC and the P/Q parity (RSPC) of
// Mode 1 and Mode 2 Form 1 sectors, Form 2 EDC.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vbus::cd {

constexpr int kRawSize = 2352;
constexpr int kFramesPerSecond = 75;
constexpr int32_t kPregap = 150;              // 2 seconds
constexpr int32_t kFirstLeadOut = 6750;       // 1:30 after the first session
constexpr int32_t kLaterLeadOut = 2250;       // 0:30 after every later session
constexpr int32_t kLaterLeadIn = 4500;        // 1:00 before every later session
constexpr int32_t kMinimumTrack = 300;        // 4 seconds
constexpr int32_t kRunOut = 2;                // after a track written at once

// An LBA from an absolute MSF time; minutes from 90 on are the lead-in's
// negative addresses.
int32_t msfToLba(int minute, int second, int frame);
// The absolute time of an LBA (negative LBAs down to the lead-in).
void lbaToMsf(int32_t lba, uint8_t* minute, uint8_t* second, uint8_t* frame);
inline uint8_t toBcd(int v) { return uint8_t((v / 10) << 4 | (v % 10)); }
inline int fromBcd(uint8_t v) { return (v >> 4) * 10 + (v & 0x0F); }
inline bool isBcd(uint8_t v) { return (v >> 4) <= 9 && (v & 0x0F) <= 9; }

// The 32-bit EDC: CRC with x^32+x^31+x^16+x^15+x^4+x^3+x+1, least significant bit first.
uint32_t edc(const uint8_t* data, size_t length);

// Sectors are 2352-byte buffers; the caller has put the user data (and the
// Mode 2 sub-header) in place, these fill in the rest.
void encodeMode1(uint8_t* sector, int32_t lba);
void encodeMode2Form1(uint8_t* sector, int32_t lba);
void encodeMode2Form2(uint8_t* sector, int32_t lba);
void encodeMode2Formless(uint8_t* sector, int32_t lba);
// Sync pattern and header only.
void encodeHeader(uint8_t* sector, int32_t lba, uint8_t mode);
bool hasSync(const uint8_t* sector);

// The P and Q parity bytes of bytes 12..2075 (Mode 2 Form 1 with the header taken as zero).
void computeEcc(uint8_t* sector, bool zeroHeader);

// ECMA-130 annex B: the scrambler of a data sector's bytes after its sync,
// restarted at bytes[0]; applying it twice gives the bytes back.
void scramble(uint8_t* bytes, size_t length);

// The Q sub-channel: 12 bytes, control/ADR, 9 bytes of data, and a CRC-16
// (x^16+x^12+x^5+1) of those 10 bytes, inverted, most significant byte first.
constexpr int kQBytes = 12;
constexpr int kSubChannelBytes = 96;  // P-W, one bit of each channel per byte
uint16_t qCrc(const uint8_t* q, size_t length);
bool qValid(const uint8_t* q);
// A mode-1 Q of the program area or lead-out: track (0xAA for the lead-out),
// index, time within the track and absolute time of lba, both as BCD MSF.
void makeQ(uint8_t* q, uint8_t control, uint8_t track, uint8_t index, int32_t relative, int32_t lba);
// 96 interleaved P-W bytes: byte i carries P in bit 7, Q in bit 6, R..W in bits 5..0.
void interleaveSubChannel(const uint8_t* q, bool p, uint8_t* pw);
// Q and P of interleaved P-W bytes (P: set in at least half of the bytes).
void qOfSubChannel(const uint8_t* pw, uint8_t* q, bool* p);
// The channels one after another, 12 bytes each: P, Q, R, ... W.
void deinterleaveSubChannel(const uint8_t* pw, uint8_t* channels);

}  // namespace vbus::cd
