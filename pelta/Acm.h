// Unit Acm: the audio compression manager through which the sound routines
// convert between wave formats, over FFmpeg.
//
// A stream converts from a source wave format (the whole "fmt " record of a
// file, with its format-specific bytes) to a PCM destination format:
//   - PCM to PCM (8-bit unsigned, 16, 24 and 32-bit signed, 32 and 64-bit float,
//     also in the extensible record), with rate and channel changes, through
//     libswresample;
//   - compressed tags (IMA and Microsoft ADPCM, mu-law, A-law, GSM 6.10, MPEG
//     layer 3) decoded through libavcodec, then as above.
// Nothing decoded is ever dropped: what does not fit the destination of a
// conversion stays pending in the stream until it is taken.
// Routines return the platform's result codes and never raise.
#pragma once

#include "MMSystem.h"

#include <cstdint>
#include <string>

namespace pelta {

// Result codes.
enum : int32_t {
    kAcmOk = 0,
    kAcmErrError = 1,
    kAcmErrInvalHandle = 5,
    kAcmErrNoMem = 7,
    kAcmErrInvalParam = 11,
    kAcmErrNotPossible = 512,
};

// Conversion flags.
enum : uint32_t {
    kAcmConvertBlockAlign = 0x04,  // only whole source blocks are converted
    kAcmConvertStart = 0x10,       // the first conversion of a stream: state is reset
    kAcmConvertEnd = 0x20,         // the last: whatever the decoder holds back is flushed
};

struct AcmStream;

// The PCM format a wave format is decoded to: PCM in the extensible record keeps
// its layout; every other format gives 16-bit PCM at its rate and channels.
// kAcmErrNotPossible for a format this manager cannot decode.
int32_t acmFormatSuggest(const uint8_t* source, int64_t sourceSize, WaveFormat& pcm);
// Opens a stream from the source record (size bytes, at least the 16-byte base)
// to a PCM destination.
int32_t acmStreamOpen(AcmStream*& stream, const uint8_t* source, int64_t sourceSize, const WaveFormat& destination);
// The destination bytes that sourceBytes of source data give (an estimate for
// formats whose output length the data alone does not tell).
int32_t acmStreamSize(AcmStream* stream, int64_t sourceBytes, int64_t& destinationBytes);
// Converts the whole source blocks of the source bytes; sourceUsed tells how
// many bytes were taken. At most capacity bytes go to the destination; the rest
// stays pending.
int32_t acmStreamConvert(AcmStream* stream, const uint8_t* source, int64_t sourceBytes, int64_t& sourceUsed,
                         uint8_t* destination, int64_t capacity, int64_t& destinationUsed, uint32_t flags);
// Converted bytes waiting to be taken, and taking them.
int64_t acmStreamPending(const AcmStream* stream);
int32_t acmStreamTake(AcmStream* stream, uint8_t* destination, int64_t capacity, int64_t& destinationUsed);
// Closes the stream (nothing for none) and sets it to none.
int32_t acmStreamClose(AcmStream*& stream);

// The manager's name of a format tag, empty when it has none.
std::string acmFormatTagName(uint16_t tag);
// The display name of a sound format tag that the readers report: "(#" tag ") "
// then "PCM, uncompressed" for PCM, else the manager's name, else "Unknown codec".
std::string AcmAudioName(uint16_t tag);

}  // namespace pelta
