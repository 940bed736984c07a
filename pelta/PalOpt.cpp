/*
 * Reduces pictures to 8-bit ones by cutting a 64 x 64 x 64 colour histogram into boxes, one
 * palette colour per box, and can also map a picture onto a given palette. The work area gPal
 * carries the state between calls: PalInit, PalCountColors for one or more pictures, PalReduce,
 * PalRemap, then PalDone; ConvTo8bit runs that sequence for one picture. The histogram holds
 * counts until PalReduce and palette indexes afterwards, so remapping is mostly a table lookup.
 * Remap24ToFixedPal needs no work area and searches its palette with NearestColor. Palette entries
 * and 24-bit pixels are stored blue, green, red.
 */
#include "PalOpt.h"

#include "Errors.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>

namespace pelta {

namespace {

// Null until PalInit allocates it and again after PalDone. It is shared by all calls, so only one
// reduction can be in progress at a time.
MemPtr<PalWork> gPal;

// The luma shares of red, green and blue, squared because they multiply squared differences.
constexpr int32_t kWeightR = 900, kWeightG = 3481, kWeightB = 121;  // 30^2, 59^2, 11^2

// Drops the two low bits of each 8-bit component, so 4 x 4 x 4 neighbouring colours share a cell.
// Red 255, green 128, blue 4 gives 63 + 64 x 32 + 4096 x 1 = 6207.
inline int32_t CellOf(int32_t red, int32_t green, int32_t blue) {
    return (red >> 2) + 64 * (green >> 2) + 4096 * (blue >> 2);
}
// Takes components already on the 0..63 scale, unlike CellOf.
inline int32_t CellAt(int32_t r, int32_t g, int32_t b) { return r + 64 * g + 4096 * b; }

// A cell holds its count minus one, and stops at INT32_MAX instead of wrapping to a negative
// value.
inline void Increment(int32_t& cell) {
    if (cell != INT32_MAX) ++cell;  // an empty cell (-1) becomes 0: counted once
}

// Used by the steps that cannot run without a work area; the dereference relies on MonFail not
// returning.
PalWork& Work() {
    if (!MemIsTracked(gPal)) MonFail(kMonGroupImage, 6, __LINE__);
    return *gPal.get();
}

// ---------------------------------------------------------------- boxes

bool Occupied(const PalWork& w, int32_t r, int32_t g, int32_t b) { return w.hist[CellAt(r, g, b)] != -1; }

// Fills in the spans, the weighted size, and per axis the spread (squared distance from the mean,
// weighted by the cell values) and split plane. Must run again whenever the limits change, because
// FindSplitBox and SplitBoxes use the stored results.
void CalcBoxStats(PalWork& w, PalBox& box) {
    box.rSpan = box.rMax - box.rMin;
    box.gSpan = box.gMax - box.gMin;
    box.bSpan = box.bMax - box.bMin;
    // Zero only for a box of a single cell. The largest value, 63 x 63 x 4502 = 17868438, fits in
    // 32 bits.
    box.size = box.rSpan * box.rSpan * kWeightR + box.gSpan * box.gSpan * kWeightG + box.bSpan * box.bSpan * kWeightB;
    box.rSpread = box.gSpread = box.bSpread = 0;
    box.rSplit = box.rMin;
    box.gSplit = box.gMin;
    box.bSplit = box.bMin;
    if (box.rMin > box.rMax || box.gMin > box.gMax || box.bMin > box.bMax) return;

    // Means weighted by counts (cell + 1), rounded half to even.
    double sumC = 0, sumR = 0, sumG = 0, sumB = 0;
    // Per-plane sums of the cell values (count - 1) for the split points.
    double planeR[64] = {}, planeG[64] = {}, planeB[64] = {};
    for (int32_t b = box.bMin; b <= box.bMax; ++b)
        for (int32_t g = box.gMin; g <= box.gMax; ++g)
            for (int32_t r = box.rMin; r <= box.rMax; ++r) {
                int32_t v = w.hist[CellAt(r, g, b)];
                if (v == -1) continue;
                double c = double(v) + 1;
                sumC += c;
                sumR += c * r;
                sumG += c * g;
                sumB += c * b;
                planeR[r] += v;
                planeG[g] += v;
                planeB[b] += v;
            }
    double mr = 0, mg = 0, mb = 0;
    if (sumC > 0) {
        mr = std::nearbyint(sumR / sumC);
        mg = std::nearbyint(sumG / sumC);
        mb = std::nearbyint(sumB / sumC);
    }
    // Cells counted once (value 0) add nothing to the spreads.
    for (int32_t r = box.rMin; r <= box.rMax; ++r) box.rSpread += planeR[r] * (r - mr) * (r - mr) * kWeightR;
    for (int32_t g = box.gMin; g <= box.gMax; ++g) box.gSpread += planeG[g] * (g - mg) * (g - mg) * kWeightG;
    for (int32_t b = box.bMin; b <= box.bMax; ++b) box.bSpread += planeB[b] * (b - mb) * (b - mb) * kWeightB;

    // Returns the last plane up to which the running spread stays within half the total. The loop
    // ends at hi - 1, so the result leaves at least one plane on each side when hi > lo; if the
    // first plane alone exceeds half, the cut comes right after it.
    auto split = [](const double* plane, int32_t lo, int32_t hi, double mean, double spread, int32_t weight) {
        double half = spread * 0.5, sum = 0;
        int32_t at = lo;
        for (int32_t i = lo; i <= hi - 1; ++i) {
            sum += plane[i] * (i - mean) * (i - mean) * weight;
            if (sum > half) break;
            at = i;
        }
        return at;
    };
    box.rSplit = split(planeR, box.rMin, box.rMax, mr, box.rSpread, kWeightR);
    box.gSplit = split(planeG, box.gMin, box.gMax, mg, box.gSpread, kWeightG);
    box.bSplit = split(planeB, box.bMin, box.bMax, mb, box.bSpread, kWeightB);
}

// Pulls the limits in until the outermost planes on each axis hold a counted colour, then
// refreshes the statistics. This is what guarantees that a later cut leaves colours on both sides:
// one half keeps the lowest plane, the other the highest.
void ShrinkBox(PalWork& w, PalBox& box) {
    auto redPlane = [&](int32_t r) {
        for (int32_t b = box.bMin; b <= box.bMax; ++b)
            for (int32_t g = box.gMin; g <= box.gMax; ++g)
                if (Occupied(w, r, g, b)) return true;
        return false;
    };
    auto greenPlane = [&](int32_t g) {
        for (int32_t b = box.bMin; b <= box.bMax; ++b)
            for (int32_t r = box.rMin; r <= box.rMax; ++r)
                if (Occupied(w, r, g, b)) return true;
        return false;
    };
    auto bluePlane = [&](int32_t b) {
        for (int32_t g = box.gMin; g <= box.gMax; ++g)
            for (int32_t r = box.rMin; r <= box.rMax; ++r)
                if (Occupied(w, r, g, b)) return true;
        return false;
    };
    // The plane tests read the box by reference, so green is searched within the narrowed red
    // range and blue within both. The second loop needs no bound, since plane a is known to be
    // occupied.
    auto narrow = [](int32_t& lo, int32_t& hi, auto&& occupied) {
        int32_t a = lo, z = hi;
        while (a <= z && !occupied(a)) ++a;
        if (a > z) return;  // nothing in the box: it stays as it was
        while (!occupied(z)) --z;
        lo = a;
        hi = z;
    };
    narrow(box.rMin, box.rMax, redPlane);
    narrow(box.gMin, box.gMax, greenPlane);
    narrow(box.bMin, box.bMax, bluePlane);
    CalcBoxStats(w, box);
}

// The box and axis (0 red, 1 green, 2 blue) with the largest spread, or -1.
// An axis a box spans with one plane only cannot be split and is not offered:
// choosing it would give an empty box and no new colour.
int32_t FindSplitBox(const PalWork& w, int32_t& axis) {
    // Starts below zero so that a box whose cells were all counted once, and whose spreads are
    // therefore 0, can still be split. The comparisons are strict: on a tie the earlier box wins,
    // and red goes before green before blue.
    double best = -1;
    int32_t found = -1;
    for (int32_t i = 0; i < w.boxCount; ++i) {
        const PalBox& box = w.boxes[i];
        if (box.size <= 0) continue;
        if (box.rSpread > best && box.rSpan > 0) {
            found = i;
            axis = 0;
            best = box.rSpread;
        }
        if (box.gSpread > best && box.gSpan > 0) {
            found = i;
            axis = 1;
            best = box.gSpread;
        }
        if (box.bSpread > best && box.bSpan > 0) {
            found = i;
            axis = 2;
            best = box.bSpread;
        }
    }
    return found;
}

// Starts from one box around the whole cube and halves the box with the largest spread until there
// are as many boxes as wanted colours, or nothing is left to split.
void SplitBoxes(PalWork& w) {
    PalBox& first = w.boxes[0];
    first = PalBox{};
    first.rMax = first.gMax = first.bMax = 63;
    ShrinkBox(w, first);
    w.boxCount = 1;
    while (w.boxCount < w.target) {
        int32_t axis = 0;
        int32_t i = FindSplitBox(w, axis);
        if (i < 0) break;
        PalBox& old = w.boxes[i];
        PalBox& added = w.boxes[w.boxCount];
        // The copy is taken before the cut so that the new box inherits the limits of the other
        // two axes and the upper limit of the split one.
        added = old;
        switch (axis) {
        case 0:
            old.rMax = old.rSplit;
            added.rMin = old.rSplit + 1;
            break;
        case 1:
            old.gMax = old.gSplit;
            added.gMin = old.gSplit + 1;
            break;
        default:
            old.bMax = old.bSplit;
            added.bMin = old.bSplit + 1;
            break;
        }
        // Both boxes must have their new limits by now, because shrinking the old one recalculates
        // the split value from which the new one was cut.
        ShrinkBox(w, old);
        ShrinkBox(w, added);
        w.boxCount++;
    }
}

// Gives each box the count-weighted mean of its colours as palette entry i, then overwrites its
// cells with i. The boxes do not overlap, so the counts of the boxes still to come are intact.
void CreateHighPalette(PalWork& w) {
    for (int32_t i = 0; i < w.boxCount; ++i) {
        const PalBox box = w.boxes[i];
        if (box.rMin > box.rMax || box.gMin > box.gMax || box.bMin > box.bMax) continue;
        double sumC = 0, sumR = 0, sumG = 0, sumB = 0;
        for (int32_t b = box.bMin; b <= box.bMax; ++b)
            for (int32_t g = box.gMin; g <= box.gMax; ++g)
                for (int32_t r = box.rMin; r <= box.rMax; ++r) {
                    int32_t v = w.hist[CellAt(r, g, b)];
                    if (v == -1) continue;
                    double c = double(v) + 1;
                    sumC += c;
                    sumR += c * r;
                    sumG += c * g;
                    sumB += c * b;
                }
        auto component = [&](double sum) {
            if (sumC <= 0) return 0;
            // Scales the mean from cells back to 8 bits: a mean of 10.5 becomes 42, and the
            // highest cell, 63, becomes 252.
            int32_t k = std::clamp(int32_t(std::trunc(4 * sum / sumC)), 0, 255);
            return w.correction[k];
        };
        uint8_t* e = w.palette + 3 * i;
        e[0] = uint8_t(component(sumB));
        e[1] = uint8_t(component(sumG));
        e[2] = uint8_t(component(sumR));
        // Cells without a count are filled too, so any colour inside the box finds its index later
        // without a search.
        for (int32_t b = box.bMin; b <= box.bMax; ++b)
            for (int32_t g = box.gMin; g <= box.gMax; ++g)
                for (int32_t r = box.rMin; r <= box.rMax; ++r) w.hist[CellAt(r, g, b)] = i;
    }
}

// Used when the counted cells are no more than the wanted colours: each gets an entry of its own,
// in cell order, so blue varies slowest and red fastest. The colour is the low corner of the cell,
// four times its position; cell 6207 gives red 252, green 128, blue 4.
void CreateLowPalette(PalWork& w) {
    int32_t next = 0;
    for (int32_t cell = 0; cell < kPalCells && next < 256; ++cell) {
        if (w.hist[cell] == -1) continue;
        w.hist[cell] = next;
        uint8_t* e = w.palette + 3 * next;
        e[0] = uint8_t(w.correction[4 * (cell >> 12)]);
        e[1] = uint8_t(w.correction[4 * (cell >> 6 & 63)]);
        e[2] = uint8_t(w.correction[4 * (cell & 63)]);
        ++next;
    }
}

// Moves the palette colour nearest to black to index 0. The entries and the indexes in the
// histogram are exchanged together, otherwise remapped pixels would show the wrong one of the two
// colours.
void SetDarkColorFirst(PalWork& w) {
    int32_t a = NearestColor(0, 0, 0, w.target, w.palette);
    if (a == 0) return;
    for (int k = 0; k < 3; ++k) std::swap(w.palette[k], w.palette[3 * a + k]);
    for (int32_t& v : w.hist) {
        if (v == 0) v = a;
        else if (v == a) v = 0;
    }
}

// ---------------------------------------------------------------- remapping

// Palette index of a colour: its cell's value, or (for a cell outside every
// box) the nearest palette colour, kept in the cell for the next time.
inline uint8_t Lookup(PalWork& w, int32_t red, int32_t green, int32_t blue) {
    // The reference writes the found index back into the histogram, so the first colour to reach
    // an empty cell decides for all colours of that cell.
    int32_t& v = w.hist[CellOf(red, green, blue)];
    if (v == -1) v = NearestColor(red, green, blue, w.target, w.palette);
    return uint8_t(v);
}

// Translates each of the 256 source palette entries once, then maps pixels through that table. It
// expects the picture's colours to have been counted before PalReduce.
void Remap8(PalWork& w, const Qimg& source, Qimg& destination) {
    uint8_t table[256];
    for (int i = 0; i < 256; ++i) {
        const uint8_t* e = source.palette + 3 * i;
        table[i] = uint8_t(w.hist[CellOf(e[2], e[1], e[0])]);
    }
    const int64_t n = int64_t(source.width) * source.height;
    const uint8_t* in = source.Data();
    uint8_t* out = destination.Data();
    for (int64_t i = 0; i < n; ++i) out[i] = table[in[i]];
    std::memcpy(destination.palette, w.palette, kPaletteBytes);
}

// Reads the cells without the nearest-colour fallback of Lookup, so it relies on the picture's
// colours having been counted. The step of 3 or 4 bytes skips a fourth byte.
void Remap24(PalWork& w, const uint8_t* in, int32_t step, int64_t n, uint8_t* out) {
    for (int64_t i = 0; i < n; ++i, in += step) out[i] = uint8_t(w.hist[CellOf(in[2], in[1], in[0])]);
}

// Ordered dithering: each pixel is moved along the line from its palette colour through its true
// colour by an amount that depends only on its position, then looked up again. No error passes
// between pixels.
void RemapDitherLite24(PalWork& w, const uint8_t* in, int32_t step, int64_t width, int64_t height, uint8_t* out) {
    const uint8_t* table = PalDitherTable();
    for (int64_t y = 0; y < height; ++y) {
        const uint8_t* row = table + (y & 127) * 128;
        for (int64_t x = 0; x < width; ++x, in += step, ++out) {
            int32_t c[3] = {in[0], in[1], in[2]};  // blue, green, red
            uint8_t i = Lookup(w, c[2], c[1], c[0]);
            const uint8_t* p = w.palette + 3 * i;
            // Runs from 0 to 510, where 255 would reproduce the true colour. With palette value
            // 100 and true value 110, 0 gives 100 and 510 gives 120, so an area averages near the
            // true colour.
            int32_t m = 2 * row[x & 127];
            int32_t v[3];
            for (int k = 0; k < 3; ++k) v[k] = std::clamp(p[k] + m * (c[k] - p[k]) / 255, 0, 255);
            *out = Lookup(w, v[2], v[1], v[0]);
        }
    }
}

// Shares of an error for the weights 7, 3, 5 and 1 sixteenths, at index error + 256 so that
// negative errors fit.
struct ErrorTables {
    std::array<int32_t, 513> t7, t3, t5, t1;
};

// The weighted share of an error, damped as it grows: full up to 19, then half and quarter of a
// ramp that restarts at 20 and 39, and nothing above 57. For weight 7, errors of 19, 38 and 57
// give 8, 4 and 2. Large errors thus do not smear across edges.
int32_t ErrorValue(int32_t weight, int32_t e) {
    auto b = [&](int32_t k) { return int32_t(std::nearbyint(double(weight) * k / 16.0)); };
    int32_t m = e < 0 ? -e : e, s = e < 0 ? -1 : 1;
    if (m <= 19) return s * b(m);
    if (m <= 38) return s * (b(m - 19) / 2);
    if (m <= 57) return s * (b(m - 38) / 4);
    return 0;
}

// Built on the first call and kept for the life of the program.
const ErrorTables& HeavyTables() {
    static const ErrorTables tables = [] {
        ErrorTables t;
        for (int32_t e = -256; e <= 256; ++e) {
            t.t7[size_t(e + 256)] = ErrorValue(7, e);
            t.t3[size_t(e + 256)] = ErrorValue(3, e);
            t.t5[size_t(e + 256)] = ErrorValue(5, e);
            t.t1[size_t(e + 256)] = ErrorValue(1, e);
        }
        return t;
    }();
    return tables;
}

// Clamping keeps the pixel a valid byte; whatever goes beyond 0 or 255 is lost. The errors lie
// within -255..255, so the index stays inside the table.
inline void AddError(uint8_t* pixel, const std::array<int32_t, 513>& table, const int32_t* error) {
    for (int k = 0; k < 3; ++k) pixel[k] = uint8_t(std::clamp(pixel[k] + table[size_t(error[k] + 256)], 0, 255));
}

// Error diffusion. The errors travel through two private rows (the current one
// and the next), so the caller's picture is left as it was.
void RemapDitherHeavy24(PalWork& w, const uint8_t* in, int32_t step, int64_t width, int64_t height, uint8_t* out) {
    const ErrorTables& t = HeavyTables();
    MemPtr<uint8_t> rows;
    // Two rows of 3 bytes per pixel, whatever the step of the source.
    if (_memalloc_(rows, 6 * width, __LINE__, "PalOpt.RemapDitherHeavy24.rows", MemKind::Common) != 0) MonAbort();
    uint8_t* cur = rows.get();
    uint8_t* next = rows.get() + 3 * width;
    auto load = [&](uint8_t* to, int64_t y) {
        const uint8_t* p = in + y * width * step;
        for (int64_t x = 0; x < width; ++x, p += step) std::memcpy(to + 3 * x, p, 3);
    };
    load(cur, 0);
    for (int64_t y = 0; y < height; ++y) {
        // The next row must be loaded before this one is processed, since the errors are added
        // onto its pixels.
        if (y + 1 < height) load(next, y + 1);
        for (int64_t x = 0; x < width; ++x) {
            uint8_t* c = cur + 3 * x;
            uint8_t i = Lookup(w, c[2], c[1], c[0]);
            *out++ = i;
            // The first pixel of even rows gets its index but passes no error on.
            if (y % 2 == 0 && x == 0) continue;
            const uint8_t* p = w.palette + 3 * i;
            int32_t e[3] = {c[0] - p[0], c[1] - p[1], c[2] - p[2]};
            // The error goes 7/16 to the right, 3/16 below left, 5/16 below and 1/16 below right;
            // shares that would leave the picture are dropped.
            if (x < width - 1) AddError(c + 3, t.t7, e);
            if (y < height - 1) {
                if (x > 0) AddError(next + 3 * (x - 1), t.t3, e);
                AddError(next + 3 * x, t.t5, e);
                if (x < width - 1) AddError(next + 3 * (x + 1), t.t1, e);
            }
        }
        // The row that has collected errors becomes the current one, and the finished one is
        // overwritten by the next load.
        std::swap(cur, next);
    }
    MemFree(rows);
}

// Bayer order of a 128 x 128 cell, 0..16383.
int32_t Bayer(int32_t x, int32_t y) {
    static const int32_t m[2][2] = {{0, 2}, {3, 1}};
    int32_t v = 0;
    // The lowest bits of x and y give the most significant base-4 digit, which puts neighbours far
    // apart: (0, 0) is 0, (1, 0) is 8192, (0, 1) is 12288 and (1, 1) is 4096.
    for (int i = 0; i < 7; ++i) v = v * 4 + m[(y >> i) & 1][(x >> i) & 1];
    return v;
}

int32_t LevelValue(int32_t k) { return (k * 255 * 2 + 63) / 126; }  // round(k x 255 / 63)

}  // namespace

const uint8_t* PalDitherTable() {
    static const std::array<uint8_t, 128 * 128> table = [] {
        // 64 levels, 256 cells each, in Bayer order; then the first eight cells
        // of the first four rows take their fixed values, each by exchanging
        // levels with a cell further down that holds the value, so that every
        // level still occurs 256 times.
        static const uint8_t fixed[4][8] = {
            {0, 166, 93, 20, 69, 158, 28, 61},
            {121, 231, 146, 219, 190, 138, 210, 109},
            {89, 32, 65, 130, 12, 101, 53, 231},
            {194, 215, 174, 49, 182, 255, 121, 150},
        };
        std::array<int32_t, 128 * 128> level{};
        for (int32_t y = 0; y < 128; ++y)
            for (int32_t x = 0; x < 128; ++x) level[size_t(y * 128 + x)] = Bayer(x, y) >> 8;
        auto isFixed = [](int32_t pos) { return pos / 128 < 4 && pos % 128 < 8; };
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 8; ++x) {
                int32_t pos = y * 128 + x;
                // Inverse of LevelValue: 166 gives (10458 + 127) / 255 = 41, and LevelValue(41) is
                // 166 again.
                int32_t want = (fixed[y][x] * 63 + 127) / 255;
                if (level[size_t(pos)] == want) continue;
                // Fixed positions are skipped so that an exchange cannot disturb a cell that is
                // already settled.
                for (int32_t q = 128 * 128 - 1; q >= 0; --q) {
                    if (!isFixed(q) && level[size_t(q)] == want) {
                        std::swap(level[size_t(q)], level[size_t(pos)]);
                        break;
                    }
                }
            }
        std::array<uint8_t, 128 * 128> t{};
        for (size_t i = 0; i < t.size(); ++i) t[i] = uint8_t(LevelValue(level[i]));
        return t;
    }();
    // Points into static storage: the caller must not free it.
    return table.data();
}

