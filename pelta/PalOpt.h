// Unit PalOpt: the colour quantiser. Pictures of 15, 16, 24 or 32 bits per
// pixel become 8-bit pictures with a palette of at most 256 colours.
//
// Colours are counted into a 64 x 64 x 64 histogram (shared by every picture
// counted between PalInit and PalReduce, so one palette can serve a whole
// movie), the palette is built by splitting colour boxes where their weighted
// spread is largest, and pixels are mapped to it by nearest colour, ordered
// dithering or error diffusion. Distances weigh red, green and blue as 30, 59
// and 11 everywhere.
#pragma once

#include "ImgBasic.h"

#include <cstdint>

namespace pelta {

constexpr int kPalCells = 64 * 64 * 64;
constexpr int kPalMaxBoxes = 256;

struct PalBox {
    int32_t rMin = 0, rMax = 0, gMin = 0, gMax = 0, bMin = 0, bMax = 0;  // cell coordinates, inclusive
    int32_t rSpan = 0, gSpan = 0, bSpan = 0;
    int32_t size = 0;  // rSpan^2 x 900 + gSpan^2 x 3481 + bSpan^2 x 121
    double rSpread = 0, gSpread = 0, bSpread = 0;
    int32_t rSplit = 0, gSplit = 0, bSplit = 0;
};

// The process-wide work area. A histogram cell (r + 64 g + 4096 b, components
// shifted right by 2) holds -1 when empty and count - 1 otherwise while
// counting; after PalReduce it holds a palette index or -1.
struct PalWork {
    int32_t hist[kPalCells];
    int32_t usedCells;
    uint8_t palette[kPaletteBytes];  // blue, green, red
    int32_t correction[256];         // 0 for 0..3, else the value itself
    int32_t boxCount;
    PalBox boxes[kPalMaxBoxes];
    int32_t target;
};

// Remap methods of PalRemap.
enum : int32_t { kRemapNearest = 0, kRemapLight = 1, kRemapHeavy = 2 };

void PalInit();
void PalClearVars();
void PalCountColors(const Qimg& image);
void PalReduce(int32_t colours);
// The destination becomes an 8-bit picture of the source's size.
void PalRemap(Qimg* source, Qimg* destination, int32_t method);
void PalDone();
// The work area, or nullptr before PalInit and after PalDone.
PalWork* PalWorkArea();
void ConvTo8bit(Qimg* source, Qimg* destination, int32_t method);
// Maps a picture to a palette the caller supplies (count entries, blue, green, red).
void Remap24ToFixedPal(Qimg* source, Qimg* destination, const uint8_t* palette, int32_t count);
int32_t NearestColor(int32_t red, int32_t green, int32_t blue, int32_t count, const uint8_t* palette);

// The 128 x 128 threshold table of the ordered dither (rows by y mod 128).
const uint8_t* PalDitherTable();
// Entry of the error-diffusion table of weight (in sixteenths) for error e
// (-256..256).
int32_t PalErrorTableValue(int32_t weight, int32_t error);

}  // namespace pelta
