/*
 * Turns a line of text into an 8-bit palette picture and combines that with a target picture.
 * Text_Write calls Text_Render, which gets the plain text from Text_MakeSprite and, if asked,
 * builds a second picture with a shadow or outline around it. Below them, fontconfig picks the
 * font file and FreeType draws the glyphs into a one-bit raster. One TextStyle record travels
 * through the whole chain and also carries results back: the measured text size, the rendered
 * picture size and the background chosen. Pixels are told apart by palette index, so background,
 * text and shadow need different indices for the effects to work.
 */
#include "textgen.h"

#include "Errors.h"
#include "MiscProcs.h"
#include "Utf8.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace pelta {

namespace {

// Code points of an 8-bit text: UTF-8 where the bytes are UTF-8, any other
// byte as the Latin-1 character of that value.
std::u32string CodePoints(std::string_view text) {
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        char32_t c;
        const size_t n = DecodeUtf8(text, i, c);
        if (n == 0) {
            // The unsigned cast keeps a byte such as 0xE9 at 233; where char is signed, it would
            // otherwise widen to a huge code point. Consuming one byte here also keeps the loop
            // moving.
            out.push_back(char32_t(static_cast<unsigned char>(text[i])));
            ++i;
        } else {
            out.push_back(c);
            i += n;
        }
    }
    return out;
}

// The face fontconfig chooses for a name, weight and slant, with the synthetic
// emboldening and slant it asks for when the family lacks that face.
struct FontChoice {
    std::string file;
    int index = 0;
    bool embolden = false;
    bool hasMatrix = false;
    FcMatrix matrix{1, 0, 0, 1};
};

// fontconfig answers with the closest font it has, so an unknown name normally gives a substitute
// and not a failure. False means that no match or no file name came back.
bool ChooseFont(const TextStyle& style, FontChoice& choice) {
    if (!FcInit()) return false;
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return false;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(style.fontName));
    FcPatternAddInteger(pattern, FC_WEIGHT, (style.style & kTextBold) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, (style.style & kTextItalic) ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // Only outline fonts, as the engine prefers TrueType faces.
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // Both substitutions have to come before FcFontMatch, which expects a pattern that already
    // holds the configuration's rules and the default values.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return false;
    FcChar8* file = nullptr;
    bool ok = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file;
    if (ok) {
        // The string belongs to match, so it is copied before the pattern is destroyed below. The
        // matrix is copied by value for the same reason.
        choice.file = reinterpret_cast<const char*>(file);
        FcPatternGetInteger(match, FC_INDEX, 0, &choice.index);
        FcBool embolden = FcFalse;
        if (FcPatternGetBool(match, FC_EMBOLDEN, 0, &embolden) == FcResultMatch) choice.embolden = embolden;
        FcMatrix* matrix = nullptr;
        if (FcPatternGetMatrix(match, FC_MATRIX, 0, &matrix) == FcResultMatch && matrix) {
            choice.matrix = *matrix;
            choice.hasMatrix = true;
        }
    }
    FcPatternDestroy(match);
    return ok;
}

struct FtLibrary {
    FT_Library lib = nullptr;
    ~FtLibrary() {
        if (lib) FT_Done_FreeType(lib);
    }
};
struct FtFace {
    FT_Face face = nullptr;
    ~FtFace() {
        if (face) FT_Done_Face(face);
    }
};

// FreeType positions count 1/64 pixel. Adding 32 before the shift rounds to the nearest pixel: 100
// (1.56 pixels) gives 132 >> 6 = 2, and -40 gives -1.
int32_t Pixels26(FT_Pos value) { return int32_t((value + 32) >> 6); }

// A one-bit raster, rows of stride bytes, most significant bit leftmost.
struct MonoRaster {
    int32_t width = 0, height = 0, stride = 0;
    std::vector<uint8_t> bits;

