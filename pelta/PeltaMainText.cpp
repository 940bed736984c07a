// Unit PeltaMain: the text style exports. A style handle is a TextStyle in a
// tracked block; writing and measuring go to unit textgen.
#include "PeltaMain.h"

#include "PeltaMainImg.h"
#include "textgen.h"

#include <new>

using namespace pelta;

namespace {

// Helpers for the logged argument list. Text writes NULL for a null pointer, so the log tells it
// apart from an empty string.
ExportArg Int(const char* label, int64_t value) { return {label, LogInt(value)}; }
ExportArg Handle(const char* label, const void* value) { return {label, LogFunc(value)}; }
ExportArg Text(const char* label, const char* text) { return {label, text ? text : "NULL"}; }

}  // namespace

extern "C" {

// Creates a style with default settings and hands its ownership to the host, which ends it with
// PeltaTextFree. The result is null if the block cannot be allocated.
PeltaText* PeltaTextAlloc(void) {
    return PeltaExport<PeltaText*>(
        "PeltaMain.PeltaTextAlloc", nullptr, {},
        [] {
            // The holder owns the block while it is being set up, so an exception in the steps
            // below does not leave it behind.
            MemPtr<TextStyle> holder;
            if (_memalloc_(holder, sizeof(TextStyle), __LINE__, "PeltaMain.PeltaTextAlloc.paramP", MemKind::New) !=
                    0 ||
                !holder)
                return static_cast<TextStyle*>(nullptr);
            // The allocation provides bare memory; the placement new makes it a TextStyle before
            // any field is written.
            TextStyle* style = new (holder.get()) TextStyle;
            TextStyleDefaults(*style);
            // These settings must follow TextStyleDefaults, which would otherwise overwrite them.
            // The offsets of 2 have a use once PeltaTextShadow selects another mode than plain.
            style->Xoffset = style->Yoffset = 2;
            style->shadowMode = kTextPlain;
            // Without the detach the holder would free the block on return and the host would get
            // a dangling handle.
            holder.detach();
            return style;
        },
        +[](PeltaText* style) { return LogFunc(style); });
}

// Takes handles from PeltaTextAlloc, whose blocks were detached from their holder. A null handle
// is accepted and ignored.
void PeltaTextFree(PeltaText* mText) {
    PlainExport("PeltaMain.PeltaTextFree", {Handle("mText", mText)}, [&] {
        if (mText) MemFreeDetached(mText);
    });
}

void PeltaTextSetFont(PeltaText* mText, const char* fontName, int32_t height, int32_t style) {
    PlainExport("PeltaMain.PeltaTextSetFont",
              {Handle("mText", mText), Text("fontName", fontName), Int("height", height), Int("style", style)}, [&] {
                  TextStyle& s = HandleOf(mText, "mText");
                  // A null font name is stored as an empty one.
                  TextSetFontName(s, fontName ? fontName : "");
                  s.height = height;
                  // Bits other than the four known style flags are dropped, so they never reach
                  // the stored style.
                  s.style = style & (kTextBold | kTextItalic | kTextUnderline | kTextStrikeOut);
              });
}

// Replaces all three colours and the transparency flag together; a host that wants to change one
// must pass the others again.
void PeltaTextSetColor(PeltaText* mText, uint32_t foreColor, uint32_t shadowColor, uint32_t backColor, int32_t transp) {
    PlainExport("PeltaMain.PeltaTextSetColor",
              {Handle("mText", mText), {"foreColor", LogColor(foreColor)}, {"shadowColor", LogColor(shadowColor)},
               {"backColor", LogColor(backColor)}, {"transp", LogBool(transp)}},
              [&] {
                  TextStyle& s = HandleOf(mText, "mText");
                  s.foreColor = foreColor;
                  s.shadowColor = shadowColor;
                  s.backColor = backColor;
                  s.transp = transp;
              });
}

void PeltaTextShadow(PeltaText* mText, int32_t shadowMode, int32_t Xoffset, int32_t Yoffset) {
    PlainExport("PeltaMain.PeltaTextShadow",
              {Handle("mText", mText), Int("shadowMode", shadowMode), Int("Xoffset", Xoffset), Int("Yoffset", Yoffset)},
              [&] {
                  TextStyle& s = HandleOf(mText, "mText");
                  // An unknown mode is ignored and the former one stays, but the offsets below are
                  // taken over in any case.
                  if (shadowMode == kTextPlain || shadowMode == kTextShadow || shadowMode == kTextOutline)
                      s.shadowMode = shadowMode;
                  s.Xoffset = Xoffset;
                  s.Yoffset = Yoffset;
              });
}

// Measures the text in the given style without drawing it. Null text is measured as an empty
// string.
void PeltaTextGetExtents(PeltaText* mText, const char* textStr, int32_t* resX, int32_t* resY) {
    PlainExport("PeltaMain.PeltaTextGetExtents", {Handle("mText", mText), Text("textStr", textStr)}, [&] {
        int32_t width = 0, height = 0;
        Text_GetExtents(textStr ? textStr : "", HandleOf(mText, "mText"), width, height);
        // The results go through local variables, so either output pointer may be null and the log
        // still shows both values.
        if (resX) *resX = width;
        if (resY) *resY = height;
        ImgLogAfter("resX", LogInt(width));
        ImgLogAfter("resY", LogInt(height));
    });
}

// Draws the text into the image at x, y with the given style; null text is drawn as an empty
// string.
void PeltaTextOut(PeltaImg* mImg, PeltaText* mText, int32_t x, int32_t y, const char* textStr) {
    PlainExport("PeltaMain.PeltaTextOut",
              {{"mImg", LogImg(mImg)}, Handle("mText", mText), Int("x", x), Int("y", y), Text("textStr", textStr)},
              [&] {
                  Qimg& image = HandleOf(mImg, "mImg");
                  TextStyle& style = HandleOf(mText, "mText");
                  // Text is written at 24 bits. An image of another depth is converted in place
                  // and keeps 24 bits after the call, so an 8-bit picture no longer uses its
                  // palette. An image without pixels skips the conversion.
                  if (ImgIsAllocated(image) && image.bitsPerPixel != 24) ImgConvBpp(&image, &image, 24);
                  Text_Write(image, textStr ? textStr : "", x, y, style);
              });
}

}  // extern "C"
