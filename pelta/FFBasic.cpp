/*
 * Readies a picture for a format writer and gives the readers and writers helpers that turn a
 * failed file, memory or codec step into a monitor error. FFInit gets the target depth from the
 * table through FFGetSaveBpp, pads first, converts second and leaves the result in an FFWriteRec,
 * which FFDone empties after the write. FFCodecHooks has to run before a codec does: it clears the
 * message that CodecErrorHook keeps and FFCodecFail later raises. That message and FmtSettings are
 * process-wide state.
 */
#include "FFBasic.h"

#include "Errors.h"
#include "img.h"

#include <cmath>
#include <cstring>

namespace pelta {

// Format identifiers: 1 TGA, 2 PCX, 3 BMP, 5 FLIC, 6 AVI, 7 HAV, 8 JPEG, 9 PNG,
// 10 TIFF, 11 MPEG, 12 WAV, 13 SGI, 14 Sun raster, 15 PNM, 17 XPM, 18 MPEG
// audio, 19 Ogg Vorbis. GIF (4) and Bayer raw (16) are not written.
const FmtDepthEntry FmtDepthTable[kFmtDepthRows] = {
    {6, {8, 15, 24, 24, 32, 24}},   {3, {8, 15, 24, 24, 32, 24}},   {5, {8, 8, 8, 8, 8, 8}},
    {7, {8, 16, 16, 24, 24, 24}},   {8, {24, 24, 24, 24, 24, 24}},  {2, {8, 24, 24, 24, 24, 24}},
    {9, {8, 24, 24, 24, 32, 24}},   {1, {8, 15, 24, 24, 32, 24}},   {11, {24, 24, 24, 24, 24, 24}},
    {12, {0, 0, 0, 0, 0, 0}},       {13, {24, 24, 24, 24, 32, 24}}, {14, {8, 24, 24, 24, 32, 24}},
    {15, {24, 24, 24, 24, 24, 24}}, {10, {8, 24, 24, 24, 32, 24}},  {17, {24, 24, 24, 24, 24, 24}},
    {18, {0, 0, 0, 0, 0, 0}},       {19, {0, 0, 0, 0, 0, 0}},
};

FmtSettingsRec FmtSettings;

namespace {

// Gives the index into FmtDepthEntry::depth. A depth without a column of its own, such as 4, lands
// in the last one.
int DepthColumn(int32_t bits) {
    switch (bits) {
    case 8: return 0;
    case 15: return 1;
    case 16: return 2;
    case 24: return 3;
    case 32: return 4;
    default: return 5;
    }
}

}  // namespace

int32_t FmtDepthRow(int32_t format) {
    for (int i = 0; i < kFmtDepthRows; ++i)
        if (FmtDepthTable[i].format == format) return i;
    // FFGetSaveBpp recognises a missing row by its negative value, so this relies on K_AUTO being
    // below zero.
    return K_AUTO;
}

int32_t FFGetSaveBpp(int32_t format, int32_t sourceBpp) {
    int32_t row = FmtDepthRow(format);
    if (row < 0) return K_AUTO;
    // A 32-bit source for PCX (format 2) takes column 4 of {8, 24, 24, 24, 24, 24} and is written
    // with 24 bits.
    return FmtDepthTable[row].depth[DepthColumn(sourceBpp)];
}

void FFInit(int32_t format, FFWriteRec& rec, Qimg* image, int32_t multiple) {
    MonProc("FFBasic.FFInit", [&] {
        MonClearError();
        // A record used before may still hold a work image, so it is released before the fields
        // are reset.
        ImgFree(rec.work);
        rec.unused = 0;
        rec.image = nullptr;
        rec.owned = 0;
        bool ok = false;
        if (image && ImgIsAllocated(*image) && ImgValidBpp(image->bitsPerPixel)) {
            Qimg* src = image;
            // A multiple of zero or less counts as 1, which every size divides, so no padding
            // happens.
            const int64_t m = multiple > 0 ? multiple : 1;
            const int64_t w = image->width, h = image->height;
            if (w % m != 0 || h % m != 0) {
                // Rounds up to the next multiple: a width of 100 with multiple 16 gives 115 / 16 *
                // 16 = 112.
                const int64_t pw = (w + m - 1) / m * m, ph = (h + m - 1) / m * m;
                if (ImgByteSize(pw, ph, image->bitsPerPixel) < 0)
                    MonError(kMonGroupMemory, kMemInvalidRequest, __LINE__);
                _imgalloc_(rec.work, int32_t(pw), int32_t(ph), image->bitsPerPixel, __LINE__,
                           "FFBasic.FFInit.ffi.temp_img");
                if (!MemIsTracked(rec.work.pixels)) MonAbort();
                rec.owned = -1;
                // The row copy below covers only the source area, so the added right and bottom
                // strips keep these zero bytes.
                std::memset(rec.work.Data(), 0, size_t(rec.work.size));
                // Rows are packed without alignment bytes. At 3 bytes per pixel, a width of 100
                // padded to 112 copies 300 bytes into rows that start 336 bytes apart.
                const int64_t rowIn = w * image->bytesPerPixel, rowOut = pw * image->bytesPerPixel;
                for (int64_t y = 0; y < h; ++y)
                    std::memcpy(rec.work.Data() + y * rowOut, image->Data() + y * rowIn, size_t(rowIn));
                // From here on the padded copy is the source of the conversion, so it needs the
                // palette its indices refer to.
                ImgCopyPalette(*image, rec.work);
                src = &rec.work;
            }
            const int32_t depth = FFGetSaveBpp(format, image->bitsPerPixel);
            if (depth > 0) {  // K_AUTO: no row; 0: the format stores no pictures
                if (depth != image->bitsPerPixel) {
                    // After padding, src is the work image itself and the conversion has the same
                    // image as source and target. Without padding it reads the caller's picture
                    // and the result goes to the work image.
                    ImgConvBpp(src, &rec.work, depth);
                    rec.owned = -1;
                }
                ok = true;
            }
        }
        // If neither step was needed, this is the caller's own picture, which must then stay alive
        // until the write is over.
        rec.image = rec.owned ? &rec.work : image;
        if (!ok) {
            MonError(kMonGroupMovieAlt, 1, __LINE__);
            MonAbort();
        }
    });
}

// Frees the work image only; a picture of the caller's is merely forgotten.
void FFDone(FFWriteRec& rec) {
    ImgFree(rec.work);
    rec.unused = 0;
    rec.image = nullptr;
    rec.owned = 0;
}

uint32_t MakeFourCC(char c1, char c2, char c3, char c4) {
    // The uint8_t casts keep a negative char from spreading sign bits over the other bytes. 'c',
    // 'v', 'i', 'd' gives 0x64697663.
    return uint32_t(uint8_t(c1)) | uint32_t(uint8_t(c2)) << 8 | uint32_t(uint8_t(c3)) << 16 |
           uint32_t(uint8_t(c4)) << 24;
}

std::string FourCCToStr(uint32_t code) {
    // The result has four characters whatever the code, zero bytes included, so code 0 does not
    // give an empty string.
    return std::string{char(code & 0xFF), char(code >> 8 & 0xFF), char(code >> 16 & 0xFF), char(code >> 24 & 0xFF)};
}

double CountToSec(int64_t count, double rate) { return (count > 0 && rate > 0) ? double(count) / rate : 0.0; }

int64_t SecToCount(double seconds, double rate) {
    // Written as negated comparisons so that NaN also gives 0.
    if (!(seconds > 0) || !(rate > 0)) return 0;
    double count = std::trunc(rate * seconds);
    // Saturates before the cast, because converting a double beyond the int64_t range is
    // undefined.
    return count >= 9.2e18 ? INT64_MAX : int64_t(count);
}

void FmtSettingsInit() { FmtSettings = FmtSettingsRec{}; }

int32_t FmtSettingInt(int32_t& setting, int32_t value, int32_t minimum, int32_t maximum) {
    // With a range of 0..100, a value of 120 stores and returns 100, while K_AUTO leaves the
    // setting as it is.
    if (value != K_AUTO) setting = ClampInt(value, minimum, maximum);
    return setting;
}

double FmtSettingFloat(double& setting, double value, double minimum, double maximum) {
    if (value != K_AUTO_FLOAT) setting = ClampFloat(value, minimum, maximum);
    return setting;
}

void FFAllocBlock(MemOwner& owner, int64_t size, int line, const char* tag) {
    if (size <= 0 || size > kMemMaxBlockSize) MonFail(kMonGroupMemory, kMemInvalidRequest, line);
    if (_memalloc_(owner, size, line, tag, MemKind::Common) != 0) MonAbort();
}

void FFReadAt(int32_t handle, int64_t position, void* buffer, int64_t count) {
    if (FSeek(handle, position) != 0) MonAbort();
    if (FRead(handle, buffer, count) != 0) MonAbort();
}

void FFWrite(int32_t handle, const void* buffer, int64_t count) {
    if (FWrite(handle, buffer, count) != 0) MonAbort();
}

// With 2 code bytes per packet and runs of 128, 5 code bytes count as 3 packets; a picture of 400
// bytes needs 4, so it is refused. Both unit sizes must be positive because they are divisors.
void FFNeedRunData(int64_t codeBytes, int64_t packetBytes, int64_t runBytes, int64_t outputBytes, int line) {
    // A cut last packet still counts as a whole run.
    const int64_t packets = codeBytes > 0 ? (codeBytes + packetBytes - 1) / packetBytes : 0;
    if (outputBytes > 0 && packets < (outputBytes + runBytes - 1) / runBytes) MonFail(kMonGroupImage, 3, line);
}

void FFNeedFilled(int64_t filled, int64_t outputBytes, int line) {
    if (filled < outputBytes) MonFail(kMonGroupImage, 3, line);
}

// ---------------------------------------------------------------- codec messages

namespace {

std::string CodecError;

void CodecErrorHook(const char* message) noexcept {
    try {
        // The first message wins until it is cleared. A null or empty one leaves the string empty,
        // which counts as no message. The catch is needed because an exception leaving a noexcept
        // function ends the process.
        if (CodecError.empty()) CodecError = message ? message : "";
    } catch (...) {
    }
}

void CodecWarningHook(const char* message) noexcept {
    try {
        MonWarningMsg(kMonGroupCodec, message ? message : "", __LINE__);
    } catch (...) {
    }
}

}  // namespace

void FFCodecHooks() {
    CodecError.clear();
    ExternErrorSet(CodecErrorHook);
    ExternWarningSet(CodecWarningHook);
    img_tiff_hooks();
}

void FFCodecFail(int32_t group, int32_t code, int line) {
    if (!CodecError.empty()) {
        // The text is copied and cleared before raising, since control does not come back here and
        // a message left behind would be reported for the next failure.
        const std::string text = CodecError;
        CodecError.clear();
        MonErrorMsg(kMonGroupCodec, text, line);
        MonAbort();
    }
    MonFail(group, code, line);
}

}  // namespace pelta