    // Dropping points outside the raster is what lets glyphs and bars be drawn without clipping of
    // their own. For x = 10 the bit is 0x80 >> 2 = 0x20 in byte 1 of the row.
    void Set(int64_t x, int64_t y) {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        bits[size_t(y * stride + x / 8)] |= uint8_t(0x80 >> (x % 8));
    }
    void Bar(int64_t x0, int64_t x1, int64_t y0, int64_t rows) {
        for (int64_t y = y0; y < y0 + rows; ++y)
            for (int64_t x = x0; x < x1; ++x) Set(x, y);
    }
};

// Draws the text with FreeType into a raster as wide as the text rounded up to
// 32 pixels; false when the font or the raster cannot be had.
bool DrawText(const std::u32string& text, TextStyle& style, MonoRaster& raster) {
    FontChoice choice;
    if (!ChooseFont(style, choice)) return false;
    // Declared before the face holder, so it is destroyed after it. FT_Done_FreeType releases the
    // faces of its library too, and an FT_Done_Face after that would touch freed memory.
    FtLibrary library;
    if (FT_Init_FreeType(&library.lib) != 0) return false;
    FtFace holder;
    if (FT_New_Face(library.lib, choice.file.c_str(), choice.index, &holder.face) != 0) return false;
    FT_Face face = holder.face;
    // A positive height is the cell (ascent + descent), a negative one the em
    // size, and 0 the default cell.
    FT_Size_RequestRec request{};
    // The request is in 1/64 pixel, so a height of 16 becomes 1024. The cap of 4096 bounds the
    // raster height that an extreme style could ask for.
    const int64_t cell = style.height == 0 ? 16 : std::min<int64_t>(std::llabs(style.height), 4096);
    request.type = style.height < 0 ? FT_SIZE_REQUEST_TYPE_NOMINAL : FT_SIZE_REQUEST_TYPE_REAL_DIM;
    request.height = FT_Long(cell * 64);
    if (FT_Request_Size(face, &request) != 0) return false;
    if (choice.hasMatrix) {
        // Converts to 16.16 fixed point, where 1.0 is 65536. The transform stays set on the face
        // and so applies to the glyphs loaded in both loops below.
        FT_Matrix m{FT_Fixed(choice.matrix.xx * 65536), FT_Fixed(choice.matrix.xy * 65536),
                    FT_Fixed(choice.matrix.yx * 65536), FT_Fixed(choice.matrix.yy * 65536)};
        FT_Set_Transform(face, &m, nullptr);
    }
    // Ascent and descent from the face's own figures at this scale (the size's
    // metrics are rounded outwards by the hinter, which would add a row).
    const FT_Size_Metrics& metrics = face->size->metrics;
    const int32_t ascent = Pixels26(FT_MulFix(face->ascender, metrics.y_scale));
    // FreeType gives the descender as a negative number when it lies below the baseline, hence the
    // minus sign.
    const int32_t descent = Pixels26(FT_MulFix(-face->descender, metrics.y_scale));
    // Emboldening has to change the outline before it becomes pixels. For such fonts the load
    // therefore leaves out rendering, and the drawing loop renders after the emboldening.
    const FT_Int32 load = FT_LOAD_TARGET_MONO | (choice.embolden ? 0 : FT_LOAD_RENDER);

    // Measure: the advances of the glyphs.
    std::vector<FT_UInt> glyphs;
    int64_t width = 0;
    for (char32_t c : text) {
        const FT_UInt g = FT_Get_Char_Index(face, FT_ULong(c));
        glyphs.push_back(g);
        // A glyph that fails to load adds no advance, and the drawing loop skips it as well, so
        // the pen stays in step with the measured width. Emboldening is repeated here because it
        // widens the advance.
        if (FT_Load_Glyph(face, g, FT_LOAD_TARGET_MONO) != 0) continue;
        if (choice.embolden) FT_GlyphSlot_Embolden(face->glyph);
        width += Pixels26(face->glyph->advance.x);
    }
    // Text beyond 1048576 pixels is cut off: the raster gets no wider, and Set drops what falls to
    // the right of it.
    style.textWidth = int32_t(std::min<int64_t>(width, 1 << 20));
    style.textHeight = ascent + descent;
    if (style.textWidth <= 0 || style.textHeight <= 0) return false;

    // A text 50 pixels wide gets 81 / 32 * 32 = 64 pixels and a stride of 8 bytes. CreateTextImg
    // works out the same stride from the width, so the two must agree.
    raster.width = (style.textWidth + 31) / 32 * 32;
    raster.height = style.textHeight;
    raster.stride = raster.width / 8;
    // Checks the size at 8 bits per pixel, since the raster is later expanded into a picture of
    // that depth.
    if (ImgByteSize(raster.width, raster.height, 8) < 0) return false;
    raster.bits.assign(size_t(raster.stride) * size_t(raster.height), 0);

    int64_t pen = 0;
    for (FT_UInt g : glyphs) {
        if (FT_Load_Glyph(face, g, load) != 0) continue;
        FT_GlyphSlot slot = face->glyph;
        if (choice.embolden) {
            FT_GlyphSlot_Embolden(slot);
            if (FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0) continue;
        }
        const FT_Bitmap& bm = slot->bitmap;
        // Glyph bitmaps in any other pixel mode are not drawn, but still move the pen.
        if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
            // bitmap_top counts upwards from the baseline while raster rows count downwards. With
            // an ascent of 13 and a top of 10, the glyph starts in row 3.
            const int64_t x0 = pen + slot->bitmap_left, y0 = int64_t(ascent) - slot->bitmap_top;
            for (unsigned r = 0; r < bm.rows; ++r) {
                const uint8_t* row = bm.buffer + int64_t(r) * bm.pitch;
                for (unsigned c = 0; c < bm.width; ++c)
                    if (row[c / 8] & (0x80 >> (c % 8))) raster.Set(x0 + c, y0 + r);
            }
        }
        pen += Pixels26(slot->advance.x);
    }

    // Underline and strike-out across the measured width.
    const int32_t thickness = std::max(1, Pixels26(FT_MulFix(face->underline_thickness, metrics.y_scale)));
    if (style.style & kTextUnderline) {
        // The font gives the underline position as negative below the baseline. At least one pixel
        // is kept between them.
        const int32_t below = std::max(1, Pixels26(-FT_MulFix(face->underline_position, metrics.y_scale)));
        // The minimum keeps the line inside the raster. With an ascent of 13, a height of 16,
        // below 3 and thickness 1, row 16 would be outside, so row 15 is used.
        raster.Bar(0, style.textWidth, std::min(ascent + below, raster.height - thickness), thickness);
    }
    if (style.style & kTextStrikeOut) {
        // A third of the ascent serves fonts without an OS/2 table, which FreeType marks by
        // version 0xFFFF.
        int32_t above = ascent / 3;
        if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2)); os2 && os2->version != 0xFFFF)
            above = Pixels26(FT_MulFix(os2->yStrikeoutPosition, metrics.y_scale));
        raster.Bar(0, style.textWidth, std::max(0, ascent - above), thickness);
    }
    return true;
}

