/*
 * Reads and writes palette animations whose frames can be coded as changes to the frame before.
 * Loading walks the chunks from ff.position, applies a frame to the caller's picture and counts it
 * in ff.counter, so that picture must still hold the previous frame, and going back means starting
 * again at frame 1. Saving needs FLCCreate first and FLCClose last: the first save fixes the size
 * and writes the header, later ones are compared with ff.previmg, and closing adds a frame leading
 * back to the first and rewrites the header.
 */
#include "FF_FLC.h"

#include "Bytes.h"
#include "Errors.h"
#include "FFBasic.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace pelta {

namespace {

using bytes::getLe16;
using bytes::getLe32;
using bytes::putLe16;
using bytes::putLe32;

// A chunk starts with its size (4 bytes, header included) and its type (2 bytes). A frame is a
// chunk with a 16-byte header, followed by its sub-chunks.
constexpr int64_t kChunkHeader = 6;
constexpr int64_t kFrameHeader = 16;
constexpr int64_t kColourChunkSize = 778;  // 6 + 2 + 2 + 768

[[noreturn]] void Invalid(int line) { MonFail(kMonGroupImage, 2, line); }
[[noreturn]] void DecodeFault(int line) { MonFail(kMonGroupMovie, kFlcDecompressFault, line); }

// The largest code a frame may take before it is stored raw.
int64_t RawLimit(int64_t pixels) { return std::llround(double(pixels) * 0.95); }

// Reads the data of a chunk into a block with 1024 bytes of slack.
void ReadChunkData(FlcFile& ff, int64_t position, int64_t size, MemPtr<uint8_t>& data) {
    FFAllocBlock(data, size + 1024, __LINE__, "FF_FLC.FLCLoadNext.cmpsdata");
    if (size > 0) FFReadAt(ff.handle, position, data.get(), size);
}

// Applies a frame's sub-chunks to image in file order; deltas change only some pixels, so image
// must hold the previous frame. The position moves by the stated size of a sub-chunk, so unknown
// types are passed over.
void DecodeFrame(FlcFile& ff, Qimg& image, int64_t frame, int64_t frameEnd) {
    uint8_t h[kFrameHeader];
    FFReadAt(ff.handle, frame, h, sizeof h);
    const int32_t chunks = getLe16(h + 6);
    const int64_t w = ff.width, ht = ff.height;
    ff.paletteChanged = 0;
    int64_t at = frame + kFrameHeader;
    for (int32_t i = 0; i < chunks; ++i) {
        if (at + kChunkHeader > frameEnd) Invalid(__LINE__);
        uint8_t c[kChunkHeader];
        FFReadAt(ff.handle, at, c, sizeof c);
        const int64_t size = getLe32(c);
        const uint16_t type = getLe16(c + 4);
        // A sub-chunk smaller than its header, or reaching past its frame, is
        // not one.
        if (size < kChunkHeader || at + size > frameEnd) Invalid(__LINE__);
        const int64_t dataSize = size - kChunkHeader, dataAt = at + kChunkHeader;
        MemPtr<uint8_t> data;
        switch (type) {
        case kFlcColour256:
        case kFlcColour64:
            ReadChunkData(ff, dataAt, dataSize, data);
            if (!FLCGetPal_(data.get(), dataSize, image.palette, type == kFlcColour64)) DecodeFault(__LINE__);
            ff.paletteChanged = -1;
            break;
        case kFlcDeltaFlc:
        case kFlcDeltaFli:
        case kFlcByteRun:
            ReadChunkData(ff, dataAt, dataSize, data);
            if (!FLCunCmps_(type, data.get(), dataSize, image.Data(), w, ht)) DecodeFault(__LINE__);
            break;
        case kFlcBlack: std::memset(image.Data(), 0, size_t(w * ht)); break;
        case kFlcCopy:
            // Raw pixels must cover the whole picture; bytes beyond that are ignored.
            if (dataSize < w * ht) DecodeFault(__LINE__);
            FFReadAt(ff.handle, dataAt, image.Data(), w * ht);
            break;
        default: break;
        }
        MemFree(data);
        at += size;
    }
}

// Byte-run code of one line; returns the bytes written.
int64_t RleLine(const uint8_t* line, int64_t w, uint8_t* out) {
    // Byte 0 is kept for the packet count. A positive count repeats one pixel, a negative one
    // copies pixels: 5 5 5 7 8 becomes 2, 3, 5, -2, 7, 8.
    int64_t o = 1, packets = 0, x = 0;
    auto runAt = [&](int64_t i) {
        int64_t n = 1;
        while (i + n < w && n < 127 && line[i + n] == line[i]) ++n;
        return n;
    };
    while (x < w) {
        const int64_t run = runAt(x);
        if (run >= 2) {
            out[o++] = uint8_t(run);
            out[o++] = line[x];
            x += run;
        } else {
            // Pixels are copied until two equal ones meet, which a run codes better. Their number
            // is known only then, so its place is reserved here.
            const int64_t head = o++;
            int64_t n = 0;
            while (x < w && n < 127 && (n == 0 || runAt(x) < 2)) out[o++] = line[x++], ++n;
            out[head] = uint8_t(-n);
        }
        ++packets;
    }
    // Readers fill each line by its width; the count byte only wraps.
    out[0] = uint8_t(packets);
    return o;
}

// Rewrites the header at the start of the file with the current frame count. The file position is
// left behind the header, not at the end.
void WriteHeader(FlcFile& ff) {
    putLe16(ff.header + 6, uint16_t(ff.frames));
    if (FSeek(ff.handle, 0) != 0) MonAbort();
    FFWrite(ff.handle, ff.header, kFlcHeaderSize);
}

}  // namespace

