/*
 * TIFOpen_ reads a file's header fields into a TifFile and judges whether its layout can be read;
 * TIFLoad refuses an unsupported file, while TIFInfo still reports it. Loading brings the accepted
 * layouts down to one byte a sample in blue, green, red order, and saving turns that order round
 * again. FmtSettings carries the choices between calls: the compression is used by the next save,
 * the grey range by the next 16-bit grey load. TIFGetTag goes round libtiff and walks the first
 * directory itself, so it needs no readable picture.
 */
#include "FF_TIF.h"

#include "Bytes.h"
#include "Errors.h"
#include "FFBasic.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace pelta {

namespace {

struct CompressionName {
    int32_t compression;
    const char* name;
};
// Names for display only: an entry here does not mean the pixels can be read, which ReadsMultiBit
// and Fax decide.
constexpr CompressionName kCompressionNames[] = {
    {1, "Uncompressed"},
    {2, "CCITT modified Huffman RLE"},
    {3, "CCITT Group 3 fax encoding"},
    {4, "CCITT Group 4 fax encoding"},
    {5, "Variable-Length-Code LZW (Lempel-Ziv & Welch)"},
    {6, "JPEG 6.0"},
    {7, "JPEG DCT compression"},
    {32766, "NeXT 2-bit RLE"},
    {32771, "#1 w/ word alignment"},
    {32773, "Macintosh RLE (PackBits)"},
    {32809, "ThunderScan RLE"},
    {32895, "IT8 CT w/padding"},
    {32896, "IT8 Linework RLE"},
    {32897, "IT8 Monochrome picture"},
    {32898, "IT8 Binary line art"},
    {32908, "Pixar companded 10bit LZW"},
    {32909, "Pixar companded 11bit ZIP"},
    {32946, "Deflate compression (modified LZ77)"},
    {32947, "Kodak DCS encoding"},
    {34661, "ISO JBIG"},
    {34676, "SGI Log Luminance RLE"},
    {34677, "SGI Log 24-bit packed"},
};

// Compressions read at 8 and 16 bits a sample; 8 is the registered number of
// Deflate, which libtiff reads as 32946.
bool ReadsMultiBit(int32_t c) { return c == 1 || c == 5 || c == 32773 || c == 32946 || c == 8 || c == 7; }
// The fax codings carry one bit a pixel, so this test selects the 1-bit path both in TIFOpen_ and
// in TIFSave.
bool Fax(int32_t c) { return c == 2 || c == 3 || c == 4; }
bool Writes(int32_t c) { return (ReadsMultiBit(c) && c != 8) || Fax(c); }

constexpr int32_t kTagOffsetList = 34071;

// Bytes of one value of a TIFF field type.
int32_t TypeSize(int32_t type) {
    switch (type) {
    case 1: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    // A size of 0 makes TIFGetTag return 0 and copy nothing for a type it does not know.
    default: return 0;
    }
}

// Turns one value read from a big-endian file into host (little-endian) order.
void ValueToHost(uint8_t* v, int32_t type) {
    switch (type) {
    case 3: case 8: std::reverse(v, v + 2); break;
    case 4: case 9: case 11: std::reverse(v, v + 4); break;
    // A rational is two 4-byte numbers. Each is reversed by itself so that the numerator stays
    // first: 00 00 00 48 00 00 00 01 becomes 48 00 00 00 01 00 00 00.
    case 5: case 10: std::reverse(v, v + 4), std::reverse(v + 4, v + 8); break;
    case 12: std::reverse(v, v + 8); break;
    default: break;
    }
}

// code is the error number raised when the file cannot be opened: 8 from reading, 11 from writing.
void Open(TifFile& f, const std::string& name, const char* mode, int32_t code) {
    FFCodecHooks();
    f.handle = TIFFOpen(name.c_str(), mode);
    if (!f.handle) FFCodecFail(kMonGroupImage, code, __LINE__);
}

}  // namespace

// Covers an error that leaves a method before its own close. Whoever closes the handle earlier
// must also null it, or it would be closed twice.
TifFile::~TifFile() {
    if (handle) TIFFClose(handle);
}

