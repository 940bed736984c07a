/*
 * Finds the reader or writer for a media file and passes pictures, sound and positions through it.
 * A file name is matched against extension tables, and the identifier found selects a row of
 * function pointers for still pictures or for movies. TGA, PCX and BMP are coded here: an open
 * step parses the header into an ImgFileRec, which the load and info routines then use. A movie
 * must be opened or created first; that builds the format's record inside a MovieRec and binds
 * pointers to its counters, and closing destroys it. These operations run in monitor frames, whose
 * cleanup functions remove half-written files and destroy half-built records.
 */
#include "ConForm.h"

#include "Bytes.h"
#include "Errors.h"
#include "FFBasic.h"
#include "FF_AVI.h"
#include "FF_BAY.h"
#include "FF_FLC.h"
#include "FF_GIF.h"
#include "FF_HAV.h"
#include "FF_JPG.h"
#include "FF_MPG.h"
#include "FF_OGG.h"
#include "FF_PNG.h"
#include "FF_PNM.h"
#include "FF_RAS.h"
#include "FF_SGI.h"
#include "FF_TIF.h"
#include "FF_WAV.h"
#include "FF_XPM.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace pelta {

// Searched from the top, and the first row that lists the extension wins. The extensions of a row
// stand in one string, each with its leading point and nothing between them: ".flc.fli" holds two.
const FmtRow FmtReadTable[kFmtReadRows] = {
    {kFmtHav, 26, ".hav", "HAV", "High quality Audio Video", "HAV, High quality Audio Video"},
    {kFmtGif, 11, ".gif", "GIF", "Graphics Interchange Format", "GIF, Graphics Interchange Format"},
    {kFmtBmp, 9, ".bmp.dib.rle", "BMP", "Windows Device Independent Bitmap",
     "BMP/DIB, Windows Device Independent Bitmap"},
    {kFmtFlic, 10, ".flc.fli", "FLIC", "Autodesk FLIC", "FLIC/FLIC-Pro, Autodesk"},
    {kFmtSunRaster, 9, ".ras.sun.im1", "RGB", "Sun Raster Image", "RAS, Sun Raster Image"},
    {kFmtSgi, 9, ".rgb.rgba.bw.sgi", "SGI", "Silicon Graphics Image", "RGB, Silicon Graphics Image"},
    {kFmtPnm, 9, ".pnm.ppm.pgm", "PNM", "Portable Image", "PNM, Portable Image"},
    {kFmtPcx, 9, ".pcx", "PCX", "Zsoft Paintbrush", "PCX, Zsoft Paintbrush"},
    {kFmtPng, 9, ".png", "PNG", "Portable Network Graphics", "PNG, Portable Network Graphics"},
    {kFmtAvi, 26, ".avi.ivf", "AVI", "Windows Audio Video Interleaved", "AVI, Windows Audio Video Interleaved"},
    {kFmtWav, 20, ".wav", "WAV", "Windows Wave Sound", "WAV, Windows Wave Sound"},
    {kFmtJpeg, 9, ".jpg.jpeg.jfif.jpe.J", "JPEG", "Joint Photographic Experts Group",
     "JPEG, Joint Photographic Experts Group"},
    {kFmtTiff, 9, ".tif.tiff", "TIFF", "Tagged Image File Format", "TIFF, Tagged Image File Format"},
    {kFmtMpeg, 26, ".mpg.mpeg.m1v.m2v.mpe.dat", "MPEG", "Moving Pictures Experts Group",
     "MPEG, Moving Pictures Experts Group"},
    {kFmtTga, 9, ".tga", "TGA", "Truevision Targa", "TGA, Truevision Targa"},
    {kFmtBayer, 9, ".bay", "BAY", "Bayer Image", "BAY, Bayer Image"},
    {kFmtXpm, 9, ".xpm", "XPM", "X PixMap", "XPM, X PixMap"},
    {kFmtMpegAudio, 20, ".mp3.mp2.m2a.mpa", "MPA", "MPEG Audio Layer I/II/III", "MP3/MPA, MPEG Audio Layer I/II/III"},
    {kFmtOgg, 20, ".ogg", "OGG", "Ogg Vorbis Audio", "OGG, Ogg Vorbis Audio"},
};

// Lists what can be written, which is less than what can be read: GIF and Bayer have no row, and
// MPEG audio accepts only ".mp2". A name with another extension gets K_AUTO here even when the
// read table knows it.
const FmtRow FmtWriteTable[kFmtWriteRows] = {
    {kFmtAvi, 26, ".avi", "AVI", "Windows Audio Video Interleaved", "AVI, Windows Audio Video Interleaved"},
    {kFmtBmp, 9, ".bmp.dib", "BMP", "Windows Device Independent Bitmap", "BMP/DIB, Windows Device Independent Bitmap"},
    {kFmtFlic, 10, ".flc", "FLIC", "Autodesk FLIC", "FLIC/FLIC-Pro, Autodesk"},
    {kFmtHav, 26, ".hav", "HAV", "High quality Audio Video", "HAV, High quality Audio Video"},
    {kFmtJpeg, 9, ".jpg.jpeg", "JPEG", "Joint Photographic Experts Group", "JPEG, Joint Photographic Experts Group"},
    {kFmtPcx, 9, ".pcx", "PCX", "Zsoft Paintbrush", "PCX, Zsoft Paintbrush"},
    {kFmtPng, 9, ".png", "PNG", "Portable Network Graphics", "PNG, Portable Network Graphics"},
    {kFmtTga, 9, ".tga", "TGA", "Truevision Targa", "TGA, Truevision Targa"},
    {kFmtMpeg, 26, ".mpg.mpeg.m1v.m2v.dat", "MPEG", "Moving Pictures Experts Group",
     "MPEG, Moving Pictures Experts Group"},
    {kFmtWav, 20, ".wav", "WAV", "Windows Wave Sound", "WAV, Windows Wave Sound"},
    {kFmtSgi, 9, ".rgb.sgi", "SGI", "Silicon Graphics Image", "RGB, Silicon Graphics Image"},
    {kFmtSunRaster, 9, ".ras.sun.im1", "RGB", "Sun Raster Image", "RAS, Sun Raster Image"},
    {kFmtPnm, 9, ".ppm.pnm", "PPM", "Portable PixelMap", "PPM, Portable PixelMap"},
    {kFmtTiff, 9, ".tif.tiff", "TIFF", "Tagged Image File Format", "TIFF, Tagged Image File Format"},
    {kFmtXpm, 9, ".xpm", "XPM", "X PixMap", "XPM, X PixMap"},
    {kFmtMpegAudio, 20, ".mp2", "MPA", "MPEG Audio Layer II", "MP2, MPEG Audio Layer II"},
    {kFmtOgg, 20, ".ogg", "OGG", "Ogg Vorbis Audio", "OGG, Ogg Vorbis Audio"},
};

namespace {

struct Table {
    const FmtRow* rows;
    int count;
};

Table TableOf(int32_t which) {
    if (which == kFmtWrite) return {FmtWriteTable, kFmtWriteRows};
    // Any value other than kFmtWrite selects the read table.
    return {FmtReadTable, kFmtReadRows};
}

// The extension of the file-name part (from its last point on), lower case,
// followed by a point: "." for a name without an extension.
std::string MatchKey(const std::string& name) {
    size_t slash = name.find_last_of('/');
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    // The last point counts only when it lies in the file-name part: "dir.v2/shot" has its point
    // before the slash and so has no extension.
    size_t dot = name.find_last_of('.');
    std::string ext = dot != std::string::npos && dot >= start ? name.substr(dot) : std::string();
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext + ".";
}

}  // namespace

void FmtTableRow(const std::string& name, FmtRow& row, int32_t which) {
    row = FmtRow{};
    // The identifier is set before the search, so a name that matches nothing leaves an empty row
    // with K_AUTO in it.
    row.id = K_AUTO;
    std::string key = MatchKey(name);
    // A lone point would be found in the first row's string, so a name without an extension has to
    // stop here.
    if (key == ".") return;
    Table t = TableOf(which);
    // The key begins with the extension's point and ends with an added one, so
    // only a whole listed extension matches.
    for (int i = 0; i < t.count; ++i) {
        // The point added to the list lets its last entry match too: ".fli." is found in
        // ".flc.fli." while ".fl." is not.
        if ((std::string(t.rows[i].extensions) + ".").find(key) != std::string::npos) {
            row = t.rows[i];
            return;
        }
    }
}

int32_t FmtIdOf(const std::string& name, int32_t which) {
    FmtRow row;
    FmtTableRow(name, row, which);
    return row.id;
}

bool IsWriteId(int32_t id) {
    for (const FmtRow& row : FmtWriteTable)
        if (row.id == id) return true;
    return false;
}

// The caps depend on the table asked, and an identifier that this table does not list gives
// K_AUTO, just as K_AUTO itself does.
int32_t FmtCaps(int32_t id, int32_t which) {
    if (id == K_AUTO) return K_AUTO;
    Table t = TableOf(which);
    for (int i = 0; i < t.count; ++i)
        if (t.rows[i].id == id) return t.rows[i].caps;
    return K_AUTO;
}

