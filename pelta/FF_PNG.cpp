/*
 * Turns PNG files into pictures and pictures into PNG files, and reports a file's properties,
 * leaving the coding to libpng. Loading and querying both start in PNGOpen_, which checks the
 * signature, attaches the reader and takes the header; a load then goes on to the transforms, the
 * rows and the palette. Bytes pass through ReadData and write_data_, which find the file in
 * CurrentPngFile and leave a fault in IoFailed for PngFail to raise. Both variables are shared by
 * the whole unit, so one load, query or save must end before another starts.
 */
#include "FF_PNG.h"

#include "Errors.h"
#include "FFBasic.h"
#include "img.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace pelta {

namespace {

// The file the read and write procedures use, valid during one call.
int32_t CurrentPngFile = K_AUTO;

// libpng's data procedures: they report instead of raising, as they run inside
// libpng; the call that started libpng raises afterwards.
bool IoFailed = false;

int ReadData(void*, uint8_t* data, size_t count) {
    int64_t read = 0;
    if (FReadExact(CurrentPngFile, data, int64_t(count), read)) return 0;
    IoFailed = true;
    return 1;
}

int write_data_(void*, uint8_t* data, size_t count) {
    bool ok = false;
    // ok starts false, so a fault raised inside FWrite counts as a failure just like a nonzero
    // result.
    MonProcQuiet("FF_PNG.write_data_", [&] { ok = FWrite(CurrentPngFile, data, int64_t(count)) == 0; });
    if (!ok) IoFailed = true;
    return ok ? 0 : 1;
}

// After a failed libpng call: a file fault is raised as such, anything else as
// libpng's message.
[[noreturn]] void PngFail(int32_t fileCode, int line) {
    if (IoFailed) MonFail(kMonGroupFile, fileCode, line);
    FFCodecFail(kMonGroupImage, 3, line);
}

// The grey ramp of a bit depth (sixteen-bit samples are read as eight).
void GreyPalette(int32_t depth, uint8_t* palette) {
    if (depth > 8) depth = 8;
    const int32_t entries = 1 << depth;
    // Spreads the entries evenly from black to white: depth 2 gives 4 entries of 0, 85, 170 and
    // 255. The three bytes are equal, so colour order does not matter here.
    for (int32_t i = 0; i < entries; ++i) std::memset(palette + 3 * i, i * 255 / (entries - 1), 3);
}

// Channels of a colour type as libpng counts them.
int32_t Channels(int32_t colourType) {
    switch (colourType) {
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    default: return 1;
    }
}

}  // namespace

// Covers calls that fail before PNGClose_; after a normal close the handle is K_AUTO and is not
// closed twice.
PngFile::~PngFile() {
    img_png_reader_free(reader);
    if (handle != K_AUTO) FClose(handle);
}

// Out-of-range levels are clamped, so 12 becomes 9; K_AUTO only returns the setting, which PNGSave
// reads at each write.
int32_t PNGLevel(int32_t level) {
    if (level != K_AUTO) FmtSettings.pngLevel = ClampInt(level, 0, 9);
    return FmtSettings.pngLevel;
}

void PNGClose_(PngFile& f) {
    img_png_reader_free(f.reader);
    f.reader = nullptr;
    if (f.handle != K_AUTO) FClose(f.handle);
    f.handle = K_AUTO;
    f.width = f.height = 0;
    f.channels = f.bitDepth = f.colourType = f.interlace = f.compression = f.filter = 0;
    CurrentPngFile = K_AUTO;
}

void PNGOpen_(PngFile& f, const std::string& name) {
    MonProc("FF_PNG.PNGOpen_", [&] {
        // Must come before CurrentPngFile is set, because closing resets it to K_AUTO.
        PNGClose_(f);
        if (FOpen(f.handle, name, kFRead) != 0) MonAbort();
        CurrentPngFile = f.handle;
        uint8_t signature[4];
        if (FRead(f.handle, signature, sizeof signature) != 0) MonAbort();
        if (png_sig_cmp(signature, 0, sizeof signature) != 0) MonFail(kMonGroupImage, 2, __LINE__);
        // The check consumed four bytes, and the reader has to start at the first byte of the
        // file.
        if (FSeek(f.handle, 0) != 0) MonAbort();
        FFCodecHooks();
        // Cleared for each run, or an earlier file fault would make PngFail misreport a libpng
        // error.
        IoFailed = false;
        f.reader = img_png_reader_new(ReadData, nullptr);
        if (!f.reader) MonFail(kMonGroupImage, 7, __LINE__);
        ImgPngHeader h{};
        if (img_png_read_info(f.reader, &h) != 0) PngFail(kFileReadFault, __LINE__);
        f.width = h.width;
        f.height = h.height;
        f.bitDepth = h.bitDepth;
        f.colourType = h.colourType;
        f.interlace = h.interlace;
        f.compression = h.compression;
        f.filter = h.filter;
        f.channels = Channels(h.colourType);
    });
}

