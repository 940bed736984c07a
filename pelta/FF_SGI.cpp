/*
 * Reads and writes SGI pictures of one to four 8-bit channels, which the file keeps as separate
 * planes with the bottom row first. SGILoad gathers the lines of all channels for one row and
 * interleaves them into blue-first pixels, whereas SGISave goes through the picture once per
 * channel. In coded files two tables after the header give the offset and length of each line; the
 * reader needs them before any pixel, and the writer leaves room for them and fills them in last.
 * SGIOpen_ settles the header for both SGILoad and SGIInfo, and the output setting is the only
 * state kept between calls.
 */
#include "FF_SGI.h"

#include "Bytes.h"
#include "Errors.h"
#include "FFBasic.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace pelta {

namespace {

using bytes::getBe16;
using bytes::getBe32;
using bytes::putBe16;
using bytes::putBe32;

// Plain planes start here; in coded files the tables of line offsets and lengths do.
constexpr int64_t kSgiHeaderSize = 512;

// Affects SGISave alone; SGILoad follows the storage byte of the file.
bool SgiRle = true;

// A run packet (count, byte) repeats the byte up to 127 times.
constexpr int64_t kSgiLongestRun = 127;

// One coded line into count bytes: stops at the closing 0, at the end of the
// code or when the line is full (a packet is cut there). Returns false when
// the code ends, without its closing 0, before the line is full.
bool SGIUnRLE(const uint8_t* in, int64_t inSize, uint8_t* out, int64_t count) {
    int64_t i = 0, o = 0;
    while (i < inSize && o < count) {
        const uint8_t c = in[i++];
        // The low seven bits are a count and the high bit tells the packet's kind: 0x83 is
        // followed by three bytes to copy, 0x03 by one byte to repeat three times.
        const int n = c & 127;
        // A closing 0 is accepted even when the line is not full; SGILoad has zeroed the line
        // beforehand, so the rest stays 0.
        if (n == 0) return true;
        if (c & 128) {
            for (int k = 0; k < n && o < count; ++k) {
                if (i >= inSize) return false;
                out[o++] = in[i++];
            }
        } else {
            if (i >= inSize) return false;
            const uint8_t v = in[i++];
            for (int k = 0; k < n && o < count; ++k) out[o++] = v;
        }
    }
    // A full line counts as complete even if its closing 0 was not reached.
    return o >= count;
}

// The byte of a picture pixel that holds output channel c (red, green, blue,
// alpha).
int ChannelByte(int c) { return c < 3 ? 2 - c : 3; }

}  // namespace

int32_t SGISetCodec(int32_t value) {
    if (value != K_AUTO) SgiRle = value != 0;
    return SgiRle ? -1 : 0;
}

// Holds back one byte, b. r counts its further repeats, l the bytes in the open literal packet,
// and header is that packet's count position. The bytes 41 41 41 42 43 (hex) become 03 41, then 82
// 42 43, then the closing 00.
int64_t SGIRLELine(const uint8_t* line, int64_t count, uint8_t* out) {
    int64_t o = 0;
    if (count > 0) {
        uint8_t b = line[0];
        int r = 0, l = 0;
        int64_t header = 0;
        auto run = [&] {
            out[o++] = uint8_t(r + 1);
            out[o++] = b;
            r = 0;
        };
        // The first literal byte reserves a place for the count, and the count is rewritten with
        // each byte added, so the packet is valid whenever it ends.
        auto literal = [&] {
            if (l == 0) header = o++;
            out[o++] = b;
            ++l;
            out[header] = uint8_t(128 + l);
            // Closes the packet at 125 bytes, which keeps the count within its seven bits; the
            // next literal opens a new one.
            if (l == 125) l = 0;
        };
        for (int64_t i = 1; i < count; ++i) {
            const uint8_t n = line[i];
            if (n == b) {
                // A run packet will follow, so the open literal packet ends here. Otherwise a
                // later literal would raise the count of a packet that no longer ends at the
                // output position.
                l = 0;
                // Writes a run of 126, after which the current byte starts the next one: 200 equal
                // bytes come out as runs of 126 and 74.
                if (r == 125) run();
                else ++r;
            } else {
                if (r > 0) run();
                else literal();
                b = n;
            }
        }
        // One byte or run is still pending after the loop.
        if (r > 0) run();
        else literal();
    }
    // The closing 0 is written for an empty line too, so the result is at least one byte long.
    out[o++] = 0;
    return o;
}

