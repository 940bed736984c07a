#include "FF_GIF.h"

#include "Bytes.h"
#include "Errors.h"
#include "FFBasic.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace pelta {

namespace {

using bytes::getLe16;

constexpr int64_t kWindow = 65536;
constexpr int64_t kGifHeaderBytes = 13;
// Most pixels one byte of LZW data can give: eight codes of one bit at the
// least, each a string of at most 4096 pixels.
constexpr int64_t kGifLongestRun = 8 * 4096;

// Reads the file through a window of 64 KB; every read reports running out.
class GifReader {
public:
    GifReader(int32_t handle, int64_t size) : handle_(handle), size_(size), buffer_(size_t(kWindow)) {}

    int64_t Pos() const { return pos_; }
    void Seek(int64_t position) { pos_ = position; }

    bool Byte(uint8_t& b) {
        if (pos_ < 0 || pos_ >= size_) return false;
        if (pos_ < start_ || pos_ >= start_ + length_) Fill();
        b = buffer_[size_t(pos_ - start_)];
        ++pos_;
        return true;
    }

    bool Read(uint8_t* out, int64_t n) {
        for (int64_t i = 0; i < n; ++i)
            if (!Byte(out[i])) return false;
        return true;
    }

    bool Skip(int64_t n) {
        if (n < 0 || pos_ + n > size_) return false;
        pos_ += n;
        return true;
    }

    // Passes data sub-blocks up to and with their zero-length terminator.
    bool SkipSubBlocks() {
        for (uint8_t n;;) {
            if (!Byte(n)) return false;
            if (n == 0) return true;
            if (!Skip(n)) return false;
        }
    }

private:
    void Fill() {
        start_ = pos_;
        length_ = std::min(kWindow, size_ - pos_);
        FFReadAt(handle_, start_, buffer_.data(), length_);
    }