int32_t UniMode(int32_t id, int32_t frames) {
    // K_AUTO, as an unsigned number, lies above every identifier.
    if (id == 0 || uint32_t(id) >= 20) return 0;
    // Formats that hold a movie or sound give 3 whatever the frame count. GIF does so only from
    // two frames on, and the remaining picture formats give 1 for a single frame and 2 for more.
    switch (id) {
    case kFmtFlic:
    case kFmtAvi:
    case kFmtHav:
    case kFmtMpeg:
    case kFmtWav:
    case kFmtMpegAudio:
    case kFmtOgg: return 3;
    case kFmtGif: return frames < 2 ? 1 : 3;
    default: return frames < 2 ? 1 : 2;
    }
}

// ---------------------------------------------------------------- still pictures

namespace {

using bytes::getLe16;
using bytes::getLe32;
using bytes::putLe16;
using bytes::putLe32;

// The line number comes from the caller, so a failure names the place that asked for the picture.
// The size is tested while it is still 64 bits wide, before the casts below could cut it.
void AllocImage(Qimg& image, int64_t width, int64_t height, int32_t bits, int line, const char* tag) {
    if (ImgByteSize(width, height, bits) < 0) MonFail(kMonGroupMemory, kMemInvalidRequest, line);
    _imgalloc_(image, int32_t(width), int32_t(height), bits, line, tag);
    // Without a registered block there is nothing to write pixels to, so the frame is given up
    // here.
    if (!MemIsTracked(image.pixels)) MonAbort();
    // A file without a colour map thus gets a black palette instead of leftovers of an earlier
    // picture.
    std::memset(image.palette, 0, kPaletteBytes);
}

// Uncompressed rows that the file cannot hold are refused before the picture
// is allocated, as the read of them would fail.
void NeedRows(const ImgFileRec& f, int64_t gap) {
    // The last row needs no gap after it: three rows of 5 bytes with a gap of 3 take 8 * 2 + 5 =
    // 21 bytes.
    const int64_t need = f.height > 0 ? (f.rowBytes + gap) * (f.height - 1) + f.rowBytes : 0;
    // A negative imageBytes is the mark DIBOpen_ leaves when the size does not fit 64 bits.
    if (f.imageBytes < 0 || f.pixelOffset + need > f.fileSize) MonFail(kMonGroupFile, kFileReadFault, __LINE__);
}

// Opens a writer's file anew; should the writer fail, its frame removes what
// was written so far.
int32_t CreateOutput(const std::string& name) {
    if (FDelete(name) != 0) MonAbort();
    int32_t handle = K_AUTO;
    if (FOpen(handle, name, kFWrite | kFCreate) != 0) MonAbort();
    // Registered only once the file is open, and in the frame of the calling save routine, as this
    // function opens none of its own. The name is captured by value because the cleanup can run
    // after this call has returned.
    MonSetCleanup([name] { std::remove(name.c_str()); });
    return handle;
}

// The picture a writer stores: at a depth the format holds.
Qimg& Prepare(int32_t format, FFWriteRec& rec, Qimg& image) {
    if (!ImgIsAllocated(image)) MonFail(kMonGroupImage, 9, __LINE__);
    FFInit(format, rec, &image, 1);
    // The writer has to use this picture and not its argument, since FFInit decides which picture
    // suits the format. The record must stay alive until FFDone.
    return *rec.image;
}

void FillInfo(MediaInfo& info, const ImgFileRec& f, bool rle, bool hasVideo) {
    info.fileSize = double(f.fileSize);
    info.width = f.width;
    info.height = f.height;
    info.bytesPerPixel = f.bytesPerPixel;
    info.bitsPerPixel = f.bitsPerPixel;
    info.frames = 1;
    // Without run-length coding the codec text stays as the caller passed it in.
    if (rle) info.videoCodec = "Run Length Encoding (RLE)";
    info.hasVideo = hasVideo ? -1 : 0;
    info.videoReadable = f.supported;
}

// Shared by all TGA saves: TGASetCodec changes it, and TGASave_ reads it for both the type byte
// and the row coding.
bool TgaRle = true;

// Reads the pixel data, from its offset to the end of the file, into CmpsData.
void GetCmpsData_(ImgFileRec& f) {
    // An offset beyond the end of the file gives size 0; no block is allocated then, and the
    // unpackers see empty input.
    f.compressedSize = std::max<int64_t>(f.fileSize - f.pixelOffset, 0);
    if (f.compressedSize == 0) return;
    FFAllocBlock(f.CmpsData, f.compressedSize, __LINE__, "ConForm.GetCmpsData_.imgf.CmpsData");
    FFReadAt(f.handle, f.pixelOffset, f.CmpsData.get(), f.compressedSize);
}

// Height rows of rowBytes from the pixel offset, the file's rows rowBytes + gap
// apart, into rows stride bytes apart (the last row first for a bottom-up file).
void Dsk2Mem_(const ImgFileRec& f, uint8_t* pixels, int64_t gap, int64_t stride) {
    for (int64_t i = 0; i < f.height; ++i) {
        // In a bottom-up file of three rows, the first stored row goes to row 2 and the last to
        // row 0.
        const int64_t row = f.bottomUp ? f.height - 1 - i : i;
        FFReadAt(f.handle, f.pixelOffset + i * (f.rowBytes + gap), pixels + row * stride, f.rowBytes);
    }
}

// The picture's rows from the last to the first, each followed by gap zeros.
void Mem2Dsk_(int32_t handle, const Qimg& image, int64_t gap) {
    const int64_t rb = int64_t(image.width) * image.bytesPerPixel;
    // The gap must not exceed these four bytes; the BMP writer needs at most 3 and TGA none.
    const uint8_t zeros[4] = {};
    for (int64_t r = image.height - 1; r >= 0; --r) {
        FFWrite(handle, image.Data() + r * rb, rb);
        if (gap > 0) FFWrite(handle, zeros, gap);
    }
}

// ---- TGA

// TGA packets: a run repeats one pixel up to 128 times.
constexpr int64_t kTgaLongestRun = 128;

// Returns the bytes of the picture filled.
int64_t TGAUnRLE(const uint8_t* in, int64_t inSize, uint8_t* out, int64_t outSize, int32_t bpp) {
    int64_t i = 0, o = 0;
    // The output limit is tested once per pixel, so outSize must be a multiple of bpp, or the last
    // copy would pass the end. The callers' picture size, width times height times pixel bytes,
    // meets this. Packets may run across row ends.
    while (i < inSize && o < outSize) {
        const uint8_t h = in[i++];
        if (h >= 128) {
            if (i + bpp > inSize) break;
            // Headers from 128 up are runs of h - 127 pixels: 128 gives one and 255 gives 128.
            for (int n = h - 127; n > 0 && o < outSize; --n, o += bpp) std::memcpy(out + o, in + i, size_t(bpp));
            i += bpp;
        } else {
            // A header below 128 announces h + 1 separate pixels. If the input ends inside them,
            // the bytes filled so far are returned and the caller judges the shortfall.
            for (int n = h + 1; n > 0 && o < outSize; --n, o += bpp, i += bpp) {
                if (i + bpp > inSize) return o;
                std::memcpy(out + o, in + i, size_t(bpp));
            }
        }
    }
    return o;
}

// ---- PCX

// PCX packets: a run repeats one byte up to 63 times.
constexpr int64_t kPcxLongestRun = 63;

// Fills count bytes; stops early when the input is used up. Returns the bytes filled.
int64_t PCXUnRLE(const uint8_t* in, int64_t inSize, uint8_t* out, int64_t count) {
    int64_t i = 0, o = 0;
    while (i < inSize && o < count) {
        const uint8_t c = in[i++];
        // The two top bits mark a run and the lower six hold its length: 0xC5 followed by 7 gives
        // five bytes of 7. A length of zero uses up the value byte and writes nothing.
        if (c >= 192) {
            if (i >= inSize) break;
            const uint8_t v = in[i++];
            for (int n = c & 63; n > 0 && o < count; --n) out[o++] = v;
        } else {
            out[o++] = c;
        }
    }
    return o;
}

// ---- BMP

// RLE8 can leave any number of pixels unwritten (end of line, end of bitmap), so
// its code bounds no picture size: such pictures get a size limit of their own.
constexpr int64_t kRle8MaxPictureBytes = int64_t(128) << 20;

// Returns false when the code ends before the end-of-bitmap mark and before
// the last row.
bool DIBUnRLE8(const uint8_t* in, int64_t inSize, uint8_t* out, int64_t width, int64_t height) {
    // Row 0 is the first row in the file, which is the bottom one; DIBLoad_ turns the picture over
    // afterwards. The output must hold width * height bytes.
    int64_t i = 0, x = 0, y = 0;
    auto put = [&](uint8_t v) {
        // Writes outside the picture are dropped while x still moves on, so a damaged jump or an
        // overlong row cannot leave the buffer.
        if (x < width && y < height) out[y * width + x] = v;
        ++x;
    };
    while (i + 1 < inSize && y < height) {
        const uint8_t count = in[i], value = in[i + 1];
        i += 2;
        if (count > 0) {
            // A run stops at the row end and does not continue in the next row, which starts only
            // with an end-of-line code.
            for (int n = 0; n < count && x < width; ++n) put(value);
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            ++y;
        } else if (value == 1) {  // end of bitmap
            return true;
        } else if (value == 2) {  // delta: later writes past the row are dropped
            if (i + 1 >= inSize) return false;
            // The two bytes move the position right and up by the amounts given; the pixels passed
            // over are not written.
            x += in[i];
            y += in[i + 1];
            i += 2;
        } else {
            if (i + value > inSize) return false;
            for (int n = 0; n < value; ++n) put(in[i + n]);
            // Literal bytes are padded to an even count, so five of them occupy six bytes of
            // input.
            i += value + (value & 1);
        }
    }
    // Code that stops without the end mark is accepted if it has moved past the last row.
    return y >= height;
}

}  // namespace

