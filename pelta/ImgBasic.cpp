/*
 * Holds pictures as packed rows in tracked blocks and converts, combines and reshapes them. Most
 * operations run in one frame: ImgInfo gives the rules for an operation, ImgInitEx turns them, the
 * source and the destination into an ImgWork of buffers, sizes and flags, the operation fills the
 * destination buffer, and ImgDone copies what is left, exchanges or frees the temporary and sets
 * the final dimensions. Depth conversion stands below that frame, which calls it when a source has
 * an unsuitable depth. The DIB routines at the end translate between these records and Windows
 * bitmap blocks, keeping a locked set of the blocks handed out.
 */
#include "ImgBasic.h"

#include "Errors.h"
#include "PalOpt.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>
#include <set>
#include <cstring>
#include <string>
#include <utility>

namespace pelta {

namespace {

// Raises (group, code) in the running frame. MonError raises nothing in a frame
// that a callee's abort has already marked failed; the routine then ends here
// all the same instead of going on with what it could not get.
// Allocates through _imgalloc_ and ends the routine when that failed quietly.
void Alloc(Qimg& image, int64_t width, int64_t height, int32_t bits, int line, const char* tag) {
    // The range is tested on the 64-bit values because the call below narrows them: a width of
    // 4294967297 would otherwise arrive as 1.
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX)
        MonFail(kMonGroupMemory, kMemInvalidRequest, line);
    // _imgalloc_ runs in a frame of its own, so control can come back here after a failure; the
    // tracking test below turns that into the end of the calling routine.
    _imgalloc_(image, int32_t(width), int32_t(height), bits, line, tag);
    if (!MemIsTracked(image.pixels)) MonAbort();
}

// Largest pixel block: what a tracked block can hold once its allocation
// surplus (5 %) is added.
constexpr int64_t kImgMaxBytes = kMemMaxBlockSize / 105 * 100;

// Rounds up to whole bytes, so 15 bits take (15 + 7) / 8 = 2 bytes, the same as 16.
int32_t BytesPer(int32_t bits) { return (bits + 7) / 8; }

// Gives the index into ImgFuncInfo::depth. Depths other than the five valid ones, including the 0
// of an empty record, share slot 5. The order must match the table in ImgInfoSetDepth.
int DepthSlot(int32_t depth) {
    switch (depth) {
    case 8: return 0;
    case 15: return 1;
    case 16: return 2;
    case 24: return 3;
    case 32: return 4;
    default: return 5;
    }
}

// Reads a little-endian word byte by byte, so p needs no alignment and the result does not depend
// on the machine's byte order.
inline uint16_t Word(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline void PutWord(uint8_t* p, uint32_t w) {
    p[0] = uint8_t(w);
    p[1] = uint8_t(w >> 8);
}

// Rows are packed without padding. The caller passes the row length, and row must lie inside the
// picture because nothing is checked here.
uint8_t* Row(const Qimg& image, int64_t row, int64_t rowBytes) { return image.Data() + row * rowBytes; }

}  // namespace

// ---------------------------------------------------------------- record

bool ImgValidBpp(int32_t bits) { return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32; }

// Returns -1 for a bad depth, an empty shape or a picture over the limit. Dividing the limit by
// the width before multiplying keeps width * height within kImgMaxBytes, so the product with at
// most 4 bytes per pixel can be formed and then compared.
int64_t ImgByteSize(int64_t width, int64_t height, int32_t bits) {
    if (width <= 0 || height <= 0 || !ImgValidBpp(bits)) return -1;
    if (width > kImgMaxBytes || height > kImgMaxBytes / width) return -1;
    int64_t size = width * height * BytesPer(bits);
    return size > kImgMaxBytes ? -1 : size;
}

// Gives the record a block for the shape and describes it. The shape fields are written only after
// _memalloc_ succeeded, so a failed call on a record that already had a tracked block leaves its
// old description. The outside flag is cleared, so a record that borrowed pixels now owns its own.
void _imgalloc_(Qimg& image, int32_t width, int32_t height, int32_t bits, int line, const char* tag) {
    MonProc("ImgBasic._imgalloc_", [&] {
        // A record without a tracked block may hold stale fields. They are cleared first, so that
        // a failure below leaves an empty shape. Of the palette only the first four bytes are
        // cleared, which is why ImgCopy and DibToQimg fill the palette after allocating.
        if (!MemIsTracked(image.pixels)) {
            image.outsideData = nullptr;
            image.size = image.width = image.height = image.bytesPerPixel = image.bitsPerPixel = 0;
            std::memset(image.palette, 0, 4);
        }
        if (!ImgValidBpp(bits)) MonFail(kMonGroupImage, 1, line);
        int64_t size = ImgByteSize(width, height, bits);
        if (size <= 0) MonFail(kMonGroupMemory, kMemInvalidRequest, line);
        if (_memalloc_(image.pixels, size, line, std::string("(ImgAlloc):") + tag, MemKind::Common) != 0) MonAbort();
        image.size = int32_t(size);
        image.width = width;
        image.height = height;
        image.bytesPerPixel = BytesPer(bits);
        image.bitsPerPixel = bits;
        image.outside = 0;
        image.outsideData = nullptr;
    });
}

// Sets the empty state: no pixels, zero shape, black palette, not outside. ImgFree calls it after
// releasing the block.
void ImgInit(Qimg& image) {
    image.pixels = MemPtr<uint8_t>{};
    image.outsideData = nullptr;
    image.size = image.width = image.height = image.bytesPerPixel = image.bitsPerPixel = 0;
    std::memset(image.palette, 0, sizeof image.palette);
    image.outside = 0;
}

// Releases only the tracked block. Pixels set by ImgSetOutsidePixels are forgotten, not freed, and
// stay with whoever supplied them.
void ImgFree(Qimg& image) {
    MemFree(image.pixels);
    ImgInit(image);
}

// Builds the record inside a tracked block and returns null when the block cannot be had. detach
// gives up the holder's ownership before it goes out of scope; from then on the caller owns the
// record and returns it through ImgFreeRecord.
Qimg* ImgAllocRecord(int line, const char* tag) {
    MemPtr<Qimg> holder;
    if (_memalloc_(holder, sizeof(Qimg), line, tag, MemKind::New) != 0 || !holder) return nullptr;
    Qimg* image = new (holder.get()) Qimg;
    holder.detach();
    return image;
}

// Undoes ImgAllocRecord in reverse: the pixels first, then the destructor, then the memory of the
// record itself. Null is accepted and ignored.
void ImgFreeRecord(Qimg* image) {
    if (!image) return;
    ImgFree(*image);
    image->~Qimg();
    MemFreeDetached(image);
}

// Answers -1 for yes and 0 for no, the convention of the flags here. Borrowed pixels count as
// allocated.
int32_t ImgIsAllocated(const Qimg& image) { return (MemIsTracked(image.pixels) || image.outside) ? -1 : 0; }

// Describes a shape without allocating or moving pixels; the caller must have a block that fits.
// For an owned block, size keeps the value set at allocation. Only for outside pixels is it
// computed here, becoming 0 when the shape is invalid.
void ImgSetDims(Qimg& image, int32_t width, int32_t height, int32_t bits) {
    image.width = width;
    image.height = height;
    image.bytesPerPixel = BytesPer(bits);
    image.bitsPerPixel = bits;
    if (image.outside) {
        int64_t size = ImgByteSize(width, height, bits);
        image.size = size > 0 ? int32_t(size) : 0;
    }
}

// Makes the record borrow the caller's packed pixels, which must outlive its use of them. The flag
// has to be set before ImgSetDims, because that computes size only for outside pixels.
void ImgSetOutsidePixels(Qimg& image, uint8_t* pixels, int32_t width, int32_t height, int32_t bits) {
    MemFree(image.pixels);
    image.outsideData = pixels;
    image.outside = -1;
    ImgSetDims(image, width, height, bits);
}

// Leaves size and the pixel block alone, so the destination does not match its description until
// its pixels are allocated too, as ImgCopy does next.
void ImgCopyDims(const Qimg& source, Qimg& destination) {
    if (&source == &destination) return;
    destination.width = source.width;
    destination.height = source.height;
    destination.bytesPerPixel = source.bytesPerPixel;
    destination.bitsPerPixel = source.bitsPerPixel;
}

// The palette has a meaning only at 8 bits, so a source of another depth leaves the destination's
// palette unchanged.
void ImgCopyPalette(const Qimg& source, Qimg& destination) {
    if (&source != &destination && source.bitsPerPixel == 8)
        std::memcpy(destination.palette, source.palette, kPaletteBytes);
}

// Allocates the destination in the source's shape and copies the packed pixels but not the
// palette. The early return matters for ImgDone, which calls this with one record twice when an
// operation ran in place.
void ImgCopyData(const Qimg& source, Qimg& destination) {
    MonProc("ImgBasic.ImgCopyData", [&] {
        if (&source == &destination) return;
        Alloc(destination, source.width, source.height, source.bitsPerPixel, __LINE__, "ImgBasic.ImgCopyData.dest");
        // The length comes from the shape rather than from size, so the amount copied equals what
        // the destination was just allocated for.
        std::memcpy(destination.Data(), source.Data(),
                    size_t(int64_t(source.width) * source.height * source.bytesPerPixel));
    });
}

// The palette goes last: allocating a destination that had no block clears the start of its
// palette, which would spoil the first entries if they were already copied.
void ImgCopy(const Qimg& source, Qimg& destination) {
    MonProc("ImgBasic.ImgCopy", [&] {
        if (&source == &destination) return;
        ImgCopyDims(source, destination);
        ImgCopyData(source, destination);
        ImgCopyPalette(source, destination);
    });
}

// Swaps contents so that callers holding either record keep their pointers valid. Both records
// need a tracked block; one with only outside pixels raises an error before anything has been
// swapped.
void ImgXchg(Qimg& a, Qimg& b) {
    MonProc("ImgBasic.ImgXchg", [&] {
        if (&a == &b) return;
        if (!MemIsTracked(a.pixels) || !MemIsTracked(b.pixels)) MonFail(kMonGroupMemory, kMemManagerFault, __LINE__);
        // The rows exchange their blocks; moving the owners afterwards finds no row
        // under the old pairing, so each owner simply takes the other's pointer and
        // again matches its own row.
        MemXchg(a.pixels, b.pixels);
        std::swap(a.pixels, b.pixels);
        std::swap(a.outsideData, b.outsideData);
        std::swap(a.size, b.size);
        std::swap(a.width, b.width);
        std::swap(a.height, b.height);
        std::swap(a.bytesPerPixel, b.bytesPerPixel);
        std::swap(a.bitsPerPixel, b.bitsPerPixel);
        std::swap(a.palette, b.palette);
        std::swap(a.outside, b.outside);
    });
}

// Entry i becomes (i, i, i), so a pixel's value is its own brightness. The palette needs room for
// 768 bytes.
void MakeGreyPal(uint8_t* palette) {
    for (int i = 0; i < 256; ++i) palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = uint8_t(i);
}

// The reverse ramp: entry 0 is 255 in each channel and entry 255 is 0.
void MakeInvGreyPal(uint8_t* palette) {
    for (int i = 0; i < 256; ++i) palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = uint8_t(255 - i);
}

// Red sits in the lowest byte here, unlike in pixels and palettes, where blue comes first.
// 0x332211 gives red 17, green 34 and blue 51.
void SplitRGB(uint32_t colour, int32_t& red, int32_t& green, int32_t& blue) {
    red = int32_t(colour & 0xFF);
    green = int32_t(colour >> 8 & 0xFF);
    blue = int32_t(colour >> 16 & 0xFF);
}

// ---------------------------------------------------------------- catalogue

void ImgInitInfo(ImgFuncInfo& info) {
    // The starting rules: work at 24 bits whatever the source depth is, allow working in place,
    // and have no parameters. ImgInfo then overrides what differs for an operation.
    info = ImgFuncInfo{};
    for (int32_t& d : info.depth) d = 24;
    info.inPlace = -1;
}

// Has three forms. A nonzero sourceDepth changes the slot of that depth alone; 0 with depth 0
// makes each valid depth stay as it is; 0 with another depth sends the whole table to that depth.
void ImgInfoSetDepth(ImgFuncInfo& info, int32_t sourceDepth, int32_t depth) {
    if (sourceDepth != 0) {
        info.depth[DepthSlot(sourceDepth)] = depth;
    } else if (depth == 0) {
        // Listed in DepthSlot order. The last entry serves unknown depths, which are still sent to
        // 24 bits.
        const int32_t same[6] = {8, 15, 16, 24, 32, 24};
        std::copy(same, same + 6, info.depth);
    } else {
        for (int32_t& d : info.depth) d = depth;
    }
}

// Keeps 8-bit pictures at 8 bits and lets ImgInitEx point the data at the 256 palette entries. The
// operation then changes 256 colours instead of the pixels, and ImgDone copies the pixel indices
// unchanged.
void ImgInfoPaletteMode(ImgFuncInfo& info) {
    info.depth[0] = 8;
    info.paletteMode = -1;
}

// Stores minimum, maximum and default in that order. An index outside the table is ignored.
// paramCount is the highest index set plus one, so setting only index 2 gives a count of 3.
void ImgInfoSetParam(ImgFuncInfo& info, int32_t index, double minimum, double maximum, double def) {
    if (index < 0 || index >= kImgMaxParams) return;
    info.params[index][0] = minimum;
    info.params[index][1] = maximum;
    info.params[index][2] = def;
    info.paramCount = std::max(info.paramCount, index + 1);
    info.hasParams = -1;
}

// Gives count neighbouring parameters the same range; those that would fall beyond the table are
// dropped by ImgInfoSetParam.
void ImgInfoSetParams(ImgFuncInfo& info, int32_t first, int32_t count, double minimum, double maximum, double def) {
    for (int32_t i = 0; i < count; ++i) ImgInfoSetParam(info, first + i, minimum, maximum, def);
}

// The table of rules by operation. Slots not named in a case keep the 24-bit default: for a resize
// an 8-bit source stays at 8, while 15, 16 and 32 bits are converted to 24. An unknown id gets the
// plain defaults.
void ImgInfo(ImgFuncInfo& info, int32_t id) {
    ImgInitInfo(info);
    info.id = id;
    switch (id) {
    case kOpBrightness:
    case kOpContrast:
        ImgInfoSetDepth(info, 8, 8);
        ImgInfoSetDepth(info, 32, 32);
        ImgInfoPaletteMode(info);
        ImgInfoSetParams(info, 0, 3, -100, 100, 0);
        break;
    case kOpDeinterlace: break;
    case kOpEdgeEnhance:
    case kOpFindEdges:
    case kOpSharpen:
    // Without inPlace, ImgInitEx insists on a destination, and when that is the source itself it
    // sends the output through a temporary picture.
    case kOpSoften: info.inPlace = 0; break;
    case kOpFlipH: ImgInfoSetDepth(info, 8, 8); break;
    // Whole rows change places, so the content of a pixel does not matter and each valid depth is
    // kept.
    case kOpFlipV: ImgInfoSetDepth(info, 0, 0); break;
    case kOpGamma:
        ImgInfoSetDepth(info, 8, 8);
        ImgInfoPaletteMode(info);
        ImgInfoSetParams(info, 0, 3, 0.01, 5.0, 1.0);
        break;
    case kOpSaturation:
        ImgInfoSetDepth(info, 8, 8);
        ImgInfoPaletteMode(info);
        ImgInfoSetParam(info, 0, -100, 100, 0);
        break;
    case kOpSwapRB:
        ImgInfoSetDepth(info, 0, 0);
        ImgInfoPaletteMode(info);
        break;
    case kOpWhiteBalance:
        ImgInfoSetDepth(info, 8, 8);
        ImgInfoPaletteMode(info);
        ImgInfoSetParams(info, 0, 3, 0, 255, 255);
        break;
    case kOpSprite:
        ImgInfoSetDepth(info, 0, 0);
        info.inPlace = 0;
        // Since the depth table keeps the source depth, this flag makes ImgInitEx convert the
        // destination to the source's depth before the sprite is put.
        info.convertedInput = -1;
        break;
    case kOpResize:
    case kOpRotate:
        ImgInfoSetDepth(info, 8, 8);
        info.inPlace = 0;
        break;
    case kOpResample: info.inPlace = 0; break;
    case kOpCrop: ImgInfoSetDepth(info, 8, 8); break;
    case kOpInsert:
        ImgInfoSetDepth(info, 0, 0);
        info.inPlace = 0;
        // Whichever side has the smaller depth is converted to the larger one, so an insert does
        // not reduce the colours of either picture.
        info.largerDepthWins = -1;
        break;
    case kOpRemap:
        ImgInfoSetDepth(info, 8, 8);
        ImgInfoPaletteMode(info);
        break;
    default: break;
    }
}

// The depth in which the operation must see a source of the given depth; a different answer means
// that a conversion comes first.
int32_t ImgInfoDepthFor(const ImgFuncInfo& info, int32_t sourceDepth) { return info.depth[DepthSlot(sourceDepth)]; }

// ---------------------------------------------------------------- frame

namespace {

// Resets a work record for reuse. The temporary is freed first, so pixels from an earlier run are
// not carried along, and ready stays 0 until ImgInitEx has got to its end.
void ClearWork(ImgWork& work) {
    ImgFree(work.temp);
    work.freeTemp = work.copyPixels = work.copyPalette = work.exchange = 0;
    work.srcRowBytes = work.dstRowBytes = work.srcSize = work.dstSize = 0;
    work.srcCount = work.dstCount = work.srcPixels = work.dstPixels = work.srcBytes = work.dstBytes = 0;
    work.dstWidth = work.dstHeight = work.elemSize = 0;
    work.src = work.dst = nullptr;
    work.srcData = work.dstData = nullptr;
    work.ready = 0;
}

}  // namespace

void ImgInitEx(const ImgFuncInfo& info, ImgWork& work, Qimg* source, Qimg* destination, int32_t width,
               int32_t height) {
    // Chooses among three set-ups: convert the source into work.temp and write to the destination;
    // work directly on source and destination; or write to work.temp and exchange it with the
    // source at the end. Callers must test ready, because a null source returns with it still 0.
    MonProc("ImgBasic.ImgInitEx", [&] {
        ClearWork(work);
        if (!info.inPlace && !destination) MonFail(kMonGroupImage, 6, __LINE__);
        if (!source) return;
        // An operation that may work in place and is given no destination works
        // over its source.
        Qimg* dest = destination ? destination : source;
        // f is the depth both sides will have during the operation. It can still change below when
        // the larger depth wins.
        int32_t f = ImgInfoDepthFor(info, source->bitsPerPixel);
        // A 24-bit source on a 16-bit destination converts the destination to 24. An 8-bit source
        // on a 24-bit destination instead raises f to 24, and the source is then converted into
        // the temporary.
        if (info.largerDepthWins && f != dest->bitsPerPixel) {
            if (dest->bitsPerPixel < f) ImgConvBpp(dest, dest, f);
            else f = dest->bitsPerPixel;
        } else if (info.convertedInput && f != dest->bitsPerPixel) {
            ImgConvBpp(dest, dest, f);
        }

        // The caller's source is not changed by its conversion. If it is also the destination, its
        // pixels are already in work.temp when its block is allocated again below.
        if (f != source->bitsPerPixel) {
            ImgConvBpp(source, &work.temp, f);
            work.src = &work.temp;
            work.freeTemp = -1;
            // Direct case: the depth fits, and either the operation may overwrite its input or the
            // two records differ.
            work.dst = dest;
        } else if (info.inPlace || source != dest) {
            work.src = source;
            work.dst = dest;
        } else {
            // The operation cannot overwrite its input, yet source and destination are the same
            // record. The output goes to the temporary, and exchange tells ImgDone to put it into
            // the caller's record.
            Alloc(work.temp, width, height, f, __LINE__, "ImgBasic.ImgInitEx.temp_ih");
            work.freeTemp = work.exchange = -1;
            work.src = source;
            work.dst = &work.temp;
        }
        // When working in place the block must not be allocated again, since it still holds the
        // input. The record then keeps its old shape until ImgDone, while the destination sizes
        // below already describe the new one.
        if (work.src != work.dst) {
            Alloc(*work.dst, width, height, f, __LINE__, "ImgBasic.ImgInitEx.pdest^");
            ImgSetDims(*work.dst, width, height, f);
        }

        const Qimg& S = *work.src;
        const Qimg& D = *work.dst;
        work.srcRowBytes = int64_t(S.width) * S.bytesPerPixel;
        work.srcSize = work.srcRowBytes * S.height;
        // Computed from the requested width, not from D.width: for a crop in place D is still the
        // uncropped picture.
        work.dstRowBytes = int64_t(width) * D.bytesPerPixel;
        work.dstSize = work.dstRowBytes * height;
        work.srcPixels = int64_t(S.width) * S.height;
        work.dstPixels = int64_t(width) * height;
        work.dstWidth = width;
        work.dstHeight = height;
        // The data pointers now lead to the palettes, with 256 elements of 3 bytes. The operation
        // writes the new palette itself, so ImgDone has only the pixels left to copy.
        if (info.paletteMode && S.bitsPerPixel == 8) {
            work.srcCount = work.dstCount = 256;
            work.elemSize = 3;
            work.srcData = work.src->palette;
            work.dstData = work.dst->palette;
            work.srcBytes = work.dstBytes = kPaletteBytes;
            work.copyPixels = -1;
        } else {
            work.srcCount = work.srcPixels;
            work.dstCount = work.dstPixels;
            work.elemSize = S.bytesPerPixel;
            work.srcData = S.Data();
            work.dstData = D.Data();
            work.srcBytes = work.srcSize;
            work.dstBytes = work.dstSize;
        }
        // ImgDone looks at copyPixels first, so this takes effect only when the operation worked
        // on the pixels of an 8-bit picture.
        work.copyPalette = S.bitsPerPixel == 8 ? -1 : 0;
        work.ready = -1;
    });
}

// For operations that keep the shape. A null source passes 0 by 0, which is not used, because
// ImgInitEx stops before it needs the dimensions.
void ImgInitSame(const ImgFuncInfo& info, ImgWork& work, Qimg* source, Qimg* destination) {
    ImgInitEx(info, work, source, destination, source ? source->width : 0, source ? source->height : 0);
}

// Must follow an ImgInitEx that set ready. The order matters: the palette or pixels are copied
// into dst while it may still be the temporary, then the exchange moves the result to the caller's
// record, and only then is the temporary, now holding the old picture, freed.
void ImgDone(ImgWork& work) {
    MonProc("ImgBasic.ImgDone", [&] {
        if (work.src && work.dst) {
            if (work.copyPixels) ImgCopyData(*work.src, *work.dst);
            else if (work.copyPalette) ImgCopyPalette(*work.src, *work.dst);
        }
        if (work.exchange) ImgXchg(*work.src, work.temp);
        if (work.freeTemp) ImgFree(work.temp);
        if (work.dst) {
            // This is where an in-place crop gets its new width and height; ImgInitEx left them
            // alone. After an exchange it only touches the emptied temporary, as the caller's
            // record received its shape in the exchange.
            work.dst->width = work.dstWidth;
            work.dst->height = work.dstHeight;
        }
    });
}

// ---------------------------------------------------------------- remap

void RemapTables(int32_t elemSize, int64_t count, const uint8_t* tables, uint8_t* output, const uint8_t* input) {
    // The tables lie one after another: 256 bytes for red, then green, then blue. A blue of 10 is
    // looked up at 512 + 10 = 522. Input is read before output is written, so both may be the same
    // buffer. A fourth byte is not written, and elements under 3 bytes are left alone.
    if (elemSize < 3) return;
    for (int64_t i = 0; i < count; ++i, input += elemSize, output += elemSize) {
        uint8_t blue = input[0], green = input[1], red = input[2];
        output[2] = tables[red];
        output[1] = tables[256 + green];
        output[0] = tables[512 + blue];
    }
}

// An 8-bit picture has only its palette mapped; the other depths are brought to 24 bits first.
// Both cases reach RemapTables as 3-byte elements. tables must hold 768 bytes.
void ImgRemap(Qimg* source, Qimg* destination, const uint8_t* tables) {
    MonProc("ImgBasic.ImgRemap", [&] {
        ImgFuncInfo info;
        ImgInfo(info, kOpRemap);
        ImgWork work;
        ImgInitSame(info, work, source, destination);
        if (!work.ready) return;
        RemapTables(work.elemSize, work.srcCount, tables, work.dstData, work.srcData);
        ImgDone(work);
    });
}

// ---------------------------------------------------------------- row converters

void Conv8to24(int64_t count, uint8_t* output, const uint8_t* input, const uint8_t* palette) {
    // Palette entries and 24-bit pixels share the order blue, green, red, so three bytes are
    // copied as they are: index 5 takes bytes 15 to 17.
    for (int64_t i = 0; i < count; ++i, output += 3) std::memcpy(output, palette + 3 * input[i], 3);
}

// As for 24 bits, with the unused fourth byte set to 0. ImgSprite compares that byte too, so its
// value matters there.
void Conv8to32(int64_t count, uint8_t* output, const uint8_t* input, const uint8_t* palette) {
    for (int64_t i = 0; i < count; ++i, output += 4) {
        std::memcpy(output, palette + 3 * input[i], 3);
        output[3] = 0;
    }
}

// Packs the 256 palette colours once and then only looks them up per pixel. Pure green 255 becomes
// 0x03E0 at 15 bits and 0x07E0 at 16 bits, where green keeps 6 bits instead of 5.
void Conv8to16(const Qimg& source, Qimg& target, int32_t bits) {
    uint16_t table[256];
    for (int i = 0; i < 256; ++i) {
        const uint8_t* e = source.palette + 3 * i;
        uint32_t blue = e[0], green = e[1], red = e[2];
        table[i] = bits == 15 ? uint16_t((red >> 3) << 10 | (green >> 3) << 5 | blue >> 3)
                              : uint16_t((red >> 3) << 11 | (green >> 2) << 5 | blue >> 3);
    }
    const uint8_t* in = source.Data();
    uint8_t* out = target.Data();
    int64_t count = int64_t(source.width) * source.height;
    for (int64_t i = 0; i < count; ++i) PutWord(out + 2 * i, table[in[i]]);
}

// Red and green move up one bit and blue stays. The new lowest green bit is 0, so the white 0x7FFF
// becomes 0xFFDF rather than 0xFFFF.
void Conv15to16(int64_t count, uint8_t* output, const uint8_t* input) {
    for (int64_t i = 0; i < count; ++i) {
        uint32_t w = Word(input + 2 * i);
        PutWord(output + 2 * i, (w & 0x7C00) << 1 | (w & 0x03E0) << 1 | (w & 0x1F));
    }
}

// Each 5-bit channel is shifted up by 3 and the low bits stay 0, so the full value 31 becomes 248,
// not 255. Bytes are written blue first.
void Conv15to24(int64_t count, uint8_t* output, const uint8_t* input) {
    for (int64_t i = 0; i < count; ++i, output += 3) {
        uint32_t w = Word(input + 2 * i);
        output[0] = uint8_t((w & 0x1F) << 3);
        output[1] = uint8_t((w >> 5 & 0x1F) << 3);
        output[2] = uint8_t((w >> 10 & 0x1F) << 3);
    }
}

// The same widening as Conv15to24, with a fourth byte of 0.
void Conv15to32(int64_t count, uint8_t* output, const uint8_t* input) {
    for (int64_t i = 0; i < count; ++i, output += 4) {
        uint32_t w = Word(input + 2 * i);
        output[0] = uint8_t((w & 0x1F) << 3);
        output[1] = uint8_t((w >> 5 & 0x1F) << 3);
        output[2] = uint8_t((w >> 10 & 0x1F) << 3);
        output[3] = 0;
    }
}

// Green loses its lowest bit, so 62 and 63 both become 31; red and blue keep their 5 bits.
void Conv16to15(int64_t count, uint8_t* output, const uint8_t* input) {
    for (int64_t i = 0; i < count; ++i) {
        uint32_t w = Word(input + 2 * i);
        PutWord(output + 2 * i, (w >> 11) << 10 | (w >> 6 & 0x1F) << 5 | (w & 0x1F));
    }
}

// Green has 6 bits and is shifted by 2, giving at most 252, while red and blue reach at most 248.
void Conv16to24(int64_t count, uint8_t* output, const uint8_t* input) {
    for (int64_t i = 0; i < count; ++i, output += 3) {
        uint32_t w = Word(input + 2 * i);
        output[0] = uint8_t((w & 0x1F) << 3);
        output[1] = uint8_t((w >> 5 & 0x3F) << 2);
        output[2] = uint8_t((w >> 11) << 3);
    }
}

// The same widening as Conv16to24, with a fourth byte of 0.
void Conv16to32(int64_t count, uint8_t* output, const uint8_t* input) {
    for (int64_t i = 0; i < count; ++i, output += 4) {
        uint32_t w = Word(input + 2 * i);
        output[0] = uint8_t((w & 0x1F) << 3);
        output[1] = uint8_t((w >> 5 & 0x3F) << 2);
        output[2] = uint8_t((w >> 11) << 3);
        output[3] = 0;
    }
}

// bytesPerPixel is only the input step: 3 for 24-bit and 4 for 32-bit sources, whose fourth byte
// is ignored. The low 3 bits of each channel are dropped without rounding, so 7 becomes 0.
void Conv24to15(int64_t count, uint8_t* output, const uint8_t* input, int32_t bytesPerPixel) {
    for (int64_t i = 0; i < count; ++i, input += bytesPerPixel)
        PutWord(output + 2 * i, uint32_t(input[2] >> 3) << 10 | uint32_t(input[1] >> 3) << 5 | input[0] >> 3);
}

// Differs from the 15-bit form in keeping 6 bits of green: 255 becomes 63 there and 31 in red and
// blue.
void Conv24to16(int64_t count, uint8_t* output, const uint8_t* input, int32_t bytesPerPixel) {
    for (int64_t i = 0; i < count; ++i, input += bytesPerPixel)
        PutWord(output + 2 * i, uint32_t(input[2] >> 3) << 11 | uint32_t(input[1] >> 2) << 5 | input[0] >> 3);
}

// The input step is 3 and the output step 4, so the two buffers must not overlap.
void Conv24to32(int64_t count, uint8_t* output, const uint8_t* input) {
    for (int64_t i = 0; i < count; ++i, input += 3, output += 4) {
        std::memcpy(output, input, 3);
        output[3] = 0;
    }
}

// Drops the fourth byte, whatever it holds.
void Conv32to24(int64_t count, uint8_t* output, const uint8_t* input) {
    for (int64_t i = 0; i < count; ++i, input += 4, output += 3) std::memcpy(output, input, 3);
}

// The plain mean of the three channels without weights, rounded down: 10, 20 and 31 give 61 / 3 =
// 20. The sum is formed as int, so it does not wrap at 255.
void Grey24to8(int64_t count, uint8_t* output, const uint8_t* input, int32_t bytesPerPixel) {
    for (int64_t i = 0; i < count; ++i, input += bytesPerPixel)
        output[i] = uint8_t((input[0] + input[1] + input[2]) / 3);
}

// Fills the missing low bits before averaging, so black gives (7 + 14 + 7) / 3 = 9 and white gives
// (255 + 254 + 255) / 3 = 254.
void Grey15to8(int64_t count, uint8_t* output, const uint8_t* input) {
    for (int64_t i = 0; i < count; ++i) {
        uint32_t w = Word(input + 2 * i);
        uint32_t red = (w >> 10 & 0x1F) * 8 + 7, blue = (w & 0x1F) * 8 + 7, green = ((w >> 5 & 0x1F) * 8) | 14;
        output[i] = uint8_t((red + green + blue) / 3);
    }
}

// Like the 15-bit form, but with 6 bits of green: black gives (7 + 6 + 7) / 3 = 6 and white gives
// 254.
void Grey16to8(int64_t count, uint8_t* output, const uint8_t* input) {
    for (int64_t i = 0; i < count; ++i) {
        uint32_t w = Word(input + 2 * i);
        uint32_t red = (w >> 11) * 8 + 7, blue = (w & 0x1F) * 8 + 7, green = ((w >> 5 & 0x3F) * 4) | 6;
        output[i] = uint8_t((red + green + blue) / 3);
    }
}

// Words are read in the 15-bit layout and come out red first unless swap is set. Pixels of 3 or 4
// bytes keep their byte order unless swap is set. Other element sizes write nothing.
void ConvRowTo24(bool swap, int32_t elemSize, int64_t count, uint8_t* output, const uint8_t* input) {
    if (elemSize == 2) {
        for (int64_t i = 0; i < count; ++i, output += 3) {
            uint32_t w = Word(input + 2 * i);
            uint8_t red = uint8_t((w >> 10 & 0x1F) << 3), green = uint8_t((w >> 5 & 0x1F) << 3),
                    blue = uint8_t((w & 0x1F) << 3);
            output[0] = swap ? blue : red;
            output[1] = green;
            output[2] = swap ? red : blue;
        }
    } else if (elemSize == 3 || elemSize == 4) {
        for (int64_t i = 0; i < count; ++i, input += elemSize, output += 3) {
            uint8_t a = input[0], b = input[1], c = input[2];
            output[0] = swap ? c : a;
            output[1] = b;
            output[2] = swap ? a : c;
        }
    }
}

// Reads a whole pixel before writing it, so input and output may be the same buffer. The fourth
// byte is carried over. Elements below 3 bytes are not handled, which is why ImgSwapRB treats
// words itself.
void SwapRBRow(int32_t elemSize, int64_t count, uint8_t* output, const uint8_t* input) {
    if (elemSize == 3) {
        for (int64_t i = 0; i < count; ++i, input += 3, output += 3) {
            uint8_t a = input[0], b = input[1], c = input[2];
            output[0] = c;
            output[1] = b;
            output[2] = a;
        }
    } else if (elemSize >= 4) {
        for (int64_t i = 0; i < count; ++i, input += 4, output += 4) {
            uint8_t a = input[0], b = input[1], c = input[2], d = input[3];
            output[0] = c;
            output[1] = b;
            output[2] = a;
            output[3] = d;
        }
    }
}

// Only bytes 0 and 2 change places; green and a fourth byte stay. Elements below 3 bytes are left
// unchanged.
void SwapRBInPlace(int32_t elemSize, int64_t count, uint8_t* data) {
    if (elemSize < 3) return;
    for (int64_t i = 0; i < count; ++i, data += elemSize) std::swap(data[0], data[2]);
}

// ---------------------------------------------------------------- depth conversion

namespace {

// Writes the target's pixels by the conversion table; depths outside it leave
// the target as it is.
void ConvertPixels(Qimg& source, Qimg& target, int32_t method) {
    // The target must already be allocated in the source's shape with its depth set, as
    // ImgConvBppEx does. Equal depths have no case here, because the caller has dealt with them
    // before.
    const int64_t n = int64_t(source.width) * source.height;
    const uint8_t* in = source.Data();
    uint8_t* out = target.Data();
    switch (source.bitsPerPixel) {
    case 8:
        switch (target.bitsPerPixel) {
        case 15:
        case 16: Conv8to16(source, target, target.bitsPerPixel); break;
        case 24: Conv8to24(n, out, in, source.palette); break;
        case 32: Conv8to32(n, out, in, source.palette); break;
        default: break;
        }
        break;
    case 15:
        switch (target.bitsPerPixel) {
        // The target already has 8 bits and the right shape, so ImgConvTo8 writes into its block
        // without allocating and fills its palette when making grey.
        case 8: ImgConvTo8(&source, &target, method); break;
        case 16: Conv15to16(n, out, in); break;
        case 24: Conv15to24(n, out, in); break;
        case 32: Conv15to32(n, out, in); break;
        default: break;
        }
        break;
    case 16:
        switch (target.bitsPerPixel) {
        case 8: ImgConvTo8(&source, &target, method); break;
        case 15: Conv16to15(n, out, in); break;
        case 24: Conv16to24(n, out, in); break;
        case 32: Conv16to32(n, out, in); break;
        default: break;
        }
        break;
    case 24:
        switch (target.bitsPerPixel) {
        case 8: ImgConvTo8(&source, &target, method); break;
        case 15: Conv24to15(n, out, in, 3); break;
        case 16: Conv24to16(n, out, in, 3); break;
        case 32: Conv24to32(n, out, in); break;
        default: break;
        }
        break;
    case 32:
        switch (target.bitsPerPixel) {
        case 8: ImgConvTo8(&source, &target, method); break;
        // The 24-bit routines serve 32-bit pixels as well, with an input step of 4.
        case 15: Conv24to15(n, out, in, 4); break;
        case 16: Conv24to16(n, out, in, 4); break;
        case 24: Conv32to24(n, out, in); break;
        default: break;
        }
        break;
    default: break;
    }
}

}  // namespace

// Converts to another record, or in place through a temporary. Equal depths end early: nothing
// happens for the same record, and a different destination gets a full copy. method matters only
// when bits is 8.
void ImgConvBppEx(Qimg* source, Qimg* destination, int32_t bits, int32_t method) {
    MonProc("ImgBasic.ImgConvBppEx", [&] {
        if (!source || !destination) MonFail(kMonGroupImage, 6, __LINE__);
        // A record of another depth would be read with the wrong pixel size.
        if (!ImgValidBpp(bits) || !ImgValidBpp(source->bitsPerPixel) || !ImgIsAllocated(*source))
            MonFail(kMonGroupImage, 1, __LINE__);
        Qimg temp;
        Qimg* target;
        if (source == destination) {
            if (source->bitsPerPixel == bits) MonAbort();
            Alloc(temp, source->width, source->height, bits, __LINE__, "ImgBasic.ImgConvBppEx.ih_temp");
            target = &temp;
        } else {
            if (source->bitsPerPixel == bits) {
                ImgCopy(*source, *destination);
                MonAbort();
            }
            Alloc(*destination, source->width, source->height, bits, __LINE__, "ImgBasic.ImgConvBppEx.dest");
            target = destination;
        }
        ImgSetDims(*target, source->width, source->height, bits);
        ConvertPixels(*source, *target, method);
        if (source == destination) {
            // The caller's record takes over the converted block and the temporary gets the old
            // one, which is then freed. ImgXchg needs tracked blocks on both sides, so an in-place
            // conversion needs a source that owns its pixels.
            ImgXchg(*source, temp);
            ImgFree(temp);
        }
    });
}

// Uses method 0, which only a conversion to 8 bits looks at.
void ImgConvBpp(Qimg* source, Qimg* destination, int32_t bits) { ImgConvBppEx(source, destination, bits, 0); }

// One record given as both source and destination goes to ImgConvBppEx, which makes a temporary
// and calls back here with two different records, so the two routines do not call each other
// endlessly.
void ImgConvTo8(Qimg* source, Qimg* destination, int32_t method) {
    MonProc("ImgBasic.ImgConvTo8", [&] {
        if (!source || !destination) MonFail(kMonGroupImage, 6, __LINE__);
        if (source == destination) {
            ImgConvBppEx(source, destination, 8, method);
            return;
        }
        if (!ImgIsAllocated(*source)) MonFail(kMonGroupImage, 1, __LINE__);
        // The caller allocates the destination; one of another shape would be
        // written past its end.
        if (destination->bitsPerPixel != 8 || destination->width != source->width ||
            destination->height != source->height || !ImgIsAllocated(*destination))
            Alloc(*destination, source->width, source->height, 8, __LINE__, "ImgBasic.ImgConvTo8.dest");
        const int64_t n = int64_t(source->width) * source->height;
        switch (method) {
        case kTo8Grey:
            switch (source->bitsPerPixel) {
            case 24:
            case 32: Grey24to8(n, destination->Data(), source->Data(), source->bytesPerPixel); break;
            case 15: Grey15to8(n, destination->Data(), source->Data()); break;
            case 16: Grey16to8(n, destination->Data(), source->Data()); break;
            default: return;  // an 8-bit source is not made grey
            }
            // The grey row routines write brightness values as pixels, so the palette has to map
            // each index to the same grey.
            MakeGreyPal(destination->palette);
            break;
        case kTo8Diffusion: ConvTo8bit(source, destination, kRemapHeavy); break;
        case kTo8Ordered: ConvTo8bit(source, destination, kRemapLight); break;
        // An unknown method is not an error; it gets the nearest-colour mapping.
        default: ConvTo8bit(source, destination, kRemapNearest); break;
        }
    });
}

// ---------------------------------------------------------------- insert, sprite

namespace {

// Writes the pixels of a row that differ from the transparent colour, compared
// in the row's own encoding.
void PutRowKeyed(int32_t bpp, int64_t count, uint8_t* output, const uint8_t* input, uint32_t colour) {
    // Leaves output bytes alone wherever the input equals the key, so the picture below shows
    // through.
    for (int64_t i = 0; i < count; ++i, input += bpp, output += bpp) {
        uint32_t value;
        switch (bpp) {
        case 1: value = input[0]; break;
        case 2: value = Word(input); break;
        case 3: value = uint32_t(input[0]) | uint32_t(input[1]) << 8 | uint32_t(input[2]) << 16; break;
        default:
            value = uint32_t(input[0]) | uint32_t(input[1]) << 8 | uint32_t(input[2]) << 16 | uint32_t(input[3]) << 24;
            break;
        }
        // The key is cut to the width of a pixel, as extra high bits could not match: at 2 bytes,
        // 0x12345 is compared as 0x2345. At 4 bytes the fourth byte takes part, so a pixel that
        // differs only there is written.
        uint32_t key = bpp == 1   ? (colour & 0xFF)
                       : bpp == 2 ? (colour & 0xFFFF)
                       : bpp == 3 ? (colour & 0xFFFFFF)
                                  : colour;
        if (value != key) std::memcpy(output, input, size_t(bpp));
    }
}

// The shared body of ImgInsert and ImgSprite; it must run inside their frames because it raises
// errors without opening one. Positions right of or below the destination, a source without
// pixels, and a source that is the destination end it with nothing drawn.
void AutoPut_(int32_t id, Qimg* source, Qimg* destination, int32_t x, int32_t y, uint32_t colour) {
    if (!source || !destination) MonFail(kMonGroupImage, 6, __LINE__);
    if (x >= destination->width || y >= destination->height || source == destination || !ImgIsAllocated(*source))
        MonAbort();
    ImgFuncInfo info;
    ImgInfo(info, id);
    ImgWork work;
    // The destination's own size is passed, not the source's, so it keeps its shape. Afterwards
    // both sides have the same depth, and one pixel size serves for both.
    ImgInitEx(info, work, source, destination, destination->width, destination->height);
    if (!work.ready) MonAbort();
    // Stops ImgDone from replacing the destination's palette with that of the smaller picture put
    // into it.
    work.copyPalette = 0;
    const Qimg& S = *work.src;
    const Qimg& D = *work.dst;
    const int32_t bpp = D.bytesPerPixel;
    // A position left of or above the destination puts only the part of the
    // source that falls inside it.
    const int64_t sx = x < 0 ? -int64_t(x) : 0, sy = y < 0 ? -int64_t(y) : 0;
    // With x = -3, a source 10 wide and a destination 8 wide, sx is 3, dx is 0 and the width put
    // is min(7, 8) = 7. With x = 5, sx is 0 and only min(10, 3) = 3 pixels fit.
    const int64_t dx = std::max(x, 0), dy = std::max(y, 0);
    const int64_t w = std::min<int64_t>(S.width - sx, D.width - dx);
    const int64_t h = std::min<int64_t>(S.height - sy, D.height - dy);
    // A source wholly left of or above the destination gives w or h of 0 or less, and the loop
    // does not run.
    for (int64_t row = 0; row < h && w > 0; ++row) {
        const uint8_t* in = Row(S, sy + row, work.srcRowBytes) + sx * bpp;
        uint8_t* out = Row(D, dy + row, work.dstRowBytes) + dx * bpp;
        if (id == kOpInsert) std::memcpy(out, in, size_t(w * bpp));
        else PutRowKeyed(bpp, w, out, in, colour);
    }
    ImgDone(work);
}

}  // namespace

// Copies a rectangle with no transparent colour; the 0 passed as colour is not looked at for this
// id.
void ImgInsert(Qimg* source, Qimg* destination, int32_t x, int32_t y) {
    MonProc("ImgBasic.ImgInsert", [&] { AutoPut_(kOpInsert, source, destination, x, y, 0); });
}

// transparent must be given in the pixel encoding of the source's depth, at 8 bits as a palette
// index, since the destination is converted to that depth and the comparison is made there.
void ImgSprite(Qimg* source, Qimg* destination, int32_t x, int32_t y, uint32_t transparent) {
    MonProc("ImgBasic.ImgSprite", [&] { AutoPut_(kOpSprite, source, destination, x, y, transparent); });
}

// ---------------------------------------------------------------- crop, flips, rotation

void ImgCrop(Qimg* source, Qimg* destination, int32_t x, int32_t y, int32_t width, int32_t height) {
    MonProc("ImgBasic.ImgCrop", [&] {
        if (!source) MonFail(kMonGroupImage, 6, __LINE__);
        // Nothing of the picture lies in a region that starts past its right or lower edge, so the
        // routine ends before the destination is touched.
        if (x >= source->width || y >= source->height) MonAbort();
        int64_t cx = x, cy = y, cw = width, ch = height;
        // A region starting left of or above the picture keeps its part inside it.
        if (cx < 0) {
            // Adding the negative start shortens the region: x = -5 with width 20 leaves 15
            // columns from column 0. The 64-bit copies keep these sums from overflowing.
            cw += cx;
            cx = 0;
        }
        if (cy < 0) {
            ch += cy;
            cy = 0;
        }
        cw = std::min<int64_t>(cw, source->width - cx);
        ch = std::min<int64_t>(ch, source->height - cy);
        if (cw <= 0 || ch <= 0) MonAbort();
        ImgFuncInfo info;
        ImgInfo(info, kOpCrop);
        ImgWork work;
        ImgInitEx(info, work, source, destination, int32_t(cw), int32_t(ch));
        if (!work.ready) MonAbort();
        const int32_t bpp = work.elemSize;
        // In place, the rows are packed towards the start of the same block. A row's new position
        // does not lie after its old one, so going from top to bottom overwrites only rows already
        // moved; memmove covers a row that overlaps itself.
        for (int64_t row = 0; row < ch; ++row)
            std::memmove(work.dstData + row * work.dstRowBytes, work.srcData + (cy + row) * work.srcRowBytes + cx * bpp,
                         size_t(cw * bpp));
        ImgDone(work);
    });
}

void ImgFlipV(Qimg* source, Qimg* destination) {
    MonProc("ImgBasic.ImgFlipV", [&] {
        ImgFuncInfo info;
        ImgInfo(info, kOpFlipV);
        ImgWork work;
        ImgInitSame(info, work, source, destination);
        if (!work.ready) return;
        // Shape and depth are the same on both sides, so one row length serves for both.
        const int64_t rb = work.srcRowBytes, h = work.src->height;
        if (work.src == work.dst) {
            // Swaps rows from the outside inwards. With 5 rows, 0 and 4 change places, then 1 and
            // 3, and the middle row stays.
            for (int64_t top = 0, bottom = h - 1; top < bottom; ++top, --bottom)
                std::swap_ranges(work.srcData + top * rb, work.srcData + (top + 1) * rb, work.srcData + bottom * rb);
        } else {
            for (int64_t r = 0; r < h; ++r)
                std::memcpy(work.dstData + (h - 1 - r) * rb, work.srcData + r * rb, size_t(rb));
        }
        ImgDone(work);
    });
}

void ImgFlipH(Qimg* source, Qimg* destination) {
    MonProc("ImgBasic.ImgFlipH", [&] {
        ImgFuncInfo info;
        ImgInfo(info, kOpFlipH);
        ImgWork work;
        ImgInitSame(info, work, source, destination);
        if (!work.ready) return;
        const int64_t rb = work.srcRowBytes, w = work.src->width, h = work.src->height;
        const int32_t bpp = work.elemSize;
        // Moves whole pixels of bpp bytes, so the channel order inside a pixel is kept. In place,
        // pairs are swapped towards the middle; otherwise pixel i goes to w - 1 - i.
        for (int64_t r = 0; r < h; ++r) {
            uint8_t* in = work.srcData + r * rb;
            uint8_t* out = work.dstData + r * rb;
            if (work.src == work.dst) {
                for (int64_t a = 0, b = w - 1; a < b; ++a, --b)
                    std::swap_ranges(in + a * bpp, in + (a + 1) * bpp, in + b * bpp);
            } else {
                for (int64_t i = 0; i < w; ++i) std::memcpy(out + (w - 1 - i) * bpp, in + i * bpp, size_t(bpp));
            }
        }
        ImgDone(work);
    });
}

void ImgRotate(Qimg* source, Qimg* destination, int32_t direction) {
    MonProc("ImgBasic.ImgRotate", [&] {
        if (!source) MonFail(kMonGroupImage, 6, __LINE__);
        // A half turn is a horizontal flip followed by a vertical one. The second flip works on
        // the first one's result, so it must take dest for both arguments.
        if (direction == 2) {
            Qimg* dest = destination ? destination : source;
            ImgFlipH(source, dest);
            ImgFlipV(dest, dest);
            return;
        }
        // Directions other than 1, 2 and 3 mean no turn: the picture is copied if there is a
        // destination, and otherwise left alone.
        if (direction != 1 && direction != 3) {
            if (destination) ImgCopy(*source, *destination);
            return;
        }
        ImgFuncInfo info;
        ImgInfo(info, kOpRotate);
        ImgWork work;
        // Width and height change places. Rotation cannot work in place, so a destination is
        // required, and naming the source as destination goes through the temporary.
        ImgInitEx(info, work, source, destination, source->height, source->width);
        if (!work.ready) MonAbort();
        const int64_t sw = work.src->width, sh = work.src->height;
        const int32_t bpp = work.elemSize;
        const uint8_t* in = work.srcData;
        uint8_t* out = work.dstData;
        for (int64_t i = 0; i < sw; ++i) {
            uint8_t* row = out + i * sh * bpp;
            for (int64_t j = 0; j < sh; ++j) {
                // Output row i is source column i read upwards for direction 1, a clockwise
                // quarter turn. For a 3 by 2 source, the first output pixel comes from (2 - 1) * 3
                // + 0 = 3, the lower left one. Direction 3 starts at index 2, the upper right one,
                // and turns the other way.
                const int64_t at = direction == 1 ? (sh - 1 - j) * sw + i : j * sw + (sw - 1 - i);
                const uint8_t* p = in + at * bpp;
                std::memcpy(row + j * bpp, p, size_t(bpp));
            }
        }
        ImgDone(work);
    });
}

// ---------------------------------------------------------------- resize

namespace {

constexpr int64_t kUnit = 100000;  // ratios are in units of 1/100000

// One row by pixel repetition (ratio <= 1) or skipping. The accumulators are
// 64-bit: a picture more than 42,949 pixels wide would wrap 32-bit ones.
void ScaleRow(const uint8_t* in, int64_t n, uint8_t* out, int64_t w, int64_t rx, int32_t bpp) {
    // The source index is held to the last pixel, so a rounded ratio cannot make it read beyond
    // the row.
    auto put = [&](int64_t j, int64_t s) { std::memcpy(out + j * bpp, in + std::min(s, n - 1) * bpp, size_t(bpp)); };
    int64_t s = 0, a = 0, t = 0;
    // Here a counts source progress and t is the next whole pixel. From 2 pixels to 4, rx is 50000
    // and the output takes pixels 0, 0, 1, 1: a reaches t first at j = 2.
    if (rx <= kUnit) {
        put(0, s);
        s = 1;
        t = kUnit;
        for (int64_t j = 1; j < w; ++j) {
            a += rx;
            if (a >= t) {
                put(j, s);
                ++s;
                t += kUnit;
            } else {
                put(j, s - 1);
            }
        }
    } else {
        // s moves on by one pixel and then by as many more as a is ahead of t. From 5 pixels to 2,
        // rx is 250000: pixel 0 is put, s goes to 3, and pixel 3 follows.
        for (int64_t j = 0; j < w; ++j) {
            put(j, s);
            ++s;
            a += rx;
            t += kUnit;
            if (a >= t) {
                do {
                    ++s;
                    t += kUnit;
                } while (t < a);
            }
        }
    }
}

}  // namespace

void ImgResize(Qimg* source, Qimg* destination, int32_t width, int32_t height) {
    MonProc("ImgBasic.ImgResize", [&] {
        ImgFuncInfo info;
        ImgInfo(info, kOpResize);
        ImgWork work;
        ImgInitEx(info, work, source, destination, width, height);
        if (!work.ready) MonAbort();
        const Qimg& S = *work.src;
        const int64_t sw = S.width, sh = S.height, w = width, h = height;
        const int32_t bpp = work.elemSize;
        // Source units per output unit: 200 pixels to 800 gives 25000. width and height are
        // positive here, because this operation does not work in place and ImgInitEx has therefore
        // allocated the output, which rejects other values.
        const int64_t rx = sw * kUnit / w, ry = sh * kUnit / h;
        const int64_t srb = work.srcRowBytes, drb = work.dstRowBytes;
        auto scale = [&](int64_t s, int64_t d) {
            ScaleRow(work.srcData + s * srb, sw, work.dstData + d * drb, w, rx, bpp);
        };
        int64_t a = 0, t = 0, d = 0;
        // Growing: each source row is scaled once and then repeated while a is behind t. With 2
        // rows to 4, ry is 50000 and the rows come out as 0, 0, 1, 1.
        if (ry <= kUnit) {
            for (int64_t s = 0; s < sh && d < h; ++s) {
                scale(s, d++);
                t += kUnit;
                if (d >= h) break;
                a += ry;  // the row just written is the first repetition
                while (a < t && d < h) {
                    // Copies the finished output row instead of scaling the same source row again.
                    std::memcpy(work.dstData + d * drb, work.dstData + (d - 1) * drb, size_t(drb));
                    ++d;
                    a += ry;
                }
            }
        } else {
            int64_t s = 0;
            // Shrinking: s is the number of whole units needed to reach a. With 5 rows to 2, ry is
            // 250000, so row 0 and then row 3 are scaled and the others skipped.
            for (; d < h && s < sh; ++d) {
                scale(s, d);
                a += ry;
                while (t < a) {
                    ++s;
                    t += kUnit;
                }
            }
        }
        ImgDone(work);
    });
}

// ---------------------------------------------------------------- resample

namespace {

// The sum is formed in unsigned, so 255 + 255 does not wrap. Halves are rounded down: 10 and 13
// give 11.
inline uint8_t Avg(uint8_t p, uint8_t q) { return uint8_t((unsigned(p) + q) >> 1); }

void AvgPixel(uint8_t* out, const uint8_t* p, const uint8_t* q) {
    out[0] = Avg(p[0], q[0]);
    out[1] = Avg(p[1], q[1]);
    out[2] = Avg(p[2], q[2]);
}

// Each byte is read before it is written, so out may be the same row as p or q; the doubling in
// ImgResample depends on that.
void AvgRow(uint8_t* out, const uint8_t* p, const uint8_t* q, int64_t bytes) {
    for (int64_t k = 0; k < bytes; ++k) out[k] = Avg(p[k], q[k]);
}

// Each output pixel averages a run of source pixels. Counts and sums are wide:
// any number of source pixels may fall into one output pixel.
void AvgShrinkRow24(const uint8_t* in, int64_t n, uint8_t* out, int64_t w, int64_t rx) {
    // p runs on through the row, so a source pixel counts in one output pixel only. From 5 pixels
    // to 2, rx is 250000: the first output averages pixels 0 to 2 and the second pixels 3 and 4.
    int64_t p = 0, a = 0, t = 0;
    for (int64_t j = 0; j < w; ++j) {
        uint64_t sum[3] = {0, 0, 0};
        uint64_t count = 0;
        auto take = [&] {
            if (p >= n) return;
            sum[0] += in[3 * p];
            sum[1] += in[3 * p + 1];
            sum[2] += in[3 * p + 2];
            ++count;
            ++p;
        };
        take();
        a += rx;
        t += kUnit;
        if (a >= t) {
            do {
                take();
                t += kUnit;
            } while (t < a);
        }
        uint8_t* o = out + 3 * j;
        // When the source has run out, the last pixel is repeated, which also avoids dividing by
        // zero.
        if (count == 0) {
            std::memcpy(o, in + 3 * (n - 1), 3);
        } else {
            o[0] = uint8_t(sum[0] / count);
            o[1] = uint8_t(sum[1] / count);
            o[2] = uint8_t(sum[2] / count);
        }
    }
}

// Doubles the row in buf while the factor allows, then steps through it with
// averaged pixels between where the output runs ahead of the source.
void InterpGrowRow24(const uint8_t* in, int64_t n, uint8_t* out, int64_t w, int64_t factor, uint8_t* buf) {
    // buf must hold the longer of the two rows. Doubling stops at the largest power of two not
    // above factor, so the doubled row is not longer than w pixels.
    std::memcpy(buf, in, size_t(3 * n));
    int64_t len = n;
    for (int64_t f = factor; f > 1; f /= 2) {
        // Walks from the end because pixel i moves to 2i and its average to 2i + 1; going forwards
        // would overwrite pixels not yet read. The last pixel is averaged with itself, so the
        // values 10, 20 become 10, 15, 20, 20.
        for (int64_t i = len - 1; i >= 0; --i) {
            uint8_t p[3], q[3];
            std::memcpy(p, buf + 3 * i, 3);
            std::memcpy(q, buf + 3 * (i + 1 < len ? i + 1 : i), 3);
            std::memcpy(buf + 6 * i, p, 3);
            AvgPixel(buf + 6 * i + 3, p, q);
        }
        len *= 2;
    }
    const int64_t rx = 3 * len * kUnit / (3 * w);
    // The doubled row already has the output width or more, so nothing is left to interpolate.
    if (rx >= kUnit) {
        std::memcpy(out, buf, size_t(3 * std::min(len, w)));
        return;
    }
    auto px = [&](int64_t s) { return buf + 3 * std::min(s, len - 1); };
    int64_t s = 0, a = 0, t = 0, j = 0;
    std::memcpy(out + 3 * j++, px(s), 3);
    ++s;
    t += kUnit;
    a += rx;
    // Source pixels are placed when a has reached t, and averages of the two neighbours fill the
    // gaps. With 2 pixels to 3, rx is 66666 and the output is pixel 0, the average of both, then
    // pixel 1.
    while (j < w) {
        if (a >= t) {
            std::memcpy(out + 3 * j++, px(s), 3);
            ++s;
            t += kUnit;
            a += rx;
        } else {
            a += rx;
            AvgPixel(out + 3 * j++, px(s - 1), px(s));
        }
    }
}

}  // namespace

void ImgResample(Qimg* source, Qimg* destination, int32_t width, int32_t height) {
    MonProc("ImgBasic.ImgResample", [&] {
        // The rules send each source depth to 24 bits, so the rest can count on 3-byte pixels on
        // both sides.
        ImgFuncInfo info;
        ImgInfo(info, kOpResample);
        ImgWork work;
        ImgInitEx(info, work, source, destination, width, height);
        if (!work.ready) MonAbort();
        const Qimg& S = *work.src;
        Qimg& D = *work.dst;
        const int64_t sw = S.width, sh = S.height, w = width, h = height;
        const int64_t rx = sw * kUnit / w, ry = sh * kUnit / h;
        // Whole growth factors: 0 means that the picture shrinks that way, and 1 that it grows to
        // less than double or keeps its size.
        const int64_t hf = w / sw, vf = h / sh;
        const int64_t srb = sw * 3, drb = w * 3, b = std::max(srb, drb);

        // One scratch block: a row buffer of b bytes, then the 64-bit sums of a
        // source row (the rows averaged into one are not limited in number).
        const int64_t sumsAt = (b + 7) / 8 * 8;
        MemPtr<uint8_t> scratch;
        if (_memalloc_(scratch, sumsAt + 8 * srb, __LINE__, "ImgBasic.ImgResample.tmpbuf1", MemKind::Common) != 0)
            MonAbort();
        uint8_t* rowBuf = scratch.get();
        // The sums start at an offset rounded up to a multiple of 8, so that they are aligned
        // relative to the block: b = 10 puts them at 16.
        auto* sums = reinterpret_cast<uint64_t*>(scratch.get() + sumsAt);

        Qimg inter;
        const Qimg* rows = &S;
        int64_t rowCount = sh;
        // Shrinking in height comes before the horizontal pass and growing after it, so the
        // horizontal pass handles the smaller number of rows in both cases.
        if (vf == 0) {
            Alloc(inter, sw, h, 24, __LINE__, "ImgBasic.ImgResample.ih3");
            int64_t s = 0, a = 0, t = 0;
            for (int64_t d = 0; d < h; ++d) {
                const uint8_t* cur = Row(S, std::min(s, sh - 1), srb);
                uint8_t* out = Row(inter, d, srb);
                a += ry;
                t += kUnit;
                int64_t last = s;
                // With 5 rows to 2, the first output row averages rows 0 to 2 and the second rows
                // 3 and 4. count grows only for rows really added, so the division stays right at
                // the lower edge.
                if (t < a) {
                    uint64_t count = 1;
                    for (int64_t k = 0; k < srb; ++k) sums[k] = cur[k];
                    do {
                        if (last + 1 < sh) {
                            ++last;
                            const uint8_t* next = Row(S, last, srb);
                            for (int64_t k = 0; k < srb; ++k) sums[k] += next[k];
                            ++count;
                        }
                        t += kUnit;
                    } while (t < a);
                    for (int64_t k = 0; k < srb; ++k) out[k] = uint8_t(sums[k] / count);
                } else {
                    std::memcpy(out, cur, size_t(srb));
                }
                // Continues after the last row used, so no source row is counted twice.
                s = last + 1;
            }
            rows = &inter;
            rowCount = h;
        }

        for (int64_t r = 0; r < rowCount; ++r) {
            const uint8_t* in = Row(*rows, r, srb);
            uint8_t* out = Row(D, r, drb);
            // At a ratio of exactly kUnit or less the growing routine is used; for equal widths it
            // simply copies the row.
            if (rx > kUnit) AvgShrinkRow24(in, sw, out, w, rx);
            else InterpGrowRow24(in, sw, out, w, hf, rowBuf);
        }

        if (vf >= 1) {
            // The first sh rows of the destination are filled; spread them over
            // all h rows in place, walking alternately up and down.
            uint8_t* base = D.Data();
            auto at = [&](int64_t row) { return base + row * drb; };
            auto put = [&](int64_t to, int64_t from) {
                if (to != from) std::memmove(at(to), at(from), size_t(drb));
            };
            // count rows starting at row top hold the picture so far. up says that they lie at the
            // start of the block and are to be spread from the bottom row upwards; otherwise they
            // lie at the end and are spread from row 0 down.
            int64_t count = sh, top = 0;
            bool up = true;
            // Each pass doubles the rows by adding averages between neighbours. At least 2 * count
            // rows are available, so writing from the far end does not reach a row before it has
            // been read. The filled rows end up at the other end, which is why the direction
            // alternates.
            for (int64_t f = vf; f > 1; f /= 2, up = !up) {
                if (up) {
                    int64_t to = h - 1;
                    for (int64_t i = count - 1; i >= 0; --i) {
                        int64_t row = top + i, above = i > 0 ? row - 1 : row;
                        put(to, row);
                        AvgRow(at(to - 1), at(to), at(above), drb);
                        to -= 2;
                    }
                    // The filled rows now reach from here to the last row, where the downward pass
                    // expects them.
                    top = to + 1;
                } else {
                    int64_t to = 0;
                    for (int64_t i = 0; i < count; ++i) {
                        int64_t row = top + i, below = i < count - 1 ? row + 1 : row;
                        put(to, row);
                        AvgRow(at(to + 1), at(to), at(below), drb);
                        to += 2;
                    }
                    top = 0;
                }
                count *= 2;
            }
            // What the doubling could not reach: 3 rows to 7 are doubled to 6 nowhere but once,
            // giving a ratio of 6 * 100000 / 7 = 85714, and the remaining rows are filled with
            // averages below.
            const int64_t ratio = count * kUnit / h;
            if (ratio < kUnit) {
                int64_t a = 0, t = 0;
                if (up) {
                    int64_t to = h - 1;
                    for (int64_t i = count - 1; i >= 0 && to >= 0; --i) {
                        int64_t row = top + i, above = i > 0 ? row - 1 : row;
                        put(to, row);
                        // The averages read the copy at placed, because the row's old position may
                        // itself be overwritten while the gaps are filled. With 2 rows to 3, row 1
                        // goes to 2, the average to 1, and row 0 stays.
                        const int64_t placed = to--;
                        t += kUnit;
                        a += ratio;
                        while (a < t && to >= 0) {
                            AvgRow(at(to--), at(placed), at(above), drb);
                            a += ratio;
                        }
                    }
                } else {
                    // The mirror of the upward walk, for rows that lie at the end of the block
                    // after an odd number of doublings.
                    int64_t to = 0;
                    for (int64_t i = 0; i < count && to < h; ++i) {
                        int64_t row = top + i, below = i < count - 1 ? row + 1 : row;
                        put(to, row);
                        const int64_t placed = to++;
                        t += kUnit;
                        a += ratio;
                        while (a < t && to < h) {
                            AvgRow(at(to++), at(placed), at(below), drb);
                            a += ratio;
                        }
                    }
                }
            }
        }

        MemFree(scratch);
        ImgFree(inter);
        ImgSetDims(D, width, height, 24);
        ImgDone(work);
    });
}

// ---------------------------------------------------------------- red and blue

void ImgSwapRB(Qimg* source, Qimg* destination) {
    // Keeps the picture's depth. For 8 bits the work record leads to the palette, so 256 entries
    // of 3 bytes are swapped and the pixel indices stay as they are.
    MonProc("ImgBasic.ImgSwapRB", [&] {
        ImgFuncInfo info;
        ImgInfo(info, kOpSwapRB);
        ImgWork work;
        ImgInitSame(info, work, source, destination);
        if (!work.ready) return;
        if (work.elemSize == 2) {
            // The row routines know only 3- and 4-byte pixels; words exchange
            // their red and blue fields in their own layout.
            const bool w15 = work.src->bitsPerPixel == 15;
            for (int64_t i = 0; i < work.srcCount; ++i) {
                uint32_t v = Word(work.srcData + 2 * i);
                // Green stays in place and the outer fields cross over. Full red turns into full
                // blue: 0x7C00 becomes 0x001F at 15 bits, and 0xF800 becomes 0x001F at 16 bits.
                uint32_t out = w15 ? (v & 0x03E0) | (v & 0x1F) << 10 | (v >> 10 & 0x1F)
                                   : (v & 0x07E0) | (v & 0x1F) << 11 | (v >> 11);
                PutWord(work.dstData + 2 * i, out);
            }
        } else if (work.src == work.dst) {
            SwapRBInPlace(work.elemSize, work.srcCount, work.srcData);
        } else {
            SwapRBRow(work.elemSize, work.srcCount, work.dstData, work.srcData);
        }
        ImgDone(work);
    });
}

// ---------------------------------------------------------------- DIB bridge

namespace {

// The casts come before the shifts, because a top byte of 0x80 or more would otherwise be shifted
// into the sign bit of an int.
inline uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void PutLe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline void PutLe16(uint8_t* p, uint32_t v) { PutWord(p, v); }

// Offsets in BITMAPINFOHEADER.
enum : int { kBiSize = 0, kBiWidth = 4, kBiHeight = 8, kBiPlanes = 12, kBiBitCount = 14, kBiCompression = 16,
             kBiSizeImage = 20, kBiClrUsed = 32 };

constexpr uint32_t kMask565[3] = {0xF800, 0x07E0, 0x001F};  // red, green, blue

}  // namespace

// With align 4, the row length required in a DIB, 5 pixels of 24 bits take 15 bytes padded to 16.
// An align of 1 gives the bare row length.
int64_t DibStride(int64_t width, int32_t bits, int32_t align) {
    const int64_t row = width * ((bits + 7) / 8);
    return align > 1 ? (row + align - 1) / align * align : row;
}

void MakeQimg(Qimg& image, const uint8_t* rows, int32_t width, int32_t height, int32_t bits, int64_t stride,
              bool topDown) {
    // Copies foreign rows into a newly allocated, packed, top-down picture. The caller must make
    // sure that rows covers height - 1 strides plus one bare row; the palette is left to the
    // caller too.
    MonProc("ImgBasic.MakeQimg", [&] {
        if (!ImgValidBpp(bits)) MonFail(kMonGroupImage, 1, __LINE__);
        Alloc(image, width, height, bits, __LINE__, "ImgBasic.MakeQimg.img");
        const int64_t rowBytes = int64_t(width) * image.bytesPerPixel;
        uint8_t* out = image.Data();
        // One copy is enough only when the order is right and there is no padding between the
        // rows.
        if (topDown && stride == rowBytes) {
            std::memcpy(out, rows, size_t(rowBytes * height));
            return;
        }
        for (int64_t r = 0; r < height; ++r) {
            // In a bottom-up block the first stored row is the lowest of the picture, so it goes
            // to height - 1.
            const int64_t target = topDown ? r : height - 1 - r;
            std::memcpy(out + target * rowBytes, rows + r * stride, size_t(rowBytes));
        }
    });
}

void RawToQimg(Qimg& image, const uint8_t* pixels, const uint8_t* palette, int32_t width, int32_t height,
               int32_t bits) {
    // pixels must already be packed, top-down and in the given depth, with image.size bytes
    // readable. A null palette leaves the record's palette as the allocation left it.
    MonProc("ImgBasic.RawToQimg", [&] {
        if (!ImgValidBpp(bits)) MonFail(kMonGroupImage, 1, __LINE__);
        Alloc(image, width, height, bits, __LINE__, "ImgBasic.RawToQimg.img");
        std::memcpy(image.Data(), pixels, size_t(image.size));
        if (palette) std::memcpy(image.palette, palette, kPaletteBytes);
    });
}

void DibToQimg(Qimg& image, const uint8_t* dib, int64_t dibSize) {
    // Reads the header fields, settles depth and pixel offset, checks that the rows lie inside
    // dibSize, and only then allocates and copies. A header that does not pass leaves image
    // untouched.
    MonProc("ImgBasic.DibToQimg", [&] {
        if (!dib || dibSize < kDibHeaderSize) MonFail(kMonGroupImage, 4, __LINE__);
        const int64_t headerSize = Le32(dib + kBiSize);
        const int64_t width = int32_t(Le32(dib + kBiWidth));
        const int64_t rawHeight = int32_t(Le32(dib + kBiHeight));
        const int32_t bitCount = Word(dib + kBiBitCount);
        const uint32_t compression = Le32(dib + kBiCompression);
        // A negative height marks rows stored from the top. The value is held in 64 bits, so even
        // the smallest 32-bit number can be negated.
        const int64_t height = rawHeight < 0 ? -rawHeight : rawHeight;
        if (headerSize < kDibHeaderSize || headerSize > dibSize || width <= 0 || height <= 0)
            MonFail(kMonGroupImage, 4, __LINE__);
        int32_t bits = bitCount;
        int64_t offset = headerSize;
        int64_t colours = 0;
        if (bitCount == 8 && compression == kDibRgb) {
            // A count of 0 means the full 256 colours. The offset moves by the stated count: 16
            // colours after a 40-byte header put the pixels at 40 + 64 = 104.
            colours = Le32(dib + kBiClrUsed);
            if (colours == 0) colours = 256;
            offset += colours * 4;
        } else if (bitCount == 16 && compression == kDibRgb) {
            // An uncompressed 16-bit DIB holds 5 bits per channel, which is depth 15 here.
            bits = 15;
        } else if (bitCount == 16 && compression == kDibBitFields) {
            // The masks follow a 40-byte header; larger headers hold them at the
            // same place.
            const int64_t masks = kDibHeaderSize;
            if (masks + 12 > dibSize) MonFail(kMonGroupImage, 9, __LINE__);
            const bool is565 = Le32(dib + masks) == kMask565[0] && Le32(dib + masks + 4) == kMask565[1] &&
                               Le32(dib + masks + 8) == kMask565[2];
            // Only exact 5-6-5 masks give depth 16; other masks are taken as 15-bit pixels.
            bits = is565 ? 16 : 15;
            // After a 40-byte header the three masks are extra bytes before the pixels; in a
            // larger header they are part of headerSize already.
            if (headerSize == kDibHeaderSize) offset += 12;
        } else if ((bitCount != 24 && bitCount != 32) || compression != kDibRgb) {
            MonFail(kMonGroupImage, 1, __LINE__);
        }
        // This bound has to come before the stride and offset products, which rely on it not to
        // overflow.
        if (ImgByteSize(width, height, bits) < 0) MonFail(kMonGroupMemory, kMemInvalidRequest, __LINE__);
        const int64_t stride = DibStride(width, bits, 4);
        // Every byte the rows take must lie inside the block (the last row needs
        // only its pixels, not its padding). The image size bound keeps these
        // products far inside 64 bits.
        if (offset + (height - 1) * stride + DibStride(width, bits, 1) > dibSize)
            MonFail(kMonGroupImage, 9, __LINE__);
        MakeQimg(image, dib + offset, int32_t(width), int32_t(height), bits, stride, rawHeight < 0);
        if (bits == 8) {
            // The palette has room for 256 entries, while the stated count may be larger; the
            // surplus is skipped through the offset only.
            const int64_t n = std::min<int64_t>(colours, 256);
            // Packs the 4-byte colour entries to 3 bytes in the same blue-first order. It follows
            // MakeQimg because allocating may clear the start of the palette.
            ConvRowTo24(false, 4, n, image.palette, dib + headerSize);
        }
    });
}

// Writes the last picture row first, as a DIB with positive height needs. output must hold height
// padded rows; the padding is set to 0, so no stale bytes remain in it.
void PutRowsBottomUp(const uint8_t* pixels, uint8_t* output, int32_t width, int32_t bits, int32_t height) {
    const int64_t rowBytes = DibStride(width, bits, 1), stride = DibStride(width, bits, 4);
    for (int64_t r = 0; r < height; ++r) {
        uint8_t* out = output + (height - 1 - r) * stride;
        std::memcpy(out, pixels + r * rowBytes, size_t(rowBytes));
        std::memset(out + rowBytes, 0, size_t(stride - rowBytes));
    }
}

namespace {

// The bytes before the pixels: 40 + 1024 = 1064 with a colour table, 40 + 12 = 52 with the three
// masks at 16 bits, and 40 otherwise. 15 bits need no masks, since that is the plain meaning of a
// 16-bit DIB.
int64_t GlobalDIBHeader(int32_t bits) {
    return kDibHeaderSize + (bits == 8 ? 1024 : bits == 16 ? 12 : 0);
}

// Blocks handed out by QimgToGlobalDIB and not yet freed.
std::mutex gGlobalDibLock;
// Guarded by gGlobalDibLock. Membership is what lets GlobalDIBFree tell a block of ours from
// another pointer.
std::set<void*> gGlobalDibs;

}  // namespace

// Returns -1 for a picture without pixels or with an invalid shape. The header and row padding
// come on top of what ImgByteSize checked, so the total is compared with the limit again. An 8-bit
// picture of 5 by 2 takes 1064 + 2 * 8 = 1080 bytes.
int64_t GlobalDIBSize(const Qimg& image) {
    if (!ImgIsAllocated(image) || ImgByteSize(image.width, image.height, image.bitsPerPixel) < 0) return -1;
    const int64_t rows = DibStride(image.width, image.bitsPerPixel, 4) * image.height;
    const int64_t size = GlobalDIBHeader(image.bitsPerPixel) + rows;
    return size > kMemMaxBlockSize ? -1 : size;
}

// Returns -1 on success and 0 on failure, when handle is null. The caller owns the block and gives
// it back through GlobalDIBFree.
int32_t QimgToGlobalDIB(const Qimg& image, void*& handle) {
    int32_t result = 0;
    MonProc("ImgBasic.QimgToGlobalDIB", [&] {
        handle = nullptr;
        const int64_t size = GlobalDIBSize(image);
        if (size < 0) MonFail(kMonGroupMemory, kMemInvalidRequest, __LINE__);
        // Comes from calloc, not from the tracked blocks, and must be released with free. The zero
        // fill also supplies the header fields that are not written below.
        auto* block = static_cast<uint8_t*>(std::calloc(size_t(size), 1));
        if (!block) MonAbort();
        const int32_t bits = image.bitsPerPixel;
        const int64_t h = GlobalDIBHeader(bits), stride = DibStride(image.width, bits, 4);
        PutRowsBottomUp(image.Data(), block + h, image.width, bits, image.height);
        PutLe32(block + kBiSize, kDibHeaderSize);
        PutLe32(block + kBiWidth, uint32_t(image.width));
        // A positive height declares bottom-up rows, matching the order PutRowsBottomUp has
        // written.
        PutLe32(block + kBiHeight, uint32_t(image.height));
        PutLe16(block + kBiPlanes, 1);
        // Taken from the byte size, so a 15-bit picture is declared as 16 bits; compression below
        // then tells the two layouts apart, and DibToQimg reads them back the same way.
        PutLe16(block + kBiBitCount, uint32_t(image.bytesPerPixel * 8));
        PutLe32(block + kBiCompression, bits == 16 ? kDibBitFields : kDibRgb);
        PutLe32(block + kBiSizeImage, uint32_t(stride * image.height));
        if (bits == 8) {
            PutLe32(block + kBiClrUsed, 256);
            for (int i = 0; i < 256; ++i) {
                std::memcpy(block + kDibHeaderSize + 4 * i, image.palette + 3 * i, 3);
                block[kDibHeaderSize + 4 * i + 3] = 0;
            }
        } else if (bits == 16) {
            for (int i = 0; i < 3; ++i) PutLe32(block + kDibHeaderSize + 4 * i, kMask565[i]);
        }
        {
            std::lock_guard<std::mutex> lock(gGlobalDibLock);
            // Entered before the handle is given out, so the caller can free it at once, even from
            // another thread.
            gGlobalDibs.insert(block);
        }
        handle = block;
        result = -1;
    });
    return result;
}

// Returns false for null, for a pointer that did not come from QimgToGlobalDIB and for one already
// freed. Looking up and erasing happen in one step under the lock, so of two threads freeing the
// same handle only one gets to free; the release itself needs no lock.
bool GlobalDIBFree(void* handle) {
    {
        std::lock_guard<std::mutex> lock(gGlobalDibLock);
        if (!handle || gGlobalDibs.erase(handle) == 0) return false;
    }
    std::free(handle);
    return true;
}

}  // namespace pelta
