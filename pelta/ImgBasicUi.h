// Unit ImgBasic, the Qt half: pictures drawn on a device context and bitmap
// handles. A device context is a PeltaCanvas, the handle of a host's QPainter;
// a bitmap handle is a QImage the library made and owns until it is deleted.
// Every device here shows true colour, so realising a palette does nothing.
#pragma once

#include "ImgBasic.h"
#include "PeltaMain.h"

#include <cstdint>

namespace pelta {

// -1 for a device that shows palette indexes; never the case here (0).
int32_t IsPaletteDevice(PeltaCanvas* dc);
// Realises a 256-entry palette on a palette device: nothing to do here.
void PalPut(const uint8_t* palette, PeltaCanvas* dc);
// Draws the rectangle (left, top, width, height; adjusted in place) of the
// image at (x, y), stretched to destWidth x destHeight when both are non-zero
// (nearest pixel). 15- and 16-bit pixels are shown as the depth conversion
// widens them. method is the reduction of palette devices (unused here).
void ImgPutEx(Qimg& image, int32_t& left, int32_t& top, int32_t& width, int32_t& height, PeltaCanvas* dc, int32_t x,
              int32_t y, int32_t destWidth, int32_t destHeight, int32_t method);
void ImgPut(Qimg& image, PeltaCanvas* dc, int32_t x, int32_t y);
// Fills the rectangle with a solid colour (0x00BBGGRR).
void ClearDC(PeltaCanvas* dc, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour);

// The bitmap's pixels (and for 8 bits its colour table) into the image;
// non-zero on success, 0 for a handle that is no bitmap of the library's
// (the image is then left as it was).
int32_t HBitmapToQimg(void* bitmap, Qimg& image);
// A 24-bit bitmap holding the image; -1 when it was made, else 0.
int32_t QimgToHBitmap(const Qimg& image, void*& bitmap);
// Deletes a bitmap made by QimgToHBitmap: true when it was one.
bool DeleteHBitmap(void* bitmap);

}  // namespace pelta
