/*
 * Fits an image into a panel through one display control that Preview_Init creates, Preview_Show
 * moves and resizes for each image, and Preview_Done gives back, so Preview_Init has to run before
 * the others.
 */
#include "ctlPreview.h"

#include "CtlDisplay.h"
#include "MiscProcs.h"

#include <QWidget>

namespace pelta {

void Preview_Init(PreviewRec& preview, QWidget* panel, int32_t margin) {
    preview.scale = 1.0;
    preview.panel = panel;
    preview.margin = margin;
    preview.display = Display_Create_VCL(panel, margin, margin, 4, 4);
    Display_SetColor(preview.display, Qt::black);
}

void Preview_SetColor(PreviewRec& preview, QColor colour) { Display_SetColor(preview.display, colour); }

void Preview_Show(PreviewRec& preview, Qimg& image) {
    if (image.width <= 0 || image.height <= 0 || !preview.panel) return;
    const int32_t areaW = preview.panel->width() - 2 * preview.margin;
    const int32_t areaH = preview.panel->height() - 2 * preview.margin;
    int32_t left = 0, top = 0, w = 0, h = 0;
    CalcBoxResize(image.width, image.height, areaW, areaH, false, left, top, w, h);
    // An image 800 pixels wide that is displayed 200 wide gives 0.25.
    preview.scale = double(w) / image.width;
    Qimg fitted;
    ImgInit(fitted);
    // The caller's image is displayed directly when it already fits; fitted then stays empty, and
    // the ImgFree at the end covers both cases.
    Qimg* shown = &image;
    if (w != image.width || h != image.height) {
        ImgResize(&image, &fitted, w, h);
        shown = &fitted;
    }
    Display_SetBounds(preview.display, preview.margin + left, preview.margin + top, w, h);
    Display_ShowImg(preview.display, *shown);
    ImgFree(fitted);
}

void Preview_Done(PreviewRec& preview) { Display_Free(preview.display); }

}  // namespace pelta
