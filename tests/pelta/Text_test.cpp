// Text rendering and the text style exports: sprites have the documented sizes
// (rounded width, effects) and hold only the style's three colours; the
// exports store, measure and write as the interface says. Glyph shapes are the
// font engine's and are not compared.
#include "ImageTestUtil.h"
#include "PeltaTestUtil.h"

#include "Common.h"
#include "PeltaMain.h"
#include "textgen.h"

#include <set>
#include <string>

namespace {

using imgtest::Bytes;
using namespace pelta;

// The text calls write their measurements and chosen background back into the style they are
// given, so the tests take a fresh style for a new case instead of reusing a used one.
TextStyle Defaults() {
    TextStyle s;
    TextStyleDefaults(s);
    return s;
}

// For an 8-bit sprite a byte is a palette index, so the set shows which indices occur. Duplicates
// vanish, and comparing sets demands that the expected indices are present as well as that no
// other is.
std::set<uint8_t> Values(const Qimg& image) {
    const Bytes p = imgtest::Pixels(image);
    return std::set<uint8_t>(p.begin(), p.end());
}

TEST_F(PeltaTest, PlainSpritesAreRoundedTo32PixelsInTwoColours) {
    // The last string is UTF-8: a two-byte letter and the three-byte euro sign. The escape \x84
    // ends where it should because the p after it is no hexadecimal digit.
    for (const char* text : {"I", "Hello", "Wide text of some length", "\xc3\x84pfel \xe2\x82\xac"}) {
        TextStyle style = Defaults();
        Qimg sprite;
        // The call fills textWidth and textHeight in the style, and the checks below rely on those
        // values.
        Text_MakeSprite(sprite, text, style);
        ASSERT_GT(style.textWidth, 0) << text;
        EXPECT_EQ(style.textHeight, 16) << text;  // the cell height asked for
        EXPECT_EQ(sprite.bitsPerPixel, 8);
        // Adding 31 before the division rounds up: a text 33 wide gives 64 / 32 * 32 = 64, while
        // one exactly 32 wide stays at 32.
        EXPECT_EQ(sprite.width, (style.textWidth + 31) / 32 * 32) << text;
        EXPECT_EQ(sprite.height, style.textHeight);
        // Index 0 is background and 1 is text. The loop below leaves the one column next to the
        // measured width unchecked.
        EXPECT_EQ(Values(sprite), std::set<uint8_t>({0, 1})) << text;
        // Columns right of the text are background.
        for (int32_t r = 0; r < sprite.height; ++r)
            for (int32_t c = style.textWidth + 1; c < sprite.width; ++c)
                EXPECT_EQ(sprite.Data()[r * sprite.width + c], 0) << text;
        // Three entries of three bytes: white background, black text, grey shadow. The shadow
        // entry is filled although a plain sprite has no pixel of index 2.
        EXPECT_EQ(Bytes(sprite.palette, sprite.palette + 9), Bytes({255, 255, 255, 0, 0, 0, 128, 128, 128}));
        ImgFree(sprite);
    }
    // "Arial" is drawn with a face of the same metrics.
    TextStyle arial = Defaults(), liberation = Defaults();
    // The face name is the one difference between the two styles, so any difference in the extents
    // would come from the face.
    TextSetFontName(liberation, "Liberation Sans");
    int32_t w1, h1, w2, h2;
    Text_GetExtents("Metric compatible 0123", arial, w1, h1);
    Text_GetExtents("Metric compatible 0123", liberation, w2, h2);
    EXPECT_EQ(w1, w2);
    EXPECT_EQ(h1, h2);
}

TEST_F(PeltaTest, EffectsGrowTheSpriteAndAddTheShadowColour) {
    struct Case {
        int32_t mode, dx, dy;
        // Growth over the plain sprite. A shadow adds the size of its offset once, whatever its
        // sign, so -3 gives 3. An outline adds it on both sides: 20 is limited to 8 and gives 16,
        // and -3 gives 6.
        int32_t growX, growY;
        const char* what;
    } const cases[] = {
        {kTextShadow, 2, 2, 2, 2, "shadow right and below"},
        {kTextShadow, -3, 1, 3, 1, "shadow left and below"},
        {kTextShadow, 5000, 0, 1024, 0, "offsets limited to 1024"},
        {kTextOutline, 20, -3, 16, 6, "outline 8 wide and 3 high"},
        {kTextOutline, 0, 0, 0, 0, "outline of no thickness"},
    };
    TextStyle plain = Defaults();
    Qimg base;
    // This render without effects is the yardstick for the sizes below. Its pixels are needed
    // again for the shadow check after the loop, so it is freed last.
    Text_Render(base, "Shadow", plain);
    ASSERT_GT(plain.spriteWidth, 0);
    for (const Case& c : cases) {
        TextStyle style = Defaults();
        style.shadowMode = c.mode;
        style.Xoffset = c.dx;
        style.Yoffset = c.dy;
        Qimg sprite;
        Text_Render(sprite, "Shadow", style);
        EXPECT_EQ(style.spriteWidth, plain.spriteWidth + c.growX) << c.what;
        EXPECT_EQ(style.spriteHeight, plain.spriteHeight + c.growY) << c.what;
        EXPECT_EQ(sprite.width, style.spriteWidth);
        const std::set<uint8_t> values = Values(sprite);
        // Index 2 has to appear exactly when the sprite grows; an outline of no thickness must
        // draw no shadow pixel at all.
        EXPECT_EQ(values, c.growX || c.growY ? std::set<uint8_t>({0, 1, 2}) : std::set<uint8_t>({0, 1})) << c.what;
        // The measured text is the plain one whatever the effect.
        EXPECT_EQ(style.textWidth, plain.textWidth);
        ImgFree(sprite);
    }
    // A shadow right and below: its top-left corner holds no shadow, the
    // bottom-right pixels of the text's shape are shadow.
    TextStyle style = Defaults();
    style.shadowMode = kTextShadow;
    style.Xoffset = style.Yoffset = 2;
    Qimg sprite;
    Text_Render(sprite, "Shadow", style);
    // One matching pixel is enough, since a shadow pixel can be hidden where the text itself
    // covers it.
    bool shadowBelowText = false;
    // The sprite is 2 larger than base each way, so these limits walk exactly over base and keep
    // the read shifted by 2 inside the sprite.
    for (int32_t r = 0; r + 2 < sprite.height; ++r)
        for (int32_t c = 0; c + 2 < sprite.width; ++c)
            if (base.Data()[r * base.width + c] == 1 && sprite.Data()[(r + 2) * sprite.width + c + 2] == 2)
                shadowBelowText = true;
    EXPECT_TRUE(shadowBelowText);
    EXPECT_NE(sprite.Data()[0], 2);
    ImgFree(sprite);
    ImgFree(base);
}

TEST_F(PeltaTest, BackgroundIndexAndColourAreChosenFreeOfTheOthers) {
    TextStyle style = Defaults();
    // With 0 and 1 taken, the lowest free index is 2. The default style leaves 0 free, which the
    // second render confirms.
    style.foreIndex = 0;
    style.shadowIndex = 1;
    Qimg sprite;
    Text_Render(sprite, "x", style);
    EXPECT_EQ(style.backIndex, 2);
    style = Defaults();
    Text_Render(sprite, "x", style);
    EXPECT_EQ(style.backIndex, 0);

    // The background is the first of 0, 64 and 128 that neither other colour uses: text 0 with
    // shadow 64 leaves 128, and 0x123456 with 0x808080 leaves 0.
    struct Case {
        uint32_t fore, shadow, back;
    } const cases[] = {{0, 0x808080, 64}, {0, 64, 128}, {64, 0, 128}, {0x123456, 0x808080, 0}};
    for (const Case& c : cases) {
        style = Defaults();
        // The high byte of a colour is stored first in the pixel, so 0x123456 becomes the bytes
        // 0x12, 0x34, 0x56.
        style.foreColor = c.fore;
        style.shadowColor = c.shadow;
        Qimg target;
        imgtest::Make(target, 80, 20, 24, {10, 20, 30});
        Text_Write(target, "Ab", 3, 2, style);
        EXPECT_EQ(style.backColor, c.back);
        // Only text pixels changed, and only to the text colour.
        const Bytes fore = {uint8_t(c.fore >> 16), uint8_t(c.fore >> 8), uint8_t(c.fore)};
        int changed = 0;
        for (int64_t i = 0; i < 80 * 20; ++i) {
            const Bytes p = imgtest::Pixel(target, i);
            // None of the text colours in the table equals the fill, so a pixel that differs from
            // the fill was written by the text call.
            if (p == Bytes({10, 20, 30})) continue;
            ++changed;
            EXPECT_EQ(p, fore);
        }
        // Without this count a call that draws nothing would pass the loop.
        EXPECT_GT(changed, 0);
        ImgFree(target);
    }
    ImgFree(sprite);
}

TEST_F(PeltaTest, OpaqueWritesCopyTheWholeRoundedRectangle) {
    TextStyle style = Defaults();
    // With 0 the background pixels are copied too. The default of -1 leaves the target visible
    // around the letters, as the test before this one checks.
    style.transp = 0;
    style.backColor = 0x0000FF;
    Qimg target;
    imgtest::Make(target, 100, 30, 24, {10, 20, 30});
    Text_Write(target, "Hi", 4, 5, style);
    // The rectangle computed below uses 32 as its width, so the test stops here if the text needs
    // another step of 32.
    ASSERT_EQ(style.spriteWidth, 32);
    for (int32_t r = 0; r < 30; ++r)
        for (int32_t c = 0; c < 100; ++c) {
            const bool inside = r >= 5 && r < 5 + style.spriteHeight && c >= 4 && c < 4 + 32;
            const Bytes p = imgtest::Pixel(target, r * 100 + c);
            if (!inside) {
                EXPECT_EQ(p, Bytes({10, 20, 30}));
            } else if (c >= 4 + style.textWidth + 1) {
                // These columns are the padding from rounding the width. They must show the
                // background colour, not the old fill.
                EXPECT_EQ(p, Bytes({0, 0, 255})) << r << "," << c;
            } else {
                EXPECT_TRUE(p == Bytes({0, 0, 255}) || p == Bytes({0, 0, 0}));
            }
        }
    // Positions partly or wholly outside are clipped.
    Text_Write(target, "Hi", -10, -10, style);
    // Column 100 is one past the last column of the target, so no part of the text lands inside.
    Text_Write(target, "Hi", 100, 0, style);
    // A target without pixels takes the sprite's size.
    Qimg empty;
    Text_Write(empty, "Hi", 0, 0, style);
    EXPECT_EQ(empty.width, 32);
    ImgFree(empty);
    ImgFree(target);
}

TEST_F(PeltaTest, TextStyleExports) {
    PeltaText* text = PeltaTextAlloc();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text->fontName, "Arial");
    EXPECT_EQ(text->Xoffset, 2);
    EXPECT_EQ(text->Yoffset, 2);
    EXPECT_EQ(text->height, 16);
    EXPECT_EQ(text->transp, -1);