std::string TIFCompressionName(int32_t compression) {
    for (const CompressionName& c : kCompressionNames)
        if (c.compression == compression) return c.name;
    return "";
}

// The value is stored unchecked; TIFSave falls back to 1 (uncompressed) when it cannot write the
// one set here.
int32_t TIFSetCompression(int32_t compression) {
    if (compression != K_AUTO) FmtSettings.tiffCompression = compression;
    return FmtSettings.tiffCompression;
}

void TIFSetGrayRange(int32_t minimum, int32_t maximum) {
    FmtSettings.grey16Min = minimum;
    FmtSettings.grey16Max = maximum;
}

// Colour map entries are 16 bits wide, but some files fill them with 0 to 255 only. A single
// larger entry marks the whole map as 16-bit.
int32_t checkpal_(int32_t count, const uint16_t* red, const uint16_t* green, const uint16_t* blue) {
    for (int32_t i = 0; i < count; ++i)
        if (red[i] > 255 || green[i] > 255 || blue[i] > 255) return 16;
    return 8;
}

// May be called on a record that is already closed; TIFOpen_ does so first, so that no field of an
// earlier file survives.
void TIFClose_(TifFile& f) {
    if (f.handle) TIFFClose(f.handle);
    f.handle = nullptr;
    f.length = f.width = 0;
    f.scanlineSize = 0;
    f.bitsPerSample = f.samplesPerPixel = f.compression = f.photometric = f.planar = 0;
    f.supported = 0;
}