// Applies packets of a skip, a count and that many colours, stored with their three bytes
// reversed. The skip starts from the entry after the previous packet's last. On false, earlier
// packets have already changed the palette.
bool FLCGetPal_(const uint8_t* data, int64_t size, uint8_t* palette, bool sixBit) {
    if (size < 2) return false;
    const int32_t packets = getLe16(data);
    int64_t p = 2;
    int32_t index = 0;
    for (int32_t k = 0; k < packets; ++k) {
        if (p + 2 > size) return false;
        index += data[p];
        // A count byte cannot hold 256, so 0 stands for it.
        const int32_t count = data[p + 1] == 0 ? 256 : data[p + 1];
        p += 2;
        // Tested before the packet is stored: index 250 with count 10 would reach 260 and is
        // refused.
        if (index + count > 256 || p + 3 * count > size) return false;
        for (int32_t i = 0; i < count; ++i, ++index, p += 3) {
            const int scale = sixBit ? 4 : 1;
            palette[3 * index] = uint8_t(data[p + 2] * scale);
            palette[3 * index + 1] = uint8_t(data[p + 1] * scale);
            palette[3 * index + 2] = uint8_t(data[p] * scale);
        }
    }
    return true;
}

// Decodes one pixel chunk over pixels, which must hold w * h bytes. Reads are checked against size
// and writes against w and h beforehand; on false, what was decoded so far stays in the picture.
bool FLCunCmps_(uint16_t type, const uint8_t* d, int64_t size, uint8_t* pixels, int64_t w, int64_t h) {
    int64_t p = 0;
    auto need = [&](int64_t n) { return p + n <= size; };
    // The packets of one delta line: a column skip and a signed count; a
    // positive count copies that many units (bytes or words), a negative one
    // repeats the next unit.
    auto line = [&](uint8_t* row, int32_t packets, int64_t unit) {
        int64_t x = 0;
        for (int32_t k = 0; k < packets; ++k) {
            if (!need(2)) return false;
            x += d[p];
            const int32_t count = int8_t(d[p + 1]);
            p += 2;
            // The skip is in pixels, the count in units: with unit 2, skip 3 and count -4 fill
            // columns 3 to 10 with one repeated pair. A count of 0 only skips.
            const int64_t n = unit * std::abs(count);
            if (x + n > w) return false;
            if (count > 0) {
                if (!need(n)) return false;
                std::memcpy(row + x, d + p, size_t(n));
                p += n;
            } else if (count < 0) {
                if (!need(unit)) return false;
                for (int64_t i = 0; i < n; i += unit) std::memcpy(row + x + i, d + p, size_t(unit));
                p += unit;
            }
            x += n;
        }
        return true;
    };
    switch (type) {
    case kFlcDeltaFli: {
        if (!need(4)) return false;
        int64_t y = getLe16(d);
        const int64_t lines = getLe16(d + 2);
        p = 4;
        for (int64_t l = 0; l < lines; ++l, ++y) {
            if (y >= h || !need(1)) return false;
            const int32_t packets = d[p++];
            if (!line(pixels + y * w, packets, 1)) return false;
        }
        return true;
    }
    case kFlcDeltaFlc: {
        if (!need(2)) return false;
        int64_t lines = getLe16(d);
        p = 2;
        int64_t y = 0;
        while (lines > 0) {
            if (!need(2)) return false;
            // lines counts coded lines only, so a skip word does not lower it. 0xFFFE is -2 and
            // moves y down by two. A turn uses at least two bytes, so the loop ends with the data
            // at the latest.
            const int16_t word = int16_t(getLe16(d + p));
            p += 2;
            if (word < 0) {
                // Words with the top bits 11 skip lines; those with 10 set a
                // line's last pixel, which is not applied.
                if (-int64_t(word) < h) y += -int64_t(word);
                continue;
            }
            if (y >= h || !line(pixels + y * w, word, 2)) return false;
            ++y;
            --lines;
        }
        return true;
    }
    case kFlcByteRun: {
        for (int64_t y = 0; y < h; ++y) {
            if (!need(1)) return false;
            ++p;  // packet count, not needed: the width ends the line
            uint8_t* row = pixels + y * w;
            for (int64_t x = 0; x < w;) {
                if (!need(1)) return false;
                // The signs are the reverse of those in delta packets: here a negative count
                // copies and a positive one repeats.
                const int32_t count = int8_t(d[p++]);
                const int64_t n = std::abs(count);
                if (x + n > w) return false;
                if (count < 0) {
                    if (!need(n)) return false;
                    std::memcpy(row + x, d + p, size_t(n));
                    p += n;
                } else if (count > 0) {
                    if (!need(1)) return false;
                    std::memset(row + x, d[p++], size_t(n));
                }
                x += n;
            }
        }
        return true;
    }
    default: return false;
    }
}

