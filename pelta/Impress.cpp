/*
 * Changes the colours and sharpness of pictures, rebuilds interlaced rows and averages series of
 * pictures. The picture operations share one frame: ImgInfo fetches the catalogue entry,
 * ImgInitSame prepares the working buffers, the pixels are written to dstData once work.ready is
 * set, and ImgDone finishes. Brightness, contrast, gamma and white balance reduce to three
 * 256-byte tables applied by RemapTables, while the sharpening and softening filters share one 3 x
 * 3 kernel loop. Averaging works outside that frame and keeps its sums in ImgAverageState between
 * calls: ImgAverage adds a picture, ImgAverageGet reads the mean and ImgAverageClear ends the
 * series.
 */
#include "Impress.h"

#include "Errors.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace pelta {

// The weights run row by row from top left, followed by the shift and the offset. They sum to 16
// and the shift divides by 16, so flat areas keep their value.
const FilterKernel kKernelSoften = {{1, 1, 1, 1, 8, 1, 1, 1, 1}, 4, 0};
// The weights sum to 4 and the shift divides by 4, so flat areas are kept while differences from
// the four direct neighbours grow.
const FilterKernel kKernelSharpen = {{0, -1, 0, -1, 8, -1, 0, -1, 0}, 2, 0};
// The weights sum to 0, so flat areas turn black and only differences remain.
const FilterKernel kKernelFindEdges = {{-1, -3, -1, -3, 16, -3, -1, -3, -1}, 0, 0};
// The weights sum to 4, matched by the shift of 2, so flat areas are kept; diagonal neighbours
// count half as much as direct ones.
const FilterKernel kKernelEdgeEnhance = {{-1, -2, -1, -2, 16, -2, -1, -2, -1}, 2, 0};

// Shared by the three averaging routines. The first picture of a series fixes width and height,
// and they hold until ImgAverageClear.
AverageRec ImgAverageState;

namespace {

void Identity(uint8_t* table) {
    for (int i = 0; i < 256; ++i) table[i] = uint8_t(i);
}

// ln(i / 255) for i = 1..254, made by the first gamma table and kept.
const double* GammaLogs() {
    static double logs[256];
    static bool made = false;
    if (!made) {
        // Entries 0 and 255 are not computed, since GammaCalc_ sets both ends of its table itself.
        for (int i = 1; i < 255; ++i) logs[i] = std::log(i / 255.0);
        made = true;
    }
    return logs;
}

// The three components of a pixel ordered as largest, middle and smallest
// (indices into the pixel; ties keep the earlier byte first).
void Order(const uint8_t* p, int& hi, int& mid, int& lo) {
    hi = 0;
    for (int i = 1; i < 3; ++i)
        if (p[i] > p[hi]) hi = i;
    // The search for the smallest starts at an index other than hi, so the three results stay
    // distinct even when all bytes are equal.
    lo = hi == 0 ? 1 : 0;
    for (int i = 0; i < 3; ++i)
        if (i != hi && p[i] < p[lo]) lo = i;
    // The indices 0, 1 and 2 sum to 3, which leaves the middle one. For bytes 10, 200, 50, hi is
    // 1, lo is 0 and mid is 2.
    mid = 3 - hi - lo;
}

// Widens the gap between largest and smallest component, half at each end, and scales the middle
// one's distance from the smallest. With 50 percent, the bytes 100, 150, 200 have h = 25 and
// become 75, 150, 225. Greys have no gap and stay unchanged. All three bytes are read before any
// is written, so input and output may be the same row.
void SaturateRow(int64_t count, const int32_t* t, uint8_t* out, const uint8_t* in) {
    for (int64_t i = 0; i < count; ++i, in += 3, out += 3) {
        int hi, mid, lo;
        Order(in, hi, mid, lo);
        const int32_t mx = in[hi], md = in[mid], mn = in[lo];
        const int32_t h = t[mx - mn] / 2;
        const int32_t newMax = std::min(mx + h, 255);
        const int32_t newMin = std::max(mn - h, 0);
        const int32_t newMid = std::min(newMin + (md - mn) + t[md - mn], 255);
        out[hi] = uint8_t(newMax);
        out[mid] = uint8_t(newMid);
        out[lo] = uint8_t(newMin);
    }
}

// Moves each component towards the pixel's mean by the share held in t. At -50 percent the bytes
// 100, 150, 200 have mean 150 and become 125, 150, 175; at -100 all three reach the mean.
void DesaturateRow(int64_t count, const int32_t* t, uint8_t* out, const uint8_t* in) {
    for (int64_t i = 0; i < count; ++i, in += 3, out += 3) {
        const int32_t a = (in[0] + in[1] + in[2]) / 3;
        for (int c = 0; c < 3; ++c) {
            const int32_t v = in[c];
            out[c] = uint8_t(v >= a ? v - t[v - a] : v + t[a - v]);
        }
    }
}

// The neighbours of one picture row: the rows above and below, the edge rows
// standing in for the missing ones.
void FilterRow(const FilterKernel& k, const int16_t (*products)[256], const uint8_t* above, const uint8_t* row,
               const uint8_t* below, int64_t width, uint8_t* out) {
    const int64_t bytes = width * 3;
    for (int64_t x = 0; x < bytes; ++x) {
        const int64_t pixel = x / 3;
        // The loop runs over bytes, so the neighbour of the same colour component is 3 bytes away.
        // At the left and right edges the pixel stands in for its missing neighbour.
        const int64_t left = pixel > 0 ? x - 3 : x;
        const int64_t right = pixel < width - 1 ? x + 3 : x;
        const uint8_t* rows[3] = {above, row, below};
        // With the four kernels above, partial sums stay within -4080 to 4080. A kernel with much
        // larger weights could exceed 16 bits.
        int16_t sum = 0;
        for (int r = 0; r < 3; ++r) {
            sum = int16_t(sum + products[3 * r][rows[r][left]]);
            sum = int16_t(sum + products[3 * r + 1][rows[r][x]]);
            sum = int16_t(sum + products[3 * r + 2][rows[r][right]]);
        }
        // Sharpening differences can push the result outside a byte, so it is clamped after the
        // shift and offset, not wrapped.
        const int32_t value = (sum >> k.shift) + k.offset;
        out[x] = uint8_t(std::clamp(value, 0, 255));
    }
}

}  // namespace