// K_AUTO only asks for the setting. Any other value changes it first, zero switching the coding
// off, and the result is -1 for on and 0 for off.
int32_t TGASetCodec(int32_t value) {
    if (value != K_AUTO) TgaRle = value != 0;
    return TgaRle ? -1 : 0;
}

// Each pixel is compared with the one before it, c, which is written only once its successor is
// known. Pixels A A A B give the bytes 130 A 0 B: a run of three, then one literal. A row is coded
// by itself, so no packet crosses into the next row.
int64_t TGARLERow(const uint8_t* row, int64_t pixels, int32_t bpp, uint8_t* out) {
    if (pixels <= 0) return 0;
    int64_t o = 0, header = 0;
    // The first counter holds repeats beyond the first pixel, so 127 means a full run of 128; the
    // second holds the pixels already in the open literal packet. At most one of them is above
    // zero.
    int32_t r = 0, l = 0;
    const uint8_t* c = row;
    auto run = [&] {
        out[o++] = uint8_t(128 + r);
        std::memcpy(out + o, c, size_t(bpp));
        o += bpp;
        r = 0;
    };
    auto literal = [&] {
        // The header byte is reserved with the first pixel of a packet and rewritten for each
        // further one, so it is right whenever the packet ends.
        if (l == 0) header = o++;
        out[header] = uint8_t(l);
        std::memcpy(out + o, c, size_t(bpp));
        o += bpp;
        // After 128 pixels the packet is full, and the next literal starts a new header.
        if (++l == 128) l = 0;
    };
    for (int64_t i = 1; i < pixels; ++i) {
        const uint8_t* n = row + i * bpp;
        if (std::memcmp(n, c, size_t(bpp)) == 0) {
            // A repeat closes the literal packet; otherwise a later literal would add to a header
            // that lies before the run.
            l = 0;
            if (r == 127) {
                // The run is full, so it is written out and the equal pixel becomes the first of a
                // new one.
                run();
                c = n;
            } else {
                ++r;
            }
        } else {
            if (r > 0) run();
            else literal();
            c = n;
        }
    }
    // The last pixel, or the run it belongs to, is still unwritten when the loop ends.
    if (r > 0) run();
    else literal();
    return o;
}

// Leaves the file open in f.handle for the caller to read from and close; on failure the monitor
// frame closes it. A depth that cannot be loaded does not fail here but only clears the supported
// flag, so the info routine can still describe the file.
void TGAOpen_(ImgFileRec& f, const std::string& name) {
    MonProc("ConForm.TGAOpen_", [&] {
        f = ImgFileRec{};
        if (FOpen(f.handle, name, kFRead) != 0) MonAbort();
        f.fileSize = FGetSize(f.handle);
        uint8_t h[18];
        FFReadAt(f.handle, 0, h, 18);
        const uint8_t type = h[2];
        // TGA has no signature at its start, so the type byte decides: 1 and 2 are plain palette
        // and true-colour pictures, 9 and 10 their run-length forms.
        if (type != 1 && type != 2 && type != 9 && type != 10) MonFail(kMonGroupImage, 2, __LINE__);
        f.firstColourMapIndex = getLe16(h + 3);
        const int32_t mapLength = getLe16(h + 5);
        // Rounded up to whole bytes: entries of 15 or 16 bits take 2 bytes, and 24 bits take 3.
        f.colourMapEntrySize = (h[7] + 7) / 8;
        f.width = getLe16(h + 12);
        f.height = getLe16(h + 14);
        f.fileBits = h[16];
        // A 16-bit pixel holds five bits for each colour plus an attribute bit, so it is treated
        // as a 15-bit depth that still takes two bytes.
        f.bitsPerPixel = h[16] == 16 ? 15 : h[16];
        f.bytesPerPixel = (f.bitsPerPixel + 7) / 8;
        // Only the picture depths are read (1 to 4 bytes of an exact depth).
        f.supported = ImgValidBpp(f.bitsPerPixel) && f.width > 0 && f.height > 0 ? -1 : 0;
        f.compressed = type >= 9 ? -1 : 0;
        // Bit 5 of the descriptor is set for files that start with the top row.
        f.bottomUp = (h[17] & 0x20) ? 0 : -1;
        // A text of h[0] bytes may stand between the header and the colour map.
        f.colourMapOffset = 18 + h[0];
        // The map length counts only if the map flag is set.
        f.colourMapSize = h[1] != 0 ? mapLength * f.colourMapEntrySize : 0;
        f.pixelOffset = f.colourMapOffset + f.colourMapSize;
        f.rowBytes = int64_t(f.width) * f.bytesPerPixel;
        f.imageBytes = f.rowBytes * f.height;
    });
}

void TGALoad_(const std::string& name, Qimg& image) {
    MonProc("ConForm.TGALoad_", [&] {
        ImgFileRec f;
        TGAOpen_(f, name);
        if (!f.supported) MonFail(kMonGroupImage, 1, __LINE__);
        // The data is checked against the picture size before allocation, so a short file with a
        // huge size in its header is refused early. Packed data is judged by its best packet: at
        // 24 bits, 4 bytes of code give at most 128 pixels, or 384 bytes.
        if (!f.compressed) NeedRows(f, 0);
        else FFNeedRunData(f.fileSize - f.pixelOffset, 1 + f.bytesPerPixel, kTgaLongestRun * f.bytesPerPixel,
                           f.imageBytes, __LINE__);
        AllocImage(image, f.width, f.height, f.bitsPerPixel, __LINE__, "ConForm.TGALoad_.ih");
        const int32_t entry = f.colourMapEntrySize;
        // The first index is limited so that the target address below lies inside the 256-entry
        // palette.
        if (f.colourMapSize > 0 && entry >= 2 && entry <= 4 && f.firstColourMapIndex < 256) {
            MemPtr<uint8_t> map;
            FFAllocBlock(map, f.colourMapSize, __LINE__, "ConForm.TGALoad_.cmap");
            FFReadAt(f.handle, f.colourMapOffset, map.get(), f.colourMapSize);
            // Entries beyond the palette are left out: with a first index of 250 at most 6 are
            // taken.
            const int64_t count = std::min<int64_t>(f.colourMapSize / entry, 256 - f.firstColourMapIndex);
            ConvRowTo24(entry == 2, entry, count, image.palette + 3 * f.firstColourMapIndex, map.get());
            MemFree(map);
        }
        if (f.compressed) {
            GetCmpsData_(f);
            // Since packets may cross rows, the picture is unpacked in one piece in stored order,
            // and a bottom-up one is turned over only afterwards. Output shorter than the picture
            // counts as a failure.
            FFNeedFilled(TGAUnRLE(f.CmpsData.get(), f.compressedSize, image.Data(), f.imageBytes, f.bytesPerPixel),
                         f.imageBytes, __LINE__);
            MemFree(f.CmpsData);
            if (f.bottomUp) ImgFlipV(&image, &image);
        } else {
            // No flip is needed on this path, because Dsk2Mem_ already puts bottom-up rows in
            // their places.
            Dsk2Mem_(f, image.Data(), 0, f.rowBytes);
        }
        // The attribute bit of 16-bit pixels is not part of the picture's words.
        if (f.bitsPerPixel == 15)
            for (int64_t i = 1; i < f.imageBytes; i += 2) image.Data()[i] &= 0x7F;
        // Descriptor bit 4: the rows were stored from their right end.
        uint8_t descriptor = 0;
        // Read again from the file, since TGAOpen_ keeps only the row order from this byte.
        FFReadAt(f.handle, 17, &descriptor, 1);
        if (descriptor & 0x10) ImgFlipH(&image, &image);
        FClose(f.handle);
    });
}

