/*
 * Turns an MPEG program-stream file into one row of the track list. AddMpegTrack drives the work:
 * MpegAnalyseFile finds the first pack, takes the sector layout from the distance to the second,
 * counts sectors and looks for a sequence header; MediaLength supplies the time and
 * MakeMpegAnalysis formats the result. The order matters, because layout detection starts from the
 * first pack and the header search needs the final sector size and count. The steps share one file
 * handle but pass explicit positions, so none depends on where another stopped reading. Cancelling
 * through the monitor makes the analysis return false.
 */
#include "Reelmaster_mpeg.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "AppSeams.h"
#include "Lib_global.h"
#include "Stringtable.h"

namespace {

// Stands for "no position found"; no index into a real buffer can reach this value.
constexpr size_t kNone = std::numeric_limits<size_t>::max();

// Reads of a buffer that never leave it: a byte at or beyond the end reads as
// zero, and a start code needs its three bytes inside.
struct Bytes {
    std::span<const uint8_t> data;
    uint8_t at(size_t i) const { return i < data.size() ? data[i] : 0; }
    uint16_t be16(size_t i) const { return uint16_t(at(i) << 8 | at(i + 1)); }
    bool startCode(size_t i) const {
        // Testing i against the size first keeps the unsigned subtraction from wrapping, and
        // subtracting rather than adding to i avoids overflow for a huge i.
        return i < data.size() && data.size() - i > 2 && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1;
    }
    bool packStart(size_t i) const { return startCode(i) && at(i + 3) == 0xBA; }
};

// Reads up to n bytes at an absolute position; the bytes read (0 at the end, -1 on error).
int64_t ReadAt(int handle, int64_t position, uint8_t* buffer, size_t n) {
    // A single pread may deliver less than asked, so the loop continues until n bytes or the end.
    // An error after some bytes returns those bytes; -1 appears only when nothing was read.
    size_t done = 0;
    while (done < n) {
        ssize_t got = ::pread(handle, buffer + done, n - done, off_t(position) + off_t(done));
        if (got < 0) return done > 0 ? int64_t(done) : -1;
        if (got == 0) break;
        done += size_t(got);
    }
    return int64_t(done);
}

class HandleCloser {
public:
    explicit HandleCloser(int handle) : handle_(handle) {}
    ~HandleCloser() {
        // Uses the same test as MpegAnalyseFile, where a handle of 0 or below means the open
        // failed. Copying is deleted so that a handle is closed once.
        if (handle_ > 0) ::close(handle_);
    }
    HandleCloser(const HandleCloser&) = delete;
    HandleCloser& operator=(const HandleCloser&) = delete;

private:
    int handle_;
};

// Frame rates of frame_rate_code 1 to 8, kept in single precision.
constexpr float kFrameRates[9] = {0.0f, 23.976f, 24.0f, 25.0f, 29.97f, 30.0f, 50.0f, 59.94f, 60.0f};

struct StandardSizes {
    int ntscWidth, ntscHeight, palWidth, palHeight;
};
// These sizes decide the NTSC or PAL standard of a row, so the same file can be standard 0 for one
// program and 2 for the other.
StandardSizes SizesOf(VideoDiscProgram program) {
    return program == VideoDiscProgram::Reelmaster ? StandardSizes{480, 480, 480, 576}
                                                   : StandardSizes{352, 240, 352, 288};
}

std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

// Only the top bits count: 0x44 has 01 in its top two bits and gives Mpeg2, 0x21 has 0010 in its
// top four and gives Mpeg1.
int MpegVersionOf(uint8_t packByte) {
    if ((packByte >> 6) == 0x1) return Mpeg2;
    if ((packByte >> 4) == 0x2) return Mpeg1;
    return MpegUnknown;
}

// Each field must fit in 8 bits or it spills into its neighbour; PlayingTimeOfMs guarantees that.
// 1:15:37 becomes 0x010F25.
uint32_t PackPlayingTime(const PlayingTime& time) {
    return uint32_t(time.minutes) << 16 | uint32_t(time.seconds) << 8 | uint32_t(time.frames);
}

PlayingTime UnpackPlayingTime(uint32_t packed) {
    return {int(packed >> 16 & 0xFF), int(packed >> 8 & 0xFF), int(packed & 0xFF)};
}

// Rounds down at each unit: 75500 ms gives 1 minute, 15 seconds and 500 * 75 / 1000 = 37 frames.
// Zero and negative input give 0:00:00.
PlayingTime PlayingTimeOfMs(int64_t milliseconds) {
    PlayingTime time;
    if (milliseconds <= 0) return time;
    int64_t minutes = milliseconds / 1000 / 60;
    if (minutes > 99) return {99, 59, 74};
    time.minutes = int(minutes);
    time.seconds = int(milliseconds / 1000 % 60);
    time.frames = int(milliseconds % 1000 * 75 / 1000);
    return time;
}

std::vector<std::string> MpegAnalysisTexts(const MpegAnalysis& row) {
    return {row.path,
            row.duration,
            row.fileSize,
            row.frameSize,
            row.pictureRate,
            std::to_string(row.standard),
            std::to_string(row.sectors),
            std::to_string(row.offset),
            std::to_string(row.sectorSize)};
}

void MpegPackWalk(std::span<const uint8_t> data, size_t length, size_t* offset, size_t* packLength, int* audio) {
    const Bytes b{data};
    const size_t searchEnd = std::min(length, data.size());
    size_t pack = kNone;
    // Remembers whether everything before the pack was zero padding. Only padding may be skipped
    // through offset; other bytes stay part of the walked length.
    bool zerosBefore = true;
    for (size_t i = 0; i < searchEnd; ++i) {
        if (b.packStart(i)) {
            pack = i;
            break;
        }
        if (data[i] != 0) zerosBefore = false;
    }

    int audioFlag = 0;
    // Without a pack the walk is skipped and the whole length is reported, which lets
    // MpegCountSectors move on by one sector.
    size_t position = pack == kNone ? length : pack;
    while (position < length) {
        if (position >= data.size()) {
            position = length;  // nothing more can match
            break;
        }
        if (!b.startCode(position)) {
            ++position;
            continue;
        }
        const uint8_t code = b.at(position + 3);
        // The next pack ends the walk. The first pack has the same code and must be let through,
        // or the walk would end where it began.
        if (code == 0xBA && position != pack) break;
        switch (code) {
        case 0xB3: position += 12; break;
        case 0xB8: position += 8; break;
        case 0xBA: position += 12; break;
        // The 6 covers the start code and the two-byte length field. A 12-byte step over the pack,
        // then a packet with length field 0x07EE (2030), ends at 12 + 6 + 2030 = 2048.
        case 0xBB: position += 6 + size_t(b.be16(position + 4)); break;
        case 0xBD:
        case 0xC0:
            position += 6 + size_t(b.be16(position + 4));
            // Later packets overwrite the flag, so it reflects the last packet of these kinds in
            // the pack, not whether any audio occurred.
            audioFlag = 1;
            break;
        case 0xBE:
        case 0xE0:
        case 0xE3:
            position += 6 + size_t(b.be16(position + 4));
            audioFlag = 0;
            break;
        default: position += 4; break;
        }
    }

    // The length is left unclamped after padding so that a packet running past the sector shows up
    // as a length above `length`; MpegCountSectors relies on this to detect the larger layout.
    size_t first = 0, walked = std::min(position, length);
    if (pack != kNone && zerosBefore) {
        first = pack;
        walked = position - pack;
    }
    if (offset) *offset = first;
    if (packLength) *packLength = walked;
    if (audio) *audio = audioFlag;
}

size_t MpegScanHeaders(std::span<const uint8_t> data, size_t start, size_t end, int* width, int* height,
                       int* rateCode) {
    const Bytes b{data};
    const size_t limit = std::min(end, data.size());
    const size_t span = limit > start ? limit - start : 0;

    // nextStart[k]: the first start code at or after start + k (kNone when none before limit).
    std::unique_ptr<size_t[]> nextStart(new size_t[span + 1]);
    nextStart[span] = kNone;
    // Filled backwards, so each entry either names its own position or copies the answer of its
    // right neighbour. Later lookups take constant time instead of rescanning the payload.
    for (size_t k = span; k-- > 0;) nextStart[k] = b.startCode(start + k) ? start + k : nextStart[k + 1];
    auto findStartCode = [&](size_t from) { return from < limit ? nextStart[from - start] : kNone; };

    // A packet's payload is scanned for nested start codes by frames of the same
    // loop, depth first. The loop's state is its position alone, so a nested
    // frame that reaches a place already scanned by a nested frame ends there:
    // every place is scanned once and the work stays linear.
    std::vector<bool> visited(span, false);
    // The bottom frame is the outer scan, and only its end sets the result. Frames above it search
    // payloads and just disappear when done.
    std::vector<size_t> frames{start};
    bool found = false;
    size_t result = start;
    while (!frames.empty()) {
        const bool top = frames.size() == 1;
        size_t i = frames.back();
        auto finish = [&](size_t at) {
            if (top) result = at;
            frames.pop_back();
        };
        if (i >= end) {
            finish(i);
            continue;
        }
        if (i >= data.size()) {
            finish(end);  // nothing more can match before the end
            continue;
        }
        if (!top && i < limit) {
            // Without this check, overlapping payload searches would walk the same start codes
            // again and again. The outer scan is exempt, since it must go on to find the stop
            // position.
            if (visited[i - start]) {
                frames.pop_back();
                continue;
            }
            visited[i - start] = true;
        }
        if (!b.startCode(i)) {
            // Step to the next start code at once; with none left the scan runs to the end.
            const size_t next = findStartCode(i);
            frames.back() = next == kNone ? end : next;
            continue;
        }
        const uint8_t code = b.at(i + 3);
        if (code == 0xBA) {
            // Stops on the pack's start code, not behind it, so that the caller's next read can
            // begin with this pack.
            finish(i);
            continue;
        }
        i += 4;
        // Codes up to 0xAF end the frame just behind the start code. In a nested frame this ends
        // only that payload search, and the outer scan continues after the packet.
        if (code <= 0xAF) {
            finish(i);
            continue;
        }
        size_t nested = kNone;
        switch (code) {
        case 0xB3:
            if (!found) {
                found = true;
                // Two 12-bit sizes share three bytes, and the rate code is the low half of the
                // fourth: 16 01 20 23 gives width 0x160 = 352, height 0x120 = 288 and rate code 3.
                if (width) *width = b.at(i) << 4 | b.at(i + 1) >> 4;
                if (height) *height = (b.at(i + 1) & 0x0F) << 8 | b.at(i + 2);
                if (rateCode) *rateCode = b.at(i + 3) & 0x0F;
                frames.resize(1);  // the first header decides; only the outer scan goes on
                if (!top) continue;
            }
            finish(i + 8);
            continue;
        case 0xB8: i += 4; break;
        case 0xB9: finish(i); continue;
        case 0xBB:
        case 0xBE: i += 2 + size_t(b.be16(i)); break;
        case 0xC0:
        case 0xE0:
        case 0xE3:
            // The nested search starts right behind the length field, while the outer position
            // jumps over the whole packet, possibly beyond `end`.
            nested = findStartCode(i + 2);
            i += 2 + size_t(b.be16(i));
            break;
        default:
            i += 2;
            nested = findStartCode(i);
            break;
        }
        // The resume position must be stored before the push, because the nested frame then
        // becomes the back of the stack.
        frames.back() = i;
        if (nested != kNone && !found) frames.push_back(nested);
    }
    return result;
}

int MpegDetectSectorSize(int handle, int64_t offset) {
    std::vector<uint8_t> block(kMpegBlockSize);
    int64_t got = ReadAt(handle, offset, block.data(), block.size());
    if (got <= 0) return -1;
    const Bytes b{std::span<const uint8_t>(block.data(), size_t(got))};
    // Starts at 4 to pass over the first pack's own start code, so i is the distance to the second
    // pack. Up to 2048 means plain, 2049 to 2351 means 2324, exactly 2352 means raw. A larger
    // distance, or no second pack in the block, gives -1.
    for (size_t i = 4; i + 4 < size_t(got); ++i) {
        if (!b.packStart(i)) continue;
        if (i <= size_t(kPlainSectorSize)) return kPlainSectorSize;
        if (i < size_t(kRawSectorSize)) return kForm2SectorSize;
        if (i == size_t(kRawSectorSize)) return kRawSectorSize;
        return -1;
    }
    return -1;
}

bool MpegCountSectors(int handle, int64_t start, int& sectorSize, int64_t& count, MpegImportMonitor& monitor) {
    std::vector<uint8_t> block(kMpegBlockSize);
    int size = sectorSize;
    for (;;) {
        monitor.GaugePosition(start);
        int64_t position = start, sectors = 0;
        bool restart = false;
        for (;;) {
            int64_t got = ReadAt(handle, position, block.data(), block.size());
            if (got <= 0) break;
            // Only what this read brought is walked: at the end of the file the
            // rest of the block would still hold the previous read.
            size_t offset = 0, length = 0;
            MpegPackWalk(std::span<const uint8_t>(block.data(), size_t(got)), size_t(size), &offset, &length, nullptr);
            // A pack longer than 2048 bytes disproves the plain layout, so counting starts over
            // with 2324. The size never goes back, hence at most one restart.
            if (length > size_t(size) && size == kPlainSectorSize) {
                size = kForm2SectorSize;
                restart = true;
                break;
            }
            // Rounds up, so a short pack still counts as a full sector: 2000 bytes at size 2048
            // count as 1. Skipped padding adds to the position but not to the count.
            sectors += int64_t((length + size_t(size) - 1) / size_t(size));
            position += int64_t(offset + length);
            monitor.GaugeAdvance(int64_t(offset + length));
            if (monitor.Cancelled()) return false;
        }
        if (restart) continue;
        count = sectors;
        sectorSize = size;
        return true;
    }
}

bool MpegFindSequenceInfo(int handle, int64_t start, int64_t blocks, int sectorSize, int& width, int& height,
                          int& rateCode, MpegImportMonitor& monitor) {
    int w = 0, h = 0, rate = 0;
    if (sectorSize > 0) {
        const size_t s = size_t(sectorSize);
        std::vector<uint8_t> buffer(s + 3);
        int64_t position = start;
        for (int64_t block = 0; block < blocks; ++block) {
            std::fill(buffer.begin(), buffer.end(), 0);
            int64_t got = ReadAt(handle, position, buffer.data(), buffer.size());
            if (got <= 0) break;
            // Consecutive reads overlap by three bytes so that no start code is lost.
            int64_t next = position + int64_t(s);
            const std::span<const uint8_t> data(buffer.data(), size_t(got));
            const Bytes b{data};
            // The search for a pack ends at s, but the three extra bytes let a start code
            // beginning in the last bytes of the block be recognised whole.
            for (size_t i = sectorSize == kRawSectorSize ? size_t(kRawPackOffset) : 0; i < s; ++i) {
                if (!b.packStart(i)) continue;
                size_t stop = MpegScanHeaders(data, i + 4, s, &w, &h, &rate);
                // Resumes where the scan stopped, which may be before the block's end at another
                // pack or beyond it after a long packet. `blocks` therefore limits the number of
                // reads, not the exact distance covered.
                if (stop != s) next = position + int64_t(stop);
                break;
            }
            position = next;
            if (w != 0 || h != 0) break;
            if (monitor.Cancelled()) break;
        }
    }
    width = w;
    height = h;
    rateCode = rate;
    return w != 0 && h != 0;
}

bool MpegAnalyseFile(const std::string& path, MpegFileFacts& facts, MpegImportMonitor& monitor) {
    int handle = OpenFileHandle(path, fmOpenRead | fmShareDenyNone);
    if (handle <= 0) return false;
    HandleCloser closer(handle);
    const int64_t fileSize = FileSizeOf(handle);

    monitor.GaugeRange(fileSize);
    monitor.GaugePosition(0);
    std::vector<uint8_t> block(kRawSectorSize);
    int64_t position = 0, firstPack = -1;
    int version = MpegUnknown;
    for (;;) {
        int64_t got = ReadAt(handle, position, block.data(), block.size());
        if (got <= 0) break;
        const Bytes b{std::span<const uint8_t>(block.data(), size_t(got))};
        for (size_t i = 0; i + 4 <= size_t(got); ++i) {
            if (!b.packStart(i)) continue;
            version = MpegVersionOf(b.at(i + 4));
            firstPack = position + int64_t(i);
            break;
        }
        if (firstPack >= 0) break;
        monitor.GaugeAdvance(got);
        position += got;
        if (monitor.Cancelled()) return false;
    }
    if (firstPack < 0) return false;

    int sectorSize = MpegDetectSectorSize(handle, firstPack);
    int64_t offset = firstPack, sectors = 0;
    int width = 0, height = 0, rateCode = 0;
    bool usable = false;
    if (sectorSize == kPlainSectorSize || sectorSize == kForm2SectorSize) {
        usable = MpegCountSectors(handle, offset, sectorSize, sectors, monitor) &&
                 MpegFindSequenceInfo(handle, offset, sectors, sectorSize, width, height, rateCode, monitor);
    } else if (sectorSize == kRawSectorSize && offset >= kRawPackOffset) {
        // The row names the raw sector that holds the first pack.
        offset -= kRawPackOffset;
        // Integer division drops an incomplete sector at the end of the file.
        sectors = (fileSize - offset) / kRawSectorSize;
        usable = MpegFindSequenceInfo(handle, offset, sectors, kRawSectorSize, width, height, rateCode, monitor);
        // Trailing sectors that do not begin with a pack are not counted.
        uint8_t head[kRawPackOffset + 4];
        // Walks back from the end until a full 28-byte head holds a pack at offset 24. A short or
        // failed read counts as no pack, and reaching zero sectors makes the file unusable.
        while (usable && sectors > 0) {
            int64_t got = ReadAt(handle, offset + (sectors - 1) * kRawSectorSize, head, sizeof head);
            if (got == int64_t(sizeof head) && Bytes{head}.packStart(kRawPackOffset)) break;
            --sectors;
            if (monitor.Cancelled()) return false;
        }
        usable = usable && sectors > 0;
    }
    if (monitor.Cancelled()) return false;

    facts.offset = offset;
    facts.sectorSize = sectorSize;
    facts.sectors = sectors;
    facts.width = width;
    facts.height = height;
    facts.rateCode = rateCode;
    facts.version = version;
    return usable;
}

int64_t MediaLength(const std::string& path) {
    // The path is a file and nothing else: no protocol prefix of the name is taken.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* context = nullptr;
    int opened = avformat_open_input(&context, ("file:" + path).c_str(), nullptr, &options);
    // The dictionary still belongs to the caller after the open, whether it succeeded or not. A
    // failed open frees the context itself, so the return below needs no close.
    av_dict_free(&options);
    if (opened < 0) return -1;
    int64_t length = -1;
    // The container duration is in microseconds, so dividing by 1000 gives milliseconds; an
    // unknown duration stays -1.
    if (avformat_find_stream_info(context, nullptr) >= 0 && context->duration != AV_NOPTS_VALUE &&
        context->duration >= 0)
        length = context->duration / 1000;
    avformat_close_input(&context);
    return length;
}

MpegAnalysis MakeMpegAnalysis(VideoDiscProgram program, const std::string& path, const MpegFileFacts& facts,
                              int64_t lengthMs) {
    MpegAnalysis row;
    row.path = path;
    PlayingTime time;
    if (lengthMs >= 0) {
        time = PlayingTimeOfMs(lengthMs);
        if (program == VideoDiscProgram::Reelmaster) row.data = PackPlayingTime(time);
    } else {
        // 4500 sectors give 60000 ms, shown as 01:00. row.data stays 0 here, so a time estimated
        // from sectors can be told from a measured one.
        time = PlayingTimeOfMs(facts.sectors * 1000 / 75);
    }
    char text[64];
    std::snprintf(text, sizeof text, "%02d:%02d", time.minutes, time.seconds);
    row.duration = text;
    // Counts 2048 bytes per sector whatever the layout, so 5120 sectors show as 10.00MB even for a
    // raw file whose size on disk is larger.
    row.fileSize = Format("%.2fMB", double(facts.sectors) * 2048.0 / 1048576.0);

    const StandardSizes sizes = SizesOf(program);
    if (facts.width == sizes.ntscWidth && facts.height == sizes.ntscHeight) row.standard = 0;
    else if (facts.width == sizes.palWidth && facts.height == sizes.palHeight) row.standard = 1;
    else row.standard = 2;
    std::snprintf(text, sizeof text, "%d x %d", facts.width, facts.height);
    row.frameSize = text;
    if (facts.version == Mpeg1) row.frameSize += " MPEG-1";
    else if (facts.version == Mpeg2) row.frameSize += " MPEG-2";
    if (row.standard == 0) row.frameSize += " (NTSC)";
    else if (row.standard == 1) row.frameSize += " (PAL)";
    // The range check also guards the table index, as the 4-bit rate code can be as high as 15.
    if (facts.rateCode >= 1 && facts.rateCode <= 8) row.pictureRate = Format("%.2fHz", kFrameRates[facts.rateCode]);

    row.sectors = facts.sectors;
    row.offset = facts.offset;
    row.sectorSize = facts.sectorSize;
    return row;
}

bool AddMpegTrack(VideoDiscProgram program, MpegTrackList& list, const std::string& path,
                  MpegImportMonitor& monitor) {
    MpegFileFacts facts;
    if (!MpegAnalyseFile(path, facts, monitor)) {
        // A cancelled import also returns false from the analysis, so the flag is asked again to
        // keep the error message for files that really failed.
        if (!monitor.Cancelled())
            MessageBoxToFront(path + "\n\n" + GetMessageText(196), GetMessageText(1), MB_OK | MB_ICONSTOP);
        return false;
    }
    MpegAnalysis row = MakeMpegAnalysis(program, path, facts, MediaLength(path));
    // Taken before the push, so the size plus one is the number this row will have.
    row.caption = std::to_string(list.rows.size() + 1);
    list.rows.push_back(std::move(row));
    list.sectorTotal += facts.sectors;
    list.fileCount += 1;
    return true;
}
