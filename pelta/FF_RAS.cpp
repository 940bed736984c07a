/*
 * Reads and writes Sun raster files: a 32-byte big-endian header, an optional colour map held as
 * separate planes, then rows padded to an even length. RASOpen_ only fills the record and judges
 * whether the format is supported; RASLoad checks the sizes against the file before allocating,
 * then reads the map and the pixels, and finally puts the bytes into blue, green, red order.
 * RASSave works the other way, coding each row with RASRLERow when run-length output is on and
 * correcting the header's length field once the coded size is known. The only state kept between
 * calls is that output setting.
 */
#include "FF_RAS.h"

#include "Bytes.h"
#include "Errors.h"
#include "FFBasic.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace pelta {

namespace {

using bytes::getBe32;
using bytes::putBe32;

// Eight fields of four bytes each.
constexpr int64_t kRasHeaderSize = 32;
constexpr int64_t kRasMaxMap = 768;  // 256 entries of red, green and blue

// Affects RASSave alone; RASLoad follows the type field of the file.
bool RasRle = true;

// A run packet (0x80, n, v) gives n + 1 bytes, at most 256.
constexpr int64_t kRasRunPacket = 3;
constexpr int64_t kRasLongestRun = 256;

// Decodes the run-length stream of the padded rows into the unpadded picture:
// the padding bytes are decoded like any other (a run may cover them) and
// dropped. Stops at the end of the input or of the picture. Returns the
// picture bytes filled (a last row without its padding is full).
int64_t RASUnRLE(const uint8_t* in, int64_t inSize, uint8_t* out, int64_t rowBytes, int64_t paddedBytes,
                 int64_t height) {
    int64_t i = 0, row = 0, col = 0;
    // Takes one decoded byte at the current place of the padded row. With 3 picture bytes in a row
    // padded to 4, the fourth byte moves the position on but is not stored.
    auto put = [&](uint8_t v) {
        if (col < rowBytes) out[row * rowBytes + col] = v;
        if (++col == paddedBytes) col = 0, ++row;
    };
    // While col stands on the padding the row already counts as full, hence the minimum; otherwise
    // a missing last padding byte would distort the result.
    const auto filled = [&] { return row * rowBytes + std::min(col, rowBytes); };
    while (i < inSize && row < height) {
        const uint8_t b = in[i++];
        if (b != 0x80) {
            put(b);
            continue;
        }
        // Code that breaks off inside a packet is not an error here: the count returned lets
        // RASLoad compare it with the size it needs.
        if (i >= inSize) return filled();
        const uint8_t n = in[i++];
        // 0x80 introduces packets, so a single 0x80 of picture data is coded as 0x80 0x00.
        if (n == 0) {
            put(0x80);
            continue;
        }
        if (i >= inSize) return filled();
        const uint8_t v = in[i++];
        // The count is one less than the run: 0x80 0x04 0x41 gives five bytes of 0x41. Testing the
        // row on every step keeps an overlong run inside the picture, and k is an int because a
        // byte could never exceed an n of 255.
        for (int k = 0; k <= n && row < height; ++k) put(v);
    }
    return filled();
}

}  // namespace

int32_t RASSetCodec(int32_t value) {
    if (value != K_AUTO) RasRle = value != 0;
    return RasRle ? -1 : 0;
}

// Holds back one byte, c, with r counting its further repeats, and writes them when a different
// byte arrives. The bytes 41 41 41 42 80 (hex) become 80 02 41, then 42, then 80 00. The worst
// case is a row of separate 0x80 bytes, which doubles in size.
int64_t RASRLERow(const uint8_t* row, int64_t count, uint8_t* out) {
    if (count <= 0) return 0;
    int64_t o = 0;
    int r = 0;
    uint8_t c = row[0];
    auto emit = [&] {
        if (r > 0) {
            out[o++] = 0x80;
            out[o++] = uint8_t(r);
            out[o++] = c;
        } else if (c == 0x80) {
            out[o++] = 0x80;
            out[o++] = 0x00;
        } else {
            out[o++] = c;
        }
        r = 0;
    };
    for (int64_t i = 1; i < count; ++i) {
        const uint8_t n = row[i];
        if (n == c) {
            // The count byte is full at 255, which stands for 256 bytes. The current byte then
            // starts the next run with r at 0: 300 equal bytes come out as runs of 256 and 44.
            if (r == 255) emit();
            else ++r;
        } else {
            emit();
            c = n;
        }
    }
    // The last byte or run is always still pending when the loop ends.
    emit();
    return o;
}

