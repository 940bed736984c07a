// Reelmaster_vmg: the ".vmg" image file of a video disc: a 424-byte header of
// 106 little-endian 32-bit words (the signature, the track count and the units
// of every track) followed by the 2332-byte Mode 2 units of every track in disc
// order, data track first, with nothing between tracks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr size_t kVmgHeaderBytes = 424;
inline constexpr int kVmgHeaderWords = 106;
inline constexpr char kVmgSignature[] = "Tallowin VMG Image File";  // 23 characters and a zero
inline constexpr int kVmgSignatureBytes = 24;
inline constexpr int kVmgTrackCountWord = 6;
inline constexpr int kVmgDataUnitsWord = 7;
inline constexpr int kVmgFirstMpegWord = 8;
inline constexpr int kVmgMinTracks = 2;
inline constexpr int kVmgMaxTracks = 99;
inline constexpr int64_t kVmgUnitBytes = 2332;
static_assert(kVmgHeaderBytes == kVmgHeaderWords * 4);
static_assert(sizeof kVmgSignature == kVmgSignatureBytes);
static_assert(kVmgFirstMpegWord + (kVmgMaxTracks - 1) == kVmgHeaderWords, "98 MPEG tracks fill words 8 to 105");

using VmgHeader = std::array<uint8_t, kVmgHeaderBytes>;

uint32_t VmgWord(const VmgHeader& header, int word);
void PutVmgWord(VmgHeader& header, int word, uint32_t value);

// A zeroed header with the signature and the track count (MPEG files + 1).
VmgHeader NewVmgHeader(int trackCount);

// What a checked header describes.
struct VmgLayout {
    int trackCount = 0;
    std::vector<int64_t> units;   // units of each track, data track first
    int64_t totalUnits = 0;       // the sum of units
    int64_t discBlocks = 0;       // units plus the 152 sectors before every MPEG track
};

// Why a header is refused.
enum class VmgFault { None, Signature, TrackCount, TrackUnits, FileSize };

// Checks a header against the file's size before any of it is used: the
// signature, 2 <= tracks <= 99, the data track's 598 units, each MPEG track's
// margins and at least one sector, the whole disc within the control files'
// 99:59:74, the words past the last track zero, and the size equal to the
// header plus 2332 bytes a unit.
VmgFault CheckVmgHeader(const VmgHeader& header, uint64_t fileSize, VmgLayout* layout);
// The same over raw bytes (fewer than 424 are refused as a file-size fault).
VmgFault CheckVmgBytes(const uint8_t* bytes, size_t size, uint64_t fileSize, VmgLayout* layout);