// Codes the lines without looking at another frame; -1 tells the caller to store the pixels raw.
// The limit is tested after a line is written, so out needs room for one line beyond it.
int64_t FLCCmpsRLE_(const uint8_t* pixels, int64_t w, int64_t h, uint8_t* out) {
    const int64_t limit = RawLimit(w * h);
    int64_t o = 0;
    for (int64_t y = 0; y < h; ++y) {
        o += RleLine(pixels + y * w, w, out + o);
        if (o > limit) return -1;
    }
    return o;
}

int64_t FLICmpsDiff_(const uint8_t* pixels, const uint8_t* previous, int64_t w, int64_t h, uint8_t* out) {
    const int64_t limit = RawLimit(w * h);
    auto same = [&](int64_t y) { return std::memcmp(pixels + y * w, previous + y * w, size_t(w)) == 0; };
    int64_t first = 0, last = h - 1;
    while (first < h && same(first)) ++first;
    while (last >= first && same(last)) --last;
    const int64_t lines = last >= first ? last - first + 1 : 0;
    // An unchanged frame is a delta of no line; readers refuse a skip of the
    // whole height.
    if (lines == 0) first = 0;
    putLe16(out, uint16_t(first));
    putLe16(out + 2, uint16_t(lines));
    int64_t o = 4;
    for (int64_t y = first; y < first + lines; ++y) {
        const uint8_t* n = pixels + y * w;
        const uint8_t* old = previous + y * w;
        const int64_t head = o++;
        int64_t packets = 0, x = 0;
        while (x < w) {
            // The rest of the line unchanged: no packet needed.
            if (std::memcmp(n + x, old + x, size_t(w - x)) == 0) break;
            // The skip is one byte, hence the 255. If 1 1 1 1 1 1 becomes 1 1 9 9 9 1, the line is
            // one packet: skip 2, count -3, pixel 9. The equal last pixel needs none.
            int64_t skip = 0;
            while (skip < 255 && w - x >= 3 && x < w - 1 && n[x] == old[x]) ++skip, ++x;
            out[o++] = uint8_t(skip);
            ++packets;
            if (w - x >= 3 && n[x] == n[x + 1]) {
                int64_t run = 2;
                while (x + run < w && run < 127 && n[x + run] == n[x]) ++run;
                out[o++] = uint8_t(-run);
                out[o++] = n[x];
                x += run;
                continue;
            }
            const int64_t countAt = o++;
            int64_t count = 0;
            while (x < w && count < 127) {
                out[o++] = n[x++];
                ++count;
                // Stops where the next pixel is unchanged or starts a run, so that a new packet
                // can skip or repeat it. With fewer than three pixels left, copying goes on, as a
                // new packet would save nothing.
                if (x < w && w - x >= 3 && (n[x] == old[x] || n[x] == n[x + 1])) break;
            }
            out[countAt] = uint8_t(count);
        }
        // A line of more packets than its count byte holds is not coded.
        if (packets > 255) return -1;
        out[head] = uint8_t(packets);
        if (o > limit) return -1;
    }
    return o;
}