void TGASave_(const std::string& name, Qimg& source) {
    MonProc("ConForm.TGASave_", [&] {
        FFWriteRec rec;
        Qimg& image = Prepare(kFmtTga, rec, source);
        // Width and height are 16-bit fields in the header.
        if (image.width > 0xFFFF || image.height > 0xFFFF) MonFail(kMonGroupGeneral, kGenOutOfRange, __LINE__);
        const bool pal = image.bitsPerPixel == 8;
        const int32_t bpp = image.bytesPerPixel;
        uint8_t h[18] = {};
        h[1] = pal ? 1 : 0;
        // Gives type 1 or 2 for plain data and 9 or 10 for run-length data, the same four values
        // TGAOpen_ accepts. The descriptor stays 0, which means bottom-up and fits the row order
        // below.
        h[2] = uint8_t((pal ? 1 : 2) + (TgaRle ? 8 : 0));
        putLe16(h + 5, pal ? 256 : 0);
        h[7] = pal ? 24 : 0;
        putLe16(h + 12, uint16_t(image.width));
        putLe16(h + 14, uint16_t(image.height));
        h[16] = uint8_t(8 * bpp);
        // CreateOutput deletes an existing file of this name, so the depth and size checks have to
        // come before it; a picture refused by them leaves the old file in place.
        const int32_t out = CreateOutput(name);
        FFWrite(out, h, 18);
        if (pal) FFWrite(out, image.palette, kPaletteBytes);
        if (!TgaRle) {
            Mem2Dsk_(out, image, 0);
        } else {
            const int64_t rb = int64_t(image.width) * bpp;
            MemPtr<uint8_t> code;
            // Room for twice the row leaves space for the packet headers; at one byte per pixel a
            // lone literal takes two bytes.
            FFAllocBlock(code, 2 * rb + 2, __LINE__, "ConForm.TGASave_.imgf.CmpsData");
            for (int64_t r = image.height - 1; r >= 0; --r) {
                const int64_t n = TGARLERow(image.Data() + r * rb, image.width, bpp, code.get());
                if (n <= 0 || n > 2 * rb + 2) MonFail(kMonGroupImage, 5, __LINE__);
                FFWrite(out, code.get(), n);
            }
            MemFree(code);
        }
        FClose(out);
        FFDone(rec);
    });
}

void TGAInfo(const std::string& name, MediaInfo& info) {
    MonProc("ConForm.TGAInfo", [&] {
        ImgFileRec f;
        TGAOpen_(f, name);
        // Any depth from 1 to 32 bits is reported as a picture, while the readable flag tells
        // whether TGALoad_ can take it.
        FillInfo(info, f, f.compressed != 0, f.bitsPerPixel > 0 && f.bitsPerPixel <= 32);
        FClose(f.handle);
    });
}

// ---- PCX

int64_t PCXRLERow(const uint8_t* row, int64_t count, uint8_t* out) {
    // A pending byte and the count of its repeats are written when the next byte differs or the
    // run is full. The bytes 5 5 5 200 become 0xC3 5 0xC1 200.
    if (count <= 0) return 0;
    int64_t o = 0;
    int32_t e = 0;
    uint8_t c = row[0];
    auto emit = [&] {
        if (e > 0) {
            out[o++] = uint8_t(0xC1 + e);
            out[o++] = c;
        } else {
            // A single byte of 192 or more would be read as a run length, so it gets a run header
            // of length one. This is why the output can be twice as long as the input.
            if (c >= 192) out[o++] = 0xC1;
            out[o++] = c;
        }
        e = 0;
    };
    for (int64_t i = 1; i < count; ++i) {
        const uint8_t n = row[i];
        if (n == c) {
            // 62 repeats make a run of 63, whose header is 0xFF, the largest possible. The byte at
            // hand then starts a new run of the same value.
            if (e == 62) emit();
            else ++e;
        } else {
            emit();
            c = n;
        }
    }
    emit();
    return o;
}

// Leaves the file open for the caller, as the other open routines here do, and reports an unusual
// plane count or coding through the supported flag instead of failing.
void PCXOpen_(ImgFileRec& f, const std::string& name) {
    MonProc("ConForm.PCXOpen_", [&] {
        f = ImgFileRec{};
        if (FOpen(f.handle, name, kFRead) != 0) MonAbort();
        f.fileSize = FGetSize(f.handle);
        uint8_t h[128];
        FFReadAt(f.handle, 0, h, 128);
        if (h[0] != 10) MonFail(kMonGroupImage, 2, __LINE__);
        // The header gives the first and last column, both included: 0 and 319 make a width of
        // 320. A last column far enough before the first gives zero or less, which clears the
        // supported flag below.
        f.width = int32_t(getLe16(h + 8)) - int32_t(getLe16(h + 4)) + 1;
        f.height = int32_t(getLe16(h + 10)) - int32_t(getLe16(h + 6)) + 1;
        f.planes = h[65];
        f.fileBits = 8 * f.planes;
        // One plane (palette) and three (red, green, blue) are pictures; two planes
        // have no picture depth of their own.
        f.supported = h[3] == 8 && (f.planes == 1 || f.planes == 3) && h[2] == 1 && f.width > 0 && f.height > 0
                          ? -1
                          : 0;
        f.bitsPerPixel = f.fileBits;
        f.bytesPerPixel = f.planes;
        // Each plane of a scan line holds bytes-per-line bytes, an even count; a
        // header whose count cannot hold the row gets the least even count.
        const int64_t even = (int64_t(f.width) + 1) / 2 * 2;
        const int64_t bpl = getLe16(h + 66);
        // For a width of 5, a stored count of 3 is too small and becomes 6, while a stored 8 is
        // kept.
        f.planeBytes = bpl >= f.width ? bpl : even;
        f.pixelOffset = 128;
        f.compressed = -1;
        // The row size in memory has no padding; planeBytes describes the padded lines of the
        // file.
        f.rowBytes = int64_t(f.width) * f.planes;
        f.imageBytes = f.rowBytes * f.height;
    });
}

void PCXLoad_(const std::string& name, Qimg& image) {
    MonProc("ConForm.PCXLoad_", [&] {
        ImgFileRec f;
        PCXOpen_(f, name);
        if (!f.supported) MonFail(kMonGroupImage, 1, __LINE__);
        // The palette of one plane is the file's last 768 bytes, after a marker byte.
        const int64_t paletteBytes = f.planes == 1 ? 769 : 0;
        const int64_t lineBytes = f.planeBytes * f.planes;
        // Dividing the limit by the height avoids multiplying numbers that might overflow. The
        // height is above zero here because the supported test has passed.
        if (lineBytes > kMemMaxBlockSize / f.height) MonFail(kMonGroupMemory, kMemInvalidRequest, __LINE__);
        // Two bytes of code give at most 63 bytes of output. The palette at the end of the file
        // yields no pixels, so its bytes do not count.
        FFNeedRunData(f.fileSize - f.pixelOffset - paletteBytes, 2, kPcxLongestRun, lineBytes * f.height, __LINE__);
        AllocImage(image, f.width, f.height, f.bitsPerPixel, __LINE__, "ConForm.PCXLoad_.ih");
        GetCmpsData_(f);
        if (f.planes == 1) {
            // The palette is taken from the end of the data before the size is cut; after the cut
            // the unpacker cannot mistake the marker and the palette for pixels.
            ConvRowTo24(true, 3, 256, image.palette, f.CmpsData.get() + f.compressedSize - 768);
            f.compressedSize -= paletteBytes;
        }
        MemPtr<uint8_t> lines;
        // All lines are unpacked together with their padding, because a run may continue from one
        // line or plane into the next.
        FFAllocBlock(lines, lineBytes * f.height, __LINE__, "ConForm.PCXLoad_.lines");
        FFNeedFilled(PCXUnRLE(f.CmpsData.get(), f.compressedSize, lines.get(), lineBytes * f.height),
                     lineBytes * f.height, __LINE__);
        MemFree(f.CmpsData);
        for (int64_t y = 0; y < f.height; ++y) {
            const uint8_t* line = lines.get() + y * lineBytes;
            uint8_t* row = image.Data() + y * f.rowBytes;
            if (f.planes == 1) {
                // Only the width is copied, which drops the padding at the end of the line.
                std::memcpy(row, line, size_t(f.width));
            } else {
                // Planes red, green, blue into pixels blue, green, red.
                for (int64_t x = 0; x < f.width; ++x) {
                    row[3 * x + 2] = line[x];
                    row[3 * x + 1] = line[f.planeBytes + x];
                    row[3 * x] = line[2 * f.planeBytes + x];
                }
            }
        }
        MemFree(lines);
        FClose(f.handle);
    });
}

