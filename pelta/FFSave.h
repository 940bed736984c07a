// Unit FFSave: the save options of an output, which hold the settings of every
// writable format at once (the current format only selects which settings a
// call touches), their codec names, and their preparation for a run.
#pragma once

#include "Basic.h"
#include "MMSystem.h"

#include <cstdint>
#include <string>

namespace pelta {

// Kinds of save options.
enum : int32_t {
    kSaveVideo = 8,
    kSaveAudio = 16,
};

constexpr int kSaveMaxTags = 16;
constexpr int kSaveInfoFields = 7;
// The INFO identifiers the seven fields stand for, in field order.
extern const char* const kSaveInfoIds[kSaveInfoFields];

// One INFO tag: a FOURCC identifier (at most 4 characters) and its text.
struct SaveTag {
    std::string id;
    std::string value;
};

// The AVI video codec of the save options: its FOURCC with the quality, data
// rate (kilobytes per second) and key-frame interval it is to get. The AVI
// layer reads and fills it through FFAviHooks.
struct FFAviCodec {
    uint32_t fourcc = 0;
    int32_t quality = K_AUTO;
    int32_t byteRate = K_AUTO;
    int32_t keyFrameRate = K_AUTO;
};

struct FFSaveRec {
    int32_t apply = -1;
    int32_t kind = kSaveVideo;
    int32_t hasOptions = -1;
    int32_t formatID = K_AUTO;
    // Prepared by FFSavePrepare: what the writer hands the format.
    int32_t codec = K_AUTO;
    int32_t quality = K_AUTO;
    int32_t oggQuality = K_AUTO;
    int32_t bitRate = K_AUTO;
    int32_t audioBitRate = K_AUTO;
    int32_t keyFrameRate = K_AUTO;
    // Per format.
    int32_t tgaCodec = 1;
    int32_t tifCompression = 1;
    int32_t sgiCodec = 1;
    int32_t rasCodec = 1;
    int32_t pnmCodec = 0;
    int32_t havCodec = 1;
    int32_t pngLevel = 7;
    int32_t mpgCodec = 0;
    FFAviCodec aviCodec;
    int32_t jpegQuality = 85;
    int32_t havKeyFrames = 25;
    int32_t mpgBitRate = 1700;
    int32_t mpaBitRate = 224;
    int32_t oggQualitySetting = 4;
    std::string infoFields[kSaveInfoFields];
    int32_t tagCount = 0;
    SaveTag tags[kSaveMaxTags];
    int32_t preparedWidth = 0, preparedHeight = 0, preparedBpp = 0;
};

// What the AVI layer does for the save options; a missing entry means the AVI
// layer is absent (the codec stays as described, AVI preparation fails).
struct FFAviHooks {
    // Describes the codec of a FOURCC value, keeping nothing else.
    void (*describe)(FFAviCodec& codec, uint32_t fourcc) = nullptr;
    // Makes the codec current and has it accept the size and depth with the
    // INFO fields; false when it refuses. Fills the accepted size and depth.
    bool (*prepare)(FFAviCodec& codec, std::string (&fields)[kSaveInfoFields], int32_t& width, int32_t& height,
                    int32_t& bpp) = nullptr;
    std::string (*name)(const FFAviCodec& codec) = nullptr;
    // Makes the codec the one later AVI files are written with.
    void (*use)(const FFAviCodec& codec) = nullptr;
};
extern FFAviHooks FFAviLayer;

// The options dialogs: nullptr shows nothing and accepts.
using FFSaveDlgProc = bool (*)(FFSaveRec& rec, int32_t resX, int32_t resY, int32_t bpp);
extern FFSaveDlgProc FFSaveDlgHook;

void FFSaveInit(FFSaveRec& rec, int32_t kind);
void FFSaveSetFormat(FFSaveRec& rec, int32_t id);
void FFSaveSetCodec(FFSaveRec& rec, int32_t value);
void FFSaveSetQuality(FFSaveRec& rec, int32_t value);
void FFSaveSetKeyFrameRate(FFSaveRec& rec, int32_t value);
void FFSaveSetBitRate(FFSaveRec& rec, int32_t kbps);
void FFSaveSetByteRate(FFSaveRec& rec, int32_t kbytes);
void FFSaveAddTag(FFSaveRec& rec, const std::string& id, const std::string& value);
void FFSaveClearTags(FFSaveRec& rec);
// Index of the last tag with exactly that identifier, -1 when none.
int32_t FFSaveFindTag(const FFSaveRec& rec, const std::string& id);
void FFSaveTagsToFields(FFSaveRec& rec);
void FFSaveFieldsToTags(FFSaveRec& rec);
bool FFSaveDlg(FFSaveRec& rec, int32_t resX, int32_t resY, int32_t bpp);
std::string FFSaveCodecName(const FFSaveRec& rec);
// Prepares the output for frames of resX x resY at bpp and sound of waveIn;
// audioRec carries the audio output's settings.
void FFSavePrepare(FFSaveRec& rec, int32_t resX, int32_t resY, const WaveFormat& waveIn, WaveFormat& waveOut,
                   const FFSaveRec& audioRec, int32_t bpp);

}  // namespace pelta
