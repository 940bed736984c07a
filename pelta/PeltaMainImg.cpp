// Unit PeltaMain: the image handle exports (allocation, single files, copy,
// re-dimensioning, clearing, Bayer pictures) and the exchange of pixels,
// palettes and packed DIBs with host memory.
#include "PeltaMain.h"

#include "ConForm.h"
#include "FFSave.h"
#include "FF_BAY.h"
#include "FileExports.h"
#include "MiscProcs.h"
#include "PeltaMainImg.h"
#include "SndBasic.h"
#include "UniIO.h"

#include <cstring>

using namespace pelta;

namespace {

// These helpers format values when the argument list is built, before the body runs. What the body
// changes is therefore logged separately with ImgLogAfter.
ExportArg Img(const char* label, const Qimg* image) { return {label, LogImg(image)}; }
ExportArg Int(const char* label, int64_t value) { return {label, LogInt(value)}; }
ExportArg Ptr(const char* label, const void* value) { return {label, LogFunc(value)}; }
ExportArg Name(const char* label, const char* text) { return {label, LogName(text)}; }

// Bayer layouts the decoder knows: whole 2 x 2 cells and a pattern that exists.
void CheckBayerLayout(int32_t width, int32_t height, int32_t colorType) {
    // The size is tested before the pattern, so a 1 x 1 picture with an unknown pattern reports
    // code 2, not 1. The accepted patterns run from 0 to kBayMono inclusive.
    if (width < 2 || height < 2) MonFail(kMonGroupImage, 2, __LINE__);
    if (colorType < 0 || colorType > kBayMono) MonFail(kMonGroupImage, 1, __LINE__);
}

// Without a file or an image nothing is read or written; the log says which
// is missing.
bool HandlesGiven(const Qimg* image, const UniFile* file, const char* noFile) {
    // Both handles are tested without an early return, so a call that lacks both logs both lines.
    if (!file) ExportLogLine(noFile);
    if (!image) ExportLogLine("  ERROR: image handle not allocated");
    return file && image;
}

// Closes a reader; a failure while closing is ignored and an error recorded
// before stays the call's error.
void CloseQuietly(UniStream& reader) {
    // The error has to be read before closing, because the close may record its own and
    // MonClearError wipes the record. The text is copied for code kMonMaxInt alone, the one case
    // in which it is handed back below.
    const int32_t group = MonGetErrorGroup(), code = MonGetErrorCode();
    const std::string text = code == kMonMaxInt ? MonLastErrorText() : std::string();
    MonProcQuiet("PeltaMain.CloseQuietly", [&] { UniClose(reader); });
    MonClearError();
    // Puts the earlier error back. With no earlier error, group or code is 0 and the record stays
    // clear, so a picture that was read well still counts as loaded when the close fails.
    if (group != 0 && code != 0) MonErrorEx(group, code, code == kMonMaxInt ? text.c_str() : nullptr, __LINE__);
}

}  // namespace