// Leaves the file open for the caller to close. Dimension and channel problems only clear
// supported, so SGIInfo can still describe such a file.
void SGIOpen_(SgiFileRec& f, const std::string& name) {
    MonProc("FF_SGI.SGIOpen_", [&] {
        f = SgiFileRec{};
        if (FOpen(f.handle, name, kFRead) != 0) MonAbort();
        f.fileSize = FGetSize(f.handle);
        // Only as much of the header as is needed to reach the last field used, four bytes at
        // offset 104.
        uint8_t h[108];
        FFReadAt(f.handle, 0, h, sizeof h);
        f.magic = getBe16(h);
        if (f.magic != 474) MonFail(kMonGroupImage, 2, __LINE__);
        f.storage = h[2];
        f.bytesPerChannel = h[3];
        f.dimension = getBe16(h + 4);
        f.width = getBe16(h + 6);
        f.height = getBe16(h + 8);
        f.channels = getBe16(h + 10);
        f.minimum = int32_t(getBe32(h + 12));
        f.maximum = int32_t(getBe32(h + 16));
        f.colourMap = int32_t(getBe32(h + 104));
        bool dimensionOk = true;
        switch (f.dimension) {
        // Fewer dimensions make the later size fields meaningless, so they are overwritten: one
        // dimension means a single row, and both one and two mean a single channel.
        case 1: f.height = 1; [[fallthrough]];
        case 2: f.channels = 1; break;
        case 3: break;
        default: dimensionOk = false;
        }
        f.supported = dimensionOk && f.bytesPerChannel == 1 && (f.storage == 0 || f.storage == 1) &&
                              f.channels >= 1 && f.channels <= 4 && f.colourMap == 0 && f.width > 0 && f.height > 0
                          ? -1
                          : 0;
    });
}

