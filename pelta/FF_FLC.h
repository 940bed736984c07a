// Unit FF_FLC: 8-bit FLIC animations. FLI and FLC files are read (colour,
// delta, byte-run, black and copy chunks, each frame decoded onto the one
// before); FLC files are written with the first frame as byte runs, later
// frames as byte-oriented deltas (or raw when that saves less than 5 %), and a
// closing ring frame back to the first.
#pragma once

#include "ConForm.h"
#include "ImgBasic.h"

#include <cstdint>
#include <string>

namespace pelta {

constexpr int32_t kFlcHeaderSize = 128;
constexpr uint16_t kFliMagic = 0xAF11;
constexpr uint16_t kFlcMagic = 0xAF12;
constexpr uint16_t kFlcFrameType = 0xF1FA;

// Sub-chunk types.
enum : uint16_t {
    kFlcColour256 = 4,
    kFlcDeltaFlc = 7,
    kFlcColour64 = 11,
    kFlcDeltaFli = 12,
    kFlcBlack = 13,
    kFlcByteRun = 15,
    kFlcCopy = 16,
};

// Group 17 code 1: "End of FLIC movie reached."
constexpr int32_t kFlcEndReached = 1;
// Movie codes (group 12) of the coders.
enum : int32_t { kFlcDecompressFault = 3, kFlcCompressFault = 4 };

struct FlcFile {
    uint8_t header[kFlcHeaderSize] = {};
    int32_t frames = 0;  // the header's frame count
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerPixel = 0;
    int32_t bitsPerPixel = 0;
    int32_t handle = K_AUTO;
    int32_t counter = 0;  // frames decoded, or saved, so far
    int64_t fileSize = 0;
    int64_t position = 0;  // of the next chunk (reader)
    Qimg FirstFrame;
    MemPtr<uint8_t> previmg;
    int32_t writer = 0;
    int32_t headerWritten = 0;
    int32_t paletteChanged = 0;
    uint8_t writtenPalette[768] = {};  // the palette in force after the frames saved so far
    double fps = 0;
    std::string name;  // kept until the first save
};

void FLCOpen(FlcFile& ff, const std::string& name);
void FLCLoadNext(FlcFile& ff, Qimg& image, bool skip);
void FLCLoad(FlcFile& ff, Qimg& image, int32_t n, int32_t flags);
void FLCRewind(FlcFile& ff);
void FLCCreate(FlcFile& ff, const std::string& name, double fps);
void FLCSave(FlcFile& ff, Qimg& image);
void FLCClose(FlcFile& ff);
void FLCInfo(const std::string& name, MediaInfo& info);

// Decodes a palette chunk (data without its 6-byte header) into the palette;
// false when it reaches beyond its data or past entry 255.
bool FLCGetPal_(const uint8_t* data, int64_t size, uint8_t* palette, bool sixBit);
// Decodes a delta or byte-run chunk onto width x height pixels; false when
// its data run short or would write beyond a line or the frame.
bool FLCunCmps_(uint16_t type, const uint8_t* data, int64_t size, uint8_t* pixels, int64_t width, int64_t height);
// Byte-run code of a frame; returns its size, or -1 when it would not save 5 %
// of the pixels. out must hold the pixel count + 3 x the width + 256 bytes.
int64_t FLCCmpsRLE_(const uint8_t* pixels, int64_t width, int64_t height, uint8_t* out);
// Delta code (byte-oriented) against the previous frame; -1 as above, or when a
// line would need more than 255 packets. out as for FLCCmpsRLE_.
int64_t FLICmpsDiff_(const uint8_t* pixels, const uint8_t* previous, int64_t width, int64_t height, uint8_t* out);

}  // namespace pelta
