// Unit FF_AVI: AVI files (format 6) and their video compressors.
//
// Files are read through the AVI codec layer (pelta/codecs/avi.h, over
// FFmpeg's demuxer and decoders): pictures top-down at 8, 15, 24 or 32 bits
// (16-bit frames become 15), sound as PCM blocks pulled through the library's
// sound loader. Files are written through FFmpeg's AVI muxer with one of the
// compressors of the table in unit Vfw, PCM sound and INFO tags.
//
// The compressor table, the current codec (what the next writer uses) and the
// compression options are process-wide. Errors: group 9 (AVI) and group 10
// (the AVI layer's failures, with its code).
#pragma once

#include "ConForm.h"
#include "ImgBasic.h"
#include "MMSystem.h"
#include "SndBasic.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace avi {
struct Reader;
struct Writer;
}  // namespace avi

namespace pelta {

// Group 9 codes.
enum : int32_t {
    kAviReadFault = 1,      // "Cannot read from AVI file."
    kAviAudioFault = 3,     // "Cannot read audio data from AVI file."
    kAviOpenFault = 5,      // "Cannot open AVI file."
    kAviCodecFault = 7,     // "Cannot initialize AVI codec."
    kAviAudioDropped = 8,   // warning: the sound was left out
};

// AviImgLoad and AviSndLoad flag: sequential (see the routines).
constexpr int32_t kAviSequential = 1;

// One video compressor.
struct AviCodecRec {
    int32_t index = 0;    // position in the table + 1 ("Uncompressed": its position)
    uint32_t fourcc = 0;
    int32_t handle = 0;   // non-zero when the compressor could be opened
    std::string name;         // at most 16 characters
    std::string description;  // at most 128 characters
    int32_t hasAbout = 0;
    int32_t hasConfigure = 0;
    int32_t canQuality = 0;
    int32_t canKeyFrames = 0;
    int32_t canDataRate = 0;
    int32_t isEncoder = 0;
    int32_t usable = 0;  // for the size and depth last asked (AviCodecsGet)
    int32_t width = 0;
    int32_t height = 0;
    int32_t bits = 0;  // bits per pixel the compressor takes (15 for 16-bit DIBs)
    int32_t keyFrameRate = 0;
    int32_t byteRate = 0;  // kilobytes per second, 0 none
    int32_t quality = 0;   // 0..100
    int32_t stateSize = 0;
    std::string state;  // the compressor's saved state (its option text), empty when none
};

constexpr int kAviCodecTableSize = 256;
constexpr int kAviMaxCompressors = 254;

// The options the writer compresses with, made from the current codec.
struct AviCompressOptions {
    uint32_t type = 0;  // "vids"
    uint32_t handler = 0;
    int32_t keyFrameEvery = 0;
    int32_t quality = 0;  // 0..10000
    int32_t bytesPerSecond = 0;
    int32_t flags = 0;  // 2 data rate, 4 key frames, 8 valid
    std::string parameters;
};
enum : int32_t {
    kAviCompressDataRate = 2,
    kAviCompressKeyFrames = 4,
    kAviCompressValid = 8,
};

// INFO tags: the identifier's FOURCC, its value (at most 255 characters).
struct AviInfoTag {
    uint32_t id = 0;
    std::string value;
};
constexpr int kAviInfoEntrySize = 264;

// One open AVI file.
struct AviFile {
    avi::Reader* reader = nullptr;
    avi::Writer* writer = nullptr;
    int32_t hasVideo = 0;
    int32_t hasSound = 0;
    int32_t width = 0, height = 0, bytesPerPixel = 0, bitsPerPixel = 0;
    int32_t counter = 0;  // frames loaded or saved
    int32_t frameCount = 0;
    int32_t maxDataRate = 0;
    double fileSize = 0;
    double frameRate = 0;
    uint32_t videoHandler = 0;
    uint32_t videoCompression = 0;
    SndStreamState sound;
    WaveConverter converter;
    int32_t openConverter = 0;
    int32_t paletteChanged = 0;
    int32_t writing = 0;
    AviCodecRec codec;  // the writer's copy of the current codec
    int32_t soundFrames = 0;  // sound written
    std::string name;
    int32_t infoWritten = 0;
    AviInfoTag info[64];
    int32_t infoCount = 0;