    int32_t handle_;
    int64_t size_;
    int64_t pos_ = 0;
    int64_t start_ = 0, length_ = 0;
    std::vector<uint8_t> buffer_;
};

// The last file scanned in full.
struct GifCache {
    bool valid = false;
    std::string name;  // lower case
    int64_t size = 0;
    int64_t age = 0;   // modification time, ns
    GifScan scan;
};
GifCache GIFCached;

int64_t FileAge(const std::string& name) {
    struct stat st;
    if (::stat(name.c_str(), &st) != 0) return 0;
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Reads 2^(s+1) red-green-blue entries into the palette as blue-green-red.
bool ReadColourTable(GifReader& r, int32_t s, uint8_t* palette) {
    const int32_t entries = 1 << (s + 1);
    uint8_t rgb[kPaletteBytes];
    if (!r.Read(rgb, 3 * entries)) return false;
    for (int32_t i = 0; i < entries; ++i) {
        palette[3 * i] = rgb[3 * i + 2];
        palette[3 * i + 1] = rgb[3 * i + 1];
        palette[3 * i + 2] = rgb[3 * i];
    }
    return true;
}

// The header of the next frame from the reader's position: its graphic
// control extension (8 bytes: 0x21 0xF9 4, packed, delay, transparent index,
// 0; zeroed without one), its image descriptor (10 bytes from the separator)
// and its position. With strict set the separator must follow at once.
bool GIFGetImgHdr_(GifReader& r, uint8_t* control, uint8_t* descriptor, bool strict, int64_t& position) {
    std::memset(control, 0, 8);
    position = 0;
    for (;;) {
        const int64_t at = r.Pos();
        uint8_t b, label;
        if (!r.Byte(b)) return false;
        if (b != 0x21) {
            r.Seek(at);
            break;
        }
        if (!r.Byte(label)) return false;
        if (label == 0xF9) {
            // Other extensions may stand between it and its image (ImageMagick
            // puts its application extensions there).
            uint8_t size, data[255] = {};
            if (!r.Byte(size) || !r.Read(data, size) || !r.SkipSubBlocks()) return false;
            control[0] = 0x21, control[1] = 0xF9, control[2] = 4;
            std::memcpy(control + 3, data, 4);
            control[7] = 0;
            position = at;
            continue;
        }
        if (label == 0xFE || label == 0x01 || label == 0xFF) {
            if (!r.SkipSubBlocks()) return false;
            continue;
        }
        break;
    }
    uint8_t b;
    if (!r.Byte(b)) return false;
    if (strict && b != 0x2C) return false;
    while (b != 0x2C)
        if (!r.Byte(b)) return false;
    if (position == 0) position = r.Pos() - 1;
    descriptor[0] = 0x2C;
    return r.Read(descriptor + 1, 9);
}

int32_t Delay(const uint8_t* control) { return getLe16(control + 4); }
bool HasTransparency(const uint8_t* control) { return (control[3] & 1) != 0 || control[6] != 0; }

// Opens and reads the screen descriptor and the global colour table.
void OpenFile(GifFile& gf, const std::string& name) {
    gf = GifFile{};
    if (FOpen(gf.handle, name, kFRead) != 0) MonAbort();
    gf.scan.fileSize = FGetSize(gf.handle);
    uint8_t h[13];
    FFReadAt(gf.handle, 0, h, sizeof h);
    if (std::memcmp(h, "GIF", 3) != 0 || (std::memcmp(h + 3, "87a", 3) != 0 && std::memcmp(h + 3, "89a", 3) != 0))
        MonFail(kMonGroupImage, 2, __LINE__);
    gf.scan.width = getLe16(h + 6);
    gf.scan.height = getLe16(h + 8);
    if (h[10] & 0x80) {
        GifReader r(gf.handle, gf.scan.fileSize);
        r.Seek(13);
        if (!ReadColourTable(r, h[10] & 7, gf.scan.palette)) MonFail(kMonGroupImage, 9, __LINE__);
        gf.scan.background = h[11];
    }
}

void ScanAll(GifFile& gf) {
    GifScan& s = gf.scan;
    GifReader r(gf.handle, s.fileSize);
    uint8_t h[13];
    FFReadAt(gf.handle, 0, h, sizeof h);
    r.Seek(13 + ((h[10] & 0x80) ? 3 * (int64_t(1) << ((h[10] & 7) + 1)) : 0));
    int64_t delays = 0;
    uint8_t control[8], descriptor[10];
    int64_t position;
    while (s.frames < kGifMaxFrames && GIFGetImgHdr_(r, control, descriptor, s.frames > 0, position)) {
        s.positions.push_back(position);
        if (descriptor[9] & 0x80) r.Skip(3 * (int64_t(1) << ((descriptor[9] & 7) + 1)));
        delays += Delay(control);
        // Later frames that do not cover the screen, or keep pixels of the one
        // before through their transparency, need the frames before them.
        if (!s.partialFrames && s.frames > 0 && (GIFIsPartial(s, descriptor) || HasTransparency(control)))
            s.partialFrames = -1;
        uint8_t codeSize;
        if (!r.Byte(codeSize) || !r.SkipSubBlocks()) MonFail(kMonGroupImage, 9, __LINE__);
        ++s.frames;
        uint8_t next;
        if (!r.Byte(next) || next == 0x3B) break;
        r.Seek(r.Pos() - 1);
    }
    s.fps = delays != 0 ? s.frames * 100.0 / double(delays) : 0;
}

// Fills a rectangle of the screen (clipped) with one value of its pixel size.
void FillWin_(Qimg& screen, int64_t left, int64_t top, int64_t width, int64_t height, const uint8_t* value) {
    const int64_t bytes = screen.bytesPerPixel;
    const int64_t x1 = std::min<int64_t>(left + width, screen.width), y1 = std::min<int64_t>(top + height, screen.height);
    for (int64_t y = std::max<int64_t>(top, 0); y < y1; ++y)
        for (int64_t x = std::max<int64_t>(left, 0); x < x1; ++x)
            std::memcpy(screen.Data() + (y * screen.width + x) * bytes, value, size_t(bytes));
}

// Copies the screen area of the rectangle into window (sized to it, of the
// screen's depth).
void ExtractWin_(const Qimg& screen, Qimg& window, int32_t left, int32_t top, int32_t width, int32_t height) {
    _imgalloc_(window, width, height, screen.bitsPerPixel, __LINE__, "FF_GIF.GIFLoadNext.PrevImg");
    const int64_t bytes = screen.bytesPerPixel;
    for (int64_t y = 0; y < height; ++y)
        std::memcpy(window.Data() + y * width * bytes, screen.Data() + ((top + y) * int64_t(screen.width) + left) * bytes,
                    size_t(width * bytes));
}

// Copies window back onto the screen at (left, top).
void InsertWin_(Qimg& screen, const Qimg& window, int32_t left, int32_t top) {
    const int64_t bytes = screen.bytesPerPixel;
    for (int64_t y = 0; y < window.height; ++y)
        std::memcpy(screen.Data() + ((top + y) * int64_t(screen.width) + left) * bytes,
                    window.Data() + y * window.width * bytes, size_t(window.width * bytes));
}

// The true-colour screen: blue, green, red and a fourth byte that is 0 where no
// frame has painted since the decoder started (or a disposal to the background
// cleared the pixel), 255 elsewhere.
constexpr int64_t kTrueBytes = 4;

// The true-colour screen as the 8-bit screen shows it, every pixel marked
// painted or every pixel marked blank.
void TrueFromIndexed(const Qimg& screen, Qimg& truth, uint8_t mark) {
    const uint8_t* in = screen.Data();
    uint8_t* out = truth.Data();
    for (int64_t i = 0; i < int64_t(screen.width) * screen.height; ++i) {
        std::memcpy(out + kTrueBytes * i, screen.palette + 3 * in[i], 3);
        out[kTrueBytes * i + 3] = mark;
    }
}

// The entry nearest to a colour, leaving one entry out.
int NearestEntry(const uint8_t* palette, const uint8_t* c, int32_t skip) {
    int found = 0;
    int64_t best = INT64_MAX;
    for (int j = 0; j < 256; ++j) {
        if (j == skip) continue;
        int64_t e = 0;
        for (int k = 0; k < 3; ++k) e += (int64_t(palette[3 * j + k]) - c[k]) * (int64_t(palette[3 * j + k]) - c[k]);
        if (e < best) best = e, found = j;
    }
    return found;
}

uint32_t ColourKey(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; }

// A pixel the frame leaves transparent where nothing was ever painted shows
// the frame's transparent entry (its alpha is 0).
bool ShowsTransparent(const uint8_t* truePixel, int32_t transparent) { return transparent >= 0 && truePixel[3] == 0; }

// The colours the screen shows, with their pixel counts (pixels the frame
// paints and pixels the screen shows; not those left transparent).
std::unordered_map<uint32_t, int64_t> CountColours(const Qimg& truth, int32_t transparent) {
    std::unordered_map<uint32_t, int64_t> counts;
    const uint8_t* p = truth.Data();
    for (int64_t i = 0; i < int64_t(truth.width) * truth.height; ++i, p += kTrueBytes)
        if (!ShowsTransparent(p, transparent)) ++counts[ColourKey(p)];
    return counts;
}

// Hands out a true-colour screen of at most 256 colours exactly, in the
// frame's own palette: pixels the frame painted keep their index (painted[i]
// is the index, -1 where the frame left the screen showing); each other pixel
// keeps its former index when that entry holds its colour, else takes an entry
// of the same colour, else an entry the frame does not use (which takes the
// colour). The frame's transparent entry goes only to pixels that held it or
// show nothing.
void GIFFitPalette_(Qimg& screen, const Qimg& truth, const std::vector<int16_t>& painted, const uint8_t* framePalette,
                    int32_t transparent) {
    uint8_t* q = screen.palette;
    std::memcpy(q, framePalette, kPaletteBytes);
    bool fixed[256] = {};  // the entry's colour is in use and may not change
    if (transparent >= 0) fixed[transparent] = true;
    const int64_t count = int64_t(screen.width) * screen.height;
    for (int64_t i = 0; i < count; ++i)
        if (painted[size_t(i)] >= 0) fixed[painted[size_t(i)]] = true;
    std::unordered_map<uint32_t, uint8_t> chosen;  // colour -> entry, for pixels the frame left
    int nextFree = 0;
    uint8_t* index = screen.Data();
    for (int64_t i = 0; i < count; ++i) {
        if (painted[size_t(i)] >= 0) {
            index[i] = uint8_t(painted[size_t(i)]);
            continue;
        }
        const uint8_t* c = truth.Data() + kTrueBytes * i;
        if (ShowsTransparent(c, transparent)) {
            index[i] = uint8_t(transparent);
            continue;
        }
        const uint8_t former = index[i];
        if (std::memcmp(q + 3 * former, c, 3) == 0) {
            fixed[former] = true;
            continue;
        }
        const uint32_t key = ColourKey(c);
        const auto known = chosen.find(key);
        if (known != chosen.end()) {
            index[i] = known->second;
            continue;
        }
        int found = -1;
        for (int j = 0; j < 256 && found < 0; ++j)
            if (j != transparent && std::memcmp(q + 3 * j, c, 3) == 0) found = j;
        while (found < 0 && nextFree < 256) {
            if (!fixed[nextFree]) {
                found = nextFree;
                std::memcpy(q + 3 * found, c, 3);
            }
            ++nextFree;
        }
        // At most 256 colours with the entries the frame paints: only a frame
        // palette holding one colour twice, or a transparent entry the colours
        // need, can leave none free.
        if (found < 0) found = NearestEntry(q, c, transparent);
        fixed[found] = true;
        chosen.emplace(key, uint8_t(found));
        index[i] = uint8_t(found);
    }
}

// Hands out a true-colour screen of more than 256 colours in a palette cut for
// it: colour boxes split where their pixels' spread (squared error) is
// largest, at the weighted median of their widest channel, each box one entry
// of its pixels' mean colour. The transparent entry is kept for the pixels
// that show nothing.
void GIFReducePalette_(Qimg& screen, const Qimg& truth, const std::unordered_map<uint32_t, int64_t>& counts,
                       int32_t transparent) {
    struct Colour {
        uint8_t c[3];
        int64_t n;
    };
    std::vector<Colour> colours;
    colours.reserve(counts.size());
    for (const auto& [key, n] : counts) colours.push_back({{uint8_t(key), uint8_t(key >> 8), uint8_t(key >> 16)}, n});
    // Sorted first, so that the cut does not follow the hash table's order.
    std::sort(colours.begin(), colours.end(),
              [](const Colour& a, const Colour& b) { return std::memcmp(a.c, b.c, 3) < 0; });
    struct Box {
        size_t begin, end;
        double error;  // sum of squared distances to the mean, by pixel
        int axis;      // the channel of widest spread
    };
    auto measure = [&](size_t begin, size_t end) {
        Box b{begin, end, 0, 0};
        double sum[3] = {}, squares[3] = {}, n = 0;
        for (size_t i = begin; i < end; ++i) {
            const double w = double(colours[i].n);
            for (int k = 0; k < 3; ++k) {
                sum[k] += colours[i].c[k] * w;
                squares[k] += double(colours[i].c[k]) * colours[i].c[k] * w;
            }
            n += w;
        }
        double widest = -1;
        for (int k = 0; k < 3; ++k) {
            const double spread = squares[k] - sum[k] * sum[k] / n;
            b.error += spread;
            if (spread > widest) widest = spread, b.axis = k;
        }
        if (end - begin < 2) b.error = 0;
        return b;
    };
    const int entries = transparent >= 0 ? 255 : 256;
    std::vector<Box> boxes = {measure(0, colours.size())};
    while (int(boxes.size()) < entries) {
        const auto worst = std::max_element(boxes.begin(), boxes.end(),
                                            [](const Box& a, const Box& b) { return a.error < b.error; });
        if (worst->error <= 0) break;
        const Box box = *worst;
        const int axis = box.axis;
        std::sort(colours.begin() + int64_t(box.begin), colours.begin() + int64_t(box.end),
                  [axis](const Colour& a, const Colour& b) { return a.c[axis] < b.c[axis]; });
        int64_t total = 0, half = 0;
        for (size_t i = box.begin; i < box.end; ++i) total += colours[i].n;
        size_t cut = box.begin + 1;
        for (size_t i = box.begin; i + 1 < box.end; ++i) {
            half += colours[i].n;
            cut = i + 1;
            if (2 * half >= total) break;
        }
        *worst = measure(box.begin, cut);
        boxes.push_back(measure(cut, box.end));
    }
    uint8_t* q = screen.palette;
    std::memset(q, 0, kPaletteBytes);
    std::unordered_map<uint32_t, uint8_t> entryOf;
    int entry = 0;
    for (const Box& b : boxes) {
        if (entry == transparent) ++entry;
        double sum[3] = {}, n = 0;
        for (size_t i = b.begin; i < b.end; ++i) {
            for (int k = 0; k < 3; ++k) sum[k] += double(colours[i].c[k]) * double(colours[i].n);
            n += double(colours[i].n);
            entryOf[ColourKey(colours[i].c)] = uint8_t(entry);
        }
        for (int k = 0; k < 3; ++k) q[3 * entry + k] = uint8_t(std::lround(sum[k] / n));
        ++entry;
    }
    uint8_t* index = screen.Data();
    const uint8_t* p = truth.Data();
    for (int64_t i = 0; i < int64_t(screen.width) * screen.height; ++i, p += kTrueBytes)
        index[i] = ShowsTransparent(p, transparent) ? uint8_t(transparent) : entryOf[ColourKey(p)];
}

void PutPixel(GifSink& s, uint8_t value) {
    const int64_t row = s.written / s.width, x = s.written % s.width;
    const int64_t y = s.interlaced ? GIFInterlacedRow(row, s.height) : row;
    if (x < s.clipWidth && y < s.clipHeight) s.out[y * s.clipWidth + x] = value;
    ++s.written;
}

}  // namespace

bool GIFIsPartial(const GifScan& s, const uint8_t* d) {
    // A frame placed beyond the screen covers none of it.
    const int32_t left = getLe16(d + 1), top = getLe16(d + 3), width = getLe16(d + 5), height = getLe16(d + 7);
    return !(left == 0 && top == 0 && width >= s.width && height >= s.height);
}

int64_t GIFInterlacedRow(int64_t r, int64_t height) {
    // Passes start at rows 0, 4, 2 and 1 with steps 8, 8, 4 and 2.
    static const int64_t start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int p = 0; p < 4; ++p) {
        const int64_t rows = height > start[p] ? (height - start[p] + step[p] - 1) / step[p] : 0;
        if (r < rows) return start[p] + r * step[p];
        r -= rows;
    }
    return height;  // beyond the frame
}

