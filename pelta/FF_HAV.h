// Unit FF_HAV: the library's own movie format.
//
// Layout (little-endian): a 64-byte header ("HAV" 0x1A, version 97), a
// directory of 256 index-block offsets at 64, index blocks of 256 entries of
// 12 bytes (record offset, first-read size, flags), frame records of chunks
// (frame header, palette, strip table with strip entries and data) and a
// chain of PCM sound chunks. Frames count from 1; key frames every k frames
// (k = 0: only the first). The reader bounds everything it reads.
#pragma once

#include "ImgBasic.h"
#include "MMSystem.h"
#include "SndBasic.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pelta {

struct MediaInfo;

// Movie codes of this unit (group 12) besides the invalid format (1).
enum : int32_t {
    kHavDecompressFault = 3,  // "Cannot decompress movie image data."
    kHavCompressFault = 4,    // "Cannot compress movie image data."
    kHavUnsupported = 5,      // "Movie format not supported."
};
// Group 15 code 1: "End of HAV movie reached."
constexpr int32_t kHavEndReached = 1;

constexpr int32_t kHavHeaderSize = 64;
constexpr int32_t kHavVersion = 97;
constexpr int32_t kHavDirectorySize = 1024;
constexpr int32_t kHavIndexBlockSize = 3072;
constexpr int32_t kHavSingleStripLimit = 65520;

// Codec flags of the header.
enum : int32_t { kHavBest = 0, kHavFast = 1, kHavBestP = 2 };

struct HavHeader {
    uint8_t magic[4] = {};
    int32_t headerSize = 0;
    int32_t version = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerPixel = 0;
    int32_t codec = 0;
    int32_t frames = 0;
    int32_t keyFrames = 0;
    double fps = 0;
    int32_t soundFlags = 0;
    int32_t sampleRate = 0;
    int32_t firstSound = 0;
    int32_t singleStrip = 0;
    int32_t sampleFrames = 0;
};

struct HavIndexEntry {
    int32_t offset = 0;
    int32_t firstRead = 0;
    int32_t flags = 0;
};

struct HavFile {
    HavHeader header;
    int32_t directory[256] = {};
    HavIndexEntry index[256];
    int32_t indexBlock = 0;
    int32_t handle = 0;
    int32_t counter = 0;
    int32_t frameBytes = 0;
    int64_t fileSize = 0;
    bool predictive = false;
    std::vector<uint8_t> prevImg;
    std::vector<uint8_t> predictImg;
    std::vector<uint8_t> diskBuf;
    int32_t paletteChanged = 0;
    uint8_t lastPalette[kPaletteBytes] = {};
    int32_t writer = 0;
    int32_t headerWritten = 0;
    // Sound.
    std::vector<uint8_t> audioBuf;
    int64_t audioOffset = 0;
    int32_t nextSound = 0;
    int32_t lastChunk = 0;  // the chunk in audioBuf, for the chain's end
    int32_t soundPosition = 0;  // the position that follows the last read
    int32_t readStarted = 0;
    WaveFormat wave;
};

void HAVOpen(HavFile& hf, const std::string& name);
void HAVImgSetPos(HavFile& hf, int32_t n);
// Frame n (1..frames, 0: the next); flags bit 0: the image holds the frame
// last loaded from this file.
void HAVImgLoad(HavFile& hf, Qimg& image, int32_t n, int32_t flags);
void HAVImgLoadNext(HavFile& hf, Qimg& image);
void HAVCreate(HavFile& hf, const std::string& name, double fps);
void HAVImgSave(HavFile& hf, const Qimg& image);
void HAVSndLoad(HavFile& hf, SndRec& sound, int32_t position, int32_t count, int32_t flags);
void HAVSndSeek(HavFile& hf, int32_t position);
void HAVSndSave(HavFile& hf, const SndRec& sound);
void HAVClose(HavFile& hf);
void HAVInfo(const std::string& name, MediaInfo& info);
// 0 BEST, 1 FAST; other values only query.
int32_t HAVCodec(int32_t value);
// K_AUTO queries; other values are clamped to 0..2147483647.
int32_t HAVKeyFrameRate(int32_t value);
int32_t HAVNearestKeyFrame(const HavFile& hf, int32_t n);

}  // namespace pelta