    AviFile() = default;
    // Releases what is still open (a writer's file is removed unfinished).
    ~AviFile();
    AviFile(const AviFile&) = delete;
    AviFile& operator=(const AviFile&) = delete;
};

// Files.
void AviOpen(AviFile& af, const std::string& name);
void AviImgSetPos(AviFile& af, int32_t n);
void AviImgLoad(AviFile& af, Qimg& image, int32_t n, int32_t flags);
void AviSndSeek(AviFile& af, int32_t position);
void AviSndLoad(AviFile& af, SndRec& sound, int32_t position, int32_t flags, int32_t count);
// interleave > 0: sound will come with the frames (the writer waits for it).
void AviCreate(AviFile& af, const std::string& name, int32_t interleave, double frameRate);
void AviImgSave(AviFile& af, Qimg& image);
void AviSndSave(AviFile& af, const SndRec& sound);
void AviSetCustomInfo(AviFile& af, uint32_t tag, const std::string& value);
void AviWriteCustomInfo(AviFile& af);
void AviGetCustomInfo(AviFile& af, uint32_t tag, std::string& text);
void AviClose(AviFile& af);
void AviInfo(const std::string& name, MediaInfo& info);

// The value of the INFO tag in the body of a "LIST" chunk (list type and
// entries); every entry size is bounded by the bytes there are. False when the
// tag is absent.
bool AviFindInfoTag(const uint8_t* list, size_t size, uint32_t tag, std::string& text);

// Display names: "(" FOURCC ") " and the compressor's description; "(#" tag
// ") " and the sound format's name.
std::string AVIGetVideoName(uint32_t fourcc);
std::string AVIGetAudioName(uint16_t tag);

// ---------------------------------------------------------------- codecs

// The FOURCC classes.
bool AVIChk4FullFrames_(uint32_t fourcc);
bool AVIChk4RLE_(uint32_t fourcc);
bool AVIChk4Video1_(uint32_t fourcc);
int32_t BppToWin(int32_t bits);
int32_t BppFromWin(int32_t bits);

void AviCodecsInit();
void AviCodecsRecFree();
// The table (built on first use) and its count; with width, height and bits
// all above 0 each entry's usable flag, size and depth are set for them.
int32_t AviCodecsGet(const AviCodecRec*& table, int32_t width, int32_t height, int32_t bits);
int32_t AviCodecIndexOf(uint32_t fourcc);
void AviCodecDescribe(AviCodecRec& rec, uint32_t fourcc);
void AviGetVC(AviCodecRec& rec);
void AviUseVC(const AviCodecRec& rec);
void AviVCSetKeyFrameRate(AviCodecRec& rec, int32_t value);
void AviVCSetQuality(AviCodecRec& rec, int32_t value);
void AviVCSetByteRate(AviCodecRec& rec, int32_t value);
void AviCodecKeyFrameRate(uint32_t fourcc, int32_t& value);
void AviCodecQuality(uint32_t fourcc, int32_t& value);
// No compressor here has an About box or a configuration dialog of its own:
// both answer "not available".
void AviCodecAbout(uint32_t fourcc);
bool AviCodecConfigure(AviCodecRec& rec);
bool AviCodecCheck_(uint32_t fourcc, int32_t width, int32_t height, int32_t& outBits, int32_t& outHeight,
                    int32_t& outWidth, int32_t bits);
bool AviCodecCanEncodeEx_(uint32_t fourcc, int32_t width, int32_t height, int32_t bits);
void AviCodecIsEncoder_(uint32_t fourcc, int32_t& flag);
void AviMakeCmpsOptions_();
const AviCompressOptions& AviCmpsOptions();
// Sets the current codec up for frames of width x height at bits; group 9
// code 7 when it cannot take them.
void AviSetVC_(int32_t width, int32_t height, int32_t bits);
// The fallback chain: the current codec, the codec dialog (when allowed and
// one is installed), "cvid" at 24 bits, "DIB " at the bits; raises what the
// last try recorded.
void AviSetVC(int32_t width, int32_t height, int32_t bits, bool dialogAllowed, void* owner);
int32_t AviLastSetVC();

// The codec choice dialog (AviSelectVC); nullptr: none is installed.
using AviSelectVCProc = bool (*)(int32_t width, int32_t height, int32_t bits, void* owner);
extern AviSelectVCProc AviSelectVCHook;
bool AviSelectVC(int32_t width, int32_t height, int32_t bits, void* owner);

}  // namespace pelta