void GIFAlphaMask(const uint8_t* pixels, uint8_t* mask, int64_t count, int32_t transparent) {
    for (int64_t i = 0; i < count; ++i) mask[i] = pixels[i] == transparent ? 0 : 255;
}

bool GIFLZWDecode(const uint8_t* data, int64_t size, GifSink& sink) {
    if (size < 1) return sink.width * sink.height <= 0;
    const int32_t m = data[0];
    if (m > 11) return false;  // codes would pass 12 bits
    const int64_t total = sink.width * sink.height;
    const int32_t clear = 1 << m, end = clear + 1;
    static uint16_t prefix[4096], length[4096];
    static uint8_t suffix[4096], first[4096], stack[4096];
    int32_t codeSize = 0, next = 0, mask = 0;
    auto reset = [&] {
        codeSize = m + 1;
        next = clear + 2;
        mask = (1 << codeSize) - 1;
    };
    reset();
    int64_t pos = 1, blockLeft = 0;
    uint32_t bits = 0;
    int32_t held = 0;
    auto readCode = [&](int32_t& code) {
        while (held < codeSize) {
            if (blockLeft == 0) {
                if (pos >= size || data[pos] == 0) return false;
                blockLeft = data[pos++];
            }
            if (pos >= size) return false;
            bits |= uint32_t(data[pos++]) << held;
            held += 8;
            --blockLeft;
        }
        code = int32_t(bits & uint32_t(mask));
        bits >>= codeSize;
        held -= codeSize;
        return true;
    };
    // Puts the string of a code; returns its first byte.
    auto put = [&](int32_t code) -> uint8_t {
        if (code < clear) {
            if (sink.written < total) PutPixel(sink, uint8_t(code));
            return uint8_t(code);
        }
        const int32_t n = length[code];
        int32_t c = code;
        for (int32_t k = n - 1; k > 0; --k) {
            stack[k] = suffix[c];
            c = prefix[c];
        }
        stack[0] = uint8_t(c);
        for (int32_t k = 0; k < n && sink.written < total; ++k) PutPixel(sink, stack[k]);
        return stack[0];
    };
    int32_t old = -1, code = 0;
    while (sink.written < total) {
        // Data running out before the frame is full or its end code: a cut file.
        if (!readCode(code)) return false;
        if (code == clear) {
            reset();
            old = -1;
            continue;
        }
        if (code == end) break;
        if (old < 0) {
            if (code > clear) return false;
            put(code);
            old = code;
            continue;
        }
        uint8_t firstByte;
        if (code < next) {
            firstByte = put(code);
        } else if (code == next && next < 4096) {
            firstByte = old < clear ? uint8_t(old) : first[old];
            put(old);
            if (sink.written < total) PutPixel(sink, firstByte);
        } else {
            return false;
        }
        if (next <= 4095) {
            prefix[next] = uint16_t(old);
            suffix[next] = firstByte;
            first[next] = old < clear ? uint8_t(old) : first[old];
            length[next] = uint16_t((old < clear ? 1 : length[old]) + 1);
            ++next;
            if (next > mask && codeSize < 12) {
                ++codeSize;
                mask = (1 << codeSize) - 1;
            }
        }
        old = code;
    }
    return true;
}

