// libmpeg-1.0.0 (reading): the MPEG codec library of libpelta, a thin layer
// with the library's call names over FFmpeg. It reads MPEG-1 and MPEG-2 video
// from program and system streams and from elementary streams, and MPEG audio
// layers I to III from elementary files and from those streams.
//
// A scan (GetMPEGInfo, mpg_audio_info) reads the whole stream once and keeps an
// index of the last file scanned: every packet's place and identity, which
// packets start a picture group the decoder can begin at, and the order in
// which decoded pictures come out. A scan or a reader on the same unchanged
// file takes that index instead of reading the file again (and reports no
// progress); a seek starts decoding at the nearest packet the index allows and
// decodes forward to the exact frame or sample asked for.
//
// Pictures are delivered as 24-bit BGR, rows top-down and packed; sound as
// 16-bit signed interleaved samples at the file's rate and channels. Files are
// opened by path as local files only (never through an FFmpeg protocol).
//
// Errors: a failing call returns 0 (or nullptr) after calling the error
// function with its message, if one is set. The error function is called last,
// once the call has released what it held, and need not return. A scan that the
// progress procedure asks to abort ends with 0 without an error message.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mpeg {

using ErrorFunc = void (*)(const char* message);

// The progress record handed to the progress procedure during a scan. It has
// the layout of libpelta's scan record, so a host's procedure can be given a
// copy of it.
struct ScanRecord {
    const char* name;  // the file being scanned
    int32_t count;     // not used by this library (0)
    int32_t pass;      // 1, 2 ...: the scan's pass
    double percent;    // of the current pass, 0..100
    int32_t finished;  // -1 on the last call of a pass
    int32_t abort;     // set by the receiver to stop the scan
    int32_t kind;      // not used by this library (0)
    int32_t reserved;
    void* data;  // the data pointer given with the procedure
};
static_assert(offsetof(ScanRecord, pass) == 12 && offsetof(ScanRecord, percent) == 16 &&
                  offsetof(ScanRecord, abort) == 28 && offsetof(ScanRecord, data) == 40 && sizeof(ScanRecord) == 48,
              "the scan record's layout");

using ProgressProc = void (*)(ScanRecord* record);

// Stream types of mpg_get_type.
enum : int {
    kTypeNone = 0,         // not a stream this library reads
    kTypeVideo = 1,        // elementary MPEG-1/MPEG-2 video
    kTypeAudio = 2,        // elementary MPEG audio (layers I to III)
    kTypeMultiplexed = 3,  // program or system stream
};

// A scan ends with an error beyond this many packets of one stream.
constexpr int32_t kMaxPackets = 1 << 24;

void MOSLErrorFuncSet(ErrorFunc function);

int mpg_get_type(const char* name);

// Scans the video of a file (the first MPEG-1/MPEG-2 video stream). Non-zero
// when the file holds decodable video; the outputs are then filled: size,
// frames decoded, frame_rate_code (1..8, the nearest standard rate), bit rate
// in bit/s, mpeg2 1 for MPEG-2, audio 1 when an MPEG audio stream is present.
// Type 3 streams are read in two passes (packets, then pictures), other types
// in one.
int GetMPEGInfo(const char* name, int* width, int* height, int* frames, int* frameRateCode, int* bitRate, int* mpeg2,
                int* audio, ProgressProc progress, void* data);

// A video reader; the next frame delivered is the first one.
struct VideoReader;
int OpenMPEG(VideoReader** reader, const char* name, int flags, ProgressProc progress, void* data);
// Decodes the next frame into width x height x 3 bytes. 0 at the end.
int GetMPEGFrame(VideoReader* reader, uint8_t* pixels);
// Makes frame (from 0) the next one GetMPEGFrame delivers. 0 when out of range.
int SeekMPEG(VideoReader* reader, int frame);
void CloseMPEG(VideoReader* reader);

// The audio information record (36 bytes).
struct AudioInfo {
    int32_t totalFrames;  // sample frames
    int32_t sampleRate;
    int32_t channels;
    int32_t bitsPerSample;  // 16
    int32_t blockAlign;
    int32_t layer;  // 1, 2, 3
    int32_t lsf;    // 1 for MPEG-2/2.5 low sampling frequencies
    int32_t kbps;   // bit rate of the first frame
    int32_t unused;
};
static_assert(sizeof(AudioInfo) == 36, "the audio information record's size");

// Scans the first MPEG audio stream of a file. Non-zero on success.
int mpg_audio_info(const char* name, AudioInfo* info, ProgressProc progress, void* data);
// An audio reader at sample frame 0; nullptr on failure.
struct AudioReader;
AudioReader* mpg_audio_open(const char* name, ProgressProc progress, void* data);
// Moves to a sample frame (0..total). Non-zero on success.
int mpg_audio_seek(AudioReader* reader, int32_t frame);
// Reads up to count sample frames; the frames read (0 at the end).
int32_t mpg_audio_read(AudioReader* reader, void* samples, int32_t count);
void mpg_audio_close(AudioReader* reader);

// ------------------------------------------------------------------ writing
//
// Elementary streams are written by the writers below (MPEG-1 video of codec 0
// or 1; MPEG audio layer II) and by libmpeg2-enc (MPEG-2 video), and packed
// into one stream by mpg_mplex with the multiplexer of the codec number:
// 0 MPEG-1 system stream, 1 Reelbasic, 2 MPEG-2 program stream, 3 Super
// Reelbasic, 4 DVD.

// An MPEG-1 video writer of codec 0 or 1; pictures are 24-bit BGR, rows
// top-down and packed, width and height multiples of 16; the frame rate is
// taken to the nearest standard rate. nullptr on failure.
struct VideoWriter;
VideoWriter* mpg_video_create(const char* name, int width, int height, double frameRate, int codec);
// Before the first picture (default 1700000 for codec 0; codec 1 keeps the
// standard's 1150000).
void mpg_video_set_bitrate(VideoWriter* writer, int32_t bitsPerSecond);
int mpg_video_write(VideoWriter* writer, const uint8_t* pixels);
// Finishes the stream and frees the writer. Non-zero on success.
int mpg_video_close(VideoWriter* writer);

// An MPEG audio layer II writer of 16-bit interleaved samples. nullptr on failure.
struct AudioWriter;
AudioWriter* mpgenc_audio_create(const char* name, int32_t sampleRate, int32_t channels);
// Before the first samples: the layer's largest rate not above it (default 224000).
void mpgenc_audio_set_bitrate(AudioWriter* writer, int32_t bitsPerSecond);
int mpgenc_audio_write(AudioWriter* writer, const void* samples, int32_t frames);
int mpgenc_audio_close(AudioWriter* writer);

// Packs a video and an audio elementary stream into output with the
// multiplexer of the codec number. flags: 0. Non-zero on success.
int mpg_mplex(const char* output, const char* video, const char* audio, int flags, int codec);

}  // namespace mpeg
