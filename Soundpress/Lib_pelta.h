// Lib_pelta: the media library as Soundpress uses it, through its public C
// interface only: converting any sound file it reads into a CD-format WAV
// file (44100 Hz, 2 channels, 16 bits), the free-space check before a
// conversion, and the format and length of a sound file. Every handle is
// allocated and freed inside one call, on the user-interface thread.
#pragma once

#include <cstdint>
#include <string>

// The library is bound when the program is loaded; always true.
bool LoadPeltaLibrary();

// Converts `source` into the CD-format WAV file `output` (which may exist:
// it is overwritten). True on success. On failure `error` (when given) holds
// the library's own text of what went wrong, or is empty when the library
// reported nothing; the caller deletes the output.
bool ConvertToCdWave(const std::string& source, const std::string& output, std::string* error = nullptr);

// True when the file system that holds `outputPath` has room for the CD audio
// of `sampleFrames` at `sampleRate` and the file can be opened for writing
// (it is created when missing, never through a link, and left empty).
bool CheckConversionSpace(const std::string& outputPath, uint32_t sampleFrames, int sampleRate);
// The bytes of CD audio that `sampleFrames` at `sampleRate` make (75 frames a
// second of 2352 bytes); 0 for a rate that is not positive.
uint64_t CdAudioBytes(uint32_t sampleFrames, int sampleRate);

// Format and length of a sound file the library reads; every out may be null.
bool GetSoundFileInfo(const std::string& path, int* channels, int* sampleRate, int* bytesPerSecond,
                      int* bytesPerSample, int* bitsPerSample, int* minutes, int* seconds, int* frames);

// Test seam: the free bytes the space check sees (negative: ask the file system).
void SetFreeSpaceForTests(int64_t bytes);