    const std::string longName(70, 'F');
    // The name of 70 characters is cut to 64, and of the style 0x13 the bit 0x10 is dropped, which
    // leaves 3.
    PeltaTextSetFont(text, longName.c_str(), 20, 0x13);
    EXPECT_EQ(std::string(text->fontName), longName.substr(0, 64));
    EXPECT_EQ(text->style, 3);
    EXPECT_EQ(text->height, 20);
    PeltaTextSetFont(text, "Arial", 16, 0);
    PeltaTextShadow(text, 1, 4, 5);
    // Mode 5 is not stored, yet the offsets passed in the same call are.
    PeltaTextShadow(text, 5, 7, 8);
    EXPECT_EQ(text->shadowMode, 1);
    EXPECT_EQ(text->Xoffset, 7);
    EXPECT_EQ(text->Yoffset, 8);
    // The order is text, shadow, background, then transparency. With transparency 0 the background
    // colour is kept as passed.
    PeltaTextSetColor(text, 0x0000FF, 0x00FF00, 0xFF0000, 0);
    EXPECT_EQ(text->foreColor, 0x0000FFu);
    EXPECT_EQ(text->backColor, 0xFF0000u);
    EXPECT_EQ(text->transp, 0);

    int32_t w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    PeltaTextGetExtents(text, "Same size", &w1, &h1);
    // Another effect with other offsets must not alter the extents, which measure the plain text.
    PeltaTextShadow(text, 2, 3, 3);
    PeltaTextGetExtents(text, "Same size", &w2, &h2);
    EXPECT_GT(w1, 0);
    EXPECT_EQ(w1, w2);
    EXPECT_EQ(h1, h2);
    PeltaTextGetExtents(text, "", &w2, &h2);
    EXPECT_EQ(w2, 0);
    EXPECT_EQ(h2, 0);

