// The BladeEnc interface over libmp3lame: constant bit rate, no tags of its
// own (the rippers append an ID3v1 tag themselves).
#include <lame/lame.h>

#include <cstdio>
#include <cstring>

#include "Mp3EncInterface.h"

// Encodes 16-bit PCM to MP3 through lame, one heap-allocated Stream per handle. A caller
// initialises a stream, encodes chunks, flushes the rest with beDeinitStream and then frees
// everything with beCloseStream; the flush alone releases nothing. The handle is the Stream's
// address, so it must not be used after the close.
#define MP3ENC_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr uint32_t kFrameSamples = 1152;
constexpr uint32_t kErrorConfig = 1;
constexpr uint32_t kErrorStream = 2;
constexpr uint32_t kErrorEncode = 3;

struct Stream {
    lame_global_flags* lame = nullptr;
    uint32_t channels = 2;
};

// Only the top byte needs the cast, because the other three cannot reach the sign bit of an int.
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// Output room lame asks for a chunk of `frames` samples per channel.
uint32_t OutputRoom(uint32_t frames) { return frames * 5 / 4 + 7200; }

}  // namespace

MP3ENC_EXPORT uint32_t beInitStream(const uint8_t* config, uint32_t* samplesPerChunk, uint32_t* minOutputBytes,
                                    uintptr_t* stream) {
    // The handle is zeroed right after this check, so each later failure leaves the caller with no
    // stream.
    if (!config || !samplesPerChunk || !minOutputBytes || !stream) return kErrorConfig;
    *stream = 0;
    const uint32_t format = Get32(config);
    const uint32_t sampleRate = Get32(config + 4);
    const uint8_t mode = config[8];
    // The field is little-endian at an odd offset: bytes 0x40 0x01 give 320 kbit/s.
    const int bitRate = config[9] | config[10] << 8;
    if (format != kMp3ConfigFormat) return kErrorConfig;
    MPEG_mode lameMode;
    switch (mode) {
    case MP3_MODE_STEREO: lameMode = STEREO; break;
    case MP3_MODE_DUAL_CHANNEL: lameMode = DUAL_CHANNEL; break;
    case MP3_MODE_MONO: lameMode = MONO; break;
    default: return kErrorConfig;
    }
    auto* s = new Stream;
    s->channels = mode == MP3_MODE_MONO ? 1 : 2;
    s->lame = lame_init();
    if (!s->lame) {
        delete s;
        return kErrorStream;
    }
    lame_set_in_samplerate(s->lame, int(sampleRate));
    // Equal input and output rates keep lame from resampling.
    lame_set_out_samplerate(s->lame, int(sampleRate));
    lame_set_num_channels(s->lame, int(s->channels));
    lame_set_mode(s->lame, lameMode);
    lame_set_VBR(s->lame, vbr_off);
    lame_set_brate(s->lame, bitRate);
    // With the tag on, lame would put a frame at the start that has to be rewritten after
    // encoding, and this interface has no call for that.
    lame_set_bWriteVbrTag(s->lame, 0);
    lame_set_write_id3tag_automatic(s->lame, 0);
    // lame may settle on another bit rate than the one asked for; reading it back turns that into
    // a configuration error.
    if (lame_init_params(s->lame) < 0 || lame_get_brate(s->lame) != bitRate) {
        lame_close(s->lame);
        delete s;
        return kErrorConfig;
    }
    *samplesPerChunk = kFrameSamples * s->channels;
    *minOutputBytes = OutputRoom(kFrameSamples);
    *stream = reinterpret_cast<uintptr_t>(s);
    return 0;
}

MP3ENC_EXPORT uint32_t beEncodeChunk(uintptr_t stream, uint32_t sampleCount, const int16_t* samples, uint8_t* output,
                                     uint32_t* outputBytes) {
    auto* s = reinterpret_cast<Stream*>(stream);
    if (!s || !outputBytes || (sampleCount && (!samples || !output))) return kErrorStream;
    *outputBytes = 0;
    // sampleCount covers all channels: 2304 stereo samples are 1152 frames, the largest chunk
    // accepted.
    const uint32_t frames = sampleCount / s->channels;
    if (frames == 0) return 0;
    if (frames > kFrameSamples) return kErrorEncode;
    // A full chunk gives 1152 * 5 / 4 + 7200 = 8640 bytes, the figure beInitStream reported. lame
    // is told this room, not the real buffer size, so the caller's buffer must be at least that
    // large.
    const int room = int(OutputRoom(frames));
    // lame takes the samples as they stand (not const-qualified in its interface).
    short* pcm = const_cast<short*>(reinterpret_cast<const short*>(samples));
    // For mono the second pointer only fills the right-channel parameter.
    const int n = s->channels == 2 ? lame_encode_buffer_interleaved(s->lame, pcm, int(frames), output, room)
                                   : lame_encode_buffer(s->lame, pcm, pcm, int(frames), output, room);
    // Zero bytes is a normal result, since lame holds samples back until it can finish a frame.
    if (n < 0) return kErrorEncode;
    *outputBytes = uint32_t(n);
    return 0;
}

MP3ENC_EXPORT uint32_t beDeinitStream(uintptr_t stream, uint8_t* output, uint32_t* outputBytes) {
    auto* s = reinterpret_cast<Stream*>(stream);
    if (!s || !output || !outputBytes) return kErrorStream;
    *outputBytes = 0;
    const int n = lame_encode_flush(s->lame, output, int(OutputRoom(kFrameSamples)));
    if (n < 0) return kErrorEncode;
    *outputBytes = uint32_t(n);
    return 0;
}

MP3ENC_EXPORT uint32_t beCloseStream(uintptr_t stream) {
    auto* s = reinterpret_cast<Stream*>(stream);
    if (!s) return kErrorStream;
    lame_close(s->lame);
    delete s;
    return 0;
}

MP3ENC_EXPORT void beVersion(Mp3EncVersion* version) {
    if (!version) return;
    *version = Mp3EncVersion{};
    version->interfaceMajor = 1;
    version->interfaceMinor = 32;
    std::snprintf(version->engineText, sizeof version->engineText, "LAME %s", get_lame_version());
    // The fields were cleared above, so a number that cannot be parsed stays 0.
    std::sscanf(get_lame_version(), "%hhu.%hhu", &version->engineMajor, &version->engineMinor);
}