void GIFFreeCache() { GIFCached = GifCache{}; }

void GIFOpen(GifFile& gf, const std::string& name, int32_t quick) {
    MonProc("FF_GIF.GIFOpen", [&] {
        OpenFile(gf, name);
        GifScan& s = gf.scan;
        if (quick != 0) {
            GifReader r(gf.handle, s.fileSize);
            uint8_t h[13];
            FFReadAt(gf.handle, 0, h, sizeof h);
            r.Seek(13 + ((h[10] & 0x80) ? 3 * (int64_t(1) << ((h[10] & 7) + 1)) : 0));
            uint8_t control[8], descriptor[10];
            int64_t position;
            if (!GIFGetImgHdr_(r, control, descriptor, false, position)) return;
            s.positions = {position};
            s.frames = 1;
            s.fps = Delay(control) != 0 ? 100 / Delay(control) : 0;
            return;
        }
        const std::string lower = Lower(name);
        const int64_t age = FileAge(name);
        if (GIFCached.valid && GIFCached.name == lower && GIFCached.size == s.fileSize && GIFCached.age == age) {
            s = GIFCached.scan;
            return;
        }
        ScanAll(gf);
        GIFCached.valid = true;
        GIFCached.name = lower;
        GIFCached.size = s.fileSize;
        GIFCached.age = age;
        GIFCached.scan = s;
    });
}

