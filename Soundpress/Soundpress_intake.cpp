/*
 * Turns a file path into the texts of one track-list row. ProbeSoundFile tries the WAV parser,
 * then the MP3 probe, then the media library's probe if one has been set; whichever accepts the
 * file supplies its length in CD frames, channels, rate and bits, which are formatted at the end.
 * A WAV file that the parser refuses can still be accepted by a later probe, and then becomes a
 * kind 2 row.
 */
#include "Soundpress_intake.h"

#include "Lib_aspi.h"
#include "Lib_global.h"
#include "Soundpress_fileread.h"
#include "Lib_mp3tag.h"
#include "Mp3Probe.h"
#include "Stringtable.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

namespace {

// Holds the one settable probe; as a local static it is built on first use, whichever caller comes
// first.
SoundFileProbe& MediaLibraryProbe() {
    static SoundFileProbe probe;
    return probe;
}


// Compares four characters without regard to case, so `id` must hold at least four.
bool SameId(const unsigned char* p, const char* id) {
    for (int i = 0; i < 4; ++i)
        if (std::tolower(p[i]) != std::tolower(static_cast<unsigned char>(id[i]))) return false;
    return true;
}

// WAV numbers are little-endian: 44 AC 00 00 is 0xAC44 = 44100.
uint32_t Le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

// Plain PCM of 8 or 16 bits, mono or stereo, whose block is one sample of
// every channel and whose rate is not zero.
bool AcceptedFormat(const PcmFormat& f) {
    // For 16-bit stereo the block must be 2 x 16 / 8 = 4 bytes.
    return f.formatTag == 1 && (f.channels == 1 || f.channels == 2) &&
           (f.bitsPerSample == 8 || f.bitsPerSample == 16) && f.blockAlign == f.channels * f.bitsPerSample / 8 &&
           f.sampleRate > 0;
}

std::string Msf(int totalFrames) {
    int m = 0, s = 0, f = 0;
    LbaToMsf(totalFrames, m, s, f);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", m, s, f);
    return text;
}

std::string ChannelsText(int channels) {
    if (channels == 1) return GetMessageText(440);
    if (channels == 2) return GetMessageText(441);
    return {};
}

std::string RateText(int rate) {
    char text[32];
    // 44100 gives "44.100" and 8000 gives " 8.000", with a blank in front to keep the width.
    std::snprintf(text, sizeof text, "%2d.%03d", rate / 1000, rate % 1000);
    return text;
}


}  // namespace

// Walks the chunks from byte 12, with `position` tracking the offset from the file's start. The
// outputs count only when the result is true; the format may already be filled in when no data
// chunk follows.
bool ParseWaveHeader(const std::string& path, PcmFormat& format, uint32_t& dataOffset, uint32_t& dataLength) {
    const int handle = OpenFileHandle(path, fmOpenRead | fmShareDenyNone);
    if (handle < 0) return false;
    FileHandleCloser closer(handle);
    unsigned char riff[12];
    if (!ReadExactly(handle, riff, sizeof riff) || !SameId(riff, "RIFF") || !SameId(riff + 8, "WAVE")) return false;
    const int64_t fileSize = FileSizeOf(handle);
    int64_t position = 12;
    bool haveFormat = false;
    for (;;) {
        unsigned char head[8];
        if (!ReadExactly(handle, head, sizeof head)) return false;
        position += 8;
        const uint32_t size = Le32(head + 4);
        if (SameId(head, "data")) {
            // Sound before any format cannot be measured.
            if (!haveFormat || position > UINT32_MAX) return false;
            dataOffset = uint32_t(position);
            // A data chunk that claims 1000000 bytes from offset 44 of a 500044-byte file is cut
            // to 500000.
            const int64_t available = fileSize > position ? fileSize - position : 0;
            dataLength = uint32_t(std::min<int64_t>(size, available));
            return true;
        }
        // RIFF chunks are padded to an even length, so a size of 5 takes 6 bytes. The 64-bit sum
        // cannot wrap even for the largest size.
        int64_t skip = int64_t(size) + (size & 1);
        if (SameId(head, "fmt ")) {
            unsigned char body[16];
            if (size < 16 || !ReadExactly(handle, body, sizeof body)) return false;
            PcmFormat read;
            read.formatTag = Le16(body);
            read.channels = Le16(body + 2);
            read.sampleRate = Le32(body + 4);
            read.byteRate = Le32(body + 8);
            read.blockAlign = Le16(body + 12);
            read.bitsPerSample = Le16(body + 14);
            if (!AcceptedFormat(read)) return false;
            format = read;
            haveFormat = true;
            // The 16 bytes just read are taken off the skip, so an 18-byte format chunk has 2 left
            // to pass over.
            position += 16;
            skip -= 16;
        }
        position += skip;
        // Seeking past the end would succeed, so the end is tested here: nothing can follow, and
        // no data chunk was found.
        if (fileSize >= 0 && position >= fileSize) return false;
        if (::lseek(handle, off_t(position), SEEK_SET) < 0) return false;
    }
}

int BytesToFrames(const PcmFormat& format, int64_t byteCount) {
    // CD sound gives 2 x 2 x 44100 / 75 = 2352 bytes a frame, so 1000000 bytes make 425 whole
    // frames. A rate too low for one byte a frame gives 0 here, and the test below keeps it from
    // being a divisor.
    const int64_t bytesPerFrame =
        int64_t(format.bitsPerSample / 8) * int64_t(format.channels) * int64_t(format.sampleRate) / 75;
    if (bytesPerFrame <= 0 || byteCount <= 0) return 0;
    return int(byteCount / bytesPerFrame);
}

void SetSoundFileInfoProbe(SoundFileProbe probe) { MediaLibraryProbe() = std::move(probe); }

bool ProbeSoundFile(const std::string& path, SoundFileRow& row) {
    // Clears what an earlier probe left in the row; its contents count only when the result is
    // true.
    row = SoundFileRow{};
    row.path = path;
    PcmFormat format;
    uint32_t offset = 0, length = 0;
    int channels = 0, rate = 0, bits = 0;
    if (ParseWaveHeader(path, format, offset, length)) {
        row.totalFrames = BytesToFrames(format, length);
        channels = format.channels;
        rate = int(format.sampleRate);
        bits = format.bitsPerSample;
        row.kind = "1";
    } else {
        SoundFileFacts facts;
        bool accepted = GetMp3Info(path, &facts.channels, &facts.sampleRate, nullptr, nullptr, &facts.bitsPerSample,
                                   &facts.minutes, &facts.seconds, &facts.frames);
        // The stored function is tested first, because calling an empty one throws. The facts are
        // then reset so that nothing from the failed MP3 probe is mixed in.
        if (!accepted && MediaLibraryProbe()) {
            facts = SoundFileFacts{};
            accepted = MediaLibraryProbe()(path, facts);
        }
        if (!accepted) return false;
        row.totalFrames = MsfToLba(facts.minutes, facts.seconds, facts.frames);
        channels = facts.channels;
        rate = facts.sampleRate;
        bits = facts.bitsPerSample;
        row.kind = "2";
        // The tip stays empty when the file has no ID3 tag, which does not affect acceptance.
        FormatId3Summary(path, row.tip);
    }
    // A track must hold at least one frame to be recorded.
    if (row.totalFrames <= 0) return false;
    row.length = Msf(row.totalFrames);
    row.rate = RateText(rate);
    row.bits = std::to_string(bits);
    row.channels = ChannelsText(channels);
    return true;
}

std::string RefusedFileText(const std::string& path) { return path + GetMessageText(196); }
