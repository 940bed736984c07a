// Lib_rawsector: what a recorder written raw expects from the host, built
// after ECMA-130: the Q sub-channel CRC, the sector scrambler, the sync and
// header of a raw data sector, the 16-byte Q record of program-area, pause,
// lead-out and lead-in blocks, and the packing of a Q record into the 96
// interleaved P-W bytes of a 2448-byte block.
//
// Stateless: every function fills memory the caller gives; nothing is
// allocated and nothing is read or written elsewhere. Times are frame counts
// (absolute time = LBA + 150) written as packed BCD minutes, seconds, frames.
#pragma once

#include <cstddef>
#include <cstdint>

// The Q record of one block; also the 16-byte sub-channel block that follows
// the 2352 bytes of a 2368-byte raw block. Bytes 0-9 Q data, 10-11 the CRC
// (high byte first), 12-14 zero, 15 the P flag (0x80 on).
struct SubQEntry {
    uint8_t bytes[16];
};
static_assert(sizeof(SubQEntry) == 16);

constexpr int kSubQCrcHigh = 10;
constexpr int kSubQPFlag = 15;
constexpr uint8_t kSubQPOn = 0x80;
constexpr uint8_t kPointLeadOut = 0xAA;
constexpr uint8_t kPointA0 = 0xA0, kPointA1 = 0xA1, kPointA2 = 0xA2, kPointB0 = 0xB0, kPointC0 = 0xC0;
// Control/address of the mode-5 pointers B0 and C0.
constexpr uint8_t kControlAddressMode5 = 0x45;
constexpr int kPackedSubChannelBytes = 96;
// The longest run the scrambler takes in one call.
constexpr int kScrambleRoom = 2448;

// Control/address byte of a track kind (TrackDataMode: 0 audio, 1 Mode 1, 2 Mode 2).
uint8_t SubQControlAddress(int kind);

// Scrambles length bytes (at most kScrambleRoom) in place with the ECMA-130
// scrambler started from its preset at bytes[0]; its own inverse.
void ScrambleSector(uint8_t* bytes, int length);

// Bytes 0-15 of a raw sector: sync, BCD address of lba + 150 (a negative time
// wraps by 450150, so the lead-in reads 9x minutes), mode byte.
void BuildSectorHeader(int lba, uint8_t* sector, uint8_t modeByte);

// A whole empty sector of a data track as it is recorded: sync, the header of
// lba and the mode byte (2: Form 2, sub-header 00 00 20 00 twice), zero user
// data, its EDC (Mode 1 also its P and Q parity), then scrambled over bytes
// 12-2351. sector holds 2352 bytes.
void MakeEmptyDataSector(int lba, uint8_t modeByte, uint8_t* sector);

// A pause (index 0) block's Q; P on. relativeFrames counts down to 0 at the
// pause's last block.
void MakePregapQ(SubQEntry& entry, int kind, int track, int relativeFrames, int absoluteFrames);
// An index-1 block's Q, or a lead-out block's with trackOrPoint kPointLeadOut.
void MakeTrackQ(SubQEntry& entry, int kind, int trackOrPoint, int relativeFrames, int absoluteFrames, uint8_t pFlag);
// Completes a lead-in entry for the block about to be sent: running time
// (except B0 and C0), P off, CRC.
void FixSubQ(SubQEntry& entry, int leadInFrames);

// Pointer fields of lead-in entries; FixSubQ adds the CRC per block.
void MakeA0Entry(SubQEntry& entry, uint8_t controlAddress, int firstTrack, uint8_t discType);
void MakeA1Entry(SubQEntry& entry, uint8_t controlAddress, int lastTrack);
void MakeA2Entry(SubQEntry& entry, uint8_t controlAddress, int leadOutFrames);
void MakeTrackPointEntry(SubQEntry& entry, uint8_t controlAddress, int track, int startFrames);
// Complete mode-5 pointers with CRC; nextAreaFrames -1 writes FF FF FF.
void MakeB0Entry(SubQEntry& entry, int nextAreaFrames, int pointerCount, int maxLeadOutFrames);
void MakeC0Entry(SubQEntry& entry, int leadInStartFrames);

// The 96 interleaved P-W bytes of an entry: byte 8i + k holds bit 7 - k of Q
// byte i in bit 6 and the P flag in bit 7; R-W are 0.
void PackSubChannelPW(const SubQEntry& entry, uint8_t* out);
