/* An encoder library with the BladeEnc entry points that encodes nothing: each
   beEncodeChunk writes "C" and its sample count (4 bytes, little-endian),
   beDeinitStream writes "END!", so the output file shows the calls made. */
#include <stdint.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

static int stream_token;

EXPORT uint32_t beInitStream(const uint8_t* config, uint32_t* samplesPerChunk, uint32_t* minOutputBytes,
                             uintptr_t* stream) {
    (void)config;
#ifdef FAKE_INIT_FAILS
    (void)samplesPerChunk;
    (void)minOutputBytes;
    (void)stream;
    return 1;
#elif defined(FAKE_HUGE_CHUNK)
    /* 2^31 samples: 2^32 bytes, which a 32-bit count of bytes takes for 0 */
    *samplesPerChunk = 0x80000000u;
    *minOutputBytes = 8640;
    *stream = (uintptr_t)&stream_token;
    return 0;
#else
    *samplesPerChunk = 2304;
    *minOutputBytes = 8640;
    *stream = (uintptr_t)&stream_token;
    return 0;
#endif
}

EXPORT uint32_t beEncodeChunk(uintptr_t stream, uint32_t sampleCount, const int16_t* samples, uint8_t* output,
                              uint32_t* outputBytes) {
    (void)samples;
    if (stream != (uintptr_t)&stream_token) return 2;
#ifdef FAKE_HUGE_CHUNK
    /* A caller that would feed this encoder for ever is stopped here, so that
       its test ends (with the calls it made in the output). */
    static uint32_t calls;
    if (++calls > 200000) return 3;
#endif
    output[0] = 'C';
    for (int i = 0; i < 4; ++i) output[1 + i] = (uint8_t)(sampleCount >> (8 * i));
    *outputBytes = 5;
    return 0;
}

EXPORT uint32_t beDeinitStream(uintptr_t stream, uint8_t* output, uint32_t* outputBytes) {
    if (stream != (uintptr_t)&stream_token) return 2;
    memcpy(output, "END!", 4);
    *outputBytes = 4;
    return 0;
}

EXPORT uint32_t beCloseStream(uintptr_t stream) { return stream == (uintptr_t)&stream_token ? 0 : 2; }

#ifndef FAKE_NO_VERSION
EXPORT void beVersion(void* version) { (void)version; }
#endif