// ---------------------------------------------------------------- tables

void BrightnessCalc_(double x, uint8_t* table) {
    // The percentage becomes a step in levels, truncated towards zero: 10 gives 25, so level 100
    // becomes 125 and level 240 stops at 255.
    const int32_t b = int32_t(std::trunc(x * 255 * 0.01));
    for (int i = 0; i < 256; ++i) table[i] = uint8_t(x > 0 ? std::min(i + b, 255) : std::max(i + b, 0));
}

void ContrastCalc_(double x, uint8_t* table) {
    // Zero needs its own path: c would be 1 below, and every level would still move by one.
    // AutoTune_ reaches this when only some of the components are zero.
    if (x == 0) return Identity(table);
    const int32_t b = std::abs(int32_t(std::trunc(x)));
    // b must not exceed 100, or the divisor turns negative. At 50, c is 1; near 100 it grows to
    // about 128, which drives every level to black or white.
    const int32_t c = int32_t(std::trunc(128 / (128 - b * 127 * 0.01)));
    for (int i = 0; i < 256; ++i) {
        // d grows with the distance from the middle. At 50, level 100 has d = 13 and becomes 86,
        // and level 200 has d = 36 and becomes 237.
        const int32_t d = i < 128 ? (std::abs(i - 127) * b) / 100 : ((i - 128) * b) / 100;
        int32_t v;
        if (x > 0) v = i < 128 ? std::max(i - c - d, 0) : std::min(i + c + d, 255);
        else v = i < 128 ? std::min(i + c + d, 128) : std::max(i - c - d, 128);
        table[i] = uint8_t(v);
    }
}

void GammaCalc_(double x, uint8_t* table) {
    const double* logs = GammaLogs();
    table[0] = 0;
    table[255] = 255;
    // The rounding mode is state of the whole thread, so the previous one is put back after the
    // loop.
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);  // halves to even
    for (int i = 1; i < 255; ++i) {
        // This computes 255 * (i / 255) ^ (1 / x), so x must not be zero and values above 1
        // brighten. With x = 2, level 64 gives 127.75 and is stored as 128.
        const double v = std::nearbyint(255.0 * std::exp(logs[i] / x));
        table[i] = uint8_t(std::clamp(v, 0.0, 255.0));
    }
    std::fesetround(saved);
}

// The arguments come as blue, green, red but the tables are laid out red, green, blue. Each value
// is a divisor and must not be zero.
void WhiteBalanceCalc_(double B, double G, double R, uint8_t* tables) {
    const double M = std::max({R, G, B});
    // Each component is scaled up to the strongest one, then h takes back some of the added
    // brightness. For red 200 and green and blue 250, h is about 5.6; level 100 becomes 119 in red
    // and 94 in the others.
    const double h = ((M - R) + (M - G) + (M - B)) / 9;
    const double factors[3] = {M / R, M / G, M / B};
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i) {
            const double v = std::clamp(std::clamp(i * factors[c], 0.0, 255.0) - h, 0.0, 255.0);
            tables[256 * c + i] = uint8_t(std::trunc(v));
        }
}

