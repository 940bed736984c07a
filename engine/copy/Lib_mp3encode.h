// Lib_mp3encode: audio tracks turned into MP3 through an encoder library with
// the BladeEnc interface, loaded for each file and freed after it. Bit rates
// below 128 kbit/s use "Lame_Enc.so", the others "BladeEnc.so". The library is
// loaded by absolute path only: the program's folder, then
// "../../library/mp3/" from it; never the working folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "Lib_disclayout.h"
#include "Lib_wavrip.h"

// Loads the library for the bit rate and resolves its five entry points; true
// when all five were found. A library without one stays loaded until
// UnloadEncoder.
bool Mp3EncoderBinding(uint16_t bitRate);
// Frees the library and forgets the entry points.
void UnloadEncoder();
// The library's file name for a bit rate.
const char* EncoderLibraryName(uint16_t bitRate);

// The 27-byte configuration record of an MP3 stream.
void FillMp3EncoderConfig(uint8_t* config, uint32_t sampleRate, uint8_t mode, uint16_t bitRate);

// Encodes sectors first..last of the source into `handle` from offset 0 (the
// caller appends the tag). Binds and frees the encoder library itself. Any
// failure sets jobState to -1: a read failure after message 172, the others
// silently. Ends after the current chunk when something else sets -1.
// `progress` gets the last sector read; window messages are processed once a
// chunk.
// Mode 3 (mono) mixes each stereo sample pair down to one sample before
// encoding, so the file keeps the track's length. `options` rules the reads
// (Lib_wavrip).
void EncodeTrackToMp3(const DiscRecorder& source, int handle, int first, int last, uint32_t sampleRate, uint8_t mode,
                      uint16_t bitRate, std::atomic<int32_t>& jobState, const std::function<void(int)>& progress = {},
                      const RipReadOptions& options = {});

// Test seam: the folder the encoder libraries are looked up in instead of the
// program's own (empty restores it).
void SetEncoderFolderForTests(const std::string& folder);