void PNGLoad(const std::string& name, Qimg& image) {
    MonProc("FF_PNG.PNGLoad", [&] {
        PngFile f;
        PNGOpen_(f, name);
        const int32_t fileDepth = f.bitDepth;
        ImgPngHeader h{};
        if (img_png_read_transforms(f.reader, &h) != 0) PngFail(kFileReadFault, __LINE__);
        const int32_t bits = h.channels * 8;
        // The rows are laid in the picture without gaps, so a row must be exactly width times
        // channels: 5 RGB pixels take 15 bytes. Checked before the sizes are narrowed to 32 bits.
        if (ImgByteSize(h.width, h.height, bits) < 0 || int64_t(h.rowBytes) != int64_t(h.width) * h.channels)
            MonFail(kMonGroupMemory, kMemInvalidRequest, __LINE__);
        _imgalloc_(image, int32_t(h.width), int32_t(h.height), bits, __LINE__, "FF_PNG.PNGLoad.img");
        std::memset(image.palette, 0, kPaletteBytes);
        MemPtr<uint8_t*> rows;
        FFAllocBlock(rows, int64_t(h.height) * int64_t(sizeof(uint8_t*)), __LINE__, "FF_PNG.PNGLoad.row_pointers");
        for (int64_t i = 0; i < int64_t(h.height); ++i) rows[i] = image.Data() + i * int64_t(h.rowBytes);
        uint8_t rgb[kPaletteBytes] = {};
        int entries = 0;
        if (img_png_read_image(f.reader, rows.get(), rgb, &entries) != 0) PngFail(kFileReadFault, __LINE__);
        MemFree(rows);
        if (f.colourType == PNG_COLOR_TYPE_GRAY) GreyPalette(fileDepth, image.palette);
        // The picture's palette holds blue first, libpng's red first: bytes 3, 4, 5 of entry 1
        // come from 5, 4, 3. Entries the file lacks stay black.
        if (f.colourType == PNG_COLOR_TYPE_PALETTE)
            for (int i = 0; i < entries; ++i)
                for (int c = 0; c < 3; ++c) image.palette[3 * i + c] = rgb[3 * i + 2 - c];
        ImgSetDims(image, int32_t(h.width), int32_t(h.height), bits);
        PNGClose_(f);
    });
}

void PNGSave(const std::string& name, Qimg& source) {
    MonProc("FF_PNG.PNGSave", [&] {
        // Tested before FDelete, so a source without pixels leaves an existing file untouched.
        if (!ImgIsAllocated(source)) MonFail(kMonGroupImage, 9, __LINE__);
        if (FDelete(name) != 0) MonAbort();
        FFWriteRec rec;
        FFInit(kFmtPng, rec, &source, 1);
        // From here on the picture is the one FFInit put in the record, not source; FFDone ends
        // its use.
        const Qimg& image = *rec.image;
        int32_t file = K_AUTO;
        if (FOpen(file, name, kFCreate) != 0) MonAbort();
        // Set once the file exists and dropped only after FClose, so a failure in between removes
        // the partial file.
        MonSetCleanup([name] { std::remove(name.c_str()); });
        CurrentPngFile = file;
        const int32_t bpp = image.bytesPerPixel;
        const int colourType = bpp == 1 ? PNG_COLOR_TYPE_PALETTE : bpp == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
        uint8_t rgb[kPaletteBytes];
        for (int i = 0; i < 256; ++i)
            for (int c = 0; c < 3; ++c) rgb[3 * i + c] = image.palette[3 * i + 2 - c];
        MemPtr<uint8_t*> rows;
        FFAllocBlock(rows, int64_t(image.height) * int64_t(sizeof(uint8_t*)), __LINE__, "FF_PNG.PNGSave.row_pointers");
        const int64_t stride = int64_t(image.width) * bpp;
        for (int64_t i = 0; i < image.height; ++i) rows[i] = image.Data() + i * stride;
        FFCodecHooks();
        IoFailed = false;
        if (img_png_write(write_data_, nullptr, FmtSettings.pngLevel, uint32_t(image.width), uint32_t(image.height),
                          colourType, rgb, rows.get()) != 0)
            PngFail(kFileWriteFault, __LINE__);
        MemFree(rows);
        FClose(file);
        MonSetCleanup(nullptr);
        CurrentPngFile = K_AUTO;
        FFDone(rec);
    });
}

void PNGInfo(const std::string& name, MediaInfo& info) {
    MonProc("FF_PNG.PNGInfo", [&] {
        PngFile f;
        PNGOpen_(f, name);
        info.fileSize = double(FGetSize(f.handle));
        info.width = int32_t(f.width);
        info.height = int32_t(f.height);
        // Describes the file, not the loaded picture: 16-bit RGB gives 48 bits and 6 bytes, a
        // 4-bit palette image 4 bits, rounded up to 1 byte.
        info.bitsPerPixel = f.bitDepth * f.channels;
        info.bytesPerPixel = (info.bitsPerPixel + 7) / 8;
        info.frames = 1;
        info.videoCodec = "Deflate compression (modified LZ77)";
        info.hasVideo = f.width > 0 ? -1 : 0;
        info.videoReadable = info.hasVideo;
        PNGClose_(f);
    });
}

}  // namespace pelta
