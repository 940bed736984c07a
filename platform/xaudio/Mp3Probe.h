// Mp3Probe: the length and output format of an MP3 file, over libmpg123.
// Acceptance is strict: the first frame stands at byte 0 or right after an
// ID3v2 tag and is followed by further valid frames, so WAV, Ogg or other
// files are refused instead of being resynchronised into noise.
#pragma once

#include <cstdint>
#include <string>

// Error codes of ProbeMp3Length besides 0 (success).
constexpr int kMp3ProbeNotMpeg = -1;    // no strict run of MPEG audio frames
constexpr int kMp3ProbeDecoder = -2;    // the decoder could not open or read the file
constexpr int kMp3ProbeNoLength = -3;   // no length could be taken

// True when a decoder can be made: what a program checks once at start-up.
bool Mp3DecoderAvailable();

// True when the bytes start, after an optional ID3v2 tag, with a run of
// consecutive valid MPEG audio frames (or frames up to the end of the data).
bool HasStrictMpegStart(const uint8_t* data, size_t size);

// Length of the file as minutes, seconds and CD frames (75 a second), from the
// exact sample count of a full frame scan (gapless trimming off). Returns 0, or
// one of the error codes above; the outs are written only on success.
int ProbeMp3Length(const std::string& path, int& minutes, int& seconds, int& frames);

// Format and length; every out may be null. False when the probe refuses the
// file or its length is zero.
bool GetMp3Info(const std::string& path, int* channels, int* sampleRate, int* bytesPerSecond,
                int* bytesPerSample, int* bitsPerSample, int* minutes, int* seconds, int* frames);