// ---------------------------------------------------------------- frames

void AutoTune_(int32_t id, Qimg* source, Qimg* destination, double red, double green, double blue,
               TuneTableProc routine) {
    MonProc("Impress.AutoTune_", [&] {
        // Zero for all three leaves the picture unchanged, as does 1.0 for gamma. The destination
        // must still receive the picture, so it is copied instead of skipped.
        const bool none = (red == 0 && green == 0 && blue == 0) ||
                          (id == kOpGamma && red == 1.0 && green == 1.0 && blue == 1.0);
        if (none) {
            if (source && destination) ImgCopy(*source, *destination);
            return;
        }
        ImgFuncInfo info;
        ImgInfo(info, id);
        ImgWork work;
        ImgInitSame(info, work, source, destination);
        if (!work.ready) return;
        const double values[3] = {red, green, blue};
        uint8_t tables[768];
        // Tables are filled in the red, green, blue order that RemapTables expects.
        for (int c = 0; c < 3; ++c) {
            double v = values[c];
            // Only parameters the catalogue entry declares have a range to clamp to; others reach
            // the routine as given.
            if (info.paramCount > c) v = ClampFloat(v, info.params[c][0], info.params[c][1]);
            routine(v, tables + 256 * c);
        }
        // The count is in elements, so in palette mode the 256 palette entries are remapped and
        // not the pixels.
        RemapTables(work.elemSize, work.srcCount, tables, work.dstData, work.srcData);
        ImgDone(work);
    });
}

void ImgBrightness(Qimg* source, Qimg* destination, int32_t red, int32_t green, int32_t blue) {
    MonProc("Impress.ImgBrightness",
            [&] { AutoTune_(kOpBrightness, source, destination, red, green, blue, BrightnessCalc_); });
}

void ImgContrast(Qimg* source, Qimg* destination, int32_t red, int32_t green, int32_t blue) {
    MonProc("Impress.ImgContrast", [&] { AutoTune_(kOpContrast, source, destination, red, green, blue, ContrastCalc_); });
}

void ImgGamma(Qimg* source, Qimg* destination, double red, double green, double blue) {
    MonProc("Impress.ImgGamma", [&] { AutoTune_(kOpGamma, source, destination, red, green, blue, GammaCalc_); });
}

void ImgWhiteBalance(Qimg* source, Qimg* destination, int32_t red, int32_t green, int32_t blue) {
    MonProc("Impress.ImgWhiteBalance", [&] {
        if (red == 255 && green == 255 && blue == 255) {
            if (source && destination) ImgCopy(*source, *destination);
            return;
        }
        ImgFuncInfo info;
        ImgInfo(info, kOpWhiteBalance);
        ImgWork work;
        ImgInitSame(info, work, source, destination);
        if (!work.ready) return;
        uint8_t tables[768];
        // Zero is raised to 1 because WhiteBalanceCalc_ divides by each component.
        WhiteBalanceCalc_(blue == 0 ? 1 : blue, green == 0 ? 1 : green, red == 0 ? 1 : red, tables);
        RemapTables(work.elemSize, work.srcCount, tables, work.dstData, work.srcData);
        ImgDone(work);
    });
}

void ImgSaturation(Qimg* source, Qimg* destination, int32_t percentage) {
    MonProc("Impress.ImgSaturation", [&] {
        if (percentage == 0) {
            if (source && destination) ImgCopy(*source, *destination);
            return;
        }
        ImgFuncInfo info;
        ImgInfo(info, kOpSaturation);
        // Clamped before the table is built; from here the size of p sets the strength and its
        // sign the direction.
        const int32_t p = int32_t(ClampFloat(percentage, info.params[0][0], info.params[0][1]));
        ImgWork work;
        ImgInitSame(info, work, source, destination);
        if (!work.ready) return;
        int32_t t[256];
        // Holds |p| percent of every possible difference, truncated: with p = 30, t[200] is 60.
        // This spares both row routines a multiplication and division per component.
        for (int k = 0; k < 256; ++k) t[k] = std::abs(p) * k / 100;
        // The row routines step 3 bytes at a time, so other element sizes are not processed.
        if (work.elemSize == 3) {
            if (p > 0) SaturateRow(work.srcCount, t, work.dstData, work.srcData);
            else DesaturateRow(work.srcCount, t, work.dstData, work.srcData);
        }
        ImgDone(work);
    });
}