// Gives the same values as the tables of the heavy dither, and 0 outside the range they cover.
int32_t PalErrorTableValue(int32_t weight, int32_t error) {
    if (error < -256 || error > 256) return 0;
    return ErrorValue(weight, error);
}

// Null when there is no work area; the pointer must not be used after PalDone.
PalWork* PalWorkArea() { return MemIsTracked(gPal) ? gPal.get() : nullptr; }

// Calling it again keeps the memory but discards the counts, which starts a new reduction.
void PalInit() {
    MonProc("PalOpt.PalInit", [] {
        if (!MemIsTracked(gPal)) {
            if (_memalloc_(gPal, sizeof(PalWork), __LINE__, "PalOpt.PalInit.quantP", MemKind::Common) != 0) MonAbort();
        }
        PalClearVars();
    });
}

// Needed before a new count, because after PalReduce the cells hold palette indexes, which would
// be taken for counts. The palette is left alone; PalReduce rewrites it.
void PalClearVars() {
    if (!MemIsTracked(gPal)) return;
    PalWork& w = *gPal.get();
    std::fill(std::begin(w.hist), std::end(w.hist), -1);
    w.usedCells = 0;
}

// Adds the picture to the histogram without clearing it, so several pictures can share one
// palette. A picture without pixels adds nothing.
void PalCountColors(const Qimg& image) {
    MonProc("PalOpt.PalCountColors", [&] {
        PalWork& w = Work();
        const uint8_t* p = image.Data();
        if (!p || !ImgIsAllocated(image)) return;
        const int64_t n = int64_t(image.width) * image.height;
        switch (image.bitsPerPixel) {
        case 24:
        case 32: {
            const int32_t step = image.bytesPerPixel;
            for (int64_t i = 0; i < n; ++i, p += step) Increment(w.hist[CellOf(p[2], p[1], p[0])]);
            break;
        }
        case 16:
            for (int64_t i = 0; i < n; ++i, p += 2) {
                uint32_t v = uint32_t(p[0] | p[1] << 8);
                // Five-bit red and blue are doubled to the cell scale, so 31 becomes 62; six-bit
                // green is used as it is.
                Increment(w.hist[CellAt(int32_t(v >> 11) * 2, int32_t(v >> 5 & 0x3F), int32_t(v & 0x1F) * 2)]);
            }
            break;
        case 15:
            for (int64_t i = 0; i < n; ++i, p += 2) {
                uint32_t v = uint32_t(p[0] | p[1] << 8);
                int32_t r = int32_t(v >> 10 & 0x1F) * 2, g = int32_t(v >> 5 & 0x1F) * 2, b = int32_t(v & 0x1F) * 2;
                Increment(w.hist[CellAt(r, g, b)]);
            }
            break;
        case 8: {
            // Counting per index first means each palette entry touches its cell once. Entries
            // that fall into the same cell add up there.
            int64_t counts[256] = {};
            for (int64_t i = 0; i < n; ++i) counts[p[i]]++;
            for (int i = 0; i < 256; ++i) {
                if (counts[i] == 0) continue;
                const uint8_t* e = image.palette + 3 * i;
                int32_t& cell = w.hist[CellOf(e[2], e[1], e[0])];
                // An empty cell starts at -1, so adding n leaves n - 1, the same form Increment
                // produces. The sum is made in 64 bits and capped.
                cell = int32_t(std::min<int64_t>(int64_t(cell) + counts[i], INT32_MAX));
            }
            break;
        }
        default: break;
        }
    });
}