void TIFOpen_(TifFile& f, const std::string& name) {
    MonProc("FF_TIF.TIFOpen_", [&] {
        TIFClose_(f);
        Open(f, name, "r", 8);
        // These start at 0 so that a file without the tag ends up with a size that the check below
        // refuses.
        uint32_t width = 0, length = 0;
        TIFFGetField(f.handle, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(f.handle, TIFFTAG_IMAGELENGTH, &length);
        // libtiff writes through these pointers without knowing their type, so the fields must
        // stay uint16_t. The Defaulted calls supply the standard default, such as 1 bit or 1
        // sample, where a file omits the tag.
        TIFFGetFieldDefaulted(f.handle, TIFFTAG_COMPRESSION, &f.compression);
        TIFFGetFieldDefaulted(f.handle, TIFFTAG_PHOTOMETRIC, &f.photometric);
        TIFFGetFieldDefaulted(f.handle, TIFFTAG_BITSPERSAMPLE, &f.bitsPerSample);
        TIFFGetFieldDefaulted(f.handle, TIFFTAG_SAMPLESPERPIXEL, &f.samplesPerPixel);
        TIFFGetFieldDefaulted(f.handle, TIFFTAG_PLANARCONFIG, &f.planar);
        // TIFF sizes are unsigned 32-bit; without the limit a huge one would turn negative in the
        // int32_t field.
        f.width = int32_t(std::min<uint32_t>(width, INT32_MAX));
        f.length = int32_t(std::min<uint32_t>(length, INT32_MAX));
        // JPEG data of a YCbCr picture are delivered as red, green, blue.
        if (f.compression == 7 && f.photometric == PHOTOMETRIC_YCBCR) {
            // Must come before the scanline size is asked for, because the colour mode changes it
            // for subsampled pictures. The photometric value is changed too, so that the YCbCr
            // refusal below does not catch this case.
            TIFFSetField(f.handle, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            f.photometric = PHOTOMETRIC_RGB;
        }
        f.scanlineSize = int64_t(TIFFScanlineSize64(f.handle));
        const int64_t s = f.samplesPerPixel, b = f.bitsPerSample;
        bool ok = (s >= 1 && s <= 4 && (b == 8 || b == 16) && ReadsMultiBit(f.compression)) ||
                  (b == 1 && s == 1 && Fax(f.compression));
        // Separate planes, and lines that are not the packed samples of one row
        // (subsampled YCbCr), are not read.
        if (s > 1 && f.planar != PLANARCONFIG_CONTIG) ok = false;
        if (f.photometric == PHOTOMETRIC_YCBCR) ok = false;
        // TIFLoad computes its row positions and buffers from width and samples, so libtiff's line
        // must be exactly that long or rows would overrun. Ten RGB pixels of 8 bits need 30 bytes,
        // ten 1-bit pixels (10 + 7) / 8 = 2.
        if (f.scanlineSize != (int64_t(f.width) * s * b + 7) / 8 || f.width <= 0 || f.length <= 0) ok = false;
        // An unreadable layout is recorded, not raised, so that TIFInfo can still describe the
        // file.
        f.supported = ok ? -1 : 0;
    });
}

void TIFLoad(const std::string& name, Qimg& image) {
    MonProc("FF_TIF.TIFLoad", [&] {
        TifFile f;
        TIFOpen_(f, name);
        if (!f.supported) MonFail(kMonGroupImage, 1, __LINE__);
        const int64_t w = f.width, h = f.length, s = f.samplesPerPixel;
        // Grey with alpha is widened to blue, green, red and alpha.
        const int32_t bits = s == 2 ? 32 : int32_t(s * 8);
        if (ImgByteSize(w, h, bits) < 0) MonFail(kMonGroupMemory, kMemInvalidRequest, __LINE__);
        _imgalloc_(image, int32_t(w), int32_t(h), bits, __LINE__, "FF_TIF.TIFLoad.img");
        std::memset(image.palette, 0, kPaletteBytes);

        // Palette.
        uint8_t* pal = image.palette;
        if (f.photometric == PHOTOMETRIC_MINISWHITE || f.photometric == PHOTOMETRIC_MINISBLACK) {
            const bool inverted = f.photometric == PHOTOMETRIC_MINISWHITE;
            if (f.bitsPerSample == 1) {
                // Only entries 0 and 1 are used by 1-bit pictures. White goes to entry 0 when 0
                // means white, else to entry 1 at byte 3; the other stays black from the clearing
                // above.
                std::memset(pal + (inverted ? 0 : 3), 255, 3);
            } else if (inverted) {
                MakeInvGreyPal(pal);
            } else {
                MakeGreyPal(pal);
            }
        } else if (f.photometric == PHOTOMETRIC_PALETTE) {
            // The three arrays belong to libtiff and must not be freed here.
            uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
            if (TIFFGetField(f.handle, TIFFTAG_COLORMAP, &red, &green, &blue) && red && green && blue) {
                const int32_t count = f.bitsPerSample < 9 ? 1 << f.bitsPerSample : 256;
                // A 16-bit map keeps its high bytes (65535 >> 8 = 255); a map already within 0 to
                // 255 is taken unshifted, or it would turn black.
                const int shift = checkpal_(count, red, green, blue) == 16 ? 8 : 0;
                for (int32_t i = 0; i < count; ++i) {
                    pal[3 * i] = uint8_t(blue[i] >> shift);
                    pal[3 * i + 1] = uint8_t(green[i] >> shift);
                    pal[3 * i + 2] = uint8_t(red[i] >> shift);
                }
            }
        }

        // Pixels: 8-bit samples into data (the picture, or a two-sample block
        // widened afterwards).
        MemPtr<uint8_t> line, block, pairs;
        // Points at the picture itself unless there are two samples; those need a separate block,
        // since each pixel grows from two bytes to four.
        uint8_t* data = image.Data();
        if (s == 2) {
            FFAllocBlock(pairs, w * h * 2, __LINE__, "FF_TIF.TIFLoad.greyalpha");
            data = pairs.get();
        }
        const int64_t row = w * s;  // bytes of one 8-bit row
        // Rows are requested in rising order throughout, because compressed strips can only be
        // decoded from their start onwards.
        auto readLine = [&](void* buffer, int64_t y) {
            if (TIFFReadScanline(f.handle, buffer, uint32_t(y), 0) < 0) FFCodecFail(kMonGroupImage, 3, __LINE__);
        };
        // 16-bit colour and grey with alpha keep their high bytes; plain grey is
        // spread over its range.
        if (f.bitsPerSample == 16 && s >= 2) {
            FFAllocBlock(line, f.scanlineSize, __LINE__, "FF_TIF.TIFLoad.tempimg");
            const uint16_t* samples = reinterpret_cast<const uint16_t*>(line.get());
            for (int64_t y = 0; y < h; ++y) {
                readLine(line.get(), y);
                for (int64_t i = 0; i < row; ++i) data[y * row + i] = uint8_t(samples[i] >> 8);
            }
        } else if (f.bitsPerSample == 16) {
            // The whole picture is held at 16 bits, because the lowest and highest sample must be
            // known before the first one can be scaled.
            FFAllocBlock(block, f.scanlineSize * h, __LINE__, "FF_TIF.TIFLoad.tempimg");
            for (int64_t y = 0; y < h; ++y) readLine(block.get() + y * f.scanlineSize, y);
            const uint16_t* samples = reinterpret_cast<const uint16_t*>(block.get());
            const int64_t n = w * h * s;
            int32_t lo = 65535, hi = 0;
            for (int64_t i = 0; i < n; ++i) lo = std::min<int32_t>(lo, samples[i]), hi = std::max<int32_t>(hi, samples[i]);
            // A fixed limit replaces the measured one, each independently, which keeps the
            // brightness of several pictures comparable.
            if (FmtSettings.grey16Min != K_AUTO) lo = FmtSettings.grey16Min;
            if (FmtSettings.grey16Max != K_AUTO) hi = FmtSettings.grey16Max;
            // A range without width has nothing to spread: every sample is 0.
            const double step = (double(hi) - double(lo)) / 255.0;
            for (int64_t i = 0; i < n; ++i) {
                // With lo 1000 and hi 6100 the step is 20, so sample 3040 gives 102. Samples
                // outside a fixed range are clamped below: 900 gives -5 and becomes 0, 7000 gives
                // 300 and becomes 255.
                const double v = step == 0 ? 0 : std::round((double(samples[i]) - lo) / step);
                data[i] = uint8_t(std::clamp(v, 0.0, 255.0));
            }
        } else {
            for (int64_t y = 0; y < h; ++y) readLine(data + y * row, y);
            if (f.bitsPerSample == 1) {
                // Rows widened in place from their ends: one byte a pixel, most
                // significant bit first.
                for (int64_t y = 0; y < h; ++y) {
                    uint8_t* r = data + y * w;
                    // Going from the right, a write at x never destroys packed bits still needed,
                    // as those lie at or before byte x >> 3. Pixel 9 is bit 6 of byte 1.
                    for (int64_t x = w - 1; x >= 0; --x) r[x] = (r[x >> 3] >> (7 - (x & 7))) & 1;
                }
            }
        }
        if (s == 2) {
            uint8_t* out = image.Data();
            for (int64_t i = 0; i < w * h; ++i, out += 4)
                out[0] = out[1] = out[2] = data[2 * i], out[3] = data[2 * i + 1];
            MemFree(pairs);
        } else if (s >= 3) {
            // The file holds red first, the picture in memory blue first.
            SwapRBInPlace(int32_t(s), w * h, image.Data());
        }
        MemFree(line);
        MemFree(block);
        ImgSetDims(image, int32_t(w), int32_t(h), bits);
        TIFClose_(f);
    });
}

void TIFSave(const std::string& name, Qimg& source) {
    MonProc("FF_TIF.TIFSave", [&] {
        if (!ImgIsAllocated(source)) MonFail(kMonGroupImage, 9, __LINE__);
        FFWriteRec rec;
        FFInit(kFmtTiff, rec, &source, 1);
        int32_t compression = FmtSettings.tiffCompression;
        // A setting that can be read but not written, such as 8, also ends here as uncompressed.
        if (!Writes(compression)) compression = 1;
        const bool oneBit = Fax(compression);
        Qimg temp;
        Qimg* image = rec.image;
        // libtiff's JPEG coder takes no colour map: palette pictures go as 24 bits.
        if (compression == 7 && image->bitsPerPixel == 8) {
            // temp owns the converted pixels, so it must stay allocated until the last row is
            // written.
            ImgConvBpp(image, &temp, 24);
            image = &temp;
        }
        const int64_t w = image->width, h = image->height, bpp = image->bytesPerPixel;
        const int64_t rowBytes = oneBit ? (w + 7) / 8 : w * bpp;

        TifFile f;
        Open(f, name, "w", 11);
        // Set once the file exists, so that a later failure removes the half-written file. The
        // name is copied into the handler, which does not depend on the caller's string.
        MonSetCleanup([name] { std::remove(name.c_str()); });
        TIFF* t = f.handle;
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(oneBit ? 1 : 8));
        TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(compression));
        TIFFSetField(t, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT));
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(oneBit ? 1 : bpp));
        // Strips hold about 8 KB: rows of 3000 bytes go two to a strip. JPEG strips need a
        // multiple of 8 rows, and rows longer than 8192 bytes also use 8.
        const int64_t rowsPerStrip = compression == 7 || rowBytes > 8192 ? 8 : 8192 / rowBytes;
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(rowsPerStrip));
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
        if (oneBit) {
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISBLACK));
        } else if (bpp == 1) {
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_PALETTE));
            uint16_t map[3][256];
            // The palette is stored blue first, so 2 - c picks red for map 0. Multiplying by 257
            // spreads 255 to 65535 and leaves the original value in the high byte, which TIFLoad
            // takes back.
            for (int i = 0; i < 256; ++i)
                for (int c = 0; c < 3; ++c) map[c][i] = uint16_t(image->palette[3 * i + 2 - c] * 257);
            TIFFSetField(t, TIFFTAG_COLORMAP, map[0], map[1], map[2]);
        } else {
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
            // The fourth byte of a 32-bit picture is no colour and no alpha.
            if (bpp == 4) {
                const uint16_t extra[1] = {EXTRASAMPLE_UNSPECIFIED};
                TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
            }
        }

        MemPtr<uint8_t> line;
        Qimg rgb;
        const uint8_t* pixels = image->Data();
        if (oneBit) {
            // The brightness sum below reads three bytes a pixel, so other depths are converted
            // first.
            if (image->bitsPerPixel != 24) {
                ImgConvBpp(image, &rgb, 24);
                pixels = rgb.Data();
            }
        }
        FFAllocBlock(line, std::max<int64_t>(rowBytes, 1), __LINE__, "FF_TIF.TIFSave.tempLine");
        for (int64_t y = 0; y < h; ++y) {
            uint8_t* out = line.get();
            if (oneBit) {
                // Bits are only ever set below, so the previous row has to be cleared, the unused
                // bits at the row's end included.
                std::memset(out, 0, size_t(rowBytes));
                const uint8_t* p = pixels + y * w * 3;
                // The weights add up to 32768, so the shift by 15 gives a brightness of 0 to 255,
                // and 128 or more sets a white bit. Full green gives 149 and is white, full red 76
                // and is black. Pixel 9 sets 0x40 in byte 1.
                for (int64_t x = 0; x < w; ++x, p += 3)
                    if (((9798 * p[2] + 19235 * p[1] + 3735 * p[0]) >> 15) >= 128) out[x >> 3] |= uint8_t(0x80 >> (x & 7));
            } else if (bpp >= 3) {
                // The swap goes into the line buffer, leaving the picture's own pixels untouched.
                SwapRBRow(int32_t(bpp), w, out, pixels + y * rowBytes);
            } else {
                std::memcpy(out, pixels + y * rowBytes, size_t(rowBytes));
            }
            if (TIFFWriteScanline(t, out, uint32_t(y), 0) < 0) FFCodecFail(kMonGroupImage, 5, __LINE__);
        }
        MemFree(line);
        ImgFree(rgb);
        ImgFree(temp);
        // The directory is written at close; a failure there leaves no file.
        TIFF* done = f.handle;
        // Taken out of f so that its destructor does not close the handle a second time when the
        // failure below is raised.
        f.handle = nullptr;
        // TIFFClose returns nothing, so the flush is what makes a failed final write visible.
        if (!TIFFFlush(done)) {
            TIFFClose(done);
            FFCodecFail(kMonGroupImage, 5, __LINE__);
        }
        TIFFClose(done);
        // Lifted only after the close: from here on the file is complete and must be kept.
        MonSetCleanup(nullptr);
        FFDone(rec);
    });
}

