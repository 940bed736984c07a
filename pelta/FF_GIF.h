// Unit FF_GIF: GIF files (87a and 89a), still and animated, read into 8-bit
// pictures with a decoder of its own; the library writes no GIF.
//
// An open scans the file for the position of every frame (at most 65536) and
// the frame rate; the scan of the last file scanned in full is cached by name,
// size and age. Frames are composed onto the logical screen with their
// disposal methods and transparent index; frames reaching past the screen are
// clipped to it.
#pragma once

#include "ConForm.h"
#include "ImgBasic.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pelta {

constexpr int32_t kGifMaxFrames = 65536;

// What the scan of a file finds.
struct GifScan {
    int32_t width = 0;  // logical screen
    int32_t height = 0;
    int32_t frames = 0;
    double fps = 0;
    int64_t fileSize = 0;
    int32_t background = -1;    // -1 without a global colour table
    int32_t partialFrames = 0;  // a frame after the first depends on the one before
    uint8_t palette[kPaletteBytes] = {};  // global, blue-green-red
    // Position of each frame: its graphic control extension, else its image
    // descriptor.
    std::vector<int64_t> positions;
};

// The screen is composed twice: as the 8-bit picture handed out (indices and
// palette) and in true colour (TrueScreen). Each frame keeps its own palette
// and indices; the colours the frame leaves showing come from the true-colour
// screen and are fitted into that palette (or, past 256 colours, the screen is
// given a palette cut for it), so what a frame hands out is one reduction of
// the exact screen, never a reduction of the reduction before it. Pixels no
// frame has painted since the decoder started show a frame's transparent
// entry.
struct GifFile {
    GifScan scan;
    int32_t bytesPerPixel = 1;
    int32_t bitsPerPixel = 8;
    int32_t counter = 0;       // frames decoded; the next frame is counter + 1
    int32_t transparent = -1;  // of the last frame
    int32_t lastLeft = 0, lastTop = 0, lastWidth = 0, lastHeight = 0;  // on the screen
    Qimg PrevImg;              // the screen under the last frame (disposal 3)
    Qimg PrevTrue;             // the same in true colour
    Qimg TrueScreen;           // 32 bits: blue, green, red, 0 where nothing was painted
    int32_t trueFrame = 0;     // TrueScreen holds the screen after this frame
    int32_t lastDisposal = 0;
    int32_t paletteChanged = 0;
    int32_t localTable = 0;
    int32_t handle = K_AUTO;
};

// quick = 0 scans every frame (through the cache); any other value reads only
// the first frame's header.
void GIFOpen(GifFile& gf, const std::string& name, int32_t quick);
// Frame n (1..frames, 0: the next); flags bit 0: the image holds the frame
// last loaded from this file. A given alpha picture receives 0 where the
// screen holds the transparent index, else 255.
void GIFLoad(GifFile& gf, Qimg& image, int32_t n, Qimg* alpha, int32_t flags);
void GIFLoadNext(GifFile& gf, Qimg& image, Qimg* alpha);
void GIFImgSetPos(GifFile& gf, int32_t n);
void GIFClose(GifFile& gf);
// scan = 0 reads the first frame's header only.
void GIFInfo(const std::string& name, MediaInfo& info, int32_t scan);
// The still-picture dispatch: the first frame with its alpha mask.
void GIFLoadStill(const std::string& name, Qimg& image, Qimg* alpha);
// Forgets the cached scan (at unload).
void GIFFreeCache();

// A frame is partial unless it covers the whole screen.
bool GIFIsPartial(const GifScan& scan, const uint8_t* descriptor);
// The picture row of decoded row r of an interlaced frame of height rows.
int64_t GIFInterlacedRow(int64_t r, int64_t height);
void GIFAlphaMask(const uint8_t* pixels, uint8_t* mask, int64_t count, int32_t transparent);

// Where decoded pixels go: a frame of width x height (rows in interlaced order
// when asked) of which the columns and rows below clipWidth and clipHeight are
// stored, into out with rows of clipWidth bytes.
struct GifSink {
    uint8_t* out = nullptr;
    int64_t width = 0, height = 0;
    int64_t clipWidth = 0, clipHeight = 0;
    bool interlaced = false;
    int64_t written = 0;  // pixels decoded so far
};
// Decodes LZW data (the minimum code size byte, then sub-blocks) until the end
// code, the end of the data or a full frame. False when the data are not LZW.
bool GIFLZWDecode(const uint8_t* data, int64_t size, GifSink& sink);

}  // namespace pelta
