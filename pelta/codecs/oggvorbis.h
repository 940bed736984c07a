// liboggvorbis-1.0.0: the Ogg Vorbis codec library of libpelta, a thin layer
// with the library's call names over libvorbisfile (reading) and libvorbisenc
// with libogg (writing, variable bit rate by quality).
//
// Reading works in a decoder block of kDecoderBlockSize bytes that the caller
// provides (zero-filled) and keeps until ov_clear_2. Positions are sample frames
// counted from 0, except that ov_pcm_seek takes the frame plus one: seeking to
// position p lands exactly on frame p - 1, and the result is that frame.
// The names live in this namespace; libvorbisfile's own functions of the same
// names are the global ones.
#pragma once

#include <cstdint>

namespace oggvorbis {

constexpr int kDecoderBlockSize = 4096;

// Stream information: version, channels, sample rate.
struct StreamInfo {
    int32_t version;
    int32_t channels;
    int32_t rate;
};

// Opens the named file into the decoder block; the file slot receives the open
// file. Not negative on success.
int ov_open_2(void** fileSlot, const char* name, void* decoderBlock, const char* initial, long initialBytes);
// Information of a link (-1: the current one); nullptr when there is none.
const StreamInfo* ov_info(void* decoderBlock, int link);
// Sample frames of a link (-1: the whole file); negative on failure.
int64_t ov_pcm_total(void* decoderBlock, int link);
// Seeks to frame position - 1 (held to 0 .. total frames); the frame reached, or
// a negative value on failure.
int64_t ov_pcm_seek(void* decoderBlock, int64_t position);
// Decodes into the buffer: bytes delivered (whole frames), 0 at the end of the
// stream (also where a chained stream changes its channels or rate), negative on
// a damaged stream.
long ov_read(void* decoderBlock, char* buffer, int length, int bigEndian, int word, int sgned, int* section);
// Releases the decoder (none: only the file) and closes the file in the slot.
int ov_clear_2(void** fileSlot, void* decoderBlock);

// Creates a new file (it must not exist) for 16-bit interleaved samples at a
// quality of 0.0 to 1.0; non-zero on success.
int ov_create(void** encoder, const char* name, long rate, int channels, double quality);
// Encodes bytes of 16-bit little-endian interleaved samples; non-zero on success.
int ov_write(void* encoder, const void* samples, long bytes);
// Ends the stream, closes the file and frees the encoder; non-zero when
// everything reached the file.
int ov_close(void* encoder);

}  // namespace oggvorbis
