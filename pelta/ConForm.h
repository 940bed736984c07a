// Unit ConForm: the format registry, which turns a file name into the format
// identifier that selects one format's routines and tells what each format can
// hold, and the media information record that every format's Info procedure
// fills.
#pragma once

#include "Basic.h"
#include "ImgBasic.h"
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

// Movie codes (group 12) of the movie and sound formats.
enum : int32_t {
    kMovieInvalidFormat = 1,
    kMovieWriteFault = 2,
    kMovieCompressFault = 4,
    kMovieOpenFault = 6,
    kMovieEndReached = 7,
    kMovieCreateFault = 8,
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

// ---------------------------------------------------------------- still pictures
//
// The conversion unit's own still formats (TGA, PCX and BMP) and the dispatch
// through which every still picture is read and written. Readers refuse what
// they cannot read with an image error: (7, 2) a wrong signature or header,
// (7, 1) a depth or coding they do not support, (7, 3) pixel data that does not
// decode. Sizes are checked in 64 bits before anything is allocated.

// One open TGA, PCX or BMP file.
struct ImgFileRec {
    int32_t handle = K_AUTO;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerPixel = 0;
    int32_t bitsPerPixel = 0;  // the picture's depth (8, 15, 16, 24 or 32)
    int64_t fileSize = 0;
    int64_t colourMapOffset = 0;
    int32_t colourMapSize = 0;  // bytes
    int64_t pixelOffset = 0;
    MemPtr<uint8_t> CmpsData;
    int64_t compressedSize = 0;
    int32_t colourMapEntrySize = 0;  // bytes
    int32_t firstColourMapIndex = 0;
    int64_t rowBytes = 0;  // one file row without its padding
    int64_t imageBytes = 0;
    int32_t compressed = 0;  // flags: 0 or -1
    int32_t supported = 0;
    int32_t bottomUp = 0;
    int32_t coreHeader = 0;
    int32_t fileBits = 0;  // bits per pixel as stored (BMP: 1 and 4 too)
    int32_t planes = 0;    // PCX colour planes
    int64_t planeBytes = 0;  // PCX bytes of one plane in a scan line
};

void TGAOpen_(ImgFileRec& file, const std::string& name);
void PCXOpen_(ImgFileRec& file, const std::string& name);
void DIBOpen_(ImgFileRec& file, const std::string& name);
void TGALoad_(const std::string& name, Qimg& image);
void PCXLoad_(const std::string& name, Qimg& image);
void DIBLoad_(const std::string& name, Qimg& image);
void TGASave_(const std::string& name, Qimg& image);
void PCXSave_(const std::string& name, Qimg& image);
void DIBSave_(const std::string& name, Qimg& image);
void TGAInfo(const std::string& name, MediaInfo& info);
void PCXInfo(const std::string& name, MediaInfo& info);
void DIBInfo(const std::string& name, MediaInfo& info);
// Non-zero: later TGA files are written run-length coded (the start); K_AUTO
// only asks. Returns the setting (-1 or 0).
int32_t TGASetCodec(int32_t value);

// Run-length coders of one row. Each returns the bytes written to out, which
// must hold 2 x the row's bytes + 2.
int64_t TGARLERow(const uint8_t* row, int64_t pixels, int32_t bytesPerPixel, uint8_t* out);
int64_t PCXRLERow(const uint8_t* row, int64_t count, uint8_t* out);

// One row of the still-picture dispatch: a format and its routines (nullptr
// where the format has none). A format that fills the alpha picture itself
// gives loadAlpha instead of load.
struct StillFormatRow {
    int32_t id;
    void (*load)(const std::string& name, Qimg& image);
    void (*loadAlpha)(const std::string& name, Qimg& image, Qimg* alpha);
    void (*save)(const std::string& name, Qimg& image);
    void (*info)(const std::string& name, MediaInfo& info);
};
extern const StillFormatRow StillFormatTable[];
extern const int kStillFormatRows;
// The dispatch row of a format identifier, nullptr when it has none.
const StillFormatRow* StillFormatOf(int32_t id);

// Reads a still picture; id K_AUTO takes the reading table's identifier of the
// name's extension. A given alpha picture receives the fourth bytes of a 32-bit
// picture, else 255 everywhere.
void ImgLoad(const std::string& name, Qimg& image, int32_t id, Qimg* alpha);
// Writes a still picture; id K_AUTO takes the writing table's identifier.
void ImgSave(const std::string& name, Qimg& image, int32_t id);

// ---------------------------------------------------------------- movie files
//
// Files of several frames or a stream of sound are reached through the movie
// record and nine operations that pass each request to the format's own unit,
// found in one table (MovieFormatTable) by format identifier.

// The record of the host's scan callback (defined with the MPEG reader, which
// scans) and the callback.
struct MpgScanRec;
struct SndRec;
using MpgScanProc = void (*)(MpgScanRec* record);

struct MovieRec {
    int32_t formatID = 0;
    MemOwner record;  // the format's own record, a tracked block
    // The file's state inside the format's record (nullptr: the format has none).
    const void* frameCount = nullptr;
    int32_t frameCountBits = 32;  // the width the format keeps its frame count at
    const int32_t* currentFrame = nullptr;
    const int32_t* currentSample = nullptr;
    const int32_t* writing = nullptr;
    const int32_t* keyFrame = nullptr;
    // A load failed: the picture holds no frame, whatever the format's counter
    // says, until a load succeeds.
    bool pictureLost = false;
};

// One format of the dispatch: its record and its routines (nullptr where the
// format has none).
struct MovieFormatRow {
    int32_t id;
    int64_t recordSize;
    void (*construct)(void* record);
    void (*destroy)(void* record);
    void (*open)(void* record, const std::string& name, void* scanData, MpgScanProc scan);
    void (*imgSetPos)(void* record, int32_t n);
    void (*imgLoad)(void* record, Qimg& image, int32_t n, Qimg* alpha, int32_t flags);
    bool loadsAlpha;      // the loader fills the alpha picture itself
    bool imagesReadOnly;  // MviImgSave refuses the format outright
    void (*sndLoad)(void* record, SndRec& sound, int32_t start, int32_t count, int32_t flags);
    void (*create)(void* record, const std::string& name, double& fps, int32_t interleave, int32_t frames);
    void (*imgSave)(void* record, Qimg& image);
    void (*sndSave)(void* record, const SndRec& sound);
    void (*setCustomInfo)(void* record, uint32_t id, const std::string& value);  // an INFO tag: FOURCC, text
    void (*close)(void* record);
    // Points the movie record's state pointers into the format's record.
    void (*bind)(MovieRec& movie);
};
extern const MovieFormatRow MovieFormatTable[];
extern const int kMovieFormatRows;
// The dispatch row of a format identifier, nullptr when it has none.
const MovieFormatRow* MovieFormatOf(int32_t id);

// The frame count of the open file at the width the format keeps it (0 when
// the format has none).
int32_t MviFrameCount(const MovieRec& movie);
// formatID K_AUTO takes the reading table's identifier of the name.
void MviOpen(MovieRec& movie, const std::string& name, int32_t formatID, void* scanData, MpgScanProc scanCallback);
void MviImgSetPos(MovieRec& movie, int32_t n);
// Loads frame n; a given alpha picture receives the fourth bytes of a 32-bit
// frame, else 255 everywhere.
void MviImgLoad(MovieRec& movie, Qimg& image, int32_t n, Qimg* alpha, int32_t flags);
void MviSndLoad(MovieRec& movie, SndRec& sound, int32_t start, int32_t count, int32_t flags);
// The writing table's identifier of the name decides the format.
void MviCreate(MovieRec& movie, const std::string& name, double& fps, int32_t interleave, int32_t frames);
void MviImgSave(MovieRec& movie, Qimg& image);
void MviSndSave(MovieRec& movie, const SndRec& sound);
// Hands a writer an INFO tag (its FOURCC identifier and text).
void MviSetAviCustomInfo(MovieRec& movie, uint32_t id, const std::string& value);
void MviClose(MovieRec& movie);

}  // namespace pelta