extern "C" {

// The host owns the record returned here and ends it with PeltaImgFree. PeltaImgSkip gives up the
// contents but leaves the handle usable.
PeltaImg* PeltaImgAlloc(void) {
    PeltaImg* result = PeltaExport<PeltaImg*>(
        "PeltaMain.PeltaImgAlloc", nullptr, {},
        [] { return ImgAllocRecord(__LINE__, "PeltaMain.PeltaImgAlloc.imgP"); },
        +[](PeltaImg* image) { return LogFunc(image); });
    return result;
}

void PeltaImgFree(PeltaImg* mImg) {
    PlainExport("PeltaMain.PeltaImgFree", {Img("mImg", mImg)}, [&] {
        ImgFreeRecord(mImg);
    });
}

// Hosts count frames from 0 and the readers from 1, so frameNum 0 asks for frame 1. The return
// value is the last-error code, read while the export lock is still held so that another thread's
// call cannot replace it.
int32_t PeltaImgLoad(PeltaImg* mImg, PeltaFile* mFile, int32_t frameNum) {
    return ImgCodeExport("PeltaMain.PeltaImgLoad", {Ptr("mFile", mFile), Int("frameNum", frameNum)}, [&] {
        if (!HandlesGiven(mImg, mFile, "  ERROR: file not open")) return;
        // The file keeps the frame; a movie reader asked for the frame it holds
        // does not decode it again. The host's image changes only at the end.
        UniImgLoad(mFile->uni, mFile->frameImg, frameNum + 1, 1);
        // Reached after the read has succeeded. The copy leaves frameImg with the file, so changes
        // the host makes to its image do not reach the frame kept there.
        ImgCopy(mFile->frameImg, *mImg);
        ImgLogAfter("mImg", LogImg(mImg));
    });
}

// Unlike PeltaImgLoad this reads straight into the host's image and does not go through the file's
// frameImg. The frame number is shifted by one in the same way.
int32_t PeltaImgLoadAlpha(PeltaImg* mImg, PeltaFile* mFile, int32_t frameNum) {
    return ImgCodeExport("PeltaMain.PeltaImgLoadAlpha", {Ptr("mFile", mFile), Int("frameNum", frameNum)}, [&] {
        if (!HandlesGiven(mImg, mFile, "  ERROR: file not open")) return;
        UniImgLoadAlpha(mFile->uni, *mImg, frameNum + 1);
        ImgLogAfter("mImg", LogImg(mImg));
    });
}

// Writes the image as the next frame of a file made for output.
int32_t PeltaImgSave(PeltaImg* mImg, PeltaFile* mFile) {
    return ImgCodeExport("PeltaMain.PeltaImgSave", {Img("mImg", mImg)}, [&] {
        if (!HandlesGiven(mImg, mFile, "  ERROR: file not created")) return;
        // This check comes before the depth test and the write, both of which rely on the file's
        // settings.
        _PeltaFileCheckCreate(mFile);
        // The conversion has the same image as source and destination, so the host's image keeps
        // the file's depth after the call. A 32-bit image saved to a 24-bit file is a 24-bit image
        // from then on.
        if (mImg->bitsPerPixel != mFile->bpp) ImgConvBpp(mImg, mImg, mFile->bpp);
        UniImgSave(mFile->uni, *mImg);
    });
}

// Opens a file, reads one frame into the host's image and closes the file again, so no file handle
// is left to the host. A null image returns 0 at once, before anything is logged or recorded.
int32_t PeltaImgLoadSingle(PeltaImg* mImg, const char* fileName, int32_t frameNum) {
    if (!mImg) return 0;
    return ImgCodeExport("PeltaMain.PeltaImgLoadSingle",
                         {Int("mImg", int64_t(reinterpret_cast<intptr_t>(mImg))), Name("fileName", fileName),
                          Int("frameNum", frameNum)},
                         [&] {
                             UniInfoRec probe;
                             // The probe finds out what the file is; UniOpen works from that
                             // record, and its frame count sets the limit for the frame number.
                             UniInfo(ShortName(fileName), probe, 0, 0, nullptr, nullptr);
                             UniStream reader;
                             try {
                                 UniOpen(reader, probe);
                                 // Frame numbers outside the file are moved to the nearest end.
                                 // With 10 frames, 12 becomes 9 and is read as frame 10, while -3
                                 // becomes 0 and is read as frame 1. The test for negatives comes
                                 // second so that a frame count of 0 also ends at 0.
                                 int32_t n = frameNum > probe.frames - 1 ? probe.frames - 1 : frameNum;
                                 if (n < 0) n = 0;
                                 UniImgLoad(reader, *mImg, n + 1, 0);
                             } catch (...) {
                                 // The reader is closed on the failure path too. The bare throw
                                 // then passes on the original exception, and CloseQuietly has
                                 // kept its error record.
                                 CloseQuietly(reader);
                                 throw;
                             }
                             CloseQuietly(reader);
                         });
}

// Writes one picture as a complete file: the name gives the format, the save records are filled
// and prepared, and the writer is created, set up, written and closed in that order. A null image
// returns 0 before anything is logged.
int32_t PeltaImgSaveSingle(PeltaImg* mImg, const char* fileName, int32_t codec) {
    if (!mImg) return 0;
    return ImgCodeExport(
        "PeltaMain.PeltaImgSaveSingle",
        {Int("mImg", int64_t(reinterpret_cast<intptr_t>(mImg))), Name("fileName", fileName), Int("codec", codec)},
        [&] {
            const std::string name = ShortName(fileName);
            // The format follows from the file name alone; codec does not influence it.
            const int32_t id = FmtIdOf(name, kFmtWrite);
            FFSaveRec video, audio;
            FFSaveInit(video, kSaveVideo);
            FFSaveSetFormat(video, id);
            // The codec argument has two meanings: for JPEG it is the quality, for other formats
            // the codec. K_AUTO leaves what FFSaveInit and FFSaveSetFormat have set.
            if (codec != K_AUTO) {
                if (id == kFmtJpeg) FFSaveSetQuality(video, codec);
                else FFSaveSetCodec(video, codec);
            }
            FFSaveInit(audio, kSaveAudio);
            WaveFormat wave, waveOut;
            // FFSavePrepare also takes sound formats and an audio record, even for a single
            // picture. A plain 44100 Hz, 2-channel, 16-bit format fills that place, the same for
            // input and output.
            SndMakeFormat(wave, 44100, 2, 16);
            waveOut = wave;
            FFSavePrepare(video, mImg->width, mImg->height, wave, waveOut, audio, mImg->bitsPerPixel);
            UniStream writer;
            UniCreate(writer, name);
            UniSetRate(writer, 30.0);
            // Rate and save options are set between creating the file and writing the picture, so
            // that they are in force when UniImgSave runs.
            UniSetSaveOptions(writer, video);
            UniImgSave(writer, *mImg);
            // The close is part of the call's work here, not a quiet one as in PeltaImgLoadSingle:
            // an error while finishing the file must reach the host.
            UniClose(writer);
        });
}

// An empty or null source leaves the destination as it was; it does not clear it. The destination
// is logged in both cases.
void PeltaImgCopy(PeltaImg* mImgDest, PeltaImg* mImgSrc) {
    PlainExport("PeltaMain.PeltaImgCopy", {Img("mImgSrc", mImgSrc)}, [&] {
        if (mImgSrc && ImgIsAllocated(*mImgSrc)) ImgCopy(*mImgSrc, *mImgDest);
        ImgLogAfter("mImgDest", LogImg(mImgDest));
    });
}

// Gives the image a new size and depth by allocating it anew; it does not scale the picture.
// K_AUTO keeps a value: a 320 x 240 image called with K_AUTO, 100 and K_AUTO becomes 320 x 100 at
// its old depth.
void PeltaImgRedim(PeltaImg* mImg, int32_t resX, int32_t resY, int32_t bpp) {
    PlainExport("PeltaMain.PeltaImgRedim", {Img("mImg", mImg)}, [&] {
        if (!mImg) return;
        if (resX == K_AUTO) resX = mImg->width;
        if (resY == K_AUTO) resY = mImg->height;
        if (bpp == K_AUTO) bpp = mImg->bitsPerPixel;
        // The argument list was built before K_AUTO was replaced, so the values really used are
        // logged here.
        ImgLogAfter("resX", LogInt(resX));
        ImgLogAfter("resY", LogInt(resY));
        ImgLogAfter("bpp", LogInt(bpp));
        _imgalloc_(*mImg, resX, resY, bpp, __LINE__, "PeltaMain.PeltaImgRedim.imgP^");
    });
}

void PeltaImgClear(PeltaImg* mImg, uint32_t color) {
    PlainExport("PeltaMain.PeltaImgClear", {Img("mImg", mImg), {"color", LogColor(color)}}, [&] {
        if (!mImg || !ImgIsAllocated(*mImg)) return;
        // FillColor counts in pixels, not bytes: it takes the picture's total, a start and a
        // length. For 320 x 240 that is 76800, 0 and 76800. The cast makes the product 64-bit.
        const int64_t count = int64_t(mImg->width) * mImg->height;
        FillColor(mImg->Data(), count, mImg->bitsPerPixel, 0, count, color);
    });
}

// Reads raw Bayer samples from a file. The host supplies the size, pattern and pixel order;
// PeltaBayerToImg does the same for samples in memory.
int32_t PeltaBayerLoad(PeltaImg* mImg, const char* filename, int32_t resX, int32_t resY, int32_t colorType,
                       int32_t pixelOrder) {
    return ImgCodeExport("PeltaMain.PeltaBayerLoad",
                         {Name("filename", filename), Int("resX", resX), Int("resY", resY),
                          Int("colorType", colorType), Int("pixelOrder", pixelOrder)},
                         [&] {
                             HandleOf(mImg, "mImg");
                             BayLoadCustom(ShortName(filename), *mImg, resX, resY, colorType, pixelOrder);
                             ImgLogAfter("mImg", LogImg(mImg));
                         });
}

// Decodes Bayer samples from host memory into the image, which is allocated anew to fit. The
// result has 24 bits per pixel, or 8 with a grey palette for kBayMono.
void PeltaBayerToImg(PeltaImg* mImg, const uint8_t* pixPtr, int32_t resX, int32_t resY, int32_t colorType,
                     int32_t pixelOrder) {
    PlainExport("PeltaMain.PeltaBayerToImg",
              {Ptr("pixPtr", pixPtr), Int("resX", resX), Int("resY", resY), Int("colorType", colorType),
               Int("pixelOrder", pixelOrder)},
              [&] {
                  HandleOf(mImg, "mImg");
                  MonProc("PeltaMain.PeltaBayerToImg", [&] {
                      // The decoder reads resX x resY samples and writes a picture of
                      // that size: both are settled before anything is touched.
                      CheckBayerLayout(resX, resY, colorType);
                      const int32_t bits = colorType == kBayMono ? 8 : 24;
                      // A negative byte size marks a size that cannot be allocated. It is refused
                      // here, while the host's image still has its old contents.
                      if (ImgByteSize(resX, resY, bits) < 0) MonFail(kMonGroupMemory, kMemInvalidRequest, __LINE__);
                      _imgalloc_(*mImg, resX, resY, bits, __LINE__, "PeltaMain.PeltaBayerToImg.imgP^");
                      // Confirms that the pixel block is a tracked one before the decoder writes
                      // to it.
                      if (!MemIsTracked(mImg->pixels)) MonAbort();
                      BayDecode(pixPtr, mImg->Data(), resX, resY, colorType, pixelOrder);
                      // An 8-bit pixel is an index into the palette, so the grey samples need a
                      // grey palette to show as grey.
                      if (colorType == kBayMono) MakeGreyPal(mImg->palette);
                  });
                  ImgLogAfter("mImg", LogImg(mImg));
              });
}

// Each output pointer may be null and is then skipped. The pixel and palette pointers lead into
// the handle's own memory, so the host must not free them and has to ask again after a call that
// reallocates or frees the image.
void PeltaImgGetInfo(PeltaImg* mImg, int32_t* resX, int32_t* resY, int32_t* bpp, int32_t* totalBytes,
                     uint8_t** pixPtr, uint8_t** palPtr) {
    PlainExport("PeltaMain.PeltaImgGetInfo", {Img("mImg", mImg)}, [&] {
        HandleOf(mImg, "mImg");
        // Rows follow each other without padding: 320 x 240 at 3 bytes per pixel gives 230400
        // bytes.
        const int64_t total = int64_t(mImg->width) * mImg->height * mImg->bytesPerPixel;
        if (resX) *resX = mImg->width;
        if (resY) *resY = mImg->height;
        if (bpp) *bpp = mImg->bitsPerPixel;
        if (totalBytes) *totalBytes = int32_t(total);
        if (pixPtr) *pixPtr = mImg->Data();
        if (palPtr) *palPtr = mImg->palette;
        ImgLogAfter("resX", LogInt(mImg->width));
        ImgLogAfter("resY", LogInt(mImg->height));
        ImgLogAfter("bpp", LogInt(mImg->bitsPerPixel));
        ImgLogAfter("totalBytes", LogInt(total));
        ImgLogAfter("pixPtr", LogFunc(mImg->Data()));
        ImgLogAfter("palPtr", LogFunc(mImg->palette));
    });
}

// Copies pixels and palette out to the host; a null pointer skips its part. The host's buffers
// must hold the picture's full byte size and kPaletteBytes. For an image without pixels the
// palette alone is copied.
void PeltaImgGetPixels(PeltaImg* mImg, uint8_t* pixPtr, uint8_t* palPtr) {
    PlainExport("PeltaMain.PeltaImgGetPixels", {Img("mImg", mImg), Ptr("pixPtr", pixPtr), Ptr("palPtr", palPtr)},
              [&] {
                  HandleOf(mImg, "mImg");
                  // The handle's own size, computed in 64 bits when it was allocated.
                  if (pixPtr && ImgIsAllocated(*mImg))
                      std::memcpy(pixPtr, mImg->Data(), size_t(ImgByteSize(mImg->width, mImg->height,
                                                                           mImg->bitsPerPixel)));
                  if (palPtr) std::memcpy(palPtr, mImg->palette, kPaletteBytes);
              });
}

// Reallocates the image and fills it from host memory. With a null pixPtr nothing is copied over
// the new pixels, so the call can also be used to set size and palette.
void PeltaImgSetPixels(PeltaImg* mImg, int32_t resX, int32_t resY, int32_t bpp, const uint8_t* pixPtr,
                       const uint8_t* palPtr) {
    PlainExport("PeltaMain.PeltaImgSetPixels",
              {Img("mImg", mImg), Int("resX", resX), Int("resY", resY), Int("bpp", bpp), Ptr("pixPtr", pixPtr),
               Ptr("palPtr", palPtr)},
              [&] {
                  HandleOf(mImg, "mImg");
                  MonProc("PeltaMain.PeltaImgSetPixels", [&] {
                      _imgalloc_(*mImg, resX, resY, bpp, __LINE__, "PeltaMain.PeltaImgSetPixels.imgP^");
                      // Only what the handle now holds is copied: the byte count is the
                      // 64-bit size the allocation accepted, never a product that wrapped.
                      const int64_t bytes = ImgByteSize(resX, resY, bpp);
                      if (!MemIsTracked(mImg->pixels) || bytes != mImg->size) MonAbort();
                      if (pixPtr) std::memcpy(mImg->Data(), pixPtr, size_t(bytes));
                      // The host's palette wins at any depth. Without one, an 8-bit image gets a
                      // grey palette, so that its indices have defined colours.
                      if (palPtr) std::memcpy(mImg->palette, palPtr, kPaletteBytes);
                      else if (bpp == 8) MakeGreyPal(mImg->palette);
                  });
              });
}

// Reads one pixel as red, green and blue. Outside the picture all three are -1, which no real
// colour value can be. For an empty image or a depth not listed below, the outputs are left as
// they were.
void PeltaImgGetPixelRGB(PeltaImg* mImg, int32_t x, int32_t y, int32_t* r, int32_t* g, int32_t* b) {
    PlainExport("PeltaMain.PeltaImgGetPixelRGB", {Img("mImg", mImg), Int("x", x), Int("y", y)}, [&] {
        HandleOf(mImg, "mImg");
        if (x < 0 || x >= mImg->width || y < 0 || y >= mImg->height) {
            *r = *g = *b = -1;
        } else if (ImgIsAllocated(*mImg)) {
            // For a 24-bit image 320 wide, the pixel x = 5, y = 2 lies at (2 * 320 + 5) * 3 = 1935
            // bytes. The cast keeps the product in 64 bits.
            const uint8_t* p = mImg->Data() + (int64_t(y) * mImg->width + x) * mImg->bytesPerPixel;
            uint8_t bgr[3];
            bool known = true;
            switch (mImg->bitsPerPixel) {
            // The palette has 3 bytes per colour, so index 7 is read from bytes 21 to 23. All
            // depths end up in bgr in the order blue, green, red, which is why r is taken from
            // bgr[2].
            case 8: std::memcpy(bgr, mImg->palette + 3 * p[0], 3); break;
            case 15: Conv15to24(1, bgr, p); break;
            case 16: Conv16to24(1, bgr, p); break;
            case 24:
            case 32: std::memcpy(bgr, p, 3); break;
            default: known = false; break;
            }
            if (known) {
                *r = bgr[2];
                *g = bgr[1];
                *b = bgr[0];
            }
        }
        if (r && g && b) {
            ImgLogAfter("r", LogInt(*r));
            ImgLogAfter("g", LogInt(*g));
            ImgLogAfter("b", LogInt(*b));
        }
    });
}

// Returns the picture as a global-memory DIB, or null when the conversion reports failure. The
// host gives it back through PeltaReleaseDIBWin3, not PeltaReleaseDIB, which deletes bitmap
// handles.
void* PeltaImgToDIBWin3(PeltaImg* mImg) {
    return PeltaExport<void*>(
        "PeltaMain.PeltaImgToDIBWin3", nullptr, {Img("mImg", mImg)},
        [&] {
            HandleOf(mImg, "mImg");
            void* handle = nullptr;
            return QimgToGlobalDIB(*mImg, handle) ? handle : nullptr;
        },
        +[](void* handle) { return LogFunc(handle); });
}

// As in PeltaReleaseDIB, -1 means released and 0 means not released.
int32_t PeltaReleaseDIBWin3(void* DIBhandle) {
    return PeltaExport<int32_t>(
        "PeltaMain.PeltaReleaseDIBWin3", 0, {Ptr("DIBhandle", DIBhandle)},
        [&] { return GlobalDIBFree(DIBhandle) ? int32_t(-1) : int32_t(0); },
        +[](int32_t released) { return LogBool(released); });
}

}  // extern "C"