void PCXSave_(const std::string& name, Qimg& source) {
    MonProc("ConForm.PCXSave_", [&] {
        FFWriteRec rec;
        Qimg& image = Prepare(kFmtPcx, rec, source);
        if (image.width > 0xFFFF || image.height > 0xFFFF) MonFail(kMonGroupGeneral, kGenOutOfRange, __LINE__);
        const int32_t planes = image.bytesPerPixel;
        // Each plane is padded to an even count, so a width of 5 takes 6 bytes per plane and 18
        // for three planes.
        const int64_t w = image.width, planeBytes = (w + 1) / 2 * 2, lineBytes = planeBytes * planes;
        uint8_t h[128] = {};
        h[0] = 10;
        h[1] = 5;
        h[2] = 1;
        h[3] = 8;
        // The last column and row are stored, not the sizes; PCXOpen_ adds the one back.
        putLe16(h + 8, uint16_t(w - 1));
        putLe16(h + 10, uint16_t(image.height - 1));
        putLe16(h + 12, uint16_t(w));
        putLe16(h + 14, uint16_t(image.height));
        h[65] = uint8_t(planes);
        putLe16(h + 66, uint16_t(planeBytes));
        const int32_t out = CreateOutput(name);
        FFWrite(out, h, 128);
        MemPtr<uint8_t> code, line;
        // PCXRLERow can at worst double its input, which this block covers.
        FFAllocBlock(code, 2 * lineBytes + 2, __LINE__, "ConForm.PCXSave_.imgf.CmpsData");
        FFAllocBlock(line, lineBytes, __LINE__, "ConForm.PCXSave_.tmplin");
        for (int64_t y = 0; y < image.height; ++y) {
            const uint8_t* row = image.Data() + y * w * planes;
            // Every plane padded to bytes-per-line: red, green, blue.
            for (int32_t p = 0; p < planes; ++p) {
                uint8_t* plane = line.get() + p * planeBytes;
                // Pixels lie in memory as blue, green, red, so plane 0 takes byte 2 and plane 2
                // takes byte 0.
                const int32_t byte = planes == 1 ? 0 : 2 - p;
                for (int64_t x = 0; x < w; ++x) plane[x] = row[x * planes + byte];
            }
            // All planes of a line are coded as one stretch, so a run may cross from plane to
            // plane but not into the next line.
            const int64_t n = PCXRLERow(line.get(), lineBytes, code.get());
            if (n <= 0 || n > 2 * lineBytes + 2) MonFail(kMonGroupImage, 5, __LINE__);
            FFWrite(out, code.get(), n);
        }
        MemFree(code);
        MemFree(line);
        if (planes == 1) {
            uint8_t pal[769];
            // The marker before the 768 palette bytes; together they are the 769 bytes PCXLoad_
            // takes off the end.
            pal[0] = 12;
            ConvRowTo24(true, 3, 256, pal + 1, image.palette);
            FFWrite(out, pal, sizeof pal);
        }
        FClose(out);
        FFDone(rec);
    });
}

void PCXInfo(const std::string& name, MediaInfo& info) {
    MonProc("ConForm.PCXInfo", [&] {
        ImgFileRec f;
        PCXOpen_(f, name);
        // A file with two planes is still reported as a picture, though the readable flag is then
        // 0.
        FillInfo(info, f, true, f.width > 0 && f.height > 0);
        FClose(f.handle);
    });
}

// ---- BMP

void DIBOpen_(ImgFileRec& f, const std::string& name) {
    MonProc("ConForm.DIBOpen_", [&] {
        f = ImgFileRec{};
        if (FOpen(f.handle, name, kFRead) != 0) MonAbort();
        f.fileSize = FGetSize(f.handle);
        uint8_t h[54] = {};
        // The 14 bytes of the file header and the size field of the next one come first, as that
        // size tells how much more there is to read.
        FFReadAt(f.handle, 0, h, 18);
        if (h[0] != 'B' || h[1] != 'M') MonFail(kMonGroupImage, 2, __LINE__);
        const uint32_t headerSize = getLe32(h + 14);
        f.pixelOffset = getLe32(h + 10);
        int64_t width, height;
        uint32_t compression = 0;
        // The 12-byte header has 16-bit sizes without a sign and no compression field, and its
        // colour map has entries of three bytes.
        if (headerSize == 12) {
            FFReadAt(f.handle, 18, h + 18, 8);
            width = getLe16(h + 18);
            height = getLe16(h + 20);
            f.fileBits = getLe16(h + 24);
            f.coreHeader = -1;
        } else {
            if (headerSize < 40) MonFail(kMonGroupImage, 2, __LINE__);
            FFReadAt(f.handle, 18, h + 18, 36);
            width = int32_t(getLe32(h + 18));
            height = int32_t(getLe32(h + 22));
            f.fileBits = getLe16(h + 28);
            compression = getLe32(h + 30);
        }
        // Rows are bottom-up; a negative height stands for top-down rows.
        f.bottomUp = height >= 0 ? -1 : 0;
        // The value is 64 bits wide, so even the lowest 32-bit height can be negated. The result,
        // 2147483648, is then above the limit below, becomes 0 and makes the picture unsupported.
        height = height < 0 ? -height : height;
        f.width = width > 0 && width <= INT32_MAX ? int32_t(width) : 0;
        f.height = height > 0 && height <= INT32_MAX ? int32_t(height) : 0;
        const int32_t b = f.fileBits;
        bool ok = b == 1 || b == 4 || b == 8 || b == 16 || b == 24 || b == 32;
        // Pictures of 1 and 4 bits are expanded to 8 when loaded. Words of 16 bits count as 15-bit
        // until the bit masks show a sixth green bit.
        f.bitsPerPixel = b <= 8 ? 8 : b == 16 ? 15 : b;
        if (compression == 1 && b == 8) {
            // Run-length rows are always stored bottom-up.
            f.compressed = -1;
            ok = ok && f.bottomUp;
        } else if (compression == 3 && (b == 16 || b == 32)) {
            // Bit fields that give the plain layouts: 5-5-5 or 5-6-5 words, or
            // blue, green, red and a fourth byte.
            uint8_t masks[12];
            // The masks follow the 40-byte header directly, at offset 54.
            FFReadAt(f.handle, 14 + 40, masks, 12);
            const uint32_t red = getLe32(masks), green = getLe32(masks + 4), blue = getLe32(masks + 8);
            if (b == 16 && red == 0xF800 && green == 0x07E0 && blue == 0x1F) f.bitsPerPixel = 16;
            else if (!(b == 16 && red == 0x7C00 && green == 0x03E0 && blue == 0x1F) &&
                     !(b == 32 && red == 0xFF0000 && green == 0xFF00 && blue == 0xFF))
                ok = false;
        } else if (compression != 0) {
            ok = false;  // RLE4 and other codings
        }
        f.bytesPerPixel = (f.bitsPerPixel + 7) / 8;
        f.supported = ok && f.width > 0 && f.height > 0 ? -1 : 0;
        f.colourMapOffset = 14 + int64_t(headerSize);
        // The map is whatever lies between the header and the pixels: with pixels at 1078 and a
        // 40-byte header that is 1024 bytes, or 256 entries.
        const int64_t mapSize = f.pixelOffset - int64_t(headerSize) - 14;
        // The upper bound is 256 entries of three or four bytes. DIBLoad_ reads the map into a
        // fixed array of 1024 bytes and depends on it.
        f.colourMapSize = int32_t(std::clamp<int64_t>(mapSize, 0, f.coreHeader ? 768 : 1024));
        // Row bytes in the file at its own depth and without padding: 10 pixels take 2 bytes at 1
        // bit, 5 at 4 bits and 30 at 24 bits.
        f.rowBytes = b == 1 ? (int64_t(f.width) + 7) / 8
                     : b == 4 ? (int64_t(f.width) + 1) / 2
                              : int64_t(f.width) * ((b + 7) / 8);
        // Beyond any picture (the reader refuses it before allocating): no size.
        f.imageBytes = f.height > 0 && f.rowBytes <= INT64_MAX / f.height ? f.rowBytes * f.height : -1;
    });
}

void DIBLoad_(const std::string& name, Qimg& image) {
    MonProc("ConForm.DIBLoad_", [&] {
        ImgFileRec f;
        DIBOpen_(f, name);
        if (!f.supported) MonFail(kMonGroupImage, 1, __LINE__);
        // This test comes before NeedRows so that the products formed there stay within range.
        if (ImgByteSize(f.width, f.height, f.bitsPerPixel) < 0) MonFail(kMonGroupMemory, kMemInvalidRequest, __LINE__);
        // File rows are padded to a multiple of four: 10 bytes get a gap of 2, and 12 bytes get
        // none. Run-length pictures have no such check and fall under the size limit instead.
        if (!f.compressed) NeedRows(f, (4 - f.rowBytes % 4) % 4);
        else if (f.imageBytes > kRle8MaxPictureBytes) MonFail(kMonGroupMemory, kMemInvalidRequest, __LINE__);
        AllocImage(image, f.width, f.height, f.bitsPerPixel, __LINE__, "ConForm.DIBLoad_.ih");
        if (f.bitsPerPixel == 8 && f.colourMapSize > 0) {
            uint8_t map[1024];
            FFReadAt(f.handle, f.colourMapOffset, map, f.colourMapSize);
            // Three-byte entries are already in the palette's order and are copied as they are,
            // cut to whole entries; four-byte ones need their last byte removed.
            if (f.coreHeader) std::memcpy(image.palette, map, size_t(f.colourMapSize / 3 * 3));
            else ConvRowTo24(false, 4, f.colourMapSize / 4, image.palette, map);
        }
        // Rows in memory can be wider than in the file: 10 pixels at 1 bit are 2 bytes there and
        // 10 here, which leaves the room for expanding them below.
        const int64_t stride = int64_t(f.width) * f.bytesPerPixel;
        if (f.compressed) {
            GetCmpsData_(f);
            // This coding is accepted only at 8 bits, so the picture holds the width * height
            // bytes that the unpacker needs.
            if (!DIBUnRLE8(f.CmpsData.get(), f.compressedSize, image.Data(), f.width, f.height))
                MonFail(kMonGroupImage, 3, __LINE__);
            MemFree(f.CmpsData);
            ImgFlipV(&image, &image);
        } else {
            Dsk2Mem_(f, image.Data(), (4 - f.rowBytes % 4) % 4, stride);
            if (f.fileBits == 1 || f.fileBits == 4) {
                // Expanded in place, from the last pixel of each row backwards.
                for (int64_t y = 0; y < f.height; ++y) {
                    uint8_t* row = image.Data() + y * stride;
                    // The source byte of pixel x lies at x / 8 or x / 2, at or before x itself, so
                    // going forwards would overwrite bits not yet read. The leftmost pixel has the
                    // highest bits: at 4 bits, 0xA3 gives 10 and then 3.
                    for (int64_t x = f.width - 1; x >= 0; --x)
                        row[x] = f.fileBits == 1 ? uint8_t(row[x / 8] >> (7 - x % 8) & 1)
                                                 : uint8_t(x % 2 ? row[x / 2] & 0x0F : row[x / 2] >> 4);
                }
            }
        }
        FClose(f.handle);
    });
}

