// Unit PeltaMain: the image operation exports. Each runs one picture operation
// on the host's image in place; failures go to the last-error record.
#include "PeltaMain.h"

#include "Impress.h"
#include "MiscProcs.h"
#include "PalOpt.h"
#include "PeltaMainImg.h"

#include <cstring>

using namespace pelta;

namespace {

// Helpers for the logged argument list. Its values are formatted before the operation runs, so the
// log shows the image as the host passed it.
ExportArg Img(const char* label, const Qimg* image) { return {label, LogImg(image)}; }
ExportArg Int(const char* label, int64_t value) { return {label, LogInt(value)}; }
ExportArg Float(const char* label, double value) { return {label, LogFloat(value)}; }
ExportArg Ptr(const char* label, const void* value) { return {label, LogFunc(value)}; }

// An operation without arguments of its own.
template <class Op>
void Plain(const char* name, Qimg* mImg, Op op) {
    // The image is passed as both source and destination, which is what makes the operation work
    // in place. An Op must accept the two being the same.
    PlainExport(name, {Img("mImg", mImg)}, [&] { op(mImg, mImg); });
}

}  // namespace

extern "C" {

void PeltaImgGamma(PeltaImg* mImg, double R, double G, double B) {
    PlainExport("PeltaMain.PeltaImgGamma", {Img("mImg", mImg), Float("R", R), Float("G", G), Float("B", B)},
              [&] { ImgGamma(mImg, mImg, R, G, B); });
}

// The labels R%, G% and B% belong to the log text; the values themselves are handed on unchanged.
void PeltaImgBrightness(PeltaImg* mImg, int32_t R, int32_t G, int32_t B) {
    PlainExport("PeltaMain.PeltaImgBrightness", {Img("mImg", mImg), Int("R%", R), Int("G%", G), Int("B%", B)},
              [&] { ImgBrightness(mImg, mImg, R, G, B); });
}

void PeltaImgContrast(PeltaImg* mImg, int32_t R, int32_t G, int32_t B) {
    PlainExport("PeltaMain.PeltaImgContrast", {Img("mImg", mImg), Int("R%", R), Int("G%", G), Int("B%", B)},
              [&] { ImgContrast(mImg, mImg, R, G, B); });
}

void PeltaImgSaturation(PeltaImg* mImg, int32_t pct) {
    PlainExport("PeltaMain.PeltaImgSaturation", {Img("mImg", mImg), Int("pct", pct)},
              [&] { ImgSaturation(mImg, mImg, pct); });
}

void PeltaImgWhiteBalance(PeltaImg* mImg, int32_t R, int32_t G, int32_t B) {
    PlainExport("PeltaMain.PeltaImgWhiteBalance", {Img("mImg", mImg), Int("R", R), Int("G", G), Int("B", B)},
              [&] { ImgWhiteBalance(mImg, mImg, R, G, B); });
}

// These six differ only in the operation passed to Plain. A new filter without arguments fits here
// if it takes a source and a destination image.
void PeltaImgSoften(PeltaImg* mImg) { Plain("PeltaMain.PeltaImgSoften", mImg, ImgSoften); }
void PeltaImgSharpen(PeltaImg* mImg) { Plain("PeltaMain.PeltaImgSharpen", mImg, ImgSharpen); }
void PeltaImgFindEdges(PeltaImg* mImg) { Plain("PeltaMain.PeltaImgFindEdges", mImg, ImgFindEdges); }
void PeltaImgEdgeEnhance(PeltaImg* mImg) { Plain("PeltaMain.PeltaImgEdgeEnhance", mImg, ImgEdgeEnhance); }
void PeltaImgFlipVertical(PeltaImg* mImg) { Plain("PeltaMain.PeltaImgFlipVertical", mImg, ImgFlipV); }
void PeltaImgFlipHorizontal(PeltaImg* mImg) { Plain("PeltaMain.PeltaImgFlipHorizontal", mImg, ImgFlipH); }

// A call with the present size does nothing, so the pixels are not rewritten. HandleOf comes first
// because that comparison already reads the image.
void PeltaImgResize(PeltaImg* mImg, int32_t resX, int32_t resY) {
    PlainExport("PeltaMain.PeltaImgResize", {Img("mImg", mImg), Int("resX", resX), Int("resY", resY)}, [&] {
        HandleOf(mImg, "mImg");
        if (resX != mImg->width || resY != mImg->height) ImgResize(mImg, mImg, resX, resY);
    });
}

// Same frame as PeltaImgResize, with resampling as the scaling step; it is also skipped when the
// size does not change.
void PeltaImgResample(PeltaImg* mImg, int32_t resX, int32_t resY) {
    PlainExport("PeltaMain.PeltaImgResample", {Img("mImg", mImg), Int("resX", resX), Int("resY", resY)}, [&] {
        HandleOf(mImg, "mImg");
        if (resX != mImg->width || resY != mImg->height) ImgResample(mImg, mImg, resX, resY);
    });
}

// Adds a coloured frame around the picture. A new 24-bit image is built, its four sides are
// filled, the old picture is put in the middle, and the result takes the place of the host's
// image.
void PeltaImgBorder(PeltaImg* mImg, int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t color) {
    PlainExport("PeltaMain.PeltaImgBorder",
              {Img("mImg", mImg), Int("left", left), Int("top", top), Int("right", right), Int("bottom", bottom),
               {"color", LogColor(color)}},
              [&] {
                  HandleOf(mImg, "mImg");
                  MonProc("PeltaMain.PeltaImgBorder", [&] {
                      // Each side is limited to 0 to 16000, so a negative side adds nothing and
                      // does not cut into the picture.
                      left = ClampInt(left, 0, 16000);
                      right = ClampInt(right, 0, 16000);
                      top = ClampInt(top, 0, 16000);
                      bottom = ClampInt(bottom, 0, 16000);
                      // Held in 64 bits so that the sums and pixel offsets below do not overflow
                      // before the size has been checked.
                      const int64_t width = mImg->width, height = mImg->height;
                      const int64_t newWidth = width + left + right, newHeight = height + top + bottom;
                      // After the clamping no side is negative, so this holds just when all four
                      // are 0. Leaving here, before the conversion, lets the image keep its depth.
                      if (newWidth <= width && newHeight <= height) return;
                      // The frame is filled and built at 24 bits, so the host's image is converted
                      // too and stays at 24 bits after the call.
                      if (mImg->bitsPerPixel != 24) ImgConvBpp(mImg, mImg, 24);
                      Qimg framed;
                      // The size is tested while still in 64 bits; the casts to int32_t in the
                      // allocation depend on it.
                      if (ImgByteSize(newWidth, newHeight, 24) < 0)
                          MonFail(kMonGroupMemory, kMemInvalidRequest, __LINE__);
                      _imgalloc_(framed, int32_t(newWidth), int32_t(newHeight), 24, __LINE__,
                                 "PeltaMain.PeltaImgBorder.newImg");
                      uint8_t* p = framed.Data();
                      const int64_t count = newWidth * newHeight;
                      // Offsets and lengths are in pixels. For a 320 x 240 picture with 10 left
                      // and right and 5 above and below, the new size is 340 x 250. The top band
                      // is pixels 0 to 1699 and the bottom band starts at 245 * 340 = 83300.
                      FillColor(p, count, 24, 0, top * newWidth, color);
                      FillColor(p, count, 24, (newHeight - bottom) * newWidth, bottom * newWidth, color);
                      for (int64_t r = 0; r < height; ++r) {
                          // The remaining rows get their two side strips. In the same example the
                          // first picture row starts at 5 * 340 = 1700; the left strip has 10
                          // pixels from there, and the right strip 10 from 1700 + 10 + 320 = 2030.
                          FillColor(p, count, 24, (top + r) * newWidth, left, color);
                          FillColor(p, count, 24, (top + r) * newWidth + left + width, right, color);
                      }
                      ImgInsert(mImg, &framed, left, top);
                      // An image marked outside gets a copy of the result. Other images swap
                      // contents with framed, which avoids copying the pixels.
                      if (mImg->outside) {
                          ImgFree(*mImg);
                          ImgCopy(framed, *mImg);
                      } else {
                          ImgXchg(*mImg, framed);
                      }
                      // After a swap framed holds the host's old pixels; after a copy it holds the
                      // finished picture. Either way this releases the one no longer needed.
                      ImgFree(framed);
                  });
              });
}

// Each of the three pointers must lead to 256 bytes, one new value for each old one.
void PeltaImgRemap(PeltaImg* mImg, const uint8_t* redP, const uint8_t* greenP, const uint8_t* blueP) {
    PlainExport("PeltaMain.PeltaImgRemap",
              {Img("mImg", mImg), Ptr("redP", redP), Ptr("greenP", greenP), Ptr("blueP", blueP)}, [&] {
                  uint8_t tables[768];
                  // ImgRemap takes a single block with red at 0, green at 256 and blue at 512. The
                  // new value for green 10 is therefore tables[266].
                  std::memcpy(tables, redP, 256);
                  std::memcpy(tables + 256, greenP, 256);
                  std::memcpy(tables + 512, blueP, 256);
                  ImgRemap(mImg, mImg, tables);
              });
}

void PeltaImgCrop(PeltaImg* mImg, int32_t newX, int32_t newY, int32_t resX, int32_t resY) {
    PlainExport("PeltaMain.PeltaImgCrop",
              {Img("mImg", mImg), Int("newX", newX), Int("newY", newY), Int("resX", resX), Int("resY", resY)},
              [&] { ImgCrop(mImg, mImg, newX, newY, resX, resY); });
}

void PeltaImgRotate(PeltaImg* mImg, int32_t direction) {
    PlainExport("PeltaMain.PeltaImgRotate", {Img("mImg", mImg), Int("direction", direction)},
              [&] { ImgRotate(mImg, mImg, direction); });
}

// The export names the destination first, while ImgInsert takes the source first, so the two are
// swapped here.
void PeltaImgInsert(PeltaImg* mImgDest, PeltaImg* mImgSrc, int32_t destX, int32_t destY) {
    PlainExport("PeltaMain.PeltaImgInsert",
              {Img("mImgDest", mImgDest), Img("mImgSrc", mImgSrc), Int("destX", destX), Int("destY", destY)},
              [&] { ImgInsert(mImgSrc, mImgDest, destX, destY); });
}

// The three averaging exports work on one common running state, since none takes a handle for it.
// A host clears it, adds its pictures and then gets the average; two series at the same time would
// mix.
void PeltaImgAverageClear(void) {
    PlainExport("PeltaMain.PeltaImgAverageClear", {}, [] { ImgAverageClear(); });
}

void PeltaImgAverageAdd(PeltaImg* mImg) {
    PlainExport("PeltaMain.PeltaImgAverageAdd", {Img("mImg", mImg)}, [&] { ImgAverage(mImg); });
}

void PeltaImgAverageGet(PeltaImg* mImg) {
    PlainExport("PeltaMain.PeltaImgAverageGet", {Img("mImg", mImg)}, [&] { ImgAverageGet(mImg); });
}

void PeltaImgDeinterlace(PeltaImg* mImg, int32_t keepEven, int32_t interpolate) {
    // Its log line carries the export's older name.
    PlainExport("PeltaDeinterlace", {Img("mImg", mImg), Int("keepEven", keepEven), Int("interpolate", interpolate)},
              [&] { ImgDeinterlace(mImg, mImg, keepEven == 0, interpolate == 0); });
}

// Maps the picture to the numColors colours at palPtr, which must hold that many entries. The work
// goes through a 24-bit version of the picture whatever its depth was.
void PeltaImgRemapToCustomPalette(PeltaImg* mImg, const uint8_t* palPtr, int32_t numColors) {
    PlainExport("PeltaMain.PeltaImgRemapToCustomPalette",
              {Img("mImg", mImg), Ptr("palPtr", palPtr), Int("numColors", numColors)}, [&] {
                  HandleOf(mImg, "mImg");
                  MonProc("PeltaMain.PeltaImgRemapToCustomPalette", [&] {
                      // The conversion happens in the host's image itself. If the mapping after it
                      // fails, the image is left at 24 bits.
                      if (mImg->bitsPerPixel != 24) ImgConvBpp(mImg, mImg, 24);
                      Qimg mapped;
                      // The mapping writes to a separate image, so its 24-bit source stays intact
                      // while it is read; the result is then copied back.
                      Remap24ToFixedPal(mImg, &mapped, palPtr, numColors);
                      ImgCopy(mapped, *mImg);
                      ImgFree(mapped);
                  });
              });
}

// Frees the image's contents but not the record, so the handle stays valid and still has to be
// ended with PeltaImgFree.
void PeltaImgSkip(PeltaImg* mImg) {
    PlainExport("PeltaMain.PeltaImgSkip", {Img("mImg", mImg)}, [&] { ImgFree(HandleOf(mImg, "mImg")); });
}

}  // extern "C"