void AutoFilter_(int32_t id, Qimg* source, Qimg* destination, const FilterKernel& kernel) {
    MonProc("Impress.AutoFilter_", [&] {
        ImgFuncInfo info;
        ImgInfo(info, id);
        ImgWork work;
        ImgInitSame(info, work, source, destination);
        if (!work.ready) return;
        MemPtr<int16_t> table;
        if (_memalloc_(table, 9 * 256 * int64_t(sizeof(int16_t)), __LINE__, "Impress.AutoFilter_.multbl",
                       MemKind::Common) != 0)
            MonAbort();
        auto products = reinterpret_cast<int16_t(*)[256]>(table.get());
        // Multiplying is done once per weight and level, so FilterRow only looks up and adds. The
        // largest product of the kernels here is 16 * 255 = 4080, which fits 16 bits.
        for (int w = 0; w < 9; ++w)
            for (int j = 0; j < 256; ++j) products[w][j] = int16_t(kernel.weights[w] * j);
        const int64_t width = work.src->width, height = work.src->height, rb = work.srcRowBytes;
        // One row size serves both buffers in the loop, so they must agree.
        if (work.elemSize == 3 && rb == work.dstRowBytes) {
            for (int64_t r = 0; r < height; ++r) {
                const uint8_t* row = work.srcData + r * rb;
                // Rows above and below are read from the source while results go to the
                // destination, so the two buffers have to be separate: an overwritten row would
                // feed filtered values into the next one.
                const uint8_t* above = r > 0 ? row - rb : row;
                const uint8_t* below = r < height - 1 ? row + rb : row;
                FilterRow(kernel, products, above, row, below, width, work.dstData + r * rb);
            }
        }
        MemFree(table);
        ImgDone(work);
    });
}

void ImgSoften(Qimg* source, Qimg* destination) {
    MonProc("Impress.ImgSoften", [&] { AutoFilter_(kOpSoften, source, destination, kKernelSoften); });
}

void ImgSharpen(Qimg* source, Qimg* destination) {
    MonProc("Impress.ImgSharpen", [&] { AutoFilter_(kOpSharpen, source, destination, kKernelSharpen); });
}

void ImgFindEdges(Qimg* source, Qimg* destination) {
    MonProc("Impress.ImgFindEdges", [&] { AutoFilter_(kOpFindEdges, source, destination, kKernelFindEdges); });
}

void ImgEdgeEnhance(Qimg* source, Qimg* destination) {
    MonProc("Impress.ImgEdgeEnhance", [&] { AutoFilter_(kOpEdgeEnhance, source, destination, kKernelEdgeEnhance); });
}

// ---------------------------------------------------------------- deinterlace

void ImgDeinterlace(Qimg* source, Qimg* destination, int32_t keepFirstField, int32_t repeat) {
    MonProc("Impress.ImgDeinterlace", [&] {
        ImgFuncInfo info;
        ImgInfo(info, kOpDeinterlace);
        if (repeat) ImgInfoSetDepth(info, 0, 0);
        ImgWork work;
        ImgInitSame(info, work, source, destination);
        if (!work.ready) return;
        // The rows are rebuilt within the destination, so it first needs the whole picture.
        if (work.srcData != work.dstData) std::memcpy(work.dstData, work.srcData, size_t(work.srcSize));
        const int64_t rb = work.dstRowBytes, h = work.dstHeight;
        uint8_t* d = work.dstData;
        auto row = [&](int64_t r) { return d + r * rb; };
        int64_t first = 0;
        // Keeping the second field makes rows 1, 3, 5 the reference. Row 0 has no kept row above
        // it and takes a copy of row 1; a picture of one row stays as it is.
        if (!keepFirstField) {
            if (h > 1) std::memcpy(row(0), row(1), size_t(rb));
            first = 1;
        }
        // k is a kept row and k + 1 the row being replaced. With 6 rows and the first field kept,
        // row 1 is the mean of 0 and 2, row 3 the mean of 2 and 4, and row 5 copies row 4 because
        // no kept row follows.
        for (int64_t k = first; k + 1 < h; k += 2) {
            if (repeat || k + 2 >= h) {
                std::memcpy(row(k + 1), row(k), size_t(rb));
            } else {
                const uint8_t* a = row(k);
                const uint8_t* b = row(k + 2);
                uint8_t* out = row(k + 1);
                // The bytes are added as int, so the sum cannot overflow; the mean rounds down,
                // 200 and 101 giving 150.
                for (int64_t i = 0; i < rb; ++i) out[i] = uint8_t((a[i] + b[i]) >> 1);
            }
        }
        ImgDone(work);
    });
}