    PeltaImg* image = PeltaImgAlloc();
    const Bytes pixels(40 * 20, 5);
    PeltaImgSetPixels(image, 40, 20, 8, pixels.data(), nullptr);
    // Even an empty text turns the 8-bit image into a 24-bit one.
    PeltaTextOut(image, text, 0, 0, "");
    EXPECT_EQ(image->bitsPerPixel, 24);
    PeltaTextSetColor(text, 0, 0x808080, 0xFFFFFF, -1);
    PeltaTextOut(image, text, 2, 2, "Go");
    EXPECT_EQ(PeltaLastError.code, 0);
    // With transparency -1 the white passed above is replaced by a chosen colour: 0 belongs to the
    // text, so 64 is next.
    EXPECT_EQ(text->backColor, 64u);

    PeltaTextOut(image, nullptr, 0, 0, "x");
    EXPECT_EQ(PeltaLastError.code, PELTA_ERR_UNEXPECTED);
    PeltaTextSetFont(nullptr, "Arial", 10, 0);
    EXPECT_EQ(PeltaLastError.code, PELTA_ERR_UNEXPECTED);
    PeltaImgFree(image);
    PeltaTextFree(text);
    // Freeing null is accepted, and the error left by the calls above is gone afterwards.
    PeltaTextFree(nullptr);
    EXPECT_EQ(PeltaLastError.code, 0);
}

