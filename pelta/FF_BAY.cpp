/*
 * Turns raw sensor samples into pictures. A file is recognised by its exact size, and its layout
 * comes from that size or from the trailer behind the samples; the custom loader takes the layout
 * from its caller instead. Both loaders read width x height bytes and pass them to one decoder,
 * which puts cell-ordered samples into rows, then copies grey ones or interpolates coloured ones.
 * Interpolation works on a copy with a one-sample border, so the averages need no special case at
 * the edges.
 */
#include "FF_BAY.h"

#include "Errors.h"
#include "FFBasic.h"

#include <algorithm>
#include <cstring>

namespace pelta {

namespace {

// A known file size and its picture. Two sizes are the samples plus a 1024-byte trailer, as in 512
// * 144 + 1024 = 74752; the third, 640 * 480 = 307200, is samples alone.
struct BaySize {
    int64_t fileSize;
    int32_t width, height;
};
constexpr BaySize kBaySizes[] = {{74752, 512, 144}, {197632, 512, 384}, {307200, 640, 480}};
constexpr int64_t kBayHeaderFileSize = 197632;
constexpr int32_t kBayTrailerSize = 1024;

// Frame rate for a trailer's rate code, 0 when the maker or the code is unknown. Code 2 gives 60
// for ML but 500 for EK and RO.
double Rate(const std::string& maker, int code) {
    static const double ml[8] = {0, 30, 60, 125, 250, 500, 1000, 2000};
    static const double ek[8] = {0, 250, 500, 1000, 0, 0, 0, 0};
    if (code < 0 || code > 7) return 0;
    if (maker == "ML") return ml[code];
    if (maker == "EK" || maker == "RO") return ek[code];
    return 0;
}

// The bordered grid P of (W + 2) x (H + 2) bytes around the samples of a
// W x H area (rows stride bytes apart): each border byte repeats a sample of
// the same filter colour. W and H are even and at least 2.
void ReorganizeCmpsData_(const uint8_t* s, int64_t w, int64_t h, int64_t stride, int32_t colorType,
                         MemPtr<uint8_t>& grid) {
    FFAllocBlock(grid, (w + 2) * (h + 2), __LINE__, "FF_BAY.ReorganizeCmpsData_.bigCmpsDataOrigP");
    uint8_t* p = grid.get();
    const int64_t pw = w + 2;
    // Green sits where x + y is odd in patterns 0 and 2, and where it is even in 1 and 3. This
    // must agree with BayMakePattern_, or the border would mix colours.
    const int greenParity = (colorType == 0 || colorType == 2) ? 1 : 0;
    auto S = [&](int64_t x, int64_t y) { return s[y * stride + x]; };
    auto P = [&](int64_t x, int64_t y) -> uint8_t& { return p[(y + 1) * pw + (x + 1)]; };
    auto green = [&](int64_t x, int64_t y) { return ((x + y) & 1) == greenParity; };
    // The other row or column of the same cell: 0 gives 1, 1 gives 0, 2 gives 3. With even w and h
    // the result stays inside the area.
    auto other = [](int64_t v) { return v % 2 == 0 ? v + 1 : v - 1; };
    for (int64_t y = 0; y < h; ++y) {
        std::memcpy(&P(0, y), s + y * stride, size_t(w));
        // A green border byte takes a diagonal neighbour, which is green too. The other colours
        // repeat every second column, so theirs comes from two columns further in.
        P(-1, y) = green(-1, y) ? S(0, other(y)) : S(1, y);
        P(w, y) = green(w, y) ? S(w - 1, other(y)) : S(w - 2, y);
    }
    // Corners shift by two in both directions, which keeps the filter colour in every pattern.
    P(-1, -1) = S(1, 1);
    P(w, -1) = S(w - 2, 1);
    P(-1, h) = S(1, h - 2);
    P(w, h) = S(w - 2, h - 2);
    for (int64_t x = 0; x < w; ++x) {
        P(x, -1) = green(x, -1) ? S(other(x), 0) : S(x, 1);
        P(x, h) = green(x, h) ? S(other(x), h - 1) : S(x, h - 2);
    }
}

// Interpolates the whole cells of a W x H block of row-ordered samples; an odd
// last column or row repeats its neighbour, so that every pixel is written.
void Interpolate(const uint8_t* samples, uint8_t* pixels, int64_t W, int64_t H, int32_t colorType) {
    const int64_t w = W & ~int64_t(1), h = H & ~int64_t(1);
    // Nothing is written for an area without a whole cell or for an unknown pattern; callers that
    // need the pixels set must rule these out.
    if (w < 2 || h < 2 || colorType < 0 || colorType > 3) return;
    MemPtr<uint8_t> grid;
    ReorganizeCmpsData_(samples, w, h, W, colorType, grid);
    uint8_t table[12];
    BayMakePattern_(table, colorType);
    const uint8_t* g = grid.get();
    const int64_t pw = w + 2;
    auto P = [&](int64_t x, int64_t y) -> int { return g[(y + 1) * pw + (x + 1)]; };
    for (int64_t j = 0; j < h / 2; ++j)
        for (int64_t i = 0; i < w / 2; ++i)
            for (int k = 0; k < 4; ++k) {
                const int64_t x = 2 * i + (k & 1), y = 2 * j + (k >> 1);
                uint8_t* out = pixels + (y * W + x) * 3;
                for (int b = 0; b < 3; ++b) {
                    int v = 0;
                    // Code 0 takes the pixel's own sample, 1 averages the four diagonal
                    // neighbours, 2 the four direct ones, 3 those above and below, 4 those left
                    // and right. Fractions are dropped: 43 / 4 gives 10.
                    switch (table[3 * k + b]) {
                    case 0: v = P(x, y); break;
                    case 1: v = (P(x - 1, y - 1) + P(x + 1, y - 1) + P(x - 1, y + 1) + P(x + 1, y + 1)) / 4; break;
                    case 2: v = (P(x, y - 1) + P(x - 1, y) + P(x + 1, y) + P(x, y + 1)) / 4; break;
                    case 3: v = (P(x, y - 1) + P(x, y + 1)) / 2; break;
                    case 4: v = (P(x - 1, y) + P(x + 1, y)) / 2; break;
                    }
                    out[b] = uint8_t(v);
                }
            }
    MemFree(grid);
    // The column goes before the row, so that the row copied next already has its last pixel. With
    // W = 5, column 4 repeats column 3.
    if (W != w)
        for (int64_t y = 0; y < h; ++y) std::memcpy(pixels + (y * W + W - 1) * 3, pixels + (y * W + W - 2) * 3, 3);
    if (H != h) std::memcpy(pixels + (H - 1) * W * 3, pixels + (H - 2) * W * 3, size_t(W * 3));
}

}  // namespace

// Gives, for the four pixels of a cell, the rule for each of their three output bytes. Pattern 0
// starts with 0, 2, 1: own sample, direct neighbours, diagonals. An unknown colorType leaves the
// table as it was.
void BayMakePattern_(uint8_t* table, int32_t colorType) {
    static const uint8_t patterns[4][12] = {
        {0, 2, 1, 4, 0, 3, 3, 0, 4, 1, 2, 0},
        {3, 0, 4, 1, 2, 0, 0, 2, 1, 4, 0, 3},
        {1, 2, 0, 3, 0, 4, 4, 0, 3, 0, 2, 1},
        {4, 0, 3, 0, 2, 1, 1, 2, 0, 3, 0, 4},
    };
    if (colorType >= 0 && colorType <= 3) std::memcpy(table, patterns[colorType], 12);
}

// Turns cell order, where the four samples of a 2 x 2 cell lie together, into row order. With
// width 4, samples 0 to 7 become the rows 0 1 4 5 and 2 3 6 7. Two rows are gathered in a line
// block before either is written.
void FixCmpsData(const uint8_t* source, uint8_t* destination, int32_t width, int32_t height) {
    MemPtr<uint8_t> line;
    if (width <= 0 || height <= 1) return;
    FFAllocBlock(line, 2 * int64_t(width), __LINE__, "FF_BAY.FixCmpsData.tempLineP");
    uint8_t* l = line.get();
    for (int32_t pair = 0; pair < height / 2; ++pair) {
        for (int32_t k = 0; k < width / 2; ++k) {
            l[2 * k] = source[4 * k];
            l[2 * k + 1] = source[4 * k + 1];
            l[width + 2 * k] = source[4 * k + 2];
            l[width + 2 * k + 1] = source[4 * k + 3];
        }
        std::memcpy(destination, l, size_t(2 * width));
        source += 2 * int64_t(width);
        destination += 2 * int64_t(width);
    }
    MemFree(line);
}

void BayColor_(const uint8_t* samples, uint8_t* pixels, int32_t width, int32_t height, int32_t colorType) {
    TraceScope trace("FF_BAY.BayColor_");
    Interpolate(samples, pixels, width, height, colorType);
}

void BayDecode(const uint8_t* samples, uint8_t* pixels, int32_t width, int32_t height, int32_t colorType,
               int32_t pixelOrder) {
    if (width <= 0 || height <= 0) return;
    const int64_t count = int64_t(width) * height;
    MemPtr<uint8_t> work;
    const uint8_t* s = samples;
    // The samples belong to the caller and stay unchanged, so reordering needs a block of its own;
    // row-ordered samples are used in place.
    if (pixelOrder == 0) {
        FFAllocBlock(work, count, __LINE__, "FF_BAY.BayDecode.newCmpsDataP");
        FixCmpsData(samples, work.get(), width, height);
        s = work.get();
    }
    if (colorType == kBayMono) std::memcpy(pixels, s, size_t(count));
    else BayColor_(s, pixels, width, height, colorType);
    MemFree(work);
}

// Fills f and leaves the handle open; the caller closes it.
void BayOpen_(BayFile& f, const std::string& name) {
    MonProc("FF_BAY.BayOpen_", [&] {
        f = BayFile{};
        if (FOpen(f.handle, name, kFRead) != 0) MonAbort();
        const int64_t size = FGetSize(f.handle);
        const BaySize* known = nullptr;
        for (const BaySize& s : kBaySizes)
            if (s.fileSize == size) known = &s;
        if (!known) MonFail(kMonGroupImage, 2, __LINE__);
        f.fileSize = int32_t(size);
        f.width = known->width;
        f.height = known->height;
        // This size has no trailer: the layout is fixed here, and maker and fps keep their empty
        // values.
        if (f.width == 640) {
            f.bytesPerPixel = 3;
            f.loadable = -1;
            f.colorType = 2;
            f.pixelOrder = 1;
            return;
        }
        // Bytes 0 and 1 name the maker, 3 to 7 hold the signature, 8 is the sensor kind and 11 the
        // rate code.
        uint8_t t[12];
        if (FSeek(f.handle, int64_t(f.width) * f.height) != 0 || FRead(f.handle, t, 12) != 0) MonAbort();
        if (std::memcmp(t + 3, "BAY 2", 5) != 0) MonFail(kMonGroupImage, 2, __LINE__);
        f.maker = std::string(reinterpret_cast<const char*>(t), 2);
        f.fps = Rate(f.maker, t[11]);
        if (t[8] == 1) f.bytesPerPixel = 3, f.colorType = 1;
        else if (t[8] == 2) f.bytesPerPixel = 1, f.colorType = kBayMono;
        // Another sensor kind still opens, so that BayInfo can report the file, but BayLoad
        // refuses it.
        f.loadable = f.bytesPerPixel != 0 ? -1 : 0;
        f.pixelOrder = 0;
        if (FSeek(f.handle, 0) != 0) MonAbort();
    });
}

void BayLoad(const std::string& name, Qimg& image) {
    MonProc("FF_BAY.BayLoad", [&] {
        BayFile f;
        BayOpen_(f, name);
        if (!f.loadable) MonFail(kMonGroupImage, 1, __LINE__);
        _imgalloc_(image, f.width, f.height, f.bytesPerPixel * 8, __LINE__, "FF_BAY.BayLoad.img");
        if (!MemIsTracked(image.pixels)) MonAbort();
        ImgSetDims(image, f.width, f.height, f.bytesPerPixel * 8);
        const int64_t count = int64_t(f.width) * f.height;
        MemPtr<uint8_t> samples;
        FFAllocBlock(samples, count, __LINE__, "FF_BAY.BayLoad.cmpsData");
        if (FSeek(f.handle, 0) != 0 || FRead(f.handle, samples.get(), count) != 0) MonAbort();
        FClose(f.handle);
        BayDecode(samples.get(), image.Data(), f.width, f.height, f.colorType, f.pixelOrder);
        std::memset(image.palette, 0, kPaletteBytes);
        if (f.colorType == kBayMono) MakeGreyPal(image.palette);
        MemFree(samples);
    });
}

void BayLoadCustom(const std::string& name, Qimg& image, int32_t width, int32_t height, int32_t colorType,
                   int32_t pixelOrder) {
    MonProc("FF_BAY.BayLoadCustom", [&] {
        // Whole 2 x 2 cells at least, and a pattern that exists.
        if (width < 2 || height < 2) MonFail(kMonGroupImage, 2, __LINE__);
        if (colorType < 0 || colorType > kBayMono) MonFail(kMonGroupImage, 1, __LINE__);
        const int32_t bits = colorType == kBayMono ? 8 : 24;
        if (ImgByteSize(width, height, bits) < 0) MonFail(kMonGroupMemory, kMemInvalidRequest, __LINE__);
        int32_t handle = K_AUTO;
        if (FOpen(handle, name, kFRead) != 0) MonAbort();
        const int64_t count = int64_t(width) * height;
        // A longer file is accepted; only its first count bytes are used.
        if (FGetSize(handle) < count) MonFail(kMonGroupImage, 2, __LINE__);
        _imgalloc_(image, width, height, bits, __LINE__, "FF_BAY.BayLoadCustom.img");
        if (!MemIsTracked(image.pixels)) MonAbort();
        MemPtr<uint8_t> samples;
        FFAllocBlock(samples, count, __LINE__, "FF_BAY.BayLoadCustom.cmpsData");
        if (FSeek(handle, 0) != 0 || FRead(handle, samples.get(), count) != 0) MonAbort();
        FClose(handle);
        BayDecode(samples.get(), image.Data(), width, height, colorType, pixelOrder);
        std::memset(image.palette, 0, kPaletteBytes);
        if (colorType == kBayMono) MakeGreyPal(image.palette);
        MemFree(samples);
    });
}

void BayInfo(const std::string& name, MediaInfo& info) {
    MonProc("FF_BAY.BayInfo", [&] {
        BayFile f;
        BayOpen_(f, name);
        FClose(f.handle);
        info.fileSize = double(f.fileSize);
        info.width = f.width;
        info.height = f.height;
        info.bytesPerPixel = f.bytesPerPixel;
        info.bitsPerPixel = f.bytesPerPixel * 8;
        info.frames = 1;
        info.fps = f.fps;
        std::string codec = f.maker;
        // A colour EK file is shown as "HRC (color)"; makers other than EK and ML keep their two
        // letters.
        if (f.maker == "EK") codec = f.bytesPerPixel == 1 ? "HR" : f.bytesPerPixel == 3 ? "HRC" : codec;
        else if (f.maker == "ML") codec = "HG";
        if (f.bytesPerPixel == 1) codec += " (monochrome)";
        else if (f.bytesPerPixel == 3) codec += " (color)";
        info.videoCodec = codec.substr(0, 255);
        info.hasVideo = f.width > 0 ? -1 : 0;
        info.videoReadable = f.loadable;
    });
}

int32_t BayGetHdr(const std::string& name, uint8_t* buffer, int32_t bufferSize) {
    int32_t count = 0;
    MonProc("FF_BAY.BayGetHdr", [&] {
        int32_t handle = K_AUTO;
        if (FOpen(handle, name, kFRead) != 0) MonAbort();
        if (FGetSize(handle) != kBayHeaderFileSize) MonFail(kMonGroupImage, 2, __LINE__);
        // A bufferSize of 5000 copies 1024 bytes from offset 196608; 0 or less copies nothing,
        // though the file is still opened and its size checked.
        const int32_t n = std::clamp(bufferSize, 0, kBayTrailerSize);
        if (n > 0 && (FSeek(handle, kBayHeaderFileSize - kBayTrailerSize) != 0 || FRead(handle, buffer, n) != 0))
            MonAbort();
        FClose(handle);
        count = n;
    });
    return count;
}

}  // namespace pelta