// Colours are 0x00BBGGRR and the palette holds three bytes per entry, blue first, so red 0x0000FF
// is stored as 0, 0, 255. An index outside 0 to 255 is ignored, as it would write past the
// palette.
void SetEntry(Qimg& image, int32_t index, uint32_t colour) {
    if (index < 0 || index > 255) return;
    image.palette[3 * index] = uint8_t(colour >> 16);
    image.palette[3 * index + 1] = uint8_t(colour >> 8);
    image.palette[3 * index + 2] = uint8_t(colour);
}

// The order matters when indices coincide: the text colour replaces the background's, and the
// shadow colour replaces either.
void SetTextPalette(Qimg& image, const TextStyle& style) {
    SetEntry(image, style.backIndex, style.backColor);
    SetEntry(image, style.foreIndex, style.foreColor);
    SetEntry(image, style.shadowIndex, style.shadowColor);
}

// An 8-bit picture of the size, every pixel the index.
void FilledImg(Qimg& image, int64_t width, int64_t height, int32_t index, const char* tag) {
    // The size arrives in 64 bits because a source size plus an offset may exceed 32 bits. It is
    // checked before the casts below narrow it.
    if (ImgByteSize(width, height, 8) < 0) MonFail(kMonGroupMemory, kMemInvalidRequest, __LINE__);
    _imgalloc_(image, int32_t(width), int32_t(height), 8, __LINE__, tag);
    if (!MemIsTracked(image.pixels)) MonAbort();
    std::memset(image.Data(), index & 0xFF, size_t(image.size));
}

