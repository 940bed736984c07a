// Unit UniIO: the universal reader and writer. UniInfo identifies a file (by
// extension first, then by trying the other readable formats) and recognises
// numbered picture sequences; a UniStream reads frames and sound of a still
// picture, a numbered sequence or a movie or sound file by number, or writes
// them to one still picture, a numbered sequence or a movie or sound file.
//
// Names are kept whole (a path is never cut); sizes and products of sizes are
// 64-bit.
#pragma once

#include "Basic.h"
#include "ConForm.h"
#include "FFSave.h"
#include "FF_MPG.h"
#include "ImgBasic.h"
#include "MMSystem.h"
#include "SndBasic.h"

#include <cstdint>
#include <string>

namespace pelta {

// The uni protocol code (group 16).
constexpr int32_t kUniProtocolFault = 1;
// The movie code of a format that cannot take what is asked (group 12).
constexpr int32_t kMovieNotSupported = 5;
// No Info procedure for the identifier (group 14).
constexpr int32_t kNoInfoProcedure = 2;

// A probe result.
struct UniInfoRec {
    int32_t formatID = K_AUTO;
    int32_t mode = 0;  // UniMode
    std::string name;
    double fileSize = 0;
    std::string description;
    // Video part.
    int32_t width = 0, height = 0, bytesPerPixel = 0, bitsPerPixel = 0;
    int32_t frames = 0;  // a sequence: its length
    double videoSeconds = 0, videoBytes = 0, fps = 0;
    std::string videoCodec;
    int32_t hasVideo = 0, videoReadable = 0;
    // Audio part.
    WaveFormat fileWaveFormat, pcmWaveFormat;
    int32_t sampleFrames = 0;
    double audioSeconds = 0, audioBytes = 0, sampleRate = 0;
    int32_t channels = 0, bitsPerSample = 0, blockAlign = 0;
    std::string audioCodec;
    int32_t hasAudio = 0, audioReadable = 0;
    int32_t scanCancelled = 0;
    int32_t dataRate = 0;
    // A numbered sequence.
    std::string seqBase, seqSuffix;
    int32_t seqFirst = 0, seqCount = 0, seqDigits = 0;
    MpgScanProc scanCallback = nullptr;
    void* scanData = nullptr;
};

// One open reader or writer; a cleared record is closed.
struct UniStream {
    int32_t formatID = K_AUTO;
    int32_t mode = 0;
    std::string name;
    // Reader.
    int32_t curFrame = 0;   // from 1
    int32_t curSample = 0;  // from 0
    double position = 0, audioPosition = 0;
    int32_t keyFrame = 0;
    // Writer.
    int32_t checked = 0;
    int32_t imageParamsSet = 0, soundParamsSet = 0;
    double writeFps = 0;
    int32_t interleave = 0;
    int32_t framesWritten = 0;
    int32_t samplesWritten = 0;
    double audioSeconds = 0;
    // Video part (writer: frames is the expected count, videoReadable the
    // flag that the format takes pictures).
    int32_t width = 0, height = 0, bytesPerPixel = 0, bitsPerPixel = 0;
    int32_t frames = 0;
    double videoSeconds = 0, videoBytes = 0, fps = 0;
    std::string videoCodec;
    int32_t hasVideo = 0, videoReadable = 0;
    // Audio part (writer: audioReadable is the flag that the format takes sound).
    WaveFormat fileWaveFormat, pcmWaveFormat;
    int32_t sampleFrames = 0;
    double audioSecondsInfo = 0, audioBytes = 0, sampleRate = 0;
    int32_t channels = 0, bitsPerSample = 0, blockAlign = 0;
    std::string audioCodec;
    int32_t hasAudio = 0, audioReadable = 0;
    FFSaveRec saveOptions;
    MovieRec movie;
    std::string seqBase, seqSuffix;
    int32_t seqFirst = 0, seqCount = 0, seqDigits = 0;
    int32_t infoCount = 0;
    SaveTag infoTags[kSaveMaxTags];
    MpgScanProc scanCallback = nullptr;
    void* scanData = nullptr;
};

// Info procedures by identifier: the movie and sound formats listed in the
// unit, the still formats through the still-picture dispatch.
using FFInfoProc = void (*)(const std::string& name, MediaInfo& info, MpgScanProc scan, void* scanData);
struct FFInfoRow {
    int32_t id;
    FFInfoProc info;
};
extern const FFInfoRow FFInfoTable[];
extern const int kFFInfoRows;

// Describes the file with the format's Info procedure; K_AUTO takes the
// READ-table identifier of the extension. (14, 2) when there is none.
void FFInfo(const std::string& name, int32_t formatID, MediaInfo& info, MpgScanProc scanCallback, void* scanData);
// Never raises: false (warning (6, 9)) when the file cannot be identified.
bool UniInfo(const std::string& name, UniInfoRec& info, int32_t seqLimit, int32_t seqDash, MpgScanProc scanCallback,
             void* scanData);

bool SeqSplit(const std::string& name, bool dash, std::string& base, int32_t& digits, int32_t& number,
              std::string& suffix);
std::string SeqName(const std::string& base, const std::string& suffix, int32_t first, int32_t digits, int32_t n);
bool SeqFileSize(const std::string& base, const std::string& suffix, int64_t number, int32_t digits, int64_t& size);

// Reader.
void UniOpen(UniStream& reader, const UniInfoRec& info);
void UniImgSetPos(UniStream& reader, int32_t n);
void UniImgLoad_(UniStream& reader, Qimg& img, int32_t n, Qimg* alpha, int32_t flags);
void UniImgLoad(UniStream& reader, Qimg& img, int32_t n, int32_t flags);
void UniImgLoadAlpha(UniStream& reader, Qimg& alpha, int32_t n);
void UniSndLoad(UniStream& reader, SndRec& snd, int32_t start, int32_t count, int32_t flags);

// Writer.
void UniCreate(UniStream& writer, const std::string& name);
void UniSetSaveOptions(UniStream& writer, const FFSaveRec& saveOptions);
void UniSetFrameCount(UniStream& writer, int32_t n);
void UniSetRate(UniStream& writer, double fps);
void UniSetInterleave(UniStream& writer, int32_t n);
void UniAddInfoTag(UniStream& writer, const std::string& id, const std::string& value);
void UniCreateCheck_(UniStream& writer);
void UniImgSave(UniStream& writer, Qimg& img);
void UniSndSave(UniStream& writer, const SndRec& snd);
// Finishes and clears the record (reader or writer).
void UniClose(UniStream& stream);

}  // namespace pelta
