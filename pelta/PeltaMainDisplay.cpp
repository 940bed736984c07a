// Unit PeltaMain, the Qt part: the exports that draw images on a host's
// canvas and exchange them as bitmap handles, and the bitmap source.
#include "PeltaMain.h"

#include "ImgBasicUi.h"
#include "MiscProcs.h"
#include "PeltaMainImg.h"
#include "SrcExports.h"

using namespace pelta;

namespace {

// The three helpers pair a label with its formatted value; the export wrappers take such lists as
// the arguments to log. They run before the export's body does.
ExportArg Img(const char* label, const Qimg* image) { return {label, LogImg(image)}; }
ExportArg Int(const char* label, int64_t value) { return {label, LogInt(value)}; }
ExportArg Ptr(const char* label, const void* value) { return {label, LogFunc(value)}; }

}  // namespace

extern "C" {

void PeltaClearCanvas(PeltaCanvas* dc, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color) {
    PlainExport("PeltaMain.PeltaClearCanvas",
              {Ptr("dc", dc), Int("x", x), Int("y", y), Int("w", w), Int("h", h), {"color", LogColor(color)}},
              [&] { ClearDC(dc, x, y, w, h, color); });
}

// The palette is put on the canvas before the pixels, so an 8-bit picture finds its colours in
// place when it is drawn.
void PeltaImgShow(PeltaImg* mImg, PeltaCanvas* dc, int32_t x, int32_t y) {
    PlainExport("PeltaMain.PeltaImgShow", {Img("mImg", mImg), Ptr("dc", dc), Int("x", x), Int("y", y)}, [&] {
        HandleOf(mImg, "mImg");
        PalPut(mImg->palette, dc);
        ImgPut(*mImg, dc, x, y);
    });
}

// Fits the picture into the box w x h at x, y. The host's image keeps its size and pixels, since
// any scaling goes to a temporary image.
void PeltaImgShowInRect(PeltaImg* mImg, PeltaCanvas* dc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t enlarge) {
    PlainExport("PeltaMain.PeltaImgShowInRect",
              {Img("mImg", mImg), Ptr("dc", dc), Int("x", x), Int("y", y), Int("w", w), Int("h", h),
               {"enlarge", LogBool(enlarge)}},
              [&] {
                  HandleOf(mImg, "mImg");
                  int32_t left = 0, top = 0, width = 0, height = 0;
                  // The four results are relative to the box, hence x + left and y + top below:
                  // with x = 100 and left = 10 the picture starts at 110.
                  CalcBoxResize(mImg->width, mImg->height, w, h, enlarge != 0, left, top, width, height);
                  // At unchanged size the original is drawn directly, which saves a temporary
                  // image and a resampling pass.
                  if (width == mImg->width && height == mImg->height) {
                      PalPut(mImg->palette, dc);
                      ImgPut(*mImg, dc, x + left, y + top);
                      return;
                  }
                  MonProc("PeltaMain.PeltaImgShowInRect", [&] {
                      ImgTemp fitted;
                      ImgResample(mImg, &fitted.image, width, height);
                      // The palette comes from the resampled image and not from mImg, because it
                      // has to match the pixels drawn next.
                      PalPut(fitted.image.palette, dc);
                      ImgPut(fitted.image, dc, x + left, y + top);
                  });
              });
}

// The result is a bitmap handle, or null when the conversion reports failure. The host gives it
// back through PeltaReleaseDIB; handles from PeltaImgToDIBWin3 have their own release call.
void* PeltaImgToDIB(PeltaImg* mImg) {
    return PeltaExport<void*>(
        "PeltaMain.PeltaImgToDIB", nullptr, {Img("mImg", mImg)},
        [&] {
            HandleOf(mImg, "mImg");
            void* bitmap = nullptr;
            return QimgToHBitmap(*mImg, bitmap) ? bitmap : nullptr;
        },
        +[](void* bitmap) { return LogFunc(bitmap); });
}

// Success is -1 and failure 0, so a host should test for nonzero and not for 1.
int32_t PeltaReleaseDIB(void* DIBhandle) {
    return PeltaExport<int32_t>(
        "PeltaMain.PeltaReleaseDIB", 0, {Ptr("DIBhandle", DIBhandle)},
        [&] { return DeleteHBitmap(DIBhandle) ? int32_t(-1) : int32_t(0); },
        +[](int32_t released) { return LogBool(released); });
}

void PeltaDIBToImg(PeltaImg* mImg, void* DIBhandle) {
    PlainExport("PeltaMain.PeltaDIBToImg", {Ptr("DIBhandle", DIBhandle)}, [&] {
        HandleOf(mImg, "mImg");
        HBitmapToQimg(DIBhandle, *mImg);
        ImgLogAfter("mImg", LogImg(mImg));
    });
}

// Makes the bitmap the job's source. The block gets the address of the shared gImg, not a copy, so
// a later call that converts another bitmap changes the picture for each block set here.
void PeltaSrcSetDIB(PeltaJob* mData, void* DIBhandle) {
    PlainExport("PeltaMain.PeltaSrcSetDIB", {Ptr("mData", mData), Ptr("DIBhandle", DIBhandle)}, [&] {
        SrcBlock* block = mData->srcBlock;
        if (!block) return;
        // The conversion comes first: if it reports failure, the block keeps its former data and
        // kind.
        if (!HBitmapToQimg(DIBhandle, gImg)) return;
        ImgLogAfter("img", LogImg(&gImg));
        block->data = &gImg;
        block->kind = kSrcMemory;
    });
}

}  // extern "C"