// ---------------------------------------------------------------- averaging

void ImgAverageClear() {
    MemFree(ImgAverageState.sums);
    ImgAverageState.width = ImgAverageState.height = ImgAverageState.count = 0;
    // With active cleared, the next ImgAverage starts a new series and may use another picture
    // size.
    ImgAverageState.active = 0;
}

void ImgAverage(Qimg* image) {
    MonProc("Impress.ImgAverage", [&] {
        AverageRec& a = ImgAverageState;
        if (!image || !ImgIsAllocated(*image) || !ImgValidBpp(image->bitsPerPixel) ||
            ImgByteSize(image->width, image->height, image->bitsPerPixel) < 0)
            MonFail(kMonGroupImage, 9, __LINE__);
        // Sums whose block the unload report has taken count as none.
        if (a.active && !MemIsTracked(a.sums)) ImgAverageClear();
        if (!a.active) {
            // Each pixel needs three 32-bit sums, 12 bytes. The product is formed in 64 bits so
            // that the limit below is tested on the true size.
            const int64_t bytes = int64_t(image->width) * image->height * 12;
            if (bytes > kMemMaxBlockSize) MonFail(kMonGroupMemory, kMemInvalidRequest, __LINE__);
            if (_memalloc_(a.sums, bytes, __LINE__, "Impress.ImgAverage.AverageRec.buffer", MemKind::Common) != 0)
                MonAbort();
            // Pictures are added onto the sums, so they must start at zero.
            std::memset(a.sums.get(), 0, size_t(bytes));
            a.width = image->width;
            a.height = image->height;
            a.count = 0;
            // Set last, so a failed allocation does not leave the state marked as active.
            a.active = -1;
        } else if (image->width != a.width || image->height != a.height) {
            MonFail(kMonGroupGeneral, kGenOutOfRange, __LINE__);
        }
        const int64_t n = int64_t(a.width) * a.height;
        const uint8_t* p = image->Data();
        uint32_t* s = a.sums.get();
        for (int64_t i = 0; i < n; ++i, s += 3) {
            uint32_t blue, green, red;
            switch (image->bitsPerPixel) {
            case 8: {
                const uint8_t* e = image->palette + 3 * p[i];
                blue = e[0], green = e[1], red = e[2];
                break;
            }
            case 15: {
                const uint32_t w = uint32_t(p[2 * i] | p[2 * i + 1] << 8);
                // Five-bit components are scaled by 8, so full intensity counts as 248, not 255.
                blue = (w & 0x1F) * 8, green = (w >> 5 & 0x1F) * 8, red = (w >> 10 & 0x1F) * 8;
                break;
            }
            case 16: {
                const uint32_t w = uint32_t(p[2 * i] | p[2 * i + 1] << 8);
                // Green has six bits and is scaled by 4, which puts it on the same scale as the
                // others with a maximum of 252.
                blue = (w & 0x1F) * 8, green = (w >> 5 & 0x3F) * 4, red = (w >> 11 & 0x1F) * 8;
                break;
            }
            default: {
                // The depth check above leaves only 24 and 32 bits here; the fourth byte of a
                // 32-bit pixel is skipped.
                const uint8_t* q = p + i * image->bytesPerPixel;
                blue = q[0], green = q[1], red = q[2];
                break;
            }
            }
            // Sums are kept blue, green, red, the byte order of the 24-bit result. At 255 per
            // picture, a 32-bit sum holds 16,843,009 pictures.
            s[0] += blue;
            s[1] += green;
            s[2] += red;
        }
        ++a.count;
    });
}

void ImgAverageGet(Qimg* image) {
    MonProc("Impress.ImgAverageGet", [&] {
        AverageRec& a = ImgAverageState;
        // The test on count also protects the division below from zero.
        if (!a.active || !MemIsTracked(a.sums) || a.count <= 0 || !image) MonFail(kMonGroupImage, kMonMaxInt, __LINE__);
        _imgalloc_(*image, a.width, a.height, 24, __LINE__, "Impress.ImgAverageGet.imgResult");
        if (!MemIsTracked(image->pixels)) MonAbort();
        const int64_t bytes = int64_t(a.width) * a.height * 3;
        const uint32_t* s = a.sums.get();
        uint8_t* out = image->Data();
        // Sums and output bytes both come three to a pixel in the same order, so one index serves
        // both. The division truncates: 301 over 2 pictures gives 150. The sums are left as they
        // are, so more pictures can be added afterwards.
        for (int64_t i = 0; i < bytes; ++i) out[i] = uint8_t(s[i] / uint32_t(a.count));
    });
}

}  // namespace pelta
