// Unit FFBasic: what every format writer asks before it writes a picture (at
// which depth the format stores it, and whether it needs padding to a size
// multiple), the FOURCC and time-count helpers of the movie formats, and the
// process-wide format settings with the one get/set convention they all follow.
#pragma once

#include "ImgBasic.h"

#include <cstdint>
#include <string>

namespace pelta {

// One row of the depth table: a format identifier and the bits per pixel it
// writes for a source of 8, 15, 16, 24, 32 and any other depth (0: the format
// holds no pictures).
struct FmtDepthEntry {
    int32_t format;
    int32_t depth[6];
};

constexpr int kFmtDepthRows = 17;
extern const FmtDepthEntry FmtDepthTable[kFmtDepthRows];

// Row of the format, K_AUTO when it has none.
int32_t FmtDepthRow(int32_t format);
// Bits per pixel written for a source depth; K_AUTO for a format without a row.
int32_t FFGetSaveBpp(int32_t format, int32_t sourceBpp);

// A picture prepared for one write.
struct FFWriteRec {
    int32_t unused = 0;
    Qimg* image = nullptr;  // the caller's picture or the work image
    Qimg work;
    int32_t owned = 0;  // -1 when the work image holds pixels FFDone frees
};

// Pads the picture to the size multiple (black, picture top-left) and converts
// it to the depth the format writes. Movie code 1 (group 14) for a picture
// without pixels or a format that writes no pictures.
void FFInit(int32_t format, FFWriteRec& rec, Qimg* image, int32_t multiple);
void FFDone(FFWriteRec& rec);

// First character in the lowest byte.
uint32_t MakeFourCC(char c1, char c2, char c3, char c4);
std::string FourCCToStr(uint32_t code);
// count / rate; 0 unless both are positive.
double CountToSec(int64_t count, double rate);
// Trunc(rate x seconds); 0 unless both are positive.
int64_t SecToCount(double seconds, double rate);

// The process-wide format settings. Each format's getter-setter follows one
// rule: K_AUTO only queries, any other value is clamped to the setting's range
// and stored, and the current value is returned.
struct FmtSettingsRec {
    int32_t mpegCodec = 0;  // 0 MPEG-1, 1 Reelbasic, 2 MPEG-2, 3 Super Reelbasic, 4 DVD
    double mpegFrameRates[9] = {0.0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
    int32_t mpegVideoTempCount = 0;  // temporary-name counters
    int32_t mpegAudioTempCount = 0;
    int32_t multiplexTempCount = 0;
    double mpegVideoBitRate = 1700000;                 // bit/s, 0..104857200
    int32_t mpaBitRate = 224;                          // kbit/s, 32..384
    int32_t mpaSampleRates[3] = {32000, 44100, 48000};  // the legal MPEG audio rates
    double vorbisQuality = 0.4;                        // 0..1 (quality / 10)
    int32_t tiffCompression = 1;                       // 1: none
    int32_t grey16Min = K_AUTO;                        // 16-bit grey range, K_AUTO: automatic
    int32_t grey16Max = K_AUTO;
    int32_t jpegQuality = 85;  // 0..100
    int32_t pngLevel = 6;      // 0..9
};
extern FmtSettingsRec FmtSettings;

// Puts every setting to its value at library load.
void FmtSettingsInit();
int32_t FmtSettingInt(int32_t& setting, int32_t value, int32_t minimum, int32_t maximum);
double FmtSettingFloat(double& setting, double value, double minimum, double maximum);

// File and memory steps of the format readers and writers: each raises the
// library's error in the current frame instead of returning one.
void FFAllocBlock(MemOwner& owner, int64_t size, int line, const char* tag);
void FFReadAt(int32_t handle, int64_t position, void* buffer, int64_t count);
void FFWrite(int32_t handle, const void* buffer, int64_t count);

// Run-length pictures: the code can at most grow by the format's longest run
// (packetBytes of code giving runBytes of picture). A picture of outputBytes
// that codeBytes cannot fill even so is refused with (7, 3) before anything is
// allocated for it; a decoding that ends short of the picture is refused the same.
void FFNeedRunData(int64_t codeBytes, int64_t packetBytes, int64_t runBytes, int64_t outputBytes, int line);
void FFNeedFilled(int64_t filled, int64_t outputBytes, int line);

// Messages of the codec libraries (libimg-2.2.9). FFCodecHooks installs the
// hooks before a codec is used: warnings become recorded warnings of group 1
// with their text, errors are kept (a hook runs inside the codec and must
// return). FFCodecFail raises the kept error as group 1 with its text, or the
// given error when the codec gave none.
void FFCodecHooks();
[[noreturn]] void FFCodecFail(int32_t group, int32_t code, int line);

}  // namespace pelta
