/*
 * Puts a pull interface over the video encoder: the caller states how many pictures exist, and
 * each put fetches one from the image callback, encodes it and moves on. CreateMPEG comes first
 * and CloseMPEGEnc last, since closing writes out what is still buffered and frees the encoder.
 * Both callbacks are globals, shared by all encoders.
 */
#include "mpeg2enc.h"

#include "mpeg_encoder.h"

#include <memory>
#include <string>

namespace mpeg2enc {

namespace {

ErrorFunc gErrorFunc = nullptr;
ImageFunc gImageFunc = nullptr;

int Report(int result, const std::string& error) {
    if (!result && !error.empty() && gErrorFunc) gErrorFunc(error.c_str());
    return result;
}

}  // namespace

struct Encoder {
    mpeg::VideoEncoder video;
    int32_t known = 0;  // pictures the caller holds or has handed over
    int32_t next = 0;   // the next picture to encode
};

void EncErrorFuncSet(ErrorFunc function) { gErrorFunc = function; }
void EncImageFuncSet(ImageFunc function) { gImageFunc = function; }

int CreateMPEG(Encoder** encoder, const char* name, const EncParams* params) {
    std::string error;
    *encoder = nullptr;
    // Codec numbers 0 and 1 select MPEG-1 profiles and are refused here.
    if (!params || params->version != 1 || params->codec < mpeg::kCodecMpeg2 || params->codec > mpeg::kCodecDvd)
        return Report(0, "Invalid MPEG-2 encoder parameters");
    auto e = std::make_unique<Encoder>();
    if (!e->video.Open(name, params->width, params->height, params->frameRateCode, params->codec, error))
        return Report(0, error);
    if (params->bitRate > 0) e->video.SetBitRate(params->bitRate);
    *encoder = e.release();
    return 1;
}

void SetNumFramesMPEG(Encoder* encoder, int32_t frames) { encoder->known = frames; }

int PutMPEGFrame(Encoder* encoder) {
    if (encoder->next >= encoder->known) return Report(0, "No MPEG-2 picture left to encode");
    if (!gImageFunc) return Report(0, "No MPEG-2 picture source");
    const uint8_t* pixels = nullptr;
    gImageFunc(encoder->next, &pixels);
    // The counter has not moved, so a later call asks for the same picture number again.
    if (!pixels) return 0;
    std::string error;
    if (!encoder->video.Encode(pixels, error)) return Report(0, error);
    encoder->next += 1;
    return 1;
}

int CloseMPEGEnc(Encoder* encoder) {
    std::string error;
    const int result = encoder->video.Finish(error) ? 1 : 0;
    // The error text is a local string, so it outlives the encoder.
    delete encoder;
    return Report(result, error);
}

}  // namespace mpeg2enc