void GIFImgSetPos(GifFile& gf, int32_t n) {
    MonProc("FF_GIF.GIFImgSetPos", [&] { gf.counter = std::max(n, 1) - 1; });
}

void GIFLoadNext(GifFile& gf, Qimg& image, Qimg* alpha) {
    MonProc("FF_GIF.GIFLoadNext", [&] {
        const GifScan& s = gf.scan;
        if (gf.counter < 0 || gf.counter + 1 > s.frames || gf.counter >= int32_t(s.positions.size()))
            MonFail(kMonGroupMovie, kMovieEndReached, __LINE__);
        const int32_t W = s.width, H = s.height;
        if (!(MemIsTracked(image.pixels) && image.width == W && image.height == H && image.bitsPerPixel == 8)) {
            if (ImgByteSize(W, H, 8) < 0) MonFail(kMonGroupMemory, kMemInvalidRequest, __LINE__);
            // A screen no LZW data of the whole file could fill is refused.
            FFNeedRunData(s.fileSize - kGifHeaderBytes, 1, kGifLongestRun, int64_t(W) * H, __LINE__);
            _imgalloc_(image, W, H, 8, __LINE__, "FF_GIF.GIFLoadNext.img");
        }
        ImgSetDims(image, W, H, 8);
        Qimg& truth = gf.TrueScreen;
        // The true-colour screen holds the screen the frame before left, unless
        // a load failed on the way or this is the first frame.
        const bool trueValid = gf.counter > 0 && gf.trueFrame == gf.counter && MemIsTracked(truth.pixels) &&
                               truth.width == W && truth.height == H && truth.bitsPerPixel == 32;
        gf.trueFrame = -1;
        if (gf.counter == 0) {
            // The decoder starts afresh: nothing of a frame loaded before stays on
            // the screen or in its palette.
            std::memset(image.Data(), 0, size_t(image.size));
            std::memset(image.palette, 0, kPaletteBytes);
            gf.lastDisposal = 0;
            ImgFree(gf.PrevImg);
            ImgFree(gf.PrevTrue);
        }

        // The previous frame's disposal.
        if (gf.lastDisposal == 2) {
            const uint8_t background = uint8_t(s.background);
            uint8_t colour[kTrueBytes] = {0, 0, 0, 0};  // cleared: blank again
            std::memcpy(colour, image.palette + 3 * background, 3);
            FillWin_(image, gf.lastLeft, gf.lastTop, gf.lastWidth, gf.lastHeight, &background);
            if (trueValid) FillWin_(truth, gf.lastLeft, gf.lastTop, gf.lastWidth, gf.lastHeight, colour);
        } else if (gf.lastDisposal == 3 && MemIsTracked(gf.PrevImg.pixels)) {
            InsertWin_(image, gf.PrevImg, gf.lastLeft, gf.lastTop);
            if (trueValid && MemIsTracked(gf.PrevTrue.pixels)) InsertWin_(truth, gf.PrevTrue, gf.lastLeft, gf.lastTop);
        }

        const int64_t position = s.positions[size_t(gf.counter)];
        GifReader r(gf.handle, s.fileSize);
        r.Seek(position);
        uint8_t control[8], d[10];
        int64_t found;
        if (!GIFGetImgHdr_(r, control, d, false, found)) MonFail(kMonGroupImage, 9, __LINE__);
        const int64_t left = getLe16(d + 1), top = getLe16(d + 3), fw = getLe16(d + 5), fh = getLe16(d + 7);
        const bool interlaced = (d[9] & 0x40) != 0;
        gf.transparent = HasTransparency(control) ? control[6] : -1;

        // The frame's palette; the first frame without a local table starts
        // the screen with the global one and its background.
        uint8_t framePalette[kPaletteBytes];
        std::memcpy(framePalette, s.palette, kPaletteBytes);
        if (d[9] & 0x80) {
            if (!ReadColourTable(r, d[9] & 7, framePalette)) MonFail(kMonGroupImage, 9, __LINE__);
        } else if (gf.counter == 0) {
            std::memcpy(image.palette, s.palette, kPaletteBytes);
            if (s.background >= 0) std::memset(image.Data(), s.background, size_t(image.size));
        }
        uint8_t before[kPaletteBytes];
        std::memcpy(before, image.palette, kPaletteBytes);
        if (!trueValid) {
            if (!(MemIsTracked(truth.pixels) && truth.width == W && truth.height == H && truth.bitsPerPixel == 32))
                _imgalloc_(truth, W, H, 32, __LINE__, "FF_GIF.GIFLoadNext.TrueScreen");
            // After a failed load what the picture shows is taken for painted.
            TrueFromIndexed(image, truth, gf.counter == 0 ? 0 : 255);
        }

        // The part of the frame on the screen.
        const int64_t cw = std::clamp<int64_t>(W - left, 0, fw), ch = std::clamp<int64_t>(H - top, 0, fh);

        // This frame's disposal, for the next load.
        gf.lastDisposal = (control[3] >> 2) & 7;
        gf.lastLeft = int32_t(left), gf.lastTop = int32_t(top);
        gf.lastWidth = int32_t(cw), gf.lastHeight = int32_t(ch);
        if (gf.lastDisposal == 3) {
            if (cw > 0 && ch > 0) {
                ExtractWin_(image, gf.PrevImg, int32_t(left), int32_t(top), int32_t(cw), int32_t(ch));
                ExtractWin_(truth, gf.PrevTrue, int32_t(left), int32_t(top), int32_t(cw), int32_t(ch));
            } else {
                ImgFree(gf.PrevImg);
                ImgFree(gf.PrevTrue);
            }
        }

        // Compressed data: up to the next frame, or to the end of the file. A
        // lone frame is read up to what LZW can take for its pixels (12 bits a
        // pixel and a length byte every 255 bytes).
        const int64_t here = r.Pos();
        int64_t size;
        if (gf.counter + 1 < int32_t(s.positions.size())) size = s.positions[size_t(gf.counter) + 1] - here;
        else size = s.fileSize - here;
        if (s.frames < 2) size = std::min<int64_t>(size, (fw * fh * 3 / 2) * 256 / 255 + 1024);
        if (size <= 0) MonFail(kMonGroupImage, 9, __LINE__);
        FFNeedRunData(size, 1, kGifLongestRun, fw * fh, __LINE__);
        MemPtr<uint8_t> data;
        FFAllocBlock(data, size, __LINE__, "FF_GIF.GIFLoadNext.GIFCmpsBuf");
        int64_t got = 0;
        if (FSeek(gf.handle, here) != 0) MonAbort();
        FReadExact(gf.handle, data.get(), size, got);
        if (got <= 0) MonFail(kMonGroupImage, 9, __LINE__);

        // Decode: in place for an opaque frame covering the screen exactly (it
        // brings its palette), else into the frame's part on the screen, then
        // composed onto the true-colour screen, which is handed out in the
        // frame's palette.
        const bool inPlace = left == 0 && top == 0 && fw == W && fh == H && gf.transparent < 0;
        Qimg frame;
        GifSink sink;
        sink.width = fw, sink.height = fh, sink.interlaced = interlaced;
        sink.clipWidth = cw, sink.clipHeight = ch;
        if (inPlace) {
            sink.out = image.Data();
        } else if (cw > 0 && ch > 0) {
            _imgalloc_(frame, int32_t(cw), int32_t(ch), 8, __LINE__, "FF_GIF.GIFLoadNext.frame");
            sink.out = frame.Data();
        } else {
            sink.clipWidth = sink.clipHeight = 0;
        }
        if (fw > 0 && fh > 0 && !GIFLZWDecode(data.get(), got, sink)) MonFail(kMonGroupImage, 3, __LINE__);
        MemFree(data);
        if (inPlace) {
            std::memcpy(image.palette, framePalette, kPaletteBytes);
            TrueFromIndexed(image, truth, 255);
        } else {
            // Only the pixels the data reached, and not the transparent ones.
            std::vector<int16_t> painted(size_t(W) * size_t(H), -1);
            if (cw > 0 && ch > 0) {
                const int64_t rows = std::min(sink.written / fw, fh), rest = rows < fh ? sink.written % fw : 0;
                for (int64_t row = 0; row <= rows && row < fh; ++row) {
                    const int64_t y = interlaced ? GIFInterlacedRow(row, fh) : row;
                    const int64_t width = std::min(row < rows ? fw : rest, cw);
                    if (y >= ch) continue;
                    const uint8_t* in = frame.Data() + y * cw;
                    const int64_t at = (top + y) * W + left;
                    for (int64_t x = 0; x < width; ++x)
                        if (in[x] != gf.transparent) {
                            painted[size_t(at + x)] = in[x];
                            uint8_t* t = truth.Data() + kTrueBytes * (at + x);
                            std::memcpy(t, framePalette + 3 * in[x], 3);
                            t[3] = 255;
                        }
                }
            }
            const auto counts = CountColours(truth, gf.transparent);
            if (counts.size() <= 256)
                GIFFitPalette_(image, truth, painted, framePalette, gf.transparent);
            else
                GIFReducePalette_(image, truth, counts, gf.transparent);
        }
        ImgFree(frame);
        gf.paletteChanged = std::memcmp(before, image.palette, kPaletteBytes) != 0 ? -1 : 0;
        gf.localTable = (d[9] & 0x80) ? -1 : 0;

        if (alpha) {
            _imgalloc_(*alpha, W, H, 8, __LINE__, "FF_GIF.GIFLoadNext.alpha");
            MakeGreyPal(alpha->palette);
            if (gf.transparent >= 0) GIFAlphaMask(image.Data(), alpha->Data(), int64_t(W) * H, gf.transparent);
            else std::memset(alpha->Data(), 255, size_t(alpha->size));
        }
        ++gf.counter;
        gf.trueFrame = gf.counter;
    });
}

