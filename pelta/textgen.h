// Unit textgen: a line of text written into a picture. The text is drawn by
// FreeType (monochrome, no smoothing) with the face fontconfig finds for the
// style's font name into a one-bit bitmap, turned into a small 8-bit picture of
// three colours (background, text, shadow), optionally given a drop shadow or
// an outline, and copied into the target opaquely or with its background left
// out. The unit keeps no state of its own.
#pragma once

#include "ImgBasic.h"

#include <cstdint>
#include <string>

namespace pelta {

constexpr int kTextFontNameMax = 64;

// Style bits.
enum : int32_t { kTextBold = 1, kTextItalic = 2, kTextUnderline = 4, kTextStrikeOut = 8 };
// Effects.
enum : int32_t { kTextPlain = 0, kTextShadow = 1, kTextOutline = 2 };

// Everything about a text; also the working record of the rendering routines,
// which write backIndex, backColor and the four size fields.
struct TextStyle {
    char fontName[kTextFontNameMax + 1];  // zero-terminated
    int32_t height;       // cell height in pixels (ascent + descent); below 0 the em height
    int32_t style;        // kTextBold | kTextItalic | kTextUnderline | kTextStrikeOut
    int32_t charSet;      // 0 the ANSI set
    int32_t Xoffset;      // shadow offset, or outline thickness
    int32_t Yoffset;
    int32_t backIndex;
    int32_t foreIndex;
    int32_t shadowIndex;
    int32_t shadowMode;   // kTextPlain, kTextShadow, kTextOutline
    uint32_t backColor;   // 0x00BBGGRR
    uint32_t foreColor;
    uint32_t shadowColor;
    int32_t transp;       // -1: the background is left out when writing
    int32_t spriteWidth;  // the last rendered picture (effect and rounding included)
    int32_t spriteHeight;
    int32_t textWidth;    // the last measured text
    int32_t textHeight;
};

void TextStyleDefaults(TextStyle& style);
// Stores at most kTextFontNameMax characters of name.
void TextSetFontName(TextStyle& style, const std::string& name);

// Renders the text without effect (width rounded up to 32 pixels); sets
// textWidth and textHeight. An empty text, or a font that cannot be had,
// renders nothing and leaves the image as it is.
void Text_MakeSprite(Qimg& image, const std::string& text, TextStyle& style);
// An 8-bit width x height picture; with one bit per pixel the rows (width / 8
// bytes each, most significant bit leftmost) are expanded into foreIndex and
// backIndex.
void CreateTextImg(Qimg& image, int32_t width, int32_t height, const TextStyle& style, const uint8_t* bits,
                   int32_t bitsPerPixel);
Qimg* _AllocImgPtr();
// Over the overlap of source placed at (x, y), every destination pixel whose
// source pixel is matchIndex becomes newIndex (8-bit pictures only).
void _Text_Stamp(Qimg& destination, const Qimg& source, int32_t x, int32_t newIndex, int32_t matchIndex, int32_t y);
void _Text_AddShadow(Qimg& destination, Qimg& source, const TextStyle& style);
void _Text_AddBorder(Qimg& destination, Qimg& source, const TextStyle& style);
// The whole rendering with effect into destination (its previous pixels are freed).
void Text_Render(Qimg& destination, const std::string& text, TextStyle& style);
// Renders and writes the text into image with the picture's top-left corner at
// (x, y); positions partly outside are clipped.
void Text_Write(Qimg& image, const std::string& text, int32_t x, int32_t y, TextStyle& style);
void Text_GetExtents(const std::string& text, TextStyle& style, int32_t& width, int32_t& height);

}  // namespace pelta
