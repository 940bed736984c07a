// Unit ConForm: the format registry, which turns a file name into the format
// identifier that selects one format's routines and tells what each format can
// hold, and the media information record that every format's Info procedure
// fills.
#pragma once

#include "Basic.h"
#include "MMSystem.h"

#include <cstdint>
#include <string>

namespace pelta {

// Format identifiers (K_AUTO: unknown).
enum : int32_t {
    kFmtTga = 1,
    kFmtPcx = 2,
    kFmtBmp = 3,
    kFmtGif = 4,
    kFmtFlic = 5,
    kFmtAvi = 6,
    kFmtHav = 7,
    kFmtJpeg = 8,
    kFmtPng = 9,
    kFmtTiff = 10,
    kFmtMpeg = 11,  // system and video streams
    kFmtWav = 12,
    kFmtSgi = 13,
    kFmtSunRaster = 14,
    kFmtPnm = 15,
    kFmtBayer = 16,
    kFmtXpm = 17,
    kFmtMpegAudio = 18,
    kFmtOgg = 19,
};

// Capability bits.
enum : int32_t {
    kCapSingle = 1,  // single-picture format
    kCapMovie = 2,   // movie or animation
    kCapSound = 4,   // sound-only file
    kCapPictures = 8,
    kCapAudio = 16,
};

// Which table FmtTableRow, FmtIdOf and FmtCaps look in.
enum : int32_t {
    kFmtRead = 1,
    kFmtWrite = 2,  // any other value: the READ table
};

struct FmtRow {
    int32_t id = 0;
    int32_t caps = 0;
    const char* extensions = "";  // with their leading points, run together
    const char* shortName = "";
    const char* longName = "";
    const char* description = "";
};

constexpr int kFmtReadRows = 19;
constexpr int kFmtWriteRows = 17;
extern const FmtRow FmtReadTable[kFmtReadRows];
extern const FmtRow FmtWriteTable[kFmtWriteRows];

// The row whose extension list holds the name's extension (case-insensitive on
// the name's side); a zeroed row with identifier K_AUTO when none does.
void FmtTableRow(const std::string& name, FmtRow& row, int32_t which);
int32_t FmtIdOf(const std::string& name, int32_t which);
bool IsWriteId(int32_t id);
// Capability bits of the identifier's row; K_AUTO when it has none.
int32_t FmtCaps(int32_t id, int32_t which);
// 0 no mode, 1 single picture, 2 numbered sequence of pictures, 3 movie or sound.
int32_t UniMode(int32_t id, int32_t frames);

// What a format's Info procedure reports about a file. The caller starts from
// a cleared record. Texts are short strings (at most 255 characters).
struct MediaInfo {
    int32_t formatID = 0;
    double fileSize = 0;
    int32_t dataRate = 0;  // bytes per second where the format states one
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerPixel = 0;
    int32_t bitsPerPixel = 0;
    int32_t frames = 0;
    double videoSeconds = 0;
    double videoBytes = 0;
    double fps = 0;
    std::string videoCodec;
    int32_t hasVideo = 0;
    int32_t videoReadable = 0;
    WaveFormat fileWaveFormat;  // as stored in the file (may be compressed)
    WaveFormat pcmWaveFormat;   // what the sound is decoded to
    int32_t sampleFrames = 0;
    double audioSeconds = 0;
    double audioBytes = 0;
    double sampleRate = 0;
    int32_t channels = 0;
    int32_t bitsPerSample = 0;
    int32_t blockAlign = 0;
    std::string audioCodec;
    int32_t hasAudio = 0;
    int32_t audioReadable = 0;
    std::string description;  // the READ-table description of the format
    int32_t scanCancelled = 0;
};

}  // namespace pelta