// Turns the counts into a palette and the cells into indexes. It consumes the counts, so another
// reduction needs PalClearVars and a new count first.
void PalReduce(int32_t colours) {
    MonProc("PalOpt.PalReduce", [&] {
        PalWork& w = Work();
        // Entries that get no colour stay white.
        std::memset(w.palette, 255, kPaletteBytes);
        w.target = std::clamp(colours, 2, 256);
        w.usedCells = int32_t(std::count_if(std::begin(w.hist), std::end(w.hist), [](int32_t v) { return v != -1; }));
        // The darkest values, 0 to 3, become pure black; the others are unchanged.
        for (int i = 0; i < 256; ++i) w.correction[i] = i < 4 ? 0 : i;
        w.boxCount = 0;
        if (w.target < w.usedCells) {
            SplitBoxes(w);
            CreateHighPalette(w);
        } else {
            CreateLowPalette(w);
        }
        SetDarkColorFirst(w);
    });
}

// Writes the 8-bit picture with the palette of the last PalReduce. The method matters only for
// sources deeper than 8 bits, as 8-bit ones go through Remap8.
void PalRemap(Qimg* source, Qimg* destination, int32_t method) {
    MonProc("PalOpt.PalRemap", [&] {
        PalWork& w = Work();
        if (!source || !destination || !ImgIsAllocated(*source) || !ImgValidBpp(source->bitsPerPixel))
            MonFail(kMonGroupImage, 6, __LINE__);
        if (method < kRemapNearest || method > kRemapHeavy) MonAbort();
        const int64_t width = source->width, height = source->height;
        // Pictures under four pixels in either direction are not dithered.
        if (width < 4 || height < 4) method = kRemapNearest;
        // The same record as source and destination gets the result by exchange.
        Qimg own;
        Qimg* out = source == destination ? &own : destination;
        _imgalloc_(*out, int32_t(width), int32_t(height), 8, __LINE__, "PalOpt.PalRemap.img8bit");
        if (!MemIsTracked(out->pixels)) MonAbort();
        std::memcpy(out->palette, w.palette, kPaletteBytes);
        Qimg temp24;
        const uint8_t* in = source->Data();
        int32_t step = source->bytesPerPixel;
        switch (source->bitsPerPixel) {
        case 8: Remap8(w, *source, *out); break;
        case 15:
        case 16:
            // The remapping loops read three separate component bytes, so 15- and 16-bit pixels
            // are expanded into a temporary picture first.
            _imgalloc_(temp24, int32_t(width), int32_t(height), 24, __LINE__, "PalOpt.PalRemap.temp24");
            if (!MemIsTracked(temp24.pixels)) MonAbort();
            if (source->bitsPerPixel == 15) Conv15to24(width * height, temp24.Data(), in);
            else Conv16to24(width * height, temp24.Data(), in);
            in = temp24.Data();
            step = 3;
            break;
        default: break;
        }
        if (source->bitsPerPixel != 8) {
            switch (method) {
            case kRemapLight: RemapDitherLite24(w, in, step, width, height, out->Data()); break;
            case kRemapHeavy: RemapDitherHeavy24(w, in, step, width, height, out->Data()); break;
            default: Remap24(w, in, step, width * height, out->Data()); break;
            }
        }
        ImgFree(temp24);
        if (out == &own) {
            // After the exchange own holds the old picture, which is then released.
            ImgXchg(*source, own);
            ImgFree(own);
        }
    });
}

