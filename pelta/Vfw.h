// Unit Vfw: the video compressors of the AVI files, a fixed table of FFmpeg
// encoders that AVI can carry, each under its FOURCC, with the capability
// flags, defaults and input depths the AVI layer asks of a compressor.
//
// A row is installed when this FFmpeg has its encoder. Questions about a
// format open the encoder for that size and depth and close it again. A
// compressor's state is a text of the encoder's private options in AVOptions
// syntax ("key=value:key=value"); an empty text is the encoder's defaults.
// Nothing here raises.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelta {

// Capability flags (the compressor information's flags).
enum : uint32_t {
    kVidcfQuality = 0x1,   // honours a quality 0..10000
    kVidcfCrunch = 0x2,    // honours a data rate
    kVidcfTemporal = 0x4,  // honours a key-frame interval
};

// One input depth of a compressor: the library's bits per pixel (8, 15, 24 or
// 32) and the FFmpeg pixel format the frames reach the encoder in.
struct VfwDepth {
    int32_t bits;
    int32_t pixelFormat;  // AVPixelFormat
};

struct VfwCompressor {
    uint32_t fourcc;          // stream handler and compression of the frames
    const char* encoder;      // FFmpeg encoder name
    const char* name;         // at most 16 characters
    const char* description;  // at most 128 characters
    uint32_t flags;           // kVidcf*
    int32_t defaultQuality;   // 0..10000
    int32_t defaultKeyFrameRate;
    bool uncompressed;   // full frames ("DIB "): listed by the AVI layer itself
    VfwDepth depths[4];  // the first is the compressor's own depth
    int32_t depthCount;
};

extern const VfwCompressor kVfwCompressors[];
extern const int kVfwCompressorCount;

// The row of a FOURCC, compared on the upper-cased characters; nullptr when
// the table has none.
const VfwCompressor* VfwFind(uint32_t fourcc);
// True when this FFmpeg has the row's encoder.
bool VfwInstalled(const VfwCompressor& row);
// The i-th installed compressor (from 0), the uncompressed row left out;
// nullptr past the last.
const VfwCompressor* VfwInfo(int32_t i);

// The depth the compressor takes for a source of bits: the same when it has
// it, else its own depth.
int32_t VfwInputBits(const VfwCompressor& row, int32_t bits);
// The pixel format of an input depth, -1 when the row has no such depth.
int32_t VfwPixelFormat(const VfwCompressor& row, int32_t bits);

// Frames of width x height at bits: true when the encoder opens for them at
// exactly that depth.
bool VfwCanEncode(uint32_t fourcc, int32_t width, int32_t height, int32_t bits);
// What the compressor makes of frames of width x height at bits: false when it
// cannot take them at all; otherwise the size and the input depth it takes.
bool VfwQueryFormat(uint32_t fourcc, int32_t width, int32_t height, int32_t bits, int32_t& outWidth,
                    int32_t& outHeight, int32_t& outBits);

// The state of a compressor with its defaults (empty).
std::string VfwDefaultState(uint32_t fourcc);
// True when the encoder takes every option of the state text.
bool VfwCheckState(uint32_t fourcc, const std::string& state);

// One private option of a compressor's encoder, for a configuration dialog:
// its name, help text, kind ("int", "float", "string", "flags", "bool",
// "const"...), default as text and, for numbers, its range.
struct VfwOption {
    std::string name;
    std::string help;
    std::string kind;
    std::string defaultValue;
    double minimum = 0;
    double maximum = 0;
    std::vector<std::string> choices;  // the named values of a unit
};
std::vector<VfwOption> VfwOptions(uint32_t fourcc);

// The encoder's settings from the AVI layer's values: quality 0..100 (K_AUTO or
// negative: the encoder's default), data rate in bytes per second (0: none),
// key-frame interval (0: the encoder's default).
struct VfwEncodeSettings {
    int32_t quality = -1;
    int64_t bytesPerSecond = 0;
    int32_t keyFrameRate = 0;
    std::string state;
};

}  // namespace pelta