void FLCOpen(FlcFile& ff, const std::string& name) {
    MonProc("FF_FLC.FLCOpen", [&] {
        ff = FlcFile{};
        if (FOpen(ff.handle, name, kFRead) != 0) MonAbort();
        ff.fileSize = FGetSize(ff.handle);
        FFReadAt(ff.handle, 0, ff.header, kFlcHeaderSize);
        const uint16_t magic = getLe16(ff.header + 4);
        if (magic != kFliMagic && magic != kFlcMagic) Invalid(__LINE__);
        ff.frames = getLe16(ff.header + 6);
        ff.width = getLe16(ff.header + 8);
        ff.height = getLe16(ff.header + 10);
        const int64_t speed = getLe32(ff.header + 16);
        std::string extension;
        const size_t dot = name.rfind('.');
        if (dot != std::string::npos) extension = name.substr(dot);
        for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (speed != 0) {
            // The name's extension, not the magic number, chooses the unit: 1/70 second for .fli,
            // otherwise milliseconds. A speed of 40 gives 25 frames per second, or 1.8 for .fli; 0
            // leaves fps at 0.
            const double rate = (extension == ".fli" ? 70.0 : 1000.0) / double(speed);
            ff.fps = std::round(rate * 10) * 0.1;
        }
        ff.bytesPerPixel = 1;
        ff.bitsPerPixel = 8;
        ff.position = kFlcHeaderSize;
    });
}

// Only the reading place goes back; the caller's picture keeps its pixels.
void FLCRewind(FlcFile& ff) {
    MonProc("FF_FLC.FLCRewind", [&] {
        ff.position = kFlcHeaderSize;
        ff.counter = 0;
    });
}

// Finds the next frame chunk, passing over other types, and decodes it. With skip the frame is
// counted, but its changes do not reach the picture, so a delta decoded afterwards would build on
// older pixels.
void FLCLoadNext(FlcFile& ff, Qimg& image, bool skip) {
    MonProc("FF_FLC.FLCLoadNext", [&] {
        if (ff.frames < ff.counter + 1) MonFail(kMonGroupFlic, kFlcEndReached, __LINE__);
        for (;;) {
            uint8_t c[kChunkHeader];
            if (ff.position + kChunkHeader > ff.fileSize) Invalid(__LINE__);
            FFReadAt(ff.handle, ff.position, c, sizeof c);
            const int64_t size = getLe32(c);
            const uint16_t type = getLe16(c + 4);
            if (size < kChunkHeader || ff.position + size > ff.fileSize) Invalid(__LINE__);
            const int64_t chunk = ff.position;
            // size is at least 6 here, so each turn moves forward and the loop ends at the end of
            // the file at the latest.
            ff.position += size;
            if (type != kFlcFrameType) continue;
            if (size < kFrameHeader) Invalid(__LINE__);
            if (skip) break;
            // The picture is allocated only once its frame is found: a header alone
            // may declare 65535 x 65535.
            if (!(MemIsTracked(image.pixels) && image.width == ff.width && image.height == ff.height &&
                  image.bitsPerPixel == 8)) {
                if (ImgByteSize(ff.width, ff.height, 8) < 0) MonFail(kMonGroupMemory, kMemInvalidRequest, __LINE__);
                // Only a picture that does not fit is replaced; a fitting one is kept because
                // deltas build on its pixels.
                _imgalloc_(image, ff.width, ff.height, 8, __LINE__, "FF_FLC.FLCLoadNext.img");
            }
            DecodeFrame(ff, image, chunk, chunk + size);
            break;
        }
        ++ff.counter;
        if (!skip) ImgSetDims(image, ff.width, ff.height, 8);
    });
}

