// Soundpress_intake: what a chosen sound file becomes in the track list. The
// RIFF/WAVE parser, the length in CD frames and the probes for other files
// (MP3 through Mp3Probe, then the media library) give one row's texts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The first 16 bytes of a WAV "fmt " chunk.
struct PcmFormat {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t byteRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
};

// Kinds of a track-list row.
enum SoundKind : int { kSoundWav = 1, kSoundOther = 2 };

// True for a RIFF/WAVE file with an accepted "fmt " chunk before its "data"
// chunk; the data length is clamped to the bytes the file holds.
bool ParseWaveHeader(const std::string& path, PcmFormat& format, uint32_t& dataOffset, uint32_t& dataLength);

// Whole CD frames (1/75 s) of `byteCount` bytes of the format's sound; 0 when
// the format has no whole bytes per frame.
int BytesToFrames(const PcmFormat& format, int64_t byteCount);

// The format and length a probe gives for a file that is not a plain WAV.
struct SoundFileFacts {
    int channels = 0;
    int sampleRate = 0;
    int bitsPerSample = 0;
    int minutes = 0;
    int seconds = 0;
    int frames = 0;
};

// The media library's probe, tried after the MP3 probe; none is set at first.
using SoundFileProbe = std::function<bool(const std::string& path, SoundFileFacts& facts)>;
void SetSoundFileInfoProbe(SoundFileProbe probe);

// The texts of one row, in the order of its sub-items.
struct SoundFileRow {
    std::string length;      // "MM:SS:FF"
    std::string path;
    std::string rate;        // "44.100"
    std::string bits;
    std::string channels;    // "Mono", "Stereo" or empty
    std::string kind;        // "1" or "2"
    std::string tip;         // the ID3 summary of a kind 2 file
    int totalFrames = 0;
};

// Probes the file in order (WAV parser, MP3 probe, media library); false when
// none accepts it or its length is below one frame.
bool ProbeSoundFile(const std::string& path, SoundFileRow& row);

// The text of a refused file: the path followed by message 196.
std::string RefusedFileText(const std::string& path);
