// Unit FF_MPG: MPEG movie files (system, program and video streams, format 11)
// and MPEG audio files (layers I to III, format 18), read through the codec
// library libmpeg-1.0.0 (pelta/codecs); written as MPEG-1, Reelbasic, MPEG-2,
// Super Reelbasic or DVD streams with MPEG audio layer II, through
// libmpeg-1.0.0 and, for MPEG-2 video, libmpeg2-enc-1.2.5.
//
// A writer puts the first stream it receives (pictures or sound) into the
// output and the other one into a temporary file beside it; closing packs the
// two into the output. Temporary files are made exclusively (mkstemp) in the
// output's folder and never outlive the writer.
//
// Frames are decoded to 24-bit pictures; sound to 16-bit PCM at the file's rate
// and channels. The scan of MpgInfo reads the whole file once; the reader opened
// after it reuses that scan and lands on the exact frame or sample asked for.
// Errors are movie codes (group 12) and the codec library's own messages
// (group 1, with its text).
#pragma once

#include "ConForm.h"
#include "ImgBasic.h"
#include "MMSystem.h"
#include "SndBasic.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace mpeg {
struct VideoReader;
struct AudioReader;
struct VideoWriter;
struct AudioWriter;
}  // namespace mpeg
namespace mpeg2enc {
struct Encoder;
}  // namespace mpeg2enc

namespace pelta {

// MpgImgLoad flag: continue (a frame equal to the current one is not decoded again).
constexpr int32_t kMpgContinue = 1;

// The record a scan procedure receives while a file is scanned: that of the
// host's scan callback.
struct MpgScanRec {
    const char* name;
    int32_t count;
    int32_t pass;     // the codec library's pass number
    double percent;   // of the whole scan, 0..100
    int32_t finished;
    int32_t abort;  // set by the receiver to stop the scan
    int32_t kind;
    int32_t reserved;
    void* data;  // the host's scan data
};
static_assert(offsetof(MpgScanRec, percent) == 16 && offsetof(MpgScanRec, abort) == 28 &&
                  offsetof(MpgScanRec, data) == 40 && sizeof(MpgScanRec) == 48,
              "the scan record's layout");

// The audio information record of the codec library (36 bytes).
struct MpgAudioInfo {
    int32_t totalFrames = 0;
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t bitsPerSample = 0;
    int32_t blockAlign = 0;
    int32_t layer = 0;
    int32_t lsf = 0;
    int32_t kbps = 0;
    int32_t unused = 0;
};

// One picture of the MPEG-2 encoder's window.
struct MpgFrameSlot {
    int32_t number = -1;  // -1: empty
    Qimg image;
};

constexpr int kMpgSlots = 3;

// One open MPEG file (reader or writer).
struct MpgFile {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerPixel = 0;
    int32_t bitsPerPixel = 0;
    int32_t frameCount = 0;
    int32_t current = 0;  // last frame decoded, from 1
    double frameRate = 0;
    int32_t frameRateCode = 0;
    int32_t mpeg2 = 0;  // 2 for an MPEG-2 file
    int32_t hasVideo = 0;
    int32_t hasAudio = 0;
    int32_t endFlag = 0;  // the last seek or decode found no frame
    int32_t third = 0;    // as given to MpgOpen
    int32_t writer = 0;
    int32_t videoOpen = 0;
    int32_t audioOpen = 0;
    mpeg::VideoReader* video = nullptr;
    mpeg::AudioReader* audio = nullptr;
    MpgAudioInfo audioInfo;
    int32_t audioPosition = 0;  // sample frames (read or written)
    WaveFormat soundFormat;
    // Writer.
    int32_t codec = 0;        // 0 MPEG-1, 1 Reelbasic, 2 MPEG-2, 3 Super Reelbasic, 4 DVD
    int32_t encoderPath = 0;  // -1: MPEG-2 video through libmpeg2-enc
    int32_t videoWriterOpen = 0;
    int32_t audioWriterOpen = 0;
    std::string outputName, videoName, audioName;
    mpeg::VideoWriter* videoWriter = nullptr;
    mpeg::AudioWriter* audioWriter = nullptr;
    mpeg2enc::Encoder* encoder = nullptr;
    MpgFrameSlot slots[kMpgSlots];
    int32_t lastSlot = 0;    // the slot GetImgPtr_ handed out last
    int32_t slotsFilled = 0;
    int32_t knownFrames = 0;  // frames handed to the encoder's window
};

// Fills the media information record. A scan procedure receives the progress
// of the whole scan; when it asks to stop, scanCancelled is set and the call
// ends without a result.
void MpgInfo(const std::string& name, MediaInfo& info, MpgScanProc progress, void* data);
void MpgOpen(MpgFile& file, const std::string& name, int32_t third, MpgScanProc progress, void* data);
void MpgClose(MpgFile& file);
// Decodes frame n (from 1; 0: the next one) into a 24-bit picture.
void MpgImgLoad(MpgFile& file, Qimg& image, int32_t n, int32_t flags);
void MpgImgRewind(MpgFile& file);
void MpgSndSeek(MpgFile& file, int32_t frame);
// Fills the sound with up to count sample frames from frame start.
void MpgSndLoad(MpgFile& file, SndRec& sound, int32_t start, int32_t flags, int32_t count);

// Starts a writer (nothing is written before the first picture or sound).
// With count > 0 the file holds video: rate becomes the legal frame rate.
void MpgCreate(MpgFile& file, const std::string& name, double& rate, int32_t count);
// Encodes a picture, padded to multiples of 16 and taken to 24 bits.
void MpgImgSave(MpgFile& file, Qimg& image);
// Encodes 16-bit PCM of the sound's rate and channels.
void MpgSndSave(MpgFile& file, const SndRec& sound);
// Packs a video and an audio stream into output with the multiplexer of the
// codec; the sources are deleted when asked. The output is replaced only by a
// complete result; on failure it is deleted and movie code 8 is raised.
bool MpgMultiPlex(const std::string& output, const std::string& video, const std::string& audio, int32_t codec,
                  bool deleteSources);

// The code (1..8) of the smallest standard frame rate not below the rate
// (rates below 24 take 24).
int32_t MpgFrameRateCode(double rate);
double MpgLegalFps(double rate);
// The format an MPEG audio writer takes for a source: 32000, 44100 or 48000 Hz,
// 16 bits, stereo when asked. False when the result is not a valid format.
bool MpaLegalFormat(const WaveFormat& source, WaveFormat& out, bool stereo);

// Video bit rate in kbit/s (stored in bit/s, 0..104857200); K_AUTO only queries.
int32_t MpgBitRate(int32_t kbps);
// Audio bit rate in kbit/s, 32..384; K_AUTO only queries.
int32_t MpaBitRate(int32_t kbps);
// The codec of the outputs written from now on (0..4).
void MpgSetCodec(int32_t codec);

// The codec libraries' error hook: its message becomes a library error.
void error_handler_(const char* message);
// The MPEG-2 encoder's picture hook: the pixels of the window's picture number
// (from 0); movie code 4 (nullptr) when the window does not hold it.
void GetImgPtr_(int32_t number, const uint8_t** pixels);

}  // namespace pelta
