// Unit ImgBasic: the image record Qimg, its allocation, copying and exchange,
// the operation catalogue and frame that every picture operation runs through,
// depth conversion, and the geometric operations.
//
// Pixels are packed top-down rows without padding (row bytes = width x bytes per
// pixel). Encodings:
//   8 bpp   palette index (palette: 256 entries stored blue, green, red)
//   15 bpp  little-endian word: blue bits 0-4, green 5-9, red 10-14, bit 15 0
//   16 bpp  little-endian word: blue bits 0-4, green 5-10, red 11-15
//   24 bpp  blue, green, red
//   32 bpp  blue, green, red and a fourth byte that conversions write as 0
//
// Every routine that names itself for the trace runs as a monitored procedure
// ("ImgBasic." + routine name): failures are raised through the error monitor,
// and a failing frame frees the blocks it took (temporary images included).
// Sizes derived from widths, heights and depths are computed in 64 bits and
// refused ("Invalid memory request.") before anything is allocated when they
// are not positive or exceed what a tracked block can hold.
#pragma once

#include "Basic.h"

#include <cstdint>

namespace pelta {

constexpr int kPaletteBytes = 768;

// The image record. It owns its tracked pixel block unless the outside-pixels
// flag is set, in which case the pixels belong to someone else. A record is a
// value that callers embed; it is moved, never copied (the block's row in the
// tracked-block table follows the owner field).
struct Qimg {
    MemPtr<uint8_t> pixels;           // tracked block, owner is this field
    uint8_t* outsideData = nullptr;   // the pixels when outside is set
    int32_t size = 0;                 // bytes of pixel data (width x height x bytes per pixel)
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerPixel = 0;        // (bitsPerPixel + 7) div 8
    int32_t bitsPerPixel = 0;         // 8, 15, 16, 24 or 32
    uint8_t palette[kPaletteBytes] = {};
    int32_t outside = 0;              // 0 or -1