void SGILoad(const std::string& name, Qimg& image) {
    MonProc("FF_SGI.SGILoad", [&] {
        SgiFileRec f;
        SGIOpen_(f, name);
        if (!f.supported) MonFail(kMonGroupImage, 1, __LINE__);
        const int32_t ch = f.channels;
        const int64_t w = f.width, h = f.height;
        // Grey with alpha becomes grey in blue, green and red with the alpha in
        // the fourth byte.
        const int32_t bits = ch == 1 ? 8 : ch == 3 ? 24 : 32;
        if (ImgByteSize(w, h, bits) < 0) MonFail(kMonGroupMemory, kMemInvalidRequest, __LINE__);
        // Planes or tables the file cannot hold are refused before allocating.
        const int64_t need = f.storage == 0 ? w * h * ch : 8 * h * ch;
        if (kSgiHeaderSize + need > f.fileSize) MonFail(kMonGroupFile, kFileReadFault, __LINE__);
        if (f.storage == 1) FFNeedRunData(f.fileSize - kSgiHeaderSize - need, 2, kSgiLongestRun, w * h * ch, __LINE__);
        _imgalloc_(image, int32_t(w), int32_t(h), bits, __LINE__, "FF_SGI.SGILoad.img");
        if (!MemIsTracked(image.pixels)) MonAbort();
        std::memset(image.palette, 0, kPaletteBytes);
        MemPtr<uint8_t> line, code, starts, lengths;
        // Room for one picture row, with the lines of its channels one after another.
        FFAllocBlock(line, w * ch, __LINE__, "FF_SGI.SGILoad.templine");
        // Also the size of the code buffer, so the length test in the loop keeps each read inside
        // it.
        const int64_t lines = h * ch, codeMax = 2 * w + 2;
        if (f.storage == 1) {
            FFAllocBlock(starts, 4 * lines, __LINE__, "FF_SGI.SGILoad.linetbl");
            FFAllocBlock(lengths, 4 * lines, __LINE__, "FF_SGI.SGILoad.lentbl");
            FFAllocBlock(code, codeMax, __LINE__, "FF_SGI.SGILoad.cmpsline");
            FFReadAt(f.handle, kSgiHeaderSize, starts.get(), 4 * lines);
            FRead(f.handle, lengths.get(), 4 * lines);
        }
        const int32_t pixelBytes = image.bytesPerPixel;
        for (int64_t y = 0; y < h; ++y) {
            for (int32_t c = 0; c < ch; ++c) {
                uint8_t* out = line.get() + c * w;
                if (f.storage == 0) {
                    // Planes follow one another. With a width of 100 and a height of 50, row 2 of
                    // channel 1 lies at 512 + 52 * 100 = 5712.
                    FFReadAt(f.handle, kSgiHeaderSize + (c * h + y) * w, out, w);
                    continue;
                }
                // The tables are ordered like the planes: all rows of the first channel, then
                // those of the next. The entries are unsigned 32-bit values held in 64 bits, so
                // their sum below cannot wrap.
                const int64_t start = getBe32(starts.get() + 4 * (c * h + y));
                const int64_t length = getBe32(lengths.get() + 4 * (c * h + y));
                // A line longer than any coding of the row, or lying outside the
                // file, is not a line of this picture.
                if (length > codeMax || start + length > f.fileSize) MonFail(kMonGroupImage, 3, __LINE__);
                std::memset(out, 0, size_t(w));
                if (length == 0) MonFail(kMonGroupImage, 3, __LINE__);
                FFReadAt(f.handle, start, code.get(), length);
                if (!SGIUnRLE(code.get(), length, out, w)) MonFail(kMonGroupImage, 3, __LINE__);
            }
            // File row 0 is the bottom row.
            uint8_t* row = image.Data() + (h - 1 - y) * w * pixelBytes;
            const uint8_t* l = line.get();
            for (int64_t x = 0; x < w; ++x, row += pixelBytes) {
                switch (ch) {
                case 1: row[0] = l[x]; break;
                case 2: row[0] = row[1] = row[2] = l[x], row[3] = l[w + x]; break;
                default:
                    // Three or four channels: red goes to byte 2, green to 1, blue to 0 and alpha
                    // to 3.
                    for (int32_t c = 0; c < ch; ++c) row[ChannelByte(c)] = l[c * w + x];
                }
            }
        }
        MemFree(line);
        MemFree(code);
        MemFree(starts);
        MemFree(lengths);
        if (ch == 1) MakeGreyPal(image.palette);
        FClose(f.handle);
    });
}