// Leaves the file open for the caller to close. The 32-bit fields go into 64-bit members, so large
// values stay positive and later products have room.
void RASOpen_(RasFileRec& f, const std::string& name) {
    MonProc("FF_RAS.RASOpen_", [&] {
        f = RasFileRec{};
        if (FOpen(f.handle, name, kFRead) != 0) MonAbort();
        f.fileSize = FGetSize(f.handle);
        uint8_t h[kRasHeaderSize];
        FFReadAt(f.handle, 0, h, kRasHeaderSize);
        f.magic = getBe32(h);
        if (f.magic != kRasMagic) MonFail(kMonGroupImage, 2, __LINE__);
        f.width = getBe32(h + 4);
        f.height = getBe32(h + 8);
        f.depth = getBe32(h + 12);
        // Kept for the record only; RASLoad works out the data size from the file size instead.
        f.length = getBe32(h + 16);
        f.type = getBe32(h + 20);
        f.mapType = getBe32(h + 24);
        f.mapLength = getBe32(h + 28);
        // The sizes must fit 32 signed bits because RASLoad narrows them when it allocates the
        // picture.
        f.supported = f.type <= 3 && (f.depth == 8 || f.depth == 24 || f.depth == 32) && f.width > 0 &&
                              f.height > 0 && f.width <= INT32_MAX && f.height <= INT32_MAX
                          ? -1
                          : 0;
    });
}