// Frees a record taken with _AllocImgPtr when the routine leaves.
struct RecordGuard {
    Qimg* image;
    ~RecordGuard() { ImgFreeRecord(image); }
};

}  // namespace

// Zeroing also sets the defaults not named here: background index 0, black text, no style bits and
// no effect. The three indices 0, 1 and 2 are distinct, as the effects need.
void TextStyleDefaults(TextStyle& style) {
    std::memset(&style, 0, sizeof style);
    TextSetFontName(style, "Arial");
    style.height = 16;
    style.Xoffset = style.Yoffset = 1;
    style.foreIndex = 1;
    style.shadowIndex = 2;
    style.backColor = 0xFFFFFF;
    style.shadowColor = 0x808080;
    style.transp = -1;
}

void TextSetFontName(TextStyle& style, const std::string& name) {
    const size_t n = std::min<size_t>(name.size(), kTextFontNameMax);
    std::memcpy(style.fontName, name.data(), n);
    // n is at most 64 and the array has 65 bytes, so the terminator fits even after a cut name.
    style.fontName[n] = 0;
}

void CreateTextImg(Qimg& image, int32_t width, int32_t height, const TextStyle& style, const uint8_t* bits,
                   int32_t bitsPerPixel) {
    MonProc("textgen.CreateTextImg", [&] {
        if (ImgByteSize(width, height, 8) < 0) MonFail(kMonGroupMemory, kMemInvalidRequest, __LINE__);
        _imgalloc_(image, width, height, 8, __LINE__, "textgen.CreateTextImg.img");
        // Only one-bit input is expanded; for other depths the picture is allocated and bits is
        // not read.
        if (!MemIsTracked(image.pixels) || bitsPerPixel != 1) return;
        const int64_t stride = (int64_t(width) + 7) / 8;
        uint8_t* out = image.Data();
        for (int64_t y = 0; y < height; ++y)
            for (int64_t x = 0; x < width; ++x)
                *out++ = uint8_t((bits[y * stride + x / 8] & (0x80 >> (x % 8))) ? style.foreIndex : style.backIndex);
    });
}

void Text_MakeSprite(Qimg& image, const std::string& text, TextStyle& style) {
    // Cleared first, so that an empty text or a missing font reports 0 by 0 and not the size of an
    // earlier text.
    style.textWidth = style.textHeight = 0;
    if (text.empty()) return;
    // Failures of the font engine or of the picture are swallowed: the text
    // then renders as nothing.
    MonProcQuiet("textgen.Text_MakeSprite", [&] {
        MonoRaster raster;
        if (!DrawText(CodePoints(text), style, raster)) return;
        CreateTextImg(image, raster.width, raster.height, style, raster.bits.data(), 1);
        SetTextPalette(image, style);
    });
    MonClearError();
}

// The caller owns the record and has to free it with ImgFreeRecord, which Text_Render leaves to
// RecordGuard.
Qimg* _AllocImgPtr() {
    Qimg* image = ImgAllocRecord(__LINE__, "textgen._AllocImgPtr.result");
    if (!image) MonFail(kMonGroupMemory, kMemAllocFault, __LINE__);
    return image;
}