// Frame 0 means the next one. Other frames are reached through those before them: at counter 5,
// asking for 8 decodes 6 to 8 with the sequential flag, which relies on the picture still holding
// frame 5, and 1 to 8 without it.
void FLCLoad(FlcFile& ff, Qimg& image, int32_t n, int32_t flags) {
    MonProc("FF_FLC.FLCLoad", [&] {
        if (n < 0 || n > ff.frames) MonFail(kMonGroupMovie, kMovieInvalidFormat, __LINE__);
        const bool sequential = (flags & 1) != 0;
        if (n == 0 || n == ff.counter + 1) {
            FLCLoadNext(ff, image, false);
            return;
        }
        if (sequential && n == ff.counter) return;
        if (!(sequential && ff.counter < n)) FLCRewind(ff);
        while (ff.counter < n) FLCLoadNext(ff, image, false);
    });
}

// Prepares the header in memory, with the fields that do not depend on a picture. The file is
// opened by the first FLCSave, when width and height are known.
void FLCCreate(FlcFile& ff, const std::string& name, double fps) {
    MonProc("FF_FLC.FLCCreate", [&] {
        ff = FlcFile{};
        if (FDelete(name) != 0) MonAbort();
        ff.name = name;
        putLe16(ff.header + 12, 8);
        putLe16(ff.header + 14, 3);
        putLe16(ff.header + 38, 1);
        putLe16(ff.header + 40, 1);
        putLe32(ff.header + 80, kFlcHeaderSize);
        ff.writer = -1;
        ff.fps = fps;
    });
}

// Appends one frame. Its sizes are known only after coding, so zeroed headers are written first
// and filled in by seeking back.
void FLCSave(FlcFile& ff, Qimg& source) {
    MonProc("FF_FLC.FLCSave", [&] {
        FFWriteRec rec;
        FFInit(kFmtFlic, rec, &source, 1);
        const Qimg& image = *rec.image;
        if (!ff.headerWritten) {
            if (image.width > 0xFFFF || image.height > 0xFFFF) MonFail(kMonGroupGeneral, kGenOutOfRange, __LINE__);
            ff.width = image.width;
            ff.height = image.height;
            putLe16(ff.header + 4, kFlcMagic);
            putLe16(ff.header + 8, uint16_t(ff.width));
            putLe16(ff.header + 10, uint16_t(ff.height));
            // Milliseconds per frame, the unit FLCOpen expects unless the name ends in .fli: 25
            // frames per second give 40.
            putLe32(ff.header + 16, ff.fps > 0 ? uint32_t(std::llround(1000.0 / ff.fps)) : 0);
            if (FOpen(ff.handle, ff.name, kFCreate) != 0) MonAbort();
            FFWrite(ff.handle, ff.header, kFlcHeaderSize);
            ff.headerWritten = -1;
        }
        if (image.width != ff.width || image.height != ff.height || image.bytesPerPixel != 1) Invalid(__LINE__);
        // The header counts frames in 16 bits, and the ring frame comes on top.
        if (ff.frames >= 0xFFFE) MonFail(kMonGroupMovie, kMovieWriteFault, __LINE__);
        const int64_t w = ff.width, h = ff.height, n = w * h;
        const bool first = ff.counter == 0;
        ++ff.frames;

        const int64_t frame = FGetSize(ff.handle);
        if (FSeek(ff.handle, frame) != 0) MonAbort();
        uint8_t zero[kFrameHeader] = {};
        FFWrite(ff.handle, zero, kFrameHeader);
        // Frame header and pixel chunk header make 22 bytes. A colour chunk raises this to 800,
        // and the pixel chunk then starts at frame + 794.
        int64_t frameSize = kFrameHeader + kChunkHeader;
        int32_t chunks = 1;
        // A colour chunk leads the first frame and every frame whose palette differs.
        if (first || std::memcmp(ff.writtenPalette, image.palette, sizeof ff.writtenPalette) != 0) {
            std::memcpy(ff.writtenPalette, image.palette, sizeof ff.writtenPalette);
            uint8_t colour[kColourChunkSize] = {};
            putLe32(colour, kColourChunkSize);
            putLe16(colour + 4, kFlcColour256);
            // One packet; the two zero bytes behind it mean skip 0 and 256 colours, as FLCGetPal_
            // reads them.
            putLe16(colour + 6, 1);
            for (int i = 0; i < 256; ++i)
                for (int c = 0; c < 3; ++c) colour[10 + 3 * i + c] = image.palette[3 * i + 2 - c];
            FFWrite(ff.handle, colour, kColourChunkSize);
            frameSize += kColourChunkSize;
            chunks = 2;
        }
        const int64_t pixelChunk = frame + frameSize - kChunkHeader;
        FFWrite(ff.handle, zero, kChunkHeader);

        MemPtr<uint8_t> code;
        // The coders test their limit after each line, so the block must also hold the line that
        // passes it; 3 * w + 256 covers that line.
        FFAllocBlock(code, n + 3 * w + 256, __LINE__, "FF_FLC.FLCSave.cmpsdata");
        int64_t size = first ? FLCCmpsRLE_(image.Data(), w, h, code.get())
                             : FLICmpsDiff_(image.Data(), ff.previmg.get(), w, h, code.get());
        uint16_t type = first ? kFlcByteRun : kFlcDeltaFli;
        const uint8_t* data = code.get();
        if (size < 0) {
            type = kFlcCopy;
            size = n;
            data = image.Data();
        }
        FFWrite(ff.handle, data, size);
        MemFree(code);
        frameSize += size;
        if (first) {
            // The copy is for the ring frame in FLCClose. The header field set below is the place
            // where the second frame starts; it reaches the file when FLCClose rewrites the
            // header.
            ImgCopy(image, ff.FirstFrame);
            FFAllocBlock(ff.previmg, n, __LINE__, "FF_FLC.FLCSave.previmg");
            putLe32(ff.header + 84, uint32_t(frame + frameSize));
        }
        // Must follow the coding: copied earlier, the delta would compare the picture with itself
        // and find no change.
        std::memcpy(ff.previmg.get(), image.Data(), size_t(n));

        uint8_t c[kChunkHeader];
        putLe32(c, uint32_t(kChunkHeader + size));
        putLe16(c + 4, type);
        if (FSeek(ff.handle, pixelChunk) != 0) MonAbort();
        FFWrite(ff.handle, c, sizeof c);
        uint8_t f[kFrameHeader] = {};
        putLe32(f, uint32_t(frameSize));
        putLe16(f + 4, kFlcFrameType);
        putLe16(f + 6, uint16_t(chunks));
        if (FSeek(ff.handle, frame) != 0) MonAbort();
        FFWrite(ff.handle, f, sizeof f);
        if (FSeek(ff.handle, frame + frameSize) != 0) MonAbort();
        ++ff.counter;
        FFDone(rec);
    });
}