// Afterwards counting, reducing and remapping fail until PalInit is called again.
void PalDone() {
    MonProc("PalOpt.PalDone", [] { MemFree(gPal); });
}

// Uses the shared work area from start to end: counts collected earlier are discarded, and the
// area is gone on return.
void ConvTo8bit(Qimg* source, Qimg* destination, int32_t method) {
    MonProc("PalOpt.ConvTo8bit", [&] {
        if (!source) MonFail(kMonGroupImage, 6, __LINE__);
        PalInit();
        PalCountColors(*source);
        PalReduce(256);
        PalRemap(source, destination, method);
        PalDone();
    });
}

// Maps each pixel to the nearest of the first count palette colours, without dithering.
void Remap24ToFixedPal(Qimg* source, Qimg* destination, const uint8_t* palette, int32_t count) {
    MonProc("PalOpt.Remap24ToFixedPal", [&] {
        if (!source || !destination || !palette || !ImgIsAllocated(*source)) MonFail(kMonGroupImage, 6, __LINE__);
        // The palette has 256 entries; a larger count would read past it.
        count = std::clamp(count, 1, 256);
        // Pixels are read in 3-byte steps: a picture of another depth is read
        // from a 24-bit copy instead of past its end.
        Qimg copy24;
        const Qimg* src = source;
        if (source->bitsPerPixel != 24) {
            ImgConvBpp(source, &copy24, 24);
            src = &copy24;
        }
        Qimg own;
        Qimg* out = source == destination ? &own : destination;
        const int64_t width = src->width, height = src->height, n = width * height;
        _imgalloc_(*out, int32_t(width), int32_t(height), 8, __LINE__, "PalOpt.Remap24ToFixedPal.img8bit");
        if (!MemIsTracked(out->pixels)) MonAbort();
        const uint8_t* in = src->Data();
        uint8_t* o = out->Data();
        uint8_t index = 0;
        for (int64_t i = 0; i < n; ++i, in += 3) {
            // A run of equal pixels reuses the last index and saves the search. The test for the
            // first pixel keeps the comparison from reading before the picture.
            if (i == 0 || std::memcmp(in, in - 3, 3) != 0)
                index = uint8_t(NearestColor(in[2], in[1], in[0], count, palette));
            o[i] = index;
        }
        // All 256 entries are copied, even when count limits the search to fewer.
        std::memcpy(out->palette, palette, kPaletteBytes);
        out->bytesPerPixel = 1;
        out->bitsPerPixel = 8;
        ImgFree(copy24);
        if (out == &own) {
            ImgXchg(*source, own);
            ImgFree(own);
        }
    });
}

// Index of the entry with the smallest weighted squared distance. On a tie the lowest index wins,
// and entry 0 is examined even when count is 0.
int32_t NearestColor(int32_t red, int32_t green, int32_t blue, int32_t count, const uint8_t* palette) {
    int32_t best = INT32_MAX, index = 0;
    int32_t i = 0;
    do {
        const uint8_t* e = palette + 3 * i;
        int32_t dg = green - e[1];
        // Green has the largest weight, so it is tested first and often rules an entry out alone:
        // a difference of 10 costs 348100 in green, 90000 in red and 12100 in blue. For 8-bit
        // components the full sum is at most 292742550, which fits in 32 bits.
        int32_t d = dg * dg * kWeightG;
        if (d <= best) {
            int32_t dr = red - e[2], db = blue - e[0];
            d += dr * dr * kWeightR + db * db * kWeightB;
            if (d < best) {
                best = d;
                index = i;
            }
        }
        ++i;
    } while (i < count && i < 256);
    return index;
}

}  // namespace pelta
