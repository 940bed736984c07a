// libmpeg2-enc-1.2.5: the MPEG-2 video encoder of libpelta, a thin layer with
// the library's call names over FFmpeg's mpeg2video encoder.
//
// The encoder pulls its pictures: each PutMPEGFrame encodes the next picture
// in display order (from 0), which it asks of the image function by number.
// The caller keeps a window of the pictures handed to it and tells the
// encoder, with SetNumFramesMPEG, how many exist so far; a picture is never
// asked for beyond that count. Pictures are 24-bit BGR, rows top-down and
// packed, of the size given to CreateMPEG (multiples of 16).
//
// Errors: a failing call returns 0 after calling the error function with its
// message, if one is set (the function is called last and need not return). An
// image function that has no picture for a number answers nullptr; the call
// then fails without a message of its own.
#pragma once

#include <cstdint>

namespace mpeg2enc {

using ErrorFunc = void (*)(const char* message);
using ImageFunc = void (*)(int32_t frame, const uint8_t** pixels);

void EncErrorFuncSet(ErrorFunc function);
void EncImageFuncSet(ImageFunc function);

// The parameter block of CreateMPEG.
struct EncParams {
    int32_t version = 1;  // 1
    int32_t flags = 0;    // 0
    int32_t width = 0;
    int32_t height = 0;
    int32_t frameRateCode = 0;  // 1..8
    int32_t codec = 2;          // 2 MPEG-2, 3 Super Reelbasic, 4 DVD
    int32_t bitRate = 0;        // bit/s; 0: 1700000 (a standard's peak rate limits it)
};

struct Encoder;
// Creates the elementary stream file. Non-zero on success.
int CreateMPEG(Encoder** encoder, const char* name, const EncParams* params);
void SetNumFramesMPEG(Encoder* encoder, int32_t frames);
// Encodes the next picture. Non-zero on success.
int PutMPEGFrame(Encoder* encoder);
// Finishes the stream and frees the encoder. Non-zero on success.
int CloseMPEGEnc(Encoder* encoder);

}  // namespace mpeg2enc