void RASLoad(const std::string& name, Qimg& image) {
    MonProc("FF_RAS.RASLoad", [&] {
        RasFileRec f;
        RASOpen_(f, name);
        if (!f.supported) MonFail(kMonGroupImage, 1, __LINE__);
        // A colour map longer than 256 entries, or one running past the end of
        // the file, belongs to no picture this reader knows.
        const int64_t pixelOffset = kRasHeaderSize + f.mapLength;
        // The limit of 768 also protects the fixed array that the map is read into below.
        if ((f.mapType == 1 && f.mapLength > kRasMaxMap) || pixelOffset > f.fileSize)
            MonFail(kMonGroupImage, 2, __LINE__);
        const int32_t bits = int32_t(f.depth);
        if (ImgByteSize(f.width, f.height, bits) < 0) MonFail(kMonGroupMemory, kMemInvalidRequest, __LINE__);
        // Rows are padded to an even number of bytes: 5 pixels of 24 bits take 15 bytes and are
        // stored as 16.
        const int64_t rowBytes = f.width * f.depth / 8, padded = rowBytes + (rowBytes & 1);
        const int64_t rest = f.fileSize - pixelOffset;
        // Plain rows the file cannot hold, even unpadded, and code that cannot
        // fill the padded rows, are refused before allocating.
        if (f.type != 2 && rowBytes * f.height > rest) MonFail(kMonGroupFile, kFileReadFault, __LINE__);
        // The last row may lack its padding, so that byte is not demanded: 10 rows of 15 bytes
        // need 159 decoded bytes, not 160.
        if (f.type == 2)
            FFNeedRunData(rest, kRasRunPacket, kRasLongestRun, padded * f.height - (padded - rowBytes), __LINE__);
        _imgalloc_(image, int32_t(f.width), int32_t(f.height), bits, __LINE__, "FF_RAS.RASLoad.img");
        if (!MemIsTracked(image.pixels)) MonAbort();
        std::memset(image.palette, 0, kPaletteBytes);
        if (f.mapType == 1 && f.mapLength > 0) {
            uint8_t map[kRasMaxMap];
            FFReadAt(f.handle, kRasHeaderSize, map, f.mapLength);
            // The map holds all reds, then all greens, then all blues, while the palette holds
            // blue, green, red triples. With 6 map bytes n is 2, and entry 0 takes its red from
            // map[0], green from map[2] and blue from map[4]. Entries from n on stay black.
            const int64_t n = f.mapLength / 3;
            for (int64_t i = 0; i < n; ++i) {
                image.palette[3 * i + 2] = map[i];
                image.palette[3 * i + 1] = map[n + i];
                image.palette[3 * i] = map[2 * n + i];
            }
        } else if (bits == 8) {
            // Eight bits without a colour map are grey levels.
            MakeGreyPal(image.palette);
        }
        uint8_t* pixels = image.Data();
        // Everything after the map is taken as code. Surplus bytes do no harm, as decoding stops
        // when the picture is full.
        if (f.type == 2) {
            MemPtr<uint8_t> data;
            FFAllocBlock(data, rest, __LINE__, "FF_RAS.RASLoad.cmpsdata");
            FFReadAt(f.handle, pixelOffset, data.get(), rest);
            FFNeedFilled(RASUnRLE(data.get(), rest, pixels, rowBytes, padded, f.height), rowBytes * f.height,
                         __LINE__);
            MemFree(data);
        } else if (padded != rowBytes && rest >= padded * f.height) {
            // Reading row by row leaves out the padding byte that one large read would put between
            // the rows.
            for (int64_t y = 0; y < f.height; ++y)
                FFReadAt(f.handle, pixelOffset + y * padded, pixels + y * rowBytes, rowBytes);
        } else {
            // Shorter than the padded size: the rows are taken unpadded.
            FFReadAt(f.handle, pixelOffset, pixels, rowBytes * f.height);
        }
        const int64_t count = f.width * f.height;
        // The file has the fourth byte first; turning each pixel left by one moves it to the end.
        // This has to come before the swap below, which exchanges the first and third bytes of a
        // pixel.
        if (bits == 32)
            for (int64_t i = 0; i < count; ++i) std::rotate(pixels + 4 * i, pixels + 4 * i + 1, pixels + 4 * i + 4);
        // Type 3 stores red first. Eight-bit pixels are palette indexes and have nothing to swap.
        if (f.type == 3 && bits >= 24) SwapRBInPlace(image.bytesPerPixel, count, pixels);
        FClose(f.handle);
    });
}