void SGISave(const std::string& name, Qimg& source) {
    MonProc("FF_SGI.SGISave", [&] {
        if (!ImgIsAllocated(source)) MonFail(kMonGroupImage, 9, __LINE__);
        FFWriteRec rec;
        FFInit(kFmtSgi, rec, &source, 1);
        const Qimg& image = *rec.image;
        // The header has 16 bits for each size. The test comes before FDelete, so a refused
        // picture leaves an existing file alone.
        if (image.width > 0xFFFF || image.height > 0xFFFF) MonFail(kMonGroupGeneral, kGenOutOfRange, __LINE__);
        const int32_t ch = image.bytesPerPixel;
        const int64_t w = image.width, h = image.height, lines = h * ch;
        // Fields not set below stay 0, among them the colour map field that SGIOpen_ requires to
        // be 0.
        uint8_t header[kSgiHeaderSize] = {};
        putBe16(header, 474);
        header[2] = SgiRle ? 1 : 0;
        header[3] = 1;
        // Three dimensions are declared even for a single channel, so a reader takes the count
        // from the channel field.
        putBe16(header + 4, 3);
        putBe16(header + 6, uint16_t(w));
        putBe16(header + 8, uint16_t(h));
        putBe16(header + 10, uint16_t(ch));
        putBe32(header + 16, 255);
        if (FDelete(name) != 0) MonAbort();
        int32_t out = K_AUTO;
        if (FOpen(out, name, kFWrite | kFCreate) != 0) MonAbort();
        MonSetCleanup([name] { std::remove(name.c_str()); });
        FFWrite(out, header, sizeof header);
        MemPtr<uint8_t> line, code, starts, lengths;
        FFAllocBlock(line, w, __LINE__, "FF_SGI.SGISave.templine");
        if (SgiRle) {
            FFAllocBlock(code, 2 * w + 2, __LINE__, "FF_SGI.SGISave.cmpsline");
            FFAllocBlock(starts, 4 * lines, __LINE__, "FF_SGI.SGISave.linetbl");
            FFAllocBlock(lengths, 4 * lines, __LINE__, "FF_SGI.SGISave.lentbl");
            // Skips the space of both tables, as their contents are known only after the lines are
            // coded.
            if (FSeek(out, kSgiHeaderSize + 8 * lines) != 0) MonAbort();
        }
        // File offset of the next coded line; plain output does not use it.
        int64_t position = kSgiHeaderSize + 8 * lines;
        // Channels form the outer loop because the file wants a complete plane before the next one
        // begins.
        for (int32_t c = 0; c < ch; ++c) {
            const int byte = ChannelByte(c);
            for (int64_t y = 0; y < h; ++y) {
                // Starts from the last picture row, as the file's row 0 is the bottom one.
                const uint8_t* row = image.Data() + (h - 1 - y) * w * ch;
                for (int64_t x = 0; x < w; ++x) line[x] = row[x * ch + byte];
                if (!SgiRle) {
                    FFWrite(out, line.get(), w);
                    continue;
                }
                const int64_t n = SGIRLELine(line.get(), w, code.get());
                // The tables hold 32-bit offsets.
                if (position + n > UINT32_MAX) MonFail(kMonGroupGeneral, kGenOutOfRange, __LINE__);
                putBe32(starts.get() + 4 * (c * h + y), uint32_t(position));
                putBe32(lengths.get() + 4 * (c * h + y), uint32_t(n));
                FFWrite(out, code.get(), n);
                position += n;
            }
        }
        if (SgiRle) {
            // Back to the space left free after the header; the offsets go first and the lengths
            // directly behind them, as SGILoad expects.
            if (FSeek(out, kSgiHeaderSize) != 0) MonAbort();
            FFWrite(out, starts.get(), 4 * lines);
            FFWrite(out, lengths.get(), 4 * lines);
        }
        MemFree(line);
        MemFree(code);
        MemFree(starts);
        MemFree(lengths);
        FClose(out);
        FFDone(rec);
    });
}

// Describes the file, not the picture SGILoad would make: two 8-bit channels report 16 bits per
// pixel but load as 32. Height and channels are those SGIOpen_ settled from the dimension field.
void SGIInfo(const std::string& name, MediaInfo& info) {
    MonProc("FF_SGI.SGIInfo", [&] {
        SgiFileRec f;
        SGIOpen_(f, name);
        info.fileSize = double(f.fileSize);
        info.width = f.width;
        info.height = f.height;
        info.bytesPerPixel = f.channels;
        info.bitsPerPixel = f.channels * f.bytesPerChannel * 8;
        info.frames = 1;
        if (f.storage == 1) info.videoCodec = "Run Length Encoding (RLE)";
        info.hasVideo = f.width > 0 ? -1 : 0;
        info.videoReadable = f.supported;
        FClose(f.handle);
    });
}

}  // namespace pelta