void GIFLoad(GifFile& gf, Qimg& image, int32_t n, Qimg* alpha, int32_t flags) {
    MonProc("FF_GIF.GIFLoad", [&] {
        if (n < 0 || n > gf.scan.frames) MonFail(kMonGroupMovie, kMovieInvalidFormat, __LINE__);
        const bool sequential = (flags & 1) != 0;
        if (n == 0 || n == gf.counter + 1) {
            GIFLoadNext(gf, image, alpha);
            return;
        }
        if (sequential && n == gf.counter) return;
        if (!gf.scan.partialFrames) {
            gf.counter = n - 1;
            GIFLoadNext(gf, image, alpha);
            return;
        }
        if (!(sequential && gf.counter < n)) {
            gf.counter = 0;
            gf.lastDisposal = 0;
        }
        while (gf.counter < n) GIFLoadNext(gf, image, gf.counter + 1 == n ? alpha : nullptr);
    });
}

void GIFClose(GifFile& gf) {
    MonProc("FF_GIF.GIFClose", [&] {
        ImgFree(gf.PrevImg);
        ImgFree(gf.PrevTrue);
        ImgFree(gf.TrueScreen);
        if (gf.handle != K_AUTO) FClose(gf.handle);
        gf.handle = K_AUTO;
    });
}

void GIFInfo(const std::string& name, MediaInfo& info, int32_t scan) {
    MonProc("FF_GIF.GIFInfo", [&] {
        GifFile gf;
        GIFOpen(gf, name, scan == 0 ? 1 : 0);
        info.fileSize = double(gf.scan.fileSize);
        info.width = gf.scan.width;
        info.height = gf.scan.height;
        info.bytesPerPixel = 1;
        info.bitsPerPixel = 8;
        info.frames = gf.scan.frames;
        info.fps = gf.scan.fps;
        info.videoCodec = "Variable-Length-Code LZW (Lempel-Ziv & Welch)";
        info.hasVideo = gf.scan.width > 0 ? -1 : 0;
        info.videoReadable = info.hasVideo;
        GIFClose(gf);
    });
}

void GIFLoadStill(const std::string& name, Qimg& image, Qimg* alpha) {
    MonProc("FF_GIF.GIFLoadStill", [&] {
        GifFile gf;
        GIFOpen(gf, name, 1);
        if (gf.scan.frames < 1) MonFail(kMonGroupImage, 9, __LINE__);
        GIFLoad(gf, image, 1, alpha, 0);
        GIFClose(gf);
    });
}

}  // namespace pelta
