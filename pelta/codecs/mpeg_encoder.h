// The encoders under libmpeg-1.0.0 (MPEG-1 video, MPEG audio) and
// libmpeg2-enc-1.2.5 (MPEG-2 video): one elementary stream each, written to a
// local file, over FFmpeg's mpeg1video, mpeg2video and mp2 encoders. The codec
// number of the library's settings picks the kind of stream and with it the
// encoder's limits and the multiplexer that packs it.
#pragma once

#include <cstdint>
#include <string>

namespace mpeg {

// Codec numbers.
enum : int { kCodecMpeg1 = 0, kCodecVcd = 1, kCodecMpeg2 = 2, kCodecSvcd = 3, kCodecDvd = 4 };

// What a codec number stands for.
struct CodecProfile {
    bool mpeg2;                // mpeg2video, else mpeg1video
    int64_t defaultBitRate;    // bit/s until a rate is set
    int64_t fixedBitRate;      // constant rate the standard fixes (0: none)
    int64_t maxBitRate;        // peak rate (0: none)
    int64_t bufferBits;        // VBV buffer (0: the encoder's own)
    bool displayAspect43;      // pictures are shown at 4:3
    bool scanOffset;           // room for the player's scan offsets
    const char* muxer;         // FFmpeg muxer of the multiplexed stream
    int packetSize;            // bytes a pack (0: the muxer's own)
    int64_t muxRate;           // bit/s (0: the muxer's own)
    int preloadMicroseconds;   // 0: the muxer's own
};
// nullptr for a number outside 0..4.
const CodecProfile* ProfileOf(int codec);

// The frame rate of a frame_rate_code (1..8) as a fraction.
bool RateOfCode(int code, int& numerator, int& denominator);

// A file opened for writing by path (a local file, never an FFmpeg protocol).
class OutFile {
public:
    OutFile() = default;
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;
    ~OutFile();
    bool Open(const char* name, std::string& error);
    bool Write(const void* data, size_t size, std::string& error);
    // Closes; false when the last bytes could not be kept.
    bool Close(std::string& error);

private:
    int fd_ = -1;
    std::string name_;
};

// One MPEG video elementary stream. Pictures are 24-bit BGR, rows top-down and
// packed; width and height are multiples of 16.
class VideoEncoder {
public:
    VideoEncoder() = default;
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;
    ~VideoEncoder();

    bool Open(const char* name, int width, int height, int rateCode, int codec, std::string& error);
    // Before the first picture; the standard's fixed rate and peak rate win,
    // and a rate of 0 or less keeps the default.
    void SetBitRate(int64_t bitsPerSecond) {
        if (bitsPerSecond > 0) bitRate_ = bitsPerSecond;
    }
    bool Encode(const uint8_t* pixels, std::string& error);
    // Encodes what is buffered and closes the file.
    bool Finish(std::string& error);

private:
    bool Start(std::string& error);
    bool Drain(std::string& error);
    struct State;
    State* state_ = nullptr;
    OutFile file_;
    int width_ = 0, height_ = 0, rateCode_ = 0;
    const CodecProfile* profile_ = nullptr;
    int64_t bitRate_ = 0;
    int64_t frames_ = 0;
};

// One MPEG audio layer II elementary stream from 16-bit interleaved samples.
class AudioEncoder {
public:
    AudioEncoder() = default;
    AudioEncoder(const AudioEncoder&) = delete;
    AudioEncoder& operator=(const AudioEncoder&) = delete;
    ~AudioEncoder();

    bool Open(const char* name, int sampleRate, int channels, std::string& error);
    // Before the first samples: the largest rate of the layer not above it.
    void SetBitRate(int64_t bitsPerSecond) { bitRate_ = bitsPerSecond; }
    bool Write(const int16_t* samples, int32_t frames, std::string& error);
    bool Finish(std::string& error);

private:
    bool Start(std::string& error);
    bool EncodeFrame(const int16_t* samples, std::string& error);
    struct State;
    State* state_ = nullptr;
    OutFile file_;
    int sampleRate_ = 0, channels_ = 0;
    int64_t bitRate_ = 224000;
};

// The bit rate of layer II nearest below a rate, for a sample rate.
int64_t LayerTwoBitRate(int64_t bitsPerSecond, int sampleRate);

}  // namespace mpeg