void _Text_Stamp(Qimg& destination, const Qimg& source, int32_t x, int32_t newIndex, int32_t matchIndex, int32_t y) {
    if (destination.bitsPerPixel != 8 || source.bitsPerPixel != 8) return;
    if (!ImgIsAllocated(destination) || !ImgIsAllocated(source)) return;
    // Clips to the overlap in 64 bits, so that position plus size cannot overflow. With x = -3,
    // drawing starts at destination column 0 and reads source column 3. Without an overlap the
    // loops do not run.
    const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(x) + source.width, destination.width);
    const int64_t y1 = std::min<int64_t>(int64_t(y) + source.height, destination.height);
    const uint8_t match = uint8_t(matchIndex), value = uint8_t(newIndex);
    for (int64_t dy = y0; dy < y1; ++dy) {
        const uint8_t* in = source.Data() + (dy - y) * source.width;
        uint8_t* out = destination.Data() + dy * destination.width;
        for (int64_t dx = x0; dx < x1; ++dx)
            if (in[dx - x] == match) out[dx] = value;
    }
}

void _Text_AddShadow(Qimg& destination, Qimg& source, const TextStyle& style) {
    MonProc("textgen._Text_AddShadow", [&] {
        // The sign gives the side of the shadow. With dx = 2 the shadow starts at column 2 and the
        // text at 0; with dx = -2 it is the other way round. Either way a 64 pixel wide source
        // gives a picture of 66.
        const int32_t dx = ClampInt(style.Xoffset, -1024, 1024), dy = ClampInt(style.Yoffset, -1024, 1024);
        FilledImg(destination, int64_t(source.width) + std::abs(dx), int64_t(source.height) + std::abs(dy),
                  style.backIndex, "textgen._Text_AddShadow.imgDest");
        _Text_Stamp(destination, source, std::max(dx, 0), style.shadowIndex, style.foreIndex, std::max(dy, 0));
        // The text goes on after the shadow, with its background index left out, so the shadow
        // remains visible between and beside the letters.
        ImgSprite(&source, &destination, std::max(-dx, 0), std::max(-dy, 0), uint32_t(style.backIndex));
    });
}

void _Text_AddBorder(Qimg& destination, Qimg& source, const TextStyle& style) {
    MonProc("textgen._Text_AddBorder", [&] {
        // The inner clamp comes before abs, because the absolute value of the lowest int32 does
        // not fit. The outline is then held to 8 pixels a side.
        const int32_t bx = ClampInt(std::abs(ClampInt(style.Xoffset, -1024, 1024)), 0, 8);
        const int32_t by = ClampInt(std::abs(ClampInt(style.Yoffset, -1024, 1024)), 0, 8);
        FilledImg(destination, int64_t(source.width) + 2 * bx, int64_t(source.height) + 2 * by, style.backIndex,
                  "textgen._Text_AddBorder.imgDest");
        // Stamps the text shape in shadow colour at each offset around the final position. A
        // thickness of 1 both ways gives 3 x 3 = 9 stamps, and the text then covers the middle one
        // at (1, 1). Stamps add up because they change only pixels under the letters.
        for (int32_t i = 0; i <= 2 * by; ++i)
            for (int32_t j = 0; j <= 2 * bx; ++j)
                _Text_Stamp(destination, source, j, style.shadowIndex, style.foreIndex, i);
        ImgSprite(&source, &destination, bx, by, uint32_t(style.backIndex));
    });
}