void DIBSave_(const std::string& name, Qimg& source) {
    MonProc("ConForm.DIBSave_", [&] {
        FFWriteRec rec;
        Qimg& image = Prepare(kFmtBmp, rec, source);
        const bool pal = image.bitsPerPixel == 8;
        // A row of five 24-bit pixels has 15 bytes and gets a gap of 1.
        const int64_t rb = int64_t(image.width) * image.bytesPerPixel, gap = (4 - rb % 4) % 4;
        const int64_t table = pal ? 1024 : 0, imageSize = (rb + gap) * image.height;
        // The file size is a 32-bit field, so the sum is formed in 64 bits and refused when it
        // would not fit.
        if (54 + table + imageSize > UINT32_MAX) MonFail(kMonGroupGeneral, kGenOutOfRange, __LINE__);
        uint8_t h[54] = {};
        h[0] = 'B';
        h[1] = 'M';
        putLe32(h + 2, uint32_t(54 + table + imageSize));
        putLe32(h + 10, uint32_t(54 + table));
        putLe32(h + 14, 40);
        putLe32(h + 18, uint32_t(image.width));
        // A positive height announces bottom-up rows, the order in which Mem2Dsk_ writes them.
        putLe32(h + 22, uint32_t(image.height));
        putLe16(h + 26, 1);
        putLe16(h + 28, uint16_t(8 * image.bytesPerPixel));
        putLe32(h + 34, uint32_t(imageSize));
        putLe32(h + 46, pal ? 256 : 0);
        putLe32(h + 50, pal ? 256 : 0);
        const int32_t out = CreateOutput(name);
        FFWrite(out, h, 54);
        if (pal) {
            uint8_t map[1024] = {};
            // The palette has three bytes per entry and the file four; the last stays zero from
            // the initializer.
            for (int i = 0; i < 256; ++i) std::memcpy(map + 4 * i, image.palette + 3 * i, 3);
            FFWrite(out, map, 1024);
        }
        Mem2Dsk_(out, image, gap);
        FClose(out);
        FFDone(rec);
    });
}

void DIBInfo(const std::string& name, MediaInfo& info) {
    MonProc("ConForm.DIBInfo", [&] {
        ImgFileRec f;
        DIBOpen_(f, name);
        FillInfo(info, f, f.compressed != 0, f.width > 0 && f.height > 0);
        FClose(f.handle);
    });
}

// ---- dispatch

const StillFormatRow StillFormatTable[] = {
    {kFmtTga, TGALoad_, nullptr, TGASave_, TGAInfo},
    {kFmtPcx, PCXLoad_, nullptr, PCXSave_, PCXInfo},
    {kFmtBmp, DIBLoad_, nullptr, DIBSave_, DIBInfo},
    {kFmtSgi, SGILoad, nullptr, SGISave, SGIInfo},
    {kFmtSunRaster, RASLoad, nullptr, RASSave, RASInfo},
    {kFmtPnm, PNMLoad, nullptr, PNMSave, PNMInfo},
    {kFmtBayer, BayLoad, nullptr, nullptr, BayInfo},
    {kFmtGif, nullptr, GIFLoadStill, nullptr, nullptr},
    {kFmtJpeg, JPGLoad, nullptr, JPGSave, JPGInfo},
    {kFmtPng, PNGLoad, nullptr, PNGSave, PNGInfo},
    {kFmtTiff, TIFLoad, nullptr, TIFSave, TIFInfo},
    {kFmtXpm, XPMLoad, nullptr, XPMSave, XPMInfo},
};
const int kStillFormatRows = int(sizeof StillFormatTable / sizeof StillFormatTable[0]);

// The result points into a constant table and stays valid. An unknown identifier, K_AUTO included,
// gives nullptr, which the callers have to test.
const StillFormatRow* StillFormatOf(int32_t id) {
    for (const StillFormatRow& row : StillFormatTable)
        if (row.id == id) return &row;
    return nullptr;
}

namespace {

// The alpha picture of a loaded picture: 8 bits with a grey palette, the
// fourth byte of each pixel of a 32-bit picture, else 255 everywhere.
void AlphaFrom32(const Qimg& image, Qimg& alpha, const char* tag) {
    // The new picture has one byte per pixel, so its data is filled by pixel number alone.
    AllocImage(alpha, image.width, image.height, 8, __LINE__, tag);
    MakeGreyPal(alpha.palette);
    const int64_t n = int64_t(image.width) * image.height;
    if (image.bitsPerPixel == 32)
        for (int64_t i = 0; i < n; ++i) alpha.Data()[i] = image.Data()[4 * i + 3];
    else
        std::memset(alpha.Data(), 255, size_t(n));
}

}  // namespace

void ImgLoad(const std::string& name, Qimg& image, int32_t id, Qimg* alpha) {
    MonProc("ConForm.ImgLoad", [&] {
        // An identifier given by the caller takes precedence over the extension, so a file with a
        // misleading name can still be loaded.
        if (id == K_AUTO) id = FmtIdOf(name, kFmtRead);
        const StillFormatRow* row = StillFormatOf(id);
        if (!row || (!row->load && !row->loadAlpha)) MonFail(kMonGroupImage, 2, __LINE__);
        // GIF is the one row with this entry: its reader makes the alpha picture itself, since the
        // general way below would find no fourth byte and make it fully opaque. The pointer may be
        // null and is passed on as it is.
        if (row->loadAlpha) {
            row->loadAlpha(name, image, alpha);
            return;
        }
        row->load(name, image);
        if (alpha) AlphaFrom32(image, *alpha, "ConForm.ImgLoad.imgAlpha^");
    });
}

void ImgSave(const std::string& name, Qimg& image, int32_t id) {
    MonProc("ConForm.ImgSave", [&] {
        // Clears an error left by earlier work before this save begins.
        MonClearError();
        if (!ImgIsAllocated(image)) MonFail(kMonGroupImage, 9, __LINE__);
        if (id == K_AUTO) id = FmtIdOf(name, kFmtWrite);
        const StillFormatRow* row = StillFormatOf(id);
        // Bayer and GIF have rows but no writer, so they are refused here even when the identifier
        // is given directly.
        if (!row || !row->save) MonFail(kMonGroupImage, 2, __LINE__);
        row->save(name, image);
    });
}

// ---------------------------------------------------------------- movie files