void TIFInfo(const std::string& name, MediaInfo& info) {
    MonProc("FF_TIF.TIFInfo", [&] {
        TifFile f;
        TIFOpen_(f, name);
        info.width = f.width;
        info.height = f.length;
        // 16-bit samples count as 8 because TIFLoad keeps one byte of each, so 16-bit RGB reports
        // 24 bits. A fax picture reports 1 bit, rounded up to 1 byte below.
        info.bitsPerPixel = f.bitsPerSample == 16 ? f.samplesPerPixel * 8 : f.bitsPerSample * f.samplesPerPixel;
        info.bytesPerPixel = (info.bitsPerPixel + 7) / 8;
        info.frames = 1;
        info.videoCodec = TIFCompressionName(f.compression);
        info.hasVideo = f.width > 0 ? -1 : 0;
        info.videoReadable = f.supported;
        info.fileSize = FileSizeEx(name);
        TIFClose_(f);
    });
}

int32_t TIFGetTag(const std::string& name, int32_t tag, void* buffer, int32_t size) {
    int32_t result = 0;
    MonProc("FF_TIF.TIFGetTag", [&] {
        int32_t file = K_AUTO;
        if (FOpen(file, name, kFRead) != 0) MonAbort();
        uint8_t header[8];
        FFReadAt(file, 0, header, sizeof header);
        // Little-endian as written by most; big-endian files are read too.
        const bool big = header[0] == 'M' && header[1] == 'M';
        auto get16 = [big](const uint8_t* p) { return big ? bytes::getBe16(p) : bytes::getLe16(p); };
        auto get32 = [big](const uint8_t* p) { return big ? bytes::getBe32(p) : bytes::getLe32(p); };
        const int64_t directory = get32(header + 4);
        uint8_t count[2];
        FFReadAt(file, directory, count, sizeof count);
        const int32_t entries = get16(count);
        // A negative size counts as no room, giving a result of 0.
        const int64_t room = std::max<int32_t>(size, 0);
        for (int32_t i = 0; i < entries; ++i) {
            uint8_t e[12];
            // Entries follow the 2-byte count, 12 bytes each: tag, type, number of values, then
            // the value or its offset.
            FFReadAt(file, directory + 2 + 12 * int64_t(i), e, sizeof e);
            const int32_t entryTag = get16(e), type = get16(e + 2);
            const int64_t values = get32(e + 4);
            if (entryTag == kTagOffsetList) {
                // This test comes before the comparison with tag, so such an entry ends the search
                // whichever tag was asked for. Its count is taken as bytes and cut to the room
                // given.
                result = int32_t(std::min(values, room));
                if (buffer && result > 0) FFReadAt(file, get32(e + 8), buffer, result);
                break;
            }
            if (entryTag != tag) continue;
            const int32_t unit = TypeSize(type);
            result = int32_t(std::min<int64_t>(unit, room));
            if (buffer && result > 0) {
                // Values of more than four bytes together lie at the entry's offset.
                uint8_t v[8] = {};
                // The number of values decides the place, though only the first is read: one
                // 2-byte value lies in the entry, three take 6 bytes and lie at the offset.
                if (unit * values <= 4) std::memcpy(v, e + 8, size_t(unit));
                else FFReadAt(file, get32(e + 8), v, unit);
                // Reordered at full width before the copy is cut, so a short buffer gets the
                // low-order bytes: 00 00 01 02 read with size 2 gives 02 01.
                if (big) ValueToHost(v, type);
                std::memcpy(buffer, v, size_t(result));
            }
            break;
        }
        FClose(file);
    });
    return result;
}

}  // namespace pelta
