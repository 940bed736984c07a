// Unit MMSystem: the platform's wave format record and the multimedia file I/O
// that the sound formats read and write RIFF files with.
//
// The file I/O works on chunks as the platform's buffered multimedia files do:
// descend into the next chunk (its header read, the position at its data),
// ascend out of it (the position behind its data and pad byte; a chunk made by
// mmioCreateChunk gets its size patched), create a chunk. Files are opened
// through the library's file table, so a failing monitor frame closes them, but
// no routine here raises: each returns a result code for the format to judge.
#pragma once

#include <cstdint>
#include <string>

namespace pelta {

// The wave format record: 18 bytes in a file, little-endian, in this order.
struct WaveFormat {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint16_t extraSize = 0;  // bytes of format-specific data behind the record
};

constexpr int kWaveFormatSize = 18;
// The part of the record that every format has ("fmt " chunks of plain PCM
// files may end here).
constexpr int kWaveFormatBaseSize = 16;

// Format tags.
enum : uint16_t {
    kWaveTagPcm = 0x0001,
    kWaveTagMsAdpcm = 0x0002,
    kWaveTagFloat = 0x0003,
    kWaveTagALaw = 0x0006,
    kWaveTagMuLaw = 0x0007,
    kWaveTagImaAdpcm = 0x0011,
    kWaveTagGsm610 = 0x0031,
    kWaveTagMp3 = 0x0055,
    kWaveTagExtensible = 0xFFFE,
};

// Reads a record from size bytes (fields the bytes do not reach stay 0).
WaveFormat WaveFormatFromBytes(const uint8_t* bytes, int64_t size);
void WaveFormatToBytes(const WaveFormat& format, uint8_t out[kWaveFormatSize]);

constexpr uint32_t mmioFOURCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

constexpr uint32_t kFourccRiff = mmioFOURCC('R', 'I', 'F', 'F');
constexpr uint32_t kFourccList = mmioFOURCC('L', 'I', 'S', 'T');

// Result codes of the multimedia file I/O.
enum : int32_t {
    kMmioOk = 0,
    kMmioErrCannotOpen = 259,
    kMmioErrCannotRead = 261,
    kMmioErrCannotWrite = 262,
    kMmioErrCannotSeek = 263,
    kMmioErrChunkNotFound = 265,
};

// mmioOpen modes.
enum : uint32_t {
    kMmioRead = 0,
    kMmioCreate = 1,  // created (or truncated) for writing
};

// mmioCreateChunk flags.
enum : uint32_t {
    kMmioCreateRiff = 0x20,
    kMmioCreateList = 0x40,
};

// Chunk flag: the chunk was made by mmioCreateChunk and its size is patched on
// ascending.
constexpr uint32_t kMmioDirty = 0x10000;

// Chunk information.
struct MmChunkInfo {
    uint32_t ckid = 0;
    uint32_t cksize = 0;
    uint32_t fccType = 0;    // form type of a "RIFF" or "LIST" chunk
    int64_t dataOffset = 0;  // file offset of the data (of the form type for "RIFF"/"LIST")
    uint32_t flags = 0;
};

struct MmioFile {
    int32_t handle = 0;  // file-table handle, 0 when closed
};

int32_t mmioOpen(MmioFile& file, const std::string& name, uint32_t mode);
// Closes the file (nothing for a closed one).
int32_t mmioClose(MmioFile& file);
// Absolute position; the new position or -1.
int64_t mmioSeek(MmioFile& file, int64_t position);
int64_t mmioTell(const MmioFile& file);
int64_t mmioSize(const MmioFile& file);
// Bytes read (fewer at the end of the file) or -1.
int64_t mmioRead(MmioFile& file, void* buffer, int64_t count);
// Bytes written or -1.
int64_t mmioWrite(MmioFile& file, const void* buffer, int64_t count);
// Descends into the chunk whose header is at the current position; with a
// parent, only inside the parent's data. kMmioErrChunkNotFound when no whole
// header is there.
int32_t mmioDescend(MmioFile& file, MmChunkInfo& chunk, const MmChunkInfo* parent);
// Ascends out of the chunk: a dirty chunk gets its size (from the current
// position) and its pad byte written; the position moves behind the chunk.
int32_t mmioAscend(MmioFile& file, MmChunkInfo& chunk);
// Writes a chunk header at the current position (with the form type for
// kMmioCreateRiff and kMmioCreateList) and marks the chunk dirty.
int32_t mmioCreateChunk(MmioFile& file, MmChunkInfo& chunk, uint32_t flags);
int32_t mmioFlush(MmioFile& file);

}  // namespace pelta