namespace {

// The cast is not checked. It holds only because the record and the function pointers come from
// the same table row.
template <class T>
T& As(void* record) {
    return *static_cast<T*>(record);
}
// Builds the record in a block that NewRecord has already allocated; Destroy runs only the
// destructor and leaves the block to MemFree.
template <class T>
void Construct(void* record) {
    new (record) T();
}
template <class T>
void Destroy(void* record) {
    static_cast<T*>(record)->~T();
}

// MPEG delivers whole pictures only: every frame loaded counts as a key frame.
const int32_t kEveryFrameKey = -1;

// The bound pointers lead into the record itself, so they follow its counters without copying but
// are dead once the record is destroyed. The key-frame pointer leads to a constant instead.
void BindMpg(MovieRec& m) {
    MpgFile& f = As<MpgFile>(m.record.get());
    m.frameCount = &f.frameCount;
    m.currentFrame = &f.current;
    m.currentSample = &f.audioPosition;
    m.writing = &f.writer;
    m.keyFrame = &kEveryFrameKey;
}

// Of the open adapters this is the only one that passes the scan callback and its data on; the
// others ignore both.
void MpgOpenRow(void* r, const std::string& name, void* scanData, MpgScanProc scan) {
    MpgOpen(As<MpgFile>(r), name, 0, scan, scanData);
}
void MpgImgLoadRow(void* r, Qimg& image, int32_t n, Qimg*, int32_t flags) { MpgImgLoad(As<MpgFile>(r), image, n, flags); }
void MpgSndLoadRow(void* r, SndRec& sound, int32_t start, int32_t count, int32_t flags) {
    // The reader takes the flags before the count, the reverse of the table's order. Both are
    // plain integers, so the compiler would not notice a swap.
    MpgSndLoad(As<MpgFile>(r), sound, start, flags, count);
}
void MpgCloseRow(void* r) { MpgClose(As<MpgFile>(r)); }
void MpgCreateRow(void* r, const std::string& name, double& fps, int32_t, int32_t frames) {
    MpgCreate(As<MpgFile>(r), name, fps, frames);
}
void MpgImgSaveRow(void* r, Qimg& image) { MpgImgSave(As<MpgFile>(r), image); }
void MpgSndSaveRow(void* r, const SndRec& sound) { MpgSndSave(As<MpgFile>(r), sound); }

void WavOpenRow(void* r, const std::string& name, void*, MpgScanProc) { WAVOpen(As<WavFile>(r), name); }
void WavSndLoadRow(void* r, SndRec& sound, int32_t start, int32_t count, int32_t flags) {
    WAVLoad(As<WavFile>(r), sound, start, flags, count);
}
void WavCreateRow(void* r, const std::string& name, double&, int32_t, int32_t) { WAVCreate(As<WavFile>(r), name); }
void WavSndSaveRow(void* r, const SndRec& sound) { WAVSave(As<WavFile>(r), sound); }
void WavCloseRow(void* r) { WAVClose(As<WavFile>(r)); }
// No frame count is bound for a sound file, and MviFrameCount then answers 0, so a request for
// frame 1 or later ends in ReadingChecks.
void BindWav(MovieRec& m) {
    WavFile& f = As<WavFile>(m.record.get());
    m.currentSample = &f.stream.position;
    m.writing = &f.writer;
}

void OggOpenRow(void* r, const std::string& name, void*, MpgScanProc) { OggOpen(As<OggFile>(r), name); }
void OggSndLoadRow(void* r, SndRec& sound, int32_t start, int32_t count, int32_t flags) {
    OggLoad(As<OggFile>(r), sound, start, flags, count);
}
void OggCreateRow(void* r, const std::string& name, double&, int32_t, int32_t) { OggCreate(As<OggFile>(r), name); }
void OggSndSaveRow(void* r, const SndRec& sound) { OggSave(As<OggFile>(r), sound); }
void OggCloseRow(void* r) { OggClose(As<OggFile>(r)); }
void BindOgg(MovieRec& m) {
    OggFile& f = As<OggFile>(m.record.get());
    m.currentSample = &f.position;
    m.writing = &f.writer;
}

void HavOpenRow(void* r, const std::string& name, void*, MpgScanProc) { HAVOpen(As<HavFile>(r), name); }
void HavImgSetPosRow(void* r, int32_t n) { HAVImgSetPos(As<HavFile>(r), n); }
void HavImgLoadRow(void* r, Qimg& image, int32_t n, Qimg*, int32_t flags) { HAVImgLoad(As<HavFile>(r), image, n, flags); }
void HavSndLoadRow(void* r, SndRec& sound, int32_t start, int32_t count, int32_t flags) {
    // Unlike the other sound readers here, this one takes the count before the flags.
    HAVSndLoad(As<HavFile>(r), sound, start, count, flags);
}
void HavCreateRow(void* r, const std::string& name, double& fps, int32_t, int32_t) { HAVCreate(As<HavFile>(r), name, fps); }
void HavImgSaveRow(void* r, Qimg& image) { HAVImgSave(As<HavFile>(r), image); }
void HavSndSaveRow(void* r, const SndRec& sound) { HAVSndSave(As<HavFile>(r), sound); }
void HavCloseRow(void* r) { HAVClose(As<HavFile>(r)); }
void BindHav(MovieRec& m) {
    HavFile& f = As<HavFile>(m.record.get());
    m.frameCount = &f.header.frames;
    m.currentFrame = &f.counter;
    m.currentSample = &f.soundPosition;
    m.writing = &f.writer;
    m.keyFrame = &f.header.keyFrames;
}

void GifOpenRow(void* r, const std::string& name, void*, MpgScanProc) { GIFOpen(As<GifFile>(r), name, 0); }
void GifImgLoadRow(void* r, Qimg& image, int32_t n, Qimg* alpha, int32_t flags) {
    GIFLoad(As<GifFile>(r), image, n, alpha, flags);
}
void GifCloseRow(void* r) { GIFClose(As<GifFile>(r)); }
// There is no writing flag, as GIF is read only; Writing takes the missing pointer as false.
void BindGif(MovieRec& m) {
    GifFile& f = As<GifFile>(m.record.get());
    m.frameCount = &f.scan.frames;
    m.currentFrame = &f.counter;
}

void FlcOpenRow(void* r, const std::string& name, void*, MpgScanProc) { FLCOpen(As<FlcFile>(r), name); }
// Decodes up to frame n into a scratch picture.
void FlcImgSetPosRow(void* r, int32_t n) {
    FlcFile& f = As<FlcFile>(r);
    // The position is reached by decoding from the first frame onwards. The loop stops at the
    // number of frames in the file, so a larger n cannot keep it running.
    FLCRewind(f);
    Qimg scratch;
    while (f.counter < std::min(n, f.frames)) FLCLoadNext(f, scratch, false);
    ImgFree(scratch);
}
void FlcImgLoadRow(void* r, Qimg& image, int32_t n, Qimg*, int32_t flags) { FLCLoad(As<FlcFile>(r), image, n, flags); }
void FlcCreateRow(void* r, const std::string& name, double& fps, int32_t, int32_t) {
    FLCCreate(As<FlcFile>(r), name, fps);
}
void FlcImgSaveRow(void* r, Qimg& image) { FLCSave(As<FlcFile>(r), image); }
void FlcCloseRow(void* r) { FLCClose(As<FlcFile>(r)); }
void BindFlc(MovieRec& m) {
    FlcFile& f = As<FlcFile>(m.record.get());
    m.frameCount = &f.frames;
    m.currentFrame = &f.counter;
    m.writing = &f.writer;
}

void AviOpenRow(void* r, const std::string& name, void*, MpgScanProc) { AviOpen(As<AviFile>(r), name); }
void AviImgSetPosRow(void* r, int32_t n) { AviImgSetPos(As<AviFile>(r), n); }
void AviImgLoadRow(void* r, Qimg& image, int32_t n, Qimg*, int32_t flags) { AviImgLoad(As<AviFile>(r), image, n, flags); }
void AviSndLoadRow(void* r, SndRec& sound, int32_t start, int32_t count, int32_t flags) {
    AviSndLoad(As<AviFile>(r), sound, start, flags, count);
}
// The only create adapter that uses the interleave value; the others drop it.
void AviCreateRow(void* r, const std::string& name, double& fps, int32_t interleave, int32_t) {
    AviCreate(As<AviFile>(r), name, interleave, fps);
}
void AviImgSaveRow(void* r, Qimg& image) { AviImgSave(As<AviFile>(r), image); }
void AviSndSaveRow(void* r, const SndRec& sound) { AviSndSave(As<AviFile>(r), sound); }
void AviSetCustomInfoRow(void* r, uint32_t id, const std::string& value) { AviSetCustomInfo(As<AviFile>(r), id, value); }
void AviCloseRow(void* r) { AviClose(As<AviFile>(r)); }
void BindAvi(MovieRec& m) {
    AviFile& f = As<AviFile>(m.record.get());
    m.frameCount = &f.frameCount;
    m.currentFrame = &f.counter;
    m.currentSample = &f.sound.position;
    m.writing = &f.writing;
}

}  // namespace

// Formats not listed here are unknown to the dispatch: open and create refuse
// them, the other operations do nothing.
const MovieFormatRow MovieFormatTable[] = {
    {kFmtMpeg, sizeof(MpgFile), Construct<MpgFile>, Destroy<MpgFile>, MpgOpenRow, nullptr, MpgImgLoadRow, false,
     false, MpgSndLoadRow, MpgCreateRow, MpgImgSaveRow, MpgSndSaveRow, nullptr, MpgCloseRow, BindMpg},
    {kFmtMpegAudio, sizeof(MpgFile), Construct<MpgFile>, Destroy<MpgFile>, MpgOpenRow, nullptr, nullptr, false, false,
     MpgSndLoadRow, MpgCreateRow, nullptr, MpgSndSaveRow, nullptr, MpgCloseRow, BindMpg},
    {kFmtWav, sizeof(WavFile), Construct<WavFile>, Destroy<WavFile>, WavOpenRow, nullptr, nullptr, false, false,
     WavSndLoadRow, WavCreateRow, nullptr, WavSndSaveRow, nullptr, WavCloseRow, BindWav},
    {kFmtOgg, sizeof(OggFile), Construct<OggFile>, Destroy<OggFile>, OggOpenRow, nullptr, nullptr, false, false,
     OggSndLoadRow, OggCreateRow, nullptr, OggSndSaveRow, nullptr, OggCloseRow, BindOgg},
    {kFmtHav, sizeof(HavFile), Construct<HavFile>, Destroy<HavFile>, HavOpenRow, HavImgSetPosRow, HavImgLoadRow, false,
     false, HavSndLoadRow, HavCreateRow, HavImgSaveRow, HavSndSaveRow, nullptr, HavCloseRow, BindHav},
    {kFmtGif, sizeof(GifFile), Construct<GifFile>, Destroy<GifFile>, GifOpenRow, nullptr, GifImgLoadRow, true,
     true, nullptr, nullptr, nullptr, nullptr, nullptr, GifCloseRow, BindGif},
    {kFmtFlic, sizeof(FlcFile), Construct<FlcFile>, Destroy<FlcFile>, FlcOpenRow, FlcImgSetPosRow, FlcImgLoadRow,
     false, false, nullptr, FlcCreateRow, FlcImgSaveRow, nullptr, nullptr, FlcCloseRow, BindFlc},
    {kFmtAvi, sizeof(AviFile), Construct<AviFile>, Destroy<AviFile>, AviOpenRow, AviImgSetPosRow, AviImgLoadRow,
     false, false, AviSndLoadRow, AviCreateRow, AviImgSaveRow, AviSndSaveRow, AviSetCustomInfoRow, AviCloseRow, BindAvi},
};
const int kMovieFormatRows = int(sizeof MovieFormatTable / sizeof MovieFormatTable[0]);

