// Helpers of the sound tests: running the independent sound tools (sox, soxi,
// ogginfo, oggdec), reading their output, and building small RIFF files.
#pragma once

#include "PeltaTestUtil.h"
#include "SndBasic.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <vector>

struct ToolResult {
    int status = -1;
    std::string output;
};

// Runs a command line made by the test itself (paths from mkdtemp, fixed
// arguments) and collects its output.
inline ToolResult RunTool(const std::string& command) {
    ToolResult r;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.output.append(buf, n);
    int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

inline std::vector<uint8_t> SoundBytes(const pelta::SndRec& s) {
    if (s.frames <= 0 || !s.samples) return {};
    return std::vector<uint8_t>(s.samples.get(), s.samples.get() + size_t(s.frames) * s.format.blockAlign);
}

inline int16_t Le16(const uint8_t* p) { return int16_t(uint16_t(p[0] | p[1] << 8)); }

inline void PutLe16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
inline void PutLe32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// One chunk of a hand-made RIFF file: id, the size field as stored (may lie),
// the data, and whether a pad byte follows odd data.
struct RawChunk {
    std::string id;
    std::vector<uint8_t> data;
    int64_t sizeField = -1;  // -1: the data's size
    bool pad = true;
};

inline std::vector<uint8_t> ChunkBytes(const RawChunk& c) {
    std::vector<uint8_t> out(c.id.begin(), c.id.end());
    PutLe32(out, uint32_t(c.sizeField >= 0 ? c.sizeField : int64_t(c.data.size())));
    out.insert(out.end(), c.data.begin(), c.data.end());
    if (c.pad && (c.data.size() & 1)) out.push_back(0);
    return out;
}

// "RIFF" size "WAVE" and the chunks; riffSize -1: the true size.
inline std::vector<uint8_t> RiffFile(const std::vector<RawChunk>& chunks, int64_t riffSize = -1,
                                     const std::string& form = "WAVE") {
    std::vector<uint8_t> body(form.begin(), form.end());
    for (const RawChunk& c : chunks) {
        std::vector<uint8_t> b = ChunkBytes(c);
        body.insert(body.end(), b.begin(), b.end());
    }
    std::vector<uint8_t> out{'R', 'I', 'F', 'F'};
    PutLe32(out, uint32_t(riffSize >= 0 ? riffSize : int64_t(body.size())));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A 16-byte or 18-byte wave format record.
inline std::vector<uint8_t> FmtRecord(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t byteRate,
                                      uint16_t align, uint16_t bits, bool withExtra = false) {
    std::vector<uint8_t> v;
    PutLe16(v, tag);
    PutLe16(v, channels);
    PutLe32(v, rate);
    PutLe32(v, byteRate);
    PutLe16(v, align);
    PutLe16(v, bits);
    if (withExtra) PutLe16(v, 0);
    return v;
}

// Interleaved 16-bit sine frames (a different frequency on each channel).
inline std::vector<uint8_t> SinePcm16(int frames, int channels, int rate, double amplitude = 12000) {
    std::vector<uint8_t> v;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            PutLe16(v, uint16_t(int16_t(std::lround(amplitude * std::sin(2 * M_PI * (440.0 + 110 * c) * i / rate)))));
    return v;
}

inline void SetSound(pelta::SndRec& s, const std::vector<uint8_t>& bytes, int rate, int channels, int bits) {
    pelta::_sndalloc_(s, int64_t(bytes.size()), __LINE__, "test");
    pelta::SndMakeFormat(s.format, rate, channels, bits);
    std::memcpy(s.samples.get(), bytes.data(), bytes.size());
    s.frames = int32_t(bytes.size() / s.format.blockAlign);
}