void Text_Render(Qimg& destination, const std::string& text, TextStyle& style) {
    MonProc("textgen.Text_Render", [&] {
        // Zero sizes tell Text_Write that nothing was rendered, also when the empty text returns
        // here with destination untouched.
        style.spriteWidth = style.spriteHeight = 0;
        if (text.empty()) return;
        if (style.transp) {
            // Takes the lowest index that neither text nor shadow uses, so that leaving out the
            // background cannot remove either. Text 1 and shadow 2 give 0; text 0 and shadow 1
            // give 2.
            int32_t index = 0;
            while (index == style.foreIndex || index == style.shadowIndex) ++index;
            style.backIndex = index;
        }
        Qimg* plain = _AllocImgPtr();
        RecordGuard plainGuard{plain};
        Text_MakeSprite(*plain, text, style);
        Qimg* result = plain;
        Qimg* effect = nullptr;
        // Set up before the record exists, so that the effect picture is released however the
        // routine is left.
        RecordGuard effectGuard{nullptr};
        // A text that rendered as nothing gets no effect either.
        if (ImgIsAllocated(*plain) && (style.shadowMode == kTextShadow || style.shadowMode == kTextOutline)) {
            effect = _AllocImgPtr();
            effectGuard.image = effect;
            if (style.shadowMode == kTextShadow) _Text_AddShadow(*effect, *plain, style);
            else _Text_AddBorder(*effect, *plain, style);
            result = effect;
        }
        style.spriteWidth = result->width;
        style.spriteHeight = result->height;
        ImgFree(destination);
        destination = std::move(*result);
        // The pixels now belong to destination. Resetting the record keeps its guard from freeing
        // them too.
        ImgInit(*result);
        // Needed again because an effect picture comes from FilledImg, which does not set the
        // three colours.
        SetTextPalette(destination, style);
    });
}

void Text_Write(Qimg& image, const std::string& text, int32_t x, int32_t y, TextStyle& style) {
    MonProc("textgen.Text_Write", [&] {
        ImgTemp local;
        Qimg& sprite = local.image;
        Text_Render(sprite, text, style);
        if (style.spriteWidth == 0 || style.spriteHeight == 0) return;
        if (style.transp) {
            uint32_t key = uint32_t(style.backIndex);
            // An 8-bit target is keyed by palette index. A new target or one of another depth gets
            // a 24-bit sprite, where the background can be recognised only by colour.
            if (!ImgIsAllocated(image) || image.bitsPerPixel != 8) {
                // Looks for a background colour that differs from text and shadow, so that neither
                // turns transparent. Black text with a grey 0x808080 shadow gives 64.
                uint32_t back = 0;
                while (back == style.foreColor || back == style.shadowColor) back += 64;
                style.backColor = back;
                SetTextPalette(sprite, style);
                ImgConvBpp(&sprite, &sprite, 24);
                // The key needs red and blue exchanged against the style's 0x00BBGGRR order:
                // 0x000040 becomes 0x400000.
                key = SwapRB(back) & 0xFFFFFF;
            }
            if (!ImgIsAllocated(image))
                _imgalloc_(image, sprite.width, sprite.height, sprite.bitsPerPixel, __LINE__, "textgen.Text_Write.img");
            ImgSprite(&sprite, &image, x, y, key);
        } else {
            // A new picture for opaque text takes the sprite's size and its 8 bits, while the
            // branch above creates one of 24 bits.
            if (!ImgIsAllocated(image))
                _imgalloc_(image, sprite.width, sprite.height, sprite.bitsPerPixel, __LINE__, "textgen.Text_Write.img");
            ImgInsert(&sprite, &image, x, y);
        }
    });
}

// Draws the text in full just to measure it. The result leaves out the rounding to 32 pixels and
// any effect, so a text 50 wide reports 50 although its sprite is 64.
void Text_GetExtents(const std::string& text, TextStyle& style, int32_t& width, int32_t& height) {
    MonProc("textgen.Text_GetExtents", [&] {
        Qimg sprite;
        Text_MakeSprite(sprite, text, style);
        ImgFree(sprite);
        width = style.textWidth;
        height = style.textHeight;
    });
}

}  // namespace pelta