    uint8_t* Data() const { return outside ? outsideData : pixels.get(); }
};

// The bytes of width x height pixels at bits per pixel, or -1 when a dimension
// is not positive, the depth is not one of the five, or the result exceeds what
// a tracked block can hold.
int64_t ImgByteSize(int64_t width, int64_t height, int32_t bitsPerPixel);
// True for 8, 15, 16, 24 and 32.
bool ImgValidBpp(int32_t bitsPerPixel);

// Record routines.
// Allocates or resizes the pixel block (contents kept up to the smaller size).
void _imgalloc_(Qimg& image, int32_t width, int32_t height, int32_t bitsPerPixel, int line, const char* tag);
void ImgInit(Qimg& image);
// A cleared record in a tracked block of its own (a handle for hosts or a
// working record), nullptr when the block cannot be had; ImgFreeRecord frees its
// pixels and the record.
Qimg* ImgAllocRecord(int line, const char* tag);
void ImgFreeRecord(Qimg* image);
void ImgFree(Qimg& image);
// A working picture whose pixels are freed when it goes out of scope.
struct ImgTemp {
    Qimg image;
    ImgTemp() = default;
    ImgTemp(const ImgTemp&) = delete;
    ImgTemp& operator=(const ImgTemp&) = delete;
    ~ImgTemp() { ImgFree(image); }
};
// -1 when the record holds a tracked block or outside pixels, else 0.
int32_t ImgIsAllocated(const Qimg& image);
// Stores the header values; only an outside-pixels record has its size recomputed.
void ImgSetDims(Qimg& image, int32_t width, int32_t height, int32_t bitsPerPixel);
// Makes the record describe pixels it does not own (any tracked block is freed).
void ImgSetOutsidePixels(Qimg& image, uint8_t* pixels, int32_t width, int32_t height, int32_t bitsPerPixel);
void ImgCopyDims(const Qimg& source, Qimg& destination);
void ImgCopyPalette(const Qimg& source, Qimg& destination);
void ImgCopyData(const Qimg& source, Qimg& destination);
void ImgCopy(const Qimg& source, Qimg& destination);
// Exchanges two allocated records (memory code 2 when either block is not tracked).
void ImgXchg(Qimg& a, Qimg& b);
void MakeGreyPal(uint8_t* palette);
void MakeInvGreyPal(uint8_t* palette);
// Components of a 0x00BBGGRR colour.
void SplitRGB(uint32_t colour, int32_t& red, int32_t& green, int32_t& blue);

// Operation identifiers of the catalogue.
enum : int32_t {
    kOpBrightness = 3,
    kOpContrast = 5,
    kOpDeinterlace = 6,
    kOpEdgeEnhance = 8,
    kOpFindEdges = 11,
    kOpFlipH = 12,
    kOpFlipV = 13,
    kOpGamma = 14,
    kOpSaturation = 26,
    kOpSharpen = 27,
    kOpSoften = 28,
    kOpSwapRB = 30,
    kOpWhiteBalance = 32,
    kOpSprite = 38,
    kOpResize = 39,
    kOpResample = 40,
    kOpCrop = 41,
    kOpRotate = 42,
    kOpInsert = 43,
    kOpRemap = 44,
};

constexpr int kImgMaxParams = 16;

// What the catalogue says about one operation.
struct ImgFuncInfo {
    int32_t id = 0;
    // Working depth for a source of 8, 15, 16, 24, 32 and any other depth.
    int32_t depth[6] = {};
    int32_t inPlace = 0;          // may write over its source
    int32_t paletteMode = 0;      // 8-bit sources: run over the palette, copy the pixels
    int32_t hasParams = 0;
    int32_t convertedInput = 0;   // the destination is an input, converted to the working depth
    int32_t largerDepthWins = 0;  // the destination is an input; a deeper one sets the depth
    int32_t paramCount = 0;
    double params[kImgMaxParams][3] = {};  // minimum, maximum, default
};

// The working record of one operation, filled by ImgInitEx. It points into
// itself (the temporary image), so it stays where it was made.
struct ImgWork {
    int32_t freeTemp = 0;
    int32_t copyPixels = 0;
    int32_t copyPalette = 0;
    int32_t exchange = 0;
    int64_t srcRowBytes = 0, dstRowBytes = 0;
    int64_t srcSize = 0, dstSize = 0;
    int64_t srcCount = 0, dstCount = 0;  // elements: pixels, or 256 in palette mode
    int64_t srcPixels = 0, dstPixels = 0;
    int64_t srcBytes = 0, dstBytes = 0;  // bytes to process
    int32_t dstWidth = 0, dstHeight = 0;
    int32_t elemSize = 0;
    Qimg* src = nullptr;  // working source
    Qimg* dst = nullptr;  // working destination
    Qimg temp;
    uint8_t* srcData = nullptr;
    uint8_t* dstData = nullptr;
    int32_t ready = 0;  // -1 once every field above is set
};

void ImgInitInfo(ImgFuncInfo& info);
void ImgInfoSetDepth(ImgFuncInfo& info, int32_t sourceDepth, int32_t depth);
void ImgInfoPaletteMode(ImgFuncInfo& info);
void ImgInfoSetParam(ImgFuncInfo& info, int32_t index, double minimum, double maximum, double def);
void ImgInfoSetParams(ImgFuncInfo& info, int32_t first, int32_t count, double minimum, double maximum, double def);
void ImgInfo(ImgFuncInfo& info, int32_t id);
// The working depth the record gives a source of that depth.
int32_t ImgInfoDepthFor(const ImgFuncInfo& info, int32_t sourceDepth);
void ImgInitEx(const ImgFuncInfo& info, ImgWork& work, Qimg* source, Qimg* destination, int32_t width,
               int32_t height);
void ImgInitSame(const ImgFuncInfo& info, ImgWork& work, Qimg* source, Qimg* destination);
void ImgDone(ImgWork& work);

// Remap through three 256-entry tables (red, green, blue, in that order).
void ImgRemap(Qimg* source, Qimg* destination, const uint8_t* tables);
void RemapTables(int32_t elemSize, int64_t count, const uint8_t* tables, uint8_t* output, const uint8_t* input);

// Depth conversion. Methods of the reduction to 8 bits.
enum : int32_t {
    kTo8Nearest = 0,
    kTo8Diffusion = 1,
    kTo8Ordered = 2,
    kTo8Grey = 3,
};
void ImgConvBppEx(Qimg* source, Qimg* destination, int32_t bitsPerPixel, int32_t method);
void ImgConvBpp(Qimg* source, Qimg* destination, int32_t bitsPerPixel);
// The destination is (re)allocated at 8 bpp with the source's size when it is
// not so already; the same record as source converts in place.
void ImgConvTo8(Qimg* source, Qimg* destination, int32_t method);

// Row converters: count pixels from input to output.
void Conv8to24(int64_t count, uint8_t* output, const uint8_t* input, const uint8_t* palette);
void Conv8to32(int64_t count, uint8_t* output, const uint8_t* input, const uint8_t* palette);
// Whole image, to 15 or 16 bpp, through a table made from the palette once.
void Conv8to16(const Qimg& source, Qimg& target, int32_t bitsPerPixel);
void Conv15to16(int64_t count, uint8_t* output, const uint8_t* input);
void Conv15to24(int64_t count, uint8_t* output, const uint8_t* input);
void Conv15to32(int64_t count, uint8_t* output, const uint8_t* input);
void Conv16to15(int64_t count, uint8_t* output, const uint8_t* input);
void Conv16to24(int64_t count, uint8_t* output, const uint8_t* input);
void Conv16to32(int64_t count, uint8_t* output, const uint8_t* input);
// These two take the source's bytes per pixel (3 or 4).
void Conv24to15(int64_t count, uint8_t* output, const uint8_t* input, int32_t bytesPerPixel);
void Conv24to16(int64_t count, uint8_t* output, const uint8_t* input, int32_t bytesPerPixel);
void Conv24to32(int64_t count, uint8_t* output, const uint8_t* input);
void Conv32to24(int64_t count, uint8_t* output, const uint8_t* input);
void Grey24to8(int64_t count, uint8_t* output, const uint8_t* input, int32_t bytesPerPixel);
void Grey15to8(int64_t count, uint8_t* output, const uint8_t* input);
void Grey16to8(int64_t count, uint8_t* output, const uint8_t* input);
// Elements of 2 (read as 5-5-5), 3 or 4 bytes to 3-byte elements; with swap the
// output is blue, green, red for 2-byte input and red and blue exchanged else.
void ConvRowTo24(bool swap, int32_t elemSize, int64_t count, uint8_t* output, const uint8_t* input);
// Size 3: output = input bytes 2, 1, 0; size 4 and up: 2, 1, 0, 3 in 4-byte
// elements. Smaller sizes do nothing.
void SwapRBRow(int32_t elemSize, int64_t count, uint8_t* output, const uint8_t* input);
// Exchanges bytes 0 and 2 of every element (sizes below 3 do nothing).
void SwapRBInPlace(int32_t elemSize, int64_t count, uint8_t* data);

// Geometric operations. The destination may be the source record unless noted.
void ImgInsert(Qimg* source, Qimg* destination, int32_t x, int32_t y);
void ImgSprite(Qimg* source, Qimg* destination, int32_t x, int32_t y, uint32_t transparent);
void ImgCrop(Qimg* source, Qimg* destination, int32_t x, int32_t y, int32_t width, int32_t height);
void ImgFlipV(Qimg* source, Qimg* destination);
void ImgFlipH(Qimg* source, Qimg* destination);
// 1 a quarter turn clockwise, 2 a half turn, 3 counter-clockwise, else a copy.
void ImgRotate(Qimg* source, Qimg* destination, int32_t direction);
// Pixel repetition and skipping (8 bpp kept, others at 24).
void ImgResize(Qimg* source, Qimg* destination, int32_t width, int32_t height);
// Averaging and interpolation, at 24 bpp.
void ImgResample(Qimg* source, Qimg* destination, int32_t width, int32_t height);
void ImgSwapRB(Qimg* source, Qimg* destination);

// Device-independent bitmaps (the Windows bitmap layout in memory).
//
// A packed DIB is a 40-byte BITMAPINFOHEADER (size, width, height, planes, bit
// count, compression, image size, resolution and colour counts, all
// little-endian), then for 8 bits a colour table of (blue, green, red, 0)
// entries, for a 16-bit DIB with bit-field compression the three masks, then the
// rows, each padded to a multiple of 4 bytes; a positive height stores them
// bottom-up.
constexpr int32_t kDibHeaderSize = 40;
constexpr int32_t kDibRgb = 0;        // BI_RGB
constexpr int32_t kDibBitFields = 3;  // BI_BITFIELDS

// Bytes of a row of width pixels at bits per pixel, padded to a multiple of align.
int64_t DibStride(int64_t width, int32_t bitsPerPixel, int32_t align);
// Allocates the image and copies width x height packed top-down rows (and, when
// palette is given, its 768 bytes).
void RawToQimg(Qimg& image, const uint8_t* pixels, const uint8_t* palette, int32_t width, int32_t height,
               int32_t bitsPerPixel);
// Allocates the image and copies width x bytes per pixel bytes of each source row
// (rows stride bytes apart); without topDown the first source row becomes the
// last image row.
void MakeQimg(Qimg& image, const uint8_t* rows, int32_t width, int32_t height, int32_t bitsPerPixel, int64_t stride,
              bool topDown);
// Reads a packed DIB of dibSize bytes: 8, 16 (read as 15 bits, or as 16 when its
// bit fields are the 5-6-5 masks), 24 and 32 bits, uncompressed, bottom-up or
// top-down. Anything else, or a DIB whose header, colour table or rows do not
// fit in dibSize bytes, is refused (image group) and leaves the image as it was.
void DibToQimg(Qimg& image, const uint8_t* dib, int64_t dibSize);
// Copies packed top-down rows into 4-byte-padded rows, the first image row last.
void PutRowsBottomUp(const uint8_t* pixels, uint8_t* output, int32_t width, int32_t bitsPerPixel, int32_t height);
// Size in bytes of the packed DIB that QimgToGlobalDIB makes of the image, or -1.
int64_t GlobalDIBSize(const Qimg& image);
// A packed DIB of the image in a block the caller owns (handle: its address);
// -1 on success, 0 when the block could not be had. 16-bit (5-6-5) pictures are
// described with bit fields so that every depth reads back as it was written.
int32_t QimgToGlobalDIB(const Qimg& image, void*& handle);
// Frees a block made by QimgToGlobalDIB: true when it was one; anything else is
// left alone.
bool GlobalDIBFree(void* handle);

}  // namespace pelta
