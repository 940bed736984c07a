// Unit Impress: the picture adjustments of the image operations: brightness,
// contrast and gamma per channel, white balance, saturation, the four 3x3
// filters, deinterlacing, and the averaging of several frames into one.
//
// The per-channel adjustments build three 256-entry tables (red, green, blue)
// and remap through them; 8-bit pictures are adjusted through their palette.
// The filters convolve at 24 bpp with the picture's edge rows and columns
// repeated beyond the border. Every operation runs in the operation frame of
// ImgBasic ("Impress." + routine name in the trace).
#pragma once

#include "ImgBasic.h"

#include <cstdint>

namespace pelta {

// A 3x3 convolution: weights in row order (upper-left .. lower-right), then
// value = (sum >> shift) + offset, clamped to 0..255.
struct FilterKernel {
    int16_t weights[9];
    int16_t shift;
    int16_t offset;
};

extern const FilterKernel kKernelSoften;
extern const FilterKernel kKernelSharpen;
extern const FilterKernel kKernelFindEdges;
extern const FilterKernel kKernelEdgeEnhance;

// The frame accumulator of ImgAverage (one at a time in the process).
struct AverageRec {
    MemPtr<uint32_t> sums;  // blue, green, red sums per pixel
    int32_t width = 0;
    int32_t height = 0;
    int32_t count = 0;
    int32_t active = 0;  // 0 or -1
};
extern AverageRec ImgAverageState;

// Per-channel adjustments; the destination may be the source record.
void ImgBrightness(Qimg* source, Qimg* destination, int32_t red, int32_t green, int32_t blue);
void ImgContrast(Qimg* source, Qimg* destination, int32_t red, int32_t green, int32_t blue);
void ImgGamma(Qimg* source, Qimg* destination, double red, double green, double blue);
// The colour given becomes white.
void ImgWhiteBalance(Qimg* source, Qimg* destination, int32_t red, int32_t green, int32_t blue);
// Percentage -100..100: above 0 saturates, below 0 desaturates.
void ImgSaturation(Qimg* source, Qimg* destination, int32_t percentage);

// 3x3 filters at 24 bpp.
void ImgSoften(Qimg* source, Qimg* destination);
void ImgSharpen(Qimg* source, Qimg* destination);
void ImgFindEdges(Qimg* source, Qimg* destination);
void ImgEdgeEnhance(Qimg* source, Qimg* destination);

// Rebuilds the other field's rows from the kept field: repeated, or the mean of
// the kept rows above and below (24 bpp; repeating keeps every depth).
void ImgDeinterlace(Qimg* source, Qimg* destination, int32_t keepFirstField, int32_t repeat);

void ImgAverageClear();
// Adds a picture to the sums; every picture must have the size of the first.
void ImgAverage(Qimg* image);
// The mean of the pictures added so far, at 24 bpp.
void ImgAverageGet(Qimg* image);

// Table routines and the frames around them.
using TuneTableProc = void (*)(double value, uint8_t* table);
void BrightnessCalc_(double value, uint8_t* table);
void ContrastCalc_(double value, uint8_t* table);
void GammaCalc_(double value, uint8_t* table);
// tables: red, green, blue, 256 bytes each.
void WhiteBalanceCalc_(double blue, double green, double red, uint8_t* tables);
void AutoTune_(int32_t id, Qimg* source, Qimg* destination, double red, double green, double blue,
               TuneTableProc routine);
void AutoFilter_(int32_t id, Qimg* source, Qimg* destination, const FilterKernel& kernel);

}  // namespace pelta
