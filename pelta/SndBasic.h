// Unit SndBasic: the library's sound, a block of interleaved PCM sample frames
// with its wave format, and the operations on it: silence, joining, cutting and
// converting between PCM formats, and loading decoded frames from a reader
// through a carry buffer.
//
// Conversions go through the audio compression manager (unit Acm); the same
// converter decodes the compressed sound of the format readers in SndLoad.
// Every routine but SndMakeFormat, SndCheckFormat, SndFormatDiffers and SndInit
// is a monitored procedure: failures are audio codes (group 8), converter
// results (group 19) and memory codes; empty inputs end quietly (MonAbort).
#pragma once

#include "Acm.h"
#include "Basic.h"
#include "MMSystem.h"

#include <cstdint>
#include <functional>
#include <string>

namespace pelta {

// Audio codes (group 8).
enum : int32_t {
    kAudioConvertFault = 1,  // invalid target format
    kAudioAcmFault = 2,
    kAudioWaveFault = 3,     // formats that cannot be copied or matched
    kAudioInvalidFormat = 4,
};

// A sound. A cleared record is an empty sound; frames x block align never
// exceeds the allocated size.
struct SndRec {
    MemPtr<uint8_t> samples;  // tracked block
    int32_t allocated = 0;    // bytes, as requested from _sndalloc_
    int32_t frames = 0;
    WaveFormat format;  // tag always PCM
};

// The format a sound takes when its format tag is 0.
constexpr WaveFormat kDefaultWaveFormat{kWaveTagPcm, 1, 22050, 22050, 1, 8, 0};

// An open conversion stream of the audio compression manager. Destroying the
// record closes its stream.
struct WaveConverter {
    AcmStream* stream = nullptr;
    uint32_t flags = 0;  // kAcmConvert* flags of the next conversion

    WaveConverter() = default;
    ~WaveConverter();
    WaveConverter(WaveConverter&& other) noexcept;
    WaveConverter& operator=(WaveConverter&& other) noexcept;
    WaveConverter(const WaveConverter&) = delete;
    WaveConverter& operator=(const WaveConverter&) = delete;
};

// The decoding state of a reader: decoded bytes not yet delivered wait in the
// carry, so that consecutive loads continue seamlessly.
struct SndStreamState {
    MemPtr<uint8_t> sourceFormat;  // the source's whole wave format record
    int32_t sourceFormatSize = 0;
    WaveFormat decoded;         // the PCM format delivered
    MemPtr<uint8_t> carry;      // decoded bytes
    int32_t carryLength = 0;    // bytes in the carry
    int32_t carryPosition = 0;  // bytes of the carry already delivered
    int32_t blocksConsumed = 0;
    int32_t totalBlocks = 0;
    int32_t endFlag = 0;      // -1 when every source block has been read
    int32_t position = 0;     // in decoded frames
    int32_t totalFrames = 0;  // decoded frames
    double ratio = 1.0;       // decoded frames per source block
};

// The read procedure of a reader: fills buffer (a tracked block it allocates or
// resizes) with whole source blocks, at most about bytesWanted, and tells how
// many blocks and bytes it read (none at the end of the source).
using SndReadProc = std::function<void(MemPtr<uint8_t>& buffer, int64_t bytesWanted, int32_t& blocks, int64_t& bytes)>;

// PCM format: block align = channels x (bits div 8), bytes per second = rate x block align.
void SndMakeFormat(WaveFormat& format, int32_t rate, int32_t channels, int32_t bits);
// False when bits, rate or channels is 0 or the block would be empty or too
// large; otherwise recomputes block align and bytes per second.
bool SndCheckFormat(WaveFormat& format);
// 0 when the formats agree (the extra size is not compared), else 1.
int SndFormatDiffers(const WaveFormat& a, const WaveFormat& b);

void SndInit(SndRec& sound);
void SndFree(SndRec& sound);
// Allocates or resizes the sample block for bytes (a record whose block is not
// tracked is cleared first); the frame count and format are the caller's.
void _sndalloc_(SndRec& sound, int64_t bytes, int line, const std::string& tag);

void SndAddSilence(SndRec& sound, int32_t frames);
void SndMakeSilence(SndRec& sound, int32_t frames, int32_t rate, int32_t channels, int32_t bits);
// Appends the source, converted to the destination's format.
void SndJoin(SndRec& destination, const SndRec& source);
// Copies frames start..start+count-1 (count cut at the end) and the format.
void SndMove(const SndRec& source, SndRec& destination, int32_t start, int32_t count);
void SndDelete(SndRec& sound, int32_t start, int32_t count);
// destination = source converted to the PCM format given.
void SndConvert(const SndRec& source, SndRec& destination, const WaveFormat& format);

// Opens the converter from a source format record (sourceSize bytes) to a PCM
// destination, for a stream that starts now.
void WaveConvertInit(WaveConverter& converter, const uint8_t* source, int32_t sourceSize,
                     const WaveFormat& destination);
void WaveConvertInit(WaveConverter& converter, const WaveFormat& source, const WaveFormat& destination);
// Converts sourceBytes into at most capacity bytes. Equal formats are copied;
// anything else goes through the open converter, where what does not fit stays
// pending (acmStreamPending).
void WaveConvert(WaveConverter& converter, const uint8_t* source, uint8_t* destination, int64_t sourceBytes,
                 int64_t capacity, int64_t& destinationBytes, const uint8_t* sourceFormat, int32_t sourceFormatSize,
                 const WaveFormat& destinationFormat);
void WaveConvertDone(WaveConverter& converter);

// Fills the sound with up to frames decoded frames of the reader's stream.
void SndLoad(WaveConverter& converter, SndStreamState& state, const SndReadProc& read, int32_t frames, SndRec& sound);

}  // namespace pelta
