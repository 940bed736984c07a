// Unit FF_WAV: RIFF WAVE sound files.
//
// Reading accepts every wave format the audio compression manager decodes;
// compressed data are decoded to PCM on the fly through SndLoad. Writing makes
// plain PCM files with a 46-byte header whose sizes are filled in at close.
// Errors are WAV codes (group 13), converter results (group 19) and
// multimedia file I/O results while closing (group 20).
#pragma once

#include "ConForm.h"
#include "MMSystem.h"
#include "SndBasic.h"

#include <cstdint>
#include <string>

namespace pelta {

// WAV codes (group 13).
enum : int32_t {
    kWavOpenFault = 1,  // also: not a RIFF WAVE file, missing or unusable chunks
    kWavCreateFault = 2,
    kWavReadFault = 3,  // also: a chunk cut short by the end of the file
    kWavWriteFault = 4,
    kWavSeekFault = 5,
};

// WAVLoad flag: continue where the last load ended (no seek when the start is
// the current position).
constexpr int32_t kWavContinue = 1;

// Offset of the sample data in a written file.
constexpr int32_t kWavHeaderSize = 46;
// Largest file written: the RIFF sizes are 32-bit.
constexpr int64_t kWavMaxFileSize = int64_t(1) << 32;
// Largest "fmt " chunk read: the 18-byte record and the most extra bytes it can
// announce.
constexpr uint32_t kWavMaxFormatChunk = kWaveFormatSize + 0xFFFF;
// Chunk sizes from 2^31 on are refused: sizes and frame counts are kept in
// signed 32-bit fields.
constexpr uint32_t kWavMaxChunkSize = 0x7FFFFFFF;
// Byte rates above this are refused: a reader takes one second of data at a time.
constexpr int64_t kWavMaxByteRate = int64_t(64) << 20;

// Chunk search flags.
enum : uint32_t {
    kWavFindChunk = 0x10,  // a chunk with the given id
    kWavFindRiff = 0x20,   // a "RIFF" chunk of the given form type
    kWavFindList = 0x40,   // a "LIST" chunk of the given form type
};

struct WavFile {
    MmioFile handle;
    // The "data" chunk; for a writer its size is the number of data bytes written
    // and its data offset 46.
    MmChunkInfo dataChunk;
    // Reader: the sound bytes taken from the data chunk's start, its size bounded
    // by the file (a chunk that claims more, as one written to a pipe does, is
    // read to the end of the file in whole blocks).
    int64_t dataBytes = 0;
    // The file's whole "fmt " record, the decoded format (a writer's: the file's
    // format), carry and counters.
    SndStreamState stream;
    int32_t writer = 0;           // -1 for a file being written
    int32_t dataPositionSet = 0;  // writer: -1 once the first sound was written
    int32_t readable = 0;         // -1 after a successful open
    WaveConverter converter;
    int32_t converterClosed = 0;  // -1: the converter is opened before the next load
};

void WAVOpen(WavFile& file, const std::string& name);
// Fills the sound with up to count decoded frames from frame start.
void WAVLoad(WavFile& file, SndRec& sound, int32_t start, int32_t flags, int32_t count);
void WAVSeek(WavFile& file, int32_t frame);
void WAVCreate(WavFile& file, const std::string& name);
void WAVSave(WavFile& file, const SndRec& sound);
// Finishes a writer (header and sizes) or releases a reader.
void WAVClose(WavFile& file);
// Fills the sound part of the media information record.
void WAVInfo(const std::string& name, MediaInfo& info);
// Closes the file and raises WAV code 1.
[[noreturn]] void WAVAbort_(WavFile& file);
// Searches the parent for a chunk (flags above; 0: the next chunk of any kind),
// skipping the others. 0 when found (with flags 0 also at the parent's end),
// else the multimedia file I/O result.
int32_t FindChunkAndKeepExtras_(WavFile& file, MmChunkInfo& chunk, const MmChunkInfo& parent, uint32_t flags);
// Passes over a chunk that is not wanted; WAV code 3 when the file ends inside it.
void ReadIntoExtra_(WavFile& file, MmChunkInfo& chunk);

}  // namespace pelta
