#include "Mp3Probe.h"

#include <mpg123.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Frames that must follow one another for a file to count as MPEG audio.
constexpr int kFrameRun = 4;
// Bytes read after the ID3v2 tag for the frame test (four of the largest frames fit).
constexpr size_t kFrameWindow = 16384;

const int kBitrates[2][3][16] = {
    // MPEG 1: layer I, II, III
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    // MPEG 2 and 2.5
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
};
const int kSampleRates[4][3] = {
    {11025, 12000, 8000},   // MPEG 2.5
    {0, 0, 0},              // reserved
    {22050, 24000, 16000},  // MPEG 2
    {44100, 48000, 32000},  // MPEG 1
};

// Length in bytes of the frame whose header starts at p (4 bytes), 0 when the
// header is not valid; `key` receives version, layer and rate for comparing frames.
size_t FrameLength(const uint8_t* p, int& key) {
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
    int version = (p[1] >> 3) & 3;
    int layerBits = (p[1] >> 1) & 3;
    int bitrateIndex = p[2] >> 4;
    int rateIndex = (p[2] >> 2) & 3;
    int padding = (p[2] >> 1) & 1;
    if (version == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3 ||
        (p[3] & 3) == 2)
        return 0;
    int layer = 4 - layerBits;  // 1, 2 or 3
    long bitrate = kBitrates[version == 3 ? 0 : 1][layer - 1][bitrateIndex] * 1000L;
    long rate = kSampleRates[version][rateIndex];
    key = (version << 4) | (layerBits << 2) | rateIndex;
    if (layer == 1) return size_t((12 * bitrate / rate + padding) * 4);
    if (layer == 3 && version != 3) return size_t(72 * bitrate / rate + padding);
    return size_t(144 * bitrate / rate + padding);
}

// Size of an ID3v2 tag at the start of the bytes (header, body and footer), 0 when none.
size_t Id3v2TagSize(const uint8_t* data, size_t size) {
    if (size < 10 || data[0] != 'I' || data[1] != 'D' || data[2] != '3' || data[3] == 0xFF || data[4] == 0xFF)
        return 0;
    for (int i = 6; i < 10; ++i)
        if (data[i] & 0x80) return 0;
    size_t body = (size_t(data[6]) << 21) | (size_t(data[7]) << 14) | (size_t(data[8]) << 7) | data[9];
    return 10 + body + ((data[5] & 0x10) ? 10 : 0);
}

// A run of consecutive frames of one stream from the start of the bytes; a
// shorter run is enough when it reaches the end of the file or a trailing tag.
bool HasFrameRun(const uint8_t* data, size_t size, bool reachesFileEnd) {
    size_t pos = 0;
    int count = 0;
    int firstKey = -1;
    while (count < kFrameRun) {
        if (pos == size || (size - pos >= 3 && data[pos] == 'T' && data[pos + 1] == 'A' && data[pos + 2] == 'G'))
            return count > 0 && (reachesFileEnd || pos + 3 <= size);
        if (size - pos < 4) return false;
        int key = 0;
        size_t length = FrameLength(data + pos, key);
        if (length < 4 || (firstKey >= 0 && key != firstKey)) return false;
        firstKey = key;
        // A last frame cut short by the end of the file still counts after a whole one.
        if (length > size - pos) return reachesFileEnd && count > 0;
        pos += length;
        ++count;
    }
    return true;
}

bool StrictMpegFile(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) return false;
    uint8_t head[10];
    size_t got = std::fread(head, 1, sizeof head, file.get());
    size_t tag = Id3v2TagSize(head, got);
    if (std::fseek(file.get(), long(tag), SEEK_SET) != 0) return false;
    std::vector<uint8_t> window(kFrameWindow);
    size_t n = std::fread(window.data(), 1, window.size(), file.get());
    return HasFrameRun(window.data(), n, n < window.size());
}

struct Mpg123Deleter {
    void operator()(mpg123_handle* h) const {
        mpg123_close(h);
        mpg123_delete(h);
    }
};

}  // namespace

bool HasStrictMpegStart(const uint8_t* data, size_t size) {
    size_t tag = Id3v2TagSize(data, size);
    if (tag > size) return false;
    return HasFrameRun(data + tag, size - tag, true);
}

bool Mp3DecoderAvailable() {
    int err = MPG123_OK;
    std::unique_ptr<mpg123_handle, Mpg123Deleter> h(mpg123_new(nullptr, &err));
    return h != nullptr;
}

namespace {

struct Mp3Facts {
    long rate = 0;
    int channels = 0;
    int bytesPerSample = 0;
    uint32_t ms = 0;
};


// Opens the file strictly, fixes the output at 16-bit samples and scans every
// frame header: the exact length of any file, variable bit rate or not.
int ProbeMp3(const std::string& path, Mp3Facts& facts) {
    if (!StrictMpegFile(path)) return kMp3ProbeNotMpeg;
    int err = MPG123_OK;
    std::unique_ptr<mpg123_handle, Mpg123Deleter> h(mpg123_new(nullptr, &err));
    if (!h) return kMp3ProbeDecoder;
    mpg123_param(h.get(), MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    mpg123_param(h.get(), MPG123_ADD_FLAGS, MPG123_NO_RESYNC | MPG123_QUIET, 0);
    mpg123_format_none(h.get());
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i)
        mpg123_format(h.get(), rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open(h.get(), path.c_str()) != MPG123_OK) return kMp3ProbeDecoder;
    int encoding = 0;
    if (mpg123_getformat(h.get(), &facts.rate, &facts.channels, &encoding) != MPG123_OK || facts.rate <= 0)
        return kMp3ProbeDecoder;
    facts.bytesPerSample = mpg123_encsize(encoding);
    if (mpg123_scan(h.get()) != MPG123_OK) return kMp3ProbeDecoder;
    off_t samples = mpg123_length(h.get());
    if (samples < 0) return kMp3ProbeNoLength;
    facts.ms = uint32_t(uint64_t(samples) * 1000 / uint64_t(facts.rate));
    return 0;
}

// Minutes, seconds and CD frames of a length in milliseconds, rounded down.
void SplitLength(uint32_t ms, int& minutes, int& seconds, int& frames) {
    minutes = int(ms / 1000 / 60);
    seconds = int((ms / 1000) % 60);
    frames = int((ms % 1000) * 75 / 1000);
}

}  // namespace

int ProbeMp3Length(const std::string& path, int& minutes, int& seconds, int& frames) {
    Mp3Facts facts;
    int rc = ProbeMp3(path, facts);
    if (rc != 0) return rc;
    SplitLength(facts.ms, minutes, seconds, frames);
    return 0;
}

bool GetMp3Info(const std::string& path, int* channels, int* sampleRate, int* bytesPerSecond,
                int* bytesPerSample, int* bitsPerSample, int* minutes, int* seconds, int* frames) {
    Mp3Facts facts;
    if (ProbeMp3(path, facts) != 0 || facts.ms == 0) return false;
    if (channels) *channels = facts.channels;
    if (sampleRate) *sampleRate = int(facts.rate);
    if (bytesPerSample) *bytesPerSample = facts.bytesPerSample;
    if (bitsPerSample) *bitsPerSample = facts.bytesPerSample * 8;
    if (bytesPerSecond) *bytesPerSecond = int(facts.rate) * facts.bytesPerSample * facts.channels;
    int m = 0, s = 0, f = 0;
    SplitLength(facts.ms, m, s, f);
    if (minutes) *minutes = m;
    if (seconds) *seconds = s;
    if (frames) *frames = f;
    return true;
}