// Gives nullptr for a format without a row. The open and create routines treat that as an error,
// while loading, saving and seeking simply skip the call.
const MovieFormatRow* MovieFormatOf(int32_t id) {
    for (const MovieFormatRow& row : MovieFormatTable)
        if (row.id == id) return &row;
    return nullptr;
}

int32_t MviFrameCount(const MovieRec& movie) {
    if (!movie.frameCount) return 0;
    // Some records may count frames in 16 bits; reading 32 there would take in the neighbouring
    // field.
    if (movie.frameCountBits == 16) return *static_cast<const int16_t*>(movie.frameCount);
    return *static_cast<const int32_t*>(movie.frameCount);
}

namespace {

// A format that binds no flag counts as not writing.
bool Writing(const MovieRec& movie) { return movie.writing && *movie.writing; }

// The format's record for a new open or create; a failure of the format's
// routine destroys it before the frame frees its block.
void* NewRecord(MovieRec& movie, const MovieFormatRow& row, const char* tag) {
    // This assignment does not run the close routine or the destructor of a format record still
    // held, so an open movie has to go through MviClose before it is used again.
    movie = MovieRec{};
    if (_memalloc_(movie.record, row.recordSize, __LINE__, tag, MemKind::Common) != 0) MonAbort();
    void* record = movie.record.get();
    row.construct(record);
    // Set only after construction, so the destructor cannot run on raw memory. The row may be
    // captured by reference because it lies in a constant table.
    MonSetCleanup([&row, record] { row.destroy(record); });
    return record;
}

void Bind(MovieRec& movie, const MovieFormatRow& row, int32_t id) {
    // The record is now complete and belongs to the movie, so the cleanup is withdrawn; left in
    // place, a later failure in the frame would destroy a record the movie still uses.
    MonSetCleanup(nullptr);
    movie.formatID = id;
    row.bind(movie);
}

// Frames are read only from a file opened for reading, and only those it has.
void ReadingChecks(const MovieRec& movie, int32_t n) {
    // A file being written gives up the frame without recording an error of its own.
    if (Writing(movie)) MonAbort();
    // Frame numbers go up to and including the frame count. Values below 1 are not refused here
    // and reach the format's routine.
    if (n > MviFrameCount(movie)) MonFail(kMonGroupMovie, kMovieEndReached, __LINE__);
}

}  // namespace

void MviOpen(MovieRec& movie, const std::string& name, int32_t formatID, void* scanData, MpgScanProc scanCallback) {
    MonProc("ConForm.MviOpen", [&] {
        if (formatID == K_AUTO) formatID = FmtIdOf(name, kFmtRead);
        const MovieFormatRow* row = MovieFormatOf(formatID);
        if (!row || !row->open) MonFail(kMonGroupMovie, kMovieInvalidFormat, __LINE__);
        void* record = NewRecord(movie, *row, "ConForm.MviOpen.mvi.rec");
        // The format opens the file first and the movie gets its identifier and pointers
        // afterwards, so a failed open leaves it without either.
        row->open(record, name, scanData, scanCallback);
        Bind(movie, *row, formatID);
    });
}

void MviImgSetPos(MovieRec& movie, int32_t n) {
    MonProc("ConForm.MviImgSetPos", [&] {
        ReadingChecks(movie, n);
        const MovieFormatRow* row = MovieFormatOf(movie.formatID);
        // Formats without a seek routine ignore the request; they receive the frame number again
        // when the picture is loaded.
        if (row && row->imgSetPos) row->imgSetPos(movie.record.get(), n);
    });
}

void MviImgLoad(MovieRec& movie, Qimg& image, int32_t n, Qimg* alpha, int32_t flags) {
    MonProc("ConForm.MviImgLoad", [&] {
        ReadingChecks(movie, n);
        const MovieFormatRow* row = MovieFormatOf(movie.formatID);
        if (!row || !row->imgLoad) return;
        // A failed load may leave the frame counter on the frame asked for and
        // the picture's pixels released: the next load must not take the
        // picture for that frame.
        try {
            // After a lost picture, bit 0 of the flags is taken away and the others pass, so 3
            // becomes 2.
            row->imgLoad(movie.record.get(), image, n, alpha, movie.pictureLost ? flags & ~1 : flags);
        } catch (...) {
            // The mark is set only when the monitor holds an error, and the exception goes on to
            // the frame. The next successful load removes the mark.
            if (!MonNoError()) movie.pictureLost = true;
            throw;
        }
        movie.pictureLost = false;
        // Formats that deliver their own alpha have filled it already; for the others it is
        // derived from the picture just loaded.
        if (alpha && !row->loadsAlpha) AlphaFrom32(image, *alpha, "ConForm.MviImgLoad.alpha");
    });
}

void MviSndLoad(MovieRec& movie, SndRec& sound, int32_t start, int32_t count, int32_t flags) {
    MonProc("ConForm.MviSndLoad", [&] {
        const MovieFormatRow* row = MovieFormatOf(movie.formatID);
        // A format without sound gives zero frames, so the caller does not take old contents of
        // the record for new samples.
        if (row && row->sndLoad)
            row->sndLoad(movie.record.get(), sound, start, count, flags);
        else
            sound.frames = 0;
    });
}

void MviCreate(MovieRec& movie, const std::string& name, double& fps, int32_t interleave, int32_t frames) {
    MonProc("ConForm.MviCreate", [&] {
        // The extension alone chooses the format, and the search uses the write table.
        const int32_t id = FmtIdOf(name, kFmtWrite);
        const MovieFormatRow* row = MovieFormatOf(id);
        if (!row || !row->create) MonFail(kMonGroupMovie, kMovieInvalidFormat, __LINE__);
        void* record = NewRecord(movie, *row, "ConForm.MviCreate.mvi.rec");
        // The rate goes in by reference, so a format can hand back the one it really uses.
        row->create(record, name, fps, interleave, frames);
        Bind(movie, *row, id);
    });
}

void MviImgSave(MovieRec& movie, Qimg& image) {
    MonProc("ConForm.MviImgSave", [&] {
        const MovieFormatRow* row = MovieFormatOf(movie.formatID);
        // Tested before the writing flag, so a format with read-only pictures reports an invalid
        // format and not a write fault.
        if (row && row->imagesReadOnly) MonFail(kMonGroupMovie, kMovieInvalidFormat, __LINE__);
        if (!Writing(movie)) MonFail(kMonGroupMovie, kMovieWriteFault, __LINE__);
        if (row && row->imgSave) row->imgSave(movie.record.get(), image);
    });
}

void MviSndSave(MovieRec& movie, const SndRec& sound) {
    MonProc("ConForm.MviSndSave", [&] {
        const MovieFormatRow* row = MovieFormatOf(movie.formatID);
        // Formats without sound drop the samples silently, so a caller can pass sound without
        // knowing the format.
        if (row && row->sndSave) row->sndSave(movie.record.get(), sound);
    });
}

void MviSetAviCustomInfo(MovieRec& movie, uint32_t id, const std::string& value) {
    MonProc("ConForm.MviSetAviCustomInfo", [&] {
        const MovieFormatRow* row = MovieFormatOf(movie.formatID);
        // Only AVI has this entry, and only while its file is being written; otherwise the call
        // has no effect.
        if (row && row->setCustomInfo && Writing(movie)) row->setCustomInfo(movie.record.get(), id, value);
    });
}

void MviClose(MovieRec& movie) {
    MonProc("ConForm.MviClose", [&] {
        const MovieFormatRow* row = MovieFormatOf(movie.formatID);
        void* record = movie.record.get();
        // A failed frame may already have freed the block while the owner still holds its address.
        // The check against the table keeps the close routine away from such memory.
        if (row && record && MemIsTracked(movie.record)) {
            // The record goes whatever its close reports.
            MonSetCleanup([&movie, row, record] {
                // The same steps as on the normal path below, run when the close routine fails.
                row->destroy(record);
                MemFree(movie.record);
                movie = MovieRec{};
            });
            row->close(record);
            // Withdrawn before the record is destroyed here, or a failure in the next steps would
            // destroy it a second time.
            MonSetCleanup(nullptr);
            // The destructor needs the block, so it runs before the block is freed.
            row->destroy(record);
            MemFree(movie.record);
        }
        // Also reached when nothing was open, so closing a movie twice does no harm: the second
        // call finds no record.
        movie = MovieRec{};
    });
}

}  // namespace pelta
