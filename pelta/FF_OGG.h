// Unit FF_OGG: Ogg Vorbis sound files, read and written through the codec
// library liboggvorbis-1.0.0 (pelta/codecs). Decoded sound is always 16-bit
// signed little-endian PCM; the writer encodes at the Vorbis quality of the
// format settings (variable bit rate).
// Errors are movie codes (group 12): 6 open, 8 encoder creation, 2 write.
#pragma once

#include "Basic.h"
#include "ConForm.h"
#include "MMSystem.h"
#include "SndBasic.h"

#include <cstdint>
#include <string>

namespace pelta {

// OggLoad flag: continue where the last load ended (no seek when the start is
// the current position).
constexpr int32_t kOggContinue = 1;

// Size of the decoder block handed to the codec library.
constexpr int32_t kOggDecoderBlockSize = 4096;

// Audio codec name reported by OggInfo.
constexpr const char* kOggCodecName = "Ogg Vorbis audio codec";

struct OggFile {
    MemPtr<uint8_t> decoder;  // reader: the decoder block (tracked)
    void* encoder = nullptr;  // writer: the encoder handle
    void* fileSlot = nullptr;  // the codec library's open file
    int32_t total = 0;         // sample frames of the file
    int32_t position = 0;      // current sample frame, from 0
    int section = 0;           // current-section variable of ov_read
    int32_t writer = 0;            // -1 for a file being written
    int32_t encoderCreated = 0;    // -1 after the first save
    WaveFormat format;             // PCM, 16 bits
    std::string name;
};

void OggOpen(OggFile& file, const std::string& name);
// Fills the sound with up to count frames from frame start.
void OggLoad(OggFile& file, SndRec& sound, int32_t start, int32_t flags, int32_t count);
// Moves to the frame; a frame the decoder cannot reach changes nothing.
void OggSeek(OggFile& file, int32_t frame);
void OggClose(OggFile& file);
// Nothing reaches the disc before the first sound.
void OggCreate(OggFile& file, const std::string& name);
void OggSave(OggFile& file, const SndRec& sound);
// Fills the sound part of the media information record.
void OggInfo(const std::string& name, MediaInfo& info);
// Vorbis quality 0..10 of the writer (K_AUTO: query only).
int32_t OggQuality(int32_t quality);
// The format the writer takes for a source: 16 bits, rate held to 8000..48000.
void OggLegalFormat(const WaveFormat& source, WaveFormat& out);

}  // namespace pelta