void FLCClose(FlcFile& ff) {
    MonProc("FF_FLC.FLCClose", [&] {
        if (ff.writer) {
            // Covers the steps up to the header, so that the handle can still be closed if one of
            // them fails; it is withdrawn before the normal close.
            MonSetCleanup([&ff] {
                if (ff.handle != K_AUTO) FClose(ff.handle);
                ff.handle = K_AUTO;
            });
            // The ring frame leads from the last frame back to the first.
            FLCSave(ff, ff.FirstFrame);
            ImgFree(ff.FirstFrame);
            MemFree(ff.previmg);
            // FLCSave counted the ring frame, but the header leaves it out: three saved pictures
            // give four frames in the file and a count of 3.
            --ff.frames;
            putLe32(ff.header, uint32_t(FGetSize(ff.handle)));
            WriteHeader(ff);
            MonSetCleanup(nullptr);
        }
        if (ff.handle != K_AUTO) FClose(ff.handle);
        ff.handle = K_AUTO;
    });
}

void FLCInfo(const std::string& name, MediaInfo& info) {
    MonProc("FF_FLC.FLCInfo", [&] {
        FlcFile ff;
        FLCOpen(ff, name);
        info.fileSize = double(ff.fileSize);
        info.width = ff.width;
        info.height = ff.height;
        info.bytesPerPixel = 1;
        info.bitsPerPixel = 8;
        info.frames = ff.frames;
        info.fps = ff.fps;
        info.videoCodec = "RLE + pixel difference from previous frame";
        info.hasVideo = ff.width > 0 ? -1 : 0;
        info.videoReadable = info.hasVideo;
        // FLCOpen leaves writer unset, so this closes the handle and writes nothing.
        FLCClose(ff);
    });
}

}  // namespace pelta
