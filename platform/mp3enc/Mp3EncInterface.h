// The BladeEnc encoder interface as the rippers call it: five entry points
// looked up by name in a library loaded at run time. Every call returns 0 for
// success. A stream is an opaque handle of pointer size; 0 is no stream.
#pragma once

#include <cstdint>

// The MP3 configuration record, packed little-endian, 27 bytes:
//   0  u32  0 (MP3 configuration)
//   4  u32  sample rate in Hz
//   8  u8   mode: 0 stereo, 2 dual channel, 3 mono (input has one channel)
//   9  u16  bit rate in kbit/s
//  11  16   four 4-byte flags (private, CRC, copyright, original): all 0 here
constexpr int kMp3ConfigBytes = 27;
constexpr uint32_t kMp3ConfigFormat = 0;
enum : uint8_t { MP3_MODE_STEREO = 0, MP3_MODE_DUAL_CHANNEL = 2, MP3_MODE_MONO = 3 };

// What beVersion reports.
struct Mp3EncVersion {
    uint8_t interfaceMajor = 0;
    uint8_t interfaceMinor = 0;
    uint8_t engineMajor = 0;
    uint8_t engineMinor = 0;
    char engineText[64] = {};
};

extern "C" {
// Starts a stream. samplesPerChunk: the 16-bit samples (of all channels) each
// beEncodeChunk takes; minOutputBytes: room the output buffer of a chunk needs.
using beInitStreamFn = uint32_t (*)(const uint8_t* config, uint32_t* samplesPerChunk, uint32_t* minOutputBytes,
                                    uintptr_t* stream);
// Encodes sampleCount interleaved 16-bit samples (at most samplesPerChunk; 0 is
// allowed); outputBytes receives the bytes written to output.
using beEncodeChunkFn = uint32_t (*)(uintptr_t stream, uint32_t sampleCount, const int16_t* samples,
                                     uint8_t* output, uint32_t* outputBytes);
// Flushes the last frames into output (room: minOutputBytes).
using beDeinitStreamFn = uint32_t (*)(uintptr_t stream, uint8_t* output, uint32_t* outputBytes);
using beCloseStreamFn = uint32_t (*)(uintptr_t stream);
using beVersionFn = void (*)(Mp3EncVersion* version);
}