void RASSave(const std::string& name, Qimg& source) {
    MonProc("FF_RAS.RASSave", [&] {
        if (!ImgIsAllocated(source)) MonFail(kMonGroupImage, 9, __LINE__);
        FFWriteRec rec;
        FFInit(kFmtSunRaster, rec, &source, 1);
        const Qimg& image = *rec.image;
        const int64_t bpp = image.bytesPerPixel, rowBytes = int64_t(image.width) * bpp;
        const int64_t padded = rowBytes + (rowBytes & 1);
        // The length field has 32 bits. The test stands before FDelete, so a picture that is too
        // large leaves an existing file of that name alone.
        if (padded * image.height > UINT32_MAX) MonFail(kMonGroupGeneral, kGenOutOfRange, __LINE__);
        bool map = false;
        // A palette that is entirely zero is treated as absent: no map is written, and RASLoad
        // then gives the pixels a grey palette.
        if (bpp == 1)
            for (int i = 0; i < kPaletteBytes && !map; ++i) map = image.palette[i] != 0;
        uint8_t h[kRasHeaderSize];
        putBe32(h, kRasMagic);
        putBe32(h + 4, uint32_t(image.width));
        putBe32(h + 8, uint32_t(image.height));
        putBe32(h + 12, uint32_t(8 * bpp));
        // Final for plain files; for coded files it is a placeholder until the coded size is
        // known.
        putBe32(h + 16, uint32_t(padded * image.height));
        putBe32(h + 20, RasRle ? 2 : 1);
        putBe32(h + 24, map ? 1 : 0);
        putBe32(h + 28, map ? uint32_t(kRasMaxMap) : 0);
        if (FDelete(name) != 0) MonAbort();
        int32_t out = K_AUTO;
        if (FOpen(out, name, kFWrite | kFCreate) != 0) MonAbort();
        MonSetCleanup([name] { std::remove(name.c_str()); });
        FFWrite(out, h, kRasHeaderSize);
        if (map) {
            uint8_t planes[kRasMaxMap];
            for (int i = 0; i < 256; ++i) {
                planes[i] = image.palette[3 * i + 2];
                planes[256 + i] = image.palette[3 * i + 1];
                planes[512 + i] = image.palette[3 * i];
            }
            FFWrite(out, planes, kRasMaxMap);
        }
        MemPtr<uint8_t> line, code;
        FFAllocBlock(line, rowBytes, __LINE__, "FF_RAS.RASSave.templine");
        // RASRLERow may need this much for one row.
        if (RasRle) FFAllocBlock(code, 2 * rowBytes + 2, __LINE__, "FF_RAS.RASSave.cmpsline");
        // Written after the row's own code and outside any run. A zero byte stands for itself in
        // the run-length code, so the same byte serves coded and plain files.
        const uint8_t pad = 0;
        int64_t written = 0;
        for (int64_t y = 0; y < image.height; ++y) {
            const uint8_t* row = image.Data() + y * rowBytes;
            if (bpp == 4) {
                // Blue, green, red, fourth into fourth, blue, green, red: the
                // fourth byte goes first as it is (readers take it as alpha).
                for (int64_t x = 0; x < image.width; ++x) {
                    line[4 * x] = row[4 * x + 3];
                    std::memcpy(line.get() + 4 * x + 1, row + 4 * x, 3);
                }
                // Only the pointer changes, so the picture being saved keeps its byte order.
                row = line.get();
            }
            if (RasRle) {
                const int64_t n = RASRLERow(row, rowBytes, code.get());
                FFWrite(out, code.get(), n);
                written += n;
            } else {
                FFWrite(out, row, rowBytes);
                written += rowBytes;
            }
            if (padded != rowBytes) {
                FFWrite(out, &pad, 1);
                // The decoder consumes the padding like other bytes, so it belongs to the coded
                // length.
                ++written;
            }
        }
        if (RasRle) {
            // The length field of a coded file counts the coded bytes: readers
            // take that many bytes of code.
            if (written > UINT32_MAX) MonFail(kMonGroupGeneral, kGenOutOfRange, __LINE__);
            uint8_t length[4];
            putBe32(length, uint32_t(written));
            // Offset 16 is the length field, the fifth of the header.
            if (FSeek(out, 16) != 0) MonAbort();
            FFWrite(out, length, 4);
        }
        MemFree(line);
        MemFree(code);
        FClose(out);
        FFDone(rec);
    });
}

void RASInfo(const std::string& name, MediaInfo& info) {
    MonProc("FF_RAS.RASInfo", [&] {
        RasFileRec f;
        RASOpen_(f, name);
        info.fileSize = double(f.fileSize);
        // The header may hold values up to 4294967295, and unsupported files are reported too, so
        // the figures are capped before narrowing.
        info.width = int32_t(std::min<int64_t>(f.width, INT32_MAX));
        info.height = int32_t(std::min<int64_t>(f.height, INT32_MAX));
        // Rounded up to whole bytes: a depth of 1 reports one byte.
        info.bytesPerPixel = int32_t(std::min<int64_t>((f.depth + 7) / 8, INT32_MAX));
        info.bitsPerPixel = int32_t(std::min<int64_t>(f.depth, INT32_MAX));
        info.frames = 1;
        if (f.type == 2) info.videoCodec = "Run Length Encoding (RLE)";
        info.hasVideo = info.width > 0 ? -1 : 0;
        info.videoReadable = f.supported;
        FClose(f.handle);
    });
}

}  // namespace pelta