TEST_F(PeltaTest, StylesChangeTheDrawing) {
    // Bold is wider; underline and strike-out add rows of text pixels below
    // the baseline and across the middle; an unknown face still draws.
    TextStyle regular = Defaults(), bold = Defaults(), lined = Defaults(), unknown = Defaults();
    bold.style = kTextBold;
    // The extra bit 0x100 goes along with the two styles and must not change the measured width.
    lined.style = kTextUnderline | kTextStrikeOut | 0x100;
    TextSetFontName(unknown, "No Such Face At All");
    Qimg a, b, c, d;
    Text_MakeSprite(a, "Wmmm", regular);
    Text_MakeSprite(b, "Wmmm", bold);
    Text_MakeSprite(c, "Wmmm", lined);
    Text_MakeSprite(d, "Wmmm", unknown);
    EXPECT_GT(bold.textWidth, regular.textWidth);
    EXPECT_EQ(lined.textWidth, regular.textWidth);
    // Counts the rows in which text pixels run unbroken over the given width. The caller passes
    // the text width because the sprite is padded to a multiple of 32 and a line would not fill
    // the padding.
    auto fullRows = [](const Qimg& image, int32_t width) {
        int rows = 0;
        for (int32_t r = 0; r < image.height; ++r) {
            bool all = true;
            for (int32_t x = 0; x < width; ++x) all = all && image.Data()[r * image.width + x] == 1;
            rows += all;
        }
        return rows;
    };
    // The letters leave gaps in every row, so a full row in the lined sprite can come from nothing
    // but a line.
    EXPECT_EQ(fullRows(a, regular.textWidth), 0);
    // At least one row for the underline and one for the strike-out; their thickness is left open.
    EXPECT_GE(fullRows(c, lined.textWidth), 2);
    EXPECT_GT(unknown.textWidth, 0);
    for (Qimg* q : {&a, &b, &c, &d}) ImgFree(*q);
}

}  // namespace
