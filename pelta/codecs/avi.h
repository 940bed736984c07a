// libavi-dd-1.1.1: the AVI codec library of libpelta, a thin layer over
// FFmpeg's AVI demuxer and muxer, its decoders and encoders, libswscale and
// libswresample.
//
// Reading: the first video stream is decoded frame by frame (seeking through
// the index to the key frame at or before the frame asked for) into packed
// top-down pictures at 8 (with palette), 15, 24 (BGR) or 32 (BGRA) bits; 16-bit
// frames are given as 15; an 8-bit frame comes with the palette the file puts
// in force at it, however it was reached. The first sound stream is decoded
// into PCM (8-bit sources stay 8-bit, all others become 16-bit) at its rate
// and channels.
//
// Writing: one video stream compressed by an FFmpeg encoder under a given
// FOURCC, one PCM sound stream and INFO tags. The file header is written once
// both streams are known (or the first of them has queued a few megabytes, or
// the file is closed), so a stream may be added after the first data of the
// other. Uncompressed frames are stored bottom row first with a positive
// height, as plain DIBs.
//
// Files are opened by path as local files only. Every call returns 0 (or
// nullptr) on failure and never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace avi {

// ---------------------------------------------------------------- reading

struct Reader;

// Opens a file; *work receives 0 (kept for the call's shape).
Reader* avi_open_DD(const char* name, int32_t* work);
// Video size, bits per pixel, frame count and rate (all 0 without video) and
// the 18-byte PCM wave format of the decoded sound (zeroed without sound).
void avi_get_info_DD(Reader* reader, int32_t* width, int32_t* height, int32_t* bits, int32_t* frames, double* fps,
                     uint8_t wave[18]);
// Decodes frame index (from 0) into width x height x bytes per pixel.
int avi_get_frame_DD(Reader* reader, uint8_t* pixels, int32_t index);
// The palette of the last 8-bit frame: 256 entries blue, green, red.
void avi_get_palette_DD(Reader* reader, uint8_t palette[768]);
// Decodes sound from sample frame block on into buffer (capacity bytes, at
// least one sample frame); samples and bytes tell what came (0 at the end).
int avi_get_sample_DD(Reader* reader, int32_t block, uint8_t* buffer, int32_t capacity, int32_t* samples,
                      int32_t* bytes);
void avi_close_DD(Reader* reader);

// What the file says of its streams.
struct StreamFacts {
    uint32_t videoHandler = 0;      // the video stream's handler FOURCC
    uint32_t videoCompression = 0;  // its format's compression
    int32_t hasVideoStream = 0;     // a video stream exists (decodable or not)
    uint16_t audioTag = 0;          // the sound's format tag
    std::vector<uint8_t> audioFormat;  // the sound's whole wave format record
    int64_t audioFrames = 0;        // decoded sample frames
    int32_t maxBytesPerSec = 0;
};
void avi_get_facts_DD(Reader* reader, StreamFacts* facts);

// The body of the file's INFO list (from its list type "INFO" on), at most
// limit bytes; false when the file has none.
bool avi_read_info_list(const char* name, std::vector<uint8_t>& body, size_t limit);

// ---------------------------------------------------------------- writing

struct Writer;

struct VideoSetup {
    uint32_t fourcc = 0;
    const char* encoder = nullptr;  // FFmpeg encoder name
    int32_t pixelFormat = -1;       // the encoder's input (AVPixelFormat)
    int32_t width = 0;
    int32_t height = 0;
    int32_t bits = 0;  // of the pictures handed in: 8, 15, 24 or 32
    int32_t quality = -1;          // 0..100, -1 the encoder's default
    int64_t bitRate = 0;           // bits per second, 0 none
    int32_t keyFrameEvery = 0;     // 0 the encoder's default
    std::string options;           // the encoder's private options (key=value:...)
};

// Creates (truncates) the file; rate in frames per second. With waitForSound
// the header waits (up to a few hundred megabytes of frames) for the sound
// stream.
Writer* avi_create(const char* name, double fps, bool waitForSound);
// An INFO tag (its four characters and text); before the header only.
int avi_set_info(Writer* writer, const char id[4], const char* value);
int avi_add_video(Writer* writer, const VideoSetup& setup);
// One picture, packed top-down at the setup's bits; palette (768 bytes, blue,
// green, red) for 8 bits.
int avi_write_video(Writer* writer, const uint8_t* pixels, const uint8_t* palette);
// PCM sound of an 18-byte wave format (8 or 16 bits).
int avi_add_audio(Writer* writer, const uint8_t wave[18]);
int avi_write_audio(Writer* writer, const uint8_t* data, int64_t bytes);
// Finishes the file; 0 when something failed on the way (the file is then
// removed).
int avi_close(Writer* writer);
// Closes without finishing and removes the file.
void avi_abandon(Writer* writer);

}  // namespace avi
